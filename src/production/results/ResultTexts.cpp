/*
 * Turns the numeric result codes of a production run into text, from three constant tables keyed
 * by step code, DLL call code and failure code. FindCode looks a code up, and FillCodeText then
 * puts the numbers into the placeholders of the text found, falling back to a default where a
 * table has no text. ComposeWorkerResult joins the step text and the failure detail into one
 * message, or builds the pass message; the report functions and ComposeSimpleResult give shorter
 * forms of the same codes. ReferenceText and ReferenceRows serve the lists that explain each code.
 * The functions keep no state between calls, so they can be called in any order.
 */
#include "production/results/ResultTexts.h"

#include <algorithm>
#include <climits>
#include <initializer_list>

#include "platform/Text.h"

namespace vorlane::production {
namespace {

// Rows are filled by position and the three texts share one type, so swapped columns still compile
// and just show up in the wrong output. The column order also differs from SubCodeText, where the
// reference text comes last.
struct MajorCodeText {
  std::uint8_t Code;
  // Shown as it stands by ReferenceText, without passing through FillCodeText, so it must hold no
  // placeholders.
  const char* Reference;
  // First half of the worker's failure message; SubErrorWorkerDetail's text is appended directly
  // after it, so it carries no line break of its own.
  const char* Worker;
  // MajorReportLine supplies one value, the step code itself, so a second placeholder here would
  // print as zero.
  const char* Report;
};

// Reference is the readable description for the code list, while Entry is the name handed out by
// DllEntryName. They are looked up separately, so a row may have one without the other, as 0x2B
// does.
struct DllCodeText {
  std::uint8_t Code;
  const char* Reference;
  const char* Entry;
};

// Worker and Report are templates with different rules: Report gets the failure code alone, while
// Worker gets one or three codes depending on how it opens. Reference is plain text and comes last
// here, unlike in the other two tables.
struct SubCodeText {
  std::uint8_t Code;
  // Starts with a slash because it is appended to the step text. The opening "/(%.2X/%.2X.%.2X)"
  // is matched character for character in SubErrorWorkerDetail, so changing even its punctuation
  // changes which values are filled in.
  const char* Worker;
  const char* Report;
  const char* Reference;
};

// An empty text stands for "no text of its own": the worker and the report then use
// their defaults, the reference list an empty description.
// Table of step codes: reference text, worker text, report STEP line.
constexpr MajorCodeText kMajorCodes[] = {
    {0x01, "Init Memory", "Init Memory Fail(%.2X)", "STEP : Init Memory Fail (0x%.2X)\r\n"},
    {0x10, "Force Rom", "", ""},
    {0x20, "Download MPISP", "Download MPISP Fail(%.2X)", "STEP : Download MPISP Fail (0x%.2X)\r\n"},
    {0x21, "", "Download KX MPISP Fail(%.2X)", "STEP : Download KX MPISP Fail (0x%.2X)\r\n"},
    {0x30, "Do Pretest", "Pretest Fail(%.2X)", "STEP : Pretest Fail (0x%.2X)\r\n"},
    {0x31, "Check RDT", "CheckRDT Fail(%.2X)", "STEP : Check RDT Result Fail (0x%.2X)\r\n"},
    {0x40, "Download ISP", "Download ISP Fail(%.2X)", "STEP : Download ISP Fail (0x%.2X)\r\n"},
    {0x50, "Write Info Block", "Write InfoBlock Fail(%.2X)", "STEP : Write InfoBlock Fail (0x%.2X)\r\n"},
    {0x51, "Write MPInfo", "Write MPInfo Fail(%.2X)", "STEP : Write MPInfo Fail (%.2X)"},
    {0x60, "Reset CPU", "Reset CPU Fail(%.2X)", "STEP : Reset CPU Fail (0x%.2X)\r\n"},
    {0x61, "Check ISP Mode", "ISP Mode Fail(%.2X)", "STEP : ISP Mode Fail (0x%.2X)\r\n"},
    {0x62, "QC", "QC Fail(%.2X)", "STEP : QC Fail (0x%.2X)\r\n"},
    {0x63, "Update Device Information", "Update Device Information Fail(%.2X)", "STEP : Update Device Information Fail (0x%.2X)\r\n"},
    {0x64, "Copy Compare", "Copy Compare Fail(%.2X)", "STEP : Copy Compare Fail (0x%.2X)\r\n"},
    {0x65, "", "Check PCIe Lane Fail(%.2X)", "STEP : Check PCIe Lane Fail (0x%.2X)\r\n"},
    {0x70, "Clear Smart", "Clear Smart Fail(%.2X)", "STEP : Clear Smart (0x%.2X)\r\n"},
    {0x71, "Erase System Block", "Erase System Block Fail(%.2X)", "STEP : Erase System Block (0x%.2X)\r\n"},
    {0x72, "Check B1x Same Grade", "Check B1x Same Grade Fail(%.2X)", "STEP : Check B1x Same Grade (0x%.2X)\r\n"},
    {0xF0, "Fail Timeout", "TimeOut Fail(%.2X)", "STEP : TimeOut Fail (0x%.2X)\r\n"},
};
// The description and the entry name are independent texts: nothing here derives one from the
// other, so a renamed entry has to be changed in this table by hand.
constexpr DllCodeText kDllCodes[] = {
    {0x01, "Check Run Mode", "_QrvPtestCheckRunMode"},
    {0x02, "Read Global Erase Count", "_QrvDataInVendorCmdReadGlobEraseCnt"},
    {0x03, "Download MPISP", "_QrvPtestDownloadMpisp"},
    {0x04, "Read Rom Version", "_QrvPtestReadRomVersion"},
    {0x05, "Check GPIO Setting", "_QrvPtestChkGPIOSetting"},
    {0x06, "Sram Test", "_QrvPtestSramTest"},
    {0x07, "Flash Connectivity", "_QrvPtestFlashConnectivityTest"},
    {0x08, "Set Ch/Ce Map", "_QrvPtestSetChCeMap"},
    {0x09, "Tran Drive Table to Parameter Table", "_QrvPtestTranDriveSettingTableToParamTable"},
    {0x0A, "Set Card Mode", "_QrvPtestSetCardMode"},
    {0x0B, "Tran RTC", "_QrvPtestTranRTC"},
    {0x0C, "Set PMIC", "_QrvPtestSetPMIC"},
    {0x0D, "Tran Adj", "_QrvPtestTranAdj"},
    {0x0E, "Read RDT", "_QrvPtestCheckRDTReport"},
    {0x0F, "Scan Erase Bad Block", "_QrvPtestScanEraseBadBlock"},
    {0x10, "Gen Bad Block Bit Map", "_QrvPtestGenBadBlockBitMap"},
    {0x11, "Calculate Bad Block Count", "_QrvPtestCalBadBlockCnt"},
    {0x12, "Scan Original Bad Block", "_QrvPtestScanOrgBadBlock"},
    {0x13, "Set System Block", "_QrvPtestSetSystemBlockAndBoundaryBlock"},
    {0x14, "Gen Diff Addr Table", "_QrvPtestGenDiffAddrTable"},
    {0x15, "Set Disk Size", "_QrvPtestSetDiskCapacity"},
    {0x16, "Download ISP", "_QrvPtestDownloadIsp"},
    {0x17, "Calculate Info Block Size", "_QrvPtestCalculateInfoBlockBufSize"},
    {0x18, "Gen Info Block", "_QrvPtestGenInfoBlockBuf"},
    {0x19, "Save InfoBlock", "_QrvPtestSaveInfoBlock"},
    {0x1A, "Write MPInfo", "_QrvPtestWriteMpInfo"},
    {0x1B, "Reset Drive", "_QrvPtestResetDrive"},
    {0x1C, "Identify", "_QrvNVMeIdentifyDevice"},
    {0x1D, "Reset Drive Info", "_QrvPtestReadDriveInfo"},
    {0x1E, "Program SPI", "_QrvDataOutVendorCmdProgSpiRom"},
    {0x1F, "Dump System Block", "_QrvPtestDumpSysBlock"},
    {0x20, "Reference Last Bad", "_QrvPtestRefRTLastBad"},
    {0x21, "Compare Info Checksum", "_QrvPtestCompareInfoCheckSum"},
    {0x22, "Check Program Time", "_QrvPtestChkProgTime"},
    {0x23, "Shallow Erase Fix", "_QRVPtestShallowEraseFix"},
    {0x24, "Write Sector", "_QrvNVMeWriteLba"},
    {0x25, "Read Sector", "_QrvNVMeReadLba"},
    {0x26, "Erase Physical Block", "_QrvNonDataVendorCmdErasePhysicalBlock"},
    {0x27, "Distinguish B1x Grade", "_QrvPtestDistinguishGrade"},
    {0x28, "Write Ram", "_QrvDataOutVendorCmdWriteRam"},
    {0x29, "Read Ram", "_QrvDataInVendorCmdReadRam"},
    {0x2A, "NVMe Passthrough", "_QrvNVMePassThrough"},
    {0x2B, "", "_QrvPtestRomCodeTag"},
};
// A new row works without further code if its worker text opens with the three-code form or holds
// just one placeholder. Any other layout needs its own case in SubErrorWorkerDetail, as 0xB0 has
// for its two lane widths. The worker texts of 0x08 and 0x0C end in a line break because a list of
// failing dies is appended to them.
constexpr SubCodeText kSubCodes[] = {
    {0x01, "/(%.2X) Malloc MEM Fail", "ERROR : Malloc MEM Fail (0x%.2X)", "Memory Allocate Fail"},
    {0x02, "/(%.2X/%.2X.%.2X)Check Run Mode Fail", "ERROR : Check Run Mode Fail (0x%.2X)", "Check Run Mode Fail"},
    {0x03, "/(%.2X/%.2X.%.2X)Read Global Erase Count Fail", "ERROR : Read Global Erase Count Fail (0x%.2X)", "Read Global Erase Count Fail"},
    {0x04, "/(%.2X/%.2X.%.2X)Download MPISP Fail", "ERROR : Download MPISP Fail (0x%.2X)", "Download MPISP Fail"},
    {0x05, "/(%.2X/%.2X.%.2X)Not MPISP Fail", "ERROR : Not MPISP Fail (0x%.2X)", "Not MPISP Fail"},
    {0x06, "/(%.2X/%.2X.%.2X)GPIO Setting Fail", "ERROR : GPIO Setting Fail (0x%.2X)", "GPIO Setting Fail"},
    {0x07, "/(%.2X/%.2X.%.2X)Sram Test Fail", "ERROR : Sram Test Fail (0x%.2X)", "Sram Test Fail"},
    {0x08, "/(%.2X/%.2X.%.2X)Flash Connect(DataBase Mismatch) Fail\r\n", "ERROR : Flash Connect Fail (0x%.2X)", "DLL not Support the Nand Now or DataBase Mismatch"},
    {0x09, "/(%.2X/%.2X.%.2X)Generate CH/CE Fail", "ERROR : Generate CH/CE Fail (0x%.2X)", "Generate CH/CE Fail"},
    {0x0A, "/(%.2X/%.2X.%.2X)Driving Setting to Parameter Fail\r\nPlease Check Flash ID CH/CE, Maybe Someone is not good welding", "ERROR : Driving Setting to Parameter Fail (0x%.2X)", "Driving Setting to Parameter Fail"},
    {0x0B, "/(%.2X/%.2X.%.2X)Set Card Mode Fail", "ERROR : Set Card Mode Fail (0x%.2X)", "Set Card Mode Fail"},
    {0x0C, "/(%.2X/%.2X.%.2X)Tran. Adj. Fail\r\n", "ERROR : Tran. Adj. Fail (0x%.2X)", "Tran. Adj. Fail"},
    {0x0D, "/(%.2X/%.2X.%.2X)Scan Erase Bad Block Fail", "ERROR : Scan Erase Bad Block Fail (0x%.2X)", "Scan Erase Bad Block Fail"},
    {0x0E, "/(%.2X/%.2X.%.2X)Gen Erase Bad BitMap Fail", "ERROR : Gen Erase Bad BitMap Fail (0x%.2X)", "Gen Erase Bad BitMap Fail"},
    {0x0F, "/(%.2X/%.2X.%.2X)Calculate Erase Bad Count Fail", "ERROR : Calculate Erase Bad Count Fail (0x%.2X)", "Calculate Erase Bad Count Fail"},
    {0x10, "/(%.2X/%.2X.%.2X)Scan Original Bad Fail", "ERROR : Scan Original Bad Fail (0x%.2X)", "Scan Original Bad Fail"},
    {0x11, "/(%.2X/%.2X.%.2X)Gen Original Bad BitMap Fail", "ERROR : Gen Original Bad BitMap Fail (0x%.2X)", "Gen Original Bad BitMap Fail"},
    {0x12, "/(%.2X/%.2X.%.2X)Calculate Original Bad Count Fail", "ERROR : Calculate Original Bad Count Fail (0x%.2X)", "Calculate Original Bad Count Fail"},
    {0x13, "/(%.2X/%.2X.%.2X)Set System Block Fail", "ERROR : Set System Block Fail (0x%.2X)", "Set System Block Fail"},
    {0x14, "/(%.2X/%.2X.%.2X)Gen Diff Addr Table Fail", "ERROR : Gen Diff Addr Table Fail (0x%.2X)", "Gen Diff Addr Table Fail"},
    {0x15, "/(%.2X/%.2X.%.2X)Set Disk Size Fail", "ERROR : Set Disk Size Fail (0x%.2X)", "Set Disk Size Fail"},
    {0x16, "/(%.2X/%.2X.%.2X)Download ISP Fail", "ERROR : Download ISP Fail (0x%.2X)", "Download ISP Fail"},
    {0x17, "/(%.2X/%.2X.%.2X)Calculate InfoBlock Size Fail", "ERROR : Calculate InfoBlock Size Fail (0x%.2X)", "Calculate InfoBlock Size Fail"},
    {0x18, "/(%.2X/%.2X.%.2X)Alloc InfoBlock MEM Fail", "ERROR : Alloc InfoBlock MEM Fail (0x%.2X)", "Alloc InfoBlock MEM Fail"},
    {0x19, "/(%.2X/%.2X.%.2X)Alloc Data Type MEM Fail", "ERROR : Alloc Data Type MEM Fail (0x%.2X)", "Alloc Data Type MEM Fail"},
    {0x1A, "/(%.2X/%.2X.%.2X)Gen InfoBlock Fail", "ERROR : Gen InfoBlock Fail (0x%.2X)", "Gen InfoBlock Fail"},
    {0x1B, "/(%.2X/%.2X.%.2X)Save InfoBlock Fail", "ERROR : Save InfoBlock Fail (0x%.2X)", "Save InfoBlock Fail"},
    {0x1C, "/(%.2X/%.2X.%.2X)Write MPInfo Fail", "ERROR : Write MPInfo Fail (0x%.2X)", "Write MPInfo Fail"},
    {0x1D, "/(%.2X/%.2X.%.2X)Reset CPU Fail\r\n<MPISP -> ISP run fail>", "ERROR : Reset CPU Fail (0x%.2X)", "Reset CPU Fail"},
    {0x1E, "/(%.2X/%.2X.%.2X)Not ISP Mode Fail", "ERROR : Not ISP Mode Fail (0x%.2X)", "Not ISP Mode Fail"},
    {0x1F, "/(%.2X/%.2X.%.2X)Tran RTC Fail\r\nController issue, need to remount controller or send back to anlyze", "ERROR : Tran RTC Fail (0x%.2X)", "Tran RTC Fail"},
    {0x20, "/(%.2X/%.2X.%.2X)Cannot Find RDT Block", "ERROR : Cannot Find RDT Block (0x%.2X)", "Cannot Find RDT Block"},
    {0x21, "/(%.2X)RDT Result Fail", "ERROR : RDT Result Fail (0x%.2X)", "Read RDT Result Fail"},
    {0x22, "/(%.2X/%.2X.%.2X)Set PMIC Fail", "ERROR : Set PMIC Fail (0x%.2X)", "Set PMIC Fail"},
    {0x23, "/(%.2X/%.2X.%.2X)Check IC Rom Fail", "ERROR : Check IC Rom Fail (0x%.2X)", "Check IC Rom Fail"},
    {0x24, "/(%.2X/%.2X.%.2X)Identify Fail", "ERROR : Identify Fail (0x%.2X)", "Identify Fail"},
    {0x25, "/(%.2X/%.2X.%.2X)Read Drive Info Fail", "ERROR : Read Drive Info Fail (0x%.2X)", "Read Drive Info Fail"},
    {0x26, "/(%.2X/%.2X.%.2X)Dump System Block Fail", "ERROR : Dump System Block Fail (0x%.2X)", "Dump System Block Fail"},
    {0x27, "", "", "Ref Last Block Fail"},
    {0x28, "/(%.2X/%.2X.%.2X)Compare Info Checksum Fail", "ERROR : Compare Info Block Checksum Fail (0x%.2X)", "Compare Info Checksum Fail"},
    {0x29, "/(0x%.2X)Device is Not 4CH Fail", "ERROR : Device is Not 4CH Fail (0x%.2X)\r\nCurrent Only Support 4Ch 1Way/2Way/4Way Configuration!", "Device is Not 4CH Fail"},
    {0x2A, "/(0x%.2X)Device CE Configuration Fail", "ERROR : Device CE Configuration Fail (0x%.2X)\r\nCurrent Only Support 4Ch 1Way/2Way/4Way Configuration!", "Device CE Configuration Fail"},
    {0x2B, "/(%.2X)RDT Not Finish", "ERROR : RDT Not Finish(0x%.2X)", "RDT Not Finish"},
    {0x2C, "/(%.2X)RDT Result no exist", "ERROR : RDT Result no exist(No RDT Signature)(0x%.2X)", "RDT Result no exist"},
    {0x2D, "/(%.2X)Force Rom Fail", "ERROR : Force Rom Fail(0x%.2X)", "Force Rom Fail"},
    {0x2E, "/(%.2X)Clear Smart Fail", "ERROR : Clear Smart Fail(0x%.2X)", "Clear Smart Fail"},
    {0x2F, "/(%.2X)FW Not Support", "ERROR : FW Not Support(0x%.2X)", "FW Not Support"},
    {0x30, "/(%.2X)Read FlashID Fail", "ERROR : Read Flash ID(0x%.2X)", "Read FlashID Fail"},
    {0x31, "/(%.2X)Secure Erase Fail", "ERROR : Secure Erase(0x%.2X)", "Secure Erase Fail"},
    {0x32, "/(%.2X)Test Write Performance Command Fail", "ERROR : Test Write Performance Command Fail(0x%.2X)", "Test Write Performance Command Fail"},
    {0x33, "/(%.2X)Test Write Performance Not Enough", "ERROR : Test Write Performance Not Enough Fail(0x%.2X)", "Test Write Performance Not Enough"},
    {0x34, "/(%.2X)Shadow Erase Fix Fail", "ERROR : Shadow Erase Fix Fail(0x%.2X)", "Shadow Erase Fix Fail"},
    {0x35, "/(%.2X)Read LightSwitch Fail", "ERROR : Read LightSwitch Fail(0x%.2X)", "Read LightSwitch Fail"},
    {0x36, "/(%.2X)Read PCIe Config Fail", "ERROR : Read PCIe Config Fail(0x%.2X)", "Read PCIe Config Fail"},
    {0x37, "/(%.2X)Erase Physical Block Fail", "ERROR : Erase Physical Block Fail(0x%.2X)", "Erase Physical Block Fail"},
    {0x38, "/(%.2X)Distinguish B1x Grade Fail", "ERROR : Distinguish B1x Grade Fail(0x%.2X)", "Distinguish B1x Grade Fail"},
    {0x39, "/(%.2X)B1x Mixed Different Grade Fail", "ERROR : B1x Mixed Different Grade Fail(0x%.2X)", "B1x Mixed Different Grade Fail"},
    {0x3A, "/(%.2X)Write Ram Fail", "ERROR : Write Ram Fail(0x%.2X)", "Write Ram Fail"},
    {0x3B, "/(%.2X)Read Ram Fail", "ERROR : Read Ram Fail(0x%.2X)", "Read Ram Fail"},
    {0x3C, "/(%.2X)KX MPISP Function Test Fail", "ERROR : KX MPISP Test Function Fail(0x%.2X)", ""},
    {0x40, "/(%.2X)Set Rom Code Tag Fail", "ERROR : Set Rom Code Tag Fail(0x%.2X)", "Set Rom Code Tag Fail"},
    {0x50, "/(%.2X)Model Name Fail", "ERROR : Model Name Fail(0x%.2X)", "QC Model Name Fail"},
    {0x51, "/(%.2X)SN Length Fail", "ERROR : SN Length Fail(0x%.2X)", "QC SN Length Fail"},
    {0x52, "/(%.2X)SN Fail", "ERROR : SN Fail(0x%.2X)", "QC SN Fail"},
    {0x53, "/(%.2X)FW Version Fail", "ERROR : FW Version Fail(0x%.2X)", "QC FW Version Fail"},
    {0x54, "/(%.2X)IEEE Fail", "ERROR : IEEE Fail(0x%.2X)", "QC IEEE Fail"},
    {0x55, "/(%.2X)Disk Size Fail", "ERROR : Disk Size Fail(0x%.2X)", "QC Disk Size Fail"},
    {0x56, "/(%.2X)PCIe Speed Fail", "ERROR : PCIe Speed Fail(0x%.2X)", "QC PCIe Speed Fail"},
    {0x57, "/(%.2X)PCIe Lane Fail", "ERROR : PCIe Lane Fail(0x%.2X)", "QC PCIe Lane Fail"},
    {0x58, "/(%.2X)Spare Ratio Fail", "ERROR : Spare Ratio Fail(0x%.2X)", "QC Spare Ratio Fail"},
    {0x59, "/(%.2X)Form Factor Fail", "ERROR : Form Factor Fail(0x%.2X)", "QC Form Factor Fail"},
    {0x5A, "/(%.2X)Flash Clock Fail", "ERROR : Flash Clock Fail(0x%.2X)", "QC Flash Clock Fail"},
    {0x5B, "/(%.2X)PCI VID Fail", "ERROR : PCI VID Fail(0x%.2X)", "QC PCI VID Fail"},
    {0x5C, "/(%.2X)PCI DID Fail", "ERROR : PCI DID Fail(0x%.2X)", "QC PCI DID Fail"},
    {0x5D, "/(%.2X)PCI SSVID Fail", "ERROR : PCI SSVID Fail(0x%.2X)", "QC PCI SSVID Fail"},
    {0x5E, "/(%.2X)PCI SSID Fail", "ERROR : PCI SSID Fail(0x%.2X)", "QC PCI SSID Fail"},
    {0x5F, "/(%.2X)Output UART Fail", "ERROR : Output UART Fail(0x%.2X)", "QC Output UART Fail"},
    {0x60, "/(%.2X)PreCR Fail", "ERROR : PreCR Fail(0x%.2X)", "QC PreCR Fail"},
    {0x61, "/(%.2X)ASPM Support Fail", "ERROR : ASPM Support Fail(0x%.2X)", "QC ASPM Support Fail"},
    {0x62, "/(%.2X)ASPM L1.1 Support Fail", "ERROR : ASPM L1.1 Support Fail(0x%.2X)", "QC ASPM L1.1 Support Fail"},
    {0x63, "/(%.2X)ASPM L1.2 Support Fail", "ERROR : ASPM L1.2 Support Fail(0x%.2X)", "QC ASPM L1.2 Support Fail"},
    {0x64, "/(%.2X)Thermal Throttling Fail", "ERROR : Thermal Throttling Fail(0x%.2X)", "QC Thermal Throttling Fail"},
    {0x65, "/(%.2X)PS0-Sys Clock Fail", "ERROR : PS0-Sys Clock Fail(0x%.2X)", "QC PS0-Sys Clock Fail"},
    {0x66, "/(%.2X)PS0-LDPC Clock Fail", "ERROR : PS0-LDPC Clock Fail(0x%.2X)", "QC PS0-LDPC Clock Fail"},
    {0x67, "/(%.2X)PS0-Flash Clock Fail", "ERROR : PS0-Flash Clock Fail(0x%.2X)", "QC PS0-Flash Clock Fail"},
    {0x68, "/(%.2X)MT1 Fail", "ERROR : MT1 Fail(0x%.2X)", "QC MT1 Fail"},
    {0x69, "/(%.2X)MT2 Fail", "ERROR : MT2 Fail(0x%.2X)", "QC MT2 Fail"},
    {0x6A, "/(%.2X)MT3 Fail", "ERROR : MT3 Fail(0x%.2X)", "QC MT3 Fail"},
    {0x6B, "/(%.2X)Num of Power State Fail", "ERROR : Num of Power State Fail(0x%.2X)", "QC Num of Power State Fai"},
    {0x6C, "/(%.2X)EUI64 Fail", "ERROR : EUI64 Fail(0x%.2X)", "QC EUI64 Fail"},
    {0x6D, "/(%.2X)Disable HMB Fail", "ERROR : Disable HMB Fail(0x%.2X)", "QC Disable HMB Fail"},
    {0x6E, "/(%.2X)Multi NameSpace Fail", "ERROR : Multi NameSpace Fail(0x%.2X)", "QC Multi NameSpace Fail"},
    {0x6F, "/(%.2X)NVMe VID Fail", "ERROR : NVMe VID Fail(0x%.2X)", "QC NVMe VID Fail"},
    {0x70, "/(%.2X)NVMe SSVID Fail", "ERROR : NVMe SSVID Fail(0x%.2X)", "QC NVMe SSVID Fail"},
    {0x71, "/(%.2X)Clock Power Management Fail", "ERROR : Clock Power Management Fail(0x%.2X)", "QC Clock Power Management Fail"},
    {0x72, "/(%.2X)Smart Temperature Option Fail", "ERROR : Smart Temperature Option Fail(0x%.2X)", "QC Smart Temperature Option Fail"},
    {0x73, "/(%.2X)Smart Temperature Value Fail", "ERROR : Smart Temperature Value Fail(0x%.2X)", "QC Smart Temperature Value Fail"},
    {0x90, "/(%.2X)Timer is Up", "ERROR : Time is Up (0x%.2X)", "Timer is Up"},
    {0xA0, "/(%.2X)Write Secotr Fail", "ERROR : Write Sector Fail(0x%.2X)", "Copy Compare Write Secotr Fail"},
    {0xA1, "/(%.2X)Read Secotr Fail", "ERROR : Read Secotr Fail(0x%.2X)", "Copy Compare Read Secotr Fail"},
    {0xA2, "/(%.2X)Compare Fail", "ERROR : Compare Fail(0x%.2X)", "Copy Compare Compare Fail"},
    {0xA3, "/(%.2X)Clear Copy Compare Fail", "ERROR : Clear Copy Compare Fail(0x%.2X)", "Copy Compare Clear Copy Compare Fail"},
    {0xB0, "/(%.2X)Lane Mismatch(Current:X%d, Q:X%d)", "ERROR : Lane Mismatch (0x%.2X)", ""},
};

// Works for each of the three tables because their row types all have a Code member, and the array
// reference lets the compiler deduce the length. The returned pointer refers to the table itself,
// so it stays valid as long as the table does.
template <typename Row, std::size_t N>
const Row* FindCode(const Row (&table)[N], std::uint8_t code) {
  // A linear scan that stops at the first match: the order of rows does not matter, but a second
  // row with the same code would never be reached.
  for (const Row& row : table)
    if (row.Code == code) return &row;
  // An unknown code is a normal outcome, so callers have to test for null before reading a text.
  return nullptr;
}

}  // namespace

// Expands the templates by hand instead of passing them to a printf-style call, so a text whose
// placeholders don't match the number of values can't read arguments that aren't there. Values are
// used from left to right: "/(%.2X/%.2X.%.2X)" with 9, 8 and 16 gives "/(09/08.10)". Three
// placeholder forms are known, %.2X, %2X and %d; any other percent sign is copied as ordinary
// text.
std::string FillCodeText(std::string_view text, std::initializer_list<long> values) {
  std::string out;
  // The iterator points into the caller's braced list, which lives until the call ends, so it must
  // not be kept beyond this function.
  auto next = values.begin();
  // Gives zero once the values run out, so a surplus placeholder prints as 00, a blank and 0, or 0
  // depending on its form. Surplus values are ignored.
  auto take = [&]() -> long { return next != values.end() ? *next++ : 0; };
  // The loop header has no increment because each branch moves on by the length of what it
  // consumed. A new branch must do the same or the loop won't end.
  for (std::size_t i = 0; i < text.size();) {
    // Near the end of the text substr returns fewer characters instead of failing, so a cut-off
    // placeholder simply doesn't match and is copied as it is.
    if (text.substr(i, 4) == "%.2X") {
      // At least two digits with a leading zero, so 5 becomes "05". The mask keeps the low 32
      // bits: where long has 64 bits, -1 would otherwise print sixteen digits instead of FFFFFFFF.
      out += platform::Format("%.2lX", static_cast<unsigned long>(take()) & 0xFFFFFFFFUL);
      i += 4;
    } else if (text.substr(i, 3) == "%2X") {
      // Here the 2 is a field width, not a precision, so a small value is padded with a space: 5
      // becomes " 5", not "05".
      out += platform::Format("%2lX", static_cast<unsigned long>(take()) & 0xFFFFFFFFUL);
      i += 3;
    } else if (text.substr(i, 2) == "%d") {
      // Decimal and signed, with no mask, so a negative value keeps its sign.
      out += platform::Format("%ld", take());
      i += 2;
    } else {
      // Inserted numbers go straight to the output and are not scanned again; only characters of
      // the template pass through here.
      out += text[i++];
    }
  }
  return out;
}

// The default covers both a code that is not in the table and a row with an empty worker text.
// Step 0x10 has a row but no worker text, so it gives the same wording as an unlisted code, with
// 10 in the brackets.
std::string MajorWorkerText(std::uint8_t major) {
  const MajorCodeText* row = FindCode(kMajorCodes, major);
  // The null test has to come first, since the second condition reads through the row pointer.
  const char* text = (row != nullptr && row->Worker[0] != '\0') ? row->Worker : "Unkown Fail(%.2X)";
  return FillCodeText(text, {major});
}

// Uses the same lookup and fallback as MajorWorkerText but on the report column, whose default
// carries its own line break. Step 0x30 gives "STEP : Pretest Fail (0x30)" followed by a line
// break.
std::string MajorReportLine(std::uint8_t major) {
  const MajorCodeText* row = FindCode(kMajorCodes, major);
  const char* text = (row != nullptr && row->Report[0] != '\0') ? row->Report : "STEP : Unkown Fail (0x%.2X)\r\n";
  return FillCodeText(text, {major});
}

// Unlike the step default, neither the default nor the table's report texts end in a line break,
// so a caller that needs one has to add it. The unlisted code 0x3D gives "ERROR : (0x3D)", and
// 0x27 also gets the default because its report text is empty.
std::string SubErrorReportLine(std::uint8_t subError) {
  const SubCodeText* row = FindCode(kSubCodes, subError);
  const char* text = (row != nullptr && row->Report[0] != '\0') ? row->Report : "ERROR : (0x%.2X)";
  return FillCodeText(text, {subError});
}

// Reads the map as four channels of four entries each, so the index is channel * 4 + ce and
// entries 16 to 63 are not looked at. Any nonzero value marks a die as failed: entries 0 and 6 set
// give "Ch0_Ce0, Ch1_Ce2, ". The trailing comma and space stay in the result, and a map with none
// of these entries set gives an empty string.
std::string FailDieList(const std::array<std::uint8_t, 64>& failDieMap) {
  std::string list;
  for (int channel = 0; channel < 4; ++channel)
    for (int ce = 0; ce < 4; ++ce)
      if (failDieMap[static_cast<std::size_t>(channel * 4 + ce)] != 0)
        list += platform::Format("Ch%d_Ce%d, ", channel, ce);
  return list;
}

// 2 raised to the configured lane index; an index beyond any real link is capped
// rather than overflowing.
static long RequiredLaneWidth(std::uint32_t laneIndex) {
  // Index 2 gives 4 lanes and index 30 still fits. The limit is 31 because long may have just 32
  // bits, where shifting into the sign bit would not give a usable width; INT_MAX keeps the result
  // the same whatever the size of long.
  return laneIndex < 31 ? (1L << laneIndex) : static_cast<long>(INT_MAX);
}

// Builds the second half of the worker's failure message. Failure codes with extra information are
// handled in the switch; the rest fall through to the two general forms at the end. The status
// from the DLL refines the wording for 0x08 and 0x09, and the die map is added where it helps to
// locate the fault.
std::string SubErrorWorkerDetail(const PortCodes& codes) {
  const std::uint8_t sub = codes.SubError;
  const SubCodeText* row = FindCode(kSubCodes, sub);
  // The fallback still shows all three codes, but it has no leading slash and no wording. Failure
  // 0x27 is listed yet takes this path because its worker text is empty.
  if (row == nullptr || row->Worker[0] == '\0')
    return FillCodeText("(%.2X/%.2X.%.2X)", {sub, codes.DllApi, codes.DllStatus1});
  // The view refers to a string literal in the table, so it outlives this call.
  std::string_view text = row->Worker;
  // Texts that open with the three-code form take all three; the others the failure alone.
  const bool threeCodes = text.starts_with("/(%.2X/%.2X.%.2X)");
  // The cases are failure codes, while the values compared inside them are DLL status codes. The
  // same number means different things in each: 0x0C is both a case here and a status tested under
  // 0x09.
  switch (sub) {
    case 0x08:
      // Status 3 replaces the whole text and leaves out the die list, since the message is then
      // about the flash type rather than about single dies.
      if (codes.DllStatus1 == 3)
        return FillCodeText("/(%.2X/%.2X.%.2X)DLL not Support the Nand Now", {sub, codes.DllApi, codes.DllStatus1});
      // The table text ends in a line break, so the die list starts on a line of its own.
      return FillCodeText(text, {sub, codes.DllApi, codes.DllStatus1}) + FailDieList(codes.FailDieMap);
    // Two statuses append the failing dies, a third appends a hint about the map, and any other
    // status leaves the text as filled.
    case 0x09: {
      std::string detail = FillCodeText(text, {sub, codes.DllApi, codes.DllStatus1});
      // This table text has no line break at its end, unlike those of 0x08 and 0x0C, so one is put
      // in before the list. With no die marked, the message ends in that empty line.
      if (codes.DllStatus1 == 0x0C || codes.DllStatus1 == 0x0D)
        detail += "\r\n" + FailDieList(codes.FailDieMap);
      else if (codes.DllStatus1 == 0x10)
        detail += "\r\nPlease Check Flash ID CH/CE Map";
      return detail;
    }
    case 0x0C:
      // The dies are listed whatever the DLL status is; the line break before them comes from the
      // table text.
      return FillCodeText(text, {sub, codes.DllApi, codes.DllStatus1}) + FailDieList(codes.FailDieMap);
    case 0x1D:
      // With this flag set, the message names RDT as the target of the failed switch instead of
      // ISP. Otherwise the break leads to the general three-code form, which fills in the table
      // text.
      if (codes.ProgramRDT)
        return FillCodeText("/(%.2X/%.2X.%.2X)Reset CPU Fail\r\n<MPISP -> RDT run fail>",
                            {sub, codes.DllApi, codes.DllStatus1});
      break;
    case 0xB0:
      // The placeholders here are one hexadecimal code and two decimal widths, so the DLL codes
      // must not be passed. A link width of 2 with lane index 2 gives "/(B0)Lane
      // Mismatch(Current:X2, Q:X4)".
      return FillCodeText(text, {sub, codes.LinkWidth, RequiredLaneWidth(codes.PCIeLaneIndex)});
    default:
      break;
  }
  // Choosing by the opening of the text keeps the numbers right: given a single value, a
  // three-code text would show zeros for the DLL call and its status.
  if (threeCodes) return FillCodeText(text, {sub, codes.DllApi, codes.DllStatus1});
  return FillCodeText(text, {sub});
}

// The version goes in as a C string and the counts are cast to int, because the format call needs
// arguments that match %s and %d exactly.
std::string PassText(const PassFigures& pass) {
  return platform::Format("Pass! Firmware : %s \r\nPretest Total FBlock Bad:%d, Spare FBlock:%d",
                          pass.IspVersion.c_str(), static_cast<int>(pass.PretestBad), static_cast<int>(pass.Spare));
}

// On success, the step code decides first: four steps have a fixed message, and only the others
// consult formatShowsPass. On failure, percent, success flag and visibility keep the values
// WorkerResult starts with. Step 0x30 with failure 0x09, DLL call 0x08 and status 0x10 gives
// "Pretest Fail(30)/(09/08.10)Generate CH/CE Fail" and, on the next line, the hint about the CH/CE
// map.
WorkerResult ComposeWorkerResult(const PortCodes& codes, bool passed, const PassFigures& pass,
                                 bool formatShowsPass) {
  WorkerResult result;
  if (passed) {
    // Set before the switch because its cases return directly; anything that holds for each passed
    // result belongs above it.
    result.Percent = 100;
    result.Ok = true;
    // These returns come before the formatShowsPass test, so the fixed messages leave Show
    // untouched even when that flag is set.
    switch (codes.MajorProcedure) {
      case kMajorClearSmart: result.Text = "Clear Smart Pass!"; return result;
      case kMajorQc: result.Text = "QC Pass!"; return result;
      case kMajorEraseSystemBlock: result.Text = "Erase System Block Pass!"; return result;
      case kMajorCheckB1xSameGrade: result.Text = "Check B1x Same Grade Pass!"; return result;
      default: break;
    }
    // The result still counts as passed with 100 percent; it is just marked as not to be shown,
    // and no text is built for it.
    if (formatShowsPass) {
      result.Show = false;
      return result;
    }
    result.Text = PassText(pass);
    return result;
  }
  // The step text must come first, since the detail texts from the table begin with a slash that
  // continues it.
  result.Text = MajorWorkerText(codes.MajorProcedure) + SubErrorWorkerDetail(codes);
  return result;
}

// The failure form pads with spaces rather than zeros: step 0x30 with failure 0x08 gives
// "Error:30/ 8". Anything that parses this text has to allow for the blank.
std::string ComposeSimpleResult(const PortCodes& codes, bool passed) {
  if (passed) return "Pass";
  return FillCodeText("Error:%2X/%2X", {codes.MajorProcedure, codes.SubError});
}

std::string_view CodeClassCaption(CodeClass codeClass) {
  switch (codeClass) {
    case CodeClass::MajorProcedure: return "Major Procedure";
    case CodeClass::SubError: return "Sub Error";
    case CodeClass::DllApi: return "DLL API";
  }
  // Reached when the value matches none of the cases, for example after a cast from a number; the
  // caption is then empty.
  return {};
}

// An unlisted code and a listed one with an empty description both come back as an empty view, so
// callers can't tell them apart by length. The view refers to text in the constant tables and
// needs no copy to stay valid.
std::string_view ReferenceText(CodeClass codeClass, std::uint8_t code) {
  const char* text = nullptr;
  switch (codeClass) {
    case CodeClass::MajorProcedure:
      if (const auto* row = FindCode(kMajorCodes, code)) text = row->Reference;
      break;
    case CodeClass::SubError:
      if (const auto* row = FindCode(kSubCodes, code)) text = row->Reference;
      break;
    case CodeClass::DllApi:
      if (const auto* row = FindCode(kDllCodes, code)) text = row->Reference;
      break;
  }
  // The null check is needed because building a string_view from a null pointer is undefined
  // behaviour.
  return text != nullptr ? std::string_view(text) : std::string_view();
}

// Returns a row for each possible byte value, listed or not, so the position in the vector equals
// the code. For step codes, row 0x20 holds "0x20" and "Download MPISP", while row 0x21 has an
// empty description.
std::vector<ReferenceRow> ReferenceRows(CodeClass codeClass) {
  std::vector<ReferenceRow> rows;
  rows.reserve(256);
  // The counter is wider than a byte on purpose: an 8-bit one would wrap from 255 to 0 and never
  // reach the limit. That also makes the narrowing cast below lossless.
  for (unsigned code = 0; code < 256; ++code)
    rows.push_back({platform::Format("0x%.2X", code),
                    std::string(ReferenceText(codeClass, static_cast<std::uint8_t>(code)))});
  return rows;
}

// Returns the second text column of the DLL table, so 0x2B has a name here although ReferenceText
// gives nothing for it. An unlisted code gives an empty view, which callers should check before
// using the name.
std::string_view DllEntryName(std::uint8_t dllApi) {
  const DllCodeText* row = FindCode(kDllCodes, dllApi);
  return row != nullptr ? std::string_view(row->Entry) : std::string_view();
}

}  // namespace vorlane::production
