#pragma once

// The drive setting table: 2048 bytes of 32-bit little-endian words that tell the
// pretest library how to drive one drive's flash (interface clock, form factor, target
// capacity, pretest reference mode, channel and CE masks, bad-block limits, pad driving
// and ODT per channel, feature bits). The pretest step hands it to the library, which
// turns it into the drive's parameter table; its first kilobyte also travels in the MP
// information block.
//
// The builder starts from the template DriveSetting/DriveSettingTable.bin (the caller
// copies it over the table's first 2048 bytes) and overwrites the words it names; every
// other word keeps the template's value, since only the pretest library and the firmware
// know what they mean. The table travels in a 6144-byte area (the table and 4096 bytes
// after it); the builder touches only the first 2048.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "config/ConfigRecord.h"
#include "config/FlashDatabase.h"
#include "config/SystemIni.h"
#include "platform/Layout.h"
#include "production/images/ImageBuildResult.h"
#include "production/images/SlotImageArea.h"

namespace vorlane::device {
class VX5150QE;
}

namespace vorlane::production {

inline constexpr std::size_t kDriveSettingTableSize = 2048;
static_assert(kDriveSettingTableSize <= kDriveSettingAreaSize);

using DriveSettingAreaSpan = std::span<std::uint8_t, kDriveSettingAreaSize>;

namespace dst {

// Word offsets of the table.
inline constexpr std::size_t kFlashClockMHz = 0x000;
inline constexpr std::size_t kFormFactorCode = 0x008;
inline constexpr std::size_t kFixed0C = 0x00C;  // 0x80000000
inline constexpr std::size_t kFixed10 = 0x010;  // 0x80000000
inline constexpr std::size_t kTargetSectors = 0x014;
inline constexpr std::size_t kPretestOption = 0x018;  // production mode: bit 31 and the probed mode
inline constexpr std::size_t kSpareRatioIndex = 0x01C;
inline constexpr std::size_t kZero20 = 0x020;
inline constexpr std::size_t kChannelMask = 0x024;
inline constexpr std::size_t kCeMask = 0x028;
inline constexpr std::size_t kZero30 = 0x030;
inline constexpr std::size_t kEraseBadLimit = 0x034;
inline constexpr std::size_t kScanBadCount = 0x03C;
inline constexpr std::size_t kReferenceOriginalBad = 0x040;  // 0 only for PretestOption 1
inline constexpr std::size_t kP38Bit4Clear = 0x044;
inline constexpr std::size_t kDisableTranAdj = 0x054;
inline constexpr std::size_t kManualDriving = 0x058;
inline constexpr std::size_t kFlashDriving = 0x05C;
inline constexpr std::size_t kWord64 = 0x064;  // 1 except for PretestOption 1
inline constexpr std::size_t kRuntimeBad = 0x068;  // 1 for PretestOption 2
inline constexpr std::size_t kOptionBits = 0x06C;
inline constexpr std::size_t kWholeCardSLC = 0x070;  // bit 0
inline constexpr std::size_t kFlashType = 0x074;
inline constexpr std::size_t kWord78 = 0x078;  // bit 0 set
inline constexpr std::size_t kDisableODT = 0x07C;  // bit 0
inline constexpr std::size_t kControlDriving = 0x080;  // 4 words, channel 0 to 3
inline constexpr std::size_t kDataDriving = 0x090;
inline constexpr std::size_t kControllerODT = 0x0A0;
inline constexpr std::size_t kSchmittWindow = 0x0B0;
inline constexpr std::size_t kBypassB16SpecialID = 0x0C0;  // bit 0
inline constexpr platform::Field kFlashParameters{0x200, 0x200};  // P0..P68, then zeros

// Option bits of the word at kOptionBits.
inline constexpr std::uint32_t kOptionEndToEnd = 1u << 0;
inline constexpr std::uint32_t kOption4KChunk = 1u << 3;
inline constexpr std::uint32_t kOptionSecurity = 1u << 5;
inline constexpr std::uint32_t kOptionRPMB = 1u << 13;

// The form factor codes by the configuration's FormFactor ("2.5 Inch", "EVB",
// "HalfSlim", "BGA", "M.2", "CFexpress").
inline constexpr std::array<std::uint32_t, 6> kFormFactorCodes = {0, 1, 5, 6, 7, 4};
// The scan bad counts by ScanBadCount, when the station shows the choice.
inline constexpr std::array<std::uint32_t, 6> kScanBadCounts = {0, 64, 128, 256, 512, 1024};
// Pad driving strengths by ControlIODrivingCH<c> and DataDrivingCH<c>.
inline constexpr std::array<std::uint32_t, 13> kPadDriving = {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                                                              0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
// Flash driving strengths start at P42: P(42 + FlashDriving) in manual driving.
inline constexpr int kFlashDrivingFirstParam = 42;

}  // namespace dst

// <program folder>/DriveSetting/<name>, the folder found without regard to case.
std::filesystem::path DriveSettingFilePath(std::string_view name);

// Checks the settings the builder will read tables with: FormFactor, FlashClock, the scan
// bad count (with ShowScanBadCount) and, in manual driving, FlashDriving (P42 + it must
// be one of P0 to P68) and the pad driving indexes. Refused with a text naming the
// setting and its value.
ImageBuildResult CheckDriveSettingSettings(const config::ConfigRecord& config, const config::SystemIni& settings,
                                           const config::FlashParameterRecord& flash);

// Builds the table in the first 2048 bytes of `table` (the caller has copied the template
// there) from the chosen flash part's parameters, the configuration and the station
// switches, then writes those 2048 bytes to DriveSetting/DriveSettingTable_modify.bin
// (replaced whole through a temporary file; a failed write is ignored: the file is a
// record for people, the table itself is in memory). A refused setting leaves the table
// and the file untouched.
ImageBuildResult BuildDriveSettingTable(DriveSettingAreaSpan table, const config::FlashParameterRecord& flash,
                                        const config::ConfigRecord& config, const config::SystemIni& settings);

// What the port's drive runs, from its information blocks (two vendor reads through the
// port's controller object).
enum class DriveState : int {
  NotIsp = 0,       // not in ISP mode, or the controller information cannot be read
  IspFirmware = 2,  // ISP mode; no "RDT" at 518 of the drive information (or it cannot be read)
  RdtFirmware = 4,  // ISP mode running the reliability-test firmware
};
DriveState ProbeDriveState(device::VX5150QE& controller);

// Production mode (only while [OPTION] EnProductionMode is on; otherwise nothing
// happens): adjusts the port's table to what its drive runs. A drive running the RDT
// firmware makes the port reference the RDT bad blocks: `pretestOption` (the port's run
// option) becomes 3. With SaveProductionModeBin the 2048 bytes are written to
// DriveSetting/DriveSettingTable_Auto_Port<port>.bin (a failed write is ignored).
void BuildAutoDriveSetting(device::VX5150QE& controller, int port, std::int32_t& pretestOption,
                           DriveSettingAreaSpan table, const config::SystemIni& settings);

}  // namespace vorlane::production
