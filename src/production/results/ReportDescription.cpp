// The error report window's descriptions of one port: what failed, with the tables the
// library left behind, or the bad-block figures of a pass.

#include <span>

#include "platform/ByteOrder.h"
#include "platform/Text.h"
#include "production/rdt/RDTDecode.h"
#include "production/results/ResultTexts.h"

namespace vorlane::production {
namespace {

using platform::Format;

// Index of a die in the tables that hold one entry per die, channel by channel with four CEs each:
// channel 2, CE 1 is entry 9, and the last is 15.
constexpr std::size_t Die(int channel, int ce) { return static_cast<std::size_t>(channel * 4 + ce); }

// Lists the failing dies by name and then draws them as a grid, CEs down and channels across. A
// non-zero byte marks a die with X. The name list gets the whole 64-byte map, while the grid reads
// its first 16 bytes. Both cell texts are seven characters wide, the spacing of the channel
// titles.
std::string DieMapTable(const std::array<std::uint8_t, 64>& map) {
  std::string text = "\r\nThe Below Dies are Different: " + FailDieList(map);
  text += "\r\n\r\nCH/CE Die Map :\r\n";
  text += "    CH0    CH1    CH2    CH3\r\n";
  for (int ce = 0; ce < 4; ++ce) {
    text += Format("CE%d  ", ce);
    for (int channel = 0; channel < 4; ++channel) text += map[Die(channel, ce)] != 0 ? "X      " : "       ";
    text += "\r\n";
  }
  return text;
}

// Same grid as the die map, with a count per die. Three digits and five blanks make the eight
// characters between two channel titles; a count above 999 would push the rest of its line to the
// right.
std::string PhysicalBlockTable(const ReportDetails& d) {
  std::string text = "\r\nEach CH/CE Total Physical Bad Block :\r\n";
  text += "     CH0     CH1     CH2     CH3\r\n";
  for (int ce = 0; ce < 4; ++ce) {
    text += Format("CE%d  ", ce);
    for (int channel = 0; channel < 4; ++channel) text += Format("%03d     ", d.PhysicalBadCount[Die(channel, ce)]);
    text += "\r\n";
  }
  return text;
}

// After the disk-capacity call the die block starts with three u16 counts.
std::string GoodBlockCounts(const ReportDetails& d) {
  // These are the bytes that DieMapTable reads as a per-die map after other calls, so the call
  // that filled them decides which reader fits. The counts are little-endian: bytes 0x34 0x05 give
  // 0x0534, shown as 1332.
  const std::span<const std::uint8_t> block(d.Codes.FailDieMap);
  return Format("\r\nCurrent Device Good Block      : %d\r\n", platform::LoadLe16(block, 0)) +
         Format("FW Min. Require Good Block     : %d\r\n", platform::LoadLe16(block, 2)) +
         Format("Current Device Later Bad Block : %d\r\n", platform::LoadLe16(block, 4));
}

// The speed table is spaced wider than the die map: 32 entries per channel and 8 per CE, of which
// the first is shown. Channel 1, CE 2 is entry 48, and the highest index read is 120. A speed of 0
// is printed as dashes, not as a number.
std::string WriteSpeedTable(const ReportDetails& d) {
  std::string text = "\r\n\r\nProgram one SLC Block Speed for each CH/CE: \r\n";
  text += Format("Test Speed Requirement: %u MB/S\r\n\r\n", d.RequiredProgSpeed);
  text += "     CH0   CH1   CH2   CH3\r\n";
  for (int ce = 0; ce < 4; ++ce) {
    text += Format("CE%d  ", ce);
    for (int channel = 0; channel < 4; ++channel) {
      const std::uint32_t speed = d.ProgramSpeed[static_cast<std::size_t>(channel * 32 + ce * 8)];
      text += speed == 0 ? std::string("---   ") : Format("%03u   ", speed);
    }
    text += "\r\n";
  }
  return text;
}

// Two bit masks from the drive information decide which cells carry a result: byte 16 for the
// channels, byte 17 for the CEs, the same CE mask serving all channels. With masks 0x03 and 0x01,
// CH0 and CH1 of CE0 show a result and the other 14 cells a dash. The results are indexed like the
// speeds, 32 per channel and 8 per CE.
std::string ShallowEraseTable(const ReportDetails& d) {
  std::string text = "\r\n\r\nShallow Erase Fixed for each CH/CE: \r\n";
  text += "     CH0   CH1   CH2   CH3\r\n";
  const std::uint8_t channels = d.DriveInfo[16];
  const std::uint8_t ces = d.DriveInfo[17];
  for (int ce = 0; ce < 4; ++ce) {
    text += Format("CE%d  ", ce);
    for (int channel = 0; channel < 4; ++channel) {
      if (((channels >> channel) & 1) == 0 || ((ces >> ce) & 1) == 0) {
        text += " -    ";
        continue;
      }
      const std::uint8_t result = d.ShallowEraseMap[static_cast<std::size_t>(channel * 32 + ce * 8)];
      // Any value other than 1 or 2 falls to X, zero included, so a die whose entry was never
      // filled reads as not fixed.
      text += result == 2 ? " N    " : result == 1 ? " O    " : " X    ";
    }
    text += "\r\n";
  }
  text += "\r\nN : Read Fail\r\nO : Fixed\r\nX : Not Fixed\r\n";
  return text;
}

std::string DifferentGradeTable(const ReportDetails& d) {
  // Flash maker 0x89 keeps a one-byte grade; the others a five-byte grade id.
  const bool shortForm = d.DriveInfo[240] == 0x89;
  // The title line must match the cell width chosen by the maker byte: 5 characters per channel in
  // the short form, 14 in the long one (ten hex digits and four blanks).
  std::string text = "\r\n\r\nDifferent Grade Die: \r\n";
  text += shortForm ? "     CH0  CH1  CH2  CH3\r\n" : "     CH0           CH1           CH2           CH3\r\n";
  for (int ce = 0; ce < 4; ++ce) {
    text += Format("CE%d  ", ce);
    for (int channel = 0; channel < 4; ++channel) {
      // An entry takes 16 bytes, four per channel: channel 3, CE 3 starts at 240 and at most its
      // first five bytes are read. Two letters X at the start mark an entry without a grade, which
      // is shown as dashes.
      const std::uint8_t* e = &d.GradeTable[static_cast<std::size_t>(channel * 64 + ce * 16)];
      const bool unused = e[0] == 'X' && e[1] == 'X';
      if (shortForm)
        text += unused ? std::string("--   ") : Format("%02d   ", e[0] + 46);
      else
        text += unused ? std::string("--            ")
                       : Format("%.2X%.2X%.2X%.2X%.2X    ", e[0], e[1], e[2], e[3], e[4]);
    }
    text += "\r\n";
  }
  return text;
}

// One detail line of the library's reason: "(0x%.2X) : text\r\n".
std::string Framed(std::uint8_t reason, std::string_view text) {
  return Format("(0x%.2X) : ", static_cast<unsigned>(reason)) + std::string(text) + "\r\n";
}
// Keeps a reason that no table lists visible by its number, so the operator can still report it.
std::string Fallback(std::uint8_t reason) { return Framed(reason, "Unknown Fail"); }

// The library reason texts of one failed call, and the tables that follow them.
std::string DllDetail(const ReportDetails& d) {
  const std::uint8_t r = d.Codes.DllStatus1;
  // Looks the reason up in one call's own table. Reason numbers are not shared between calls: 2 is
  // a drive information failure under call 0x01 but a missing RDT block under 0x0E. A reason that
  // is not listed ends in Fallback.
  auto pick = [r](std::initializer_list<std::pair<int, const char*>> texts) {
    for (const auto& [reason, text] : texts)
      if (reason == r) return Framed(r, text);
    return Fallback(r);
  };
  switch (d.Codes.DllApi) {
    case 0x01: return pick({{2, "Issue Read Drive Info Vendor Command Fail"}});
    // These calls have no reason texts; the line naming the failed call is followed by an empty
    // line.
    case 0x02:
    case 0x04:
    case 0x0C:
    case 0x10:
    case 0x1C: return "\r\n";
    case 0x05:
      return pick({{1, "GPIO Toggle Pin Error"}, {2, "GPIO Reliable Pin Error"}, {3, "Check GPIO Setting Vendor Command Fail"}});
    case 0x06: return pick({{1, "Test SRAM Vendor Command Fail"}, {2, "SRAM Test has Error"}});
    // The die map follows for reason 0x12 alone, the flash ID mismatch.
    case 0x07: {
      std::string text = pick({{3, "Dll Not Support the Nand Now, Please inform the DLL RD"},
                               {0x0A, "Read Flash ID Vendor Command Fail"},
                               {0x0B, "Vendor Command Flow Fail when Read Connectivity Test"},
                               {0x12, "Flash ID is Different with Flash Database"}});
      if (r == 0x12) text += DieMapTable(d.Codes.FailDieMap);
      return text;
    }
    // Reasons 0x0D and 0x10 are written out here because their layout differs from Framed: no
    // blank after the colon in the first, a second line without a closing line break in the other.
    // The die map follows for the two reasons that compare dies or CE locations, 0x0C and 0x0D.
    case 0x08: {
      std::string text;
      if (r == 0x0D)
        text = Format("(0x%.2X) :CE Location per CH is different\r\n", static_cast<unsigned>(r));
      else if (r == 0x10)
        text = Format("(0x%.2X) : The Number of CH or CE is Zero\r\nPlease Check Flash ID CH/CE Map", static_cast<unsigned>(r));
      else
        text = pick({{0x0C, "Die Numbers per CE is different with Flash Database"},
                     {0x0E, "CE Map Mismatch Setting"},
                     {0x0F, "CH Map Mismatch Setting"}});
      if (r == 0x0C || r == 0x0D) text += DieMapTable(d.Codes.FailDieMap);
      return text;
    }
    // Reason 0 is a real entry in this table, so a status byte of zero still names a cause here.
    // Reasons 1 and 2 share one text, and the printed number tells them apart.
    case 0x09:
      return pick({{0, "SLC Block Over Bound"},
                   {1, "Calculate SLC Bank Error"},
                   {2, "Calculate SLC Bank Error"},
                   {3, "Get FlashType Error, FalshType is 0. Need to Add Support"},
                   {0x27, "It's not TLC Flash"},
                   {0x28, "Parameter Table is not Correctness"}});
    case 0x0A: return pick({{1, "Set Card Mode Vendor Command Fail"}});
    // The reason byte is not shown for this call; the operator gets the same advice whatever it
    // holds.
    case 0x0B:
      return "\r\n\r\nNotice:Controller issue, need to remount controller or send back to QRV analyze\r\n";
    // The die map is appended for every reason, also for one that ends as "Unknown Fail".
    case 0x0D:
      return pick({{1, "No Good Window for Read"},
                   {2, "No Good Window for Program"},
                   {3, "Program All Fail in Training Read Procedure"},
                   {4, "Read All Fail in Training Read Procedure"},
                   {5, "Program All Fail in Training Program Procedure"},
                   {6, "Read All Fail in Training Program Procedure"},
                   {7, "High Program High Read Fail"}}) +
             DieMapTable(d.Codes.FailDieMap);
    case 0x0E:
      return pick({{1, "Seed Table Error"},
                   {2, "Cannot Find RDT Block"},
                   {3, "Read RDT Result Vendor Command Fail"},
                   {4, "Read Ram Fail in Step1"},
                   {5, "Read Ram Fail in Step2"},
                   {6, "Read Ram Fail in Step3"},
                   {7, "Read Ram Fail in Step4"}});
    case 0x0F: {
      std::string text = pick({{1, "Erase Nand Timeout"},
                               {2, "Erase Block Erase Block Over"},
                               {3, "Erase Block Address Error"},
                               {4, "Nand Erase Command Fail"},
                               {5, "Write Backup Error"},
                               {6, "Write Last SLC Map Error"}});
      // The range check must cover exactly the reasons listed above. One outside it, such as 7,
      // gives an empty line instead of the "Unknown Fail" that pick would return, so a new entry
      // needs the range widened as well.
      return (r >= 1 && r <= 6) ? text : std::string("\r\n");
    }
    case 0x11: return pick({{1, "Cann't Find Any Bad Block"}});
    case 0x12:
      return pick({{1, "Nand Flash Time When Read"},
                   {2, "Block Address is Overflow"},
                   {3, "Block Address is Error"},
                   {4, "Maybe is SRAM problem, Please Check TSB SRAM"},
                   {5, "FBlock Number Per Die By Plane > Max FBlock Number"}});
    case 0x13: return pick({{1, "System Block is Over Range"}, {2, "First Block is Different"}});
    case 0x14:
      return pick({{1, "Diff Address Table Error Number Over Bound"},
                   {2, "Different ReMapping Fail"},
                   {3, "Phy Block Over Bound Fail, > Total FBlock"},
                   {4, "Build Type2 Fail: Type2 is not Align"},
                   {5, "Build Type2 Fail: Remain Good Plane is Over FBlock"},
                   {6, "Type2 Number is Over Bound"},
                   {7, "Diffent Address Table Error Number of Bit Map is Over Bound"},
                   {8, "Type2 Bit Counts is Over Bound"},
                   {9, "Diffent Address Table Error Number of RT Pool is Over Bound"}});
    // For this call the die bytes hold block counts, so GoodBlockCounts reads them and no die map
    // is drawn; both block tables follow for any reason. Reason 2 is written out because its text
    // takes two lines: the nine blanks of the second line match the width of "(0x02) : ".
    case 0x15: {
      std::string text;
      if (r == 2)
        text = Format("(0x%.2X) : (Sector Per FBlock * MaxDataFBlock) < Total Data Sector\r\n"
                      "         Disk Size is not Enough to Meet the Required Capacity",
                      static_cast<unsigned>(r));
      else
        text = pick({{1, "Too much Bad Block"},
                     {3, "Total Good Block Counts < Minimum required Good Block Counts"},
                     {4, "Used FBlock != Total FBlock"},
                     {5, "Spare Ratio is Zero"}});
      return text + GoodBlockCounts(d) + PhysicalBlockTable(d);
    }
    case 0x16:
      return pick({{1, "Erase Block Flow has Fail"}, {2, "Program Block Flow has Fail"}, {3, "ISP Check Sum Fail"}});
    // The reasons of this call are hexadecimal and jump from 0x19 to 0x20, so 0x1A to 0x1F come
    // out as "Unknown Fail".
    case 0x17:
      return pick({{0x17, "Get Total Plane of BootIspExt Fail"},
                   {0x18, "Get Total Plane of BootIsp Retry Fail"},
                   {0x19, "Get Total Plane of BootIsp Fail"},
                   {0x20, "Get Total Plane of SeedTable Fail"},
                   {0x21, "Get Total Plane of Parameter Table Fail"},
                   {0x22, "Get Total Plane of Org Bad Block Status Table Fail"},
                   {0x23, "Get Total Plane of Bad Block Bit Map Table Fail"},
                   {0x24, "Get Total Plane of Total Diff Address Table Fail"},
                   {0x25, "Get Total Plane of ISP Block Fail"},
                   {0x26, "Diffent Address Table Error Number of RT Pool is Over Bound"},
                   {0x27, "Get Total Plane of Option Rom Fail"},
                   {0x28, "Get Total Plane of RDT Result Fail"},
                   {0x29, "Data is Over Flow"}});
    case 0x18:
      return pick({{0x26, "Parameter Table Doesn't Exist"},
                   {0x27, "Fill PS4 Info Bank Fail, it's Ombrivane.dll will not match ISP bin issue"}});
    // Reason 0 is a listed cause here too. Reasons 3 and 4 have the same text and differ by the
    // printed number alone.
    case 0x19:
      return pick({{0, "Erase Block(Info) Fail"},
                   {1, "Program Flash Page Fail"},
                   {2, "Read Info Block and Compare Mismatch"},
                   {3, "Erase Block(Index) Fail"},
                   {4, "Erase Block(Index) Fail"},
                   {5, "CompareISPCSErrNumForDifferent"},
                   {6, "ECC Fail"},
                   {7, "Vendor Command when Read Fail"},
                   {8, "Get Checksum Vendor Command Fail"},
                   {9, "Checksum is Mismatch"}});
    case 0x1A:
      return pick({{1, "Erase Block Vendor Command Fail"},
                   {2, "Program Flash Page Vendor Command Fail"},
                   {3, "Read MpInfo Back and Compare is MisMatch"}});
    case 0x1B: return pick({{2, "Issue Reset CPU Vendor Command Fail"}});
    case 0x1D: return pick({{1, "Issue Read Drive Info Vendor Command Fail"}});
    // Adds nothing, so the description ends with the line that names the failed call.
    case 0x1E: return {};
    case 0x1F: return pick({{2, "Read Drive Info Vendor Command Fail"}});
    case 0x20: return pick({{1, "Parameter Table is Lost but uDumpSysBlockSucsFlag bit0 is High"}});
    case 0x21:
      return pick({{8, "Vendor Command Get Info Block Checksum Fail"}, {9, "Info Block Checksum is Different"}});
    // The shallow erase results follow for reasons 2 and 3; after a failed vendor command (reason
    // 1) they are left out.
    case 0x23: {
      std::string text = pick({{1, "Shallow Erase Fix Vendor Command Fail"},
                               {2, "Mixed Different Flash Fail"},
                               {3, "Page Read Fail"}});
      if (r == 2 || r == 3) text += ShallowEraseTable(d);
      return text;
    }
    // BuildFailDescription does not get here, because HasDllDetail admits just the codes that have
    // a case above.
    default: return {};
  }
}

// Calls with a reason table; the other codes show the banner alone.
bool HasDllDetail(std::uint8_t dllApi) {
  // Has to agree with the cases of DllDetail: a case added there stays without effect until its
  // code is admitted here. 0x03, 0x22 and everything above 0x23 are left out.
  return (dllApi >= 0x01 && dllApi <= 0x21 && dllApi != 0x03) || dllApi == 0x23;
}

}  // namespace

// Builds the text from the general to the particular: the procedure, the sub error with the table
// that explains it, then the library's part. With DllApi 0x0E and second status byte 2, that part
// names the call after "(0x0E) : " and then reads "(0x02) : Cannot Find RDT Block".
std::string BuildFailDescription(const ReportDetails& d) {
  const PortCodes& c = d.Codes;
  std::string text = MajorReportLine(c.MajorProcedure);
  text += SubErrorReportLine(c.SubError);
  // Sub errors without a table of their own add nothing here; their line above is all they show.
  switch (c.SubError) {
    case 0x21: text += "\r\nRDT Fail Description:" + production::RDTFailBitNames(c.RDTFailBits); break;
    case 0x33: text += WriteSpeedTable(d); break;
    case 0x39: text += DifferentGradeTable(d); break;
    default: break;
  }
  // The check-same-grade run reports its grade table whatever its failure code.
  if (c.MajorProcedure == kMajorCheckB1xSameGrade) text += DifferentGradeTable(d);
  // A zero call code means there is no library call to blame, so even the banner is dropped.
  if (c.DllApi != 0) {
    text += "\r\n\r\n========   DLL Error Description   ========\r\n";
    if (HasDllDetail(c.DllApi)) {
      text += Format("(0x%.2X) : ", static_cast<unsigned>(c.DllApi));
      // Call 0x23 gets its name here instead of from DllEntryName.
      text += std::string(c.DllApi == 0x23 ? "_QrvPtestShallowEraseFix" : DllEntryName(c.DllApi));
      text += " Report Fail\r\n";
      text += DllDetail(d);
    }
  }
  return text;
}

// Does not look at the result or the error codes, so the caller has to choose it for a passed
// port. The good block lines come from the die bytes, which must still hold the disk-capacity
// counts and not a die map.
std::string BuildPassDescription(const ReportDetails& d) {
  std::string text = Format("Total Pretest Bad (FBlock) : %d\r\n", d.PretestBadCount);
  text += Format("Total Spare FBlock         : %d\r\n\r\n", d.SpareCount);
  text += GoodBlockCounts(d) + PhysicalBlockTable(d);
  return text;
}

}  // namespace vorlane::production
