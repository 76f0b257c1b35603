// The parameter page's controls, their places and their states when the window is
// created, and the connections of their rules.
#include <type_traits>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "config/pages/ParameterPage.h"
#include "config/pages/PasswordGate.h"
#include "platform/TextParsing.h"
#include "platform/gui/ToolkitEvents.h"

namespace vorlane::config {
namespace {

// Typing limits of the edits (0: none).
struct EditLimit {
  // Looked up with Edit, so it must name a QLineEdit of the page; anything else throws while the
  // page is being built.
  const char* name;
  // Counted in characters. Four hexadecimal digits hold a 16-bit ID (up to FFFF), the six of
  // Edit_IEEE hold 24 bits and the sixteen of Edit_EUI64 hold 64.
  int maxLength;
};
// An edit that is not listed, such as Edit_HexChar, gets no limit from BuildPage. The ten digits
// of Edit_ManualCapacitySectors reach 9999999999, which is more than 32 bits can hold, so whatever
// reads that box needs a wider type.
constexpr EditLimit kEditLimits[] = {
    {"Edit_FailTimeOut", 6},          {"Edit_WritePerformanceRequire", 3}, {"EDT_SNStart", 20},
    {"EDT_SNEnd", 20},                {"EDT_SNMask", 20},                  {"Edit_MaskStartPos", 2},
    {"Edit_MaskEndPos", 2},           {"EDT_ModelName", 40},               {"Edit_FWRevision", 8},
    {"Edit_ManualCapacitySectors", 10}, {"Edit_IEEE", 6},                  {"Edit_EUI64", 16},
    {"Edit_PciVID", 4},               {"Edit_PciDID", 4},                  {"Edit_PciSSVID", 4},
    {"Edit_PciSSID", 4},              {"Edit_NVMeVID", 4},                 {"Edit_NVMeSSVID", 4},
    {"Edit_SmartTemperatureValue", 3}, {"EDT_FixModeEraseCntTH", 4},
};

// Hidden when the window is created; the station options show some of them.
constexpr const char* kHiddenAtCreation[] = {
    "Label_MinSpeed", "Label_MBPerSecond", "CheckBox_WholeCardSLC", "CheckBox_DisableODT",
    "CheckBox_TestWritePerformance", "Edit_WritePerformanceRequire", "CheckBox_CheckPCIeLane",
    "CheckBox_DownloadKXMPISP", "GroupBox_InterleaveSetting", "Label_SmartTemperature", "ComboBox_SmartTemperature",
    "Edit_SmartTemperatureValue", "Label_SmartTemperatureRange", "Label_ASIC_Level_SD", "ComboBox_ASIC_Level_SD",
    "Label_OEMSecurity", "ComboBox_OEMSecurity", "CheckBox_WatchDog", "CheckBox_BackgroundGC", "CheckBox_CacheRead",
    "CheckBox_CacheProgram", "CheckBox_ReadScrub", "CheckBox_SupportRPMB", "CB_EnableAPSTA", "GB_FormatDisk",
    "CB_Format", "BTN_FormatDisk", "CB_MagTableFile", "EDT_MagTableFile", "BTN_LoadMagTable",
};

// Disabled when the window is created.
constexpr const char* kDisabledAtCreation[] = {
    "CB_ChkRDTMode", "CB_RDT", "CB_DownloadSPI", "ComboBox_PretestOption", "ComboBox_CapacityMethod",
    "ComboBox_DiskSize", "Edit_ManualCapacitySectors", "ComboBox_NPSS", "Button_LoadConfigFile",
};

}  // namespace

// Creates one control, places it and files it under its name, which is what makes it reachable
// through Control and the typed look-ups. A control made any other way would be unknown to them
// and to the edit tracking in ConnectRules. The template is defined in this source file, so only
// code here can instantiate it.
template <class T>
T* ParameterPage::Make(QWidget* parent, const char* name, int x, int y, int w, int h, const char* caption) {
  // The parent owns the control, and x and y count from the parent's corner, not the page's: a box
  // at y 2 inside a group at y 164 sits at 166 in the group's own parent.
  T* control = new T(parent);
  control->setObjectName(QString::fromLatin1(name));
  control->setGeometry(x, y, w, h);
  if (caption != nullptr) {
    // The choice has to be made at compile time: QGroupBox has setTitle but no setText, and lists
    // and sliders have neither, so an ordinary if would not compile for them.
    if constexpr (std::is_base_of_v<QGroupBox, T>) {
      control->setTitle(QString::fromLatin1(caption));
    } else if constexpr (std::is_base_of_v<QComboBox, T> || std::is_base_of_v<QSlider, T>) {
      // Lists and bars have no caption.
    } else {
      // Labels, buttons and check boxes show this as their caption. For a QLineEdit it would
      // become the content, which is why the edits here are made without one.
      control->setText(QString::fromLatin1(caption));
    }
  }
  // Names must be unique across the whole page, not just within a group: inserting a name again
  // replaces the earlier entry, and the first control would stay on screen but could no longer be
  // found.
  controls_.insert(QString::fromLatin1(name), control);
  return control;
}

// Runs once, before ConnectRules. The states and texts at its end rely on every control having
// been made above them, and since no rule is connected yet, setting them triggers none.
void ParameterPage::BuildPage() {
  setObjectName("ParameterPage");
  // Places are fixed numbers and no layout manager is used, so resizing the page moves nothing.
  // The three columns take x 4 to 334, 338 to 600 and 604 to 1056, each from y 60 to 646, which
  // leaves 4 pixels at the right and bottom edges.
  resize(1060, 650);
  QWidget* p = this;

  // Top rows: the flash part, the time-out, the configuration buttons, the database.
  Make<QLabel>(p, "Label_FlashSelect", 4, 6, 70, 22, "Flash Select");
  Make<QComboBox>(p, "CMB_FlashList", 78, 4, 250, 24);
  Make<QPushButton>(p, "BTN_AutoSelectFlash", 332, 4, 50, 24, "Auto");
  Make<QLabel>(p, "Label_FailTimeout", 392, 6, 70, 22, "Fail TimeOut");
  Make<QLineEdit>(p, "Edit_FailTimeOut", 464, 4, 48, 24);
  Make<QLabel>(p, "Label_FailTimeoutSecs", 516, 6, 30, 22, "Secs");
  Make<QPushButton>(p, "BTN_EditConfig", 554, 4, 74, 24, "Edit Config");
  Make<QPushButton>(p, "BTN_ConfigSave", 632, 4, 50, 24, "Save");
  Make<QPushButton>(p, "BTN_ConfigSaveAs", 686, 4, 90, 24, "Save Config As");
  // The database's version ("VX5150QE-DataBase-Demo-0001") is read whole.
  Make<QLabel>(p, "Label_DataBaseVer", 784, 6, 70, 22, "DataBase Ver");
  // Make returns the control, so the read-only state can be set in the same statement. Read-only
  // rather than disabled keeps the text selectable for copying.
  Make<QLineEdit>(p, "Edit_DataBaseVer", 856, 4, 200, 24)->setReadOnly(true);
  Make<QCheckBox>(p, "CheckBox_LoadConfigFrom", 4, 32, 130, 24, "Load Config From");
  Make<QLineEdit>(p, "Edit_ConfigPath", 136, 32, 400, 24)->setReadOnly(true);
  Make<QPushButton>(p, "Button_LoadConfigFile", 540, 32, 30, 24, "...");
  Make<QCheckBox>(p, "CB_EnFWAuthentication", 580, 32, 120, 24, "Enable FW Auth");
  Make<QPushButton>(p, "Button_FWAuthentication", 704, 32, 130, 24, "FW Authentication");

  // "Select Test Procedure".
  auto* g1 = Make<QGroupBox>(p, "GroupBox1", 4, 60, 330, 586, "Select Test Procedure");
  Make<QCheckBox>(g1, "CB_DoPretest", 8, 20, 80, 22, "Pretest");
  Make<QComboBox>(g1, "ComboBox_PretestOption", 90, 20, 232, 22);
  Make<QCheckBox>(g1, "CB_ChkRDTMode", 8, 44, 140, 22, "Check RDT Result");
  // Tall enough for "R/W ODT Always On" in a row of its own below "4K Chunk".
  auto* po = Make<QGroupBox>(g1, "GroupBox_PretestOption", 4, 68, 322, 250, "Pretest Option");
  Make<QCheckBox>(po, "CB_DisableTranAdj", 8, 18, 140, 22, "Disable Tran Adj");
  Make<QLabel>(po, "Label_FormFactor", 8, 42, 80, 22, "Form Factor");
  Make<QComboBox>(po, "ComboBox_FormFactor", 96, 42, 120, 22);
  Make<QLabel>(po, "Label_FlashClock", 8, 66, 80, 22, "Flash Clock");
  Make<QComboBox>(po, "ComboBox_FlashClock", 96, 66, 150, 22);
  // No caption is given because CB_ChCeMap, at the top edge, takes the place of a title.
  auto* chce = Make<QGroupBox>(po, "GroupBoxCHCEMap", 4, 90, 314, 50);
  Make<QCheckBox>(chce, "CB_ChCeMap", 4, 2, 90, 22, "CH/CE Map");
  // Channels stand in the upper row and CEs in the lower, in the same columns: index 0 starts at
  // 100 and index 3 at 100 + 52 * 3 = 256, ending at 306 inside the 314 wide box.
  for (int i = 0; i < 4; ++i) {
    const std::string ch = "CB_CH" + std::to_string(i);
    const std::string ce = "CB_CE" + std::to_string(i);
    // The c_str() pointers, including the one of the temporary caption, need to live only for this
    // call, since Make copies both texts into QStrings.
    Make<QCheckBox>(chce, ch.c_str(), 100 + 52 * i, 2, 50, 22, ("CH" + std::to_string(i)).c_str());
    Make<QCheckBox>(chce, ce.c_str(), 100 + 52 * i, 24, 50, 22, ("CE" + std::to_string(i)).c_str());
  }
  Make<QLabel>(po, "Label_ScanBadCount", 8, 142, 90, 22, "Scan Bad Count");
  Make<QComboBox>(po, "ComboBox_ScanBadCount", 100, 142, 90, 22);
  Make<QCheckBox>(po, "CB_ManualDriving", 8, 166, 120, 22, "Manual Driving");
  Make<QPushButton>(po, "Button_SetManualDriving", 130, 166, 50, 22, "Set");
  Make<QCheckBox>(po, "CheckBox_EnableE2E", 190, 166, 130, 22, "Enable End To End");
  Make<QCheckBox>(po, "CheckBox_Enable4KChunk", 8, 190, 90, 22, "4K Chunk");
  Make<QCheckBox>(po, "CheckBox_WholeCardSLC", 100, 190, 110, 22, "Whole Card SLC");
  Make<QCheckBox>(po, "CheckBox_DisableODT", 8, 214, 160, 22, "R/W ODT Always On");
  Make<QCheckBox>(g1, "CB_DownloadSPI", 8, 322, 140, 22, "Only Download SPI");
  Make<QCheckBox>(g1, "CB_ProgramIsp", 8, 344, 110, 22, "Download ISP");
  Make<QCheckBox>(g1, "CB_RDT", 8, 366, 70, 22, "Do RDT");
  Make<QPushButton>(g1, "Button_RDTSet", 80, 366, 70, 22, "RDT Set");
  Make<QCheckBox>(g1, "CB_MagTableFile", 156, 366, 100, 22, "RDT Mag Table");
  Make<QPushButton>(g1, "BTN_LoadMagTable", 258, 366, 24, 22, "...");
  // Starts at 156 because CheckBox_TestWritePerformance shares this row and ends at 8 + 146 = 154.
  Make<QLineEdit>(g1, "EDT_MagTableFile", 156, 390, 166, 22)->setReadOnly(true);
  Make<QCheckBox>(g1, "CheckBox_TestWritePerformance", 8, 390, 146, 22, "Test Write Performance");
  Make<QLabel>(g1, "Label_MinSpeed", 24, 412, 60, 22, "Min Speed:");
  Make<QLineEdit>(g1, "Edit_WritePerformanceRequire", 86, 412, 40, 22);
  Make<QLabel>(g1, "Label_MBPerSecond", 130, 412, 40, 22, "MB/S");
  Make<QCheckBox>(g1, "CheckBox_QC", 8, 436, 110, 22, "QC Procedure");
  Make<QCheckBox>(g1, "CheckBox_KeepRDTResult", 120, 436, 130, 22, "Keep RDT Result");
  Make<QCheckBox>(g1, "CheckBox_DoCopyCompare", 8, 460, 110, 22, "Copy Compare");
  Make<QCheckBox>(g1, "CheckBox_CCCleanCopyCompare", 120, 460, 140, 22, "Clean Copy Compare");
  Make<QLabel>(g1, "Label_CCPattern", 24, 484, 50, 22, "Pattern");
  Make<QComboBox>(g1, "ComboBox_CCPattern", 76, 484, 90, 22);
  // Qt makes radio buttons with the same parent exclusive. The two range choices share this group
  // and so exclude each other, while the file-system choices, children of GB_FormatDisk, form a
  // set of their own. Moving one of them to another parent would break its set.
  Make<QRadioButton>(g1, "RadioButton_CCRangeByPercent", 24, 508, 30, 22);
  Make<QSlider>(g1, "TrackBar_CCRangeByPercent", 56, 508, 200, 22);
  Make<QLabel>(g1, "Label_CCRangeByPercent", 262, 508, 60, 22, "100%");
  Make<QRadioButton>(g1, "RadioButton_CCRangeByMB", 24, 532, 30, 22);
  Make<QSlider>(g1, "TrackBar_CCRangeByMB", 56, 532, 200, 22);
  Make<QLabel>(g1, "Label_CCRangeByMB", 262, 532, 60, 22, "1000 MB");
  Make<QCheckBox>(g1, "CheckBox_CheckPCIeLane", 8, 558, 130, 22, "Check PCIe Lane");
  Make<QCheckBox>(g1, "CheckBox_DownloadKXMPISP", 140, 558, 150, 22, "Download KX MPISP");

  // "Identify/Solid State Disk".
  auto* id = Make<QGroupBox>(p, "GB_Identify", 338, 60, 262, 586, "Identify/Solid State Disk");
  // Makes only the caption, 8 to 88 wide, since the fields beside it differ in kind and width;
  // they start at 90 and have to be given the same y by hand.
  auto row = [&](const char* label, const char* caption, int y) { Make<QLabel>(id, label, 8, y, 80, 22, caption); };
  row("Label_ModelName", "Model Name", 20);
  Make<QLineEdit>(id, "EDT_ModelName", 90, 20, 164, 22);
  row("Label_SerialNumber", "Serial Number", 44);
  Make<QComboBox>(id, "CMB_UpdateSN", 90, 44, 120, 22);
  // The serial number range and mask, each with the length of its text beside it.
  const char* const snRows[][4] = {
      {"Label_BeginSN", "Begin SN", "EDT_SNStart", "Label_BeginSNLen"},
      {"Label_EndSN", "End SN", "EDT_SNEnd", "Label_EndSNLen"},
      {"Label_SNMask", "SN Mask", "EDT_SNMask", "Label_SNMaskLen"},
  };
  for (int i = 0; i < 3; ++i) {
    // Gives 68, 92 and 116, which continues the 24-pixel step so that "SN Len" follows at 140.
    const int y = 68 + 24 * i;
    row(snRows[i][0], snRows[i][1], y);
    Make<QLineEdit>(id, snRows[i][2], 90, y, 140, 22);
    Make<QLabel>(id, snRows[i][3], 234, y, 24, 22, "20");
  }
  row("Label_SNLength", "SN Len", 140);
  Make<QComboBox>(id, "ComboBox_SNLength", 90, 140, 60, 22);
  // Ends at 164 + 70 = 234, just before the "FW Revision" row at 238. Its check box stands on the
  // top edge instead of a title.
  auto* date = Make<QGroupBox>(id, "GroupBox_SNAutoDate", 4, 164, 254, 70);
  Make<QCheckBox>(date, "CheckBox_AutoDateMask", 4, 2, 120, 22, "Auto Date Mask");
  Make<QLabel>(date, "Label_MaskStartPos", 4, 24, 84, 20, "Mask Start Pos");
  Make<QLineEdit>(date, "Edit_MaskStartPos", 90, 24, 30, 20);
  Make<QLabel>(date, "Label_MaskEndPos", 126, 24, 84, 20, "Mask End Pos");
  Make<QLineEdit>(date, "Edit_MaskEndPos", 212, 24, 30, 20);
  Make<QLabel>(date, "Label_HexChar", 4, 46, 84, 20, "Hex Char");
  Make<QLineEdit>(date, "Edit_HexChar", 90, 46, 50, 20);
  row("Label_FWRevision", "FW Revision", 238);
  Make<QLineEdit>(id, "Edit_FWRevision", 90, 238, 100, 22);
  row("Label_CapacityMethod", "Capacity", 262);
  Make<QComboBox>(id, "ComboBox_CapacityMethod", 90, 262, 120, 22);
  row("Label_DiskSize", "Disk Size", 286);
  Make<QComboBox>(id, "ComboBox_DiskSize", 90, 286, 120, 22);
  row("Label_ManualCapacity", "Cap. Manual", 310);
  Make<QLineEdit>(id, "Edit_ManualCapacitySectors", 90, 310, 110, 22);
  Make<QLabel>(id, "Label_Sectors", 204, 310, 50, 22, "sectors");
  // This group has a title, so its first row starts at 18 and not at 2 as in the untitled ones.
  // While it is hidden its space stays empty, because the rows below do not move up.
  auto* intv = Make<QGroupBox>(id, "GroupBox_InterleaveSetting", 4, 334, 254, 70, "Interleave Setting");
  Make<QCheckBox>(intv, "CB_InternalIntv", 4, 18, 100, 22, "Internal Intv");
  Make<QComboBox>(intv, "ComboBox_InternalIntv", 110, 18, 80, 22);
  Make<QCheckBox>(intv, "CB_ExternalIntv", 4, 42, 100, 22, "External Intv");
  Make<QComboBox>(intv, "ComboBox_ExternalIntv", 110, 42, 80, 22);
  row("Label_SpareRatio", "Spare Ratio", 408);
  Make<QComboBox>(id, "ComboBox_SpareRatio", 90, 408, 80, 22);
  row("Label_PCIeSpeed", "PCIe Speed", 432);
  Make<QComboBox>(id, "ComboBox_PCIeSpeed", 90, 432, 80, 22);
  Make<QComboBox>(id, "ComboBox_PCIeLane", 174, 432, 60, 22);
  row("Label_IEEE", "IEEE  0x", 456);
  Make<QLineEdit>(id, "Edit_IEEE", 90, 456, 80, 22);
  row("Label_EUI64", "EUI64 0x", 480);
  Make<QLineEdit>(id, "Edit_EUI64", 90, 480, 150, 22);
  auto* gen = Make<QGroupBox>(id, "GroupBox_GenLinux", 4, 506, 124, 74, "Gen FFU");
  Make<QCheckBox>(gen, "CheckBox_KeepCID", 4, 20, 110, 22, "Keep CID");
  Make<QPushButton>(gen, "Button_GenLinuxFile", 4, 44, 110, 24, "Gen Linux Bin");
  // Stands beside the "Gen FFU" group, which ends at 128; this one runs from 132 to 258 within the
  // 262 wide column.
  auto* fmt = Make<QGroupBox>(id, "GB_FormatDisk", 132, 506, 126, 74);
  Make<QCheckBox>(fmt, "CB_Format", 4, 2, 70, 20, "Format");
  Make<QPushButton>(fmt, "BTN_FormatDisk", 76, 2, 46, 20, "Start");
  Make<QRadioButton>(fmt, "RB_FAT32", 4, 24, 60, 20, "FAT32");
  Make<QRadioButton>(fmt, "RB_NTFS", 64, 24, 60, 20, "NTFS");
  Make<QRadioButton>(fmt, "RB_exFAT", 4, 46, 60, 20, "exFAT");

  // "CID(Lightswitch) Setting", with "Modify CID" on its title line right of the caption
  // (blanks before the caption would leave a room that changes with the face).
  auto* cid = Make<QGroupBox>(p, "GroupBox_CID", 604, 60, 452, 586, "CID(Lightswitch) Setting");
  // A child of the group although it is drawn on the title line, so disabling the whole group
  // would disable this box along with the fields.
  Make<QCheckBox>(cid, "CheckBox_ModifyISPCID", 160, 0, 90, 18, "Modify CID");
  const char* const idRows[][3] = {
      {"Label_PciVID", "PCI-VID   0x", "Edit_PciVID"},       {"Label_PciDID", "PCI-DID   0x", "Edit_PciDID"},
      {"Label_PciSSVID", "PCI-SSVID 0x", "Edit_PciSSVID"},   {"Label_PciSSID", "PCI-SSID  0x", "Edit_PciSSID"},
      {"Label_NVMeVID", "NVMe-VID  0x", "Edit_NVMeVID"},     {"Label_NVMeSSVID", "NVMe-SSVID0x", "Edit_NVMeSSVID"},
  };
  for (int i = 0; i < 6; ++i) {
    // The remainder picks the column and the quotient the row. For i = 3 that is column 1, row 1:
    // the label goes to x 228, y 44 and its edit to x 314. The third row ends at 90, before "Num
    // Of Power State" at 92.
    Make<QLabel>(cid, idRows[i][0], 8 + 220 * (i % 2), 20 + 24 * (i / 2), 84, 22, idRows[i][1]);
    Make<QLineEdit>(cid, idRows[i][2], 94 + 220 * (i % 2), 20 + 24 * (i / 2), 60, 22);
  }
  Make<QLabel>(cid, "Label_NPSS", 8, 92, 120, 22, "Num Of Power State");
  Make<QComboBox>(cid, "ComboBox_NPSS", 130, 92, 50, 22);
  Make<QCheckBox>(cid, "CB_OutputUART", 228, 92, 100, 22, "Output UART");
  Make<QCheckBox>(cid, "CheckBox_PreCR", 8, 116, 70, 22, "PreCR");
  Make<QCheckBox>(cid, "CheckBox_DisableHMB", 80, 116, 100, 22, "Disable HMB");
  Make<QCheckBox>(cid, "CheckBox_EnableNameSpace", 184, 116, 120, 22, "Multi NameSpace");
  Make<QCheckBox>(cid, "CheckBox_ModifyVDT", 310, 116, 90, 22, "Modify VDT");
  Make<QPushButton>(cid, "Button_SetVDT", 400, 116, 44, 22, "Set");
  // Its children are placed from its own corner, starting at y 4 because it has no title. It ends
  // at 140 + 300 = 440, before the row at 444.
  auto* pt = Make<QGroupBox>(cid, "GroupBox_PowerThermal", 4, 140, 444, 300);
  Make<QLabel>(pt, "Label_ASPMSupport", 4, 4, 70, 22, "ASPM Supp.");
  Make<QComboBox>(pt, "ComboBox_ASPMSupport", 76, 4, 90, 22);
  Make<QCheckBox>(pt, "CB_ASPM_L11Support", 170, 4, 130, 22, "ASPM L1.1 Support");
  Make<QCheckBox>(pt, "CB_ASPM_L12Support", 302, 4, 130, 22, "ASPM L1.2 Support");
  // Three rows of a caption and a list each: the power state 0 clocks at the left, the
  // thermal throttle's temperatures at the right.
  const char* const clockRows[][3] = {
      {"Label_PS0SysClock", "PS0-Sys Clk", "ComboBox_PS0SysClock"},
      {"Label_PS0LDPCClock", "PS0-LDPC Clk", "ComboBox_PS0LDPCClock"},
      {"Label_PS0FlashClock", "PS0-Flash Clk", "ComboBox_PS0FlashClock"},
  };
  for (int i = 0; i < 3; ++i) {
    // The rows lie at 30, 54 and 78; the last ends at 100, clear of "Clock Power Management" at
    // 104.
    Make<QLabel>(pt, clockRows[i][0], 4, 30 + 24 * i, 80, 22, clockRows[i][1]);
    Make<QComboBox>(pt, clockRows[i][2], 86, 30 + 24 * i, 90, 22);
  }
  Make<QCheckBox>(pt, "CB_EnThermalThrottle", 190, 30, 120, 22, "Thermal Throttle");
  // Counts from 1 because the number becomes part of the names, MT1 to MT3. The offset of 6 makes
  // up for that: 6 + 24 * 1 = 30 is the first clock row, so both columns line up.
  for (int i = 1; i <= 3; ++i) {
    const std::string mt = "MT" + std::to_string(i);
    Make<QLabel>(pt, ("Label_" + mt).c_str(), 322, 6 + 24 * i, 62, 22, mt.c_str());
    // Other code finds these lists by the composed names, for example ComboBox_MT2, so a search
    // for the full name does not lead here.
    Make<QComboBox>(pt, ("ComboBox_" + mt).c_str(), 386, 6 + 24 * i, 56, 22);
  }
  Make<QCheckBox>(pt, "CheckBox_ClockPowerManagement", 4, 104, 170, 22, "Clock Power Management");
  Make<QLabel>(pt, "Label_SmartTemperature", 4, 128, 110, 22, "Smart Temperature");
  Make<QComboBox>(pt, "ComboBox_SmartTemperature", 116, 128, 80, 22);
  Make<QLineEdit>(pt, "Edit_SmartTemperatureValue", 200, 128, 40, 22);
  Make<QLabel>(pt, "Label_SmartTemperatureRange", 244, 128, 70, 22, "(0~100'C)");
  Make<QLabel>(pt, "Label_ASIC_Level_SD", 4, 152, 80, 22, "ASIC Lvl SD");
  Make<QComboBox>(pt, "ComboBox_ASIC_Level_SD", 86, 152, 70, 22);
  Make<QCheckBox>(cid, "CheckBox_WatchDog", 8, 444, 90, 22, "WatchDog");
  Make<QCheckBox>(cid, "CheckBox_BackgroundGC", 100, 444, 110, 22, "Background GC");
  Make<QCheckBox>(cid, "CheckBox_CacheRead", 214, 444, 100, 22, "Cache Read");
  Make<QCheckBox>(cid, "CheckBox_CacheProgram", 8, 468, 110, 22, "Cache Program");
  Make<QCheckBox>(cid, "CheckBox_ReadScrub", 120, 468, 100, 22, "Read Scrub");
  Make<QLabel>(cid, "Label_OEMSecurity", 8, 492, 60, 22, "Security");
  Make<QComboBox>(cid, "ComboBox_OEMSecurity", 70, 492, 90, 22);
  Make<QCheckBox>(cid, "CheckBox_SupportRPMB", 170, 492, 110, 22, "Support RPMB");
  Make<QCheckBox>(cid, "CB_EnableAPSTA", 290, 492, 110, 22, "Enable APSTA");
  Make<QLabel>(cid, "LB_FixModeEraseCntTH", 8, 518, 130, 22, "Fix mode EraseCnt TH");
  Make<QLineEdit>(cid, "EDT_FixModeEraseCntTH", 140, 518, 60, 22);

  // States and texts when the window is created.
  for (const EditLimit& e : kEditLimits) platform::SetMaxTypedLength(Edit(e.name), e.maxLength);
  // A control hidden by itself stays hidden when its parent is shown. Showing GB_FormatDisk
  // therefore brings up its radio buttons, which are not in the table, but CB_Format and
  // BTN_FormatDisk need a show of their own. GroupBox_InterleaveSetting is the other case: its
  // children are not listed and appear with it.
  for (const char* name : kHiddenAtCreation) Control(name)->hide();
  // Control returns nullptr for an unknown name and the result is used directly, so each name in
  // this table and the hidden one must match a control made above.
  for (const char* name : kDisabledAtCreation) Control(name)->setEnabled(false);
  // The begin, end and mask texts agree with one another, sharing the prefix AA and the length of
  // 20 that the labels beside them show. The mask's change rule, UpdateSNFromMask, is not
  // connected yet, so setting the mask leaves the two serials as written here.
  Edit("EDT_SNStart")->setText("AA000000000000000001");
  Edit("EDT_SNEnd")->setText("AA000000000000009999");
  Edit("EDT_SNMask")->setText("AA##################");
  Edit("Edit_MaskStartPos")->setText("0");
  Edit("Edit_MaskEndPos")->setText("0");
  Edit("EDT_FixModeEraseCntTH")->setText("578");
  // The element type is deduced as a pair of name and upper bound; another bar needs only one more
  // pair here.
  for (auto [bar, maximum] : {std::pair{"TrackBar_CCRangeByPercent", 100}, std::pair{"TrackBar_CCRangeByMB", 1000}}) {
    // A QSlider made with only a parent is vertical, and Make passes nothing else.
    Bar(bar)->setOrientation(Qt::Horizontal);
    // Set before the value, because Qt clamps a value to the current range. The default range
    // stops at 99, so even the percent bar needs its own to reach 100.
    Bar(bar)->setRange(0, maximum);
    Bar(bar)->setValue(0);
  }
  // Gives the three file-system choices a selection from the start; being exclusive, they then
  // keep one, as a click on the checked button does not clear it.
  Radio("RB_exFAT")->setChecked(true);
  // An auto-default button can be pressed by Enter when it stands in a dialog; this keeps Enter in
  // a field from starting the flash selection there.
  Button("BTN_AutoSelectFlash")->setAutoDefault(false);

  // The key filters of the numeric and hexadecimal boxes.
  platform::SetKeyFilter(Edit("Edit_SmartTemperatureValue"), platform::FilterDigitKey);
  platform::SetKeyFilter(Edit("Edit_ManualCapacitySectors"), platform::FilterDigitKey);
  platform::SetKeyFilter(Edit("Edit_IEEE"), platform::FilterHexKey);
  platform::SetKeyFilter(Edit("Edit_EUI64"), platform::FilterHexKey);
}

// Must run after BuildPage, since each typed look-up throws for a control that does not exist yet,
// and only once, as a second run would connect the rules again. The handlers capture the page and
// read its members when they run, so a host or configuration list set later is still the one used.
void ParameterPage::ConnectRules() {
  using platform::OnChange;
  using platform::OnClick;
  OnClick(Check("CB_ChCeMap"), [this] { CB_ChCeMapClick(); });
  OnClick(Check("CB_InternalIntv"), [this] { CB_InternalIntvClick(); });
  OnClick(Check("CB_ExternalIntv"), [this] { CB_ExternalIntvClick(); });
  OnClick(Check("CB_ManualDriving"), [this] { CB_ManualDrivingClick(); });
  OnClick(Check("CB_EnFWAuthentication"), [this] { CB_EnFWAuthenticationClick(); });
  OnClick(Check("CheckBox_ModifyVDT"), [this] { CheckBox_ModifyVDTClick(); });
  OnClick(Check("CheckBox_ModifyISPCID"), [this] { CheckBox_ModifyISPCIDClick(); });
  OnClick(Check("CB_MagTableFile"), [this] { CB_MagTableFileClick(); });
  OnClick(Check("CB_RDT"), [this] { CB_RDTClick(); });
  OnClick(Check("CB_ProgramIsp"), [this] { CB_ProgramIspClick(); });
  OnClick(Check("CB_DownloadSPI"), [this] { CB_DownloadSPIClick(); });
  OnClick(Check("CheckBox_QC"), [this] { CheckBox_QCClick(); });
  OnClick(Check("CheckBox_KeepRDTResult"), [this] { CheckBox_KeepRDTResultClick(); });
  OnClick(Check("CheckBox_DoCopyCompare"), [this] { CheckBox_DoCopyCompareClick(); });
  OnClick(Radio("RadioButton_CCRangeByPercent"), [this] { RadioButton_CCRangeByPercentClick(); });
  OnClick(Radio("RadioButton_CCRangeByMB"), [this] { RadioButton_CCRangeByMBClick(); });
  OnChange(Bar("TrackBar_CCRangeByPercent"), [this] { TrackBar_CCRangeByPercentChange(); });
  OnChange(Bar("TrackBar_CCRangeByMB"), [this] { TrackBar_CCRangeByMBChange(); });
  OnClick(Check("CheckBox_TestWritePerformance"), [this] { CheckBox_TestWritePerformanceClick(); });
  OnChange(Combo("ComboBox_SmartTemperature"), [this] { ComboBox_SmartTemperatureChange(); });
  OnClick(Check("CheckBox_DownloadKXMPISP"), [this] { CheckBox_DownloadKXMPISPClick(); });
  OnClick(Check("CB_Format"), [this] { CB_FormatClick(); });
  // CB_DoPretest and ComboBox_FormFactor have rules that change nothing.
  OnChange(Edit("EDT_SNMask"), [this] { UpdateSNFromMask(); });
  OnChange(Combo("ComboBox_SNLength"), [this] { ComboBox_SNLengthChange(); });
  OnClick(Check("CheckBox_AutoDateMask"), [this] { CheckBox_AutoDateMaskClick(); });
  OnChange(Edit("Edit_HexChar"), [this] { Edit_HexCharChange(); });
  // The page itself is the filter. Its eventFilter compares the watched object with this box, so
  // installing it on another control would not run the exit rule for that one.
  Edit("EDT_SNEnd")->installEventFilter(this);  // EDT_SNEndExit on leaving the box
  OnChange(Combo("ComboBox_CapacityMethod"), [this] { ComboBox_CapacityMethodChange(); });
  // The flash rules get the page as an argument and work on it through its view calls. The
  // parameter record is fetched at each choice, not kept from the time of connection.
  OnChange(Combo("CMB_FlashList"), [this] { CMB_FlashListChange(*this, FlashParameterRecordInstance()); });
  OnChange(Combo("ComboBox_FlashClock"), [this] { ComboBox_FlashClockChange(*this); });

  OnClick(Button("BTN_AutoSelectFlash"), [this] { AutoSelectFlash(*this, settings_); });
  OnClick(Button("BTN_EditConfig"), [this] { BTN_EditConfigClick(); });
  OnClick(Button("BTN_ConfigSave"), [this] {
    // Tested at the click, because the page exists before SetConfigList is called; until then Save
    // and Save As do nothing.
    if (configList_ != nullptr) configList_->BTN_ConfigSaveClick();
  });
  OnClick(Button("BTN_ConfigSaveAs"), [this] {
    if (configList_ != nullptr) configList_->BTN_ConfigSaveAsClick();
  });
  OnClick(Button("BTN_LoadMagTable"), [this] { BTN_LoadMagTableClick(); });
  OnClick(Button("Button_RDTSet"), [this] { host_->ShowSettingDialog(SettingDialog::RDTSetting); });
  OnClick(Button("Button_SetVDT"), [this] { host_->ShowSettingDialog(SettingDialog::VDTSetting); });
  OnClick(Button("Button_FWAuthentication"), [this] { host_->ShowSettingDialog(SettingDialog::FWAuthentication); });
  OnClick(Button("Button_SetManualDriving"), [this] { host_->ShowSettingDialog(SettingDialog::ManualDriving); });
  OnClick(Button("Button_GenLinuxFile"), [this] { host_->Button_GenLinuxFileClick(); });
  OnClick(Button("BTN_FormatDisk"), [this] { host_->BTN_FormatDiskClick(); });

  // Every change the operator makes to a configuration control counts as an edit that a
  // save has not stored yet.
  for (QWidget* control : controls_) {
    // A push button holds no configuration value, so pressing one is not an edit in itself.
    if (qobject_cast<QPushButton*>(control) != nullptr) continue;
    // Ticking either of these leaves operatorEdits_ as it was, so by itself it does not make
    // HasUnsavedEdits true.
    if (control == Control("CheckBox_LoadConfigFrom") || control == Control("CB_MagTableFile")) continue;
    // The flag is only ever set here, never cleared. HasUnsavedEdits reports it, together with a
    // refused Save, and the end-of-run save depends on that to keep unchecked values out of the
    // file.
    platform::OnOperatorEdit(control, [this] { operatorEdits_ = true; });
  }
}

}  // namespace vorlane::config
