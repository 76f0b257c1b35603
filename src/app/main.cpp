#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include <QApplication>
#include <QTimer>

#include "app/CommandLine.h"
#include "app/DeviceBackendChoice.h"
#include "app/StationLock.h"
#include "app/StationMessages.h"
#include "app/window/StopSignals.h"
#include "app/window/MainForm.h"
#include "device/tester/TesterBoard.h"
#include "platform/Messages.h"
#include "platform/DebugLog.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/gui/StationFont.h"
#include "platform/gui/QtMessageService.h"

namespace {

// Exit statuses: a start refused before the window (arguments, station folder, debug
// log, another station on the folder) and, with --quit-after, a start that showed an
// error or a station that could not start (its libraries missing); a smoke script tells
// a broken station from a working one by them.
constexpr int kExitRefused = 2;
constexpr int kExitErrorShown = 1;
// An unattended run ("/s") that did not start: its configuration missing or unusable, no
// drive, a check of the run start refused. A finished unattended run ends with 0.
constexpr int kExitUnattendedNotStarted = 3;
// An unattended run cut before it finished (a signal, the close box, the host's
// "CLOSE_AP"): its drives were recorded failed and their serials used, which a line
// script must not take for a finished run.
constexpr int kExitUnattendedCut = 4;

bool HasDisplayVariable() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (w != nullptr && *w != '\0');
}

// Without a display the station still runs, on Qt's offscreen platform.
void ChooseOffscreenWithoutDisplay() {
  if (std::getenv("QT_QPA_PLATFORM") != nullptr) return;
  if (!HasDisplayVariable()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

bool IsPlatformNobodyWatches(const QString& platform) { return platform == "offscreen" || platform == "minimal"; }

// Nobody can see a box on these platforms, so nobody could ever close one.
bool NobodyWatches() { return IsPlatformNobodyWatches(QGuiApplication::platformName()); }

// Before any application exists: a display is named and no windowless platform chosen.
bool DisplayForBoxes() {
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  return HasDisplayVariable() && (chosen == nullptr || !IsPlatformNobodyWatches(QString::fromLocal8Bit(chosen)));
}

// A start refused before the window: said on stderr, and at a display in a box, which
// Ctrl+C and SIGTERM close as they close the station's own.
int Refuse(int argc, char** argv, const vorlane::app::CommandLine& cl, const std::vector<std::string>& reasons) {
  using namespace vorlane;
  if (!app::RefusalShownInBox(cl, DisplayForBoxes())) {
    app::SayRefusal(reasons, false);
    return kExitRefused;
  }
  // A display named but not reachable (a stale DISPLAY over ssh) must not turn the
  // refusal into an abort of the platform's start: the windowless platform is the last
  // choice, and then the refusal is a line as it is headless.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
    const char* w = std::getenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", w != nullptr && *w != '\0' ? "wayland;xcb;offscreen" : "xcb;offscreen", 1);
  }
  QApplication application(argc, argv);
  platform::UseStationFont();
  platform::QtMessageService boxes;
  const bool shown = !NobodyWatches();
  if (shown) platform::SetMessageService(&boxes);
  {
    app::StopSignals stop;
    app::SayRefusal(reasons, shown);
  }
  platform::SetMessageService(nullptr);
  return kExitRefused;
}

int RunStation(int argc, char** argv, const vorlane::app::CommandLine& cl) {
  using namespace vorlane;
  ChooseOffscreenWithoutDisplay();
  QApplication application(argc, argv);
  platform::UseStationFont();
  const bool unattended = cl.unattended;

  // Messages wait for an operator only where one can be: at a display, in an attended
  // run that is not timed.
  platform::QtMessageService boxes;
  const bool boxesShown = !unattended && !cl.quitAfterMs && !NobodyWatches();
  app::StationMessages messages(boxesShown ? &boxes : nullptr, cl.debugLogFile.has_value());
  platform::SetMessageService(&messages);
  app::StopSignals stop([&messages] { messages.StopShowingBoxes(); });

  platform::DebugPrintf("[Vorlane]Station folder: %s\n", platform::ProgramFolder().c_str());
  for (const std::string& word : cl.ignored) platform::DebugPrintf("[Vorlane]Argument ignored: %s\n", word.c_str());
  // The backend is chosen before any device object exists: each one keeps the backend
  // it was built with.
  app::DeviceBackendChoice devices = app::ChooseDeviceBackend(platform::ProgramFolder());
  if (devices.settingsUnreadable) {
    platform::ShowError(devices.error);
    platform::SetMessageService(nullptr);
    return kExitErrorShown;
  }
  platform::SetDeviceBackend(devices.backend.get());
  if (devices.driverServices != nullptr) platform::SetDriverServiceManager(devices.driverServices);
  if (devices.programs != nullptr) platform::SetProcessLauncher(devices.programs);
  platform::SetDiskPartitioner(devices.partitioner);
  device::InitTesterUnitGlobals();
  platform::DebugPrintf("[Vorlane]Devices: %s\n", devices.summary.c_str());

  int rc = 0;
  {
    app::TMainForm mainForm(cl);
    mainForm.show();
    if (!devices.error.empty()) platform::ShowError(devices.error);

    if (cl.quitAfterMs) QTimer::singleShot(static_cast<int>(*cl.quitAfterMs), &mainForm, &QWidget::close);
    // A signal during start-up has ended the loops that ran so far, and a close served
    // inside the first show's waits (the host's CLOSE_AP during an unattended run's
    // start) has closed the window before the main loop could see its last window go:
    // the main loop is not entered then, or it would never end.
    if (!stop.Requested() && mainForm.isVisible()) rc = application.exec();
    if (mainForm.UnattendedRunRefused() && rc == 0) {
      std::fprintf(stderr, "vorlane: the unattended run did not start (above); exit status %d\n",
                   kExitUnattendedNotStarted);
      rc = kExitUnattendedNotStarted;
    } else if (mainForm.UnattendedRunCut() && rc == 0) {
      std::fprintf(stderr,
                   "vorlane: the unattended run was cut before it finished: its drives still in the flow are "
                   "recorded failed (F090) and the run's serials stay used; exit status %d\n",
                   kExitUnattendedCut);
      rc = kExitUnattendedCut;
    } else if (mainForm.VendorLibraryLoadFailed() && rc == 0) {
      std::fprintf(stderr, "vorlane: the station could not start without its libraries (above); exit status %d\n",
                   kExitErrorShown);
      rc = kExitErrorShown;
    }
  }
  platform::SetMessageService(nullptr);
  device::FreeTesterUnitGlobals();
  platform::SetDiskPartitioner(nullptr);
  platform::SetProcessLauncher(nullptr);
  platform::SetDriverServiceManager(nullptr);
  platform::SetDeviceBackend(nullptr);
  if (cl.quitAfterMs && messages.ErrorShown() && rc == 0) {
    std::fprintf(stderr, "vorlane: the station showed an error (above); exit status %d\n", kExitErrorShown);
    rc = kExitErrorShown;
  }
  platform::DebugPrintf("[Vorlane]Closed\n");
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorlane;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const app::CommandLine cl = app::ParseCommandLine(args);
  if (!cl.errors.empty()) {
    const int rc = Refuse(argc, argv, cl, cl.errors);
    std::fputs(app::UsageText().c_str(), stderr);
    return rc;
  }
  if (cl.help) {
    std::fputs(app::UsageText().c_str(), stdout);
    return 0;
  }
  if (cl.debugLogFile) {
    if (std::string error = app::CheckDebugLogFile(*cl.debugLogFile); !error.empty())
      return Refuse(argc, argv, cl, {error});
    platform::SetDebugLogFile(*cl.debugLogFile);
  }
  std::string error;
  const auto folder = app::ChooseStationFolder(cl, std::getenv("VORLANE_STATION_DIR"), platform::ExecutableFolder(),
                                               &error);
  if (!folder) return Refuse(argc, argv, cl, {error});
  platform::SetProgramFolder(*folder);
  const auto lock = app::StationLock::Acquire(*folder, &error);
  if (!lock) return Refuse(argc, argv, cl, {error});
  // A station killed while it replaced a file leaves the new content's temporary file
  // beside the old one; with the folder's lock held, every such file is a leftover.
  if (const int removed = platform::RemoveStaleTemporaryFiles(*folder); removed > 0)
    platform::DebugPrintf("[Vorlane]Removed %d temporary files a stopped station left behind\n", removed);

  try {
    return RunStation(argc, argv, cl);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorlane: the station stopped on an unexpected error: %s\n", e.what());
    return kExitErrorShown;
  }
}
