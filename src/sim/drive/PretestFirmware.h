#pragma once

// The pretest side of a simulated VX5150QE controller: the firmware that answers the
// pretest command set of our pretest library (src/vendor/PretestCommands.h documents the
// commands and their layouts). NvmeDrive owns one per drive and hands it every vendor
// command whose sub-code lies in A0h-BFh, whatever the route; it runs under the drive's
// lock. What it needs of the rest of the drive comes in Facts, and what it asks of the
// rest of the drive goes back as the outcome's Effect:
//   Restart          the controller restarts (Reset): it runs the production firmware
//                    when one is stored, else the ROM code
//   Format           Format NVM of the namespace in `nsid` (FormatNamespace)
//   FirmwareErased   an erase reached the system blocks: the stored production firmware
//                    is gone, so the next start runs the ROM code
//
// The flash model, repeatable per drive serial (an FNV-1a digest of the serial seeds it):
//   - the geometry of the drive (VendorFirmware.h): 4 channels, its CE count, 4 planes,
//     its F-blocks, 768 pages of 16 KiB; a die is one CE of one channel;
//   - 12 factory bad blocks (the drive information's factory count) at seeded places,
//     which the factory-bad scan finds; 0 to 3 blocks that fail their erase, which the
//     erase scan finds; 0 to 2 blocks that fail their program, which went bad in use and
//     stand in the runtime-bad area (kBadProgram); a test can add more blocks gone bad
//     in use (kBadRuntime). An erase of an erase-failing block, or a page program into a
//     program-failing one, ends with SCT 7 / C4h. None of these lie in the system blocks;
//   - the first kSystemFBlocks F-blocks are the system blocks;
//   - RAM of kRamBytes from kRamBase, zero until written; pages read 0xFF until written,
//     and again after their block is erased;
//   - the stored information block, SPI ROM (0xFF until programmed), different-address
//     table and capacity record; the production firmware image last stored (its first
//     0x48000 bytes are the ISP block); the RDT report area, empty (no "RDT@") until the
//     reliability-test firmware has run (NvmeDrive: a drive described in RDT mode, or
//     one whose RDT firmware is activated) or a test gives the drive a report. A report
//     of the model (MakeRdtReport) is finished and passed and lists every erase- and
//     program-failing block. While the MP information asks to keep the report (byte
//     0x1010, Facts::keepRdtReport), the system blocks hold it at kSystemRdtReportAt;
//   - per-die program times of one SLC block (120,000-199,999 us, or one time for all),
//     grades (one seeded value for every die, or another for the last die; 16 bytes a die,
//     8 for a flash of maker 89h), adjustment data (status byte 0 per die, then seeded
//     values).
//   - the drive information's pretest bad count (PretestBadBlocks): the factory count
//     until an information block is stored, then every bad block the model holds.
// Durations on the clock in force: each scan 20 ms, a reset 100 ms, every other command
// none.

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/VendorEntries.h"
#include "sim/drive/NvmeStatus.h"
#include "sim/drive/VendorFirmware.h"

namespace vorlane::sim {

// What a drive description changes in the model (StationDescription.h): a flash whose
// last die answers another grade, one program time for every die (0: the seeded times), a
// ROM code that carries its tag from the start.
struct PretestTraits {
  bool mixedGrades = false;
  std::uint32_t programTimeUs = 0;
  bool romTagged = false;
  static PretestTraits Of(const DeviceDescription& description) {
    return {description.mixedGrades, description.programTimeUs, description.romTagged};
  }
};

class PretestFirmware {
 public:
  static constexpr std::uint32_t kSystemFBlocks = 20;
  static constexpr std::uint32_t kOriginalBadBlocks = VendorFirmware::kFactoryBadBlocks;
  static constexpr std::uint32_t kScanMs = 20;
  static constexpr std::uint32_t kResetMs = VendorFirmware::kSwitchMs;

  struct Facts {
    RunMode mode = RunMode::Rom;
    bool productionStored = false;     // the active slot holds a production firmware
    std::array<std::uint8_t, 8> flashId{};
    bool keepRdtReport = false;        // the MP information asks to keep the RDT report
  };
  enum class Effect { None, Restart, Format, FirmwareErased };
  struct Outcome {
    std::uint16_t status = nvme_status::kSuccess;
    std::vector<std::uint8_t> dataIn;
    std::uint32_t busyMs = 0;
    Effect effect = Effect::None;
    std::uint32_t nsid = 0;  // Format
  };
  // A block on one die and plane.
  struct Block {
    std::uint32_t fblock = 0, channel = 0, ce = 0, plane = 0;
    bool operator==(const Block&) const = default;
  };

  PretestFirmware(std::string_view serial, const FlashGeometry& geometry, const PretestTraits& traits = {});

  // Whether a vendor command (64-byte submission entry) belongs to the pretest set.
  static bool Handles(std::span<const std::uint8_t> command);

  // Runs one command of the pretest set (64-byte submission entry).
  Outcome Execute(std::span<const std::uint8_t> command, std::span<const std::uint8_t> dataOut, const Facts& facts);

  // The model, for tests and tools.
  const std::vector<Block>& OriginalBad() const { return originalBad_; }
  const std::vector<Block>& EraseBad() const { return eraseBad_; }
  const std::vector<Block>& ProgramBad() const { return programBad_; }
  const std::vector<Block>& RuntimeBad() const { return runtimeBad_; }
  void AddRuntimeBad(const Block& block) { runtimeBad_.push_back(block); }
  // A report in the RDT report layout; an empty one takes the report away.
  void SetRdtReport(std::vector<std::uint8_t> report) { rdtReport_ = std::move(report); }
  const std::vector<std::uint8_t>& RdtReport() const { return rdtReport_; }
  // The report a finished, passed reliability test of this flash leaves (kRdtReportBytes).
  std::vector<std::uint8_t> MakeRdtReport() const;
  // The production firmware image last stored, and the SPI ROM.
  void StoreProductionImage(std::span<const std::uint8_t> image) { productionImage_.assign(image.begin(), image.end()); }
  const std::vector<std::uint8_t>& ProductionImage() const { return productionImage_; }
  const std::vector<std::uint8_t>& SpiRom() const { return spiRom_; }
  std::uint32_t PretestBadBlocks() const;
  const std::array<std::uint32_t, 128>& ProgramTimes() const { return programTimes_; }
  const std::vector<std::uint8_t>& InfoBlock() const { return infoBlock_; }
  const std::vector<std::uint8_t>& ParameterTable() const { return parameters_; }
  bool PmicLoaded() const { return pmicLoaded_; }
  bool RomTagged() const { return romTagged_; }
  std::uint64_t ClockSeconds() const { return clockSeconds_; }
  std::uint32_t ErasesServed() const { return erases_; }
  // How often the library began an entry on this drive (EntryBegin), by its name.
  std::uint32_t EntriesBegun(std::string_view entry) const;
  // Bytes [address, address + length) of the RAM; bytes outside the RAM read zero.
  std::vector<std::uint8_t> Ram(std::uint32_t address, std::uint32_t length) const;
  std::uint32_t FBlocks() const { return fblocks_; }
  std::uint32_t Ces() const { return ces_; }

 private:
  Outcome Read(std::uint32_t subCode, std::uint32_t length, std::uint32_t cdw13, std::uint32_t cdw14,
               std::uint32_t cdw15, const Facts& facts);
  Outcome Write(std::uint32_t subCode, std::span<const std::uint8_t> data, std::uint32_t cdw13, std::uint32_t cdw14,
                std::uint32_t cdw15);
  Outcome NonData(std::uint32_t subCode, std::uint32_t cdw13, std::uint32_t cdw14, std::uint32_t cdw15,
                  const Facts& facts);

  // Bytes [offset, offset + length) of an area.
  std::vector<std::uint8_t> AreaSlice(std::uint32_t area, std::uint64_t offset, std::uint32_t length,
                                      const Facts& facts) const;
  std::vector<std::uint8_t> Summary(const Facts& facts) const;
  std::vector<std::uint8_t> Geometry() const;
  std::vector<std::uint8_t> Connectivity(const Facts& facts) const;
  std::vector<std::uint8_t> RomInfo(const Facts& facts) const;
  void PlaceBlockStatus(std::vector<std::uint8_t>& out, std::uint64_t offset, const std::vector<Block>& blocks,
                        std::uint8_t flag) const;
  bool ValidBlock(std::uint32_t fblock, std::uint32_t address) const;
  static bool Holds(const std::vector<Block>& blocks, std::uint32_t fblock, std::uint32_t address);
  bool DieExists(std::uint32_t channel, std::uint32_t ce) const { return channel < channels_ && ce < ces_; }
  std::uint8_t AllChannels() const { return static_cast<std::uint8_t>((1u << channels_) - 1); }
  std::uint8_t AllCes() const { return static_cast<std::uint8_t>((1u << ces_) - 1); }
  std::uint32_t LaterBadFBlocks() const;

  std::uint32_t channels_, ces_, planes_, fblocks_, pagesPerBlock_, pageBytes_;
  std::vector<Block> originalBad_, eraseBad_, programBad_, runtimeBad_;
  std::uint64_t seed_ = 0;
  std::array<std::uint32_t, 128> programTimes_{};
  std::uint8_t grade_ = 0;
  bool mixedGrades_ = false;
  std::array<std::uint8_t, 16> adjustmentSeed_{};

  bool originalScanned_ = false;
  bool eraseScanned_ = false;
  bool romTagged_ = false;
  bool pmicLoaded_ = false;
  std::uint8_t channelMask_, ceMask_;
  std::vector<std::uint8_t> parameters_;  // the last parameter table, empty before one
  std::vector<std::uint8_t> cardMode_;
  std::uint64_t clockSeconds_ = 0;
  std::vector<std::uint8_t> infoBlock_;
  std::vector<std::uint8_t> spiRom_;
  std::vector<std::uint8_t> diffAddr_;
  std::vector<std::uint8_t> capacity_;
  std::vector<std::uint8_t> rdtReport_;
  std::vector<std::uint8_t> productionImage_;
  std::map<std::uint32_t, std::vector<std::uint8_t>> ram_;     // 4 KiB pages by number
  std::map<std::uint64_t, std::vector<std::uint8_t>> pages_;   // written flash pages
  std::uint32_t erases_ = 0;
  std::array<std::uint32_t, vendor::kPretestEntryCount> entriesBegun_{};
};

}  // namespace vorlane::sim
