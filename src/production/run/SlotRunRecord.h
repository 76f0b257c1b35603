#pragma once

// Everything one port needs during a run: the run options copied at the start, the
// drive's library handle, the three-level codes, the port's images, its status table and
// work buffers, and its daily-report row. One record per port lives for the whole program
// (RunState owns the twelve); the run start fills it on the window thread, the port's
// worker writes it while it runs, and the window thread reads it again only after the
// worker has ended or has been abandoned.
//
// The record derives from the port's identity and image area, so the steps read
// record.SerialNumber, record.MpispImage and record.Report by the names they have
// everywhere else.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/device/DiskPartitioner.h"
#include "production/images/SlotImageArea.h"
#include "production/rdt/RDTReport.h"
#include "production/results/DailyReportRecord.h"
#include "production/run/RunMemoryBlock.h"
#include "protocol/VendorEntries.h"

namespace vorlane::device {
class VX5150QE;
}

namespace vorlane::production {

inline constexpr int kSlotCount = 12;

// The status table of a run: 0xFA000 bytes unless [OPTION] StatusBinSize asks for whole
// mebibytes (1 or more).
inline constexpr std::size_t kDefaultStatusTableSize = 0xFA000;
static_assert(kDefaultStatusTableSize == vendor::kStatusTableSize);
std::size_t StatusTableSize(std::int32_t statusBinSize);
// The RDT result buffer: RDTResultSize KB when that is 160 or more, else a whole report.
std::size_t RDTResultBufferSize(std::int32_t rdtResultSizeKb);

// One work buffer of a run: zeroed when taken, empty when not held.
class WorkBuffer {
 public:
  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool held() const { return data_ != nullptr; }
  explicit operator bool() const { return held(); }
  std::span<std::uint8_t> span() { return {data_.get(), size_}; }
  void Take(MemoryBlock data, std::size_t size) {
    data_ = std::move(data);
    size_ = data_ ? size : 0;
  }
  // True when something was released.
  bool Release() {
    const bool had = held();
    data_.reset();
    size_ = 0;
    return had;
  }

 private:
  MemoryBlock data_;
  std::size_t size_ = 0;
};

// The fifteen buffers of a run, in the order InitMemory takes them.
struct RunBuffers {
  WorkBuffer StatusTable;
  WorkBuffer TotalBlockStatus;     // 0x40000
  WorkBuffer EraseBadStatus;       // 0x40000
  WorkBuffer ProgramBadStatus;     // 0x40000
  WorkBuffer BadBlockBitMap;       // 1024
  WorkBuffer OriginalBadStatus;    // 0x40000
  WorkBuffer FullDiffAddrTable;    // 0x20000
  WorkBuffer DiffAddrTable;        // 0x10000
  WorkBuffer RDTResult;            // RDTResultBufferSize
  WorkBuffer InfoBlockWork;        // 40960
  WorkBuffer ConnectivityResult;   // 1024: connectivity and parameter result
  WorkBuffer SystemBlockDump;      // 0x400000
  WorkBuffer IspBlockDump;         // 0x48000
  WorkBuffer BadInfoBlock;         // 16384
  WorkBuffer SeedTableBadCounts;   // 16384: seed table with bad counts

  static constexpr int kCount = 15;
  // The buffers in allocation order.
  std::array<WorkBuffer*, kCount> InOrder() {
    return {&StatusTable,       &TotalBlockStatus, &EraseBadStatus,     &ProgramBadStatus, &BadBlockBitMap,
            &OriginalBadStatus, &FullDiffAddrTable, &DiffAddrTable,     &RDTResult,        &InfoBlockWork,
            &ConnectivityResult, &SystemBlockDump,  &IspBlockDump,      &BadInfoBlock,     &SeedTableBadCounts};
  }
};

// What a worker needs of the main page, copied into the record on the window thread
// before the worker starts, since workers never read a widget.
struct PageChoices {
  std::uint8_t FormatChosen = 0;      // CB_Format ticked and visible
  std::uint32_t FormatFileSystem = 2; // RB_FAT32 0, RB_NTFS 1, else 2 (exFAT)
  std::uint8_t MagTableChosen = 0;    // CB_MagTableFile ticked and visible
  std::string MagTableFile;           // text of EDT_MagTableFile
  std::string DeviceLabel;            // the text of LB_Device<n> (its "SN:" names the serial)
};

// What the steps read of the port's entry in station control's port map. Station control
// owns the entry (and keeps it current at every scan); the record points at it.
struct SlotMapLink {
  device::VX5150QE* Controller = nullptr;  // none for an empty port
  std::uint32_t DriveNumber = 0;           // the physical drive number
  // Who the drive's disk is (serial, model, location, stable path, drive number, and the
  // controller serial it was paired with), recorded by every scan that maps the port
  // (PortDiskIdentity); the format of a finished drive finds the disk again by it. An
  // empty serial: the scan found no disk it could vouch for, and the format refuses.
  platform::DiskIdentity Disk;
};

struct SlotRunRecord : SlotIdentity, SlotImageArea {
  std::uint8_t Running = 0;
  std::uint8_t Finished = 0;
  // Run options, each 0 or 1, copied by CopyRunOptionsToSlot.
  std::uint8_t DoPretest = 0;
  std::uint8_t ProgramISP = 0;
  std::uint8_t DownloadSPI = 0;
  std::uint8_t ProgramRDT = 0;
  std::uint8_t CheckRDTResult = 0;
  std::uint8_t RomCodeTagged = 0;
  std::uint8_t SetPMIC = 0;
  std::uint8_t DoNotCheckFlashConfiguration = 0;
  std::uint8_t ReadRDTResultRun = 0;
  std::uint8_t DoClearSmart = 0;
  std::uint8_t TestWritePerformance = 0;
  std::uint8_t EnShallowEraseChk = 0;
  std::uint8_t QCOnly = 0;
  std::uint8_t DoQC = 0;
  std::uint8_t ShowMoreIDEMA = 0;
  std::uint8_t DoCopyCompare = 0;
  std::uint8_t CheckPCIeLane = 0;
  std::uint8_t KeepRDTResult = 0;
  std::uint8_t EnableDebugLog = 0;
  std::uint8_t DoEraseSysBlock = 0;
  std::uint8_t OnlyCheckB1xSameGrade = 0;
  std::uint8_t CheckB1xMix = 0;
  std::uint8_t ZEPMPMode = 0;
  std::uint8_t Tavisk = 0;
  std::uint8_t Marbel = 0;
  std::uint8_t FWAuthentication = 0;
  std::uint8_t SaveSHA256 = 0;  // [FUNCTION] SaveSHA256: the A2 package's digest file too
  std::uint8_t DownloadKXMPISP = 0;
  std::uint8_t LoadA2 = 0;
  std::uint8_t ShowSmartTemperature = 0;
  std::uint8_t FFURun = 0;
  std::uint8_t RomCodeTagBound = 0;
  // This port's entry of station control's port map; set once at start-up.
  const SlotMapLink* SlotMap = nullptr;
  // The drive's size in 512-byte sectors as the port's scan read it (READ CAPACITY, 64
  // bits), copied at the run start so that the worker need not ask the port's controller,
  // which the window thread rescans. 0: not known.
  std::uint64_t ScanSectors = 0;
  // The port's panel controls are the window's: a worker reaches them through its
  // PortView (production/flow/PortView.h), never through the record.
  std::uint32_t PortIndex = 0;
  std::uint32_t PretestOption = 0;
  std::uint32_t SwitchSlotCount = 0;
  std::int32_t RDTResultSize = 0;
  // Copy of [OPTION] StatusBinSize, so the worker sizes its status table without
  // reading the station settings.
  std::int32_t StatusBinSize = 0;
  // Copy of the configuration's PCIeLaneIndex: the lane check's required width is 2 to
  // its power, and the result text names it.
  std::uint32_t PCIeLaneIndex = 2;
  // This drive's element of the library's handle table.
  vendor::DriveHandle* DriveHandle = nullptr;
  std::uint8_t MajorProcedure = 0;
  std::uint8_t SubError = 0;
  std::uint8_t DllApi = 0;
  std::uint8_t DllStatus0 = 0;
  std::uint8_t DllStatus1 = 0;
  production::RDTReport RDTReport{};
  std::array<std::uint8_t, 64> FailDieMap{};
  std::uint16_t RDTFailBits = 0;
  std::array<std::int32_t, 16> PhysicalBadCount{};
  // SerialNumber, Model, FWRevision, IspVersion and MinProgSpeed: SlotIdentity.
  // The images and their lengths: SlotImageArea.
  std::array<std::uint32_t, 128> ProgramTime{};
  std::array<std::uint8_t, 1024> ShallowEraseResult{};
  std::array<std::uint8_t, 1024> DriveInfo{};
  std::array<std::uint8_t, 256> GradeTable{};
  std::array<std::uint32_t, 128> ProgramSpeed{};
  // StatusTable and the fourteen work buffers.
  RunBuffers Buffers;
  DailyReportRecord Report;
  production::RDTReadRecord RDTRead;
  // ClearCopyCompare, Pattern, RangeType, Percentage, MB.
  std::array<std::uint32_t, 5> CopyCompareSettings{};
  // What the worker would otherwise read from the page.
  PageChoices Page;

  // The status table (nullptr when InitMemory could not take it).
  std::uint8_t* StatusTable() { return Buffers.StatusTable.data(); }
};

}  // namespace vorlane::production
