// The steps that put the final firmware on the drive: the ISP download (with the A2
// variant of core 0), the information block built from the pretest's tables and saved,
// the MP information block, the reset and the check that the drive runs its ISP code.

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "config/ConfigRecord.h"
#include "device/binding/VendorDll.h"
#include "platform/ByteOrder.h"
#include "platform/DebugLog.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "production/flow/InitQrvDiskThread.h"
#include "production/steps/StepSupport.h"
#include "production/images/AuthIspPackage.h"
#include "production/images/FirmwareImageSet.h"

namespace vorlane::production {
namespace {

// A fixed length of 2176 sectors, or 1114112 bytes, passed whatever core lengths the record holds;
// the ISP image buffer must be at least that long.
constexpr std::uint32_t kIspDownloadSectors = 0x880;
constexpr std::size_t kA2CoreSize = 655360;
constexpr std::size_t kLightSwitchInIspAt = 0xB0000, kLightSwitchSize = 4096;
// Byte offset of a 16-bit little-endian count in the parameter table, from which WriteInfoBlock
// sizes the bad block tables.
constexpr std::size_t kFBlocksAt = 50;
constexpr std::uint32_t kParamSectors = 2, kBitMapSectors = 2, kDiffAddrSectors = 0x80, kInfoWorkSectors = 0x50,
                        kRdtResultSectors = 0x140;
constexpr std::size_t kSeedWithCountsSize = 0x4000;
constexpr std::uint32_t kMPInfoSectors = 0x10;
// The largest information block the drive keeps (its system blocks), in sectors.
constexpr std::uint64_t kMaxInfoBlockSectors = (4u << 20) / 512;
constexpr std::uint8_t kRunModeIsp = 2;

// Each library call has a pair: the kSub code names the failed step and the kDll code the call.
// The two allocation codes have no partner, because no library call failed there.
constexpr std::uint8_t kSubIspDownload = 0x16, kDllIspDownload = 0x16;
constexpr std::uint8_t kSubInfoSize = 0x17, kDllInfoSize = 0x17;
constexpr std::uint8_t kSubInfoAllocation = 0x18, kSubDataTypeAllocation = 0x19;
constexpr std::uint8_t kSubInfoGeneration = 0x1A, kDllInfoGeneration = 0x18;
constexpr std::uint8_t kSubInfoSave = 0x1B, kDllInfoSave = 0x19;
constexpr std::uint8_t kSubInfoChecksum = 0x28, kDllInfoChecksum = 0x21;
constexpr std::uint8_t kSubMPInfo = 0x1C, kDllMPInfo = 0x1A;
constexpr std::uint8_t kSubReset = 0x1D, kDllReset = 0x1B;
constexpr std::uint8_t kSubNotIsp = 0x1E, kDllNotIsp = 0x01;

// These bound the fixed copies in DownloadISP at compile time. The second also makes the image
// larger than the A2 core, so kIspImageSize - kA2CoreSize there cannot wrap. Only IspCore1Length
// is left to check at run time.
static_assert(kA2CoreSize <= kIspCoreA2ImageSize);
static_assert(kLightSwitchInIspAt + kLightSwitchSize <= kIspImageSize && kLightSwitchSize <= kMPInfoBlockSize);

}  // namespace

// Patches the record's ISP image in place when the A2 core is needed, then sends it.
// WriteInfoBlock hands the same image to the library, so it has to run after this step to describe
// what was downloaded.
bool InitQrvDiskThread::DownloadISP() {
  SlotRunRecord& r = *Slot;
  if (r.LoadA2 && !r.Tavisk && !r.ProgramRDT && !r.RomCodeTagged) {
    // A ROM without its tag boots the A2 core: it replaces core 0 and carries the
    // LightSwitch half of this drive's MP information.
    if (r.IspCore1Length > kIspImageSize - kA2CoreSize)
      return FailOutOfRange(kSubErrorOutOfRange, "A2 core", r.IspCore1Length, kA2CoreSize, kIspImageSize);
    const FirmwareImageSet& images = FirmwareImageSetInstance();
    // Core 0 starts right behind core 1 in the image, so the length of core 1 is the offset to
    // write at.
    std::copy_n(images.IspCoreA2Image.begin(), kA2CoreSize, r.IspImage.begin() + r.IspCore1Length);
    // Must follow the core copy, which can cover this area: with a core 1 of 20000h bytes the A2
    // core fills 20000h up to C0000h, and B0000h lies inside.
    std::copy_n(r.MPInfo.begin(), kLightSwitchSize, r.IspImage.begin() + kLightSwitchInIspAt);
    const config::ConfigRecord& configuration = config::ConfigRecordInstance();
    // Comes after both copies because the package is built from the image; a later change to the
    // image would leave the package describing other bytes.
    if (r.FWAuthentication && configuration.EnableFWAuth != 0)
      // Sha256.bin must describe the package last written: the A2 one is built here.
      BuildAuthIspPackage(r.IspImage, configuration.FWAuthenticationOffset, 1, r.SaveSHA256 != 0);
  }
  Trace("       <1>QrvPtestDownloadIsp()\r\n");
  ShowStatus("Download Isp", 75, 1);
  if (CallEntry(device::VendorDlls().dll_QrvPtestDownloadIsp, r.DriveHandle,
                static_cast<const std::uint8_t*>(r.IspImage.data()), kIspDownloadSectors,
                static_cast<const std::uint8_t*>(r.ParamTable.data()),
                static_cast<const std::uint8_t*>(r.DriveSettingTable.data()), r.StatusTable()) == 0)
    return FailDll(kSubIspDownload, kDllIspDownload);
  // Running out of time fails the step even though the download itself succeeded.
  if (CheckTimeOut()) return false;
  return true;
}

// Works in four library calls: compute the sizes, generate the block in memory, save it to the
// drive, then compare checksums. Each needs the result of the one before. The two buffers belong
// to MemoryBlock objects, so every early return releases them.
bool InitQrvDiskThread::WriteInfoBlock() {
  SlotRunRecord& r = *Slot;
  RunBuffers& b = r.Buffers;
  const device::VendorDllTable& dll = device::VendorDlls();
  std::uint8_t* status = r.StatusTable();
  if (CheckTimeOut()) return false;

  const std::uint32_t fblocks = platform::LoadLe16(r.ParamTable, kFBlocksAt);
  // 64 bytes for each counted block, rounded up to whole sectors: 100 blocks need 6400 bytes, and
  // (6400 + 511) / 512 = 13.
  const std::uint32_t sb = (fblocks * 64 + 511) / 512;
  ShowStatus("Calculate Info Block Buf Size", 80, 1);
  Trace("       <1>QrvPtestCalculateInfoBlockBufSize()\r\n");
  std::uint32_t sectors = 0;
  std::uint16_t dataTypeBytes = 0;
  // sb appears four times, once for each of the original, erase, program and total status tables.
  // These counts and the fixed sector counts must match the ones given to the generation call, or
  // the block would be sized for other input than it is built from.
  if (CallEntry(dll.dll_QrvPtestCalculateInfoBlockBufSize, &sectors, &dataTypeBytes,
                static_cast<const std::uint8_t*>(r.ParamTable.data()),
                static_cast<const std::uint8_t*>(r.InfoBlockArea.data()), r.BootIspLength, kParamSectors,
                r.SeedTableLength, sb, sb, sb, sb, kBitMapSectors, kDiffAddrSectors, kInfoWorkSectors,
                kRdtResultSectors, r.IspCore0Length / 512, r.IspCore1Length / 512, status) == 0)
    return FailDll(kSubInfoSize, kDllInfoSize);

  // Both sizes come from the library: an information block larger than the drive keeps
  // is taken as memory that cannot be had.
  const std::size_t infoBytes = std::size_t{sectors} * 512;
  MemoryBlock info;
  // The block stays empty for a size of 0, for more than 8192 sectors (4 MB) and for a failed
  // allocation, so the one test below covers all three.
  if (sectors != 0 && sectors <= kMaxInfoBlockSectors) info = State().Services.Allocate(infoBytes);
  if (!info) {
    platform::DebugPrintf("[Vorlane]Port%u: no information block of %u sectors\n", r.PortIndex, sectors);
    return FailSub(kSubInfoAllocation);
  }
  // Asks for at least one byte, so a reported size of 0 does not become an empty request whose
  // result could be mistaken for a failure.
  MemoryBlock dataType = State().Services.Allocate(std::max<std::size_t>(dataTypeBytes, 1));
  if (!dataType) return FailSub(kSubDataTypeAllocation);  // the information block goes with `info`

  ShowStatus("Gen Info Block Buf", 85, 1);
  Trace("       <2>QrvPtestGenInfoBlockBuf()\r\n");
  // The boot image follows the ROM's tag, and BootIspLength is used for either image.
  const std::uint8_t* boot = r.RomCodeTagged == 1 ? r.BootIspA1Image.data() : r.BootIspA2Image.data();
  // Pointer and length have to be chosen by the same condition: the table with counts is a fixed
  // 16384 bytes, the plain one has its own length.
  const std::uint8_t* seed = r.Tavisk ? b.SeedTableBadCounts.data() : r.SeedTable.data();
  const std::uint32_t seedBytes = r.Tavisk ? static_cast<std::uint32_t>(kSeedWithCountsSize) : r.SeedTableLength;
  // Must come before the generation call, which takes RDTResult as input. At most 163840 bytes are
  // asked for, the 140h sectors that call is told about.
  if (!r.Tavisk && r.Page.MagTableChosen && !r.Page.MagTableFile.empty()) {
    platform::ReadWholeFile(State().ProgramFolder / "RDT File" / platform::SafePathComponent(r.Page.MagTableFile),
                            b.RDTResult.data(), std::size_t{kRdtResultSectors} * 512);
  }
  // The parameter table is passed writable here and as const to the later calls, so this call may
  // change it. Whatever needs the final table has to come after it.
  if (CallEntry(dll.dll_QrvPtestGenInfoBlockBuf, dataType.get(), static_cast<const std::uint8_t*>(r.InfoBlockArea.data()),
                info.get(), sectors, boot, r.BootIspLength, r.ParamTable.data(), kParamSectors, seed, seedBytes,
                static_cast<const std::uint8_t*>(b.OriginalBadStatus.data()), sb,
                static_cast<const std::uint8_t*>(b.EraseBadStatus.data()), sb,
                static_cast<const std::uint8_t*>(b.ProgramBadStatus.data()), sb,
                static_cast<const std::uint8_t*>(b.TotalBlockStatus.data()), sb,
                static_cast<const std::uint8_t*>(b.BadBlockBitMap.data()), kBitMapSectors,
                static_cast<const std::uint8_t*>(b.DiffAddrTable.data()), kDiffAddrSectors, b.InfoBlockWork.data(),
                kInfoWorkSectors, static_cast<const std::uint8_t*>(b.RDTResult.data()), kRdtResultSectors,
                static_cast<const std::uint8_t*>(r.IspImage.data()), r.IspLength / 512, status) == 0)
    return FailDll(kSubInfoGeneration, kDllInfoGeneration);

  // Written after generation, so the file holds the same table that is passed to the save.
  platform::WriteBinaryFile(State().ProgramFolder / "File For Linux Tool" / "ParameterTable.bin", r.ParamTable.data(),
                            kParamTableSize);
  Dump("upParamTableBuf_BeforeWriteInfoBlock.bin", r.ParamTable.data(), kParamTableSize, true);

  ShowStatus("Save Info Block", 90, 1);
  Trace("       <3>QrvPtestSaveInfoBlock()\r\n");
  Dump("InfoBlockBuf.bin", info.get(), infoBytes, true);
  // Stricter than the other calls: only a result of exactly 1 is success, not just any nonzero
  // value.
  if (CallEntry(dll.dll_QrvPtestSaveInfoBlock, r.DriveHandle, static_cast<const std::uint8_t*>(dataType.get()),
                static_cast<const std::uint8_t*>(info.get()), sectors,
                static_cast<const std::uint8_t*>(r.ParamTable.data()), status) != 1)
    return FailDll(kSubInfoSave, kDllInfoSave);

  Trace("       <4>QrvPtestCompareInfoCheckSum()\r\n");
  // Uses the buffer in memory as the reference for the drive's copy, so `info` must stay allocated
  // and unchanged until this returns.
  if (CallEntry(dll.dll_QrvPtestCompareInfoCheckSum, r.DriveHandle, static_cast<const std::uint8_t*>(r.ParamTable.data()),
                static_cast<const std::uint8_t*>(info.get()), sectors, status) == 0)
    return FailDll(kSubInfoChecksum, kDllInfoChecksum);
  Dump("InfoBlockBuf_new.bin", info.get(), infoBytes, true);
  // Nothing below needs the buffers, so they are given back before the time check instead of at
  // the end of the scope.
  info.reset();
  dataType.reset();
  if (CheckTimeOut()) return false;
  return true;
}

// Sends 10h sectors, so MPInfo must hold at least 8192 bytes. Its first 4096 are the ones
// DownloadISP copies into an image with the A2 core, so the table must be complete before that
// step, not just before this one.
bool InitQrvDiskThread::WriteMPInfo() {
  SlotRunRecord& r = *Slot;
  ShowStatus("Write MpInfo", 95, 1);
  Trace("       <1>QrvPtestWriteMpInfo()\r\n");
  Dump("MPInfo_new.bin", r.MPInfo.data(), r.MPInfo.size(), true);
  if (CallEntry(device::VendorDlls().dll_QrvPtestWriteMpInfo, r.DriveHandle,
                static_cast<const std::uint8_t*>(r.MPInfo.data()), kMPInfoSectors,
                static_cast<const std::uint8_t*>(r.ParamTable.data()), r.StatusTable()) == 0)
    return FailDll(kSubMPInfo, kDllMPInfo);
  if (CheckTimeOut()) return false;
  return true;
}

// The progress values place this between WriteMPInfo at 95 and CheckISPMode at 97: the reset
// follows the last write, and the mode read next is that of the restarted drive.
bool InitQrvDiskThread::ResetCPU() {
  SlotRunRecord& r = *Slot;
  ShowStatus("Reset Drive", 96, 1);
  Trace("       <1>QrvPtestResetDrive()\r\n");
  if (CallEntry(device::VendorDlls().dll_QrvPtestResetDrive, r.DriveHandle, 0u, r.StatusTable()) == 0)
    return FailDll(kSubReset, kDllReset);
  if (CheckTimeOut()) return false;
  return true;
}

bool InitQrvDiskThread::CheckISPMode() {
  SlotRunRecord& r = *Slot;
  ShowStatus("Check ISP Mode", 97, 1);
  Trace("       <1>QrvPtestCheckRunMode()\r\n");
  // Starts at a value other than kRunModeIsp, so a call that leaves it untouched cannot pass for a
  // drive in ISP mode.
  std::uint8_t mode = 0;
  const std::uint8_t result = CallEntry(device::VendorDlls().dll_QrvPtestCheckRunMode, r.DriveHandle, &mode,
                                        r.StatusTable());
  // A failed query and a drive in another mode end with the same pair of codes, so the codes alone
  // do not tell the two apart.
  if (result == 0 || mode != kRunModeIsp) return FailDll(kSubNotIsp, kDllNotIsp);
  if (CheckTimeOut()) return false;
  return true;
}

}  // namespace vorlane::production
