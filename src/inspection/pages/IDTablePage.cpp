/*
 * Runs the page that lists drives, reads a chosen inspection page into a two-column table and
 * saves it to a file. Each read or save resolves the list entry to a live controller object first,
 * then hands it to ReadPage or SavePage and shows the rows or the failure. Vendor page reads, the
 * payload size read and the sibling utility are held back while a run is going; RunGoingChanged
 * brings their buttons in line with that state. Build creates the widgets once, and
 * ShowIDTableInit refills the drive list from the station's callbacks and resets the save options.
 */
#include "inspection/pages/IDTablePage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QToolButton>

#include "inspection/decode/PageSave.h"
#include "inspection/decode/VendorPages.h"
#include "platform/DebugLog.h"
#include "platform/Messages.h"
#include "platform/TextParsing.h"

namespace vorlane::inspection {
namespace {

constexpr int kCaptionColumnWidth = 310;
// The item data of a disk-list entry of another maker's drive: its device name.
constexpr int kOtherDriveRole = Qt::UserRole;
// Display only: a drive named PHYSICALDRIVE2 is listed as "NVMe PHYSICALDRIVE2", while the item
// data keeps the bare name that ResolveChosenDrive compares.
constexpr const char* kOtherDrivePrefix = "NVMe ";

// Creates a named child widget at a fixed place. The parent owns it and deletes it, so callers
// keep plain pointers. The text becomes the caption of buttons and labels or the title of a group
// box; for other widget types it is ignored. The object name matters too, because Build finds two
// of its buttons again by name.
template <class T>
T* Make(QWidget* parent, const char* name, QRect geometry, const QString& text = {}) {
  auto* w = new T(parent);
  w->setObjectName(QString::fromLatin1(name));
  w->setGeometry(geometry);
  if constexpr (std::is_base_of_v<QAbstractButton, T> || std::is_same_v<T, QLabel>) {
    if (!text.isEmpty()) w->setText(text);
  } else if constexpr (std::is_same_v<T, QGroupBox>) {
    w->setTitle(text);
  }
  return w;
}

// Tells which pages must not be read while a run is going. The Identify and SMART pages are not
// among them and stay available.
bool IsVendorPage(InspectionPage page) {
  return page == InspectionPage::EraseCounts || page == InspectionPage::C6Page || page == InspectionPage::MPInfo;
}

void ShowFailure(const PageMessage& message) {
  platform::ShowMessage(message.caption, message.text, platform::MessageIcon::Error);
}

// Draws the small "i" in code, so the button needs no image file: a blue disc with a white stem
// below a white dot.
QPixmap InformationGlyph() {
  QPixmap pixmap(12, 12);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 90, 200));
  painter.drawEllipse(0, 0, 12, 12);
  painter.setBrush(Qt::white);
  painter.drawRect(5, 5, 2, 5);
  painter.drawRect(5, 2, 2, 2);
  return pixmap;
}

}  // namespace

// Converts the station's byte strings for the widgets. The pair A1h 56h becomes one en dash and
// every other byte becomes the character of the same number, so 31h A1h 56h 32h shows as "1–2". It
// does not decode other two-byte characters of the code page.
QString StationText(std::string_view text) {
  QString out;
  out.reserve(static_cast<qsizetype>(text.size()));
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The second byte is looked at only if there is one; an A1h at the very end is kept as a
    // single character.
    if (byte == 0xA1 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x56) {
      out += QChar(0x2013);
      // Steps over the second byte of the pair, which would otherwise appear as a "V" after the
      // dash.
      ++i;
    } else {
      out += QChar(static_cast<char16_t>(byte));
    }
  }
  return out;
}

TIDTablePage::TIDTablePage(QWidget* parent, IDTableStation station) : QWidget(parent), station_(std::move(station)) {
  setObjectName("IDTablePage");
  Build();
}

void TIDTablePage::Build() {
  // Controls sit at fixed places, as on the window's other pages; the window's layout
  // makes the page fill its tab.
  Make<QLabel>(this, "Label_DiskIndex", {4, 8, 40, 22}, "Disk");
  ComboBox_DiskIndex = Make<QComboBox>(this, "ComboBox_DiskIndex", {46, 4, 250, 26});

  // One entry per read button with the save box below it. boxMember points at the page's member
  // that receives the new box, so the loop can fill all five members.
  struct ReadControl {
    const char* button;
    const char* caption;
    const char* box;
    QCheckBox** boxMember;
    void (TIDTablePage::*click)();
  };
  const ReadControl reads[] = {
      {"Button_IdentifyController", "Identify Controller", "CheckBox_IdentifyController", &CheckBox_IdentifyController,
       &TIDTablePage::Button_IdentifyControllerClick},
      {"Button_IdentifyNamespace", "Identify Namespace", "CheckBox_IdentifyNamespace", &CheckBox_IdentifyNamespace,
       &TIDTablePage::Button_IdentifyNamespaceClick},
      {"Button_GetSmart", "Get Smart", "CheckBox_GetSamrt", &CheckBox_GetSamrt, &TIDTablePage::Button_GetSmartClick},
      {"Button_GetEraseCnt", "Erase Cnt", "CheckBox_GetEraseCnt", &CheckBox_GetEraseCnt,
       &TIDTablePage::Button_GetEraseCntClick},
      {"Button_GetC6Page", "C6 Page", "CheckBox_GetC6Page", &CheckBox_GetC6Page, &TIDTablePage::Button_GetC6PageClick},
  };
  int left = 304;
  for (const ReadControl& r : reads) {
    auto* button = Make<QPushButton>(this, r.button, {left, 4, 124, 26}, QString::fromLatin1(r.caption));
    // The handler is copied into the lambda because the table is local to Build and is gone by the
    // time a button is clicked.
    connect(button, &QPushButton::clicked, this, [this, click = r.click] { (this->*click)(); });
    // Centres the 18-wide box under the 124-wide button: (124 - 18) / 2 = 53.
    auto* box = Make<QCheckBox>(this, r.box, {left + 53, 32, 18, 18});
    // The clicked signal is sent for the operator's clicks and not for setChecked, so clearing the
    // other boxes does not call back into SaveChoiceClicked.
    connect(box, &QCheckBox::clicked, this, [this, box] { SaveChoiceClicked(box); });
    *r.boxMember = box;
    left += 128;
  }
  // The loop stores only the boxes. These two buttons are needed later by RunGoingChanged, so they
  // are looked up by the object names given above.
  Button_GetEraseCnt = findChild<QPushButton*>("Button_GetEraseCnt");
  Button_GetC6Page = findChild<QPushButton*>("Button_GetC6Page");
  // Ends inside the page (1070 wide) when Ctrl+Shift+M shows it.
  Button_GetMPInfo = Make<QPushButton>(this, "Button_GetMPInfo", {left, 4, 110, 26}, "Get MPInfo");
  Button_GetMPInfo->hide();
  connect(Button_GetMPInfo, &QPushButton::clicked, this, [this] { Button_GetMPInfoClick(); });

  auto* group = Make<QGroupBox>(this, "RadioGroup_SaveFile", {4, 34, 292, 50}, "Save File Option");
  RadioButton_BinFile = Make<QRadioButton>(group, "RadioButton_BinFile", {8, 20, 80, 24}, "Bin File");
  RadioButton_TextFile = Make<QRadioButton>(group, "RadioButton_TextFile", {92, 20, 84, 24}, "Text File");
  auto* save = Make<QPushButton>(group, "Button_SaveFile", {184, 18, 100, 28}, "Save File");
  connect(save, &QPushButton::clicked, this, [this] { Button_SaveFileClick(); });

  ListView_IDTable = Make<QTableWidget>(this, "ListView_IDTable", {4, 90, 1066, 566});
  ListView_IDTable->setColumnCount(2);
  ListView_IDTable->setHorizontalHeaderLabels({"Item", "Description"});
  ListView_IDTable->verticalHeader()->hide();
  ListView_IDTable->horizontalHeader()->setStretchLastSection(true);
  ListView_IDTable->setColumnWidth(0, kCaptionColumnWidth);
  ListView_IDTable->setShowGrid(true);
  ListView_IDTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView_IDTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView_IDTable->setWordWrap(false);
}

// Brings the page to its starting state: a new drive list, Identify Controller as the save choice
// and a raw save. Port entries come first, then the other makers' drives. Missing station
// callbacks count as no slots, no controllers and no other drives.
void TIDTablePage::ShowIDTableInit() {
  ComboBox_DiskIndex->clear();
  const int slotCount = station_.slotCount ? station_.slotCount() : 0;
  std::array<bool, kIDTablePorts> held{};
  for (int port = 0; port < kIDTablePorts; ++port)
    held[static_cast<std::size_t>(port)] = station_.portController && station_.portController(port) != nullptr;
  for (const std::string& entry : DiskListEntries(held, slotCount))
    ComboBox_DiskIndex->addItem(QString::fromStdString(entry));
  if (station_.otherDrives)
    for (const device::GenericNvmeController* other : station_.otherDrives()) {
      const QString name = QString::fromStdString(other->FormatDeviceName());
      // The name stored as item data is what marks this entry as another maker's drive; the port
      // entries above are added without data.
      ComboBox_DiskIndex->addItem(QString::fromLatin1(kOtherDrivePrefix) + name, name);
    }
  if (ComboBox_DiskIndex->count() > 0) ComboBox_DiskIndex->setCurrentIndex(0);

  CheckBox_IdentifyController->setChecked(true);
  // Called by hand, since setChecked sends no clicked signal; it clears a box left ticked from
  // before.
  SaveChoiceClicked(CheckBox_IdentifyController);
  RadioButton_BinFile->setChecked(true);
  RunGoingChanged();
}

// Turns the current list entry into controller pointers and the serial number. An empty list gives
// nothing silently, while an entry whose drive is no longer there also shows the message. For
// another maker's drive, vendor is not set here, and that is how ReadPage and SavePage tell the
// two cases apart.
std::optional<TIDTablePage::ChosenDrive> TIDTablePage::ResolveChosenDrive() {
  if (ComboBox_DiskIndex->count() == 0) return std::nullopt;
  ChosenDrive chosen;
  const QVariant other = ComboBox_DiskIndex->currentData(kOtherDriveRole);
  if (other.isValid()) {
    // Another maker's drive: found again by its device name, since a rescan rebuilds the
    // objects.
    const std::string name = other.toString().toStdString();
    if (station_.otherDrives)
      for (device::GenericNvmeController* drive : station_.otherDrives())
        if (drive->IsAttached() && drive->FormatDeviceName() == name) {
          chosen.nvme = drive;
          drive->GetSerialNumber(chosen.serial);
          break;
        }
  } else {
    const int slotCount = station_.slotCount ? station_.slotCount() : 0;
    const int port = platform::PortIndexFromComboText(ComboBox_DiskIndex->currentText().toStdString(), slotCount);
    // The parsed port is checked against both ends before use, so text that gives no valid port
    // ends in the message below.
    if (port >= 0 && port < kIDTablePorts && station_.portController) {
      if (device::VX5150QE* controller = station_.portController(port)) {
        chosen.nvme = controller;
        chosen.vendor = controller;
        controller->GetSerialNumber(chosen.serial);
      }
    }
  }
  if (chosen.nvme == nullptr) {
    ShowFailure(DiskNullMessage());
    return std::nullopt;
  }
  return chosen;
}

// Common path of the read buttons: check for a run, resolve the drive, read, show. A failure
// leaves the rows of the earlier read in the table.
void TIDTablePage::ReadButton(InspectionPage page) {
  if (IsVendorPage(page) && RunGoing()) {
    // The button should have been disabled already, so the click is dropped without a message and
    // the button states are refreshed.
    RunGoingChanged();
    return;
  }
  const std::optional<ChosenDrive> drive = ResolveChosenDrive();
  if (!drive) return;
  PageReadResult read = ReadPage(page, *drive->nvme, drive->vendor);
  if (!read.Ok()) {
    ShowFailure(*read.failure);
    return;
  }
  ShowRows(std::move(read.rows));
}

// Takes over the rows and rebuilds the table from them. rows_ keeps the original byte strings;
// only the table's items hold converted text.
void TIDTablePage::ShowRows(InspectionRows rows) {
  rows_ = std::move(rows);
  ListView_IDTable->clearContents();
  ListView_IDTable->setRowCount(static_cast<int>(rows_.size()));
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const int r = static_cast<int>(i);
    // The table takes ownership of each item and deletes it when the row goes or the contents are
    // cleared.
    ListView_IDTable->setItem(r, 0, new QTableWidgetItem(StationText(rows_[i].caption)));
    ListView_IDTable->setItem(r, 1, new QTableWidgetItem(StationText(rows_[i].value)));
  }
}

// Makes the boxes exclusive while still allowing none to be ticked, which radio buttons would not.
// Unticking a box returns at once and leaves the others alone; SavePageChoice then falls back to
// the C6h page.
void TIDTablePage::SaveChoiceClicked(QCheckBox* box) {
  if (!box->isChecked()) return;
  for (QCheckBox* other : {CheckBox_IdentifyController, CheckBox_IdentifyNamespace, CheckBox_GetSamrt,
                           CheckBox_GetEraseCnt, CheckBox_GetC6Page})
    if (other != box) other->setChecked(false);
}

// Saves the chosen page of the chosen drive. The drive and the run are checked before the file
// dialog opens, so the operator is not asked for a name when the save cannot start. Cancelling the
// dialog ends the save without a message.
void TIDTablePage::Button_SaveFileClick() {
  const std::optional<ChosenDrive> drive = ResolveChosenDrive();
  if (!drive) return;
  // Raw is the default: anything but a ticked Text File button saves bytes.
  const bool raw = !RadioButton_TextFile->isChecked();
  const InspectionPage page =
      SavePageChoice(CheckBox_IdentifyController->isChecked(), CheckBox_IdentifyNamespace->isChecked(),
                     CheckBox_GetSamrt->isChecked(), CheckBox_GetEraseCnt->isChecked());
  if (IsVendorPage(page) && RunGoing()) {
    platform::ShowMessage("Save File", "The vendor pages cannot be read while a run is going",
                          platform::MessageIcon::Warning);
    return;
  }
  const std::string defaultName = DefaultSaveFileName(page, drive->serial);
  const std::optional<std::filesystem::path> file = ChooseSaveFile(defaultName, SaveFileExtension(raw));
  if (!file) return;
  SaveOutcome outcome = SavePage(page, raw, *drive->nvme, drive->vendor, *file);
  // A text save shows the rows it wrote, as the page's read would.
  if (outcome.shown) ShowRows(std::move(*outcome.shown));
  // The success box carries no icon: the operator's eye goes to the error boxes only.
  platform::ShowMessage(outcome.message.caption, outcome.message.text,
                        outcome.error ? platform::MessageIcon::Error : platform::MessageIcon::None);
}

std::optional<std::filesystem::path> TIDTablePage::ChooseSaveFile(const std::string& defaultName,
                                                                  std::string_view extension) {
  // A callable set here replaces the dialog completely, including its default suffix, so it has to
  // return the full path itself.
  if (chooseSaveFile) return chooseSaveFile(defaultName, extension);
  QFileDialog dialog(this);
  dialog.setObjectName("SaveDialog_IDTable");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter("All Files (*)");
  // The proposed name has no extension; the dialog adds this one when the chosen name has none.
  dialog.setDefaultSuffix(QString::fromLatin1(extension.data(), static_cast<qsizetype>(extension.size())));
  dialog.selectFile(QString::fromStdString(defaultName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

// Asks all ports for their payload size in one call. Ports without a controller are passed as
// null, which keeps each index equal to its port number.
void TIDTablePage::Button_GetMPSClick() {
  if (RunGoing()) {
    RunGoingChanged();
    return;
  }
  std::array<device::VX5140*, kIDTablePorts> controllers{};
  for (int port = 0; port < kIDTablePorts; ++port)
    controllers[static_cast<std::size_t>(port)] = station_.portController ? station_.portController(port) : nullptr;
  for (const PayloadSizeAnswer& answer : ReadMaxPayloadSize(controllers)) {
    if (!answer.value) continue;
    platform::DebugPrintf("%s\n", PayloadSizeDebugLine(*answer.value).c_str());
    // There is one label for all ports, so each answer replaces the one before and the last stays
    // visible; the debug output gets a line for each. The label is null until
    // AddPayloadSizeControls has run.
    if (Label_MPS != nullptr) Label_MPS->setText(QString::fromStdString(PayloadSizeLabel(*answer.value)));
  }
}

// Opens the sibling utility for one port and returns only after it has ended. Events are served
// during that wait, so this method can be entered again; utilityRunning_ turns such a second call
// away.
void TIDTablePage::ShowDeviceInformationByTSBDevice(int port) {
  if (port < 0 || port >= kIDTablePorts || utilityRunning_) return;
  if (RunGoing()) {
    RunGoingChanged();
    return;
  }
  const device::VX5150QE* controller = station_.portController ? station_.portController(port) : nullptr;
  // The window goes on serving while the utility runs: no second launch meanwhile.
  utilityRunning_ = true;
  // Called after the flag is set, so the information buttons turn grey before the wait begins; the
  // call after the launch enables them again.
  RunGoingChanged();
  OpenHandikit(controller, station_.programFolder, utilityWaitStep);
  utilityRunning_ = false;
  RunGoingChanged();
}

// Sets the buttons from the current state and can be called at any time. Buttons that have not
// been created yet are null and are skipped. A running utility disables only the information
// buttons, while a run disables both groups.
void TIDTablePage::RunGoingChanged() {
  const bool going = RunGoing();
  for (QPushButton* b : {Button_GetEraseCnt, Button_GetC6Page, Button_GetMPInfo, Button_GetMPS})
    if (b != nullptr) b->setEnabled(!going);
  for (QToolButton* b : TSB_DeviceInformation)
    if (b != nullptr) b->setEnabled(!going && !utilityRunning_);
}

void TIDTablePage::AddPayloadSizeControls(QWidget* group) {
  Button_GetMPS = Make<QPushButton>(group, "Button_GetMPS", {8, 24, 110, 26}, "Get MPS");
  Label_MPS = Make<QLabel>(group, "Label_MPS", {8, 54, 110, 20}, "MPS:");
  connect(Button_GetMPS, &QPushButton::clicked, this, [this] { Button_GetMPSClick(); });
  // The new button starts enabled, so the state is applied once here in case a run is already
  // going.
  RunGoingChanged();
}

// Adds the information button of one port to a widget outside this page and returns it, or null
// for a port out of range. The parent owns the button; the page keeps a pointer so that
// RunGoingChanged can reach it. The object name counts from 1 and the tag from 0: port 0 gives
// TSB_DeviceInformation1 with tag 0.
QToolButton* TIDTablePage::AddSiblingUtilityButton(QWidget* parent, int port, const QRect& geometry) {
  if (port < 0 || port >= kIDTablePorts) return nullptr;
  auto* button = new QToolButton(parent);
  button->setObjectName(QString("TSB_DeviceInformation%1").arg(port + 1));
  button->setGeometry(geometry);
  button->setIcon(QIcon(InformationGlyph()));
  button->setAutoRaise(true);
  button->setProperty("tag", port);
  connect(button, &QToolButton::clicked, this, [this, port] { ShowDeviceInformationByTSBDevice(port); });
  TSB_DeviceInformation[static_cast<std::size_t>(port)] = button;
  button->setEnabled(!RunGoing() && !utilityRunning_);
  return button;
}

}  // namespace vorlane::inspection
