// The final update of a port's panel from its drive, and the last drive-information read.

#include "production/flow/DeviceInfo.h"

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "device/binding/VendorDll.h"
#include "platform/ByteOrder.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "production/flow/InitQrvDiskThread.h"
#include "production/flow/PortView.h"
#include "production/steps/StepSupport.h"
#include "production/flow/WindowCall.h"

namespace vorlane::production {
namespace {

constexpr std::size_t kIdentifyBytes = 4096;
constexpr std::uint32_t kIdentifySectors = 8;
constexpr std::size_t kIdentifySerialAt = 4, kIdentifySerialLength = 20;
constexpr std::size_t kIdentifyModelAt = 24, kIdentifyModelLength = 40;
constexpr std::size_t kIdentifyFirmwareAt = 64, kIdentifyFirmwareLength = 8;
constexpr std::size_t kDriveInfoBytes = 1024;
constexpr std::size_t kOriginalBadAt = 60, kPretestBadAt = 62, kCapacityAt = 96, kRdtTagAt = 518;
// The capacity field of a drive too large for it, when the firmware fills it rather than
// wrapping the count.
constexpr std::uint32_t kCapacityFieldFull = 0xFFFFFFFF;

// A field of a block as a text: the bytes up to the first zero (the field is copied into
// a zeroed buffer one longer, so a full field has its terminator after it).
std::string FieldText(std::span<const std::uint8_t> block, std::size_t at, std::size_t length) {
  const char* text = reinterpret_cast<const char*>(block.data() + at);
  return std::string(text, ::strnlen(text, length));
}

std::string RecordText(std::span<const char> field) {
  return std::string(field.data(), ::strnlen(field.data(), field.size()));
}

}  // namespace

bool LibraryReadsIdentity(std::string_view versionText) {
  for (std::string_view edition : {"TAVISK", "BRISCO", "MARBEL"}) {
    if (versionText.find(edition) != std::string_view::npos) return true;
  }
  return device::LibraryDateFromVersion(std::span<const char>(versionText.data(), versionText.size())) >=
         kIdentityReadDate;
}

std::string IdentityCaption(std::uint32_t shownPort, std::string_view firmware, std::string_view model,
                            std::string_view serial) {
  const std::string f(firmware), m(model), s(serial);
  return platform::Format("[Port%u]FW Rev:%s\rMN:%s\rSN:%s", shownPort, f.c_str(), m.c_str(), s.c_str());
}

std::uint64_t DriveInfoCapacityGB(std::span<const std::uint8_t> driveInfo, std::uint64_t scanSectors) {
  const std::uint32_t field = platform::LoadLe32(driveInfo, kCapacityAt);
  const bool tooLarge = scanSectors > kCapacityFieldFull &&
                        (field == kCapacityFieldFull || field == static_cast<std::uint32_t>(scanSectors));
  const std::uint64_t sectors = tooLarge ? scanSectors : field;
  return sectors * 512 / 1000 / 1000 / 1000;
}

std::string ModelCapacityCaption(std::string_view model, std::uint32_t shownPort, std::uint64_t capacityGB) {
  const std::string m(model.substr(0, 10));
  return platform::Format("%s\n\rDisk%u:%lluGB\n\r ", m.c_str(), shownPort,
                          static_cast<unsigned long long>(capacityGB));
}

RunModeCaption RunModeCaptionOf(std::uint8_t mode, bool rdtTag) {
  switch (mode) {
    case 0:
      return {"ROM", kColourGrey};
    case 1:
      return {"MPISP", kColourGrey};
    case 2:
      return rdtTag ? RunModeCaption{"RDT", kColourBlue} : RunModeCaption{"ISP", kColourBlack};
    default:
      return {"Unknown", kColourButtonFace};
  }
}

bool HasRDTTag(std::span<const std::uint8_t> driveInfo) {
  return driveInfo.size() >= kRdtTagAt + 3 && std::memcmp(driveInfo.data() + kRdtTagAt, "RDT", 3) == 0;
}

// ---------------------------------------------------------------- the worker's part

void InitQrvDiskThread::UpdateDeviceInformation() {
  Slot->MajorProcedure = stage::kUpdateDeviceInfo;
  ShowDeviceInfo();
  platform::CurrentClock().SleepMs(kDeviceInfoPauseMs);
}

// Reads the drive through the library on the worker and hands each caption to the window
// thread as it becomes known. The reads stay off the window thread: twelve workers that
// reach this step together would otherwise hold the window for their drives' commands,
// one port after another, and its events and timers would wait. A failure records its
// codes and ends the update; it does not fail the port.
void InitQrvDiskThread::ShowDeviceInfo() {
  SlotRunRecord& r = *Slot;
  const auto show = [this](const std::function<void(PortView&)>& fill) {
    ShowOnWindow([this, &fill] {
      if (PortView* view = View()) fill(*view);
    });
  };
  show([](PortView& view) { view.ShowIdentity(""); });
  const device::VendorDllTable& dll = device::VendorDlls();
  std::uint8_t* status = r.StatusTable();

  std::array<char, device::kVersionAnswerSize> version{};
  bool identityRead = false;
  if (dll.dll_QRVGetOmbrivaDllVersion != nullptr && dll.dll_QRVGetOmbrivaDllVersion(version.data(), 1) == 1) {
    identityRead = LibraryReadsIdentity(std::string_view(version.data(), ::strnlen(version.data(), version.size())));
  }

  std::string firmware, model, serial;
  if (identityRead) {
    std::vector<std::uint8_t> identify(kIdentifyBytes, 0);
    if (status == nullptr || dll.dll_QrvNVMeIdentifyDevice == nullptr ||
        dll.dll_QrvNVMeIdentifyDevice(r.DriveHandle, identify.data(), kIdentifySectors, 0, 1, status) == 0) {
      r.SubError = kSubErrorIdentify;
      r.DllApi = kDllApiIdentify;
      CaptureDllStatus();
      return;
    }
    model = FieldText(identify, kIdentifyModelAt, kIdentifyModelLength);
    serial = FieldText(identify, kIdentifySerialAt, kIdentifySerialLength);
    firmware = FieldText(identify, kIdentifyFirmwareAt, kIdentifyFirmwareLength);
  } else {
    firmware = RecordText(r.FWRevision);
    model = RecordText(r.Model);
    serial = RecordText(r.SerialNumber);
  }
  const std::uint32_t shownPort = ShownPortNumber();
  show([&](PortView& view) { view.ShowIdentity(IdentityCaption(shownPort, firmware, model, serial)); });

  std::array<std::uint8_t, kDriveInfoBytes> info{};
  if (status == nullptr || dll.dll_QrvPtestReadDriveInfo == nullptr ||
      dll.dll_QrvPtestReadDriveInfo(r.DriveHandle, info.data(), SectorsOf(info), status) == 0) {
    r.SubError = kSubErrorDriveInfo;
    r.DllApi = kDllApiDriveInfo;
    CaptureDllStatus();
    return;
  }
  r.Report.OriginalBad = platform::LoadLe16(info, kOriginalBadAt);
  r.Report.PretestBad = platform::LoadLe16(info, kPretestBadAt);
  const std::string modelCapacity = ModelCapacityCaption(model, shownPort, DriveInfoCapacityGB(info, r.ScanSectors));
  show([&](PortView& view) { view.ShowModelCapacity(modelCapacity); });

  std::uint8_t mode = 0;
  if (dll.dll_QrvPtestCheckRunMode == nullptr || dll.dll_QrvPtestCheckRunMode(r.DriveHandle, &mode, status) == 0) {
    r.SubError = kSubErrorRunMode;
    r.DllApi = kDllApiRunMode;
    CaptureDllStatus();
    return;
  }
  const RunModeCaption caption = RunModeCaptionOf(mode, HasRDTTag(info));
  show([&](PortView& view) {
    view.ShowRunMode(caption.text, caption.colour);
    ProcessWindowMessages();
  });
}

void InitQrvDiskThread::ReadFinalDriveInfo() {
  std::uint8_t* status = Slot->StatusTable();
  const device::VendorDllTable& dll = device::VendorDlls();
  // Without a status table (InitMemory could not take it) the library gets no call.
  if (status == nullptr || dll.dll_QrvPtestReadDriveInfo == nullptr) return;
  const bool read =
      dll.dll_QrvPtestReadDriveInfo(Slot->DriveHandle, Slot->DriveInfo.data(), SectorsOf(Slot->DriveInfo), status) != 0;
  // A port that passed its pretest and failed a later step (QC, copy compare) never
  // reaches the final update, which fills the bad counts of its daily-report row: the
  // counts its pretest left on the drive are the ones the row must show, not 00000. A
  // port whose pretest did not pass gets none: the drive still holds an earlier run's.
  if (read && Slot->Report.Pretest == kStepPassed && Slot->Report.Result != kStepPassed) {
    Slot->Report.OriginalBad = platform::LoadLe16(Slot->DriveInfo, kOriginalBadAt);
    Slot->Report.PretestBad = platform::LoadLe16(Slot->DriveInfo, kPretestBadAt);
  }
}

}  // namespace vorlane::production
