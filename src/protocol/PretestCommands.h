#pragma once
// The pretest command set: the vendor admin commands by which our pretest library does
// its flash-level work on a VX5150QE drive, and the byte layouts they carry. The library
// sends them through the device layer (the controller classes' vendor command route);
// the drive's firmware answers them. Header-only, so that the simulated drive can share
// the one definition.
//
// Every command uses one of the controller's vendor opcodes and a sub-code in CDW12 bits
// 0-7, from A0h on (the sub-codes below A0h belong to the controller's own set):
//   C0h  no data      C1h  data to the drive      C2h  data from the drive
// CDW10 is the data length in dwords (length / 4), as for every vendor data command.
// Lengths are whole 512-byte sectors unless a row says otherwise.
//
//  sub  op   name              CDW13            CDW14                    CDW15   data
//  A0h  C2h  ReadRomInfo       0                0                        0       512 (RomInfo)
//  A1h  C0h  TagRomCode        0                0                        0       -
//  A2h  C1h  SetPmic           0                0                        0       512 (I2C table)
//  A3h  C2h  ReadGpio          0                0                        0       512 (Gpio)
//  A4h  C2h  FlashConnectivity 0                0                        0       1024 (Connectivity)
//  A5h  C1h  LoadParameters    what (Parameters) 0                       0       1024 .. 9216
//  A6h  C0h  SramTest          0                0                        0       -
//  A7h  C2h  ReadArea          area (Area)      first sector in the area 0       part of the area
//  A8h  C1h  WriteArea         area (Area)      first sector in the area 0       part of the area
//  A9h  C0h  ScanBlocks        0 factory, 1 erase                        0       -
//  AAh  C0h  EraseBlock        block            PhysicalAddress          mode    -
//  ABh  C0h  Reset             0                0                        0       -
//  ACh  C2h  ReadGeometry      0                0                        0       512 (Geometry)
//  ADh  C0h  SetClock          seconds, low     seconds, high            0       -
//  AEh  C2h  ReadRam           RAM address      0                        0       any, dword multiple
//  AFh  C1h  WriteRam          RAM address      0                        0       any, dword multiple
//  B0h  C2h  ReadPage          block            PhysicalAddress          page    page size or less
//  B1h  C1h  WritePage         block            PhysicalAddress          page    page size or less
//  B2h  C0h  ProgramDummy      0                0                        0       -
//  B3h  C0h  FormatNamespace   NSID             0                        0       -
//  B4h  C2h  EntryBegin        entry number     0                        0       512 (EntryAnswer)
//
// EntryBegin: the library's first command of every entry that reaches a drive, the entry
// named by its number (VendorEntries.h, kPretestEntryNames); the four computing entries
// send it to the drive their thread worked with last, when it is still open. The
// firmware answers whether the entry may go on; a firmware that keeps a log of the
// entries, or a station that tests how a run takes a failing entry, answers otherwise.
// Run modes: every command but ReadRomInfo, ReadRam, WriteRam, Reset, EntryBegin and FormatNamespace
// needs the drive to run its mass-production firmware (MPISP); ReadArea and WriteArea of
// the information block also run under the production firmware (ISP), and
// FormatNamespace (Format NVM of the namespace, for hosts whose driver cannot send Format
// NVM) runs under the production firmware only. A command in the wrong run mode ends with
// SCT 7 / C2h, as the controller's own commands do. An EraseBlock of a block that fails
// its erase, or a WritePage into one that fails its program, ends with SCT 7 / C4h. A
// field out of range ends with
// SCT 0 / 02h; an unknown sub-code with SCT 0 / 01h. A transfer moves at most 64 KiB.
//
// The commands that belong to the controller's own set are used as they are: the run
// mode from the controller information (C2h 40h), the drive information (C2h 87h), the
// global erase counts (C2h 53h), the MP firmware download (C1h 88h), the return to the
// ROM code (C0h 01h), the MP information block (C1h / C2h 58h), and the production
// firmware through the standard Firmware Image Download and Firmware Commit (action 3,
// which starts it at once).
//
// Flash geometry: channels x CEs per channel x planes x F-blocks. A die is one CE of one
// channel and is numbered channel x 4 + CE wherever a per-die table appears. An F-block
// is one block number taken across every die and plane.
//
// Beside each record's offsets a static_assert holds its table together: each field ends
// at or before the next one begins and the last ends inside the record. This header
// includes nothing of ours, so the checks are plain arithmetic.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vorlane::vendor::pretest {

inline constexpr std::uint8_t kOpNonData = 0xC0;
inline constexpr std::uint8_t kOpWrite = 0xC1;
inline constexpr std::uint8_t kOpRead = 0xC2;

enum SubCode : std::uint32_t {
  kReadRomInfo = 0xA0,
  kTagRomCode = 0xA1,
  kSetPmic = 0xA2,
  kReadGpio = 0xA3,
  kFlashConnectivity = 0xA4,
  kLoadParameters = 0xA5,
  kSramTest = 0xA6,
  kReadArea = 0xA7,
  kWriteArea = 0xA8,
  kScanBlocks = 0xA9,
  kEraseBlock = 0xAA,
  kReset = 0xAB,
  kReadGeometry = 0xAC,
  kSetClock = 0xAD,
  kReadRam = 0xAE,
  kWriteRam = 0xAF,
  kReadPage = 0xB0,
  kWritePage = 0xB1,
  kProgramDummy = 0xB2,
  kFormatNamespace = 0xB3,
  kEntryBegin = 0xB4,
};
inline constexpr std::uint32_t kFirstSubCode = 0xA0;
inline constexpr std::uint32_t kLastSubCode = 0xBF;
constexpr bool IsPretestSubCode(std::uint32_t cdw12) {
  return (cdw12 & 0xFF) >= kFirstSubCode && (cdw12 & 0xFF) <= kLastSubCode && (cdw12 >> 8) == 0;
}

// NVMe status (type << 8 | code) of a command sent in the wrong run mode.
inline constexpr std::uint16_t kStatusWrongMode = 0x7C2;
inline constexpr std::uint32_t kMaxTransferBytes = 0x10000;

// ---- EntryAnswer (512 bytes)
//    0  1  verdict: 0 the entry goes on, 1 it ends at once
//    1  1  status byte 0 the entry ends with (verdict 1)
//    2  1  status byte 1 the entry ends with (verdict 1)
//    3  1  the result the entry returns (verdict 1): 0 a failure, anything else a result
//          other than a plain pass that the firmware reports (a caller that takes only 1
//          for a pass must refuse it)
inline constexpr std::size_t kEntryAnswerBytes = 512;
inline constexpr std::size_t kEntryVerdict = 0, kEntryStatus0 = 1, kEntryStatus1 = 2, kEntryResult = 3;
inline constexpr std::uint8_t kEntryGoOn = 0, kEntryEnd = 1;
static_assert(kEntryVerdict + 1 <= kEntryStatus0 && kEntryStatus0 + 1 <= kEntryStatus1 &&
              kEntryStatus1 + 1 <= kEntryResult && kEntryResult + 1 <= kEntryAnswerBytes);

// ---- LoadParameters CDW13
enum Parameters : std::uint32_t {
  kParameterTable = 0,  // 1024 bytes: the parameter table
  kCardMode = 1,        // the parameter table followed by the seed table, 1024 .. 9216 bytes
  kChCeMap = 2,         // 512 bytes: byte 0 enabled-channel mask, byte 1 enabled-CE mask
};
inline constexpr std::uint32_t kCardModeMaxBytes = 9216;

// ---- ScanBlocks CDW13
enum ScanKind : std::uint32_t { kScanOriginal = 0, kScanErase = 1 };

// ---- Areas of ReadArea / WriteArea. A transfer may start at any sector of the area and
// must end inside it; "r" areas are read only, "rw" take writes too.
enum Area : std::uint32_t {
  kAreaSystemSummary = 0,  // r    1024      SystemSummary
  kAreaSystemBlocks = 1,   // r    4 MiB     the system blocks as the firmware keeps them
  kAreaIspBlock = 2,       // r    0x48000   the stored production-firmware block
  kAreaBadInfo = 3,        // r    16 KiB    the bad-block list of the last production run
  kAreaSystemArea = 4,     // r    512       system area; the station keeps its first 256 bytes
  kAreaOriginalBad = 5,    // r    0x40000   BlockStatus of the last factory-bad scan
  kAreaEraseBad = 6,       // r    0x40000   BlockStatus of the last erase scan
  kAreaRuntimeBad = 7,     // r    0x40000   BlockStatus of blocks gone bad in use
  kAreaAdjustment = 8,     // r    4608      per-die read adjustment
  kAreaShallowErase = 9,   // r    1024      shallow-erase fix result
  kAreaGrade = 10,         // r    2048      die grades (GradeLayout)
  kAreaProgramTime = 11,   // r    1024      128 x u32 program times in microseconds
  kAreaRdtReport = 12,     // r    0x28000   the reliability-test report ("RDT@" when one exists)
  kAreaInfoBlock = 13,     // rw   4 MiB     the information block (a write at sector 0 starts
                           //                a new one, later pieces follow on)
  kAreaSpiRom = 14,        // rw   65536     the SPI ROM image
  kAreaDiffAddr = 15,      // rw   0x10000   the different-address table
  kAreaCapacity = 16,      // rw   512       CapacityRecord
  kAreaCount = 17,
};
struct AreaInfo {
  std::uint32_t bytes;
  bool writable;
};
constexpr AreaInfo AreaOf(std::uint32_t area) {
  constexpr AreaInfo kAreas[kAreaCount] = {
      {1024, false},    {4u << 20, false}, {0x48000, false}, {16384, false}, {512, false},   {0x40000, false},
      {0x40000, false}, {0x40000, false},  {4608, false},    {1024, false},  {2048, false},  {1024, false},
      {0x28000, false}, {4u << 20, true},  {65536, true},    {0x10000, true}, {512, true},
  };
  return area < kAreaCount ? kAreas[area] : AreaInfo{0, false};
}

// ---- PhysicalAddress (CDW14 of EraseBlock, ReadPage, WritePage)
constexpr std::uint32_t PhysicalAddress(std::uint32_t channel, std::uint32_t ce, std::uint32_t plane) {
  return (channel & 0xFF) | (ce & 0xFF) << 8 | (plane & 0xFF) << 16;
}
constexpr std::uint32_t AddressChannel(std::uint32_t a) { return a & 0xFF; }
constexpr std::uint32_t AddressCe(std::uint32_t a) { return (a >> 8) & 0xFF; }
constexpr std::uint32_t AddressPlane(std::uint32_t a) { return (a >> 16) & 0xFF; }
// Erase modes (CDW15 of EraseBlock, bits 0-7): bit 7 is required, bit 2 asks for the
// block to be erased even when it is marked bad.
inline constexpr std::uint32_t kEraseModeRequired = 0x80;
inline constexpr std::uint32_t kEraseModeForce = 0x04;

// ---- RomInfo (512 bytes)
//    0  16  ROM version text, zero padded
//   16   1  ROM flags: bit 0 the ROM code carries its tag, bit 1 it does not
//   17   1  run mode (0 ROM, 1 MPISP, 2 ISP)
inline constexpr std::size_t kRomInfoBytes = 512;
inline constexpr std::size_t kRomVersionText = 0;
inline constexpr std::size_t kRomFlags = 16;
inline constexpr std::size_t kRomRunMode = 17;
inline constexpr std::uint8_t kRomFlagTagged = 0x01;
inline constexpr std::uint8_t kRomFlagUntagged = 0x02;
static_assert(kRomVersionText + 16 <= kRomFlags && kRomFlags + 1 <= kRomRunMode && kRomRunMode + 1 <= kRomInfoBytes);

// ---- Gpio (512 bytes)
//    0   4  "GPIO"
//    4   4  pin directions (bit set: output)
//    8   4  pin levels
//   12   1  1 once an I2C table has been loaded into the power-management chip
inline constexpr std::size_t kGpioBytes = 512;
inline constexpr std::size_t kGpioDirections = 4;
inline constexpr std::size_t kGpioLevels = 8;
inline constexpr std::size_t kGpioPmicLoaded = 12;
static_assert(4 <= kGpioDirections && kGpioDirections + 4 <= kGpioLevels && kGpioLevels + 4 <= kGpioPmicLoaded &&
              kGpioPmicLoaded + 1 <= kGpioBytes);

// ---- Connectivity (1024 bytes)
//    0  128  16 flash IDs of 8 bytes, entry CE x 4 + channel (the controller's order)
//  0x200  64  die map: byte channel x 4 + CE: 0 answers, 1 absent, 2 failed; rest 0
//  0x240   1  enabled-channel mask       0x241  1  enabled-CE mask
inline constexpr std::size_t kConnectivityBytes = 1024;
inline constexpr std::size_t kConnectivityFlashIds = 0;
inline constexpr std::size_t kConnectivityDieMap = 0x200;
inline constexpr std::size_t kConnectivityChannelMask = 0x240;
inline constexpr std::size_t kConnectivityCeMask = 0x241;
inline constexpr std::uint8_t kDieAnswers = 0, kDieAbsent = 1, kDieFailed = 2;
inline constexpr std::size_t kConnectivityFlashIdBytes = 16 * 8, kConnectivityDieMapBytes = 64;
static_assert(kConnectivityFlashIds + kConnectivityFlashIdBytes <= kConnectivityDieMap &&
              kConnectivityDieMap + kConnectivityDieMapBytes <= kConnectivityChannelMask &&
              kConnectivityChannelMask + 1 <= kConnectivityCeMask && kConnectivityCeMask + 1 <= kConnectivityBytes);

// ---- Geometry (512 bytes)
//    0  1  channels        1  1  CEs per channel     2  1  planes
//    4  2  F-blocks (blocks per plane)               6  2  pages per block
//    8  2  page size in bytes                       10  2  minimum good F-blocks
//   12  2  system F-blocks at the start             14  1  flash maker code
//   16  8  flash ID          24  1  enabled-channel mask   25  1  enabled-CE mask
inline constexpr std::size_t kGeometryBytes = 512;
inline constexpr std::size_t kGeoChannels = 0, kGeoCes = 1, kGeoPlanes = 2, kGeoFBlocks = 4, kGeoPagesPerBlock = 6,
                             kGeoPageSize = 8, kGeoMinGood = 10, kGeoSystemBlocks = 12, kGeoMakerCode = 14,
                             kGeoFlashId = 16, kGeoChannelMask = 24, kGeoCeMask = 25;
static_assert(kGeoChannels + 1 <= kGeoCes && kGeoCes + 1 <= kGeoPlanes && kGeoPlanes + 1 <= kGeoFBlocks &&
              kGeoFBlocks + 2 <= kGeoPagesPerBlock && kGeoPagesPerBlock + 2 <= kGeoPageSize &&
              kGeoPageSize + 2 <= kGeoMinGood && kGeoMinGood + 2 <= kGeoSystemBlocks &&
              kGeoSystemBlocks + 2 <= kGeoMakerCode && kGeoMakerCode + 1 <= kGeoFlashId &&
              kGeoFlashId + 8 <= kGeoChannelMask && kGeoChannelMask + 1 <= kGeoCeMask &&
              kGeoCeMask + 1 <= kGeometryBytes);

// ---- SystemSummary (1024 bytes)
//    0  1  flags: bit 0 an information block is stored, bit 1 a production firmware is
//          stored, bit 2 the system blocks are intact
//    4  4  sectors of the stored information block
//  0x70 1  where the factory-bad copy lies in the system blocks, in units of
//          kSummaryUnitSectors sectors (kSummaryOriginalBadUnit)
inline constexpr std::size_t kSummaryBytes = 1024;
inline constexpr std::size_t kSummaryFlags = 0;
inline constexpr std::size_t kSummaryInfoSectors = 4;
inline constexpr std::size_t kSummaryOriginalBadPosition = 0x70;
inline constexpr std::uint8_t kSummaryInfoBlock = 0x01, kSummaryIspStored = 0x02, kSummarySystemIntact = 0x04;
inline constexpr std::uint32_t kSummaryUnitSectors = 8;
// SystemBlocks (4 MiB): the kept RDT report at kSystemRdtReportAt, the copy of the factory bad blocks
// (BlockStatus) at kSystemOriginalBadAt, the stored information block from
// kSystemInfoBlockAt on (cut at the end of the area); zeros elsewhere and before a
// production run has stored them.
inline constexpr std::uint32_t kSystemOriginalBadAt = 0x40000;
inline constexpr std::uint32_t kSystemInfoBlockAt = 0x80000;
inline constexpr std::uint8_t kSummaryOriginalBadUnit = kSystemOriginalBadAt / 512 / kSummaryUnitSectors;
static_assert(kSummaryFlags + 1 <= kSummaryInfoSectors && kSummaryInfoSectors + 4 <= kSummaryOriginalBadPosition &&
              kSummaryOriginalBadPosition + 1 <= kSummaryBytes && AreaOf(kAreaSystemSummary).bytes == kSummaryBytes);
// The unit position names the copy exactly.
static_assert(std::uint32_t{kSummaryOriginalBadUnit} * kSummaryUnitSectors * 512 == kSystemOriginalBadAt);

// ---- BlockStatus (0x40000 bytes): 64 bytes per F-block f at f x 64, byte
// channel x 16 + CE x 4 + plane; 0 = good, else flags:
inline constexpr std::size_t kBlockStatusBytes = 0x40000;
inline constexpr std::size_t kBlockStatusStride = 64;
inline constexpr std::uint8_t kBadOriginal = 0x01, kBadErase = 0x02, kBadProgram = 0x04, kBadRuntime = 0x08;
constexpr std::size_t BlockStatusIndex(std::uint32_t fblock, std::uint32_t channel, std::uint32_t ce,
                                       std::uint32_t plane) {
  return std::size_t{fblock} * kBlockStatusStride + channel * 16 + ce * 4 + plane;
}
// The last plane of the last CE of the last channel stays inside its F-block's entry;
// the three block-status areas hold such a record, as does the system blocks' copy.
static_assert(BlockStatusIndex(0, 3, 3, 3) < kBlockStatusStride && kBlockStatusBytes % kBlockStatusStride == 0);
static_assert(AreaOf(kAreaOriginalBad).bytes == kBlockStatusBytes && AreaOf(kAreaEraseBad).bytes == kBlockStatusBytes &&
              AreaOf(kAreaRuntimeBad).bytes == kBlockStatusBytes);

// ---- Grade (2048 bytes): at 1024 + die x 16 the die's 16 grade bytes; a flash of maker
// 89h has 8 grade bytes a die, at 1024 + die x 8.
inline constexpr std::size_t kGradeEntries = 1024;
inline constexpr std::uint8_t kGradeShortMaker = 0x89;
constexpr std::size_t GradeEntryBytes(std::uint8_t flashMaker) { return flashMaker == kGradeShortMaker ? 8 : 16; }
static_assert(kGradeEntries + 16 * 16 <= AreaOf(kAreaGrade).bytes);  // 16 dies of 16 bytes

// ---- BadInfo (16 KiB): the bad blocks of the last production run, a u16 count at 0 and
// from byte 16 entries of u16 F-block, u8 die, u8 plane, as many as the area holds.
inline constexpr std::size_t kBadInfoBytes = 16384;
inline constexpr std::size_t kBadInfoCount = 0, kBadInfoList = 16, kBadInfoEntryBytes = 4;
inline constexpr std::size_t kBadInfoFBlock = 0, kBadInfoDie = 2, kBadInfoPlane = 3;
inline constexpr std::size_t kBadInfoMaxEntries = (kBadInfoBytes - kBadInfoList) / kBadInfoEntryBytes;
static_assert(kBadInfoCount + 2 <= kBadInfoList &&
              kBadInfoList + kBadInfoMaxEntries * kBadInfoEntryBytes == kBadInfoBytes &&
              AreaOf(kAreaBadInfo).bytes == kBadInfoBytes);
static_assert(kBadInfoFBlock + 2 <= kBadInfoDie && kBadInfoDie + 1 <= kBadInfoPlane &&
              kBadInfoPlane + 1 == kBadInfoEntryBytes);

// ---- CapacityRecord (512 bytes)
//    0  4  good F-blocks    4  4  minimum good F-blocks    8  4  bad F-blocks found later
//   16  8  capacity in 512-byte sectors
inline constexpr std::size_t kCapacityGood = 0, kCapacityMinimum = 4, kCapacityLaterBad = 8, kCapacitySectors = 16;
static_assert(kCapacityGood + 4 <= kCapacityMinimum && kCapacityMinimum + 4 <= kCapacityLaterBad &&
              kCapacityLaterBad + 4 <= kCapacitySectors && kCapacitySectors + 8 <= AreaOf(kAreaCapacity).bytes);

// ---- The RDT report area holds a report in the station's RDTReport layout; its first
// four bytes are "RDT@" when the drive keeps one. The fields the drive fills (all
// little-endian):
//      0   4  "RDT@"                8  1  finished (1)        9  1  highest temperature
//     10   2  fail bits (0 pass)   12  2  run hours          14  2  seconds in the hour
//     32   2  total fail count (= entries)   34 2 erase   36 2 program   38 2 read fails
//    656   1  SLC loops   657 1 mode bits   660 1 reference mode   661 1 SLC ECC limit
//    662   1  TLC ECC limit   663 1 temperature limit   664..671 4 x u16 fail limits
//    688   1  TLC loops
//   0x8000 + 32 x i: entry i: 0 loop, 1 fail type (0 erase, 1 program, 2 read), 2 cell
//          mode (0 SLC, 2 TLC), 3 channel << 4 | CE, 4 LUN << 4 | plane, 5 maximum ECC
//          bits (FEh uncorrectable), 6 u16 block, 8 u16 page, 10 temperature, 15
//          time-out flag
inline constexpr std::size_t kRdtReportBytes = 0x28000;
inline constexpr std::size_t kRdtFinished = 8, kRdtHighestTemperature = 9, kRdtFailBits = 10, kRdtRunHours = 12,
                             kRdtRunSeconds = 14, kRdtTotalFails = 32, kRdtEraseFails = 34, kRdtProgramFails = 36,
                             kRdtReadFails = 38, kRdtSlcLoops = 656, kRdtModeBits = 657, kRdtReferenceMode = 660,
                             kRdtSlcEccLimit = 661, kRdtTlcEccLimit = 662, kRdtTemperatureLimit = 663,
                             kRdtFailLimits = 664, kRdtTlcLoops = 688;
inline constexpr std::size_t kRdtEntriesAt = 0x8000, kRdtEntryBytes = 32, kRdtMaxEntries = 4096;
inline constexpr std::size_t kRdtEntryLoop = 0, kRdtEntryType = 1, kRdtEntryCellMode = 2, kRdtEntryDie = 3,
                             kRdtEntryPlane = 4, kRdtEntryEcc = 5, kRdtEntryBlock = 6, kRdtEntryPage = 8,
                             kRdtEntryTemperature = 10, kRdtEntryTimeOut = 15;
static_assert(AreaOf(kAreaRdtReport).bytes == kRdtReportBytes);
static_assert(kRdtFinished + 1 <= kRdtHighestTemperature && kRdtHighestTemperature + 1 <= kRdtFailBits &&
              kRdtFailBits + 2 <= kRdtRunHours && kRdtRunHours + 2 <= kRdtRunSeconds &&
              kRdtRunSeconds + 2 <= kRdtTotalFails && kRdtTotalFails + 2 <= kRdtEraseFails &&
              kRdtEraseFails + 2 <= kRdtProgramFails && kRdtProgramFails + 2 <= kRdtReadFails &&
              kRdtReadFails + 2 <= kRdtSlcLoops && kRdtSlcLoops + 1 <= kRdtModeBits &&
              kRdtModeBits + 1 <= kRdtReferenceMode && kRdtReferenceMode + 1 <= kRdtSlcEccLimit &&
              kRdtSlcEccLimit + 1 <= kRdtTlcEccLimit && kRdtTlcEccLimit + 1 <= kRdtTemperatureLimit &&
              kRdtTemperatureLimit + 1 <= kRdtFailLimits && kRdtFailLimits + 8 <= kRdtTlcLoops &&
              kRdtTlcLoops + 1 <= kRdtEntriesAt && kRdtEntriesAt + kRdtMaxEntries * kRdtEntryBytes <= kRdtReportBytes);
static_assert(kRdtEntryLoop + 1 <= kRdtEntryType && kRdtEntryType + 1 <= kRdtEntryCellMode &&
              kRdtEntryCellMode + 1 <= kRdtEntryDie && kRdtEntryDie + 1 <= kRdtEntryPlane &&
              kRdtEntryPlane + 1 <= kRdtEntryEcc && kRdtEntryEcc + 1 <= kRdtEntryBlock &&
              kRdtEntryBlock + 2 <= kRdtEntryPage && kRdtEntryPage + 2 <= kRdtEntryTemperature &&
              kRdtEntryTemperature + 1 <= kRdtEntryTimeOut && kRdtEntryTimeOut + 1 <= kRdtEntryBytes);
// The system blocks keep the report of the last reliability test at kSystemRdtReportAt
// when the drive's MP information asks to keep it (its byte 0x1010 not 0). The drive
// information tells where: its byte 67 (kDriveInfoUnitSectorsAt, kSummaryUnitSectors) x
// its byte 191 (kDriveInfoRdtUnitAt) x 512.
inline constexpr std::uint32_t kSystemRdtReportAt = 0x8000;
inline constexpr std::size_t kDriveInfoUnitSectorsAt = 67, kDriveInfoRdtUnitAt = 191;
inline constexpr std::uint8_t kSystemRdtReportUnit = kSystemRdtReportAt / 512 / kSummaryUnitSectors;
inline constexpr std::size_t kMpInfoKeepRdtAt = 0x1010;
static_assert(std::uint32_t{kSystemRdtReportUnit} * kSummaryUnitSectors * 512 == kSystemRdtReportAt);
// The system blocks: the kept RDT report, then the factory-bad copy, then the stored
// information block, each ending before the next begins.
static_assert(kSystemRdtReportAt + kRdtReportBytes <= kSystemOriginalBadAt &&
              kSystemOriginalBadAt + kBlockStatusBytes <= kSystemInfoBlockAt &&
              kSystemInfoBlockAt < AreaOf(kAreaSystemBlocks).bytes);

// RAM addresses the firmware answers: 0x40000000 up to (not including) 0x40100000.
inline constexpr std::uint32_t kRamBase = 0x40000000;
inline constexpr std::uint32_t kRamBytes = 0x00100000;

}  // namespace vorlane::vendor::pretest
