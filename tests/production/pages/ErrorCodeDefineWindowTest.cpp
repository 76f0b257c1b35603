// The error-code reference window: the three lists, their defined rows, chosen rows'
// descriptions, and what stays between openings.
#include <cstdio>
#include <string>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "production/pages/ErrorCodeDefineWindow.h"

namespace vorlane::production {
namespace {

// Checks the error-code reference window through its three buttons, its list and its class
// caption. Pressing a button fills the list with 256 rows, one for each value of a byte, and names
// the class above it; values without a definition keep an empty description. The list stays when
// the window is hidden and shown again, and goes only when another class replaces it or the clear
// method is called. The fixture holds the window and small readers for it, and since gtest builds
// a new fixture for each test, no list carries over from one test to the next.
class ErrorCodeDefineTest : public ::testing::Test {
 protected:
  void Press(const char* button) {
    auto* b = window.findChild<QPushButton*>(QString::fromLatin1(button));
    ASSERT_NE(b, nullptr) << button;
    QTest::mouseClick(b, Qt::LeftButton);
  }
  QTreeWidget* List() { return window.findChild<QTreeWidget*>("ListView_ErrorCodeDefine"); }
  std::string ClassShown() { return window.findChild<QLineEdit*>("Edit_ErrorCodeClass")->text().toStdString(); }
  // Uses the code value as the row index. This holds only once a button has filled the list in the
  // order of the values, so callers check for 256 rows first.
  std::string Row(int value, int column) { return List()->topLevelItem(value)->text(column).toStdString(); }
  // Counts the rows with a description, that is, the defined codes of the class now shown.
  int Described() {
    int n = 0;
    for (int i = 0; i < List()->topLevelItemCount(); ++i) n += List()->topLevelItem(i)->text(1).isEmpty() ? 0 : 1;
    return n;
  }

  TFM_ErrorCodeDefine window;
};

TEST_F(ErrorCodeDefineTest, OpensWithThePictureAndAnEmptyList) {
  window.show();
  EXPECT_EQ(window.windowTitle(), "Error Code Define");
  EXPECT_EQ(window.size(), QSize(517, 536));
  EXPECT_EQ(List()->topLevelItemCount(), 0);
  EXPECT_EQ(ClassShown(), "");
  EXPECT_EQ(List()->headerItem()->text(0), "Error Code");
  EXPECT_EQ(List()->headerItem()->text(1), "Description");
  EXPECT_EQ(List()->columnWidth(0), 150);
  EXPECT_EQ(List()->columnWidth(1), 300);
  EXPECT_TRUE(window.findChild<QLineEdit*>("Edit_ErrorCodeClass")->isReadOnly());
  EXPECT_EQ(window.findChild<QLabel*>("Label_ErrorCodeExample")->text(), "Example : ");
  EXPECT_EQ(window.findChild<QLabel*>("Label_ErrorCodeClass")->text(), "Below Error Code Class :");

  // The picture's five lines, in order.
  auto* picture = window.findChild<QLabel*>("Image_ErrorCodeDefine");
  ASSERT_NE(picture, nullptr);
  // The label holds rich text. The document turns it into plain text with one line per paragraph
  // or break, so the wording is checked without its markup.
  QTextDocument doc;
  doc.setHtml(picture->text());
  EXPECT_EQ(doc.toPlainText().toStdString(),
            "Error Code Classification\n"
            "1.Normal Case: (Major Procedure)/(Sub Error/DLL API. Error Reason)\n"
            "Pretest Fail(30)/(06/05.01)GPIO Setting Fail\n"
            "2.QC or No Call DLL Case: (Major Procedure/Sub Error)\n"
            "QC Fail(62)/(53)FW Version Fail");
}

TEST_F(ErrorCodeDefineTest, EachButtonListsAllValuesOfItsClass) {
  struct Case {
    const char* button;
    const char* caption;
    // The number of defined codes in the whole class. It catches a definition added or lost at a
    // value that the sampled rows below do not name.
    int described;
    std::vector<std::pair<int, const char*>> rows;  // value, description
  };
  // The samples take both ends of the byte range and places where definitions stop: in Sub Error
  // 0x3B still has a text and 0x3C has none, in DLL API 0x2A is the last sampled text and 0x2B is
  // empty.
  const Case cases[] = {
      {"Button_ShowMajorErrorCode",
       "Major Procedure",
       17,
       {{0x00, ""},
        {0x01, "Init Memory"},
        {0x10, "Force Rom"},
        {0x21, ""},
        {0x30, "Do Pretest"},
        {0x51, "Write MPInfo"},
        {0x65, ""},
        {0x72, "Check B1x Same Grade"},
        {0xF0, "Fail Timeout"},
        {0xFF, ""}}},
      {"Button_ShowSubErrorCode",
       "Sub Error",
       101,
       {{0x00, ""},
        {0x01, "Memory Allocate Fail"},
        {0x08, "DLL not Support the Nand Now or DataBase Mismatch"},
        {0x21, "Read RDT Result Fail"},
        {0x27, "Ref Last Block Fail"},
        {0x3B, "Read Ram Fail"},
        {0x3C, ""},
        {0x3F, ""},
        {0x40, "Set Rom Code Tag Fail"},
        {0x41, ""},
        {0x53, "QC FW Version Fail"},
        {0x6B, "QC Num of Power State Fai"},
        {0x74, ""},
        {0x8F, ""},
        {0x9F, ""},
        {0xA4, ""},
        {0xB0, ""},
        {0xFF, ""}}},
      {"Button_ShowDLLAPI",
       "DLL API",
       42,
       {{0x00, ""},
        {0x01, "Check Run Mode"},
        {0x03, "Download MPISP"},
        {0x1D, "Reset Drive Info"},
        {0x2A, "NVMe Passthrough"},
        {0x2B, ""},
        {0xFF, ""}}},
  };
  window.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    for (int press = 0; press < 2; ++press) {  // a second press gives the same rows, not twice as many
      Press(c.button);
      EXPECT_EQ(ClassShown(), c.caption);
      // Fatal, because the loop below reads the item of each value and a shorter list would give
      // it a null item.
      ASSERT_EQ(List()->topLevelItemCount(), 256);
      for (int v = 0; v < 256; ++v) {
        char code[8];
        // Two upper-case digits with a leading zero: 10 gives "0x0A" and 255 gives "0xFF", five
        // bytes with the closing zero.
        std::snprintf(code, sizeof code, "0x%.2X", v);
        ASSERT_EQ(Row(v, 0), code);
      }
      EXPECT_EQ(Described(), c.described);
      for (const auto& [value, description] : c.rows) EXPECT_EQ(Row(value, 1), description) << value;
    }
  }
}

TEST_F(ErrorCodeDefineTest, TheLastListStaysWhenOpenedAgainAndClearEmptiesIt) {
  window.show();
  Press("Button_ShowSubErrorCode");
  window.hide();
  window.show();
  EXPECT_EQ(ClassShown(), "Sub Error");
  EXPECT_EQ(List()->topLevelItemCount(), 256);
  // Hiding kept the list, so emptying it takes this explicit call, which resets the caption as
  // well.
  window.ErrorCodeDefineFormUIClear();
  EXPECT_EQ(ClassShown(), "");
  EXPECT_EQ(List()->topLevelItemCount(), 0);
}

}  // namespace
}  // namespace vorlane::production
