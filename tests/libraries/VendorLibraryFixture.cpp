/*
 * Sets up a simulated station from a text description, loads both vendor libraries against it, and
 * gives tests a second view of the same drives through the device classes. Install builds the
 * clock, station, backend and libraries in that order, and TearDown takes them apart with the
 * libraries going before the station. Open goes through the pretest library, while StationDrives
 * and StationRunMode read the station directly, so a test can compare the two. The texts and
 * images at the top are fixed, repeatable input.
 */
#include "VendorLibraryFixture.h"

#include "device/storage/DeviceFlags.h"
#include "platform/ByteOrder.h"
#include "platform/Text.h"

namespace vorlane::vendor::test {

// VolumeC is tied to SystemDisk by number: Disk=0 matches Drive=0. BareMiniport has a ScsiPort but
// no Drive line, unlike the other Nvme sections.
const char* const kStation = R"(
[SystemDisk]
Type=Sata
Drive=0
Serial=SATA-SYSTEM-01

[VolumeC]
Type=Volume
Letter=C
Disk=0
System=1

[InboxDrive]
Type=Nvme
Route=Inbox
Drive=1
Serial=SN-INBOX-0001
Capacity=512GB
PciLocation=3:0.0
RunMode=MPISP

[MiniDrive]
Type=Nvme
Route=Miniport
Drive=2
ScsiPort=2
Serial=SN-MINI-0001
Capacity=256GB
PciLocation=4:0.0

[TunnelDrive]
Type=Nvme
Route=Tunnel
Drive=3
Serial=SN-TUNNEL-0001
Capacity=256GB
BridgeSerial=QB-BRIDGE-0001
BridgeProduct=TUNNEL BRIDGE 01
RunMode=ROM

[UsbDisk]
Type=UsbDisk
Drive=5
Serial=USB-SERIAL-01

[BareMiniport]
Type=Nvme
Route=Miniport
ScsiPort=12
Serial=SN-BARE-0001
Capacity=256GB
PciLocation=6:0.0
RunMode=MPISP
)";

std::string TwelveDriveSerial(int i) { return platform::Format("SN-WORKER-%02d", i); }

// Drive numbers start at 1 and sizes repeat every three drives: i = 4 gives Drive=5, SN-WORKER-04,
// 512GB and PciLocation 7:0.0.
std::string TwelveDriveStation() {
  static constexpr const char* kSizes[] = {"256GB", "512GB", "2TB"};
  std::string text;
  for (int i = 0; i < 12; ++i) {
    text += platform::Format(
        "[Drive%d]\nType=Nvme\nRoute=Inbox\nDrive=%d\nSerial=%s\nCapacity=%s\nPciLocation=%d:0.0\nRunMode=MPISP\n\n",
        i, i + 1, TwelveDriveSerial(i).c_str(), kSizes[i % 3], i + 3);
  }
  return text;
}

Bytes MpispImage() {
  // 20000 bytes of image in a buffer of whole sectors, as the station's image store holds it.
  Bytes image(40 * 512, 0);
  // The buffer is 20480 bytes, so the last 480 stay zero as padding.
  for (std::size_t i = 0; i < 20000; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return image;
}

Bytes IspImage() {
  Bytes image(0x110000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 5);
  // Has to follow the fill, which would otherwise overwrite the text.
  platform::StoreText(image, 0x100, "QRVFWREVISP50001");
  return image;
}

// Clears the previous setup first, so a test may call it again with another description. A failed
// ASSERT returns from this function only; the calling test runs on unless it checks for fatal
// failures.
void VendorLibraryFixture::Install(const std::string& description) {
  TearDown();
  scopedClock_ = std::make_unique<platform::ScopedClock>(clock_);
  std::string error;
  station_ = sim::SimStation::FromDescriptionText(description, &error);
  ASSERT_TRUE(station_) << error;
  backend_ = std::make_unique<platform::ScopedDeviceBackend>(*station_);
  ASSERT_TRUE(pretest_.Load(VORLANE_OMBRIVA_DLL)) << pretest_.LastError();
  ASSERT_TRUE(passThrough_.Load(VORLANE_VX5140QEDLL_DLL)) << passThrough_.LastError();
}

void VendorLibraryFixture::TearDown() {
  // The close entry lives in the library, so it has to be called before Unload; a library that
  // never loaded is passed over.
  if (pretest_.IsLoaded()) {
    if (auto close = pretest_.Bind<QrvNVMeClosePCIeDriveFn>("_QrvNVMeClosePCIeDrive")) close(status_.data());
  }
  // The pass-through library numbers anew at its next query; its device objects must
  // not outlive the station they were made for, so a query on an empty station clears
  // them before the station goes.
  stationDrives_.clear();
  aspi_.reset();
  pretest_.Unload();
  passThrough_.Unload();
  backend_.reset();
  station_.reset();
  scopedClock_.reset();
}

PretestResult VendorLibraryFixture::Open() {
  return P_ENTRY(QrvNVMeOpenPCIeDrive)(handles_.data(), &count_, status_.data());
}

std::vector<VendorLibraryFixture::StationDrive>& VendorLibraryFixture::StationDrives() {
  // Built on first use and kept until TearDown, so later calls return the same controllers.
  if (aspi_) return stationDrives_;
  aspi_ = std::make_unique<device::AspiLib>(*station_);
  aspi_->Enumerate(device::DeviceFlags::kProbeInbox | device::DeviceFlags::kProbeMiniport |
                       device::DeviceFlags::kProbeTunnel,
                   10);
  for (std::uint32_t i = 0; i < aspi_->GetCount(); ++i) {
    auto controller = std::make_unique<device::VX5150QE>();
    // A device that does not attach is left out, so positions in this list can differ from the
    // device indexes.
    if (!controller->Attach(*aspi_->GetDevice(i))) continue;
    std::array<char, 20> serial{};
    controller->GetSerialNumber(serial);
    std::string text(serial.begin(), serial.end());
    // Strips trailing spaces and nulls. The length 2 keeps the null in the set, and a serial of
    // nothing else becomes empty, because npos + 1 is 0.
    text.erase(text.find_last_not_of(std::string(" \0", 2)) + 1);
    stationDrives_.push_back({aspi_->GetDevice(i), std::move(controller), text});
  }
  return stationDrives_;
}

// Gives -1 for an unknown serial or a failed read. A real answer is one byte, 0 to 255, so the two
// cannot be confused.
int VendorLibraryFixture::StationRunMode(std::string_view serial) {
  for (StationDrive& drive : StationDrives()) {
    if (drive.serial != serial) continue;
    std::array<std::uint8_t, 2048> info{};
    if (drive.controller->ReadControllerInfo(info, 2048) != 0) return -1;
    return info[4];
  }
  return -1;
}

}  // namespace vorlane::vendor::test
