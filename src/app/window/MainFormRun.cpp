// The run control of the main window: the Start button and the kinds of run it serves
// (production, QC only, firmware image, RDT read, restart, serial "START_TEST",
// unattended "/s"), the end-of-run poll with its finish, the time limits, the run-time
// display and counters, Restart and Stop. What needs no widget is in
// production/run/RunControl.h.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <thread>

#include "app/window/MainForm.h"
#include "app/window/PortPanelView.h"
#include "platform/gui/ToolkitEvents.h"
#include "app/hostlink/SerialLink.h"
#include "app/power/StationPower.h"
#include "config/FlashDatabase.h"
#include "config/SystemIni.h"
#include "device/binding/VendorDll.h"
#include "device/binding/VendorDllScan.h"
#include "device/controller/NvmeController.h"
#include "device/tester/SwitchDriver.h"
#include "device/tester/TesterBoard.h"
#include "inspection/pages/RDTResultPage.h"
#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "platform/IniFile.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/TextParsing.h"
#include "platform/device/DiskPartitioner.h"
#include "production/flow/InitQrvDiskThread.h"
#include "production/images/FirmwareImageSet.h"
#include "production/images/LinuxToolFiles.h"
#include "production/images/SerialNumbers.h"
#include "production/images/SlotImages.h"
#include "production/pages/BarcodeDialog.h"
#include "production/pages/ChangeDeviceDialog.h"
#include "production/pages/ErrorCodeDefineWindow.h"
#include "production/pages/ReportStatusWindow.h"
#include "production/run/FinishedDriveFormat.h"
#include "production/run/RunControl.h"
#include "production/run/RunOptions.h"

namespace vorlane::app {
namespace {

config::SystemIni& Settings() { return config::SystemIniRecord(); }

using production::RunDoor;
using production::RunPhase;

std::string VersionText(const std::array<char, 16>& text) { return std::string(text.data(), ::strnlen(text.data(), 16)); }

}  // namespace

// ---------------------------------------------------------------- steps and the close

class TMainForm::RunStep {
 public:
  explicit RunStep(TMainForm& form) : form_(form) { ++form_.runStepDepth_; }
  ~RunStep() {
    if (--form_.runStepDepth_ != 0 || !form_.closeDeferred_) return;
    form_.closeDeferred_ = false;
    platform::DebugPrintf("[Vorlane]The close that waited for the run control's step goes on\n");
    form_.close();
  }
  RunStep(const RunStep&) = delete;
  RunStep& operator=(const RunStep&) = delete;

 private:
  TMainForm& form_;
};

std::string_view TMainForm::NotReadyWord() const {
  const RunPhase phase = runState_->Phase.Phase();
  return phase == RunPhase::IdleReady ? std::string_view() : production::RunPhaseWord(phase);
}

// The station page of an idle station: Start and its power group, no Restart or Stop.
void TMainForm::ShowStationPageStart() {
  if (Settings().ZEPMPMode == 0) return;
  ShowControl("Button_ZEPRestart", false);
  ShowControl("Button_ZEPStop", false);
  ShowControl("Button_ZEPStart", true);
  ShowControl("GroupBox_ZEPTesterPower", true);
}

// ---------------------------------------------------------------- controls

void TMainForm::BuildRunControls() {
  QWidget* page = TS_MultiDevice;
  auto make = [page](const char* name, QRect at, const char* caption) {
    auto* b = new QPushButton(QString::fromLatin1(caption), page);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(at);
    b->hide();
    return b;
  };
  // At the end of the main page's first row, inside the page.
  auto* restart = make("BTN_Restart", {874, 4, 64, 26}, "Restart");
  auto* stop = make("BTN_Stop", {942, 4, 64, 26}, "Stop");
  auto* qc = make("Button_QC", {1010, 4, 40, 26}, "QC");
  connect(restart, &QPushButton::clicked, this, [this] { BTN_RestartClick(); });
  connect(stop, &QPushButton::clicked, this, [this] { BTN_StopClick(); });
  connect(qc, &QPushButton::clicked, this, [this] { Button_QCClick(); });
  connect(Find<QPushButton>("Button_FFU"), &QPushButton::clicked, this, [this] { Button_FFUClick(); });
  connect(Find<QPushButton>("Button_ShowBarcodeInput"), &QPushButton::clicked, this,
          [this] { Button_ShowBarcodeInputClick(); });
  connect(Find<QCheckBox>("CheckBox_RepeatMP"), &QCheckBox::toggled, this,
          [this](bool ticked) { CheckBox_RepeatMPClick(ticked); });

  connect(Find<QTimer>("TM_WaitInitializeCardFinish"), &QTimer::timeout, this,
          [this] { TM_WaitInitializeCardFinishTimer(); });
  connect(Find<QTimer>("TM_InitialCardSpendTime"), &QTimer::timeout, this, [this] { TM_InitialCardSpendTimeTimer(); });
  connect(Find<QTimer>("TM_FailTimeOut"), &QTimer::timeout, this, [this] { TM_FailTimeOutTimer(); });
  connect(Find<QTimer>("TM_DeviceChangeDialog"), &QTimer::timeout, this, [this] { TM_DeviceChangeDialogTimer(); });
}

// The creation's part of the run: the daily report's file, the counters and the run's
// windows.
void TMainForm::RunControlCreate() {
  dailyReport_.Start();
  ShowTestCounters();
  CreateRunWindows();
}

void TMainForm::CreateRunWindows() {
  FM_Barcode = new production::TFM_Barcode([] { return device::GetSwitchSlotCount(0); }, this);
  stationCalls_.BarcodeDialog = [this](std::uint32_t mask) -> std::optional<production::BarcodeSerialTable> {
    FM_Barcode->GetDeviceList(mask);
    FM_Barcode->exec();
    if (FM_Barcode->IsBarcodeInputFinished() == 0) return std::nullopt;
    production::BarcodeSerialTable serials{};
    FM_Barcode->CopyBarcodeSerials(serials);
    return serials;
  };

  // The choice runs through the one-shot timer: Stop or Restart must not run inside the
  // finish handler that showed the dialog.
  FM_MPFinishPopChangeDevice = new production::TFM_MPFinishPopChangeDevice(
      [this] {
        auto* timer = Find<QTimer>("TM_DeviceChangeDialog");
        timer->setSingleShot(true);
        timer->setInterval(250);
        timer->start();
      },
      this);
  stationCalls_.ChangeDeviceDialog = [this] { FM_MPFinishPopChangeDevice->exec(); };
  stationCalls_.ChangeDeviceStop = [this] { return FM_MPFinishPopChangeDevice->IsChangeDeviceStop() != 0; };

  FM_ReportStatus = new production::TFM_ReportStatus([this](int port) { return PortReportOf(port); }, this);
  const auto driveAttached = [this](int port) { return ports_->IsPresent(port); };
  for (int p = 0; p < kSlotCount; ++p) {
    const PortPanelWidgets& w = panels_[static_cast<std::size_t>(p)];
    for (QWidget* control : {w.panel, static_cast<QWidget*>(w.LB_Device), static_cast<QWidget*>(w.LB_DeviceStatus)})
      if (control != nullptr) production::OpenReportOnRightClick(control, p, *FM_ReportStatus, driveAttached);
  }

  FM_ErrorCodeDefine = new production::TFM_ErrorCodeDefine(this);
  auto* codes = findChild<QAction*>("MI_ErrorCodeDefine");
  if (codes == nullptr) {
    QMenu* help = nullptr;
    for (QAction* menu : menuBar()->actions())
      if (menu->menu() != nullptr && menu->text() == "&Help") help = menu->menu();
    codes = (help != nullptr ? help : menuBar()->addMenu("&Help"))->addAction("Error Code Define");
    codes->setObjectName("MI_ErrorCodeDefine");
  }
  connect(codes, &QAction::triggered, this, [this] { MI_ErrorCodeDefineClick(); });
  connect(findChild<QAction*>("MI_Exit"), &QAction::triggered, this, [this] { MI_ExitClick(); });

  stationCalls_.FormatTargetDisk = [this](std::uint32_t passedMask, std::uint32_t fileSystem) {
    // The power cycle clears and refreshes every panel (and its rescan the results): a
    // failed port gets its failure back, so the operator still reads it and its report.
    struct Kept {
      int port;
      PanelResultLook look;
      production::PortResultRecord result;
    };
    auto kept = std::make_shared<std::vector<Kept>>();
    for (int p = 0; p < kSlotCount; ++p) {
      const production::PortResultRecord& r = runState_->PortResults.at(static_cast<std::size_t>(p));
      if (r.Result == production::kPortResultFailed)
        kept->push_back({p, PanelResultLook(panels_[static_cast<std::size_t>(p)]), r});
    }
    production::AfterRunFormatHooks hooks;
    hooks.PowerOff = [this] { BTN_PowerOffClick(); };
    hooks.PowerOn = [this, kept] {
      BTN_PowerOnClick();
      for (const Kept& k : *kept) {
        k.look.RestoreTo(panels_[static_cast<std::size_t>(k.port)]);
        runState_->PortResults.at(static_cast<std::size_t>(k.port)) = k.result;
      }
    };
    hooks.Wait = [](std::uint32_t ms) { platform::DelayMs(ms); };
    hooks.Cancelled = [this] { return runState_->Phase.Closing(); };
    return production::FormatPassedDrives(*runState_, passedMask, fileSystem, hooks);
  };
}

void TMainForm::MI_ErrorCodeDefineClick() { FM_ErrorCodeDefine->exec(); }

void TMainForm::MissingStationCall(const char* name) {
  platform::ShowError(platform::Format("The run's %s is not installed: that step of the run did not happen", name));
}

production::PortReport TMainForm::PortReportOf(int port) const {
  const production::PortResultRecord& r = runState_->PortResults.at(static_cast<std::size_t>(port));
  production::PortReport report;
  report.Result = r.Result;
  report.StatusCaption = SystemText(panels_.at(static_cast<std::size_t>(port)).LB_DeviceStatus);
  production::ReportDetails& d = report.Details;
  d.Codes.MajorProcedure = r.MajorProcedure;
  d.Codes.SubError = r.SubError;
  d.Codes.DllApi = r.DllApi;
  d.Codes.DllStatus0 = r.DllStatus0;
  d.Codes.DllStatus1 = r.DllStatus1;
  d.Codes.FailDieMap = r.FailDieMap;
  d.Codes.RDTFailBits = r.RDTFailBits;
  d.DriveInfo = r.DriveInfo;
  d.ShallowEraseMap = r.ShallowEraseMap;
  d.GradeTable = r.GradeTable;
  d.PretestBadCount = r.PretestBadCount;
  d.SpareCount = r.SpareCount;
  d.PhysicalBadCount = r.PhysicalBadCount;
  d.ProgramSpeed = r.ProgramSpeed;
  d.RequiredProgSpeed = r.RequiredProgSpeed;
  return report;
}

void TMainForm::ShowControlCaption(const char* name, const std::string& caption) {
  if (auto* w = Find<QWidget>(name)) SetSystemText(w, caption);
}

// ---------------------------------------------------------------- small operations

void TMainForm::Button_QCClick() {
  production::RunState& state = *runState_;
  state.QCOnlyRun = 1;
  Settings().DoClearSmart = 0;
  Settings().DoEraseSysBlock = 0;
  record_.ReadRDTResultRun = 0;
  BTN_MultiDeviceStartClick();
}

void TMainForm::Button_FFUClick() {
  production::RunState& state = *runState_;
  state.FFURun = 1;
  state.QCOnlyRun = 0;
  Settings().DoClearSmart = 0;
  Settings().DoEraseSysBlock = 0;
  record_.ReadRDTResultRun = 0;
  BTN_MultiDeviceStartClick();
  // The started ports hold their own copy.
  state.FFURun = 0;
}

void TMainForm::FailTimeOutInit() {
  runState_->FailTimeOutFired = 0;
  auto* timer = Find<QTimer>("TM_FailTimeOut");
  timer->stop();
  const std::uint32_t interval = production::FailTimeOutIntervalMs(record_.FailTimeOut);
  if (interval != 0) {
    timer->setInterval(static_cast<int>(interval));
    timer->start();
  }
}

void TMainForm::TM_FailTimeOutTimer() {
  Find<QTimer>("TM_FailTimeOut")->stop();
  runState_->FailTimeOutFired = 1;
}

void TMainForm::ApplyFailTimeOut() {
  production::ApplyFailTimeOut(*runState_, Settings().ForceCutOffTimeOut, record_.FailTimeOut);
}

void TMainForm::Button_ShowBarcodeInputClick() {
  production::RunState& state = *runState_;
  state.BarcodeEntered = 0;
  if (!stationCalls_.BarcodeDialog) return MissingStationCall("BarcodeDialog");
  const std::optional<production::BarcodeSerialTable> serials =
      stationCalls_.BarcodeDialog(ports_->Map().SelectedSlotMask);
  if (!serials) return;
  state.BarcodeEntered = 1;
  state.BarcodeSerials = *serials;
}

void TMainForm::CheckBox_RepeatMPClick(bool ticked) { runState_->RepeatRun = ticked ? 1 : 0; }

void TMainForm::ScanNoDriveReadRDTErrorHandiling() {
  const config::SystemIni& s = Settings();
  production::RunState& state = *runState_;
  if (device::IsSwitchDriverReady()) {
    power_->StopNvmeDriver();
    if (s.RDTTurnOnStop != 0 && state.RDTPageRun != 0) {
      power_->TesterPowerOffSequence();
      LockDevicePanel();
    } else {
      LockDevicePanel();
      power_->TesterPowerOffNoUpdateDeviceList();
    }
    for (const char* name : {"GroupBox_PCIeTesterPower", "BTN_PowerOn", "BTN_PowerOff"}) ShowControl(name, true);
    if (auto* b = Find<QPushButton>("Button_PowerOnRDTPage")) b->setEnabled(true);
  } else if (auto* b = Find<QPushButton>("Button_ShowRDTResult")) {
    b->setEnabled(true);
  }
  ShowControl("BTN_MultiDeviceStart", true);
  ShowControl("BTN_FixPort", s.FixPortEnable != 0);
  if (auto* b = Find<QPushButton>("Button_SaveRDTResult")) b->setEnabled(true);
  record_.ReadRDTResultRun = 0;
  UnlockMainPanel();
  if (state.OneButtonRDT != 0) {
    state.OneButtonRDT = 0;
    if (auto* b = Find<QPushButton>("Button_OneButtonRDTResult")) b->setEnabled(true);
    ShowControl("GroupBox_PCIeTesterPowerRDTPage", true);
    ShowControl("Button_PowerOnRDTPage", true);
    ShowControl("Button_PowerOffRDTPage", false);
  }
  if (auto* combo = Find<QWidget>("ComboBox_RDTDiskIndex")) combo->setFocus();
}

// ---------------------------------------------------------------- run start

void TMainForm::GiveUpStart() {
  Find<QPushButton>("BTN_MultiDeviceStart")->setEnabled(true);
  InitialCardSpendTimeHandle(false);
  ShowStationPageStart();
}

// CB_Format ticked and shown: its own and its group's visible settings, not whether the
// parameter page happens to be the tab in front (the run starts from the main page).
bool TMainForm::FormatBoxChosen() const {
  auto* format = Find<QCheckBox>("CB_Format");
  auto* group = Find<QWidget>("GB_FormatDisk");
  return format != nullptr && format->isChecked() && platform::IsOwnVisible(format) &&
         (group == nullptr || platform::IsOwnVisible(group));
}

production::PageChoices TMainForm::PageChoicesFor(int port) const {
  production::PageChoices c;
  c.FormatChosen = FormatBoxChosen() ? 1 : 0;
  auto* fat = Find<QRadioButton>("RB_FAT32");
  auto* ntfs = Find<QRadioButton>("RB_NTFS");
  c.FormatFileSystem = fat != nullptr && fat->isChecked() ? 0 : ntfs != nullptr && ntfs->isChecked() ? 1 : 2;
  auto* magBox = qobject_cast<QCheckBox*>(parameterPage_->Control("CB_MagTableFile"));
  c.MagTableChosen = magBox != nullptr && magBox->isChecked() && magBox->isVisibleTo(parameterPage_) ? 1 : 0;
  if (auto* magFile = qobject_cast<QLineEdit*>(parameterPage_->Control("EDT_MagTableFile")))
    c.MagTableFile = magFile->text().toStdString();
  c.DeviceLabel = SystemText(panels_[static_cast<std::size_t>(port)].LB_Device);
  return c;
}

void TMainForm::BTN_MultiDeviceStartClick() {
  if (!runState_->Phase.Admit(RunDoor::Start)) {
    startRefusal_ = StartRefusal::NotStarted;
    return;
  }
  StartRunNow();
}

void TMainForm::StartRunNow() {
  RunStep step(*this);
  production::RunPhaseState& phase = runState_->Phase;
  // Whatever refuses below says why; a start with no port to take refuses nothing.
  startRefusal_ = StartRefusal::NotStarted;
  phase.Enter(RunPhase::Starting);
  RunStart();
  if (ports_->RunGoing()) {
    startRefusal_ = StartRefusal::None;
  } else {
    phase.Enter(RunPhase::IdleReady);
  }
}

void TMainForm::RefuseConfiguration(const char* key, const std::string& why, const std::string& cause) {
  const std::filesystem::path& file = configList_->LoadedPath();
  const std::string refusal =
      platform::Format("The configuration %s cannot be used for a run: %s %s.",
                       file.empty() ? ConfigListText().c_str() : file.string().c_str(), key, why.c_str());
  platform::ShowError(cause.empty() ? refusal : cause + "\r\n" + refusal);
}

// The serials a run hands out by the begin serial come from the configuration's own
// SERIALBEGIN and SERIALMASK: a file cut short that lacks them would give every drive a
// default serial. What the run numbers its drives by is the page's begin serial and mask
// (a mask longer than a short begin serial fills it out; a serial length changed on the
// unlocked page and not yet saved counts), so their length is judged there.
bool TMainForm::ConfigurationSerialsUsable() {
  const config::ConfigRecord& c = record_;
  if (c.SNRULE != production::kSerial20Bytes || (c.ProgramISP == 0 && c.ProgramRDT == 0)) return true;
  if (runState_->BarcodeEntered != 0) return true;
  const std::filesystem::path& file = configList_->LoadedPath();
  if (file.empty()) return true;  // nothing loaded: the page's own texts serve
  const std::size_t length = static_cast<std::size_t>(std::max(c.SerialLength, 0));
  struct Serial {
    const char* key;
    const char* edit;  // the page's box the run reads it from
  };
  try {
    const platform::IniFile ini(file);
    for (const Serial serial : {Serial{"SERIALBEGIN", "EDT_SNStart"}, Serial{"SERIALMASK", "EDT_SNMask"}}) {
      if (!ini.ValueExists("TESTPROCEDURE", serial.key)) {
        RefuseConfiguration(serial.key, "is missing");
        return false;
      }
      auto* edit = qobject_cast<QLineEdit*>(parameterPage_->Control(serial.edit));
      const std::string value = edit != nullptr ? edit->text().toStdString() : std::string();
      if (value.size() < length) {
        RefuseConfiguration(serial.key, platform::Format("gives the run \"%s\", shorter than the serial length %d",
                                                         value.c_str(), static_cast<int>(length)));
        return false;
      }
    }
  } catch (const platform::IniFileError& e) {
    platform::ShowError(e.what());
    return false;
  }
  return true;
}

void TMainForm::RunStart() {
  production::RunState& state = *runState_;
  config::SystemIni& s = Settings();
  // 1.
  ShowControl("Label_DriveCountMismatch", false);
  const std::uint32_t selected = ports_->Map().SelectedSlotMask;
  if (selected == 0) {
    startRefusal_ = StartRefusal::None;
    return;
  }
  // A worker of an earlier run that still waits on its drive holds the library: its open
  // would wait for that drive as long as it hangs.
  if (state.AbandonedWorkers() != 0) {
    LB_Status1->setText("A drive of the last run does not answer yet");
    platform::DebugPrintf("[Vorlane]Start refused: %d workers of the last run still wait on their drives\n",
                          state.AbandonedWorkers());
    return;
  }
  ClearWriteProblems();
  // 2. - 4.
  if (s.AutoBarCode != 0) Button_ShowBarcodeInputClick();
  ApplyFailTimeOut();
  Find<QPushButton>("BTN_MultiDeviceStart")->setEnabled(false);
  InitialCardSpendTimeHandle(true);
  // 5.
  if (!parameterPage_->CheckSNOverFlow()) return GiveUpStart();
  if (!ConfigurationSerialsUsable()) return GiveUpStart();
  // 6.
  if (parameterPage_->FlashListText().empty()) {
    configList_->LoadConfigList();
    UpdateParameterPageUI();
    if (parameterPage_->FlashListText().empty()) {
      Find<QPushButton>("BTN_MultiDeviceStart")->setEnabled(true);
      InitialCardSpendTimeHandle(false);
      RefuseConfiguration("FlashPartNum", "names no flash part",
                          "No flash selected\n\r Please checking flash information before initial card");
      ShowStationPageStart();
      return;
    }
  }
  // 7.
  config::FlashParameterRecord& flashPart = config::FlashParameterRecordInstance();
  // A part the flash database does not hold leaves the record of an earlier part, or
  // none: the drives would be built for a part that is not theirs.
  config::FlashParameterRecord chosen = flashPart;
  chosen.name = parameterPage_->FlashListText();
  if (const std::optional<std::string> cause = config::FindFlashParameters(chosen)) {
    RefuseConfiguration("FlashPartNum",
                        "names \"" + chosen.name + "\", which the flash database does not hold", *cause);
    return GiveUpStart();
  }
  flashPart = chosen;
  production::FirmwareImageSet& images = production::FirmwareImageSetInstance();
  // 8. One load serves the run and the Linux tool's set: the LightSwitch table is read,
  // reported and rewritten once. A table that cannot be applied ends the start here,
  // before a drive is touched or a serial used.
  if (!production::LoadFirmwareAndTables(images, PageFirmwareLoadRequest(), record_, s)) return GiveUpStart();
  production::WriteFileForLinuxBin(images, record_, s, PageLinuxExportRequest());
  // The path object changes only on a new day: given-up workers of earlier runs may
  // still read it.
  if (state.ResultFolder != images.ResultFolder) state.ResultFolder = images.ResultFolder;
  // 9. The volume release, on the selected ports' drives only.
  if (record_.ProgramISP != 0 || record_.DoCopyCompare != 0) {
    bool written = false;
    for (int p = 0; p < kSlotCount; ++p) {
      const SlotMapEntry& e = ports_->Entry(p);
      if ((selected & (1u << p)) == 0 || e.controller == nullptr || e.mode == device::kRunModeNoCard ||
          !e.controller->IsAttached())
        continue;
      written = production::ReleaseMountedVolume(*e.controller) || written;
    }
    if (written) {
      device::RunDrvInstallRestart();
      BTN_InitSystemHddClick();
    }
  }
  // 10.
  state.DriveLettersAtStart = platform::CurrentDiskPartitioner().LogicalDrives();
  // 11.
  const bool readRdtRun = record_.ReadRDTResultRun != 0;
  device::LibraryScanSettings scan;
  scan.UsbBridgeMode = ports_->UsbBridgeMode();
  scan.FailTimeOut = record_.FailTimeOut;
  const std::uint8_t opened = device::ScanDevicesByDll(scan);
  if (opened == 0 || device::LibraryDrives().driveHandleInfo.count == 0) {
    Find<QPushButton>("BTN_MultiDeviceStart")->setEnabled(true);
    InitialCardSpendTimeHandle(false);
    if (readRdtRun) ScanNoDriveReadRDTErrorHandiling();
    ShowStationPageStart();
    return;
  }
  // 12.
  if (device::CheckDLLScanCountSameAsVorlane(*this, device::LibraryDrives().driveHandleInfo.count, scan) == 0)
    return GiveUpStart();
  // 13.
  if (readRdtRun) rdtPage_->FillRDTDiskIndexCombo();
  // A close that came inside the checks' waits: nothing is started for a closing window.
  if (state.Phase.Closing()) return GiveUpStart();
  // 14.
  FailTimeOutInit();
  QCoreApplication::processEvents();
  // 15.
  state.SetRunningMask(0);
  state.PortResults = {};
  runWorkersEnded_ = false;
  serialLink_->MarkRunStarted();
  device::SetAllSlotLamps();
  LockMainPanel();
  ports_->SetRunGoing(true);
  parameterPage_->SetRunGoing(true);
  // 16. - 17.
  const bool anyStarted = StartPorts(readRdtRun);
  // The serials of a barcode table served this start only.
  state.BarcodeEntered = 0;
  if (startRefusal_ == StartRefusal::SerialNotSaved) {
    // No worker was made: the start is taken back whole.
    state.SetRunningMask(0);
    ports_->SetRunGoing(false);
    parameterPage_->SetRunGoing(false);
    UnlockMainPanel();
    return GiveUpStart();
  }
  if (!anyStarted) {
    // Nothing prepared: the poll still ends the run on its next tick.
    platform::DebugPrintf("[Vorlane]No port of the run could be started\n");
  }
  production::ResumeRunWorkers(state);
  state.Phase.Enter(RunPhase::Running);
  platform::DebugPrintf("[Vorlane]Run started on ports %03X\n", state.RunningMask());
  // 18. - 20. The station page's Start and power group too, however the run was started
  // (its Start, the host's "START_TEST", Restart): a Start offered after the run would
  // reach drives the finish has powered off.
  for (const char* name : {"BTN_PowerOn", "BTN_PowerOff", "GroupBox_PCIeTesterPower", "BTN_MultiDeviceStart",
                           "BTN_FixPort", "GroupBox_OneSlotPower", "Button_FFU"})
    ShowControl(name, false);
  if (s.ZEPMPMode != 0) {
    ShowControl("Button_ZEPStart", false);
    ShowControl("GroupBox_ZEPTesterPower", false);
  }
  platform::DelayMs(250);
  Find<QTimer>("TM_WaitInitializeCardFinish")->start();
  Find<QPushButton>("BTN_MultiDeviceStart")->setEnabled(true);
}

// Steps 16 and the preparation of the ports' images. False when no port got a worker.
bool TMainForm::StartPorts(bool readRdtRun) {
  production::RunState& state = *runState_;
  const config::SystemIni& s = Settings();
  const std::uint32_t selected = ports_->Map().SelectedSlotMask;
  std::vector<int> ports;
  for (int p = 0; p < kSlotCount; ++p) {
    const SlotMapEntry& e = ports_->Entry(p);
    if ((selected & (1u << p)) != 0 && e.controller != nullptr && e.mode != device::kRunModeNoCard &&
        e.controller->IsAttached())
      ports.push_back(p);
  }

  production::SlotPreparation common;
  common.configuration = record_;
  common.settings = s;
  common.flashPart = config::FlashParameterRecordInstance();
  common.pretestLibraryVersion = VersionText(device::OmbrivaneDllVersionText());
  common.toolVersion = VersionText(device::VorlaneVersionText());
  production::SlotPageTexts page;
  auto edit = [this](const char* name) {
    auto* e = qobject_cast<QLineEdit*>(parameterPage_->Control(name));
    return e != nullptr ? e->text().toStdString() : std::string();
  };
  page.modelName = edit("EDT_ModelName");
  page.snStart = edit("EDT_SNStart");
  page.snMask = edit("EDT_SNMask");
  page.fwRevision = edit("Edit_FWRevision");
  {
    const production::PageChoices choices = PageChoicesFor(0);
    page.magTableChosen = choices.MagTableChosen != 0 && !choices.MagTableFile.empty();
  }
  // Production mode: each port's table follows what its drive runs now, read through the
  // port's controller before its worker exists; the port's pretest option follows too.
  common.buildAutoDriveSetting = [this, &state](int port, production::DriveSettingAreaSpan table) {
    production::SlotRunRecord& record = state.Slot(port);
    std::int32_t pretestOption = static_cast<std::int32_t>(record.PretestOption);
    production::BuildAutoDriveSetting(*ports_->Entry(port).controller, port, pretestOption, table, Settings());
    record.PretestOption = static_cast<std::uint32_t>(pretestOption);
  };
  // Refused before any port is prepared, so that no serial number is used up.
  const production::ImageBuildResult check =
      production::CheckSlotPreparation(common, page, state.BarcodeEntered != 0, static_cast<int>(ports.size()));
  if (!check) {
    platform::ShowError(check.error);
    return false;
  }
  const production::FirmwareImageSet& images = production::FirmwareImageSetInstance();
  std::string notPrepared;  // why the port in preparation was refused
  state.Services.PrepareImages = [&](production::SlotRunRecord& record, config::ConfigRecord,
                                     config::SystemIni) {
    const int p = static_cast<int>(record.PortIndex);
    portViews_[static_cast<std::size_t>(p)]->ShowImagePreparation();
    production::SlotRequest request;
    request.portIndex = p;
    if (state.BarcodeEntered != 0) {
      const char* at = state.BarcodeSerials.data() + static_cast<std::size_t>(p) * production::kBarcodeSerialLength;
      // The same reading the dialog compared the typed serials by.
      request.barcodeSerial = production::BarcodeDriveSerial(std::string_view(at, production::kBarcodeSerialLength));
    }
    request.deviceLabel = record.Page.DeviceLabel;
    const production::ImageBuildResult built = production::PrepareSlotImages(record, record, images, page, common, request);
    if (!built) notPrepared = built.error;
    return built.Ok();
  };
  const device::PortMatch match = ports_->UsbBridgeMode() ? device::PortMatch::ByProductId : device::PortMatch::ByControllerId;
  const std::uint32_t switchSlots = device::GetSwitchSlotCount(0);
  // The drive is looked for before its port is prepared: a port that cannot run takes no
  // serial number.
  std::vector<production::PortStart> prepared;
  for (int p : ports) {
    const SlotMapEntry& e = ports_->Entry(p);
    production::SlotRunRecord& record = state.Slot(p);
    production::PortStart start;
    start.port = p;
    start.handle = device::FindPortDriveHandle(match, e.locationId, e.bridgeProductId);
    if (start.handle == nullptr) {
      ShowPortNotStarted(p, "the pretest library did not find its drive");
      continue;
    }
    // a.
    if (record_.ProgramISP != 0 || record_.DoCopyCompare != 0) production::ReleaseMountedVolume(*e.controller);
    // b. - c.
    production::CopyRunOptionsToSlot(record, record_, s, state, switchSlots);
    production::CopyPageChoicesToSlot(record, PageChoicesFor(p));
    record.ScanSectors = e.controller != nullptr ? e.controller->GetCapacity() : 0;
    notPrepared.clear();
    if (!production::PrepareSlotForRun(state, record, record_, s)) {
      ShowPortNotStarted(p, notPrepared.empty() ? std::string("its images could not be prepared") : notPrepared);
      continue;
    }
    prepared.push_back(start);
  }
  state.Services.PrepareImages = nullptr;

  // The serials the ports got are kept before any drive receives one: a run whose end is
  // never reached (a full disk at the end, a kill) must not give them out again.
  auto* snStart = qobject_cast<QLineEdit*>(parameterPage_->Control("EDT_SNStart"));
  const std::string snBefore = snStart != nullptr ? snStart->text().toStdString() : std::string();
  if (snStart != nullptr && page.snStart != snBefore) {
    const std::string why = configList_->SaveBeginSerial(page.snStart);
    if (!why.empty()) {
      startRefusal_ = StartRefusal::SerialNotSaved;
      platform::ShowError(platform::Format(
          "The run does not start: the next begin serial %s could not be saved in the configuration, so its "
          "serial numbers would be given out again.\r\n%s",
          page.snStart.c_str(), why.c_str()));
      return false;
    }
    // The page shows the start serial the next run begins with.
    snStart->setText(QString::fromStdString(page.snStart));
  }

  // d. - g.
  int started = 0;
  for (const production::PortStart& start : prepared) {
    if (production::CreatePortWorker(state, start, readRdtRun))
      ++started;
    else
      ShowPortNotStarted(start.port, "no worker could be made for it");
  }
  return started > 0;
}

void TMainForm::ShowPortNotStarted(int port, const std::string& why) {
  platform::DebugPrintf("[Vorlane]Port%d not started: %s\n", port, why.c_str());
  QLabel* label = panels_[static_cast<std::size_t>(port)].LB_DeviceStatus;
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::red);
  label->setPalette(palette);
  SetSystemText(label, "Not started: " + why);
}

production::FirmwareLoadRequest TMainForm::PageFirmwareLoadRequest() {
  production::FirmwareLoadRequest load;
  load.flashPartName = parameterPage_->FlashListText();
  load.applyLightSwitchPage = [this] {
    return production::ApplyLightSwitchOptionFile(ConfigListText(), record_, Settings());
  };
  return load;
}

production::LinuxExportRequest TMainForm::PageLinuxExportRequest() {
  production::LinuxExportRequest request;
  request.load = PageFirmwareLoadRequest();
  if (auto* revision = qobject_cast<QLineEdit*>(parameterPage_->Control("Edit_FWRevision")))
    request.fwRevisionText = revision->text().toStdString();
  request.flashPart = config::FlashParameterRecordInstance();
  request.pretestLibraryVersion = VersionText(device::OmbrivaneDllVersionText());
  request.toolVersion = VersionText(device::VorlaneVersionText());
  return request;
}

// ---------------------------------------------------------------- parameter page buttons

void TMainForm::Button_GenLinuxFileClick() {
  // The store is the run's: rebuilding it while workers read their A2 core would race.
  if (ports_->RunGoing()) {
    platform::ShowError("Gen Linux Bin is not available while a run is going");
    return;
  }
  config::CMB_FlashListChange(*parameterPage_, config::FlashParameterRecordInstance());
  production::GenLinuxBin(production::FirmwareImageSetInstance(), record_, Settings(), PageLinuxExportRequest());
}

void TMainForm::BTN_FormatDiskClick() {
  production::RunState& state = *runState_;
  if (production::RunUnderWay(runState_->Phase.Phase())) {
    platform::ShowError("Format Disk is not available while a run is going");
    return;
  }
  // The letters in use now: the run start's mask is stale by the time the operator asks.
  state.DriveLettersAtStart = platform::CurrentDiskPartitioner().LogicalDrives();
  const std::uint32_t fileSystem = PageChoicesFor(0).FormatFileSystem;
  const std::uint32_t selected = ports_->Map().SelectedSlotMask;
  platform::DiskPartitioner& partitioner = platform::CurrentDiskPartitioner();
  int formatted = 0;
  LockMainPanel();
  for (int p = 0; p < kSlotCount; ++p) {
    const production::SlotRunRecord& r = state.Slot(p);
    const bool attached = r.SlotMap != nullptr && r.SlotMap->Controller != nullptr && r.SlotMap->Controller->IsAttached();
    if ((selected & (1u << p)) == 0 || !attached) continue;
    QLabel* status = panels_[static_cast<std::size_t>(p)].LB_DeviceStatus;
    SetSystemText(status, "Formatting Target Disk");
    QCoreApplication::processEvents();
    const char letter = partitioner.UsesDriveLetters() ? platform::ReserveDriveLetterLocked(state.DriveLettersAtStart) : 0;
    // Only the disk the last scan paired with this port's controller is formatted.
    const bool done = production::FormatTargetDisk(state.ProgramFolder, r.SlotMap->Disk,
                                                   production::ControllerSerial(r.SlotMap->Controller), fileSystem,
                                                   letter, static_cast<std::uint32_t>(p),
                                                   platform::ServeEventsWhileFormatting());
    SetSystemText(status, done ? "Format Target Disk Done" : "Format Target Disk Fail");
    if (done) ++formatted;
  }
  UnlockMainPanel();
  if (formatted == 0) platform::ShowError("No selected drive to format");
}

void TMainForm::MI_ExitClick() { close(); }

// ---------------------------------------------------------------- run time and counters

void TMainForm::TM_InitialCardSpendTimeTimer() {
  production::RunState& state = *runState_;
  ++state.RunSeconds;
  Find<QLineEdit>("Edit_InitialCardTime")->setText(QString::fromStdString(production::RunningTimeText(state.RunSeconds)));
  QCoreApplication::processEvents();
}

void TMainForm::InitialCardSpendTimeHandle(bool start) {
  production::RunState& state = *runState_;
  auto* timer = Find<QTimer>("TM_InitialCardSpendTime");
  auto* edit = Find<QLineEdit>("Edit_InitialCardTime");
  if (start) {
    state.RunSeconds = 0;
    timer->start();
    edit->clear();
    return;
  }
  timer->stop();
  edit->setText(QString::fromStdString(production::StoppedTimeText(state.RunSeconds)));
  QCoreApplication::processEvents();
}

void TMainForm::ShowTestCounters() {
  ShowControlCaption("LB_Status_PassFailCount", production::TestCountersText(*runState_));
  QCoreApplication::processEvents();
}

// ---------------------------------------------------------------- run end

void TMainForm::TM_WaitInitializeCardFinishTimer() {
  // The finish waits (the cut-off's power-off, the format, the dialogs) serve the window,
  // and with it this poll: a tick inside a finish, or one left over after it, finishes
  // nothing. A run is finished once.
  if (!runState_->Phase.Is(RunPhase::Running) || !ports_->RunGoing()) return;
  if (record_.ReadRDTResultRun != 0) {
    ReadRDTResultFinishHandle();
    return;
  }
  runState_->AwaitingStop = 1;
  runState_->StopDone = 0;
  NormalMPFinishHandle();
}

void TMainForm::SomePortWhileOneErrorHandling() {
  runState_->CutOffDone = 1;
  power_->TesterPowerOffSequence();
  if (power_->OneSlotTesterMode()) power_->PowerOffOneSlot771Tester();
  production::CutOffRunningMask(*runState_);
}

void TMainForm::ClosePCIeDrives() {
  if (device::LibraryDrives().driveHandleInfo.count == 0) return;
  const auto close = device::VendorDlls().dll_QrvNVMeClosePCIeDrive;
  if (close == nullptr) return;
  std::vector<std::uint8_t> status(vendor::kStatusTableSize);
  if (close(status.data()) == 0)
    platform::ShowMessage("QrvNVMeClosePCIeDrive Error", "QrvNVMeClosePCIeDrive Fail", platform::MessageIcon::Error);
}

production::FinishPortsHooks TMainForm::RunFinishHooks() {
  const config::SystemIni& s = Settings();
  production::FinishPortsHooks hooks;
  hooks.SaveSNIni = s.SaveSNIni != 0;
  hooks.RepeatMPFailStop = s.RepeatMPFailStop != 0;
  hooks.SetResultCode = [this](int port, std::uint8_t code) { SetPortResultCode(port, code); };
  hooks.ShowMarkerNotWritten = [this](int port) {
    portViews_[static_cast<std::size_t>(port)]->AddWriteProblem("Marker not written");
  };
  if (s.SaveLogFile != 0) {
    hooks.WriteDailyRow = [this](production::DailyReportRecord& row, const production::PortCodes& codes) {
      dailyReport_.NumberFinishedSlot(row, codes);
    };
  }
  return hooks;
}

void TMainForm::NormalMPFinishHandle() {
  RunStep step(*this);
  production::RunState& state = *runState_;
  production::RunPhaseState& phase = state.Phase;
  config::SystemIni& s = Settings();
  // Finishing from the cut-off on: its power-off waits serve the poll. A close that comes
  // in any wait of the finish ends the run once (EndRunForClose) after this step has
  // returned: every part below it is left undone.
  // 1. - 3.
  if (state.FailTimeOutFired != 0) production::RequestStopOfWorkers(state);
  if (production::ForcedCutOffDue(state, s.ForceCutOffTimeOut, true)) {
    phase.Enter(RunPhase::Finishing);
    // Its own text: the label may still hold a count mismatch of an earlier start.
    ShowControlCaption("Label_DriveCountMismatch", std::string(production::kForcedCutOffCaption));
    ShowControl("Label_DriveCountMismatch", true);
    SomePortWhileOneErrorHandling();
  }
  if (phase.Closing()) return;
  if (state.RunningMask() != 0) {
    phase.Enter(RunPhase::Running);
    return;
  }
  phase.Enter(RunPhase::Finishing);

  // 4.
  Find<QTimer>("TM_WaitInitializeCardFinish")->stop();
  production::FinishPortsHooks hooks = RunFinishHooks();
  hooks.ShowForcedStop = [this](int port, const std::string& text) {
    QLabel* label = panels_[static_cast<std::size_t>(port)].LB_DeviceStatus;
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    label->setPalette(palette);
    SetSystemText(label, text);
  };
  const production::FinishSummary summary = production::FinishRunPorts(state, hooks);
  // 5. - 6. The library's close waits for its calls in flight: while a given-up worker
  // still waits on its drive inside one, the drives stay open (the next start's open
  // closes them) and the window is not held up.
  if (state.AbandonedWorkers() == 0) ClosePCIeDrives();
  runWorkersEnded_ = true;
  if (phase.Closing()) return;
  if (noCloseFlag_ && autoRunMode_) {
    production::WaitWhileHaltOnErrorFile(state.ProgramFolder, [](std::uint32_t ms) { platform::DelayMs(ms); });
    if (phase.Closing()) return;
  }
  // 7. - 8.
  FormatPassedDrives(summary.passedMask);
  if (phase.Closing()) return;
  PowerOffAfterRun();
  if (phase.Closing()) return;
  // 9. - 12.
  SendRS232TestResult();
  ShowTestCounters();
  parameterPage_->SetRunGoing(false);
  parameterPage_->SaveConfigAfterRun();
  InitialCardSpendTimeHandle(false);
  ports_->SetRunGoing(false);
  if (phase.Closing()) return;
  // 13. - 14.
  OfferNextRun();
  if (phase.Closing()) return;
  UnlockMainPanel();
  // 16. before 15.: a run restarted here keeps the fail time-out its start armed.
  Find<QTimer>("TM_FailTimeOut")->stop();
  if (s.ShowRepeatMP != 0 && state.RepeatRun != 0 && !summary.failureNoted && phase.Admit(RunDoor::AutoRepeat))
    RestartRun();
  // 17. An unattended run closes the program after its last run: not while a repeated
  // run goes.
  if (autoRunMode_ && !ports_->RunGoing()) {
    config::SaveIniNameToSystemIni("Default.ini");
    QTimer::singleShot(0, this, [this] { close(); });
  }
}

void TMainForm::FormatPassedDrives(std::uint32_t passedMask) {
  if (ports_->UsbBridgeMode() || !FormatBoxChosen()) return;
  if (passedMask == 0) return;
  if (!stationCalls_.FormatTargetDisk) return MissingStationCall("FormatTargetDisk");
  const std::uint32_t formatted = stationCalls_.FormatTargetDisk(passedMask, PageChoicesFor(0).FormatFileSystem);
  platform::DebugPrintf("[Vorlane]Passed drives formatted: %03X of %03X\n", formatted, passedMask);
}

void TMainForm::PowerOffAfterRun() {
  const config::SystemIni& s = Settings();
  if (runState_->DoNotPowerOffFlag != 0) return;
  if (ports_->UsbBridgeMode()) {
    power_->USBBridgePowerOffPorts();
  } else if (s.UseInboxDriver != 0) {
    power_->TesterPowerOffSequence();
    device::RescanDeviceTree();
  } else {
    power_->StopNvmeDriver();
    power_->TesterPowerOffSequence();
  }
  if (power_->OneSlotTesterMode()) power_->PowerOffOneSlot771Tester();
  LockDevicePanel();
}

void TMainForm::OfferNextRun() {
  const config::SystemIni& s = Settings();
  production::RunPhaseState& phase = runState_->Phase;
  if (s.ShowChangeDeviceDialog != 0 && stationCalls_.ChangeDeviceDialog) {
    // The dialog stands for Restart and Stop until its choice has been served by the
    // one-shot timer: no host command and no other door acts meanwhile.
    phase.Enter(RunPhase::ChangeDeviceDialog);
    stationCalls_.ChangeDeviceDialog();
    return;
  }
  phase.Enter(RunPhase::AwaitingNextRun);
  if (s.ShowChangeDeviceDialog != 0) {
    // Without the dialog the operator still gets Restart and Stop.
    MissingStationCall("ChangeDeviceDialog");
    ShowControl("BTN_Restart", true);
    ShowControl("BTN_Stop", true);
  } else if (s.QuendrixMPMode != 0) {
    auto* stop = Find<QPushButton>("BTN_Stop");
    stop->setText("Power On.");
    stop->move(112, stop->y());
    stop->show();
    QCoreApplication::processEvents();
  } else {
    ShowControl("BTN_Restart", true);
    ShowControl("BTN_Stop", true);
    if (s.ZEPMPMode != 0) {
      ShowControl("Button_ZEPRestart", true);
      ShowControl("Button_ZEPStop", true);
    }
  }
}

void TMainForm::ReadRDTResultFinishHandle() {
  production::RunState& state = *runState_;
  const config::SystemIni& s = Settings();
  // 1. - 3.
  int notedPort = -1;
  if (auto* combo = Find<QComboBox>("ComboBox_RDTDiskIndex"))
    notedPort = platform::PortIndexFromComboText(combo->currentText().toStdString(), static_cast<int>(device::GetSwitchSlotCount(0)));
  RunStep step(*this);
  // Finishing from the cut-off on: its power-off waits serve the poll.
  if (production::ForcedCutOffDue(state, s.ForceCutOffTimeOut, false)) {
    state.Phase.Enter(RunPhase::Finishing);
    SomePortWhileOneErrorHandling();
  }
  if (state.Phase.Closing()) return;
  if (state.RunningMask() != 0) {
    state.Phase.Enter(RunPhase::Running);
    return;
  }
  state.Phase.Enter(RunPhase::Finishing);
  // 4. - 5.
  Find<QTimer>("TM_WaitInitializeCardFinish")->stop();
  production::FinishReadRdtPorts(state);
  ClosePCIeDrives();
  runWorkersEnded_ = true;
  if (state.Phase.Closing()) return;
  // 6.
  auto enable = [this](const char* name) {
    if (auto* b = Find<QPushButton>(name)) b->setEnabled(true);
  };
  if (device::IsSwitchDriverReady() || s.ForceShowPowerOnOff != 0) {
    if (s.UseInboxDriver != 0) {
      power_->TesterPowerOffSequence();
      device::RescanDeviceTree();
      LockDevicePanel();
    } else if (s.RDTTurnOnStop != 0 && state.RDTPageRun != 0) {
      power_->StopNvmeDriver();
      power_->TesterPowerOffSequence();
      LockDevicePanel();
    } else {
      power_->StopNvmeDriver();
      LockDevicePanel();
      power_->TesterPowerOffNoUpdateDeviceList();
    }
    for (const char* name : {"GroupBox_PCIeTesterPower", "BTN_PowerOn", "BTN_PowerOff"}) ShowControl(name, true);
    enable("Button_PowerOnRDTPage");
  } else if (ports_->UsbBridgeMode()) {
    if (s.USBRDTResultDoNotPowerOff != 0) {
      enable("Button_PowerOffRDTPage");
      enable("Button_ShowRDTResult");
    } else {
      power_->USBBridgePowerOffPorts();
      LockDevicePanel();
      for (const char* name : {"GroupBox_PCIeTesterPower", "BTN_PowerOn", "BTN_PowerOff"}) ShowControl(name, true);
      enable("Button_PowerOnRDTPage");
    }
  } else {
    enable("Button_ShowRDTResult");
  }
  // 7. - 10.
  ShowControl("BTN_MultiDeviceStart", true);
  ShowControl("BTN_FixPort", s.FixPortEnable != 0);
  enable("Button_SaveRDTResult");
  if (state.Phase.Closing()) return;
  record_.ReadRDTResultRun = 0;
  ports_->SetRunGoing(false);
  parameterPage_->SetRunGoing(false);
  state.Phase.Enter(RunPhase::IdleReady);
  platform::DebugPrintf("[Vorlane]RDT read ended; port %d was chosen on the RDT page\n", notedPort);
  UnlockMainPanel();
  InitialCardSpendTimeHandle(false);
  // 8. - 9.
  rdtPage_->ShowStoredRDTResultOfPort(notedPort);
  if (state.OneButtonRDT != 0) {
    rdtPage_->SaveUIResultOfRDTResultToTxt();
    state.OneButtonRDT = 0;
    enable("Button_OneButtonRDTResult");
    ShowControl("GroupBox_PCIeTesterPowerRDTPage", true);
    ShowControl("Button_PowerOnRDTPage", true);
    ShowControl("Button_PowerOffRDTPage", false);
  }
  if (auto* combo = Find<QWidget>("ComboBox_RDTDiskIndex")) combo->setFocus();
  Find<QTimer>("TM_FailTimeOut")->stop();
}

// How long a run stopped for the close waits for its workers when the configuration has
// no fail time-out.
constexpr std::uint32_t kCloseStopWaitMs = 30000;

void TMainForm::EndRunForClose() {
  if (autoRunMode_) unattendedRunCut_ = true;
  production::RunState& state = *runState_;
  // The poll must not finish the run while the workers are waited for here.
  state.Phase.Enter(RunPhase::Closing);
  Find<QTimer>("TM_WaitInitializeCardFinish")->stop();
  Find<QTimer>("TM_FailTimeOut")->stop();
  const bool readRdtRun = record_.ReadRDTResultRun != 0;
  if (!runWorkersEnded_) EndWorkersForClose();
  // Also when the close came inside the finish, before it showed them.
  if (!readRdtRun) ShowTestCounters();
  parameterPage_->SetRunGoing(false);
  parameterPage_->SaveConfigAfterRun();
  InitialCardSpendTimeHandle(false);
  state.RepeatRun = 0;
  record_.ReadRDTResultRun = 0;
  ports_->SetRunGoing(false);
}

// The close came before the finish ended the workers: they are asked to stop and waited
// for, and the run's ports are finished here, once.
void TMainForm::EndWorkersForClose() {
  production::RunState& state = *runState_;
  production::RequestStopOfWorkers(state);
  // Real time: the workers are threads waiting on real drives. Their window calls are
  // served meanwhile, or they could not end.
  std::uint32_t limit = production::FailTimeOutIntervalMs(record_.FailTimeOut);
  if (limit == 0) limit = kCloseStopWaitMs;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
  while (state.RunningMask() != 0 && std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Those still running are given up by the finish below (they keep their own records).
  if (state.RunningMask() != 0) production::CutOffRunningMask(state);

  if (record_.ReadRDTResultRun != 0) {
    production::FinishReadRdtPorts(state);
    record_.ReadRDTResultRun = 0;
  } else {
    production::FinishRunPorts(state, RunFinishHooks());
  }
  if (state.AbandonedWorkers() == 0) ClosePCIeDrives();
  runWorkersEnded_ = true;
}

// ---------------------------------------------------------------- next run

void TMainForm::TM_DeviceChangeDialogTimer() {
  Find<QTimer>("TM_DeviceChangeDialog")->stop();
  if (!runState_->Phase.Admit(RunDoor::ChangeDeviceChoice)) return;
  if (!stationCalls_.ChangeDeviceStop) {
    // The operator is left Restart and Stop to choose with.
    runState_->Phase.Enter(RunPhase::AwaitingNextRun);
    ShowControl("BTN_Restart", true);
    ShowControl("BTN_Stop", true);
    return MissingStationCall("ChangeDeviceStop");
  }
  if (stationCalls_.ChangeDeviceStop()) {
    StopAfterRun();
  } else {
    RestartRun();
  }
}

void TMainForm::BTN_RestartClick() {
  if (!runState_->Phase.Admit(RunDoor::Restart)) return;
  RestartRun();
}

// Restart: the ports powered on and rescanned, then the next run's start. Its waits
// serve the window; a close in one of them leaves the rest undone.
void TMainForm::RestartRun() {
  RunStep step(*this);
  const config::SystemIni& s = Settings();
  production::RunState& state = *runState_;
  production::RunPhaseState& phase = state.Phase;
  phase.Enter(RunPhase::Restarting);
  if (s.UseInboxDriver != 0) {
    ShowControl("BTN_Restart", false);
    ShowControl("BTN_Stop", false);
    device::SetAllSlotLamps();
    if (ports_->UsbBridgeMode()) power_->USBBridgePowerOnPorts(ports_->Map().BridgePortsMapped, s.BridgePowerOnDelay);
    BTN_PowerOnClick();
  } else if (state.DoNotPowerOffFlag != 0) {
    ShowControl("BTN_Restart", false);
    ShowControl("BTN_Stop", false);
  } else {
    ClearDevicePanels();
    LB_Status1->setText("Wait tester power on");
    if (power_->OneSlotTesterMode()) {
      if (!power_->FindOneSlotPowerBoards()) {
        power_->SetOneSlotTesterMode(false);
        LB_Status1->clear();
        QCoreApplication::processEvents();
        // Restart and Stop stay offered.
        phase.Enter(RunPhase::AwaitingNextRun);
        platform::ShowError("Cannot find 1 slot tester 771");
        return;
      }
      ShowControl("BTN_Restart", false);
      ShowControl("BTN_Stop", false);
      QCoreApplication::processEvents();
      if (phase.Closing()) return;
      power_->PowerOnOneSlot771Tester();
      if (phase.Closing()) return;
      ports_->ScanAndMapSlots(s.UseInboxDriver != 0);
      RefreshDevicePanels();
    } else {
      ShowControl("BTN_Restart", false);
      ShowControl("BTN_Stop", false);
      if (ports_->UsbBridgeMode()) {
        power_->USBBridgePowerOnPorts(ports_->Map().BridgePortsMapped, s.BridgePowerOnDelay);
        device::RescanDeviceTree();
      } else {
        device::SetAllSlotLamps();
        power_->TesterPowerOnSequence();
        if (phase.Closing()) return;
        LB_Status1->setText("Driver restore");
        QCoreApplication::processEvents();
        device::SwitchRestorePci();
        power_->ResumeNvmeDriver(500);
        device::SwitchUpdatePci();
      }
      if (phase.Closing()) return;
      LB_Status1->setText("Rescan target device");
      QCoreApplication::processEvents();
      if (phase.Closing()) return;
      ports_->ScanAndMapSlots(s.UseInboxDriver != 0);
      RefreshDevicePanels();
    }
    UpdateSlotLinks();
  }
  LB_Status1->clear();
  QCoreApplication::processEvents();
  if (phase.Closing()) return;
  for (const char* name : {"BTN_PowerOn", "BTN_PowerOff", "GroupBox_PCIeTesterPower"}) ShowControl(name, true);
  ShowControl("BTN_MultiDeviceStart", false);
  ShowControl("BTN_FixPort", s.FixPortEnable != 0);
  // Restart's own run: it is the start behind the door Restart passed.
  StartRunNow();
  // A refused start (a worker of the last run still hangs, a check failed) would leave
  // no Start, Restart or Stop to press: the operator gets Start back, on a station that
  // is idle with its ports powered.
  if (!ports_->RunGoing() && phase.Is(RunPhase::IdleReady)) {
    ShowControl("BTN_MultiDeviceStart", true);
    Find<QPushButton>("BTN_MultiDeviceStart")->setEnabled(true);
    ShowStationPageStart();
  }
}

void TMainForm::BTN_StopClick() {
  if (!runState_->Phase.Admit(RunDoor::Stop)) return;
  StopAfterRun();
}

// Stop: the ports powered on and rescanned (or left as they are when the run did not
// power them off); then the station is idle and ready, and the station page offers Start
// and its power group again.
void TMainForm::StopAfterRun() {
  RunStep step(*this);
  const config::SystemIni& s = Settings();
  production::RunState& state = *runState_;
  state.Phase.Enter(RunPhase::Stopping);
  if (s.UseInboxDriver != 0) {
    ShowControl("BTN_Restart", false);
    ShowControl("BTN_Stop", false);
    device::SetAllSlotLamps();
    BTN_PowerOnClick();
    state.StopDone = 1;
    state.AwaitingStop = 0;
    UnlockDevicePanel();
    LB_Status1->clear();
    QCoreApplication::processEvents();
    for (const char* name : {"BTN_PowerOn", "BTN_PowerOff", "GroupBox_PCIeTesterPower", "BTN_MultiDeviceStart"})
      ShowControl(name, true);
    ShowControl("BTN_FixPort", s.FixPortEnable != 0);
    UnlockMainPanel();
  } else if (state.RDTPageRun != 0) {
    state.FullPowerCycleTaken = 0;
    if (power_->NeedFullPowerCycle()) {
      state.FullPowerCycleTaken = 1;
      power_->DeviceChangeStopButton();
    } else {
      power_->NormalStopButton();
    }
  } else {
    power_->NormalStopButton();
  }
  if (state.Phase.Closing()) return;
  state.Phase.Enter(RunPhase::IdleReady);
  ShowStationPageStart();
}

}  // namespace vorlane::app
