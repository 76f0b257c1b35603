#pragma once

// The RDT page's files without its widgets: the serial number a port's panel label shows,
// the names that keep the ports' files apart, and the text form of the page.
//
// File names. A port's RDT files are named after the serial number its panel shows
// (GetPortSerialNumber), made one safe path component. Two ports must never write the
// same file, so the name of a port whose serial is empty, or equal (as a file name) to
// another listed port's, carries its port: "<serial>_Port<p>", or "Port<p>" for an empty
// serial, p counted from 0 as in every other per-port file. A serial that happens to
// read like such a name gives way in the same manner; the names stay apart because the
// digits after the last "Port" name the port.

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::inspection {

inline constexpr int kRDTPagePorts = 12;
// The serial number of a panel label holds at most this many characters.
inline constexpr std::size_t kPanelSerialLength = 20;

// `GetPortSerialNumber`: the text after the first "SN:" of the port's label, or without
// one the label from its third character on (nothing for a shorter label), at most 20
// characters.
std::string GetPortSerialNumber(std::string_view deviceLabel);

// The file names of the listed ports (a port without a drive is nullopt): each the safe
// form of its serial, made distinct as the header says.
std::array<std::string, kRDTPagePorts> RDTFileSerials(
    const std::array<std::optional<std::string>, kRDTPagePorts>& serials);

// <program folder>/RDT File/<name>_RDT.txt, or <name>_RDT_AfterSort.txt after a sort.
std::filesystem::path RDTTextFilePath(const std::filesystem::path& programFolder, std::string_view fileSerial,
                                      bool afterSort);

// What the page shows, as its controls hold it.
struct RDTPageTexts {
  std::string result, errorCode, runTime, totalFail, eraseFail, programFail, readFail, maxTemperature,
      firmwareVersion;
  struct Setting {
    std::string caption, value;
  };
  std::vector<Setting> settings;
  // The bad-count edits at channel x 4 + CE.
  std::array<std::string, 16> badCounts;
  // The bad-block list: the caption, then the twelve cells.
  std::vector<std::array<std::string, 13>> badRows;
};

// The text file of the page, every line ending in CR LF.
std::string RDTPageText(const RDTPageTexts& page);

// Writes the text to the file, created anew (the folder too); false when it cannot be.
bool WriteRDTTextFile(const std::filesystem::path& file, const std::string& text);

}  // namespace vorlane::inspection
