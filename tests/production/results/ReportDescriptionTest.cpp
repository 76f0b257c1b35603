/*
 * Compares whole report texts, so each space and line end counts. The tests fill a record with
 * step, error, DLL and reason codes, add the arrays that one table needs, and pass it to the fail
 * or pass builder. A failure text runs in a fixed order: step line, error line, what belongs to
 * the step or error code, then the banner, the DLL lines and what belongs to the DLL reason.
 * Several tests change one code in the same record and build again, so the data stays equal and
 * only that code can explain a different text.
 */
#include <string>

#include <gtest/gtest.h>

#include "production/results/ResultTexts.h"

namespace vorlane::production {
namespace {

// A DLL code left at 0 gives a description that ends before the banner, so tests of step and error
// texts can leave out the last two arguments.
ReportDetails Details(std::uint8_t major, std::uint8_t sub, std::uint8_t dll = 0, std::uint8_t reason = 0) {
  ReportDetails d;
  d.Codes.MajorProcedure = major;
  d.Codes.SubError = sub;
  d.Codes.DllApi = dll;
  d.Codes.DllStatus1 = reason;
  return d;
}

// The error line carries no line end of its own, so the first of the two leading line ends closes
// it and the second makes the blank line above the heading.
const std::string kBanner = "\r\n\r\n========   DLL Error Description   ========\r\n";

TEST(FailDescriptionTest, StepWithoutLineEndRunsIntoTheErrorLine) {
  // Step 0x51 is the odd row: its code is printed without 0x and no line end follows, so ERROR
  // continues on the same line. The other step lines expected here end with a line break.
  EXPECT_EQ(BuildFailDescription(Details(0x51, 0x1C, 0x1A, 0x02)),
            "STEP : Write MPInfo Fail (51)ERROR : Write MPInfo Fail (0x1C)" + kBanner +
                "(0x1A) : _QrvPtestWriteMpInfo Report Fail\r\n(0x02) : Program Flash Page Vendor Command Fail\r\n");
}

TEST(FailDescriptionTest, RdtFailBits) {
  ReportDetails d = Details(0x31, 0x21);
  // 0x8012 has bits 1, 4 and 15 set. Three set bits give three names, joined by commas with no
  // space and no comma after the last.
  d.Codes.RDTFailBits = 0x8012;
  EXPECT_EQ(BuildFailDescription(d),
            "STEP : Check RDT Result Fail (0x31)\r\nERROR : RDT Result Fail (0x21)"
            "\r\nRDT Fail Description:Flash TimeOut,VDT Error,Total Fail Count Over TH");
}

TEST(FailDescriptionTest, DllDetailsByReason) {
  struct Case {
    const char* Name;
    std::uint8_t Dll;
    std::uint8_t Reason;
    std::string After;  // what follows the banner
  };
  // An unlisted reason is handled per DLL code: 0x05 with 0x63 prints "Unknown Fail", 0x02 with
  // 0x07 prints a bare line end, and 0x1E with 0x07 prints nothing after the name line. Codes 0x22
  // and 0x03 have no name line at all, yet the banner still appears.
  const Case cases[] = {
      {"program time: banner alone", 0x22, 0x01, ""},
      {"no row for 0x03", 0x03, 0x01, ""},
      {"listed reason", 0x05, 0x02,
       "(0x05) : _QrvPtestChkGPIOSetting Report Fail\r\n(0x02) : GPIO Reliable Pin Error\r\n"},
      {"fallback", 0x05, 0x63, "(0x05) : _QrvPtestChkGPIOSetting Report Fail\r\n(0x63) : Unknown Fail\r\n"},
      {"line end only", 0x02, 0x07, "(0x02) : _QrvDataInVendorCmdReadGlobEraseCnt Report Fail\r\n\r\n"},
      {"nothing", 0x1E, 0x07, "(0x1E) : _QrvDataOutVendorCmdProgSpiRom Report Fail\r\n"},
      {"erase scan other", 0x0F, 0x09, "(0x0F) : _QrvPtestScanEraseBadBlock Report Fail\r\n\r\n"},
      {"erase scan listed", 0x0F, 0x06,
       "(0x0F) : _QrvPtestScanEraseBadBlock Report Fail\r\n(0x06) : Write Last SLC Map Error\r\n"},
      {"rtc notice", 0x0B, 0x05,
       "(0x0B) : _QrvPtestTranRTC Report Fail\r\n\r\n\r\nNotice:Controller issue, need to remount controller or "
       "send back to QRV analyze\r\n"},
      {"two reasons one text", 0x09, 0x02,
       "(0x09) : _QrvPtestTranDriveSettingTableToParamTable Report Fail\r\n(0x02) : Calculate SLC Bank Error\r\n"},
      {"reason zero", 0x19, 0x00, "(0x19) : _QrvPtestSaveInfoBlock Report Fail\r\n(0x00) : Erase Block(Info) Fail\r\n"},
      {"rdt steps", 0x0E, 0x07,
       "(0x0E) : _QrvPtestCheckRDTReport Report Fail\r\n(0x07) : Read Ram Fail in Step4\r\n"},
      {"exact zero-count text", 0x08, 0x10,
       "(0x08) : _QrvPtestSetChCeMap Report Fail\r\n(0x10) : The Number of CH or CE is Zero\r\nPlease Check Flash ID "
       "CH/CE Map"},
      {"shallow erase header keeps its spelling", 0x23, 0x01,
       "(0x23) : _QrvPtestShallowEraseFix Report Fail\r\n(0x01) : Shallow Erase Fix Vendor Command Fail\r\n"},
  };
  for (const Case& c : cases) {
    // Step 0x30 with error 0x06 adds no table of its own, so all that differs between the cases
    // comes from the DLL code and its reason.
    const std::string head = "STEP : Pretest Fail (0x30)\r\nERROR : GPIO Setting Fail (0x06)";
    EXPECT_EQ(BuildFailDescription(Details(0x30, 0x06, c.Dll, c.Reason)), head + kBanner + c.After) << c.Name;
  }
  // With DLL code 0 the reason 0x05 is ignored: neither the banner nor a reason line is written.
  EXPECT_EQ(BuildFailDescription(Details(0x30, 0x06, 0x00, 0x05)),
            "STEP : Pretest Fail (0x30)\r\nERROR : GPIO Setting Fail (0x06)");
}

// Rows "CE%d  " and one 7-character cell per channel, "X" for a flagged die.
const std::string kDieMapOf12And33 =
    "\r\nThe Below Dies are Different: Ch1_Ce2, Ch3_Ce3, "
    "\r\n\r\nCH/CE Die Map :\r\n"
    "    CH0    CH1    CH2    CH3\r\n"
    "CE0  " + std::string(28, ' ') + "\r\n"
    "CE1  " + std::string(28, ' ') + "\r\n"
    "CE2  " + std::string(7, ' ') + "X      " + std::string(14, ' ') + "\r\n"
    "CE3  " + std::string(21, ' ') + "X      \r\n";

TEST(FailDescriptionTest, DieMapAfterTheReasonsThatNameDies) {
  ReportDetails d = Details(0x30, 0x09, 0x08, 0x0D);
  // Dies are indexed as channel * 4 + chip enable, so these two lines set entries 6 and 15, shown
  // as Ch1_Ce2 and Ch3_Ce3. The values 1 and 7 both print as X: the map shows whether an entry is
  // nonzero, not its value.
  d.Codes.FailDieMap[1 * 4 + 2] = 1;
  d.Codes.FailDieMap[3 * 4 + 3] = 7;
  EXPECT_EQ(BuildFailDescription(d), "STEP : Pretest Fail (0x30)\r\nERROR : Generate CH/CE Fail (0x09)" + kBanner +
                                         "(0x08) : _QrvPtestSetChCeMap Report Fail\r\n"
                                         "(0x0D) :CE Location per CH is different\r\n" +
                                         kDieMapOf12And33);
  // The flagged dies stay in the record from here on. Whether the map appears is then decided by
  // the DLL code and reason alone.
  d.Codes.DllApi = 0x07;
  d.Codes.DllStatus1 = 0x0A;  // not the database mismatch: no map
  EXPECT_EQ(BuildFailDescription(d).find("Die Map"), std::string::npos);
  d.Codes.DllStatus1 = 0x12;
  EXPECT_TRUE(BuildFailDescription(d).ends_with(
      "(0x12) : Flash ID is Different with Flash Database\r\n" + kDieMapOf12And33));
  d.Codes.DllApi = 0x0D;  // the adjustment always shows its map
  d.Codes.DllStatus1 = 0x44;
  // Reason 0x44 has no text for this DLL code, so the fallback line is written first and the map
  // still follows it.
  EXPECT_TRUE(BuildFailDescription(d).ends_with("(0x44) : Unknown Fail\r\n" + kDieMapOf12And33));
}

// Builds the record shared by the disk capacity failure and the pass description, matching the
// figures in kCapacityTables.
ReportDetails CapacityDetails() {
  ReportDetails d = Details(0x30, 0x15, 0x15, 0x03);
  // For this failure the die map bytes carry three 16-bit numbers, low byte first: 0x10, 0x27 is
  // 0x2710 = 10000, 0xB8, 0x0B is 0x0BB8 = 3000, and 0x05, 0x00 is 5.
  d.Codes.FailDieMap = {0x10, 0x27, 0xB8, 0x0B, 0x05, 0x00};  // 10000, 3000, 5
  // The value is ten times the index channel * 4 + chip enable, so a swapped row and column would
  // show: CH1/CE0 is entry 4 and prints 040, CH0/CE1 is entry 1 and prints 010.
  for (int i = 0; i < 16; ++i) d.PhysicalBadCount[static_cast<std::size_t>(i)] = i * 10;
  // Four digits go past the three-digit padding. The cell grows to 1234 and keeps its five
  // trailing blanks instead of being cut.
  d.PhysicalBadCount[15] = 1234;
  return d;
}

// The leading line end belongs to the table. After a reason line that ends itself it makes a blank
// line, and after one that does not it only closes that line.
const std::string kCapacityTables =
    "\r\nCurrent Device Good Block      : 10000\r\n"
    "FW Min. Require Good Block     : 3000\r\n"
    "Current Device Later Bad Block : 5\r\n"
    "\r\nEach CH/CE Total Physical Bad Block :\r\n"
    "     CH0     CH1     CH2     CH3\r\n"
    "CE0  000     040     080     120     \r\n"
    "CE1  010     050     090     130     \r\n"
    "CE2  020     060     100     140     \r\n"
    "CE3  030     070     110     1234     \r\n";

TEST(FailDescriptionTest, DiskCapacityFailureWithBothTables) {
  EXPECT_EQ(BuildFailDescription(CapacityDetails()),
            "STEP : Pretest Fail (0x30)\r\nERROR : Set Disk Size Fail (0x15)" + kBanner +
                "(0x15) : _QrvPtestSetDiskCapacity Report Fail\r\n"
                "(0x03) : Total Good Block Counts < Minimum required Good Block Counts\r\n" +
                kCapacityTables);
  ReportDetails d = CapacityDetails();
  // The text of reason 2 has no line end of its own, so the figures start on the very next line,
  // without the blank line seen with reason 3.
  d.Codes.DllStatus1 = 2;
  EXPECT_NE(BuildFailDescription(d).find("(0x02) : (Sector Per FBlock * MaxDataFBlock) < Total Data Sector\r\n"
                                         "         Disk Size is not Enough to Meet the Required Capacity\r\n"
                                         "Current Device Good Block"),
            std::string::npos);
}

TEST(PassDescriptionTest, BadBlockFigures) {
  ReportDetails d = CapacityDetails();
  d.PretestBadCount = 321;
  d.SpareCount = 45;
  // The record still holds failure codes from CapacityDetails, but the pass text shows no step,
  // error or DLL line, only the two totals and the same tables.
  EXPECT_EQ(BuildPassDescription(d),
            "Total Pretest Bad (FBlock) : 321\r\nTotal Spare FBlock         : 45\r\n\r\n" + kCapacityTables);
}

TEST(FailDescriptionTest, WriteSpeedTable) {
  // Error 0x33 brings the speed table and DLL code 0x22 brings only the banner, so the text ends
  // with the banner and the table stands before it.
  ReportDetails d = Details(0x30, 0x33, 0x22, 0x01);
  d.RequiredProgSpeed = 40;
  // Each channel takes 32 elements and each chip enable 8, and only the first element of a group
  // of 8 is the speed. CH1/CE1 is element 40 with 30 + 4 + 1 = 35, printed as 035.
  for (int ch = 0; ch < 4; ++ch)
    for (int ce = 0; ce < 4; ++ce) d.ProgramSpeed[static_cast<std::size_t>(ch * 32 + ce * 8)] = 30u + ch * 4u + ce;
  // A zero speed prints as three dashes, which keeps it apart from a real but slow result.
  d.ProgramSpeed[2 * 32 + 1 * 8] = 0;    // not measured
  // Element 73 sits right beside the zero at 72. If the neighbour were read too, CH2/CE1 would no
  // longer show dashes.
  d.ProgramSpeed[2 * 32 + 1 * 8 + 1] = 99;  // not the speed word
  EXPECT_EQ(BuildFailDescription(d),
            "STEP : Pretest Fail (0x30)\r\nERROR : Test Write Performance Not Enough Fail(0x33)"
            "\r\n\r\nProgram one SLC Block Speed for each CH/CE: \r\n"
            "Test Speed Requirement: 40 MB/S\r\n\r\n"
            "     CH0   CH1   CH2   CH3\r\n"
            "CE0  030   034   038   042   \r\n"
            "CE1  031   035   ---   043   \r\n"
            "CE2  032   036   040   044   \r\n"
            "CE3  033   037   041   045   \r\n" +
                kBanner);
}

TEST(FailDescriptionTest, ShallowEraseMapShowsAbsentDiesAsDashes) {
  ReportDetails d = Details(0x30, 0x34, 0x23, 0x03);
  // Both bytes are bit masks: 0x0B is binary 1011, so channel 2 is missing, and 0x03 leaves out
  // chip enables 2 and 3.
  d.DriveInfo[16] = 0x0B;  // channels 0, 1, 3
  d.DriveInfo[17] = 0x03;  // chip enables 0, 1
  // On a die that is present, 1 prints as O and 2 as N. Anything else tested, the untouched 0 and
  // the 9 below, prints as X.
  d.ShallowEraseMap[0 * 32 + 0 * 8] = 1;
  d.ShallowEraseMap[1 * 32 + 0 * 8] = 2;
  d.ShallowEraseMap[3 * 32 + 1 * 8] = 9;
  // Presence is decided before the value: these two dies hold 1, which would print O, but show a
  // dash because their channel or chip enable is not in the masks.
  d.ShallowEraseMap[2 * 32 + 0 * 8] = 1;  // channel 2 absent
  d.ShallowEraseMap[0 * 32 + 2 * 8] = 1;  // CE 2 absent
  EXPECT_TRUE(BuildFailDescription(d).ends_with(
      "(0x03) : Page Read Fail\r\n"
      "\r\n\r\nShallow Erase Fixed for each CH/CE: \r\n"
      "     CH0   CH1   CH2   CH3\r\n"
      "CE0   O     N     -     X    \r\n"
      "CE1   X     X     -     X    \r\n"
      "CE2   -     -     -     -    \r\n"
      "CE3   -     -     -     -    \r\n"
      "\r\nN : Read Fail\r\nO : Fixed\r\nX : Not Fixed\r\n"));
  // The same map data with reason 1 gives no table, so the reason decides whether it is shown.
  d.Codes.DllStatus1 = 1;
  EXPECT_EQ(BuildFailDescription(d).find("Shallow Erase Fixed"), std::string::npos);
}

TEST(FailDescriptionTest, SameGradeRunShowsItsGradeTableInBothForms) {
  // Error code 0 has no text and no DLL code is set, so the grade table here comes from step 0x72
  // alone.
  ReportDetails d = Details(0x72, 0x00);
  // This byte selects the form of the table: 0x89 gives one number per die, and 0x2C further down
  // gives five bytes per die in hex.
  d.DriveInfo[240] = 0x89;
  for (int ch = 0; ch < 4; ++ch)
    for (int ce = 0; ce < 4; ++ce) {
      // A die's entry is 16 bytes and a channel's is 64. The short form prints the first byte plus
      // 46 in decimal, so CH1/CE1 with value 5 shows 51. The long form prints the first five
      // bytes, so CH1/CE0 shows 04A0B1C2D3.
      auto* e = &d.GradeTable[static_cast<std::size_t>(ch * 64 + ce * 16)];
      e[0] = static_cast<std::uint8_t>(ch * 4 + ce);
      e[1] = 0xA0;
      e[2] = 0xB1;
      e[3] = 0xC2;
      e[4] = 0xD3;
    }
  // Two X characters at the start of an entry mark the die as having no grade. CH3/CE0 then prints
  // as dashes in both forms instead of as a number.
  d.GradeTable[3 * 64 + 0 * 16] = 'X';
  d.GradeTable[3 * 64 + 0 * 16 + 1] = 'X';
  EXPECT_EQ(BuildFailDescription(d),
            "STEP : Check B1x Same Grade (0x72)\r\nERROR : (0x00)"
            "\r\n\r\nDifferent Grade Die: \r\n"
            "     CH0  CH1  CH2  CH3\r\n"
            "CE0  46   50   54   --   \r\n"
            "CE1  47   51   55   59   \r\n"
            "CE2  48   52   56   60   \r\n"
            "CE3  49   53   57   61   \r\n");
  d.DriveInfo[240] = 0x2C;
  const std::string longForm = BuildFailDescription(d);
  EXPECT_NE(longForm.find("     CH0           CH1           CH2           CH3\r\n"
                          "CE0  00A0B1C2D3    04A0B1C2D3    08A0B1C2D3    --            \r\n"),
            std::string::npos);
  // A mixed-grade failure inside the same-grade run shows the table twice.
  d.Codes.SubError = 0x39;
  const std::string twice = BuildFailDescription(d);
  // The first and last positions differ only if the heading occurs at least twice. If it were
  // absent, both searches would return npos and the check would fail.
  EXPECT_NE(twice.find("Different Grade Die"), twice.rfind("Different Grade Die"));
}

}  // namespace
}  // namespace vorlane::production
