#pragma once

// The parameter page (the main window's tab `TS_Parameter`): the production
// configuration shown and edited, its option rules, the serial-number mask, the capacity
// lists, the mag-table choice and the password gate.
//
// Every control carries its name as objectName. The page holds the configuration list's
// Save and Save As buttons; the list itself (CMB_ConfigList) belongs to the main window,
// which owns the config::ConfigList and hands it to the page (SetConfigList), and whose
// config::ConfigListView delegates the parameter-page calls to the page:
//   UpdateParameterFromPageUI -> UpdateParameterFromPageUI()
//   UpdateParameterPageUI     -> UpdateParameterPageUI()
//   LockParameterPage         -> ParameterItemEnableOrNot(false)
//   CheckFlashClockSupport    -> CheckFlashClockSupport()
// The rules of "Load Config From" (CheckBox_LoadConfigFrom, Edit_ConfigPath,
// Button_LoadConfigFile) belong to the main window, which connects them by name; the
// page shows them, and its lock covers them like every other configuration control.
//
// Control rules follow the toolkit's event rules (platform/gui/ToolkitEvents.h): a check
// box or radio rule runs when code changes the state too, a combo rule only on the
// operator's choice. The page's transfers rely on this.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QHash>
#include <QWidget>

#include "config/ConfigList.h"
#include "config/ConfigRecord.h"
#include "config/FlashDatabase.h"
#include "config/SystemIni.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

namespace vorlane::config {

class TFM_Password;

// The setting dialogs the page's buttons open; they belong to the main window.
enum class SettingDialog { RDTSetting, VDTSetting, FWAuthentication, ManualDriving };

// What the page needs of the main window and the run. Every call is a control the page
// shows whose work is the window's, so a host must give each one: a host that leaves one
// out does not build. A page without a host (SetHost(nullptr)) says so in an error box
// when such a control is used, and its port queries find no port.
class ParameterPageHost {
 public:
  virtual ~ParameterPageHost() = default;
  // The run state's do-not-power-off flag (the KX MPISP rule sets it).
  virtual void SetDoNotPowerOffFlag(bool on) = 0;
  // The port chosen on the other pages and a port's controller, for the flash "Auto".
  virtual std::uint32_t CurrentSlotMask() const = 0;
  virtual device::VX5150QE* SlotController(int port) = 0;
  // "RDT Set", VDT "Set", "FW Authentication", manual-driving "Set".
  virtual void ShowSettingDialog(SettingDialog dialog) = 0;
  // "Gen Linux Bin" and the format "Start"; the page only hosts them.
  virtual void Button_GenLinuxFileClick() = 0;
  virtual void BTN_FormatDiskClick() = 0;
};

class ParameterPage final : public QWidget, public FlashPageView {
 public:
  // The page works on the station's record and settings; both outlive it.
  ParameterPage(ConfigRecord& record, SystemIni& settings, QWidget* parent = nullptr);
  ~ParameterPage() override;

  void SetHost(ParameterPageHost* host);             // nullptr: no host (see above)
  void SetConfigList(ConfigList* list);              // Save and Save As work through it
  TFM_Password& PasswordForm() { return *FM_Password; }

  // Seams: the mag-table file dialog (the chosen path; nothing when cancelled), opened
  // on the given folder.
  std::function<std::optional<std::string>(const std::filesystem::path& folder)> chooseMagTableFile;

  // ---- set-up and the two transfers
  // Window creation: fills the lists, shows the flash database version.
  void ParameterPageInit();
  void SolidStateDiskSettingInit();
  void PretestSettingInit();
  void CIDSettingInit();
  void CopyCompareSettingInit();
  // Page to record; record to page (its sixteen steps in order).
  void UpdateParameterFromPageUI();
  void UpdateParameterPageUI();
  // Lock (false) or unlock (true); while a run is going an unlock locks.
  void ParameterItemEnableOrNot(bool enable);
  bool Unlocked() const { return unlocked_; }

  // ---- capacity lists
  void FillCapacityAuto();
  void FillCapacityIDEMA();
  void FillCapacitySLCMode();
  void FillCapacityList();
  void SetCapacityCondition();
  void ComboBox_CapacityMethodChange();

  // ---- save-time check and password gate
  bool CheckFlashClockSupport();
  void BTN_EditConfigClick();

  // ---- serial numbers
  void UpdateSNFromMask();
  void ComboBox_SNLengthChange();
  void ResetSNRelatedEdit(int length);
  // Before a run: false (after the warning) when the end serial lies below the begin.
  bool CheckSNOverFlow();

  // ---- option rules that others call as well
  void CheckBox_TestWritePerformanceClick();
  void CheckBox_ModifyISPCIDClick();
  void BTN_LoadMagTableClick();

  // ---- the run
  // The run start locks the page for the run (no edits, no unlock, no Edit Config) and
  // its end releases it; the page stays locked until the next "Edit Config".
  void SetRunGoing(bool going);
  bool RunGoing() const { return runGoing_; }
  // The end-of-run save. When the operator left the page unlocked with edits that were
  // not saved (or with values a Save refused), the page is not stored: the configuration
  // is saved as its file holds it, with only the begin serial the run advanced, and a
  // warning says why; saving the page then would store values that bypassed the
  // save-time check. Otherwise page to record and save (ConfigList::SaveAfterRun).
  // False when nothing was written.
  bool SaveConfigAfterRun();
  // The operator changed the page since the configuration was last loaded, or a Save
  // refused what the page held.
  bool HasUnsavedEdits() const { return operatorEdits_ || refusedSave_; }

  // ---- FlashPageView
  void ClearFlashList() override;
  void AddFlashListItem(const std::string& name) override;
  std::string FlashListText() const override;
  void DropDownFlashList() override;
  int FlashClockIndex() const override;
  void SetPs0ClockIndexes(int index) override;
  std::uint32_t CurrentSlotMask() const override;
  device::VX5150QE* SlotController(int port) override;

  // A control of the page by its name; nullptr for an unknown name.
  QWidget* Control(const char* name) const;

 private:
  // Layout (ParameterPageLayout.cpp).
  void BuildPage();
  void ConnectRules();
  template <class T>
  T* Make(QWidget* parent, const char* name, int x, int y, int w, int h, const char* caption = nullptr);

  // Typed look-ups; a missing name is a fault of the page itself.
  QCheckBox* Check(const char* name) const;
  QComboBox* Combo(const char* name) const;
  QLineEdit* Edit(const char* name) const;
  QLabel* Label(const char* name) const;
  QPushButton* Button(const char* name) const;
  QRadioButton* Radio(const char* name) const;
  QSlider* Bar(const char* name) const;
  void Enable(const char* name, bool enabled) const;
  bool TickedAndEnabled(const char* name) const;

  // Option rules (ParameterPageRules.cpp).
  void FollowRule(const char* option, std::initializer_list<const char*> dependents);
  void CB_ChCeMapClick();
  void CB_InternalIntvClick();
  void CB_ExternalIntvClick();
  void CB_ManualDrivingClick();
  void CB_EnFWAuthenticationClick();
  void CheckBox_ModifyVDTClick();
  void CB_MagTableFileClick();
  void CB_RDTClick();
  void CB_ProgramIspClick();
  void CB_DownloadSPIClick();
  void CheckBox_QCClick();
  void CheckBox_KeepRDTResultClick();
  void CheckBox_DoCopyCompareClick();
  void RadioButton_CCRangeByPercentClick();
  void RadioButton_CCRangeByMBClick();
  void TrackBar_CCRangeByPercentChange();
  void TrackBar_CCRangeByMBChange();
  void ComboBox_SmartTemperatureChange();
  void CheckBox_DownloadKXMPISPClick();
  void CB_FormatClick();

  // Serial-number handlers (ParameterPageSerial.cpp).
  void CheckBox_AutoDateMaskClick();
  void Edit_HexCharChange();
  void EDT_SNEndExit();

  bool eventFilter(QObject* watched, QEvent* event) override;

  ConfigRecord& record_;
  SystemIni& settings_;
  std::unique_ptr<ParameterPageHost> unhosted_;  // the stand-in while no window hosts the page
  ParameterPageHost* host_ = nullptr;
  ConfigList* configList_ = nullptr;
  TFM_Password* FM_Password = nullptr;
  QHash<QString, QWidget*> controls_;
  bool unlocked_ = false;
  bool runGoing_ = false;
  bool operatorEdits_ = false;  // the operator changed the page since it last showed the record
  bool refusedSave_ = false;    // a Save refused what the page held; the record still holds it
  std::uint64_t shownLoadCount_ = 0;
};

}  // namespace vorlane::config
