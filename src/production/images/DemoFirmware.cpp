/*
 * Fills a program folder with patterned files that the image loading can read.
 * WriteDemoFirmwareFiles sends each chosen folder through WriteFolder, then writes the files that
 * belong to no folder, all through one Writer. Firmware images start as Filler, and PutText
 * patches version texts in at the offsets where LoadFirmwareAndTables reads them, so both sides
 * have to change together. DemoFlashParts, FolderTag and FirmwareFolderRelative are tied by
 * position: entry n of each belongs to folder n. A failed write does not stop the run; the Writer
 * remembers it for the final result.
 */
#include "production/images/DemoFirmware.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <system_error>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "production/images/FirmwareImageSet.h"

namespace vorlane::production {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Filler that differs by file, so a test can tell which file's bytes landed where.
Bytes Filler(std::size_t length, std::uint8_t salt) {
  Bytes bytes(length);
  // The factor 7 is odd, so 256 bytes in a row within one 4096-byte page take 256 different
  // values, and the page number shifts the pattern by one. With salt 0x40, byte 0 is 0x40, byte 1
  // is 0x47 and byte 4096 is 0x41, as 4096 * 7 is a multiple of 256.
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + salt + (i >> 12)) & 0xFF);
  return bytes;
}

void PutText(Bytes& bytes, std::size_t at, std::string_view text) {
  // Text that would run past the end is left out whole, so a length option too small for its
  // version text gives a file without one. No terminator is added.
  if (at + text.size() <= bytes.size()) std::memcpy(bytes.data() + at, text.data(), text.size());
}

// The folder tag that names a folder's version texts.
const char* FolderTag(int folder) {
  // The order is that of the folder indexes in FirmwareFolderRelative.
  static const char* const tags[] = {"B16", "B17", "KXB2", "KXB3", "TSB2", "TSB3", "TSB4",
                                     "HYV3", "HYV4", "SSV4", "N18", "B16V", "SLCM"};
  return folder >= 0 && folder <= 12 ? tags[folder] : "NONE";
}

class Writer {
 public:
  explicit Writer(std::filesystem::path base) : base_(std::move(base)) {}
  void Write(std::string_view relative, const Bytes& bytes) {
    const std::filesystem::path path = platform::JoinPath(base_, relative);
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    // The write stands before ok_ in the condition: after a failure the remaining files are still
    // written, yet ok_ cannot become true again. A folder that could not be created shows up here
    // as a failed write.
    ok_ = platform::WriteBinaryFile(path, bytes.data(), bytes.size()) == 1 && ok_;
  }
  void WriteText(std::string_view relative, std::string_view text) { Write(relative, Bytes(text.begin(), text.end())); }
  bool Ok() const { return ok_; }

 private:
  std::filesystem::path base_;
  bool ok_ = true;
};

// The last blank field ends at 0x128 + 40 = 0x150, so kLightSwitchBlockSize must not be smaller
// than that.
Bytes LightSwitchBlock(std::uint8_t salt) {
  Bytes block = Filler(kLightSwitchBlockSize, salt);
  // Identity fields the run overwrites, blank in the template.
  std::fill_n(block.begin() + 0x008, 8, ' ');
  std::fill_n(block.begin() + 0x10C, 20, ' ');
  std::fill_n(block.begin() + 0x128, 40, ' ');
  return block;
}

void WriteFolder(Writer& out, int folder, const DemoFirmwareOptions& options) {
  const std::string dir = FirmwareFolderRelative(folder);
  // The files of a folder use this salt and the six above it: folder 3 has 0x43 for core0, 0x45
  // for core1 and 0x49 for MPISP5150_KX.bin.
  const auto salt = static_cast<std::uint8_t>(0x40 + folder);
  Bytes core0 = Filler(options.core0Length, salt);
  PutText(core0, kCore0VersionOffset, DemoIspVersion(folder, 'N'));
  // The option block at each edition's place in core0, where the core is long enough.
  for (std::size_t at : {std::size_t{0x90000}, std::size_t{0xB0000}, std::size_t{0xE0000}})
    if (at + kLightSwitchBlockSize <= core0.size()) {
      // The default core0 of 0x91000 bytes gets the block at 0x90000 and skips the other two
      // places. The salt differs by one from that of the folder's LightSwitch5150.bin, so a test
      // can tell which of the two blocks was loaded.
      const Bytes block = LightSwitchBlock(static_cast<std::uint8_t>(salt + 1));
      std::copy(block.begin(), block.end(), core0.begin() + static_cast<std::ptrdiff_t>(at));
    }
  Bytes core1 = Filler(options.core1Length, static_cast<std::uint8_t>(salt + 2));
  // The Sandisk BiCS3 image reserves the room of its retry table.
  if (folder == 3) PutText(core1, kRetryTableMarkerOffset, kRetryTableMarker);
  Bytes rdtCore0 = Filler(options.rdtCore0Length, static_cast<std::uint8_t>(salt + 3));
  PutText(rdtCore0, kCore0VersionOffset, DemoIspVersion(folder, 'R'));
  const Bytes rdtCore1 = Filler(options.core1Length, static_cast<std::uint8_t>(salt + 4));
  Bytes a2 = Filler(options.a2Length, static_cast<std::uint8_t>(salt + 5));
  PutText(a2, kCore0VersionOffset, DemoIspVersion(folder, 'A'));
  out.Write(dir + "ISP5150QE_core0.bin", core0);
  out.Write(dir + "ISP5150QE_core1.bin", core1);
  out.Write(dir + "ISP5150QE_RDT_core0.bin", rdtCore0);
  out.Write(dir + "ISP5150QE_RDT_core1.bin", rdtCore1);
  out.Write(dir + "ISP5150QE_core0_A2.bin", a2);
  // CopyLightSwitchByFlashFolder takes folders 0 to 11 only, so the SLC mode folder needs no such
  // file.
  if (folder != kSlcModeFolderIndex) out.Write(dir + "LightSwitch5150.bin", LightSwitchBlock(salt));
  // The same range as in CopyKXFirmwareFiles, which looks for the file in these folders alone.
  if (folder >= 2 && folder <= 6) {
    Bytes kx = Filler(8192, static_cast<std::uint8_t>(salt + 6));
    PutText(kx, kx.size() - 16, "DM-MPISPKX-1.001");
    out.Write(dir + "MPISP5150_KX.bin", kx);
  }
}

}  // namespace

const std::vector<DemoFlashPart>& DemoFlashParts() {
  static const std::vector<DemoFlashPart> parts = {
      {"B16 512Gbit TLC", "2C C3 08 32 E6 00"},
      {"B17 512Gbit TLC", "2C C3 08 32 E7 00"},
      {"Sandisk bics2 256Gbit TLC", "45 3C 98 B3 76 71"},
      {"Sandisk bics3 512Gbit TLC", "45 48 99 B3 7A 72"},
      {"Toshiba bics2 256Gbit TLC", "98 3C 98 B3 76 71"},
      {"Toshiba bics3 256Gbit TLC", "98 3C 99 B3 7A 72"},
      {"Toshiba 256Gbit bics4 TLC", "98 3C 98 B3 76 F2"},
      {"Hynix V3 256Gbit TLC", "AD 3A 14 03 08 50"},
      {"Hynix V4 512Gbit TLC", "AD 5C 28 AB 08 50"},
      {"Samsung V4 256Gbit TLC", "EC 3C A4 93 7E 50"},
      {"N18 1Tbit QLC", "89 D4 0C 32 AA 00"},
      {"B16 (1V8) 512Gbit TLC", "2C C3 08 32 E6 01"},
  };
  return parts;
}

// %-4.4s pads or cuts the tag to four characters, which keeps the kind at a fixed place: folder 0
// with 'N' gives "DB16 N01-ISP5150", folder 2 with 'R' gives "DKXB2R01-ISP5150".
std::string DemoIspVersion(int folder, char kind) {
  // Eight characters of revision, then eight of product: 16 in all.
  return platform::Format("D%-4.4s%c01-ISP5150", FolderTag(folder), kind).substr(0, 16);
}

std::string DemoFlashDatabase() {
  std::string text = "[VX5150QE-DataBase-Demo-0001]\r\n";
  const auto& parts = DemoFlashParts();
  for (std::size_t i = 0; i < parts.size(); ++i) text += platform::Format("A%zu=%s\r\n", i, parts[i].name);
  text += platform::Format("A%zu=[END]\r\n", parts.size());
  // Tokens 6 to 68 by their base in the database: hexadecimal or decimal.
  const std::set<int> decimal = {6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 19, 21, 28, 29, 30, 31, 32, 33, 34, 39, 40, 41, 46, 47, 48};
  for (std::size_t p = 0; p < parts.size(); ++p) {
    // The six ID bytes are tokens 0 to 5, so the loop goes on at 6 and an entry has 69 tokens.
    std::string entry = parts[p].id;
    for (int i = 6; i <= 68; ++i) {
      // Token 8 of part 0 is 24 and is written in decimal as 24; token 13 is 39 and is written in
      // hexadecimal as 27.
      int value = (i * 3 + static_cast<int>(p)) % 64;
      if (i == 38) value = 0x10;                       // bit 4: a feature the table builder reads
      if (i == 40) value = p == 1 ? 3 : 0;             // the interface generation
      if (i >= 42 && i <= 45) value = 0x11 * (i - 41);  // pad driving values
      if (i == 54) value = 0x05;                       // automatic driving and Schmitt window
      if (i == 68) value = 0x21;                       // flash and controller ODT
      entry += decimal.count(i) != 0 ? platform::Format(" %d", value) : platform::Format(" %02X", value);
    }
    text += platform::Format("%s=%s\r\n", parts[p].name, entry.c_str());
  }
  return text;
}

bool WriteDemoFirmwareFiles(const std::filesystem::path& programFolder, const DemoFirmwareOptions& options) {
  Writer out(programFolder);
  std::vector<int> folders = options.folders;
  // A caller that names both 0 and 11 has them write the same paths, and the later one in the list
  // stays.
  if (folders.empty())
    for (int f = 0; f <= 12; ++f)
      if (f != 11) folders.push_back(f);  // folder 11 shares Firmware/B16 with folder 0
  for (int folder : folders) WriteFolder(out, folder, options);

  Bytes mpisp = Filler(8192, 0x10);
  // The loader takes the end of this file as its version: with 8192 bytes the text starts at 8176.
  PutText(mpisp, mpisp.size() - 16, kDemoMpispVersion);
  out.Write("Firmware\\MPISP5150.bin", mpisp);
  out.Write("Firmware\\BootISP5150.bin", Filler(4096, 0x11));
  Bytes bootA1 = Filler(options.bootA1Length, 0x12);
  // The boot versions are read 16 bytes in, so a boot image needs at least 32 bytes to carry one.
  PutText(bootA1, 16, kDemoBootA1Version);
  out.Write("Firmware\\BootISP5150A1.bin", bootA1);
  Bytes bootA2 = Filler(options.bootA2Length, 0x13);
  PutText(bootA2, 16, kDemoBootA2Version);
  out.Write("Firmware\\BootISP5150A2.bin", bootA2);
  Bytes mpInfo = Filler(kMPInfoTemplateSize, 0x14);
  PutText(mpInfo, 0, "MPINFO-DEMO");
  out.Write("Firmware\\MPINFO.bin", mpInfo);
  out.Write("Firmware\\LightSwitch5150.bin", LightSwitchBlock(0x15));
  out.Write("Firmware\\SPI5150QE.bin", Filler(4096, 0x16));

  // The template's words carry their own index, so a word the builder leaves is visible.
  Bytes table(kDriveSettingTableFileSize);
  for (std::size_t w = 0; w < table.size() / 4; ++w) {
    // Word 5 becomes 0xD5000005 and lies in the file as 05 00 00 D5, low byte first, the order in
    // which the table builder loads words.
    const std::uint32_t value = 0xD5000000u | static_cast<std::uint32_t>(w);
    for (int b = 0; b < 4; ++b) table[w * 4 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(value >> (8 * b));
  }
  out.Write("DriveSetting\\DriveSettingTable.bin", table);
  out.Write("Tables\\SeedTable2304.bin", Filler(2304, 0x20));
  out.Write("Tables\\SeedTable1536.bin", Filler(1536, 0x21));
  out.Write("Tables\\I2CTable.bin", Filler(kI2CTableSize, 0x22));
  out.Write("Tables\\SNDKBics3_128GRetryTab.bin", Filler(kRetryTableSize, 0x23));
  out.Write("Tables\\SNDKBics3_256GRetryTab.bin", Filler(kRetryTableSize, 0x24));
  out.Write("Tables\\SNDKBics3_512GRetryTab.bin", Filler(kRetryTableSize, 0x25));
  out.WriteText("FlashDB\\Flash.Set", DemoFlashDatabase());
  return out.Ok();
}

}  // namespace vorlane::production
