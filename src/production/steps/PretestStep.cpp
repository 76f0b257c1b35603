// The pretest: the controller's ROM, power chip and GPIO, the system block read back,
// SRAM and flash connectivity, the channel/CE map, the parameter table and card mode,
// the flash configuration, the clock, and the optional grade, shallow-erase, adjustment,
// RDT-result and program-speed checks; then the bad-block stage, whose result is the
// pretest's.

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

#include "config/ConfigRecord.h"
#include "config/FlashDatabase.h"
#include "device/binding/VendorDll.h"
#include "platform/ByteOrder.h"
#include "production/flow/InitQrvDiskThread.h"
#include "production/steps/StepSupport.h"
#include "production/rdt/RDTDecode.h"
#include "protocol/PretestCommands.h"

namespace vorlane::production {
namespace {

namespace pt = vendor::pretest;

// Size of each drive-info block read here. The assertion further down ties the run record's copy
// to the same size, so the offsets below fit both.
constexpr std::size_t kDriveInfoSize = 1024;
// Byte offsets into the drive-info block. The program unit is read as a 16-bit little-endian word,
// the others as single bytes.
constexpr std::size_t kChannelMaskAt = 16, kCeMaskAt = 17, kUnitSectorsAt = 67, kProgramUnitAt = 72,
                      kRdtUnitAt = 191;
// Offset into the run's MPInfo table, not into the drive-info block that the offsets above index.
constexpr std::size_t kMPInfoRomTagAt = 0x1011;
constexpr std::uint8_t kRomTagged = 0xAB, kRomUntagged = 0xAC;
constexpr std::uint8_t kMakerMicron = 0x2C;
constexpr std::uint8_t kFlashTypeB16 = 5, kFlashTypeB17 = 7;
constexpr std::size_t kGradeBufferSize = pt::AreaOf(pt::kAreaGrade).bytes, kGradeEntriesAt = 1024;
// The program-time entry fills its whole area; the run keeps the first 128 times of it.
constexpr std::size_t kProgramTimeSize = pt::AreaOf(pt::kAreaProgramTime).bytes;
// DoPretest loads one 32-bit time for each ProgramTime entry out of an array of this size, so a
// smaller area would make that loop read past its end.
static_assert(kProgramTimeSize >= sizeof(SlotRunRecord::ProgramTime));
// Every work area holds all that its library entry writes into it: a short one would be
// written past (the entries take a sector count or a fixed size, not the caller's room).
static_assert(sizeof(PretestWork::Rom) >= pt::kRomInfoBytes);
static_assert(sizeof(PretestWork::Gpio) == pt::kGpioBytes);
static_assert(sizeof(PretestWork::Connectivity) == pt::kConnectivityBytes);
static_assert(sizeof(PretestWork::Adjustment) == pt::AreaOf(pt::kAreaAdjustment).bytes);
static_assert(sizeof(PretestWork::CardMode) == pt::kCardModeMaxBytes);
static_assert(sizeof(SlotRunRecord::ShallowEraseResult) == pt::AreaOf(pt::kAreaShallowErase).bytes);
static_assert(sizeof(SlotRunRecord::DriveInfo) == kDriveInfoSize);
// Fills the grade entry of a channel/CE position that has no die, which keeps it distinct from the
// zeros of a table that was never filled.
constexpr std::uint8_t kNoDie = 0x58;  // "X"

// Codes of the pretest's own sub-steps (Sub Error, DLL API).
constexpr std::uint8_t kSubRomVersion = 0x23, kDllRomVersion = 0x04;
constexpr std::uint8_t kSubRomCodeTag = 0x40, kDllRomCodeTag = 0x2B;
constexpr std::uint8_t kSubPmic = 0x22, kDllPmic = 0x0C;
constexpr std::uint8_t kSubGpio = 0x06, kDllGpio = 0x05;
constexpr std::uint8_t kSubSystemBlock = 0x26, kDllSystemBlock = 0x1F;
constexpr std::uint8_t kSubLastBad = 0x20, kDllLastBad = 0x20;
constexpr std::uint8_t kSubSram = 0x07, kDllSram = 0x06;
constexpr std::uint8_t kSubConnectivity = 0x08, kDllConnectivity = 0x07;
constexpr std::uint8_t kSubChCeMap = 0x09, kDllChCeMap = 0x08;
constexpr std::uint8_t kSubParamTable = 0x0A, kDllParamTable = 0x09;
constexpr std::uint8_t kSubCardMode = 0x0B, kDllCardMode = 0x0A;
constexpr std::uint8_t kSubDriveInfo = 0x25, kDllDriveInfo = 0x1D;
constexpr std::uint8_t kSubChannelMask = 0x29, kSubCeMask = 0x2A;
constexpr std::uint8_t kSubRtc = 0x1F, kDllRtc = 0x0B;
constexpr std::uint8_t kSubGrade = 0x38, kDllGrade = 0x27, kSubGradeMix = 0x39;
constexpr std::uint8_t kSubShallowErase = 0x34, kDllShallowErase = 0x23;
constexpr std::uint8_t kSubAdjustment = 0x0C, kDllAdjustment = 0x0D;
// The report check shares Sub Error 0x20 with the last-bad step; only the DLL code, 0x0E here
// against 0x20 there, tells the two failures apart.
constexpr std::uint8_t kSubRdtReport = 0x20, kDllRdtReport = 0x0E;
constexpr std::uint8_t kSubRdtNoSignature = 0x2C, kSubRdtUnfinished = 0x2B, kSubRdtFailed = 0x21;
constexpr std::uint8_t kSubProgramTime = 0x32, kDllProgramTime = 0x22, kSubProgramSpeed = 0x33;

// Accepts CE 0 alone, CE 0 with exactly one other, or all four. Bit 0 is thus required, and a
// three-CE mask such as 0x07 is refused.
bool ValidCeMask(std::uint8_t mask) {
  return mask == 0x01 || mask == 0x03 || mask == 0x05 || mask == 0x09 || mask == 0x0F;
}

// The leading decimal digits of a short text (0 when there are none).
std::uint32_t DecimalOf(std::span<const char> text) {
  // Leading blanks are skipped and the first non-digit ends the number: "  35MB" gives 35. Text
  // without a leading number gives 0, and as a minimum speed that fails no drive.
  std::uint32_t value = 0;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  // The cast is needed because std::isdigit is undefined for negative values, which a plain char
  // may hold.
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
  return value;
}

// The type comes from the configured part name, not from anything the drive reports.
std::uint8_t FlashTypeOfRun() { return config::FlashTypeFromName(config::ConfigRecordInstance().FlashPartNum); }

}  // namespace

// Runs the steps in a fixed order and stops at the first that fails. The order matters because
// steps feed each other: the system-block dump supplies the last-bad step, connectivity supplies
// the CH/CE map, and the settings become the parameter table that card mode, clock, adjustment and
// the later checks use. Success comes from the bad-block stage, except in a grade-only run, which
// ends earlier.
bool InitQrvDiskThread::DoPretest() {
  SlotRunRecord& r = *Slot;
  RunBuffers& b = r.Buffers;
  const device::VendorDllTable& dll = device::VendorDlls();
  std::uint8_t* status = r.StatusTable();
  vendor::DriveHandle* h = r.DriveHandle;
  // The work areas live on the heap for the length of the pretest, and the owner frees them on
  // every early return. The bad-block stage gets them by reference.
  auto work = std::make_unique<PretestWork>();
  PretestWork& w = *work;
  std::uint8_t* settings = r.DriveSettingTable.data();
  std::uint8_t* params = r.ParamTable.data();

  // The time limit is looked at only between steps, here and at the later calls, so a library call
  // already under way is not cut short by it.
  if (CheckTimeOut()) return false;

  ShowStatus("Check IC ROM", 9, 1);
  w.RomFlags = 0;
  Trace("       <1>QrvPtestReadRomVersion()\r\n");
  if (CallEntry(dll.dll_QrvPtestReadRomVersion, h, w.Rom.data(), SectorsOf(w.Rom), &w.RomFlags, status) == 0)
    return FailDll(kSubRomVersion, kDllRomVersion);
  // The optional second entry gets the same RomFlags byte, so the tests below see the flags as the
  // last call left them.
  if (r.RomCodeTagBound) {
    Trace("       <1.1>QrvPtestRomCodeTag()\r\n");
    if (CallEntry(dll.dll_QrvPtestRomCodeTag, h, &w.RomFlags, params, status) == 0)
      return FailDll(kSubRomCodeTag, kDllRomCodeTag);
  }
  // Bit 0 wins when both bits are set. With neither set, RomCodeTagged and the MPInfo byte keep
  // their earlier values.
  if (w.RomFlags & 0x01) {
    r.RomCodeTagged = 1;
    r.MPInfo[kMPInfoRomTagAt] = kRomTagged;
  } else if (w.RomFlags & 0x02) {
    r.RomCodeTagged = 0;
    r.MPInfo[kMPInfoRomTagAt] = kRomUntagged;
  }

  if (r.SetPMIC) {
    ShowStatus("Set PMIC", 10, 1);
    Trace("       <2>QrvPtestSetPMIC()\r\n");
    if (CallEntry(dll.dll_QrvPtestSetPMIC, h, static_cast<const std::uint8_t*>(params),
                  static_cast<const std::uint8_t*>(r.I2CTable.data()), status) == 0)
      return FailDll(kSubPmic, kDllPmic);
  }

  // A kept report is judged from the system-block dump instead, so DriveKeepsRDTResult switches
  // this check off even with option 3. DownloadMPISP can also turn it off by changing option 3 to
  // 2 and clearing CheckRDTResult.
  const bool checkRdt = DriveKeepsRDTResult == 0 && (r.CheckRDTResult || r.PretestOption == 3);
  // This must come before the GPIO check, because from there on the settings table is handed to
  // one library entry after another and finally turned into the parameter table.
  if (checkRdt) ApplyDriveInfoFlags(std::span<std::uint8_t>(settings, kDriveSettingAreaSize));

  ShowStatus("Check GPIO Setting", 10, 1);
  Trace("       <3>QrvPtestChkGPIOSetting()\r\n");
  if (CallEntry(dll.dll_QrvPtestChkGPIOSetting, h, static_cast<const std::uint8_t*>(settings), w.Gpio.data(),
                SectorsOf(w.Gpio), status) == 0)
    return FailDll(kSubGpio, kDllGpio);

  ShowStatus("Dump System Block", 12, 1);
  Trace("       <4>QrvPtestDumpSysBlock()\r\n");
  // Cleared before the call that reports through it. Bit 0 decides whether a kept report is
  // accepted, and the whole byte goes on to the last-bad step.
  w.SystemBlockFlags = 0;
  if (CallEntry(dll.dll_QrvPtestDumpSysBlock, h, b.ConnectivityResult.data(), b.SystemBlockDump.data(),
                b.IspBlockDump.data(), w.SystemArea.data(), b.BadInfoBlock.data(), &w.SystemBlockFlags, status) == 0)
    return FailDll(kSubSystemBlock, kDllSystemBlock);
  Dump("DumpInfoBlockBuf.bin", b.SystemBlockDump.data(), b.SystemBlockDump.size(), true);
  Dump("DumpISPBlockBuf.bin", b.IspBlockDump.data(), b.IspBlockDump.size(), true);

  // The kept report lies inside the dump just read, so it can be judged only from here on. A bad
  // one ends the pretest before the last-bad step.
  if (DriveKeepsRDTResult || KeepRDTOutsideIsp) {
    Trace("       <5>CheckISPReadRDTResultForRefRDTBad()\r\n");
    if (!CheckISPReadRDTResultForRefRDTBad(w.SystemBlockFlags)) return false;
  }

  ShowStatus("Ref. Last Bad", 13, 1);
  Trace("       <6>QrvPtestRefRTLastBad()\r\n");
  if (CallEntry(dll.dll_QrvPtestRefRTLastBad, h, std::uint32_t{w.SystemBlockFlags}, b.BadInfoBlock.data(),
                static_cast<const std::uint8_t*>(b.ConnectivityResult.data()),
                static_cast<const std::uint8_t*>(b.SystemBlockDump.data()), static_cast<const std::uint8_t*>(settings),
                b.TotalBlockStatus.data(), status) == 0)
    return FailDll(kSubLastBad, kDllLastBad);
  Dump("DumpBadInfoBlockBuf.bin", b.BadInfoBlock.data(), b.BadInfoBlock.size(), true);
  Dump("DumpTotalBlockStatusBuf.bin", b.TotalBlockStatus.data(), b.TotalBlockStatus.size(), true);

  ShowStatus("Check SRAM Test", 15, 1);
  Trace("       <7>QrvPtestSramTest()\r\n");
  if (CallEntry(dll.dll_QrvPtestSramTest, h, status) == 0) return FailDll(kSubSram, kDllSram);

  ShowStatus("Flash Connectivity Test", 20, 1);
  Trace("       <8>QrvPtestFlashConnectivityTest()\r\n");
  if (CallEntry(dll.dll_QrvPtestFlashConnectivityTest, h, static_cast<const std::uint8_t*>(settings),
                w.Connectivity.data(), SectorsOf(w.Connectivity), status) == 0) {
    // The die map is taken before the failure is recorded, as in the CH/CE map and adjustment
    // steps; the other failures of this function do not take it.
    TakeDieMap();
    return FailDll(kSubConnectivity, kDllConnectivity);
  }
  if (CheckTimeOut()) return false;

  ShowStatus("Generate CH/CE Map", 25, 1);
  Trace("       <9>QrvPtestSetChCeMap()\r\n");
  // Turns the connectivity result into the map kept in the parameter table, so it must run after
  // the connectivity test and before the conversion below, which works on the same table.
  if (CallEntry(dll.dll_QrvPtestSetChCeMap, h, static_cast<const std::uint8_t*>(settings),
                static_cast<const std::uint8_t*>(w.Connectivity.data()), params, status) == 0) {
    TakeDieMap();
    return FailDll(kSubChCeMap, kDllChCeMap);
  }

  ShowStatus("Tran Database to ParamTable", 30, 1);
  Trace("       <10>QrvPtestTranDriveSettingTableToParamTable()\r\n");
  if (CallEntry(dll.dll_QrvPtestTranDriveSettingTableToParamTable, h, static_cast<const std::uint8_t*>(settings),
                params, status) == 0)
    return FailDll(kSubParamTable, kDllParamTable);
  Dump("upParamTableBufBysetCardMode.bin", params, kParamTableSize, true);

  ShowStatus("Set Card Mode", 40, 1);
  // The clamp keeps an oversized seed length from running past the seed area. The seed follows
  // directly after the parameter table in the card-mode buffer.
  const std::size_t seedLength = std::min<std::size_t>(r.SeedTableLength, kSeedTableSize);
  std::copy_n(r.ParamTable.begin(), kParamTableSize, w.CardMode.begin());
  std::copy_n(r.SeedTable.begin(), seedLength, w.CardMode.begin() + kParamTableSize);
  // Rounds up to whole 512-byte sectors, since the entry takes a sector count: 4100 bytes become
  // 4608, or 9 sectors, while 4096 stays 4096.
  const std::size_t cardModeBytes = (seedLength + kParamTableSize + 511) / 512 * 512;
  // Dumped before the call, so the exact bytes sent are on record even when the card mode is
  // refused.
  Dump("upSetCardModeBuf.bin", w.CardMode.data(), cardModeBytes, true);
  Trace("       <11>QrvPtestSetCardMode()\r\n");
  if (CallEntry(dll.dll_QrvPtestSetCardMode, h, static_cast<const std::uint8_t*>(w.CardMode.data()),
                static_cast<std::uint32_t>(cardModeBytes / 512), status) == 0)
    return FailDll(kSubCardMode, kDllCardMode);

  if (!r.DoNotCheckFlashConfiguration) {
    Trace("       <12>DoCheckDeviceFlashConfiguration()\r\n");
    if (!DoCheckDeviceFlashConfiguration()) return false;
    if (CheckTimeOut()) return false;
  }

  ShowStatus("Tran RTC", 40, 1);
  Trace("       <13>QrvPtestTranRTC()\r\n");
  if (CallEntry(dll.dll_QrvPtestTranRTC, h, static_cast<const std::uint8_t*>(params), status) == 0)
    return FailDll(kSubRtc, kDllRtc);

  // Both options fail on mixed grades. The grade-only option then ends the pretest with success,
  // skipping all later checks and the bad-block stage, while the mix option carries on.
  if (r.OnlyCheckB1xSameGrade || r.CheckB1xMix) {
    ShowStatus("Check Same Grade", 42, 1);
    if (!DistinguishGrade()) return false;
    if (r.OnlyCheckB1xSameGrade) return true;
  }

  const std::uint32_t makerCode = platform::LoadLe32(r.DriveSettingTable, kSettingMakerCodeAt);
  // All three must hold: the option, the maker code and the flash type. Otherwise the step is
  // skipped without an error.
  if (r.EnShallowEraseChk && makerCode == kMakerMicron && FlashTypeOfRun() == kFlashTypeB16) {
    r.ShallowEraseResult.fill(0);
    ShowStatus("Shallow Erase", 45, 1);
    Trace("       <14>QRVPtestShallowEraseFix()\r\n");
    if (CallEntry(dll.dll_QRVPtestShallowEraseFix, h, r.ShallowEraseResult.data(),
                  static_cast<const std::uint8_t*>(params), status) == 0)
      return FailDll(kSubShallowErase, kDllShallowErase);
    Dump("ShallowEraseFix.bin", r.ShallowEraseResult.data(), r.ShallowEraseResult.size(), true);
  }

  // The setting works as an off switch: zero runs the adjustment, any other value skips it.
  if (platform::LoadLe32(r.DriveSettingTable, kSettingAdjustmentOffAt) == 0) {
    ShowStatus("TranAdj", 50, 1);
    Trace("       <15>QrvPtestTranAdj()\r\n");
    if (CallEntry(dll.dll_QrvPtestTranAdj, h, w.Adjustment.data(), params, static_cast<const std::uint8_t*>(settings),
                  status) == 0) {
      TakeDieMap();
      return FailDll(kSubAdjustment, kDllAdjustment);
    }
  }
  if (CheckTimeOut()) return false;

  if (checkRdt) {
    Trace("       <16>QrvPtestCheckRDTReport()\r\n");
    ShowStatus("Check RDT Result", 52, 1);
    // Set before the call, so the stage already stands when either the library entry or
    // JudgeRDTReport fails.
    r.MajorProcedure = stage::kCheckRDT;
    if (CallEntry(dll.dll_QrvPtestCheckRDTReport, h, b.RDTResult.data(), b.TotalBlockStatus.data(),
                  static_cast<const std::uint8_t*>(params), static_cast<const std::uint8_t*>(r.SeedTable.data()),
                  status) == 0)
      return FailDll(kSubRdtReport, kDllRdtReport);
    Dump("RDT_Result.bin", b.RDTResult.data(), b.RDTResult.size(), true);
    if (!JudgeRDTReport()) return false;
    if (CheckTimeOut()) return false;
  }

  if (r.TestWritePerformance) {
    Trace("       <17>QrvPtestChkProgTime()\r\n");
    ShowStatus("Test Write Performance", 55, 1);
    std::array<std::uint8_t, kProgramTimeSize> times{};
    // The result is tested only after the times are copied, so a failed call still replaces the
    // record's old times. The array starts zeroed, and a time of 0 means no measurement to
    // CheckProgramSpeed.
    const std::uint8_t timed = CallEntry(dll.dll_QrvPtestChkProgTime, h, times.data(), SectorsOf(times),
                                         static_cast<const std::uint8_t*>(params), status);
    for (std::size_t i = 0; i < r.ProgramTime.size(); ++i) r.ProgramTime[i] = platform::LoadLe32(times, i * 4);
    if (timed == 0) return FailDll(kSubProgramTime, kDllProgramTime);
    if (!CheckProgramSpeed()) return false;
  }

  return RunBadBlockStage(w);
}

// Reads the drive info afresh, after the card mode is set, and accepts only a result of exactly 1,
// where the other calls take any nonzero value.
bool InitQrvDiskThread::DoCheckDeviceFlashConfiguration() {
  SlotRunRecord& r = *Slot;
  std::array<std::uint8_t, kDriveInfoSize> info{};
  if (CallEntry(device::VendorDlls().dll_QrvPtestReadDriveInfo, r.DriveHandle, info.data(), SectorsOf(info),
                r.StatusTable()) != 1)
    return FailDll(kSubDriveInfo, kDllDriveInfo);
  // All four channels must be present; a mask of 0x07, with one channel missing, fails.
  if (info[kChannelMaskAt] != 0x0F) return FailSub(kSubChannelMask);
  if (!ValidCeMask(info[kCeMaskAt])) return FailSub(kSubCeMask);
  return true;
}

// Copies the kept report out of the system-block dump and judges it. The dump must already be
// filled, and bit 0 of its flags must be set, or the report counts as having no signature.
bool InitQrvDiskThread::CheckISPReadRDTResultForRefRDTBad(std::uint8_t flags) {
  SlotRunRecord& r = *Slot;
  RunBuffers& b = r.Buffers;
  if ((flags & 0x01) == 0) return FailSub(kSubRdtNoSignature);
  // In ISP mode CheckKeptRDTResult has already read the drive info; outside it DownloadMPISP does
  // not, so it is read here before the offset is computed from it.
  if (KeepRDTOutsideIsp) {
    if (CallEntry(device::VendorDlls().dll_QrvDataInVendorCmdReadDriveInfo, r.DriveHandle, r.DriveInfo.data(),
                  SectorsOf(r.DriveInfo), r.StatusTable()) == 0)
      return FailSub(kSubDriveInfo);
  }
  // The drive names where the report lies; a place that does not lie wholly inside the
  // system-block dump is refused rather than read past it.
  const std::size_t offset = std::size_t{r.DriveInfo[kUnitSectorsAt]} * r.DriveInfo[kRdtUnitAt] * 512;
  const std::size_t length = b.RDTResult.size();
  // The offset is a product of two bytes and 512: 32 and 2 give 32768. Length is compared with
  // room first so that room - length cannot wrap: with room 1000 and length 600, offset 400 is the
  // last accepted.
  const std::size_t room = b.SystemBlockDump.size();
  if (length > room || offset > room - length)
    return FailOutOfRange(kSubRdtNoSignature, "kept RDT report", offset, length, room);
  // The report goes into the same buffer the library's report check fills, so JudgeRDTReport
  // serves both paths.
  std::copy_n(b.SystemBlockDump.data() + offset, length, b.RDTResult.data());
  return JudgeRDTReport();
}

// Judges the report in RDTResult, which the caller must have filled. The tests run from signature
// to finished to passed, so each verdict relies on the one before it, and the first that fails
// picks the Sub Error.
bool InitQrvDiskThread::JudgeRDTReport() {
  SlotRunRecord& r = *Slot;
  std::copy_n(r.Buffers.RDTResult.data(), r.RDTReport.size(), r.RDTReport.begin());
  if (!production::HasRDTSignature(r.RDTReport)) return FailSub(kSubRdtNoSignature);
  if (!production::IsRDTFinished(r.RDTReport)) return FailSub(kSubRdtUnfinished);
  if (!production::IsRDTPassed(r.RDTReport)) {
    // The fail bits are taken only from a report that is signed and finished but not passed.
    r.RDTFailBits = production::RDTFailBits(r.RDTReport);
    return FailSub(kSubRdtFailed);
  }
  return true;
}

// Fills the grade table and returns whether all dies present share one grade. Flash types other
// than the two handled here pass with a zeroed table.
bool InitQrvDiskThread::DistinguishGrade() {
  SlotRunRecord& r = *Slot;
  const device::VendorDllTable& dll = device::VendorDlls();
  r.GradeTable.fill(0);
  const std::uint8_t maker = r.DriveSettingTable[kSettingMakerCodeAt];
  const std::uint8_t type = FlashTypeOfRun();
  if (type != kFlashTypeB16 && type != kFlashTypeB17) return true;

  Trace("       <13-1>QrvPtestDistinguishGrade()\r\n");
  std::array<std::uint8_t, kGradeBufferSize> grade{};
  if (CallEntry(dll.dll_QrvPtestDistinguishGrade, r.DriveHandle, grade.data(), SectorsOf(grade),
                static_cast<const std::uint8_t*>(r.ParamTable.data()), r.StatusTable()) == 0)
    return FailDll(kSubGrade, kDllGrade);
  Dump("B1xGrade.bin", grade.data(), grade.size(), true);
  std::array<std::uint8_t, kDriveInfoSize> info{};
  if (CallEntry(dll.dll_QrvPtestReadDriveInfo, r.DriveHandle, info.data(), SectorsOf(info), r.StatusTable()) == 0)
    return FailDll(kSubDriveInfo, kDllDriveInfo);

  // The entry size depends on the maker. The library packs its entries back to back, while the
  // run's table gives each die a fixed 16-byte slot, which an entry must not exceed.
  const std::size_t entry = pt::GradeEntryBytes(maker);
  const std::uint8_t channels = info[kChannelMaskAt], ces = info[kCeMaskAt];
  const std::uint8_t* reference = nullptr;
  bool same = true;
  for (std::size_t c = 0; c < 4; ++c) {
    for (std::size_t e = 0; e < 4; ++e) {
      // Each channel takes 64 bytes and each CE 16, so channel 1, CE 2 lands at 96. With 8-byte
      // entries its source would be 1024 + 6 * 8 = 1072.
      std::uint8_t* out = r.GradeTable.data() + c * 64 + e * 16;
      // An absent die is marked and skipped before the comparison, so it can neither become the
      // reference nor count as a mismatch.
      if ((channels & (1u << c)) == 0 || (ces & (1u << e)) == 0) {
        std::fill_n(out, entry, kNoDie);
        continue;
      }
      const std::uint8_t* die = grade.data() + kGradeEntriesAt + (c * 4 + e) * entry;
      std::copy_n(die, entry, out);
      // The first die present is the reference for all the others, so a drive with a single die
      // always passes.
      if (reference == nullptr) {
        reference = die;
      } else if (std::memcmp(reference, die, entry) != 0) {
        // A mismatch is noted without leaving the loops, so the table still gets the grades of the
        // remaining dies.
        r.SubError = kSubGradeMix;
        same = false;
      }
    }
  }
  return same;
}

bool InitQrvDiskThread::CheckProgramSpeed() {
  SlotRunRecord& r = *Slot;
  CallEntry(device::VendorDlls().dll_QrvPtestReadDriveInfo, r.DriveHandle, r.DriveInfo.data(), SectorsOf(r.DriveInfo),
            r.StatusTable());
  // The division drops the remainder: a word of 768 with 32 sectors gives 24576 / 2048 = 12. A
  // product below 2048 gives 0, which the next line replaces with 12. The largest product, 65535 *
  // 255, still fits 32 bits.
  std::uint32_t unit =
      std::uint32_t{platform::LoadLe16(r.DriveInfo, kProgramUnitAt)} * r.DriveInfo[kUnitSectorsAt] / 2048;
  if (unit == 0) unit = 12;
  const std::uint32_t minimum = DecimalOf(r.MinProgSpeed);
  bool fast = true;
  for (std::size_t i = 0; i < r.ProgramTime.size(); ++i) {
    const std::uint32_t t = r.ProgramTime[i];
    // A zero time is no measurement: it gets no speed here, and the loop below leaves it out of
    // the verdict.
    if (t == 0) continue;
    r.ProgramSpeed[i] = ProgramSpeedOf(unit, t);
  }
  // Judging starts only after all speeds are stored and does not stop at the first slow entry. One
  // speed below the minimum is enough to fail; a speed equal to it passes.
  for (std::size_t i = 0; i < r.ProgramTime.size(); ++i) {
    if (r.ProgramTime[i] != 0 && r.ProgramSpeed[i] < minimum) {
      r.SubError = kSubProgramSpeed;
      fast = false;
    }
  }
  return fast;
}

// Carries two bits of the drive info into the settings table, which the caller passes on to the
// following steps.
void InitQrvDiskThread::ApplyDriveInfoFlags(std::span<std::uint8_t> driveSettingTable) {
  std::array<std::uint8_t, kDriveInfoSize> info{};
  CallEntry(device::VendorDlls().dll_QrvPtestReadDriveInfo, Slot->DriveHandle, info.data(), SectorsOf(info),
            Slot->StatusTable());
  // Bits are only added, never cleared, so what the settings already hold survives: 0x10 with both
  // drive bits set becomes 0x19.
  std::uint32_t word = platform::LoadLe32(driveSettingTable, kSettingDriveInfoFlagsAt);
  if (TestDriveInfoBit3(info)) word |= 8;
  if (TestDriveInfoBit0(info)) word |= 1;
  platform::StoreLe32(driveSettingTable, kSettingDriveInfoFlagsAt, word);
}

}  // namespace vorlane::production
