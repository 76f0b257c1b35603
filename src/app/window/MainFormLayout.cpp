// The window's controls and where they sit. Positions are fixed, as the station's
// operators know them; each page's controls are laid out so that none covers another.
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/window/MainForm.h"
#include "device/tester/SwitchDriver.h"
#include "inspection/pages/IDTablePage.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/gui/StationFont.h"

namespace vorlane::app {
namespace {

template <class T>
T* Make(QWidget* parent, const char* name, QRect geometry, const QString& text = {}) {
  auto* w = new T(parent);
  w->setObjectName(QString::fromLatin1(name));
  w->setGeometry(geometry);
  if constexpr (std::is_base_of_v<QAbstractButton, T> || std::is_same_v<T, QLabel>) {
    if (!text.isEmpty()) w->setText(text);
  } else if constexpr (std::is_same_v<T, QGroupBox>) {
    w->setTitle(text);
  }
  return w;
}

QString Numbered(const char* stem, int n) { return QString::fromLatin1(stem) + QString::number(n); }

template <class T>
T* MakeNumbered(QWidget* parent, const char* stem, int n, QRect geometry) {
  auto* w = new T(parent);
  w->setObjectName(Numbered(stem, n));
  w->setGeometry(geometry);
  return w;
}

// The two glyphs of the port buttons: a drive for a present port, an empty bay for
// an empty one.
QPixmap Glyph(bool present) {
  QPixmap pixmap(24, 24);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setPen(Qt::black);
  painter.setBrush(present ? QColor(0, 160, 0) : QColor(200, 200, 200));
  painter.drawRect(2, 6, 19, 12);
  return pixmap;
}

// The debug group's title is wider than the room the widened window leaves the group:
// the title alone takes a smaller face, the group's controls keep the window's.
void TitleInSmallerFace(QGroupBox* group) {
  QFont title;
  title.setPixelSize(9);
  group->setFont(title);
  QFont controls;
  controls.setPixelSize(platform::kStationFontPixels);
  for (QWidget* child : group->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) child->setFont(controls);
}

// Port panels of the main page: four columns of three rows below the option rows.
constexpr int kPanelTop = 146;
constexpr int kPanelWidth = 258;
constexpr int kPanelHeight = 164;
constexpr int kPanelGap = 4;

}  // namespace

void TMainForm::BuildWindow() {
  setObjectName("MainForm");
  setWindowTitle(QString::fromLatin1(kDesignedCaption));

  auto* file = menuBar()->addMenu("&File");
  auto* exit = file->addAction("E&xit");
  exit->setObjectName("MI_Exit");
  auto* option = menuBar()->addMenu("&Option");
  option->menuAction()->setObjectName("MI_Option");
  option->addAction("Option 1");
  option->addAction("Option 2");
  option->menuAction()->setVisible(false);
  auto* help = menuBar()->addMenu("&Help");
  MI_About = help->addAction("&About");
  MI_About->setObjectName("MI_About");
  MI_Version = help->addAction("Version");
  MI_Version->setObjectName("MI_Version");
  auto* codes = help->addAction("Error Code Define");
  codes->setObjectName("MI_ErrorCodeDefine");

  client_ = new QWidget(this);
  client_->setObjectName("PL_Client");
  setCentralWidget(client_);

  auto* image1 = Make<QLabel>(client_, "Image1", {0, 0, 24, 24});
  image1->setPixmap(Glyph(true));
  image1->hide();
  auto* image2 = Make<QLabel>(client_, "Image2", {0, 0, 24, 24});
  image2->setPixmap(Glyph(false));
  image2->hide();

  PL_Device = Make<QFrame>(client_, "PL_Device", {0, 0, 118, 690});
  BuildPortColumn(PL_Device);

  PL_FormBase = Make<QWidget>(client_, "PL_FormBase", {118, 0, kClientWidth - 118, 690});
  PC_Main = Make<QTabWidget>(PL_FormBase, "PC_Main", {0, 0, kClientWidth - 118, 690});
  auto addPage = [this](const char* name, const char* caption) {
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    PC_Main->addTab(page, QString::fromLatin1(caption));
    return page;
  };
  TS_MultiDevice = addPage("TS_MultiDevice", "Main");
  TS_Parameter = addPage("TS_Parameter", "Parameter");
  TS_LightSwitch = addPage("TS_LightSwitch", "LightSwitch(CID)");
  TS_RDT = addPage("TS_RDT", "RDTResult");
  TS_IDTable = addPage("TS_IDTable", "ID Table");
  TS_KovraZEP = addPage("TS_KovraZEP", "KovraZEP");
  BuildMainPage(TS_MultiDevice);
  BuildParameterPage(TS_Parameter);
  BuildLightSwitchPage(TS_LightSwitch);
  BuildRdtPage(TS_RDT);
  BuildIdTablePage(TS_IDTable);
  BuildStationPage(TS_KovraZEP);

  // Beyond the designed width: seen only while the window is widened.
  auto* debug = Make<QGroupBox>(client_, "GroupBox_TesterDebugSection", {kClientWidth + 4, 4, 130, 330},
                                "PCIe Tester Debug Window");
  idTable_->AddPayloadSizeControls(debug);
  debug->hide();
  auto* oneSlot = Make<QGroupBox>(client_, "GroupBox_OneSlot771Tester", {kClientWidth + 4, 340, 130, 200},
                                  "One Slot 771 Tester");
  oneSlot->hide();

  auto* bar = statusBar();
  bar->setObjectName("SB_Status");
  bar->setSizeGripEnabled(false);
  auto addStatus = [bar](const char* panel, const char* label, int stretch) {
    auto* frame = new QFrame;
    frame->setObjectName(QString::fromLatin1(panel));
    frame->setFrameShape(QFrame::StyledPanel);
    auto* text = new QLabel(frame);
    text->setObjectName(QString::fromLatin1(label));
    // The label fills its panel, whatever width the status bar gives the panel.
    auto* fill = new QHBoxLayout(frame);
    fill->setContentsMargins(4, 0, 4, 0);
    fill->addWidget(text);
    frame->setMinimumHeight(20);
    bar->addWidget(frame, stretch);
    return text;
  };
  LB_Status1 = addStatus("PL_Status1", "LB_Status1", 4);
  LB_Status2 = addStatus("PL_Status2", "LB_Status2", 3);
  LB_Status_TesterType = addStatus("PL_Status3", "LB_Status_TesterType", 1);
  addStatus("PL_Status4", "LB_Status_PassFailCount", 3);

  BuildTimers();
  BuildStationControls();
  TitleInSmallerFace(debug);
}

void TMainForm::BuildPortColumn(QWidget* parent) {
  Make<QToolButton>(parent, "SBT_ScanDevice", {4, 4, 110, 28}, "Scan Device");
  for (int n = 1; n <= kSlotCount; ++n) {
    PortPanelWidgets& w = panels_[static_cast<std::size_t>(n - 1)];
    const int top = 36 + (n - 1) * 54;
    // The caption's three lines ("Disk12:4000GB" the widest) beside the glyph fill the
    // column up to the check box; a face one pixel smaller than the window's lets them.
    w.SBT_Device = MakeNumbered<QToolButton>(parent, "SBT_Device", n, {2, top, 96, 50});
    w.SBT_Device->setCheckable(true);
    w.SBT_Device->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    w.SBT_Device->setIconSize({16, 16});
    QFont caption;
    caption.setPixelSize(platform::kStationFontPixels - 1);
    w.SBT_Device->setFont(caption);
    w.SBT_Device->setProperty("tag", n - 1);
    w.CB_Device = MakeNumbered<QCheckBox>(parent, "CB_Device", n, {100, top + 16, 16, 18});
    w.CB_Device->setProperty("tag", n - 1);
  }
}

void TMainForm::BuildMainPage(QWidget* page) {
  CMB_ConfigList = Make<QComboBox>(page, "CMB_ConfigList", {4, 4, 180, 26});
  // One row of every run control; Restart, Stop and QC (made with the run control) end it
  // at 874, where nothing else of the page lies.
  Make<QPushButton>(page, "BTN_MultiDeviceStart", {188, 4, 64, 26}, "Start");
  Make<QPushButton>(page, "BTN_FixPort", {256, 4, 60, 26}, "Fix Port")->hide();
  Make<QPushButton>(page, "Button_FFU", {320, 4, 40, 26}, "FFU")->hide();
  // The log box and the run-time edit belong to the main page, which is the page shown
  // first; the page switch hides and shows them from then on.
  Make<QCheckBox>(page, "CB_EnableLog", {364, 4, 80, 26}, "Enable Log");
  Make<QLineEdit>(page, "Edit_InitialCardTime", {448, 4, 132, 26});
  Make<QCheckBox>(page, "CB_DoNotPowerOff", {584, 4, 106, 26}, "Don't Power Off")->hide();
  Make<QPushButton>(page, "Button_ShowBarcodeInput", {694, 4, 60, 26}, "Barcode")->hide();
  Make<QCheckBox>(page, "CheckBox_RepeatMP", {758, 4, 80, 26}, "Repeat MP")->hide();
  Make<QLabel>(page, "Label_Beta", {842, 4, 28, 26}, "Beta")->hide();

  Make<QCheckBox>(page, "CheckBox_ClearSmart", {4, 34, 140, 40}, "Clear Smart")->hide();
  Make<QCheckBox>(page, "CheckBox_SupportInboxDiver", {148, 34, 150, 40}, "Use Inbox Driver")->hide();
  Make<QCheckBox>(page, "CheckBox_EraseSysBlock", {302, 34, 140, 40}, "Erase System Block")->hide();
  Make<QCheckBox>(page, "CheckBox_OnlyCheckIfSameGrade", {446, 34, 170, 40}, "Only Check Same Grade")->hide();
  Make<QLabel>(page, "Label_DoNotCheckB1xMix", {620, 34, 220, 40}, "Warning: B1x will not check same grade")->hide();
  Make<QCheckBox>(page, "CheckBox_StopTestTester", {844, 34, 110, 40}, "Stop Test Tester")->hide();
  Make<QPushButton>(page, "Button_TestTester", {958, 34, 84, 40}, "Test Tester")->hide();

  auto* tester = Make<QFrame>(page, "PL_Tester", {4, 78, 150, 64});
  tester->setFrameShape(QFrame::StyledPanel);
  Make<QLabel>(tester, "LB_TesterTitle", {6, 6, 138, 20}, "PCIe Tester");
  tester->hide();
  auto* power = Make<QGroupBox>(page, "GroupBox_PCIeTesterPower", {158, 78, 220, 64}, "PCIe Tester Power");
  Make<QPushButton>(power, "BTN_PowerOn", {8, 24, 98, 30}, "Power On");
  Make<QPushButton>(power, "BTN_PowerOff", {112, 24, 98, 30}, "Power Off");
  auto* oneSlot = Make<QGroupBox>(page, "GroupBox_OneSlotPower", {382, 78, 180, 64}, "1 Slot Tester Power");
  Make<QPushButton>(oneSlot, "Button_OneSlot771PowerOn", {8, 24, 78, 30}, "Power On")->setEnabled(false);
  Make<QPushButton>(oneSlot, "Button_OneSlot771PowerOff", {92, 24, 78, 30}, "Power Off");
  oneSlot->hide();
  auto* tcp = Make<QGroupBox>(page, "GroupBox_TCPIP", {566, 78, 300, 64}, "TCP/IP");
  for (int i = 1; i <= 4; ++i) MakeNumbered<QLineEdit>(tcp, "Edit_IP", i, {8 + (i - 1) * 48, 26, 44, 26});
  Make<QLineEdit>(tcp, "Edit_TCPIPPort", {204, 26, 88, 26});
  tcp->hide();
  Make<QPushButton>(page, "Button_TestRDTPowerOnOff", {870, 78, 120, 26}, "Test RDT Tester")->hide();
  // "TimeOut:Device No Response So Force to Stop" takes two lines here.
  auto* mismatch = Make<QLabel>(page, "Label_DriveCountMismatch", {870, 106, 196, 36});
  mismatch->setWordWrap(true);
  mismatch->hide();

  for (int p = 0; p < kSlotCount; ++p) {
    const int n = p + 1;
    PortPanelWidgets& w = panels_[static_cast<std::size_t>(p)];
    const int column = p % 4;
    const int row = p / 4;
    auto* frame = MakeNumbered<QFrame>(page, "PL_DevicePanel", n,
                                       {4 + column * (kPanelWidth + kPanelGap), kPanelTop + row * (kPanelHeight + kPanelGap),
                                        kPanelWidth, kPanelHeight});
    frame->setFrameShape(QFrame::StyledPanel);
    w.panel = frame;
    w.LB_DeviceMode = MakeNumbered<QLabel>(frame, "LB_DeviceMode", n, {4, 4, 100, 28});
    w.LB_DeviceMode->setAutoFillBackground(true);
    w.LB_DeviceMode->setAlignment(Qt::AlignCenter);
    w.IMG_FormatHdd = MakeNumbered<QLabel>(frame, "IMG_FormatHdd", n, {kPanelWidth - 30, 4, 24, 24});
    w.IMG_FormatHdd->setPixmap(Glyph(true));
    w.IMG_FormatHdd->hide();
    // Between the mode label and the format picture.
    w.LB_DeviceDebug = MakeNumbered<QLabel>(frame, "LB_DeviceDebug", n, {108, 4, kPanelWidth - 142, 28});
    w.LB_DeviceDebug->setWordWrap(true);
    w.LB_DeviceDebug->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont debugFont = w.LB_DeviceDebug->font();
    debugFont.setPixelSize(11);
    w.LB_DeviceDebug->setFont(debugFont);
    w.LB_Device = MakeNumbered<QLabel>(frame, "LB_Device", n, {4, 34, kPanelWidth - 8, 46});
    w.LB_Device->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    w.CG_Device = MakeNumbered<QProgressBar>(frame, "CG_Device", n, {4, 82, kPanelWidth - 8, 16});
    w.CG_Device->setRange(0, 100);
    w.CG_Device->setValue(0);
    // Room for four lines: a result's two lines and the time-out line a stopped worker adds.
    w.LB_DeviceStatus = MakeNumbered<QLabel>(frame, "LB_DeviceStatus", n, {4, 100, kPanelWidth - 8, 60});
    w.LB_DeviceStatus->setWordWrap(true);
    w.LB_DeviceStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
}

void TMainForm::BuildParameterPage(QWidget* page) {
  // The page's own widget holds every item, "Load Config From" and its path included.
  parameterPage_ = new config::ParameterPage(record_, config::SystemIniRecord(), page);
}

void TMainForm::BuildIdTablePage(QWidget* page) {
  inspection::IDTableStation station;
  station.portController = [this](int port) { return ports_->Entry(port).controller; };
  station.otherDrives = [this] { return ports_->OtherNvmeDrives(); };
  station.slotCount = [] { return static_cast<int>(device::GetSwitchSlotCount(0)); };
  station.runGoing = [this] { return ports_->RunGoing(); };
  station.programFolder = platform::ProgramFolder();
  idTable_ = new inspection::TIDTablePage(page, std::move(station));
  auto* fill = new QVBoxLayout(page);
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(idTable_);
  // The sibling utility's button beside each port's button, above its check box.
  for (int p = 0; p < kSlotCount; ++p) {
    const QRect button = panels_[static_cast<std::size_t>(p)].SBT_Device->geometry();
    idTable_->AddSiblingUtilityButton(PL_Device, p, {100, button.top(), 16, 16});
  }
  ports_->SetRunGoingListener([this](bool) { idTable_->RunGoingChanged(); });
}

void TMainForm::BuildTimers() {
  auto timer = [this](const char* name, int interval, bool singleShot) {
    auto* t = new QTimer(this);
    t->setObjectName(QString::fromLatin1(name));
    t->setInterval(interval);
    t->setSingleShot(singleShot);
    return t;
  };
  TM_SystemInit = timer("TM_SystemInit", 100, true);
  TM_ClearStatus = timer("TM_ClearStatus", 2000, true);
  timer("TM_WaitInitializeCardFinish", 100, false);
  timer("TM_InitialCardSpendTime", 1000, false);
  timer("TM_FailTimeOut", 0, false);
  timer("TM_DeviceChangeDialog", 250, false);
  connect(TM_SystemInit, &QTimer::timeout, this, [this] { TM_SystemInitTimer(); });
  connect(TM_ClearStatus, &QTimer::timeout, this, [this] { TM_ClearStatusTimer(); });
}

}  // namespace vorlane::app
