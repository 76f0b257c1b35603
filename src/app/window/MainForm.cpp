#include "app/window/MainForm.h"
#include "app/window/PortPanelView.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "app/hostlink/SerialLink.h"
#include "app/hostlink/TcpClientLink.h"
#include "app/power/StationPower.h"
#include "app/window/About.h"
#include "inspection/pages/IDTablePage.h"
#include "inspection/pages/RDTResultPage.h"
#include "production/pages/ChangeDeviceDialog.h"
#include "config/SystemIni.h"
#include "config/pages/FWAuthenticationDialog.h"
#include "config/pages/LightSwitchPage.h"
#include "config/pages/ManualDrivingDialog.h"
#include "config/pages/RDTSettingDialog.h"
#include "config/pages/VDTSettingDialog.h"
#include "device/binding/VendorDll.h"
#include "app/power/PowerTexts.h"
#include "device/tester/SwitchDriver.h"
#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "platform/Files.h"
#include "platform/Messages.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace vorlane::app {
namespace {

// How long the window's destruction waits for given-up workers before it leaves them the
// run state and the libraries.
constexpr std::uint32_t kCloseAbandonedWaitMs = 2000;

config::SystemIni& Settings() { return config::SystemIniRecord(); }

// A configuration name from the command line names a file inside Config and nothing else.
bool IsPlainConfigName(const std::string& name) {
  return !name.empty() && name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos;
}

}  // namespace

void SetSystemText(QWidget* widget, const std::string& text) {
  widget->setProperty("systemText", QString::fromStdString(text));
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // "\r\n", "\n\r" and a lone "\r" or "\n" are one line break each.
      const char next = i + 1 < text.size() ? text[i + 1] : '\0';
      if ((next == '\r' || next == '\n') && next != c) ++i;
      shown += '\n';
    } else {
      shown += c;
    }
  }
  QString display = QString::fromStdString(shown);
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    // The system's texts double an ampersand to show one, as a button's caption does;
    // a label has no mnemonic and would show both.
    label->setText(display.replace(QStringLiteral("&&"), QStringLiteral("&")));
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(display);
  }
}

std::string SystemText(const QWidget* widget) { return widget->property("systemText").toString().toStdString(); }

TMainForm::TMainForm(const CommandLine& commandLine, QWidget* parent)
    : QMainWindow(parent), ports_(std::make_unique<StationPorts>()),
      runState_(std::make_unique<production::RunState>()) {
  BuildWindow();
  CreateStationControl();
  BuildRunControls();
  configList_ = std::make_unique<config::ConfigList>(*this, record_, Settings());
  FM_About = std::make_unique<TFM_About>(this);
  ConnectOptionBoxes();
  qApp->installEventFilter(this);

  // The constructor's steps.
  resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
  Step("settings");
  config::ReadSystemIni();
  production::ResetRunState(*runState_, config::SystemIniRecord());
  CreateSettingsDialogs();
  // The run state this window keeps; the per-port run records belong to the run control.
  record_ = config::ConfigRecord{};
  device::OmbrivaneDllVersionText().fill(0);
  device::VorlaneVersionText().fill(0);
  platform::MakeLogFolders();
  GetCommandLineParameter(commandLine);
  if (!closeAtFirstShow_) FormCreate();
}

void TMainForm::UpdateSlotLinks() {
  const SlotMap& map = ports_->Map();
  for (std::size_t i = 0; i < slotLinks_.size(); ++i) {
    slotLinks_[i].Controller = map.entries[i].controller;
    slotLinks_[i].DriveNumber = map.entries[i].driveNumber;
    slotLinks_[i].Disk = map.entries[i].disk;
  }
}

TMainForm::~TMainForm() {
  qApp->removeEventFilter(this);
  // A window destroyed during a run ends the run first, as a close does: its workers
  // call the libraries freed below.
  if (ports_->RunGoing()) EndRunForClose();
  // A worker given up while its drive still hangs uses the run state and the libraries
  // until its body ends: both are left to it rather than destroyed or unloaded under it
  // (its thread keeps the process's libraries mapped until the process ends).
  if (runState_->WaitForAbandonedWorkers(kCloseAbandonedWaitMs)) {
    // A window destroyed without being closed still gives the libraries back.
    device::FreeVendorDlls();
  } else {
    platform::DebugPrintf("[Vorlane]%d given-up workers still run; their run state and libraries are left to them\n",
                          runState_->AbandonedWorkers());
    static_cast<void>(runState_.release());
  }
}

QRect TMainForm::ClientRect() const {
  const int top = menuBar()->isVisible() ? menuBar()->height() : 0;
  return QRect(0, top, width(), height() - top);
}

void TMainForm::Step(const std::string& name) {
  startUpSteps_.push_back(name);
  platform::DebugPrintf("[Vorlane]Start-up: %s\n", name.c_str());
}

void TMainForm::GetCommandLineParameter(const CommandLine& commandLine) {
  Step("command line");
  if (!commandLine.unattended) return;
  autoRunMode_ = true;
  const std::string& name = commandLine.unattendedConfig;
  const platform::ConfigFileState state =
      IsPlainConfigName(name) ? platform::CheckConfigFile(name) : platform::ConfigFileState::Missing;
  if (state != platform::ConfigFileState::Readable) {
    // A file that is there but cannot be read asks for another mend than a missing one.
    platform::ShowError(state == platform::ConfigFileState::Unreadable
                            ? platform::Format("Error!The %s file in ./Config cannot be read\r\n", name.c_str())
                            : platform::Format("Error!There is no %s file in ./Config\r\n", name.c_str()));
    closeAtFirstShow_ = true;
    return;
  }
  config::SaveIniNameToSystemIni((platform::ProgramFolder() / name).string());
  noCloseFlag_ = commandLine.noClose;
}

void TMainForm::FormCreate() {
  firstShowDone_ = false;
  SetActivePage(TS_MultiDevice);
  config::SystemIni& s = Settings();
  const device::VendorDllSwitches switches = config::VendorDllSwitchesOf(s);
  Step("libraries");
  if (device::LoadVendorDlls(switches, s.RomCodeTagBound) == 0) vendorLibraryLoadFailed_ = true;
  Step("title");
  device::ChangeMPTitleDependOnOption(*this, switches);
  // The parameter page's option lists, the daily report's name and the pass/fail
  // counters come with the parameter page and the run control.
  parameterPage_->SetHost(this);
  parameterPage_->SetConfigList(configList_.get());
  parameterPage_->ParameterPageInit();
  RunControlCreate();
  Step("station options");
  DependSystemIniToUpdateUIorOption();
  InitPageShowOrHideOption();
  UpdateClearSmartCaption();
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TMainForm::FormShow() {
  if (vendorLibraryLoadFailed_ || closeAtFirstShow_) {
    // An unattended run cannot start without its libraries either.
    if (autoRunMode_) unattendedRunRefused_ = true;
    // Closed from the event loop, so that the application ends with it.
    QTimer::singleShot(0, this, [this] { close(); });
    return;
  }
  if (!firstShowDone_) FirstShowSteps();
  UnlockMainPanel();
  if (autoRunMode_) {
    if (ports_->Map().SelectedSlotMask != 0) {
      BTN_MultiDeviceStartClick();
      // A start that was refused leaves nothing to wait for: the program ends, and says
      // so by its exit status. A run that started and was cut by a close served inside
      // the start's waits has its own status.
      if (!ports_->RunGoing() && !unattendedRunCut_) {
        platform::DebugPrintf("[Vorlane]The unattended run did not start; the program ends\n");
        unattendedRunRefused_ = true;
        QTimer::singleShot(0, this, [this] { close(); });
      }
    } else {
      platform::ShowError("There is no device!It will close AP!");
      unattendedRunRefused_ = true;
      config::SaveIniNameToSystemIni("Default.ini");
      QTimer::singleShot(0, this, [this] { close(); });
    }
  }
  // The host's commands that came during the start-up, now that the ports are mapped.
  serialLink_->ServeWaitingCommands();
}

void TMainForm::FirstShowSteps() {
  SlotMap& map = ports_->Map();
  map.SelectedSlotMask = 0;
  map.CurrentSlotMask = 0;
  power_->SetOneSlotTesterMode(false);

  Step("configuration list");
  configList_->LoadConfigList();
  UpdateParameterPageUI();

  Step("switch driver removed");
  device::UninstallSwitchDriver();
  Step("tester unit");
  device::DetectTesterBoards();

  Step("scan");
  if (ports_->ScanAndMapSlots(Settings().UseInboxDriver != 0) > 0) ShowTesterType();
  SetDeviceButtonGroups();
  RefreshDevicePanels();
  UpdateSlotLinks();

  if (!device::IsSwitchDriverReady()) {
    Step("power labels");
    // The station page's power group switches the same tester as the main page's.
    const auto setTitles = [this](std::string_view title) {
      for (const char* name : {"GroupBox_PCIeTesterPower", "GroupBox_PCIeTesterPowerRDTPage", "GroupBox_ZEPTesterPower"})
        Find<QGroupBox>(name)->setTitle(QString::fromLatin1(title.data(), static_cast<qsizetype>(title.size())));
    };
    if (Settings().ForceShowPowerOnOff != 0) {
      Find<QPushButton>("BTN_PowerOff")->setEnabled(true);
      Find<QPushButton>("Button_PowerOffRDTPage")->setEnabled(true);
    } else if (ports_->UsbBridgeMode()) {
      setTitles(power_text::kUsbBridgeTesterPower);
    } else {
      setTitles(power_text::kPcieTesterPower);
      Find<QPushButton>("BTN_PowerOff")->setEnabled(false);
      Find<QPushButton>("Button_PowerOffRDTPage")->setEnabled(false);
    }
    FindOneSlotPowerBoards();
  }

  Step("port records");
  for (int p = 0; p < kSlotCount; ++p) {
    const auto i = static_cast<std::size_t>(p);
    portViews_[i] = std::make_unique<PortPanelView>(panels_[i], [this] { return OnMainPage(); });
    runState_->Views[i] = portViews_[i].get();
  }
  UpdateSlotLinks();
  std::array<const production::SlotMapLink*, kSlotCount> links{};
  for (std::size_t i = 0; i < links.size(); ++i) links[i] = &slotLinks_[i];
  production::SetUpSlotRecords(*runState_, links);

  Step("mutexes");
  for (const char* name : {"ThreadMap", "ThreadLed", "ThreadFormat"}) mutexes_.push_back(platform::NamedMutex::Create(name));
  firstShowDone_ = true;
  TM_SystemInit->start();
}

void TMainForm::TM_SystemInitTimer() {
  TM_SystemInit->stop();
  if (!device::IsSwitchDriverReady()) device::UninstallSwitchDriver();
}

void TMainForm::TM_ClearStatusTimer() {
  TM_ClearStatus->stop();
  SetSystemText(LB_Status1, "");
}

void TMainForm::closeEvent(QCloseEvent* event) {
  if (runStepDepth_ > 0) {
    // The close box, File > Exit, "CLOSE_AP" or a signal inside a step of the run
    // control (its start, the finish with its format and power waits, Restart, Stop):
    // the step sees the station closing and leaves the rest of its work undone, and the
    // close goes on once the step has returned. Closing under the step would end the run
    // and free the libraries, and the step would then go on against a closed window.
    runState_->Phase.Enter(production::RunPhase::Closing);
    if (!closeDeferred_)
      platform::DebugPrintf("[Vorlane]Close asked inside a step of the run control: it follows when the step ends\n");
    closeDeferred_ = true;
    // The change-device dialog's own loop is one of those waits: it ends without a choice.
    if (FM_MPFinishPopChangeDevice != nullptr && FM_MPFinishPopChangeDevice->isVisible())
      FM_MPFinishPopChangeDevice->done(QDialog::Rejected);
    event->ignore();
    return;
  }
  if (!closeDone_) {
    closeDone_ = true;
    FormClose();
  }
  QMainWindow::closeEvent(event);
}

void TMainForm::FormClose() {
  const config::SystemIni& s = Settings();
  production::RunState& state = *runState_;
  state.Phase.Enter(production::RunPhase::Closing);
  // A choice of the change-device dialog that waits for its timer is not served now.
  Find<QTimer>("TM_DeviceChangeDialog")->stop();
  // A run going at the close is ended first: its workers are asked to stop and waited
  // for, those whose drives do not answer given up with their records. A Stop here
  // would rescan and detach the drives they still use.
  if (ports_->RunGoing()) EndRunForClose();
  // The power choice and the library release act on the drives: not while a given-up
  // worker may still be inside a library call on one of them.
  const bool workersLeft = state.AbandonedWorkers() != 0;
  const bool awaitingStop = state.AwaitingStop != 0 && state.StopDone == 0;
  const bool rdtPageRun = s.ReadRDTThenPowerOff != 0 && state.RDTPageRun != 0;
  if (workersLeft) {
    platform::DebugPrintf("[Vorlane]Close: %d given-up workers still wait on their drives; the ports are left "
                          "as they are and the libraries stay loaded\n",
                          state.AbandonedWorkers());
  } else {
    // A finished run awaiting Stop, or an RDT page run: the ports are powered as Stop (or,
    // on the inbox driver, Power On) leaves them; once, when both hold.
    if (awaitingStop || rdtPageRun) {
      if (s.UseInboxDriver != 0) {
        BTN_PowerOnClick();
      } else {
        StopAfterRun();
      }
    }
    device::FreeVendorDlls();
  }
  if (s.ReadRDTThenPowerOff != 0 && state.RDTReportStore != nullptr) state.FreeRDTReportStore();
  serialLink_->RS232RelatedHandleFree();
  tcpLink_->Close();
}

void TMainForm::LockMainPanel() { PL_FormBase->setEnabled(false); }
void TMainForm::UnlockMainPanel() { PL_FormBase->setEnabled(true); }

void TMainForm::SetClientWidth(int width) { resize(width, height()); }

void TMainForm::SetActivePage(QWidget* page) {
  pageChangeByCode_ = true;
  PC_Main->setCurrentWidget(page);
  pageChangeByCode_ = false;
}

bool TMainForm::OnMainPage() const { return PC_Main->currentWidget() == TS_MultiDevice; }

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  // The window sees every key first, whichever of its controls has the focus.
  if (event->type() == QEvent::KeyPress) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget != nullptr && widget->window() == this) {
      auto* key = static_cast<QKeyEvent*>(event);
      FormKeyDown(key->key(), key->modifiers());
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TMainForm::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
  const Qt::KeyboardModifiers both = Qt::ControlModifier | Qt::ShiftModifier;
  if ((modifiers & both) != both) return;
  if (key == Qt::Key_D) {
    SetClientWidth(width() > kClientWidth ? kClientWidth : kDebugClientWidth);
    ShowControl("GroupBox_TesterDebugSection", true);
  } else if (key == Qt::Key_M) {
    ShowControl("Button_GetMPInfo", true);
  }
}

void TMainForm::ShowControl(const char* name, bool visible) {
  if (auto* w = Find<QWidget>(name)) w->setVisible(visible);
}

// ---------------------------------------------------------------- pages

void TMainForm::PC_MainChange() {
  if (pageChangeByCode_) return;
  const config::SystemIni& s = Settings();
  for (const char* name : {"CB_EnableLog", "CB_DoNotPowerOff", "Button_ShowBarcodeInput", "CheckBox_RepeatMP",
                           "CheckBox_ClearSmart", "CheckBox_SupportInboxDiver", "CheckBox_EraseSysBlock",
                           "CheckBox_OnlyCheckIfSameGrade", "Edit_InitialCardTime"})
    ShowControl(name, false);

  QWidget* page = PC_Main->currentWidget();
  if (page == TS_MultiDevice) {
    for (const char* name : {"CB_EnableLog", "Edit_InitialCardTime"}) ShowControl(name, true);
    // The PCIe tester's panel belongs to a station whose switch driver is ready, as the
    // panel refresh shows it: a USB-bridge or one-slot station has no PCIe tester.
    ShowControl("PL_Tester", device::IsSwitchDriverReady());
    ShowOptionBoxes();
    if (s.ReadRDTThenPowerOff == 0 || !ports_->RunGoing()) {
      if (ports_->Map().SelectedSlotMask != 0) {
        Find<QPushButton>("BTN_MultiDeviceStart")->setEnabled(true);
        if (device::IsSwitchDriverReady() || s.ForceShowPowerOnOff != 0)
          Find<QPushButton>("BTN_PowerOff")->setEnabled(true);
      }
    } else {
      Find<QPushButton>("BTN_MultiDeviceStart")->setEnabled(false);
      Find<QPushButton>("BTN_PowerOff")->setEnabled(false);
    }
  } else if (page == TS_Parameter) {
    UpdateParameterPageUI();
    ParameterItemEnableOrNot(false);
    TS_Parameter->setFocus();
  } else if (page == TS_RDT) {
    rdtPage_->ShowRDTPage();
    if (s.ReadRDTThenPowerOff != 0) Find<QPushButton>("Button_SaveRDTResult")->setEnabled(false);
  } else if (page == TS_LightSwitch) {
    LightSwitchPageEnableOrNot(false);
    LoadLightSwitchFile(config::LightSwitchFilePath(ConfigListText()));
  } else if (page == TS_IDTable) {
    idTable_->ShowIDTableInit();
  } else if (page == TS_KovraZEP) {
    ShowControl("CB_EnableLog", true);
    ShowOptionBoxes();
  }
  if (!ports_->RunGoing() && PL_Device->isEnabled()) {
    SetDeviceButtonGroups();
    RefreshDevicePanels();
  }
}

void TMainForm::ShowOptionBoxes() {
  const config::SystemIni& s = Settings();
  if (s.ShowDoNotPowerOff != 0) ShowControl("CB_DoNotPowerOff", true);
  if (s.ENABLEBARCODE != 0 || s.AutoBarCode != 0) ShowControl("Button_ShowBarcodeInput", true);
  if (s.ShowRepeatMP != 0) ShowControl("CheckBox_RepeatMP", true);
  if (s.ENABLECLEARSMARTFEATURE != 0) ShowControl("CheckBox_ClearSmart", true);
  if (s.ShowUseInboxDriver != 0) ShowControl("CheckBox_SupportInboxDiver", true);
  if (s.ShowEraseSystemBlock != 0) ShowControl("CheckBox_EraseSysBlock", true);
  if (s.ShowOnlyCheckB1xMix != 0) ShowControl("CheckBox_OnlyCheckIfSameGrade", true);
}

void TMainForm::ParameterItemEnableOrNot(bool enable) { parameterPage_->ParameterItemEnableOrNot(enable); }

void TMainForm::LightSwitchPageEnableOrNot(bool enable) {
  Find<QPushButton>("Button_LightSwitchSave")->setEnabled(enable);
  Find<QPushButton>("Button_LightSwitchSaveConfigAs")->setEnabled(enable);
}

// ---------------------------------------------------------------- views of the lower layers

std::string TMainForm::Caption() const { return windowTitle().toStdString(); }
void TMainForm::SetCaption(std::string_view caption) { setWindowTitle(QString::fromStdString(std::string(caption))); }
void TMainForm::SetVersionMenuCaption(std::string_view caption) {
  MI_Version->setText(QString::fromStdString(std::string(caption)));
}
void TMainForm::ProcessPendingMessages() { QCoreApplication::processEvents(); }

const device::NVMeSsdHba* TMainForm::PortController(int port) const {
  if (port < 0 || port >= kSlotCount) return nullptr;
  return ports_->Entry(port).controller;
}
// The count check of a run start rescans: the run keeps the ports it was asked for (of
// those the rescan still finds), where the scan alone would select every port again.
void TMainForm::RescanDevices() {
  const std::uint32_t asked = ports_->Map().SelectedSlotMask;
  BTN_InitSystemHddClick();
  SlotMap& map = ports_->Map();
  if (map.SelectedSlotMask == (asked & map.PresentSlotMask)) return;
  map.SelectedSlotMask = asked & map.PresentSlotMask;
  RefreshDevicePanels();
}
void TMainForm::ShowDriveCountMismatch(std::string_view text) {
  auto* label = Find<QLabel>("Label_DriveCountMismatch");
  SetSystemText(label, std::string(text));
  label->show();
}

void TMainForm::SetConfigListItems(const std::vector<std::string>& names) {
  CMB_ConfigList->clear();
  // A file name is bytes, not necessarily UTF-8: the entry keeps them, so that the name
  // read back is the file's own even where the shown text had to replace a byte.
  for (const auto& n : names)
    CMB_ConfigList->addItem(QString::fromUtf8(n.data(), static_cast<qsizetype>(n.size())),
                            QByteArray(n.data(), static_cast<qsizetype>(n.size())));
}
void TMainForm::SelectConfigListIndex(int index) { CMB_ConfigList->setCurrentIndex(index); }
std::string TMainForm::ConfigListText() const {
  const QVariant bytes = CMB_ConfigList->currentData();
  if (bytes.typeId() == QMetaType::QByteArray) return bytes.toByteArray().toStdString();
  return CMB_ConfigList->currentText().toStdString();
}

// The parameter page's own fields join these two transfers with the parameter page.
void TMainForm::UpdateParameterFromPageUI() { parameterPage_->UpdateParameterFromPageUI(); }
void TMainForm::UpdateParameterPageUI() {
  parameterPage_->UpdateParameterPageUI();
  const config::SystemIni& s = Settings();
  Find<QCheckBox>("CheckBox_LoadConfigFrom")->setChecked(s.IsLoadConfigFrom != 0);
  Find<QLineEdit>("Edit_ConfigPath")->setText(QString::fromStdString(s.ConfigFromPath));
}
void TMainForm::LockParameterPage() { ParameterItemEnableOrNot(false); }
bool TMainForm::CheckFlashClockSupport() { return parameterPage_->CheckFlashClockSupport(); }

void TMainForm::SetDoNotPowerOffFlag(bool on) { runState_->DoNotPowerOffFlag = on ? 1 : 0; }
std::uint32_t TMainForm::CurrentSlotMask() const { return ports_->Map().CurrentSlotMask; }
device::VX5150QE* TMainForm::SlotController(int port) {
  if (port < 0 || port >= kSlotCount) return nullptr;
  return ports_->Entry(port).controller;
}

std::optional<std::string> TMainForm::ChooseNewConfigFile(const std::filesystem::path& initialFolder) {
  if (chooseSaveConfigFile) return chooseSaveConfigFile(initialFolder);
  const QString chosen = QFileDialog::getSaveFileName(this, {}, QString::fromStdString(initialFolder.string()),
                                                      "ini (*.ini)");
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.toStdString();
}

void TMainForm::CMB_ConfigListChange() { configList_->CMB_ConfigListChange(); }

}  // namespace vorlane::app
