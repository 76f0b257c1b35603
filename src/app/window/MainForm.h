#pragma once

// The station's main window `TMainForm`: the frame around the pages, the port column and
// the status line; the start-up sequence that brings a fresh station to one with its
// ports shown; page switching, closing, the two hidden key shortcuts; the port panels;
// and the station options of System.ini applied to the window.
//
// It implements the small views the lower layers leave for it: the title of the library
// binding (device::MainTitleView), the library count check's rescan and label
// (device::LibraryCountStation), the configuration list (config::ConfigListView), and
// station control's: the power sequences (PowerView), the serial link and its commands
// (SerialLinkView, StationCommandHandler) and the TCP link (TcpLinkView).
//
// Client area: 1192 x 720 pixels below the menu bar (1330 wide while the tester debug
// group is shown). Every control carries its name as objectName.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMainWindow>

#include "app/CommandLine.h"
#include "app/hostlink/HostLinkViews.h"
#include "app/power/PowerView.h"
#include "app/ports/StationPorts.h"
#include "config/ConfigList.h"
#include "config/ConfigRecord.h"
#include "config/pages/ParameterPage.h"
#include "device/binding/VendorDllScan.h"
#include "device/binding/VendorDllTitle.h"
#include "device/tester/TesterBoard.h"
#include "production/images/LinuxToolFiles.h"
#include "production/results/DailyReport.h"
#include "production/run/RunState.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolButton;

namespace vorlane::platform {
class NamedMutex;
}

namespace vorlane::inspection {
class TIDTablePage;
class TRDTResultPage;
}
namespace vorlane::production {
class TFM_Barcode;
class TFM_MPFinishPopChangeDevice;
class TFM_ReportStatus;
class TFM_ErrorCodeDefine;
struct PortReport;
struct FinishPortsHooks;
}  // namespace vorlane::production
namespace vorlane::config {
class LightSwitchPage;
class TFM_RDTSetting;
class TFM_VDTSetting;
class TFM_FWAuthentication;
class TFM_ManualDriving;
}  // namespace vorlane::config

namespace vorlane::app {

class TFM_About;
class PortPanelView;
class StationPower;
class StationSerialLink;
class TcpClientLink;

// The controls of one port (p = 0..11): those of the main page and the port column end
// in p + 1; the station page's three (ports 0 to 7 only) in p.
struct PortPanelWidgets {
  QWidget* panel = nullptr;  // PL_DevicePanel<n>, the frame around the main page's controls
  QLabel* LB_Device = nullptr;
  QLabel* LB_DeviceStatus = nullptr;
  QLabel* LB_DeviceDebug = nullptr;  // what the worker could not write (trace, dumps)
  QLabel* LB_DeviceMode = nullptr;
  QProgressBar* CG_Device = nullptr;
  QLabel* IMG_FormatHdd = nullptr;
  QToolButton* SBT_Device = nullptr;
  QCheckBox* CB_Device = nullptr;
  QWidget* Panel_Port = nullptr;
  QLabel* Label_PanelDeviceStatus = nullptr;
  QLabel* Label_PanelDeviceSN = nullptr;
};

// The client area as designed and as widened for the tester debug group.
inline constexpr int kClientWidth = 1192;
inline constexpr int kClientHeight = 720;
inline constexpr int kDebugClientWidth = 1330;
inline constexpr const char* kDesignedCaption = "VX5150QE Vorlane V1001U";

// Shows a text the system produced (with "\r\n", "\n\r" or a lone "\r" between lines) in
// a label, and keeps the text itself in the label's property "systemText".
void SetSystemText(QWidget* widget, const std::string& text);
std::string SystemText(const QWidget* widget);

class TMainForm : public QMainWindow,
                  public device::MainTitleView,
                  public device::LibraryCountStation,
                  public config::ConfigListView,
                  public config::ParameterPageHost,
                  public PowerView,
                  public SerialLinkView,
                  public StationCommandHandler,
                  public TcpLinkView {
  Q_OBJECT

 public:
  // Builds the window, then runs the constructor's and the creation's start-up steps:
  // settings read, working folders made, command line taken, vendor libraries loaded,
  // title set, station options applied. The first show does the rest.
  explicit TMainForm(const CommandLine& commandLine = {}, QWidget* parent = nullptr);
  ~TMainForm() override;

  QLabel* StatusLine() const { return LB_Status1; }
  // The client area: the window below its menu bar.
  QRect ClientRect() const;

  // The controls of port p (0..11), for the per-port view of the run.
  PortPanelWidgets PortPanel(int port) const;
  StationPorts& Ports() { return *ports_; }
  // The production run's state: the twelve port records and what a run shares.
  production::RunState& RunState() { return *runState_; }
  // The page of the "Parameter" tab.
  config::ParameterPage& ParameterPage() { return *parameterPage_; }
  // A production run is going (the run control sets it on the ports).
  bool RunGoing() const override { return ports_->RunGoing(); }
  // What the station is doing: the run control's one state, asked by every door.
  production::RunPhase Phase() const { return runState_->Phase.Phase(); }
  // Empty when the station is idle and ready for a host's "SCAN" or "START_TEST", else
  // the word its refusal names.
  std::string_view NotReadyWord() const override;
  // The page of the "ID Table" tab.
  inspection::TIDTablePage& IDTablePage() { return *idTable_; }
  // The page of the "RDTResult" tab.
  inspection::TRDTResultPage& RDTPage() { return *rdtPage_; }
  // The start of a read-RDT-result run (the RDT page's buttons): the configuration's run
  // flag set, then the run start. How many were asked for, for the tests.
  void StartReadRDTResultRun();
  int ReadRDTResultRunsStarted() const { return readRDTResultRunsStarted_; }
  config::ConfigRecord& Record() { return record_; }
  config::ConfigList& ConfigurationList() { return *configList_; }

  // Start-up flags.
  bool VendorLibraryLoadFailed() const { return vendorLibraryLoadFailed_; }
  bool FirstShowDone() const { return firstShowDone_; }
  // The host's serial commands wait until the first show has scanned and mapped the ports.
  bool StartUpDone() const override { return firstShowDone_; }
  bool AutoRunMode() const { return autoRunMode_; }
  bool NoCloseFlag() const { return noCloseFlag_; }
  // The unattended run ("/s") could not start (its configuration missing or unusable,
  // no drive, a check of the run start refused): the window closes and the program ends
  // with its own exit status.
  bool UnattendedRunRefused() const { return unattendedRunRefused_; }
  // The unattended run was ended by the close (a signal, the close box, the host's
  // "CLOSE_AP") before it finished: the program ends with its own exit status.
  bool UnattendedRunCut() const { return unattendedRunCut_; }
  bool OneSlotTesterMode() const;
  bool DoNotPowerOffFlag() const { return runState_->DoNotPowerOffFlag != 0; }
  // The steps of the start-up in the order they ran, for the debug log and the tests.
  const std::vector<std::string>& StartUpSteps() const { return startUpSteps_; }

  // Seams for the tests: the open-file dialogs.
  std::function<std::optional<std::string>()> chooseLoadConfigFile;
  std::function<std::optional<std::string>(const std::filesystem::path&)> chooseSaveConfigFile;

  // The rescan (port column's scan button, the count check, the serial "SCAN"). Refused
  // with a debug line and a status text while a run is going. False when refused.
  bool BTN_InitSystemHddClick();
  void ClearDevicePanels() override;
  void RefreshDevicePanels() override;
  void SetDeviceButtonGroups();
  void LockDevicePanel() override;
  void UnlockDevicePanel() override;
  void LockMainPanel() override;
  void UnlockMainPanel() override;
  void ShowTesterType();
  void BTN_FixPortClick();

  // The station options (run once by the creation; public for the tests, which add the
  // parameter page's controls first).
  void DependSystemIniToUpdateUIorOption();
  void InitPageShowOrHideOption();
  void UpdateClearSmartCaption();
  void TCPIPInit();
  void ZEPMPModePageInit();

  // The settings dialogs, created once at start (after the station settings are read),
  // and the buttons that open them: "RDT Set", VDT "Set", "FW Authentication" and the
  // manual-driving "Set" of the parameter page.
  void Button_RDTSetClick();
  void Button_SetVDTClick();
  void Button_FWAuthenticationClick();
  void Button_SetManualDrivingClick();
  config::TFM_RDTSetting& RDTSettingDialog() { return *FM_RDTSetting; }
  config::TFM_VDTSetting& VDTSettingDialog() { return *FM_VDTSetting; }
  config::TFM_FWAuthentication& FWAuthenticationDialog() { return *FM_FWAuthentication; }
  config::TFM_ManualDriving& ManualDrivingDialog() { return *FM_ManualDriving; }
  config::LightSwitchPage& LightSwitch() { return *lightSwitchPage_; }

  // Configuration from another folder.
  bool LoadConfigFromPath();
  void Button_LoadConfigFileClick();

  void TM_SystemInitTimer();
  void TM_ClearStatusTimer();

  // device::MainTitleView
  std::string Caption() const override;
  void SetCaption(std::string_view caption) override;
  void SetVersionMenuCaption(std::string_view caption) override;
  void ProcessPendingMessages() override;
  // device::LibraryCountStation
  const device::NVMeSsdHba* PortController(int port) const override;
  void RescanDevices() override;
  void ShowDriveCountMismatch(std::string_view text) override;
  // config::ConfigListView
  void SetConfigListItems(const std::vector<std::string>& names) override;
  void SelectConfigListIndex(int index) override;
  std::string ConfigListText() const override;
  void UpdateParameterFromPageUI() override;
  void UpdateParameterPageUI() override;
  void LockParameterPage() override;
  bool CheckFlashClockSupport() override;

  // config::ParameterPageHost
  void SetDoNotPowerOffFlag(bool on) override;
  std::uint32_t CurrentSlotMask() const override;
  device::VX5150QE* SlotController(int port) override;
  void ShowSettingDialog(config::SettingDialog dialog) override;
  // "Gen Linux Bin": the chosen part looked up, the Linux tool's file set written as a run
  // start writes it, "Gen Linux Bin Success!" when every file was.
  void Button_GenLinuxFileClick() override;
  // The format "Start": formats the drives of the selected ports now, with the file
  // system of the radio buttons, as the after-run format does; refused while a run goes.
  void BTN_FormatDiskClick() override;
  // File > Exit: closes the window (a going run is ended first, as for any close; a
  // close that comes inside a step of the run control waits until that step has ended).
  void MI_ExitClick();
  std::optional<std::string> ChooseNewConfigFile(const std::filesystem::path& initialFolder) override;
  void LoadLightSwitchFile(const std::filesystem::path& path) override;
  void SaveLightSwitchFile(const std::filesystem::path& path) override;

  // ---------------------------------------------------------------- run control
  // (MainFormRun.cpp; the non-visual part is production/run/RunControl.h)
  void Button_QCClick();
  void Button_FFUClick();
  void FailTimeOutInit();
  void TM_FailTimeOutTimer();
  void ApplyFailTimeOut();
  void Button_ShowBarcodeInputClick();
  void CheckBox_RepeatMPClick(bool ticked);
  void ScanNoDriveReadRDTErrorHandiling();
  void TM_WaitInitializeCardFinishTimer();
  void NormalMPFinishHandle();
  // What every finish of a production run does per port beside the counts: the serial
  // host's result code, the marker files and their losses, the daily rows.
  production::FinishPortsHooks RunFinishHooks();
  void ReadRDTResultFinishHandle();
  void SomePortWhileOneErrorHandling();
  void TM_InitialCardSpendTimeTimer();
  void InitialCardSpendTimeHandle(bool start);
  void ShowTestCounters();
  void TM_DeviceChangeDialogTimer();
  void ClosePCIeDrives();
  production::DailyReport& DailyReport() { return dailyReport_; }
  // What the run calls of the dialogs and of the format of finished drives. Their owners
  // fill them at creation; tests may replace them. One that is missing when the run needs
  // it is an error box naming it, never a step silently left out.
  struct RunStationCalls {
    // The serial-number dialog for the selected ports: the twelve 21-character serials
    // when finished, nothing when cancelled.
    std::function<std::optional<production::BarcodeSerialTable>(std::uint32_t mask)> BarcodeDialog;
    // The change-device dialog, shown modally; its choice arms TM_DeviceChangeDialog.
    std::function<void()> ChangeDeviceDialog;
    // true: the change-device dialog chose Stop.
    std::function<bool()> ChangeDeviceStop;
    // Formats the passed drives after the run (the mask of the ports that passed, the
    // file-system code); the mask of the ports it formatted.
    std::function<std::uint32_t(std::uint32_t passedMask, std::uint32_t fileSystem)> FormatTargetDisk;
  };
  RunStationCalls& StationCalls() { return stationCalls_; }
  // CB_Format is ticked and shown (its own setting and its group's).
  bool FormatBoxChosen() const;
  // The run's windows, created once at start: the serial-number dialog, the change-device
  // dialog, the error report of a port (a right click on its panel, name or status) and
  // the error-code reference (MI_ErrorCodeDefine).
  production::TFM_Barcode& BarcodeForm() { return *FM_Barcode; }
  production::TFM_MPFinishPopChangeDevice& ChangeDeviceForm() { return *FM_MPFinishPopChangeDevice; }
  production::TFM_ReportStatus& ReportStatusForm() { return *FM_ReportStatus; }
  production::TFM_ErrorCodeDefine& ErrorCodeDefineForm() { return *FM_ErrorCodeDefine; }
  void MI_ErrorCodeDefineClick();
  // What the error report shows of port p: its result record and its status label.
  production::PortReport PortReportOf(int port) const;
  // The run went through its finish and no run is going.
  bool RunIdle() const { return !ports_->RunGoing(); }
  // ---------------------------------------------------------------- station control
  // (MainFormStation.cpp) The power sequences, the serial link of the station page and
  // the TCP link, one each for the window's life, made before the start-up steps.
  StationPower& Power() { return *power_; }
  StationSerialLink& SerialLink() { return *serialLink_; }
  TcpClientLink& TcpLink() { return *tcpLink_; }
  // The station page's set-up (ZEPMPModePageInit's part).
  void ZEPPageInit();
  void RS232SettingInit();
  void CompactDevicePanelForZEP();
  // What the run's completion calls for the serial host: each port's result code, then
  // the result line (sent only while the link is open; false when not sent). The TCP
  // host is answered by the TCP link alone, on its own time-out query.
  void SetPortResultCode(int port, std::uint8_t code);
  bool SendRS232TestResult();
  // Stops the production run before the program ends (the serial "CLOSE_AP" during a
  // run): the run control stops the workers and saves the reports and the configuration
  // here; then the host links are closed and the libraries freed.
  void StopRunBeforeClose();

  // PowerView
  void SetStatusText(std::string_view text) override;
  void SetCountDownText(std::string_view text) override;
  void StartClearStatusTimer() override;
  void ProcessMessages() override;
  void SetControlEnabled(std::string_view name, bool enabled) override;
  void SetControlVisible(std::string_view name, bool visible) override;
  void SetControlCaption(std::string_view name, std::string_view caption) override;
  bool IsControlChecked(std::string_view name) const override;
  int ScanAndMapSlots() override;
  int ScanDevices() override;
  void RescanPorts() override;
  std::vector<device::VX5150QE*> AttachedControllers() override;
  bool UsbBridgeMode() const override;
  bool BridgePortsMapped() const override;
  void MarkRunStopped() override;
  bool DoNotPowerOff() const override;
  bool RdtPageRun() const override;
  void ClearRdtPageRun() override;
  bool FullPowerCycleTaken() const override;
  void StopRun() override;
  void ShowRdtResult() override;
  void RefreshRdtPage() override;
  void ClearRdtDiskList() override;
  // SerialLinkView
  void SetSerialStatus(std::string_view text, LinkColour colour) override;
  void SetSerialReceivedText(std::string_view text) override;
  // StationCommandHandler
  void ScanDevicesClick() override;
  std::uint32_t SelectedSlotMask() const override;
  void SetSelectedSlotMask(std::uint32_t mask) override;
  void StartClick() override;
  StartRefusal LastStartRefusal() const override { return startRefusal_; }
  void RestartClick() override;
  void StopClick() override;
  void PowerOnClick() override;
  void PowerOffClick() override;
  void StopRunForClose() override;
  void CloseApplication() override;
  // TcpLinkView
  void SetTcpStatus(std::string_view text, LinkColour colour) override;
  void SetTcpReceivedText(std::string_view text) override;
  void SetEditText(std::string_view name, std::string_view text) override;

 public slots:
  // The run start (MainFormRun.cpp): every kind of run starts here.
  void BTN_MultiDeviceStartClick();
  // The run's restart and stop (MainFormRun.cpp).
  void BTN_RestartClick();
  void BTN_StopClick();
  // The tester power buttons of the main page.
  void BTN_PowerOnClick();
  void BTN_PowerOffClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Layout.
  void BuildWindow();
  void BuildPortColumn(QWidget* parent);
  void BuildMainPage(QWidget* page);
  void BuildParameterPage(QWidget* page);
  void BuildLightSwitchPage(QWidget* page);
  void BuildRdtPage(QWidget* page);
  void BuildIdTablePage(QWidget* page);
  void BuildStationPage(QWidget* page);
  void BuildStationControls();
  void CreateStationControl();
  void ConnectStationControls();
  void BuildTimers();
  void CreateSettingsDialogs();
  void ConnectOptionBoxes();
  void SetClientWidth(int width);

  // Start-up.
  void GetCommandLineParameter(const CommandLine& commandLine);
  void FormCreate();
  void FormShow();
  void FirstShowSteps();
  void FindOneSlotPowerBoards();
  void Step(const std::string& name);
  void FormClose();

  // Pages.
  void PC_MainChange();
  bool OnMainPage() const;
  void ShowOptionBoxes();
  void ParameterItemEnableOrNot(bool enable);
  void LightSwitchPageEnableOrNot(bool enable);
  void SetActivePage(QWidget* page);
  void FormKeyDown(int key, Qt::KeyboardModifiers modifiers);

  // Ports.
  void PortButtonClicked(int port, bool down);
  void ClearPanel(int port);
  // Empties every panel's debug line (LB_DeviceDebug<n>).
  void ClearWriteProblems();
  void ShowEmptyPanel(int port, int shown);
  void CMB_ConfigListChange();
  void CheckBox_LoadConfigFromClick(bool ticked);
  void StationOptionClick(config::StationOption option, bool ticked);

  template <class T>
  T* Find(const char* name) const {
    return findChild<T*>(QString::fromLatin1(name));
  }
  void ShowControl(const char* name, bool visible);

  std::unique_ptr<StationPorts> ports_;
  std::unique_ptr<production::RunState> runState_;
  config::ParameterPage* parameterPage_ = nullptr;
  // The panels the workers show on, and each port's entry of the port map as the run
  // reads it (kept current at every scan).
  std::array<std::unique_ptr<PortPanelView>, kSlotCount> portViews_;
  std::array<production::SlotMapLink, kSlotCount> slotLinks_{};
  void UpdateSlotLinks();
  // The configuration the run, the pages and the configuration list share.
  config::ConfigRecord& record_ = config::ConfigRecordInstance();
  std::unique_ptr<config::ConfigList> configList_;
  std::array<PortPanelWidgets, kSlotCount> panels_{};
  std::vector<std::shared_ptr<platform::NamedMutex>> mutexes_;
  std::vector<std::string> startUpSteps_;

  bool vendorLibraryLoadFailed_ = false;
  bool firstShowDone_ = false;
  bool autoRunMode_ = false;
  bool noCloseFlag_ = false;
  bool closeAtFirstShow_ = false;
  bool unattendedRunRefused_ = false;
  bool unattendedRunCut_ = false;
  bool pageChangeByCode_ = false;

  QWidget* client_ = nullptr;
  QWidget* PL_FormBase = nullptr;
  QWidget* PL_Device = nullptr;
  QTabWidget* PC_Main = nullptr;
  QWidget* TS_MultiDevice = nullptr;
  QWidget* TS_Parameter = nullptr;
  QWidget* TS_LightSwitch = nullptr;
  QWidget* TS_RDT = nullptr;
  QWidget* TS_IDTable = nullptr;
  QWidget* TS_KovraZEP = nullptr;
  inspection::TIDTablePage* idTable_ = nullptr;
  inspection::TRDTResultPage* rdtPage_ = nullptr;
  int readRDTResultRunsStarted_ = 0;
  QLabel* LB_Status1 = nullptr;
  QLabel* LB_Status2 = nullptr;
  QLabel* LB_Status_TesterType = nullptr;
  QComboBox* CMB_ConfigList = nullptr;
  QAction* MI_Version = nullptr;
  QAction* MI_About = nullptr;
  QTimer* TM_SystemInit = nullptr;
  QTimer* TM_ClearStatus = nullptr;
  std::unique_ptr<TFM_About> FM_About;
  config::LightSwitchPage* lightSwitchPage_ = nullptr;
  std::unique_ptr<config::TFM_RDTSetting> FM_RDTSetting;
  std::unique_ptr<config::TFM_VDTSetting> FM_VDTSetting;
  std::unique_ptr<config::TFM_FWAuthentication> FM_FWAuthentication;
  std::unique_ptr<config::TFM_ManualDriving> FM_ManualDriving;

  // Run control (MainFormRun.cpp).
  void BuildRunControls();
  void RunControlCreate();
  void CreateRunWindows();
  // Ends a going run for the program's close: the workers asked to stop and waited for,
  // the run finished with its reports and configuration saved; no next run offered.
  void EndRunForClose();
  void EndWorkersForClose();
  // The run start behind the Start door, from idle or from Restart.
  void StartRunNow();
  // Restart's and Stop's work behind their doors (the change-device dialog's choice and
  // the close reach them too).
  void RestartRun();
  void StopAfterRun();
  // The station page's controls for a station that is idle again.
  void ShowStationPageStart();
  // Marks a step of the run control whose waits serve the window (the run start, the
  // finish, Restart, Stop). A close that comes inside one waits until the outermost has
  // ended, then closes: the step's remaining work, seeing the station closing, is left
  // undone, so nothing of it runs against a closed window or freed libraries.
  class RunStep;
  int runStepDepth_ = 0;
  bool closeDeferred_ = false;
  bool closeDone_ = false;
  // The finish has ended the workers of the run and closed the library's drives: a close
  // after that point has only the bookkeeping of the run left to do.
  bool runWorkersEnded_ = false;
  void GiveUpStart();
  void RunStart();
  // Refuses the start for a configuration key the run cannot use: one error box for the
  // fault, its cause as the check that found it says it (when given) first, then the
  // configuration's file and the key.
  void RefuseConfiguration(const char* key, const std::string& why, const std::string& cause = {});
  bool ConfigurationSerialsUsable();
  bool StartPorts(bool readRdtRun);
  void ShowPortNotStarted(int port, const std::string& why);
  void FormatPassedDrives(std::uint32_t passedMask);
  void PowerOffAfterRun();
  void OfferNextRun();
  production::PageChoices PageChoicesFor(int port) const;
  void MissingStationCall(const char* name);
  // What every load of the firmware set takes from the page: the chosen part and, with
  // UseLightSwitchPage, the configuration's LightSwitch file applied to the option block.
  production::FirmwareLoadRequest PageFirmwareLoadRequest();
  // The Linux tool's export as the page and the looked-up part give it.
  production::LinuxExportRequest PageLinuxExportRequest();
  void ShowControlCaption(const char* name, const std::string& caption);
  production::DailyReport dailyReport_;
  RunStationCalls stationCalls_;
  production::TFM_Barcode* FM_Barcode = nullptr;
  production::TFM_MPFinishPopChangeDevice* FM_MPFinishPopChangeDevice = nullptr;
  production::TFM_ReportStatus* FM_ReportStatus = nullptr;
  production::TFM_ErrorCodeDefine* FM_ErrorCodeDefine = nullptr;
  StartRefusal startRefusal_ = StartRefusal::None;
  std::unique_ptr<StationPower> power_;
  std::unique_ptr<StationSerialLink> serialLink_;
  std::unique_ptr<TcpClientLink> tcpLink_;
};

}  // namespace vorlane::app
