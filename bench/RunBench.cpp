// The standard production flow (MPISP download, pretest, ISP download, information block,
// reset, ISP check, final update) on 1 and on 12 simulated ports at once, each drive
// taking a fixed real time per command. Prints per port count: the wall time, the tool's
// own CPU time per port (user + system of the process; the drives' waiting is sleep and
// costs none) against the drive time of a port (the 1-port wall time), and the peak
// resident size. Targets: 12-port wall within 1.05 x the 1-port wall, CPU per port under
// 2 % of the drive time, peak RSS of the 12-port run under 250 MB.
//
// Usage: vorlane_bench_run [latency-us]   (default 2000 us per drive command)

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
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

long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

struct Figures {
  double wall = 0, cpu = 0;
  int passed = 0;
};

Figures RunPorts(const std::filesystem::path& folder, int ports, std::chrono::microseconds latency) {
  std::string error;
  auto station = sim::SimStation::FromDescriptionText(Station(ports), &error);
  if (!station) {
    std::fprintf(stderr, "station: %s\n", error.c_str());
    std::exit(1);
  }
  platform::ScopedDeviceBackend backend(*station);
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
    auto device = std::make_unique<device::StorageDevice>(*station);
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
  station->SetCommandLatency(latency);
  Figures f;
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  production::ResumeRunWorkers(*state);
  for (auto& w : state->SlotThreads)
    if (w) w->WaitFor();
  f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  f.cpu = CpuSeconds() - cpu0;
  for (auto& w : state->SlotThreads)
    if (w && w->Passed) ++f.passed;
  for (auto& w : state->SlotThreads) w.reset();
  device::VendorDlls().dll_QrvNVMeClosePCIeDrive(status.data());
  device::FreeVendorDlls();
  device::LibraryDrives() = device::LibraryDriveTables{};
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const long latencyUs = argc > 1 ? std::atol(argv[1]) : 2000;
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       platform::Format("vorlane-bench-%d", static_cast<int>(::getpid()));
  std::filesystem::create_directories(folder / "OmbrivaneDll");
  std::filesystem::copy_file(VORLANE_OMBRIVA_DLL, folder / "OmbrivaneDll" / "Ombriva.dll");
  std::filesystem::copy_file(VORLANE_VX5140QEDLL_DLL, folder / "VX5140QEDLL.dll");
  platform::SetProgramFolder(folder);
  platform::MakeLogFolders();
  platform::VirtualClock clock;  // the status pauses cost nothing; the drives' latency is real time
  platform::ScopedClock scopedClock(clock);
  platform::ScopedMessageRecorder boxes;
  platform::DebugCapture quiet;

  const Figures one = RunPorts(folder, 1, std::chrono::microseconds(latencyUs));
  const Figures twelve = RunPorts(folder, 12, std::chrono::microseconds(latencyUs));
  const double driveTime = one.wall;  // a port's time on its drive
  std::printf("latency per drive command: %ld us\n", latencyUs);
  std::printf("ports  passed  wall(s)  cpu/port(s)  cpu/port of drive time\n");
  std::printf("%5d  %6d  %7.3f  %11.4f  %6.2f %%\n", 1, one.passed, one.wall, one.cpu, 100.0 * one.cpu / driveTime);
  std::printf("%5d  %6d  %7.3f  %11.4f  %6.2f %%\n", 12, twelve.passed, twelve.wall, twelve.cpu / 12,
              100.0 * twelve.cpu / 12 / driveTime);
  std::printf("12-port wall / 1-port wall: %.3f (target <= 1.05)\n", twelve.wall / one.wall);
  std::printf("peak RSS: %.1f MB (target < 250 MB)\n", static_cast<double>(PeakRssKb()) / 1024.0);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return one.passed == 1 && twelve.passed == 12 ? 0 : 1;
}
