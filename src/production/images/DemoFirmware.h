#pragma once

// A program folder's firmware, tables and flash database of our own making, for the demo
// station and the tests: files of the names, sizes and version-text offsets the image
// loading reads, with recognisable filler in place of firmware. Nothing in them runs on
// a drive; they let a production flow run on the simulated station.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::production {

struct DemoFlashPart {
  const char* name;  // the flash database name, which also chooses the firmware folder
  const char* id;    // six flash ID bytes as the database writes them
};
// The parts of the demo flash database, one per firmware folder 0 to 11.
const std::vector<DemoFlashPart>& DemoFlashParts();

struct DemoFirmwareOptions {
  // Firmware folders to fill (0 to 12); empty: all of them.
  std::vector<int> folders;
  std::size_t core0Length = 0x91000;  // holds the option block at 0x90000
  std::size_t core1Length = 0x20000;
  std::size_t rdtCore0Length = 0x10000;
  std::size_t a2Length = 0x91000;
  std::size_t bootA1Length = 4096;
  std::size_t bootA2Length = 6144;
};

// The version texts the demo files carry (16 characters each).
inline constexpr std::string_view kDemoMpispVersion = "DM-MPISP-1.00.01";
inline constexpr std::string_view kDemoBootA1Version = "DM-BOOTA1-1.0.01";
inline constexpr std::string_view kDemoBootA2Version = "DM-BOOTA2-1.0.01";
// The ISP version text of a folder's core0 (kind 'N' normal, 'R' RDT, 'A' A2); its first
// eight characters are the firmware revision.
std::string DemoIspVersion(int folder, char kind);
// The flash database text (FlashDB/Flash.Set).
std::string DemoFlashDatabase();

// Writes the files into `programFolder`, replacing existing ones: Firmware/*.bin and the
// part folders below it, Tables/, DriveSetting/DriveSettingTable.bin and FlashDB/Flash.Set.
// False when a file cannot be written.
bool WriteDemoFirmwareFiles(const std::filesystem::path& programFolder, const DemoFirmwareOptions& options = {});

}  // namespace vorlane::production
