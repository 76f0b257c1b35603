/*
 * Routes each message to the box service or, when there is none, to the recorder, and words the
 * refusal of a start for stderr and a box.
 */
#include "app/StationMessages.h"

#include <cstdio>

#include "app/CommandLine.h"

namespace vorlane::app {

StationMessages::StationMessages(platform::MessageService* boxes, bool errorsToStderr)
    : boxes_(boxes), errorsToStderr_(errorsToStderr) {}

void StationMessages::Show(const platform::MessageRecord& message) {
  if (message.icon == platform::MessageIcon::Error) errorShown_ = true;
  // Loaded once into a local: StopShowingBoxes on another thread cannot clear the pointer between
  // the test and the call.
  if (platform::MessageService* boxes = boxes_.load()) {
    boxes->Show(message);
    return;
  }
  recorder_.Show(message);
  if (errorsToStderr_ && message.icon == platform::MessageIcon::Error)
    std::fprintf(stderr, "vorlane: %s: %s\n", message.caption.c_str(), message.text.c_str());
}

bool RefusalShownInBox(const CommandLine& commandLine, bool display) {
  return display && !commandLine.quitAfterMs && !commandLine.unattended;
}

void SayRefusal(const std::vector<std::string>& reasons, bool inBox) {
  std::string text;
  for (const std::string& reason : reasons) {
    std::fprintf(stderr, "vorlane: %s\n", reason.c_str());
    // The line break goes between reasons only, so none trails the last.
    text += (text.empty() ? "" : "\r\n") + reason;
  }
  if (inBox) platform::ShowError(text);
}

}  // namespace vorlane::app
