/*
 * Sets up and takes down the simulated tester station under the main window's tests. Build fills a
 * temporary program folder, makes the station from ini-style text and installs it as device
 * backend, driver service manager and process launcher. Open then creates the window on top of
 * that, and TearDown undoes it with the window first. Build has to come before WriteSystemIni,
 * WriteConfig and Errors, because it creates the folder and the message recorder they use.
 */
#include "app/window/WindowStation.h"

#include <fstream>

#include "config/SystemIni.h"
#include "device/binding/VendorDll.h"
#include "device/tester/TesterBoard.h"
#include "platform/Process.h"

namespace vorlane::app::test {

const char* const kTwelveSlotStation = R"(
[PcieSwitch]
Record0=PEX8618
Record1=PEX8618
Record2=none

[D0]
Type=Nvme
Route=Miniport
Drive=1
Serial=SN-D0
PciLocation=4:0.0
SwitchPort=0:0

[D5]
Type=Nvme
Route=Miniport
Drive=2
Serial=SN-D5
PciLocation=5:0.0
SwitchPort=0:5

[E2]
Type=Nvme
Route=Miniport
Drive=3
Serial=SN-E2
PciLocation=6:0.0
SwitchPort=1:2
)";

// The two empty entries in Slots leave the board's first two slots free and put D2 in the third.
// D7 sits behind the switch but in no slot of the board.
const char* const kFourSlotStation = R"(
[PcieSwitch]
Record0=PEX8748
Record1=none
Record2=none

[B0]
Type=UsbBoard
Drive=20
Vendor=QRVPCIE
Product=TESTER
BoardModel=VX771
Slots=,,D2

[D2]
Type=Nvme
Route=Miniport
Drive=2
Serial=SN-D2
PciLocation=6:0.0
SwitchPort=0:2

[D7]
Type=Nvme
Route=Miniport
Drive=3
Serial=SN-D7
PciLocation=7:0.0
SwitchPort=0:7
)";

const char* const kPlainStation = R"(
[A]
Type=Nvme
Route=Miniport
Drive=1
Serial=SN-PLAIN-A
Model=Plain Model A
Firmware=PA000001
Capacity=256GB
PciLocation=3:0.0

[B]
Type=Nvme
Route=Miniport
Drive=2
Serial=SN-PLAIN-B
Capacity=1000GB
PciLocation=4:0.0
)";

namespace {

void CopyLibrary(const std::filesystem::path& from, const std::filesystem::path& to) {
  // copy_file does not create the target's folder, so it has to exist first.
  std::filesystem::create_directories(to.parent_path());
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace

void WindowStationTest::Build(const std::string& description) {
  scopedClock_ = std::make_unique<platform::ScopedClock>(clock_);
  folder_ = std::make_unique<vorlane::test::TempProgramFolder>();
  messages_ = std::make_unique<platform::ScopedMessageRecorder>();
  CopyLibrary(VORLANE_OMBRIVA_DLL, Folder() / "OmbrivaneDll" / "Ombriva.dll");
  CopyLibrary(VORLANE_VX5140QEDLL_DLL, Folder() / "VX5140QEDLL.dll");
  std::string error;
  if (description.empty()) {
    station_ = sim::SimStation::FromDescriptionFile(std::filesystem::path(VORLANE_DEMO_STATION) / "Station.sim.ini", &error);
  } else {
    station_ = sim::SimStation::FromDescriptionText(description, &error);
  }
  ASSERT_TRUE(station_) << error;
  backend_ = std::make_unique<platform::ScopedDeviceBackend>(*station_);
  services_ = std::make_unique<platform::ScopedDriverServiceManager>(station_->DriverServices());
  // The launcher is a plain pointer without a scoped guard, so the old one is kept for TearDown.
  previousLauncher_ = platform::SetProcessLauncher(&station_->Programs());
  device::InitTesterUnitGlobals();
  // Set last, so TearDown undoes the global steps only after a Build that got through.
  built_ = true;
}

void WindowStationTest::TearDown() {
  form_.reset();
  if (!built_) return;
  device::FreeVendorDlls();
  device::FreeTesterUnitGlobals();
  // Put back before station_ goes, because the current launcher points into the station.
  platform::SetProcessLauncher(previousLauncher_);
  services_.reset();
  backend_.reset();
  station_.reset();
  messages_.reset();
  folder_.reset();
  scopedClock_.reset();
  // This record outlives the fixture; resetting it keeps one test's settings out of the next.
  config::SystemIniRecord() = config::SystemIni{};
}

TMainForm& WindowStationTest::Open(const CommandLine& commandLine, bool show) {
  form_ = std::make_unique<TMainForm>(commandLine);
  if (show) form_->show();
  return *form_;
}

void WindowStationTest::WriteSystemIni(const std::string& text) {
  vorlane::test::WriteFileBytes(Folder() / "System.ini", text);
}

void WindowStationTest::WriteConfig(const std::string& name, const std::string& text) {
  std::filesystem::create_directories(Folder() / "Config");
  vorlane::test::WriteFileBytes(Folder() / "Config" / (name + ".ini"), text);
}

std::vector<std::string> WindowStationTest::Errors() const {
  std::vector<std::string> out;
  for (const auto& m : messages_->Messages())
    if (m.caption == "ERROR") out.push_back(m.text);
  return out;
}

}  // namespace vorlane::app::test
