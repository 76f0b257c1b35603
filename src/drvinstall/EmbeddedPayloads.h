#pragma once

// The two programs the station carries inside itself (built from src/drvinstall):
//   SwitchDriverImage  the PCIe switch's driver, written as "Plx8748Drv.sys";
//   DrvInstallImage    the device-install program, written as "DrvInstall.exe".
// The station writes them whole; what they hold is theirs.

#include <cstdint>
#include <span>

namespace vorlane::payloads {

std::span<const std::uint8_t> SwitchDriverImage();
std::span<const std::uint8_t> DrvInstallImage();

}  // namespace vorlane::payloads
