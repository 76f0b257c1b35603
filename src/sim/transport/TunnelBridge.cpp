/*
 * Carries out two-step exchanges over WRITE BUFFER and READ BUFFER: a command block arms an NVMe
 * command or a GPIO function, and a data phase then runs it. Handle checks the CDB and passes it
 * to CommandBlock or DataPhase, or answers with the status block; DataPhase hands GPIO functions
 * on to GpioSet or GpioRead. What is armed is kept in due_, and the last command's completion in
 * status_. Handle reads the CDB by index, so IsTunnelCdb must hold before it is called.
 */
#include "sim/transport/TunnelBridge.h"

#include <algorithm>

#include "platform/Text.h"
#include "platform/ByteOrder.h"
#include "platform/Layout.h"

namespace vorlane::sim {
namespace {

using platform::HasText;
using platform::LoadBe;
using platform::LoadLe16;
using platform::LoadLe32;
using platform::StoreLe32;
using platform::StoreText;

constexpr std::uint8_t kWriteBuffer = 0x3B, kReadBuffer = 0x3C, kTunnelMode = 0xFF;
constexpr std::uint8_t kCommandBuffer = 0, kDataBuffer = 1, kStatusBuffer = 2;
// These share byte 68 of the command block with the queue numbers 0 and 1, so a function can take
// neither value; 3 is not assigned and is refused.
constexpr std::uint8_t kGpioPortPower = 2, kGpioPresence = 4, kGpioPowerOffStep = 5, kGpioSlotCode = 6,
                       kGpioIdentity = 7;

// The three blocks of the header's table: the command block, the status block and the
// GPIO data block (its value 16 bits in a set, 32 in an answer; the wider is checked).
constexpr std::size_t kCommandAt = 0, kTimeoutAt = 64, kQueueAt = 68;
constexpr std::size_t kStatusTagAt = 0, kStatusValidAt = 4, kStatusCompletionAt = 8;
constexpr std::size_t kGpioTagAt = 0, kGpioValueAt = 4, kGpioSerialAt = 13, kGpioSerialSize = 30;
constexpr std::size_t kCommandSize = 64, kCompletionSize = 16;
constexpr platform::Field kCommandBlockFields[] = {{kCommandAt, kCommandSize}, {kTimeoutAt, 4}, {kQueueAt, 1}};
constexpr platform::Field kStatusBlockFields[] = {{kStatusTagAt, 4}, {kStatusValidAt, 1},
                                                  {kStatusCompletionAt, kCompletionSize}};
constexpr platform::Field kGpioBlockFields[] = {{kGpioTagAt, 4}, {kGpioValueAt, 4}, {kGpioSerialAt, kGpioSerialSize}};
// Offsets that collide stop the build: the status valid byte moved from 4 to 8, for instance,
// would fall into the completion at 8-23.
static_assert(platform::FieldsFitAndDoNotOverlap(kCommandBlockFields, TunnelBridge::kBlockSize));
static_assert(platform::FieldsFitAndDoNotOverlap(kStatusBlockFields, TunnelBridge::kBlockSize));
static_assert(platform::FieldsFitAndDoNotOverlap(kGpioBlockFields, TunnelBridge::kBlockSize));

// CommandBlock asks this before it stores gpioFunction_, so GpioSet and GpioRead meet only these
// five values.
bool IsGpioFunction(std::uint8_t f) {
  return f == kGpioPortPower || f == kGpioPresence || f == kGpioPowerOffStep || f == kGpioSlotCode || f == kGpioIdentity;
}

// NVMe puts the transfer direction in the opcode's low bits: 01h (write) sends data, 02h (read)
// does not. A command without data, such as 00h (flush), counts as not sending, so its data phase
// is a READ.
bool WritesData(std::uint8_t opcode) { return (opcode & 0x01) != 0; }

TunnelBridge::Answer Refuse(std::uint16_t ascAscq, std::string note) {
  return {ScsiAnswer::Check(sense_key::kIllegalRequest, ascAscq), std::nullopt, 0, std::move(note)};
}

}  // namespace

TunnelBridge::TunnelBridge(const DeviceDescription& d)
    : serial_(d.bridgeSerial), slotCode_(d.slotCode), testerBoard_(d.testerBoard) {
  identity_.vendor = d.bridgeVendor;
  identity_.product = d.bridgeProduct;
  identity_.revision = d.bridgeRevision;
  // Vendor-specific INQUIRY data starts at byte 36, so four zero bytes put the serial at byte 40.
  // A serial shorter than 16 characters is taken whole.
  identity_.vendorSpecific = std::string(4, '\0') + serial_.substr(0, 16);
  Reset();
}

// command_, admin_ and gpioFunction_ keep their old values, which have no effect until a new
// command block sets due_ again.
void TunnelBridge::Reset() {
  due_ = Due::Nothing;
  status_.fill(0);
  // Must follow the fill, which would wipe it. The later steps change only the valid byte and the
  // completion, so the tag is written nowhere else.
  StoreText(status_, kStatusTagAt, "NVMe");
}

bool TunnelBridge::IsTunnelCdb(std::span<const std::uint8_t> cdb) {
  return cdb.size() >= 10 && (cdb[0] == kWriteBuffer || cdb[0] == kReadBuffer) && cdb[1] == kTunnelMode;
}

// Has to be asked before Handle, because the data phase clears due_. The direction is not compared
// here; DataPhase does that.
std::optional<std::uint8_t> TunnelBridge::DueNvmeOpcode(std::span<const std::uint8_t> cdb) const {
  if (!IsTunnelCdb(cdb) || cdb[2] != kDataBuffer || due_ != Due::NvmeCommand) return std::nullopt;
  return command_[0];
}

std::optional<std::uint8_t> TunnelBridge::DueGpioFunction(std::span<const std::uint8_t> cdb) const {
  if (!IsTunnelCdb(cdb) || cdb[2] != kDataBuffer || due_ != Due::Gpio) return std::nullopt;
  return gpioFunction_;
}

TunnelBridge::Answer TunnelBridge::Handle(const ScsiCommand& command, NvmeDrive& drive, const RunNvme& run,
                                          std::uint64_t nowMs) {
  const auto cdb = command.cdb;
  const bool write = cdb[0] == kWriteBuffer;
  const std::uint8_t id = cdb[2];
  const std::uint32_t length = static_cast<std::uint32_t>(LoadBe(cdb, 6, 3));
  // A write must not be a data-in transfer and a read must be one, so equal flags mean a mismatch.
  // The refusals in this function come before any state changes and leave an armed exchange as it
  // was.
  if (length != command.transferLength || write == command.dataIn)
    return Refuse(asc::kInvalidFieldInCdb, "transfer does not match the CDB");
  // The bridge firmware moves whole 512-byte units only.
  if (length % 512 != 0) return Refuse(asc::kInvalidFieldInCdb, platform::Format("length %u is no multiple of 512", length));

  if (write && id == kCommandBuffer) {
    if (length != kBlockSize) return Refuse(asc::kParameterListLength, "command block is not 1024 bytes");
    return CommandBlock(command.dataOut.first(kBlockSize));
  }
  if (id == kDataBuffer) return DataPhase(command, drive, run, nowMs);
  if (!write && id == kStatusBuffer) {
    Answer a;
    // The length may differ from the block's: 512 returns its first half, 2048 the whole block and
    // 1024 zeros.
    a.scsi = ScsiAnswer::Good(std::vector<std::uint8_t>(status_.begin(), status_.begin() + std::min<std::size_t>(length, kBlockSize)));
    a.scsi.dataIn.resize(length, 0);
    const std::uint16_t statusField = NvmeCompletion::FromBytes(&status_[kStatusCompletionAt]).StatusField();
    a.note = (status_[kStatusValidAt] & 1) ? platform::Format("status block, NVMe status %03Xh", statusField)
                                           : "status block, no valid completion";
    return a;
  }
  return Refuse(asc::kInvalidFieldInCdb, platform::Format("buffer id %u", id));
}

TunnelBridge::Answer TunnelBridge::CommandBlock(std::span<const std::uint8_t> block) {
  const std::uint8_t queue = block[kQueueAt];
  // Cleared before the block is judged, so even a refused one invalidates the previous completion.
  // The old completion bytes stay in place; only this bit tells that they no longer count.
  status_[kStatusValidAt] = 0;
  if (queue <= 1) {
    std::copy_n(block.begin() + kCommandAt, command_.size(), command_.begin());
    admin_ = queue == 0;
    due_ = Due::NvmeCommand;
    return {ScsiAnswer::Good(), std::nullopt, 0,
            platform::Format("command block: %s opcode %02Xh, time-out %u s", admin_ ? "admin" : "I/O", command_[0],
                             LoadLe32(block, kTimeoutAt))};
  }
  // An unknown function also cancels what was armed before: after a block with byte 68 = 3, a data
  // phase gets a sequence error instead of running the earlier command.
  due_ = Due::Nothing;
  if (!IsGpioFunction(queue)) return Refuse(asc::kInvalidFieldInParameters, platform::Format("GPIO function %u", queue));
  gpioFunction_ = queue;
  due_ = Due::Gpio;
  return {ScsiAnswer::Good(), queue, 0, platform::Format("command block: GPIO function %u", queue)};
}

TunnelBridge::Answer TunnelBridge::DataPhase(const ScsiCommand& command, NvmeDrive& drive, const RunNvme& run,
                                             std::uint64_t nowMs) {
  const bool write = !command.dataIn;
  if (due_ == Due::Gpio) {
    if (write) return GpioSet(command.dataOut, drive, nowMs);
    return GpioRead(command.transferLength, drive);
  }
  // A wrong direction leaves due_ set. Opcode 02h met by a WRITE is refused here, and a READ after
  // it still runs the command.
  if (due_ != Due::NvmeCommand || write != WritesData(command_[0]))
    return Refuse(asc::kSequenceError, "data phase without a matching command block");
  // Cleared before the command runs, so one command block runs at most one command; a repeated
  // data phase is refused.
  due_ = Due::Nothing;
  Answer a;
  a.scsi = ScsiAnswer::Good();
  // The SCSI command still ends well. The host learns of the missing completion from the valid
  // bit, which CommandBlock cleared and this path leaves at 0.
  if (!drive.Powered()) {
    a.note = platform::Format("opcode %02Xh: the drive has no power, no completion", command_[0]);
    if (!write) a.scsi.dataIn.assign(command.transferLength, 0);
    return a;
  }
  NvmeDrive::Result r = run(command_, admin_, write ? command.dataOut : std::span<const std::uint8_t>());
  // Set whatever the NVMe status is: a failed command has a valid completion too, and its error
  // shows there, not in the SCSI status.
  status_[kStatusValidAt] = 1;
  const auto completion = r.completion.Bytes();
  std::copy(completion.begin(), completion.end(), status_.begin() + kStatusCompletionAt);
  if (!write) {
    // Fits the data to the announced length: a short result is padded with zeros, a long one cut.
    r.dataIn.resize(command.transferLength, 0);
    a.scsi.dataIn = std::move(r.dataIn);
  }
  a.note = platform::Format("data phase: opcode %02Xh ran, NVMe status %03Xh", command_[0], r.completion.StatusField());
  return a;
}

TunnelBridge::Answer TunnelBridge::GpioSet(std::span<const std::uint8_t> data, NvmeDrive& drive, std::uint64_t nowMs) {
  const std::uint8_t function = gpioFunction_;
  // Cleared before the data is checked, so a refused set needs a new command block.
  due_ = Due::Nothing;
  // A length of 0 passes the check for multiples of 512 in Handle, so empty data can arrive here
  // and must not reach the load of bytes 4 and 5.
  if (data.size() < kGpioValueAt + 2 || !HasText(data, kGpioTagAt, "GPIO"))
    return Refuse(asc::kInvalidFieldInParameters, "GPIO data block without \"GPIO\"");
  const std::uint16_t value = LoadLe16(data, kGpioValueAt);
  Answer a;
  a.gpioFunction = function;
  a.gpioValue = value;
  if (function == kGpioPortPower && value <= 1) {
    if (value == 1)
      drive.PowerOn(nowMs);
    else
      drive.PowerOff(nowMs);
    a.note = platform::Format("GPIO 2 = %u: port power %s", value, value ? "on" : "off");
  } else if (function == kGpioPowerOffStep && value == 0) {
    drive.NoteShutdownNotice();
    a.note = "GPIO 5 = 0: shutdown notice";
  } else {
    // Reached by a read-only function with any value, and by a bad value such as 2 for port power.
    // The answer still names function and value for the caller.
    Answer refused = Refuse(asc::kInvalidFieldInParameters, platform::Format("GPIO %u cannot be set to %u", function, value));
    refused.gpioFunction = function;
    refused.gpioValue = value;
    return refused;
  }
  a.scsi = ScsiAnswer::Good();
  return a;
}

// Leaves the function due, so another READ answers afresh with the drive's present state, whereas
// a set ends the exchange.
TunnelBridge::Answer TunnelBridge::GpioRead(std::uint32_t length, const NvmeDrive& drive) const {
  // At least a full block, so the stores below fit even when length is 0; the resize at the end
  // cuts it to what was asked for.
  std::vector<std::uint8_t> block(std::max<std::size_t>(length, kBlockSize), 0);
  StoreText(block, kGpioTagAt, "GPIO");
  std::uint32_t value = 0;
  switch (gpioFunction_) {
    case kGpioPortPower: value = drive.Powered() ? 1 : 0; break;
    case kGpioPresence: value = 1u | (drive.Powered() ? 2u : 0u); break;
    // Slot code 5 on board 2 gives 0205h.
    case kGpioSlotCode: value = slotCode_ | static_cast<std::uint32_t>(testerBoard_) << 8; break;
    case kGpioIdentity: StoreText(block, kGpioSerialAt, serial_, kGpioSerialSize, '\0'); break;
    // The power-off step lands here and reads as 0.
    default: break;
  }
  StoreLe32(block, kGpioValueAt, value);
  block.resize(length);
  Answer a;
  a.scsi = ScsiAnswer::Good(std::move(block));
  a.gpioFunction = gpioFunction_;
  a.gpioValue = value;
  a.note = platform::Format("GPIO %u read: %08Xh", gpioFunction_, value);
  return a;
}

}  // namespace vorlane::sim
