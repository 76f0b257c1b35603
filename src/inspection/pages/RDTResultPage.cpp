/*
 * Drives the RDT result page: it builds the controls, obtains a port's report, lays the decoded
 * report out on them and writes what they show to text files. The setting ReadRDTThenPowerOff
 * picks the path. When set, a click zeroes the shared report store and starts a run, and choosing
 * a port shows its stored report. When clear, a click or a choice reads the drive directly and
 * keeps the report for the column sort. Saves take their text from the controls, so a report must
 * be on the page before it is saved. Several steps pump window events, which is why buttons and
 * panel are locked around them.
 */
#include "inspection/pages/RDTResultPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <cstring>

#include "inspection/decode/PageReads.h"
#include "platform/DebugLog.h"
#include "platform/Messages.h"
#include "platform/Text.h"
#include "platform/TextParsing.h"
#include "production/rdt/RDTDecode.h"
#include "production/run/RunState.h"

namespace vorlane::inspection {
namespace {

// The result line's two colours: green 0x8000 and red 0xFF of the station's palette.
const QColor kGreen(0, 0x80, 0);
const QColor kRed(0xFF, 0, 0);

constexpr const char* kNoSignatureText = "RDT Result no exist(No RDT Signature)";
constexpr const char* kNotFinishedText = "RDT is not Finish";
constexpr const char* kSaveAllText = "Save All Port RDT Result File";
constexpr const char* kRunGoingText = "A run is going: the RDT result is read after it has ended";

// Column 0 takes a bad row's caption and columns 1 to 12 its cells, in the order the decoder gives
// them. The index of a clicked header goes unchanged to SortRDTBadList, so reordering these names
// alone would mislabel the cells and sort by another column than the one named.
const char* const kBadColumns[13] = {"Fail Type", "Bad Seq", "Loop", "Mode", "Block", "Page", "Max ECC",
                                     "CH",        "CE",      "Lun",  "Plane", "Temp", "Timeout"};

// The parent owns the widget, so nothing here is deleted by hand. The object name matters beyond
// styling: BindRDTBadCountEdits finds the count edits by it. Text is applied to buttons, check
// boxes, labels and group boxes; for other types, such as QLineEdit or QTableWidget, it is
// ignored.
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

QTableWidget* MakeList(QWidget* parent, const char* name, QRect geometry, const QStringList& columns) {
  auto* list = Make<QTableWidget>(parent, name, geometry);
  list->setColumnCount(static_cast<int>(columns.size()));
  list->setHorizontalHeaderLabels(columns);
  list->verticalHeader()->hide();
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Qt's own sorting stays off: it would compare cell texts, and it can move a row while its cells
  // are still being set by row index. The bad-block list is sorted in the report instead.
  list->setSortingEnabled(false);
  list->setWordWrap(false);
  return list;
}

// Adds below the rows already there, so a caller that wants a fresh list must empty it first. The
// table takes ownership of the items.
void AppendRow(QTableWidget* list, const std::vector<std::string>& cells) {
  const int row = list->rowCount();
  list->insertRow(row);
  for (std::size_t c = 0; c < cells.size(); ++c)
    list->setItem(row, static_cast<int>(c), new QTableWidgetItem(QString::fromStdString(cells[c])));
}

// A cell that was never set has no item; it reads as empty text instead of dereferencing null.
std::string CellText(const QTableWidget* list, int row, int column) {
  const QTableWidgetItem* item = list->item(row, column);
  return item != nullptr ? item->text().toStdString() : std::string();
}

std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }

}  // namespace

// The page's read shows each failure in red on the result line.
class TRDTResultPage::ResultLineSink final : public production::RDTReadSink {
 public:
  explicit ResultLineSink(TRDTResultPage& page) : page_(page) {}
  // Each failure replaces the text before it, so after several the last one stays on the line. The
  // step number is not shown.
  void StepFailed(std::uint8_t, const std::string& message) override { page_.SetResultLine(message, true); }
  void ReportCheckFailed(std::uint8_t code) override {
    page_.SetResultLine(production::DescribeCheckRDTReportError(code), true);
  }

 private:
  // A plain reference: the sink must not outlive the page. ReadRDTResultOfSelectedDisk keeps it on
  // the stack for one read.
  TRDTResultPage& page_;
};

TRDTResultPage::TRDTResultPage(QWidget* parent, RDTPageStation station) : QWidget(parent), station_(std::move(station)) {
  setObjectName("RDTResultPage");
  Build();
}

TRDTResultPage::~TRDTResultPage() = default;

void TRDTResultPage::Build() {
  Make<QLabel>(this, "Label_RDTDiskIndex", {4, 8, 34, 22}, "Disk");
  ComboBox_RDTDiskIndex = Make<QComboBox>(this, "ComboBox_RDTDiskIndex", {40, 4, 110, 26});
  Button_ShowRDTResult = Make<QPushButton>(this, "Button_ShowRDTResult", {156, 4, 110, 26}, "Show Result");
  Button_SaveRDTResult = Make<QPushButton>(this, "Button_SaveRDTResult", {270, 4, 100, 26}, "Save File");
  CheckBox_RDTResultSaveAll = Make<QCheckBox>(this, "CheckBox_RDTResultSaveAll", {376, 4, 120, 26}, "All Port Save");
  Button_OneButtonRDTResult =
      Make<QPushButton>(this, "Button_OneButtonRDTResult", {640, 4, 190, 40}, "One Button Show RDT");
  Button_OneButtonRDTResult->hide();
  GroupBox_PCIeTesterPowerRDTPage =
      Make<QGroupBox>(this, "GroupBox_PCIeTesterPowerRDTPage", {844, 4, 220, 64}, "PCIe Tester Power");
  Button_PowerOnRDTPage = Make<QPushButton>(GroupBox_PCIeTesterPowerRDTPage, "Button_PowerOnRDTPage", {8, 24, 98, 30},
                                            "Power On");
  Button_PowerOffRDTPage = Make<QPushButton>(GroupBox_PCIeTesterPowerRDTPage, "Button_PowerOffRDTPage",
                                             {112, 24, 98, 30}, "Power Off");

  Make<QLabel>(this, "Label_RDTResult", {4, 40, 60, 24}, "Result");
  Edit_RDTResult = Make<QLineEdit>(this, "Edit_RDTResult", {66, 38, 560, 28});
  Edit_RDTResult->setReadOnly(true);

  // Each entry holds the address of the page's member pointer, so one loop can create the edit and
  // store it in the right member. Adding a summary field means a new entry here, plus its lines in
  // ShowRDTSummary and PageTexts.
  struct Summary {
    const char* label;
    const char* caption;
    const char* edit;
    QLineEdit** member;
  };
  const Summary summary[] = {
      {"Label_RDTErrorCode", "Error Code", "Edit_RDTErrorCode", &Edit_RDTErrorCode},
      {"Label_RDTRunTime", "Run Time(H:M:S)", "Edit_RDTRunTime", &Edit_RDTRunTime},
      {"Label_RDTTotalFailCount", "Total Fail Count", "Edit_RDTTotalFailCount", &Edit_RDTTotalFailCount},
      {"Label_RDTEraseFailCount", "Erase Fail Count", "Edit_RDTEraseFailCount", &Edit_RDTEraseFailCount},
      {"Label_RDTProgramFailCount", "Program Fail Count", "Edit_RDTProgramFailCount", &Edit_RDTProgramFailCount},
      {"Label_RDTReadFailCount", "Read Fail Count", "Edit_RDTReadFailCount", &Edit_RDTReadFailCount},
      {"Label_RDTMaxTemperature", "Highest Temperature", "Edit_RDTMaxTemperature", &Edit_RDTMaxTemperature},
      {"Label_RDTFWVer", "RDT FW Version", "Edit_RDTFWVer", &Edit_RDTFWVer},
  };
  // The rows are 28 pixels apart: the first edit is at 74, the second at 102 and the eighth at 74
  // + 7 x 28 = 270.
  int top = 74;
  for (const Summary& s : summary) {
    Make<QLabel>(this, s.label, {4, top + 2, 130, 22}, QString::fromLatin1(s.caption));
    *s.member = Make<QLineEdit>(this, s.edit, {136, top, 150, 24});
    (*s.member)->setReadOnly(true);
    top += 28;
  }

  ListView_RDTSetting = MakeList(this, "ListView_RDTSetting", {296, 74, 330, 222}, {"Item", "RDT Setting"});
  ListView_RDTSetting->setColumnWidth(0, 150);
  ListView_RDTSetting->horizontalHeader()->setStretchLastSection(true);

  auto* counts = Make<QGroupBox>(this, "GroupBox_RDTBadCount", {636, 74, 300, 170}, "Bad Block Count");
  // One column per channel and one row per CE. The edit of channel 2, CE 3 is at x = 48 + 2 x 60 =
  // 168 and y = 42 + 3 x 30 = 132 inside the group box.
  for (int channel = 0; channel < 4; ++channel) {
    Make<QLabel>(counts, platform::Format("Label_RDTCH%d", channel).c_str(), {48 + channel * 60, 20, 50, 20},
                 QString("CH%1").arg(channel));
    for (int ce = 0; ce < 4; ++ce) {
      // The row captions are shared by the four channels, so they are made once, on the first
      // pass.
      if (channel == 0)
        Make<QLabel>(counts, platform::Format("Label_RDTCE%d", ce).c_str(), {6, 44 + ce * 30, 40, 22},
                     QString("CE%1").arg(ce));
      // The name pattern must stay the same as in BindRDTBadCountEdits; otherwise the lookup gives
      // null and that count is neither shown nor saved.
      auto* edit = Make<QLineEdit>(counts, platform::Format("Edit_RDTCH%dCE%dBadCount", channel, ce).c_str(),
                                   {48 + channel * 60, 42 + ce * 30, 54, 24});
      edit->setReadOnly(true);
    }
  }
  Label_RDTListViewSorting = Make<QLabel>(this, "Label_RDTListViewSorting", {636, 250, 120, 24}, "Sorting..");
  Label_RDTListViewSorting->hide();

  QStringList columns;
  for (const char* c : kBadColumns) columns << QString::fromLatin1(c);
  ListView_RDTBadInfo = MakeList(this, "ListView_RDTBadInfo", {4, 304, 1062, 258}, columns);
  ListView_RDTBadInfo->setColumnWidth(0, 130);

  connect(Button_ShowRDTResult, &QPushButton::clicked, this, [this] { Button_ShowRDTResultClick(); });
  connect(Button_SaveRDTResult, &QPushButton::clicked, this, [this] { Button_SaveRDTResultClick(); });
  connect(Button_OneButtonRDTResult, &QPushButton::clicked, this, [this] { Button_OneButtonRDTResultClick(); });
  // A choice of the operator, never a choice made by the page's own code.
  connect(ComboBox_RDTDiskIndex, &QComboBox::activated, this, [this] { ComboBox_RDTDiskIndexChange(); });
  connect(ListView_RDTBadInfo->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int column) { ListView_RDTBadInfoColumnClick(column); });
  // The filter lets Enter in the port list start a read without a subclass of the combo box.
  ComboBox_RDTDiskIndex->installEventFilter(this);
  // Must come after the loop above, since it looks up the edits created there.
  BindRDTBadCountEdits();
}

// Only Return and Enter on the port list are taken. Returning true keeps the combo box from
// handling the key as well; other events pass on to the base class.
bool TRDTResultPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ComboBox_RDTDiskIndex && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      ComboBox_RDTDiskIndexKeyDown(key);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Asked anew at each use, because Button_OneButtonRDTResultClick can set the value while the page
// is open. Without settings the page reads drives directly. A true result also proves that
// settings is not null, which Button_ShowRDTResultClick relies on.
bool TRDTResultPage::ReadRDTThenPowerOff() const {
  return station_.settings != nullptr && station_.settings->ReadRDTThenPowerOff != 0;
}

void TRDTResultPage::ProcessMessages() {
  if (station_.processMessages) station_.processMessages();
}

// True means the caller must stop; the operator has already been told. A station without a
// runGoing callback counts as having no run.
bool TRDTResultPage::RefuseDuringRun() {
  if (!station_.runGoing || !station_.runGoing()) return false;
  platform::DebugPrintf("[Vorlane]RDT read refused: a run is going\n");
  platform::ShowWarning(kRunGoingText);
  return true;
}

// The colour is set on a copy of the edit's own palette, so its other colours stay as they are.
void TRDTResultPage::SetResultLine(const std::string& text, bool red) {
  QPalette palette = Edit_RDTResult->palette();
  palette.setColor(QPalette::Text, red ? kRed : kGreen);
  Edit_RDTResult->setPalette(palette);
  Edit_RDTResult->setText(QString::fromStdString(text));
}

// ---------------------------------------------------------------- the page's lists

void TRDTResultPage::RefreshRDTPage() {
  // The page is emptied before the list is refilled, so values of an earlier port do not stand
  // beside a newly selected first entry.
  ClearRDTPage();
  FillRDTDiskIndexCombo();
  BindRDTBadCountEdits();
  ComboBox_RDTDiskIndex->setFocus();
}

void TRDTResultPage::FillRDTDiskIndexCombo() {
  // Filled without a change of choice: entering the page reads no drive.
  const QSignalBlocker quiet(ComboBox_RDTDiskIndex);
  ComboBox_RDTDiskIndex->clear();
  // A station without portHasController leaves all twelve entries false, and one without slotCount
  // gives 0 slots.
  std::array<bool, kRDTPagePorts> held{};
  for (int port = 0; port < kRDTPagePorts; ++port)
    held[static_cast<std::size_t>(port)] = station_.portHasController && station_.portHasController(port);
  const int slotCount = station_.slotCount ? station_.slotCount() : 0;
  for (const std::string& entry : DiskListEntries(held, slotCount))
    ComboBox_RDTDiskIndex->addItem(QString::fromStdString(entry));
  if (ComboBox_RDTDiskIndex->count() > 0) ComboBox_RDTDiskIndex->setCurrentIndex(0);
}

// Stores the edits at channel x 4 + CE, the order in which the per-die counts arrive: channel 2,
// CE 3 goes to index 11. An edit that is not found leaves null in its place, so users of the array
// test for it.
void TRDTResultPage::BindRDTBadCountEdits() {
  for (int channel = 0; channel < 4; ++channel)
    for (int ce = 0; ce < 4; ++ce)
      badCountEdits_[static_cast<std::size_t>(channel * 4 + ce)] =
          findChild<QLineEdit*>(QString::fromStdString(platform::Format("Edit_RDTCH%dCE%dBadCount", channel, ce)));
}

// Besides the texts this sets the result line back to green, so a red failure does not colour the
// next text. It ends by serving window events, so other handlers may run before it returns.
void TRDTResultPage::ClearRDTPage() {
  SetResultLine({}, false);
  for (QLineEdit* edit : findChildren<QLineEdit*>()) edit->clear();
  ListView_RDTSetting->setRowCount(0);
  ListView_RDTBadInfo->setRowCount(0);
  for (QLineEdit* edit : badCountEdits_)
    if (edit != nullptr) edit->clear();
  ProcessMessages();
}

// Gives -1 for an empty list, for no selection and for an entry that does not resolve to 0..11, so
// callers need test only for a negative port. The port comes from the entry's text, not from its
// position in the list.
int TRDTResultPage::ChosenPort() const {
  if (ComboBox_RDTDiskIndex->count() == 0 || ComboBox_RDTDiskIndex->currentIndex() < 0) return -1;
  const int slotCount = station_.slotCount ? station_.slotCount() : 0;
  const int port = platform::PortIndexFromComboText(ComboBox_RDTDiskIndex->currentText().toStdString(), slotCount);
  return port >= 0 && port < kRDTPagePorts ? port : -1;
}

std::string TRDTResultPage::GetPortSerialNumber(int port) const {
  if (port < 0 || port >= kRDTPagePorts || !station_.deviceLabel) return {};
  // The namespace is spelled out because the member of the same name hides the free function that
  // does the parsing.
  return inspection::GetPortSerialNumber(station_.deviceLabel(port));
}

// The name depends on the other ports too, so the serials of all ports with a controller are
// gathered first. If ports 2 and 5 both read "A1", port 2 gets "A1_Port2". The asked port is
// included even without a controller, so that its own place is not nullopt.
std::string TRDTResultPage::RDTFileSerial(int port) const {
  if (port < 0 || port >= kRDTPagePorts) return {};
  std::array<std::optional<std::string>, kRDTPagePorts> serials{};
  for (int p = 0; p < kRDTPagePorts; ++p)
    if (p == port || (station_.portHasController && station_.portHasController(p)))
      serials[static_cast<std::size_t>(p)] = GetPortSerialNumber(p);
  return RDTFileSerials(serials)[static_cast<std::size_t>(port)];
}

// ---------------------------------------------------------------- showing a report

void TRDTResultPage::ShowRDTSettingEcho(const production::RDTReport& report) {
  // Appends its rows, unlike ShowRDTBadBlockList, which replaces them. Both callers clear the page
  // beforehand; a second call without that would double the settings.
  for (const production::RDTSettingRow& row : production::DecodeRDTSettingEcho(report))
    AppendRow(ListView_RDTSetting, {row.Caption, row.Value});
}

void TRDTResultPage::ShowRDTSummary(const production::RDTReport& report) {
  const production::RDTSummary s = production::DecodeRDTSummary(report);
  Edit_RDTErrorCode->setText(QString::fromStdString(s.ErrorCode));
  SetResultLine(s.Result, !s.Passed);
  Edit_RDTTotalFailCount->setText(QString::fromStdString(s.TotalFail));
  Edit_RDTEraseFailCount->setText(QString::fromStdString(s.EraseFail));
  Edit_RDTProgramFailCount->setText(QString::fromStdString(s.ProgramFail));
  Edit_RDTReadFailCount->setText(QString::fromStdString(s.ReadFail));
  Edit_RDTRunTime->setText(QString::fromStdString(s.RunTime));
  Edit_RDTMaxTemperature->setText(QString::fromStdString(s.MaxTemperature));
}

void TRDTResultPage::ShowRDTBadBlockList(const production::RDTReport& report) {
  const std::array<std::uint32_t, 16> counts = production::RDTBadCountPerDie(report);
  const std::vector<production::RDTBadRow> rows = production::DecodeRDTBadList(report);
  // Repainting is held back while the cells are filled, and must be switched on again below or the
  // list would stay frozen on screen.
  ListView_RDTBadInfo->setUpdatesEnabled(false);
  // The rows must exist before setItem is called for them. Setting the count to the number of
  // decoded rows also drops surplus rows of a longer list.
  ListView_RDTBadInfo->setRowCount(static_cast<int>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int r = static_cast<int>(i);
    ListView_RDTBadInfo->setItem(r, 0, new QTableWidgetItem(QString::fromStdString(rows[i].Caption)));
    // Cell c goes to column c + 1, since column 0 holds the caption.
    for (std::size_t c = 0; c < rows[i].Cells.size(); ++c)
      ListView_RDTBadInfo->setItem(r, static_cast<int>(c + 1),
                                   new QTableWidgetItem(QString::fromStdString(rows[i].Cells[c])));
  }
  ListView_RDTBadInfo->setUpdatesEnabled(true);
  for (std::size_t i = 0; i < counts.size(); ++i)
    if (badCountEdits_[i] != nullptr)
      badCountEdits_[i]->setText(QString::fromStdString(platform::Format("%3u", static_cast<unsigned>(counts[i]))));
  ProcessMessages();
}

// The pointer leads into the run state's store, not to a copy, so what it shows changes when the
// store is zeroed or filled again. Null means no run state, no store or a port outside 0..11.
const production::RDTReport* TRDTResultPage::StoredReport(int port) const {
  if (station_.runState == nullptr || station_.runState->RDTReportStore == nullptr || port < 0 ||
      port >= kRDTPagePorts)
    return nullptr;
  return &station_.runState->RDTReportStore[port];
}

void TRDTResultPage::ShowStoredRDTResult(const production::RDTReport* report,
                                         const production::RDTReadRecord& readRecord) {
  ClearRDTPage();
  // The outcome of the read is judged before the report: after a failed read the reason is shown
  // and the report is not looked at. Only then come the signature and the finished test, and
  // decoding starts when all three have passed.
  if (readRecord.Status != 0) {
    // A failure of the report check is described from its code; a failure of another step brings
    // its own message. The length is bounded by the array, so a message that fills it without a
    // closing null is not read past its end.
    SetResultLine(
        readRecord.Status == production::rdt_step::kReportCheck
            ? production::DescribeCheckRDTReportError(readRecord.DllCode)
            : std::string(readRecord.Message.data(), strnlen(readRecord.Message.data(), readRecord.Message.size())),
        true);
    return;
  }
  // Without a store no report was kept: the port shows as one without a report.
  if (report == nullptr || !production::HasRDTSignature(*report)) {
    SetResultLine(kNoSignatureText, true);
    return;
  }
  if (!production::IsRDTFinished(*report)) {
    SetResultLine(kNotFinishedText, true);
    return;
  }
  // Bounded in the same way as the message, as the version may fill its array without a closing
  // null.
  const char* version = readRecord.FirmwareVersion.data();
  Edit_RDTFWVer->setText(QString::fromLatin1(version, static_cast<qsizetype>(strnlen(version, readRecord.FirmwareVersion.size()))));
  ShowRDTSettingEcho(*report);
  ShowRDTSummary(*report);
  ShowRDTBadBlockList(*report);
}

// An unusable port leaves an empty page without a message. This also covers the -1 of ChosenPort,
// so ComboBox_RDTDiskIndexChange can pass its result straight on.
void TRDTResultPage::ShowStoredRDTResultOfPort(int port) {
  if (port < 0 || port >= kRDTPagePorts || station_.runState == nullptr) {
    ClearRDTPage();
    return;
  }
  ShowStoredRDTResult(StoredReport(port), station_.runState->RDTReadRecords[static_cast<std::size_t>(port)]);
}

// ---------------------------------------------------------------- reading

bool TRDTResultPage::EnsureRDTReportStore() {
  if (station_.runState == nullptr) return false;
  if (station_.runState->RDTReportStore != nullptr) return true;
  if (station_.runState->AllocateRDTReportStore()) return true;
  platform::ShowError("RDT Result Memory Init Fail");
  return false;
}

void TRDTResultPage::Button_ShowRDTResultClick() {
  // Both buttons go off before events are served, so a second click waiting in the queue cannot
  // enter this method again.
  Button_ShowRDTResult->setEnabled(false);
  Button_SaveRDTResult->setEnabled(false);
  ProcessMessages();
  if (RefuseDuringRun()) {
    Button_ShowRDTResult->setEnabled(true);
    Button_SaveRDTResult->setEnabled(true);
    return;
  }

  if (ReadRDTThenPowerOff()) {
    production::RunState* state = station_.runState;
    if (ComboBox_RDTDiskIndex->count() == 0 || state == nullptr) {
      Button_ShowRDTResult->setEnabled(true);
      return;
    }
    ClearRDTPage();
    // The run's finish keeps every port's report here: without a store there is no run.
    if (!EnsureRDTReportStore()) {
      Button_ShowRDTResult->setEnabled(true);
      Button_SaveRDTResult->setEnabled(true);
      // Undoes what Button_OneButtonRDTResultClick did to the flag, the button and the power
      // group, since the run it prepared will not start.
      if (state->OneButtonRDT != 0) {
        state->OneButtonRDT = 0;
        Button_OneButtonRDTResult->setEnabled(true);
        GroupBox_PCIeTesterPowerRDTPage->show();
      }
      return;
    }
    // Reports of an earlier run are wiped, together with their read records, so that a port this
    // run does not reach cannot show an old result as new. The two must be reset together because
    // ShowStoredRDTResult judges a report by its record.
    std::memset(static_cast<void*>(state->RDTReportStore), 0,
                sizeof(production::RDTReport) * production::kRDTStorePorts);
    state->RDTReadRecords = {};
    const config::SystemIni& s = *station_.settings;
    // The power-on state is marked only when RDTTurnOnStop is set and either the switch driver is
    // ready or ForceShowPowerOnOff overrides that test. A missing switchDriverReady callback
    // counts as not ready.
    if (s.RDTTurnOnStop != 0 &&
        ((station_.switchDriverReady && station_.switchDriverReady()) || s.ForceShowPowerOnOff != 0)) {
      state->RDTPageRun = 1;
      Button_PowerOnRDTPage->setText("Power On.");
    }
    Button_PowerOffRDTPage->setEnabled(false);
    // The flags, the zeroed store and the button states must be in place before the run starts.
    // This path then returns without enabling the Show and Save buttons again.
    if (station_.startReadRDTResultRun) station_.startReadRDTResultRun();
    return;
  }

  Button_ShowRDTResult->setText("Wait");
  // A part that cannot be looked up would set the drive up with another part's tables.
  const bool partKnown = !station_.lookUpFlashPart || station_.lookUpFlashPart();
  if (station_.lockMainPanel) station_.lockMainPanel();
  // With an unknown part the read is skipped and the page keeps what it showed; the buttons and
  // the panel are still restored below.
  if (partKnown) ReadRDTResultOfSelectedDisk();
  Button_ShowRDTResult->setEnabled(true);
  Button_SaveRDTResult->setEnabled(true);
  Button_ShowRDTResult->setText("Show Result");
  // Events that piled up during the read are served while the main panel is still locked;
  // unlocking comes last.
  ProcessMessages();
  if (station_.unlockMainPanel) station_.unlockMainPanel();
}

// The page is cleared before the checks, so a refused or failed read never leaves the previous
// port's values under the new choice. The run test is repeated here because this public method can
// be called without the button.
void TRDTResultPage::ReadRDTResultOfSelectedDisk() {
  ClearRDTPage();
  if (ComboBox_RDTDiskIndex->count() == 0) return;
  if (RefuseDuringRun()) return;
  const int port = ChosenPort();
  if (port < 0 || !station_.portHasController || !station_.portHasController(port)) {
    platform::ShowMessage("Disk Null Error", "Disk is null, maybe disconnect, please rescan again",
                          platform::MessageIcon::Error);
    return;
  }
  RDTDriveRead read;
  // The station fills its part first, and the page then sets port, location, folder and file name
  // over it. The event callback is the exception: it is supplied only if the station left it
  // empty.
  if (station_.prepareDriveRead) station_.prepareDriveRead(read);
  read.port = port;
  read.locationId = station_.portLocationId ? station_.portLocationId(port) : 0;
  read.programFolder = station_.programFolder;
  read.fileSerial = RDTFileSerial(port);
  if (!read.processMessages) read.processMessages = station_.processMessages;

  // The read goes into a fresh zeroed report, so a failure leaves lastRead_ and lastReadPort_ a
  // matching pair from the last successful read.
  auto report = std::make_unique<production::RDTReport>();
  report->fill(0);
  ResultLineSink sink(*this);
  std::string firmwareVersion;
  const bool ok = station_.readFromDrive && station_.readFromDrive(read, *report, sink, firmwareVersion);
  // The sink has already put reported failures on the result line, so nothing is added here.
  if (!ok) return;
  Edit_RDTFWVer->setText(QString::fromLatin1(firmwareVersion.data(), static_cast<qsizetype>(firmwareVersion.size())));
  // Kept even when the signature or finished test below fails. The bad-block list is then empty,
  // so a column click returns before using the report.
  lastRead_ = std::move(report);
  lastReadPort_ = port;
  const production::RDTReport& r = *lastRead_;
  if (!production::HasRDTSignature(r)) {
    SetResultLine(kNoSignatureText, true);
    return;
  }
  if (!production::IsRDTFinished(r)) {
    SetResultLine(kNotFinishedText, true);
    return;
  }
  ShowRDTSettingEcho(r);
  ShowRDTSummary(r);
  ShowRDTBadBlockList(r);
}

void TRDTResultPage::Button_OneButtonRDTResultClick() {
  Button_OneButtonRDTResult->setEnabled(false);
  GroupBox_PCIeTesterPowerRDTPage->hide();
  if (station_.runState != nullptr) station_.runState->OneButtonRDT = 1;
  // A disabled port column means the ports are powered off, so they are switched on first and the
  // port list is rebuilt before the run is started.
  if (station_.devicePanelEnabled && !station_.devicePanelEnabled()) {
    if (station_.normalStopButton) station_.normalStopButton();
    RefreshRDTPage();
  }
  // The one-button read always goes through a read-RDT-result run (in memory only).
  if (station_.settings != nullptr) station_.settings->ReadRDTThenPowerOff = 1;
  Button_ShowRDTResultClick();
}

void TRDTResultPage::ComboBox_RDTDiskIndexChange() {
  // With stored reports a new choice only redraws the page; otherwise it starts a full drive read
  // of the chosen port.
  if (ReadRDTThenPowerOff()) {
    ShowStoredRDTResultOfPort(ChosenPort());
  } else {
    Button_ShowRDTResultClick();
  }
}

void TRDTResultPage::ComboBox_RDTDiskIndexKeyDown(int key) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    // Enter does what the operator's main button would: the one-button read when either setting
    // turns it on, the plain read otherwise or when there are no settings.
    const config::SystemIni* s = station_.settings;
    if (s != nullptr && (s->ShowOneButtonShowRDTResult != 0 || s->QuendrixMPMode != 0)) {
      Button_OneButtonRDTResultClick();
    } else {
      Button_ShowRDTResultClick();
    }
  } else if (key == Qt::Key_Down) {
    ComboBox_RDTDiskIndexChange();
  }
}

// ---------------------------------------------------------------- sort and saves

void TRDTResultPage::ListView_RDTBadInfoColumnClick(int column) {
  // Taken before the list is emptied below, because the sort needs the number of rows that were
  // shown.
  const int rows = ListView_RDTBadInfo->rowCount();
  if (rows == 0) return;
  const int port = ChosenPort();
  // In direct mode the kept report is used only if it belongs to the port chosen now. Otherwise
  // another port's rows would be sorted and saved under this port's file name.
  const production::RDTReport* source =
      ReadRDTThenPowerOff() ? StoredReport(port) : (lastRead_ && lastReadPort_ == port ? lastRead_.get() : nullptr);
  if (source == nullptr) return;
  Label_RDTListViewSorting->show();
  if (station_.lockMainPanel) station_.lockMainPanel();
  ListView_RDTBadInfo->setRowCount(0);
  ProcessMessages();
  // A copy is sorted: the stored report keeps the drive's order.
  auto sorted = std::make_unique<production::RDTReport>(*source);
  production::SortRDTBadList(*sorted, static_cast<std::size_t>(rows), column);
  ShowRDTBadBlockList(*sorted);
  // Must follow the display of the sorted rows, as the file is made from the list on the page. The
  // flag selects the "_AfterSort" name, so the file in the drive's order is not overwritten.
  SaveRDTResultToTxt(true);
  Label_RDTListViewSorting->hide();
  if (station_.unlockMainPanel) station_.unlockMainPanel();
  ProcessMessages();
}

// Reads the controls and not the report, so the file matches the screen, including the current row
// order and any failure text. A count edit that was not found gives empty text.
RDTPageTexts TRDTResultPage::PageTexts() const {
  RDTPageTexts t;
  t.result = Text(Edit_RDTResult);
  t.errorCode = Text(Edit_RDTErrorCode);
  t.runTime = Text(Edit_RDTRunTime);
  t.totalFail = Text(Edit_RDTTotalFailCount);
  t.eraseFail = Text(Edit_RDTEraseFailCount);
  t.programFail = Text(Edit_RDTProgramFailCount);
  t.readFail = Text(Edit_RDTReadFailCount);
  t.maxTemperature = Text(Edit_RDTMaxTemperature);
  t.firmwareVersion = Text(Edit_RDTFWVer);
  for (int r = 0; r < ListView_RDTSetting->rowCount(); ++r)
    t.settings.push_back({CellText(ListView_RDTSetting, r, 0), CellText(ListView_RDTSetting, r, 1)});
  for (std::size_t i = 0; i < badCountEdits_.size(); ++i)
    if (badCountEdits_[i] != nullptr) t.badCounts[i] = Text(badCountEdits_[i]);
  for (int r = 0; r < ListView_RDTBadInfo->rowCount(); ++r) {
    std::array<std::string, 13> row;
    for (int c = 0; c < 13; ++c) row[static_cast<std::size_t>(c)] = CellText(ListView_RDTBadInfo, r, c);
    t.badRows.push_back(std::move(row));
  }
  return t;
}

// Writes whatever the page shows under the name of the port chosen now; the caller must see to it
// that the two belong together.
bool TRDTResultPage::SaveRDTResultToTxt(bool afterSort) {
  const int port = ChosenPort();
  if (port < 0) return false;
  const std::filesystem::path file = RDTTextFilePath(station_.programFolder, RDTFileSerial(port), afterSort);
  return WriteRDTTextFile(file, RDTPageText(PageTexts()));
}

void TRDTResultPage::SaveUIResultOfRDTResultToTxt() {
  // Runs from the last entry down, so the page ends on the first one: with three entries the order
  // is 2, 1, 0.
  for (int i = ComboBox_RDTDiskIndex->count() - 1; i >= 0; --i) {
    ComboBox_RDTDiskIndex->setCurrentIndex(i);
    // Called by hand because setCurrentIndex does not emit the activated signal the page listens
    // to. It must come before the save, since it puts this port's result on the page; in direct
    // mode that means a drive read for each entry.
    ComboBox_RDTDiskIndexChange();
    SaveRDTResultToTxt(false);
  }
}

void TRDTResultPage::Button_SaveRDTResultClick() {
  // Stored reports are saved for all listed ports whatever the check box says. It counts only in
  // direct mode, where a single save writes the page as it stands without a new read.
  if (ReadRDTThenPowerOff()) {
    SaveUIResultOfRDTResultToTxt();
    platform::ShowInformation(kSaveAllText);
  } else if (CheckBox_RDTResultSaveAll->isChecked()) {
    // Each port is read again before its file: not while the run holds the drives.
    if (RefuseDuringRun()) return;
    SaveUIResultOfRDTResultToTxt();
    platform::ShowInformation(kSaveAllText);
  } else {
    // Told only when the file is there.
    if (SaveRDTResultToTxt(false))
      platform::ShowInformation(platform::Format("Save Port%d RDT Result File", ComboBox_RDTDiskIndex->currentIndex()));
  }
}

}  // namespace vorlane::inspection
