#pragma once

// The RDT result page (tab `TS_RDT`, caption "RDTResult"): one port's RDT report as the
// result line, the summary, the test settings the drive echoes, the bad-block list with
// its column sort and the 4 x 4 table of bad blocks per channel and CE; and the saves of
// what it shows as text files under "RDT File".
//
// It works one of two ways, by [OPTION] ReadRDTThenPowerOff:
//   set    "Show Result" starts a read-RDT-result run on the selected ports through the
//          window's run start; the run's finish stores every port's report in the run
//          state's RDTReportStore, and the page shows any port's stored report;
//   clear  "Show Result" reads the chosen port's report on the window thread
//          (RDTDriveRead.h) and shows it.
//
// The decoding, tests and sort are production/rdt's; the page only takes them to its
// controls. Window thread only.
//
// Runs. A drive read opens and closes every library drive, and the run start takes them
// all: while a run is going neither a direct read nor a read-RDT-result run is started
// (the operator is told why), and filling the port list when the page is entered never
// reads a drive. Showing and saving stored reports touches no drive and is served always.
//
// The report store is taken when first needed ("RDT Result Memory Init Fail" when it
// cannot be); without it nothing is zeroed or copied into it, and a stored port shows as
// one without a report.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QWidget>

#include "config/ConfigRecord.h"
#include "config/SystemIni.h"
#include "inspection/pages/RDTDriveRead.h"
#include "inspection/pages/RDTPageFiles.h"
#include "production/rdt/RDTReport.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace vorlane::production {
class RunState;
}

namespace vorlane::inspection {

// What the page needs of the station and the window.
struct RDTPageStation {
  // The run state: the report store, the read records and the flags RDTPageRun and
  // OneButtonRDT.
  production::RunState* runState = nullptr;
  config::SystemIni* settings = nullptr;
  // Port p (0..11) holds a controller object; its map entry's location id; the caption
  // of its panel label LB_Device<p + 1>.
  std::function<bool(int port)> portHasController;
  std::function<std::uint32_t(int port)> portLocationId;
  std::function<std::string(int port)> deviceLabel;
  // The port count of switch record 0 (12 on the twelve-port tester).
  std::function<int()> slotCount;
  std::function<bool()> runGoing;
  // The PCIe-switch driver is ready.
  std::function<bool()> switchDriverReady;
  // The port column PL_Device is enabled (disabled while the ports are powered off), and
  // the Stop handler that powers them on again.
  std::function<bool()> devicePanelEnabled;
  std::function<void()> normalStopButton;
  std::function<void()> lockMainPanel;
  std::function<void()> unlockMainPanel;
  // CMB_FlashListChange: false when the chosen part cannot be used (its box was shown).
  std::function<bool()> lookUpFlashPart;
  // The window's run start of a read-RDT-result run (the run flag set, then Start).
  std::function<void()> startReadRDTResultRun;
  // Serves the window's events.
  std::function<void()> processMessages;
  // Fills the station's part of a drive read (images, load request, flash part, records,
  // scan settings); the page adds the port, its location id and its file name.
  std::function<void(RDTDriveRead& read)> prepareDriveRead;
  // The read itself; ReadRDTReportFromDrive unless a test puts another.
  std::function<bool(const RDTDriveRead&, production::RDTReport&, production::RDTReadSink&, std::string&)>
      readFromDrive = ReadRDTReportFromDrive;
  std::filesystem::path programFolder;
};

class TRDTResultPage : public QWidget {
  Q_OBJECT

 public:
  TRDTResultPage(QWidget* parent, RDTPageStation station);
  ~TRDTResultPage() override;

  // The page became active.
  void ShowRDTPage() { RefreshRDTPage(); }
  void RefreshRDTPage();
  void FillRDTDiskIndexCombo();
  void BindRDTBadCountEdits();
  void ClearRDTPage();

  void Button_ShowRDTResultClick();
  void Button_OneButtonRDTResultClick();
  void ComboBox_RDTDiskIndexChange();
  void ComboBox_RDTDiskIndexKeyDown(int key);
  void Button_SaveRDTResultClick();
  void SaveUIResultOfRDTResultToTxt();
  void ListView_RDTBadInfoColumnClick(int column);

  // A stored report with the outcome of its read; null report: none is stored.
  void ShowStoredRDTResult(const production::RDTReport* report, const production::RDTReadRecord& readRecord);
  // The chosen port's stored report (ReadRDTResultFinishHandle shows the noted port).
  void ShowStoredRDTResultOfPort(int port);
  void ReadRDTResultOfSelectedDisk();
  void ShowRDTSettingEcho(const production::RDTReport& report);
  void ShowRDTSummary(const production::RDTReport& report);
  void ShowRDTBadBlockList(const production::RDTReport& report);
  // Writes the page as text; false when nothing was written (no port chosen, or the file
  // could not be created).
  bool SaveRDTResultToTxt(bool afterSort);

  // The serial of the port's panel label, and the name its files carry.
  std::string GetPortSerialNumber(int port) const;
  std::string RDTFileSerial(int port) const;
  // The port of the chosen entry of the port list; -1 with the list empty.
  int ChosenPort() const;
  // Takes the store when it is not there yet; false (after "RDT Result Memory Init
  // Fail") when it cannot be had.
  bool EnsureRDTReportStore();

  // The page's texts as the text file takes them.
  RDTPageTexts PageTexts() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class ResultLineSink;
  void Build();
  bool RefuseDuringRun();
  void SetResultLine(const std::string& text, bool red);
  void ProcessMessages();
  const production::RDTReport* StoredReport(int port) const;
  bool ReadRDTThenPowerOff() const;

  RDTPageStation station_;
  // The last report read from a drive and its port: what the column sort works on while
  // no report is stored.
  std::unique_ptr<production::RDTReport> lastRead_;
  int lastReadPort_ = -1;

  QComboBox* ComboBox_RDTDiskIndex = nullptr;
  QLineEdit* Edit_RDTResult = nullptr;
  QTableWidget* ListView_RDTSetting = nullptr;
  QLineEdit* Edit_RDTTotalFailCount = nullptr;
  QLineEdit* Edit_RDTEraseFailCount = nullptr;
  QLineEdit* Edit_RDTProgramFailCount = nullptr;
  QLineEdit* Edit_RDTReadFailCount = nullptr;
  QLineEdit* Edit_RDTRunTime = nullptr;
  QLineEdit* Edit_RDTFWVer = nullptr;
  QLineEdit* Edit_RDTErrorCode = nullptr;
  QLineEdit* Edit_RDTMaxTemperature = nullptr;
  QTableWidget* ListView_RDTBadInfo = nullptr;
  std::array<QLineEdit*, 16> badCountEdits_{};  // channel x 4 + CE
  QPushButton* Button_ShowRDTResult = nullptr;
  QPushButton* Button_SaveRDTResult = nullptr;
  QCheckBox* CheckBox_RDTResultSaveAll = nullptr;
  QPushButton* Button_OneButtonRDTResult = nullptr;
  QLabel* Label_RDTListViewSorting = nullptr;
  QGroupBox* GroupBox_PCIeTesterPowerRDTPage = nullptr;
  QPushButton* Button_PowerOnRDTPage = nullptr;
  QPushButton* Button_PowerOffRDTPage = nullptr;
};

}  // namespace vorlane::inspection
