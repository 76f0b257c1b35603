// The RDT page's files without widgets: the serial of a panel label, the names that keep
// ports apart, and the text of the page byte for byte.
#include "inspection/pages/RDTPageFiles.h"

#include <gtest/gtest.h>

#include <set>

#include "support/TempFolder.h"

namespace vorlane::inspection {
namespace {

// Follows a panel label to a text file on disk, one step at a time. The serial is cut from the
// label, RDTFileSerials turns the serials of all ports into file names that are usable and
// distinct, and RDTTextFilePath places such a name in its folder. RDTPageText lays out the page,
// and WriteRDTTextFile stores the result. Names must be made for all ports together, because
// whether a port's number is added depends on the other ports.
TEST(RDTPageFiles, GetPortSerialNumberReadsTheLabel) {
  struct Case {
    const char* label;
    const char* serial;
  };
  // The first "SN:" decides, and a second one stays part of the serial. A label without the mark
  // loses its first two characters instead of giving an empty serial. In the last case 22
  // characters follow the mark, so "KL" is cut off.
  const Case cases[] = {
      {"[Port1]FW Rev:RECFW001\rMN:Model\rSN:ABC123", "ABC123"},
      {"SN:first SN:second", "first SN:second"},
      {"SN:", ""},
      {"[Port3]", "ort3]"},  // no "SN:": from the third character on
      {"ab", ""},           // shorter than three characters
      {"a", ""},
      {"", ""},
      {"xxSN:0123456789ABCDEFGHIJKL", "0123456789ABCDEFGHIJ"},  // at most 20
  };
  for (const Case& c : cases) EXPECT_EQ(GetPortSerialNumber(c.label), c.serial) << c.label;
}

// Builds the array from a short list of ports. A port left out has no value, which is not the same
// as an empty serial: an empty one is named after its port, a missing one gets no name. The port
// is used as an index unchecked.
std::array<std::optional<std::string>, kRDTPagePorts> Serials(
    std::initializer_list<std::pair<int, const char*>> listed) {
  std::array<std::optional<std::string>, kRDTPagePorts> serials{};
  for (const auto& [port, serial] : listed) serials[static_cast<std::size_t>(port)] = serial;
  return serials;
}

TEST(RDTPageFiles, FileSerialsAreSafeAndKeepPortsApart) {
  struct Case {
    const char* what;
    std::array<std::optional<std::string>, kRDTPagePorts> serials;
    std::vector<std::pair<int, std::string>> names;
  };
  // Names are compared after unsafe characters have become underscores and trailing blanks are
  // gone. When two are equal, both get their port number, not just the later one. A serial can
  // also clash with a name made for another port: port 11's "X_Port1" is what port 1 is given, so
  // it becomes "X_Port1_Port11".
  const Case cases[] = {
      {"distinct", Serials({{0, "ABC123"}, {5, "XYZ"}}), {{0, "ABC123"}, {5, "XYZ"}}},
      {"equal", Serials({{0, "SN1"}, {1, "SN1"}, {2, "SN2"}}), {{0, "SN1_Port0"}, {1, "SN1_Port1"}, {2, "SN2"}}},
      {"empty", Serials({{3, ""}, {4, "SN"}}), {{3, "Port3"}, {4, "SN"}}},
      {"unsafe", Serials({{0, "A/B:C"}}), {{0, "A_B_C"}}},
      {"equal once safe", Serials({{0, "A/B"}, {1, "A_B"}}), {{0, "A_B_Port0"}, {1, "A_B_Port1"}}},
      {"trailing blanks", Serials({{0, "SN9   "}, {1, "SN9"}}), {{0, "SN9_Port0"}, {1, "SN9_Port1"}}},
      {"a serial like a port's name", Serials({{3, ""}, {5, "Port3"}}), {{3, "Port3"}, {5, "Port3_Port5"}}},
      {"a serial like a twin's name", Serials({{1, "X"}, {2, "X"}, {11, "X_Port1"}}),
       {{1, "X_Port1"}, {2, "X_Port2"}, {11, "X_Port1_Port11"}}},
      {"unlisted ports do not count", Serials({{0, "SN"}}), {{0, "SN"}, {1, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto names = RDTFileSerials(c.serials);
    for (const auto& [port, name] : c.names) EXPECT_EQ(names[static_cast<std::size_t>(port)], name) << port;
    std::set<std::string> seen;
    for (std::size_t p = 0; p < names.size(); ++p) {
      // Ports without a serial are left out of the check, since their empty names may be equal.
      if (c.serials[p]) {
        EXPECT_TRUE(seen.insert(names[p]).second) << names[p];
      }
    }
  }
}

TEST(RDTPageFiles, EveryPortWithTheSameSerialGetsItsOwnName) {
  std::array<std::optional<std::string>, kRDTPagePorts> serials;
  serials.fill(std::string("SAME"));
  // One empty serial among equal ones: its "Port7" must stay distinct from the "SAME_Port" names
  // around it.
  serials[7] = "";
  const auto names = RDTFileSerials(serials);
  // A set drops duplicates, so equal sizes mean that no two ports share a name.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  EXPECT_EQ(names[11], "SAME_Port11");
  EXPECT_EQ(names[7], "Port7");
}

TEST(RDTPageFiles, TextFilesLieInTheRDTFolder) {
  const std::filesystem::path folder = "/station";
  EXPECT_EQ(RDTTextFilePath(folder, "ABC123", false), folder / "RDT File" / "ABC123_RDT.txt");
  // The sorted text has a name of its own, so it does not replace the unsorted one of the same
  // serial.
  EXPECT_EQ(RDTTextFilePath(folder, "ABC123", true), folder / "RDT File" / "ABC123_RDT_AfterSort.txt");
}

TEST(RDTPageFiles, PageTextByteForByte) {
  RDTPageTexts page;
  page.result = "RDT Fail:Flash TimeOut";
  page.errorCode = "0x0002";
  page.runTime = "2:02:05";
  page.totalFail = "2";
  page.eraseFail = "1";
  page.programFail = "1";
  page.readFail = "0";
  page.maxTemperature = "61'C";
  page.firmwareVersion = "U2101RDT";
  // Captions are padded to 24 characters but not cut: "Ref Mode" gets sixteen blanks before its
  // colon, the longer caption none.
  page.settings = {{"Ref Mode", "No Ref Mode"}, {"A caption longer than twenty-four", "x"}};
  // Index 5 shows at CE1, CH1 of the four by four grid below. The counts are already three
  // characters wide.
  for (std::size_t i = 0; i < page.badCounts.size(); ++i) page.badCounts[i] = i == 5 ? "  1" : "  0";
  // Each row holds thirteen cells in column order, starting with its label. Cells are padded to
  // the column's width and not cut, so the long temperature runs straight into the "Yes" after it.
  page.badRows = {
      {"Erase Fail 1", "1", "1", "SLC", "0x0011 / 17", "xx", "10", "1", "1", "0", "2", "60'C", "No"},
      {"Program Fail 1", "2", "1", "TLC", "0x0FA0 / 4000", "0x0003 / 3", "UNC", "0", "0", "0", "0",
       "a temperature cell too long", "Yes"},
  };
  // Every line ends in CR LF, the empty ones and the last one included.
  const std::string expected =
      "RDT Result ==> RDT Fail:Flash TimeOut\r\n"
      "\r\n"
      "RDT Error Code = 0x0002\r\n"
      "Total Run Time(H:M:S) = 2:02:05\r\n"
      "Total Fail Counts = 2\r\n"
      "Erase Fail Counts = 1\r\n"
      "Program Fail Counts = 1\r\n"
      "Read Fail Counts = 0\r\n"
      "Highest Recoreded Temperature = 61'C\r\n"
      "RDT Firmware Version = U2101RDT\r\n"
      "\r\n"
      "========   RDT Setting   ========\r\n"
      "Ref Mode                :No Ref Mode\r\n"
      "A caption longer than twenty-four:x\r\n"
      "=================================\r\n"
      "\r\n"
      "<<<   Bad Block Count Distribution   >>>\r\n"
      "-------------------------------\r\n"
      "        CH0   CH1   CH2   CH3\r\n"
      "CE0       0     0     0     0\r\n"
      "CE1       0     1     0     0\r\n"
      "CE2       0     0     0     0\r\n"
      "CE3       0     0     0     0\r\n"
      "\r\n"
      "<<<   Bad Block Information   >>>\r\n"
      "------------------------------------------------------------\r\n"
      "                    Seq    Loop    Mode    Block              Page        Max ECC    CH    CE    Lun    "
      "Plane     Temp    TimeOut\r\n"
      "Erase Fail 1        1      1       SLC    0x0011 / 17       xx                10      1     1     0      "
      "2        60'C    No\r\n"
      "Program Fail 1      2      1       TLC    0x0FA0 / 4000     0x0003 / 3        UNC     0     0     0      "
      "0        a temperature cell too longYes\r\n";
  EXPECT_EQ(RDTPageText(page), expected);
}

TEST(RDTPageFiles, TheTextFileIsCreatedAnewWithItsFolder) {
  vorlane::test::TempFolder folder;
  const std::filesystem::path file = RDTTextFilePath(folder.Path(), "SN", false);
  // Nothing above creates the "RDT File" folder, so this first write has to do it.
  ASSERT_TRUE(WriteRDTTextFile(file, "a longer first text"));
  // The second text is shorter on purpose: a write that did not truncate would leave the tail of
  // the first behind it.
  ASSERT_TRUE(WriteRDTTextFile(file, "second"));
  EXPECT_EQ(vorlane::test::ReadFileBytes(file), "second");
  // A folder in the file's place: nothing written, false.
  std::filesystem::create_directories(folder.Path() / "RDT File" / "Busy_RDT.txt");
  EXPECT_FALSE(WriteRDTTextFile(RDTTextFilePath(folder.Path(), "Busy", false), "x"));
}

}  // namespace
}  // namespace vorlane::inspection
