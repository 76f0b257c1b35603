// The parsers of the device manager's texts: PCI location texts, mass-storage instance
// ids, USB hardware ids and USB location texts.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "device/enumeration/DeviceTexts.h"

namespace vorlane::device {
namespace {

using platform::DeviceParentInfo;

// The expected location packs three numbers as bus << 16 | device << 3 | function. For bus 1,
// device 31, function 7 that is 0x10000 | 0xF8 | 7 = 0x000100FF.
struct PciCase {
  const char* text;
  std::uint32_t location;
};

class PciLocationTest : public ::testing::TestWithParam<PciCase> {};

TEST_P(PciLocationTest, GivesBusDeviceAndFunction) {
  EXPECT_EQ(ParsePciLocation(GetParam().text), GetParam().location) << GetParam().text;
}

// The numbers are masked rather than refused: bus 260 keeps 260 & 0xFF = 4, device 33 keeps 33 &
// 0x1F = 1, and 1 << 3 | 2 gives the low byte 0x0A. In the "PCI99" row the 99 is taken as the bus
// (0x63), which shifts the rest: 1 becomes the device, 2 the function, and the 3 is not used.
INSTANTIATE_TEST_SUITE_P(
    Texts, PciLocationTest,
    ::testing::Values(PciCase{"PCI bus 3, device 0, function 0", 0x00030000},
                      PciCase{"PCI bus 1, device 31, function 7", 0x000100FF},
                      PciCase{"PCI bus 260, device 33, function 2", 0x0004000A},  // bus & 0xFF, device & 0x1F
                      PciCase{"PCI bus 2, device 1, function 9", 0x00020008},     // a function digit above 7 is 0
                      PciCase{"PCI bus 2, device 1, function 35", 0x0002000B},    // only its first digit counts
                      PciCase{"PCI bus 5", 0x00050000},                           // missing numbers are 0
                      PciCase{"PCI99 bus 1, device 2, function 3", 0x0063000A},   // digits from the fourth character
                      PciCase{"PCI bus 4294967299, device 0, function 0", 0x00030000},  // the low bits of a long number
                      PciCase{"Port_#0002.Hub_#0003", 0}, PciCase{"pci bus 3, device 0, function 0", 0},
                      PciCase{"", 0}));

// Two outcomes are kept apart: a parent that is absent or lacks a field gives kNoPciLocation,
// while a complete parent whose location text is not a PCI one gives the parser's 0.
TEST(ParentPciLocationTest, NeedsAParentWithDescriptionAndLocation) {
  const DeviceParentInfo pci{"PCI\\VEN_1D5A&DEV_5150", "PCI bus 3, device 0, function 0", "NVM Express Controller"};
  EXPECT_EQ(ParentPciLocation(pci), 0x00030000u);
  EXPECT_EQ(ParentPciLocation(std::nullopt), kNoPciLocation);

  // Each copy loses one field of a parent that was just accepted, so that field alone explains the
  // refusal.
  DeviceParentInfo noDescription = pci;
  noDescription.description.reset();
  EXPECT_EQ(ParentPciLocation(noDescription), kNoPciLocation);

  DeviceParentInfo noLocation = pci;
  noLocation.locationInformation.reset();
  EXPECT_EQ(ParentPciLocation(noLocation), kNoPciLocation);

  const DeviceParentInfo usb{"USB\\VID_1D5A&PID_5150", "Port_#0002.Hub_#0003", "USB Mass Storage Device"};
  EXPECT_EQ(ParentPciLocation(usb), 0u) << "a parent that is no PCI device";
}

struct SerialCase {
  const char* instanceId;
  const char* serial;
};

class UsbStorSerialTest : public ::testing::TestWithParam<SerialCase> {};

// The cut is made at the last ampersand, not the first, because a serial may hold one itself:
// "AB&CD&0" gives "AB&CD".
TEST_P(UsbStorSerialTest, IsTheLastPathPartUpToItsLastAmpersand) {
  EXPECT_EQ(UsbStorSerial(GetParam().instanceId), GetParam().serial) << GetParam().instanceId;
}

// Both slash and backslash part the path, and a text with neither counts as one part, so
// "USBSTOR&SERIAL&0" gives "USBSTOR&SERIAL". A part without an ampersand is taken whole, and one
// that begins with its only ampersand gives an empty serial. The 36-character serial is cut to 29.
INSTANTIATE_TEST_SUITE_P(
    InstanceIds, UsbStorSerialTest,
    ::testing::Values(SerialCase{"USBSTOR\\DISK&VEN_QRV&PROD_X&REV_1.00\\0123456789AB&0", "0123456789AB"},
                      SerialCase{"USBSTOR\\DISK&VEN_QRV&PROD_X\\AB&CD&0", "AB&CD"},
                      SerialCase{"USBSTOR/DISK&VEN_QRV/SERIAL42&1", "SERIAL42"},
                      SerialCase{"USBSTOR\\DISK&VEN_QRV&PROD_X\\NOAMPERSAND", "NOAMPERSAND"},
                      SerialCase{"USBSTOR\\DISK\\0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ&0",
                                 "0123456789ABCDEFGHIJKLMNOPQRS"},  // 29 characters
                      SerialCase{"USBSTOR\\DISK\\&0", ""}, SerialCase{"USBSTOR&SERIAL&0", "USBSTOR&SERIAL"}));

// The prefix is compared with case, so the lower-case spelling of the same id is refused.
TEST(UsbStorInstanceIdTest, BeginsWithUsbStor) {
  EXPECT_TRUE(IsUsbStorInstanceId("USBSTOR\\DISK&VEN_QRV\\1&0"));
  EXPECT_FALSE(IsUsbStorInstanceId("SCSI\\DISK&VEN_NVME\\5&1F2E3D4C&0&000000"));
  EXPECT_FALSE(IsUsbStorInstanceId("usbstor\\DISK\\1&0"));
}

struct HardwareIdCase {
  const char* text;
  std::optional<UsbHardwareIds> ids;
};

class UsbHardwareIdTest : public ::testing::TestWithParam<HardwareIdCase> {};

// At most four characters are taken after each key and their case is kept; a short value such as
// "51" stays short.
TEST_P(UsbHardwareIdTest, GivesFourCharactersAfterEachKey) {
  EXPECT_EQ(ParseUsbHardwareId(GetParam().text), GetParam().ids) << GetParam().text;
}

// A missing PID leaves that field empty and still gives a result, but a text without VID right
// after "USB\" gives none. The root hub row shows this: it holds both keys, yet behind another
// part, and is refused.
INSTANTIATE_TEST_SUITE_P(
    HardwareIds, UsbHardwareIdTest,
    ::testing::Values(HardwareIdCase{"USB\\VID_05E3&PID_0612&REV_0100", UsbHardwareIds{"05E3", "0612"}},
                      HardwareIdCase{"USB\\VID_1d5a&PID_5150", UsbHardwareIds{"1d5a", "5150"}},
                      HardwareIdCase{"USB\\VID_1D5A&PID_51", UsbHardwareIds{"1D5A", "51"}},
                      HardwareIdCase{"USB\\VID_1D5A", UsbHardwareIds{"1D5A", ""}},
                      HardwareIdCase{"PCI\\VEN_1D5A&DEV_5150&SUBSYS_00000000&REV_01", std::nullopt},
                      HardwareIdCase{"USB\\ROOT_HUB30&VID_8086&PID_A36D", std::nullopt}));

// No value means the text is not a port location at all; a port text with a missing or unreadable
// number still has a value, with 0 in that place.
struct LocationCase {
  const char* text;
  std::optional<UsbLocationNumbers> numbers;
};

class UsbLocationTest : public ::testing::TestWithParam<LocationCase> {};

TEST_P(UsbLocationTest, GivesPortAndHubNumber) {
  EXPECT_EQ(ParseUsbLocation(GetParam().text), GetParam().numbers) << GetParam().text;
}

// Four characters are read after each mark, so 12345 becomes 1234 and 99999 becomes 9999, which is
// the upper limit of either number. "00x4" gives 0 and not 4.
INSTANTIATE_TEST_SUITE_P(LocationTexts, UsbLocationTest,
                         ::testing::Values(LocationCase{"Port_#0002.Hub_#0003", UsbLocationNumbers{2, 3}},
                                           LocationCase{"Port_#0012.Hub_#0107", UsbLocationNumbers{12, 107}},
                                           LocationCase{"Port_#12345.Hub_#99999",
                                                        UsbLocationNumbers{1234, 9999}},  // four characters
                                           LocationCase{"Port_#0004", UsbLocationNumbers{4, 0}},
                                           LocationCase{"Port_#00x4.Hub_#0001", UsbLocationNumbers{0, 1}},
                                           LocationCase{"PCI bus 3, device 0, function 0", std::nullopt},
                                           LocationCase{"0000.0014.0000.002.000.000.000.000.000", std::nullopt}));

// The disk name needs "NVMe" at its start and something behind it, so "NVMe" alone fails. The
// controller description may hold "NVM Express" after other words. Both comparisons mind the case.
TEST(NvmeNamesTest, FriendlyNamesAndDescriptions) {
  EXPECT_TRUE(IsNvmeDiskFriendlyName("NVMe VX5150QE 512GB"));
  EXPECT_FALSE(IsNvmeDiskFriendlyName("NVMe"));
  EXPECT_FALSE(IsNvmeDiskFriendlyName("Kingfish NVMe Disk"));
  EXPECT_FALSE(IsNvmeDiskFriendlyName("NVME VX5150QE"));
  EXPECT_TRUE(IsNvmeControllerDescription("Standard NVM Express Controller"));
  EXPECT_TRUE(IsNvmeControllerDescription("NVM Express"));
  EXPECT_FALSE(IsNvmeControllerDescription("Standard NVM express Controller"));
  EXPECT_FALSE(IsNvmeControllerDescription("PCI Express Root Port"));
}

}  // namespace
}  // namespace vorlane::device
