/*
 * Answers the controller's pretest commands from a model of its flash, RAM and bad blocks that is
 * derived from the serial number. NvmeDrive::PretestCommand gathers facts about the drive and
 * calls Execute, which checks the command and passes it by opcode to Read, Write or NonData.
 * Writes and non-data commands change the model, and reads build their answers from its current
 * state. A non-empty infoBlock_ marks the drive as produced, and several areas show their content
 * only then. This side cannot reach the firmware slots or the namespace, so it returns an Effect
 * that PretestCommand carries out afterwards.
 */
#include "sim/drive/PretestFirmware.h"

#include <algorithm>

#include "platform/ByteOrder.h"
#include "platform/Layout.h"
#include "sim/drive/NvmeDrive.h"
#include "protocol/PretestCommands.h"

namespace vorlane::sim {
namespace {

namespace pt = vendor::pretest;
using platform::LoadLe32;
using platform::LoadLe64;
using platform::StoreLe16;
using platform::StoreLe32;
using platform::StoreLe64;
using platform::StoreText;

// Byte offsets in the 64-byte submission entry: command dword n starts at byte 4n, so CDW10 is at
// 40 and CDW15 at 60.
constexpr std::size_t kOpcode = 0, kCdw10 = 40, kCdw12 = 48, kCdw13 = 52, kCdw14 = 56, kCdw15 = 60;
constexpr platform::Field kEntryFields[] = {{kOpcode, 1}, {kCdw10, 4}, {kCdw12, 4},
                                            {kCdw13, 4},  {kCdw14, 4}, {kCdw15, 4}};
static_assert(platform::FieldsFill(kEntryFields, 64));
constexpr std::size_t kSector = 512;
constexpr std::size_t kRamPage = 4096;
// The adjustment area has room for 16 dies (4 channels by 4 CEs), which gives 288 bytes each.
constexpr std::size_t kAdjustmentPerDie = 4608 / 16;
constexpr std::uint32_t kMaxEraseFailures = 3;
constexpr std::uint32_t kMaxProgramFailures = 2;
constexpr std::uint32_t kProgramTimeFloorUs = 120000, kProgramTimeSpreadUs = 80000;
constexpr std::string_view kRomVersion = "VX5150 ROM 1.02";

// splitmix64: the drive's repeatable randomness.
class Seeded {
 public:
  // FNV-1a over the serial number gives the start state, so equal serials produce equal sequences
  // on every run.
  explicit Seeded(std::string_view serial) {
    std::uint64_t h = 14695981039346656037ull;
    for (char c : serial) h = (h ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
    state_ = h;
  }
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. For n = 0 it returns 0 and draws nothing, which avoids a division by zero
  // and leaves the sequence where it was.
  std::uint32_t Below(std::uint32_t n) { return n == 0 ? 0 : static_cast<std::uint32_t>(Next() % n); }

 private:
  std::uint64_t state_;
};

// Copies the part of a segment (placed at segmentAt in an area) that falls into the slice
// of the area that starts at sliceAt.
void Place(std::vector<std::uint8_t>& slice, std::uint64_t sliceAt, std::uint64_t segmentAt,
           std::span<const std::uint8_t> segment) {
  // The overlap is computed in area offsets and then shifted into each buffer. A 512-byte slice at
  // 512 and a 100-byte segment at 600 overlap from 600 to 700, so the segment lands in slice bytes
  // 88-187. Without overlap, or with an empty segment, the slice keeps what it held.
  const std::uint64_t from = std::max(sliceAt, segmentAt);
  const std::uint64_t to = std::min(sliceAt + slice.size(), segmentAt + segment.size());
  if (from >= to) return;
  std::copy(segment.begin() + static_cast<std::ptrdiff_t>(from - segmentAt),
            segment.begin() + static_cast<std::ptrdiff_t>(to - segmentAt),
            slice.begin() + static_cast<std::ptrdiff_t>(from - sliceAt));
}

// The F-block stands above the 24-bit address and the 16-bit page, so the pages of one block are
// neighbours in key order; the block erase relies on this to remove them as one range. F-block 1,
// address 2, page 3 gives 10000020003h.
std::uint64_t PageKey(std::uint32_t fblock, std::uint32_t address, std::uint32_t page) {
  return std::uint64_t{fblock} << 40 | std::uint64_t{address & 0xFFFFFF} << 16 | (page & 0xFFFF);
}

// A sub code not listed here is refused outside MPISP, so a new command that must work in another
// mode has to be added. Area reads and the namespace format check the mode themselves further on.
bool NeedsMpisp(std::uint32_t subCode) {
  switch (subCode) {
    case pt::kReadRomInfo:
    case pt::kReadRam:
    case pt::kWriteRam:
    case pt::kReset:
    case pt::kFormatNamespace:
    case pt::kEntryBegin:
    case pt::kReadArea:
    case pt::kWriteArea: return false;  // their own rules
    default: return true;
  }
}

PretestFirmware::Outcome Status(std::uint16_t status) {
  PretestFirmware::Outcome o;
  o.status = status;
  return o;
}

}  // namespace

// The limits of 4 channels and 4 CEs keep the masks within four bits and the program-time index
// below 128. The masks are computed from channels_ and ces_, so those members must be declared
// before them; four channels give 0Fh. At least two F-blocks remain beyond the system blocks for
// the bad blocks to be drawn from.
PretestFirmware::PretestFirmware(std::string_view serial, const FlashGeometry& g, const PretestTraits& traits)
    : channels_(std::min<std::uint32_t>(g.channels, 4)),
      ces_(std::clamp<std::uint32_t>(g.ceCount, 1, 4)),
      planes_(std::clamp<std::uint32_t>(g.planes, 1, 4)),
      fblocks_(std::clamp<std::uint32_t>(g.fBlocks, kSystemFBlocks + 2, 4096)),
      pagesPerBlock_(g.pagesPerBlock),
      pageBytes_(std::uint32_t{g.pageKiB} * 1024),
      channelMask_(static_cast<std::uint8_t>((1u << channels_) - 1)),
      ceMask_(static_cast<std::uint8_t>((1u << ces_) - 1)),
      spiRom_(pt::AreaOf(pt::kAreaSpiRom).bytes, 0xFF),
      diffAddr_(pt::AreaOf(pt::kAreaDiffAddr).bytes, 0),
      capacity_(pt::AreaOf(pt::kAreaCapacity).bytes, 0) {
  // The order of the draws below is part of a drive's character. Inserting, removing or moving one
  // changes every value drawn after it, for every serial number.
  Seeded seeded(serial);
  seed_ = seeded.Next();
  const auto randomBlock = [&]() {
    // Bad blocks lie outside the system blocks, so a drive can always be produced.
    return Block{kSystemFBlocks + seeded.Below(fblocks_ - kSystemFBlocks), seeded.Below(channels_),
                 seeded.Below(ces_), seeded.Below(planes_)};
  };
  // Looks through all three lists, so a block is never both an original bad block and an erase or
  // program failure. The bad-block count adds the list sizes and depends on that.
  const auto known = [&](const Block& b) {
    for (const auto* blocks : {&originalBad_, &eraseBad_, &programBad_})
      if (std::find(blocks->begin(), blocks->end(), b) != blocks->end()) return true;
    return false;
  };
  const auto fill = [&](std::vector<Block>& blocks, std::uint32_t n) {
    while (blocks.size() < n) {
      const Block b = randomBlock();
      if (!known(b)) blocks.push_back(b);
    }
  };
  fill(originalBad_, kOriginalBadBlocks);
  // The bound is exclusive, hence the + 1: a drive gets 0 to 3 erase failures and, on the next
  // line, 0 to 2 program failures.
  fill(eraseBad_, seeded.Below(kMaxEraseFailures + 1));
  fill(programBad_, seeded.Below(kMaxProgramFailures + 1));
  // Each channel takes 32 entries and each CE 8 of them: channel 1, CE 2, entry 3 is index 51. The
  // times run from 120000 to 199999 microseconds.
  for (std::uint32_t c = 0; c < channels_; ++c)
    for (std::uint32_t e = 0; e < ces_; ++e)
      for (std::uint32_t k = 0; k < 8; ++k)
        programTimes_[c * 32 + e * 8 + k] =
            kProgramTimeFloorUs + seeded.Below(kProgramTimeSpreadUs);
  // The fixed time overwrites the drawn ones instead of replacing the draws, so the grade and the
  // adjustment bytes below stay the same for a serial number with or without this trait.
  if (traits.programTimeUs != 0) {
    for (std::uint32_t c = 0; c < channels_; ++c)
      for (std::uint32_t e = 0; e < ces_; ++e)
        for (std::uint32_t k = 0; k < 8; ++k) programTimes_[c * 32 + e * 8 + k] = traits.programTimeUs;
  }
  // Gives 31h to 35h, the characters '1' to '5'.
  grade_ = static_cast<std::uint8_t>(0x31 + seeded.Below(5));
  mixedGrades_ = traits.mixedGrades;
  romTagged_ = traits.romTagged;
  for (auto& b : adjustmentSeed_) b = static_cast<std::uint8_t>(seeded.Next());
}

// Depends on nothing but the seed, the geometry and the bad-block lists, so the same drive gives
// the same report each time. The remainders keep the values in range: temperature 55-69, hours
// 24-71, seconds 0-3599.
std::vector<std::uint8_t> PretestFirmware::MakeRdtReport() const {
  std::vector<std::uint8_t> r(pt::kRdtReportBytes, 0);
  StoreText(r, 0, "RDT@");
  r[pt::kRdtFinished] = 1;
  r[pt::kRdtHighestTemperature] = static_cast<std::uint8_t>(55 + seed_ % 15);
  StoreLe16(r, pt::kRdtRunHours, static_cast<std::uint16_t>(24 + seed_ % 48));
  StoreLe16(r, pt::kRdtRunSeconds, static_cast<std::uint16_t>(seed_ % 3600));
  r[pt::kRdtSlcLoops] = 2;
  r[pt::kRdtModeBits] = 0x87;  // erase, program and read; every block written, then read
  r[pt::kRdtSlcEccLimit] = 40;
  r[pt::kRdtTlcEccLimit] = 80;
  r[pt::kRdtTemperatureLimit] = 85;
  r[pt::kRdtTlcLoops] = 1;
  std::size_t n = 0;
  // n runs on across both calls, so the program failures follow the erase failures without a gap
  // and n ends as the total.
  const auto list = [&](const std::vector<Block>& blocks, std::uint8_t type) {
    for (const Block& b : blocks) {
      const std::size_t at = pt::kRdtEntriesAt + n * pt::kRdtEntryBytes;
      r[at + pt::kRdtEntryLoop] = 1;
      r[at + pt::kRdtEntryType] = type;
      // The channel is in the high four bits here: channel 2, CE 1 gives 21h. The bad-block list
      // in AreaSlice numbers the same die 2 * 4 + 1 = 9.
      r[at + pt::kRdtEntryDie] = static_cast<std::uint8_t>(b.channel << 4 | b.ce);
      r[at + pt::kRdtEntryPlane] = static_cast<std::uint8_t>(b.plane);
      StoreLe16(r, at + pt::kRdtEntryBlock, static_cast<std::uint16_t>(b.fblock));
      // An erase failure concerns the whole block and names page 0. For a program failure the
      // remainder picks a repeatable page that exists in the block.
      StoreLe16(r, at + pt::kRdtEntryPage, static_cast<std::uint16_t>(type == 0 ? 0 : b.fblock % pagesPerBlock_));
      r[at + pt::kRdtEntryTemperature] = r[pt::kRdtHighestTemperature];
      ++n;
    }
  };
  list(eraseBad_, 0);
  list(programBad_, 1);
  StoreLe16(r, pt::kRdtTotalFails, static_cast<std::uint16_t>(n));
  StoreLe16(r, pt::kRdtEraseFails, static_cast<std::uint16_t>(eraseBad_.size()));
  StoreLe16(r, pt::kRdtProgramFails, static_cast<std::uint16_t>(programBad_.size()));
  return r;
}

// Until an information block is stored, the factory's blocks alone count. Afterwards the erase,
// program and runtime failures are added.
std::uint32_t PretestFirmware::PretestBadBlocks() const {
  if (infoBlock_.empty()) return kOriginalBadBlocks;
  return static_cast<std::uint32_t>(originalBad_.size() + eraseBad_.size() + programBad_.size() + runtimeBad_.size());
}

// Channel, CE, plane and F-block must all match, so a failing block does not make the other planes
// or dies of its F-block fail.
bool PretestFirmware::Holds(const std::vector<Block>& blocks, std::uint32_t fblock, std::uint32_t address) {
  const Block b{fblock, pt::AddressChannel(address), pt::AddressCe(address), pt::AddressPlane(address)};
  return std::find(blocks.begin(), blocks.end(), b) != blocks.end();
}

std::vector<std::uint8_t> PretestFirmware::Ram(std::uint32_t address, std::uint32_t length) const {
  std::vector<std::uint8_t> out(length, 0);
  for (std::uint32_t i = 0; i < length; ++i) {
    // The sum is 64 bits wide, so a range near the top of the address space cannot wrap round to
    // low addresses. Bytes outside the RAM window stay zero.
    const std::uint64_t at = std::uint64_t{address} + i;
    if (at < pt::kRamBase || at >= std::uint64_t{pt::kRamBase} + pt::kRamBytes) continue;
    const auto offset = static_cast<std::uint32_t>(at - pt::kRamBase);
    // RAM is kept sparsely in 4096-byte pages: offset 5000 is byte 904 of page 1. A page never
    // written has no entry and reads as zeros.
    const auto page = ram_.find(offset / kRamPage);
    if (page != ram_.end()) out[i] = page->second[offset % kRamPage];
  }
  return out;
}

// A name that PretestEntryNumber does not know counts as never begun.
std::uint32_t PretestFirmware::EntriesBegun(std::string_view entry) const {
  const int number = vendor::PretestEntryNumber(entry);
  return number < 0 ? 0 : entriesBegun_[static_cast<std::size_t>(number)];
}

// The length check comes first because the sub code ends at byte 52; a shorter command is declined
// without being read. Execute reads up to CDW15 and needs the full 64 bytes.
bool PretestFirmware::Handles(std::span<const std::uint8_t> command) {
  return command.size() >= kCdw12 + 4 && pt::IsPretestSubCode(LoadLe32(command, kCdw12));
}

PretestFirmware::Outcome PretestFirmware::Execute(std::span<const std::uint8_t> c,
                                                  std::span<const std::uint8_t> dataOut, const Facts& facts) {
  const std::uint8_t opcode = c[kOpcode];
  const std::uint32_t subCode = LoadLe32(c, kCdw12);
  // CDW10 counts dwords: 128 means 512 bytes.
  const std::uint32_t length = LoadLe32(c, kCdw10) * 4;
  const std::uint32_t cdw13 = LoadLe32(c, kCdw13), cdw14 = LoadLe32(c, kCdw14), cdw15 = LoadLe32(c, kCdw15);
  if (!pt::IsPretestSubCode(subCode)) return Status(nvme_status::kInvalidOpcode);
  if (length > pt::kMaxTransferBytes) return Status(nvme_status::kInvalidField);
  // Stands ahead of the dispatch so that a command in the wrong run mode changes nothing. Sub code
  // and length are judged earlier, so their errors take precedence over the run mode's.
  if (NeedsMpisp(subCode) && facts.mode != RunMode::MpIsp) return Status(nvme_status::kVendorWrongRunMode);
  switch (opcode) {
    case pt::kOpRead: return Read(subCode, length, cdw13, cdw14, cdw15, facts);
    case pt::kOpWrite: {
      // A shorter data run than the command names reads as zeros.
      std::vector<std::uint8_t> data(length, 0);
      std::copy_n(dataOut.begin(), std::min<std::size_t>(dataOut.size(), length), data.begin());
      return Write(subCode, data, cdw13, cdw14, cdw15);
    }
    // A command without data must name a length of 0.
    case pt::kOpNonData: return length == 0 ? NonData(subCode, cdw13, cdw14, cdw15, facts)
                                            : Status(nvme_status::kInvalidField);
    default: return Status(nvme_status::kInvalidOpcode);
  }
}

// ---------------------------------------------------------------- reads

PretestFirmware::Outcome PretestFirmware::Read(std::uint32_t subCode, std::uint32_t length, std::uint32_t cdw13,
                                               std::uint32_t cdw14, std::uint32_t cdw15, const Facts& facts) {
  Outcome o;
  // A fixed block is answered cut to the length or followed by zeros.
  const auto block = [&](std::vector<std::uint8_t> answer) {
    answer.resize(length, 0);
    o.dataIn = std::move(answer);
    return o;
  };
  switch (subCode) {
    case pt::kReadRomInfo: return block(RomInfo(facts));
    case pt::kEntryBegin:
      // The number indexes the counters directly, so one past the end is refused before anything
      // is counted.
      if (cdw13 >= entriesBegun_.size()) return Status(nvme_status::kInvalidField);
      ++entriesBegun_[cdw13];
      return block(std::vector<std::uint8_t>(pt::kEntryAnswerBytes, 0));
    case pt::kReadGpio: {
      std::vector<std::uint8_t> gpio(pt::kGpioBytes, 0);
      StoreText(gpio, 0, "GPIO");
      StoreLe32(gpio, pt::kGpioDirections, 0x0000FF00);
      StoreLe32(gpio, pt::kGpioLevels, 0x000000A5);
      gpio[pt::kGpioPmicLoaded] = pmicLoaded_ ? 1 : 0;
      return block(std::move(gpio));
    }
    case pt::kFlashConnectivity: return block(Connectivity(facts));
    case pt::kReadGeometry: return block(Geometry());
    case pt::kReadArea: {
      const pt::AreaInfo area = pt::AreaOf(cdw13);
      // CDW14 counts 512-byte sectors: 3 means byte 1536. The multiplication is done in 64 bits so
      // a large sector number cannot wrap back into the area.
      const std::uint64_t offset = std::uint64_t{cdw14} * kSector;
      if (area.bytes == 0 || offset + length > area.bytes) return Status(nvme_status::kInvalidField);
      // In ISP mode the information block is the one readable area; the others need MPISP. The
      // range was checked first, so a bad range gets the invalid field status in any mode.
      const bool inIsp = cdw13 == pt::kAreaInfoBlock && facts.mode == RunMode::Isp;
      if (facts.mode != RunMode::MpIsp && !inIsp) return Status(nvme_status::kVendorWrongRunMode);
      o.dataIn = AreaSlice(cdw13, offset, length, facts);
      return o;
    }
    case pt::kReadRam: {
      // Ram() would fill bytes outside the window with zeros; the command is stricter and refuses
      // the whole request.
      if (cdw13 < pt::kRamBase || cdw13 % 4 != 0 || std::uint64_t{cdw13} + length > pt::kRamBase + pt::kRamBytes)
        return Status(nvme_status::kInvalidField);
      o.dataIn = Ram(cdw13, length);
      return o;
    }
    case pt::kReadPage: {
      if (!ValidBlock(cdw13, cdw14) || cdw15 >= pagesPerBlock_ || length > pageBytes_)
        return Status(nvme_status::kInvalidField);
      const auto page = pages_.find(PageKey(cdw13, cdw14, cdw15));
      // A page without an entry is unprogrammed and reads as FFh. Stored pages are full page size,
      // so copying length bytes stays in bounds after the check above.
      o.dataIn.assign(length, 0xFF);
      if (page != pages_.end()) std::copy_n(page->second.begin(), length, o.dataIn.begin());
      return o;
    }
    default: return Status(nvme_status::kInvalidOpcode);
  }
}

// ---------------------------------------------------------------- writes

PretestFirmware::Outcome PretestFirmware::Write(std::uint32_t subCode, std::span<const std::uint8_t> data,
                                                std::uint32_t cdw13, std::uint32_t cdw14, std::uint32_t cdw15) {
  switch (subCode) {
    case pt::kSetPmic:
      // The bytes themselves are not kept; what remains is the flag that the GPIO answer reports.
      if (data.size() != pt::kGpioBytes) return Status(nvme_status::kInvalidField);
      pmicLoaded_ = true;
      return {};
    case pt::kLoadParameters:
      if (cdw13 == pt::kParameterTable && data.size() == 1024) {
        parameters_.assign(data.begin(), data.end());
      } else if (cdw13 == pt::kCardMode && data.size() >= 1024 && data.size() <= pt::kCardModeMaxBytes) {
        cardMode_.assign(data.begin(), data.end());
      } else if (cdw13 == pt::kChCeMap && data.size() == 512 && data[0] != 0 && data[1] != 0 &&
                 (data[0] & ~AllChannels()) == 0 && (data[1] & ~AllCes()) == 0) {
        channelMask_ = data[0];
        ceMask_ = data[1];
      } else {
        return Status(nvme_status::kInvalidField);
      }
      return {};
    case pt::kWriteArea: {
      const pt::AreaInfo area = pt::AreaOf(cdw13);
      const std::uint64_t offset = std::uint64_t{cdw14} * kSector;
      if (!area.writable || offset + data.size() > area.bytes) return Status(nvme_status::kInvalidField);
      switch (cdw13) {
        case pt::kAreaInfoBlock:
          // A new block begins at sector 0; later pieces follow on where the last ended.
          if (offset == 0) infoBlock_.clear();
          // After a first piece of 1024 bytes the next one must name sector 2. A piece out of
          // order leaves the stored part as it is. From the first non-empty piece on, infoBlock_
          // is not empty and the drive counts as produced, even while later pieces are still to
          // come.
          if (offset != infoBlock_.size()) return Status(nvme_status::kInvalidField);
          infoBlock_.insert(infoBlock_.end(), data.begin(), data.end());
          return {};
        // This area and the two below can be written in any order, each piece replacing the bytes
        // at its offset. The vectors were created at their area's full size, so the range check
        // above also bounds the copy.
        case pt::kAreaSpiRom: std::copy(data.begin(), data.end(), spiRom_.begin() + static_cast<std::ptrdiff_t>(offset)); return {};
        case pt::kAreaDiffAddr: std::copy(data.begin(), data.end(), diffAddr_.begin() + static_cast<std::ptrdiff_t>(offset)); return {};
        case pt::kAreaCapacity: std::copy(data.begin(), data.end(), capacity_.begin() + static_cast<std::ptrdiff_t>(offset)); return {};
        default: return Status(nvme_status::kInvalidField);
      }
    }
    case pt::kWriteRam:
      if (cdw13 < pt::kRamBase || cdw13 % 4 != 0 || std::uint64_t{cdw13} + data.size() > pt::kRamBase + pt::kRamBytes)
        return Status(nvme_status::kInvalidField);
      // Going byte by byte lets a write cross page borders. A page is created filled with zeros on
      // its first byte, so its untouched bytes read like RAM never written.
      for (std::size_t i = 0; i < data.size(); ++i) {
        const std::uint32_t at = cdw13 - pt::kRamBase + static_cast<std::uint32_t>(i);
        auto& page = ram_[at / kRamPage];
        if (page.empty()) page.assign(kRamPage, 0);
        page[at % kRamPage] = data[i];
      }
      return {};
    case pt::kWritePage: {
      if (!ValidBlock(cdw13, cdw14) || cdw15 >= pagesPerBlock_ || data.size() > pageBytes_)
        return Status(nvme_status::kInvalidField);
      // Checked before the store, so a failed program leaves the page's earlier content in place.
      if (Holds(programBad_, cdw13, cdw14)) return Status(nvme_status::kVendorFlashFailed);
      // The stored page is padded with FFh to full size, which the page read relies on.
      // Programming a page again replaces it whole.
      std::vector<std::uint8_t> page(pageBytes_, 0xFF);
      std::copy(data.begin(), data.end(), page.begin());
      pages_[PageKey(cdw13, cdw14, cdw15)] = std::move(page);
      return {};
    }
    default: return Status(nvme_status::kInvalidOpcode);
  }
}

// ---------------------------------------------------------------- no data

PretestFirmware::Outcome PretestFirmware::NonData(std::uint32_t subCode, std::uint32_t cdw13, std::uint32_t cdw14,
                                                  std::uint32_t cdw15, const Facts& facts) {
  Outcome o;
  switch (subCode) {
    // The tag shows in the ROM information and is not undone by a reset.
    case pt::kTagRomCode: romTagged_ = true; return o;
    case pt::kSramTest:
    // This command and the one above succeed without changing the model.
    case pt::kProgramDummy: return o;
    case pt::kScanBlocks:
      // The bad blocks were already drawn at construction; a scan just makes its list visible. The
      // matching area reads as zeros until then.
      if (cdw13 == pt::kScanOriginal) {
        originalScanned_ = true;
      } else if (cdw13 == pt::kScanErase) {
        eraseScanned_ = true;
      } else {
        return Status(nvme_status::kInvalidField);
      }
      o.busyMs = kScanMs;
      return o;
    case pt::kEraseBlock: {
      if (!ValidBlock(cdw13, cdw14) || (cdw15 & pt::kEraseModeRequired) == 0 || cdw15 > 0xFF)
        return Status(nvme_status::kInvalidField);
      // Counted before the failure test, so a failed erase counts too.
      ++erases_;
      if (Holds(eraseBad_, cdw13, cdw14)) return Status(nvme_status::kVendorFlashFailed);
      // The keys for page 0 and page FFFFh enclose this block and no other, so neighbouring
      // planes, dies and F-blocks keep their data. A block that fails its erase has returned above
      // with its pages intact.
      const std::uint64_t first = PageKey(cdw13, cdw14, 0), last = PageKey(cdw13, cdw14, 0xFFFF);
      pages_.erase(pages_.lower_bound(first), pages_.upper_bound(last));
      // Erasing any one block of the system F-blocks is enough to take the drive back to its state
      // before production. The drawn erase failures lie outside these F-blocks, so the failure
      // test above does not stop it.
      if (cdw13 < kSystemFBlocks) {
        // The system blocks hold the information block and the production firmware.
        infoBlock_.clear();
        o.effect = Effect::FirmwareErased;
      }
      return o;
    }
    case pt::kReset:
      // A reset drops what was loaded into the controller: parameters, card mode, RAM and the
      // channel and CE selection. Flash pages, the information block and the scan results stay.
      parameters_.clear();
      cardMode_.clear();
      ram_.clear();
      channelMask_ = AllChannels();
      ceMask_ = AllCes();
      o.effect = Effect::Restart;
      o.busyMs = kResetMs;
      return o;
    // CDW14 is the high half and CDW13 the low half of the 64-bit seconds.
    case pt::kSetClock: clockSeconds_ = std::uint64_t{cdw14} << 32 | cdw13; return o;
    case pt::kFormatNamespace:
      // The check is made here because NeedsMpisp lets this sub code through. The format itself is
      // done by PretestCommand, which also replaces the status with the format's.
      if (facts.mode != RunMode::Isp) return Status(nvme_status::kVendorWrongRunMode);
      o.effect = Effect::Format;
      o.nsid = cdw13;
      return o;
    default: return Status(nvme_status::kInvalidOpcode);
  }
}

// ---------------------------------------------------------------- blocks

std::vector<std::uint8_t> PretestFirmware::RomInfo(const Facts& facts) const {
  std::vector<std::uint8_t> rom(pt::kRomInfoBytes, 0);
  StoreText(rom, pt::kRomVersionText, kRomVersion);
  rom[pt::kRomFlags] = romTagged_ ? pt::kRomFlagTagged : pt::kRomFlagUntagged;
  // The enumerator's numeric value goes out as it is, so renumbering RunMode would change the
  // answer.
  rom[pt::kRomRunMode] = static_cast<std::uint8_t>(facts.mode);
  return rom;
}

// The page size is capped at FFFFh because 64 KiB would become 0 in the 16-bit field. The spare
// share is rounded up: 1000 F-blocks give (1000 + 16) / 17 = 59 spares and a minimum of 941 good
// ones.
std::vector<std::uint8_t> PretestFirmware::Geometry() const {
  std::vector<std::uint8_t> g(pt::kGeometryBytes, 0);
  g[pt::kGeoChannels] = static_cast<std::uint8_t>(channels_);
  g[pt::kGeoCes] = static_cast<std::uint8_t>(ces_);
  g[pt::kGeoPlanes] = static_cast<std::uint8_t>(planes_);
  StoreLe16(g, pt::kGeoFBlocks, static_cast<std::uint16_t>(fblocks_));
  StoreLe16(g, pt::kGeoPagesPerBlock, static_cast<std::uint16_t>(pagesPerBlock_));
  StoreLe16(g, pt::kGeoPageSize, static_cast<std::uint16_t>(std::min<std::uint32_t>(pageBytes_, 0xFFFF)));
  // One F-block in seventeen is kept as a spare (VendorFirmware.h).
  StoreLe16(g, pt::kGeoMinGood, static_cast<std::uint16_t>(fblocks_ - (fblocks_ + 16) / 17));
  StoreLe16(g, pt::kGeoSystemBlocks, static_cast<std::uint16_t>(kSystemFBlocks));
  g[pt::kGeoChannelMask] = channelMask_;
  g[pt::kGeoCeMask] = ceMask_;
  return g;
}

std::vector<std::uint8_t> PretestFirmware::Connectivity(const Facts& facts) const {
  std::vector<std::uint8_t> c(pt::kConnectivityBytes, 0);
  for (std::uint32_t channel = 0; channel < 4; ++channel) {
    // The two tables are ordered differently. Flash ids run by CE first and the die map by channel
    // first: channel 1, CE 2 has its id at (2 * 4 + 1) * 8 = 72 and its map byte at 1 * 4 + 2 = 6.
    // All 16 places are visited, and an absent die keeps a zero id.
    for (std::uint32_t ce = 0; ce < 4; ++ce) {
      const bool exists = DieExists(channel, ce);
      if (exists)
        std::copy(facts.flashId.begin(), facts.flashId.end(), c.begin() + pt::kConnectivityFlashIds + (ce * 4 + channel) * 8);
      c[pt::kConnectivityDieMap + channel * 4 + ce] = exists ? pt::kDieAnswers : pt::kDieAbsent;
    }
  }
  c[pt::kConnectivityChannelMask] = channelMask_;
  c[pt::kConnectivityCeMask] = ceMask_;
  return c;
}

std::vector<std::uint8_t> PretestFirmware::Summary(const Facts& facts) const {
  std::vector<std::uint8_t> s(pt::kSummaryBytes, 0);
  std::uint8_t flags = 0;
  // Both flags follow from the information block alone, while the next one depends on the active
  // slot holding an image.
  if (!infoBlock_.empty()) flags |= pt::kSummaryInfoBlock | pt::kSummarySystemIntact;
  if (facts.productionStored) flags |= pt::kSummaryIspStored;
  s[pt::kSummaryFlags] = flags;
  StoreLe32(s, pt::kSummaryInfoSectors, static_cast<std::uint32_t>(infoBlock_.size() / kSector));
  s[pt::kSummaryOriginalBadPosition] = pt::kSummaryOriginalBadUnit;
  return s;
}

// Sets bits by OR, so calls for several lists can mark one slice. Blocks whose status byte lies
// outside the slice are skipped, which spares building the whole map.
void PretestFirmware::PlaceBlockStatus(std::vector<std::uint8_t>& out, std::uint64_t offset,
                                       const std::vector<Block>& blocks, std::uint8_t flag) const {
  for (const Block& b : blocks) {
    const std::uint64_t at = pt::BlockStatusIndex(b.fblock, b.channel, b.ce, b.plane);
    if (at >= offset && at < offset + out.size()) out[at - offset] |= flag;
  }
}

// Each area is assembled on request from the current state and cut to the slice. What is not
// placed stays zero, so an area whose content does not exist yet still reads successfully. Read
// has already checked the range and the run mode.
std::vector<std::uint8_t> PretestFirmware::AreaSlice(std::uint32_t area, std::uint64_t offset, std::uint32_t length,
                                                     const Facts& facts) const {
  std::vector<std::uint8_t> out(length, 0);
  const bool produced = !infoBlock_.empty();
  switch (area) {
    case pt::kAreaSystemSummary: Place(out, offset, 0, Summary(facts)); break;
    case pt::kAreaSystemBlocks:
      if (!rdtReport_.empty() && facts.keepRdtReport) Place(out, offset, pt::kSystemRdtReportAt, rdtReport_);
      if (produced) {
        // Here the map is one section within a larger area, so it is built whole from index 0 and
        // then placed at its offset.
        std::vector<std::uint8_t> original(std::size_t{fblocks_} * pt::kBlockStatusStride, 0);
        PlaceBlockStatus(original, 0, originalBad_, pt::kBadOriginal);
        Place(out, offset, pt::kSystemOriginalBadAt, original);
        Place(out, offset, pt::kSystemInfoBlockAt, infoBlock_);
      }
      break;
    case pt::kAreaIspBlock:
      if (facts.productionStored) Place(out, offset, 0, productionImage_);
      break;
    case pt::kAreaBadInfo:
      if (produced) {
        std::vector<std::uint8_t> list(pt::kBadInfoBytes, 0);
        std::size_t n = 0;
        for (const auto* blocks : {&originalBad_, &eraseBad_, &programBad_, &runtimeBad_}) {
          for (const Block& b : *blocks) {
            // The break leaves the inner loop alone, but n stays at the limit, so the remaining
            // lists add nothing and the count written below matches the entries.
            if (n == pt::kBadInfoMaxEntries) break;
            const std::size_t at = pt::kBadInfoList + n * pt::kBadInfoEntryBytes;
            StoreLe16(list, at + pt::kBadInfoFBlock, static_cast<std::uint16_t>(b.fblock));
            list[at + pt::kBadInfoDie] = static_cast<std::uint8_t>(b.channel * 4 + b.ce);
            list[at + pt::kBadInfoPlane] = static_cast<std::uint8_t>(b.plane);
            ++n;
          }
        }
        StoreLe16(list, pt::kBadInfoCount, static_cast<std::uint16_t>(n));
        Place(out, offset, 0, list);
      }
      break;
    case pt::kAreaSystemArea: {
      std::vector<std::uint8_t> system(kSector, 0);
      StoreText(system, 0, "SYSA");
      // Taken from Summary so that this byte cannot disagree with the system summary area.
      system[4] = Summary(facts)[pt::kSummaryFlags];
      Place(out, offset, 0, system);
      break;
    }
    case pt::kAreaOriginalBad:
      if (originalScanned_) PlaceBlockStatus(out, offset, originalBad_, pt::kBadOriginal);
      break;
    case pt::kAreaEraseBad:
      if (eraseScanned_) PlaceBlockStatus(out, offset, eraseBad_, pt::kBadErase);
      break;
    case pt::kAreaRuntimeBad:
      // Unlike the two scanned areas above, these failures show without a scan.
      PlaceBlockStatus(out, offset, programBad_, pt::kBadProgram);
      PlaceBlockStatus(out, offset, runtimeBad_, pt::kBadRuntime);
      break;
    case pt::kAreaAdjustment: {
      std::vector<std::uint8_t> adjustment(4608, 0);
      // Die numbers run by channel first: die 5 is channel 1, CE 1 and starts at byte 5 * 288 =
      // 1440. Each share begins with the presence byte, followed by the same seeded bytes for
      // every die.
      for (std::uint32_t die = 0; die < 16; ++die) {
        const std::size_t at = die * kAdjustmentPerDie;
        adjustment[at] = DieExists(die / 4, die % 4) ? pt::kDieAnswers : pt::kDieAbsent;
        std::copy(adjustmentSeed_.begin(), adjustmentSeed_.end(), adjustment.begin() + static_cast<std::ptrdiff_t>(at + 1));
      }
      Place(out, offset, 0, adjustment);
      break;
    }
    case pt::kAreaShallowErase: Place(out, offset, 0, std::vector<std::uint8_t>{'S', 'E', 'F', 'X'}); break;
    case pt::kAreaGrade: {
      // The entry size depends on the first byte of the flash id, so the position of a die's grade
      // does too.
      const std::size_t entry = pt::GradeEntryBytes(facts.flashId[0]);
      std::vector<std::uint8_t> grades(16 * entry, grade_);
      if (mixedGrades_) {
        // The last die that answers is of another grade.
        const std::uint32_t die = (channels_ - 1) * 4 + (ces_ - 1);
        std::fill_n(grades.begin() + static_cast<std::ptrdiff_t>(die * entry), entry,
                    static_cast<std::uint8_t>(grade_ + 1));
      }
      Place(out, offset, pt::kGradeEntries, grades);
      break;
    }
    case pt::kAreaProgramTime: {
      std::vector<std::uint8_t> times(programTimes_.size() * 4, 0);
      for (std::size_t i = 0; i < programTimes_.size(); ++i) StoreLe32(times, i * 4, programTimes_[i]);
      Place(out, offset, 0, times);
      break;
    }
    case pt::kAreaRdtReport: Place(out, offset, 0, rdtReport_); break;
    case pt::kAreaInfoBlock: Place(out, offset, 0, infoBlock_); break;
    case pt::kAreaSpiRom: Place(out, offset, 0, spiRom_); break;
    case pt::kAreaDiffAddr: Place(out, offset, 0, diffAddr_); break;
    case pt::kAreaCapacity: {
      // Works on a copy: the count of later bad F-blocks is computed afresh at each read and
      // covers whatever the host wrote in that field, while the stored record stays as written.
      std::vector<std::uint8_t> record = capacity_;
      StoreLe32(record, pt::kCapacityLaterBad, LaterBadFBlocks());
      Place(out, offset, 0, record);
      break;
    }
    default: break;
  }
  return out;
}

// F-blocks gone bad after the factory: those with an erase failure or a failure in use.
std::uint32_t PretestFirmware::LaterBadFBlocks() const {
  std::vector<std::uint32_t> fblocks;
  for (const auto* blocks : {&eraseBad_, &programBad_, &runtimeBad_})
    for (const Block& b : *blocks) fblocks.push_back(b.fblock);
  // std::unique removes equal neighbours only, hence the sort. Several bad blocks in one F-block
  // count once: 40, 17, 40 gives 2.
  std::sort(fblocks.begin(), fblocks.end());
  return static_cast<std::uint32_t>(std::unique(fblocks.begin(), fblocks.end()) - fblocks.begin());
}

// The top eight address bits must be zero because PageKey drops them; otherwise two different
// addresses would reach the same page.
bool PretestFirmware::ValidBlock(std::uint32_t fblock, std::uint32_t address) const {
  return fblock < fblocks_ && address >> 24 == 0 && DieExists(pt::AddressChannel(address), pt::AddressCe(address)) &&
         pt::AddressPlane(address) < planes_;
}

// ---------------------------------------------------------------- the drive's side

// The drive hands its pretest commands over here and carries out what they ask of it.
NvmeDrive::Outcome NvmeDrive::PretestCommand(std::span<const std::uint8_t> command,
                                             std::span<const std::uint8_t> dataOut) {
  // The facts are a snapshot taken before the command runs. The pretest side sees the drive
  // through them alone, and its effects are applied once Execute has returned.
  PretestFirmware::Facts facts;
  facts.mode = vendor_.Mode();
  facts.productionStored = !slots_[activeSlot_].empty();
  const std::vector<std::uint8_t> driveInfo = vendor_.DriveInfo(VendorFacts());
  std::copy_n(driveInfo.begin() + 240, facts.flashId.size(), facts.flashId.begin());
  facts.keepRdtReport = vendor_.MpInfo()[pt::kMpInfoKeepRdtAt] != 0;

  PretestFirmware::Outcome p = pretest_.Execute(command, dataOut, facts);
  Outcome o{p.status, std::move(p.dataIn)};
  o.busyMs = p.busyMs;
  switch (p.effect) {
    case PretestFirmware::Effect::Restart:
      // The controller starts again as at power-on, without the port losing power.
      image_.clear();
      vendor_.PowerOff();
      // A waiting activation comes before the vendor side starts, since the start is told whether
      // the active slot holds an image. The identity is taken last, from the restarted controller.
      if (pendingSlot_ != 0) Activate(pendingSlot_);
      vendor_.PowerOn(!slots_[activeSlot_].empty());
      TakeIdentity();
      break;
    case PretestFirmware::Effect::Format: {
      // Builds a Format NVM entry with just the opcode and, at byte 4, the namespace id. The zeros
      // elsewhere select LBA format 0. Format's own status and time then go into the answer, so a
      // bad namespace id is reported as for the standard command.
      std::array<std::uint8_t, 64> format{};
      format[0] = 0x80;
      StoreLe32(format, 4, p.nsid);
      Outcome f = Format(format);
      o.status = f.status;
      o.busyMs += f.busyMs;
      break;
    }
    case PretestFirmware::Effect::FirmwareErased:
      // The RDT marks and the waiting slot go together with the images; a pending slot left set
      // would have the next restart activate an empty slot. The run mode is not changed here, so
      // the controller goes on with the code it is running.
      for (std::string& slot : slots_) slot.clear();
      slotRdt_.fill(false);
      pendingSlot_ = 0;
      break;
    case PretestFirmware::Effect::None: break;
  }
  return o;
}

}  // namespace vorlane::sim
