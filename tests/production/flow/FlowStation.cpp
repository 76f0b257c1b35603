/*
 * Runs production workers against a simulated drive station inside a gtest fixture. Install comes
 * first: it puts the simulated backend in place, loads the libraries and fills libraryIndex_,
 * where Start looks up the port's drive handle. Start can then be called for several ports, each
 * call leaving a worker in SlotThreads and a bit in the running mask. Run resumes them together
 * and pumps the Qt event loop until the mask is zero, then joins them. Library switches in system_
 * must be set before Install, slot options before Start.
 */
#include "production/flow/FlowStation.h"

#include <QCoreApplication>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "device/binding/VendorDll.h"
#include "device/binding/VendorDllScan.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "production/results/TraceFiles.h"
#include "production/run/RunOptions.h"

namespace vorlane::production::test {
namespace {

void Link(const std::filesystem::path& link, const std::filesystem::path& target) {
  std::filesystem::create_directories(link.parent_path());
  std::filesystem::create_symlink(target, link);
}

// Clears the whole field first, so a shorter text leaves no tail of an earlier one. At most N - 1
// bytes are copied and the last byte stays zero: nine characters put into an array of 8 keep the
// first seven.
template <std::size_t N>
void Put(std::array<char, N>& field, std::string_view text) {
  field = {};
  std::memcpy(field.data(), text.data(), std::min(text.size(), N - 1));
}

// Strips blanks and NULs from the end only; a text of nothing but padding becomes empty.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

}  // namespace

std::string PortSerial(int port) { return platform::Format("SN-PORT-%02d", port); }

// Sizes repeat by index, so the list must not be empty: with two sizes, i = 2 takes sizes[0]
// again, as Drive=3 at PCI location 5:0.0.
std::string StationOfDrives(int count, const std::vector<std::string>& sizes, std::string_view route) {
  std::string text;
  // A string_view need not end in a NUL, which %s relies on, hence the copy.
  const std::string routeName(route);
  for (int i = 0; i < count; ++i) {
    text += platform::Format(
        "[Drive%d]\nType=Nvme\nRoute=%s\nDrive=%d\nSerial=%s\nCapacity=%s\nPciLocation=%d:0.0\nRunMode=MPISP\n\n", i,
        routeName.c_str(), i + 1, PortSerial(i).c_str(), sizes[static_cast<std::size_t>(i) % sizes.size()].c_str(),
        i + 3);
  }
  return text;
}

void FlowStation::SetUp() {
  state_ = std::make_unique<RunState>();
  ResetRunState(*state_, system_);
  state_->ResultFolder = CreateResultFolders(state_->ProgramFolder);
  platform::MakeLogFolders();
  for (int p = 0; p < kSlotCount; ++p) state_->Views[static_cast<std::size_t>(p)] = &views_[static_cast<std::size_t>(p)];
  // The callback captures this and may run on another thread than the one reading Lamps(), so both
  // take lampMutex_.
  state_->Services.SetSlotLamp = [this](int port, bool pass) {
    std::lock_guard lock(lampMutex_);
    lamps_.emplace_back(port, pass);
  };
  system_.EnableDebugLog = 1;
}

// Order matters: workers go before the state they were created on, drives are closed while the
// library's entry is still loaded, and the backend goes before the station it refers to.
void FlowStation::TearDown() {
  if (state_) {
    for (auto& worker : state_->SlotThreads) worker.reset();
  }
  if (librariesLoaded_) {
    std::vector<std::uint8_t> status(vendor::kStatusTableSize);
    if (device::VendorDlls().dll_QrvNVMeClosePCIeDrive) device::VendorDlls().dll_QrvNVMeClosePCIeDrive(status.data());
    device::FreeVendorDlls();
    // The drive tables are shared by the whole process, so they are emptied to keep this test's
    // handles out of the next one.
    device::LibraryDrives() = device::LibraryDriveTables{};
  }
  state_.reset();
  backend_.reset();
  station_.reset();
}

void FlowStation::Install(const std::string& description, std::string_view libraryVersion) {
  std::string error;
  station_ = sim::SimStation::FromDescriptionText(description, &error);
  ASSERT_NE(station_, nullptr) << error;
  backend_ = std::make_unique<platform::ScopedDeviceBackend>(*station_);
  const std::filesystem::path pretest = folder_.Path() / "OmbrivaneDll" / "Ombriva.dll";
  Link(pretest, VORLANE_OMBRIVA_DLL);
  Link(folder_.Path() / "VX5140QEDLL.dll", VORLANE_VX5140QEDLL_DLL);
  if (!libraryVersion.empty()) vorlane::test::WriteFileBytes(pretest.parent_path() / "Ombriva.ver", std::string(libraryVersion) + "\r\n");
  // Bound as the window binds them: the entries that only some station switches bind
  // are there exactly when the station's switches ask for them. A test that asks for the
  // ROM code tag call (system_.RomCodeTagBound) gets it when the station would bind it.
  std::uint32_t romCodeTagBound = 0;
  ASSERT_EQ(device::LoadVendorDlls(config::VendorDllSwitchesOf(system_), romCodeTagBound), 1);
  if (system_.RomCodeTagBound != 0) system_.RomCodeTagBound = romCodeTagBound;
  librariesLoaded_ = true;
  ASSERT_NE(device::ScanDevicesByDll({}), 0);
  const device::DriveHandleInfo& handles = device::LibraryDrives().driveHandleInfo;
  std::vector<std::uint8_t> status(vendor::kStatusTableSize);
  for (std::size_t i = 0; i < handles.count; ++i) {
    std::array<std::uint8_t, 4096> identify{};
    auto* handle = const_cast<vendor::DriveHandle*>(&handles.handles[i]);
    ASSERT_NE(device::VendorDlls().dll_QrvNVMeIdentifyDevice(handle, identify.data(), 8, 0, 1, status.data()), 0);
    // Bytes 4 to 23 of the Identify Controller data hold the 20-character serial, padded with
    // blanks. Without trimming, Start's lookup by the plain serial would miss.
    libraryIndex_[Trimmed(std::string(identify.begin() + 4, identify.begin() + 24))] = i;
  }
}

void FlowStation::Start(int port, std::string_view driveSerial, std::string_view recordSerial) {
  SlotRunRecord& record = Record(port);
  CopyRunOptionsToSlot(record, config_, system_, *state_, switchSlotCount_);
  // Only the record takes recordSerial; the handle lookup below still uses driveSerial, so a test
  // can make the two disagree.
  Put(record.SerialNumber, recordSerial.empty() ? driveSerial : recordSerial);
  Put(record.Model, "RECORD MODEL");
  Put(record.FWRevision, "RECFW001");
  Put(record.IspVersion, "ISP50001");
  StampSlotRunStart(record);
  const auto found = libraryIndex_.find(std::string(driveSerial));
  ASSERT_NE(found, libraryIndex_.end()) << driveSerial;
  record.DriveHandle = &device::LibraryDrives().driveHandleInfo.handles[found->second];
  auto worker = InitQrvDiskThread::Create(*state_, true);
  ASSERT_NE(worker, nullptr);
  worker->StopRequested = 0;
  worker->InCopyCompare = 0;
  SetThreadSlot(*worker, record);
  state_->SlotThreads[static_cast<std::size_t>(port)] = std::move(worker);
  // Run's loop waits on this bit, so it is set before any worker is resumed; port 2 adds 0x4.
  state_->SetRunningMask(state_->RunningMask() | (1u << port));
}

void FlowStation::Run() {
  ResumeRunWorkers(*state_);
  // The window thread's part: serve the workers' hand-overs until every bit is clear.
  while (state_->RunningMask() != 0) {
    // Joining the workers straight away would stop this thread from serving the hand-overs they
    // wait for.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto& worker : state_->SlotThreads) {
    // A cleared bit does not prove that the thread has ended; after the join a test can read the
    // worker and its record.
    if (worker) worker->WaitFor();
  }
}

std::vector<std::pair<int, bool>> FlowStation::Lamps() const {
  std::lock_guard lock(lampMutex_);
  return lamps_;
}

}  // namespace vorlane::production::test
