/*
 * Turns the NVMe Identify Controller data into text rows for the inspection output. The fixed
 * fields are described by a constant table, kLines, which PrintLines walks against the page. The
 * power state descriptors after them repeat one layout, so a loop handles them, giving each
 * descriptor one raw-value row and then its decoded rows. Everything is appended to a single
 * InspectionRows in page order, and nothing is kept between calls. Field values are shown mostly
 * as raw hexadecimal, with sentences added for flag bits and small sub-fields.
 */
#include "inspection/decode/IdentifyControllerPage.h"

#include "platform/Text.h"

namespace vorlane::inspection {
namespace {

using F = ValueForm;

// Handed to SubFieldLine for byte 260 with shift 1 and mask 0x7, so v is bits 3-1 alone. A byte of
// 0x16 gives (0x16 >> 1) & 0x7 = 3 and the text "0x3 firmware slots".
std::string FirmwareSlots(std::uint32_t v) { return platform::Format("Controller supports 0x%X firmware slots", v); }
// Gets the high four bits of byte 512. NVMe stores entry sizes as a power of two and the text
// shows that exponent, not a byte count: 0x66 prints 0x6, which means 64-byte entries.
std::string MaxSqEntrySize(std::uint32_t v) {
  return platform::Format("Max Submission Queue entry size = 0x%X when using NVM Command Set", v);
}
// Gets the low four bits of the same byte 512, again as an exponent of two.
std::string RequiredSqEntrySize(std::uint32_t v) {
  return platform::Format("Required Submission Queue entry size = 0x%X when using NVM Command Set", v);
}
// Completion queue counterpart, from the high four bits of byte 513: 0x44 prints 0x4, which means
// 16-byte entries.
std::string MaxCqEntrySize(std::uint32_t v) {
  return platform::Format("Max Completion Queue entry size = 0x%X when using NVM Command Set", v);
}
// Gets the low four bits of byte 513, also an exponent of two.
std::string RequiredCqEntrySize(std::uint32_t v) {
  return platform::Format("Required Completion Queue entry size = 0x%X when using NVM Command Set", v);
}

// The field rows in page order, each followed by the description rows of its bits
// (highest bit first) and sub-fields.
constexpr PageLine kLines[] = {
    FieldLine("Byte 1-0 PCI Vendor ID(VID)", 0, 2),
    FieldLine("Byte 3-2 PCI Subsystem Vendor ID(SSVID)", 2, 2),
    FieldLine("Byte 23-4 Serial Number(SN)", 4, 20, F::Text),
    FieldLine("Byte 63-24 Model Name(MN)", 24, 40, F::Text),
    FieldLine("Byte 71-64 Firmware Revision(FR)", 64, 8, F::Text),
    FieldLine("Byte 72 Recommended Arbitration Burst(RAB)", 72, 1),
    FieldLine("Byte 75-73 IEEE OUI Identifier(IEEE)", 73, 3, F::HexEachByte),
    FieldLine("Byte 76 Multi-Path I/O and Namespace Sharing Capabilities(CMIC)", 76, 1),
    FieldLine("Byte 77 Maximum Data Transfer Size(MDTS)", 77, 1),
    FieldLine("Byte 79-78 Controller ID(CNTLID)", 78, 2),
    FieldLine("Byte 83-80 Version(VER)", 80, 4),
    FieldLine("Byte 87-84 RTD3 Resume Latency(RTD3R)", 84, 4),
    FieldLine("Byte 91-88 RTD3 Entry Latency(RTD3E)", 88, 4),
    FieldLine("Byte 95-92 Optional Asynchronous Events Supported(OAES)", 92, 4),
    IfSetLine(93, 1, "Supports sending Firmware Activation Notices"),
    IfSetLine(93, 0,
              "Supports sending Namespace Attribute Notices and associated Changed Namespace List log page"),
    FieldLine("Byte 99-96 Controller Attributes(CTRATT)", 96, 4),
    IfSetLine(96, 1,
              "Supports controller may temporarily exceed the power of a non-operational power state for "
              "executing controller initiated background operations in a non-operational power state"),
    IfSetLine(96, 0, "Supports 128-bit Host Identifier."),
    FieldLine("Byte 127-112 FRU Globally Unique Identifier (FGUID)", 112, 16),
    FieldLine("Byte 257-256 Optional Admin Command Support(OACS)", 256, 2),
    IfSetLine(256, 7, "Supports Doorbell Buffer Config commands"),
    IfSetLine(256, 6, "Supports NVMe-MI Send and NVMe-MI Receive commands"),
    IfSetLine(256, 5, "Controller supports Directives"),
    IfSetLine(256, 4, "Supports Device Self-test command"),
    IfSetLine(256, 3, "Supports Namespace Management and Namespace Attachment commands"),
    IfSetLine(256, 2, "Supports Firmware Commit and Firmware Image Download commands"),
    IfSetLine(256, 1, "Supports Format NVM command"),
    IfSetLine(256, 0, "Supports Security Send and Security Receive commands"),
    FieldLine("Byte 258 Abort Command Limit(ACL)", 258, 1),
    FieldLine("Byte 259 Asynchronous Event Request Limit(AERL)", 259, 1),
    FieldLine("Byte 260 Firmware Updates(FRMW)", 260, 1),
    SetOrClearLine(260, 4, "Supports firmware activation without a reset",
                   "Controller requires a reset for firmware to be activated"),
    SubFieldLine(260, 1, 0x7, FirmwareSlots),
    SetOrClearLine(260, 0, "First firmware slot (slot 1) is read only", "First firmware slot (slot 1) is read/write"),
    FieldLine("Byte 261 Log Page Attributes(LPA)", 261, 1),
    IfSetLine(261, 3, "Supports Telemetry Host-Initiated and Telemetry Controller-Initiated log page"),
    SetOrClearLine(261, 2, "Supports extended data for Get Log Page", "Does not support extended data for Get Log Page"),
    IfSetLine(261, 1, "Supports Command Effects log page"),
    IfSetLine(261, 0, "Supports SMART/Health information log page on per namespace basis"),
    FieldLine("Byte 262 Error Log Page Entries(ELPE)", 262, 1),
    FieldLine("Byte 263 Number of Power States Support(NPSS)", 263, 1),
    FieldLine("Byte 264 Admin Vendor Specific Command Configuration(AVSCC)", 264, 1),
    SetOrClearLine(264, 0, "All Admin Vendor Specific Commands use NVMe Standard Format",
                   "All Admin Vendor Specific Commands use Vendor Specific Format"),
    FieldLine("Byte 265 Autonomous Power State Transition Attributes(APSTA)", 265, 1),
    IfSetLine(265, 0, "Supports autonomous power state transitions"),
    FieldLine("Byte 267-266 Warning Composite Temperature Threshold(WCTEMP)", 266, 2),
    FieldLine("Byte 269-268 Critical Composite Temperature Threshold(CCTEMP)", 268, 2),
    FieldLine("Byte 271-270 Maximum Time for Firmware Activation(MTFA)", 270, 2),
    FieldLine("Byte 275-272 Host Memory Buffer Preferred Size(HMPRE)", 272, 4),
    FieldLine("Byte 279-276 Host Memory Buffer Minimum Size(HMMIN)", 276, 4),
    FieldLine("Byte 295-280 Total NVM Capacity(TNVMCAP)", 280, 16),
    FieldLine("Byte 311-296 Unallocated NVM Capacity(UNVMCAP)", 296, 16),
    FieldLine("Byte 315-312 Replay Protected Memory Block Support(RPMBS)", 312, 4),
    FieldLine("Byte 317-316 Extended Device Self-test Time (EDSTT)", 316, 2),
    FieldLine("Byte 321-320 Keep Alive Support(KAS)", 320, 2),
    FieldLine("Byte 323-322 Host Controlled Thermal Management Attributes (HCTMA)", 322, 2),
    IfSetLine(322, 0, "Supports host controlled thermal management"),
    FieldLine("Byte 325-324 Minimum Thermal Management Temperature (MNTMT)", 324, 2),
    FieldLine("Byte 327-326 Maximum Thermal Management Temperature (MXTMT)", 326, 2),
    FieldLine("Byte 331-328 Sanitize Capabilities (SANICAP)", 328, 4),
    IfSetLine(328, 2, "Supports Overwrite sanitize operation"),
    IfSetLine(328, 1, "Supports Block Erase sanitize operation"),
    IfSetLine(328, 0, "Supports Crypto Erase sanitize operation"),
    FieldLine("Byte 512 Submission Queue Entry Size (SQES)", 512, 1),
    SubFieldLine(512, 4, 0xF, MaxSqEntrySize),
    SubFieldLine(512, 0, 0xF, RequiredSqEntrySize),
    FieldLine("Byte 513 Completion Queue Entry Size(CQES)", 513, 1),
    SubFieldLine(513, 4, 0xF, MaxCqEntrySize),
    SubFieldLine(513, 0, 0xF, RequiredCqEntrySize),
    FieldLine("Byte 515-514 Maximum Outstanding Commands(MAXCMD)", 514, 2),
    FieldLine("Byte 519-516 Number of Namespaces(NN)", 516, 4),
    FieldLine("Byte 521-520 Optional NVM Command Support(ONCS)", 520, 2),
    IfSetLine(520, 6, "Supports Timestamp feature"),
    IfSetLine(520, 5, "Supports reservations"),
    IfSetLine(520, 4, "Supports Save/Select field in Set Feature/Get Feature command"),
    IfSetLine(520, 3, "Supports Write Zeroes command"),
    IfSetLine(520, 2, "Supports Dataset Management command"),
    IfSetLine(520, 1, "Supports Write Uncorrectable command"),
    IfSetLine(520, 0, "Supports Compare command"),
    FieldLine("Byte 523-522 Fused Operation Support(FUSES)", 522, 2),
    IfSetLine(522, 0, "Supports Compare and Write fused operation"),
    FieldLine("Byte 524 Format NVM Attributes(FNA)", 524, 1),
    IfSetLine(524, 2, "Cryptographic erase is supported"),
    IfSetLine(524, 1, "Cryptographic erase and user data erase will apply to all namespaces"),
    IfSetLine(524, 0, "Format operation applies to all namespaces"),
    FieldLine("Byte 525 Volatile Write Cache(VWC)", 525, 1),
    IfSetLine(525, 0, "A volatile write cache is present."),
    FieldLine("Byte 527-526 Atomic Write Unit Normal(AWUN)", 526, 2),
    FieldLine("Byte 529-528 Atomic Write Unit Power Fail(AWUPF)", 528, 2),
    FieldLine("Byte 530 NVM Vendor Command Configuration(NVSCC)", 530, 1),
    SetOrClearLine(530, 0, "All NVM Vendor Commands use the format defined in spec.",
                   "The format of all NVM Vendor Commands are vendor specific"),
    FieldLine("Byte 533-532 Atomic Compare & Write Unit(ACWU)", 532, 2),
    FieldLine("Byte 539-536 SGL Support(SGLS)", 536, 4),
    FieldLine("Byte 1023-768 NVM Subsystem NVMe Qualified Name(SUBNQN)", 768, 256, F::Text),
};
// Checked at compile time, so a wrong offset in the table stops the build instead of showing up at
// run time. The rows belong to the part of the page before kPowerStatesAt; the descriptors from
// there on are printed by the loop in IdentifyControllerPrint.
static_assert(LinesFitIn(kLines, kPowerStatesAt));

// The texts of a two-bit power scale (active and idle alike) and of the workload field.
constexpr const char* kScaleTexts[] = {"Not reported", "0.0001W", "0.01W", "Reserved"};
// The caller masks the field to three bits, so apw is 0 to 7; values 3 to 7 all end in the default
// case.
const char* WorkloadText(unsigned apw) {
  switch (apw) {
    case 0: return "No Workload";
    case 1: return "Workload #1";
    case 2: return "Workload #2";
    default: return "Reserved";
  }
}

}  // namespace

// Prints the whole descriptor as one little-endian number, highest byte first, in groups of four
// bytes. "0x" stands only at the front, and each group, the last one too, is followed by a space.
// If bytes 0 to 3 are 84 03 00 00, the text ends in "00000384 ".
std::string PowerStateRawValuePrint(PowerStateDescriptor d) {
  std::string value = "0x";
  // The test comes before the decrement, so the body sees the group numbers from kPowerStateSize /
  // 4 - 1 down to 0. The index is unsigned: a condition such as group >= 0 would never end the
  // loop. The size has to be a multiple of 4, or the topmost bytes would be left out.
  for (std::size_t group = kPowerStateSize / 4; group-- > 0;) {
    const std::size_t low = group * 4;
    value += platform::Format("%.2X%.2X%.2X%.2X ", d[low + 3], d[low + 2], d[low + 1], d[low]);
  }
  return value;
}

// Appends fourteen rows, from the descriptor's high bytes down to byte 0, the same direction as
// the raw value. It reads up to d[22], so the descriptor must be at least 23 bytes long.
void PowerStateDetailPrint(PowerStateDescriptor d, InspectionRows& rows) {
  // The label stays empty because these rows belong to the labelled descriptor row pushed just
  // before them by IdentifyControllerPrint.
  auto add = [&rows](std::string text) { rows.push_back({"", std::move(text)}); };
  // Shifting a byte right by 6 leaves 0 to 3, which always fits the four entries of kScaleTexts.
  // With d[22] = 0x81 the scale is 2, "0.01W", and the workload in the low three bits is 1,
  // "Workload #1".
  add(platform::Format("Active Power Scale (APS): %s", kScaleTexts[d[22] >> 6]));
  add(platform::Format("Active Power Workload(APW): %s", WorkloadText(d[22] & 0x7)));
  // Multi-byte values are stored low byte first, so the higher index is printed first: d[21] =
  // 0x01 and d[20] = 0xF4 give 0x01F4. The number is not multiplied by its scale.
  add(platform::Format("Active Power (ACTP): 0x%.2X%.2X", d[21], d[20]));
  add(platform::Format("Idle Power Scale (IPS): %s", kScaleTexts[d[18] >> 6]));
  add(platform::Format("Idle Power (IDLP): 0x%.2X%.2X", d[17], d[16]));
  // The four relative ratings use only the low five bits of their bytes; the mask keeps the upper
  // three out of the printed value.
  add(platform::Format("Relative Write Latency (RWL): 0x%.2X", d[15] & 0x1F));
  add(platform::Format("Relative Write Throughput (RWT): 0x%.2X", d[14] & 0x1F));
  add(platform::Format("Relative Read Latency (RRL): 0x%.2X", d[13] & 0x1F));
  add(platform::Format("Relative Read Throughput (RRT): 0x%.2X", d[12] & 0x1F));
  add(platform::Format("Exit Latency (EXLAT): 0x%.2X%.2X%.2X%.2X", d[11], d[10], d[9], d[8]));
  add(platform::Format("Entry Latency (ENLAT): 0x%.2X%.2X%.2X%.2X", d[7], d[6], d[5], d[4]));
  add((d[3] & 0x02) ? "Controller does not process I/O commands in this power state"
                    : "Controller process I/O commands in this power state");
  // This bit decides how the Maximum Power row below is to be read, since that row shows the
  // unscaled number. A value of 0x0384 is 900, so 9 W with the bit clear and 0.09 W with it set.
  add((d[3] & 0x01) ? "The scale of the Maximum Power field is in 0.0001W"
                    : "The scale of the Maximum Power field is in 0.01W");
  add(platform::Format("Maximum Power (MP): 0x%.2X%.2X", d[1], d[0]));
}

// The data must reach to the end of the last descriptor, kPowerStatesAt + kPowerStateCount *
// kPowerStateSize bytes, because the loop forms its pointers without a check.
InspectionRows IdentifyControllerPrint(const IdentifyData& data) {
  InspectionRows rows;
  PrintLines(kLines, data, rows);
  // Goes through all kPowerStateCount descriptors without looking at the power state count in byte
  // 263, so descriptors of states the controller does not support get rows too.
  for (std::size_t n = 0; n < kPowerStateCount; ++n) {
    const std::size_t first = kPowerStatesAt + kPowerStateSize * n;
    const PowerStateDescriptor descriptor(data.data() + first, kPowerStateSize);
    // The label names the last byte before the first, like the labels in kLines. With the NVMe
    // layout, 32-byte descriptors from byte 2048, n = 1 gives "Byte 2111-2080 Power State 1
    // Descriptor(PSD1)".
    rows.push_back({platform::Format("Byte %zu-%zu Power State %zu Descriptor(PSD%zu)", first + kPowerStateSize - 1,
                                     first, n, n),
                    PowerStateRawValuePrint(descriptor)});
    // Must follow the labelled row: the detail rows carry no label and are tied to their power
    // state only by their position.
    PowerStateDetailPrint(descriptor, rows);
  }
  return rows;
}

}  // namespace vorlane::inspection
