/*
 * Turns short section helpers into a station description, runs the tester code against the
 * simulated station built from it, and reads back what happened. Build parses the text, puts the
 * simulated clock, device backend and, if asked, driver services and launcher in place, and then
 * initialises the tester globals. TearDown undoes this and has to run before the next Build. The
 * query helpers filter the station's event log or look at its state, so they need a successful
 * Build first.
 */
#include "device/tester/TesterStation.h"

#include "device/tester/SwitchDriver.h"
#include "device/tester/TesterBoard.h"
#include "platform/ByteOrder.h"
#include "platform/Text.h"

namespace vorlane::device::test {

using platform::Format;

// The section begins and ends with a newline, so sections can be joined in any order. The views
// need not be null-terminated, hence "%.*s" with an int length. The extra text is appended
// unchanged and must end its own lines.
std::string BoardSection(std::string_view name, std::uint32_t drive, std::string_view model, std::string_view slots,
                         std::string_view extra) {
  std::string s = Format("\n[%.*s]\nType=UsbBoard\nDrive=%u\nVendor=QRVPCIE\nProduct=TESTER\nBoardModel=%.*s\n",
                         static_cast<int>(name.size()), name.data(), drive, static_cast<int>(model.size()), model.data());
  if (!slots.empty()) s += "Slots=" + std::string(slots) + "\n";
  s += extra;
  return s;
}

// The serial follows from the name and the PCI location from the bus: D0 on bus 4 becomes SN-D0 at
// 4:0.0. The switch port line is written only when a place is given.
std::string DriveSection(std::string_view name, std::uint32_t drive, std::uint32_t bus, std::string_view place) {
  std::string s = Format("\n[%.*s]\nType=Nvme\nRoute=Inbox\nDrive=%u\nSerial=SN-%.*s\nPciLocation=%u:0.0\n",
                         static_cast<int>(name.size()), name.data(), drive, static_cast<int>(name.size()), name.data(), bus);
  if (!place.empty()) s += "SwitchPort=" + std::string(place) + "\n";
  return s;
}

// All three record lines are written each time; an empty argument leaves its value blank.
std::string SwitchSection(std::string_view record0, std::string_view record1, std::string_view record2) {
  return Format("\n[PcieSwitch]\nRecord0=%.*s\nRecord1=%.*s\nRecord2=%.*s\n", static_cast<int>(record0.size()),
                record0.data(), static_cast<int>(record1.size()), record1.data(), static_cast<int>(record2.size()),
                record2.data());
}

// The order matters: the clock comes first so that everything after it is created under virtual
// time, and the tester globals come last, once the backend and services they may use are in place.
// A description that does not parse stops the test step here with the parser's message.
void TesterStationTest::Build(const std::string& description, Services services) {
  scopedClock_ = std::make_unique<platform::ScopedClock>(clock_);
  folder_ = std::make_unique<vorlane::test::TempProgramFolder>();
  std::string error;
  station_ = sim::SimStation::FromDescriptionText(description, &error);
  ASSERT_TRUE(station_) << error;
  backend_ = std::make_unique<platform::ScopedDeviceBackend>(*station_);
  if (services == Services::Simulated) {
    services_ = std::make_unique<platform::ScopedDriverServiceManager>(station_->DriverServices());
    // The launcher is set by a plain call and not by a scoped object, so the previous one is kept
    // for TearDown to restore.
    previousLauncher_ = platform::SetProcessLauncher(&station_->Programs());
    launcherInstalled_ = true;
  }
  InitTesterUnitGlobals();
}

// Runs in the reverse order of Build: the tester globals go while the backend still exists, and
// the station goes after the objects that refer to it. The flag stops a second call from setting
// the launcher again, and resetting an empty pointer does nothing.
void TesterStationTest::TearDown() {
  FreeTesterUnitGlobals();
  if (launcherInstalled_) platform::SetProcessLauncher(previousLauncher_);
  launcherInstalled_ = false;
  services_.reset();
  backend_.reset();
  station_.reset();
  folder_.reset();
  scopedClock_.reset();
}

std::vector<sim::SimEvent> TesterStationTest::Events(sim::SimRequest kind) const {
  std::vector<sim::SimEvent> out;
  for (sim::SimEvent& e : station_->Events())
    if (e.request == kind) out.push_back(std::move(e));
  return out;
}

// A negative opcode selects all commands to the drive. The result keeps the order of the log.
std::vector<Bytes> TesterStationTest::CdbsTo(std::uint32_t driveNumber, int opcode) const {
  const std::string path = platform::DevicePath::PhysicalDrive(driveNumber).Text();
  std::vector<Bytes> out;
  for (const sim::SimEvent& e : Events(sim::SimRequest::ScsiPassThrough))
    if (e.path == path && (opcode < 0 || e.CdbOpcode() == opcode)) out.push_back(e.command);
  return out;
}

// The first four bytes of a switch event's command hold the control code in little-endian order.
std::vector<std::uint32_t> TesterStationTest::SwitchCodes() const {
  std::vector<std::uint32_t> out;
  for (const sim::SimEvent& e : Events(sim::SimRequest::SwitchControl)) out.push_back(platform::LoadLe32(e.command, 0));
  return out;
}

std::vector<std::string> TesterStationTest::ServiceCalls() const {
  std::vector<std::string> out;
  for (const sim::SimEvent& e : Events(sim::SimRequest::DriverService)) out.push_back(e.note);
  return out;
}

// Gives one entry for each board position, with -1 for an empty one, so the index in the result is
// the position.
std::vector<int> TesterStationTest::BoardDrives() const {
  std::vector<int> out;
  for (const Tester771A* board : TesterBoards())
    out.push_back(board != nullptr ? static_cast<int>(board->Device()->GetDriveNumber()) : -1);
  return out;
}

// A name the station does not know counts as not present, so a misspelt name in a test looks like
// a drive without power.
bool TesterStationTest::Present(std::string_view device) const {
  const auto state = station_->State(device);
  return state && state->present;
}

}  // namespace vorlane::device::test
