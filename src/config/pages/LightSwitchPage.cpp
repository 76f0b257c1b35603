/*
 * Shows a table of options in a tree list and lets the user change one row at a time. The data
 * lives in state_.table, and each list item carries the index of its row. Editing copies a row
 * into state_.CurrentLightSwitchOption, which the three option dialogs refer to, runs the dialog
 * chosen by its UI type, and writes the resulting text back to table and list. Changes stay in
 * memory until a save handler writes the table under the selected configuration's name and locks
 * the save buttons again.
 */
#include "config/pages/LightSwitchPage.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "config/ConfigList.h"
#include "config/LightSwitchEdit.h"
#include "config/pages/LightSwitchOptionDialogs.h"
#include "platform/Messages.h"
#include "platform/Text.h"
#include "platform/gui/ToolkitEvents.h"

namespace vorlane::config {
namespace {

// Item data role, held on column 0, for the row's index in state_.table.rows.
constexpr int kRowIndexRole = Qt::UserRole;

template <class T>
T* Make(QWidget* parent, const char* name, QRect geometry) {
  auto* w = new T(parent);
  w->setObjectName(QString::fromLatin1(name));
  w->setGeometry(geometry);
  return w;
}

QPushButton* Button(QWidget* parent, const char* name, QRect geometry, const char* caption) {
  auto* b = Make<QPushButton>(parent, name, geometry);
  b->setText(QString::fromLatin1(caption));
  return b;
}

}  // namespace

LightSwitchPage::LightSwitchPage(ConfigRecord& record, const SystemIni& settings, QWidget* parent)
    : QWidget(parent), record_(record), settings_(settings) {
  setObjectName("LightSwitchPage");
  Label_LightSwitchVer = Make<QLabel>(this, "Label_LightSwitchVer", {4, 4, 60, 26});
  Label_LightSwitchVer->setText("Version");
  Edit_LightSwitchVer = Make<QLineEdit>(this, "Edit_LightSwitchVer", {68, 4, 220, 26});
  Edit_LightSwitchVer->setReadOnly(true);
  Edit_LightSwitchVer->setBackgroundRole(QPalette::Button);
  Button_LightSwitchEditConfig = Button(this, "Button_LightSwitchEditConfig", {292, 4, 120, 26}, "Edit Config");
  Button_LightSwitchSave = Button(this, "Button_LightSwitchSave", {416, 4, 120, 26}, "Save");
  Button_LightSwitchSaveConfigAs =
      Button(this, "Button_LightSwitchSaveConfigAs", {540, 4, 140, 26}, "Save Config As");

  ListView_LightSwitch = Make<QTreeWidget>(this, "ListView_LightSwitch", {4, 34, 1050, 620});
  ListView_LightSwitch->setColumnCount(3);
  ListView_LightSwitch->setHeaderLabels({"Table Name", "Item Name", "Item Value"});
  ListView_LightSwitch->setColumnWidth(0, 105);
  ListView_LightSwitch->setColumnWidth(1, 365);
  ListView_LightSwitch->setColumnWidth(2, 335);
  ListView_LightSwitch->setRootIsDecorated(false);
  ListView_LightSwitch->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView_LightSwitch->setSelectionBehavior(QAbstractItemView::SelectRows);
  // In-place editing is off: a text typed into the list would not reach state_.table, while the
  // dialogs update both.
  ListView_LightSwitch->setEditTriggers(QAbstractItemView::NoEditTriggers);

  // The dialogs keep a reference to this one option object, so it must be refilled in place and
  // never replaced by another. They have both a Qt parent and a unique_ptr; the members are
  // destroyed before the QWidget base, and each dialog then leaves its parent's child list, so it
  // is deleted once.
  FM_LightSwitchEditOption = std::make_unique<TFM_LightSwitchEditOption>(state_.CurrentLightSwitchOption, this);
  FM_LightSwitchComboboxOption =
      std::make_unique<TFM_LightSwitchComboboxOption>(state_.CurrentLightSwitchOption, this);
  FM_LightSwtichCheckBoxOption =
      std::make_unique<TFM_LightSwtichCheckBoxOption>(state_.CurrentLightSwitchOption, this);

  // The handlers test the page's std::function members when they run, so the owner can set them
  // after construction.
  connect(ListView_LightSwitch, &QTreeWidget::itemDoubleClicked, this, [this] { ListView_LightSwitchDblClick(); });
  platform::OnClick(static_cast<QAbstractButton*>(Button_LightSwitchEditConfig),
                    [this] { Button_LightSwitchEditConfigClick(); });
  platform::OnClick(static_cast<QAbstractButton*>(Button_LightSwitchSave), [this] { Button_LightSwitchSaveClick(); });
  platform::OnClick(static_cast<QAbstractButton*>(Button_LightSwitchSaveConfigAs),
                    [this] { Button_LightSwitchSaveConfigAsClick(); });
  LightSwitchPageEnableOrNot(false);
}

// Defined here, where the dialog classes are complete; the header only declares them, and
// unique_ptr needs the full type to delete.
LightSwitchPage::~LightSwitchPage() = default;

void LightSwitchPage::LoadLightSwitchFile(const std::filesystem::path& path) {
  // The namespace is spelled out because the plain name would find this member function instead of
  // the free one.
  config::LoadLightSwitchFile(state_.table, path, record_, settings_);
  ShowTable();
}

// Rebuilds the list from state_.table; clear() deletes the old items. Items are added in row
// order, so row i is also top-level item i, which RowItem relies on. Sorting the list would break
// that.
void LightSwitchPage::ShowTable() {
  Edit_LightSwitchVer->setText(QString::fromStdString(state_.table.version));
  ListView_LightSwitch->clear();
  for (std::size_t i = 0; i < state_.table.rows.size(); ++i) {
    const LightSwitchRow& row = state_.table.rows[i];
    auto* item = new QTreeWidgetItem(ListView_LightSwitch);
    item->setText(0, QString::fromStdString(row.caption));
    item->setText(1, QString::fromStdString(row.SubItem(0)));
    item->setText(2, QString::fromStdString(row.SubItem(1)));
    item->setData(0, kRowIndexRole, static_cast<qulonglong>(i));
  }
}

// Gives null for a row that the list does not hold.
QTreeWidgetItem* LightSwitchPage::RowItem(std::size_t row) const {
  return row < static_cast<std::size_t>(ListView_LightSwitch->topLevelItemCount())
             ? ListView_LightSwitch->topLevelItem(static_cast<int>(row))
             : nullptr;
}

// The complete flag is tested before the file is touched, so a refused save leaves an existing
// file as it is. Both save buttons come through here.
bool LightSwitchPage::SaveLightSwitchFile(const std::filesystem::path& path) {
  if (!state_.table.complete) {
    platform::ShowError(platform::Format(
        "The LightSwitch table was not read whole from its file; %s is not written, so that no option is lost",
        path.string().c_str()));
    return false;
  }
  return SaveLightSwitchCSVFile(state_.table, path, 0, record_);
}

// The name is asked for at each save, so the table goes to the configuration selected at that
// moment. An empty name is refused before a path is built from it.
bool LightSwitchPage::SaveANewLightSwitchCSVFile() {
  const std::string name = configurationName ? configurationName() : std::string();
  if (name.empty()) {
    platform::ShowError("No configuration is selected; the LightSwitch table is not written");
    return false;
  }
  return SaveLightSwitchFile(LightSwitchFilePath(name));
}

// Leaves the list and "Edit Config" alone, so rows stay editable and a locked page can be unlocked
// again.
void LightSwitchPage::LightSwitchPageEnableOrNot(bool enable) {
  Button_LightSwitchSaveConfigAs->setEnabled(enable);
  Button_LightSwitchSave->setEnabled(enable);
}

void LightSwitchPage::ListView_LightSwitchDblClick() { EditLightSwitchOption(); }

void LightSwitchPage::Button_LightSwitchEditConfigClick() {
  // A failed password check changes nothing: a page that is already unlocked stays so.
  if (checkPasswordCorrect && checkPasswordCorrect()) LightSwitchPageEnableOrNot(true);
}

void LightSwitchPage::Button_LightSwitchSaveClick() {
  SaveANewLightSwitchCSVFile();
  // Locks whether or not the file was written, so another try needs the password again.
  LightSwitchPageEnableOrNot(false);
}

void LightSwitchPage::Button_LightSwitchSaveConfigAsClick() {
  if (saveNewIniFile) saveNewIniFile();
  // Under the name selected now: the new one after a save, the old one when the save
  // dialog was cancelled.
  SaveANewLightSwitchCSVFile();
  LightSwitchPageEnableOrNot(false);
}

void LightSwitchPage::EditLightSwitchOption() {
  // Cleared first, so that the early returns below do not leave the previously edited option
  // behind.
  state_.ClearCurrentLightSwitchOption();
  QTreeWidgetItem* shown = ListView_LightSwitch->currentItem();
  // In Qt the current item need not be selected, hence both tests.
  if (shown == nullptr || !shown->isSelected()) return;
  const auto index = static_cast<std::size_t>(shown->data(0, kRowIndexRole).toULongLong());
  if (index >= state_.table.rows.size()) return;
  LightSwitchRow& row = state_.table.rows[index];
  if (IsLightSwitchGroupItem(row)) return;

  // An alias, not a copy: filling it in is what hands the option to the dialogs.
  LightSwitchItem& option = state_.CurrentLightSwitchOption;
  option = LightSwitchItemFromRow(row);
  std::string error;
  const std::optional<std::size_t> count = LightSwitchOptionCount(option, &error);
  if (!count) {
    platform::ShowError(error);
    return;
  }
  // The dialogs go by the strict count ("+5" is five), which can name more options than
  // the row's reading took.
  for (std::size_t i = 0; i < *count; ++i) option.OptionText[i] = row.SubItem(8 + i).substr(0, kLightSwitchOptionTextMax);

  QDialog* dialog = nullptr;
  switch (LightSwitchUIType(option.UIType)) {
    case kLightSwitchCheckBox:
      dialog = FM_LightSwtichCheckBoxOption.get();
      break;
    case kLightSwitchDropDown:
      dialog = FM_LightSwitchComboboxOption.get();
      break;
    case kLightSwitchValueEntry:
      // Checked here because the entry dialog falls back to 0 bits when there is no valid count.
      if (!LightSwitchBitCount(option, &error)) {
        platform::ShowError(error);
        return;
      }
      dialog = FM_LightSwitchEditOption.get();
      break;
    default:
      platform::ShowError("Unknown UI type");
      return;
  }
  if (showModal) {
    showModal(*dialog);
  } else {
    dialog->exec();
  }

  // Sub-item 1 is the "Item Value" column; a short row is widened first so that the index exists.
  // The dialog's result is not consulted, so this also runs after a cancel, with the ItemValue the
  // option then has.
  if (row.subItems.size() < 2) row.subItems.resize(2);
  row.subItems[1] = LightSwitchShownValue(option, *count);
  if (QTreeWidgetItem* item = RowItem(index)) item->setText(2, QString::fromStdString(row.subItems[1]));
}

}  // namespace vorlane::config
