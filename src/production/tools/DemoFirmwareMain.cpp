// Writes the demo station's firmware, tables and flash database into a station folder:
//   vorlane_demo_firmware <station folder>
// The files are our own synthetic set (see production/images/DemoFirmware.h).

#include <cstdio>
#include <filesystem>

#include "production/images/DemoFirmware.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <station folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  if (!std::filesystem::is_directory(folder)) {
    std::fprintf(stderr, "not a folder: %s\n", argv[1]);
    return 2;
  }
  if (!vorlane::production::WriteDemoFirmwareFiles(folder)) {
    std::fprintf(stderr, "could not write the demo firmware into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
