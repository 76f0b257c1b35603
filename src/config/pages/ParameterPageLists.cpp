// The parameter page's option lists and the capacity controls.
#include <algorithm>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "config/OptionLists.h"
#include "config/pages/ParameterPage.h"
#include "platform/gui/ToolkitEvents.h"

namespace vorlane::config {
namespace {

// A name added here has to be both a combo box of the page and a list that ParameterPageList can
// build, because FillLists uses the two results directly.
constexpr const char* kSolidStateDiskLists[] = {"CMB_UpdateSN",          "ComboBox_SNLength",   "ComboBox_CapacityMethod",
                                                "ComboBox_DiskSize",     "ComboBox_InternalIntv", "ComboBox_ExternalIntv",
                                                "ComboBox_SpareRatio",   "ComboBox_PCIeSpeed",  "ComboBox_PCIeLane"};
constexpr const char* kPretestLists[] = {"ComboBox_PretestOption", "ComboBox_FormFactor", "ComboBox_FlashClock",
                                         "ComboBox_ScanBadCount"};
constexpr const char* kCidLists[] = {"ComboBox_ASPMSupport", "ComboBox_PS0SysClock", "ComboBox_PS0LDPCClock",
                                     "ComboBox_PS0FlashClock", "ComboBox_MT1", "ComboBox_MT2", "ComboBox_MT3",
                                     "ComboBox_ASIC_Level_SD", "ComboBox_NPSS", "ComboBox_SmartTemperature",
                                     "ComboBox_OEMSecurity"};
constexpr const char* kCopyCompareLists[] = {"ComboBox_CCPattern"};

// Clears before adding, so a repeated fill replaces the entries instead of extending them; the
// capacity list is refilled on every change of method. The index in first is selected once the
// entries are there.
void Fill(QComboBox* box, const std::vector<std::string>& entries, int first) {
  box->clear();
  for (const std::string& e : entries) box->addItem(QString::fromLatin1(e.data(), static_cast<qsizetype>(e.size())));
  platform::SelectIndex(box, first);
}

}  // namespace

// Has to run before UpdateParameterPageUI, which selects entries by index and so needs filled
// lists.
void ParameterPage::ParameterPageInit() {
  SolidStateDiskSettingInit();
  PretestSettingInit();
  CIDSettingInit();
  CopyCompareSettingInit();
  // The database's section name is its version; an unreadable database leaves the box.
  if (std::optional<std::string> version = ReadFlashDatabaseSection())
    Edit("Edit_DataBaseVer")->setText(QString::fromLatin1(version->data(), static_cast<qsizetype>(version->size())));
}

namespace {
// N is deduced from the table passed in, so a table can grow without a count to keep in step.
template <std::size_t N>
void FillLists(const ParameterPage& page, const char* const (&names)[N], const SystemIni& settings) {
  for (const char* name : names) {
    const std::optional<OptionList> list = ParameterPageList(name, settings);
    Fill(qobject_cast<QComboBox*>(page.Control(name)), list->entries, list->first);
  }
}
}  // namespace

void ParameterPage::SolidStateDiskSettingInit() {
  FillLists(*this, kSolidStateDiskLists, settings_);
  // ComboBox_DiskSize is also in the table above, so this replaces its entries with the sizes of
  // the default method and selects the first.
  FillCapacityAuto();
}

void ParameterPage::PretestSettingInit() { FillLists(*this, kPretestLists, settings_); }

void ParameterPage::CIDSettingInit() {
  FillLists(*this, kCidLists, settings_);
  const char* const labels[] = {"Label_MT1", "Label_MT2", "Label_MT3"};
  const char* const lists[] = {"ComboBox_MT1", "ComboBox_MT2", "ComboBox_MT3"};
  // Each variant moves one side of the row: with Tavisk set the labels get new captions and go to
  // x 320, otherwise the lists go to x 380. The y read back from each control keeps it on its row.
  if (settings_.Tavisk != 0) {
    const char* const captions[] = {"Nand Lvl 3", "Nand Lvl SD", "ASIC Lvl 3"};
    for (int i = 0; i < 3; ++i) {
      Label(labels[i])->setText(captions[i]);
      Label(labels[i])->move(320, Label(labels[i])->y());
    }
  } else {
    for (const char* name : lists) Combo(name)->move(380, Combo(name)->y());
  }
}

void ParameterPage::CopyCompareSettingInit() { FillLists(*this, kCopyCompareLists, settings_); }

void ParameterPage::FillCapacityAuto() { Fill(Combo("ComboBox_DiskSize"), DiskSizeEntries(kCapacityDefault, settings_), 0); }

void ParameterPage::FillCapacityIDEMA() { Fill(Combo("ComboBox_DiskSize"), DiskSizeEntries(kCapacityIdema, settings_), 0); }

void ParameterPage::FillCapacitySLCMode() {
  Fill(Combo("ComboBox_DiskSize"), DiskSizeEntries(kCapacitySlcMode, settings_), 0);
}

// Any index other than the IDEMA and SLC ones, including -1 for no selection, gets the default
// list.
void ParameterPage::FillCapacityList() {
  const int method = Combo("ComboBox_CapacityMethod")->currentIndex();
  if (method == kCapacityIdema) {
    FillCapacityIDEMA();
  } else if (method == kCapacitySlcMode) {
    FillCapacitySLCMode();
  } else {
    FillCapacityAuto();
  }
  // Each fill above selects entry 0, so the stored size has to be selected after it, checked
  // against the new entry count.
  QComboBox* sizes = Combo("ComboBox_DiskSize");
  // The size the configuration stores comes back where it fits the method's list.
  platform::SelectIndex(sizes, DiskSizeSelection(method, record_.DiskSizeIndex, static_cast<std::size_t>(sizes->count())));
}

// The size comes either from the list or from a typed sector count, so one of the two controls is
// opened and the other closed. This ignores the page lock, which is why ParameterItemEnableOrNot
// calls it only when unlocking.
void ParameterPage::SetCapacityCondition() {
  Enable("ComboBox_DiskSize", true);
  Enable("Edit_ManualCapacitySectors", false);
  const int method = Combo("ComboBox_CapacityMethod")->currentIndex();
  if (method == kCapacityManual || method == kCapacityManualIdema) {
    Enable("ComboBox_DiskSize", false);
    Enable("Edit_ManualCapacitySectors", true);
    if (std::optional<std::string> unit = CapacityUnitLabel(method)) Label("Label_Sectors")->setText(QString::fromStdString(*unit));
  }
}

// Both steps read the method from the box, so a new choice takes effect before the record holds
// it.
void ParameterPage::ComboBox_CapacityMethodChange() {
  FillCapacityList();
  SetCapacityCondition();
}

}  // namespace vorlane::config
