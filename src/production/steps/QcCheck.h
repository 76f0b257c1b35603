#pragma once

// The QC check of a finished drive: what the drive reports (Identify Controller and
// Namespace, its drive information) and the MP information block production stored on it
// are compared with what the configuration asked for. The comparisons are pure functions
// over the blocks read, so every field can be tested without a drive; the worker's DoQC
// reads the blocks through the port's controller object and records the first mismatch.
//
// Expected values come from the same rules that built the drive's images: the flash clock
// from config::FlashClockMHz over the flash parameters and part name the drive's block
// was built from, the identity texts through the encoders' own hexadecimal reader. So QC
// never fails a drive that the image builders configured by their own rules. A
// configuration index outside its list fails its comparison (no table is read past it).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "config/ConfigRecord.h"
#include "config/OptionLists.h"

namespace vorlane::production {

// Sub Error codes of the QC check, each naming the first comparison that failed.
namespace qc {
inline constexpr std::uint8_t kIdentifyFail = 0x24;
inline constexpr std::uint8_t kDriveInfoFail = 0x25;
inline constexpr std::uint8_t kLightSwitchFail = 0x35;
inline constexpr std::uint8_t kModelName = 0x50;
inline constexpr std::uint8_t kSerialLength = 0x51;
inline constexpr std::uint8_t kSerialNumber = 0x52;
inline constexpr std::uint8_t kFWRevision = 0x53;
inline constexpr std::uint8_t kIEEE = 0x54;
inline constexpr std::uint8_t kDiskSize = 0x55;
inline constexpr std::uint8_t kPCIeSpeed = 0x56;
inline constexpr std::uint8_t kPCIeLane = 0x57;
inline constexpr std::uint8_t kSpareRatio = 0x58;
inline constexpr std::uint8_t kFormFactor = 0x59;
inline constexpr std::uint8_t kFlashClock = 0x5A;
inline constexpr std::uint8_t kPCIVendorID = 0x5B;
inline constexpr std::uint8_t kPCIDeviceID = 0x5C;
inline constexpr std::uint8_t kPCISubsystemVendorID = 0x5D;
inline constexpr std::uint8_t kPCISubSystemID = 0x5E;
inline constexpr std::uint8_t kOutputUART = 0x5F;
inline constexpr std::uint8_t kPreCR = 0x60;
inline constexpr std::uint8_t kASPMSupport = 0x61;
inline constexpr std::uint8_t kASPM_L1_1 = 0x62;
inline constexpr std::uint8_t kASPM_L1_2 = 0x63;
inline constexpr std::uint8_t kThermalThrottle = 0x64;
inline constexpr std::uint8_t kPS0SysClock = 0x65;
inline constexpr std::uint8_t kPS0LDPCClock = 0x66;
inline constexpr std::uint8_t kPS0FlashClock = 0x67;
inline constexpr std::uint8_t kMT1 = 0x68;
inline constexpr std::uint8_t kMT2 = 0x69;
inline constexpr std::uint8_t kMT3 = 0x6A;
inline constexpr std::uint8_t kNumberOfPowerStates = 0x6B;
inline constexpr std::uint8_t kEUI64 = 0x6C;
inline constexpr std::uint8_t kDisableHMB = 0x6D;
inline constexpr std::uint8_t kMultiNameSpace = 0x6E;
inline constexpr std::uint8_t kNVMeVendorID = 0x6F;
inline constexpr std::uint8_t kNVMeSSVID = 0x70;
inline constexpr std::uint8_t kClockPowerManagement = 0x71;
inline constexpr std::uint8_t kSmartTemperatureOption = 0x72;
inline constexpr std::uint8_t kSmartTemperatureValue = 0x73;

inline constexpr std::size_t kIdentifyBytes = 4096;
inline constexpr std::size_t kDriveInfoBytes = 1024;
inline constexpr std::size_t kMPInfoBytes = 8192;

// Number of power states by NPSS: five are described as four.
inline constexpr std::array<std::uint8_t, 6> kPowerStateCounts = {0, 1, 2, 3, 4, 4};
// Disk sizes in GB by DiskSizeIndex: the long list with [OPTION] ShowMoreIDEMA, else the short.
inline constexpr std::array<std::int64_t, 25> kMoreIdemaSizesGB = {24,  30,  32,  48,  50,  56,   60,  64,  80,
                                                                   100, 120, 128, 240, 250, 256,  400, 480, 500,
                                                                   512, 720, 750, 768, 960, 1000, 1024};
inline constexpr std::array<std::int64_t, 3> kIdemaSizesGB = {120, 240, 480};

}  // namespace qc

using config::IdemaSectors;

// The size in sectors the configuration asks for by CapacityMethod: 0 none (no
// comparison: nothing), 1 the IDEMA count of the DiskSizeIndex entry of the list chosen by
// showMoreIDEMA, 2 ManualSize as sectors, 3 the IDEMA count of ManualSize in GB, 4 one of
// four fixed counts by DiskSizeIndex. An index outside its list, a ManualSize that is not
// a decimal number, or another method: -1, which no drive matches (never a wrapped table
// read, never a pass by accident).
std::optional<std::int64_t> ExpectedDiskSectors(const config::ConfigRecord& config, bool showMoreIDEMA);

// True when the namespace size in sectors is what the configuration asks for (or when it
// asks for none).
bool CheckDiskSize(std::uint64_t namespaceSectors, const config::ConfigRecord& config, bool showMoreIDEMA);

// The flash clock the drive's table must carry, in MHz: the configuration's FlashClock
// by the rule that built the table, over the flash maker and P40 of the table's copy of
// the flash parameters and the part name stored beside it. Nothing for a FlashClock
// outside its list.
std::optional<std::uint32_t> ExpectedFlashClock(const config::ConfigRecord& config,
                                                std::span<const std::uint8_t, qc::kMPInfoBytes> mpInfo);

// What the check reads of the drive.
struct QcDriveBlocks {
  std::span<const std::uint8_t, qc::kIdentifyBytes> Controller;  // Identify Controller
  std::span<const std::uint8_t, qc::kIdentifyBytes> Namespace;   // Identify Namespace 1
  std::span<const std::uint8_t, qc::kMPInfoBytes> MPInfo;        // the stored MP information block
};

// What the check reads of the port's run record.
struct QcPortFacts {
  std::string_view SerialNumber;  // given to this drive (its first 20 characters count)
  std::string_view FWRevision;    // written to this drive (8 characters)
  bool Tavisk = false;
  bool ShowMoreIDEMA = false;
  bool ShowSmartTemperature = false;
};

// Every comparison after the reads, in order; 0 when all hold, else the Sub Error of the
// first that fails.
std::uint8_t CompareQc(const QcDriveBlocks& drive, const config::ConfigRecord& config, const QcPortFacts& port);

}  // namespace vorlane::production
