#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QTimer>

#include "app/CommandLine.h"
#include "app/DeviceBackendChoice.h"
#include "app/window/MainForm.h"
#include "device/tester/TesterBoard.h"
#include "device/Utilities.h"
#include "platform/DebugLog.h"
#include "platform/Paths.h"
#include "platform/gui/QtMessageService.h"

namespace {

std::atomic<bool> gStopRequested{false};

void OnStopSignal(int) { gStopRequested = true; }

// Without a display the station still runs, on Qt's offscreen platform.
void ChooseOffscreenWithoutDisplay() {
  if (std::getenv("QT_QPA_PLATFORM") != nullptr) return;
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if ((x == nullptr || *x == '\0') && (w == nullptr || *w == '\0')) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorlane;
  std::vector<std::string> args(argv + 1, argv + argc);
  app::CommandLine cl = app::ParseCommandLine(args);
  if (!cl.errors.empty()) {
    for (const auto& e : cl.errors) std::fprintf(stderr, "vorlane: %s\n", e.c_str());
    std::fprintf(stderr, "usage: vorlane [--station DIR] [--debug-log FILE] [--quit-after MS] [/s CONFIG [/noClose]]\n");
    return 2;
  }
  if (cl.debugLogFile) platform::SetDebugLogFile(*cl.debugLogFile);
  if (cl.stationFolder) {
    std::error_code ec;
    std::filesystem::create_directories(*cl.stationFolder, ec);
    platform::SetProgramFolder(*cl.stationFolder);
  }

  ChooseOffscreenWithoutDisplay();
  QApplication application(argc, argv);
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);

  platform::DebugPrintf("[Vorlane]Station folder: %s\n", platform::ProgramFolder().c_str());

  // The backend is chosen before any device object exists: each one keeps the backend
  // it was built with.
  app::DeviceBackendChoice devices = app::ChooseDeviceBackend(platform::ProgramFolder());
  platform::SetDeviceBackend(devices.backend.get());
  if (devices.driverServices != nullptr) platform::SetDriverServiceManager(devices.driverServices);
  if (devices.programs != nullptr) platform::SetProcessLauncher(devices.programs);
  device::InitTesterUnitGlobals();
  platform::DebugPrintf("[Vorlane]Devices: %s\n", devices.summary.c_str());

  // Unattended runs must never wait for an operator at a message box.
  platform::QtMessageService boxes;
  const bool unattended = !cl.unattendedConfig.empty();
  if (!unattended) platform::SetMessageService(&boxes);

  app::TMainForm mainForm;
  mainForm.show();
  if (!devices.error.empty()) device::ShowError(devices.error);

  QTimer stopPoll;
  QObject::connect(&stopPoll, &QTimer::timeout, &application, [&] {
    if (gStopRequested) mainForm.close();
  });
  stopPoll.start(200);
  if (cl.quitAfterMs) QTimer::singleShot(static_cast<int>(*cl.quitAfterMs), &mainForm, &QWidget::close);

  int rc = application.exec();
  platform::SetMessageService(nullptr);
  device::FreeTesterUnitGlobals();
  platform::SetProcessLauncher(nullptr);
  platform::SetDriverServiceManager(nullptr);
  platform::SetDeviceBackend(nullptr);
  platform::DebugPrintf("[Vorlane]Closed\n");
  return rc;
}
