// The pretest library ("OmbrivaneDll/Ombriva.dll") loaded by path and bound by name on a
// simulated station: drive numbering, argument checks and the status table, the
// production entries against the drive's pretest firmware, run-mode changes as the
// station's own controller objects see them, and twelve workers at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "VendorLibraryFixture.h"
#include "platform/ByteOrder.h"
#include "sim/drive/NvmeDrive.h"
#include "protocol/PretestCommands.h"
#include "libraries/pretest/PretestCompute.h"

namespace vorlane::vendor::test {
namespace {

namespace pt = pretest;
using platform::LoadLe16;
using platform::LoadLe32;

// Drives the library's entries on simulated drives and compares each answer with what the
// simulated drive itself holds. Every test opens the library before its first entry call, because
// the handles come from that open, and finds a particular drive by its serial rather than by a
// fixed index. An entry reports through its return value and a status table, whose first two bytes
// give class and detail and whose die block carries per-die flags or block counts. Calls that
// share a table overwrite each other's report, so it is read before the next call. Production
// steps hand their buffers on, so their order matters.
constexpr std::pair<int, int> kOk{0, 0};

// The serial is 20 bytes at offset 4, padded with spaces on the right. For a field of nothing but
// spaces find_last_not_of returns npos, npos + 1 wraps to 0, and the result is an empty string.
std::string SerialOfIdentify(const Bytes& identify) {
  std::string serial(identify.begin() + 4, identify.begin() + 24);
  serial.erase(serial.find_last_not_of(' ') + 1);
  return serial;
}

// Adds lookup by serial to the shared fixture: IndexOf turns a serial into the index that Handle
// takes, and WithModel opens the simulated drive behind the same serial, so a test can set up or
// check state without going through the library.
class PretestLibraryTest : public VendorLibraryFixture {
 protected:
  // The serial the library's drive reports through its own Identify entry.
  std::string SerialOf(std::size_t index) {
    Bytes identify(4096);
    Bytes status(kStatusTableSize);
    // The 8 is the buffer length in sectors, 4096 bytes. The 0 and 1 after it ask for the
    // controller's data, which holds the serial; the sector test passes 1 and 0 to get the
    // namespace's data instead.
    EXPECT_EQ(P_ENTRY(QrvNVMeIdentifyDevice)(Handle(index), identify.data(), 8, 0, 1, status.data()), 1);
    return SerialOfIdentify(identify);
  }
  // Asks the drives one by one, so each lookup sends Identify commands; SerialOf uses a status
  // table of its own, which leaves status_ as the last tested call left it. An unknown serial
  // records a failure but still returns 0, so the test goes on with the first drive.
  std::size_t IndexOf(std::string_view serial) {
    for (std::size_t i = 0; i < count_; ++i)
      if (SerialOf(i) == serial) return i;
    ADD_FAILURE() << serial << " is no library drive";
    return 0;
  }
  // The fatal assertion leaves only this helper, not the calling test. A caller that fills a
  // variable inside fn must therefore give it a starting value, as it stays unchanged when the
  // serial is unknown.
  template <typename Fn>
  void WithModel(std::string_view serial, Fn&& fn) {
    ASSERT_TRUE(station_->WithNvmeDrive(serial, [&](sim::NvmeDrive& drive) { fn(drive); }));
  }
};

TEST_F(PretestLibraryTest, OpensThePcieDrivesInTheEnumeratorsOrderWithDistinctHandles) {
  ASSERT_EQ(Open(), 1);
  EXPECT_EQ(StatusOf(status_), kOk);
  // Fatal, because the loop below indexes kLibrarySerials with count_ as its limit.
  ASSERT_EQ(count_, kLibrarySerials.size());
  ASSERT_EQ(StationDrives().size(), kLibrarySerials.size());
  for (std::size_t i = 0; i < count_; ++i) {
    EXPECT_EQ(SerialOf(i), kLibrarySerials[i]);
    EXPECT_EQ(StationDrives()[i].serial, kLibrarySerials[i]) << "the station's own enumeration";
    EXPECT_NE(handles_[i], 0u);
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(handles_[i], handles_[j]);
  }
  // Slots behind the last drive must read 0, which is why a real handle may not be 0.
  for (std::size_t i = count_; i < handles_.size(); ++i) EXPECT_EQ(handles_[i], 0u);
}

TEST_F(PretestLibraryTest, HandlesOfAnEarlierOpenOrOfNoOpenNameNoDrive) {
  ASSERT_EQ(Open(), 1);
  // Copied out, because the second Open writes into the same handles_ array and the old value
  // would be lost.
  DriveHandle stale = handles_[0];
  ASSERT_EQ(Open(), 1);
  std::uint8_t mode = 0xEE;
  EXPECT_EQ(P_ENTRY(QrvPtestCheckRunMode)(&stale, &mode, status_.data()), 0);
  EXPECT_EQ(StatusOf(status_), std::make_pair(int{kStatusNoDrive}, 0));
  // The 0xEE set before the call is still there: a refused handle leaves the output argument
  // alone.
  EXPECT_EQ(mode, 0xEE);

  // Closing does not need the array cleared: Handle(0) still points at the value of the second
  // open, and the library itself must refuse it.
  ASSERT_EQ(P_ENTRY(QrvNVMeClosePCIeDrive)(status_.data()), 1);
  EXPECT_EQ(P_ENTRY(QrvPtestCheckRunMode)(Handle(0), &mode, status_.data()), 0);
  EXPECT_EQ(StatusOf(status_), std::make_pair(int{kStatusNoDrive}, 0));
}

TEST_F(PretestLibraryTest, RunModeIsTheOneTheStationsControllerObjectsRead) {
  ASSERT_EQ(Open(), 1);
  for (std::size_t i = 0; i < count_; ++i) {
    std::uint8_t mode = 0xEE;
    ASSERT_EQ(P_ENTRY(QrvPtestCheckRunMode)(Handle(i), &mode, status_.data()), 1);
    // StationRunMode reads the mode by the station's own path, so the two agree only if library
    // and station look at the same drive state. The modes are 0 for ROM code, 1 for MP firmware
    // and 2 for production firmware.
    EXPECT_EQ(mode, StationRunMode(kLibrarySerials[i])) << kLibrarySerials[i];
  }
}

// Every failing check leaves its class and the argument's position in the status bytes
// and returns 0, without touching the drive.
TEST_F(PretestLibraryTest, ArgumentChecksReportTheArgumentInTheStatusTable) {
  ASSERT_EQ(Open(), 1);
  DriveHandle* h = Handle(0);
  DriveHandle unknown = 0x12345678;
  // These buffers are all zero on purpose. A zero parameter table has no signature and a zero
  // block is no information block, so the cases that pass them fail on content although pointer
  // and length are acceptable.
  Bytes buffer(0x40000), table(kParameterTableBytes), setting(kDriveSettingBytes), rdt(pt::kRdtReportBytes);
  std::uint8_t flags = 0;
  std::uint16_t bytes = 0;
  // The call takes the status table as a parameter so that the loop can give each case a new one.
  // For kStatusBadArgument the detail is the position of the argument; for the other classes it
  // has its own meaning.
  struct Case {
    const char* what;
    std::function<PretestResult(Status*)> call;
    StatusClass statusClass;
    int detail;
  };
  // Positions count from 1 and include the drive handle, so the ROM buffer is argument 2 and its
  // sector count argument 3. An entry without a handle starts with its first buffer: the count
  // entry gets 0x201 sectors, one above the 0x200 that a 0x40000-byte status takes, as argument 2.
  const Case cases[] = {
      {"null handle pointer", [&](Status* st) { return P_ENTRY(QrvPtestSramTest)(nullptr, st); }, kStatusBadArgument, 1},
      {"unknown handle", [&](Status* st) { return P_ENTRY(QrvPtestSramTest)(&unknown, st); }, kStatusNoDrive, 0},
      {"rom buffer", [&](Status* st) { return P_ENTRY(QrvPtestReadRomVersion)(h, nullptr, 1, &flags, st); },
       kStatusBadArgument, 2},
      {"rom sectors", [&](Status* st) { return P_ENTRY(QrvPtestReadRomVersion)(h, buffer.data(), 0, &flags, st); },
       kStatusBadArgument, 3},
      {"run mode out", [&](Status* st) { return P_ENTRY(QrvPtestCheckRunMode)(h, nullptr, st); }, kStatusBadArgument, 2},
      {"card mode without a parameter table",
       [&](Status* st) { return P_ENTRY(QrvPtestSetCardMode)(h, buffer.data(), 2, st); }, kStatusBadArgument, 2},
      {"bit map of a foreign parameter table",
       [&](Status* st) {
         return P_ENTRY(QrvPtestGenBadBlockBitMap)(table.data(), buffer.data(), 0x200, buffer.data(), 0x200,
                                                   buffer.data(), 0x200, buffer.data(), 0x200, buffer.data(), 2, st);
       },
       kStatusBadArgument, 1},
      {"count of too many sectors",
       [&](Status* st) { return P_ENTRY(QrvPtestCalBadBlockCnt)(buffer.data(), 0x201, buffer.data(), 4, st); },
       kStatusBadArgument, 2},
      {"info size out", [&](Status* st) {
         return P_ENTRY(QrvPtestCalculateInfoBlockBufSize)(nullptr, &bytes, table.data(), table.data(), 0, 2, 0, 1, 1,
                                                           1, 1, 2, 0x80, 0x50, 0x140, 1, 1, st);
       },
       kStatusBadArgument, 1},
      {"save of a block that is no information block",
       [&](Status* st) { return P_ENTRY(QrvPtestSaveInfoBlock)(h, buffer.data(), buffer.data(), 4, table.data(), st); },
       kStatusBadArgument, 3},
      {"MP information of 15 sectors",
       [&](Status* st) { return P_ENTRY(QrvPtestWriteMpInfo)(h, buffer.data(), 15, table.data(), st); },
       kStatusBadArgument, 3},
      {"MPISP of no sectors", [&](Status* st) { return P_ENTRY(QrvPtestDownloadMpisp)(h, buffer.data(), 0, st); },
       kStatusBadArgument, 3},
      {"reset mode", [&](Status* st) { return P_ENTRY(QrvPtestResetDrive)(h, 7, st); }, kStatusBadArgument, 2},
      {"RDT report without seed table",
       [&](Status* st) {
         // The missing seed table is argument 5, yet the entry reports it as a failed check with a
         // code of its own, so a caller must look at the class before reading the detail as a
         // position.
         return P_ENTRY(QrvPtestCheckRDTReport)(h, rdt.data(), buffer.data(), table.data(), nullptr, st);
       },
       kStatusCheckFailed, kRdtSeedTableError},
      {"erase on channel 4",
       [&](Status* st) { return P_ENTRY(QrvNonDataVendorCmdErasePhysicalBlock)(h, 0, 4, 0, 0, 0, 0x84, st); },
       kStatusBadArgument, 3},
      {"erase mode without bit 7",
       [&](Status* st) { return P_ENTRY(QrvNonDataVendorCmdErasePhysicalBlock)(h, 0, 0, 0, 0, 0, 0x04, st); },
       kStatusBadArgument, 7},
      {"RAM outside the window",
       [&](Status* st) { return P_ENTRY(QrvDataInVendorCmdReadRam)(h, buffer.data(), 1, 0x30000000, st); },
       kStatusBadArgument, 4},
      {"pass-through opcode", [&](Status* st) {
         // 0x1C2 does not fit the one-byte opcode. Cut to its low byte it would become 0xC2, which
         // other tests send as a working command, so the range has to be checked before the value
         // is narrowed.
         return P_ENTRY(QrvNVMePassThrough)(h, buffer.data(), 1, 0x1C2, 0, 0, 0, 0, st);
       },
       kStatusBadArgument, 4},
      {"identify of 7 sectors",
       [&](Status* st) { return P_ENTRY(QrvNVMeIdentifyDevice)(h, buffer.data(), 7, 0, 1, st); }, kStatusBadArgument,
       3},
      {"open without a count", [&](Status* st) { return P_ENTRY(QrvNVMeOpenPCIeDrive)(handles_.data(), nullptr, st); },
       kStatusBadArgument, 2},
  };
  for (const Case& c : cases) {
    // Filled with 0xEE so that a class or detail the entry forgot to write cannot look like an
    // expected value.
    Bytes status(kStatusTableSize, 0xEE);
    EXPECT_EQ(c.call(status.data()), 0) << c.what;
    EXPECT_EQ(StatusOf(status), std::make_pair(int{c.statusClass}, c.detail)) << c.what;
    // None of the entries listed here owns the die block. Those that do, such as the capacity
    // call, clear it even on failure and are covered by the die-block test.
    EXPECT_EQ(status[kDieBlockOffset], 0xEE) << c.what << ": the die block is not touched";
  }
  EXPECT_EQ(P_ENTRY(QrvPtestSramTest)(h, nullptr), 0) << "no status table, no call";
  // The format and sector entries take no status table, so the return value 0 is the only report
  // of an unknown handle or a null buffer.
  EXPECT_EQ(P_ENTRY(QrvNVMeFormat)(&unknown), 0);
  EXPECT_EQ(P_ENTRY(QrvNVMeReadLba)(h, nullptr, 0, 1, 10000), 0);
}

// Where an entry is given its buffer's length, a length shorter than what the entry writes
// fails the call before anything is written: each buffer here is a heap block of exactly
// that length (the sanitizer build sees any byte past it) and must come back untouched.
TEST_F(PretestLibraryTest, AShortBufferFailsTheEntryBeforeAnythingIsWritten) {
  ASSERT_EQ(Open(), 1);
  DriveHandle* h = Handle(0);
  Status* st = status_.data();
  Bytes setting(kDriveSettingBytes), table(kParameterTableBytes), full(0x40000), conn(1024);
  // A parameter table the library built, so that the bit-map and capacity entries get as far
  // as their buffer checks.
  ASSERT_EQ(P_ENTRY(QrvPtestFlashConnectivityTest)(h, setting.data(), conn.data(), 2, st), 1);
  // The order matters: this call reads the connectivity answer in conn and writes the table, and
  // the next one completes the table from the drive setting. With an unsigned table the bit-map
  // entry would stop at argument 1 and never reach the lengths in arguments 9 and 11.
  ASSERT_EQ(P_ENTRY(QrvPtestSetChCeMap)(h, setting.data(), conn.data(), table.data(), st), 1);
  ASSERT_EQ(P_ENTRY(QrvPtestTranDriveSettingTableToParamTable)(h, setting.data(), table.data(), st), 1);
  // The buffer and its length come from the loop, so a case only places them in the argument list.
  // The other buffers of a call have their full length, which leaves the short one as the sole
  // reason to fail.
  struct Case {
    const char* what;
    std::uint32_t sectors;  // the length given, in sectors
    std::function<PretestResult(std::uint8_t*, std::uint32_t)> call;
    int position;  // the argument the failure names
  };
  const Case cases[] = {
      {"connectivity of one sector", 1,
       [&](std::uint8_t* b, std::uint32_t n) { return P_ENTRY(QrvPtestFlashConnectivityTest)(h, setting.data(), b, n, st); },
       4},
      {"connectivity command of one sector", 1,
       [&](std::uint8_t* b, std::uint32_t n) { return P_ENTRY(QrvDataInVendorCmdFlashConnectivityTest)(h, b, n, st); },
       3},
      {"grades of two sectors", 2,
       [&](std::uint8_t* b, std::uint32_t n) { return P_ENTRY(QrvPtestDistinguishGrade)(h, b, n, table.data(), st); }, 3},
      {"program times of one sector", 1,
       [&](std::uint8_t* b, std::uint32_t n) { return P_ENTRY(QrvPtestChkProgTime)(h, b, n, table.data(), st); }, 3},
      {"count information of two sectors", 2,
       [&](std::uint8_t* b, std::uint32_t n) { return P_ENTRY(QrvPtestCalBadBlockCnt)(full.data(), 0x200, b, n, st); }, 4},
      {"bit map of one sector", 1,
       [&](std::uint8_t* b, std::uint32_t n) {
         return P_ENTRY(QrvPtestGenBadBlockBitMap)(table.data(), full.data(), 0x200, full.data(), 0x200, full.data(),
                                                   0x200, full.data(), 0x200, b, n, st);
       },
       11},
      {"total status shorter than the flash", 1,
       [&](std::uint8_t* b, std::uint32_t n) {
         // One sector is too short because an F-block takes 64 status bytes: 512 bytes cover 8
         // F-blocks, and the flash has more than 20. The limit thus follows from the flash in the
         // parameter table, not from a fixed size.
         return P_ENTRY(QrvPtestGenBadBlockBitMap)(table.data(), full.data(), 0x200, full.data(), 0x200, full.data(),
                                                   0x200, b, n, conn.data(), 2, st);
       },
       9},
      {"factory-bad scan shorter than the flash", 1,
       [&](std::uint8_t* b, std::uint32_t n) { return P_ENTRY(QrvPtestScanOrgBadBlock)(h, b, n, setting.data(), st); }, 3},
      {"erase scan shorter than the flash", 1,
       [&](std::uint8_t* b, std::uint32_t n) {
         return P_ENTRY(QrvPtestScanEraseBadBlock)(h, b, n, full.data(), 0x200, setting.data(), st);
       },
       3},
  };
  for (const Case& c : cases) {
    Bytes buffer(std::size_t{c.sectors} * 512, 0xEE);
    // The cases share status_, so it is cleared first; otherwise a class and position left by the
    // case before could satisfy the check.
    std::fill(status_.begin(), status_.end(), 0);
    EXPECT_EQ(c.call(buffer.data(), c.sectors), 0) << c.what;
    EXPECT_EQ(StatusOf(status_), std::make_pair(int{kStatusBadArgument}, c.position)) << c.what;
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0xEE; })) << c.what;
  }
}

TEST_F(PretestLibraryTest, PretestCommandsNeedTheMpFirmwareAndSayWhichModeRuns) {
  ASSERT_EQ(Open(), 1);
  // One drive runs ROM code and the other production firmware, the two modes in which the SRAM
  // test must be refused. The status detail then carries the running mode, 0 or 2, not an argument
  // position.
  const std::size_t rom = IndexOf("SN-TUNNEL-0001"), isp = IndexOf("SN-MINI-0001");
  EXPECT_EQ(P_ENTRY(QrvPtestSramTest)(Handle(rom), status_.data()), 0);
  EXPECT_EQ(StatusOf(status_), std::make_pair(int{kStatusWrongMode}, 0));
  EXPECT_EQ(P_ENTRY(QrvPtestSramTest)(Handle(isp), status_.data()), 0);
  EXPECT_EQ(StatusOf(status_), std::make_pair(int{kStatusWrongMode}, 2));
  Bytes rom512(512);
  std::uint8_t flags = 0;
  EXPECT_EQ(P_ENTRY(QrvPtestReadRomVersion)(Handle(rom), rom512.data(), 1, &flags, status_.data()), 1)
      << "the ROM answers its version in any mode";
  // The drive has not been through the ROM code tag entry, so the flag reads untagged; the
  // production sequence shows the tagged value.
  EXPECT_EQ(flags, pt::kRomFlagUntagged);
}

// The MPISP and ISP downloads change the run mode in the one drive state the station's
// controller objects read; a reset starts the stored production firmware, and once the
// system blocks are erased, the ROM code.
TEST_F(PretestLibraryTest, DownloadsMoveTheDriveFromRomThroughMpispToIsp) {
  ASSERT_EQ(Open(), 1);
  const std::string serial = "SN-TUNNEL-0001";
  DriveHandle* h = Handle(IndexOf(serial));
  // Fatal, since the steps below show nothing about leaving the ROM code if the drive already runs
  // something else.
  ASSERT_EQ(StationRunMode(serial), 0);

  const Bytes mpisp = MpispImage();
  // The entry counts in sectors, so a partly filled last sector is rounded up: an image of 513
  // bytes gives (513 + 511) / 512 = 2.
  ASSERT_EQ(P_ENTRY(QrvPtestDownloadMpisp)(h, mpisp.data(), (mpisp.size() + 511) / 512, status_.data()), 1);
  EXPECT_EQ(StationRunMode(serial), 1);
  ASSERT_EQ(P_ENTRY(QrvPtestDownloadMpisp)(h, mpisp.data(), (mpisp.size() + 511) / 512, status_.data()), 1)
      << "a running MP firmware is sent back to the ROM first";
  EXPECT_EQ(StationRunMode(serial), 1);

  const Bytes isp = IspImage();
  Bytes table(kParameterTableBytes), setting(kDriveSettingBytes);
  ASSERT_EQ(P_ENTRY(QrvPtestTranDriveSettingTableToParamTable)(h, setting.data(), table.data(), status_.data()), 1);
  // 0x880 sectors are 0x110000 bytes, the whole ISP image. The parameter table has to be built
  // first because it goes along with the download.
  ASSERT_EQ(P_ENTRY(QrvPtestDownloadIsp)(h, isp.data(), 0x880, table.data(), setting.data(), status_.data()), 1);
  EXPECT_EQ(StatusOf(status_), kOk);
  EXPECT_EQ(StationRunMode(serial), 2);
  WithModel(serial, [](sim::NvmeDrive& drive) { EXPECT_EQ(drive.FirmwareRevision(), "ISP50001"); });
  // The same arguments fail the second time only because the first call moved the drive to mode 2,
  // and the detail names that mode.
  EXPECT_EQ(P_ENTRY(QrvPtestDownloadIsp)(h, isp.data(), 0x880, table.data(), setting.data(), status_.data()), 0);
  EXPECT_EQ(StatusOf(status_), std::make_pair(int{kStatusWrongMode}, 2)) << "ISP goes only onto the MP firmware";

  // Mode 2 after a reset shows that the download stored the firmware in the flash and did not
  // merely start it.
  ASSERT_EQ(P_ENTRY(QrvPtestResetDrive)(h, 0, status_.data()), 1);
  EXPECT_EQ(StationRunMode(serial), 2);

  // The erase of the system blocks that the Erase System Block mode sends.
  ASSERT_EQ(P_ENTRY(QrvPtestDownloadMpisp)(h, mpisp.data(), (mpisp.size() + 511) / 512, status_.data()), 1);
  // Covers 20 blocks on 2 planes and 4 channels, all on CE 0: 20 * 2 * 4 = 160 erases, the number
  // the simulated drive must have served. Mode 0x84 has bit 7 set, without which the entry refuses
  // the call.
  for (std::uint32_t block = 0; block < 20; ++block)
    for (std::uint32_t plane = 0; plane < 2; ++plane)
      for (std::uint32_t channel = 0; channel < 4; ++channel)
        ASSERT_EQ(P_ENTRY(QrvNonDataVendorCmdErasePhysicalBlock)(h, block, channel, 0, 0, plane, 0x84, status_.data()),
                  1);
  ASSERT_EQ(P_ENTRY(QrvPtestResetDrive)(h, 0, status_.data()), 1);
  // With the stored firmware gone the reset has nothing to start but the ROM code, so the drive is
  // back in mode 0.
  EXPECT_EQ(StationRunMode(serial), 0);
  WithModel(serial, [](sim::NvmeDrive& drive) { EXPECT_EQ(drive.Pretest().ErasesServed(), 160u); });
}

// The pretest and bad-block stage and the firmware write steps on a drive in MP
// firmware, as the production run calls them.
TEST_F(PretestLibraryTest, ProductionSequenceGivesWellFormedTablesFromTheDrivesFlash) {
  ASSERT_EQ(Open(), 1);
  const std::string serial = "SN-INBOX-0001";
  DriveHandle* h = Handle(IndexOf(serial));
  Status* st = status_.data();
  // The extra 256 bytes behind the table are the parameter area that the information-block entries
  // take at table.data() + 1024. Keeping both in one buffer means the table must not be
  // reallocated between the calls.
  Bytes setting(kDriveSettingBytes), table(kParameterTableBytes + 256), gpio(512), i2c(512, 0x11), rom(512);
  std::uint8_t romFlags = 0, sysFlags = 0xEE;

  ASSERT_EQ(P_ENTRY(QrvPtestReadRomVersion)(h, rom.data(), 1, &romFlags, st), 1);
  EXPECT_EQ(std::string(rom.begin(), rom.begin() + 15), "VX5150 ROM 1.02");
  ASSERT_EQ(P_ENTRY(QrvPtestRomCodeTag)(h, &romFlags, table.data(), st), 1);
  EXPECT_EQ(romFlags, pt::kRomFlagTagged);
  ASSERT_EQ(P_ENTRY(QrvPtestSetPMIC)(h, table.data(), i2c.data(), st), 1);
  ASSERT_EQ(P_ENTRY(QrvPtestChkGPIOSetting)(h, setting.data(), gpio.data(), 1, st), 1);
  EXPECT_EQ(std::string(gpio.begin(), gpio.begin() + 4), "GPIO");
  EXPECT_EQ(gpio[pt::kGpioPmicLoaded], 1);

  Bytes conn(1024), sysDump(0x400000), ispDump(0x48000), sysArea(256), badInfo(0x4000), total(0x40000);
  // Fills conn, sysDump and badInfo and sets sysFlags, all of which the next entry reads, so it
  // has to come first. sysFlags starts as 0xEE, so the 0 checked below must come from the call.
  ASSERT_EQ(P_ENTRY(QrvPtestDumpSysBlock)(h, conn.data(), sysDump.data(), ispDump.data(), sysArea.data(),
                                          badInfo.data(), &sysFlags, st),
            1);
  EXPECT_EQ(sysFlags, 0) << "a drive before production keeps no information block";
  EXPECT_EQ(conn[0x70], pt::kSummaryOriginalBadUnit);
  ASSERT_EQ(P_ENTRY(QrvPtestRefRTLastBad)(h, sysFlags, badInfo.data(), conn.data(), sysDump.data(), setting.data(),
                                          total.data(), st),
            1);
  ASSERT_EQ(P_ENTRY(QrvPtestSramTest)(h, st), 1);

  Bytes connectivity(1024);
  // Spoils the flag of die 15, channel 3 CE 3. That die is absent on this drive, and the entry
  // must still clear its byte.
  status_[kDieBlockOffset + 15] = 0xEE;
  ASSERT_EQ(P_ENTRY(QrvPtestFlashConnectivityTest)(h, setting.data(), connectivity.data(), 2, st), 1);
  // 512 GB: two CEs on each of the four channels answer, the other dies are absent; no
  // die failed, so the die block is clear.
  for (int die = 0; die < 16; ++die) EXPECT_EQ(status_[kDieBlockOffset + die], 0) << die;
  EXPECT_EQ(connectivity[pt::kConnectivityDieMap + 3], pt::kDieAbsent);
  // The map is taken from the connectivity answer just read and has to be in the table before the
  // conversion below, whose result gives the F-block count and the masks for the rest of the run.
  ASSERT_EQ(P_ENTRY(QrvPtestSetChCeMap)(h, setting.data(), connectivity.data(), table.data(), st), 1);
  ASSERT_EQ(P_ENTRY(QrvPtestTranDriveSettingTableToParamTable)(h, setting.data(), table.data(), st), 1);
  const std::uint32_t f = ParameterFBlocks(table);
  ASSERT_GT(f, 20u);
  EXPECT_EQ(table[param::kChannelMask], 0x0F);
  EXPECT_EQ(table[param::kCeMask], 0x03);

  Bytes cardMode(0x2400);
  // The card mode buffer begins with a copy of the parameter table; without one there the entry
  // refuses the buffer as argument 2.
  std::copy_n(table.begin(), 1024, cardMode.begin());
  ASSERT_EQ(P_ENTRY(QrvPtestSetCardMode)(h, cardMode.data(), 4, st), 1);
  ASSERT_EQ(P_ENTRY(QrvPtestTranRTC)(h, table.data(), st), 1);
  Bytes adjustment(4608);
  ASSERT_EQ(P_ENTRY(QrvPtestTranAdj)(h, adjustment.data(), table.data(), setting.data(), st), 1);
  Bytes programTime(1024);
  ASSERT_EQ(P_ENTRY(QrvPtestChkProgTime)(h, programTime.data(), 2, table.data(), st), 1);
  // Each channel has 32 four-byte values and each CE 8 of them, so channel 1, CE 0 is at byte 128
  // and channel 0, CE 3 at byte 96.
  EXPECT_GE(LoadLe32(programTime, 1 * 32 * 4), 500u) << "channel 1, CE 0";
  EXPECT_EQ(LoadLe32(programTime, (0 * 32 + 3 * 8) * 4), 0u) << "CE 3 is absent";

  // Bad blocks: both scans, the maps and the counts.
  Bytes original(0x40000), erase(0x40000), program(0x40000), map(1024);
  std::array<Bytes, 4> counts{Bytes(2048), Bytes(2048), Bytes(2048), Bytes(2048)};
  ASSERT_EQ(P_ENTRY(QrvPtestScanEraseBadBlock)(h, erase.data(), 0x200, total.data(), 0x200, setting.data(), st), 1);
  // Runs while the factory scan has not yet filled original, so it can only take in the erase
  // results from that trio of buffers. The second call after the scan is needed to bring the
  // factory bad blocks into map and total.
  ASSERT_EQ(P_ENTRY(QrvPtestGenBadBlockBitMap)(table.data(), original.data(), 0x200, erase.data(), 0x200,
                                               program.data(), 0x200, total.data(), 0x200, map.data(), 2, st),
            1);
  ASSERT_EQ(P_ENTRY(QrvPtestScanOrgBadBlock)(h, original.data(), 0x200, setting.data(), st), 1);
  ASSERT_EQ(P_ENTRY(QrvPtestGenBadBlockBitMap)(table.data(), original.data(), 0x200, erase.data(), 0x200,
                                               program.data(), 0x200, total.data(), 0x200, map.data(), 2, st),
            1);
  ASSERT_EQ(P_ENTRY(QrvPtestCalBadBlockCnt)(original.data(), 0x200, counts[0].data(), 4, st), 1);
  ASSERT_EQ(P_ENTRY(QrvPtestCalBadBlockCnt)(erase.data(), 0x200, counts[1].data(), 4, st), 1);
  ASSERT_EQ(P_ENTRY(QrvPtestCalBadBlockCnt)(total.data(), 0x200, counts[3].data(), 4, st), 1);
  std::size_t eraseBad = 0;
  // The expected bad blocks come from the simulated drive's own lists, not from another library
  // answer, so a mistake shared by the scan and the count would still show.
  WithModel(serial, [&](sim::NvmeDrive& drive) {
    for (const auto& b : drive.Pretest().OriginalBad())
      EXPECT_EQ(original[pt::BlockStatusIndex(b.fblock, b.channel, b.ce, b.plane)], pt::kBadOriginal);
    eraseBad = drive.Pretest().EraseBad().size();
  });
  EXPECT_EQ(LoadLe32(counts[0], 0x220), 12u) << "the drive's factory bad blocks";
  EXPECT_EQ(LoadLe32(counts[1], 0x220), eraseBad);
  // The plain sum holds because no block is in both lists; a block bad for two reasons would be
  // counted once in total.
  EXPECT_EQ(LoadLe32(counts[3], 0x220), 12u + eraseBad);

  // Comes after the second bit-map call, since system and boundary blocks must avoid the factory
  // bad blocks too, and total has those only from then on.
  ASSERT_EQ(P_ENTRY(QrvPtestSetSystemBlockAndBoundaryBlock)(h, setting.data(), table.data(), total.data(), 0x200, st),
            1);
  Bytes full(0x20000), diff(0x10000);
  ASSERT_EQ(P_ENTRY(QrvPtestGenDiffAddrTable)(h, setting.data(), table.data(), total.data(), map.data(), full.data(),
                                              diff.data(), st),
            1);
  ASSERT_EQ(P_ENTRY(QrvPtestSetDiskCapacity)(h, setting.data(), table.data(), map.data(), 2, st), 1);
  const std::uint32_t good = f - BadFBlocksOf(map, f);
  // A passed capacity call leaves counts in the die block instead of flags: good F-blocks in the
  // first 16 bits and the required minimum in the next. They must be read before another entry is
  // given the same status table.
  EXPECT_EQ(LoadLe16(status_, kDieBlockOffset), good);
  EXPECT_EQ(LoadLe16(status_, kDieBlockOffset + 2), LoadLe16(table, param::kMinGood));
  EXPECT_LT(LoadLe16(status_, kDieBlockOffset + 2), good);

  // Firmware write steps.
  const Bytes isp = IspImage();
  ASSERT_EQ(P_ENTRY(QrvPtestDownloadIsp)(h, isp.data(), 0x880, table.data(), setting.data(), st), 1);
  // Sectors needed for 64 status bytes per F-block, rounded up. With 1352 F-blocks that is 86528
  // bytes, exactly 169 sectors.
  const std::uint32_t sb = (f * 64 + 511) / 512;
  std::uint32_t n = 0;
  std::uint16_t m = 0;
  // The lengths given here must match those passed to the build below, as n and m decide how large
  // its two output buffers are. The last two values, 0x90000 and 0x80000 bytes, together make the
  // 0x110000 bytes of the ISP image.
  ASSERT_EQ(P_ENTRY(QrvPtestCalculateInfoBlockBufSize)(&n, &m, table.data(), table.data() + 1024, 0x10000, 2, 0x800,
                                                       sb, sb, sb, sb, 2, 0x80, 0x50, 0x140, 0x90000 / 512,
                                                       0x80000 / 512, st),
            1);
  // n counts sectors but m counts bytes, hence the different sizing of info and dataType.
  Bytes info(std::size_t{n} * 512), dataType(m), boot(0x10000, 0xB0), seed(0x800, 0x5E), work(0x50 * 512),
      rdt(0x140 * 512);
  ASSERT_EQ(P_ENTRY(QrvPtestGenInfoBlockBuf)(dataType.data(), table.data() + 1024, info.data(), n, boot.data(),
                                             0x10000, table.data(), 2, seed.data(), 0x800, original.data(), sb,
                                             erase.data(), sb, program.data(), sb, total.data(), sb, map.data(), 2,
                                             diff.data(), 0x80, work.data(), 0x50, rdt.data(), 0x140, isp.data(),
                                             0x110000 / 512, st),
            1);
  EXPECT_TRUE(InfoBlockIntact(info));
  ASSERT_EQ(P_ENTRY(QrvPtestSaveInfoBlock)(h, dataType.data(), info.data(), n, table.data(), st), 1);
  ASSERT_EQ(P_ENTRY(QrvPtestCompareInfoCheckSum)(h, table.data(), info.data(), n, st), 1);
  // Byte 600 lies behind the block's first sector, in the part the digest covers. The same XOR
  // below restores it, so that the copy made next starts from the stored content.
  info[600] ^= 0xFF;
  EXPECT_EQ(P_ENTRY(QrvPtestCompareInfoCheckSum)(h, table.data(), info.data(), n, st), 0);
  info[600] ^= 0xFF;
  {
    // An intact block that differs from the stored one only in its last piece fails the
    // check: the whole stored block is compared, not only its head.
    Bytes other = info;
    other.back() ^= 0x01;
    constexpr std::size_t kDigestAt = 12;  // the block's digest of everything after its first sector
    // The digest is computed again after the change. Otherwise the block would already fail its
    // own check, and the comparison with the drive would not be tested.
    platform::StoreLe32(other, kDigestAt, Fnv1a(std::span<const std::uint8_t>(other).subspan(512)));
    ASSERT_TRUE(InfoBlockIntact(other));
    // The block must be longer than one transfer; if it fitted into one, comparing only the first
    // piece would also find the changed last byte.
    ASSERT_GT(other.size(), std::size_t{pt::kMaxTransferBytes});
    EXPECT_EQ(P_ENTRY(QrvPtestCompareInfoCheckSum)(h, table.data(), other.data(), n, st), 0);
  }

  Bytes mpInfo(8192);
  for (std::size_t i = 0; i < mpInfo.size(); ++i) mpInfo[i] = static_cast<std::uint8_t>(i);
  ASSERT_EQ(P_ENTRY(QrvPtestWriteMpInfo)(h, mpInfo.data(), 0x10, table.data(), st), 1);
  Bytes readBack(8192);
  // Reads back with a plain vendor command instead of a library entry of the same family, so the
  // write cannot be confirmed by a matching mistake on the reading side.
  ASSERT_EQ(P_ENTRY(QrvNVMePassThrough)(h, readBack.data(), 0x10, 0xC2, 0x58, 0, 0, 0, st), 1);
  EXPECT_EQ(readBack, mpInfo) << "the MP information the controller itself keeps";

  ASSERT_EQ(P_ENTRY(QrvPtestResetDrive)(h, 0, st), 1);
  std::uint8_t mode = 0;
  ASSERT_EQ(P_ENTRY(QrvPtestCheckRunMode)(h, &mode, st), 1);
  EXPECT_EQ(mode, 2);

  // A produced drive keeps its information block and factory bad blocks in the system
  // blocks, where the next pretest finds them.
  const Bytes mpisp = MpispImage();
  // The reset left the production firmware running, so the MP firmware goes out again before the
  // system blocks are dumped.
  ASSERT_EQ(P_ENTRY(QrvPtestDownloadMpisp)(h, mpisp.data(), (mpisp.size() + 511) / 512, st), 1);
  ASSERT_EQ(P_ENTRY(QrvPtestDumpSysBlock)(h, conn.data(), sysDump.data(), ispDump.data(), sysArea.data(),
                                          badInfo.data(), &sysFlags, st),
            1);
  EXPECT_NE(sysFlags & pt::kSummaryInfoBlock, 0);
  // conn[0x70] gives a position in units, not bytes; multiplied by the sectors per unit from the
  // parameter table and by 512 it becomes the byte offset in the dump.
  const std::size_t at = std::size_t{conn[0x70]} * table[param::kUnitSectors] * 512;
  EXPECT_TRUE(std::equal(original.begin(), original.begin() + f * 64, sysDump.begin() + at));
  EXPECT_EQ(LoadLe16(badInfo, 0), 12u + eraseBad);
}

// The die block the run reads after a failed connectivity, channel/CE map or adjustment
// call, and the counts it reads after the capacity call: only a failed die is non-zero,
// and every outcome of these entries leaves its own block, never an earlier call's.
TEST_F(PretestLibraryTest, DieBlockFlagsOnlyFailedDiesAndIsWrittenOnEveryOutcome) {
  ASSERT_EQ(Open(), 1);
  DriveHandle* h = Handle(IndexOf("SN-INBOX-0001"));
  DriveHandle unknown = 0x12345678;
  // The blocks the drive's firmware saw go bad since the factory, counted by F-block.
  std::vector<std::uint32_t> laterBadFBlocks;
  WithModel("SN-INBOX-0001", [&](sim::NvmeDrive& drive) {
    for (const auto& b : drive.Pretest().EraseBad()) laterBadFBlocks.push_back(b.fblock);
  });
  std::sort(laterBadFBlocks.begin(), laterBadFBlocks.end());
  // std::unique only drops neighbours that are equal, so the list is sorted first. F-blocks 7, 3,
  // 7 become 3, 7, 7 and count as 2, because an F-block with several bad planes is one bad
  // F-block.
  const auto laterBad = std::unique(laterBadFBlocks.begin(), laterBadFBlocks.end()) - laterBadFBlocks.begin();
  ASSERT_GT(laterBad, 0);
  Bytes setting(kDriveSettingBytes), table(kParameterTableBytes + 256), adjustment(4608), conn(1024);
  ASSERT_EQ(P_ENTRY(QrvPtestTranDriveSettingTableToParamTable)(h, setting.data(), table.data(), status_.data()), 1);
  const std::uint32_t f = ParameterFBlocks(table);
  const std::uint16_t minimum = LoadLe16(table, param::kMinGood);
  ASSERT_GT(f, 20u);
  ASSERT_GT(minimum, 0u);

  // A connectivity answer as a drive gives it: CEs 0 and 1 of every channel answer, but
  // channel 1 CE 1 failed; CEs 2 and 3 are absent.
  Bytes answer(pt::kConnectivityBytes, 0);
  // A die's index is channel * 4 + CE, so die % 4 is its CE. The failed die below, channel 1 CE 1,
  // is therefore index 5.
  for (std::size_t die = 0; die < 16; ++die)
    answer[pt::kConnectivityDieMap + die] = die % 4 < 2 ? pt::kDieAnswers : pt::kDieAbsent;
  answer[pt::kConnectivityDieMap + 1 * 4 + 1] = pt::kDieFailed;
  Bytes allBad(1024, 0xFF);  // a bit map with every F-block bad

  // The die blocks the cases expect: all clear, a flag on die 5 alone, and the counts of a refused
  // capacity. In noGood the good count stays 0 because every F-block is bad, followed by the
  // minimum and the number of F-blocks that went bad since the factory.
  Bytes none(kDieBlockSize, 0), oneFailed(kDieBlockSize, 0), noGood(kDieBlockSize, 0);
  oneFailed[1 * 4 + 1] = kDieBlockFailed;
  platform::StoreLe16(noGood, 2, minimum);
  platform::StoreLe16(noGood, 4, static_cast<std::uint16_t>(laterBad));

  struct Case {
    const char* what;
    std::function<PretestResult(Status*)> call;
    PretestResult result;
    StatusClass statusClass;
    Bytes block;
  };
  // Failures are mixed in with passes because the block must be rewritten even when the drive is
  // unknown or an argument is bad. A caller reading it after such a call would otherwise take
  // stale bytes for failed dies.
  const Case cases[] = {
      {"channel/CE map of an answer with one failed die",
       [&](Status* st) { return P_ENTRY(QrvPtestSetChCeMap)(h, setting.data(), answer.data(), table.data(), st); }, 1,
       kStatusOk, oneFailed},
      {"connectivity test with absent dies",
       [&](Status* st) { return P_ENTRY(QrvPtestFlashConnectivityTest)(h, setting.data(), conn.data(), 2, st); }, 1,
       kStatusOk, none},
      {"adjustment with absent dies",
       [&](Status* st) { return P_ENTRY(QrvPtestTranAdj)(h, adjustment.data(), table.data(), setting.data(), st); }, 1,
       kStatusOk, none},
      {"connectivity test of 3 sectors",
       [&](Status* st) { return P_ENTRY(QrvPtestFlashConnectivityTest)(h, setting.data(), conn.data(), 3, st); }, 0,
       kStatusBadArgument, none},
      {"channel/CE map of an unknown drive",
       [&](Status* st) { return P_ENTRY(QrvPtestSetChCeMap)(&unknown, setting.data(), answer.data(), table.data(), st); },
       0, kStatusNoDrive, none},
      {"adjustment without a buffer",
       [&](Status* st) { return P_ENTRY(QrvPtestTranAdj)(h, nullptr, table.data(), setting.data(), st); }, 0,
       kStatusBadArgument, none},
      {"capacity with too few good blocks",
       [&](Status* st) { return P_ENTRY(QrvPtestSetDiskCapacity)(h, setting.data(), table.data(), allBad.data(), 2, st); },
       0, kStatusCheckFailed, noGood},
      {"capacity of an unknown drive",
       [&](Status* st) {
         return P_ENTRY(QrvPtestSetDiskCapacity)(&unknown, setting.data(), table.data(), allBad.data(), 2, st);
       },
       0, kStatusNoDrive, none},
      {"capacity with a bit map of 1 sector",
       [&](Status* st) { return P_ENTRY(QrvPtestSetDiskCapacity)(h, setting.data(), table.data(), allBad.data(), 1, st); },
       0, kStatusBadArgument, none},
  };
  for (const Case& c : cases) {
    // What a previous call left: the good-block counts of a passed capacity call.
    Bytes status(kStatusTableSize, 0);
    // Only the die block gets the old 0x5A bytes. The byte behind it stays 0, which lets the last
    // check notice an entry that clears or writes too far.
    std::fill_n(status.begin() + kDieBlockOffset, kDieBlockSize, 0x5A);
    EXPECT_EQ(c.call(status.data()), c.result) << c.what;
    EXPECT_EQ(status[0], c.statusClass) << c.what;
    EXPECT_EQ(Bytes(status.begin() + kDieBlockOffset, status.begin() + kDieBlockOffset + kDieBlockSize), c.block)
        << c.what;
    EXPECT_EQ(status[kDieBlockOffset + kDieBlockSize], 0) << c.what << ": nothing past the block";
  }
}

// Runs the check twice on one drive, first while it keeps no report and then after one is placed
// in its model, so the difference comes from the report alone.
TEST_F(PretestLibraryTest, RdtReportIsFoundOnlyWhenTheDriveKeepsOne) {
  ASSERT_EQ(Open(), 1);
  const std::string serial = "SN-BARE-0001";
  DriveHandle* h = Handle(IndexOf(serial));
  Bytes report(pt::kRdtReportBytes), bad(0x40000), table(kParameterTableBytes), seed(0x2000);
  EXPECT_EQ(P_ENTRY(QrvPtestCheckRDTReport)(h, report.data(), bad.data(), table.data(), seed.data(), status_.data()), 0);
  EXPECT_EQ(StatusOf(status_), std::make_pair(int{kStatusCheckFailed}, int{kRdtNoReport}));

  Bytes kept(pt::kRdtReportBytes, 0);
  platform::StoreText(kept, 0, "RDT@");
  kept[8] = 1;
  platform::StoreLe16(kept, 32, 1);
  // One bad-block record at 0x8000: byte 3 has the channel in its high half and the CE in its low
  // half, so 0x21 is channel 2, CE 1. The plane is in byte 4 and the F-block in the 16 bits at
  // byte 6.
  kept[0x8000 + 3] = 0x21;  // channel 2, CE 1
  kept[0x8000 + 4] = 0x03;  // plane 3
  platform::StoreLe16(kept, 0x8000 + 6, 77);
  WithModel(serial, [&](sim::NvmeDrive& drive) { drive.Pretest().SetRdtReport(kept); });
  ASSERT_EQ(P_ENTRY(QrvPtestCheckRDTReport)(h, report.data(), bad.data(), table.data(), seed.data(), status_.data()), 1);
  EXPECT_EQ(report, kept);
  // A block from the report is marked as bad at run time, not as a factory bad block, so the two
  // causes stay apart in the status.
  EXPECT_EQ(bad[pt::BlockStatusIndex(77, 2, 1, 3)], pt::kBadRuntime);
}

TEST_F(PretestLibraryTest, SectorsRamAndIdentifyReachTheDriveByItsOwnRoute) {
  ASSERT_EQ(Open(), 1);
  for (std::size_t i = 0; i < count_; ++i) {
    SCOPED_TRACE(kLibrarySerials[i]);
    Bytes out(8 * 512), in(8 * 512);
    // The pattern starts at the drive's index, so each drive gets different bytes and data read
    // from the wrong drive would not match.
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = static_cast<std::uint8_t>(k + i);
    ASSERT_EQ(P_ENTRY(QrvNVMeWriteLba)(Handle(i), out.data(), 100, 8, 10000), 1);
    ASSERT_EQ(P_ENTRY(QrvNVMeReadLba)(Handle(i), in.data(), 100, 8, 10000), 1);
    EXPECT_EQ(in, out);
    Bytes ns(4096);
    ASSERT_EQ(P_ENTRY(QrvNVMeIdentifyDevice)(Handle(i), ns.data(), 8, 1, 0, status_.data()), 1);
    WithModel(kLibrarySerials[i], [&](sim::NvmeDrive& drive) {
      // The first 8 bytes of the namespace's data are its size in sectors, compared here with the
      // simulated drive's capacity.
      EXPECT_EQ(platform::LoadLe64(ns, 0), drive.CapacitySectors());
    });
  }
  DriveHandle* h = Handle(IndexOf("SN-INBOX-0001"));
  Bytes pattern(0x10000, 0x5A), readBack(0x8000);
  ASSERT_EQ(P_ENTRY(QrvDataOutVendorCmdWriteRam)(h, pattern.data(), 0x80, 0x40040000, status_.data()), 1);
  // Reading starts 0x8000 bytes into the written range and takes 0x40 sectors, 0x8000 bytes, so it
  // covers exactly the second half. This shows that the address is used as given.
  ASSERT_EQ(P_ENTRY(QrvDataInVendorCmdReadRam)(h, readBack.data(), 0x40, 0x40048000, status_.data()), 1);
  EXPECT_TRUE(std::all_of(readBack.begin(), readBack.end(), [](std::uint8_t b) { return b == 0x5A; }));
}

TEST_F(PretestLibraryTest, FormatReachesDrivesInProductionFirmwareOnEveryRoute) {
  ASSERT_EQ(Open(), 1);
  // The inbox drive has no Format NVM request of its driver: the library asks the
  // firmware by the vendor form once the production firmware runs.
  const std::string serial = "SN-INBOX-0001";
  DriveHandle* h = Handle(IndexOf(serial));
  Bytes table(kParameterTableBytes), setting(kDriveSettingBytes);
  const Bytes isp = IspImage();
  ASSERT_EQ(P_ENTRY(QrvPtestTranDriveSettingTableToParamTable)(h, setting.data(), table.data(), status_.data()), 1);
  // Takes this drive from MP to production firmware, which the vendor form of the format needs.
  // The mini drive runs production firmware already and needs no such step.
  ASSERT_EQ(P_ENTRY(QrvPtestDownloadIsp)(h, isp.data(), 0x880, table.data(), setting.data(), status_.data()), 1);
  for (const std::string_view drive : {std::string_view("SN-INBOX-0001"), std::string_view("SN-MINI-0001")}) {
    std::uint32_t before = 0, after = 0;
    WithModel(drive, [&](sim::NvmeDrive& d) { before = d.FormatCount(); });
    EXPECT_EQ(P_ENTRY(QrvNVMeFormat)(Handle(IndexOf(drive))), 1) << drive;
    WithModel(drive, [&](sim::NvmeDrive& d) { after = d.FormatCount(); });
    // The simulated drive's counter is compared before and after, since a return value of 1 alone
    // would not show that the format arrived, or that it arrived once.
    EXPECT_EQ(after, before + 1) << drive;
  }
}

// Twelve workers at once, each on its own drive with its own status table: every table
// ends with its own call's status and its own drive's die map and counts.
TEST_F(PretestLibraryTest, TwelveWorkersAtOnceKeepToTheirOwnDrivesAndStatusTables) {
  // The station has to be replaced before Open, because the drives are numbered when the library
  // opens.
  Install(TwelveDriveStation());
  ASSERT_EQ(Open(), 1);
  ASSERT_EQ(count_, 12);
  std::vector<std::size_t> indexOfWorker(12);
  // Looked up before the threads start, so the workers only read this list, and no assertion of
  // IndexOf runs on a worker.
  for (int w = 0; w < 12; ++w) indexOfWorker[w] = IndexOf(TwelveDriveSerial(w));

  // Everything a worker reports, kept in a slot of its own, so the threads need no lock and the
  // checks can wait until all have been joined.
  struct Outcome {
    std::array<PretestResult, 5> results{};
    Bytes status = Bytes(kStatusTableSize, 0);
    Bytes dieMap;
    Bytes answerMap;  // the drive's own die map in the connectivity answer
    Bytes original = Bytes(0x40000);
    Bytes counts = Bytes(2048);
    std::string serial;
  };
  // Created at full size, because each worker holds a reference to its element and a growing
  // vector would move the elements.
  std::vector<Outcome> outcomes(12);
  const auto worker = [&](int w) {
    Outcome& o = outcomes[w];
    DriveHandle handle = handles_[indexOfWorker[w]];
    Status* st = o.status.data();
    Bytes setting(kDriveSettingBytes), conn(1024), identify(4096), cardMode(1024), rom(512);
    std::uint8_t romFlags = 0;
    // Three rounds make overlap between the workers more likely. Results are overwritten each
    // time, so the checks below see the last round.
    for (int round = 0; round < 3; ++round) {
      o.results[0] = P_ENTRY(QrvNVMeIdentifyDevice)(&handle, identify.data(), 8, 0, 1, st);
      o.results[1] = P_ENTRY(QrvPtestFlashConnectivityTest)(&handle, setting.data(), conn.data(), 2, st);
      // Copied at once, because the calls that follow in this round use the same status table.
      o.dieMap.assign(o.status.begin() + kDieBlockOffset, o.status.begin() + kDieBlockOffset + 16);
      o.answerMap.assign(conn.begin() + pt::kConnectivityDieMap, conn.begin() + pt::kConnectivityDieMap + 16);
      o.results[2] = P_ENTRY(QrvPtestScanOrgBadBlock)(&handle, o.original.data(), 0x200, setting.data(), st);
      o.results[3] = P_ENTRY(QrvPtestCalBadBlockCnt)(o.original.data(), 0x200, o.counts.data(), 4, st);
      // Odd workers end on a call with a bad argument, even ones on a good call.
      o.results[4] = w % 2 == 1 ? P_ENTRY(QrvPtestSetCardMode)(&handle, cardMode.data(), 0, st)
                                : P_ENTRY(QrvPtestReadRomVersion)(&handle, rom.data(), 1, &romFlags, st);
    }
    o.serial = SerialOfIdentify(identify);
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < 12; ++w) threads.emplace_back(worker, w);
  for (auto& t : threads) t.join();

  for (int w = 0; w < 12; ++w) {
    SCOPED_TRACE(w);
    const Outcome& o = outcomes[w];
    EXPECT_EQ(o.serial, TwelveDriveSerial(w));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(o.results[k], 1) << k;
    // The number of CEs per channel repeats with the worker number: 1, 2, 4. Worker 4 has 2, so on
    // its drive die 5, which is CE 1, answers and die 6, which is CE 2, is absent.
    const int ces = w % 3 == 0 ? 1 : w % 3 == 1 ? 2 : 4;
    for (int die = 0; die < 16; ++die) {
      EXPECT_EQ(o.answerMap[die], die % 4 < ces ? pt::kDieAnswers : pt::kDieAbsent) << die;
      EXPECT_EQ(o.dieMap[die], 0) << die << ": an absent die is no failed die";
    }
    WithModel(TwelveDriveSerial(w), [&](sim::NvmeDrive& drive) {
      for (const auto& b : drive.Pretest().OriginalBad())
        EXPECT_EQ(o.original[pt::BlockStatusIndex(b.fblock, b.channel, b.ce, b.plane)], pt::kBadOriginal);
    });
    EXPECT_EQ(LoadLe32(o.counts, 0x220), 12u);
    if (w % 2 == 1) {
      EXPECT_EQ(o.results[4], 0);
      // The card mode buffer has no parameter table either, but the report names argument 3, the
      // sector count: the length is checked before the content.
      EXPECT_EQ(StatusOf(o.status), std::make_pair(int{kStatusBadArgument}, 3));
    } else {
      EXPECT_EQ(o.results[4], 1);
      EXPECT_EQ(StatusOf(o.status), kOk);
    }
  }
  // Different serials seed different flash: not every drive has the same bad blocks.
  bool differ = false;
  // Compared with worker 0 only; one difference is enough to rule out that every worker was given
  // the same drive's answer.
  for (int w = 1; w < 12; ++w) differ = differ || outcomes[w].original != outcomes[0].original;
  EXPECT_TRUE(differ);
}

}  // namespace
}  // namespace vorlane::vendor::test
