#include "app/StationMessages.h"

#include <cstdio>

namespace vorlane::app {

StationMessages::StationMessages(platform::MessageService* boxes, bool errorsToStderr)
    : boxes_(boxes), errorsToStderr_(errorsToStderr) {}

void StationMessages::Show(const platform::MessageRecord& message) {
  if (message.icon == platform::MessageIcon::Error) errorShown_ = true;
  if (platform::MessageService* boxes = boxes_.load()) {
    boxes->Show(message);
    return;
  }
  recorder_.Show(message);
  if (errorsToStderr_ && message.icon == platform::MessageIcon::Error)
    std::fprintf(stderr, "vorlane: %s: %s\n", message.caption.c_str(), message.text.c_str());
}

}  // namespace vorlane::app
