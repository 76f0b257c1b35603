// The standard production flow (MPISP download, pretest, ISP download, information block,
// reset, ISP check, final update) on 1 and on 12 simulated ports at once, each drive
// taking a fixed real time per command. Prints per port count: the wall time, the tool's
// own CPU time per port (user + system of the process; the drives' waiting is sleep and
// costs none) against the drive time of a port (the 1-port wall time), and the peak
// resident size. Targets: 12-port wall within 1.05 x the 1-port wall, CPU per port under
// 2 % of the drive time, peak RSS of the 12-port run under 150 MB.
//
// Where the 12-port wall goes beyond the 1-port wall: the requests a port sends, what one
// drive wait really lasts on 1 thread and on 12 side by side (the kernel wakes a sleeper
// late, later when many wake at once), each port's own span from the common start (how
// late the last worker starts, how far the ports spread), and the process's CPU time.
//
// Then `runs` more 12-port runs on the same station in the same process: the resident
// size (VmRSS), its high-water mark (VmHWM), the heap in use and held by malloc, and the
// station's event log, every so many runs: all must stay flat.
//
// The same two runs again with the station's folder in memory show how much of the
// 12-port excess the flushes of the files the workers write make.
//
// Usage: vorlane_bench_run [latency-us] [runs]   (default 2000 us per drive command, 0 runs)

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/binding/VendorDll.h"
#include "device/binding/VendorDllScan.h"
#include "device/controller/NvmeController.h"
#include "device/storage/DeviceFlags.h"
#include "device/storage/StorageDevice.h"
#include "platform/ByteOrder.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/DebugLog.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/device/DeviceBackend.h"
#include "production/flow/InitQrvDiskThread.h"
#include "production/results/TraceFiles.h"
#include "production/run/RunOptions.h"
#include "production/run/RunState.h"
#include "production/run/SlotRunRecord.h"
#include "sim/station/SimStation.h"

using namespace vorlane;

namespace {

std::string Serial(int p) { return platform::Format("SN-BENCH-%02d", p); }

std::string Station(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += platform::Format(
        "[Drive%d]\nType=Nvme\nRoute=Inbox\nDrive=%d\nSerial=%s\nCapacity=256GB\nPciLocation=%d:0.0\nRunMode=MPISP\n\n", i,
        i + 1, Serial(i).c_str(), i + 3);
  return text;
}

template <std::size_t N>
void Fill(std::array<std::uint8_t, N>& field, std::size_t length, std::uint8_t seed) {
  field = {};
  for (std::size_t i = 0; i < std::min(length, N); ++i) field[i] = static_cast<std::uint8_t>(((i * 7 + seed) & 0xFF) | 1);
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The kernel's share of the CPU time (file creation, writes and their flushes, page faults).
double SystemCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) / 1e6;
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

struct Figures {
  double wall = 0, cpu = 0, systemCpu = 0;
  int passed = 0;
  std::uint64_t requests = 0;            // commands that reached a drive in the run
  std::size_t files = 0;                 // files the run left in the program folder
  double lastStart = 0, firstEnd = 0;    // seconds from the common start
};

// What one sleep of `latency` really lasts, on `threads` threads side by side.
double MeasuredSleep(std::chrono::microseconds latency, int threads) {
  constexpr int kSleeps = 200;
  std::vector<double> mean(static_cast<std::size_t>(threads));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < kSleeps; ++i) std::this_thread::sleep_for(latency);
      mean[static_cast<std::size_t>(t)] =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kSleeps;
    });
  for (auto& t : pool) t.join();
  double sum = 0;
  for (double m : mean) sum += m;
  return sum / threads;
}

// Files under the folder, all depths.
std::size_t CountFiles(const std::filesystem::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec); !ec && it != decltype(it)(); it.increment(ec))
    n += it->is_regular_file() ? 1 : 0;
  return n;
}

// What writing one 64 KB file the tool's way (a file of its own, flushed to the disk, then
// renamed into place) lasts, on `threads` threads side by side into one folder, as the
// workers write their dumps and traces.
double MeasuredFileWrite(const std::filesystem::path& folder, int threads) {
  constexpr int kFiles = 20;
  const std::vector<std::uint8_t> bytes(64 * 1024, 0x5A);
  std::filesystem::create_directories(folder);
  std::vector<double> mean(static_cast<std::size_t>(threads));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < kFiles; ++i)
        platform::WriteBinaryFile(folder / platform::Format("w%02d-%02d.bin", t, i), bytes.data(), bytes.size());
      mean[static_cast<std::size_t>(t)] =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kFiles;
    });
  for (auto& t : pool) t.join();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  double sum = 0;
  for (double m : mean) sum += m;
  return sum / threads;
}

std::unique_ptr<sim::SimStation> MakeStation(int ports) {
  std::string error;
  auto station = sim::SimStation::FromDescriptionText(Station(ports), &error);
  if (!station) {
    std::fprintf(stderr, "station: %s\n", error.c_str());
    std::exit(1);
  }
  return station;
}

Figures RunPorts(sim::SimStation& station, const std::filesystem::path& folder, int ports,
                 std::chrono::microseconds latency) {
  platform::ScopedDeviceBackend backend(station);
  std::uint32_t romTag = 0;
  if (device::LoadVendorDlls({}, romTag) != 1 || device::ScanDevicesByDll({}) == 0) {
    std::fprintf(stderr, "the libraries could not open the drives\n");
    std::exit(1);
  }
  // Library index of each serial.
  std::map<std::string, std::size_t> index;
  std::vector<std::uint8_t> status(vendor::kStatusTableSize);
  const device::DriveHandleInfo& handles = device::LibraryDrives().driveHandleInfo;
  for (std::size_t i = 0; i < handles.count; ++i) {
    std::array<std::uint8_t, 4096> id{};
    auto* h = const_cast<vendor::DriveHandle*>(&handles.handles[i]);
    device::VendorDlls().dll_QrvNVMeIdentifyDevice(h, id.data(), 8, 0, 1, status.data());
    std::string s(id.begin() + 4, id.begin() + 24);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    index[s] = i;
  }
  std::vector<std::unique_ptr<device::StorageDevice>> devices;
  std::vector<std::unique_ptr<device::VX5150QE>> controllers;
  std::array<production::SlotMapLink, production::kSlotCount> links{};
  auto state = std::make_unique<production::RunState>();
  state->ProgramFolder = folder;
  state->ResultFolder = production::CreateResultFolders(folder);
  state->Services.SetSlotLamp = [](int, bool) {};
  config::ConfigRecord config;
  config.DoPretest = 1;
  config.ProgramISP = 1;
  config::SystemIni system;
  for (int p = 0; p < ports; ++p) {
    auto device = std::make_unique<device::StorageDevice>(station);
    device->ProbePhysicalDrive(static_cast<std::uint32_t>(p + 1), device::DeviceFlags::kProbeInbox);
    auto controller = std::make_unique<device::VX5150QE>();
    controller->Attach(*device);
    links[static_cast<std::size_t>(p)] = {controller.get(), static_cast<std::uint32_t>(p + 1), {}};
    devices.push_back(std::move(device));
    controllers.push_back(std::move(controller));
    production::SlotRunRecord& r = state->Slot(p);
    production::CopyRunOptionsToSlot(r, config, system, *state, 12);
    r.SlotMap = &links[static_cast<std::size_t>(p)];
    std::strncpy(r.SerialNumber.data(), Serial(p).c_str(), 20);
    std::strncpy(r.Model.data(), "BENCH MODEL", 40);
    std::memcpy(r.FWRevision.data(), "BENCH001", 8);
    std::strncpy(r.IspVersion.data(), "ISP50001", 16);
    production::StampSlotRunStart(r);
    const auto seed = static_cast<std::uint8_t>(p + 1);
    Fill(r.MpispImage, 0x9000, seed);
    r.MpispLength = 0x9000;
    r.IspCore1Length = 0x20000;
    r.IspCore0Length = 0x91000;
    r.IspLength = r.IspCore0Length + r.IspCore1Length;
    Fill(r.IspImage, r.IspLength, static_cast<std::uint8_t>(seed + 5));
    std::memcpy(r.IspImage.data() + 0x100, "QRVFWREVISP50001", 16);
    r.BootIspLength = 4096;
    Fill(r.BootIspImage, 4096, 9);
    Fill(r.BootIspA1Image, 4096, 11);
    Fill(r.BootIspA2Image, 4096, 13);
    r.SeedTableLength = 4096;
    Fill(r.SeedTable, 4096, 15);
    Fill(r.InfoBlockArea, r.InfoBlockArea.size(), 17);
    Fill(r.I2CTable, r.I2CTable.size(), 19);
    r.DriveSettingTable = {};
    platform::StoreLe32(r.DriveSettingTable, 0x34, 1);
    platform::StoreLe32(r.DriveSettingTable, 0x3C, 1);
    platform::StoreLe32(r.DriveSettingTable, 0x200, 0x2C);
    std::memcpy(r.MinProgSpeed.data(), "100", 4);
    r.DriveHandle = &device::LibraryDrives().driveHandleInfo.handles[index.at(Serial(p))];
    auto worker = production::InitQrvDiskThread::Create(*state, true);
    production::SetThreadSlot(*worker, r);
    state->SlotThreads[static_cast<std::size_t>(p)] = std::move(worker);
    state->SetRunningMask(state->RunningMask() | (1u << p));
  }
  station.SetCommandLatency(latency);
  Figures f;
  const std::uint64_t commands0 = station.DriveCommandCount();
  const std::size_t files0 = CountFiles(folder);
  const double cpu0 = CpuSeconds(), systemCpu0 = SystemCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  production::ResumeRunWorkers(*state);
  // Each port's start and end as its worker marks them. The bench reads the two flags
  // while the worker writes them: a read that is a moment late costs at most one poll.
  std::vector<double> started(static_cast<std::size_t>(ports), -1), ended(static_cast<std::size_t>(ports), -1);
  for (int left = ports; left > 0;) {
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    left = 0;
    for (int p = 0; p < ports; ++p) {
      production::SlotRunRecord& r = state->Slot(p);
      auto& s = started[static_cast<std::size_t>(p)];
      auto& e = ended[static_cast<std::size_t>(p)];
      if (s < 0 && std::atomic_ref<std::uint8_t>(r.Running).load(std::memory_order_relaxed) != 0) s = now;
      if (e < 0 && std::atomic_ref<std::uint8_t>(r.Finished).load(std::memory_order_relaxed) != 0) e = now;
      if (e < 0) ++left;
    }
    if (left > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  for (auto& w : state->SlotThreads)
    if (w) w->WaitFor();
  f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  f.cpu = CpuSeconds() - cpu0;
  f.systemCpu = SystemCpuSeconds() - systemCpu0;
  f.requests = station.DriveCommandCount() - commands0;
  f.files = CountFiles(folder) - files0;
  f.lastStart = *std::max_element(started.begin(), started.end());
  f.firstEnd = *std::min_element(ended.begin(), ended.end());
  for (auto& w : state->SlotThreads)
    if (w && w->Passed) ++f.passed;
  for (auto& w : state->SlotThreads) w.reset();
  device::VendorDlls().dll_QrvNVMeClosePCIeDrive(status.data());
  device::FreeVendorDlls();
  device::LibraryDrives() = device::LibraryDriveTables{};
  return f;
}

}  // namespace

// A program folder of the bench's own under `parent`, with the two libraries, made the
// station's program folder.
std::filesystem::path MakeProgramFolder(const std::filesystem::path& parent) {
  const std::filesystem::path folder = parent / platform::Format("vorlane-bench-%d", static_cast<int>(::getpid()));
  std::filesystem::create_directories(folder / "OmbrivaneDll");
  std::filesystem::copy_file(VORLANE_OMBRIVA_DLL, folder / "OmbrivaneDll" / "Ombriva.dll",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(VORLANE_VX5140QEDLL_DLL, folder / "VX5140QEDLL.dll",
                             std::filesystem::copy_options::overwrite_existing);
  platform::SetProgramFolder(folder);
  platform::MakeLogFolders();
  return folder;
}

// The 1-port and 12-port runs once more with the program folder in memory (/dev/shm),
// where a file's flush to the disk costs nothing: what is left of the 12-port excess is
// what the flushes do not explain.
void CompareWithFilesInMemory(std::chrono::microseconds latency, const Figures& one, const Figures& twelve) {
  std::error_code ec;
  if (!std::filesystem::is_directory("/dev/shm", ec)) {
    std::printf("no /dev/shm: the runs with the files in memory are left out\n");
    return;
  }
  const std::filesystem::path folder = MakeProgramFolder("/dev/shm");
  auto oneStation = MakeStation(1);
  const Figures oneInMemory = RunPorts(*oneStation, folder, 1, latency);
  oneStation.reset();
  auto station = MakeStation(12);
  const Figures twelveInMemory = RunPorts(*station, folder, 12, latency);
  std::filesystem::remove_all(folder, ec);
  std::printf("with the files in memory (no flush to a disk): 1-port %.3f s, 12-port %.3f s, 12-port / 1-port %.3f\n",
              oneInMemory.wall, twelveInMemory.wall, twelveInMemory.wall / oneInMemory.wall);
  const double excess = twelve.wall - one.wall, excessInMemory = twelveInMemory.wall - oneInMemory.wall;
  if (excess > 0)
    std::printf("the 12-port excess over the 1-port wall: %.3f s on the disk, %.3f s in memory: the flushes of the "
                "files twelve workers write into one folder make %.0f %% of it\n",
                excess, excessInMemory, 100.0 * std::max(0.0, excess - excessInMemory) / excess);
}

int main(int argc, char** argv) {
  const long latencyUs = argc > 1 ? std::atol(argv[1]) : 2000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 0;
  const std::filesystem::path folder = MakeProgramFolder(std::filesystem::temp_directory_path());
  platform::VirtualClock clock;  // the status pauses cost nothing; the drives' latency is real time
  platform::ScopedClock scopedClock(clock);
  platform::ScopedMessageRecorder boxes;
  platform::DebugCapture quiet;
  const std::chrono::microseconds latency(latencyUs);

  auto oneStation = MakeStation(1);
  oneStation->SetEventByteLimit(std::size_t{1} << 40);  // the whole log of one port's run, to size it
  const Figures one = RunPorts(*oneStation, folder, 1, latency);
  const double onePortLogMb = static_cast<double>(oneStation->EventLogBytes()) / 1048576.0;
  oneStation.reset();
  auto station = MakeStation(12);
  const Figures twelve = RunPorts(*station, folder, 12, latency);
  const double peak = StatusMb("VmHWM");
  const double driveTime = one.wall;  // a port's time on its drive
  std::printf("latency per drive command: %ld us\n", latencyUs);
  std::printf("ports  passed  wall(s)  cpu/port(s)  cpu/port of drive time  commands/port  last start(s)  first end(s)\n");
  for (const auto& [ports, f] : {std::pair<int, const Figures&>{1, one}, {12, twelve}})
    std::printf("%5d  %6d  %7.3f  %11.4f  %20.2f %%  %13.0f  %13.3f  %12.3f\n", ports, f.passed, f.wall, f.cpu / ports,
                100.0 * f.cpu / ports / driveTime, static_cast<double>(f.requests) / ports, f.lastStart, f.firstEnd);
  std::printf("12-port wall / 1-port wall: %.3f (target <= 1.05)\n", twelve.wall / one.wall);
  // Where the time goes: the drive waits as they really last, on 1 and on 12 threads.
  const double sleep1 = MeasuredSleep(latency, 1), sleep12 = MeasuredSleep(latency, 12);
  const double perPort1 = static_cast<double>(one.requests), perPort12 = static_cast<double>(twelve.requests) / 12;
  std::printf("one drive wait of %ld us lasts %.1f us on 1 thread, %.1f us on 12 side by side\n", latencyUs,
              sleep1 * 1e6, sleep12 * 1e6);
  std::printf("1-port:  drive waits %.3f s + the tool %.3f s\n", perPort1 * sleep1, one.wall - perPort1 * sleep1);
  std::printf("12-port: drive waits %.3f s + the tool %.3f s (its start spread %.3f s)\n", perPort12 * sleep12,
              twelve.wall - perPort12 * sleep12, twelve.lastStart);
  const double write1 = MeasuredFileWrite(folder / "write-1", 1), write12 = MeasuredFileWrite(folder / "write-12", 12);
  std::printf("files a port's run writes: %.0f; writing one (64 KB, flushed, renamed) lasts %.2f ms on 1 thread, %.2f ms "
              "on 12 side by side in one folder\n",
              static_cast<double>(twelve.files) / 12, write1 * 1e3, write12 * 1e3);
  CompareWithFilesInMemory(latency, one, twelve);
  platform::SetProgramFolder(folder);
  std::printf("CPU of all ports: 1-port %.3f s (kernel %.3f s), 12-port %.3f s (kernel %.3f s) on %u cores\n", one.cpu,
              one.systemCpu, twelve.cpu, twelve.systemCpu, std::thread::hardware_concurrency());
  std::printf("peak RSS of the 12-port run: %.1f MB (target < 150 MB)\n", peak);
  std::printf("the simulated station's event log: one port's run logs %.1f MB; kept at most %.1f MB, now %.1f MB\n",
              onePortLogMb, static_cast<double>(station->EventByteLimit()) / 1048576.0,
              static_cast<double>(station->EventLogBytes()) / 1048576.0);

  if (runs > 0) {
    std::printf("\n%d more 12-port runs on the same station, in this process\n", runs);
    std::printf("  run  passed  wall(s)  VmRSS(MB)  VmHWM(MB)  heap in use(MB)  heap held(MB)  event log(MB)\n");
    int failed = 0;
    for (int run = 1; run <= runs; ++run) {
      const Figures f = RunPorts(*station, folder, 12, latency);
      failed += f.passed == 12 ? 0 : 1;
      quiet.Clear();
      boxes.Clear();
      if (run == 1 || run % 25 == 0 || run == runs) {
        const struct mallinfo2 heap = mallinfo2();
        std::printf("%5d  %6d  %7.3f  %9.1f  %9.1f  %15.1f  %13.1f  %13.1f\n", run, f.passed, f.wall, StatusMb("VmRSS"),
                    StatusMb("VmHWM"), static_cast<double>(heap.uordblks + heap.hblkhd) / 1048576.0,
                    static_cast<double>(heap.arena + heap.hblkhd) / 1048576.0,
                    static_cast<double>(station->EventLogBytes()) / 1048576.0);
        std::fflush(stdout);
      }
    }
    if (failed != 0) std::printf("%d of the runs did not pass on every port\n", failed);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return one.passed == 1 && twelve.passed == 12 ? 0 : 1;
}
