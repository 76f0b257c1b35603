/*
 * Turns the RDT page's results into files: it settles the name each port's files carry, builds the
 * path of the text report, composes the report and writes it. The names from RDTFileSerials are
 * what RDTTextFilePath takes as its file serial. RDTPageText only joins strings that are already
 * formatted, so it neither computes nor checks a value. Nothing here keeps state between calls.
 */
#include "inspection/pages/RDTPageFiles.h"

#include <system_error>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "production/images/SerialNumbers.h"

namespace vorlane::inspection {
namespace {

constexpr const char* kCrLf = "\r\n";

// Left-aligned in `width` characters; a longer text is written whole.
std::string Padded(const std::string& text, std::size_t width) {
  std::string out = text;
  if (out.size() < width) out.resize(width, ' ');
  return out;
}

// The widths of the bad-block list's cells (caption first); the time-out cell is last
// and not padded.
constexpr std::array<std::size_t, 12> kBadCellWidths = {20, 7, 8, 7, 18, 18, 8, 6, 6, 7, 9, 8};

}  // namespace

std::string GetPortSerialNumber(std::string_view deviceLabel) {
  std::string serial = production::SerialFromDeviceLabel(deviceLabel);
  if (serial.size() > kPanelSerialLength) serial.resize(kPanelSerialLength);
  return serial;
}

// An absent serial gives an empty name, while a present but empty one gives the port's own name,
// such as Port3.
std::array<std::string, kRDTPagePorts> RDTFileSerials(
    const std::array<std::optional<std::string>, kRDTPagePorts>& serials) {
  std::array<std::string, kRDTPagePorts> base{}, names{};
  std::array<bool, kRDTPagePorts> own{};  // the name carries the port
  for (std::size_t p = 0; p < serials.size(); ++p) {
    if (!serials[p]) continue;
    base[p] = serials[p]->empty() ? std::string() : platform::SafePathComponent(*serials[p]);
    own[p] = base[p].empty();
  }
  auto nameOf = [&](std::size_t p) {
    if (!own[p]) return base[p];
    const std::string port = platform::Format("Port%d", static_cast<int>(p));
    return base[p].empty() ? port : base[p] + "_" + port;
  };
  // A port gives way while its plain name meets another port's name; names that carry
  // their port never meet, so this ends after at most one round per port.
  for (bool changed = true; changed;) {
    changed = false;
    // All names are taken before any comparison, so both sides of a clash give way in the same
    // round: ABC on ports 1 and 4 becomes ABC_Port1 and ABC_Port4. Another round is needed because
    // a new name can meet a plain one, as when port 2's serial is itself ABC_Port1; it then
    // becomes ABC_Port1_Port2.
    for (std::size_t p = 0; p < serials.size(); ++p) names[p] = serials[p] ? nameOf(p) : std::string();
    for (std::size_t p = 0; p < serials.size(); ++p) {
      if (!serials[p] || own[p]) continue;
      for (std::size_t q = 0; q < serials.size(); ++q)
        if (q != p && serials[q] && names[q] == names[p]) {
          own[p] = true;
          changed = true;
          break;
        }
    }
  }
  return names;
}

std::filesystem::path RDTTextFilePath(const std::filesystem::path& programFolder, std::string_view fileSerial,
                                      bool afterSort) {
  const std::string name = std::string(fileSerial) + (afterSort ? "_RDT_AfterSort.txt" : "_RDT.txt");
  return platform::JoinPath(programFolder, "RDT File") / platform::SafePathComponent(name);
}

std::string RDTPageText(const RDTPageTexts& page) {
  std::string out;
  auto line = [&out](const std::string& text) {
    out += text;
    out += kCrLf;
  };
  line("RDT Result ==> " + page.result);
  line("");
  line("RDT Error Code = " + page.errorCode);
  line("Total Run Time(H:M:S) = " + page.runTime);
  line("Total Fail Counts = " + page.totalFail);
  line("Erase Fail Counts = " + page.eraseFail);
  line("Program Fail Counts = " + page.programFail);
  line("Read Fail Counts = " + page.readFail);
  line("Highest Recoreded Temperature = " + page.maxTemperature);
  line("RDT Firmware Version = " + page.firmwareVersion);

  line("");
  line("========   RDT Setting   ========");
  for (const RDTPageTexts::Setting& s : page.settings) line(Padded(s.caption, 24) + ":" + s.value);
  line("=================================");

  line("");
  line("<<<   Bad Block Count Distribution   >>>");
  line("-------------------------------");
  line("        CH0   CH1   CH2   CH3");
  for (int ce = 0; ce < 4; ++ce) {
    // The counts lie channel by channel, four CEs each, while the text prints one line per CE: CH2
    // of CE1 is entry 2 * 4 + 1 = 9.
    auto count = [&](int channel) { return page.badCounts[static_cast<std::size_t>(channel * 4 + ce)]; };
    line(platform::Format("CE%d     ", ce) + count(0) + "   " + count(1) + "   " + count(2) + "   " + count(3));
  }

  line("");
  line("<<<   Bad Block Information   >>>");
  line(std::string(60, '-'));
  line("                    Seq    Loop    Mode    Block              Page        Max ECC    CH    CE    Lun    "
       "Plane     Temp    TimeOut");
  for (const auto& row : page.badRows) {
    std::string text;
    // A cell longer than its width is not cut, so it pushes the rest of its row to the right of
    // the caption line.
    for (std::size_t i = 0; i < kBadCellWidths.size(); ++i) text += Padded(row[i], kBadCellWidths[i]);
    text += row[12];
    line(text);
  }
  return out;
}

bool WriteRDTTextFile(const std::filesystem::path& file, const std::string& text) {
  std::error_code ec;
  // The error code overload keeps a failed directory creation from throwing; the result returned
  // rests on the write alone.
  std::filesystem::create_directories(file.parent_path(), ec);
  return platform::WriteBinaryFile(file, text.data(), text.size()) == 1;
}

}  // namespace vorlane::inspection
