#pragma once

// NVMe status codes the simulated drive answers, as status code type << 8 | status code.

#include <cstdint>

namespace vorlane::sim::nvme_status {

inline constexpr std::uint16_t kSuccess = 0x000;
inline constexpr std::uint16_t kInvalidOpcode = 0x001;
inline constexpr std::uint16_t kInvalidField = 0x002;
inline constexpr std::uint16_t kInvalidNamespace = 0x00B;
inline constexpr std::uint16_t kLbaOutOfRange = 0x080;
inline constexpr std::uint16_t kInvalidFirmwareSlot = 0x106;
inline constexpr std::uint16_t kInvalidFirmwareImage = 0x107;
inline constexpr std::uint16_t kInvalidLogPage = 0x109;
inline constexpr std::uint16_t kInvalidFormat = 0x10A;
inline constexpr std::uint16_t kOverlappingRange = 0x114;

// Vendor specific (type 7) answers of the controller's own command set.
// Done: the command was carried out and the controller now runs other code. The
// controller classes accept it as success for vendor commands.
inline constexpr std::uint16_t kVendorDone = 0x7C0;
// A piece of the MP firmware download that does not follow the one before.
inline constexpr std::uint16_t kVendorPieceOutOfOrder = 0x7C1;
// The command is not served by the code the controller runs now (its run mode).
inline constexpr std::uint16_t kVendorWrongRunMode = 0x7C2;
// The downloaded MP firmware is no usable image.
inline constexpr std::uint16_t kVendorUnusableImage = 0x7C3;
// An erase or program of a flash block that fails it.
inline constexpr std::uint16_t kVendorFlashFailed = 0x7C4;

}  // namespace vorlane::sim::nvme_status
