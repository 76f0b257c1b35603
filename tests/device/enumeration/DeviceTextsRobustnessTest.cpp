/*
 * Runs 4000 mutated variants of seven well-formed device texts through the PCI, USB storage,
 * hardware id and location parsers. Values may be odd but must stay within their fields, and the
 * first variant with a failed expectation ends the run.
 */
#include <gtest/gtest.h>

#include <string>

#include "device/enumeration/DeviceTexts.h"
#include "support/InputMutator.h"

namespace vorlane::device {
namespace {

// Garbled device-manager texts give values inside the ranges the enumeration relies on:
// no read past a text's end, no number beyond its field.
TEST(DeviceTextsRobustnessTest, GarbledTextsGiveValuesInRange) {
  vorlane::test::InputMutator mutator({
      "USBSTOR\\DISK&VEN_QRV&PROD_USB_NVME_BRIDGE&REV_0102\\QB0123456789AB&0",
      "USB\\VID_1D5A&PID_0515&REV_0100",
      "Port_#0002.Hub_#0003",
      "PCI bus 3, device 0, function 0",
      "SCSI\\DISK&VEN_NVME&PROD_VX5150QE_NVME_SS\\5&1A2B3C4D&0&000000",
      "Standard NVM Express Controller",
      "NVMe VX5150QE NVMe SSD",
  });
  for (int i = 0; i < 4000; ++i) {
    std::string kind;
    const std::string text = mutator.Next(&kind);
    SCOPED_TRACE("variant " + std::to_string(i) + " (" + kind + ")");

    const std::uint32_t pci = ParsePciLocation(text);
    EXPECT_LE(pci, 0xFFFFFFu);
    // A text that does not begin with "PCI" must give 0, while one that does may give any packed
    // value up to 24 bits.
    EXPECT_TRUE(text.starts_with("PCI") || pci == 0u);

    const std::string serial = UsbStorSerial(text);
    EXPECT_LE(serial.size(), kUsbStorSerialLength);
    EXPECT_EQ(serial.find_first_of("\\/"), std::string::npos);

    if (const auto ids = ParseUsbHardwareId(text)) {
      EXPECT_LE(ids->vid.size(), 4u);
      EXPECT_LE(ids->pid.size(), 4u);
    }
    if (const auto place = ParseUsbLocation(text)) {
      EXPECT_LE(place->port, 9999u);
      EXPECT_LE(place->hub, 9999u);
    }
    // The answers are dropped because a garbled text has no right answer; the calls matter only
    // for a crash or a bad read.
    IsUsbStorInstanceId(text);
    IsNvmeDiskFriendlyName(text);
    IsNvmeControllerDescription(text);
    // The trace has already named the failing variant, so stopping keeps its report from being
    // buried.
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace vorlane::device
