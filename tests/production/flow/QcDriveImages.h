#pragma once

// A finished drive as the QC check sees it, made by the station's own image builders: the
// drive setting table from BuildDriveSettingTable, the MP information block from the
// identity writer, BuildMPInfoBlock and the production facts, and Identify pages that
// report what the firmware takes from that block. A configuration that sets every option
// the check compares to something other than its default.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "config/ConfigRecord.h"
#include "config/FlashDatabase.h"
#include "config/SystemIni.h"
#include "platform/ByteOrder.h"
#include "production/steps/QcCheck.h"
#include "production/images/DriveSettingTable.h"
#include "production/images/MPInfoBlock.h"

namespace vorlane::production::test {

inline constexpr std::string_view kQcModel = "VORLANE QC MODEL";
inline constexpr std::string_view kQcFirmware = "QCFW0001";
// DiskSizeIndex 1 of the short list: 240 GB.
inline constexpr std::uint64_t kQc240GBSectors = 468'862'128;

inline config::ConfigRecord QcConfig(std::string_view flashPart) {
  config::ConfigRecord c;
  c.FlashPartNum = std::string(flashPart);
  c.ModelName = std::string(kQcModel);
  c.SNLEN = 0;
  c.SerialLength = 10;
  c.FWRevision = "";  // the run's own revision
  c.ModifyISPCID = 1;
  c.CapacityMethod = 1;
  c.DiskSizeIndex = 1;
  c.IEEE = "00A0B1";
  c.EUI64 = "0123456789ABCDEF";
  c.PCIeSpeedIndex = 2;
  c.PCIeLaneIndex = 2;
  c.SpareRatioIndex = 3;
  c.FormFactor = 4;
  c.FlashClock = 0;
  c.PCIVendorID = "1D5A";
  c.PCIDeviceID = "5150";
  c.PCISubsystemVendorID = "1D5B";
  c.PCISubSystemID = "5151";
  c.EnOutputUART = 1;
  c.EnPreCR = 1;
  c.ASPMSupport = 2;
  c.ASPM_L1_1 = 1;
  c.ASPM_L1_2 = 0;
  c.EnThermalThrottle = 1;
  c.PS0SysClock = 3;
  c.PS0LDPCClock = 2;
  c.PS0FlashClock = 4;
  c.MT1 = 20;
  c.MT2 = 25;
  c.MT3 = 30;
  c.NPSS = 3;
  c.DisableHMB = 1;
  c.MultiNameSpace = 0;
  c.NVMeVendorID = "1D5A";
  c.NVMeSSVID = "ABCD";
  c.ClockPowerManagement = 1;
  c.SmartTemperatureOption = 2;
  c.SmartTemperatureValue = "75";
  return c;
}

inline config::SystemIni QcStation() {
  config::SystemIni s;
  s.ShowSmartTemperature = 1;
  return s;
}

inline config::FlashParameterRecord FlashPart(std::string_view name, std::uint8_t maker, std::int32_t p40) {
  config::FlashParameterRecord flash;
  flash.name = std::string(name);
  flash.param[0] = maker;
  flash.param[1] = 0x3C;
  flash.param[40] = p40;
  return flash;
}

struct QcDriveImages {
  std::array<std::uint8_t, qc::kIdentifyBytes> Controller{};
  std::array<std::uint8_t, qc::kIdentifyBytes> Namespace{};
  std::array<std::uint8_t, qc::kMPInfoBytes> MPInfo{};
  QcDriveBlocks Blocks() const { return {Controller, Namespace, MPInfo}; }
};

// The images of a drive made for `serial` with `firmware` by the configuration, and the
// Identify pages its firmware answers (identity padded with blanks, the OUI and EUI-64 as
// the option block holds them, the namespace size asked for).
inline QcDriveImages BuildQcDrive(const config::ConfigRecord& c, const config::SystemIni& s,
                                  const config::FlashParameterRecord& flash, std::string_view serial,
                                  std::string_view firmware = kQcFirmware,
                                  std::uint64_t namespaceSectors = kQc240GBSectors) {
  QcDriveImages d;
  std::array<std::uint8_t, kDriveSettingAreaSize> table{};
  EXPECT_TRUE(BuildDriveSettingTable(table, flash, c, s));
  WriteMPInfoIdentity(d.MPInfo, firmware, serial, c.ModelName);
  EXPECT_TRUE(BuildMPInfoBlock(c, s, d.MPInfo));
  const MPInfoFacts facts{.flashPartName = c.FlashPartNum,
                          .driveSettingTable = std::span<const std::uint8_t, 1024>(table.data(), 1024),
                          .mpispVersion = "MP",
                          .bootIspA1Version = "A1",
                          .bootIspA2Version = "A2",
                          .pretestLibraryVersion = "LIB",
                          .toolVersion = "TOOL",
                          .keepRDTResult = 0,
                          .checkB1xMix = std::nullopt,
                          .fwAuthOffsets = nullptr};
  WriteMPInfoProductionFacts(d.MPInfo, facts);

  platform::StoreText(d.Controller, 4, serial, 20, ' ');
  platform::StoreText(d.Controller, 24, c.ModelName, 40, ' ');
  platform::StoreText(d.Controller, 64, firmware, 8, ' ');
  for (std::size_t i = 0; i < 3; ++i) d.Controller[73 + i] = d.MPInfo[0x28D + i];
  platform::StoreLe64(d.Namespace, 0, namespaceSectors);
  for (std::size_t i = 0; i < 8; ++i) d.Namespace[120 + i] = d.MPInfo[0x2A0 + i];
  return d;
}

}  // namespace vorlane::production::test
