// Every control and station setting that changes what a drive receives, set where the
// operator sets it, then Start pressed on the simulated station: the bytes that reached
// the drive (its MP information, its ISP image, the pretest library's calls it served)
// and the files the station wrote. Also the parameter page's buttons and the menu's Exit.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/window/RunWindow.h"
#include "config/FlashDatabase.h"
#include "platform/ByteOrder.h"
#include "platform/device/DiskPartitioner.h"
#include "production/images/DemoFirmware.h"
#include "production/images/FirmwareImageSet.h"
#include "production/images/Sha256.h"
#include "production/run/RunState.h"
#include "sim/drive/NvmeDrive.h"
#include "support/TempFolder.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
using vorlane::test::ReadFileBytes;
using Bytes = std::vector<std::uint8_t>;

// A LightSwitch option file whose one option puts 0x5A into byte 0x700 of the option
// block (an area no MP-information encoder owns, so the byte reaches the drive as set).
constexpr std::size_t kOptionAt = 0x700;
constexpr std::uint8_t kOptionValue = 0x5A;
const char* const kOptionCsv = "QRV-1,,,\r\nG,T,700h,\r\n1,Knob,5Ah,hex,0h,0,8,text,0,\r\n";
// Where the option block starts inside the ISP image. An option at 0x700 of the block is therefore
// looked for at 0xB0700 of the image.
constexpr std::size_t kOptionBlockInIsp = 0xB0000;

// Fixture for tests that compare what the operator set with what the simulated drive holds
// afterwards. The readers take copies out of the drive, so a test may keep them and compare them
// with later states. Prepare comes first in a test, because the folder, the station and its drives
// are what the other helpers work on.
class RunWiringTest : public RunWindowTest {
 protected:
  std::string Serial(int port) { return RunDriveSerial(port); }
  // The bytes are copied inside the callback, so the result does not depend on access to the drive
  // after it returns. It stays empty unless the callback fills it, which is why callers check for
  // 8192 bytes before they index.
  Bytes DriveMpInfo(int port) {
    Bytes out;
    Station().WithNvmeDrive(Serial(port), [&](sim::NvmeDrive& d) { out = d.Vendor().MpInfo(); });
    return out;
  }
  // An empty result means that the drive stored no production firmware. The option table further
  // down relies on this to tell a run that wrote the ISP from one that did not.
  Bytes DriveIsp(int port) {
    Bytes out;
    Station().WithNvmeDrive(Serial(port), [&](sim::NvmeDrive& d) { out = d.Pretest().ProductionImage(); });
    return out;
  }
  // Counts how often the drive began the pretest library entry of this name. It tells whether a
  // step ran at all, not how it ended, so a skipped step shows as 0.
  std::uint32_t Begun(int port, const char* entry) {
    std::uint32_t n = 0;
    Station().WithNvmeDrive(Serial(port), [&](sim::NvmeDrive& d) { n = d.Pretest().EntriesBegun(entry); });
    return n;
  }
  // Turns the text into unsigned bytes. Compared as plain char, a value of 0x80 or above could be
  // negative and would not equal the same byte read from a drive.
  Bytes FileBytes(const fs::path& path) {
    const std::string text = ReadFileBytes(path);
    return Bytes(text.begin(), text.end());
  }
  // The file name carries the configuration's name, Line, and must change with it. The folder has
  // to exist before the write; creating it again when it is already there does no harm, so this
  // also works with the window open.
  void WriteOptionCsv() {
    fs::create_directories(Folder() / "Config");
    vorlane::test::WriteFileBytes(Folder() / "Config" / "Line_LightSwitch.csv", kOptionCsv);
  }
  // Only boxes with the INFORMATION caption, in the order they were shown. Clear the messages
  // before the action under test, or boxes from the start-up would be counted with it.
  std::vector<std::string> Informations() const {
    std::vector<std::string> out;
    for (const auto& m : messages_->Messages())
      if (m.caption == "INFORMATION") out.push_back(m.text);
    return out;
  }
  // Presses Start and serves the window until the run has ended; every started port passed.
  void StartAndPass(std::uint32_t ports) {
    auto* start = Control<QPushButton>("BTN_MultiDeviceStart");
    // A fatal assertion in this helper leaves only the helper; the calling test carries on with
    // its own checks.
    ASSERT_TRUE(start->isEnabled());
    start->click();
    // Asked directly after the click, so that a refused start is reported here with its error
    // boxes rather than as a run that ended without a result.
    ASSERT_TRUE(form_->Ports().RunGoing()) << ::testing::PrintToString(Errors());
    ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
    for (int p = 0; p < 12; ++p) {
      // One bit per port, bit 0 for port 0. With 0x3 the results of ports 0 and 1 are checked and
      // those of ports 2 to 11 are left alone.
      if (((ports >> p) & 1u) == 0) continue;
      EXPECT_EQ(form_->RunState().PortResults[static_cast<std::size_t>(p)].Result, production::kPortResultPassed)
          << "port " << p << ": " << StatusText(p) << ::testing::PrintToString(Errors());
    }
  }
  config::ParameterPage& Page() { return form_->ParameterPage(); }
  template <class T>
  T* PageControl(const char* name) {
    // A control that is absent and one of another type both come out as null, so the expectation
    // below reports a wrong name and a wrong template type alike.
    auto* w = qobject_cast<T*>(Page().Control(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
};

// ---------------------------------------------------------------- LightSwitch page

TEST_F(RunWiringTest, TheLightSwitchPageReachesTheDriveAtEveryRunStart) {
  Prepare(1, {}, "[OPTION]\r\nUseLightSwitchPage=1\r\nUseLightSwitch5150Bin=1\r\n");
  WriteOptionCsv();
  OpenAndSelect(0x1);
  // The part's own folder holds the default block. It is read before the run to prove that the
  // default differs at the option's byte; were both the same, the checks below would pass even if
  // the table were never applied.
  const Bytes folderBlock = FileBytes(Folder() / "Firmware" / "B16" / "LightSwitch5150.bin");
  ASSERT_GT(folderBlock.size(), kOptionAt);
  ASSERT_NE(folderBlock[kOptionAt], kOptionValue) << "the folder's default differs from the configured value";

  StartAndPass(0x1);
  const Bytes mpInfo = DriveMpInfo(0);
  ASSERT_EQ(mpInfo.size(), 8192u);
  EXPECT_EQ(mpInfo[kOptionAt], kOptionValue) << "the option block the drive keeps";
  const Bytes isp = DriveIsp(0);
  // Guards the index below: the option's byte lies at 0xB0000 + 0x700 = 0xB0700, so the image must
  // be longer than that.
  ASSERT_GT(isp.size(), kOptionBlockInIsp + kOptionAt);
  EXPECT_EQ(isp[kOptionBlockInIsp + kOptionAt], kOptionValue) << "the option block inside the ISP firmware";
  // The block with the table applied is written one level up, in Firmware itself, and not over the
  // default in Firmware/B16.
  EXPECT_EQ(FileBytes(Folder() / "Firmware" / "LightSwitch5150.bin")[kOptionAt], kOptionValue);
  EXPECT_NE(ReadFileBytes(Folder() / "Config" / "Line_LightSwitch.csv").find("CRC,"), std::string::npos)
      << "the option file is rewritten with its CRC line";
  // The Linux tool's set written at the run start carries the same options.
  EXPECT_EQ(FileBytes(Folder() / "File For Linux Tool" / "MPInfo5150QE.bin")[kOptionAt], kOptionValue);
}

// A table that cannot be applied whole ends the run start at its load, before a drive is
// touched or a serial used: the drives would otherwise get the firmware folder's default
// option block in place of the configuration's. The table is read and applied once per
// start, so each refusal shows its boxes once.
TEST_F(RunWiringTest, ALightSwitchTableThatCannotBeAppliedWholeEndsTheRunStart) {
  Prepare(1, {}, "[OPTION]\r\nUseLightSwitchPage=1\r\nUseLightSwitch5150Bin=1\r\n");
  TMainForm& form = OpenAndSelect(0x1);
  const fs::path csv = Folder() / "Config" / "Line_LightSwitch.csv";
  const fs::path block = Folder() / "Firmware" / "LightSwitch5150.bin";
  // Builds the expected box text: the reason, the item's name, then the file and line. The line is
  // 3 for each faulty row because the version row and the group row stand before it.
  const auto rowError = [&](const std::string& reason) {
    return reason + "\r\nLightSwitch item \"Knob\"\r\n" + csv.string() + ", line 3";
  };
  struct Case {
    const char* name;
    std::optional<std::string> row;  // the option row after "G,T,700h,"; no file without
    std::vector<std::string> errors;
  };
  // One faulty field per row, all else valid, so the box can only come from that field. For the
  // option outside the block, base 700h is 1792 and offset FFFh is 4095, together byte 5887, while
  // the block ends at 4095. The case without a table expects two boxes, one for the missing file
  // and one for what is therefore not written.
  const std::vector<Case> cases = {
      {"a start bit that is no whole number", "1,Knob,5Ah,hex,0h,x,8,text,0,",
       {rowError("'x' is not a valid integer value")}},
      {"a bit count that is no whole number", "1,Knob,5Ah,hex,0h,0,8x,text,0,",
       {rowError("'8x' is not a valid integer value")}},
      {"an option count that is no whole number", "1,Knob,On,hex,0h,0,8,drop,2x,0h/Off,5Ah/On,",
       {rowError("'2x' is not a valid integer value")}},
      {"an option that lies outside the block", "1,Knob,5Ah,hex,FFFh,0,8,text,0,",
       {rowError("The option lies outside the 4096-byte block (byte 5887)")}},
      {"no table", std::nullopt,
       {csv.string() + " file not found", "The LightSwitch options of " + csv.string() +
                                              " were not read whole; neither it nor " + block.string() +
                                              " is written"}},
  };
  // The start-up's one-shot work on the switch driver is done before the station's
  // events are watched.
  auto* startUp = Control<QTimer>("TM_SystemInit");
  // The timer runs on the event loop, so events must be served for it to finish. The 30 seconds
  // only keep a start-up that never ends from hanging the test; the assertion after the loop tells
  // the two outcomes apart.
  QDeadlineTimer serving(std::chrono::seconds(30));
  while (startUp->isActive() && !serving.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_FALSE(startUp->isActive());
  auto* snStart = PageControl<QLineEdit>("EDT_SNStart");
  // The serial, the configuration file and the drive's MP information are recorded once, before
  // the first case. Each refusal is compared with the same starting state, so a change left by an
  // earlier case would also show.
  const QString serialBefore = snStart->text();
  const std::string configBefore = ReadFileBytes(Folder() / "Config" / "Line.ini");
  const Bytes driveBefore = DriveMpInfo(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The table of the previous case goes first. Without this the case that has no row would still
    // find a file and never reach the missing-file path.
    fs::remove(csv);
    const std::string text = c.row ? "QRV-1,,,\r\nG,T,700h,\r\n" + *c.row + "\r\n" : std::string();
    if (c.row) vorlane::test::WriteFileBytes(csv, text);
    // Boxes and station events are emptied for each case, so the counts below belong to this one
    // start.
    messages_->Clear();
    Station().ClearEvents();
    QTest::mouseClick(Control<QPushButton>("BTN_MultiDeviceStart"), Qt::LeftButton);

    EXPECT_FALSE(form.Ports().RunGoing());
    // Counts boxes of any caption, while the next line compares the error texts. Together they
    // rule out both a repeated error and an additional box of another kind.
    EXPECT_EQ(messages_->Messages().size(), c.errors.size()) << "every box once";
    EXPECT_EQ(Errors(), c.errors);
    EXPECT_TRUE(Station().Events().empty()) << "no drive is touched";
    EXPECT_EQ(DriveMpInfo(0), driveBefore);
    EXPECT_EQ(form.RunState().StartedCount, 0u);
    EXPECT_EQ(snStart->text(), serialBefore) << "no serial is used";
    EXPECT_EQ(ReadFileBytes(Folder() / "Config" / "Line.ini"), configBefore);
    // Compared only where a table was written; the last case has no file to read back.
    if (c.row) {
      EXPECT_EQ(ReadFileBytes(csv), text) << "the table is left for the operator to mend";
    }
    // The next case presses the same button in the same window, so a refusal has to leave the
    // start available.
    EXPECT_TRUE(Control<QPushButton>("BTN_MultiDeviceStart")->isEnabled());
  }

  // Mended, the same window runs and the drive gets the table's value.
  WriteOptionCsv();
  // Drops the boxes of the last refused start; otherwise the check for no errors after the good
  // run would fail on them.
  messages_->Clear();
  StartAndPass(0x1);
  EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
  EXPECT_EQ(DriveMpInfo(0)[kOptionAt], kOptionValue);
}

// Every run start rewrites the table with its block's CRC: a table whose version line
// and group row lack their last separator must come back the same, not grow by a line
// at every start.
TEST_F(RunWiringTest, RunStartsRewriteTheLightSwitchTableWithoutGrowingIt) {
  Prepare(1, {}, "[OPTION]\r\nUseLightSwitchPage=1\r\nUseLightSwitch5150Bin=1\r\n");
  const fs::path csv = Folder() / "Config" / "Line_LightSwitch.csv";
  // The version row has none of its three separators and the group row lacks its last one, while
  // the option row is complete.
  vorlane::test::WriteFileBytes(csv, "QRV-1\r\nG,T,700h\r\n1,Knob,5Ah,hex,0h,0,8,text,0,\r\n");
  TMainForm& form = OpenAndSelect(0x1);
  StartAndPass(0x1);
  const std::string first = ReadFileBytes(csv);
  // Compares the part before the CRC line. The first start fills in the missing separators, so
  // QRV-1 becomes QRV-1,,, and G,T,700h gains its final comma, with no empty row in between.
  EXPECT_EQ(first.substr(0, first.find("CRC,")), "QRV-1,,,\r\nG,T,700h,\r\n1,Knob,5Ah,hex,0h,0,8,text,0,\r\n");
  // Each restart reads the file that the previous run wrote. Growth by a line per start would
  // therefore show on the first pass, and a slower drift on the later ones.
  for (int restart = 1; restart <= 3; ++restart) {
    SCOPED_TRACE(restart);
    ASSERT_TRUE(Control<QPushButton>("BTN_Restart")->isVisible());
    QTest::mouseClick(Control<QPushButton>("BTN_Restart"), Qt::LeftButton);
    ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
    EXPECT_EQ(form.RunState().PortResults[0].Result, production::kPortResultPassed) << StatusText(0);
    // This time the whole file is compared, CRC line included, so the CRC must also come out the
    // same from run to run.
    EXPECT_EQ(ReadFileBytes(csv), first);
  }
  EXPECT_EQ(DriveMpInfo(0)[kOptionAt], kOptionValue);
  EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
}

// ---------------------------------------------------------------- production mode

TEST_F(RunWiringTest, ProductionModeMarksEachDrivesTableAndKeepsItsFile) {
  Prepare(2, {}, "[OPTION]\r\nEnProductionMode=1\r\nSaveProductionModeBin=1\r\n");
  OpenAndSelect(0x3);
  StartAndPass(0x3);
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    const Bytes mpInfo = DriveMpInfo(p);
    ASSERT_EQ(mpInfo.size(), 8192u);
    // The table starts at 0x1400 of the MP information, so its word 0x018 is read at 0x1418. The
    // mask picks bit 31 of the little-endian word, which is the top bit of the byte at 0x141B.
    EXPECT_NE(platform::LoadLe32(mpInfo, 0x1400 + 0x018) & 0x80000000u, 0u) << "word 0x018 of the table the drive keeps";
    // The saved file holds the 2048-byte table alone, so the same word is read at 0x018 without
    // the 0x1400 base. There is one file per port, named by the port number.
    const Bytes saved = FileBytes(Folder() / "DriveSetting" / ("DriveSettingTable_Auto_Port" + std::to_string(p) + ".bin"));
    ASSERT_EQ(saved.size(), 2048u);
    EXPECT_NE(platform::LoadLe32(saved, 0x018) & 0x80000000u, 0u);
  }
}

// ---------------------------------------------------------------- mag table

TEST_F(RunWiringTest, TheMagTableBoxSetsTheKeepRdtFlagTheDriveCarries) {
  struct Case {
    const char* name;
    bool ticked;
    const char* file;
    std::uint8_t flag;
  };
  // The flag needs both the tick and a chosen file. The second and third rows each take one of the
  // two away and expect 0.
  const Case cases[] = {
      {"ticked with a file", true, "Mag.bin", 1},
      {"ticked without a file", true, nullptr, 0},
      {"not ticked", false, "Mag.bin", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(1, {}, "[OPTION]\r\nManualMagTable=1\r\n");
    fs::create_directories(Folder() / "RDT File");
    // The content is arbitrary filler; the test looks only at the flag and not at these bytes.
    vorlane::test::WriteFileBytes(Folder() / "RDT File" / "Mag.bin", std::string(512, '\x3C'));
    OpenAndSelect(0x1);
    PageControl<QCheckBox>("CB_MagTableFile")->setChecked(c.ticked);
    if (c.file != nullptr) {
      // Answers the page's file question in place of the operator, with the named file in the
      // folder the page hands over. The captured case outlives the call, since the button's
      // handler is run at once below.
      Page().chooseMagTableFile = [&](const fs::path& folder) -> std::optional<std::string> {
        return (folder / c.file).string();
      };
      Page().BTN_LoadMagTableClick();
    }
    StartAndPass(0x1);
    const Bytes mpInfo = DriveMpInfo(0);
    ASSERT_EQ(mpInfo.size(), 8192u);
    EXPECT_EQ(mpInfo[0x1010], c.flag);
    // Ends this case's station so that the next Prepare starts from a fresh one. The test
    // framework calls TearDown once more after the last case, so it must bear being called on a
    // fixture already taken down.
    TearDown();
  }
}

// ---------------------------------------------------------------- the A2 package's digest

TEST_F(RunWiringTest, WithSaveSha256TheDigestFileDescribesTheA2PackageTheRunBuilt) {
  Prepare(1, "[FWAuth]\r\nEnableFWAuth=1\r\n", "[OPTION]\r\nFWAuthentication=1\r\nLoadA2=1\r\n[FUNCTION]\r\nSaveSHA256=1\r\n");
  // A pretest library from before the ROM-code tag: the drive's ROM stays untagged and
  // boots the A2 core, which the ISP download step packages itself.
  fs::copy_file(VORLANE_OMBRIVA_DATE_20180712_DLL, Folder() / "OmbrivaneDll" / "Ombriva.dll",
                fs::copy_options::overwrite_existing);
  OpenAndSelect(0x1);
  StartAndPass(0x1);
  ASSERT_EQ(form_->RunState().Slot(0).RomCodeTagged, 0) << "the drive's ROM boots the A2 core";
  const Bytes a2 = FileBytes(Folder() / "Firmware" / "5150QE_ISP_Package_Auth_A2.bin");
  ASSERT_EQ(a2.size(), 0xC0400u);
  // The package is 0xC0400 bytes long, but only its first 0xC0000 bytes go into the digest; the
  // last 0x400 are left out.
  const production::Sha256Digest digest = production::Sha256(a2.data(), 0xC0000);
  EXPECT_EQ(FileBytes(Folder() / "File For Linux Tool" / "Sha256.bin"), Bytes(digest.begin(), digest.end()));
  // And that package is what the drive received.
  const Bytes isp = DriveIsp(0);
  ASSERT_GE(isp.size(), 0xC0100u);
  // The comparison covers the digested 0xC0000 bytes and the first 0x100 behind them, and makes no
  // claim about the rest of the package.
  EXPECT_TRUE(std::equal(a2.begin(), a2.begin() + 0xC0100, isp.begin()));
}

// ---------------------------------------------------------------- options, one per row

// Each row turns one option on (a station setting, or a configuration key the page
// shows) and names what the drive then receives that it does not receive without it.
TEST_F(RunWiringTest, EachPretestFirmwareAndMpInfoOptionReachesTheDrive) {
  // What one complete run left behind, copied out before the station is taken down. Two of these,
  // one without the option and one with it, are all that a row's check gets to see.
  struct Observed {
    Bytes mpInfo;
    Bytes isp;  // the production firmware the drive stored
    Bytes spi;  // the drive's SPI ROM
    Bytes spiFile;  // Firmware/SPI5150QE.bin as the run start read it
    std::uint32_t pmic, shallowErase, sram, flashConfig, grade, erases, programTime;
    bool ispWritten;
    std::string status;  // the port's status text at the end
  };
  // A row names its option through configuration keys, station settings, a tick or the two
  // integers. The defaults describe a normal full run, so a row sets only what it changes.
  struct Case {
    const char* name;
    std::string testProcedure;  // keys added to the configuration's [TESTPROCEDURE]
    std::string systemIni;
    std::function<void(const Observed& off, const Observed& on)> expect;
    int doPretest = 1;
    int programIsp = 1;
    // A main-page check box the operator ticks before Start (its station option shown).
    const char* tick = nullptr;
    // The full flow passes; a worker mode leaves the Result step word at "not passed".
    bool fullFlow = true;
  };
  // A check looks at the run without the option as well as the one with it, wherever the option's
  // effect could be there anyway. A new row needs such a value, one that differs between the two
  // runs.
  const Case cases[] = {
      {"SetPMIC", {}, "[FUNCTION]\r\nSetPMIC=1\r\n",
       [](const Observed& off, const Observed& on) {
         EXPECT_EQ(off.pmic, 0u);
         EXPECT_EQ(on.pmic, 1u);
       }},
      {"EnShallowEraseChk (a Micron B16 part)", {}, "[OPTION]\r\nEnShallowEraseChk=1\r\n",
       [](const Observed& off, const Observed& on) {
         EXPECT_EQ(off.shallowErase, 0u);
         EXPECT_EQ(on.shallowErase, 1u);
       }},
      {"DoNotCheckFlashConfiguration skips the check", {}, "[OPTION]\r\nDoNotCheckFlashConfiguration=1\r\n",
       [](const Observed& off, const Observed& on) { EXPECT_LT(on.flashConfig, off.flashConfig); }},
      {"CheckB1xMix", {}, "[OPTION]\r\nCheckB1xMix=1\r\n",
       [](const Observed& off, const Observed& on) {
         EXPECT_EQ(off.mpInfo[0x1012], 0);
         EXPECT_EQ(on.mpInfo[0x1012], 1);
         EXPECT_GT(on.grade, off.grade);
       }},
      {"OnlyCheckB1xSameGrade ends the run after the grade check", {}, "[OPTION]\r\nShowOnlyCheckB1xMix=1\r\n",
       [](const Observed& off, const Observed& on) {
         // The grade check must have run more often than in the plain run, and the ISP must be
         // absent. Either alone would not show that the run ended after the check instead of
         // merely adding it.
         EXPECT_GT(on.grade, off.grade);
         EXPECT_EQ(on.status, "Check B1x Same Grade Pass!");
         EXPECT_TRUE(off.ispWritten);
         EXPECT_FALSE(on.ispWritten);
       },
       1, 1, "CheckBox_OnlyCheckIfSameGrade", false},
      {"PretestOption 2 (reference runtime bad) in the table the drive keeps", "PretestOption=2\r\n", {},
       [](const Observed& off, const Observed& on) {
         // The table begins at 0x1400, so these are the words at 0x1418 and 0x1468. Option 2 shows
         // as value 2 in the first, which is 0 in the plain run, and as 1 in the second.
         EXPECT_EQ(platform::LoadLe32(off.mpInfo, 0x1400 + 0x018), 0u);
         EXPECT_EQ(platform::LoadLe32(on.mpInfo, 0x1400 + 0x018), 2u);
         EXPECT_EQ(platform::LoadLe32(on.mpInfo, 0x1400 + 0x068), 1u);
       }},
      {"FWAuthentication: the authentication block and its offsets", "[FWAuth]\r\nEnableFWAuth=1\r\nFWAuthenticationOffset1=7\r\n",
       "[OPTION]\r\nFWAuthentication=1\r\n",
       [](const Observed& off, const Observed& on) {
         EXPECT_NE(off.mpInfo[0x1200], 7);
         EXPECT_EQ(on.mpInfo[0x1200], 7);
         ASSERT_GE(on.isp.size(), 0xC0100u);
         const production::Sha256Digest digest = production::Sha256(on.isp.data(), 0xC0000);
         // The configured offset 7 counts from the end of the 0xC0000 digested bytes, so the first
         // digest byte is expected at 0xC0007 of the image.
         EXPECT_EQ(on.isp[0xC0000 + 7], digest[0]) << "the digest's first byte at the configured place";
       }},
      {"DownloadSPI is a mode of its own: the SPI ROM and nothing else", "DownloadSPI=1\r\n", {},
       [](const Observed& off, const Observed& on) {
         // The ROM may be larger than the file, so only its beginning is compared. An empty file
         // is refused first, because comparing an empty range succeeds and would report a match
         // that means nothing.
         auto holdsFile = [](const Observed& o) {
           return !o.spiFile.empty() && o.spi.size() >= o.spiFile.size() &&
                  std::equal(o.spiFile.begin(), o.spiFile.end(), o.spi.begin());
         };
         EXPECT_FALSE(holdsFile(off));
         EXPECT_TRUE(holdsFile(on));
         EXPECT_EQ(on.status, "Download SPI Pass");
         EXPECT_EQ(on.sram, 0u);
         EXPECT_FALSE(on.ispWritten);
       },
       1, 1, nullptr, false},
      {"DoEraseSysBlock is a mode of its own: the system blocks erased", {}, "[OPTION]\r\nShowEraseSystemBlock=1\r\n",
       [](const Observed& off, const Observed& on) {
         EXPECT_GT(on.erases, off.erases);
         EXPECT_EQ(on.sram, 0u);
         EXPECT_FALSE(on.ispWritten);
       },
       1, 1, "CheckBox_EraseSysBlock", false},
      {"The CID group's UART switch", "[CID]\r\nEnOutputUART=0\r\n", {},
       [](const Observed& off, const Observed& on) {
         EXPECT_EQ(off.mpInfo[0x182] & 1, 1);
         EXPECT_EQ(on.mpInfo[0x182] & 1, 0);
         ASSERT_GT(on.isp.size(), kOptionBlockInIsp + 0x182);
         EXPECT_EQ(on.isp[kOptionBlockInIsp + 0x182] & 1, 0) << "the ISP firmware's option block too";
       }},
      {"The PCIe speed of the CID group", "PCIeSpeedIndex=1\r\n", {},
       [](const Observed& off, const Observed& on) {
         // Only the low four bits are compared. Index 1 in the configuration arrives as 2, and the
         // plain run, which sets no index, gives 3.
         EXPECT_EQ(off.mpInfo[0x214] & 0x0F, 3);
         EXPECT_EQ(on.mpInfo[0x214] & 0x0F, 2);
       }},
      {"ModifyVDT: the VDT levels of the CID group", "[CID]\r\nModifyVDT=1\r\nVDT27Level=9\r\n",
       "[OPTION]\r\nShowModifyVDT=1\r\n",
       [](const Observed& off, const Observed& on) {
         EXPECT_NE(off.mpInfo[0x501], 9);
         EXPECT_EQ(on.mpInfo[0x501], 9);
       }},
      {"ProgramRDT: the drive gets the RDT firmware, without the option block", "ProgramRDT=1\r\n", {},
       [](const Observed& off, const Observed& on) {
         // The version text of core0 (behind the demo's 0x20000-byte core1) names the cores.
         auto version = [](const Observed& o) {
           // Core0 follows the 0x20000 bytes of core1, hence the sum. An image too short to hold
           // the 16 characters gives an empty text, so the comparison fails cleanly instead of
           // reading past the end.
           constexpr std::size_t at = 0x20000 + production::kCore0VersionOffset;
           return o.isp.size() < at + 16 ? std::string() : std::string(o.isp.begin() + at, o.isp.begin() + at + 16);
         };
         EXPECT_EQ(version(off), production::DemoIspVersion(0, 'N'));
         EXPECT_EQ(version(on), production::DemoIspVersion(0, 'R'));
         ASSERT_GT(off.isp.size(), kOptionBlockInIsp + 0x200);
         ASSERT_GT(on.isp.size(), kOptionBlockInIsp + 0x200);
         // The normal firmware carries the first 0x200 bytes of the MP information at 0xB0000. The
         // RDT firmware must not match there, even though the drive still keeps its own option
         // block.
         EXPECT_TRUE(std::equal(off.mpInfo.begin(), off.mpInfo.begin() + 0x200, off.isp.begin() + kOptionBlockInIsp));
         EXPECT_FALSE(std::equal(on.mpInfo.begin(), on.mpInfo.begin() + 0x200, on.isp.begin() + kOptionBlockInIsp));
       }},
      // The pair whose program-time buffer once overflowed the worker's stack (the page
      // offers the box with the RDT firmware only).
      {"TestWritePerformance with EnCheckProgTime times every die",
       "ProgramRDT=1\r\nTestWritePerformance=1\r\nMinProgSpeed=1\r\n",
       "[OPTION]\r\nEnCheckProgTime=1\r\n",
       [](const Observed& off, const Observed& on) {
         // The count is of calls begun, so 1 means that the entry was entered once in the run; it
         // says nothing about the number of dies.
         EXPECT_EQ(off.programTime, 0u);
         EXPECT_EQ(on.programTime, 1u);
       }},
      {"DoPretest off (with ProgramISP off) skips the pretest", {}, {},
       [](const Observed& off, const Observed& on) {
         EXPECT_EQ(off.sram, 1u);
         EXPECT_EQ(on.sram, 0u);
         EXPECT_FALSE(on.ispWritten);
       },
       0, 0},
      {"ProgramISP off writes no firmware", {}, {},
       [](const Observed& off, const Observed& on) {
         EXPECT_TRUE(off.ispWritten);
         EXPECT_FALSE(on.ispWritten);
         EXPECT_EQ(on.sram, 1u);
       },
       1, 0},
  };
  // Runs one row on a station of its own: prepare, configure, open, tick, start, wait, read, take
  // down. A new station per row keeps the drive's contents and call counts of one option out of
  // the next.
  auto observe = [this](const Case& c) {
    Observed o{};
    Prepare(1, {}, c.systemIni);
    // Replaces the configuration that Prepare wrote. The row's keys come last, so a row may add
    // plain keys to [TESTPROCEDURE] or open a section such as [CID]; a plain key placed after such
    // a section would belong to that section.
    WriteConfig("Line", "[TESTPROCEDURE]\r\nFlashPartNum=B16 512Gbit TLC\r\nSERIALBEGIN=VL0000000000\r\n"
                        "SERIALMASK=VL##########\r\nDoPretest=" + std::to_string(c.doPretest) +
                            "\r\nProgramISP=" + std::to_string(c.programIsp) + "\r\n" + c.testProcedure);
    OpenAndSelect(0x1);
    if (c.tick != nullptr) Control<QCheckBox>(c.tick)->setChecked(true);
    if (c.fullFlow) {
      StartAndPass(0x1);
    } else {
      // StartAndPass would fail here, since it expects the passed result that a worker mode does
      // not set. Only the end of the run is awaited.
      Control<QPushButton>("BTN_MultiDeviceStart")->click();
      EXPECT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
    }
    o.status = StatusText(0);
    o.spiFile = FileBytes(Folder() / "Firmware" / "SPI5150QE.bin");
    o.mpInfo = DriveMpInfo(0);
    // Pads with zeros so that the checks can index up to 8191 even when a mode leaves the drive
    // with no MP information.
    o.mpInfo.resize(8192, 0);
    o.pmic = Begun(0, "_QrvPtestSetPMIC");
    o.shallowErase = Begun(0, "_QRVPtestShallowEraseFix");
    o.sram = Begun(0, "_QrvPtestSramTest");
    o.flashConfig = Begun(0, "_QrvPtestReadDriveInfo");
    o.grade = Begun(0, "_QrvPtestDistinguishGrade");
    o.programTime = Begun(0, "_QrvPtestChkProgTime");
    o.isp = DriveIsp(0);
    o.ispWritten = !o.isp.empty();
    Station().WithNvmeDrive(Serial(0), [&](sim::NvmeDrive& d) {
      o.spi = d.Pretest().SpiRom();
      o.erases = d.Pretest().ErasesServed();
    });
    // Must stay behind the reads above, because the drive and the folder they use belong to the
    // station that ends here.
    TearDown();
    return o;
  };
  // The reference run without options is made once and shared by the rows. It uses the defaults,
  // so both the pretest and the ISP download take place in it.
  const Observed off = observe(Case{"all off", {}, {}, {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Observed on = observe(c);
    c.expect(off, on);
  }
}

// ---------------------------------------------------------------- parameter page buttons

TEST_F(RunWiringTest, GenLinuxBinWritesTheSetWithThePagesOptions) {
  Prepare(1, {}, "[OPTION]\r\nUseLightSwitchPage=1\r\nUseLightSwitch5150Bin=1\r\n");
  WriteOptionCsv();
  OpenAndSelect(0x1);
  const fs::path linux = Folder() / "File For Linux Tool";
  // Both outputs are removed after the window is open, so finding them later proves that the
  // button wrote them.
  fs::remove(linux / "MPInfo5150QE.bin");
  fs::remove(linux / "5150QE_ISP_Package.bin");
  messages_->Clear();

  QTest::mouseClick(PageControl<QPushButton>("Button_GenLinuxFile"), Qt::LeftButton);
  EXPECT_EQ(Informations(), std::vector<std::string>{"Gen Linux Bin Success!"}) << ::testing::PrintToString(Errors());
  EXPECT_EQ(FileBytes(linux / "MPInfo5150QE.bin")[kOptionAt], kOptionValue);
  const Bytes package = FileBytes(linux / "5150QE_ISP_Package.bin");
  ASSERT_GT(package.size(), kOptionBlockInIsp + kOptionAt);
  EXPECT_EQ(package[kOptionBlockInIsp + kOptionAt], kOptionValue);
  EXPECT_EQ(config::FlashParameterRecordInstance().name, "B16 512Gbit TLC") << "the part was looked up";
}

TEST_F(RunWiringTest, TheFormatStartFormatsTheSelectedDrivesWithTheChosenFileSystem) {
  Prepare(2, {}, "[OPTION]\r\nFormatEnable=1\r\n");
  // Puts the station's simulated partitioner in place for the rest of the test. It has to be there
  // before the button is pressed.
  platform::ScopedDiskPartitioner partitioner(Station().Partitioner());
  OpenAndSelect(0x3);
  PageControl<QRadioButton>("RB_NTFS")->setChecked(true);
  QTest::mouseClick(PageControl<QPushButton>("BTN_FormatDisk"), Qt::LeftButton);

  const auto formats = Station().Formats();
  ASSERT_EQ(formats.size(), 2u) << ::testing::PrintToString(Errors());
  for (const auto& f : formats) {
    EXPECT_TRUE(f.ok) << f.reason;
    // The NTFS button is expected to arrive as file system number 1 for both drives; the text file
    // checked below shows the same choice in words.
    EXPECT_EQ(f.fileSystem, 1u);
  }
  EXPECT_NE(ReadFileBytes(Folder() / "Port1_format.txt").find("format quick fs=ntfs\r\n"), std::string::npos);
  EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
}

TEST_F(RunWiringTest, TheFormatStartIsRefusedWhileARunGoes) {
  Prepare(1, {}, "[OPTION]\r\nFormatEnable=1\r\n");
  TMainForm& form = OpenAndSelect(0x1);
  // No run is started; the two places that say so are set by hand. Both are put back before the
  // checks, so the window is not taken down as if a run were still going.
  form.Ports().SetRunGoing(true);
  form.RunState().Phase.Enter(production::RunPhase::Running);
  QTest::mouseClick(PageControl<QPushButton>("BTN_FormatDisk"), Qt::LeftButton);
  form.Ports().SetRunGoing(false);
  form.RunState().Phase.Enter(production::RunPhase::IdleReady);
  EXPECT_TRUE(Station().Formats().empty());
  EXPECT_EQ(Errors(), std::vector<std::string>{"Format Disk is not available while a run is going"});
}

TEST_F(RunWiringTest, AutoOffersThePartsAndSelectsNoneUntilTheOperatorChooses) {
  Prepare(1);
  // The drive's flash is the demo database's B16 part (and its twin entries).
  std::string drive = TwelveDriveStation(1);
  // The flash ID is inserted in front of the RunMode key, into the section that holds it. The text
  // must contain that key, since inserting at a position that was not found throws.
  drive.insert(drive.find("RunMode="), "FlashId=2CC30832E6000000\n");
  // Both files are read before the station is taken down, then written again for the new one. This
  // gives a drive with a different flash but the same settings that Prepare chose.
  const std::string systemIni = ReadFileBytes(Folder() / "System.ini");
  const std::string configuration = ReadFileBytes(Folder() / "Config" / "Line.ini");
  WindowStationTest::TearDown();
  Build(drive);
  ASSERT_TRUE(production::WriteDemoFirmwareFiles(Folder()));
  WriteSystemIni(systemIni);
  WriteConfig("Line", configuration);
  TMainForm& form = OpenAndSelect(0x1);
  form.Ports().Map().CurrentSlotMask = 0x1;
  // A copy and not a reference: the record is shared and would otherwise be compared with itself
  // after the click.
  const config::FlashParameterRecord before = config::FlashParameterRecordInstance();
  QTest::mouseClick(PageControl<QPushButton>("BTN_AutoSelectFlash"), Qt::LeftButton);
  auto* list = PageControl<QComboBox>("CMB_FlashList");
  ASSERT_GT(list->count(), 0) << ::testing::PrintToString(Errors());
  // Index -1 is a combo box with no selection. The list is filled, yet nothing is preselected, so
  // the page text, the shared record and the stored part number must all remain without a choice.
  EXPECT_EQ(list->currentIndex(), -1);
  EXPECT_EQ(Page().FlashListText(), "");
  EXPECT_EQ(config::FlashParameterRecordInstance().name, before.name) << "nothing looked up";
  Page().UpdateParameterFromPageUI();
  EXPECT_EQ(form.Record().FlashPartNum, "") << "a save would store no part nobody chose";
}

// ---------------------------------------------------------------- the menu

TEST_F(RunWiringTest, FileExitClosesTheWindow) {
  Prepare(1);
  TMainForm& form = OpenAndSelect(0x1);
  ASSERT_TRUE(form.isVisible());
  auto* exit = form.findChild<QAction*>("MI_Exit");
  ASSERT_NE(exit, nullptr);
  // The action takes effect before trigger returns, so the visibility can be checked without
  // serving events.
  exit->trigger();
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
}  // namespace vorlane::app::test
