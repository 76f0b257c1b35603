#pragma once

// The pieces of the final device-information update that need no drive: whether the
// pretest library can read the drive's identity, and the captions of the port's panel.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorlane::production {

// The identity read through the library is there when its version text names an edition
// ("TAVISK", "BRISCO" or "MARBEL") or its date (characters 0-3, 5-6 and 8-9) is
// 2017.09.08 or later.
inline constexpr std::uint32_t kIdentityReadDate = 20170908;
bool LibraryReadsIdentity(std::string_view versionText);

// LB_Device<n>: "[Port%d]FW Rev:%s\rMN:%s\rSN:%s".
std::string IdentityCaption(std::uint32_t shownPort, std::string_view firmware, std::string_view model,
                            std::string_view serial);
// The capacity in GB of a drive information block: the sector count at offset 96 times
// 512, divided by 1000 three times (whole divisions), in 64 bits. The field is 32 bits: for
// a drive the port's scan read as past 2^32 - 1 sectors (`scanSectors`, READ CAPACITY(16))
// a field of FFFFFFFFh (filled) or of the scan's count cut to 32 bits (wrapped) cannot
// hold its size, and the scan's count is taken. Any other value of the field is the
// drive's own word, kept also when the scan read another size: a run may have set the
// drive's size since.
std::uint64_t DriveInfoCapacityGB(std::span<const std::uint8_t> driveInfo, std::uint64_t scanSectors);
// SBT_Device<n>: "%.10s\n\rDisk%d:%dGB\n\r " (the trailing blank included).
std::string ModelCapacityCaption(std::string_view model, std::uint32_t shownPort, std::uint64_t capacityGB);

struct RunModeCaption {
  std::string text;
  std::uint32_t colour = 0;
};
// LB_DeviceMode<n> for a run mode: ROM and MPISP grey, ISP black (RDT blue when the drive
// runs its RDT firmware), anything else "Unknown" in the button face colour.
RunModeCaption RunModeCaptionOf(std::uint8_t mode, bool rdtTag);

// Bytes 518-520 of a drive information block read "RDT".
bool HasRDTTag(std::span<const std::uint8_t> driveInfo);

}  // namespace vorlane::production
