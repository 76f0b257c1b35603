// Station control in the main window: the station page with its serial settings, the
// TCP group's controls, the power buttons of every page and debug group, and the views
// through which the power sequences, the serial link and the TCP link reach the window.
//
// The window owns one StationPower, one StationSerialLink and one TcpClientLink, made
// before the start-up steps: the station options' step fills the TCP edits, the station
// page's set-up opens the serial link, and the first show searches the one-slot boards.
// Each fact of station control has one home, the object that acts on it: the one-slot
// boards and their mode in StationPower, the USB-bridge mode and the bridge port map in
// StationPorts, the serial port count and result codes in the serial link, the TCP result
// codes in the TCP link, and the run's do-not-power-off choice in the run state. The
// start-up reset of the run state clears them there.

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include "app/hostlink/SerialLink.h"
#include "app/hostlink/TcpClientLink.h"
#include "app/power/StationPower.h"
#include "app/window/MainForm.h"
#include "config/SystemIni.h"
#include "device/binding/VendorDll.h"
#include "device/tester/SwitchDriver.h"
#include "inspection/pages/RDTResultPage.h"
#include "platform/DebugLog.h"
#include "platform/Text.h"

namespace vorlane::app {
namespace {

config::SystemIni& Settings() { return config::SystemIniRecord(); }

template <class T>
T* Place(QWidget* parent, const QString& name, QRect geometry, const QString& text = {}) {
  auto* w = new T(parent);
  w->setObjectName(name);
  w->setGeometry(geometry);
  if constexpr (std::is_base_of_v<QAbstractButton, T> || std::is_same_v<T, QLabel>) {
    if (!text.isEmpty()) w->setText(text);
  } else if constexpr (std::is_same_v<T, QGroupBox>) {
    w->setTitle(text);
  }
  return w;
}

QString Name(std::string_view name) { return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())); }
QString Numbered(const char* stem, int n) { return QString::fromLatin1(stem) + QString::number(n); }

// A link's status label: its text and colour, the colour also by name ("colour") so that
// it can be read back.
void SetLinkStatus(QLabel* label, std::string_view text, LinkColour colour) {
  const char* name = "Black";
  QColor shown(0, 0, 0);
  if (colour == LinkColour::Green) {
    name = "Green";
    shown = QColor(0, 128, 0);
  } else if (colour == LinkColour::Red) {
    name = "Red";
    shown = QColor(255, 0, 0);
  }
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, shown);
  label->setPalette(palette);
  label->setProperty("colour", name);
  label->setText(Name(text));
}

// The TCP edits let digits only in, as many as the setting can have.
void DigitsOnly(QLineEdit* edit, int length) {
  edit->setMaxLength(length);
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
}

}  // namespace

// ---------------------------------------------------------------- controls

void TMainForm::BuildStationPage(QWidget* page) {
  Place<QPushButton>(page, "Button_ZEPStart", {10, 10, 120, 60}, "Start");
  auto* power = Place<QGroupBox>(page, "GroupBox_ZEPTesterPower", {140, 4, 232, 70}, "PCIe Tester Power");
  Place<QPushButton>(power, "Button_ZEPPowerOn", {8, 26, 104, 34}, "Power On")->setEnabled(false);
  Place<QPushButton>(power, "Button_ZEPPowerOff", {120, 26, 104, 34}, "Power Off");
  Place<QPushButton>(page, "Button_ZEPRestart", {382, 10, 120, 60}, "Restart")->hide();
  Place<QPushButton>(page, "Button_ZEPStop", {512, 10, 120, 60}, "Stop")->hide();

  // Placed and shown by RS232SettingInit.
  auto* rs232 = Place<QGroupBox>(page, "GroupBox_RS232Option", {10, 85, 1040, 60}, "RS232 Option");
  Place<QCheckBox>(rs232, "CheckBox_EnableRS232", {8, 24, 116, 26}, "Enable RS232");
  Place<QComboBox>(rs232, "ComboBox_COMPort", {128, 24, 90, 26});
  Place<QComboBox>(rs232, "ComboBox_RS232Parity", {222, 24, 110, 26});
  Place<QLabel>(rs232, "Label_BaudRate", {340, 24, 110, 26}, "Baud Rate: 9600");
  Place<QLabel>(rs232, "Label_RS232CurrentStatus", {454, 24, 120, 26}, "Standby");
  Place<QLineEdit>(rs232, "Edit_RS232RcvString", {578, 24, 454, 26})->setReadOnly(true);
  rs232->hide();

  for (int p = 0; p < 8; ++p) {
    PortPanelWidgets& w = panels_[static_cast<std::size_t>(p)];
    auto* frame = Place<QFrame>(page, Numbered("Panel_Port", p), {10 + (p % 4) * 262, 152 + (p / 4) * 150, 258, 146});
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setAutoFillBackground(true);
    w.Panel_Port = frame;
    Place<QLabel>(frame, Numbered("Label_PanelDevice", p), {6, 4, 246, 20}, QString("[%1]").arg(p));
    w.Label_PanelDeviceStatus = Place<QLabel>(frame, Numbered("Label_PanelDeviceStatus", p), {6, 28, 246, 50});
    w.Label_PanelDeviceSN = Place<QLabel>(frame, Numbered("Label_PanelDeviceSN", p), {6, 84, 246, 30});
    SetSystemText(w.Label_PanelDeviceStatus, "Status");
    SetSystemText(w.Label_PanelDeviceSN, "SN");
  }
}

void TMainForm::BuildStationControls() {
  // The TCP group: two rows in the group's height, the edits narrowed to their digits.
  auto* tcp = Find<QGroupBox>("GroupBox_TCPIP");
  for (int i = 1; i <= 4; ++i) {
    auto* edit = Find<QLineEdit>(Numbered("Edit_IP", i).toLatin1().constData());
    edit->setGeometry(6 + (i - 1) * 36, 18, 32, 20);
    DigitsOnly(edit, 3);
  }
  auto* port = Find<QLineEdit>("Edit_TCPIPPort");
  port->setGeometry(150, 18, 50, 20);
  DigitsOnly(port, 5);
  Place<QPushButton>(tcp, "Button_ConnectTCPIP", {206, 16, 88, 24}, "Connect");
  Place<QLabel>(tcp, "Label_CurrentTCPIPStatus", {6, 40, 90, 20}, "Standby");
  Place<QLineEdit>(tcp, "Edit_TCPRcvString", {100, 40, 194, 20})->setReadOnly(true);

  // The tester debug group, below the payload-size controls.
  struct DebugButton {
    const char* name;
    const char* caption;
  };
  static constexpr DebugButton kDebugButtons[] = {
      {"BTN_InitSystemHdd", "Init System HDD"}, {"BTN_DbgPowerOn", "Power ON"},
      {"BTN_DbgPowerOff", "Power OFF"},         {"BTN_cmdHwRescan", "Hw Rescan"},
      {"BTN_cmdHwUpdate", "Hw Update"},         {"BTN_cmdDiskUpdate", "Disk Mgr Rescan"},
      {"BTN_PciReload", "Reload PCI Drv"},      {"BTN_UpdatePci", "Update PCI Info"},
      {"BTN_RestorePci", "Restore PCI Info"},   {"BTN_StopNvmeDrv", "Stop NVMe drv"},
      {"BTN_ResumeNvmeDrv", "Resume NVMe drv"},
  };
  auto* debug = Find<QGroupBox>("GroupBox_TesterDebugSection");
  int top = 78;
  for (const DebugButton& b : kDebugButtons) {
    Place<QPushButton>(debug, b.name, {8, top, 114, 20}, b.caption);
    top += 22;
  }

  auto* oneSlot = Find<QGroupBox>("GroupBox_OneSlot771Tester");
  Place<QPushButton>(oneSlot, "Button_StopNVMeDriver", {8, 24, 114, 28}, "Stop NVMe");
  Place<QPushButton>(oneSlot, "Button_PowerOffOneSlot771", {8, 56, 114, 28}, "Power Off");
  Place<QPushButton>(oneSlot, "Button_PowerOnOneSlot771", {8, 88, 114, 28}, "Power On");
  Place<QPushButton>(oneSlot, "Button_ResumeNVMe", {8, 120, 114, 28}, "Resume NVMe");
}

void TMainForm::CreateStationControl() {
  power_ = std::make_unique<StationPower>(*this);
  serialLink_ = std::make_unique<StationSerialLink>(*this, *this);
  tcpLink_ = std::make_unique<TcpClientLink>(*this);
  production::RunServices& services = runState_->Services;
  services.ClearStationControl = [this] {
    power_->SetOneSlotTesterMode(false);
    power_->ClearOneSlotBoards();
    serialLink_->RS232RelatedHandleFree();
    serialLink_->ClearRS232PortResult();
    tcpLink_->ClearTCPPortResult();
    ports_->ResetUsbBridgeMode();
    ports_->Map().BridgePortsMapped = false;
  };
  services.UsbBridgeMode = [this] { return ports_->UsbBridgeMode(); };
}

void TMainForm::ConnectStationControls() {
  auto button = [this](const char* name, auto action) {
    connect(Find<QAbstractButton>(name), &QAbstractButton::clicked, this, action);
  };
  // The operator's power buttons: only on an idle station (a run, its finish, Restart
  // and Stop power the ports themselves), and each is ignored while a power sequence
  // runs.
  // The RDT page's and the one-slot tester's power buttons switch the same ports: a click
  // that reached powered-off drives of a finished run, or drives a run still uses, would
  // leave the next Restart or the workers with ports that are not as they expect.
  const auto powerButton = [this, &button](const char* name, auto action) {
    button(name, [this, action] {
      if (runState_->Phase.Admit(production::RunDoor::PowerButton)) action();
    });
  };
  button("BTN_PowerOn", [this] { PowerOnClick(); });
  button("BTN_PowerOff", [this] { PowerOffClick(); });
  powerButton("Button_PowerOnRDTPage", [this] { power_->Button_PowerOnRDTPageClick(); });
  powerButton("Button_PowerOffRDTPage", [this] { power_->Button_PowerOffRDTPageClick(); });
  powerButton("Button_OneSlot771PowerOn", [this] { power_->Button_OneSlot771PowerOnClick(); });
  powerButton("Button_OneSlot771PowerOff", [this] { power_->Button_OneSlot771PowerOffClick(); });
  powerButton("Button_PowerOnOneSlot771", [this] { power_->Button_PowerOnOneSlot771Click(); });
  powerButton("Button_PowerOffOneSlot771", [this] { power_->Button_PowerOffOneSlot771Click(); });
  button("Button_StopNVMeDriver", [this] { power_->Button_StopNVMeDriverClick(); });
  button("Button_ResumeNVMe", [this] { power_->Button_ResumeNVMeClick(); });
  button("Button_TestTester", [this] { power_->Button_TestTesterClick(); });
  button("Button_TestRDTPowerOnOff", [this] { power_->Button_TestRDTPowerOnOffClick(); });
  connect(Find<QCheckBox>("CheckBox_StopTestTester"), &QCheckBox::clicked, this,
          [this](bool checked) { power_->CheckBox_StopTestTesterClick(checked); });

  button("BTN_InitSystemHdd", [this] { BTN_InitSystemHddClick(); });
  button("BTN_DbgPowerOn", [this] { power_->BTN_DbgPowerOnClick(); });
  button("BTN_DbgPowerOff", [this] { power_->BTN_DbgPowerOffClick(); });
  button("BTN_cmdHwRescan", [] { device::RunDrvInstallRescan(); });
  button("BTN_cmdHwUpdate", [] { device::RunDrvInstallChangeProperty(device::GetSwitchSlotCount(0)); });
  button("BTN_cmdDiskUpdate", [] { device::RunDrvInstallRestart(); });
  button("BTN_PciReload", [] { device::ReinstallSwitchDriver(); });
  button("BTN_UpdatePci", [] { device::SwitchUpdatePci(); });
  button("BTN_RestorePci", [] { device::SwitchRestorePci(); });
  button("BTN_StopNvmeDrv", [this] { power_->StopNvmeDriver(); });
  button("BTN_ResumeNvmeDrv", [this] { power_->ResumeNvmeDriver(500); });

  // The station page.
  button("Button_ZEPStart", [this] { serialLink_->Button_ZEPStartClick(); });
  button("Button_ZEPPowerOn", [this] { serialLink_->Button_ZEPPowerOnClick(); });
  button("Button_ZEPPowerOff", [this] { serialLink_->Button_ZEPPowerOffClick(); });
  button("Button_ZEPRestart", [this] { serialLink_->Button_ZEPRestartClick(); });
  button("Button_ZEPStop", [this] { serialLink_->Button_ZEPStopClick(); });
  auto* com = Find<QComboBox>("ComboBox_COMPort");
  auto* parity = Find<QComboBox>("ComboBox_RS232Parity");
  connect(Find<QCheckBox>("CheckBox_EnableRS232"), &QCheckBox::clicked, this, [this, com, parity](bool checked) {
    serialLink_->CheckBox_EnableRS232Click(checked, com->currentIndex(), parity->currentIndex());
  });
  connect(com, &QComboBox::activated, this, [this](int index) { serialLink_->ComboBox_COMPortChange(index); });
  connect(parity, &QComboBox::activated, this, [this](int index) { serialLink_->ComboBox_RS232ParityChange(index); });

  // The TCP group: the edits store their value as the operator types (the link refuses
  // what is no address part or port).
  for (int part = 1; part <= 4; ++part) {
    connect(Find<QLineEdit>(Numbered("Edit_IP", part).toLatin1().constData()), &QLineEdit::textChanged, this,
            [this, part](const QString& text) { tcpLink_->Edit_IPChange(part, text.toStdString()); });
  }
  connect(Find<QLineEdit>("Edit_TCPIPPort"), &QLineEdit::textChanged, this,
          [this](const QString& text) { tcpLink_->Edit_TCPIPPortChange(text.toStdString()); });
  button("Button_ConnectTCPIP", [this] { tcpLink_->Button_ConnectTCPIPClick(); });
}

// ---------------------------------------------------------------- station page set-up

void TMainForm::ZEPPageInit() {
  RS232SettingInit();
  PC_Main->setTabText(PC_Main->indexOf(TS_KovraZEP), "Main");
  const config::SystemIni& s = Settings();
  Find<QComboBox>("ComboBox_COMPort")->setCurrentIndex(s.ComportIndex);
  Find<QComboBox>("ComboBox_RS232Parity")->setCurrentIndex(s.RS232Parity);
  CompactDevicePanelForZEP();
  if (s.EnableUART != 0) {
    auto* box = Find<QCheckBox>("CheckBox_EnableRS232");
    const QSignalBlocker quiet(box);
    box->setChecked(true);
    // With the stored port and parity, also when the lists cannot show them.
    serialLink_->InitFromSettings();
  }
}

void TMainForm::RS232SettingInit() {
  auto* com = Find<QComboBox>("ComboBox_COMPort");
  com->clear();
  for (const std::string& text : ComPortListTexts()) com->addItem(QString::fromStdString(text));
  com->setCurrentIndex(0);
  auto* parity = Find<QComboBox>("ComboBox_RS232Parity");
  parity->clear();
  for (const std::string& text : ParityListTexts()) parity->addItem(QString::fromStdString(text));
  parity->setCurrentIndex(0);
  auto* group = Find<QGroupBox>("GroupBox_RS232Option");
  group->move(10, 85);
  group->show();
}

void TMainForm::CompactDevicePanelForZEP() {
  for (int n = 1; n <= kSlotCount; ++n) {
    for (const char* stem : {"SBT_Device", "TSB_DeviceInformation", "CB_Device"})
      ShowControl(Numbered(stem, n).toLatin1().constData(), false);
  }
  PL_Device->resize(PL_Device->width(), 80);
}

void TMainForm::FindOneSlotPowerBoards() {
  power_->ClearOneSlotBoards();
  if (!power_->FindOneSlotPowerBoards()) return;
  Find<QGroupBox>("GroupBox_OneSlotPower")->show();
  power_->SetOneSlotTesterMode(true);
}

bool TMainForm::OneSlotTesterMode() const { return power_->OneSlotTesterMode(); }

// ---------------------------------------------------------------- buttons and the run

void TMainForm::BTN_PowerOnClick() { power_->BTN_PowerOnClick(); }
void TMainForm::BTN_PowerOffClick() { power_->BTN_PowerOffClick(); }

void TMainForm::SetPortResultCode(int port, std::uint8_t code) { serialLink_->SetPortResultCode(port, code); }

bool TMainForm::SendRS232TestResult() {
  if (Settings().ZEPMPMode == 0 || !serialLink_->IsOpen()) return false;
  return serialLink_->SendRS232TestResult();
}

void TMainForm::StopRunBeforeClose() {
  // Inside a step of the run control (the host's chunk served in one of its waits) the
  // close that follows waits for the step and ends the run then, once.
  if (runStepDepth_ > 0) return;
  if (ports_->RunGoing()) EndRunForClose();
  serialLink_->RS232RelatedHandleFree();
  tcpLink_->Close();
  // A given-up worker may still be inside a library call: its library stays loaded (the
  // program ends anyway) rather than being pulled from under it.
  if (runState_->AbandonedWorkers() == 0) {
    device::FreeVendorDlls();
  } else {
    platform::DebugPrintf("[Vorlane]Libraries kept: %d workers still wait on their drives\n",
                          runState_->AbandonedWorkers());
  }
}

// ---------------------------------------------------------------- PowerView

void TMainForm::SetStatusText(std::string_view text) { SetSystemText(LB_Status1, std::string(text)); }
void TMainForm::SetCountDownText(std::string_view text) { SetSystemText(LB_Status2, std::string(text)); }
void TMainForm::StartClearStatusTimer() { TM_ClearStatus->start(); }
void TMainForm::ProcessMessages() { QCoreApplication::processEvents(); }

// Controls the run control has not built yet (BTN_Restart, BTN_Stop) are passed over.
void TMainForm::SetControlEnabled(std::string_view name, bool enabled) {
  if (auto* w = findChild<QWidget*>(Name(name))) w->setEnabled(enabled);
}

void TMainForm::SetControlVisible(std::string_view name, bool visible) {
  if (auto* w = findChild<QWidget*>(Name(name))) w->setVisible(visible);
}

void TMainForm::SetControlCaption(std::string_view name, std::string_view caption) {
  QWidget* w = findChild<QWidget*>(Name(name));
  if (auto* group = qobject_cast<QGroupBox*>(w)) {
    group->setTitle(Name(caption));
  } else if (w != nullptr) {
    SetSystemText(w, std::string(caption));
  }
}

bool TMainForm::IsControlChecked(std::string_view name) const {
  const auto* box = findChild<QAbstractButton*>(Name(name));
  return box != nullptr && box->isChecked();
}

int TMainForm::ScanAndMapSlots() {
  const int attached = ports_->ScanAndMapSlots(Settings().UseInboxDriver != 0);
  if (attached > 0) ShowTesterType();
  UpdateSlotLinks();
  return attached;
}

int TMainForm::ScanDevices() { return ports_->ScanDevices(Settings().UseInboxDriver != 0); }
void TMainForm::RescanPorts() { BTN_InitSystemHddClick(); }

std::vector<device::VX5150QE*> TMainForm::AttachedControllers() {
  std::vector<device::VX5150QE*> attached;
  for (int k = 0; k < kSlotCount; ++k)
    if (ports_->Controller(k).IsAttached()) attached.push_back(&ports_->Controller(k));
  return attached;
}

bool TMainForm::UsbBridgeMode() const { return ports_->UsbBridgeMode(); }
bool TMainForm::BridgePortsMapped() const { return ports_->Map().BridgePortsMapped; }

void TMainForm::MarkRunStopped() {
  runState_->StopDone = 1;
  runState_->AwaitingStop = 0;
}

bool TMainForm::DoNotPowerOff() const { return DoNotPowerOffFlag(); }
bool TMainForm::RdtPageRun() const { return runState_->RDTPageRun != 0; }
void TMainForm::ClearRdtPageRun() { runState_->RDTPageRun = 0; }
bool TMainForm::FullPowerCycleTaken() const { return runState_->FullPowerCycleTaken != 0; }
void TMainForm::StopRun() { BTN_StopClick(); }

// The RDT page wires its own buttons and list; the power sequences reach them by name.
void TMainForm::ShowRdtResult() {
  if (auto* show = Find<QPushButton>("Button_ShowRDTResult")) show->click();
}
// The RDT page's power-on ends on the page as it stands after the power-on: its list of
// drives read again.
void TMainForm::RefreshRdtPage() { rdtPage_->RefreshRDTPage(); }
void TMainForm::ClearRdtDiskList() {
  if (auto* disks = Find<QComboBox>("ComboBox_RDTDiskIndex")) disks->clear();
}

// ---------------------------------------------------------------- the host links

void TMainForm::SetSerialStatus(std::string_view text, LinkColour colour) {
  SetLinkStatus(Find<QLabel>("Label_RS232CurrentStatus"), text, colour);
}

void TMainForm::SetSerialReceivedText(std::string_view text) {
  Find<QLineEdit>("Edit_RS232RcvString")->setText(Name(text));
}

void TMainForm::ScanDevicesClick() { BTN_InitSystemHddClick(); }
std::uint32_t TMainForm::SelectedSlotMask() const { return ports_->Map().SelectedSlotMask; }
void TMainForm::SetSelectedSlotMask(std::uint32_t mask) { ports_->Map().SelectedSlotMask = mask; }
void TMainForm::StartClick() {
  platform::DebugOutput(platform::Format("[MainForm]Run start asked, ports %03X\n", ports_->Map().SelectedSlotMask));
  BTN_MultiDeviceStartClick();
}
void TMainForm::RestartClick() { BTN_RestartClick(); }
void TMainForm::StopClick() { BTN_StopClick(); }
void TMainForm::PowerOnClick() {
  if (runState_->Phase.Admit(production::RunDoor::PowerButton)) BTN_PowerOnClick();
}
void TMainForm::PowerOffClick() {
  if (runState_->Phase.Admit(production::RunDoor::PowerButton)) BTN_PowerOffClick();
}
void TMainForm::StopRunForClose() { StopRunBeforeClose(); }
void TMainForm::CloseApplication() { close(); }

void TMainForm::SetTcpStatus(std::string_view text, LinkColour colour) {
  SetLinkStatus(Find<QLabel>("Label_CurrentTCPIPStatus"), text, colour);
}

void TMainForm::SetTcpReceivedText(std::string_view text) { Find<QLineEdit>("Edit_TCPRcvString")->setText(Name(text)); }

// The link's own writes to its edits are no operator's edits: they are not stored again.
void TMainForm::SetEditText(std::string_view name, std::string_view text) {
  if (auto* edit = findChild<QLineEdit*>(Name(name))) {
    const QSignalBlocker quiet(edit);
    edit->setText(Name(text));
  }
}

}  // namespace vorlane::app
