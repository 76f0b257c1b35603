#include "platform/Text.h"

#include <gtest/gtest.h>

#include "platform/IniFile.h"
#include "platform/SystemInfo.h"
#include "support/TempFolder.h"

namespace vorlane::platform {
namespace {

TEST(TextTest, CaseIsAsciiOnly) {
  static_assert(EqualsIgnoreCase("Flash.Set", "FLASH.set"));
  static_assert(!EqualsIgnoreCase("Config", "Configs"));
  static_assert(!EqualsIgnoreCase("\xE9", "\xC9"));
  EXPECT_EQ(ToUpper("port 3 \xE9z"), "PORT 3 \xE9Z");
}

TEST(TextTest, HexDigitValues) {
  static_assert(HexDigitValue('0') == 0 && HexDigitValue('9') == 9);
  static_assert(HexDigitValue('a') == 10 && HexDigitValue('F') == 15);
  static_assert(HexDigitValue('g') == -1 && HexDigitValue('x') == -1 && HexDigitValue(' ') == -1);
}

TEST(TextTest, FormatKeepsLongAndEmptyTexts) {
  EXPECT_EQ(Format("Port %d", 3), "Port 3");
  EXPECT_EQ(Format("%04d%02d%02d.txt", 2024, 1, 2), "20240102.txt");
  EXPECT_EQ(Format("%s", ""), "");
  const std::string longText(4000, 'z');
  EXPECT_EQ(Format("[%s]", longText.c_str()), "[" + longText + "]");
}

TEST(TextTest, PrintableBytesKeepTextAndEscapeTheRest) {
  const struct {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"SCAN_READY 00 %d\\", "SCAN_READY 00 %d\\"},
      {"A\r\n\tB", "A\\r\\n\\tB"},
      {std::string("\0\x01\x1F\x7F\x80\xFF", 6), "\\x00\\x01\\x1F\\x7F\\x80\\xFF"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PrintableBytes(c.bytes), c.shown) << c.shown;
}

TEST(SystemInfoTest, TheStationBehavesAsWindows10UnlessToldOtherwise) {
  test::TempProgramFolder station;
  EXPECT_EQ(OsMajorVersion(), 10);
  IniFile(station / "Platform.ini").WriteInteger("PLATFORM", "OsMajorVersion", 6);
  EXPECT_EQ(OsMajorVersion(), 6);
}

TEST(SystemInfoTest, UnreadableSettingsLeaveWindows10) {
  test::TempProgramFolder station;
  std::filesystem::create_directory(station / "Platform.ini");
  EXPECT_EQ(OsMajorVersion(), 10);
}

}  // namespace
}  // namespace vorlane::platform
