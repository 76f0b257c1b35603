/*
 * Edits the RDT section of one configuration file through a fixed-layout dialog. Two row tables
 * drive the ten drop-down lists: a row names the control, its default position, its file key and
 * its record field, and the loops that build, fill, load and save walk the rows by index beside
 * testLists_ and thresholdLists_. The constructor creates the controls and then fills the lists;
 * each show works out the path and loads from it. Save takes the control values, writes the file
 * and only then updates the shared record. Three station settings decide whether the optional
 * controls are shown, loaded and saved.
 */
#include "config/pages/RDTSettingDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/Text.h"
#include "platform/TextParsing.h"
#include "platform/gui/ToolkitEvents.h"

namespace vorlane::config {
namespace {

constexpr const char* kSection = "RDT";
// Five digits are enough for 65535, the largest count the hint beside the box names.
constexpr int kTestBlockCountTyped = 5;
constexpr std::size_t kTestBlockCountKept = 7;  // the record's text field holds 8 bytes with its end

// A list whose first entry stands for 0 ("Disable", "Don't Care") and whose entry i
// shows the number i.
std::vector<std::string> CountList(const char* first, int last, const char* format) {
  std::vector<std::string> entries{first};
  // Starting at 1 keeps position and number equal: with last = 66 and "%d bits" the list has 67
  // entries, and "30 bits" sits at index 30.
  for (int i = 1; i <= last; ++i) entries.push_back(platform::Format(format, i));
  return entries;
}

// One row ties a list to its file key and, through a pointer to member, to its ConfigRecord field,
// so loading and saving need no code for a single key.
struct ListKey {
  const char* control;
  const char* label;
  const char* key;
  // A list position, used when the file gives no value: 30 for SLCECCBitTH selects "30 bits".
  std::int32_t defaultValue;
  std::int32_t ConfigRecord::*field;
  std::vector<std::string> entries;
};

// Row order must match testLists_, and it is also the order in which the keys are written. The
// loops run to the array's size, not the table's, so a new row needs a larger array here and in
// WriteOptionToIniFile. The table is built on the first call and then shared, so references into
// it stay valid.
const std::vector<ListKey>& TestListKeys() {
  static const std::vector<ListKey> keys = {
      {"ComboBox_RDTReferenceMode", "Reference Mode", "RefMode", 0, &ConfigRecord::RefMode,
       {"0. Ref Total Bad", "1. No Ref Mode"}},
      {"ComboBox_RDTSLCLoop", "SLC Loop", "SLCLoop", 2, &ConfigRecord::SLCLoop, CountList("Disable", 127, "%d")},
      {"ComboBox_RDTTLCLoop", "TLC Loop", "TLCLoop", 2, &ConfigRecord::TLCLoop, CountList("Disable", 127, "%d")},
      {"ComboBox_RDT_SLC_ECCTH", "SLC ECC TH", "SLCECCBitTH", 30, &ConfigRecord::SLCECCBitTH,
       CountList("Disable", 66, "%d bits")},
      {"ComboBox_RDT_TLC_ECCTH", "TLC ECC TH", "TLCECCBitTH", 100, &ConfigRecord::TLCECCBitTH,
       CountList("Disable", 130, "%d bits")},
  };
  return keys;
}

// Pairs with thresholdLists_ under the same order and size rules as the test table. The defaults
// are all 0, which selects "Don't Care".
const std::vector<ListKey>& ThresholdListKeys() {
  static const std::vector<ListKey> keys = {
      {"ComboBox_RDTTemperatureTH", "Temperature", "TemperatureTH", 0, &ConfigRecord::TemperatureTH,
       CountList("Don't Care", 100, "%d 'C")},
      {"ComboBox_RDTTotalFailTH", "Total Fail Count", "TotalFailTH", 0, &ConfigRecord::TotalFailTH,
       CountList("Don't Care", 255, "%d Counts")},
      {"ComboBox_RDTEraseFailTH", "Erase Fail Count", "EraseFailTH", 0, &ConfigRecord::EraseFailTH,
       CountList("Don't Care", 255, "%d Counts")},
      {"ComboBox_RDTProgramFailTH", "Program Fail Count", "ProgramFailTH", 0, &ConfigRecord::ProgramFailTH,
       CountList("Don't Care", 255, "%d Counts")},
      {"ComboBox_RDTReadFailTH", "Read Fail Count", "ReadFailTH", 0, &ConfigRecord::ReadFailTH,
       CountList("Don't Care", 255, "%d Counts")},
  };
  return keys;
}

// N comes from the array, so keys must hold at least N rows. The widgets belong to parent, and
// lists keeps plain pointers to them. The boxes are left empty here; OptionInit adds the entries.
template <std::size_t N>
void BuildLists(QWidget* parent, const std::vector<ListKey>& keys, std::array<QComboBox*, N>& lists, int top) {
  for (std::size_t i = 0; i < N; ++i) {
    // With top = 24 the five rows start at 24, 54, 84, 114 and 144, so the last ends at 168, just
    // above the radio group at 178.
    const int y = top + static_cast<int>(i) * 30;
    auto* label = new QLabel(QString::fromLatin1(keys[i].label), parent);
    label->setGeometry(10, y, 120, 24);
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(keys[i].control));
    box->setGeometry(134, y, 150, 24);
    MakeEditableList(box);
    lists[i] = box;
  }
}

QCheckBox* MakeCheckBox(QWidget* parent, const char* name, const char* caption, QRect geometry) {
  auto* box = new QCheckBox(QString::fromLatin1(caption), parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setGeometry(geometry);
  return box;
}

// Reads the tick alone; a disabled or hidden box still reports its state.
std::uint32_t Flag(const QCheckBox* box) { return box->isChecked() ? 1 : 0; }

}  // namespace

// The settings and the record are held by reference and must outlive the dialog. The name callback
// is stored and asked again at each show, so the dialog follows a changed selection.
TFM_RDTSetting::TFM_RDTSetting(const SystemIni& settings, ConfigRecord& record, ConfigurationName configurationName,
                               QWidget* parent)
    : QDialog(parent), settings_(settings), record_(record), configurationName_(std::move(configurationName)) {
  setObjectName("FM_RDTSetting");
  setWindowTitle("RDT Setting");
  setFixedSize(640, 470);

  auto* test = new QGroupBox("Test Option", this);
  test->setObjectName("GroupBox_RDTTestOption");
  test->setGeometry(8, 8, 300, 410);
  BuildLists(test, TestListKeys(), testLists_, 24);
  RadioGroup_RDTReadWriteSeq = new RadioGroup("RadioGroup_RDTReadWriteSeq", "Read/Write Sequence",
                                              {"One Block Write/Read", "Write All Block then Read"}, test);
  RadioGroup_RDTReadWriteSeq->setGeometry(10, 178, 280, 76);
  auto* mode = new QGroupBox("Test Mode", test);
  mode->setObjectName("GroupBox_RDTTestMode");
  mode->setGeometry(10, 258, 280, 110);
  CheckBox_RDTErase = MakeCheckBox(mode, "CheckBox_RDTErase", "Erase", {10, 22, 200, 24});
  CheckBox_RDTProgram = MakeCheckBox(mode, "CheckBox_RDTProgram", "Program", {10, 50, 200, 24});
  CheckBox_RDTRead = MakeCheckBox(mode, "CheckBox_RDTRead", "Read", {10, 78, 200, 24});
  CheckBox_DisableRDTThermalThrottle =
      MakeCheckBox(test, "CheckBox_DisableRDTThermalThrottle", "Disable Thermal Throttle", {10, 374, 260, 24});

  auto* thresholds = new QGroupBox("RDT Fail Threshold", this);
  thresholds->setObjectName("GroupBox_RDTFailThreshold");
  thresholds->setGeometry(316, 8, 316, 180);
  BuildLists(thresholds, ThresholdListKeys(), thresholdLists_, 24);

  GroupBox_RDTDebugOption = new QGroupBox("Debug Option", this);
  GroupBox_RDTDebugOption->setObjectName("GroupBox_RDTDebugOption");
  GroupBox_RDTDebugOption->setGeometry(316, 196, 316, 90);
  auto* countLabel = new QLabel("Test Block Count", GroupBox_RDTDebugOption);
  countLabel->setGeometry(10, 24, 120, 24);
  Edit_RDTTestBlockCount = new QLineEdit(GroupBox_RDTDebugOption);
  Edit_RDTTestBlockCount->setObjectName("Edit_RDTTestBlockCount");
  Edit_RDTTestBlockCount->setGeometry(134, 24, 100, 24);
  auto* hint = new QLabel("(0:all blocks, others: 1~65535)", GroupBox_RDTDebugOption);
  hint->setGeometry(10, 54, 290, 24);

  CheckBox_EnableKXBist = MakeCheckBox(this, "CheckBox_EnableKXBist", "Enable KX BIST", {324, 294, 200, 24});

  Button_SaveRDTSetting = new QPushButton("Save", this);
  Button_SaveRDTSetting->setObjectName("Button_SaveRDTSetting");
  Button_SaveRDTSetting->setGeometry(400, 426, 110, 32);
  Button_RDTCancel = new QPushButton("Cancel", this);
  Button_RDTCancel->setObjectName("Button_RDTCancel");
  Button_RDTCancel->setGeometry(518, 426, 110, 32);
  for (QPushButton* b : {Button_SaveRDTSetting, Button_RDTCancel}) b->setAutoDefault(false);

  platform::SetKeyFilter(Edit_RDTTestBlockCount, platform::FilterDigitKey);
  platform::SetMaxTypedLength(Edit_RDTTestBlockCount, kTestBlockCountTyped);
  platform::OnClick(CheckBox_RDTProgram, [this] { CheckBox_RDTProgramClick(); });
  platform::OnClick(static_cast<QAbstractButton*>(Button_SaveRDTSetting), [this] { Button_SaveRDTSettingClick(); });
  platform::OnClick(static_cast<QAbstractButton*>(Button_RDTCancel), [this] { Button_RDTCancelClick(); });

  // Must come last: it uses the lists, the group and the check boxes created above, which are null
  // until then.
  OptionInit();
}

void TFM_RDTSetting::OptionInit() {
  for (std::size_t i = 0; i < testLists_.size(); ++i) FillList(testLists_[i], TestListKeys()[i].entries);
  for (std::size_t i = 0; i < thresholdLists_.size(); ++i) FillList(thresholdLists_[i], ThresholdListKeys()[i].entries);
  // Optional controls are hidden, not left out, so the other methods can use their pointers
  // without null checks. A child hidden explicitly stays hidden when the dialog itself is shown.
  GroupBox_RDTDebugOption->setVisible(settings_.ShowRDTDebugSetting != 0);
  CheckBox_EnableKXBist->setVisible(settings_.ShowKXBIST != 0);
  CheckBox_DisableRDTThermalThrottle->setVisible(settings_.ShowRDTDisableThermalThrottle != 0);
}

void TFM_RDTSetting::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TFM_RDTSetting::FormShow() {
  // Kept in a member so that Save writes to the file this show loaded. With no callback or an
  // empty name the path is empty: the controls then show defaults, and Save reports an error and
  // leaves the dialog open.
  configIniPath_ = SettingsConfigPath(configurationName_ ? configurationName_() : std::string());
  ShowRDTSettingFromIniFile(configIniPath_);
}

void TFM_RDTSetting::ShowRDTSettingFromIniFile(const std::filesystem::path& path) {
  const ConfigKeyReader file(path);
  for (std::size_t i = 0; i < testLists_.size(); ++i) {
    const ListKey& k = TestListKeys()[i];
    // The stored number is used as a list position, so SLCLoop = 5 means the entry "5".
    platform::SelectIndex(testLists_[i], file.Integer(kSection, k.key, k.defaultValue));
  }
  RadioGroup_RDTReadWriteSeq->SetItemIndex(file.Integer(kSection, "ReadWriteSeq", 0));
  CheckBox_RDTErase->setChecked(file.Boolean(kSection, "Erase", true));
  CheckBox_RDTProgram->setChecked(file.Boolean(kSection, "Program", true));
  CheckBox_RDTRead->setChecked(file.Boolean(kSection, "Read", true));
  // Called directly because setting a tick from code is not a click. It must follow the Read line:
  // with Program = 0 and Read = 1 in the file, Read is first ticked, then cleared and disabled
  // here.
  CheckBox_RDTProgramClick();
  for (std::size_t i = 0; i < thresholdLists_.size(); ++i) {
    const ListKey& k = ThresholdListKeys()[i];
    platform::SelectIndex(thresholdLists_[i], file.Integer(kSection, k.key, k.defaultValue));
  }
  // The optional controls load under the same settings that govern their saving, so a hidden
  // control keeps its old state and is never written.
  if (settings_.ShowKXBIST != 0) CheckBox_EnableKXBist->setChecked(file.Boolean(kSection, "EnableKXBIST", false));
  if (settings_.ShowRDTDisableThermalThrottle != 0)
    CheckBox_DisableRDTThermalThrottle->setChecked(file.Boolean(kSection, "DisableThermalThrottle", false));
  if (settings_.ShowRDTDebugSetting != 0)
    Edit_RDTTestBlockCount->setText(QString::fromStdString(file.Text(kSection, "TestBlockCnt", "0")));
}

// Works in three steps: copy the control values, write the file, then update the record. Both
// targets get the same copied values, and a failed write leaves the record as it was.
bool TFM_RDTSetting::WriteOptionToIniFile(const std::filesystem::path& path) {
  std::array<std::int32_t, 5> test{};
  std::array<std::int32_t, 5> thresholds{};
  for (std::size_t i = 0; i < test.size(); ++i) test[i] = SelectedPosition(testLists_[i]);
  for (std::size_t i = 0; i < thresholds.size(); ++i) thresholds[i] = SelectedPosition(thresholdLists_[i]);
  const std::int32_t sequence = RadioGroup_RDTReadWriteSeq->ItemIndex();
  const std::uint32_t erase = Flag(CheckBox_RDTErase);
  const std::uint32_t program = Flag(CheckBox_RDTProgram);
  const std::uint32_t read = Flag(CheckBox_RDTRead);
  const std::uint32_t kxBist = Flag(CheckBox_EnableKXBist);
  const std::uint32_t thermal = Flag(CheckBox_DisableRDTThermalThrottle);
  const std::string blockCount = Edit_RDTTestBlockCount->text().toStdString();
  // When one of these is false, its key is not written and its record field keeps the earlier
  // value.
  const bool withKxBist = settings_.ShowKXBIST != 0;
  const bool withThermal = settings_.ShowRDTDisableThermalThrottle != 0;
  const bool withBlockCount = settings_.ShowRDTDebugSetting != 0;

  // Capturing by reference is sound because WriteConfigKeys runs the callback before it returns.
  const bool written = WriteConfigKeys(path, [&](platform::IniFile& file) {
    for (std::size_t i = 0; i < test.size(); ++i) file.WriteInteger(kSection, TestListKeys()[i].key, test[i]);
    file.WriteInteger(kSection, "ReadWriteSeq", sequence);
    file.WriteBool(kSection, "Erase", erase != 0);
    file.WriteBool(kSection, "Program", program != 0);
    file.WriteBool(kSection, "Read", read != 0);
    for (std::size_t i = 0; i < thresholds.size(); ++i)
      file.WriteInteger(kSection, ThresholdListKeys()[i].key, thresholds[i]);
    if (withKxBist) file.WriteBool(kSection, "EnableKXBIST", kxBist != 0);
    if (withThermal) file.WriteBool(kSection, "DisableThermalThrottle", thermal != 0);
    // The text as it stands in the box; the record keeps what its field holds, which is
    // also what a load of the file gives.
    if (withBlockCount) file.WriteString(kSection, "TestBlockCnt", blockCount);
  });
  if (!written) return false;

  // The row's member pointer picks the target, so test[0] goes to record_.RefMode and test[4] to
  // record_.TLCECCBitTH.
  for (std::size_t i = 0; i < test.size(); ++i) record_.*(TestListKeys()[i].field) = test[i];
  record_.ReadWriteSeq = sequence;
  record_.Erase = erase;
  record_.Program = program;
  record_.Read = read;
  for (std::size_t i = 0; i < thresholds.size(); ++i) record_.*(ThresholdListKeys()[i].field) = thresholds[i];
  if (withKxBist) record_.EnableKXBIST = kxBist;
  if (withThermal) record_.DisableThermalThrottle = thermal;
  // Keeps at most seven characters: "65535" stays whole, while "123456789" would become "1234567".
  if (withBlockCount) record_.TestBlockCnt = blockCount.substr(0, kTestBlockCountKept);
  return true;
}

void TFM_RDTSetting::Button_SaveRDTSettingClick() {
  // After a failed write the dialog stays open with the entries intact, so the operator can try
  // again.
  if (WriteOptionToIniFile(configIniPath_)) accept();
}

// Edits left in the controls do not survive, since the next show loads them afresh.
void TFM_RDTSetting::Button_RDTCancelClick() { reject(); }

void TFM_RDTSetting::CheckBox_RDTProgramClick() {
  if (CheckBox_RDTProgram->isChecked()) {
    // Only enables the box: after Program is unticked and ticked again, Read stays unticked until
    // the operator ticks it.
    CheckBox_RDTRead->setEnabled(true);
  } else {
    CheckBox_RDTRead->setChecked(false);
    CheckBox_RDTRead->setEnabled(false);
  }
}

}  // namespace vorlane::config
