// The pretest library's entries as a station's fault rules shape them: any entry can be
// ended with chosen status bytes (and after a hang on the clock), per drive; and the
// drive-side facts the production steps rely on: the MP firmware in small packets and
// the RDT report kept in the system blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "VendorLibraryFixture.h"
#include "libraries/pretest/PretestCompute.h"
#include "platform/ByteOrder.h"
#include "protocol/PretestCommands.h"
#include "sim/drive/NvmeDrive.h"

namespace vorlane::vendor::test {
namespace {

namespace pt = pretest;
using sim::FaultAction;
using sim::FaultMatch;

class PretestEntryFaultTest : public VendorLibraryFixture {
 protected:
  std::size_t IndexOf(std::string_view serial) {
    for (std::size_t i = 0; i < count_; ++i) {
      Bytes identify(4096), status(kStatusTableSize);
      if (P_ENTRY(QrvNVMeIdentifyDevice)(Handle(i), identify.data(), 8, 0, 1, status.data()) != 1) continue;
      std::string s(identify.begin() + 4, identify.begin() + 24);
      s.erase(s.find_last_not_of(' ') + 1);
      if (s == serial) return i;
    }
    ADD_FAILURE() << serial << " is no library drive";
    return 0;
  }
  template <typename Fn>
  void WithModel(std::string_view serial, Fn&& fn) {
    ASSERT_TRUE(station_->WithNvmeDrive(serial, [&](sim::NvmeDrive& drive) { fn(drive); }));
  }
  std::uint32_t Begun(std::string_view serial, std::string_view entry) {
    std::uint32_t n = 0;
    WithModel(serial, [&](sim::NvmeDrive& drive) { n = drive.Pretest().EntriesBegun(entry); });
    return n;
  }
};

// One rule per entry: the entry returns 0 with the rule's status bytes and sends its drive
// nothing but its beginning; the same call without the rule passes.
TEST_F(PretestEntryFaultTest, AnyEntryEndsWithTheStatusBytesOfItsRule) {
  ASSERT_EQ(Open(), 1);
  const std::string serial = "SN-INBOX-0001";  // runs the MP firmware
  DriveHandle* h = Handle(IndexOf(serial));
  Bytes setting(kDriveSettingBytes), table(kParameterTableBytes + 256), buffer(0x40000), bits(0x40000),
      map(1024), count(2048), rom(512), info(1024);
  std::uint8_t flags = 0, mode = 0;
  Status* st = status_.data();
  ASSERT_EQ(P_ENTRY(QrvPtestTranDriveSettingTableToParamTable)(h, setting.data(), table.data(), st), 1);
  struct Case {
    const char* entry;
    std::function<PretestResult()> call;
    std::uint8_t status0, status1;
  };
  const Case cases[] = {
      {"_QrvPtestSramTest", [&] { return P_ENTRY(QrvPtestSramTest)(h, st); }, 0x06, 0x02},
      {"_QrvPtestCheckRunMode", [&] { return P_ENTRY(QrvPtestCheckRunMode)(h, &mode, st); }, 0x04, 0x02},
      {"_QrvPtestReadRomVersion",
       [&] { return P_ENTRY(QrvPtestReadRomVersion)(h, rom.data(), 1, &flags, st); }, 0x00, 0x00},
      {"_QrvPtestReadDriveInfo", [&] { return P_ENTRY(QrvPtestReadDriveInfo)(h, info.data(), 2, st); }, 0x03, 0x87},
      {"_QrvPtestScanOrgBadBlock",
       [&] { return P_ENTRY(QrvPtestScanOrgBadBlock)(h, buffer.data(), 0x200, setting.data(), st); }, 0x06, 0x05},
      {"_QrvPtestGenBadBlockBitMap",
       [&] {
         return P_ENTRY(QrvPtestGenBadBlockBitMap)(table.data(), buffer.data(), 0x200, buffer.data(), 0x200,
                                                   buffer.data(), 0x200, bits.data(), 0x200, map.data(), 2, st);
       },
       0x11, 0x22},
      {"_QrvPtestCalBadBlockCnt",
       [&] { return P_ENTRY(QrvPtestCalBadBlockCnt)(buffer.data(), 0x200, count.data(), 4, st); }, 0x06, 0x01},
      {"_QrvPtestSetDiskCapacity",
       [&] { return P_ENTRY(QrvPtestSetDiskCapacity)(h, setting.data(), table.data(), map.data(), 2, st); }, 0x06,
       0x03},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const auto id = station_->InjectFault(FaultMatch().OnDevice(serial).InEntry(c.entry),
                                          FaultAction::EntryFails(c.status0, c.status1));
    const std::uint32_t before = Begun(serial, c.entry);
    status_[0] = status_[1] = 0xEE;
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(StatusOf(status_), std::make_pair(int{c.status0}, int{c.status1}));
    EXPECT_EQ(station_->FaultHits(id), 1u);
    EXPECT_EQ(Begun(serial, c.entry), before) << "the drive never saw the entry begin";
    station_->RemoveFault(id);
    EXPECT_EQ(c.call(), 1);
    EXPECT_EQ(StatusOf(status_), std::make_pair(0, 0));
    EXPECT_EQ(Begun(serial, c.entry), before + 1);
  }
}

TEST_F(PretestEntryFaultTest, AFailedEntryDoesNothingElseOnItsDrive) {
  ASSERT_EQ(Open(), 1);
  const std::string serial = "SN-TUNNEL-0001";  // ROM code
  DriveHandle* h = Handle(IndexOf(serial));
  station_->InjectFault(FaultMatch().OnDevice(serial).InEntry("_QrvPtestDownloadMpisp"),
                        FaultAction::EntryFails(kStatusRefused, 0x88));
  const Bytes mpisp = MpispImage();
  EXPECT_EQ(P_ENTRY(QrvPtestDownloadMpisp)(h, mpisp.data(), mpisp.size() / 512, status_.data()), 0);
  EXPECT_EQ(StatusOf(status_), std::make_pair(int{kStatusRefused}, 0x88));
  EXPECT_EQ(StationRunMode(serial), 0) << "no MP firmware went out";

  // An entry without a status table only returns 0.
  const std::string isp = "SN-MINI-0001";
  station_->InjectFault(FaultMatch().OnDevice(isp).InEntry("_QrvNVMeFormat"), FaultAction::EntryFails(6, 1));
  std::uint32_t formats = 0;
  WithModel(isp, [&](sim::NvmeDrive& d) { formats = d.FormatCount(); });
  EXPECT_EQ(P_ENTRY(QrvNVMeFormat)(Handle(IndexOf(isp))), 0);
  WithModel(isp, [&](sim::NvmeDrive& d) { EXPECT_EQ(d.FormatCount(), formats); });
}

// A rule may end an entry with a result other than a plain pass (the information-block save
// answering 2): the entry returns it, leaves the rule's status bytes and writes nothing.
TEST_F(PretestEntryFaultTest, AnEntryEndedWithAResultReturnsIt) {
  ASSERT_EQ(Open(), 1);
  const std::string serial = "SN-INBOX-0001";
  DriveHandle* h = Handle(IndexOf(serial));
  const FaultAction returnsTwo = FaultAction::EntryReturns(2, 0, 0x07);
  EXPECT_EQ(returnsTwo.Describe(), "entry 00/07h returns 2");
  station_->InjectFault(FaultMatch().OnDevice(serial).InEntry("_QrvPtestSramTest"), returnsTwo);
  EXPECT_EQ(P_ENTRY(QrvPtestSramTest)(h, status_.data()), 2);
  EXPECT_EQ(StatusOf(status_), std::make_pair(0, 0x07));
  EXPECT_EQ(P_ENTRY(QrvPtestSramTest)(h, status_.data()), 1) << "the rule is spent";

  // An entry without a status table returns the result too.
  station_->InjectFault(FaultMatch().OnDevice(serial).InEntry("_QrvNVMeReadLba"), FaultAction::EntryReturns(3));
  Bytes sector(512);
  EXPECT_EQ(P_ENTRY(QrvNVMeReadLba)(h, sector.data(), 0, 1, 10000), 3);
}

// A rule names one drive, counts its hits and may hang on the clock first; an entry that
// calls another begins once, under its own name.
TEST_F(PretestEntryFaultTest, RulesNameTheirDriveCountAndHangOnTheClock) {
  ASSERT_EQ(Open(), 1);
  DriveHandle* inbox = Handle(IndexOf("SN-INBOX-0001"));
  DriveHandle* bare = Handle(IndexOf("SN-BARE-0001"));
  const auto id = station_->InjectFault(FaultMatch().OnDevice("SN-INBOX-0001").InEntry("_qrvptestsramtest").Times(2),
                                        FaultAction::EntryFails(kStatusRouteFailed, pt::kEntryBegin, 30000));
  const std::uint64_t start = clock_.NowMs();
  EXPECT_EQ(P_ENTRY(QrvPtestSramTest)(bare, status_.data()), 1) << "another drive";
  EXPECT_EQ(clock_.NowMs(), start);
  EXPECT_EQ(P_ENTRY(QrvPtestSramTest)(inbox, status_.data()), 0);
  EXPECT_EQ(StatusOf(status_), std::make_pair(int{kStatusRouteFailed}, int{pt::kEntryBegin}));
  EXPECT_GE(clock_.NowMs(), start + 30000) << "the drive was busy for the rule's time";
  EXPECT_EQ(P_ENTRY(QrvPtestSramTest)(inbox, status_.data()), 0);
  EXPECT_EQ(P_ENTRY(QrvPtestSramTest)(inbox, status_.data()), 1) << "the rule took two";
  EXPECT_EQ(station_->FaultHits(id), 2u);

  Bytes info(1024);
  ASSERT_EQ(P_ENTRY(QrvPtestReadDriveInfo)(inbox, info.data(), 2, status_.data()), 1);
  EXPECT_EQ(Begun("SN-INBOX-0001", "_QrvPtestReadDriveInfo"), 1u);
  EXPECT_EQ(Begun("SN-INBOX-0001", "_QrvDataInVendorCmdReadDriveInfo"), 0u);

  // A rule without an entry name takes the beginning of every entry on its drive.
  station_->ClearFaults();
  station_->InjectFault(FaultMatch().OnDevice("SN-BARE-0001").Always(), FaultAction::EntryFails(8, 8));
  std::uint8_t mode = 0;
  EXPECT_EQ(P_ENTRY(QrvPtestCheckRunMode)(bare, &mode, status_.data()), 0);
  EXPECT_EQ(StatusOf(status_), std::make_pair(8, 8));
  EXPECT_EQ(P_ENTRY(QrvPtestCheckRunMode)(inbox, &mode, status_.data()), 1);
}

// The computing entries begin on the drive their thread worked with last; a thread that
// never worked with a drive has nobody to tell, so no rule can end them there.
TEST_F(PretestEntryFaultTest, ComputingEntriesBeginOnTheDriveOfTheirThread) {
  ASSERT_EQ(Open(), 1);
  station_->InjectFault(FaultMatch().OnDevice("SN-BARE-0001").InEntry("_QrvPtestCalBadBlockCnt").Always(),
                        FaultAction::EntryFails(0x06, 0x01));
  Bytes bad(0x40000), count(2048);
  auto onThread = [&](DriveHandle* first) {
    Bytes status(kStatusTableSize);
    PretestResult result = 0;
    std::thread([&] {
      std::uint8_t mode = 0;
      if (first != nullptr) P_ENTRY(QrvPtestCheckRunMode)(first, &mode, status.data());
      result = P_ENTRY(QrvPtestCalBadBlockCnt)(bad.data(), 0x200, count.data(), 4, status.data());
    }).join();
    return std::make_pair(result, StatusOf(status));
  };
  EXPECT_EQ(onThread(Handle(IndexOf("SN-BARE-0001"))), std::make_pair(PretestResult{0}, std::make_pair(6, 1)));
  EXPECT_EQ(onThread(Handle(IndexOf("SN-INBOX-0001"))), std::make_pair(PretestResult{1}, std::make_pair(0, 0)));
  EXPECT_EQ(onThread(nullptr), std::make_pair(PretestResult{1}, std::make_pair(0, 0)));
}

// Twelve workers at once, one rule on one drive: only that worker's entry fails.
TEST_F(PretestEntryFaultTest, TwelveWorkersAtOnceOnlyTheRulesDriveFails) {
  Install(TwelveDriveStation());
  ASSERT_EQ(Open(), 1);
  ASSERT_EQ(count_, 12);
  station_->InjectFault(FaultMatch().OnDevice(TwelveDriveSerial(5)).InEntry("_QrvPtestGenBadBlockBitMap").Always(),
                        FaultAction::EntryFails(0x06, 0x10));
  std::vector<std::size_t> index(12);
  for (int w = 0; w < 12; ++w) index[w] = IndexOf(TwelveDriveSerial(w));
  std::vector<std::pair<int, int>> outcome(12);
  std::vector<PretestResult> results(12);
  std::vector<std::thread> threads;
  for (int w = 0; w < 12; ++w)
    threads.emplace_back([&, w] {
      DriveHandle handle = handles_[index[w]];
      Bytes status(kStatusTableSize), setting(kDriveSettingBytes), table(kParameterTableBytes), original(0x40000),
          erase(0x40000), program(0x40000), total(0x40000), map(1024);
      P_ENTRY(QrvPtestTranDriveSettingTableToParamTable)(&handle, setting.data(), table.data(), status.data());
      P_ENTRY(QrvPtestScanOrgBadBlock)(&handle, original.data(), 0x200, setting.data(), status.data());
      results[w] = P_ENTRY(QrvPtestGenBadBlockBitMap)(table.data(), original.data(), 0x200, erase.data(), 0x200,
                                                      program.data(), 0x200, total.data(), 0x200, map.data(), 2,
                                                      status.data());
      outcome[w] = StatusOf(status);
    });
  for (auto& t : threads) t.join();
  for (int w = 0; w < 12; ++w) {
    SCOPED_TRACE(w);
    EXPECT_EQ(results[w], w == 5 ? 0 : 1);
    EXPECT_EQ(outcome[w], w == 5 ? std::make_pair(6, 0x10) : std::make_pair(0, 0));
  }
}

// A 0x9000-byte MP firmware goes out as three chunk writes of 0x4000 bytes; the last
// carries the rest and the last-piece flag in CDW13.
TEST_F(PretestEntryFaultTest, MpFirmwareOf0x9000BytesGoesOutInThreeChunks) {
  ASSERT_EQ(Open(), 1);
  const std::string serial = "SN-TUNNEL-0001";
  DriveHandle* h = Handle(IndexOf(serial));
  Bytes image(0x9000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 5 + 3);
  station_->ClearEvents();
  ASSERT_EQ(P_ENTRY(QrvPtestDownloadMpisp)(h, image.data(), 0x9000 / 512, status_.data()), 1);
  EXPECT_EQ(StationRunMode(serial), 1);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> chunks;  // CDW13, bytes
  for (const auto& e : station_->Events())
    if (e.nvmeCommand && (*e.nvmeCommand)[0] == 0xC1 && (platform::LoadLe32(*e.nvmeCommand, 48) & 0xFF) == 0x88)
      chunks.emplace_back(platform::LoadLe32(*e.nvmeCommand, 52), platform::LoadLe32(*e.nvmeCommand, 40) * 4);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
      {0, 0x4000}, {32, 0x4000}, {0x80000000u | 64, 0x1000}};
  EXPECT_EQ(chunks, expected);
}

// A drive whose MP information asks to keep the RDT report holds it in its system
// blocks where drive information bytes 67 and 191 say; the report is finished and passed.
TEST_F(PretestEntryFaultTest, KeptRdtReportIsFoundAtTheDriveInformationsPlace) {
  ASSERT_EQ(Open(), 1);
  const std::string serial = "SN-MINI-0001";  // production firmware
  DriveHandle* h = Handle(IndexOf(serial));
  Status* st = status_.data();
  Bytes mpInfo(8192), table(kParameterTableBytes);
  ASSERT_EQ(P_ENTRY(QrvNVMePassThrough)(h, mpInfo.data(), 0x10, 0xC2, 0x58, 0, 0, 0, st), 1);
  mpInfo[pt::kMpInfoKeepRdtAt] = 1;
  ASSERT_EQ(P_ENTRY(QrvPtestWriteMpInfo)(h, mpInfo.data(), 0x10, table.data(), st), 1);
  Bytes report;
  WithModel(serial, [&](sim::NvmeDrive& drive) {
    drive.Pretest().SetRdtReport(drive.Pretest().MakeRdtReport());
    report = drive.Pretest().RdtReport();
  });

  Bytes info(1024);
  ASSERT_EQ(P_ENTRY(QrvDataInVendorCmdReadDriveInfo)(h, info.data(), 2, st), 1);
  const std::size_t at = std::size_t{info[67]} * info[191] * 512;
  const Bytes mpisp = MpispImage();
  ASSERT_EQ(P_ENTRY(QrvPtestDownloadMpisp)(h, mpisp.data(), mpisp.size() / 512, st), 1);
  Bytes conn(1024), sysDump(0x400000), ispDump(0x48000), sysArea(256), badInfo(0x4000);
  std::uint8_t flags = 0;
  ASSERT_EQ(P_ENTRY(QrvPtestDumpSysBlock)(h, conn.data(), sysDump.data(), ispDump.data(), sysArea.data(),
                                          badInfo.data(), &flags, st),
            1);
  ASSERT_LE(at + report.size(), sysDump.size());
  EXPECT_TRUE(std::equal(report.begin(), report.end(), sysDump.begin() + static_cast<std::ptrdiff_t>(at)));
  EXPECT_EQ(std::string(sysDump.begin() + static_cast<std::ptrdiff_t>(at),
                        sysDump.begin() + static_cast<std::ptrdiff_t>(at) + 4),
            "RDT@");
  EXPECT_EQ(sysDump[at + pt::kRdtFinished], 1);
}

}  // namespace
}  // namespace vorlane::vendor::test
