#pragma once

// One port's own copies of the firmware images and tables of a run. The run start fills
// it on the window thread before the port's worker exists; the worker's steps then
// download from it, so nothing is read from disk while workers run.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorlane::production {

inline constexpr std::size_t kBootIspImageSize = 64 * 1024;
inline constexpr std::size_t kMpispImageSize = 256 * 1024;
inline constexpr std::size_t kIspImageSize = 0x110400;
inline constexpr std::size_t kMPInfoBlockSize = 8192;
inline constexpr std::size_t kSeedTableSize = 8192;
inline constexpr std::size_t kDriveSettingAreaSize = 6144;
inline constexpr std::size_t kParamTableSize = 1024;
inline constexpr std::size_t kInfoBlockAreaSize = 256;
inline constexpr std::size_t kSpiImageSize = 64 * 1024;
inline constexpr std::size_t kI2CTableSize = 512;

// The identity a run gives one drive, fixed with its images. Texts are zero-terminated.
struct SlotIdentity {
  std::array<char, 64> SerialNumber{};  // up to 20 characters
  std::array<char, 64> Model{};         // 40 characters padded with blanks
  std::array<char, 9> FWRevision{};     // 8 characters
  std::array<char, 17> IspVersion{};    // version text of the ISP image
  std::array<char, 4> MinProgSpeed{};   // the configuration's required program speed
};

struct SlotImageArea {
  std::uint32_t IspCore0Length = 0;
  std::uint32_t IspCore1Length = 0;
  std::uint32_t IspLength = 0;        // IspCore0Length + IspCore1Length
  std::uint32_t BootIspLength = 0;    // one length for the three BootISP images
  std::uint32_t MpispLength = 0;
  std::uint32_t KXMpispLength = 0;    // KX edition only
  std::uint32_t SeedTableLength = 0;
  std::array<std::uint8_t, kBootIspImageSize> BootIspImage{};
  std::array<std::uint8_t, kBootIspImageSize> BootIspA1Image{};
  std::array<std::uint8_t, kBootIspImageSize> BootIspA2Image{};
  std::array<std::uint8_t, kMpispImageSize> MpispImage{};
  std::array<std::uint8_t, kMpispImageSize> KXMpispImage{};
  std::array<std::uint8_t, kIspImageSize> IspImage{};          // core1 followed by core0
  std::array<std::uint8_t, kMPInfoBlockSize> MPInfo{};
  std::array<std::uint8_t, kSeedTableSize> SeedTable{};
  // The drive setting table (its first 2048 bytes) and the 4096 bytes that follow it.
  std::array<std::uint8_t, kDriveSettingAreaSize> DriveSettingTable{};
  std::array<std::uint8_t, kParamTableSize> ParamTable{};      // filled by the pretest
  std::array<std::uint8_t, kInfoBlockAreaSize> InfoBlockArea{};
  std::array<std::uint8_t, kSpiImageSize> SpiImage{};
  std::array<std::uint8_t, kI2CTableSize> I2CTable{};          // only with SetPMIC
};

}  // namespace vorlane::production
