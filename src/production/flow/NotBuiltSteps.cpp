// The steps of the full flow whose bodies are not built yet. Each fails the port: the
// flow has set the step's stage code before the call, and the step leaves SubError at
// kSubErrorNotBuilt, so no drive passes through a step that did not run. A step group's
// own file replaces its definitions here (delete them here, define them there); the flow
// stays as it is.

#include "production/flow/InitQrvDiskThread.h"

namespace vorlane::production {

// MPISP download steps.
bool InitQrvDiskThread::DownloadKXMPISP() { return StepNotBuilt("Download KX MPISP"); }
bool InitQrvDiskThread::DownloadMPISP() { return StepNotBuilt("Download MPISP"); }

// Pretest and its bad-block stage.
bool InitQrvDiskThread::DoPretest() { return StepNotBuilt("Pretest"); }

// Firmware write steps.
bool InitQrvDiskThread::DownloadISP() { return StepNotBuilt("Download ISP"); }
bool InitQrvDiskThread::WriteInfoBlock() { return StepNotBuilt("Write Info Block"); }
bool InitQrvDiskThread::WriteMPInfo() { return StepNotBuilt("Write MP Info"); }
bool InitQrvDiskThread::ResetCPU() { return StepNotBuilt("Reset CPU"); }
bool InitQrvDiskThread::CheckISPMode() { return StepNotBuilt("Check ISP Mode"); }

// Formatting in the worker (USB bridges).
void InitQrvDiskThread::PickFormatDriveLetter() {
  FormatLetter = 0;
  FormatFileSystem = 2;
}
bool InitQrvDiskThread::FormatTargetDevice(std::uint32_t, std::uint32_t, std::uint32_t, char) {
  return StepNotBuilt("Format Target Device");
}

}  // namespace vorlane::production
