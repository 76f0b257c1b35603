/*
 * Puts a simulated station in the place of real hardware for the power tests and turns what
 * happens to it into lines of text that can be compared. Tests join the section strings into a
 * description and hand it to Build, which installs the station, clock, services, launcher and
 * message recorder and creates the view. The view logs what the power code shows and scans the
 * simulated drives for real. StartRecording sets the origin from which Commands counts its times.
 * Build has to run before the other fixture calls, which use the station and the view, and
 * TearDown undoes it.
 */
#include "app/power/PowerStation.h"

#include "device/storage/DeviceFlags.h"
#include "device/tester/TesterBoard.h"
#include "platform/ByteOrder.h"
#include "platform/Text.h"

namespace vorlane::app::test {

using platform::Format;

namespace {

// A string_view need not end in a null, so it is copied before it serves as a map key or, through
// c_str(), as a %s argument; the temporary lives until the Format call is done.
std::string Name(std::string_view s) { return std::string(s); }

}  // namespace

// ---------------------------------------------------------------- the stand-in

RecordingPowerView::RecordingPowerView() : aspi_(std::make_unique<device::AspiLib>()) {}

// An empty text is logged too, as "status " with its trailing space, so a cleared status can be
// seen in the log.
void RecordingPowerView::SetStatusText(std::string_view text) {
  status = std::string(text);
  Log("status " + status);
}

void RecordingPowerView::SetCountDownText(std::string_view text) {
  countDown = std::string(text);
  Log("count " + countDown);
}

// Gives a test a way to act in the middle of a sequence, such as ticking a box; without a hook it
// does nothing.
void RecordingPowerView::ProcessMessages() {
  if (onProcessMessages) onProcessMessages();
}

void RecordingPowerView::SetControlEnabled(std::string_view name, bool on) {
  enabled[Name(name)] = on;
  Log(Format("%s %.*s", on ? "enable" : "disable", static_cast<int>(name.size()), name.data()));
}

void RecordingPowerView::SetControlVisible(std::string_view name, bool on) {
  visible[Name(name)] = on;
  Log(Format("%s %.*s", on ? "show" : "hide", static_cast<int>(name.size()), name.data()));
}

void RecordingPowerView::SetControlCaption(std::string_view name, std::string_view caption) {
  captions[Name(name)] = std::string(caption);
  Log("caption " + Name(name) + " " + std::string(caption));
}

// Rebuilds the controller list from nothing: controllers are detached before the device list they
// came from is closed, then the devices are enumerated anew by the inbox setting. At most 12 are
// attached, and usbBridgeMode is only ever set here, so it outlasts a scan that finds no tunnel
// drive.
int RecordingPowerView::ScanDevices() {
  for (auto& c : controllers_) c.Detach();
  aspi_->CloseAll();
  const bool inbox = config::SystemIniRecord().UseInboxDriver != 0;
  aspi_->Enumerate(inbox ? 0x200 : 0x500, inbox ? 15 : 10);
  attached_ = 0;
  for (std::uint32_t d = 0; d < aspi_->GetCount() && attached_ < 12; ++d) {
    device::VX5150QE& c = controllers_[static_cast<std::size_t>(attached_)];
    // A device that cannot be attached takes up no place: if device 0 fails and device 1 succeeds,
    // device 1 lands in controllers_[0].
    if (!c.Attach(*aspi_->GetDevice(d))) continue;
    if (c.GetTransportFlags() & device::DeviceFlags::kBridgeTunnel) usbBridgeMode = true;
    ++attached_;
  }
  return attached_;
}

int RecordingPowerView::ScanAndMapSlots() {
  Log("scan and map");
  return ScanDevices();
}

void RecordingPowerView::RescanPorts() {
  Log("rescan ports");
  ScanDevices();
}

// The pointers lead into the view's own array, so they must not outlive the view, and a later scan
// may detach or reassign what they point to.
std::vector<device::VX5150QE*> RecordingPowerView::AttachedControllers() {
  std::vector<device::VX5150QE*> out;
  for (auto& c : controllers_)
    if (c.IsAttached()) out.push_back(&c);
  return out;
}

// Matches from the start of the line only, so "status" collects every status line in the order
// logged.
std::vector<std::string> RecordingPowerView::Lines(std::string_view prefix) const {
  std::vector<std::string> out;
  for (const std::string& line : log)
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

std::vector<std::string> RecordingPowerView::ScannedSerials() const {
  std::vector<std::string> out;
  for (const auto& c : controllers_) {
    if (!c.IsAttached()) continue;
    std::array<char, 20> serial{};
    c.GetSerialNumber(serial);
    std::string s(serial.data(), serial.size());
    // The length 2 is given because the null is one of the characters to strip and would otherwise
    // end the set. "SN-T1" in its 20 characters has its last kept character at index 4, so 5
    // remain; with padding alone, npos + 1 is 0 and the result is empty.
    s = s.substr(0, s.find_last_not_of(" \0", std::string::npos, 2) + 1);
    out.push_back(s);
  }
  return out;
}

// ---------------------------------------------------------------- descriptions

std::string StationSection(std::uint32_t presenceDelayMs) {
  return Format("[Station]\nPresenceDelay=%u\n", presenceDelayMs);
}

// The slots are a comma-separated list of drive section names, such as "D0,D1".
std::string BoardSection(std::string_view name, std::uint32_t drive, std::string_view slots) {
  return Format("\n[%s]\nType=UsbBoard\nDrive=%u\nVendor=QRVPCIE\nProduct=TESTER\nBoardModel=VX771\nSlots=%s\n",
                Name(name).c_str(), drive, Name(slots).c_str());
}

std::string PcieDriveSection(std::string_view name, std::uint32_t drive, std::uint32_t bus, int switchPort, bool inbox) {
  std::string s = Format("\n[%s]\nType=Nvme\nRoute=%s\nDrive=%u\nSerial=SN-%s\nPciLocation=%u:0.0\n", Name(name).c_str(),
                         inbox ? "Inbox" : "Miniport", drive, Name(name).c_str(), bus);
  // A negative port leaves the line out, which describes a drive that is not behind a switch.
  if (switchPort >= 0) s += Format("SwitchPort=0:%d\n", switchPort);
  return s;
}

std::string TesterHubSection() { return "\n[Tester hub]\nType=UsbHub\nVid=0x05E3\nPid=0x0612\nPorts=4\n"; }

// Refers to the hub by its section name, so the description also needs TesterHubSection.
std::string TunnelDriveSection(std::string_view name, std::uint32_t drive, std::uint32_t hubPort) {
  return Format("\n[%s]\nType=Nvme\nRoute=Tunnel\nDrive=%u\nSerial=SN-%s\nUsbHub=Tester hub\nUsbPort=%u\n",
                Name(name).c_str(), drive, Name(name).c_str(), hubPort);
}

std::string PowerBoardSection(std::string_view name, std::uint32_t drive, std::string_view slot) {
  return Format("\n[%s]\nType=UsbBoard\nDrive=%u\nVendor=QRV\nProduct=VXPWR771\nSlots=%s\n", Name(name).c_str(), drive,
                Name(slot).c_str());
}

// ---------------------------------------------------------------- the fixture

void PowerStationTest::Build(const std::string& description) {
  // The settings record is global, so it is saved before it is blanked; each build starts from
  // default settings, and a test's own settings must be made after it.
  savedSettings_ = config::SystemIniRecord();
  config::SystemIniRecord() = {};
  scopedClock_ = std::make_unique<platform::ScopedClock>(clock_);
  folder_ = std::make_unique<vorlane::test::TempProgramFolder>();
  std::string error;
  station_ = sim::SimStation::FromDescriptionText(description, &error);
  ASSERT_TRUE(station_) << error;
  backend_ = std::make_unique<platform::ScopedDeviceBackend>(*station_);
  services_ = std::make_unique<platform::ScopedDriverServiceManager>(station_->DriverServices());
  previousLauncher_ = platform::SetProcessLauncher(&station_->Programs());
  // Tells TearDown that there is a launcher to put back. If the description fails above, Build
  // returns early with the flag still false, and the launcher is left alone.
  launcherInstalled_ = true;
  messages_ = std::make_unique<platform::ScopedMessageRecorder>();
  device::InitTesterUnitGlobals();
  view_ = std::make_unique<RecordingPowerView>();
}

// Undoes Build from the last step to the first: the power object goes before the view it works on,
// and the launcher is put back before the station that owns the simulated one is destroyed.
void PowerStationTest::TearDown() {
  power_.reset();
  view_.reset();
  device::FreeTesterUnitGlobals();
  messages_.reset();
  if (launcherInstalled_) platform::SetProcessLauncher(previousLauncher_);
  launcherInstalled_ = false;
  services_.reset();
  backend_.reset();
  station_.reset();
  folder_.reset();
  scopedClock_.reset();
  config::SystemIniRecord() = savedSettings_;
}

// Events and origin are reset together because times are unsigned differences: an event older than
// start_ would wrap to a huge number. Recorded messages are kept.
void PowerStationTest::StartRecording() {
  station_->ClearEvents();
  view_->log.clear();
  start_ = clock_.NowMs();
}

std::vector<std::string> PowerStationTest::Commands() const {
  std::vector<std::string> out;
  for (const sim::SimEvent& e : station_->Events()) {
    const std::uint64_t t = e.startMs - start_;
    std::string line;
    if (e.request == sim::SimRequest::SwitchControl) {
      // The function number sits in bits 2 to 13 of a Windows control code: 1818h shifted right by
      // 2 gives 606h.
      line = Format("%03Xh", (platform::LoadLe32(e.command, 0) >> 2) & 0xFFF);
    } else if (e.request == sim::SimRequest::ScsiPassThrough && e.CdbOpcode() == 0xF0 && e.command.size() >= 4) {
      line = Format("board %02X %02X %02X %02X", e.command[0], e.command[1], e.command[2], e.command[3]);
    } else if (e.request == sim::SimRequest::ScsiPassThrough && e.CdbOpcode() == 0xC0 && e.command.size() >= 3) {
      line = Format("one-slot %s %02X %02X %02X", e.device.c_str(), e.command[0], e.command[1], e.command[2]);
    } else if (e.gpioFunction && e.note.rfind("GPIO", 0) == 0 && e.note.find("read") == std::string::npos) {
      line = Format("gpio %u=%u %s", *e.gpioFunction, e.gpioValue, e.device.c_str());
    } else if (e.request == sim::SimRequest::Miniport && e.note.rfind("control code E0001C1", 0) == 0) {
      // "control code " is 13 characters long, so the eight from there on are the code itself, for
      // example E0001C10.
      line = "driver " + e.note.substr(13, 8) + " " + e.device;
    } else {
      // Other events, such as pin reads and scan traffic, leave no line, so tests can compare the
      // whole list exactly.
      continue;
    }
    out.push_back(Format("%s @%llu", line.c_str(), static_cast<unsigned long long>(t)));
  }
  return out;
}

// A device the station does not know counts as absent, like one that has lost its power.
bool PowerStationTest::Present(std::string_view device) const {
  const auto state = station_->State(device);
  return state && state->present;
}

}  // namespace vorlane::app::test
