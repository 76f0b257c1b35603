// The second half of the pretest: the drive's bad blocks (erase scan, factory bad blocks
// scanned or taken from the system block, totals), the bad-block bit map, the system and
// boundary blocks, the different-address tables and the disk capacity.

#include <algorithm>
#include <cstring>
#include <string>

#include "device/binding/VendorDll.h"
#include "platform/ByteOrder.h"
#include "platform/DebugLog.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "production/flow/InitQrvDiskThread.h"
#include "production/steps/StepSupport.h"

namespace vorlane::production {
namespace {

// Counts passed to the library are in 512-byte sectors. 0x200 sectors are 0x40000 bytes, the size
// of each block status buffer; 2 sectors are the 1024 bytes of the bit map; 4 sectors are the 2048
// bytes a bad-block count may fill. Change a buffer's size and its sector count together.
constexpr std::uint32_t kStatusSectors = 0x200;
constexpr std::uint32_t kBitMapSectors = 2;
constexpr std::uint32_t kCountSectors = 4;
constexpr std::size_t kFBlocksAt = 50, kParamUnitSectorsAt = 67, kOriginalBadPlaceAt = 0x70;
constexpr std::uint8_t kMakerMicron = 0x2C, kMakerIntel = 0x89;
// Places of the three counts behind the seed table, 0x800 bytes apart, which is exactly the 4
// sectors of one count.
constexpr std::size_t kSeedWithCountsOriginalAt = 0x2000, kSeedWithCountsEraseAt = 0x2800,
                      kSeedWithCountsTotalAt = 0x3000;

// The sub code names the step that failed, the Dll code the library entry it called. Steps that
// share an entry share its Dll code: 0x11 with sub code 0x0F is the erase count, with 0x12 the
// factory count.
constexpr std::uint8_t kSubEraseScan = 0x0D, kDllEraseScan = 0x0F;
constexpr std::uint8_t kSubEraseBitMap = 0x0E, kDllBitMap = 0x10;
constexpr std::uint8_t kSubEraseCount = 0x0F, kDllCount = 0x11;
constexpr std::uint8_t kSubOriginalScan = 0x10, kDllOriginalScan = 0x12;
constexpr std::uint8_t kSubOriginalBitMap = 0x11;
constexpr std::uint8_t kSubOriginalCount = 0x12;
constexpr std::uint8_t kSubSystemBlocks = 0x13, kDllSystemBlocks = 0x13;
constexpr std::uint8_t kSubDiffAddr = 0x14, kDllDiffAddr = 0x14;
constexpr std::uint8_t kSubCapacity = 0x15, kDllCapacity = 0x15;

}  // namespace

// Runs steps 18 to 31 in order on the worker's own record. Each library call works on buffers the
// earlier ones filled, so the steps cannot be swapped freely. A library entry that returns 0 ends
// the stage through FailDll, except the total count of step 27; a time-out also ends it with
// false. True means the capacity was set and the spare count stored.
bool InitQrvDiskThread::RunBadBlockStage(PretestWork& w) {
  SlotRunRecord& r = *Slot;
  RunBuffers& b = r.Buffers;
  const device::VendorDllTable& dll = device::VendorDlls();
  std::uint8_t* status = r.StatusTable();
  vendor::DriveHandle* h = r.DriveHandle;
  const std::uint8_t* settings = r.DriveSettingTable.data();
  std::uint8_t* params = r.ParamTable.data();

  // Merges the factory, erase and program status, which it only reads, into TotalBlockStatus and
  // BadBlockBitMap. It is called again whenever one of the inputs has changed, as the two outputs
  // do not follow by themselves. This stage never fills ProgramBadStatus; it goes in as it was
  // left.
  const auto bitMap = [&] {
    return CallEntry(dll.dll_QrvPtestGenBadBlockBitMap, static_cast<const std::uint8_t*>(params),
                     static_cast<const std::uint8_t*>(b.OriginalBadStatus.data()), kStatusSectors,
                     static_cast<const std::uint8_t*>(b.EraseBadStatus.data()), kStatusSectors,
                     static_cast<const std::uint8_t*>(b.ProgramBadStatus.data()), kStatusSectors,
                     b.TotalBlockStatus.data(), kStatusSectors, b.BadBlockBitMap.data(), kBitMapSectors, status);
  };
  // The target must have room for 4 sectors, 2048 bytes: the library is told that size, not the
  // span's own.
  const auto count = [&](WorkBuffer& from, std::span<std::uint8_t> into) {
    return CallEntry(dll.dll_QrvPtestCalBadBlockCnt, static_cast<const std::uint8_t*>(from.data()), kStatusSectors,
                     into.data(), kCountSectors, status);
  };
  const auto eraseScan = [&] {
    return CallEntry(dll.dll_QrvPtestScanEraseBadBlock, h, b.EraseBadStatus.data(), kStatusSectors,
                     b.TotalBlockStatus.data(), kStatusSectors, settings, status);
  };

  const bool eraseWanted = platform::LoadLe32(r.DriveSettingTable, kSettingEraseScanAt) != 0;
  const bool originalWanted = platform::LoadLe32(r.DriveSettingTable, kSettingOriginalScanAt) != 0;
  const std::uint32_t maker = platform::LoadLe32(r.DriveSettingTable, kSettingMakerCodeAt);
  // Keeps the erase scan to one run per pretest: it is done either here, before the factory
  // blocks, or at step 24 after them.
  bool eraseScanned = false;

  // 18-20: the erase scan of the two makers whose factory marks an erase can destroy.
  if (eraseWanted && (maker == kMakerMicron || maker == kMakerIntel)) {
    Trace("       <18>QrvPtestScanEraseBadBlock()\r\n");
    ShowStatus("Scan Erase Bad Block", 55, 1);
    eraseScanned = true;
    if (eraseScan() == 0) return FailDll(kSubEraseScan, kDllEraseScan);
    Trace("       <19>QrvPtestGenBadBlockBitMap()\r\n");
    if (bitMap() == 0) return FailDll(kSubEraseBitMap, kDllBitMap);
    Trace("       <20>QrvPtestGenBadBlockBitMap()\r\n");
    if (count(b.EraseBadStatus, w.EraseCount) == 0) return FailDll(kSubEraseCount, kDllCount);
  }
  if (CheckTimeOut()) return false;

  // 21-22: the factory bad blocks, scanned when the system block holds none.
  const bool originalScan = w.SystemBlockFlags == 0 && originalWanted;
  if (originalScan) {
    ShowStatus("Scan Org Bad Block", 55, 1);
    Trace("       <21>QrvPtestScanOrgBadBlock()\r\n");
    if (CallEntry(dll.dll_QrvPtestScanOrgBadBlock, h, b.OriginalBadStatus.data(), kStatusSectors, settings, status) ==
        0)
      return FailDll(kSubOriginalScan, kDllOriginalScan);
    Trace("       <22>QrvPtestGenBadBlockBitMap()\r\n");
    Dump("ScanOrgBadBlockBuf.bin", b.OriginalBadStatus.data(), b.OriginalBadStatus.size(), true);
    ShowStatus("Gen Org Bad Block BitMap", 55, 1);
    if (bitMap() == 0) return FailDll(kSubOriginalBitMap, kDllBitMap);
    if (CheckTimeOut()) return false;
  }

  // Without a scan the factory bad blocks come from the system block. Both the size (the
  // parameter table's F-block count) and the place (the library's summary and unit) come
  // from the drive: a copy that would leave either buffer is refused.
  if (!originalScan) {
    const std::size_t fblocks = platform::LoadLe16(r.ParamTable, kFBlocksAt);
    // 64 bytes per F-block, rounded up to whole sectors: 1001 F-blocks give 64064 bytes, rounded
    // to 64512 (126 sectors). 4096 F-blocks fill the 0x40000-byte target exactly; one more is
    // refused below.
    const std::size_t bytes = (fblocks * 64 + 511) / 512 * 512;
    // The place counts units, and the unit's length is in sectors: place 3 with units of 16
    // sectors gives 3 * 16 * 512 = 24576. Two bytes of 255 would give over 33 million, far past
    // the 0x400000-byte dump, hence the check that follows.
    const std::size_t offset =
        std::size_t{b.ConnectivityResult.data()[kOriginalBadPlaceAt]} * r.ParamTable[kParamUnitSectorsAt] * 512;
    const std::size_t room = b.SystemBlockDump.size();
    // The order matters: bytes is compared with room first, so that room - bytes cannot wrap below
    // zero. A buffer that is not held has size 0, so a copy of one sector or more is refused then
    // too.
    if (bytes > b.OriginalBadStatus.size() || bytes > room || offset > room - bytes)
      return FailOutOfRange(kSubErrorOutOfRange, "factory bad-block copy", offset, bytes,
                            std::min(room, b.OriginalBadStatus.size()));
    // Only the first bytes are replaced; the rest of the status buffer keeps what it held.
    std::copy_n(b.SystemBlockDump.data() + offset, bytes, b.OriginalBadStatus.data());
  }

  Trace("       <23>QrvPtestCalBadBlockCnt()\r\n");
  if (count(b.OriginalBadStatus, w.OriginalCount) == 0) return FailDll(kSubOriginalCount, kDllCount);

  // 24-26: the erase scan of every other maker, after the factory bad blocks are known.
  if (eraseWanted && !eraseScanned) {
    Trace("       <24>QrvPtestScanEraseBadBlock()\r\n");
    ShowStatus("Scan Erase Bad Block", 55, 1);
    if (eraseScan() == 0) return FailDll(kSubEraseScan, kDllEraseScan);
    Trace("       <25>QrvPtestGenBadBlockBitMap()\r\n");
    Dump("upScanEraseBadBlockBuf.bin", b.EraseBadStatus.data(), b.EraseBadStatus.size(), true);
    ShowStatus("Gen Erase Bad Block BitMap", 55, 1);
    if (bitMap() == 0) return FailDll(kSubEraseBitMap, kDllBitMap);
    ShowStatus("Cal Erase Bad Block cnt", 55, 1);
    Trace("       <26>QrvPtestCalBadBlockCnt()\r\n");
    if (count(b.EraseBadStatus, w.EraseCount) == 0) return FailDll(kSubEraseCount, kDllCount);
    if (CheckTimeOut()) return false;
  }

  // 27: the total count only informs. A failed count does not fail the port: it sends the
  // dumps below to the Fail folder, where they are looked at, and the pretest goes on.
  Trace("       <27>QrvPtestCalBadBlockCnt()\r\n");
  const bool counted = count(b.TotalBlockStatus, w.TotalCount) != 0;
  if (!counted) platform::DebugPrintf("[Vorlane]Port%u: total bad-block count failed; the pretest goes on\n", r.PortIndex);

  if (r.Tavisk) {
    WorkBuffer& seed = b.SeedTableBadCounts;
    // Cleared first, so that the gap between a short seed table and the counts is dumped as zeros.
    // The copies below rely on the buffer being held at its full 16384 bytes.
    std::fill_n(seed.data(), seed.size(), 0);
    std::copy_n(r.SeedTable.begin(), std::min<std::size_t>(r.SeedTableLength, kSeedTableSize), seed.data());
    std::copy(w.OriginalCount.begin(), w.OriginalCount.end(), seed.data() + kSeedWithCountsOriginalAt);
    std::copy(w.EraseCount.begin(), w.EraseCount.end(), seed.data() + kSeedWithCountsEraseAt);
    std::copy(w.TotalCount.begin(), w.TotalCount.end(), seed.data() + kSeedWithCountsTotalAt);
    Dump("SeedTabWithBadCntBuf.bin", seed.data(), seed.size(), counted);
  }
  Dump("OrgBadBlockStatusBuf.bin", b.OriginalBadStatus.data(), b.OriginalBadStatus.size(), counted);
  Dump("EraseBadBlockStatusBuf.bin", b.EraseBadStatus.data(), b.EraseBadStatus.size(), counted);
  Dump("ProgramBadBlockStatusBuf.bin", b.ProgramBadStatus.data(), b.ProgramBadStatus.size(), counted);
  Dump("TotalBadBlockStatusBuf.bin", b.TotalBlockStatus.data(), b.TotalBlockStatus.size(), counted);
  Dump("OrgBadBlockCntInfo.bin", w.OriginalCount.data(), w.OriginalCount.size(), counted);
  Dump("EraseBadBlockCntInfo.bin", w.EraseCount.data(), w.EraseCount.size(), counted);
  Dump("ProgramBadBlockCntInfo.bin", w.ProgramCount.data(), w.ProgramCount.size(), counted);
  Dump("TotalBadBlockCntInfo.bin", w.TotalCount.data(), w.TotalCount.size(), counted);
  Dump("OrgBadBlockBitMapBuf.bin", b.BadBlockBitMap.data(), b.BadBlockBitMap.size(), counted);
  // Taken here because the calls from step 29 on get the parameter table writable; this is its
  // state before them.
  Dump("upParamTableBuf_BeforeSetSystemBlock.bin", params, kParamTableSize, counted);

  // Must come before step 31, whose failure file prints these sums.
  SumPhysicalBadCount(w.TotalCount);
  if (CheckTimeOut()) return false;

  ShowStatus("Update Total Bad Block Status", 60, 1);
  Trace("       <28>QrvPtestGenBadBlockBitMap()\r\n");
  // Needed even after earlier builds: factory blocks copied from the system block may have arrived
  // after the last one, or no build may have run yet. Step 29 starts from this total.
  if (bitMap() == 0) return FailDll(kSubEraseBitMap, kDllBitMap);

  ShowStatus("Set System Block and First Block", 62, 1);
  Trace("       <29>QrvPtestSetSystemBlockAndBoundaryBlock()\r\n");
  // Gets TotalBlockStatus writable, so it has to run before step 30, which reads that status to
  // build the address tables.
  if (CallEntry(dll.dll_QrvPtestSetSystemBlockAndBoundaryBlock, h, settings, params, b.TotalBlockStatus.data(),
                kStatusSectors, status) == 0)
    return FailDll(kSubSystemBlocks, kDllSystemBlocks);

  ShowStatus("Gen Diff Addr Table", 65, 1);
  Trace("       <30>QrvPtestGenDiffAddrTable()\r\n");
  if (CallEntry(dll.dll_QrvPtestGenDiffAddrTable, h, settings, params,
                static_cast<const std::uint8_t*>(b.TotalBlockStatus.data()),
                static_cast<const std::uint8_t*>(b.BadBlockBitMap.data()), b.FullDiffAddrTable.data(),
                b.DiffAddrTable.data(), status) == 0)
    return FailDll(kSubDiffAddr, kDllDiffAddr);
  if (CheckTimeOut()) return false;
  Dump("TotalDiffAddrTable.bin", b.DiffAddrTable.data(), b.DiffAddrTable.size(), true);
  Dump("upDiffFullAddrTable.bin", b.FullDiffAddrTable.data(), b.FullDiffAddrTable.size(), true);
  Dump("NewBadBlockBitMapBuf.bin", b.BadBlockBitMap.data(), b.BadBlockBitMap.size(), true);

  ShowStatus("Set Disk Capacity", 70, 1);
  Trace("       <31>QrvPtestSetDiskCapacity()\r\n");
  const std::uint8_t capacity =
      CallEntry(dll.dll_QrvPtestSetDiskCapacity, h, settings, params,
                static_cast<const std::uint8_t*>(b.BadBlockBitMap.data()), kBitMapSectors, status);
  // Called before the result is looked at, so it also runs when setting the capacity failed.
  TakeDieMap();
  if (capacity == 0) {
    FailDll(kSubCapacity, kDllCapacity);
    WriteTooMuchBadFile();
    return false;
  }
  StoreSpareCount(r.FailDieMap);
  if (CheckTimeOut()) return false;
  return true;
}

// Reads 32 unsigned bytes for each of 4 channels and 4 CEs, 512 bytes in all, which the span must
// hold. Channel 2, CE 1 starts at 2 * 128 + 1 * 32 = 288 and its sum goes to element 2 * 4 + 1 =
// 9. A sum is at most 32 * 255 = 8160.
void InitQrvDiskThread::SumPhysicalBadCount(std::span<const std::uint8_t> totalCountInfo) {
  for (std::size_t c = 0; c < 4; ++c) {
    for (std::size_t e = 0; e < 4; ++e) {
      std::int32_t sum = 0;
      for (std::size_t k = 0; k < 32; ++k) sum += totalCountInfo[c * 128 + e * 32 + k];
      Slot->PhysicalBadCount[c * 4 + e] = sum;
    }
  }
}

// The spare count is the map's first 16-bit little-endian value less its second: 100 and 40 give
// 60. The result is kept modulo 65536, so 10 and 12 give 65534.
void InitQrvDiskThread::StoreSpareCount(std::span<const std::uint8_t> failDieMap) {
  Slot->Report.Spare =
      static_cast<std::uint16_t>(platform::LoadLe16(failDieMap, 0) - platform::LoadLe16(failDieMap, 2));
}

void InitQrvDiskThread::WriteTooMuchBadFile() {
  const SlotRunRecord& r = *Slot;
  // The serial fills a fixed array and may lack a terminator, so the length is bounded by the
  // array's size.
  const std::string serial(r.SerialNumber.data(), ::strnlen(r.SerialNumber.data(), r.SerialNumber.size()));
  std::string text = "Each CH/CE Total Physical Bad Block :\r\n     CH0     CH1     CH2     CH3\r\n";
  for (int e = 0; e < 4; ++e) {
    text += platform::Format("CE%d  ", e);
    // The sums are stored channel by channel but printed with a row per CE, hence the index c * 4
    // + e with c moving fastest. A sum of 7 prints as 007; one above 999 takes a fourth digit and
    // shifts its row.
    for (int c = 0; c < 4; ++c) text += platform::Format("%03d     ", r.PhysicalBadCount[static_cast<std::size_t>(c * 4 + e)]);
    text += "\r\n";
  }
  const std::string name =
      platform::Format("Port%u_%s_TooMuchBad.txt", r.PortIndex, platform::SafePathComponent(serial).c_str());
  // Appends, so a port that fails again with the same serial adds another table to the same file.
  platform::AppendTextFile(State().ProgramFolder / "Log File" / name, text);
}

}  // namespace vorlane::production
