#include "production/steps/QcCheck.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>

#include "config/FlashDatabase.h"
#include "device/controller/NvmeController.h"
#include "platform/ByteOrder.h"
#include "platform/DebugLog.h"
#include "production/flow/InitQrvDiskThread.h"
#include "production/images/DriveSettingTable.h"
#include "production/images/MPInfoBlock.h"

namespace vorlane::production {
namespace {

using namespace qc;
using Block = std::span<const std::uint8_t>;

constexpr std::size_t kIdSerialAt = 4, kIdSerialWidth = 20;
constexpr std::size_t kIdModelAt = 24, kIdModelWidth = 40;
constexpr std::size_t kIdFirmwareAt = 64, kIdFirmwareWidth = 8;
constexpr std::size_t kIeeeHighAt = 75;    // Identify Controller: the OUI, its first pair at 75 down to 73
constexpr std::size_t kEui64HighAt = 127;  // Identify Namespace: the EUI-64, its first pair at 127 down to 120
constexpr std::size_t kNamespaceSizeAt = 0;
// The table's copy of the flash parameters: P0 (its low byte the flash maker) and P40.
constexpr std::size_t kTableFlashMakerAt = dst::kFlashParameters.offset;
constexpr std::size_t kTableP40At = dst::kFlashParameters.offset + 4 * 40;

// The character of a text at a position; past its end NUL, as in a zero-filled field.
char CharAt(std::string_view text, std::size_t i) { return i < text.size() ? text[i] : '\0'; }

// A drive text matches when each of its characters equals the expected one or is a
// blank (the drive pads its fields with blanks).
bool DriveTextMatches(Block block, std::size_t at, std::size_t length, std::string_view expected) {
  for (std::size_t i = 0; i < length; ++i) {
    const char c = static_cast<char>(block[at + i]);
    if (c != ' ' && c != CharAt(expected, i)) return false;
  }
  return true;
}

// The drive's serial with its blanks taken as the end of the text.
std::size_t DriveSerialLength(Block controller) {
  std::size_t n = 0;
  while (n < kIdSerialWidth && controller[kIdSerialAt + n] != ' ' && controller[kIdSerialAt + n] != 0) ++n;
  return n;
}

std::string_view TextUpTo(std::string_view text, std::size_t width) {
  return text.substr(0, ::strnlen(text.data(), std::min(text.size(), width)));
}


// A list position from the configuration: the entry, or nothing outside the list.
template <typename T, std::size_t N>
std::optional<T> Entry(const std::array<T, N>& list, std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= N) return std::nullopt;
  return list[static_cast<std::size_t>(index)];
}

// One byte-sized field of the LightSwitch half: `bits` bits from bit `shift` on.
std::uint32_t Bits(Block block, std::size_t at, unsigned shift, unsigned bits) {
  return (block[at] >> shift) & ((1u << bits) - 1u);
}

std::uint32_t Flag(std::uint32_t value) { return value != 0 ? 1u : 0u; }

// The expected 16-bit identifiers, read from their texts in the order the encoders read
// them, so that a short text repeats the byte read before it just as the image has it.
struct ExpectedIds {
  std::uint16_t PCIVendor = 0, PCIDevice = 0, PCISubsystemVendor = 0, PCISubsystem = 0;
  std::uint16_t NVMeVendor = 0, NVMeSubsystemVendor = 0;
  std::array<std::uint8_t, 3> IEEE{};   // pair i of the text
  std::array<std::uint8_t, 8> EUI64{};  // pair i of the text
};

std::uint16_t ReadId(mpinfo::HexPairs& pairs, std::string_view text) {
  const std::uint8_t high = pairs.Read(text, 0);
  const std::uint8_t low = pairs.Read(text, 1);
  return static_cast<std::uint16_t>(high << 8 | low);
}

template <std::size_t N>
std::array<std::uint8_t, N> ReadPairs(mpinfo::HexPairs& pairs, std::string_view text) {
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) bytes[i] = pairs.Read(text, i);
  return bytes;
}

ExpectedIds ReadExpectedIds(const config::ConfigRecord& c) {
  ExpectedIds ids;
  mpinfo::HexPairs pcie;
  ids.PCIVendor = ReadId(pcie, c.PCIVendorID);
  ids.PCIDevice = ReadId(pcie, c.PCIDeviceID);
  ids.PCISubsystemVendor = ReadId(pcie, c.PCISubsystemVendorID);
  ids.PCISubsystem = ReadId(pcie, c.PCISubSystemID);
  mpinfo::HexPairs nvme;
  ids.NVMeVendor = ReadId(nvme, c.NVMeVendorID);
  ids.NVMeSubsystemVendor = ReadId(nvme, c.NVMeSSVID);
  ids.IEEE = ReadPairs<3>(nvme, c.IEEE);
  ids.EUI64 = ReadPairs<8>(nvme, c.EUI64);
  return ids;
}

// The option comparisons of the LightSwitch half, after the identity, capacity and
// drive-setting comparisons; 0 or the first failure.
std::uint8_t CompareLightSwitch(Block ls, const config::ConfigRecord& c, const ExpectedIds& ids,
                                const QcPortFacts& port) {
  if (platform::LoadLe16(ls, 0x200) != ids.PCIVendor) return kPCIVendorID;
  if (platform::LoadLe16(ls, 0x202) != ids.PCIDevice) return kPCIDeviceID;
  if (platform::LoadLe16(ls, 0x230) != ids.PCISubsystemVendor) return kPCISubsystemVendorID;
  if (platform::LoadLe16(ls, 0x232) != ids.PCISubsystem) return kPCISubSystemID;
  if (Bits(ls, 0x182, 0, 1) != Flag(c.EnOutputUART)) return kOutputUART;
  if (Bits(ls, 0x2B6, 0, 1) != Flag(c.EnPreCR)) return kPreCR;
  if (c.ASPMSupport < 0 || c.ASPMSupport > 3 || Bits(ls, 0x215, 2, 2) != static_cast<std::uint32_t>(c.ASPMSupport))
    return kASPMSupport;
  if (Bits(ls, 0x220, 3, 1) != Flag(c.ASPM_L1_1)) return kASPM_L1_1;
  if (Bits(ls, 0x220, 2, 1) != Flag(c.ASPM_L1_2)) return kASPM_L1_2;
  if (Bits(ls, 0x390, 0, 1) != Flag(c.EnThermalThrottle)) return kThermalThrottle;
  const auto sys = Entry(mpinfo::kPS0SysClockMHz, c.PS0SysClock);
  if (!sys || platform::LoadLe16(ls, 0x3A0) != *sys) return kPS0SysClock;
  const auto ldpc = Entry(mpinfo::kPS0ClockMHz, c.PS0LDPCClock);
  if (!ldpc || platform::LoadLe16(ls, 0x3A2) != *ldpc) return kPS0LDPCClock;
  const auto flash = Entry(mpinfo::kPS0ClockMHz, c.PS0FlashClock);
  if (!flash || platform::LoadLe16(ls, 0x3A4) != *flash) return kPS0FlashClock;
  // The Tavisk firmware keeps its temperatures elsewhere; its image has none here.
  if (!port.Tavisk) {
    // One byte each, as the image holds the index plus 50.
    if (ls[0x393] != static_cast<std::uint8_t>(c.MT1 + 50)) return kMT1;
    if (ls[0x395] != static_cast<std::uint8_t>(c.MT2 + 50)) return kMT2;
    if (ls[0x397] != static_cast<std::uint8_t>(c.MT3 + 50)) return kMT3;
  }
  const auto states = Entry(kPowerStateCounts, c.NPSS);
  if (!states || ls[0x247] != *states) return kNumberOfPowerStates;
  if (Bits(ls, 0x2B7, 0, 1) != Flag(c.DisableHMB)) return kDisableHMB;
  if (Bits(ls, 0x2B7, 1, 1) != Flag(c.MultiNameSpace)) return kMultiNameSpace;
  if (platform::LoadLe16(ls, 0x26A) != ids.NVMeVendor) return kNVMeVendorID;
  if (platform::LoadLe16(ls, 0x26C) != ids.NVMeSubsystemVendor) return kNVMeSSVID;
  if (Bits(ls, 0x216, 2, 1) != Flag(c.ClockPowerManagement)) return kClockPowerManagement;
  if (port.ShowSmartTemperature && !port.Tavisk) {
    if (ls[0x3CC] != static_cast<std::uint8_t>(c.SmartTemperatureOption)) return kSmartTemperatureOption;
    const std::optional<std::int32_t> value = ParseWholeNumber(c.SmartTemperatureValue);
    if (!value || ls[0x3CD] != static_cast<std::uint8_t>(*value)) return kSmartTemperatureValue;
  }
  return 0;
}

}  // namespace

std::optional<std::int64_t> ExpectedDiskSectors(const config::ConfigRecord& c, bool showMoreIDEMA) {
  constexpr std::int64_t kNoDrive = -1;
  switch (c.CapacityMethod) {
    case 0: return std::nullopt;
    case 1: {
      const auto gb = showMoreIDEMA ? Entry(kMoreIdemaSizesGB, c.DiskSizeIndex) : Entry(kIdemaSizesGB, c.DiskSizeIndex);
      return gb ? IdemaSectors(*gb) : kNoDrive;
    }
    case 2: return config::ManualSizeValue(c.ManualSize);
    case 3: return IdemaSectors(config::ManualSizeValue(c.ManualSize));
    case 4: {
      static constexpr std::array<std::int64_t, 4> kFixed = {159'231'744, 317'465'568, IdemaSectors(325),
                                                             IdemaSectors(650)};
      return Entry(kFixed, c.DiskSizeIndex).value_or(kNoDrive);
    }
    default: return kNoDrive;
  }
}

bool CheckDiskSize(std::uint64_t namespaceSectors, const config::ConfigRecord& config, bool showMoreIDEMA) {
  const std::optional<std::int64_t> expected = ExpectedDiskSectors(config, showMoreIDEMA);
  if (!expected) return true;
  return *expected >= 0 && namespaceSectors == static_cast<std::uint64_t>(*expected);
}

std::optional<std::uint32_t> ExpectedFlashClock(const config::ConfigRecord& config,
                                                std::span<const std::uint8_t, kMPInfoBytes> mpInfo) {
  const Block table = Block(mpInfo).subspan(mpinfo::kDriveSettingCopy.offset, mpinfo::kDriveSettingCopy.width);
  const Block name = Block(mpInfo).subspan(mpinfo::kFlashPartName.offset, mpinfo::kFlashPartName.width);
  const std::string_view partName(reinterpret_cast<const char*>(name.data()),
                                  ::strnlen(reinterpret_cast<const char*>(name.data()), name.size()));
  return config::FlashClockMHz(config.FlashClock, static_cast<std::uint8_t>(table[kTableFlashMakerAt]),
                               static_cast<std::int32_t>(platform::LoadLe32(table, kTableP40At)),
                               config::FlashTypeFromName(partName));
}

std::uint8_t CompareQc(const QcDriveBlocks& drive, const config::ConfigRecord& c, const QcPortFacts& port) {
  const Block id = drive.Controller;
  const Block ns = drive.Namespace;

  if (!DriveTextMatches(id, kIdModelAt, kIdModelWidth, c.ModelName)) return kModelName;
  if (!DriveTextMatches(id, kIdSerialAt, kIdSerialWidth, TextUpTo(port.SerialNumber, kIdSerialWidth)))
    return kSerialNumber;
  if (c.SerialLength < 0 || DriveSerialLength(id) != static_cast<std::size_t>(c.SerialLength)) return kSerialLength;
  // The configuration's revision when it names one, else the one this run wrote.
  const bool configuredRevision = CharAt(c.FWRevision, 0) != '\0' || CharAt(c.FWRevision, 1) != '\0';
  const std::string_view firmware =
      configuredRevision ? std::string_view(c.FWRevision) : TextUpTo(port.FWRevision, kIdFirmwareWidth);
  if (!DriveTextMatches(id, kIdFirmwareAt, kIdFirmwareWidth, firmware)) return kFWRevision;
  if (c.MultiNameSpace == 0 && !CheckDiskSize(platform::LoadLe64(ns, kNamespaceSizeAt), c, port.ShowMoreIDEMA))
    return kDiskSize;
  if (c.ModifyISPCID == 0) return 0;

  const ExpectedIds ids = ReadExpectedIds(c);
  for (std::size_t i = 0; i < ids.IEEE.size(); ++i) {
    if (id[kIeeeHighAt - i] != ids.IEEE[i]) return kIEEE;
  }
  for (std::size_t i = 0; i < ids.EUI64.size(); ++i) {
    if (ns[kEui64HighAt - i] != ids.EUI64[i]) return kEUI64;
  }
  const Block ls = Block(drive.MPInfo).first(mpinfo::kLightSwitchHalfSize);
  if (c.PCIeSpeedIndex < 0 || c.PCIeSpeedIndex > 2 ||
      Bits(ls, 0x214, 0, 4) != static_cast<std::uint32_t>(c.PCIeSpeedIndex + 1))
    return kPCIeSpeed;
  if (c.PCIeLaneIndex < 0 || c.PCIeLaneIndex > 2 || Bits(ls, 0x214, 4, 3) != (1u << c.PCIeLaneIndex)) return kPCIeLane;

  const Block table = Block(drive.MPInfo).subspan(mpinfo::kDriveSettingCopy.offset, mpinfo::kDriveSettingCopy.width);
  if (platform::LoadLe32(table, dst::kSpareRatioIndex) != static_cast<std::uint32_t>(c.SpareRatioIndex))
    return kSpareRatio;
  const auto formFactor = Entry(dst::kFormFactorCodes, c.FormFactor);
  if (!formFactor || platform::LoadLe32(table, dst::kFormFactorCode) != *formFactor) return kFormFactor;
  const std::optional<std::uint32_t> clock = ExpectedFlashClock(c, drive.MPInfo);
  if (!clock || platform::LoadLe32(table, dst::kFlashClockMHz) != *clock) return kFlashClock;

  return CompareLightSwitch(ls, c, ids, port);
}

// ---------------------------------------------------------------- the worker's part

// Reads the drive through the port's controller object (never through the library, so
// no DLL API code) and compares; the caller has set the stage and shows the result.
bool InitQrvDiskThread::DoQC() {
  SlotRunRecord& r = *Slot;
  ShowStatus("QC Procedure", 97, 1);
  device::VX5150QE* controller = r.SlotMap != nullptr ? r.SlotMap->Controller : nullptr;

  std::array<std::uint8_t, kIdentifyBytes> identifyController{};
  std::array<std::uint8_t, kIdentifyBytes> identifyNamespace{};
  std::array<std::uint8_t, kDriveInfoBytes> driveInfo{};
  std::array<std::uint8_t, kMPInfoBytes> mpInfo{};
  const auto fail = [&](std::uint8_t subError) {
    r.SubError = subError;
    return false;
  };

  WriteTraceLog(TracePath, "       <1>IdnefityController()\r\n");
  if (controller == nullptr || !controller->Identify(identifyController, 0, true)) return fail(kIdentifyFail);
  WriteTraceLog(TracePath, "       <2>IdnefityNamespace()\r\n");
  if (!controller->Identify(identifyNamespace, 1, false)) return fail(kIdentifyFail);
  // The drive information is read for the answer alone: the flash clock is judged by the
  // flash parameters the drive's table was built from, not by the flash the drive reports.
  WriteTraceLog(TracePath, "       <3>ReadDriveInfo()\r\n");
  if (controller->ReadDriveInfo(driveInfo, kDriveInfoBytes) != 0) return fail(kDriveInfoFail);
  WriteTraceLog(TracePath, "       <4>ReadLightSwitch()\r\n");
  if (controller->ReadLightSwitch(mpInfo, kMPInfoBytes) != 0) return fail(kLightSwitchFail);

  const config::ConfigRecord& config = config::ConfigRecordInstance();
  QcPortFacts port;
  port.SerialNumber = std::string_view(r.SerialNumber.data(), ::strnlen(r.SerialNumber.data(), r.SerialNumber.size()));
  port.FWRevision = std::string_view(r.FWRevision.data(), ::strnlen(r.FWRevision.data(), r.FWRevision.size()));
  port.Tavisk = r.Tavisk != 0;
  port.ShowMoreIDEMA = r.ShowMoreIDEMA != 0;
  port.ShowSmartTemperature = r.ShowSmartTemperature != 0;
  const std::uint8_t failed = CompareQc({identifyController, identifyNamespace, mpInfo}, config, port);
  if (failed != 0) {
    platform::DebugPrintf("[Vorlane]Port%u: QC comparison 0x%02X failed\n", r.PortIndex, failed);
    return fail(failed);
  }
  return true;
}

}  // namespace vorlane::production
