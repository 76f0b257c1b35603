#pragma once

// The ID Table page (tab `TS_IDTable`, caption "ID Table"): one drive chosen in the disk
// list, one of its data pages read on a button press and shown as rows of caption and
// value, and the save of a page as the drive's raw bytes or as the text of the rows. The
// page also serves the controls the window places elsewhere: the sibling utility button
// beside each port's button and the payload-size button and label of the tester debug
// group.
//
// The reads, printers and saves are those of inspection/decode; this class only takes
// the operator's choices to them and shows what they give. Everything runs on the window
// thread, one drive command at a time.
//
// The disk list holds "Port %d" for every port that holds a controller object, then
// "NVMe <device name>" for each NVMe drive of another maker that the last scan found
// (drives no port holds: production never takes them). Such a drive shows its Identify
// and SMART pages; its vendor pages fail with their texts without a vendor command.
//
// While a run is going the buttons that send vendor commands (erase counts, C6h page, MP
// information, payload size) and the sibling utility buttons are disabled, and a save of
// a vendor page is refused: the run's workers own the drives' vendor conversation.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <QWidget>

#include "device/controller/GenericNvmeController.h"
#include "device/controller/NvmeController.h"
#include "inspection/decode/PageReads.h"
#include "inspection/decode/PageRows.h"
#include "inspection/decode/SiblingUtility.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QToolButton;

namespace vorlane::inspection {

inline constexpr int kIDTablePorts = 12;

// What the page needs of the station.
struct IDTableStation {
  // The controller object of port p (0..11) in the port map; null for an empty port.
  std::function<device::VX5150QE*(int port)> portController;
  // The NVMe drives of another maker the last scan found.
  std::function<std::vector<device::GenericNvmeController*>()> otherDrives;
  // The port count of switch record 0 (12 on the twelve-port tester).
  std::function<int()> slotCount;
  // A production run is going.
  std::function<bool()> runGoing;
  std::filesystem::path programFolder;
};

// Shows a text of the station's code page (code page 950) on screen: ASCII as it is, the
// en dash A1h 56h as U+2013, any other byte above 7Fh as the Latin-1 character.
QString StationText(std::string_view text);

class TIDTablePage : public QWidget {
  Q_OBJECT

 public:
  TIDTablePage(QWidget* parent, IDTableStation station);

  // `ShowIDTableInit`: the page entry. Rebuilds the disk list, ticks the Identify
  // Controller save choice and chooses the raw file kind; the rows stay.
  void ShowIDTableInit();

  // The read buttons.
  void Button_IdentifyControllerClick() { ReadButton(InspectionPage::IdentifyController); }
  void Button_IdentifyNamespaceClick() { ReadButton(InspectionPage::IdentifyNamespace); }
  void Button_GetSmartClick() { ReadButton(InspectionPage::Smart); }
  void Button_GetEraseCntClick() { ReadButton(InspectionPage::EraseCounts); }
  void Button_GetC6PageClick() { ReadButton(InspectionPage::C6Page); }
  void Button_GetMPInfoClick() { ReadButton(InspectionPage::MPInfo); }
  void Button_SaveFileClick();
  void Button_GetMPSClick();
  // The sibling utility for the port's drive; returns when the utility has ended.
  void ShowDeviceInformationByTSBDevice(int port);

  // The run started or ended: enables or disables the controls that reach a drive's
  // vendor commands.
  void RunGoingChanged();

  // Makes the payload-size button `Button_GetMPS` and label `Label_MPS` in the window's
  // tester debug group.
  void AddPayloadSizeControls(QWidget* group);
  // Makes the sibling utility button `TSB_DeviceInformation<port + 1>` (tag port).
  QToolButton* AddSiblingUtilityButton(QWidget* parent, int port, const QRect& geometry);

  // The rows the list shows, as the printers gave them.
  const InspectionRows& Rows() const { return rows_; }

  // The save dialog: the default file name and extension in; the chosen file out, nothing
  // when the operator cancels. A test puts its own choice here.
  std::function<std::optional<std::filesystem::path>(const std::string& defaultName, std::string_view extension)>
      chooseSaveFile;
  // Called between short waits while the sibling utility runs: serves the window's events.
  WaitStep utilityWaitStep = ServeWindowEvents();

 private:
  struct ChosenDrive {
    device::VX5140* nvme = nullptr;
    device::VX5150QE* vendor = nullptr;  // null for a drive of another maker
    std::array<char, 20> serial{};
  };
  void Build();
  // The drive of the disk list's entry: nothing with the list empty (silently) or when the
  // entry's drive went away ("Disk Null Error" shown).
  std::optional<ChosenDrive> ResolveChosenDrive();
  void ReadButton(InspectionPage page);
  void ShowRows(InspectionRows rows);
  void SaveChoiceClicked(QCheckBox* box);
  bool RunGoing() const { return station_.runGoing && station_.runGoing(); }
  std::optional<std::filesystem::path> ChooseSaveFile(const std::string& defaultName, std::string_view extension);

  IDTableStation station_;
  InspectionRows rows_;
  bool utilityRunning_ = false;

  QComboBox* ComboBox_DiskIndex = nullptr;
  QCheckBox* CheckBox_IdentifyController = nullptr;
  QCheckBox* CheckBox_IdentifyNamespace = nullptr;
  QCheckBox* CheckBox_GetSamrt = nullptr;
  QCheckBox* CheckBox_GetEraseCnt = nullptr;
  QCheckBox* CheckBox_GetC6Page = nullptr;
  QPushButton* Button_GetEraseCnt = nullptr;
  QPushButton* Button_GetC6Page = nullptr;
  QPushButton* Button_GetMPInfo = nullptr;
  QPushButton* Button_GetMPS = nullptr;
  QLabel* Label_MPS = nullptr;
  QRadioButton* RadioButton_BinFile = nullptr;
  QRadioButton* RadioButton_TextFile = nullptr;
  QTableWidget* ListView_IDTable = nullptr;
  std::array<QToolButton*, kIDTablePorts> TSB_DeviceInformation{};
};

}  // namespace vorlane::inspection
