#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/Messages.h"

namespace vorlane::app {

// The station process's message service. With an operator at a display each message is
// a box (the service given); without one, or once the station is closing, it is
// recorded and written to the debug log, never waited on. Either way it notes whether
// an error was shown, so that a smoke run can end with a failing exit status.
class StationMessages final : public platform::MessageService {
 public:
  // boxes: the box service, or nullptr for a station nobody watches. errorsToStderr:
  // the debug log goes to a file, so errors not shown in a box also go to stderr.
  StationMessages(platform::MessageService* boxes, bool errorsToStderr);

  void Show(const platform::MessageRecord& message) override;
  // From now on nothing waits for an operator (the station is closing).
  void StopShowingBoxes() { boxes_ = nullptr; }
  bool ErrorShown() const { return errorShown_; }

 private:
  std::atomic<platform::MessageService*> boxes_;
  const bool errorsToStderr_;
  platform::RecordingMessageService recorder_;
  std::atomic<bool> errorShown_{false};
};

struct CommandLine;

// A start refused before the window (an argument, the station folder, the debug log,
// another station on the folder) is always said on stderr. At a display an operator
// may have started the station from a launcher and sees no terminal: there it is also
// said in a box, unless the start is timed or unattended, which a script waits on.
bool RefusalShownInBox(const CommandLine& commandLine, bool display);
// Says the refusal's reasons, each on a line of stderr ("vorlane: <reason>") and, when
// inBox, together in one "ERROR" box of the message service in force.
void SayRefusal(const std::vector<std::string>& reasons, bool inBox);

}  // namespace vorlane::app
