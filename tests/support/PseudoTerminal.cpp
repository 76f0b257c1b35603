/*
 * Opens a pty pair and lets a test write and read the master side; the slave stays open here until
 * destruction, whoever else opens it by name.
 */
#include "support/PseudoTerminal.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace vorlane::test {

PseudoTerminal::PseudoTerminal() {
  char name[128] = {};
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    error_ = std::strerror(errno);
    master_ = slave_ = -1;
    return;
  }
  slaveName_ = name;
}

PseudoTerminal::~PseudoTerminal() {
  CloseHost();
  if (slave_ >= 0) ::close(slave_);
}

bool PseudoTerminal::HostSends(std::string_view bytes) {
  return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

std::string PseudoTerminal::HostReceives(std::size_t expected, std::chrono::milliseconds wait) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (got.size() < expected && std::chrono::steady_clock::now() < deadline) {
    pollfd p{master_, POLLIN, 0};
    // Slices of 50 ms let the loop recheck the deadline; a timeout or interrupted poll just tries
    // again.
    if (::poll(&p, 1, 50) <= 0) continue;
    char buffer[1024];
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) break;
    // One read takes up to 1024 bytes, so the result can be longer than expected.
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

void PseudoTerminal::CloseHost() {
  if (master_ >= 0) ::close(master_);
  // The -1 turns the destructor's later call into a no-op.
  master_ = -1;
}

}  // namespace vorlane::test
