#pragma once

// The configuration list of the main window (CMB_ConfigList): which production
// configurations exist in the Config folder, which one is selected, and Save / Save As.
//
// The listing: every regular, readable file of the Config folder whose name ends in
// ".ini" (the folder and the extension found without regard to letter case), listed
// under its name without the last extension, sorted by that name without regard to
// letter case (then byte by byte), so that the order and with it the first-file rule
// never depend on the directory's order. A file whose name is no plain, safe file name
// (platform::SafePathComponent would change it) is left out: every listed name is a
// path component the station may use.
//
// The selection: [INITIAL] IniName of System.ini, read from the file each time and
// compared without regard to case, chooses the first matching entry; when IniName is
// empty the first entry is chosen and its name written back (creating System.ini).
//
// The list never disagrees with the record: ConfigList remembers the configuration whose
// file the record was loaded from, and the saves write only to that configuration's file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/ConfigRecord.h"
#include "config/SystemIni.h"

namespace vorlane::config {

struct ConfigListEntry {
  std::string name;             // shown in the list: the file name without ".ini"
  std::filesystem::path path;   // the file as it is spelled on disk
};

// <program folder>/Config, found without regard to letter case ("Config" when missing).
std::filesystem::path ConfigFolder();
// The configurations of the Config folder in listing order.
std::vector<ConfigListEntry> ListConfigFiles();
// Config/<name>.ini for a configuration name (made safe), an existing file of that name
// in another letter case when there is one; a new file goes into the existing Config
// folder whatever its letter case.
std::filesystem::path ConfigFilePath(std::string_view name);
// Config/<name>_LightSwitch.csv, found and placed the same way.
std::filesystem::path LightSwitchFilePath(std::string_view name);

// What the configuration logic needs of the main window. The window implements it over
// CMB_ConfigList, the parameter page and its dialogs; tests implement it with a fake.
class ConfigListView {
 public:
  virtual ~ConfigListView() = default;

  // CMB_ConfigList: replace every entry (in the order given), select an entry (-1: none;
  // selecting in code runs no change handler), and read the text of the selected entry.
  virtual void SetConfigListItems(const std::vector<std::string>& names) = 0;
  virtual void SelectConfigListIndex(int index) = 0;
  virtual std::string ConfigListText() const = 0;

  // The parameter page: page to record, record to page, and locking it.
  virtual void UpdateParameterFromPageUI() = 0;
  virtual void UpdateParameterPageUI() = 0;
  virtual void LockParameterPage() = 0;
  // The save-time check of flash clock and SMART temperature; false refuses the save
  // (the check has shown its own message).
  virtual bool CheckFlashClockSupport() = 0;
  // The Save As dialog (default extension "ini", filter "ini|*.ini"), opened on the given
  // folder with an empty file name: the chosen path, nothing when cancelled.
  virtual std::optional<std::string> ChooseNewConfigFile(const std::filesystem::path& initialFolder) = 0;

  // The LightSwitch list: load it from a configuration's file, and write it as the file
  // of a configuration.
  virtual void LoadLightSwitchFile(const std::filesystem::path& path) = 0;
  virtual void SaveLightSwitchFile(const std::filesystem::path& path) = 0;
};

class ConfigList {
 public:
  ConfigList(ConfigListView& view, ConfigRecord& record, const SystemIni& settings);

  // Fills the list, selects the configuration named by IniName (or the first one) and
  // loads it into the record. The page is not refreshed: the callers do that.
  void LoadConfigList();

  // The operator picked another entry. A file that has vanished gives "config file not
  // found"; the list is then filled again and shows the configuration the record still
  // holds (or nothing when that one has vanished too), so a later save cannot write one
  // configuration's values into another one's file. Otherwise: record cleared, IniName
  // written, file loaded and shown, page locked, the LightSwitch file loaded when the
  // station uses it.
  void CMB_ConfigListChange();

  // Save: page to record, the flash-clock check, save to the loaded configuration's file,
  // then list reloaded, record shown and page locked.
  void BTN_ConfigSaveClick();
  // Save As, with the LightSwitch file carried along when the station uses it.
  void BTN_ConfigSaveAsClick();
  // Save As proper: the operator's file name becomes Config/<name>.ini whatever folder
  // was chosen; a trailing ".ini" (any case) is the extension, any other name is kept
  // whole ("Line1.5" gives Line1.5.ini). A name that is no safe file name is refused with
  // an error. The new configuration becomes the selected one. True when a file was
  // written.
  bool SaveANewIniFile();

  // End of a run: page to record and save to the loaded configuration's file, without
  // check or reload. False when nothing was written (an error has been shown).
  bool SaveAfterRun();
  // Run start: keeps the begin serial the starting run advanced to in the loaded
  // configuration's file ([TESTPROCEDURE] SERIALBEGIN, that key alone) and in the record,
  // before any drive receives a serial of the run. Empty when kept; else why not (the
  // file is left as it was).
  std::string SaveBeginSerial(std::string_view serial);

  // The configuration whose file the record was loaded from, and that file; empty when
  // none.
  const std::string& LoadedName() const { return loadedName_; }
  const std::filesystem::path& LoadedPath() const { return loadedPath_; }
  // How many times a file has been loaded into the record: a page that shows the record
  // tells a fresh load from a second showing of the same record by it.
  std::uint64_t LoadCount() const { return loadCount_; }

 private:
  bool LoadSelected(const ConfigListEntry& entry);
  // Lists the Config folder anew, in the view too.
  void RefillList();
  // Refills the list and selects the loaded configuration: false when it is no longer
  // listed (nothing is then selected).
  bool ShowLoadedConfiguration();
  // The file the saves write to, when the list shows the loaded configuration.
  std::optional<std::filesystem::path> SaveTarget();
  void ReloadAndLock();

  ConfigListView& view_;
  ConfigRecord& record_;
  const SystemIni& settings_;
  std::vector<ConfigListEntry> entries_;
  std::string loadedName_;
  std::filesystem::path loadedPath_;
  std::uint64_t loadCount_ = 0;
};

}  // namespace vorlane::config
