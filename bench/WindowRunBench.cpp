// Production runs of twelve ports through the real main window (Qt's offscreen platform)
// on a simulated station whose drives take a fixed real time per command, one after
// another in one process, as a station works a shift. Prints per run: the wall time from
// Start to the run's end, the worst lateness of a 10 ms timer on the window thread while
// the workers run and report (the longest time the window's event loop does not run:
// under 50 ms; the Start handler's own pauses, while it prepares the ports and serves
// events in between, are shown apart), and the resident size (VmRSS) with its high-water mark (VmHWM): under
// 150 MB, flat from the first run to the last.
//
// Usage: vorlane_bench_window [runs] [latency-us]   (default 1 run, 2000 us per command)
// With VORLANE_BENCH_LATE set, every timer tick more than 20 ms late is printed with its
// time from Start, the running mask and how many ports have finished; with
// VORLANE_BENCH_SMAPS set, what is resident at the highest sample, by mapping.

#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/window/MainForm.h"
#include "config/SystemIni.h"
#include "device/binding/VendorDll.h"
#include "device/binding/VendorDllScan.h"
#include "device/tester/TesterBoard.h"
#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "platform/DriverService.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/device/DeviceBackend.h"
#include "production/images/DemoFirmware.h"
#include "production/run/RunState.h"
#include "sim/station/SimStation.h"

using namespace vorlane;

namespace {

std::string StationText() {
  std::string text;
  for (int i = 0; i < 12; ++i)
    text += platform::Format(
        "[Drive%d]\nType=Nvme\nRoute=Miniport\nDrive=%d\nSerial=SN-WIN-%02d\nCapacity=256GB\nPciLocation=%d:0.0\n"
        "RunMode=MPISP\n\n",
        i, i + 1, i, i + 3);
  return text;
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A "Name:   1234 kB" line of /proc/self/status, in MB.
double StatusMb(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(name) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + key.size()) / 1024.0;
  return 0;
}

struct RunFigures {
  bool ended = false;
  double wall = 0;
  double worstLateMs = 0;       // of the 10 ms timer while workers ran and reported
  double worstStartLateMs = 0;  // ... inside the Start handler (it serves events while it prepares)
  double worstAtSeconds = 0;    // when the worst lateness while reporting ended, from Start
  double startSeconds = 0;      // how long the Start handler took
};

// With VORLANE_BENCH_SMAPS set: whenever the resident size is the highest seen, what is
// resident by mapping (/proc/self/smaps: each file, the thread stacks, each anonymous
// mapping of 1 MB or more, the smaller ones together) is kept; printed at the end.
std::string peakSmaps;
double peakRssMb = 0;
void SnapshotAtPeak(double atSeconds) {
  const double rss = StatusMb("VmRSS");
  if (rss <= peakRssMb + 0.5) return;
  peakRssMb = rss;
  std::ifstream in("/proc/self/smaps");
  std::string line, name;
  unsigned long sizeKb = 0;
  std::map<std::string, unsigned long> kinds;
  while (std::getline(in, line)) {
    unsigned long lo = 0, hi = 0;
    char path[512] = {0};
    // A mapping's first line: "<from>-<to> <perms> <offset> <device> <inode> [<path>]".
    if (std::sscanf(line.c_str(), "%lx-%lx %*s %*s %*s %*s %511s", &lo, &hi, path) >= 2 && line.find('-') < 16) {
      sizeKb = (hi - lo) / 1024;
      name = path[0] != 0 ? path
             : sizeKb == 8192 ? "anon 8 MB (thread stack)"
             : sizeKb >= 1024 ? platform::Format("anon %lu kB at %lx", sizeKb, lo)
                              : "anon < 1 MB";
      continue;
    }
    if (line.rfind("Rss:", 0) == 0) kinds[name] += std::strtoul(line.c_str() + 4, nullptr, 10);
  }
  peakSmaps = platform::Format("at %.3f s, VmRSS %.1f MB:\n", atSeconds, rss);
  std::vector<std::pair<unsigned long, std::string>> sorted;
  for (const auto& [k, v] : kinds) sorted.emplace_back(v, k);
  std::sort(sorted.rbegin(), sorted.rend());
  for (std::size_t i = 0; i < sorted.size() && i < 40; ++i)
    peakSmaps += platform::Format("  %8.1f MB  %s\n", sorted[i].first / 1024.0, sorted[i].second.c_str());
}

bool WorkersGone(app::TMainForm& form) {
  for (const auto& w : form.RunState().SlotThreads)
    if (w) return false;
  return true;
}

// Presses Start and serves the window until the run has ended and its workers are gone.
RunFigures OneRun(app::TMainForm& form) {
  RunFigures f;
  QEventLoop loop;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(10);
  QElapsedTimer clock;
  qint64 lastNs = -1;
  bool startReturned = false;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    const double late = static_cast<double>(now - lastNs) / 1e6 - 10.0;
    if (lastNs >= 0 && !startReturned) f.worstStartLateMs = std::max(f.worstStartLateMs, late);
    if (lastNs >= 0 && startReturned && form.RunState().RunningMask() != 0 && late > f.worstLateMs) {
      f.worstLateMs = late;
      f.worstAtSeconds = static_cast<double>(now) / 1e9;
    }
    if (std::getenv("VORLANE_BENCH_LATE") != nullptr && lastNs >= 0 && late > 20) {
      int finished = 0;
      for (int p = 0; p < 12; ++p) finished += form.RunState().Slot(p).Finished;
      std::printf("late %.1f ms at %.3f s, mask %03x, finished %d\n", late, static_cast<double>(now) / 1e9,
                  form.RunState().RunningMask(), finished);
    }
    lastNs = now;
    if (std::getenv("VORLANE_BENCH_SMAPS") != nullptr) SnapshotAtPeak(static_cast<double>(now) / 1e9);
    if (form.RunIdle() && WorkersGone(form)) loop.quit();
  });
  QTimer::singleShot(std::chrono::minutes(3), &loop, &QEventLoop::quit);
  clock.start();
  tick.start();
  form.BTN_MultiDeviceStartClick();
  f.startSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  startReturned = true;
  loop.exec();
  f.wall = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  f.ended = form.RunIdle() && WorkersGone(form);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  const long latencyUs = argc > 2 ? std::atol(argv[2]) : 2000;
  QApplication application(argc, argv);

  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       platform::Format("vorlane-bench-window-%d", static_cast<int>(::getpid()));
  std::filesystem::create_directories(folder / "OmbrivaneDll");
  platform::SetProgramFolder(folder);
  std::filesystem::copy_file(VORLANE_OMBRIVA_DLL, folder / "OmbrivaneDll" / "Ombriva.dll");
  std::filesystem::copy_file(VORLANE_VX5140QEDLL_DLL, folder / "VX5140QEDLL.dll");
  if (!production::WriteDemoFirmwareFiles(folder)) {
    std::fprintf(stderr, "the demo firmware could not be written\n");
    return 1;
  }
  WriteText(folder / "System.ini", "[INITIAL]\r\nIniName=Line.ini\r\n");
  WriteText(folder / "Config" / "Line.ini",
            "[TESTPROCEDURE]\r\nFlashPartNum=B16 512Gbit TLC\r\nDoPretest=1\r\nProgramISP=1\r\n"
            "SERIALBEGIN=VL0000000000\r\nSERIALMASK=VL##########\r\n");

  int status = 0;
  {
    platform::VirtualClock clock(1000);  // the status pauses cost nothing; the drives' latency is real time
    platform::ScopedClock scopedClock(clock);
    platform::ScopedMessageRecorder boxes;
    platform::DebugCapture quiet;
    std::string error;
    auto station = sim::SimStation::FromDescriptionText(StationText(), &error);
    if (!station) {
      std::fprintf(stderr, "station: %s\n", error.c_str());
      return 1;
    }
    platform::ScopedDeviceBackend backend(*station);
    platform::ScopedDriverServiceManager services(station->DriverServices());
    platform::ProcessLauncher* previousLauncher = platform::SetProcessLauncher(&station->Programs());
    device::InitTesterUnitGlobals();
    {
      app::TMainForm form;
      form.show();
      QCoreApplication::processEvents();
      form.Ports().Map().SelectedSlotMask = form.Ports().Map().PresentSlotMask;
      station->SetCommandLatency(std::chrono::microseconds(latencyUs));
      std::printf("12-port runs in the window, %ld us per drive command\n", latencyUs);
      std::printf("  run  wall(s)  start(s)  passed  worst lateness(ms) reporting / at(s) / in Start  VmRSS(MB)  VmHWM(MB)  "
                  "heap in use(MB)  heap held(MB)  event log(MB)\n");
      double worst = 0;
      for (int run = 1; run <= runs; ++run) {
        const std::uint32_t passed0 = form.RunState().PassCount;
        const RunFigures f = OneRun(form);
        const std::uint32_t passed = form.RunState().PassCount - passed0;
        worst = std::max(worst, f.worstLateMs);
        if (!f.ended || passed != 12) {
          status = 1;
          for (const auto& m : boxes.Messages()) std::printf("box %s: %s\n", m.caption.c_str(), m.text.c_str());
        }
        quiet.Clear();
        boxes.Clear();
        if (run <= 3 || run % 25 == 0 || run == runs || !f.ended) {
          const struct mallinfo2 heap = mallinfo2();
          std::printf("%5d  %7.3f  %8.3f  %6u  %24.1f / %5.3f / %8.1f  %9.1f  %9.1f  %15.1f  %13.1f  %13.1f\n", run,
                      f.wall, f.startSeconds, passed, f.worstLateMs, f.worstAtSeconds, f.worstStartLateMs,
                      StatusMb("VmRSS"), StatusMb("VmHWM"), static_cast<double>(heap.uordblks + heap.hblkhd) / 1048576.0,
                      static_cast<double>(heap.arena + heap.hblkhd) / 1048576.0,
                      static_cast<double>(station->EventLogBytes()) / 1048576.0);
          std::fflush(stdout);
        }
        if (!f.ended) break;
      }
      std::printf("worst timer lateness while the workers report, over all runs: %.1f ms (target < 50 ms)\n", worst);
      std::printf("peak RSS: %.1f MB (target < 150 MB)\n", StatusMb("VmHWM"));
      if (!peakSmaps.empty()) std::printf("resident at the highest sample, %s", peakSmaps.c_str());
    }
    device::FreeVendorDlls();
    device::FreeTesterUnitGlobals();
    platform::SetProcessLauncher(previousLauncher);
    device::LibraryDrives() = device::LibraryDriveTables{};
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return status;
}
