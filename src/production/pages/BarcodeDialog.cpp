/*
 * Collects one serial number per selected port and hands the set over only when it is complete.
 * Each show rebuilds the rows and the port choice from DeviceMask. Enter in the input line checks
 * the text against the other rows and writes it to a row, so until Finish the list itself holds
 * the entries. Finish then copies the rows into the fixed-size table Serials and sets
 * InputFinished, which callers should test before they take the serials. The device mask must be
 * set before the dialog is shown, because the rows are made at that moment.
 */
#include "production/pages/BarcodeDialog.h"

#include <algorithm>
#include <cstring>

#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/TextParsing.h"
#include "platform/gui/ToolkitEvents.h"

namespace vorlane::production {
namespace {

constexpr int kSerialColumn = 1;

// The bytes of a non-ASCII character in UTF-8 fail this test whether char is signed (they are
// negative) or unsigned (they are above 0x7E).
bool IsPrintableAscii(char c) { return c >= 0x20 && c <= 0x7E; }

}  // namespace

// Strips blanks and zero bytes from the end only: "AB  " becomes "AB", while " AB" keeps its
// leading blank. A text of blanks alone becomes empty.
std::string BarcodeDriveSerial(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  return std::string(text);
}

// Tests length, then characters, then duplicates, and returns the first objection. An empty text
// passes here, so the caller has to refuse it beforehand.
std::string CheckBarcodeText(const std::string& text, bool cutByTypingLimit,
                             const std::vector<BarcodeRowText>& others) {
  // The flag is needed beside the length test: a 25-character scan cut to 20 by the typing limit
  // would otherwise look like a valid serial.
  if (cutByTypingLimit || text.size() > static_cast<std::size_t>(kBarcodeMaxLength))
    return platform::Format("Serial Number is longer than %d characters, it was not taken. Please check the barcode!!",
                            kBarcodeMaxLength);
  if (!std::all_of(text.begin(), text.end(), IsPrintableAscii))
    return "Serial Number may hold only letters, digits, blanks and ASCII signs, it was not taken!!";
  // Two texts are one serial when the drive would get the same identity (the run start
  // drops trailing blanks and pads to 20 bytes) or the same result marker file (whose name
  // goes through the safe-name helper): "> " is ">", and ">" and "\"" share "_".
  const std::string identity = BarcodeDriveSerial(text);
  const std::string marker = platform::SafePathComponent(identity);
  for (const BarcodeRowText& other : others) {
    if (other.serial.empty()) continue;  // a row not filled yet
    const std::string otherIdentity = BarcodeDriveSerial(other.serial);
    // Identity is compared before the marker name, so the second message appears only for serials
    // that differ but would share a result file.
    if (otherIdentity == identity)
      return platform::Format("Serial Number %s is already input for %s, it was not taken!!", text.c_str(),
                              other.caption.c_str());
    if (platform::SafePathComponent(otherIdentity) == marker)
      return platform::Format(
          "Serial Number %s gives the same result file name (%s) as %s of %s, it was not taken!!", text.c_str(),
          marker.c_str(), other.serial.c_str(), other.caption.c_str());
  }
  return {};
}

TFM_Barcode::TFM_Barcode(std::function<std::uint32_t()> switchSlotCount, QWidget* parent)
    : QDialog(parent), switchSlotCount_(std::move(switchSlotCount)) {
  setObjectName("FM_Barcode");
  setWindowTitle("Barcode");
  setFixedSize(400, 420);
  // An entry without a zero byte means "no input", which is how Serial() tells it from a stored
  // number.
  Serials.fill(' ');

  Label_SN = new QLabel("SN :", this);
  Label_SN->setObjectName("Label_SN");
  Label_SN->setGeometry(12, 16, 36, 24);
  Edit_BarcodeInput = new QLineEdit(this);
  Edit_BarcodeInput->setObjectName("Edit_BarcodeInput");
  Edit_BarcodeInput->setGeometry(52, 14, 192, 26);
  ComboBox_ChangeOption = new QComboBox(this);
  ComboBox_ChangeOption->setObjectName("ComboBox_ChangeOption");
  ComboBox_ChangeOption->setGeometry(252, 14, 136, 26);

  ListView_Barcode = new QTreeWidget(this);
  ListView_Barcode->setObjectName("ListView_Barcode");
  ListView_Barcode->setGeometry(12, 52, 376, 310);
  ListView_Barcode->setColumnCount(2);
  ListView_Barcode->setHeaderLabels({"Port Number", "Serial Number"});
  ListView_Barcode->setColumnWidth(0, 90);
  ListView_Barcode->setColumnWidth(kSerialColumn, 250);
  ListView_Barcode->setRootIsDecorated(false);
  ListView_Barcode->header()->setStretchLastSection(false);
  ListView_Barcode->setStyleSheet("QTreeWidget::item { border: 1px solid #d0d0d0; }");

  Button_InputFinish = new QPushButton("Finish", this);
  Button_InputFinish->setObjectName("Button_InputFinish");
  Button_InputFinish->setGeometry(200, 376, 88, 30);
  Button_Cancel = new QPushButton("Cancel", this);
  Button_Cancel->setObjectName("Button_Cancel");
  Button_Cancel->setGeometry(300, 376, 88, 30);
  // Enter belongs to the input line (a scanner ends every code with it), never to a button.
  for (QPushButton* b : {Button_InputFinish, Button_Cancel}) b->setAutoDefault(false);

  // Present but without a function.
  auto* logLabel = new QLabel("Save Log Path :", this);
  logLabel->setObjectName("Label_SaveLogPath");
  auto* logPath = new QLineEdit(this);
  logPath->setObjectName("Edit_BarcodeLogPath");
  auto* selectLog = new QPushButton("...", this);
  selectLog->setObjectName("Button_SelectLogPath");
  for (QWidget* w : {static_cast<QWidget*>(logLabel), static_cast<QWidget*>(logPath), static_cast<QWidget*>(selectLog)})
    w->hide();

  platform::SetMaxTypedLength(Edit_BarcodeInput, kBarcodeMaxLength);
  // Installed after the typing limit, so this filter sees a key before the limit drops it.
  Edit_BarcodeInput->installEventFilter(this);
  // textEdited reports the user's edits, not changes made by the program. Code that clears the
  // line therefore resets inputCut_ itself.
  QObject::connect(Edit_BarcodeInput, &QLineEdit::textEdited, this, [this](const QString& text) {
    // The operator shortened the line: what it holds now is what was meant.
    if (text.size() < kBarcodeMaxLength) inputCut_ = false;
  });
  // After choosing the port to correct, the next scan goes into the input line, not into
  // the list's keyboard search.
  platform::OnChange(ComboBox_ChangeOption, [this] { Edit_BarcodeInput->setFocus(); });
  platform::OnClick(static_cast<QAbstractButton*>(Button_InputFinish), [this] { Button_InputFinishClick(); });
  platform::OnClick(static_cast<QAbstractButton*>(Button_Cancel), [this] { Button_CancelClick(); });
}

void TFM_Barcode::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

// Enter is consumed here, so it reaches neither the line edit nor the dialog. Other keys are only
// observed and passed on.
bool TFM_Barcode::eventFilter(QObject* watched, QEvent* event) {
  if (watched != Edit_BarcodeInput || event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
    UpdateStringToListView();
    return true;
  }
  // Counts what remains once the typed character has replaced the selection. With 20 characters
  // and 5 selected, 15 remain and the key fits; with none selected, 20 remain and the key counts
  // as cut.
  const int kept = static_cast<int>(Edit_BarcodeInput->text().size() - Edit_BarcodeInput->selectedText().size());
  const QString text = key->text();
  // Codes below 32 and 127 are control keys such as Backspace and Delete, which add no character
  // and so must not mark the line as cut.
  if (text.size() == 1 && text.front().unicode() >= 32 && text.front().unicode() != 127 && kept >= kBarcodeMaxLength)
    inputCut_ = true;
  return false;
}

// The list is emptied first because OptionInit only appends rows; without this a second show would
// list the ports twice.
void TFM_Barcode::FormShow() {
  ListView_Barcode->clear();
  OptionInit();
}

// Resets the input state, then builds the rows and the combo box entries in one loop. Entry 0 is
// normal input and entry n belongs to row n - 1, a pairing that UpdateStringToListView depends on.
void TFM_Barcode::OptionInit() {
  NextRow = 0;
  InputFinished = 0;
  Serials.fill(' ');
  inputCut_ = false;
  Edit_BarcodeInput->clear();
  Edit_BarcodeInput->setFocus();
  // The count is kept because Finish must read the captions with the same numbering they were
  // written with. Without a callback it is 0 and the ports are numbered from 0.
  slotCount_ = switchSlotCount_ ? switchSlotCount_() : 0;
  const bool twelvePortTester = slotCount_ == 12;
  ComboBox_ChangeOption->clear();
  ComboBox_ChangeOption->addItem("Input [Serial Number]");
  // Bits of the mask are port indexes. A mask of 5 selects ports 0 and 2, shown as "Port 1" and
  // "Port 3" on a twelve-port tester and as "Port 0" and "Port 2" elsewhere.
  for (int p = 0; p < kSlotCount; ++p) {
    if (((DeviceMask >> p) & 1U) == 0) continue;
    // The entry names the port as its row does, so the correction lands on the row the
    // operator reads.
    const int shown = twelvePortTester ? p + 1 : p;
    ComboBox_ChangeOption->addItem(QString::fromStdString(platform::Format("Update Port %d", shown)));
    // Constructing the item with the list as parent appends it and gives the list ownership, so it
    // is not deleted by hand.
    auto* row = new QTreeWidgetItem(ListView_Barcode);
    row->setText(0, QString::fromStdString(platform::Format("Port %d", shown)));
    row->setText(kSerialColumn, QString());
  }
  ComboBox_ChangeOption->setCurrentIndex(0);
}

int TFM_Barcode::RowCount() const { return ListView_Barcode->topLevelItemCount(); }

// The row must exist, as topLevelItem returns null for an index out of range.
void TFM_Barcode::SetRowSerial(int row, const std::string& serial) {
  ListView_Barcode->topLevelItem(row)->setText(kSerialColumn, QString::fromStdString(serial));
}

// Picks the target row, checks the text and stores it. Whatever the outcome, the line is emptied,
// so the next scan does not append to old text; a refusal changes neither the rows nor NextRow.
void TFM_Barcode::UpdateStringToListView() {
  const std::string text = Edit_BarcodeInput->text().toStdString();
  const bool cut = inputCut_;
  auto clearLine = [this] {
    Edit_BarcodeInput->clear();
    inputCut_ = false;
  };
  if (platform::TrimBlanks(text).empty()) {
    platform::ShowError("Please Input Value, It Cannot be Empty!!");
    clearLine();
    return;
  }
  const int choice = ComboBox_ChangeOption->currentIndex();
  int target = -1;
  // Entry 3 of the combo box, for example, overwrites row 2.
  if (choice > 0) {
    target = choice - 1;
  } else if (static_cast<int>(NextRow) < RowCount()) {
    target = static_cast<int>(NextRow);
  } else {
    platform::ShowWarning("Input SN is Over Port Number");
    clearLine();
    return;
  }
  std::vector<BarcodeRowText> others;
  for (int row = 0; row < RowCount(); ++row) {
    // The target's old text is left out, so a port can be given its own serial again without being
    // refused as a duplicate.
    if (row == target) continue;
    const QTreeWidgetItem* item = ListView_Barcode->topLevelItem(row);
    others.push_back({item->text(0).toStdString(), item->text(kSerialColumn).toStdString()});
  }
  const std::string refusal = CheckBarcodeText(text, cut, others);
  if (!refusal.empty()) {
    platform::ShowError(refusal);
    clearLine();
    return;
  }
  SetRowSerial(target, text);
  // Only normal input moves on to the next row. A correction leaves the position where it was.
  if (choice <= 0) NextRow += 1;
  clearLine();
}

void TFM_Barcode::Button_InputFinishClick() {
  if (RowCount() == 0) {
    platform::ShowError("No Port is Selected, there is no Serial Number to Input!!");
    return;
  }
  const int slotCount = static_cast<int>(slotCount_);
  // Filled as a local copy and assigned to Serials only after every row has passed, so an empty
  // row leaves the earlier state untouched.
  BarcodeSerialTable serials;
  serials.fill(' ');
  for (int row = 0; row < RowCount(); ++row) {
    const QTreeWidgetItem* item = ListView_Barcode->topLevelItem(row);
    const std::string serial = item->text(kSerialColumn).toStdString();
    if (serial.empty()) {
      Edit_BarcodeInput->setFocus();
      platform::ShowError("Please Check Whether Inputted SN!!");
      return;
    }
    const int port = platform::PortIndexFromComboText(item->text(0).toStdString(), slotCount);
    if (port < 0 || port >= kSlotCount) continue;  // rows are made from the mask: never
    // Entries lie back to back, 21 bytes each, so port 2 starts at byte 42.
    char* entry = serials.data() + static_cast<std::size_t>(port) * kBarcodeSerialLength;
    std::memset(entry, 0, kBarcodeSerialLength);
    // At most 20 bytes are copied into the zeroed entry, so at least one zero byte remains to mark
    // the end of the text.
    std::memcpy(entry, serial.data(), std::min(serial.size(), kBarcodeSerialLength - 1));
  }
  Serials = serials;
  InputFinished = 1;
  accept();
}

// Serials keeps the blanks set when the dialog was shown, so nothing half entered is handed over.
void TFM_Barcode::Button_CancelClick() {
  InputFinished = 0;
  reject();
}

// A port out of range and a port without input both give an empty string.
std::string TFM_Barcode::Serial(int port) const {
  if (port < 0 || port >= kSlotCount) return {};
  const char* entry = Serials.data() + static_cast<std::size_t>(port) * kBarcodeSerialLength;
  const std::string_view text(entry, kBarcodeSerialLength);
  const std::size_t end = text.find('\0');
  if (end == std::string_view::npos) return {};  // no input: the entry is blanks only
  return std::string(text.substr(0, end));
}

}  // namespace vorlane::production
