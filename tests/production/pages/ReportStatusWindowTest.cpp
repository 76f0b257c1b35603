// The error report window: each field for chosen results of a port, the rebuild at every
// showing, and the right click that opens it.
#include <string>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "production/pages/ReportStatusWindow.h"

namespace vorlane::production {
namespace {

// Checks the report window that explains one port's result. The window gets a callback that
// returns a port's PortReport; SetReportPort chooses the port, and each showing asks the callback
// again and rebuilds caption, status and memo from the answer. The tests build reports by hand and
// compare the exact texts. These are read from the "systemText" property, which keeps the carriage
// returns that the widgets' own text does not give back. The last test covers the right click that
// opens the window from a port's labels.
std::string Stored(QWidget& window, const char* name) {
  QWidget* w = window.findChild<QWidget*>(QString::fromLatin1(name));
  EXPECT_NE(w, nullptr) << name;
  return w == nullptr ? std::string() : w->property("systemText").toString().toStdString();
}

// Builds a failed report: result 2, the four codes to look up, and a fixed status text, so that a
// case can show the status comes from the report and not from the codes.
PortReport Failed(std::uint8_t major, std::uint8_t sub, std::uint8_t dll, std::uint8_t reason) {
  PortReport r;
  r.Result = 2;
  r.StatusCaption = "a failed port's status";
  r.Details.Codes.MajorProcedure = major;
  r.Details.Codes.SubError = sub;
  r.Details.Codes.DllApi = dll;
  r.Details.Codes.DllStatus0 = 0x77;  // shown nowhere
  r.Details.Codes.DllStatus1 = reason;
  return r;
}

// Starts with its own line breaks, so it follows the error line directly. In the cases it appears
// when the library call code is not zero, even if that call has no description, as with 0x22.
const std::string kBanner = "\r\n\r\n========   DLL Error Description   ========\r\n";

TEST(ReportStatusWindow, EachFieldForChosenCodeTuples) {
  struct Case {
    const char* what;
    int port;
    PortReport report;
    std::string caption;
    std::string status;
    std::string memo;
  };
  PortReport gpio = Failed(0x30, 0x06, 0x05, 0x01);
  gpio.StatusCaption = "Pretest Fail(30)/(06/05.01)GPIO Setting Fail";

  PortReport rdt = Failed(0x31, 0x21, 0x00, 0x00);
  // Bits 1, 4 and 15, which the memo must turn into three names joined by commas.
  rdt.Details.Codes.RDTFailBits = (1u << 1) | (1u << 4) | (1u << 15);

  PortReport dies = Failed(0x30, 0x08, 0x07, 0x12);
  // The index is channel times 4 plus CE. Entry 1 is therefore Ch0_Ce1 and entry 11 is Ch2_Ce3,
  // drawn in row CE3 under CH2, as the map has the CEs as rows. The values 1 and 0x80 show that
  // any value but zero marks a die.
  dies.Details.Codes.FailDieMap[0 * 4 + 1] = 1;
  dies.Details.Codes.FailDieMap[2 * 4 + 3] = 0x80;

  // The same codes as the GPIO failure, here and in the next report, with only the result word
  // changed. "Ready" and an empty memo must therefore follow from the result alone.
  PortReport notRun = Failed(0x30, 0x06, 0x05, 0x01);
  notRun.Result = 0;
  PortReport odd = Failed(0x30, 0x06, 0x05, 0x01);
  odd.Result = 3;

  PortReport passed;
  passed.Result = 1;
  passed.StatusCaption = "Pass! Firmware : ISP1\r\nPretest Total FBlock Bad:12, Spare FBlock:34";
  passed.Details.PretestBadCount = 12;
  passed.Details.SpareCount = 34;
  // In a passed report these bytes carry numbers instead of die marks, low byte first: E8 03 is
  // 0x03E8, which is 1000 good blocks, 84 03 is 0x0384, the required 900, and the 5 after them is
  // the later bad blocks.
  passed.Details.Codes.FailDieMap[0] = 0xE8;  // 1000
  passed.Details.Codes.FailDieMap[1] = 0x03;
  passed.Details.Codes.FailDieMap[2] = 0x84;  // 900
  passed.Details.Codes.FailDieMap[3] = 0x03;
  passed.Details.Codes.FailDieMap[4] = 5;
  passed.Details.PhysicalBadCount[0] = 1;
  // Entry 5 is CH1 with CE1. The table prints three digits with leading zeros, so 7 becomes 007.
  passed.Details.PhysicalBadCount[1 * 4 + 1] = 7;
  passed.Details.PhysicalBadCount[3 * 4 + 3] = 123;

  // The width of one cell in the die map. A marked die is an X and six blanks, so the columns stay
  // in line.
  const std::string blanks7(7, ' ');
  // The texts are exact down to line breaks and trailing blanks. Codes without a name differ by
  // field: an unknown major code gets a fallback text, while an unknown sub error shows its number
  // alone, as in "ERROR : (0xFE)".
  const Case cases[] = {
      {"a library call failed: step, error, the call and its reason", 4, gpio, "[ Port - 4 ]",
       "Pretest Fail(30)/(06/05.01)GPIO Setting Fail",
       "STEP : Pretest Fail (0x30)\r\nERROR : GPIO Setting Fail (0x06)" + kBanner +
           "(0x05) : _QrvPtestChkGPIOSetting Report Fail\r\n(0x01) : GPIO Toggle Pin Error\r\n"},
      {"the MP information step runs into its error line", 0, Failed(0x51, 0x1C, 0x1A, 0x03), "[ Port - 0 ]",
       "a failed port's status",
       "STEP : Write MPInfo Fail (51)ERROR : Write MPInfo Fail (0x1C)" + kBanner +
           "(0x1A) : _QrvPtestWriteMpInfo Report Fail\r\n(0x03) : Read MpInfo Back and Compare is MisMatch\r\n"},
      {"RDT result failure names its fail bits", 11, rdt, "[ Port - 11 ]", "a failed port's status",
       "STEP : Check RDT Result Fail (0x31)\r\nERROR : RDT Result Fail (0x21)"
       "\r\nRDT Fail Description:Flash TimeOut,VDT Error,Total Fail Count Over TH"},
      {"a QC-only run without failure still shows as failed with 00", 2, Failed(0x62, 0x00, 0x00, 0x00),
       "[ Port - 2 ]", "a failed port's status", "STEP : QC Fail (0x62)\r\nERROR : (0x00)"},
      {"a call without details shows the banner alone", 5, Failed(0x30, 0x32, 0x22, 0x05), "[ Port - 5 ]",
       "a failed port's status",
       "STEP : Pretest Fail (0x30)\r\nERROR : Test Write Performance Command Fail(0x32)" + kBanner},
      {"unknown codes fall back", 6, Failed(0x99, 0xFE, 0x00, 0x00), "[ Port - 6 ]", "a failed port's status",
       "STEP : Unkown Fail (0x99)\r\nERROR : (0xFE)"},
      {"flash connectivity lists the differing dies", 7, dies, "[ Port - 7 ]", "a failed port's status",
       "STEP : Pretest Fail (0x30)\r\nERROR : Flash Connect Fail (0x08)" + kBanner +
           "(0x07) : _QrvPtestFlashConnectivityTest Report Fail\r\n(0x12) : Flash ID is Different with Flash "
           "Database\r\n"
           "\r\nThe Below Dies are Different: Ch0_Ce1, Ch2_Ce3, \r\n\r\nCH/CE Die Map :\r\n"
           "    CH0    CH1    CH2    CH3\r\n"
           "CE0  " + blanks7 + blanks7 + blanks7 + blanks7 + "\r\n"
           "CE1  X      " + blanks7 + blanks7 + blanks7 + "\r\n"
           "CE2  " + blanks7 + blanks7 + blanks7 + blanks7 + "\r\n"
           "CE3  " + blanks7 + blanks7 + "X      " + blanks7 + "\r\n"},
      {"a passed port shows its bad-block statistics", 3, passed, "[ Port - 3 ]",
       "Pass! Firmware : ISP1\r\nPretest Total FBlock Bad:12, Spare FBlock:34",
       "Total Pretest Bad (FBlock) : 12\r\nTotal Spare FBlock         : 34\r\n\r\n"
       "\r\nCurrent Device Good Block      : 1000\r\nFW Min. Require Good Block     : 900\r\n"
       "Current Device Later Bad Block : 5\r\n"
       "\r\nEach CH/CE Total Physical Bad Block :\r\n     CH0     CH1     CH2     CH3\r\n"
       "CE0  001     000     000     000     \r\n"
       "CE1  000     007     000     000     \r\n"
       "CE2  000     000     000     000     \r\n"
       "CE3  000     000     000     123     \r\n"},
      {"nothing run: Ready and an empty memo, whatever the codes", 8, notRun, "[ Port - 8 ]", "Ready", ""},
      {"another result word changes nothing but the caption", 9, odd, "[ Port - 9 ]", "Ready", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No port has the number -1, so the check below fails if the window never asked for a report.
    int asked = -1;
    TFM_ReportStatus window([&](int port) {
      asked = port;
      return c.report;
    });
    // The port must be set before the showing, because it is the showing that fetches the report
    // and fills the fields.
    window.SetReportPort(c.port);
    window.show();
    EXPECT_EQ(asked, c.port);
    EXPECT_EQ(window.windowTitle().toStdString(), c.caption);
    EXPECT_EQ(Stored(window, "Edit_Status"), c.status);
    EXPECT_EQ(Stored(window, "Memo_Information"), c.memo);
  }
}

TEST(ReportStatusWindow, EveryShowingRebuildsFromTheResultOfThatMoment) {
  PortReport now = Failed(0x30, 0x06, 0x05, 0x01);
  // The callback reads the variable by reference, so a change to it between two showings is what
  // the next showing sees.
  TFM_ReportStatus window([&](int) { return now; });
  window.SetReportPort(1);
  window.show();
  // The widget's own text has plain line feeds where the stored text has carriage return and line
  // feed.
  EXPECT_EQ(window.findChild<QPlainTextEdit*>("Memo_Information")->toPlainText().toStdString(),
            "STEP : Pretest Fail (0x30)\nERROR : GPIO Setting Fail (0x06)\n\n========   DLL Error Description   "
            "========\n(0x05) : _QrvPtestChkGPIOSetting Report Fail\n(0x01) : GPIO Toggle Pin Error\n");
  // Showing a window that is already visible does nothing in Qt, so it must be hidden first for
  // the next show to rebuild it.
  window.hide();

  now = PortReport{};  // the next run start cleared the record
  window.show();
  EXPECT_EQ(Stored(window, "Edit_Status"), "Ready");
  EXPECT_EQ(Stored(window, "Memo_Information"), "");

  now.Result = 1;
  now.StatusCaption = "Pass! Firmware : ISP1\r\nPretest Total FBlock Bad:0, Spare FBlock:9";
  window.hide();
  window.show();
  // One line: the status's line break shows as a blank.
  EXPECT_EQ(window.findChild<QLineEdit*>("Edit_Status")->text().toStdString(),
            "Pass! Firmware : ISP1 Pretest Total FBlock Bad:0, Spare FBlock:9");
  EXPECT_TRUE(window.findChild<QLineEdit*>("Edit_Status")->isReadOnly());
  EXPECT_FALSE(window.findChild<QPlainTextEdit*>("Memo_Information")->isReadOnly());
}

TEST(ReportStatusWindow, ARightClickOnAnyOfAPortsControlsOpensItsReport) {
  TFM_ReportStatus window([](int) { return PortReport{}; });
  // Declared after the window, so the page and the labels it owns are destroyed first, while the
  // window they were connected with still exists.
  QWidget page;
  std::vector<std::array<QLabel*, 3>> controls;
  // Bit n stands for port n. Bit 3 is the only one of the twelve that is clear, and right clicks
  // on that port's labels must open nothing.
  const std::uint32_t attachedMask = 0b1111'1111'0111;  // port 3 has no drive
  for (int port = 0; port < 12; ++port) {
    std::array<QLabel*, 3> three{};
    for (auto*& label : three) {
      label = new QLabel(&page);
      // All three labels of a port are connected with the same port number and the one shared
      // window, so each must lead to the same report.
      OpenReportOnRightClick(label, port, window, [&](int p) { return ((attachedMask >> p) & 1U) != 0; });
    }
    controls.push_back(three);
  }
  page.show();

  // Clicks a label and returns the title of the report that opened, or an empty string if none
  // did.
  auto click = [&](QLabel* label, Qt::MouseButton button) {
    std::string opened;
    // Queued before the click, because the report may run its own event loop and hold up the press
    // until it is closed. The timer then fires inside that loop, notes the title and closes the
    // window. If nothing opened, it fires in processEvents below and finds the window hidden.
    QTimer::singleShot(0, &window, [&] {
      if (window.isVisible()) {
        opened = window.windowTitle().toStdString();
        window.close();
      }
    });
    QTest::mousePress(label, button);
    QTest::mouseRelease(label, button);
    QCoreApplication::processEvents();
    return opened;
  };
  for (int port = 0; port < 12; ++port) {
    for (int which = 0; which < 3; ++which) {
      QLabel* label = controls[static_cast<std::size_t>(port)][static_cast<std::size_t>(which)];
      const std::string expected = port == 3 ? "" : "[ Port - " + std::to_string(port) + " ]";
      // The helper has closed the report again, so the left and middle clicks that follow start
      // with a hidden window and cannot pick up this title.
      EXPECT_EQ(click(label, Qt::RightButton), expected) << port << "/" << which;
      EXPECT_EQ(click(label, Qt::LeftButton), "") << port << "/" << which;
      EXPECT_EQ(click(label, Qt::MiddleButton), "") << port << "/" << which;
    }
  }
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace vorlane::production
