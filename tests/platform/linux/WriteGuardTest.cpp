/*
 * Pins down which commands the write guard's classifiers let through as reads: SCSI command
 * blocks, ATA commands, and NVMe admin and I/O opcodes. Each test walks a table of raw bytes and
 * expected answers, and calls the classifier with plain values, so no device or handle is needed.
 * The checks are EXPECTs, so one wrong row is reported by its name or hex opcode and the rows
 * after it still run. The tables share one rule: a command passes as a read only where its row
 * says so, while writes, changes of device state and vendor opcodes must come out as writes.
 */
#include "platform/linux/WriteGuard.h"

#include <vector>

#include <gtest/gtest.h>

namespace vorlane::platform::linux_backend {
namespace {

// The transfer direction stands beside the command block because it is judged too: the same
// INQUIRY bytes are a read with dataOut false and a write with dataOut true.
struct ScsiCase {
  const char* what;
  std::vector<std::uint8_t> cdb;
  bool dataOut;
  bool readOnly;
};

// An opcode alone does not decide. 0x9E is a read with service action 0x10 or 0x12 in byte 1, but
// not with 0x18, 0x19 or 0x34, and 0x3C passes in mode 0x02 but not in 0xFF. A false direction
// claim must not help either: WRITE(10) stays a write when it says it carries no data out.
TEST(WriteGuardTest, ScsiCommandsThatOnlyReadPassAndEverythingElseIsAWrite) {
  // In the ATA rows, byte 1 holds the protocol shifted left by one (0x08 is 4, PIO in; 0x0A is 5,
  // PIO out; 0x06 is 3, non-data), and bit 3 of byte 2 is the direction. 0x2E has that bit set,
  // from the device; 0x26 has it clear, so IDENTIFY with 0x26 must be refused. The ATA command
  // sits in byte 14 of the 16-byte form and byte 9 of the 12-byte form.
  const ScsiCase cases[] = {
      {"TEST UNIT READY", {0x00, 0, 0, 0, 0, 0}, false, true},
      {"INQUIRY", {0x12, 0, 0, 0, 0x38, 0}, false, true},
      {"READ CAPACITY(10)", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, true},
      {"READ(10)", {0x28, 0x04, 0, 0, 0, 0, 0, 0, 1, 0}, false, true},
      {"READ(16)", {0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, false, true},
      {"READ CAPACITY(16)", {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0}, false, true},
      {"GET LBA STATUS", {0x9E, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0}, false, true},
      {"REMOVE ELEMENT AND TRUNCATE", {0x9E, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0}, false, false},
      {"RESTORE ELEMENTS AND REBUILD", {0x9E, 0x19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, false},
      {"STREAM CONTROL (open)", {0x9E, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, false},
      {"SYNCHRONIZE CACHE(10)", {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, true},
      {"READ BUFFER, data mode", {0x3C, 0x02, 0, 0, 0, 0, 0, 0x02, 0, 0}, false, true},
      {"INQUIRY with data out", {0x12, 0, 0, 0, 0x38, 0}, true, false},
      {"WRITE(6)", {0x0A, 0, 0, 0, 1, 0}, true, false},
      {"WRITE(10)", {0x2A, 0x04, 0, 0, 0, 0, 0, 0, 1, 0}, true, false},
      {"WRITE(10) claimed as data in", {0x2A, 0x04, 0, 0, 0, 0, 0, 0, 1, 0}, false, false},
      {"WRITE(12)", {0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, true, false},
      {"WRITE(16)", {0x8A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, true, false},
      {"WRITE AND VERIFY(10)", {0x2E, 0, 0, 0, 0, 0, 0, 0, 1, 0}, true, false},
      {"WRITE SAME(10) without data", {0x41, 0x08, 0, 0, 0, 0, 0, 0, 8, 0}, false, false},
      {"WRITE SAME(16)", {0x93, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}, true, false},
      {"WRITE BUFFER (bridge tunnel)", {0x3B, 0xFF, 0, 0, 0, 0, 0, 0x04, 0, 0}, true, false},
      {"READ BUFFER in the vendor mode", {0x3C, 0xFF, 0x01, 0, 0, 0, 0, 0x04, 0, 0}, false, false},
      {"FORMAT UNIT", {0x04, 0, 0, 0, 0, 0}, false, false},
      {"UNMAP", {0x42, 0, 0, 0, 0, 0, 0, 0, 24, 0}, true, false},
      {"SANITIZE", {0x48, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, false, false},
      {"MODE SELECT(10)", {0x55, 0x10, 0, 0, 0, 0, 0, 0, 24, 0}, true, false},
      {"START STOP UNIT (stop)", {0x1B, 0, 0, 0, 0, 0}, false, false},
      {"SECURITY PROTOCOL OUT", {0xB5, 0xEF, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0}, true, false},
      {"vendor opcode without data", {0xC0, 0, 0, 0, 0, 0}, false, false},
      {"ATA IDENTIFY DEVICE", {0x85, 0x08, 0x2E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xE0, 0xEC, 0}, false, true},
      {"ATA SMART READ DATA", {0x85, 0x08, 0x2E, 0, 0xD0, 0, 1, 0, 0, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0}, false, true},
      {"ATA(12) IDENTIFY DEVICE", {0xA1, 0x08, 0x2E, 0, 1, 0, 0, 0, 0xE0, 0xEC, 0, 0}, false, true},
      {"ATA WRITE SECTORS, PIO out", {0x85, 0x0A, 0x26, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xE0, 0x30, 0}, true, false},
      {"ATA SECURITY ERASE UNIT", {0x85, 0x0A, 0x26, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xA0, 0xF4, 0}, true, false},
      {"ATA SET FEATURES, non-data", {0x85, 0x06, 0x20, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0xEF, 0}, false, false},
      {"ATA SMART EXECUTE OFF-LINE", {0x85, 0x06, 0x20, 0, 0xD4, 0, 0, 0, 0, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0}, false, false},
      {"ATA IDENTIFY with a data-out transfer", {0x85, 0x08, 0x26, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xE0, 0xEC, 0}, false, false},
      {"ATA hard reset protocol", {0x85, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0xEC, 0}, false, false},
      {"ATA PASS-THROUGH(16) cut short", {0x85, 0x08, 0x2E, 0, 0, 0}, false, false},
  };
  for (const ScsiCase& c : cases) EXPECT_EQ(ScsiCommandIsReadOnly(c.cdb, c.dataOut), c.readOnly) << c.what;
  // An empty command block has no opcode to judge, so it must count as a write.
  EXPECT_FALSE(ScsiCommandIsReadOnly({}, false));
}

// 0xB0 (SMART) is the command here whose answer turns on the features value: 0xD0 and 0xDA read,
// 0xD6 and 0xD8 change something.
TEST(WriteGuardTest, AtaCommandsByCommandAndSmartFeature) {
  const struct {
    std::uint8_t command, features;
    bool readOnly;
  } cases[] = {
      {0xEC, 0, true},     {0xA1, 0, true},  {0x25, 0, true},     {0x2F, 0, true},  {0xE7, 0, true},
      {0xB0, 0xD0, true},  {0xB0, 0xDA, true},
      {0xB0, 0xD6, false},  // SMART WRITE LOG
      {0xB0, 0xD8, false},  // SMART ENABLE OPERATIONS
      {0x30, 0, false},     {0x35, 0, false},  {0xCA, 0, false},  // writes
      {0x06, 0, false},     // DATA SET MANAGEMENT (TRIM)
      {0x92, 0, false},     // DOWNLOAD MICROCODE
      {0xB4, 0, false},     // SANITIZE DEVICE
      {0xF2, 0, false},     // SECURITY UNLOCK
      {0xEF, 0, false},     // SET FEATURES
      {0x37, 0, false},     // SET MAX ADDRESS EXT
  };
  // The casts to int make the stream print a number; a std::uint8_t would come out as a character.
  for (const auto& c : cases)
    EXPECT_EQ(AtaCommandIsReadOnly(c.command, c.features), c.readOnly) << std::hex << int(c.command) << "/" << int(c.features);
}

// Admin and I/O opcodes are separate number spaces, so each has its own table and classifier: 0x82
// is a read as an admin command and a write as an I/O command.
TEST(WriteGuardTest, NvmeCommandsByOpcode) {
  const struct {
    std::uint8_t opcode;
    bool readOnly;
  } admin[] = {
      {0x02, true},  {0x06, true},  {0x0A, true},  {0x82, true},  // Get Log Page, Identify, Get Features, Security Receive
      {0x80, false},  // Format NVM
      {0x84, false},  // Sanitize
      {0x11, false},  // Firmware Image Download
      {0x10, false},  // Firmware Commit
      {0x0D, false},  // Namespace Management
      {0x15, false},  // Namespace Attachment
      {0x09, false},  // Set Features
      {0x81, false},  // Security Send
      {0x14, false},  // Device Self-test
      {0xC0, false}, {0xC1, false}, {0xC2, false}, {0xFF, false},  // vendor, whatever their direction
  };
  // The low two bits of an NVMe opcode give the transfer direction. 0xC2 ends in binary 10,
  // controller to host, and must still be refused, so direction alone never clears a vendor
  // opcode.
  for (const auto& c : admin) EXPECT_EQ(NvmeAdminIsReadOnly(c.opcode), c.readOnly) << "admin " << std::hex << int(c.opcode);

  const struct {
    std::uint8_t opcode;
    bool readOnly;
  } io[] = {
      {0x00, true},  {0x02, true},  {0x0C, true},
      {0x01, false},  // Write
      {0x04, false},  // Write Uncorrectable
      {0x08, false},  // Write Zeroes
      {0x09, false},  // Dataset Management
      {0x05, false},  // Compare (data to the device)
      {0x81, false}, {0x82, false},  // vendor
  };
  for (const auto& c : io) EXPECT_EQ(NvmeIoIsReadOnly(c.opcode), c.readOnly) << "I/O " << std::hex << int(c.opcode);
}

}  // namespace
}  // namespace vorlane::platform::linux_backend
