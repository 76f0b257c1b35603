/*
 * Edits the flash driving choice and four settings for each of four channels, kept as list
 * positions in the TESTPROCEDURE section of a configuration file. The kGroups table drives the
 * work: the constructor, the loading and the saving all loop over it, so control names, keys,
 * defaults and record fields stay in step. The lists are filled once at construction, and each
 * show selects the positions read from the file. Saving writes the file first and copies the same
 * values to the shared ConfigRecord only if that worked.
 */
#include "config/pages/ManualDrivingDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "platform/Text.h"
#include "platform/gui/ToolkitEvents.h"

namespace vorlane::config {
namespace {

constexpr const char* kSection = "TESTPROCEDURE";
// The arrays of ChannelGroup::field and of WriteOptionToIniFile have a literal 4 and must change
// together with this.
constexpr int kChannels = 4;

// One setting that is repeated for each channel; the channel number is appended to both names, as
// in "DataDrivingCH2". The default is a list position, not the value shown: 4 in a driving list
// selects 0x33 + 4 * 0x11 = 0x77. The member pointer lets one loop store every group in the
// record.
struct ChannelGroup {
  const char* control;  // "<control><channel>"
  const char* key;      // "<key><channel>"
  const char* heading;
  std::int32_t defaultValue;
  std::array<std::int32_t, 4> ConfigRecord::*field;
};

// In the order the keys are read and written.
constexpr std::array<ChannelGroup, 4> kGroups = {{
    {"ComboBox_ControlIODrivingCH", "ControlIODrivingCH", "Control IO Driving", 4, &ConfigRecord::ControlIODrivingCH},
    {"ComboBox_DataDrivingCH", "DataDrivingCH", "Data/DQS Driving", 4, &ConfigRecord::DataDrivingCH},
    {"ComboBox_ControllerODTCH", "ControllerODTCH", "Controller ODT", 0, &ConfigRecord::ControllerODTCH},
    {"ComboBox_SchmittWindowCH", "SchmittWindowCH", "Schmitt Window", 1, &ConfigRecord::SchmittWindowCH},
}};

// Driving entry i stands for the driving byte 0x33 + 0x11 i.
std::vector<std::string> DrivingTexts() {
  std::vector<std::string> texts;
  // Thirteen entries, from 0x33 up to 0x33 + 12 * 0x11 = 0xFF, the largest that fits in a byte.
  for (int i = 0; i < 13; ++i) texts.push_back(platform::Format("0x%.2X", 0x33 + 0x11 * i));
  return texts;
}

std::vector<std::string> ValueTexts(int count) {
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) texts.push_back(platform::Format("0x%X", i));
  return texts;
}

// Goes by the position in kGroups: 0 and 1 are the driving lists, 2 has the values 0x0 to 0xF and
// 3 has 0x0 to 0x3. Reordering kGroups without changing this would give lists the wrong entries.
std::vector<std::string> GroupTexts(std::size_t group) {
  if (group < 2) return DrivingTexts();
  return ValueTexts(group == 2 ? 16 : 4);
}

std::string Numbered(const char* stem, int channel) { return platform::Format("%s%d", stem, channel); }

}  // namespace

TFM_ManualDriving::TFM_ManualDriving(ConfigRecord& record, ConfigurationName configurationName, QWidget* parent)
    : QDialog(parent), record_(record), configurationName_(std::move(configurationName)) {
  setObjectName("FM_ManualDriving");
  setWindowTitle("Manual Driving");
  setFixedSize(600, 280);

  CB_ManualDrivingAllCH = new QCheckBox("All CH", this);
  CB_ManualDrivingAllCH->setObjectName("CB_ManualDrivingAllCH");
  CB_ManualDrivingAllCH->setGeometry(500, 10, 90, 24);
  // Hidden, yet still loaded and saved, so an AllCH value read from the file is written back with
  // the rest.
  CB_ManualDrivingAllCH->hide();

  (new QLabel("Flash Driving", this))->setGeometry(12, 10, 100, 24);
  ComboBox_FlashDriving = new QComboBox(this);
  ComboBox_FlashDriving->setObjectName("ComboBox_FlashDriving");
  ComboBox_FlashDriving->setGeometry(116, 10, 150, 24);
  MakeEditableList(ComboBox_FlashDriving);

  for (std::size_t g = 0; g < kGroups.size(); ++g) {
    // Columns start at 60, 190, 320 and 450; the last box ends at 570, inside the width of 600.
    const int x = 60 + static_cast<int>(g) * 130;
    (new QLabel(QString::fromLatin1(kGroups[g].heading), this))->setGeometry(x, 50, 126, 24);
    for (int c = 0; c < kChannels; ++c) {
      // The channel labels stand left of the rows and are shared by all columns, so only the first
      // pass makes them.
      if (g == 0) (new QLabel(QString::fromStdString(Numbered("CH", c)), this))->setGeometry(12, 80 + c * 34, 44, 24);
      auto* box = new QComboBox(this);
      box->setObjectName(QString::fromStdString(Numbered(kGroups[g].control, c)));
      box->setGeometry(x, 80 + c * 34, 120, 24);
      MakeEditableList(box);
      channelLists_[g][static_cast<std::size_t>(c)] = box;
    }
  }

  Button_SaveManualDriving = new QPushButton("Save", this);
  Button_SaveManualDriving->setObjectName("Button_SaveManualDriving");
  Button_SaveManualDriving->setGeometry(360, 234, 110, 32);
  Button_Cancel = new QPushButton("Cancel", this);
  Button_Cancel->setObjectName("Button_Cancel");
  Button_Cancel->setGeometry(478, 234, 110, 32);
  for (QPushButton* b : {Button_SaveManualDriving, Button_Cancel}) b->setAutoDefault(false);
  platform::OnClick(static_cast<QAbstractButton*>(Button_SaveManualDriving),
                    [this] { Button_SaveManualDrivingClick(); });
  platform::OnClick(static_cast<QAbstractButton*>(Button_Cancel), [this] { Button_CancelClick(); });

  // Comes last because it fills the combo boxes created above, and before any show because
  // FormShow can select only entries that exist.
  OptionInit();
}

void TFM_ManualDriving::OptionInit() {
  FillList(ComboBox_FlashDriving, {"Under Driving", "Default", "Over Driving", "Super Driving"});
  for (std::size_t g = 0; g < kGroups.size(); ++g)
    for (QComboBox* box : channelLists_[g]) FillList(box, GroupTexts(g));
}

void TFM_ManualDriving::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

// Fixes the path for this showing: the save goes to the file the values were read from, even if
// another configuration is selected meanwhile. Reloading also drops choices left from a cancelled
// showing.
void TFM_ManualDriving::FormShow() {
  configIniPath_ = SettingsConfigPath(configurationName_ ? configurationName_() : std::string());
  ShowOptionValueFromIniFile(configIniPath_);
}

void TFM_ManualDriving::ShowOptionValueFromIniFile(const std::filesystem::path& path) {
  const ConfigKeyReader file(path);
  CB_ManualDrivingAllCH->setChecked(file.Boolean(kSection, "AllCH", false));
  platform::SelectIndex(ComboBox_FlashDriving, file.Integer(kSection, "FlashDriving", 0));
  // A channel key that is absent falls back to its group's default position.
  for (std::size_t g = 0; g < kGroups.size(); ++g)
    for (int c = 0; c < kChannels; ++c)
      platform::SelectIndex(channelLists_[g][static_cast<std::size_t>(c)],
                            file.Integer(kSection, Numbered(kGroups[g].key, c), kGroups[g].defaultValue));
}

// Reads the widgets once, so that file and record receive the same values. What is stored is the
// position: choosing 0x99 in a driving list writes 6, since 0x33 + 6 * 0x11 = 0x99.
bool TFM_ManualDriving::WriteOptionToIniFile(const std::filesystem::path& path) {
  const std::uint32_t allChannels = CB_ManualDrivingAllCH->isChecked() ? 1 : 0;
  const std::int32_t flashDriving = SelectedPosition(ComboBox_FlashDriving);
  std::array<std::array<std::int32_t, 4>, 4> values{};
  for (std::size_t g = 0; g < kGroups.size(); ++g)
    for (std::size_t c = 0; c < values[g].size(); ++c) values[g][c] = SelectedPosition(channelLists_[g][c]);

  const bool written = WriteConfigKeys(path, [&](platform::IniFile& file) {
    file.WriteBool(kSection, "AllCH", allChannels != 0);
    file.WriteInteger(kSection, "FlashDriving", flashDriving);
    for (std::size_t g = 0; g < kGroups.size(); ++g)
      for (int c = 0; c < kChannels; ++c)
        file.WriteInteger(kSection, Numbered(kGroups[g].key, c), values[g][static_cast<std::size_t>(c)]);
  });
  // The record is left untouched when the write fails, so it does not run ahead of the file.
  if (!written) return false;
  record_.AllCH = allChannels;
  record_.FlashDriving = flashDriving;
  // Assigns all four channels of a group at once through the member pointer.
  for (std::size_t g = 0; g < kGroups.size(); ++g) record_.*(kGroups[g].field) = values[g];
  return true;
}

void TFM_ManualDriving::Button_SaveManualDrivingClick() {
  // After a failed write the dialog stays open with the choices still in it.
  if (WriteOptionToIniFile(configIniPath_)) accept();
}

void TFM_ManualDriving::Button_CancelClick() { reject(); }

}  // namespace vorlane::config
