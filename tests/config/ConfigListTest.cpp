/*
 * Exercises ConfigList against real ini files in a temporary program folder, with a fake window in
 * place of the user interface. A typical test writes files, calls LoadConfigList, changes the fake
 * page or selection, and then calls a handler such as CMB_ConfigListChange or BTN_ConfigSaveClick.
 * The outcome is read from four places: the shared record, the window's journal, the files on disk
 * and the recorded messages. Loading does not fill the page, so tests that save the loaded values
 * first copy the record to the page themselves.
 */
#include "config/ConfigList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "platform/IniFile.h"
#include "platform/Messages.h"
#include "support/TempFolder.h"

namespace vorlane::config {
namespace {

using vorlane::test::ReadFileBytes;
using vorlane::test::WriteFileBytes;

// The main window as the configuration logic sees it: a list, a page that is a copy of
// the record, and a journal of what was asked of it.
class FakeWindow : public ConfigListView {
 public:
  explicit FakeWindow(ConfigRecord& record) : record_(record) {}

  // Refilling drops the selection, so code under test that forgets to select again afterwards
  // shows up as an empty ConfigListText.
  void SetConfigListItems(const std::vector<std::string>& names) override {
    items = names;
    selected = -1;
  }
  // An index outside the list clears the selection instead of failing: with two items, both -1 and
  // 2 give -1.
  void SelectConfigListIndex(int index) override {
    selected = index >= 0 && static_cast<std::size_t>(index) < items.size() ? index : -1;
  }
  // Indexing needs no range check because SelectConfigListIndex, Pick and SetConfigListItems leave
  // selected at -1 or at a valid position.
  std::string ConfigListText() const override { return selected < 0 ? "" : items[static_cast<std::size_t>(selected)]; }

  // Overwrites the whole record, including fields the test did not edit, so a stale page would
  // replace loaded values with its own.
  void UpdateParameterFromPageUI() override {
    journal.push_back("page->record");
    record_ = page;
  }
  void UpdateParameterPageUI() override {
    journal.push_back("record->page");
    page = record_;
  }
  void LockParameterPage() override { journal.push_back("lock"); }
  bool CheckFlashClockSupport() override {
    journal.push_back("check");
    return flashClockSupported;
  }
  // Journals just the last folder component, which keeps the expected text independent of the
  // temporary folder's location.
  std::optional<std::string> ChooseNewConfigFile(const std::filesystem::path& initialFolder) override {
    journal.push_back("dialog:" + initialFolder.filename().string());
    return saveAsChoice;
  }
  void LoadLightSwitchFile(const std::filesystem::path& path) override {
    journal.push_back("lightswitch-load:" + path.filename().string());
  }
  // Keeps the full path beside the journal's bare file name, so that a test can also check which
  // folder was chosen.
  void SaveLightSwitchFile(const std::filesystem::path& path) override {
    journal.push_back("lightswitch-save:" + path.filename().string());
    lightSwitchSaved = path;
  }

  // The operator picks an entry by its text.
  void Pick(const std::string& name) {
    // The match is exact, and text that is not in the list leaves the selection as it was. Picking
    // does not notify ConfigList; the test calls CMB_ConfigListChange itself.
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i] == name) selected = static_cast<int>(i);
  }

  std::vector<std::string> items;
  int selected = -1;
  ConfigRecord page;
  std::vector<std::string> journal;
  bool flashClockSupported = true;
  // Empty stands for a cancelled dialog, which is the state each test starts with.
  std::optional<std::string> saveAsChoice;
  std::filesystem::path lightSwitchSaved;

 private:
  // Must be the same record that ConfigList works on, otherwise page copies and loads would act on
  // different data.
  ConfigRecord& record_;
};

// Gives each test a fresh folder, message recorder, settings, record, window and list. Members are
// built in declaration order, so folder_ comes first, and record_ and settings_ must stay above
// window_ and list_, which are bound to them.
class ConfigListTest : public ::testing::Test {
 protected:
  std::filesystem::path Config(std::string_view file) const { return folder_.Path() / "Config" / std::string(file); }
  std::filesystem::path SystemIniFile() const { return folder_.Path() / "System.ini"; }
  // Creates a minimal configuration whose part number tells the files apart, so a load or save
  // that hits the wrong file is visible.
  void WriteConfig(std::string_view file, std::string_view part) {
    WriteFileBytes(Config(file), "[TESTPROCEDURE]\r\nFlashPartNum=" + std::string(part) + "\r\n");
  }
  std::string IniName() const { return platform::IniFile(SystemIniFile()).ReadString("INITIAL", "IniName", "<none>"); }
  std::string PartIn(std::string_view file) const {
    return platform::IniFile(Config(file)).ReadString("TESTPROCEDURE", "FlashPartNum", "<none>");
  }
  std::vector<platform::MessageRecord> Messages() const { return messages_.Messages(); }
  // alpha.ini with a key only its own dialog writes, loaded and shown on the page.
  void LoadAlphaWithADialogKey() {
    // VDT12Level=9 survives a save because the save does not write that key; tests use it to tell
    // a value from the file from one taken from the page.
    WriteFileBytes(Config("alpha.ini"), "[TESTPROCEDURE]\r\nFlashPartNum=A\r\n[CID]\r\nVDT12Level=9\r\n");
    list_.LoadConfigList();
    window_.UpdateParameterPageUI();
    // Drops the "record->page" entry made just above, so that later journal checks start from
    // nothing.
    window_.journal.clear();
  }

  vorlane::test::TempProgramFolder folder_;
  platform::ScopedMessageRecorder messages_;
  SystemIni settings_;
  ConfigRecord record_;
  FakeWindow window_{record_};
  ConfigList list_{window_, record_, settings_};
};

TEST_F(ConfigListTest, ListsIniFilesInAFixedOrderWhateverTheirCase) {
  std::filesystem::create_directories(folder_.Path() / "config");
  auto in = [&](std::string_view f) { return folder_.Path() / "config" / std::string(f); };
  // Five names are listable. The others are left out for a wrong extension, a blank before the
  // extension, a control character, or nothing before ".ini".
  for (const char* f : {"b.ini", "A.INI", "c.Ini", "x.y.ini", "a2.ini", "notes.txt", "trailing .ini",
                        "ctl\x01.ini", ".ini"})
    WriteFileBytes(in(f), "[TESTPROCEDURE]\r\n");
  // A folder with a matching name must not be offered as a configuration.
  std::filesystem::create_directories(in("folder.ini"));

  std::vector<std::string> names;
  for (const auto& e : ListConfigFiles()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a2", "b", "c", "x.y"}));
  // Asking for "C" returns the spelling found on disk, "c.Ini", not one built from the request.
  EXPECT_EQ(ConfigFilePath("C"), in("c.Ini")) << "a file is found without regard to case";
}

TEST_F(ConfigListTest, IniNameChoosesTheConfigurationWithoutRegardToCase) {
  WriteConfig("abc.ini", "ABC-PART");
  WriteConfig("Other.ini", "OTHER-PART");
  WriteFileBytes(SystemIniFile(), "[INITIAL]\r\nIniName=ABC\r\n");

  list_.LoadConfigList();
  // The order ignores case: a plain byte comparison would put "Other" before "abc", since capitals
  // sort first.
  EXPECT_EQ(window_.items, (std::vector<std::string>{"abc", "Other"}));
  EXPECT_EQ(window_.ConfigListText(), "abc");
  EXPECT_EQ(record_.FlashPartNum, "ABC-PART");
  EXPECT_EQ(list_.LoadedName(), "abc");
  EXPECT_EQ(IniName(), "ABC") << "a match is not written back";
  EXPECT_TRUE(window_.journal.empty()) << "the list does not touch the page";
}

TEST_F(ConfigListTest, EmptyIniNameChoosesTheFirstFileAndWritesItBack) {
  // Written first and first in byte order, yet "alpha" must win, so the choice follows the list's
  // case-blind order.
  WriteConfig("Zeta.ini", "Z");
  WriteConfig("alpha.ini", "A");
  list_.LoadConfigList();
  EXPECT_EQ(window_.ConfigListText(), "alpha");
  EXPECT_EQ(record_.FlashPartNum, "A");
  EXPECT_EQ(ReadFileBytes(SystemIniFile()), "[INITIAL]\r\nIniName=alpha\r\n") << "System.ini is created";
}

TEST_F(ConfigListTest, UnreadableSystemIniIsShownAndTheFirstFileLoadsWithoutWriteBack) {
  WriteConfig("alpha.ini", "A");
  WriteConfig("beta.ini", "B");
  // A folder in the place of System.ini makes reading it fail, even for a user with full rights.
  std::filesystem::create_directory(SystemIniFile());
  list_.LoadConfigList();
  EXPECT_EQ(window_.ConfigListText(), "alpha");
  EXPECT_EQ(record_.FlashPartNum, "A");
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].caption, "ERROR");
  EXPECT_NE(Messages()[0].text.find(SystemIniFile().string()), std::string::npos) << Messages()[0].text;
  // Neither the failed read nor the fallback to the first file may leave anything behind here.
  EXPECT_TRUE(std::filesystem::is_empty(SystemIniFile()));
}

TEST_F(ConfigListTest, UnknownIniNameSelectsTheFirstAndKeepsIniName) {
  WriteConfig("alpha.ini", "A");
  WriteConfig("beta.ini", "B");
  WriteFileBytes(SystemIniFile(), "[INITIAL]\r\nIniName=gone\r\n");
  list_.LoadConfigList();
  EXPECT_EQ(window_.ConfigListText(), "alpha");
  EXPECT_EQ(record_.FlashPartNum, "A");
  // Unlike an empty IniName, a name that matches no file is left alone, although "alpha" is what
  // gets loaded.
  EXPECT_EQ(IniName(), "gone");
}

TEST_F(ConfigListTest, EmptyFolderLoadsNothingAndSavesNothing) {
  record_.FlashPartNum = "FROM-BEFORE";
  list_.LoadConfigList();
  EXPECT_TRUE(window_.items.empty());
  EXPECT_EQ(window_.selected, -1);
  EXPECT_EQ(record_.FlashPartNum, "FROM-BEFORE");

  // An edited page gives the save something to write, so the missing folder below shows that it
  // was refused.
  window_.page.FlashPartNum = "EDITED";
  list_.BTN_ConfigSaveClick();
  EXPECT_FALSE(std::filesystem::exists(folder_.Path() / "Config"));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].caption, "ERROR");
  EXPECT_FALSE(list_.SaveAfterRun());
}

TEST_F(ConfigListTest, ChangeClearsLoadsShowsAndLocks) {
  WriteConfig("alpha.ini", "A");
  WriteConfig("beta.ini", "B");
  list_.LoadConfigList();
  // Neither key is in beta.ini, so these values can disappear only if the record is cleared before
  // the load.
  record_.ReadRDTResultRun = 1;
  record_.TestBlockCnt = "99";

  window_.Pick("beta");
  list_.CMB_ConfigListChange();
  EXPECT_EQ(record_.FlashPartNum, "B");
  EXPECT_EQ(record_.ReadRDTResultRun, 0u) << "the record is cleared before the load";
  EXPECT_EQ(record_.TestBlockCnt, "") << "a kept field starts from the cleared record";
  EXPECT_EQ(IniName(), "beta");
  // The page must show the new record before it is locked; the journal compares both the calls and
  // their order.
  EXPECT_EQ(window_.journal, (std::vector<std::string>{"record->page", "lock"}));
  EXPECT_EQ(window_.page.FlashPartNum, "B");
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ConfigListTest, ChangeLoadsTheLightSwitchFileWhenTheStationUsesIt) {
  // list_ already exists at this point, so the switch takes effect only because the list looks at
  // settings_ itself.
  settings_.UseLightSwitchPage = 1;
  WriteConfig("alpha.ini", "A");
  WriteConfig("beta.ini", "B");
  // Only beta gets a light switch file; switching to alpha later takes the not-found branch.
  WriteFileBytes(Config("beta_LightSwitch.csv"), "x\r\n");
  list_.LoadConfigList();

  window_.Pick("beta");
  list_.CMB_ConfigListChange();
  EXPECT_EQ(window_.journal.back(), "lightswitch-load:beta_LightSwitch.csv");

  window_.Pick("alpha");
  list_.CMB_ConfigListChange();
  EXPECT_EQ(record_.FlashPartNum, "A") << "the configuration is loaded all the same";
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text, "Light switch file not found");
}

TEST_F(ConfigListTest, VanishedChoiceKeepsListAndRecordTogether) {
  WriteConfig("alpha.ini", "A");
  WriteConfig("beta.ini", "B");
  WriteConfig("gamma.ini", "G");
  list_.LoadConfigList();
  window_.UpdateParameterPageUI();
  window_.journal.clear();

  // Removed after the list was filled, so the window still offers gamma when the operator picks
  // it.
  std::filesystem::remove(Config("gamma.ini"));
  window_.Pick("gamma");
  list_.CMB_ConfigListChange();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text, "config file not found");
  // The failed choice also refreshes the list, which drops gamma, and then selects the loaded name
  // again.
  EXPECT_EQ(window_.items, (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(window_.ConfigListText(), "alpha") << "the list shows the configuration the record holds";
  EXPECT_EQ(record_.FlashPartNum, "A");
  EXPECT_TRUE(window_.journal.empty());

  // Whatever is saved now goes to alpha, never to another configuration's file.
  window_.page.FlashPartNum = "A-EDITED";
  list_.BTN_ConfigSaveClick();
  EXPECT_EQ(PartIn("alpha.ini"), "A-EDITED");
  EXPECT_EQ(PartIn("beta.ini"), "B");
  window_.page.FlashPartNum = "A-AFTER-RUN";
  EXPECT_TRUE(list_.SaveAfterRun());
  EXPECT_EQ(PartIn("alpha.ini"), "A-AFTER-RUN");
  EXPECT_EQ(PartIn("beta.ini"), "B");
}

TEST_F(ConfigListTest, VanishedChoiceAndVanishedLoadedFileRefuseEverySave) {
  WriteConfig("alpha.ini", "A");
  WriteConfig("beta.ini", "B");
  WriteConfig("gamma.ini", "G");
  list_.LoadConfigList();
  std::filesystem::remove(Config("alpha.ini"));
  std::filesystem::remove(Config("gamma.ini"));

  window_.Pick("gamma");
  list_.CMB_ConfigListChange();
  EXPECT_EQ(window_.items, (std::vector<std::string>{"beta"}));
  // beta still exists but is not selected in place of alpha: the record holds alpha's values, and
  // a save under beta would overwrite the wrong file.
  EXPECT_EQ(window_.selected, -1);

  window_.page.FlashPartNum = "A-EDITED";
  list_.BTN_ConfigSaveClick();
  EXPECT_FALSE(list_.SaveAfterRun());
  EXPECT_EQ(PartIn("beta.ini"), "B");
  EXPECT_FALSE(std::filesystem::exists(Config("alpha.ini")));
  EXPECT_EQ(Messages().size(), 3u) << "not found, then each refused save";
}

TEST_F(ConfigListTest, SaveWritesReloadsShowsAndLocks) {
  LoadAlphaWithADialogKey();

  window_.page.FlashPartNum = "A2";
  // The save copies this 1 into the record but does not write it to alpha.ini. The reload then
  // reads the file's 9, and the page is refreshed from that.
  window_.page.VDT12Level = 1;
  list_.BTN_ConfigSaveClick();
  EXPECT_EQ(window_.journal, (std::vector<std::string>{"page->record", "check", "record->page", "lock"}));
  EXPECT_EQ(PartIn("alpha.ini"), "A2");
  EXPECT_EQ(record_.VDT12Level, 9) << "reloaded from the file, which keeps the dialog's key";
}

TEST_F(ConfigListTest, RefusedOrFailedSaveLeavesThePageUnlocked) {
  WriteConfig("alpha.ini", "A");
  list_.LoadConfigList();
  window_.page.FlashPartNum = "EDITED";

  // The check comes after the page is copied but before the write, so a refusal changes the record
  // and leaves the file alone.
  window_.flashClockSupported = false;
  list_.BTN_ConfigSaveClick();
  EXPECT_EQ(window_.journal, (std::vector<std::string>{"page->record", "check"}));
  EXPECT_EQ(record_.FlashPartNum, "EDITED") << "the record already holds the page";
  EXPECT_EQ(PartIn("alpha.ini"), "A");

  window_.flashClockSupported = true;
  window_.journal.clear();
  // Owner-read permission makes the write fail while PartIn can still read the file and confirm it
  // holds "A".
  std::filesystem::permissions(Config("alpha.ini"), std::filesystem::perms::owner_read);
  list_.BTN_ConfigSaveClick();
  EXPECT_EQ(window_.journal, (std::vector<std::string>{"page->record", "check"}));
  EXPECT_EQ(PartIn("alpha.ini"), "A");
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].caption, "ERROR");
}

TEST_F(ConfigListTest, SaveAsWritesNameDotIniInTheConfigFolder) {
  LoadAlphaWithADialogKey();
  window_.page.FlashPartNum = "NEW-PART";

  window_.saveAsChoice = (folder_.Path() / "elsewhere" / "Line 4.ini").string();
  EXPECT_TRUE(list_.SaveANewIniFile());
  // There is no "check" entry: unlike the plain save, Save As does not ask about flash clock
  // support.
  EXPECT_EQ(window_.journal,
            (std::vector<std::string>{"dialog:Config", "page->record", "record->page", "lock"}));
  EXPECT_FALSE(std::filesystem::exists(folder_.Path() / "elsewhere"));
  EXPECT_EQ(PartIn("Line 4.ini"), "NEW-PART");
  EXPECT_EQ(IniName(), "Line 4");
  EXPECT_EQ(window_.ConfigListText(), "Line 4");
  EXPECT_EQ(list_.LoadedName(), "Line 4");
  // The page held 9 from alpha.ini. The new file lacks the key, so the reload gives 4 instead of
  // the 9 that was on the page.
  EXPECT_EQ(record_.VDT12Level, 4) << "the dialog's keys are not carried into the new file";
  EXPECT_EQ(PartIn("alpha.ini"), "A");
}

TEST_F(ConfigListTest, SaveAsOntoAnExistingNameUpdatesItInPlace) {
  WriteConfig("alpha.ini", "A");
  WriteFileBytes(Config("Beta.ini"), "[TESTPROCEDURE]\r\nFlashPartNum=B\r\n[CID]\r\nVDT23Level=2\r\n");
  list_.LoadConfigList();
  window_.UpdateParameterPageUI();

  // Differs from "Beta.ini" only in case, so the existing file is reused and the list keeps its
  // spelling from disk.
  window_.saveAsChoice = "BETA.ini";
  EXPECT_TRUE(list_.SaveANewIniFile());
  EXPECT_EQ(window_.items, (std::vector<std::string>{"alpha", "Beta"}));
  EXPECT_EQ(window_.ConfigListText(), "Beta");
  EXPECT_EQ(PartIn("Beta.ini"), "A");
  // Outside the keys a save writes, so it must outlast the save; creating the file anew would lose
  // it and give -1.
  EXPECT_EQ(platform::IniFile(Config("Beta.ini")).ReadInteger("CID", "VDT23Level", -1), 2);
}

// Only a trailing ".ini" is an extension: any other dot belongs to the name, so Save As
// never lands on another configuration whose name is a prefix of the chosen one.
TEST_F(ConfigListTest, SaveAsKeepsEveryDotButATrailingIni) {
  // Pairs the dialog's answer with the file it must produce and the name the list must then show.
  struct Case {
    const char* chosen;
    const char* file;
    const char* listed;
  };
  const Case cases[] = {
      {"Line1.5", "Line1.5.ini", "Line1.5"},
      {"/elsewhere/Line2.5.INI", "Line2.5.ini", "Line2.5"},
      {"Line3.ini.ini", "Line3.ini.ini", "Line3.ini"},
      {"C:\\Stations\\Line 4.txt", "Line 4.txt.ini", "Line 4.txt"},
      {"Line5.iniX", "Line5.iniX.ini", "Line5.iniX"},
      {"Line6.Ini", "Line6.ini", "Line6"},
  };
  settings_.UseLightSwitchPage = 1;
  // These are the files a save would hit if it cut the name at an earlier dot; "Line1.5", for
  // instance, would land on Line1.ini. Their "OLD" must survive all the cases.
  for (const char* f : {"Line1.ini", "Line2.ini", "Line3.ini", "Line 4.ini", "Line5.ini"}) WriteConfig(f, "OLD");
  list_.LoadConfigList();
  window_.page.FlashPartNum = "NEW";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    window_.saveAsChoice = c.chosen;
    list_.BTN_ConfigSaveAsClick();
    EXPECT_EQ(PartIn(c.file), "NEW");
    EXPECT_EQ(window_.ConfigListText(), c.listed);
    EXPECT_EQ(IniName(), c.listed);
    EXPECT_EQ(window_.journal.back(), "lightswitch-save:" + std::string(c.listed) + "_LightSwitch.csv");
  }
  for (const char* f : {"Line1.ini", "Line2.ini", "Line3.ini", "Line 4.ini", "Line5.ini"})
    EXPECT_EQ(PartIn(f), "OLD") << f;
  EXPECT_TRUE(Messages().empty());
}

// A name the list could not show, or one that becomes another configuration's name once
// made safe ("Line1." is "Line1" on the station's file system), is refused.
TEST_F(ConfigListTest, SaveAsRefusesANameThatIsNoPlainFileName) {
  WriteConfig("Line1.ini", "OLD");
  list_.LoadConfigList();
  window_.page.FlashPartNum = "NEW";
  // "Line1. .ini" loses its extension first and is then refused for the blank at the end of
  // "Line1. ". The others end in a dot or blank, or hold a colon or control character.
  for (const char* chosen : {"Line1.", "Line1 ", "Line1. .ini", "Li:ne1", "Line\x01.ini"}) {
    window_.saveAsChoice = chosen;
    EXPECT_FALSE(list_.SaveANewIniFile()) << chosen;
  }
  EXPECT_EQ(PartIn("Line1.ini"), "OLD");
  std::vector<std::string> names;
  for (const auto& e : ListConfigFiles()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Line1"}));
  // One message for each of the five refused names.
  EXPECT_EQ(Messages().size(), 5u);
}

// The station's folder may be spelt in any case; a new configuration and its LightSwitch
// file go into that folder, never into a "Config" that does not exist.
TEST_F(ConfigListTest, SaveAsWritesIntoTheConfigFolderWhateverItsCase) {
  settings_.UseLightSwitchPage = 1;
  for (const char* spelling : {"config", "CONFIG"}) {
    SCOPED_TRACE(spelling);
    const std::filesystem::path folder = folder_.Path() / spelling;
    WriteFileBytes(folder / "alpha.ini", "[TESTPROCEDURE]\r\nFlashPartNum=A\r\n");
    // Each spelling gets its own record, window and list, so no name or selection from the
    // previous pass can hide a wrong folder.
    ConfigRecord record;
    FakeWindow window(record);
    ConfigList list(window, record, settings_);
    list.LoadConfigList();
    window.UpdateParameterPageUI();
    window.page.FlashPartNum = "NEW";

    window.saveAsChoice = "Line 7";
    list.BTN_ConfigSaveAsClick();
    EXPECT_EQ(platform::IniFile(folder / "Line 7.ini").ReadString("TESTPROCEDURE", "FlashPartNum", ""), "NEW");
    EXPECT_EQ(window.ConfigListText(), "Line 7");
    EXPECT_EQ(window.lightSwitchSaved, folder / "Line 7_LightSwitch.csv");
    EXPECT_EQ(ConfigFilePath("Line 8"), folder / "Line 8.ini");
    EXPECT_EQ(LightSwitchFilePath("Line 8"), folder / "Line 8_LightSwitch.csv");
    EXPECT_FALSE(std::filesystem::exists(folder_.Path() / "Config"));
    std::filesystem::remove_all(folder);
    std::filesystem::remove(SystemIniFile());
  }
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ConfigListTest, SaveAsCancelledOrWithoutNameWritesNothing) {
  WriteConfig("alpha.ini", "A");
  list_.LoadConfigList();
  // Taken after the load, which has already written IniName=alpha, so any later difference comes
  // from Save As.
  const auto before = ReadFileBytes(SystemIniFile());

  EXPECT_FALSE(list_.SaveANewIniFile());
  // Nothing is left once the folder and ".ini" are removed. This accounts for the single message
  // below; the cancelled dialog above adds none.
  window_.saveAsChoice = "/somewhere/.ini";
  EXPECT_FALSE(list_.SaveANewIniFile());
  EXPECT_EQ(ListConfigFiles().size(), 1u);
  EXPECT_EQ(ReadFileBytes(SystemIniFile()), before);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].caption, "ERROR");
}

TEST_F(ConfigListTest, SaveAsCarriesTheLightSwitchFileUnderTheNameShown) {
  settings_.UseLightSwitchPage = 1;
  WriteConfig("alpha.ini", "A");
  list_.LoadConfigList();

  window_.saveAsChoice = "Gamma";
  list_.BTN_ConfigSaveAsClick();
  // The current light switch data is loaded under the old name before the dialog opens, so that it
  // can be saved under the new one.
  EXPECT_EQ(window_.journal.front(), "lightswitch-load:alpha_LightSwitch.csv");
  EXPECT_EQ(window_.journal.back(), "lightswitch-save:Gamma_LightSwitch.csv");

  window_.journal.clear();
  window_.saveAsChoice.reset();
  list_.BTN_ConfigSaveAsClick();
  // Cancelling does not skip the light switch save; it goes to the name still shown, "Gamma".
  EXPECT_EQ(window_.journal, (std::vector<std::string>{"lightswitch-load:Gamma_LightSwitch.csv", "dialog:Config",
                                                       "lightswitch-save:Gamma_LightSwitch.csv"}));
}

TEST_F(ConfigListTest, MalformedOffsetDoesNotStopTheStart) {
  settings_.FWAuthentication = 1;
  // "zz" is not a valid offset. The part number is read before the failure, while MB=500 is there
  // to show that nothing is read after it.
  WriteFileBytes(Config("alpha.ini"),
                 "[TESTPROCEDURE]\r\nFlashPartNum=A\r\n[FWAuth]\r\nFWAuthenticationOffset1=zz\r\n"
                 "[CopyCompare]\r\nMB=500\r\n");
  WriteConfig("beta.ini", "B");
  EXPECT_NO_THROW(list_.LoadConfigList());
  EXPECT_EQ(window_.ConfigListText(), "alpha");
  // The file still counts as loaded after a partial read, so the list and the loaded name agree.
  EXPECT_EQ(list_.LoadedName(), "alpha");
  EXPECT_EQ(record_.FlashPartNum, "A");
  EXPECT_EQ(record_.MB, 0) << "the load ended at the bad key";
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].caption, "ERROR");
}

}  // namespace
}  // namespace vorlane::config
