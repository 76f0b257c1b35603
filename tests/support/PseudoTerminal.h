#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vorlane::test {

// A pseudo-terminal pair standing in for a serial line: the station opens the slave side
// by its name, the test plays the host on the master side.
class PseudoTerminal {
 public:
  PseudoTerminal();  // check IsOpen(); the error text says why it is not
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool IsOpen() const { return master_ >= 0 && slave_ >= 0; }
  const std::string& Error() const { return error_; }
  const std::string& SlaveName() const { return slaveName_; }
  int Master() const { return master_; }
  int Slave() const { return slave_; }

  // The host writes; true when every byte was taken.
  bool HostSends(std::string_view bytes);
  // What the station sent, as far as it arrives within the wait.
  std::string HostReceives(std::size_t expected, std::chrono::milliseconds wait = std::chrono::seconds(1));
  // The host side goes away: the station's writes fail from then on.
  void CloseHost();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slaveName_;
  std::string error_;
};

}  // namespace vorlane::test
