// The pretest-step entries of the pretest library (`_QrvPtest*`, `_QRVPtest*`): flash
// set-up and tests, bad-block scans and tables, firmware download, information block.

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/Layout.h"
#include "libraries/pretest/PretestCompute.h"
#include "libraries/pretest/PretestLibrary.h"

using namespace vorlane::vendor;
namespace pt = vorlane::vendor::pretest;
using vorlane::platform::LoadLe16;
using vorlane::platform::LoadLe32;
using vorlane::platform::StoreLe16;
using vorlane::platform::StoreLe32;
using vorlane::platform::StoreLe64;

// Exported steps by which a station sets up, tests and loads a flash drive. An entry checks its
// arguments by position, then either talks to the drive inside WithDrive or works purely on the
// caller's buffers; failures leave through Require and Fail and end in the RunEntry wrapper. The
// caller carries the state between calls: the parameter table is built from the drive setting
// table and the drive's geometry, and later steps read or extend it. Bad-block scans merge into
// one total status, from which the bit map, system blocks, address tables and information block
// are derived. MP firmware must be running before the production firmware is loaded.
VORLANE_PRETEST_ENTRIES(VORLANE_DECLARE_ENTRY)

namespace {

constexpr std::uint32_t kMaxStatusSectors = 0x200;    // a block-status buffer, 0x40000 bytes
constexpr std::uint32_t kMaxIspSectors = 0x8000;      // 16 MiB
// 4 MiB is 8192 sectors. The size, build, save and compare entries share this limit, so a block
// size handed out by the first is within what the others accept.
constexpr std::uint32_t kMaxInfoSectors = (4u << 20) / 512;
constexpr std::uint32_t kMaxCardModeSectors = pt::kCardModeMaxBytes / 512;
// Nine sectors, split evenly over the dies. If kDies is 16, each die's part is 288 bytes.
constexpr std::size_t kAdjustmentBytes = 4608;
constexpr std::size_t kAdjustmentPerDie = kAdjustmentBytes / kDies;
constexpr std::size_t kBadInfoBytes = pt::kBadInfoBytes;
constexpr std::size_t kSystemAreaBytes = 256;
constexpr std::size_t kMpInfoBytes = 8192;
constexpr std::uint32_t kMpInfoSubCode = 0x58;  // the controller's own MP information write
// 32 KiB, or 64 sectors, for each firmware download command.
constexpr std::size_t kIspPieceBytes = 0x8000;
constexpr std::uint32_t kCommitActivateNow = 3;
constexpr std::uint32_t kProductionSlot = 1;
constexpr std::size_t kDiffFullBytes = 0x20000, kDiffBytes = 0x10000;
constexpr std::size_t kRdtResultBytes = pt::kRdtReportBytes;
// The entries start at 0x8000 and take 4096 * 32 = 0x20000 bytes, so the report ends at 0x28000.
// The space between the failure count and 0x8000 is not read here.
constexpr std::size_t kRdtTagAt = 0, kRdtTotalFails = 32, kRdtEntries = 0x8000, kRdtEntryBytes = 32,
                      kRdtMaxEntries = 4096;
// The RDT report: "RDT@", the number of failures, then the failure entries up to the end
// of the area. An entry: byte 3 channel << 4 | CE, byte 4 the plane, bytes 6-7 the block.
constexpr std::size_t kRdtEntryDieAt = 3, kRdtEntryPlaneAt = 4, kRdtEntryBlockAt = 6;
// The parts of the report as offset and length, kept beside the constants so that the check below
// can hold them against the size of the area.
constexpr vorlane::platform::Field kRdtReportFields[] = {
    {kRdtTagAt, 4}, {kRdtTotalFails, 2}, {kRdtEntries, kRdtMaxEntries * kRdtEntryBytes}};
// Ties the entry count and entry size to the report size declared in the pretest header: changing
// one without the others stops the build instead of shifting the reads.
static_assert(vorlane::platform::FieldsFill(kRdtReportFields, kRdtResultBytes));
constexpr vorlane::platform::Field kRdtEntryFields[] = {
    {kRdtEntryDieAt, 1}, {kRdtEntryPlaneAt, 1}, {kRdtEntryBlockAt, 2}};
// The block number takes bytes 6 and 7 of 32. The check stops the build if a field is moved onto
// another or past the end of an entry.
static_assert(vorlane::platform::FieldsFitAndDoNotOverlap(kRdtEntryFields, kRdtEntryBytes));
// The die block of the connectivity entries is the answer's die map.
static_assert(kDieBlockSize == pt::kConnectivityDieMapBytes);

// One library object serves all entries, so whatever it keeps between calls is shared by them.
PretestLibrary& Library() { return PretestLibrary::Instance(); }

// The position is the argument's place in the exported signature, counted from 1 with the drive
// handle included. Many entries call this and drop the result: they want the argument check but
// take nothing from the table's content.
std::span<const std::uint8_t> ParameterTable(const std::uint8_t* table, int position) {
  return FixedBuffer(table, kParameterTableBytes, position);
}
// The writable form, picked by overload when the caller's pointer is not const. Changes made
// through the span land directly in the caller's table.
std::span<std::uint8_t> ParameterTable(std::uint8_t* table, int position) {
  return FixedBuffer(table, kParameterTableBytes, position);
}
// F of a parameter table the library built; anything else fails as a bad argument.
std::uint32_t FBlocksOf(std::span<const std::uint8_t> table, int position) {
  // A count of zero is the sign of a table that was not built. It has to be caught here, because
  // the count then sets how large the block-status buffers must be.
  const std::uint32_t f = ParameterFBlocks(table);
  Require(f != 0, position);
  return f;
}
// The entries whose whole talk with the drive is one command: an area read into the
// caller's checked buffer, or a command without data.
PretestResult ReadAreaEntry(DriveHandle* h, pt::Area area, std::span<std::uint8_t> out) {
  // Runs inside the caller's RunEntry body, so a failure of the read ends in that wrapper. The
  // result 1 is what the entry bodies here return when they reach their end.
  return Library().WithDrive(h, [&](PretestDrive& d) {
    d.ReadArea(area, out);
    return PretestResult{1};
  });
}
// No data comes back, so the way the command ends is the whole verdict. The extra word stays 0
// unless the entry has an argument to pass, as the reset does.
PretestResult NonDataEntry(DriveHandle* h, std::uint32_t subCode, std::uint32_t cdw13 = 0) {
  return Library().WithDrive(h, [&](PretestDrive& d) {
    d.NonData(subCode, cdw13);
    return PretestResult{1};
  });
}
// A block-status buffer that covers F F-blocks.
template <typename T>
auto StatusBuffer(T* data, std::uint32_t sectors, std::uint32_t fblocks, int pointerPosition, int countPosition) {
  // T is deduced as const or non-const, so one helper yields a read-only or a writable span to
  // match the caller's pointer.
  auto buffer = SectorBuffer(data, sectors, kMaxStatusSectors, pointerPosition, countPosition);
  // A buffer within the sector limit can still be too short for this drive's F-blocks. The failure
  // then names the count argument, since the pointer itself was accepted. A longer buffer is
  // allowed, and callers cut it with first() where the exact length matters.
  Require(buffer.size() >= BlockStatusBytes(fblocks), countPosition);
  return buffer;
}

// The production firmware goes to the drive as a standard firmware download in pieces,
// then a commit that starts it at once: the drive leaves the MP firmware and runs ISP.
void DownloadProductionFirmware(PretestDrive& d, std::span<const std::uint8_t> image) {
  // An image of 0x14000 bytes goes out as pieces of 0x8000, 0x8000 and 0x4000 at offsets 0, 0x8000
  // and 0x10000. The last piece is cut to what is left, so the command never asks for bytes beyond
  // the image.
  for (std::size_t offset = 0; offset < image.size(); offset += kIspPieceBytes) {
    const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(kIspPieceBytes, image.size() - offset));
    // The call is given the rest of the image together with the length of this piece and its byte
    // offset; the offset is how the drive puts the pieces together.
    const int result =
        d.Controller().FirmwareImageDownload(image.subspan(offset), piece, static_cast<std::uint32_t>(offset));
    // A non-zero NVMe status means that the drive answered and refused; another error means that
    // the command did not get through. The detail 0x11 is the NVMe admin opcode of Firmware Image
    // Download, so the station can tell this step from the commit. The first failed piece ends the
    // download before any commit.
    if (result != 0) Fail(result == vorlane::device::kNvmeStatusNotZero ? kStatusRefused : kStatusRouteFailed, 0x11);
  }
  // Commit action 3 of NVMe activates the image at once, without waiting for a reset, which is why
  // the run mode can be asked for straight after.
  const int result = d.Controller().FirmwareCommit(kCommitActivateNow, kProductionSlot);
  // The same split between refused and not delivered, with 0x10, the admin opcode of Firmware
  // Commit, as the detail.
  if (result != 0) Fail(result == vorlane::device::kNvmeStatusNotZero ? kStatusRefused : kStatusRouteFailed, 0x10);
  // An accepted commit is not taken as proof that the new firmware runs. The drive must report
  // mode 2, the production firmware; otherwise the mode it does report becomes the failure detail.
  if (d.RunMode() != 2) Fail(kStatusWrongMode, d.RunMode());
}

// The return type is written as 512 bytes while the local array takes its size from the header, so
// the build fails if the two ever differ.
std::array<std::uint8_t, 512> ReadRomInfo(PretestDrive& drive) {
  std::array<std::uint8_t, pt::kRomInfoBytes> rom{};
  drive.Read(pt::kReadRomInfo, rom);
  return rom;
}

// The per-die status of an adjustment answer: the first byte of each die's part.
std::array<std::uint8_t, kDies> AdjustmentDieMap(std::span<const std::uint8_t> adjustment) {
  // The input must hold kAdjustmentBytes. With 16 dies the stride would be 288 bytes, so die 3
  // would be read at offset 864; the rest of each part is left to the caller.
  std::array<std::uint8_t, kDies> map{};
  for (std::size_t die = 0; die < kDies; ++die) map[die] = adjustment[die * kAdjustmentPerDie];
  return map;
}

// The die block from a drive's die map (answers, absent, failed): the run takes any
// non-zero byte for a failed die, so an absent die must read 0 there.
void WriteFailedDies(Status* status, std::span<const std::uint8_t> dieMap) {
  // The block starts as zeros on each call, so no mark from an earlier answer is carried over. The
  // die map must hold kDies entries. If only entry 5 reads as failed, byte 5 alone is set.
  std::array<std::uint8_t, kDieBlockSize> block{};
  for (std::size_t die = 0; die < kDies; ++die)
    if (dieMap[die] == pt::kDieFailed) block[die] = kDieBlockFailed;
  WriteDieBlock(status, block);
}

// The sections of an information block; the two size and build entries lay them out
// alike. The seed section keeps room for the seed table with bad counts.
struct InfoSizes {
  // Units are mixed: the boot image and seed table are in bytes, the rest in sectors. The four
  // status counts stand in the order original, erase, program, total, and both entries that fill
  // this struct must keep it.
  std::uint32_t bootBytes, parameterSectors, seedBytes, statusSectors[4], bitMapSectors, diffSectors, workSectors,
      rdtSectors, ispSectors;
};
// Sets sizes only; the data spans are left empty and are filled in by _QrvPtestGenInfoBlockBuf by
// index. Changing the order here therefore means changing the data list there as well, or sections
// would receive each other's bytes.
std::vector<InfoSection> InfoSections(const InfoSizes& s) {
  // The arithmetic is 32-bit. The largest firmware count the size entry can pass is 0x8000 +
  // 0x8000 + 1 = 0x10001 sectors, or 0x2000200 bytes, which fits.
  const auto sectors = [](std::uint32_t n) { return n * 512; };
  // The parameter area has a fixed 256 bytes, the length the build entry demands of its buffer. A
  // seed table shorter than kInfoMinSeedBytes, even an absent one, still gets that minimum, so its
  // section does not shrink.
  return {{kInfoBoot, s.bootBytes},
          {kInfoParameterTable, sectors(s.parameterSectors)},
          {kInfoParameterArea, 256},
          {kInfoSeedTable, std::max(s.seedBytes, kInfoMinSeedBytes)},
          {kInfoOriginalBad, sectors(s.statusSectors[0])},
          {kInfoEraseBad, sectors(s.statusSectors[1])},
          {kInfoProgramBad, sectors(s.statusSectors[2])},
          {kInfoTotalStatus, sectors(s.statusSectors[3])},
          {kInfoBitMap, sectors(s.bitMapSectors)},
          {kInfoDiffAddr, sectors(s.diffSectors)},
          {kInfoWork, sectors(s.workSectors)},
          {kInfoRdtResult, sectors(s.rdtSectors)},
          {kInfoIsp, sectors(s.ispSectors)}};
}
void CheckInfoSizes(const InfoSizes& s, int firstStatusPosition) {
  for (int i = 0; i < 4; ++i) Require(s.statusSectors[i] <= kMaxStatusSectors, firstStatusPosition + 2 * i);
}

}  // namespace

// ---------------------------------------------------------------- mode, identity, set-up

VORLANE_EXPORT PretestResult _QrvPtestReadRomVersion(DriveHandle* h, std::uint8_t* rom, std::uint32_t sectors,
                                                     std::uint8_t* romFlags, Status* status) {
  // The lambda captures by reference and runs before this call returns, so the caller's pointers
  // stay usable inside it. The flags pointer is checked before the drive is used, so a bad
  // argument costs no command.
  return RunEntry(__func__, status, [&] {
    auto out = SectorBuffer(rom, sectors, 8, 2, 3);
    RequirePointer(romFlags, 4);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      const auto info = ReadRomInfo(d);
      // One sector is filled however many the caller offered, up to 8; the bytes after it keep
      // their old content. The flags byte is also handed out on its own.
      std::copy(info.begin(), info.end(), out.begin());
      *romFlags = info[pt::kRomFlags];
      return PretestResult{1};
    });
  });
}

VORLANE_EXPORT PretestResult _QrvPtestRomCodeTag(DriveHandle* h, std::uint8_t* romFlags, std::uint8_t* parameterTable,
                                                 Status* status) {
  return RunEntry(__func__, status, [&] {
    RequirePointer(romFlags, 2);
    RequirePointer(parameterTable, 3);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      // The tag command goes first and the ROM information is read afterwards, so the flags
      // returned show the state the command left. The parameter table is checked for null and
      // otherwise not used.
      d.NonData(pt::kTagRomCode);
      *romFlags = ReadRomInfo(d)[pt::kRomFlags];
      return PretestResult{1};
    });
  });
}

// Reports the mode as the drive gives it and judges nothing. The firmware entries below take 1 as
// the MP firmware and 2 as the production firmware.
VORLANE_EXPORT PretestResult _QrvPtestCheckRunMode(DriveHandle* h, std::uint8_t* runMode, Status* status) {
  return RunEntry(__func__, status, [&] {
    RequirePointer(runMode, 2);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      *runMode = d.RunMode();
      return PretestResult{1};
    });
  });
}

VORLANE_EXPORT PretestResult _QrvPtestReadDriveInfo(DriveHandle* h, std::uint8_t* driveInfo, std::uint32_t sectors,
                                                    Status* status) {
  // The scope object lives until the return, so it covers the whole forwarded call. Argument
  // checks and the status are left to the entry called below.
  const EntryScope scope(__func__);
  return _QrvDataInVendorCmdReadDriveInfo(h, driveInfo, sectors, status);
}

VORLANE_EXPORT PretestResult _QrvPtestSetPMIC(DriveHandle* h, const std::uint8_t* parameterTable,
                                              const std::uint8_t* i2cTable, Status* status) {
  return RunEntry(__func__, status, [&] {
    // Checks the table argument and sends nothing from it; the one sector of the I2C table goes to
    // the drive as the caller filled it.
    ParameterTable(parameterTable, 2);
    auto table = FixedBuffer(i2cTable, 512, 3);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      d.Write(pt::kSetPmic, table);
      return PretestResult{1};
    });
  });
}

VORLANE_EXPORT PretestResult _QrvPtestChkGPIOSetting(DriveHandle* h, const std::uint8_t* driveSettingTable,
                                                     std::uint8_t* gpio, std::uint32_t sectors, Status* status) {
  return RunEntry(__func__, status, [&] {
    // The setting table must be present, but its content plays no part: the answer is the drive's
    // own GPIO sector, and comparing it is left to the caller.
    RequirePointer(driveSettingTable, 2);
    auto out = SectorBuffer(gpio, sectors, 1, 3, 4);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      d.Read(pt::kReadGpio, out);
      return PretestResult{1};
    });
  });
}

VORLANE_EXPORT PretestResult _QrvPtestSramTest(DriveHandle* h, Status* status) {
  return RunEntry(__func__, status, [&] { return NonDataEntry(h, pt::kSramTest); });
}

VORLANE_EXPORT PretestResult _QrvPtestFlashConnectivityTest(DriveHandle* h, const std::uint8_t* driveSettingTable,
                                                            std::uint8_t* connectivity, std::uint32_t sectors,
                                                            Status* status) {
  // This wrapper is for entries that also report through the die block in the status, which here
  // tells the station which dies failed.
  return RunEntryWithDieBlock(__func__, status, [&] {
    RequirePointer(driveSettingTable, 2);
    RequirePointer(connectivity, 3);
    // Exactly two sectors are demanded because the span below is built from the bare pointer with
    // the fixed answer length, not from the caller's count.
    Require(sectors == 2, 4);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      const std::span<std::uint8_t> out(connectivity, pt::kConnectivityBytes);
      d.Read(pt::kFlashConnectivity, out);
      // The die marks are written before the verdict. Fail leaves the body at once, so in the
      // other order a failed test would not say which dies were at fault.
      WriteFailedDies(status, out.subspan(pt::kConnectivityDieMap, kDies));
      // The raw answer is already in the caller's buffer at this point, so it can be examined even
      // when the call fails. Absent dies are kept apart from failed ones in the map.
      if (HasFailedDie(out)) Fail(kStatusCheckFailed, 1);
      return PretestResult{1};
    });
  });
}

VORLANE_EXPORT PretestResult _QrvPtestSetChCeMap(DriveHandle* h, const std::uint8_t* driveSettingTable,
                                                 const std::uint8_t* connectivity, std::uint8_t* parameterTable,
                                                 Status* status) {
  // Sends no new test: the answer must come from an earlier connectivity test, and this entry
  // turns it into the channel and CE masks of the parameter table.
  return RunEntryWithDieBlock(__func__, status, [&] {
    RequirePointer(driveSettingTable, 2);
    auto answer = FixedBuffer(connectivity, pt::kConnectivityBytes, 3);
    auto table = ParameterTable(parameterTable, 4);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      // The die marks are derived again from the saved answer, so this call's status is complete
      // without the one before it.
      WriteFailedDies(status, answer.subspan(pt::kConnectivityDieMap, kDies));
      ApplyChCeMap(answer, table);
      // An empty mask means that no channel or no CE is usable, and nothing is then sent to the
      // drive. The caller's table has already been through ApplyChCeMap by now, so after a failure
      // it should not be taken as unchanged.
      if (table[param::kChannelMask] == 0 || table[param::kCeMask] == 0) Fail(kStatusCheckFailed, 1);
      // The drive wants a full sector although two bytes carry the map. Masks of 0x0F and 0x03 go
      // out as 0F 03 followed by 510 zeros.
      std::array<std::uint8_t, 512> map{};
      map[0] = table[param::kChannelMask];
      map[1] = table[param::kCeMask];
      d.Write(pt::kLoadParameters, map, pt::kChCeMap);
      return PretestResult{1};
    });
  });
}

VORLANE_EXPORT PretestResult _QrvPtestTranDriveSettingTableToParamTable(DriveHandle* h,
                                                                        const std::uint8_t* driveSettingTable,
                                                                        std::uint8_t* parameterTable, Status* status) {
  return RunEntry(__func__, status, [&] {
    auto setting = FixedBuffer(driveSettingTable, kDriveSettingBytes, 2);
    auto table = ParameterTable(parameterTable, 3);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      // The geometry comes from the drive itself, so the table matches the flash that is fitted as
      // well as the setting. This step comes before the entries that call FBlocksOf, which refuse
      // a table without an F-block count.
      BuildParameterTable(setting, ReadGeometry(d), table);
      // The drive gets the same bytes the caller keeps. Later entries that change the caller's
      // table do not all send it again, so the two copies can differ afterwards.
      d.Write(pt::kLoadParameters, table, pt::kParameterTable);
      return PretestResult{1};
    });
  });
}

VORLANE_EXPORT PretestResult _QrvPtestSetCardMode(DriveHandle* h, const std::uint8_t* cardMode, std::uint32_t sectors,
                                                  Status* status) {
  return RunEntry(__func__, status, [&] {
    auto block = SectorBuffer(cardMode, sectors, kMaxCardModeSectors, 2, 3);
    // The count is tested first, so the signature is looked for only in a block of at least 1024
    // bytes.
    Require(sectors >= 2 && HasParameterSignature(block), 2);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      d.Write(pt::kLoadParameters, block, pt::kCardMode);
      return PretestResult{1};
    });
  });
}

VORLANE_EXPORT PretestResult _QrvPtestTranRTC(DriveHandle* h, const std::uint8_t* parameterTable, Status* status) {
  return RunEntry(__func__, status, [&] {
    ParameterTable(parameterTable, 2);
    // The drive's real-time clock takes the wall time, not the station's tick count.
    const auto seconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    return Library().WithDrive(h, [&](PretestDrive& d) {
      // The 64-bit second count is split over two command words, low half first: 0x100000005 would
      // go out as 5 and then 1. Both halves are needed for times past the 32-bit range.
      d.NonData(pt::kSetClock, static_cast<std::uint32_t>(seconds), static_cast<std::uint32_t>(seconds >> 32));
      return PretestResult{1};
    });
  });
}

VORLANE_EXPORT PretestResult _QrvPtestTranAdj(DriveHandle* h, std::uint8_t* adjustment, std::uint8_t* parameterTable,
                                              const std::uint8_t* driveSettingTable, Status* status) {
  // Despite taking a parameter and a setting table, this only reads from the drive; neither table
  // is sent or changed.
  return RunEntryWithDieBlock(__func__, status, [&] {
    auto out = FixedBuffer(adjustment, kAdjustmentBytes, 2);
    ParameterTable(parameterTable, 3);
    RequirePointer(driveSettingTable, 4);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      // The full answer lands in the caller's buffer before it is judged, so it is there for
      // inspection after a failure too.
      d.ReadArea(pt::kAreaAdjustment, out);
      const auto map = AdjustmentDieMap(out);
      // As in the connectivity test, the die marks must be in the status before the check below
      // can end the call. A die that is merely absent neither gets a mark nor fails the step.
      WriteFailedDies(status, map);
      if (std::any_of(map.begin(), map.end(), [](std::uint8_t b) { return b == pt::kDieFailed; }))
        Fail(kStatusCheckFailed, 1);
      return PretestResult{1};
    });
  });
}

VORLANE_EXPORT PretestResult _QRVPtestShallowEraseFix(DriveHandle* h, std::uint8_t* result,
                                                      const std::uint8_t* parameterTable, Status* status) {
  return RunEntry(__func__, status, [&] {
    auto out = FixedBuffer(result, 1024, 2);
    ParameterTable(parameterTable, 3);
    // Nested in the RunEntry above, which supplies the entry's name and status; the helper itself
    // knows neither.
    return ReadAreaEntry(h, pt::kAreaShallowErase, out);
  });
}

VORLANE_EXPORT PretestResult _QrvPtestDistinguishGrade(DriveHandle* h, std::uint8_t* grade, std::uint32_t sectors,
                                                       const std::uint8_t* parameterTable, Status* status) {
  return RunEntry(__func__, status, [&] {
    auto out = SectorBuffer(grade, sectors, 4, 2, 3);
    // Together with the limit of 4 given to SectorBuffer, this accepts one size only. A smaller
    // buffer would pass the limit but not hold the whole grade area.
    Require(sectors == 4, 3);
    ParameterTable(parameterTable, 4);
    return ReadAreaEntry(h, pt::kAreaGrade, out);
  });
}

VORLANE_EXPORT PretestResult _QrvPtestChkProgTime(DriveHandle* h, std::uint8_t* programTime, std::uint32_t sectors,
                                                  const std::uint8_t* parameterTable, Status* status) {
  return RunEntry(__func__, status, [&] {
    auto out = SectorBuffer(programTime, sectors, 2, 2, 3);
    // As with the grade entry, the limit alone would let a one-sector buffer through, so the exact
    // count is required as well.
    Require(sectors == 2, 3);
    ParameterTable(parameterTable, 4);
    return ReadAreaEntry(h, pt::kAreaProgramTime, out);
  });
}

VORLANE_EXPORT PretestResult _QRVPtestProgramDummyAll(DriveHandle* h, const std::uint8_t* driveSettingTable,
                                                      const std::uint8_t* parameterTable, Status* status) {
  return RunEntry(__func__, status, [&] {
    // Both tables are required to be present, but the command carries no data and the drive works
    // from what it already holds.
    RequirePointer(driveSettingTable, 2);
    ParameterTable(parameterTable, 3);
    return NonDataEntry(h, pt::kProgramDummy);
  });
}

VORLANE_EXPORT PretestResult _QrvPtestGetFlashId(DriveHandle* h, std::uint8_t* flashIds, std::uint32_t sectors,
                                                 Status* status) {
  // The same forwarding as for the drive information: the scope covers the nested entry, which
  // does the checks and fills the status.
  const EntryScope scope(__func__);
  return _QrvDataInVendorCmdReadFlashId(h, flashIds, sectors, status);
}

// ---------------------------------------------------------------- system blocks and RDT report

VORLANE_EXPORT PretestResult _QrvPtestDumpSysBlock(DriveHandle* h, std::uint8_t* connectivity,
                                                   std::uint8_t* systemBlockDump, std::uint8_t* ispBlockDump,
                                                   std::uint8_t* systemArea, std::uint8_t* badInfoBlock,
                                                   std::uint8_t* flags, Status* status) {
  return RunEntry(__func__, status, [&] {
    auto summary = FixedBuffer(connectivity, pt::kSummaryBytes, 2);
    // The two large buffers take their length from the area definitions. No count comes with the
    // pointers, so the caller must provide exactly as much as those definitions say.
    auto system = FixedBuffer(systemBlockDump, pt::AreaOf(pt::kAreaSystemBlocks).bytes, 3);
    auto isp = FixedBuffer(ispBlockDump, pt::AreaOf(pt::kAreaIspBlock).bytes, 4);
    auto area = FixedBuffer(systemArea, kSystemAreaBytes, 5);
    auto badInfo = FixedBuffer(badInfoBlock, kBadInfoBytes, 6);
    RequirePointer(flags, 7);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      // All six buffers were checked above, so a bad argument is found before the first of the
      // five reads. A read that fails midway leaves the earlier buffers filled and the flags byte
      // unset.
      d.ReadArea(pt::kAreaSystemSummary, summary);
      d.ReadArea(pt::kAreaSystemBlocks, system);
      d.ReadArea(pt::kAreaIspBlock, isp);
      // The caller's buffer is 256 bytes, half a sector, so the area is read into a full local
      // sector and the first half copied out. Reading straight into the buffer would not give a
      // whole sector.
      std::array<std::uint8_t, 512> sector{};
      d.ReadArea(pt::kAreaSystemArea, sector);
      std::copy_n(sector.begin(), area.size(), area.begin());
      // This block and the flags byte are the input of _QrvPtestRefRTLastBad, which looks at the
      // list only when the flags say there is one.
      d.ReadArea(pt::kAreaBadInfo, badInfo);
      *flags = summary[pt::kSummaryFlags];
      return PretestResult{1};
    });
  });
}

VORLANE_EXPORT PretestResult _QrvPtestRefRTLastBad(DriveHandle* h, std::uint32_t flags, std::uint8_t* badInfoBlock,
                                                   const std::uint8_t* connectivity, const std::uint8_t* systemBlockDump,
                                                   const std::uint8_t* driveSettingTable,
                                                   std::uint8_t* totalBlockStatus, Status* status) {
  return RunEntry(__func__, status, [&] {
    // The flags are a single byte from the system summary, passed in a 32-bit argument; a larger
    // value cannot have come from there.
    Require(flags <= 0xFF, 2);
    auto badInfo = FixedBuffer(badInfoBlock, kBadInfoBytes, 3);
    RequirePointer(connectivity, 4);
    RequirePointer(systemBlockDump, 5);
    RequirePointer(driveSettingTable, 6);
    auto total = FixedBuffer(totalBlockStatus, pt::kBlockStatusBytes, 7);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      // Blocks that went bad while the drive was in use count as bad from now on.
      std::vector<std::uint8_t> runtime(pt::kBlockStatusBytes);
      // The drive's own list is read into a scratch buffer and merged into the caller's total, so
      // the total's earlier marks take part in the result and must be initialised by the caller.
      d.ReadArea(pt::kAreaRuntimeBad, runtime);
      MergeBlockStatus(runtime, total);
      // A drive produced before lists the bad blocks of that run (pt::BadInfo).
      if (flags & pt::kSummaryInfoBlock) {
        // The count is a 16-bit value from the drive and may be anything up to 65535. Cutting it
        // to the list's capacity keeps the loop inside the block.
        const std::size_t count = std::min<std::size_t>(LoadLe16(badInfo, pt::kBadInfoCount), pt::kBadInfoMaxEntries);
        for (std::size_t i = 0; i < count; ++i) {
          const std::size_t at = pt::kBadInfoList + i * pt::kBadInfoEntryBytes;
          // The list numbers dies straight through, while the status index wants channel and CE:
          // die 6 becomes channel 1, CE 2.
          const std::uint32_t f = LoadLe16(badInfo, at + pt::kBadInfoFBlock), die = badInfo[at + pt::kBadInfoDie],
                              plane = badInfo[at + pt::kBadInfoPlane];
          // An entry out of range is passed over and does not fail the call, as it would index
          // outside the status buffer. The mark is added with OR, so a block listed twice, or
          // already bad for another reason, keeps its other bits.
          if (f < kMaxFBlocks && die < kDies && plane < 4)
            total[pt::BlockStatusIndex(f, die / 4, die % 4, plane)] |= pt::kBadRuntime;
        }
      }
      return PretestResult{1};
    });
  });
}

VORLANE_EXPORT PretestResult _QrvPtestCheckRDTReport(DriveHandle* h, std::uint8_t* rdtResult,
                                                     std::uint8_t* badBlockStatus, const std::uint8_t* parameterTable,
                                                     const std::uint8_t* seedTable, Status* status) {
  return RunEntry(__func__, status, [&] {
    auto report = FixedBuffer(rdtResult, kRdtResultBytes, 2);
    auto bad = FixedBuffer(badBlockStatus, pt::kBlockStatusBytes, 3);
    ParameterTable(parameterTable, 4);
    // A missing seed table has its own failure code here and is not reported as a bad argument, so
    // the station can tell it from the other RDT failures.
    if (seedTable == nullptr) Fail(kStatusCheckFailed, kRdtSeedTableError);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      // Every way the report cannot be read is one failure for the station: the read.
      std::array<std::uint8_t, 512> head{};
      // Only the first sector is fetched at this stage, enough to see whether a report exists at
      // all before the whole area is read.
      try {
        d.ReadArea(pt::kAreaRdtReport, head);
      } catch (const EntryFailure&) {
        // Whatever the drive's failure was, it is replaced by the one read code; the original
        // cause is not passed on.
        Fail(kStatusCheckFailed, kRdtReadFailed);
      }
      // A drive without the tag ends here, with the caller's report and bad-block buffers
      // untouched.
      if (!vorlane::platform::HasText(head, kRdtTagAt, "RDT@")) Fail(kStatusCheckFailed, kRdtNoReport);
      try {
        // Reads the area again from its start, since the caller is to have the complete report,
        // first sector included.
        d.ReadArea(pt::kAreaRdtReport, report);
      } catch (const EntryFailure&) {
        Fail(kStatusCheckFailed, kRdtReadFailed);
      }
      // The total may be larger than the number of entries the area can hold: with 5000 failures,
      // 4096 entries are looked at. Failures in the report do not fail this call; they become
      // marks in the bad-block status.
      const std::size_t entries = std::min<std::size_t>(LoadLe16(report, kRdtTotalFails), kRdtMaxEntries);
      for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t at = kRdtEntries + i * kRdtEntryBytes;
        // The die byte packs both numbers: 0x21 is channel 2, CE 1. Only the low four bits of the
        // plane byte are used.
        const std::uint32_t channel = report[at + kRdtEntryDieAt] >> 4, ce = report[at + kRdtEntryDieAt] & 0x0F,
                            plane = report[at + kRdtEntryPlaneAt] & 0x0F;
        const std::uint32_t block = LoadLe16(report, at + kRdtEntryBlockAt);
        // Each index is checked before use, so an entry with blank or odd content is skipped and
        // the remaining ones still count.
        if (channel < 4 && ce < 4 && plane < 4 && block < kMaxFBlocks)
          bad[pt::BlockStatusIndex(block, channel, ce, plane)] |= pt::kBadRuntime;
      }
      return PretestResult{1};
    });
  });
}

// ---------------------------------------------------------------- bad blocks

VORLANE_EXPORT PretestResult _QrvPtestScanEraseBadBlock(DriveHandle* h, std::uint8_t* eraseBadStatus,
                                                        std::uint32_t eraseSectors, std::uint8_t* totalBlockStatus,
                                                        std::uint32_t totalSectors,
                                                        const std::uint8_t* driveSettingTable, Status* status) {
  return RunEntry(__func__, status, [&] {
    auto erase = SectorBuffer(eraseBadStatus, eraseSectors, kMaxStatusSectors, 2, 3);
    auto total = SectorBuffer(totalBlockStatus, totalSectors, kMaxStatusSectors, 4, 5);
    RequirePointer(driveSettingTable, 6);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      // The needed length depends on the drive's F-block count, so the buffers can be measured
      // only once the drive is open. Both are checked before the scan starts, so a short buffer
      // does not cost a scan.
      const std::size_t bytes = BlockStatusBytes(ReadGeometry(d).fblocks);
      Require(erase.size() >= bytes, 3);
      Require(total.size() >= bytes, 5);
      // The scan must finish before the area is read: the area holds its result, and reading first
      // would return what was there before.
      d.NonData(pt::kScanBlocks, pt::kScanErase);
      d.ReadArea(pt::kAreaEraseBad, erase.first(bytes));
      // The erase result stays separate in its own buffer and is also merged into the running
      // total. Both are cut to the F-blocks of this drive, so the tail of a larger buffer is not
      // filled.
      MergeBlockStatus(erase.first(bytes), total);
      return PretestResult{1};
    });
  });
}

VORLANE_EXPORT PretestResult _QrvPtestScanOrgBadBlock(DriveHandle* h, std::uint8_t* orgBadStatus, std::uint32_t sectors,
                                                      const std::uint8_t* driveSettingTable, Status* status) {
  return RunEntry(__func__, status, [&] {
    auto original = SectorBuffer(orgBadStatus, sectors, kMaxStatusSectors, 2, 3);
    RequirePointer(driveSettingTable, 4);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      // As with the erase scan, the size is known only from the drive. There is no total buffer
      // here: the original marks reach the total in _QrvPtestGenBadBlockBitMap.
      const std::size_t bytes = BlockStatusBytes(ReadGeometry(d).fblocks);
      Require(original.size() >= bytes, 3);
      // Same scan command as for erase, with the other argument, and a different result area to
      // read afterwards.
      d.NonData(pt::kScanBlocks, pt::kScanOriginal);
      d.ReadArea(pt::kAreaOriginalBad, original.first(bytes));
      return PretestResult{1};
    });
  });
}

VORLANE_EXPORT PretestResult _QrvPtestGenBadBlockBitMap(const std::uint8_t* parameterTable,
                                                        const std::uint8_t* orgBadStatus, std::uint32_t orgBadSectors,
                                                        const std::uint8_t* eraseBadStatus,
                                                        std::uint32_t eraseBadSectors,
                                                        const std::uint8_t* programBadStatus,
                                                        std::uint32_t programBadSectors,
                                                        std::uint8_t* totalBlockStatus,
                                                        std::uint32_t totalStatusSectors, std::uint8_t* bitMap,
                                                        std::uint32_t bitMapSectors, Status* status) {
  return RunEntry(__func__, status, [&] {
    // Without a drive handle the argument positions start at 1 with the table. The F-block count
    // is taken first because the four status buffers are measured against it.
    const std::uint32_t f = FBlocksOf(ParameterTable(parameterTable, 1), 1);
    auto original = StatusBuffer(orgBadStatus, orgBadSectors, f, 2, 3);
    auto erase = StatusBuffer(eraseBadStatus, eraseBadSectors, f, 4, 5);
    auto program = StatusBuffer(programBadStatus, programBadSectors, f, 6, 7);
    auto total = StatusBuffer(totalBlockStatus, totalStatusSectors, f, 8, 9);
    // The limit of two sectors and the kBitMapBytes minimum below bound the map from both sides.
    auto map = SectorBuffer(bitMap, bitMapSectors, 2, 10, 11);
    Require(map.size() >= kBitMapBytes, 11);
    // Entries without a drive handle make this call once their arguments have passed, where the
    // others would enter WithDrive.
    Library().AnnounceToThreadDrive();
    const std::size_t bytes = BlockStatusBytes(f);
    // The merge comes before the bit map, which is made from the total alone; a source merged
    // later would be missing from it. Cutting each span to the same length lets the caller's
    // buffers differ in size. The total is changed for the caller as well.
    for (auto part : {original, erase, program}) MergeBlockStatus(part.first(bytes), total.first(bytes));
    GenerateBitMap(total, f, map);
    return PretestResult{1};
  });
}

VORLANE_EXPORT PretestResult _QrvPtestCalBadBlockCnt(const std::uint8_t* blockStatus, std::uint32_t sectors,
                                                     std::uint8_t* countInfo, std::uint32_t countSectors,
                                                     Status* status) {
  return RunEntry(__func__, status, [&] {
    // No parameter table is passed, so there is no F-block count to cut by: the whole buffer as
    // the caller sized it goes into the count.
    auto statusBytes = SectorBuffer(blockStatus, sectors, kMaxStatusSectors, 1, 2);
    auto count = SectorBuffer(countInfo, countSectors, 4, 3, 4);
    Require(count.size() >= kCountInfoBytes, 4);
    Library().AnnounceToThreadDrive();
    CountBadBlocks(statusBytes, count);
    return PretestResult{1};
  });
}

VORLANE_EXPORT PretestResult _QrvPtestSetSystemBlockAndBoundaryBlock(DriveHandle* h,
                                                                     const std::uint8_t* driveSettingTable,
                                                                     std::uint8_t* parameterTable,
                                                                     std::uint8_t* totalBlockStatus,
                                                                     std::uint32_t totalSectors, Status* status) {
  return RunEntry(__func__, status, [&] {
    RequirePointer(driveSettingTable, 2);
    auto table = ParameterTable(parameterTable, 3);
    const std::uint32_t f = FBlocksOf(table, 3);
    auto total = StatusBuffer(totalBlockStatus, totalSectors, f, 4, 5);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      // The map is made afresh from the total status and not taken from the caller, so blocks
      // marked since the last bit map are respected when the system blocks are chosen.
      std::array<std::uint8_t, kBitMapBytes> map{};
      GenerateBitMap(total, f, map);
      // If no fitting blocks are found, the call ends before the table is loaded, and the drive
      // keeps the parameters it had.
      if (!ChooseSystemBlocks(map, f, table)) Fail(kStatusCheckFailed, 1);
      // The chosen blocks are stored in the table, so the drive must receive it again; the copy it
      // got when the table was built lacks them.
      d.Write(pt::kLoadParameters, table, pt::kParameterTable);
      return PretestResult{1};
    });
  });
}

VORLANE_EXPORT PretestResult _QrvPtestGenDiffAddrTable(DriveHandle* h, const std::uint8_t* driveSettingTable,
                                                       std::uint8_t* parameterTable,
                                                       const std::uint8_t* totalBlockStatus, const std::uint8_t* bitMap,
                                                       std::uint8_t* fullDiffAddr, std::uint8_t* diffAddr,
                                                       Status* status) {
  return RunEntry(__func__, status, [&] {
    RequirePointer(driveSettingTable, 2);
    auto table = ParameterTable(parameterTable, 3);
    const std::uint32_t f = FBlocksOf(table, 3);
    // This signature carries no counts, so the required length follows from the table's F-block
    // count, and the caller's buffer must really be that long.
    auto total = FixedBuffer(totalBlockStatus, BlockStatusBytes(f), 4);
    RequirePointer(bitMap, 5);
    auto full = FixedBuffer(fullDiffAddr, kDiffFullBytes, 6);
    auto diff = FixedBuffer(diffAddr, kDiffBytes, 7);
    // Keeps the plane count usable for the table builder: 0 in the table becomes 1, and 9 becomes
    // 4.
    const std::uint32_t planes = std::clamp<std::uint32_t>(table[param::kPlanes], 1, 4);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      // Both tables are made in one pass, but only the shorter one goes to the drive. The full one
      // stays with the caller.
      BuildDiffAddrTables(total, f, planes, full, diff);
      d.WriteArea(pt::kAreaDiffAddr, diff);
      return PretestResult{1};
    });
  });
}

VORLANE_EXPORT PretestResult _QrvPtestSetDiskCapacity(DriveHandle* h, const std::uint8_t* driveSettingTable,
                                                      std::uint8_t* parameterTable, const std::uint8_t* bitMap,
                                                      std::uint32_t bitMapSectors, Status* status) {
  return RunEntryWithDieBlock(__func__, status, [&] {
    RequirePointer(driveSettingTable, 2);
    auto table = ParameterTable(parameterTable, 3);
    const std::uint32_t f = FBlocksOf(table, 3);
    auto map = SectorBuffer(bitMap, bitMapSectors, 2, 4, 5);
    Require(map.size() >= kBitMapBytes, 5);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      // Good F-blocks are whatever the bit map does not mark: with 1024 F-blocks and 24 bad, 1000
      // are good. The map must therefore be up to date with the total status.
      const std::uint32_t good = f - BadFBlocksOf(map, f);
      const std::uint32_t minimum = LoadLe16(table, param::kMinGood);
      // The counts go into the die block as soon as they are known: the run reads them
      // whether the call passes or fails.
      std::array<std::uint8_t, kDieBlockSize> die{};
      // In this entry the die block carries counts instead of die marks: good at byte 0, the
      // minimum at 2, later bad blocks at 4, each 16 bits little-endian. A good count of 1000 is
      // stored as E8 03.
      StoreLe16(die, 0, static_cast<std::uint16_t>(good));
      StoreLe16(die, 2, static_cast<std::uint16_t>(minimum));
      WriteDieBlock(status, die);
      // User capacity: the good F-blocks over every die and plane, one block in eight
      // kept back for the firmware's own use.
      const std::uint64_t dies = std::uint64_t{table[param::kChannels]} * table[param::kCes];
      // The multiplication is done in 64 bits from the first factor on, because the later product
      // with dies and F-blocks passes the 32-bit range easily.
      const std::uint64_t blockBytes = std::uint64_t{LoadLe16(table, param::kPagesPerBlock)} *
                                       LoadLe16(table, param::kPageSize) * table[param::kPlanes];
      // With 1000 good F-blocks, 8 dies and 256 pages of 16384 bytes on 4 planes, blockBytes is
      // 16777216 and the total 262144000 sectors; an eighth is 32768000, and seven of those give
      // 229376000. Dividing first drops any remainder, so the result is a multiple of 7 sectors.
      const std::uint64_t sectors = std::uint64_t{good} * dies * blockBytes / 512 / 8 * 7;
      std::array<std::uint8_t, 512> record{};
      StoreLe32(record, pt::kCapacityGood, good);
      StoreLe32(record, pt::kCapacityMinimum, minimum);
      StoreLe64(record, pt::kCapacitySectors, sectors);
      // The record must be written before it is read back, since the drive's answer builds on it.
      // The read replaces the local copy, which is why the table below is filled from the
      // variables and not from the record.
      d.WriteArea(pt::kAreaCapacity, record);
      d.ReadArea(pt::kAreaCapacity, record);  // the firmware adds the blocks it saw go bad
      StoreLe16(die, 4, static_cast<std::uint16_t>(LoadLe32(record, pt::kCapacityLaterBad)));
      // Writes the whole block a second time, now with the later bad count added to the two
      // numbers already reported.
      WriteDieBlock(status, die);
      // Checked last, so a drive with too few good blocks has still reported all three counts. The
      // capacity record has been written by then, but the caller's table is left without good
      // count and capacity.
      if (good < minimum) Fail(kStatusCheckFailed, 1);
      StoreLe32(table, param::kGoodBlocks, good);
      StoreLe64(table, param::kCapacitySectors, sectors);
      return PretestResult{1};
    });
  });
}

// ---------------------------------------------------------------- firmware

VORLANE_EXPORT PretestResult _QrvPtestDownloadMpisp(DriveHandle* h, const std::uint8_t* mpispImage,
                                                    std::uint32_t sectors, Status* status) {
  return RunEntry(__func__, status, [&] {
    auto image = SectorBuffer(mpispImage, sectors, kMaxMpispSectors, 2, 3);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      // The controller takes the MP firmware only from its ROM: a running firmware is
      // sent back there first, as the station's own packet download does.
      const std::uint8_t mode = d.RunMode();
      // Any mode other than 1 or 2 is taken as the ROM waiting for firmware, and the switch
      // command is left out.
      if (mode == 1 || mode == 2) {
        CheckControllerResult(d.Controller().VendorCommand01(true), vorlane::device::kSubCodeMode01);
      }
      // The image goes out in chunks of kMpispChunkSectors. An error is turned into a failure with
      // the write's own sub-code, so it can be told from a failed switch to the ROM.
      CheckControllerResult(
          d.Controller().WriteDataChunked(image, static_cast<std::uint32_t>(image.size()), kMpispChunkSectors, 0),
          vorlane::device::kSubCodeWriteData);
      // Delivery alone does not count: the entry passes only if the drive now reports that the MP
      // firmware is running.
      d.RequireRunMode(1);
      return PretestResult{1};
    });
  });
}

VORLANE_EXPORT PretestResult _QrvPtestDownloadIsp(DriveHandle* h, const std::uint8_t* ispImage, std::uint32_t sectors,
                                                  const std::uint8_t* parameterTable,
                                                  const std::uint8_t* driveSettingTable, Status* status) {
  return RunEntry(__func__, status, [&] {
    auto image = SectorBuffer(ispImage, sectors, kMaxIspSectors, 2, 3);
    ParameterTable(parameterTable, 4);
    RequirePointer(driveSettingTable, 5);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      // The production image is accepted only from the MP firmware, so _QrvPtestDownloadMpisp must
      // have run first. On success the drive is in mode 2, and repeating this call is then refused
      // here.
      d.RequireRunMode(1);
      DownloadProductionFirmware(d, image);
      return PretestResult{1};
    });
  });
}

VORLANE_EXPORT PretestResult _QrvPtestResetDrive(DriveHandle* h, std::uint32_t mode, Status* status) {
  return RunEntry(__func__, status, [&] {
    // Zero is the one reset mode accepted, so a caller with another value learns of it before the
    // drive is touched.
    Require(mode == 0, 2);
    return NonDataEntry(h, pt::kReset, mode);
  });
}

VORLANE_EXPORT PretestResult _QrvPtestWriteMpInfo(DriveHandle* h, const std::uint8_t* mpInfoBlock, std::uint32_t sectors,
                                                  const std::uint8_t* parameterTable, Status* status) {
  return RunEntry(__func__, status, [&] {
    auto block = SectorBuffer(mpInfoBlock, sectors, kMpInfoBytes / 512, 2, 3);
    // Exactly 16 sectors: SectorBuffer limits the count from above, and this line rejects anything
    // shorter, since the controller's command takes the full block.
    Require(block.size() == kMpInfoBytes, 3);
    ParameterTable(parameterTable, 4);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      d.Write(kMpInfoSubCode, block);
      return PretestResult{1};
    });
  });
}

// ---------------------------------------------------------------- information block

VORLANE_EXPORT PretestResult _QrvPtestCalculateInfoBlockBufSize(
    std::uint32_t* infoBlockSectors, std::uint16_t* dataTypeBytes, const std::uint8_t* parameterTable,
    const std::uint8_t* parameterArea, std::uint32_t bootIspBytes, std::uint32_t parameterSectors,
    std::uint32_t seedTableBytes, std::uint32_t orgBadSectors, std::uint32_t eraseBadSectors,
    std::uint32_t programBadSectors, std::uint32_t totalStatusSectors, std::uint32_t bitMapSectors,
    std::uint32_t diffAddrSectors, std::uint32_t infoWorkSectors, std::uint32_t rdtResultSectors,
    std::uint32_t core0Sectors, std::uint32_t core1Sectors, Status* status) {
  return RunEntry(__func__, status, [&] {
    RequirePointer(infoBlockSectors, 1);
    RequirePointer(dataTypeBytes, 2);
    // The F-block count itself is not needed; the call proves that the table was really built
    // before an information block is planned around it.
    FBlocksOf(ParameterTable(parameterTable, 3), 3);
    RequirePointer(parameterArea, 4);
    Require(bootIspBytes <= 0x100000, 5);
    // The limits from here on mirror those of the build entry, so sizes accepted here are not
    // turned down there for being too large.
    Require(parameterSectors >= 2 && parameterSectors <= 4, 6);
    Require(seedTableBytes <= 0x10000, 7);
    Require(bitMapSectors >= 2 && bitMapSectors <= 4, 12);
    Require(diffAddrSectors <= 0x100, 13);
    Require(infoWorkSectors <= 0x100, 14);
    Require(rdtResultSectors <= 0x500, 15);
    Require(core0Sectors <= kMaxIspSectors, 16);
    Require(core1Sectors <= kMaxIspSectors, 17);
    // The two firmware cores are planned as one section: 100 and 60 sectors give 161.
    const InfoSizes sizes{bootIspBytes,
                          parameterSectors,
                          seedTableBytes,
                          {orgBadSectors, eraseBadSectors, programBadSectors, totalStatusSectors},
                          bitMapSectors,
                          diffAddrSectors,
                          infoWorkSectors,
                          rdtResultSectors,
                          // each core's length was cut to whole sectors; room for the tails
                          core0Sectors + core1Sectors + 1};
    CheckInfoSizes(sizes, 8);
    Library().AnnounceToThreadDrive();
    // The section list is the same one the build entry uses, without data, so the size told to the
    // caller is the size the build will need.
    const auto sections = InfoSections(sizes);
    // Kept in 64 bits until it has been compared with the limit, so that narrowing cannot hide a
    // block that is too large. Both outputs are written only after that check, the second being
    // the directory's size in bytes.
    const std::uint64_t sectors = InfoBlockSectors(sections);
    if (sectors > kMaxInfoSectors) Fail(kStatusCheckFailed, 1);  // larger than the drive keeps
    *infoBlockSectors = static_cast<std::uint32_t>(sectors);
    *dataTypeBytes = static_cast<std::uint16_t>(sections.size() * kInfoDirectoryEntryBytes);
    return PretestResult{1};
  });
}

VORLANE_EXPORT PretestResult _QrvPtestGenInfoBlockBuf(
    std::uint8_t* dataType, const std::uint8_t* parameterArea, std::uint8_t* infoBlock, std::uint32_t infoBlockSectors,
    const std::uint8_t* bootImage, std::uint32_t bootIspBytes, std::uint8_t* parameterTable,
    std::uint32_t parameterSectors, const std::uint8_t* seedTable, std::uint32_t seedTableBytes,
    const std::uint8_t* orgBadStatus, std::uint32_t orgBadSectors, const std::uint8_t* eraseBadStatus,
    std::uint32_t eraseBadSectors, const std::uint8_t* programBadStatus, std::uint32_t programBadSectors,
    const std::uint8_t* totalBlockStatus, std::uint32_t totalStatusSectors, const std::uint8_t* bitMap,
    std::uint32_t bitMapSectors, const std::uint8_t* diffAddrTable, std::uint32_t diffAddrSectors,
    std::uint8_t* infoWork, std::uint32_t infoWorkSectors, const std::uint8_t* rdtResult,
    std::uint32_t rdtResultSectors, const std::uint8_t* ispImage, std::uint32_t ispSectors, Status* status) {
  return RunEntry(__func__, status, [&] {
    // No length comes with this pointer. The buffer must hold the number of directory bytes that
    // _QrvPtestCalculateInfoBlockBufSize returned.
    RequirePointer(dataType, 1);
    auto area = FixedBuffer(parameterArea, 256, 2);
    auto block = SectorBuffer(infoBlock, infoBlockSectors, kMaxInfoSectors, 3, 4);
    Require(bootIspBytes <= 0x100000, 6);
    // A boot image may be left out, but then its length must be zero; a null pointer with a length
    // would be read when the block is built. The seed table follows the same rule.
    Require(bootIspBytes == 0 || bootImage != nullptr, 5);
    auto table = ParameterTable(parameterTable, 7);
    FBlocksOf(table, 7);
    Require(parameterSectors >= 2 && parameterSectors <= 4, 8);
    Require(seedTableBytes <= 0x10000, 10);
    Require(seedTableBytes == 0 || seedTable != nullptr, 9);
    // Takes the pointer as const, so the sections that are only read come out as read-only spans.
    // The work area is checked directly instead, because this entry writes to it.
    const auto part = [](const std::uint8_t* data, std::uint32_t sectors, std::uint32_t max, int p, int c) {
      return SectorBuffer(data, sectors, max, p, c);
    };
    auto original = part(orgBadStatus, orgBadSectors, kMaxStatusSectors, 11, 12);
    auto erase = part(eraseBadStatus, eraseBadSectors, kMaxStatusSectors, 13, 14);
    auto program = part(programBadStatus, programBadSectors, kMaxStatusSectors, 15, 16);
    auto total = part(totalBlockStatus, totalStatusSectors, kMaxStatusSectors, 17, 18);
    auto map = part(bitMap, bitMapSectors, 4, 19, 20);
    auto diff = part(diffAddrTable, diffAddrSectors, 0x100, 21, 22);
    auto work = SectorBuffer(infoWork, infoWorkSectors, 0x100, 23, 24);
    auto rdt = part(rdtResult, rdtResultSectors, 0x500, 25, 26);
    auto isp = part(ispImage, ispSectors, kMaxIspSectors, 27, 28);
    // The firmware is already one joined image here, so its sector count is used as given, without
    // the extra sector of the size entry.
    const InfoSizes sizes{bootIspBytes,    parameterSectors, seedTableBytes,
                          {orgBadSectors, eraseBadSectors, programBadSectors, totalStatusSectors},
                          bitMapSectors,   diffAddrSectors,  infoWorkSectors,
                          rdtResultSectors, ispSectors};
    std::vector<InfoSection> sections = InfoSections(sizes);
    // The entries stand in the order of InfoSections. The parameter table is cut to the shorter of
    // its real length and its section: a four-sector section cannot make the build read past the
    // table's end.
    const std::span<const std::uint8_t> data[kInfoSectionCount] = {
        {bootImage, bootIspBytes}, table.first(std::min<std::size_t>(table.size(), parameterSectors * 512)),
        area, {seedTable, seedTableBytes}, original, erase, program, total, map, diff, work, rdt, isp};
    // Pairs sizes and data purely by index; there is no check that a section's kind matches its
    // bytes.
    for (std::size_t i = 0; i < sections.size(); ++i) sections[i].data = data[i];
    // The caller's block may be larger than needed but not smaller. This is settled before the
    // work area is cleared or anything is built.
    Require(InfoBlockSectors(sections) <= infoBlockSectors, 4);
    Library().AnnounceToThreadDrive();
    // The work area records where each section went, for the firmware's own use.
    std::fill(work.begin(), work.end(), 0);
    // The work area is itself one of the sections, so it was cleared first: the block is built
    // from zeros there and not from leftovers of an earlier drive.
    if (!BuildInfoBlock(sections, block, std::span<std::uint8_t>(dataType, sections.size() * kInfoDirectoryEntryBytes)))
      Fail(kStatusBadArgument, 3);
    // Only now does the finished block's first sector go into the work buffer. Copying it earlier
    // would feed it into the build. A work area of zero sectors copies nothing.
    std::copy_n(block.begin(), std::min<std::size_t>(512, work.size()), work.begin());
    return PretestResult{1};
  });
}

VORLANE_EXPORT PretestResult _QrvPtestSaveInfoBlock(DriveHandle* h, const std::uint8_t* dataType,
                                                    const std::uint8_t* infoBlock, std::uint32_t infoBlockSectors,
                                                    const std::uint8_t* parameterTable, Status* status) {
  return RunEntry(__func__, status, [&] {
    RequirePointer(dataType, 2);
    auto block = SectorBuffer(infoBlock, infoBlockSectors, kMaxInfoSectors, 3, 4);
    // The block must pass its own integrity check before the first write, so a damaged buffer
    // cannot replace what the drive holds. The directory pointer is only checked for null.
    Require(InfoBlockIntact(block), 3);
    ParameterTable(parameterTable, 5);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      d.WriteArea(pt::kAreaInfoBlock, block);
      return PretestResult{1};
    });
  });
}

VORLANE_EXPORT PretestResult _QrvPtestCompareInfoCheckSum(DriveHandle* h, const std::uint8_t* parameterTable,
                                                          const std::uint8_t* infoBlock, std::uint32_t infoBlockSectors,
                                                          Status* status) {
  return RunEntry(__func__, status, [&] {
    ParameterTable(parameterTable, 2);
    auto block = SectorBuffer(infoBlock, infoBlockSectors, kMaxInfoSectors, 3, 4);
    // The comparison below proves no more than that both copies are equal, so the caller's copy
    // has to be intact for a match to mean anything.
    Require(InfoBlockIntact(block), 3);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      // The stored block comes back a piece at a time and is compared as it comes (a block
      // equal to the intact one is intact): twelve ports check at once, and a whole copy
      // of each block, up to 4 MB, would be held only to be compared. Every piece is read
      // even after a difference, so the drive sees the same commands either way.
      std::vector<std::uint8_t> piece(std::min<std::size_t>(PretestDrive::kAreaPiece, block.size()));
      bool same = true;
      // With a piece of 64 sectors, a block of 150 is read as 64, 64 and 22 sectors. The last part
      // is a shorter view of the same buffer, and the step past the end stops the loop.
      for (std::size_t done = 0; done < block.size(); done += piece.size()) {
        const auto part = std::span(piece).first(std::min(piece.size(), block.size() - done));
        // The offset is given in sectors, so each step must be a whole number of them: in that
        // example the reads start at sectors 0, 64 and 128.
        d.ReadArea(pt::kAreaInfoBlock, part, static_cast<std::uint32_t>(done / 512));
        // Once a difference is found, the short-circuit skips further comparing, but the read
        // above has already been done and goes on for the remaining pieces.
        same = same && std::equal(part.begin(), part.end(), block.begin() + static_cast<std::ptrdiff_t>(done));
      }
      if (!same) Fail(kStatusCheckFailed, 1);
      return PretestResult{1};
    });
  });
}
