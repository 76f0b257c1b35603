// The serial-number dialog driven as the operator and a scanner drive it: rows per
// selected port, input in sequence and by correction, the refusals, Finish and Cancel,
// and the twelve entries the run start copies.
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "platform/Messages.h"
#include "production/pages/BarcodeDialog.h"

namespace vorlane::production {
namespace {

using platform::MessageIcon;
using platform::MessageRecord;

// Drives a TFM_Barcode dialog through real key presses and mouse clicks and compares what it then
// shows, reports and hands out. The first test runs a table of cases: each case builds its own
// dialog, gives it a port mask, shows it, plays a list of actions through Do, and then checks the
// rows, the recorded messages, the finished flag, the visibility and the copied serial table.
// Widgets are looked up by object name, so renaming one in the dialog breaks the lookups here. Two
// further tests cover a second showing of the same dialog, which must start from nothing, and
// Enter on its buttons.
template <class T>
T* Control(QWidget& dialog, const char* name) {
  T* control = dialog.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(control, nullptr) << name;
  return control;
}

MessageRecord Error(const std::string& text) { return {"ERROR", text, MessageIcon::Error}; }
MessageRecord Warning(const std::string& text) { return {"WARNING", text, MessageIcon::Warning}; }

// The recorded messages are compared whole, so title, text and icon must all match the dialog's.
// Only the input beyond the last port is a warning; the other refusals are errors.
const MessageRecord kEmpty = Error("Please Input Value, It Cannot be Empty!!");
const MessageRecord kOver = Warning("Input SN is Over Port Number");
const MessageRecord kUnfilled = Error("Please Check Whether Inputted SN!!");
const MessageRecord kTooLong =
    Error("Serial Number is longer than 20 characters, it was not taken. Please check the barcode!!");
const MessageRecord kNotAscii =
    Error("Serial Number may hold only letters, digits, blanks and ASCII signs, it was not taken!!");
const MessageRecord kNoPort = Error("No Port is Selected, there is no Serial Number to Input!!");
// The serial is quoted as it was typed, with its trailing blank: scanning "> " when Port 1 holds
// ">" gives the text with "> ".
MessageRecord Duplicate(const char* serial, const char* row) {
  return Error(std::string("Serial Number ") + serial + " is already input for " + row + ", it was not taken!!");
}

// One operator action: scan (keys and Enter), type keys, delete one, choose entry
// `index` of the port list by keyboard, press Finish or Cancel.
struct Action {
  enum Kind { Scan, Keys, Backspace, Choose, Finish, Cancel } kind;
  QString text;
  // Read by Choose alone. Entry 0 is the input in sequence and entry n corrects the n-th row, so
  // with mask 0b0110 index 1 means the row "Port 2".
  int index = 0;
};
// The text is UTF-8, so the bytes C3 A9 in a case become one character and reach the dialog as one
// key press.
Action Scan(const char* text) { return {Action::Scan, QString::fromUtf8(text)}; }
Action Choose(int index) { return {Action::Choose, {}, index}; }
const Action kFinish{Action::Finish, {}};
const Action kCancel{Action::Cancel, {}};

// Bit n of the mask selects port n, counted from 0. The slot count decides the captions: with 12
// port 0 reads "Port 1", with 0 it reads "Port 0". The serials list uses the port number from 0 in
// both cases.
struct Case {
  const char* what;
  std::uint32_t mask;
  std::uint32_t slotCount;
  std::vector<Action> actions;
  std::vector<std::string> rows;  // "caption=serial"
  std::vector<MessageRecord> messages;
  bool finished;
  std::vector<std::pair<int, std::string>> serials;  // port, serial; every other port blanks
};

// Reads the list from top to bottom, so the order of the rows is checked too. A row without a
// serial gives a text that ends in the equals sign, such as "Port 2=".
std::vector<std::string> Rows(QWidget& dialog) {
  std::vector<std::string> rows;
  auto* list = Control<QTreeWidget>(dialog, "ListView_Barcode");
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    rows.push_back((list->topLevelItem(i)->text(0) + "=" + list->topLevelItem(i)->text(1)).toStdString());
  return rows;
}

// Types as a keyboard or scanner does, one key press per character (QTest has no keys
// for characters beyond ASCII, so those are sent as bare key events with their text).
void Type(QWidget* input, const QString& text) {
  for (const QChar ch : text) {
    if (ch.unicode() < 128) {
      QTest::keyClick(input, static_cast<char>(ch.unicode()));
      continue;
    }
    // The line edit inserts the text an event carries, so the key code can stay unknown. sendEvent
    // delivers at once and does not take ownership, which is why both events can live on the
    // stack.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(input, &press);
    QApplication::sendEvent(input, &release);
  }
}

// Plays one action on the shown dialog. A failed assertion in here leaves only this function; the
// case goes on with its next action.
void Do(QWidget& dialog, const Action& action) {
  auto* input = Control<QLineEdit>(dialog, "Edit_BarcodeInput");
  switch (action.kind) {
    case Action::Scan:
      // The keys are added to whatever the field still holds. The cases rely on this both ways:
      // "Z" completes a line typed before it, while a scan after a refused one must find the field
      // empty.
      Type(input, action.text);
      QTest::keyClick(input, Qt::Key_Return);
      break;
    case Action::Keys:
      Type(input, action.text);
      break;
    case Action::Backspace:
      QTest::keyClick(input, Qt::Key_Backspace);
      break;
    case Action::Choose: {
      auto* box = Control<QComboBox>(dialog, "ComboBox_ChangeOption");
      // Home goes to the first entry whatever was chosen before, so the index counts from the top
      // of the list and not from the current entry.
      QTest::keyClick(box, Qt::Key_Home);
      for (int i = 0; i < action.index; ++i) QTest::keyClick(box, Qt::Key_Down);
      ASSERT_EQ(box->currentIndex(), action.index);
      break;
    }
    case Action::Finish:
      // Finish and Cancel are pressed with the mouse, because Enter must not press a button in
      // this dialog.
      QTest::mouseClick(Control<QPushButton>(dialog, "Button_InputFinish"), Qt::LeftButton);
      break;
    case Action::Cancel:
      QTest::mouseClick(Control<QPushButton>(dialog, "Button_Cancel"), Qt::LeftButton);
      break;
  }
}

TEST(BarcodeDialog, OperatorAndScannerCases) {
  // In the first case mask 0b1010'0001 has bits 0, 5 and 7 set, so the rows read Port 1, 6 and 8
  // and the serials come back under ports 0, 5 and 7. In the shortened line, 21 characters are
  // typed and the 21st is cut; Backspace then removes the 9, which leaves 19, and Z makes 20
  // again. That line is taken without a message, while the 22 characters entered in one scan are
  // refused.
  const Case cases[] = {
      {"three ports in sequence on the twelve-port tester",
       0b1010'0001,
       12,
       {Scan("SN0001"), Scan("SN0002"), Scan("SN0003"), kFinish},
       {"Port 1=SN0001", "Port 6=SN0002", "Port 8=SN0003"},
       {},
       true,
       {{0, "SN0001"}, {5, "SN0002"}, {7, "SN0003"}}},
      {"elsewhere the rows count from 0",
       0b1000'0000'0001,
       0,
       {Scan("A"), Scan("B"), kFinish},
       {"Port 0=A", "Port 11=B"},
       {},
       true,
       {{0, "A"}, {11, "B"}}},
      {"the fourth Enter of three ports changes nothing",
       0b0111,
       12,
       {Scan("S1"), Scan("S2"), Scan("S3"), Scan("S4")},
       {"Port 1=S1", "Port 2=S2", "Port 3=S3"},
       {kOver},
       false,
       {}},
      {"an empty line and a line of blanks are refused and do not advance",
       0b0011,
       12,
       {Scan(""), Scan("   "), Scan("S1")},
       {"Port 1=S1", "Port 2="},
       {kEmpty, kEmpty},
       false,
       {}},
      {"a correction replaces its port and does not advance the sequence",
       0b0111,
       12,
       {Scan("S1"), Choose(3), Scan("X3"), Choose(0), Scan("S2"), Choose(1), Scan("X1")},
       {"Port 1=X1", "Port 2=S2", "Port 3=X3"},
       {},
       false,
       {}},
      {"the sequence later writes over a corrected row",
       0b0011,
       0,
       {Choose(2), Scan("X1"), Choose(0), Scan("S0"), Scan("S1"), kFinish},
       {"Port 0=S0", "Port 1=S1"},
       {},
       true,
       {{0, "S0"}, {1, "S1"}}},
      {"a serial already given to another port is refused",
       0b0111,
       12,
       {Scan("S1"), Scan("S1"), Scan("S2"), Choose(2), Scan("S1")},
       {"Port 1=S1", "Port 2=S2", "Port 3="},
       {Duplicate("S1", "Port 1"), Duplicate("S1", "Port 1")},
       false,
       {}},
      // The drive gets "> " as ">", and ">" and "\"" would both leave the marker file "_".
      {"texts the drive or the marker file would not tell apart are refused",
       0b0111,
       12,
       {Scan(">"), Scan("> "), Scan("\""), Scan("A/"), Scan("A:")},
       {"Port 1=>", "Port 2=A/", "Port 3="},
       {Duplicate("> ", "Port 1"),
        Error("Serial Number \" gives the same result file name (_) as > of Port 1, it was not taken!!"),
        Error("Serial Number A: gives the same result file name (A_) as A/ of Port 2, it was not taken!!")},
       false,
       {}},
      {"a port corrected with its own serial keeps it",
       0b0011,
       12,
       {Scan("S1"), Choose(1), Scan("S1")},
       {"Port 1=S1", "Port 2="},
       {},
       false,
       {}},
      {"Finish with an empty row is refused and the dialog stays",
       0b0011,
       12,
       {Scan("S1"), kFinish},
       {"Port 1=S1", "Port 2="},
       {kUnfilled},
       false,
       {}},
      {"Cancel keeps every entry blank",
       0b0001,
       12,
       {Scan("S1"), kCancel},
       {"Port 1=S1"},
       {},
       false,
       {}},
      {"20 characters are taken",
       0b0001,
       12,
       {Scan("ABCDEFGHIJ0123456789"), kFinish},
       {"Port 1=ABCDEFGHIJ0123456789"},
       {},
       true,
       {{0, "ABCDEFGHIJ0123456789"}}},
      {"a scanned code longer than 20 is refused, not cut",
       0b0001,
       12,
       {Scan("ABCDEFGHIJ0123456789XY"), Scan("OK1")},
       {"Port 1=OK1"},
       {kTooLong},
       false,
       {}},
      {"a line shortened after the cut is what the operator meant",
       0b0001,
       12,
       {{Action::Keys, "ABCDEFGHIJ0123456789X"}, {Action::Backspace, {}}, Scan("Z")},
       {"Port 1=ABCDEFGHIJ012345678Z"},
       {},
       false,
       {}},
      {"characters beyond printable ASCII are refused",
       0b0001,
       12,
       {Scan("SN\xC3\xA9" "1"), Scan("SN-1 /A")},
       {"Port 1=SN-1 /A"},
       {kNotAscii},
       false,
       {}},
      {"no port selected: nothing to input, Finish refused",
       0,
       12,
       {Scan("S1"), kFinish},
       {},
       {kOver, kNoPort},
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new recorder for each case, made before the dialog, so that messages of an earlier case
    // are not counted here. They are compared in the order they came.
    platform::ScopedMessageRecorder messages;
    // The dialog's callback holds a reference to this copy, so it is declared before the dialog
    // and outlives it.
    std::uint32_t slotCount = c.slotCount;
    TFM_Barcode dialog([&] { return slotCount; });
    dialog.GetDeviceList(c.mask);
    dialog.show();
    for (const Action& action : c.actions) Do(dialog, action);
    EXPECT_EQ(Rows(dialog), c.rows);
    EXPECT_EQ(messages.Messages(), c.messages);
    EXPECT_EQ(dialog.IsBarcodeInputFinished(), c.finished ? 1u : 0u);
    // Only an accepted Finish or a Cancel as the last action closes the dialog. After a refused
    // Finish it must still be visible, so the operator can fill the empty row.
    const bool closed = !c.actions.empty() &&
                        ((c.actions.back().kind == Action::Finish && c.finished) || c.actions.back().kind == Action::Cancel);
    EXPECT_EQ(dialog.isVisible(), !closed);

    BarcodeSerialTable serials;
    // The question marks make an entry that the copy leaves unwritten differ from the expected
    // table, where ports without a serial are blanks.
    serials.fill('?');
    dialog.CopyBarcodeSerials(serials);
    BarcodeSerialTable expected;
    expected.fill(' ');
    for (const auto& [port, serial] : c.serials) {
      // Each port has 21 bytes, enough for 20 characters and a closing zero. A port with a serial
      // is padded with zeros, not blanks: port 5 starts at byte 105, "SN0002" fills 105 to 110,
      // and 111 to 125 are zero.
      std::fill_n(expected.begin() + port * 21, 21, '\0');
      std::copy(serial.begin(), serial.end(), expected.begin() + port * 21);
      EXPECT_EQ(dialog.Serial(port), serial);
    }
    // Strings built from iterators keep the zero bytes, so the whole table is compared and not
    // just the part before the first zero.
    EXPECT_EQ(std::string(serials.begin(), serials.end()), std::string(expected.begin(), expected.end()));
    // Most of these cases have a serial in a row, yet nothing may come out: what was typed reaches
    // the entries only through an accepted Finish.
    if (c.serials.empty()) {
      EXPECT_EQ(dialog.Serial(0), "");
    }
  }
}

TEST(BarcodeDialog, EveryShowingStartsAfreshFromTheGivenPorts) {
  platform::ScopedMessageRecorder messages;
  TFM_Barcode dialog([] { return 12u; });
  dialog.GetDeviceList(0b0110);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Barcode");
  auto* box = Control<QComboBox>(dialog, "ComboBox_ChangeOption");
  // The input entry plus one entry for each of the two ports in mask 0b0110.
  ASSERT_EQ(box->count(), 3);
  EXPECT_EQ(box->itemText(0), "Input [Serial Number]");
  EXPECT_EQ(box->itemText(1), "Update Port 2");
  EXPECT_EQ(box->itemText(2), "Update Port 3");
  EXPECT_EQ(box->currentIndex(), 0);
  auto* list = Control<QTreeWidget>(dialog, "ListView_Barcode");
  EXPECT_EQ(list->headerItem()->text(0), "Port Number");
  EXPECT_EQ(list->headerItem()->text(1), "Serial Number");
  EXPECT_EQ(list->columnWidth(0), 90);
  EXPECT_EQ(list->columnWidth(1), 250);
  // isHidden tells that the field itself was hidden. Testing for not visible would also pass if
  // only its parent were hidden.
  EXPECT_TRUE(Control<QWidget>(dialog, "Edit_BarcodeLogPath")->isHidden());

  Do(dialog, Scan("P1"));
  Do(dialog, Scan("P2"));
  Do(dialog, kFinish);
  ASSERT_EQ(dialog.IsBarcodeInputFinished(), 1u);
  // Port 1 counted from 0, the row with the caption "Port 2".
  EXPECT_EQ(dialog.Serial(1), "P1");

  // Shown again for other ports: the rows, the sequence and the entries start over.
  dialog.GetDeviceList(0b1000);
  dialog.show();
  // The flag and the old serials must be gone as soon as the dialog shows, before any new input,
  // or the last run's answer would pass for this one's.
  EXPECT_EQ(dialog.IsBarcodeInputFinished(), 0u);
  EXPECT_EQ(Rows(dialog), std::vector<std::string>{"Port 4="});
  EXPECT_EQ(dialog.Serial(1), "");
  Do(dialog, Scan("P1"));  // the earlier showing's serial is no duplicate now
  EXPECT_EQ(Rows(dialog), std::vector<std::string>{"Port 4=P1"});
  EXPECT_TRUE(messages.Messages().empty());
}

TEST(BarcodeDialog, EnterNeverPressesAButton) {
  platform::ScopedMessageRecorder messages;
  TFM_Barcode dialog([] { return 12u; });
  dialog.GetDeviceList(0b0001);
  dialog.show();
  // The only row is filled, so Finish would be accepted now. An Enter that pressed it would
  // therefore close the dialog and set the flag.
  Do(dialog, Scan("P1"));
  // A scanner's Enter with the focus on Finish or Cancel must not close the dialog.
  for (const char* name : {"Button_InputFinish", "Button_Cancel"}) {
    QTest::keyClick(Control<QPushButton>(dialog, name), Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible()) << name;
  }
  EXPECT_EQ(dialog.IsBarcodeInputFinished(), 0u);
}

}  // namespace
}  // namespace vorlane::production
