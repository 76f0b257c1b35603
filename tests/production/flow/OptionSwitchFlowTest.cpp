// Every station and configuration switch that opens another library call or buffer of the
// standard flow, each alone and all at once, through the worker on the simulated station
// with our libraries bound as the station binds them: the port passes, and each entry the
// switch opens is reached with the buffers the flow really passes. The sanitizer build runs
// these too, so a buffer shorter than what an entry writes into it fails there.

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Text.h"
#include "production/flow/StepStation.h"
#include "production/images/FirmwareImageSet.h"
#include "support/TempFolder.h"

namespace vorlane::production::test {
namespace {

using vorlane::test::ReadFileBytes;
using vorlane::test::WriteFileBytes;
using Config = config::ConfigRecord;
using Station = config::SystemIni;

// A Micron part of the type whose grade and shallow-erase checks the pretest runs.
constexpr const char* kB16Part = "Micron B16A 256Gb";
constexpr const char* kMagTableFile = "MagTable.bin";

class OptionSwitchFlowTest;

struct OptionSwitch {
  const char* name;
  // Sets the switch in the station or configuration record, before the libraries are bound.
  std::function<void(Config&, Station&)> turnOn;
  std::vector<std::string_view> entries;  // library entries the switch opens
  std::vector<std::string_view> traces;   // trace lines of the steps it opens
  bool producedBefore = false;            // it needs a drive that was produced once
  // The page's choices of the port, as the run start copies them.
  std::function<void(SlotRunRecord&)> choose;
  // What the run leaves beyond the calls (files, bytes on the drive), when the switch is on
  // alone: switches on together close some of each other's paths.
  std::function<void(OptionSwitchFlowTest&)> check;
};
void PrintTo(const OptionSwitch& s, std::ostream* os) { *os << s.name; }

// Whether other switches close a switch's path: Tavisk leaves the ROM code tag entry
// unbound, and a produced drive that kept its RDT report is not asked for it again, unless
// the KX download has left it in its MP firmware, where the kept report is read beside the
// check, not in its place.
bool Closed(std::string_view name, const std::function<bool(std::string_view)>& isOn) {
  if (name == "RomCodeTag") return isOn("Tavisk");
  if (name == "CheckRDTResult" || name == "PretestOption3") return isOn("KeepRDTResult") && !isOn("KXMpisp");
  return false;
}

// The entries every standard run reaches, whatever the switches; a drive produced before
// also has its factory bad blocks scanned no more, but taken from its system blocks.
constexpr std::string_view kStandardEntries[] = {
    "_QrvPtestCheckRunMode", "_QrvPtestReadRomVersion", "_QrvPtestChkGPIOSetting", "_QrvPtestDumpSysBlock",
    "_QrvPtestRefRTLastBad", "_QrvPtestSramTest", "_QrvPtestFlashConnectivityTest", "_QrvPtestSetChCeMap",
    "_QrvPtestTranDriveSettingTableToParamTable", "_QrvPtestSetCardMode", "_QrvPtestReadDriveInfo",
    "_QrvPtestTranRTC", "_QrvPtestTranAdj", "_QrvPtestScanEraseBadBlock", "_QrvPtestGenBadBlockBitMap",
    "_QrvPtestCalBadBlockCnt", "_QrvPtestSetSystemBlockAndBoundaryBlock",
    "_QrvPtestGenDiffAddrTable", "_QrvPtestSetDiskCapacity", "_QrvPtestDownloadIsp",
    "_QrvPtestCalculateInfoBlockBufSize", "_QrvPtestGenInfoBlockBuf", "_QrvPtestSaveInfoBlock",
    "_QrvPtestCompareInfoCheckSum", "_QrvPtestWriteMpInfo", "_QrvPtestResetDrive"};

class OptionSwitchFlowTest : public StepStation {
 protected:
  void TearDown() override {
    FirmwareImageSetInstance().IspCoreA2Image.fill(0);
    StepStation::TearDown();
  }

 public:
  using FlowStation::folder_;
  using FlowStation::station_;
  using StepStation::DumpPath;
  using StepStation::Record;

  // Port 0 through the standard flow with `on` switched on; `checkEach` runs each
  // switch's own check.
  void RunWith(const std::vector<OptionSwitch>& on, bool checkEach) {
    SelectStandardOptions();
    bool produced = false;
    for (const OptionSwitch& s : on) {
      s.turnOn(config_, system_);
      produced = produced || s.producedBefore;
    }
    const auto isOn = [&](std::string_view name) {
      return std::any_of(on.begin(), on.end(), [&](const OptionSwitch& s) { return s.name == name; });
    };
    std::vector<OptionSwitch> open, closed;
    for (const OptionSwitch& s : on) (Closed(s.name, isOn) ? closed : open).push_back(s);
    std::vector<std::string_view> reached(std::begin(kStandardEntries), std::end(kStandardEntries)), untouched;
    if (!produced) reached.push_back("_QrvPtestScanOrgBadBlock");
    for (const OptionSwitch& s : open) reached.insert(reached.end(), s.entries.begin(), s.entries.end());
    for (const OptionSwitch& s : closed) untouched.insert(untouched.end(), s.entries.begin(), s.entries.end());
    InstallDrives(1);
    // The drive has a finished, passed RDT report, and the firmware set an A2 core and the
    // program folder a mag-table file, so that every switch finds what its path reads.
    station_->WithNvmeDrive(PortSerial(0), [](sim::NvmeDrive& d) {
      d.Pretest().SetRdtReport(d.Pretest().MakeRdtReport());
    });
    const std::vector<std::uint8_t> a2 = Pattern(FirmwareImageSetInstance().IspCoreA2Image.size(), 21);
    std::copy(a2.begin(), a2.end(), FirmwareImageSetInstance().IspCoreA2Image.begin());
    WriteFileBytes(folder_.Path() / "RDT File" / kMagTableFile, MagTable());
    if (produced) ProduceBefore();

    std::map<std::string_view, std::uint32_t> before;
    for (const auto* entries : {&reached, &untouched})
      for (std::string_view entry : *entries) before[entry] = Begun(entry);
    Prepare(0);
    for (const OptionSwitch& s : on)
      if (s.choose) s.choose(Record(0));
    Run();

    const SlotRunRecord& r = Record(0);
    ASSERT_EQ(Worker(0).Passed, 1) << platform::Format("%02X %02X %02X ", r.MajorProcedure, r.SubError, r.DllApi)
                                   << Text(0) << "\n" << debug_.Text();
    for (std::string_view entry : reached) EXPECT_GT(Begun(entry), before[entry]) << entry;
    for (std::string_view entry : untouched) EXPECT_EQ(Begun(entry), before[entry]) << entry;
    const std::string trace = ReadFileBytes(std::filesystem::path(Worker(0).TracePath));
    for (const OptionSwitch& s : open)
      for (std::string_view line : s.traces) EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
    for (const OptionSwitch& s : closed)
      for (std::string_view line : s.traces) EXPECT_EQ(trace.find(line), std::string::npos) << line;
    if (checkEach)
      for (const OptionSwitch& s : on)
        if (s.check) s.check(*this);
  }

  std::uint32_t Begun(std::string_view entry) {
    std::uint32_t n = 0;
    station_->WithNvmeDrive(PortSerial(0), [&](sim::NvmeDrive& d) { n = d.Pretest().EntriesBegun(entry); });
    return n;
  }
  std::vector<std::uint8_t> DriveImage() {
    std::vector<std::uint8_t> image;
    station_->WithNvmeDrive(PortSerial(0), [&](sim::NvmeDrive& d) { image = d.Pretest().ProductionImage(); });
    return image;
  }
  std::vector<std::uint8_t> DriveInfoBlock() {
    std::vector<std::uint8_t> block;
    station_->WithNvmeDrive(PortSerial(0), [&](sim::NvmeDrive& d) { block = d.Pretest().InfoBlock(); });
    return block;
  }
  static std::string MagTable() {
    const std::vector<std::uint8_t> bytes = Pattern(0x1000, 23);
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  // A run with no switch on, whose MP information asks the drive to keep its RDT report.
  void ProduceBefore() {
    const Config config = config_;
    const Station system = system_;
    config_ = Config{};
    system_ = Station{};
    system_.EnableDebugLog = 1;
    SelectStandardOptions();
    Prepare(0);
    Record(0).MPInfo[0x1010] = 1;
    Run();
    ASSERT_EQ(Worker(0).Passed, 1) << Text(0);
    config_ = config;
    system_ = system;
  }
};

// True when `part` stands in `whole`.
bool Holds(const std::vector<std::uint8_t>& whole, const std::vector<std::uint8_t>& part) {
  return std::search(whole.begin(), whole.end(), part.begin(), part.end()) != whole.end();
}

std::vector<OptionSwitch> Switches() {
  return {
      {"SetPMIC", [](Config&, Station& s) { s.SetPMIC = 1; }, {"_QrvPtestSetPMIC"}, {"<2>QrvPtestSetPMIC()"}, false, nullptr, nullptr},
      {"RomCodeTag", [](Config&, Station& s) { s.RomCodeTagBound = 1; }, {"_QrvPtestRomCodeTag"},
       {"<1.1>QrvPtestRomCodeTag()"}, false, nullptr,
       [](OptionSwitchFlowTest& t) { EXPECT_EQ(t.Record(0).MPInfo[0x1011], 0xAB); }},
      {"CheckRDTResult", [](Config& c, Station&) { c.CheckRDTResult = 1; }, {"_QrvPtestCheckRDTReport"},
       {"<16>QrvPtestCheckRDTReport()"}, false, nullptr,
       [](OptionSwitchFlowTest& t) {
         EXPECT_EQ(ReadFileBytes(t.DumpPath(0, "RDT_Result.bin", true)).size(), 0x28000u);
       }},
      {"CheckB1xMix",
       [](Config&, Station& s) {
         s.CheckB1xMix = 1;
         config::ConfigRecordInstance().FlashPartNum = kB16Part;
       },
       {"_QrvPtestDistinguishGrade"}, {"<13-1>QrvPtestDistinguishGrade()"}, false, nullptr,
       [](OptionSwitchFlowTest& t) {
         EXPECT_EQ(ReadFileBytes(t.DumpPath(0, "B1xGrade.bin", true)).size(), 2048u);
         EXPECT_NE(t.Record(0).GradeTable[0], 0);
       }},
      {"ShallowErase",
       [](Config&, Station& s) {
         s.EnShallowEraseChk = 1;
         config::ConfigRecordInstance().FlashPartNum = kB16Part;
       },
       {"_QRVPtestShallowEraseFix"}, {"<14>QRVPtestShallowEraseFix()"}, false, nullptr,
       [](OptionSwitchFlowTest& t) {
         EXPECT_EQ(ReadFileBytes(t.DumpPath(0, "ShallowEraseFix.bin", true)).substr(0, 4), "SEFX");
       }},
      {"WritePerformance",
       [](Config& c, Station& s) {
         s.EnCheckProgTime = 1;
         c.TestWritePerformance = 1;
       },
       {"_QrvPtestChkProgTime"}, {"<17>QrvPtestChkProgTime()"}, false, nullptr,
       [](OptionSwitchFlowTest& t) {
         std::array<std::uint32_t, 128> times{};
         t.station_->WithNvmeDrive(PortSerial(0), [&](sim::NvmeDrive& d) { times = d.Pretest().ProgramTimes(); });
         EXPECT_EQ(t.Record(0).ProgramTime, times);
         EXPECT_GT(t.Record(0).ProgramSpeed[0], 0u);
       }},
      {"PretestOption3", [](Config& c, Station&) { c.PretestOption = 3; }, {"_QrvPtestCheckRDTReport"},
       {"<16>QrvPtestCheckRDTReport()"}, false, nullptr, nullptr},
      {"KXMpisp",
       [](Config& c, Station& s) {
         s.Tavisk = 1;
         c.DownloadKXMPISP = 1;
       },
       {"_QrvDataOutVendorCmdWriteRam", "_QrvDataInVendorCmdReadRam", "_QrvNVMePassThrough"},
       {"Step0-1: Download KX MPISP"}, false, nullptr,
       [](OptionSwitchFlowTest& t) {
         EXPECT_EQ(ReadFileBytes(t.DumpPath(0, "KX_MPISP_Data0.bin", true)).size(), 2048u);
       }},
      {"Tavisk", [](Config&, Station& s) { s.Tavisk = 1; }, {}, {}, false, nullptr,
       [](OptionSwitchFlowTest& t) {
         EXPECT_EQ(ReadFileBytes(t.DumpPath(0, "SeedTabWithBadCntBuf.bin", true)).size(), 0x4000u);
       }},
      {"LoadA2", [](Config&, Station& s) { s.LoadA2 = 1; }, {}, {}, false, nullptr,
       [](OptionSwitchFlowTest& t) {
         // The untagged ROM boots the A2 core: it stands after core 1 on the drive.
         const std::vector<std::uint8_t> image = t.DriveImage();
         ASSERT_GT(image.size(), 0x21000u);
         EXPECT_TRUE(std::equal(image.begin() + 0x20000, image.begin() + 0x21000,
                                FirmwareImageSetInstance().IspCoreA2Image.begin()));
       }},
      {"FWAuthentication",
       [](Config& c, Station& s) {
         s.LoadA2 = 1;
         s.FWAuthentication = 1;
         c.EnableFWAuth = 1;
         config::ConfigRecordInstance().EnableFWAuth = 1;
       },
       {}, {}, false, nullptr,
       [](OptionSwitchFlowTest& t) {
         // The A2 image went to the drive as the authenticated package it was built into.
         const std::string package =
             ReadFileBytes(t.folder_.Path() / "File For Linux Tool" / "5150QE_ISP_Package_Auth_A2.bin");
         const std::vector<std::uint8_t> image = t.DriveImage();
         ASSERT_EQ(package.size(), 0xC0400u);
         ASSERT_GE(image.size(), package.size());
         EXPECT_TRUE(std::equal(package.begin(), package.end(), image.begin(),
                                [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
       }},
      {"KeepRDTResult", [](Config& c, Station&) { c.KeepRDTResult = 1; },
       {"_QrvDataInVendorCmdReadDriveInfo", "_QrvNVMePassThrough"},
       {"<5>CheckISPReadRDTResultForRefRDTBad()"}, true, nullptr, nullptr},
      {"MagTable", [](Config&, Station&) {}, {}, {}, false,
       [](SlotRunRecord& r) {
         r.Page.MagTableChosen = 1;
         r.Page.MagTableFile = kMagTableFile;
       },
       [](OptionSwitchFlowTest& t) {
         const std::string table = OptionSwitchFlowTest::MagTable();
         EXPECT_TRUE(Holds(t.DriveInfoBlock(), std::vector<std::uint8_t>(table.begin(), table.end())));
       }},
      {"CopyCompareAndClean",
       [](Config& c, Station&) {
         c.DoCopyCompare = 1;
         c.RangeType = 1;
         c.MB = 1;
         c.ClearCopyCompare = 1;
       },
       {"_QrvNVMeIdentifyDevice", "_QrvNVMeWriteLba", "_QrvNVMeReadLba", "_QrvNVMeFormat"},
       {"Step9: Do Copy Compare"}, false, nullptr, nullptr},
  };
}

class OneSwitchTest : public OptionSwitchFlowTest, public ::testing::WithParamInterface<OptionSwitch> {};

TEST_P(OneSwitchTest, TheSwitchAloneOpensItsCallsAndThePortPasses) { RunWith({GetParam()}, true); }

INSTANTIATE_TEST_SUITE_P(Switches, OneSwitchTest, ::testing::ValuesIn(Switches()),
                         [](const ::testing::TestParamInfo<OptionSwitch>& test) { return std::string(test.param.name); });

// All at once, and all but the ones that close other paths (Tavisk, and the KX download
// that needs it, the ROM code tag, A2 and mag-table paths; a kept RDT report the RDT
// check), so that each path runs beside every other it can.
struct SwitchSet {
  const char* name;
  std::vector<std::string_view> off;
};
void PrintTo(const SwitchSet& s, std::ostream* os) { *os << s.name; }
class SwitchSetTest : public OptionSwitchFlowTest, public ::testing::WithParamInterface<SwitchSet> {};

TEST_P(SwitchSetTest, EverySwitchOnTogetherReachesEveryEntryItOpens) {
  std::vector<OptionSwitch> on = Switches();
  const std::vector<std::string_view>& off = GetParam().off;
  std::erase_if(on, [&](const OptionSwitch& s) { return std::find(off.begin(), off.end(), s.name) != off.end(); });
  RunWith(on, false);
}

INSTANTIATE_TEST_SUITE_P(Sets, SwitchSetTest,
                         ::testing::Values(SwitchSet{"Every", {}},
                                           SwitchSet{"EveryButTheClosingOnes", {"Tavisk", "KXMpisp", "KeepRDTResult"}}),
                         [](const ::testing::TestParamInfo<SwitchSet>& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vorlane::production::test
