#pragma once
// The entry points of our two vendor libraries, as the station calls them: the pretest
// library ("OmbrivaneDll/Ombriva.dll") and the pass-through library ("VX5140QEDLL.dll").
//
// Every entry has C linkage and the C calling convention. Integers are 32 bits wide;
// buffers are the caller's. Pointer types here are the station's view: the function
// pointer types below are what a caller binds an exported name to (dlsym), and the
// libraries' own definitions are checked against them at compile time.
//
// Pretest entries return one byte: 0 is failure, anything else success, except
// `_QRVInitOmbrivaDll` and `_QRVGetOmbrivaDllVersion`, which succeed only with 1.
// Unless noted, the first argument is a pointer to the drive's element of the handle
// table that `_QrvNVMeOpenPCIeDrive` filled, and the last one is a status table of
// `kStatusTableSize` bytes whose bytes 0 and 1 hold the library's status after the call
// (some entries also leave a per-die block at 0x200..0x23F). A count after a buffer is
// in 512-byte sectors unless it says bytes.
//
// Pass-through entries take the library drive index (0 .. count - 1) first and return a
// 32-bit signed integer.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace vorlane::vendor {

// Room in the caller's handle table, and the size of the status table every pretest
// entry may write to (at least; a run's table can be larger).
inline constexpr std::size_t kMaxLibraryDrives = 20;
inline constexpr std::size_t kStatusTableSize = 1024000;
// Status-table offsets of the per-die block. The run copies it after a failed flash
// connectivity, channel/CE map or adjustment call and reads its first 16 bytes, index
// channel x 4 + CE, as "non-zero = that die failed": a die that answered or is absent is
// 0, a failed one kDieBlockFailed. `_QrvPtestSetDiskCapacity` leaves three u16 counts
// there instead. Each of these four entries writes the whole block on every outcome
// (zeros where it has nothing to say), so a failed call never leaves an earlier call's
// block behind to be read as its own.
inline constexpr std::size_t kDieBlockOffset = 0x200;
inline constexpr std::size_t kDieBlockSize = 0x40;
inline constexpr std::uint8_t kDieBlockFailed = 1;
// The die block lies after the two status bytes and inside the smallest status table.
static_assert(2 <= kDieBlockOffset && kDieBlockOffset + kDieBlockSize <= kStatusTableSize);
// Control code of the pass-through library's location query.
inline constexpr std::uint32_t kControllerIdControlCode = 0xE0001C00u;

// What a pretest entry leaves in bytes 0 and 1 of the status table: byte 0 the class
// below, byte 1 a detail of that class. Every entry that gets a status table writes
// both bytes, 0 and 0 on success; only the entries that say so touch the die block.
enum StatusClass : std::uint8_t {
  kStatusOk = 0x00,
  kStatusBadArgument = 0x01,  // detail: position of the argument, the handle pointer = 1
  kStatusNoDrive = 0x02,      // the handle names no drive of the last open
  kStatusRouteFailed = 0x03,  // the command did not reach the drive; detail: its sub-code
  kStatusRefused = 0x04,      // the drive refused the command; detail: the NVMe status code
  kStatusWrongMode = 0x05,    // the drive does not run the needed firmware; detail: its run mode
  kStatusCheckFailed = 0x06,  // the drive answered and the check failed; detail 1 unless noted
  kStatusNoMemory = 0x07,
  kStatusNotSupported = 0x08,
};
// Details of kStatusCheckFailed from `_QrvPtestCheckRDTReport` (the station's texts for
// them): 1 seed table, 2 no RDT block, 3 the report read failed.
inline constexpr std::uint8_t kRdtSeedTableError = 1;
inline constexpr std::uint8_t kRdtNoReport = 2;
inline constexpr std::uint8_t kRdtReadFailed = 3;

using PretestResult = std::uint8_t;   // 0 = failure
using PassResult = std::int32_t;
using DriveHandle = std::uint32_t;    // one element of the handle table
using Status = std::uint8_t;          // status table, kStatusTableSize bytes

extern "C" {

// ---- Init and version ---------------------------------------------------------------
// (answer: 512-byte text buffer, kind: 1). Characters 0-3, 5-6 and 8-9 of the text are
// the library's year, month and day, e.g. "2019.03.27 V3.1.0".
typedef PretestResult (*QRVGetOmbrivaDllVersionFn)(char* answer, std::uint32_t kind);
// (): 1 when the library is ready.
typedef PretestResult (*QRVInitOmbrivaDllFn)();

// ---- Pretest step group ---------------------------------------------------------------
// (h, eraseBadStatus, eraseSectors 0x200, totalBlockStatus, totalSectors 0x200,
//  driveSettingTable 2048 bytes, status)
typedef PretestResult (*QrvPtestScanEraseBadBlockFn)(DriveHandle* h, std::uint8_t* eraseBadStatus,
    std::uint32_t eraseSectors, std::uint8_t* totalBlockStatus, std::uint32_t totalSectors,
    const std::uint8_t* driveSettingTable, Status* status);
// (h, driveSettingTable, parameterTable 1024 bytes, totalBlockStatus, totalSectors 0x200, status)
typedef PretestResult (*QrvPtestSetSystemBlockAndBoundaryBlockFn)(DriveHandle* h,
    const std::uint8_t* driveSettingTable, std::uint8_t* parameterTable,
    std::uint8_t* totalBlockStatus, std::uint32_t totalSectors, Status* status);
// No handle. (infoBlockSectors out, dataTypeBytes out, parameterTable, parameterArea 256 bytes,
//  bootIspBytes, parameterSectors 2, seedTableBytes, orgBadSectors, eraseBadSectors,
//  programBadSectors, totalStatusSectors, bitMapSectors 2, diffAddrSectors 0x80,
//  infoWorkSectors 0x50, rdtResultSectors 0x140, core0Sectors, core1Sectors, status)
typedef PretestResult (*QrvPtestCalculateInfoBlockBufSizeFn)(std::uint32_t* infoBlockSectors,
    std::uint16_t* dataTypeBytes, const std::uint8_t* parameterTable,
    const std::uint8_t* parameterArea, std::uint32_t bootIspBytes, std::uint32_t parameterSectors,
    std::uint32_t seedTableBytes, std::uint32_t orgBadSectors, std::uint32_t eraseBadSectors,
    std::uint32_t programBadSectors, std::uint32_t totalStatusSectors,
    std::uint32_t bitMapSectors, std::uint32_t diffAddrSectors, std::uint32_t infoWorkSectors,
    std::uint32_t rdtResultSectors, std::uint32_t core0Sectors, std::uint32_t core1Sectors,
    Status* status);
// No handle; 29 arguments. (dataType (dataTypeBytes), parameterArea 256 bytes,
//  infoBlock, infoBlockSectors, bootImage, bootIspBytes, parameterTable, parameterSectors 2,
//  seedTable, seedTableBytes, orgBadStatus, sectors, eraseBadStatus, sectors,
//  programBadStatus, sectors, totalBlockStatus, sectors, bitMap, sectors 2,
//  diffAddrTable, sectors 0x80, infoWork, sectors 0x50, rdtResult, sectors 0x140,
//  ispImage, ispSectors, status)
typedef PretestResult (*QrvPtestGenInfoBlockBufFn)(std::uint8_t* dataType,
    const std::uint8_t* parameterArea, std::uint8_t* infoBlock, std::uint32_t infoBlockSectors,
    const std::uint8_t* bootImage, std::uint32_t bootIspBytes, std::uint8_t* parameterTable,
    std::uint32_t parameterSectors, const std::uint8_t* seedTable, std::uint32_t seedTableBytes,
    const std::uint8_t* orgBadStatus, std::uint32_t orgBadSectors,
    const std::uint8_t* eraseBadStatus, std::uint32_t eraseBadSectors,
    const std::uint8_t* programBadStatus, std::uint32_t programBadSectors,
    const std::uint8_t* totalBlockStatus, std::uint32_t totalStatusSectors,
    const std::uint8_t* bitMap, std::uint32_t bitMapSectors, const std::uint8_t* diffAddrTable,
    std::uint32_t diffAddrSectors, std::uint8_t* infoWork, std::uint32_t infoWorkSectors,
    const std::uint8_t* rdtResult, std::uint32_t rdtResultSectors, const std::uint8_t* ispImage,
    std::uint32_t ispSectors, Status* status);
// (h, mpInfoBlock 8 KB, sectors 0x10, parameterTable, status)
typedef PretestResult (*QrvPtestWriteMpInfoFn)(DriveHandle* h, const std::uint8_t* mpInfoBlock,
    std::uint32_t sectors, const std::uint8_t* parameterTable, Status* status);
// (h, dataType, infoBlock, infoBlockSectors, parameterTable, status); success is exactly 1.
typedef PretestResult (*QrvPtestSaveInfoBlockFn)(DriveHandle* h, const std::uint8_t* dataType,
    const std::uint8_t* infoBlock, std::uint32_t infoBlockSectors,
    const std::uint8_t* parameterTable, Status* status);
// (h, orgBadStatus, sectors 0x200, driveSettingTable, status)
typedef PretestResult (*QrvPtestScanOrgBadBlockFn)(DriveHandle* h, std::uint8_t* orgBadStatus,
    std::uint32_t sectors, const std::uint8_t* driveSettingTable, Status* status);
// Not called by the station. (h, flashIds, sectors, status)
typedef PretestResult (*QrvPtestGetFlashIdFn)(DriveHandle* h, std::uint8_t* flashIds,
    std::uint32_t sectors, Status* status);
// (h, mpispImage, sectors (image bytes rounded up), status)
typedef PretestResult (*QrvPtestDownloadMpispFn)(DriveHandle* h, const std::uint8_t* mpispImage,
    std::uint32_t sectors, Status* status);
// (h, mode 0, status)
typedef PretestResult (*QrvPtestResetDriveFn)(DriveHandle* h, std::uint32_t mode, Status* status);
// (h, driveInfo, sectors (2 = 1024 bytes), status)
typedef PretestResult (*QrvPtestReadDriveInfoFn)(DriveHandle* h, std::uint8_t* driveInfo,
    std::uint32_t sectors, Status* status);
// (h, runMode out: 0 ROM, 1 MPISP, 2 ISP, status)
typedef PretestResult (*QrvPtestCheckRunModeFn)(DriveHandle* h, std::uint8_t* runMode,
    Status* status);
// (h, driveSettingTable, connectivity 1024 bytes, sectors 2, status); die block.
typedef PretestResult (*QrvPtestFlashConnectivityTestFn)(DriveHandle* h,
    const std::uint8_t* driveSettingTable, std::uint8_t* connectivity, std::uint32_t sectors,
    Status* status);
// (h, driveSettingTable, connectivity 1024 bytes, parameterTable, status); die block.
typedef PretestResult (*QrvPtestSetChCeMapFn)(DriveHandle* h, const std::uint8_t* driveSettingTable,
    const std::uint8_t* connectivity, std::uint8_t* parameterTable, Status* status);
// (h, driveSettingTable, parameterTable out, status)
typedef PretestResult (*QrvPtestTranDriveSettingTableToParamTableFn)(DriveHandle* h,
    const std::uint8_t* driveSettingTable, std::uint8_t* parameterTable, Status* status);
// (h, cardMode (parameter table then seed table), sectors, status)
typedef PretestResult (*QrvPtestSetCardModeFn)(DriveHandle* h, const std::uint8_t* cardMode,
    std::uint32_t sectors, Status* status);
// No handle. (parameterTable, orgBadStatus, sectors, eraseBadStatus, sectors,
//  programBadStatus, sectors, totalBlockStatus, sectors, bitMap 1024 bytes, sectors 2, status)
typedef PretestResult (*QrvPtestGenBadBlockBitMapFn)(const std::uint8_t* parameterTable,
    const std::uint8_t* orgBadStatus, std::uint32_t orgBadSectors,
    const std::uint8_t* eraseBadStatus, std::uint32_t eraseBadSectors,
    const std::uint8_t* programBadStatus, std::uint32_t programBadSectors,
    std::uint8_t* totalBlockStatus, std::uint32_t totalStatusSectors, std::uint8_t* bitMap,
    std::uint32_t bitMapSectors, Status* status);
// No handle. (blockStatus, sectors 0x200, countInfo 2048 bytes, countSectors 4, status)
typedef PretestResult (*QrvPtestCalBadBlockCntFn)(const std::uint8_t* blockStatus,
    std::uint32_t sectors, std::uint8_t* countInfo, std::uint32_t countSectors, Status* status);
// (h, driveSettingTable, parameterTable, bitMap, bitMapSectors 2, status); die block
// words 0..2: current good blocks, firmware minimum, later bad blocks.
typedef PretestResult (*QrvPtestSetDiskCapacityFn)(DriveHandle* h,
    const std::uint8_t* driveSettingTable, std::uint8_t* parameterTable,
    const std::uint8_t* bitMap, std::uint32_t bitMapSectors, Status* status);
// (h, ispImage, sectors 0x880, parameterTable, driveSettingTable, status)
typedef PretestResult (*QrvPtestDownloadIspFn)(DriveHandle* h, const std::uint8_t* ispImage,
    std::uint32_t sectors, const std::uint8_t* parameterTable,
    const std::uint8_t* driveSettingTable, Status* status);
// (h, status)
typedef PretestResult (*QrvPtestSramTestFn)(DriveHandle* h, Status* status);
// (h, adjustment 4608 bytes, parameterTable, driveSettingTable, status); die block.
typedef PretestResult (*QrvPtestTranAdjFn)(DriveHandle* h, std::uint8_t* adjustment,
    std::uint8_t* parameterTable, const std::uint8_t* driveSettingTable, Status* status);
// (h, driveSettingTable, gpio 512 bytes, sectors 1, status)
typedef PretestResult (*QrvPtestChkGPIOSettingFn)(DriveHandle* h,
    const std::uint8_t* driveSettingTable, std::uint8_t* gpio, std::uint32_t sectors,
    Status* status);
// (h, connectivity 1024 bytes, systemBlockDump 4 MB, ispBlockDump 0x48000 bytes,
//  systemArea 256 bytes, badInfoBlock 16 KB, flags out (bit 0: info block found), status)
typedef PretestResult (*QrvPtestDumpSysBlockFn)(DriveHandle* h, std::uint8_t* connectivity,
    std::uint8_t* systemBlockDump, std::uint8_t* ispBlockDump, std::uint8_t* systemArea,
    std::uint8_t* badInfoBlock, std::uint8_t* flags, Status* status);
// (h, flags (value), badInfoBlock 16 KB, connectivity 1024 bytes, systemBlockDump 4 MB,
//  driveSettingTable, totalBlockStatus 0x40000 bytes, status)
typedef PretestResult (*QrvPtestRefRTLastBadFn)(DriveHandle* h, std::uint32_t flags,
    std::uint8_t* badInfoBlock, const std::uint8_t* connectivity,
    const std::uint8_t* systemBlockDump, const std::uint8_t* driveSettingTable,
    std::uint8_t* totalBlockStatus, Status* status);
// (h, parameterTable, status)
typedef PretestResult (*QrvPtestTranRTCFn)(DriveHandle* h, const std::uint8_t* parameterTable,
    Status* status);
// (h, parameterTable, i2cTable 512 bytes, status)
typedef PretestResult (*QrvPtestSetPMICFn)(DriveHandle* h, const std::uint8_t* parameterTable,
    const std::uint8_t* i2cTable, Status* status);
// (h, rom 512 bytes, sectors 1, romFlags out (bit 0 tagged, bit 1 untagged), status)
typedef PretestResult (*QrvPtestReadRomVersionFn)(DriveHandle* h, std::uint8_t* rom,
    std::uint32_t sectors, std::uint8_t* romFlags, Status* status);
// Not called by the station. (h, driveSettingTable, parameterTable, status)
typedef PretestResult (*QRVPtestProgramDummyAllFn)(DriveHandle* h,
    const std::uint8_t* driveSettingTable, const std::uint8_t* parameterTable, Status* status);
// (h, rdtResult (at least 163,840 bytes), badBlockStatus 0x40000 bytes, parameterTable,
//  seedTable, status); status byte 1 says why it failed.
typedef PretestResult (*QrvPtestCheckRDTReportFn)(DriveHandle* h, std::uint8_t* rdtResult,
    std::uint8_t* badBlockStatus, const std::uint8_t* parameterTable,
    const std::uint8_t* seedTable, Status* status);
// (h, driveSettingTable, parameterTable, totalBlockStatus, bitMap, fullDiffAddr 0x20000 bytes,
//  diffAddr 0x10000 bytes, status)
typedef PretestResult (*QrvPtestGenDiffAddrTableFn)(DriveHandle* h,
    const std::uint8_t* driveSettingTable, std::uint8_t* parameterTable,
    const std::uint8_t* totalBlockStatus, const std::uint8_t* bitMap, std::uint8_t* fullDiffAddr,
    std::uint8_t* diffAddr, Status* status);
// (h, result 1024 bytes, parameterTable, status)
typedef PretestResult (*QRVPtestShallowEraseFixFn)(DriveHandle* h, std::uint8_t* result,
    const std::uint8_t* parameterTable, Status* status);
// (h, programTime 1024 bytes (128 x u32), sectors 2, parameterTable, status)
typedef PretestResult (*QrvPtestChkProgTimeFn)(DriveHandle* h, std::uint8_t* programTime,
    std::uint32_t sectors, const std::uint8_t* parameterTable, Status* status);
// (h, grade 2048 bytes, sectors 4, parameterTable, status)
typedef PretestResult (*QrvPtestDistinguishGradeFn)(DriveHandle* h, std::uint8_t* grade,
    std::uint32_t sectors, const std::uint8_t* parameterTable, Status* status);
// (h, romFlags in/out, parameterTable, status)
typedef PretestResult (*QrvPtestRomCodeTagFn)(DriveHandle* h, std::uint8_t* romFlags,
    std::uint8_t* parameterTable, Status* status);
// (h, parameterTable, infoBlock, infoBlockSectors, status)
typedef PretestResult (*QrvPtestCompareInfoCheckSumFn)(DriveHandle* h,
    const std::uint8_t* parameterTable, const std::uint8_t* infoBlock,
    std::uint32_t infoBlockSectors, Status* status);

// ---- NVMe group ---------------------------------------------------------------------
// (handles[kMaxLibraryDrives] out, count out, status): opens every PCIe drive.
typedef PretestResult (*QrvNVMeOpenPCIeDriveFn)(DriveHandle* handles, std::uint8_t* count,
    Status* status);
// (status): closes every drive the last open opened.
typedef PretestResult (*QrvNVMeClosePCIeDriveFn)(Status* status);
// (h, buffer, sectors, opcode, cdw12, cdw13, cdw14, cdw15, status): an admin command of
// the drive's vendor set; data direction from the opcode's low bits (2 read, 1 write).
typedef PretestResult (*QrvNVMePassThroughFn)(DriveHandle* h, std::uint8_t* buffer,
    std::uint32_t sectors, std::uint32_t opcode, std::uint32_t cdw12, std::uint32_t cdw13,
    std::uint32_t cdw14, std::uint32_t cdw15, Status* status);
// Not called by the station. (h, buffer, lba, sectors, status)
typedef PretestResult (*QrvNVMeReadSectorFn)(DriveHandle* h, std::uint8_t* buffer,
    std::uint32_t lba, std::uint32_t sectors, Status* status);
// Not called by the station. (h, buffer, lba, sectors, status)
typedef PretestResult (*QrvNVMeWriteSectorFn)(DriveHandle* h, const std::uint8_t* buffer,
    std::uint32_t lba, std::uint32_t sectors, Status* status);
// (h, buffer 4096 bytes, sectors 8, nsid, controller (1 Identify Controller, 0 Namespace),
//  status)
typedef PretestResult (*QrvNVMeIdentifyDeviceFn)(DriveHandle* h, std::uint8_t* buffer,
    std::uint32_t sectors, std::uint32_t nsid, std::uint32_t controller, Status* status);
// Not called by the station. (h, status)
typedef PretestResult (*QrvNVMeStopDevDriverFn)(DriveHandle* h, Status* status);
// Not called by the station. (h, status)
typedef PretestResult (*QrvNVMeRecoveryDevDriverFn)(DriveHandle* h, Status* status);
// (h): Format NVM of namespace 1.
typedef PretestResult (*QrvNVMeFormatFn)(DriveHandle* h);
// (h, buffer, lba, sectors, timeoutMs 10000): no status table.
typedef PretestResult (*QrvNVMeWriteLbaFn)(DriveHandle* h, const std::uint8_t* buffer,
    std::uint32_t lba, std::uint32_t sectors, std::uint32_t timeoutMs);
// (h, buffer, lba, sectors, timeoutMs 10000): no status table.
typedef PretestResult (*QrvNVMeReadLbaFn)(DriveHandle* h, std::uint8_t* buffer,
    std::uint32_t lba, std::uint32_t sectors, std::uint32_t timeoutMs);

// ---- Data-in vendor commands --------------------------------------------------------
// Not called by the station. (h, flashIds, sectors, status)
typedef PretestResult (*QrvDataInVendorCmdReadFlashIdFn)(DriveHandle* h, std::uint8_t* flashIds,
    std::uint32_t sectors, Status* status);
// (h, buffer, sectors, ramAddress, status)
typedef PretestResult (*QrvDataInVendorCmdReadRamFn)(DriveHandle* h, std::uint8_t* buffer,
    std::uint32_t sectors, std::uint32_t ramAddress, Status* status);
// Not called by the station. (h, connectivity, sectors, status)
typedef PretestResult (*QrvDataInVendorCmdFlashConnectivityTestFn)(DriveHandle* h,
    std::uint8_t* connectivity, std::uint32_t sectors, Status* status);
// Not called by the station. (h, buffer, sectors, block, page, channel, ce, status)
typedef PretestResult (*QrvDataInVendorCmdReadPhysicalPageFn)(DriveHandle* h,
    std::uint8_t* buffer, std::uint32_t sectors, std::uint32_t block, std::uint32_t page,
    std::uint32_t channel, std::uint32_t ce, Status* status);
// (h, driveInfo, sectors (2 = 1024 bytes, 4 = 2048 bytes), status)
typedef PretestResult (*QrvDataInVendorCmdReadDriveInfoFn)(DriveHandle* h,
    std::uint8_t* driveInfo, std::uint32_t sectors, Status* status);
// (h, buffer 512 bytes, sectors 1, status)
typedef PretestResult (*QrvDataInVendorCmdReadGlobEraseCntFn)(DriveHandle* h,
    std::uint8_t* buffer, std::uint32_t sectors, Status* status);
// Not called by the station. (h, buffer, sectors, block, page, channel, ce, status)
typedef PretestResult (*QrvDataInVendorCmdReadPhysicalPageForRDTFn)(DriveHandle* h,
    std::uint8_t* buffer, std::uint32_t sectors, std::uint32_t block, std::uint32_t page,
    std::uint32_t channel, std::uint32_t ce, Status* status);

// ---- Data-out vendor commands -------------------------------------------------------
// Not called by the station. (h, image, sectors, status)
typedef PretestResult (*QrvDataOutVendorCmdDownloadFirmwareFn)(DriveHandle* h,
    const std::uint8_t* image, std::uint32_t sectors, Status* status);
// (h, buffer, sectors, ramAddress, status)
typedef PretestResult (*QrvDataOutVendorCmdWriteRamFn)(DriveHandle* h, const std::uint8_t* buffer,
    std::uint32_t sectors, std::uint32_t ramAddress, Status* status);
// Not called by the station. (h, buffer, sectors, block, page, channel, ce, status)
typedef PretestResult (*QrvDataOutVendorCmdWritePhysicalPageFn)(DriveHandle* h,
    const std::uint8_t* buffer, std::uint32_t sectors, std::uint32_t block, std::uint32_t page,
    std::uint32_t channel, std::uint32_t ce, Status* status);
// (h, spiImage, sectors (128 = 64 KB), status)
typedef PretestResult (*QrvDataOutVendorCmdProgSpiRomFn)(DriveHandle* h,
    const std::uint8_t* spiImage, std::uint32_t sectors, Status* status);

// ---- Non-data vendor commands -------------------------------------------------------
// (h, block, channel, ce, reserved 0, plane, eraseMode 0x84, status)
typedef PretestResult (*QrvNonDataVendorCmdErasePhysicalBlockFn)(DriveHandle* h,
    std::uint32_t block, std::uint32_t channel, std::uint32_t ce, std::uint32_t reserved,
    std::uint32_t plane, std::uint32_t eraseMode, Status* status);
// Not called by the station. (h, status)
typedef PretestResult (*QrvNonDataVendorCmdResetCpuFn)(DriveHandle* h, Status* status);

// ---- Pass-through library -----------------------------------------------------------
// Not called by the station: validates and fails (-1).
// (index, buffer, bytes, opcode, cdw12, cdw13, cdw14, cdw15)
typedef PassResult (*NVMePassThruVendorFn)(std::int32_t index, std::uint8_t* buffer,
    std::uint32_t bytes, std::uint32_t opcode, std::uint32_t cdw12, std::uint32_t cdw13,
    std::uint32_t cdw14, std::uint32_t cdw15);
// (index, answer, bytes 4, controlCode kControllerIdControlCode) -> 0 or -1. The 4-byte
// answer is the drive's location: byte 0 + 256 x byte 2 is its controller id.
typedef PassResult (*NVMePassThruVendorIOCTLFn)(std::int32_t index, std::uint8_t* answer,
    std::uint32_t bytes, std::uint32_t controlCode);
// (index, seconds) -> 0 or -1
typedef PassResult (*SetDeviceTimeOutNVMeFn)(std::int32_t index, std::uint32_t seconds);
// (index, cdbLength 10, cdb, direction (0 = data in), dataBytes 64, data) -> 1 on success
typedef PassResult (*SCSICDBPassThruFn)(std::int32_t index, std::uint32_t cdbLength,
    const std::uint8_t* cdb, std::uint32_t direction, std::uint32_t dataBytes,
    std::uint8_t* data);
// (index) -> the drive's physical drive number, -1 when there is no such drive
typedef PassResult (*GetPhysicalIdFn)(std::int32_t index);

}  // extern "C"

// The exported names in table order (pretest library first, then the pass-through
// library), each with its function pointer type: X(name, type).
#define VORLANE_PRETEST_ENTRIES(X)                                                         \
  X(_QRVGetOmbrivaDllVersion, QRVGetOmbrivaDllVersionFn)                                   \
  X(_QRVInitOmbrivaDll, QRVInitOmbrivaDllFn)                                               \
  X(_QrvPtestScanEraseBadBlock, QrvPtestScanEraseBadBlockFn)                               \
  X(_QrvPtestSetSystemBlockAndBoundaryBlock, QrvPtestSetSystemBlockAndBoundaryBlockFn)     \
  X(_QrvPtestCalculateInfoBlockBufSize, QrvPtestCalculateInfoBlockBufSizeFn)               \
  X(_QrvPtestGenInfoBlockBuf, QrvPtestGenInfoBlockBufFn)                                   \
  X(_QrvPtestWriteMpInfo, QrvPtestWriteMpInfoFn)                                           \
  X(_QrvPtestSaveInfoBlock, QrvPtestSaveInfoBlockFn)                                       \
  X(_QrvPtestScanOrgBadBlock, QrvPtestScanOrgBadBlockFn)                                   \
  X(_QrvPtestGetFlashId, QrvPtestGetFlashIdFn)                                             \
  X(_QrvPtestDownloadMpisp, QrvPtestDownloadMpispFn)                                       \
  X(_QrvPtestResetDrive, QrvPtestResetDriveFn)                                             \
  X(_QrvPtestReadDriveInfo, QrvPtestReadDriveInfoFn)                                       \
  X(_QrvPtestCheckRunMode, QrvPtestCheckRunModeFn)                                         \
  X(_QrvPtestFlashConnectivityTest, QrvPtestFlashConnectivityTestFn)                       \
  X(_QrvPtestSetChCeMap, QrvPtestSetChCeMapFn)                                             \
  X(_QrvPtestTranDriveSettingTableToParamTable, QrvPtestTranDriveSettingTableToParamTableFn) \
  X(_QrvPtestSetCardMode, QrvPtestSetCardModeFn)                                           \
  X(_QrvPtestGenBadBlockBitMap, QrvPtestGenBadBlockBitMapFn)                               \
  X(_QrvPtestCalBadBlockCnt, QrvPtestCalBadBlockCntFn)                                     \
  X(_QrvPtestSetDiskCapacity, QrvPtestSetDiskCapacityFn)                                   \
  X(_QrvPtestDownloadIsp, QrvPtestDownloadIspFn)                                           \
  X(_QrvPtestSramTest, QrvPtestSramTestFn)                                                 \
  X(_QrvPtestTranAdj, QrvPtestTranAdjFn)                                                   \
  X(_QrvPtestChkGPIOSetting, QrvPtestChkGPIOSettingFn)                                     \
  X(_QrvPtestDumpSysBlock, QrvPtestDumpSysBlockFn)                                         \
  X(_QrvPtestRefRTLastBad, QrvPtestRefRTLastBadFn)                                         \
  X(_QrvPtestTranRTC, QrvPtestTranRTCFn)                                                   \
  X(_QrvPtestSetPMIC, QrvPtestSetPMICFn)                                                   \
  X(_QrvPtestReadRomVersion, QrvPtestReadRomVersionFn)                                     \
  X(_QRVPtestProgramDummyAll, QRVPtestProgramDummyAllFn)                                   \
  X(_QrvPtestCheckRDTReport, QrvPtestCheckRDTReportFn)                                     \
  X(_QrvPtestGenDiffAddrTable, QrvPtestGenDiffAddrTableFn)                                 \
  X(_QRVPtestShallowEraseFix, QRVPtestShallowEraseFixFn)                                   \
  X(_QrvPtestChkProgTime, QrvPtestChkProgTimeFn)                                           \
  X(_QrvPtestDistinguishGrade, QrvPtestDistinguishGradeFn)                                 \
  X(_QrvPtestRomCodeTag, QrvPtestRomCodeTagFn)                                             \
  X(_QrvPtestCompareInfoCheckSum, QrvPtestCompareInfoCheckSumFn)                           \
  X(_QrvNVMeOpenPCIeDrive, QrvNVMeOpenPCIeDriveFn)                                         \
  X(_QrvNVMeClosePCIeDrive, QrvNVMeClosePCIeDriveFn)                                       \
  X(_QrvNVMePassThrough, QrvNVMePassThroughFn)                                             \
  X(_QrvNVMeReadSector, QrvNVMeReadSectorFn)                                               \
  X(_QrvNVMeWriteSector, QrvNVMeWriteSectorFn)                                             \
  X(_QrvNVMeIdentifyDevice, QrvNVMeIdentifyDeviceFn)                                       \
  X(_QrvNVMeStopDevDriver, QrvNVMeStopDevDriverFn)                                         \
  X(_QrvNVMeRecoveryDevDriver, QrvNVMeRecoveryDevDriverFn)                                 \
  X(_QrvNVMeFormat, QrvNVMeFormatFn)                                                       \
  X(_QrvNVMeWriteLba, QrvNVMeWriteLbaFn)                                                   \
  X(_QrvNVMeReadLba, QrvNVMeReadLbaFn)                                                     \
  X(_QrvDataInVendorCmdReadFlashId, QrvDataInVendorCmdReadFlashIdFn)                       \
  X(_QrvDataInVendorCmdReadRam, QrvDataInVendorCmdReadRamFn)                               \
  X(_QrvDataInVendorCmdFlashConnectivityTest, QrvDataInVendorCmdFlashConnectivityTestFn)   \
  X(_QrvDataInVendorCmdReadPhysicalPage, QrvDataInVendorCmdReadPhysicalPageFn)             \
  X(_QrvDataInVendorCmdReadDriveInfo, QrvDataInVendorCmdReadDriveInfoFn)                   \
  X(_QrvDataInVendorCmdReadGlobEraseCnt, QrvDataInVendorCmdReadGlobEraseCntFn)             \
  X(_QrvDataInVendorCmdReadPhysicalPageForRDT, QrvDataInVendorCmdReadPhysicalPageForRDTFn) \
  X(_QrvDataOutVendorCmdDownloadFirmware, QrvDataOutVendorCmdDownloadFirmwareFn)           \
  X(_QrvDataOutVendorCmdWriteRam, QrvDataOutVendorCmdWriteRamFn)                           \
  X(_QrvDataOutVendorCmdWritePhysicalPage, QrvDataOutVendorCmdWritePhysicalPageFn)         \
  X(_QrvDataOutVendorCmdProgSpiRom, QrvDataOutVendorCmdProgSpiRomFn)                       \
  X(_QrvNonDataVendorCmdErasePhysicalBlock, QrvNonDataVendorCmdErasePhysicalBlockFn)       \
  X(_QrvNonDataVendorCmdResetCpu, QrvNonDataVendorCmdResetCpuFn)

#define VORLANE_PASS_THROUGH_ENTRIES(X)                                                    \
  X(_NVMePassThruVendor, NVMePassThruVendorFn)                                             \
  X(_NVMePassThruVendorIOCTL, NVMePassThruVendorIOCTLFn)                                   \
  X(_SetDeviceTimeOutNVMe, SetDeviceTimeOutNVMeFn)                                         \
  X(_SCSICDBPassThru, SCSICDBPassThruFn)                                                   \
  X(_GetPhysicalId, GetPhysicalIdFn)

inline constexpr int kPretestEntryCount = 62;
inline constexpr int kPassThroughEntryCount = 5;

// The pretest entries by number (their place in the list above): the number by which the
// library tells the drive which entry begins (PretestCommands.h, EntryBegin), and the
// name the simulated station's fault rules give it.
#define VORLANE_PRETEST_ENTRY_NAME(name, type) #name,
inline constexpr std::string_view kPretestEntryNames[] = {VORLANE_PRETEST_ENTRIES(VORLANE_PRETEST_ENTRY_NAME)};
#undef VORLANE_PRETEST_ENTRY_NAME
static_assert(std::size(kPretestEntryNames) == kPretestEntryCount);
// -1 for a name that is no pretest entry.
constexpr int PretestEntryNumber(std::string_view name) {
  for (int i = 0; i < kPretestEntryCount; ++i)
    if (kPretestEntryNames[i] == name) return i;
  return -1;
}

}  // namespace vorlane::vendor
