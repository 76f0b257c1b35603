// The station options of System.ini applied to the window, the option boxes that write
// them back, and the configuration taken from another folder.
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

#include "app/hostlink/TcpClientLink.h"
#include "app/window/About.h"
#include "app/window/MainForm.h"
#include "config/pages/ClearSmartTool.h"
#include "config/SystemIni.h"
#include "platform/IniFile.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace vorlane::app {
namespace {

// Returns a reference, not a copy, so an assignment through it changes the station's settings
// record itself; saving to System.ini is a separate step.
config::SystemIni& Settings() { return config::SystemIniRecord(); }

// Ties each option to the object name its check box got in BuildWindow. ConnectOptionBoxes and
// StationOptionClick look the boxes up by these strings, so a box renamed in one place only is no
// longer found.
const char* BoxOf(config::StationOption option) {
  switch (option) {
    case config::StationOption::SaveLogFile: return "CB_EnableLog";
    case config::StationOption::DoNotPowerOff: return "CB_DoNotPowerOff";
    case config::StationOption::DoClearSmart: return "CheckBox_ClearSmart";
    // The spelling "Diver" matches the name the main page gives this box; correcting it here alone
    // would break the lookup.
    case config::StationOption::UseInboxDriver: return "CheckBox_SupportInboxDiver";
    case config::StationOption::DoEraseSysBlock: return "CheckBox_EraseSysBlock";
    case config::StationOption::OnlyCheckB1xSameGrade: return "CheckBox_OnlyCheckIfSameGrade";
  }
  return "";
}

// The file name of a chosen path without folder and without its last extension.
std::string NameWithoutLastExtension(const std::string& path) {
  // Both separators count. For "C:\cfg\a.b.ini" the part after the last one is "a.b.ini", and
  // cutting at its last dot leaves "a.b". A path that ends in a separator yields an empty name,
  // which Button_LoadConfigFileClick refuses.
  const std::size_t sep = path.find_last_of("/\\");
  std::string file = sep == std::string::npos ? path : path.substr(sep + 1);
  const std::size_t dot = file.rfind('.');
  // A dot in first place is kept, so ".ini" stays ".ini" instead of becoming empty.
  if (dot != std::string::npos && dot > 0) file.resize(dot);
  return file;
}

// A configuration that cannot be taken from outside: one box, the cause (its text ends
// with a line break) first, then the refusal.
void ShowLoadConfigFromFail(const std::string& cause) { platform::ShowError(cause + "Load Config From Fail"); }

}  // namespace

// Wires the controls to their handlers. They are found by object name, so BuildWindow has to have
// made them before this runs.
void TMainForm::ConnectOptionBoxes() {
  for (config::StationOption option :
       {config::StationOption::SaveLogFile, config::StationOption::DoNotPowerOff, config::StationOption::DoClearSmart,
        config::StationOption::UseInboxDriver, config::StationOption::DoEraseSysBlock,
        config::StationOption::OnlyCheckB1xSameGrade}) {
    // toggled also fires when code changes the tick, not just on a click. Once this is connected,
    // a setChecked that changes a box's state runs StationOptionClick as well.
    connect(Find<QCheckBox>(BoxOf(option)), &QCheckBox::toggled, this,
            [this, option](bool ticked) { StationOptionClick(option, ticked); });
  }
  connect(Find<QCheckBox>("CheckBox_LoadConfigFrom"), &QCheckBox::toggled, this,
          [this](bool ticked) { CheckBox_LoadConfigFromClick(ticked); });
  connect(Find<QPushButton>("Button_LoadConfigFile"), &QPushButton::clicked, this,
          [this] { Button_LoadConfigFileClick(); });
  // activated comes only from a choice by the user, so refilling the list or setting its index in
  // code does not run the handler.
  connect(CMB_ConfigList, &QComboBox::activated, this, [this] { CMB_ConfigListChange(); });
  // currentChanged also fires when code moves or selects tabs; ZEPMPModePageInit raises
  // pageChangeByCode_ around such steps.
  connect(PC_Main, &QTabWidget::currentChanged, this, [this] { PC_MainChange(); });
  connect(Find<QToolButton>("SBT_ScanDevice"), &QToolButton::clicked, this, [this] { BTN_InitSystemHddClick(); });
  connect(Find<QPushButton>("BTN_FixPort"), &QPushButton::clicked, this, [this] { BTN_FixPortClick(); });
  connect(Find<QPushButton>("BTN_MultiDeviceStart"), &QPushButton::clicked, this,
          [this] { BTN_MultiDeviceStartClick(); });
  connect(MI_About, &QAction::triggered, this, [this] { FM_About->exec(); });
  ConnectStationControls();
  for (int p = 0; p < kSlotCount; ++p) {
    PortPanelWidgets& w = panels_[static_cast<std::size_t>(p)];
    // The port's button and its check box lead to the same handler with the same zero-based port.
    // clicked, unlike toggled, stays silent on setChecked, so code can bring one in line with the
    // other without calling the handler again.
    connect(w.SBT_Device, &QToolButton::clicked, this, [this, p](bool down) { PortButtonClicked(p, down); });
    connect(w.CB_Device, &QCheckBox::clicked, this, [this, p](bool checked) { PortButtonClicked(p, checked); });
  }
}

// Takes a changed option box into the settings through SetStationOption, then unticks the boxes of
// the run modes that this choice rules out.
void TMainForm::StationOptionClick(config::StationOption option, bool ticked) {
  // The run state holds its own copy of this one option, so both have to change together.
  if (option == config::StationOption::DoNotPowerOff) runState_->DoNotPowerOffFlag = ticked ? 1 : 0;
  // The callback does something for UseInboxDriver only: it starts the same device scan as the
  // Scan Device button. SetStationOption decides when to call it.
  config::SetStationOption(Settings(), option, ticked, [this, option] {
    if (option == config::StationOption::UseInboxDriver) BTN_InitSystemHddClick();
  });
  // Unticking a box that was ticked emits toggled, so with the boxes connected the cleared mode
  // passes through this method too and its own setting is updated.
  for (config::StationOption other : config::RunModesClearedBy(option, ticked)) Find<QCheckBox>(BoxOf(other))->setChecked(false);
}

// Brings the window in line with the settings record and also corrects the record: some options
// are set to 0 while their box is not offered, and ForceCutOffTimeOut gets a usable value. Those
// assignments change the record in memory and do not write System.ini themselves.
void TMainForm::DependSystemIniToUpdateUIorOption() {
  config::SystemIni& s = Settings();
  auto show = [this](std::initializer_list<const char*> names, bool visible) {
    for (const char* name : names) ShowControl(name, visible);
  };
  // A name without a check box is skipped silently.
  auto tick = [this](const char* name, bool ticked) {
    if (auto* box = Find<QCheckBox>(name)) box->setChecked(ticked);
  };
  // The debug groups lie to the right of kClientWidth, so showing one without widening the window
  // would leave it out of sight.
  if (s.ShowTesterDebug != 0) {
    SetClientWidth(kDebugClientWidth);
    show({"GroupBox_TesterDebugSection"}, true);
  }
  if (s.SaveLogFile != 0) tick("CB_EnableLog", true);
  if (s.ShowOneSlotTesterDebug != 0) {
    SetClientWidth(kDebugClientWidth);
    show({"GroupBox_OneSlot771Tester"}, true);
  }
  show({"CB_DoNotPowerOff"}, s.ShowDoNotPowerOff != 0);
  show({"Button_ShowBarcodeInput"}, s.ENABLEBARCODE != 0 || s.AutoBarCode != 0);
  show({"CheckBox_RepeatMP"}, s.ShowRepeatMP != 0);
  show({"CB_DisableTranAdj"}, s.ShowDisableTranAdj != 0);
  show({"GroupBoxCHCEMap"}, s.ShowCHCEMap != 0);
  show({"Label_SpareRatio", "ComboBox_SpareRatio", "Label_PCIeSpeed", "ComboBox_PCIeSpeed", "ComboBox_PCIeLane",
        "Label_IEEE", "Edit_IEEE", "GroupBox_CID"},
       s.ShowMostUsedCID != 0);
  show({"Button_FWAuthentication", "CB_EnFWAuthentication"}, s.FWAuthentication != 0);
  // This can only hide the box; with the setting at 0 its visibility stays as it was.
  if (s.ReadRDTThenPowerOff != 0) show({"CheckBox_RDTResultSaveAll"}, false);
  show({"CheckBox_StopTestTester", "Button_TestTester", "Button_TestRDTPowerOnOff"}, s.ShowTestTester != 0);
  // Either setting is enough to offer the box, and only then is a remembered DoClearSmart ticked.
  if (s.ENABLECLEARSMARTFEATURE != 0 || s.ENABLECLEARSMARTTOOL != 0) {
    show({"CheckBox_ClearSmart"}, true);
    if (s.DoClearSmart != 0) tick("CheckBox_ClearSmart", true);
  } else {
    show({"CheckBox_ClearSmart"}, false);
    // Without the box the operator could not switch the option off, so a value left from earlier
    // must not stay in force.
    s.DoClearSmart = 0;
  }
  // The test is the other way round here: the box shows while EnProductionMode is 0.
  show({"CB_ChkRDTMode"}, s.EnProductionMode == 0);
  if (s.ShowOneButtonShowRDTResult != 0 || s.QuendrixMPMode != 0) {
    auto* oneButton = Find<QPushButton>("Button_OneButtonRDTResult");
    oneButton->show();
    oneButton->move(oneButton->x(), 570);
    show({"GroupBox_PCIeTesterPowerRDTPage", "CheckBox_RDTResultSaveAll", "Button_SaveRDTResult", "Button_ShowRDTResult"},
         false);
    if (s.ForceCutOffTimeOut == 0) {
      s.ForceCutOffTimeOut = 60;
    } else if (s.ForceCutOffTimeOut < 30) {
      s.ForceCutOffTimeOut = 40;
    }
  } else {
    show({"Button_OneButtonRDTResult"}, false);
    // 0 stands for no value given and becomes 160; any other value below 40 is raised to 40. So 25
    // becomes 40, while 90 stays 90.
    if (s.ForceCutOffTimeOut == 0) {
      s.ForceCutOffTimeOut = 160;
    } else if (s.ForceCutOffTimeOut < 40) {
      s.ForceCutOffTimeOut = 40;
    }
  }
  if (s.EnCheckProgTime != 0) {
    show({"CheckBox_TestWritePerformance", "Label_MinSpeed", "Edit_WritePerformanceRequire", "Label_MBPerSecond"}, true);
    tick("CheckBox_TestWritePerformance", true);
  } else {
    show({"CheckBox_TestWritePerformance", "Label_MinSpeed", "Edit_WritePerformanceRequire", "Label_MBPerSecond"}, false);
  }
  show({"Label_ScanBadCount", "ComboBox_ScanBadCount"}, s.ShowScanBadCount != 0);
  if (s.ShowUseInboxDriver != 0) {
    show({"CheckBox_SupportInboxDiver"}, true);
    auto* box = Find<QCheckBox>("CheckBox_SupportInboxDiver");
    box->setChecked(s.UseInboxDriver != 0);
    // setChecked emits nothing when the box already has that state, so the option is applied by a
    // direct call as well.
    StationOptionClick(config::StationOption::UseInboxDriver, box->isChecked());
  } else {
    show({"CheckBox_SupportInboxDiver"}, false);
    s.UseInboxDriver = 0;
  }
  show({"Button_FFU"}, s.ShowFFU != 0);
  show({"CheckBox_CheckPCIeLane"}, s.ShowCheckPCIeLane != 0);
  show({"CB_DownloadSPI"}, s.ShowDownloadSPI != 0);
  show({"CheckBox_Enable4KChunk"}, s.Show4KChunk != 0);
  show({"CheckBox_ModifyISPCID"}, s.ShowModifyISPCID != 0);
  if (s.ShowModifyISPCID == 0) {
    if (auto* cid = Find<QGroupBox>("GroupBox_CID")) cid->setTitle("CID(Lightswitch) Setting");
  }
  show({"CheckBox_DisableHMB"}, s.ShowDisableHMB != 0);
  show({"CheckBox_EnableNameSpace"}, s.ShowMultiNameSpace != 0);
  // There is no else branch: with Tavisk at 0 these controls keep the visibility they were built
  // with.
  if (s.Tavisk != 0) {
    show({"CheckBox_DownloadKXMPISP", "CheckBox_WatchDog", "CheckBox_BackgroundGC", "CheckBox_CacheRead",
          "CheckBox_CacheProgram", "CheckBox_ReadScrub", "Label_ASIC_Level_SD", "ComboBox_ASIC_Level_SD"},
         true);
  }
  show({"Label_SmartTemperature", "ComboBox_SmartTemperature", "Edit_SmartTemperatureValue",
        "Label_SmartTemperatureRange"},
       s.ShowSmartTemperature != 0);
  // The link is set up only when the network option is on, so tcpLink_ has to exist by then.
  if (s.ENABLENETCONNECT != 0) {
    TCPIPInit();
    show({"GroupBox_TCPIP"}, true);
  } else {
    show({"GroupBox_TCPIP"}, false);
  }
  if (s.ShowEraseSystemBlock != 0) {
    show({"CheckBox_EraseSysBlock"}, true);
    if (s.DoEraseSysBlock != 0) tick("CheckBox_EraseSysBlock", true);
  } else {
    show({"CheckBox_EraseSysBlock"}, false);
    s.DoEraseSysBlock = 0;
  }
  if (s.ShowOnlyCheckB1xMix != 0) {
    show({"CheckBox_OnlyCheckIfSameGrade"}, true);
    if (s.OnlyCheckB1xSameGrade != 0) tick("CheckBox_OnlyCheckIfSameGrade", true);
    // The warning is shown only together with the box, and only while CheckB1xMix is 0.
    show({"Label_DoNotCheckB1xMix"}, s.CheckB1xMix == 0);
  } else {
    show({"CheckBox_OnlyCheckIfSameGrade"}, false);
    s.OnlyCheckB1xSameGrade = 0;
  }
  // The file is copied again at this point, so changes made to the source since the last copy are
  // taken over. The list is read again only if the copy succeeded; otherwise LoadConfigFromPath
  // has already shown the cause.
  if (s.IsLoadConfigFrom != 0 && LoadConfigFromPath()) configList_->LoadConfigList();
  show({"CheckBox_WholeCardSLC"}, s.ShowWholeCardSLC != 0);
  show({"Label_Beta"}, s.UseBetaDataBase != 0 || s.BetaPackage != 0);
  show({"CheckBox_ModifyVDT", "Button_SetVDT"}, s.ShowModifyVDT != 0);
  show({"CheckBox_PreCR"}, s.ShowPreCR != 0);
  show({"CheckBox_DisableODT"}, s.ShowDisableODT != 0 || s.ShowRWODTAlwaysOn != 0);
  show({"Label_OEMSecurity", "ComboBox_OEMSecurity"}, s.ShowSecurity != 0);
  show({"CheckBox_SupportRPMB"}, s.ShowSupportRPMB != 0);
  show({"CB_EnableAPSTA"}, s.ShowEnableAPSTA != 0);
  show({"BTN_FixPort"}, s.FixPortEnable != 0);
  show({"GB_FormatDisk", "CB_Format"}, s.FormatEnable != 0);
  show({"CB_MagTableFile", "EDT_MagTableFile", "BTN_LoadMagTable"}, s.ManualMagTable != 0);
}

// Decides which tabs the operator sees. Hidden tabs stay in PC_Main, so indexOf still finds their
// pages.
void TMainForm::InitPageShowOrHideOption() {
  const config::SystemIni& s = Settings();
  PC_Main->setTabVisible(PC_Main->indexOf(TS_LightSwitch), s.UseLightSwitchPage != 0);
  if (s.ZEPMPMode != 0) {
    ZEPMPModePageInit();
  } else {
    PC_Main->setTabVisible(PC_Main->indexOf(TS_KovraZEP), false);
  }
  if (s.ENABLECLEARSMARTTOOL != 0) config::ClearSmartToolInit(*this);
}

// Makes the KovraZEP page the first and current tab and hides the main page. The flag is up during
// the moves because they emit currentChanged, and it is down again before ZEPPageInit.
void TMainForm::ZEPMPModePageInit() {
  pageChangeByCode_ = true;
  const int at = PC_Main->indexOf(TS_KovraZEP);
  // removeTab forgets the caption, so it is read first. The page widget itself survives the
  // removal and can be inserted again.
  const QString caption = PC_Main->tabText(at);
  PC_Main->removeTab(at);
  PC_Main->insertTab(0, TS_KovraZEP, caption);
  PC_Main->setCurrentWidget(TS_KovraZEP);
  // Indexes are looked up anew because the insertion moved the tabs: the main page goes from 0 to
  // 1. It is hidden only after the other page has become current.
  PC_Main->setTabVisible(PC_Main->indexOf(TS_MultiDevice), false);
  PC_Main->setTabVisible(PC_Main->indexOf(TS_KovraZEP), true);
  pageChangeByCode_ = false;
  ZEPPageInit();
}

void TMainForm::UpdateClearSmartCaption() {
  // "&&" shows one '&'; the box reads "Clear Smart &" over "Unformat".
  SetSystemText(Find<QCheckBox>("CheckBox_ClearSmart"), "Clear Smart &&\r\nUnformat");
}

void TMainForm::TCPIPInit() { tcpLink_->TCPIPInit(); }

// ---------------------------------------------------------------- configuration from another folder

void TMainForm::CheckBox_LoadConfigFromClick(bool ticked) {
  // The two sources exclude each other: ticked, the file button works and the list is locked;
  // unticked, the reverse. No file is copied here, only the choice is stored, in the record and in
  // System.ini.
  Find<QPushButton>("Button_LoadConfigFile")->setEnabled(ticked);
  CMB_ConfigList->setEnabled(!ticked);
  Settings().IsLoadConfigFrom = ticked ? 1 : 0;
  config::WriteSystemIniBool("INITIAL", "IsLoadConfigFrom", ticked);
}

// Takes a configuration file from any folder: choose it, check that its path and name can be
// remembered, copy it, and only then save the choice and refresh the list and the parameter page.
// Cancelling leaves everything unchanged.
void TMainForm::Button_LoadConfigFileClick() {
  std::optional<std::string> chosen;
  // When chooseLoadConfigFile is set it replaces the dialog; an empty result counts as a cancelled
  // choice.
  if (chooseLoadConfigFile) {
    chosen = chooseLoadConfigFile();
  } else {
    QFileDialog dialog(this);
    dialog.setObjectName("LoadConfigOpenDialog");
    dialog.setDefaultSuffix("ini");
    dialog.setNameFilters({"ini (*.ini)", "*.* (*)"});
    dialog.setDirectory(QString::fromStdString(platform::ProgramFolder().string()));
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
      chosen = QFile::encodeName(dialog.selectedFiles().front()).toStdString();
  }
  if (!chosen) return;
  // A path of exactly kConfigFromPathMax bytes is still accepted.
  if (chosen->size() > config::kConfigFromPathMax) {
    // A cut path would name another file.
    ShowLoadConfigFromFail(platform::Format("The path %s is longer than %zu characters.\r\n", chosen->c_str(),
                                            config::kConfigFromPathMax));
    return;
  }
  const std::string name = NameWithoutLastExtension(*chosen);
  // System.ini gives back what it was given only for names without blanks at their ends,
  // enclosing quotes or line breaks: any other name would be remembered as another file.
  if (name.empty() || !platform::IniFile::KeepsValue(name) || !platform::IniFile::KeepsValue(*chosen)) {
    ShowLoadConfigFromFail(platform::Format(
        "The file name \"%s\" cannot be kept in System.ini (it is empty, begins or ends with a blank, is "
        "enclosed in quotes or holds a line break). Please rename the file.\r\n",
        chosen->c_str()));
    return;
  }
  config::SystemIni& s = Settings();
  Find<QLineEdit>("Edit_ConfigPath")->setText(QString::fromUtf8(chosen->data(), static_cast<qsizetype>(chosen->size())));
  // A full copy, taken before the new values go in, because LoadConfigFromPath reads path and name
  // from the record itself. If the copy fails, the three fields changed here are put back from it.
  const config::SystemIni before = s;
  s.IsLoadConfigFrom = Find<QCheckBox>("CheckBox_LoadConfigFrom")->isChecked() ? 1 : 0;
  s.ConfigFromPath = *chosen;
  s.LoadConfigName = name;
  // System.ini is told only once the copy is there: a file that cannot be copied must not
  // be copied again (and fail again) at every later start.
  if (!LoadConfigFromPath()) {
    s.IsLoadConfigFrom = before.IsLoadConfigFrom;
    s.ConfigFromPath = before.ConfigFromPath;
    s.LoadConfigName = before.LoadConfigName;
    return;
  }
  config::WriteSystemIniBool("INITIAL", "IsLoadConfigFrom", s.IsLoadConfigFrom != 0);
  config::WriteSystemIniString("INITIAL", "LoadConfigName", s.LoadConfigName);
  config::WriteSystemIniString("INITIAL", "ConfigFromPath", s.ConfigFromPath);
  // The list is read after the copy so that it can include the new file, and the parameter page is
  // refreshed after that.
  configList_->LoadConfigList();
  UpdateParameterPageUI();
}

// Copies ConfigFromPath into the Config folder and makes it the current configuration by writing
// IniName. On failure it shows the cause, leaves IniName alone and returns false.
bool TMainForm::LoadConfigFromPath() {
  config::SystemIni& s = Settings();
  // The copy lands in Config under a name that is one plain path component.
  const std::string name = platform::SafePathComponent(s.LoadConfigName);
  const std::filesystem::path target = config::ConfigFilePath(name);
  std::error_code ec;
  // An empty path is turned into a "no such file" error, which skips the comparison and the copy
  // and ends in the same message as a failed copy.
  if (s.ConfigFromPath.empty()) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  // A file chosen in the Config folder itself is already where the copy would put it.
  std::error_code same;
  // The comparison has its own error code: if it fails, for instance because the target does not
  // exist yet, the result is false and the copy goes ahead without ec being touched.
  const bool alreadyThere = !ec && std::filesystem::equivalent(s.ConfigFromPath, target, same);
  // An earlier copy of the same name is overwritten. A file is not copied onto itself, since
  // copy_file reports that as an error.
  if (!ec && !alreadyThere)
    std::filesystem::copy_file(s.ConfigFromPath, target, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    ShowLoadConfigFromFail(platform::Format("Can't copy file from %s to %s, s32ErrorCode = %d\r\n",
                                            s.ConfigFromPath.c_str(), target.string().c_str(), ec.value()));
    return false;
  }
  // Stores the adjusted name, not LoadConfigName, because that is the name the file has in Config.
  config::WriteSystemIniString("INITIAL", "IniName", name);
  return true;
}

}  // namespace vorlane::app
