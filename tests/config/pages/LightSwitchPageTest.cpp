// The LightSwitch page on the fixture table: rows edited through the three option
// dialogs, the lock, and the table saved and applied to the option block.
#include "config/pages/LightSwitchPage.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

#include "SettingsDialogsTestSupport.h"
#include "config/ConfigList.h"
#include "config/LightSwitchFixture.h"
#include "config/pages/LightSwitchOptionDialogs.h"

namespace vorlane::config::test {
namespace {

using platform::MessageIcon;
using platform::MessageRecord;
using vorlane::test::ReadFileBytes;
using vorlane::test::WriteFileBytes;

// The values are top-level row indexes into the fixture table, in file order. kCount is the ninth
// row, the one that shows 258, and not a number of rows: its index is 8 while the list holds 9. A
// row added to the fixture must be added here at the same position.
enum Row { kPCIe, kSpeed, kWidth, kUart, kIdentity, kModel, kVendor, kPower, kCount };

// Each test gets its own page, built on a fresh copy of the fixture table in the test's folder.
// The three callbacks stand in for the main window: they give the configuration name, answer the
// password question and run the dialogs. Tests steer them through passwordRight, inDialog and the
// configuration name.
class LightSwitchPageTest : public SettingsDialogTest {
 protected:
  LightSwitchPageTest() {
    // The copy has to exist before LoadLightSwitchFile at the end of this constructor. Tests
    // overwrite and save the copy, so the fixture in the source tree stays as it is.
    WriteFileBytes(Csv(), ReadFileBytes(std::filesystem::path(VORLANE_SOURCE_DIR) / "tests/config/fixtures/LightSwitch.csv"));
    // The name is looked up at each call, not captured once, so a test that changes it in mid-run
    // redirects the next save.
    page.configurationName = [this] { return Name(); };
    page.checkPasswordCorrect = [this] { return passwordRight; };
    // Replaces a blocking modal loop: show() returns at once, the test's action runs on the open
    // dialog, and the result is handed back as exec() would. With an empty inDialog the dialog is
    // merely counted and closed again.
    page.showModal = [this](QDialog& dialog) {
      ++opened;
      dialog.show();
      if (inDialog) inDialog(dialog);
      // An action that saved has already closed its dialog. One left open is closed here as by its
      // close box, so its close handling runs before the result is read.
      if (dialog.isVisible()) dialog.close();
      return dialog.result();
    };
    page.LoadLightSwitchFile(Csv());
  }
  std::filesystem::path Csv(const char* configuration = kName) const {
    return folder.Path() / "Config" / (std::string(configuration) + "_LightSwitch.csv");
  }
  QTreeWidget* List() { return Control<QTreeWidget>(page, "ListView_LightSwitch"); }
  std::string ShownValue(int row) { return List()->topLevelItem(row)->text(2).toStdString(); }
  // Double-clicks a row as the operator does; `in` then acts in the dialog it opens.
  void Edit(int row, std::function<void(QDialog&)> in) {
    // Passing nullptr gives an empty function, which also clears the action left by an earlier
    // Edit.
    inDialog = std::move(in);
    page.show();
    QTreeWidgetItem* item = List()->topLevelItem(row);
    // visualItemRect is in viewport coordinates, so a row outside the visible part would give a
    // point the click can't hit. The page is shown and the row scrolled into view before the point
    // is taken.
    List()->scrollToItem(item);
    const QPoint at = List()->visualItemRect(item).center();
    // The plain click comes first because an item view accepts a double-click only on the item it
    // last saw pressed, and otherwise handles it as another press.
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, at);
  }
  // True needs both save buttons enabled; false says that at least one of them is disabled.
  bool SaveEnabled() {
    return Control<QPushButton>(page, "Button_LightSwitchSave")->isEnabled() &&
           Control<QPushButton>(page, "Button_LightSwitchSaveConfigAs")->isEnabled();
  }

  // record and settings must stay declared above page: members are initialised in declaration
  // order, and page is constructed from these two.
  ConfigRecord record;
  SystemIni settings;
  LightSwitchPage page{record, settings};
  std::function<void(QDialog&)> inDialog;
  int opened = 0;
  bool passwordRight = false;
};

TEST_F(LightSwitchPageTest, TheTableIsShownInThreeColumns) {
  EXPECT_EQ(Control<QLabel>(page, "Label_LightSwitchVer")->text(), "Version");
  QLineEdit* version = Control<QLineEdit>(page, "Edit_LightSwitchVer");
  EXPECT_EQ(version->text(), "QRV-5150-1.02");
  EXPECT_TRUE(version->isReadOnly());
  QTreeWidget* list = List();
  EXPECT_EQ(list->headerItem()->text(0), "Table Name");
  EXPECT_EQ(list->headerItem()->text(1), "Item Name");
  EXPECT_EQ(list->headerItem()->text(2), "Item Value");
  EXPECT_EQ(list->columnWidth(0), 105);
  EXPECT_EQ(list->columnWidth(1), 365);
  EXPECT_EQ(list->columnWidth(2), 335);
  ASSERT_EQ(list->topLevelItemCount(), 9);
  EXPECT_EQ(list->topLevelItem(kPCIe)->text(0), "PCIe");
  EXPECT_EQ(list->topLevelItem(kSpeed)->text(1), "Maximum Link Speed");
  // These are the texts the operator sees. For drop-down rows that is the label and not the value
  // in the file: the width row is stored as 4h and shown as x4.
  const std::pair<Row, const char*> shown[] = {{kSpeed, "Gen3"}, {kWidth, "x4"},     {kUart, "Enable"},
                                               {kModel, "AB"},   {kVendor, "1234h"}, {kPower, "High"},
                                               {kCount, "258"}};
  for (const auto& [row, text] : shown) EXPECT_EQ(ShownValue(row), text) << row;
  EXPECT_FALSE(SaveEnabled()) << "the page starts locked";
}

TEST_F(LightSwitchPageTest, AGroupRowOpensNothing) {
  Edit(kIdentity, nullptr);
  EXPECT_EQ(opened, 0);
  // The selected option is still a default-constructed item, so the double-click returned before
  // it took over anything from the row.
  EXPECT_EQ(page.State().CurrentLightSwitchOption, LightSwitchItem{});
}

// For a hex row the dialog hands back the position in the list, written as hex. Choosing index 1
// gives 1h, which the page turns back into that entry's label, x2.
TEST_F(LightSwitchPageTest, AHexDropDownReturnsThePositionAndTheRowShowsTheLabel) {
  std::string preselected;
  Edit(kWidth, [&](QDialog& dialog) {
    EXPECT_EQ(dialog.objectName(), "FM_LightSwitchComboboxOption");
    EXPECT_EQ(dialog.windowTitle(), "Option Update");
    EXPECT_EQ(Control<QLabel>(dialog, "Label_LightSwitchComboBoxTemplate")->text(), "Maximum Link Width");
    QComboBox* box = Control<QComboBox>(dialog, "ComboBox_LightSwitchComboBoxTemplate");
    EXPECT_EQ(box->count(), 3);
    preselected = box->currentText().toStdString();
    box->setCurrentIndex(1);
    Click(dialog, "Button_LightSwitchComboBoxTemplateSave");
  });
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(preselected, "x4");
  EXPECT_EQ(page.State().CurrentLightSwitchOption.ItemValue, "1h");
  EXPECT_EQ(ShownValue(kWidth), "x2");
  // The list and the table behind it must change together, since saving works from the table.
  // Sub-items count from the column after the first, so SubItem(1) is column 2, the item value.
  EXPECT_EQ(page.State().table.rows[kWidth].SubItem(1), "x2");
}

// Unlike the hex row, a decimal row returns the value belonging to the entry: index 0 gives 1, not
// 0, and the row shows Low.
TEST_F(LightSwitchPageTest, ADecimalDropDownReturnsTheValuePart) {
  Edit(kPower, [&](QDialog& dialog) {
    Control<QComboBox>(dialog, "ComboBox_LightSwitchComboBoxTemplate")->setCurrentIndex(0);
    Click(dialog, "Button_LightSwitchComboBoxTemplateSave");
  });
  EXPECT_EQ(page.State().CurrentLightSwitchOption.ItemValue, "1");
  EXPECT_EQ(ShownValue(kPower), "Low");
}

// The close box counts as a choice here, in contrast to the check box and the text entry, where
// closing discards the change. The second half relies on the first: the value that must survive
// the unknown text is the Gen1 set by closing.
TEST_F(LightSwitchPageTest, ClosingTheDropDownTakesTheSelectionTypedTextThatNamesNoneKeepsTheValue) {
  Edit(kSpeed, [&](QDialog& dialog) {
    Control<QComboBox>(dialog, "ComboBox_LightSwitchComboBoxTemplate")->setCurrentIndex(0);
    dialog.close();
  });
  EXPECT_EQ(ShownValue(kSpeed), "Gen1");
  Edit(kSpeed, [&](QDialog& dialog) {
    QComboBox* box = Control<QComboBox>(dialog, "ComboBox_LightSwitchComboBoxTemplate");
    // Selecting the old text makes the typing replace it; otherwise Gen9 would be added to the
    // label already in the box.
    box->lineEdit()->selectAll();
    QTest::keyClicks(box->lineEdit(), "Gen9");
    Click(dialog, "Button_LightSwitchComboBoxTemplateSave");
  });
  EXPECT_EQ(ShownValue(kSpeed), "Gen1");
}

// Three edits build on each other: untick and save, tick and close, tick and save. The last one
// also proves that the closed dialog kept nothing, because a single toggle from the reopened box
// still ends up ticked.
TEST_F(LightSwitchPageTest, TheCheckBoxReturnsOneOrZeroAndItsCloseBoxChangesNothing) {
  bool ticked = false;
  Edit(kUart, [&](QDialog& dialog) {
    EXPECT_EQ(dialog.objectName(), "FM_LightSwtichCheckBoxOption");
    QCheckBox* box = Control<QCheckBox>(dialog, "CheckBox_LightSwitchCheckBoxTemplate");
    EXPECT_EQ(box->text(), "Enable");
    ticked = box->isChecked();
    // The box opens ticked, so this toggle clears it and the save returns 0h.
    Tick(dialog, "CheckBox_LightSwitchCheckBoxTemplate");
    Click(dialog, "Button_LightSwitchCheckBoxTemplateSave");
  });
  EXPECT_TRUE(ticked);
  EXPECT_EQ(page.State().CurrentLightSwitchOption.ItemValue, "0h");
  EXPECT_EQ(ShownValue(kUart), "Disable");

  Edit(kUart, [&](QDialog& dialog) {
    ticked = Control<QCheckBox>(dialog, "CheckBox_LightSwitchCheckBoxTemplate")->isChecked();
    Tick(dialog, "CheckBox_LightSwitchCheckBoxTemplate");
    dialog.close();
  });
  EXPECT_FALSE(ticked) << "Disable opens unticked";
  EXPECT_EQ(ShownValue(kUart), "Disable");

  Edit(kUart, [&](QDialog& dialog) {
    Tick(dialog, "CheckBox_LightSwitchCheckBoxTemplate");
    Click(dialog, "Button_LightSwitchCheckBoxTemplateSave");
  });
  EXPECT_EQ(page.State().CurrentLightSwitchOption.ItemValue, "1h");
  EXPECT_EQ(ShownValue(kUart), "Enable");
}

// The trailing h belongs to the stored value, not to the entry: 1234h opens as 1234, and 1A is
// returned as 1Ah. Sixteen bits at four bits a digit give the length limit of 4.
TEST_F(LightSwitchPageTest, AHexEntryIsFilteredLimitedAndReturnedWithH) {
  Edit(kVendor, [&](QDialog& dialog) {
    EXPECT_EQ(dialog.objectName(), "FM_LightSwitchEditOption");
    EXPECT_EQ(Control<QLabel>(dialog, "Label_LightSwitchEditTemplate")->text(), "Vendor ID");
    EXPECT_EQ(Control<QLabel>(dialog, "Label_TotalBits")->text(), "(Total 16 bits)");
    EXPECT_TRUE(Control<QLabel>(dialog, "Label_hex")->isVisible());
    EXPECT_FALSE(Control<QLabel>(dialog, "Label_InputType")->isVisible());
    EXPECT_EQ(Control<QLabel>(dialog, "Label_MaxInputLength")->text(), "4");
    QLineEdit* entry = Control<QLineEdit>(dialog, "Edit_LightSwitchEditTemplate");
    EXPECT_EQ(entry->text(), "1234");
    entry->clear();
    // x, g, - and . are dropped by the filter. The 9 is a valid digit but would be the fifth, so
    // it is refused by the length. The case of the letters is kept as typed.
    QTest::keyClicks(entry, "xg1-A.bC9");  // hex digits only, four of them
    EXPECT_EQ(entry->text(), "1AbC");
    // Backspace has to get through the key filter although it is no hex digit, or a full entry
    // could not be corrected.
    QTest::keyClick(entry, Qt::Key_Backspace);
    QTest::keyClick(entry, Qt::Key_Backspace);
    EXPECT_EQ(entry->text(), "1A");
    QTest::keyClick(entry, Qt::Key_Return);  // swallowed: the dialog stays
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(entry->text(), "1A");
    Click(dialog, "Button_EditTemplateSave");
  });
  EXPECT_EQ(page.State().CurrentLightSwitchOption.ItemValue, "1Ah");
  EXPECT_EQ(ShownValue(kVendor), "1Ah");
}

// Sixteen bits give the range 0 to 65535. Each refused save leaves the dialog open with one
// message, so the operator can correct the entry, and the messages are compared in the order of
// the attempts.
TEST_F(LightSwitchPageTest, ADecimalEntryIsCheckedAgainstItsBitCount) {
  Edit(kCount, [&](QDialog& dialog) {
    EXPECT_EQ(Control<QLabel>(dialog, "Label_InputType")->text(), "Decimal");
    EXPECT_TRUE(Control<QLabel>(dialog, "Label_InputType")->isVisible());
    EXPECT_EQ(Control<QLabel>(dialog, "Label_MaxInputLength")->text(), "0~65535");
    QLineEdit* entry = Control<QLineEdit>(dialog, "Edit_LightSwitchEditTemplate");
    entry->clear();
    Click(dialog, "Button_EditTemplateSave");
    EXPECT_TRUE(dialog.isVisible());
    // The key filter drops the a but does not stop a fifth digit, so 70000 gets into the entry and
    // is refused by the range check on saving.
    QTest::keyClicks(entry, "7a0000");
    EXPECT_EQ(entry->text(), "70000");
    Click(dialog, "Button_EditTemplateSave");
    EXPECT_TRUE(dialog.isVisible());
    // setText bypasses the key filter, which is how text that is no number can reach the check
    // made on saving.
    entry->setText("6x");  // pasted
    Click(dialog, "Button_EditTemplateSave");
    EXPECT_TRUE(dialog.isVisible());
    // The largest value itself is accepted: the limit is inclusive.
    entry->setText("65535");
    Click(dialog, "Button_EditTemplateSave");
    EXPECT_FALSE(dialog.isVisible());
  });
  EXPECT_EQ(messages.Messages(),
            (std::vector<MessageRecord>{
                {"ERROR", "Please Input Value, It Cannot be Empty!!", MessageIcon::Error},
                {"ERROR", "Input Value > Max Support, Please Modify!!", MessageIcon::Error},
                {"ERROR", "'6x' is not a valid integer value", MessageIcon::Error},
            }));
  EXPECT_EQ(ShownValue(kCount), "65535");
}

TEST_F(LightSwitchPageTest, AStringEntryPassesEveryKeyAndClosingItChangesNothing) {
  Edit(kModel, [&](QDialog& dialog) {
    EXPECT_EQ(Control<QLabel>(dialog, "Label_InputType")->text(), "String");
    EXPECT_EQ(Control<QLabel>(dialog, "Label_MaxInputLength")->text(), "8");
    QLineEdit* entry = Control<QLineEdit>(dialog, "Edit_LightSwitchEditTemplate");
    // The cursor is moved to the end first, so the keys are appended to AB whatever is selected
    // when the dialog opens. The result has 7 characters, within the limit of 8.
    QTest::keyClick(entry, Qt::Key_End);
    QTest::keyClicks(entry, "-x y.");
    EXPECT_EQ(entry->text(), "AB-x y.");
    dialog.close();
  });
  EXPECT_EQ(ShownValue(kModel), "AB");
}

TEST_F(LightSwitchPageTest, RowsTheDialogsCannotServeAreRefusedWithAMessage) {
  // Each row has one field the dialogs can't use: an unknown control type, a bit count of 8x, and
  // 2x ahead of the drop-down entries. The file replaces the fixture, so the Row names don't apply
  // here and the rows are plain 0 to 2.
  WriteFileBytes(Csv(), "QRV-1,,,\r\n"
                        "1,Slider,5,dec,0h,0,8,slider,0,\r\n"
                        "1,Bits,5,dec,0h,0,8x,text,0,\r\n"
                        "1,Count,1,dec,0h,0,1,drop,2x,0/A,1/B,\r\n");
  page.LoadLightSwitchFile(Csv());
  for (int row = 0; row < 3; ++row) Edit(row, nullptr);
  // The fields are checked before a dialog is shown, so none opens. The exact message list below
  // also shows that loading these rows reports nothing by itself.
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(messages.Messages(), (std::vector<MessageRecord>{
                                     {"ERROR", "Unknown UI type", MessageIcon::Error},
                                     {"ERROR", "'8x' is not a valid integer value", MessageIcon::Error},
                                     {"ERROR", "'2x' is not a valid integer value", MessageIcon::Error},
                                 }));
  EXPECT_EQ(ShownValue(0), "5");
}

TEST_F(LightSwitchPageTest, SavingNeedsThePasswordWritesTheTableAndLocksAgain) {
  const std::string before = ReadFileBytes(Csv());
  Click(page, "Button_LightSwitchEditConfig");
  EXPECT_FALSE(SaveEnabled()) << "a wrong password leaves the page locked";
  passwordRight = true;
  Click(page, "Button_LightSwitchEditConfig");
  EXPECT_TRUE(SaveEnabled());
  Click(page, "Button_LightSwitchSave");
  EXPECT_FALSE(SaveEnabled());
  // The saved file is the rows followed by a newly calculated CRC line and nothing after it. A
  // save also locks the page, so the next one needs the password again.
  EXPECT_EQ(ReadFileBytes(Csv()), std::string(kFixtureRows) + "CRC,F2A3h,0000h,\r\n");
  EXPECT_NE(ReadFileBytes(Csv()), before);  // the fixture's CRC line was a placeholder
  EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(LightSwitchPageTest, AnEditedAndSavedTableGivesTheGoldenBlockWithTheNewValue) {
  // The row is edited while the page is still locked: the lock guards the save buttons, not the
  // option dialogs.
  Edit(kWidth, [&](QDialog& dialog) {
    Control<QComboBox>(dialog, "ComboBox_LightSwitchComboBoxTemplate")->setCurrentIndex(1);
    Click(dialog, "Button_LightSwitchComboBoxTemplateSave");
  });
  passwordRight = true;
  Click(page, "Button_LightSwitchEditConfig");
  Click(page, "Button_LightSwitchSave");
  // The expected CRC is calculated from the changed text, because the fixed F2A3h of the other
  // tests holds for the unedited rows alone.
  std::string rows = kFixtureRows;
  const std::string oldWidth = "1,Maximum Link Width,4h,";
  rows.replace(rows.find(oldWidth), oldWidth.size(), "1,Maximum Link Width,2h,");
  EXPECT_EQ(ReadFileBytes(Csv()), rows + LightSwitchCrcLine(Crc16Buffer(rows, 0), 0));
  // One edit appears in two forms: the record gets the list position 1, while the file and the
  // block get the value 2.
  EXPECT_EQ(record.PCIeLaneIndex, 1) << "the special item reaches the record";

  // The run applies the file, not the page.
  const std::filesystem::path block = folder.Path() / "Firmware" / "LightSwitch5150.bin";
  // The block starts with known content, so the comparison also catches a byte the apply should
  // have left alone. The table is read afresh from the saved file, which means the edit must have
  // reached the disk.
  WriteFileBytes(block, BlockPattern());
  LightSwitchTable table;
  ASSERT_TRUE(config::LoadLightSwitchFile(table, Csv(), record, settings));
  ASSERT_TRUE(ApplyLightSwitchToBin(table, Csv(), block, record));
  const std::string written = ReadFileBytes(block);
  const std::string golden = GoldenBlock(2);
  // The size is asserted first because the loop indexes both strings up to the golden size.
  ASSERT_EQ(written.size(), golden.size());
  for (std::size_t i = 0; i < golden.size(); ++i) ASSERT_EQ(written[i], golden[i]) << "byte " << i;
  EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(LightSwitchPageTest, SaveConfigAsWritesUnderTheNameSelectedAfterwards) {
  passwordRight = true;
  // The callback does what the window's save dialog does on success: it selects the new
  // configuration. The page asks for the name only afterwards, so the table goes to
  // Line2_LightSwitch.csv.
  page.saveNewIniFile = [this] {
    name = "Line2";
    return true;
  };
  Click(page, "Button_LightSwitchEditConfig");
  Click(page, "Button_LightSwitchSaveConfigAs");
  EXPECT_FALSE(SaveEnabled());
  EXPECT_EQ(ReadFileBytes(Csv("Line2")), std::string(kFixtureRows) + "CRC,F2A3h,0000h,\r\n");

  // A cancelled save dialog leaves the name: the table is saved in place.
  page.saveNewIniFile = [] { return false; };
  // The file is emptied so that finding the rows again proves the second save wrote it, and not
  // that the first one's result was still there.
  WriteFileBytes(Csv("Line2"), "");
  Click(page, "Button_LightSwitchEditConfig");
  Click(page, "Button_LightSwitchSaveConfigAs");
  EXPECT_EQ(ReadFileBytes(Csv("Line2")), std::string(kFixtureRows) + "CRC,F2A3h,0000h,\r\n");
}

TEST_F(LightSwitchPageTest, ATableNotReadWholeIsNeverWrittenBack) {
  // The load fails while the configuration name stays the same, so an unguarded save would replace
  // the good fixture copy with the incomplete table.
  page.LoadLightSwitchFile(Csv("Missing"));
  // Drops whatever the failed load reported, so the single message expected below comes from the
  // save.
  messages.Clear();
  passwordRight = true;
  Click(page, "Button_LightSwitchEditConfig");
  Click(page, "Button_LightSwitchSave");
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_NE(messages.Messages()[0].text.find("was not read whole"), std::string::npos);
  // The version and its comma are 14 characters. The next check looks for text further down, so a
  // file cut off after its head would fail too.
  EXPECT_EQ(ReadFileBytes(Csv()).substr(0, 14), "QRV-5150-1.02,") << "the file on disk is untouched";
  EXPECT_NE(ReadFileBytes(Csv()).find("After CRC"), std::string::npos);
}

}  // namespace
}  // namespace vorlane::config::test
