#pragma once

#include <atomic>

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

}  // namespace vorlane::app
