/*
 * Checks how a port's codes become the one-line worker text, the short code pair, the STEP and
 * ERROR lines and the rows of the reference list. Most tests are tables of codes and exact texts,
 * and the sweeps go through all 256 byte values to fix which codes have a text and which fall
 * back. The lists are separate: one code may have a worker text but no reference row, or different
 * wording in each, so a change to one list does not carry over to the others.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "production/results/ResultTexts.h"

namespace vorlane::production {
namespace {

// Fields not named here keep their defaults. Tests that need the RDT flag, the link fields or
// flagged dies set them on the returned value.
PortCodes Codes(std::uint8_t major, std::uint8_t sub, std::uint8_t dll = 0, std::uint8_t reason = 0) {
  PortCodes c;
  c.MajorProcedure = major;
  c.SubError = sub;
  c.DllApi = dll;
  c.DllStatus1 = reason;
  return c;
}

// Takes the codes by value and returns the changed copy, so it can wrap a Codes call inside a
// table row. A die is stored at channel * 4 + ce, for example {3, 2} at entry 14.
PortCodes WithDies(PortCodes c, std::initializer_list<std::pair<int, int>> dies) {
  for (const auto& [channel, ce] : dies) c.FailDieMap[static_cast<std::size_t>(channel * 4 + ce)] = 1;
  return c;
}

// One failure and its full worker text. Name is printed with a failed check, since the codes alone
// are hard to tell apart.
struct FailCase {
  const char* Name;
  PortCodes Codes;
  std::string Text;
};

TEST(WorkerResultTest, FailureTexts) {
  PortCodes rdtReset = Codes(0x60, 0x1D, 0x1B, 0x02);
  // Differs from the "reset to ISP" row in this flag only, which turns the last line from "MPISP
  // -> ISP" into "MPISP -> RDT".
  rdtReset.ProgramRDT = true;
  PortCodes lane = Codes(0x65, 0xB0);
  // LinkWidth is printed as it is, X2, while the lane index is translated first: index 2 reads as
  // X4 and index 0 as X1.
  lane.LinkWidth = 2;
  lane.PCIeLaneIndex = 2;
  PortCodes laneX1 = lane;
  laneX1.PCIeLaneIndex = 0;
  laneX1.LinkWidth = 4;
  // A listed failure has a slash before its codes, followed by its text; an unlisted one has no
  // slash and no text, as in (45/0F.02). Flagged dies print in map order, not in the order given:
  // {0,1}, {3,3}, {2,0} are entries 1, 15 and 8 and come out as Ch0_Ce1, Ch2_Ce0, Ch3_Ce3. They
  // appear only for certain errors and reasons, so some rows flag a die and expect no list.
  const FailCase cases[] = {
      {"library call", Codes(0x30, 0x06, 0x05, 0x01), "Pretest Fail(30)/(06/05.01)GPIO Setting Fail"},
      {"own check", Codes(0x62, 0x53), "QC Fail(62)/(53)FW Version Fail"},
      {"time-out", Codes(0xF0, 0x90), "TimeOut Fail(F0)/(90)Timer is Up"},
      {"blank after code", Codes(0x01, 0x01), "Init Memory Fail(01)/(01) Malloc MEM Fail"},
      {"0x form", Codes(0x30, 0x29), "Pretest Fail(30)/(0x29)Device is Not 4CH Fail"},
      {"upper-case digits", Codes(0x30, 0x0D, 0x0F, 0xAB), "Pretest Fail(30)/(0D/0F.AB)Scan Erase Bad Block Fail"},
      {"nand not supported, no die list", WithDies(Codes(0x30, 0x08, 0x07, 0x03), {{0, 1}}),
       "Pretest Fail(30)/(08/07.03)DLL not Support the Nand Now"},
      {"flash connect with dies", WithDies(Codes(0x30, 0x08, 0x07, 0x12), {{0, 1}, {3, 3}, {2, 0}}),
       "Pretest Fail(30)/(08/07.12)Flash Connect(DataBase Mismatch) Fail\r\nCh0_Ce1, Ch2_Ce0, Ch3_Ce3, "},
      {"flash connect, no dies", Codes(0x30, 0x08, 0x07, 0x00),
       "Pretest Fail(30)/(08/07.00)Flash Connect(DataBase Mismatch) Fail\r\n"},
      {"ch/ce map, check map", WithDies(Codes(0x30, 0x09, 0x08, 0x10), {{1, 1}}),
       "Pretest Fail(30)/(09/08.10)Generate CH/CE Fail\r\nPlease Check Flash ID CH/CE Map"},
      {"ch/ce map, dies 0C", WithDies(Codes(0x30, 0x09, 0x08, 0x0C), {{1, 1}}),
       "Pretest Fail(30)/(09/08.0C)Generate CH/CE Fail\r\nCh1_Ce1, "},
      {"ch/ce map, dies 0D", WithDies(Codes(0x30, 0x09, 0x08, 0x0D), {{0, 0}}),
       "Pretest Fail(30)/(09/08.0D)Generate CH/CE Fail\r\nCh0_Ce0, "},
      {"ch/ce map, other", WithDies(Codes(0x30, 0x09, 0x08, 0x0E), {{1, 1}}),
       "Pretest Fail(30)/(09/08.0E)Generate CH/CE Fail"},
      {"adjustment", WithDies(Codes(0x30, 0x0C, 0x0D, 0x01), {{3, 2}}),
       "Pretest Fail(30)/(0C/0D.01)Tran. Adj. Fail\r\nCh3_Ce2, "},
      {"parameter table", Codes(0x30, 0x0A, 0x09, 0x03),
       "Pretest Fail(30)/(0A/09.03)Driving Setting to Parameter Fail\r\nPlease Check Flash ID CH/CE, Maybe "
       "Someone is not good welding"},
      {"rtc", Codes(0x30, 0x1F, 0x0B, 0x01),
       "Pretest Fail(30)/(1F/0B.01)Tran RTC Fail\r\nController issue, need to remount controller or send back to "
       "anlyze"},
      {"reset to ISP", Codes(0x60, 0x1D, 0x1B, 0x02), "Reset CPU Fail(60)/(1D/1B.02)Reset CPU Fail\r\n<MPISP -> ISP run fail>"},
      {"reset to RDT", rdtReset, "Reset CPU Fail(60)/(1D/1B.02)Reset CPU Fail\r\n<MPISP -> RDT run fail>"},
      {"lane x2 of x4", lane, "Check PCIe Lane Fail(65)/(B0)Lane Mismatch(Current:X2, Q:X4)"},
      {"lane x4 of x1", laneX1, "Check PCIe Lane Fail(65)/(B0)Lane Mismatch(Current:X4, Q:X1)"},
      {"unlisted failure", Codes(0x30, 0x45, 0x0F, 0x02), "Pretest Fail(30)(45/0F.02)"},
      {"failure with no worker text", Codes(0x30, 0x27, 0x20, 0x01), "Pretest Fail(30)(27/20.01)"},
      {"unlisted step", Codes(0x99, 0x06, 0x05, 0x01), "Unkown Fail(99)/(06/05.01)GPIO Setting Fail"},
      {"reference-only step", Codes(0x10, 0x2D), "Unkown Fail(10)/(2D)Force Rom Fail"},
      {"not passed without a failure code", Codes(0x30, 0x00), "Pretest Fail(30)(00/00.00)"},
      {"mode not passed", Codes(0x62, 0x00), "QC Fail(62)(00/00.00)"},
      {"rdt check", Codes(0x31, 0x21), "CheckRDT Fail(31)/(21)RDT Result Fail"},
      {"kx", Codes(0x21, 0x3C), "Download KX MPISP Fail(21)/(3C)KX MPISP Function Test Fail"},
  };
  for (const FailCase& c : cases) {
    // The pass figures are left empty because a failure text must not depend on them.
    const WorkerResult r = ComposeWorkerResult(c.Codes, false, PassFigures{});
    EXPECT_EQ(r.Text, c.Text) << c.Name;
    // A failure is shown at once, is not Ok and sets the percentage back to 0, whatever the codes
    // are.
    EXPECT_TRUE(r.Show) << c.Name;
    EXPECT_FALSE(r.Ok) << c.Name;
    EXPECT_EQ(r.Percent, 0u) << c.Name;
  }
}

TEST(WorkerResultTest, LongestTextStaysShort) {
  PortCodes c = Codes(0x30, 0x08, 0x07, 0x12);
  // Flags every die under an error that lists them. Sixteen names of nine characters, such as
  // "Ch0_Ce1, ", make 144, and the text before them takes 66, which leaves room below the limit of
  // 300.
  c.FailDieMap.fill(1);
  EXPECT_LT(ComposeWorkerResult(c, false, {}).Text.size(), 300u);
}

TEST(WorkerResultTest, PassTexts) {
  // 65535 is the largest 16-bit count. It would print as -1 if it passed through a signed 16-bit
  // value on the way.
  const PassFigures figures{"FW123456", 17, 65535};
  const std::string fullPass = "Pass! Firmware : FW123456 \r\nPretest Total FBlock Bad:17, Spare FBlock:65535";
  struct Case {
    std::uint8_t Major;
    std::uint8_t Sub;
    std::string Text;
  };
  // Four steps have a short pass text of their own, and the others tested, even the early step
  // 0x01, give the full text with firmware and block counts.
  const Case cases[] = {
      {0x70, 0x00, "Clear Smart Pass!"},
      {0x62, 0x00, "QC Pass!"},
      {0x71, 0x00, "Erase System Block Pass!"},
      {0x72, 0x00, "Check B1x Same Grade Pass!"},
      {0x63, 0x00, fullPass},
      {0x63, 0x25, fullPass},  // a later read left a code: the port passed all the same
      {0x01, 0x00, fullPass},
  };
  for (const Case& c : cases) {
    // DLL code 0x1D and reason 1 are set in every case to show that leftover codes neither turn a
    // pass into a failure nor appear in its text.
    const WorkerResult r = ComposeWorkerResult(Codes(c.Major, c.Sub, 0x1D, 1), true, figures);
    EXPECT_TRUE(r.Show);
    EXPECT_EQ(r.Text, c.Text) << int(c.Major);
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Percent, 100u);
  }
  EXPECT_EQ(PassText(figures), fullPass);
}

TEST(WorkerResultTest, FormattingDefersOnlyTheFullFlowPass) {
  // The last argument holds back the full-flow pass: Show is false although the port passed. The
  // earlier tests leave it out and see the same kind of pass shown at once. Passes of a single
  // mode and failures are shown either way.
  const WorkerResult full = ComposeWorkerResult(Codes(0x63, 0), true, {}, true);
  EXPECT_FALSE(full.Show);
  const WorkerResult qc = ComposeWorkerResult(Codes(0x62, 0), true, {}, true);
  EXPECT_TRUE(qc.Show);
  EXPECT_EQ(qc.Text, "QC Pass!");
  const WorkerResult failed = ComposeWorkerResult(Codes(0x30, 0x06, 0x05, 1), false, {}, true);
  EXPECT_TRUE(failed.Show);
}

TEST(SimpleResultTest, PassOrPaddedCodes) {
  EXPECT_EQ(ComposeSimpleResult(Codes(0x30, 0x06), true), "Pass");
  EXPECT_EQ(ComposeSimpleResult(Codes(0x30, 0x25), true), "Pass");
  // Both codes are hex, padded to two places with a blank and not with a zero, so 6 becomes " 6"
  // and the text keeps its length.
  EXPECT_EQ(ComposeSimpleResult(Codes(0x30, 0x06), false), "Error:30/ 6");
  EXPECT_EQ(ComposeSimpleResult(Codes(0xF0, 0x90), false), "Error:F0/90");
  EXPECT_EQ(ComposeSimpleResult(Codes(0x62, 0x00), false), "Error:62/ 0");
  EXPECT_EQ(ComposeSimpleResult(Codes(0x01, 0x01), false), "Error: 1/ 1");
}

TEST(ReportLineTest, StepAndErrorLines) {
  struct Case {
    std::uint8_t Code;
    std::string Line;
  };
  // Code 0x10 has a row in the reference list but no step text, so it reads as unknown here just
  // like 0xAB.
  const Case steps[] = {
      {0x01, "STEP : Init Memory Fail (0x01)\r\n"},
      {0x31, "STEP : Check RDT Result Fail (0x31)\r\n"},
      {0x51, "STEP : Write MPInfo Fail (51)"},
      {0x70, "STEP : Clear Smart (0x70)\r\n"},
      {0xF0, "STEP : TimeOut Fail (0xF0)\r\n"},
      {0x10, "STEP : Unkown Fail (0x10)\r\n"},
      {0xAB, "STEP : Unkown Fail (0xAB)\r\n"},
  };
  // The code is converted to int for the message because a std::uint8_t would be streamed as a
  // character.
  for (const Case& c : steps) EXPECT_EQ(MajorReportLine(c.Code), c.Line) << int(c.Code);
  // Error lines do not end with a line break, so whoever joins them to further text must add one.
  // Code 0x29 is the row that runs over two lines, and codes without a text print only the number.
  const Case errors[] = {
      {0x01, "ERROR : Malloc MEM Fail (0x01)"},
      {0x2B, "ERROR : RDT Not Finish(0x2B)"},
      {0x29, "ERROR : Device is Not 4CH Fail (0x29)\r\nCurrent Only Support 4Ch 1Way/2Way/4Way Configuration!"},
      {0x27, "ERROR : (0x27)"},
      {0x00, "ERROR : (0x00)"},
      {0xFF, "ERROR : (0xFF)"},
      {0x30, "ERROR : Read Flash ID(0x30)"},
      {0xA1, "ERROR : Read Secotr Fail(0xA1)"},
  };
  for (const Case& c : errors) EXPECT_EQ(SubErrorReportLine(c.Code), c.Line) << int(c.Code);
}

// Asks for every byte value and keeps those with a description; an empty text is how the list
// marks a code it does not define.
std::set<unsigned> DefinedCodes(CodeClass codeClass) {
  std::set<unsigned> codes;
  // The counter is wider than a byte on purpose: a std::uint8_t would wrap from 255 to 0 and the
  // loop would not end.
  for (unsigned code = 0; code < 256; ++code)
    if (!ReferenceText(codeClass, static_cast<std::uint8_t>(code)).empty()) codes.insert(code);
  return codes;
}

// Both ends are included, so Range(0x60, 0x64) gives five codes.
std::set<unsigned> Range(unsigned from, unsigned to) {
  std::set<unsigned> codes;
  for (unsigned c = from; c <= to; ++c) codes.insert(c);
  return codes;
}

TEST(ReferenceListTest, DefinedRowsOfEachClass) {
  std::set<unsigned> major = {0x01, 0x10, 0x20, 0x30, 0x31, 0x40, 0x50, 0x51, 0x70, 0x71, 0x72, 0xF0};
  major.merge(Range(0x60, 0x64));
  EXPECT_EQ(DefinedCodes(CodeClass::MajorProcedure), major);
  std::set<unsigned> sub = Range(0x01, 0x3B);
  sub.insert(0x40);
  sub.merge(Range(0x50, 0x73));
  sub.insert(0x90);
  sub.merge(Range(0xA0, 0xA3));
  // Checks the expected set itself before it is used: 59 + 1 + 36 + 1 + 4 = 101. A mistyped or
  // overlapping range would drop or add codes and show up here.
  EXPECT_EQ(sub.size(), 101u);
  EXPECT_EQ(DefinedCodes(CodeClass::SubError), sub);
  EXPECT_EQ(DefinedCodes(CodeClass::DllApi), Range(0x01, 0x2A));
}

TEST(ReferenceListTest, RowsAndTheirWording) {
  for (CodeClass cls : {CodeClass::MajorProcedure, CodeClass::SubError, CodeClass::DllApi}) {
    // All 256 rows are returned, defined or not, so the position of a row equals its code.
    // Undefined rows keep their code and have an empty description.
    const std::vector<ReferenceRow> rows = ReferenceRows(cls);
    ASSERT_EQ(rows.size(), 256u);
    EXPECT_EQ(rows[0].Code, "0x00");
    EXPECT_EQ(rows[0].Description, "");
    EXPECT_EQ(rows[0xAB].Code, "0xAB");
    EXPECT_EQ(rows[0xFF].Code, "0xFF");
  }
  EXPECT_EQ(CodeClassCaption(CodeClass::MajorProcedure), "Major Procedure");
  EXPECT_EQ(CodeClassCaption(CodeClass::SubError), "Sub Error");
  EXPECT_EQ(CodeClassCaption(CodeClass::DllApi), "DLL API");
  struct Case {
    CodeClass Class;
    std::uint8_t Code;
    std::string_view Text;
  };
  // The empty texts matter as much as the others: steps 0x21 and 0x65 and errors 0x3C and 0xB0
  // have worker texts but no reference row.
  const Case cases[] = {
      {CodeClass::MajorProcedure, 0xF0, "Fail Timeout"},
      {CodeClass::MajorProcedure, 0x30, "Do Pretest"},
      {CodeClass::MajorProcedure, 0x21, ""},
      {CodeClass::MajorProcedure, 0x65, ""},
      {CodeClass::SubError, 0x01, "Memory Allocate Fail"},
      {CodeClass::SubError, 0x08, "DLL not Support the Nand Now or DataBase Mismatch"},
      {CodeClass::SubError, 0x27, "Ref Last Block Fail"},
      {CodeClass::SubError, 0x6B, "QC Num of Power State Fai"},
      {CodeClass::SubError, 0xA0, "Copy Compare Write Secotr Fail"},
      {CodeClass::SubError, 0x21, "Read RDT Result Fail"},
      {CodeClass::SubError, 0x3C, ""},
      {CodeClass::SubError, 0xB0, ""},
      {CodeClass::DllApi, 0x1D, "Reset Drive Info"},
      {CodeClass::DllApi, 0x2A, "NVMe Passthrough"},
      {CodeClass::DllApi, 0x2B, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ReferenceText(c.Class, c.Code), c.Text) << int(c.Code);
  // Entry names are a list apart from the descriptions. Code 0x2B has a name but no description,
  // and the name of 0x23 is spelled differently here than in the failure report's header line.
  EXPECT_EQ(DllEntryName(0x23), "_QRVPtestShallowEraseFix");
  EXPECT_EQ(DllEntryName(0x2B), "_QrvPtestRomCodeTag");
  EXPECT_EQ(DllEntryName(0x00), "");
}

TEST(ResultTablesTest, EveryStoredFailureHasAWorkerText) {
  // 103 failure codes; all but 0x27 (never stored) have a text of their own.
  std::set<unsigned> stored = Range(0x01, 0x3C);
  stored.insert(0x40);
  stored.merge(Range(0x50, 0x73));
  stored.insert(0x90);
  stored.merge(Range(0xA0, 0xA3));
  stored.insert(0xB0);
  ASSERT_EQ(stored.size(), 103u);
  for (unsigned code = 0; code < 256; ++code) {
    const std::string detail = SubErrorWorkerDetail(Codes(0x30, static_cast<std::uint8_t>(code), 0x11, 0x22));
    // The opening slash tells the two forms apart: a code with its own text starts with "/(", the
    // fallback with "(" alone.
    const bool own = detail.starts_with("/(");
    EXPECT_EQ(own, stored.contains(code) && code != 0x27) << std::hex << code << " " << detail;
    // The fallback error line is the bare number, so any other result means the code has a text.
    // Both lists must agree on which codes those are.
    EXPECT_EQ(SubErrorReportLine(static_cast<std::uint8_t>(code)) != "ERROR : " + FillCodeText("(0x%.2X)", {long(code)}),
              stored.contains(code) && code != 0x27)
        << std::hex << code;
  }
}

TEST(FillCodeTextTest, Forms) {
  // Upper-case hex with zero or blank padding and %d are filled in; %x is not a known form and
  // stays in the text as it is.
  EXPECT_EQ(FillCodeText("%.2X|%2X|%d|%x", {0x0a, 0x0b, -5}), "0A| B|-5|%x");
  // Two digits are a minimum: 0x1FF prints all three, and the second place, which has no value
  // left, prints 00.
  EXPECT_EQ(FillCodeText("%.2X%.2X", {0x1FF}), "1FF00");  // missing values are 0
}

}  // namespace
}  // namespace vorlane::production
