// The option rules of the parameter page, the mag-table choice, the save-time check,
// "Edit Config", and the run's lock and end-of-run save.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "config/pages/ParameterPage.h"
#include "config/pages/PasswordGate.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/TextParsing.h"
#include "platform/gui/ToolkitEvents.h"

namespace vorlane::config {
namespace {

// Flash makers whose parts do not run above 325 MHz, in the order they are looked for.
constexpr const char* kSlowClockMakers[] = {"Toshiba", "Hynix", "Sandisk", "Samsung"};
// This is an index into ComboBox_FlashClock, not a frequency: index 5 passes
// CheckFlashClockSupport for every maker, while index 6 and up are refused for the makers above.
constexpr int kFirstClockAbove325 = 6;

}  // namespace

// ---------------------------------------------------------------- follow rules

void ParameterPage::FollowRule(const char* option, std::initializer_list<const char*> dependents) {
  // The option has to be ticked and enabled. On a locked page the option itself is disabled, so
  // its dependents close even when it is ticked; ParameterItemEnableOrNot therefore sets the
  // option's state before it runs the rule.
  const bool d = TickedAndEnabled(option);
  for (const char* name : dependents) Enable(name, d);
}

void ParameterPage::CB_ChCeMapClick() {
  FollowRule("CB_ChCeMap", {"CB_CH0", "CB_CH1", "CB_CH2", "CB_CH3", "CB_CE0", "CB_CE1", "CB_CE2", "CB_CE3"});
}
void ParameterPage::CB_InternalIntvClick() { FollowRule("CB_InternalIntv", {"ComboBox_InternalIntv"}); }
void ParameterPage::CB_ExternalIntvClick() { FollowRule("CB_ExternalIntv", {"ComboBox_ExternalIntv"}); }
void ParameterPage::CB_ManualDrivingClick() { FollowRule("CB_ManualDriving", {"Button_SetManualDriving"}); }
void ParameterPage::CB_EnFWAuthenticationClick() {
  FollowRule("CB_EnFWAuthentication", {"Button_FWAuthentication"});
}
void ParameterPage::CheckBox_ModifyVDTClick() { FollowRule("CheckBox_ModifyVDT", {"Button_SetVDT"}); }

// Decides the state of the identity, link, clock and temperature controls from a single option.
// ParameterItemEnableOrNot runs it near its end when ShowModifyISPCID is set, so the result here
// overrides what the lock gave the same controls a moment earlier.
void ParameterPage::CheckBox_ModifyISPCIDClick() {
  const SystemIni& s = settings_;
  const bool d = TickedAndEnabled("CheckBox_ModifyISPCID");
  for (const char* name :
       {"ComboBox_PCIeSpeed", "ComboBox_PCIeLane", "Edit_IEEE", "Edit_EUI64", "CB_EnThermalThrottle", "CB_OutputUART",
        "ComboBox_ASPMSupport", "CB_ASPM_L11Support", "CB_ASPM_L12Support", "Edit_PciVID", "Edit_PciDID",
        "Edit_PciSSVID", "Edit_PciSSID", "CheckBox_PreCR", "ComboBox_PS0SysClock", "ComboBox_PS0LDPCClock",
        "ComboBox_PS0FlashClock", "ComboBox_MT1", "ComboBox_MT2", "ComboBox_MT3"})
    Enable(name, d);
  // Two conditions have to hold, the setting and the tick. With EnModifyNPSS at 0 the list stays
  // disabled, and UpdateParameterFromPageUI stores 0 for it whatever it shows.
  Enable("ComboBox_NPSS", s.EnModifyNPSS != 0 ? d : false);
  for (const char* name : {"CheckBox_DisableHMB", "CheckBox_EnableNameSpace", "Edit_NVMeVID", "Edit_NVMeSSVID",
                           "CheckBox_ClockPowerManagement", "ComboBox_SmartTemperature"})
    Enable(name, d);
  // From here on a control is touched only when its setting is on; otherwise it keeps the state it
  // had.
  if (s.Tavisk != 0) {
    for (const char* name : {"CheckBox_WatchDog", "CheckBox_BackgroundGC", "CheckBox_CacheRead",
                             "CheckBox_CacheProgram", "CheckBox_ReadScrub", "ComboBox_ASIC_Level_SD"})
      Enable(name, d);
  }
  if (s.ShowSecurity != 0) Enable("ComboBox_OEMSecurity", d);
  if (s.ShowSupportRPMB != 0) Enable("CheckBox_SupportRPMB", d);
  if (s.ShowEnableAPSTA != 0) Enable("CB_EnableAPSTA", d);
  Enable("LB_FixModeEraseCntTH", d);
  Enable("EDT_FixModeEraseCntTH", d);
}

void ParameterPage::CB_MagTableFileClick() {
  const bool ticked = Check("CB_MagTableFile")->isChecked();
  Enable("EDT_MagTableFile", ticked);
  Enable("BTN_LoadMagTable", ticked);
}

// ---------------------------------------------------------------- exclusion rules

void ParameterPage::CB_RDTClick() {
  // A ticked RDT needs the ISP programmed and rules out QC, copy-compare and keeping the RDT
  // result. Ticking it sets the first and clears and disables the other three; unticking only
  // enables the three again and does not bring back their earlier ticks.
  QCheckBox* rdt = Check("CB_RDT");
  // One variable serves two decisions: up to the speed controls it is just the RDT tick, and
  // further down it also takes in whether the RDT box is enabled, for the Button_RDTSet state.
  bool r = true;
  if (rdt->isChecked()) {
    Check("CB_ProgramIsp")->setChecked(true);
    for (const char* name : {"CheckBox_QC", "CheckBox_DoCopyCompare", "CheckBox_KeepRDTResult"}) {
      Check(name)->setChecked(false);
      Enable(name, false);
    }
  } else {
    r = false;
    for (const char* name : {"CheckBox_QC", "CheckBox_DoCopyCompare", "CheckBox_KeepRDTResult"}) Enable(name, true);
  }
  if (settings_.EnCheckProgTime != 0) {
    Check("CheckBox_TestWritePerformance")->setChecked(r);
    // Called directly so that the record and the requirement box follow even when the tick already
    // had this value, in which case setChecked sends no signal.
    CheckBox_TestWritePerformanceClick();
    for (const char* name :
         {"CheckBox_TestWritePerformance", "Label_MinSpeed", "Edit_WritePerformanceRequire", "Label_MBPerSecond"})
      Control(name)->setVisible(r);
  }
  // Comes after the speed controls on purpose: their visibility follows the tick alone, while the
  // button also has to stay closed on a locked page with RDT ticked.
  if (!platform::IsOwnEnabled(rdt)) r = false;
  Enable("Button_RDTSet", r);
}

void ParameterPage::CB_ProgramIspClick() {
  // Keeps the rule of CB_RDTClick from the other side: RDT cannot stay ticked without ISP
  // programming. Ticking the ISP box again does not bring RDT back.
  if (!Check("CB_ProgramIsp")->isChecked()) Check("CB_RDT")->setChecked(false);
}

void ParameterPage::CB_DownloadSPIClick() {
  // Ticking clears pretest and ISP programming; unticking sets both, whatever they were before.
  const bool spiOnly = Check("CB_DownloadSPI")->isChecked();
  Check("CB_DoPretest")->setChecked(!spiOnly);
  Check("CB_ProgramIsp")->setChecked(!spiOnly);
}

void ParameterPage::CheckBox_QCClick() {
  // Takes back a tick made while RDT is on. ParameterItemEnableOrNot also calls this right after
  // enabling the box, which closes it again if RDT is ticked.
  if (!Check("CB_RDT")->isChecked()) return;
  Check("CheckBox_QC")->setChecked(false);
  Enable("CheckBox_QC", false);
}

void ParameterPage::CheckBox_KeepRDTResultClick() {
  if (!Check("CB_RDT")->isChecked()) return;
  Check("CheckBox_KeepRDTResult")->setChecked(false);
  Enable("CheckBox_KeepRDTResult", false);
}

void ParameterPage::CheckBox_DoCopyCompareClick() {
  if (Check("CB_RDT")->isChecked()) {
    Check("CheckBox_DoCopyCompare")->setChecked(false);
    Enable("CheckBox_DoCopyCompare", false);
  }
  // Read after the RDT guard, so with RDT ticked the option is already cleared and disabled, d is
  // false and all the copy-compare controls close with it.
  const bool d = TickedAndEnabled("CheckBox_DoCopyCompare");
  for (const char* name : {"CheckBox_CCCleanCopyCompare", "ComboBox_CCPattern", "Label_CCPattern",
                           "RadioButton_CCRangeByMB", "RadioButton_CCRangeByPercent", "TrackBar_CCRangeByMB",
                           "TrackBar_CCRangeByPercent", "Label_CCRangeByMB", "Label_CCRangeByPercent"})
    Enable(name, d);
}

void ParameterPage::RadioButton_CCRangeByPercentClick() {
  // Acts only for the button that is on. If clearing the other button below sets off that button's
  // rule, the same guard there ends it at once, so the two rules cannot undo each other.
  if (!Radio("RadioButton_CCRangeByPercent")->isChecked()) return;
  Radio("RadioButton_CCRangeByMB")->setChecked(false);
  Enable("TrackBar_CCRangeByMB", false);
  Enable("Label_CCRangeByMB", false);
  Radio("RadioButton_CCRangeByPercent")->setChecked(true);
  Enable("TrackBar_CCRangeByPercent", true);
  Enable("Label_CCRangeByPercent", true);
}

void ParameterPage::RadioButton_CCRangeByMBClick() {
  if (!Radio("RadioButton_CCRangeByMB")->isChecked()) return;
  Radio("RadioButton_CCRangeByPercent")->setChecked(false);
  Enable("TrackBar_CCRangeByPercent", false);
  Enable("Label_CCRangeByPercent", false);
  Radio("RadioButton_CCRangeByMB")->setChecked(true);
  Enable("TrackBar_CCRangeByMB", true);
  Enable("Label_CCRangeByMB", true);
}

void ParameterPage::TrackBar_CCRangeByPercentChange() {
  // The number is padded to three places and the doubled percent sign prints one: 5 gives "  5 %"
  // and 100 gives "100 %".
  Label("Label_CCRangeByPercent")->setText(QString::fromStdString(platform::Format("%3d %%", Bar("TrackBar_CCRangeByPercent")->value())));
}

void ParameterPage::TrackBar_CCRangeByMBChange() {
  Label("Label_CCRangeByMB")->setText(QString::fromStdString(platform::Format("%d MB", Bar("TrackBar_CCRangeByMB")->value())));
}

void ParameterPage::CheckBox_TestWritePerformanceClick() {
  const bool t = Check("CheckBox_TestWritePerformance")->isChecked();
  QLineEdit* require = Edit("Edit_WritePerformanceRequire");
  QPalette palette = require->palette();
  palette.setColor(QPalette::Base, t ? QApplication::palette().color(QPalette::HighlightedText)
                                     : QApplication::palette("QMenu").color(QPalette::Window));
  require->setPalette(palette);
  // The record follows the tick right away here, without waiting for UpdateParameterFromPageUI.
  record_.TestWritePerformance = t ? 1 : 0;
  // Goes by the tick alone, so on a locked page ParameterItemEnableOrNot has to set this box once
  // more after calling the rule.
  require->setEnabled(t);
}

void ParameterPage::ComboBox_SmartTemperatureChange() {
  QComboBox* list = Combo("ComboBox_SmartTemperature");
  // A disabled list leaves the value box as it is, so a locked page stays locked. When the list is
  // enabled, only its second entry, index 1, opens the value box.
  if (!platform::IsOwnEnabled(list)) return;
  Enable("Edit_SmartTemperatureValue", list->currentIndex() == 1);
}

void ParameterPage::CheckBox_DownloadKXMPISPClick() {
  if (settings_.Tavisk == 0 || settings_.ShowDoNotPowerOff != 0) return;
  // A run that only loads the KX MPISP leaves the ports powered at its end.
  host_->SetDoNotPowerOffFlag(Check("CheckBox_DownloadKXMPISP")->isChecked() && !Check("CB_DoPretest")->isChecked() &&
                              !Check("CB_ProgramIsp")->isChecked());
}

void ParameterPage::CB_FormatClick() {
  const bool ticked = Check("CB_Format")->isChecked();
  for (const char* name : {"RB_FAT32", "RB_NTFS", "RB_exFAT"}) Enable(name, ticked);
}

// ---------------------------------------------------------------- mag table

void ParameterPage::BTN_LoadMagTableClick() {
  // The tables live in "RDT File"; the run looks a table up there by its name alone.
  const std::filesystem::path folder = platform::ProgramFolder() / "RDT File";
  std::optional<std::string> chosen;
  // A callable set in chooseMagTableFile takes the place of the dialog. Either way an empty result
  // means nothing was chosen, and both the text and its tooltip stay as they were.
  if (chooseMagTableFile) {
    chosen = chooseMagTableFile(folder);
  } else {
    QFileDialog dialog(this);
    dialog.setObjectName("OpenDialogMagTable");
    dialog.setDefaultSuffix("bin");
    dialog.setNameFilter("bin (*.bin)");
    dialog.setDirectory(QString::fromStdString(folder.string()));
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
      chosen = dialog.selectedFiles().front().toStdString();
  }
  if (!chosen) return;
  // Looks for the last slash or backslash, so both path styles work: "RDT File/a.bin" becomes
  // "a.bin", and a name without a separator is kept whole.
  const std::size_t sep = chosen->find_last_of("/\\");
  const QString name = QString::fromStdString(sep == std::string::npos ? *chosen : chosen->substr(sep + 1));
  Edit("EDT_MagTableFile")->setText(name);
  Edit("EDT_MagTableFile")->setToolTip(name);
}

// ---------------------------------------------------------------- save-time check, password

bool ParameterPage::CheckFlashClockSupport() {
  // The check reads the record and not the controls, so the page has to be copied into the record
  // first for the current choices to be judged.
  const ConfigRecord& r = record_;
  if (r.FlashClock >= kFirstClockAbove325) {
    for (const char* maker : kSlowClockMakers) {
      // A case-sensitive search anywhere in the part name. The first maker found in table order is
      // the one named in the warning; a part that contains none of them passes at any clock.
      if (r.FlashPartNum.find(maker) == std::string::npos) continue;
      platform::ShowWarning(std::string(maker) +
                            " flash cannot support Flash Clock > 325Mhz, please select other setting!");
      refusedSave_ = true;  // the record now holds what the check refused
      return false;
    }
  }
  // The same Tavisk condition decides in UpdateParameterFromPageUI whether the value is taken from
  // the page at all.
  if (settings_.ShowSmartTemperature != 0 && settings_.Tavisk == 0) {
    // A value that is no whole number ("5x", "1e2") is refused like one out of range: the
    // image builder would refuse it at the next start.
    const std::optional<std::int32_t> value = ParseWholeNumber(r.SmartTemperatureValue);
    // 0 and 100 pass, -1 and 101 are refused. The test for an empty result has to come first,
    // since the comparisons read the value.
    if (!value || *value > 100 || *value < 0) {
      platform::ShowWarning("Smart Temperature Value Must be 0~100, Please Modify Setting!");
      refusedSave_ = true;
      return false;
    }
  }
  return true;
}

void ParameterPage::BTN_EditConfigClick() {
  // Tested before the password is asked for, so nobody enters it for an unlock that the run would
  // turn down.
  if (runGoing_) return;
  if (CheckPasswordCorrect(*FM_Password)) ParameterItemEnableOrNot(true);
}

// ---------------------------------------------------------------- the run

void ParameterPage::SetRunGoing(bool going) {
  // Has to be set before the lock call below, which reads it to refuse an unlock and to set the
  // state of BTN_EditConfig.
  runGoing_ = going;
  if (going) {
    ParameterItemEnableOrNot(false);
  } else {
    // The end of a run does not unlock the page; it only opens the button, so editing again takes
    // the password.
    Enable("BTN_EditConfig", true);
  }
}

bool ParameterPage::SaveConfigAfterRun() {
  if (configList_ == nullptr) return false;
  if (!HasUnsavedEdits()) return configList_->SaveAfterRun();

  // The page holds edits no Save has checked: store the configuration as its file holds
  // it, with the begin serial the run advanced, so that no serial number is given out
  // twice.
  const std::filesystem::path path = configList_->LoadedPath();
  ConfigRecord asLoaded = record_;  // fields the file does not hold stay as the run left them
  // The file is read into the copy, so a failed load or save leaves record_ as the run left it.
  if (path.empty() || !LoadConfigFile(path, asLoaded, settings_)) {
    platform::ShowError("The configuration was not saved after the run: its file could not be read.");
    return false;
  }
  const std::string begin = Edit("EDT_SNStart")->text().toLatin1().toStdString();
  asLoaded.SERIALBEGIN = begin.substr(0, 31);  // the field's 32 bytes with the terminator
  if (!SaveConfig(path, asLoaded, settings_)) return false;
  // Taken over only once the file is written. The boxes are not refilled here, so the unsaved
  // edits remain visible on the page.
  record_ = asLoaded;
  platform::ShowWarning(
      "The parameter page held changes that were not saved, so they were not stored after the run.\r\n"
      "The configuration was saved as it was loaded, with the next serial number.");
  return true;
}

}  // namespace vorlane::config
