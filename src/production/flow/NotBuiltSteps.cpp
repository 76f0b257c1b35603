// The steps of the full flow whose bodies are not built yet. Each fails the port: the
// flow has set the step's stage code before the call, and the step leaves SubError at
// kSubErrorNotBuilt, so no drive passes through a step that did not run. A step group's
// own file replaces its definitions here (delete them here, define them there); the flow
// stays as it is.

#include "production/flow/InitQrvDiskThread.h"

namespace vorlane::production {

// Formatting in the worker (USB bridges).
void InitQrvDiskThread::PickFormatDriveLetter() {
  FormatLetter = 0;
  FormatFileSystem = 2;
}
bool InitQrvDiskThread::FormatTargetDevice(std::uint32_t, std::uint32_t, std::uint32_t, char) {
  return StepNotBuilt("Format Target Device");
}

}  // namespace vorlane::production
