/*
 * Finds the tester boards of the station, switches their slot power and lamps and reads their
 * card-detect state with vendor SCSI commands; it also recognises and switches separate one-slot
 * power boards through pass-through requests. DetectTesterBoards fills the positions of one shared
 * unit, and the station-wide calls then reach a board through PresentBoard under the "ThreadLed"
 * mutex. InitTesterUnitGlobals has to run first: without the unit, detection fails and the lookups
 * find no board. Slot counts and card masks feed the switch driver code, which in turn gives the
 * slot count that places a lamp. The one-slot calls share none of this state and open and close a
 * handle of their own.
 */
#include "device/tester/TesterBoard.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "device/enumeration/AspiLib.h"
#include "device/tester/SwitchDriver.h"
#include "platform/ByteOrder.h"
#include "platform/DebugLog.h"
#include "platform/Layout.h"
#include "platform/NamedMutex.h"
#include "platform/Text.h"

namespace vorlane::device {
namespace {

constexpr std::uint8_t kVendorOpcode = 0xF0;
constexpr std::uint8_t kSlotPower = 0x40;
constexpr std::uint8_t kCardDetect = 0x42;
constexpr std::uint8_t kSlotLamp = 0x43;
constexpr std::uint8_t kBoardModel = 0x04;

constexpr std::uint32_t kTesterScanBits = DeviceFlags::kProbeTesterBoard;
constexpr std::uint32_t kTesterScanTimeoutSeconds = 10;

constexpr std::string_view kVx771 = "VX771";
constexpr std::string_view kVx770 = "VX770";

// The tester CDB: opcode, command, pin, level; byte 11 qualifies the reads (10h card
// detect, 01h board model).
constexpr std::size_t kCdbOpcodeAt = 0, kCdbCommandAt = 1, kCdbPinAt = 2, kCdbLevelAt = 3, kCdbLengthAt = 11;
constexpr platform::Field kTesterCdbFields[] = {
    {kCdbOpcodeAt, 1}, {kCdbCommandAt, 1}, {kCdbPinAt, 1}, {kCdbLevelAt, 1}, {kCdbLengthAt, 1}};
static_assert(platform::FieldsFitAndDoNotOverlap(kTesterCdbFields, std::tuple_size_v<TesterCdb>));
static_assert(std::tuple_size_v<TesterCdb> <= std::tuple_size_v<decltype(ScsiRequestBlock::cdb)>);

// The card-detect answer: "QRV", then the two card-detect bytes at 4 and 5.
constexpr std::size_t kCardDetectTagAt = 0, kCardDetectFirstAt = 4, kCardDetectSecondAt = 5;
constexpr platform::Field kCardDetectFields[] = {
    {kCardDetectTagAt, 3}, {kCardDetectFirstAt, 1}, {kCardDetectSecondAt, 1}};
static_assert(platform::FieldsFitAndDoNotOverlap(kCardDetectFields, kCardDetectLength));
// The board-model answer: the model text near its end.
constexpr platform::Field kBoardModelFields[] = {{kBoardModelOffset, kBoardModelTextLength}};
static_assert(platform::FieldsFitAndDoNotOverlap(kBoardModelFields, kBoardModelLength));
// DetectTesterBoards compares the whole model text with these names, so a name of another length
// than the field could never match.
static_assert(kBoardModelTextLength == kVx771.size() && kBoardModelTextLength == kVx770.size());

TesterCdb CommandCdb(std::uint8_t command) {
  TesterCdb cdb{};
  cdb[kCdbOpcodeAt] = kVendorOpcode;
  cdb[kCdbCommandAt] = command;
  return cdb;
}

// The level byte serves both commands: 1 means power on or lamp pass, 0 means power off or lamp
// fail.
TesterCdb PinCdb(std::uint8_t command, std::uint8_t pin, bool level) {
  TesterCdb cdb = CommandCdb(command);
  cdb[kCdbPinAt] = pin;
  cdb[kCdbLevelAt] = level ? 1 : 0;
  return cdb;
}

TesterCdb ReadCdb(std::uint8_t command, std::uint8_t qualifier) {
  TesterCdb cdb = CommandCdb(command);
  cdb[kCdbLengthAt] = qualifier;
  return cdb;
}

// The tester unit: the enumerator that finds the boards, the three board objects and
// the three positions. Built by InitTesterUnitGlobals.
struct TesterUnit {
  // The board objects live as long as the unit and are probed again by each scan; being in this
  // array does not mean that a board was found.
  std::array<Tester771A, kTesterBoardPositions> boards{};
  // Each entry is null or points into boards above, so these pointers end with the unit. They fill
  // from index 0 without gaps.
  std::array<Tester771A*, kTesterBoardPositions> positions{};
  std::unique_ptr<AspiLib> enumerator = std::make_unique<AspiLib>();
};

// Empty until InitTesterUnitGlobals and again after FreeTesterUnitGlobals, so users test it before
// they go on.
std::unique_ptr<TesterUnit>& Unit() {
  static std::unique_ptr<TesterUnit> unit;
  return unit;
}

// Holds "ThreadLed" while board objects are used or changed.
class BoardLock {
 public:
  // The owning thread must be able to take this mutex again: SetSlotLamp holds it while
  // GetSwitchSlotCount can reach TesterBoardSlotCount, which locks too.
  BoardLock() : mutex_(platform::NamedMutex::Create("ThreadLed")), lock_(*mutex_) {}

 private:
  // Declared before lock_, so the mutex exists before it is locked and is let go only after the
  // unlock.
  std::shared_ptr<platform::NamedMutex> mutex_;
  platform::NamedMutexLock lock_;
};

// The present board in a position; nullptr when none. Under BoardLock.
Tester771A* PresentBoard(std::size_t position) {
  const auto& unit = Unit();
  if (!unit || position >= kTesterBoardPositions) return nullptr;
  Tester771A* board = unit->positions[position];
  return board != nullptr && board->IsPresent() ? board : nullptr;
}

// Runs the command on every present board: true when at least one was met and every one
// accepted it.
template <typename Command>
bool OnEveryPresentBoard(Command command) {
  BoardLock lock;
  bool met = false;
  bool accepted = true;
  for (std::size_t position = 0; position < kTesterBoardPositions; ++position) {
    if (Tester771A* board = PresentBoard(position)) {
      met = true;
      // The command stands on the left of && so that it still runs after an earlier board refused;
      // the other way round, the remaining boards would be skipped.
      accepted = command(*board) && accepted;
    }
  }
  // Without a present board the answer is false, although nothing refused the command.
  return met && accepted;
}

bool SetSlotLamp(int port, bool pass) {
  BoardLock lock;
  // The slot count of switch record 0 decides the layout: with 8 every port belongs to the first
  // board, with any other count the ports spread over the positions.
  const std::optional<LampPlace> place = LampPlaceOfPort(port, GetSwitchSlotCount(0));
  if (!place) return false;
  Tester771A* board = PresentBoard(place->position);
  if (board == nullptr) return false;
  return pass ? board->LampPass(place->slotIndex) : board->LampFail(place->slotIndex);
}

}  // namespace

// ---------------------------------------------------------------- CDBs and decoding

std::optional<std::uint8_t> SlotPin(std::uint32_t slotIndex) {
  // Indexes 0 to 4 are their own pins and higher ones are moved up by 12, so index 4 gives pin 4
  // and index 5 gives pin 17. Pins 5 to 16 never come out of here, and an index above
  // kMaxSlotIndex gives nothing.
  if (slotIndex <= 4) return static_cast<std::uint8_t>(slotIndex);
  if (slotIndex <= kMaxSlotIndex) return static_cast<std::uint8_t>(slotIndex + 12);
  return std::nullopt;
}

TesterCdb SlotPowerCdb(std::uint8_t pin, bool on) { return PinCdb(kSlotPower, pin, on); }
TesterCdb SlotLampCdb(std::uint8_t pin, bool pass) { return PinCdb(kSlotLamp, pin, pass); }

TesterCdb CardDetectCdb() { return ReadCdb(kCardDetect, 0x10); }
TesterCdb BoardModelCdb() { return ReadCdb(kBoardModel, 0x01); }

// The card-detect bits are low when a card is present, hence the inversion. Bits 0-2 of the first
// byte become slots 0-2 and its bit 4 becomes slot 3; only a VX770 adds the low four bits of the
// second byte as slots 4-7. Example: first EEh inverts to 11h and gives 09h; second FCh inverts to
// 03h and adds 30h, so a VX770 reports 39h and any other kind 09h.
std::uint8_t CardPresentMask(std::uint8_t first, std::uint8_t second, std::uint32_t boardKind) {
  const std::uint8_t a = static_cast<std::uint8_t>(~first);
  const std::uint8_t b = static_cast<std::uint8_t>(~second);
  std::uint8_t mask = static_cast<std::uint8_t>((a & 0x07) | ((a >> 4) & 0x01) << 3);
  if (boardKind == kBoardKindVx770) mask = static_cast<std::uint8_t>(mask | (b & 0x0F) << 4);
  return mask;
}

// Ports count from 1. With 8 slots the port itself is the slot index on the first board, and
// SlotPin later refuses one above kMaxSlotIndex. Otherwise the position is the port modulo 12
// divided by 4 and the index is the port modulo 8: port 5 gives position 1, index 5, and port 12
// wraps to position 0, index 4.
std::optional<LampPlace> LampPlaceOfPort(int port, std::uint32_t slotCount) {
  if (port < 1 || port > 12) return std::nullopt;
  const auto p = static_cast<std::uint32_t>(port);
  if (slotCount == 8) return LampPlace{0, p};
  return LampPlace{(p % 12) / 4, p % 8};
}

// ---------------------------------------------------------------- Tester771

std::uint8_t Tester771::Send(const TesterCdb& cdb, std::span<std::uint8_t> dataIn) {
  // An empty buffer makes a command without a data phase: no data-in flag and length 0. The power
  // and lamp commands use this, the two reads pass a buffer.
  ScsiRequestBlock srb = device_->CdbRequest(cdb, dataIn.empty() ? 0 : ScsiRequestBlock::kFlagDataIn, dataIn,
                                             static_cast<std::uint32_t>(dataIn.size()));
  return device_->ExecuteRequest(srb, true);
}

bool Tester771::ReadModel(std::array<char, kBoardModelTextLength + 1>& model) {
  // The array is one longer than the text, so the zero fill also ends the string. After a failure
  // it reads as empty text, which matches no model name.
  model.fill('\0');
  if (device_ == nullptr) return false;
  std::array<std::uint8_t, kBoardModelLength> answer{};
  if (Send(BoardModelCdb(), answer) != ScsiRequestBlock::kStatusCompleted) return false;
  std::copy_n(answer.begin() + kBoardModelOffset, kBoardModelTextLength, model.begin());
  return true;
}

// Gives the raw, still inverted bytes; the third one is always 0. CardPresentMask turns the first
// two into slots.
bool Tester771::ReadCardDetect(std::array<std::uint8_t, 3>& out) {
  out.fill(0);
  if (device_ == nullptr) return false;
  std::array<std::uint8_t, kCardDetectLength> answer{};
  if (Send(CardDetectCdb(), answer) != ScsiRequestBlock::kStatusCompleted) return false;
  if (platform::HasText(answer, kCardDetectTagAt, "QRV")) {
    out[0] = answer[kCardDetectFirstAt];
    out[1] = answer[kCardDetectSecondAt];
  }
  return true;
}

// The slot index is checked even when allSlots replaces its pin, so a call for all slots still has
// to pass a valid one. SetLampPin differs: it looks at the index only for a single lamp.
bool Tester771::SetPowerPin(std::uint32_t slotIndex, bool on, bool allSlots) {
  const std::optional<std::uint8_t> pin = SlotPin(slotIndex);
  if (device_ == nullptr || !pin) return false;
  return Send(SlotPowerCdb(allSlots ? kAllSlotsPowerPin : *pin, on), {}) == ScsiRequestBlock::kStatusCompleted;
}

bool Tester771::SetLampPin(std::uint32_t slotIndex, bool pass, bool allSlots) {
  if (device_ == nullptr) return false;
  std::uint8_t pin = kAllLampsPin;
  if (!allSlots) {
    const std::optional<std::uint8_t> slotPin = SlotPin(slotIndex);
    if (!slotPin) return false;
    pin = *slotPin;
  }
  return Send(SlotLampCdb(pin, pass), {}) == ScsiRequestBlock::kStatusCompleted;
}

// ---------------------------------------------------------------- Tester771A

bool Tester771A::Probe(StorageDevice& device) {
  // The device is kept by plain pointer, not owned, and it stays set even when the probe fails;
  // present_ is what tells a tester board from another device.
  device_ = &device;
  // Cleared before the inquiry, so that a board object used in an earlier scan does not stay
  // present when this device does not answer or is something else.
  present_ = false;
  InquiryFieldValues fields;
  if (device.InquiryFields(fields) && fields.vendor.starts_with("QRVPCIE") && fields.product.starts_with("TESTER"))
    present_ = true;
  return present_;
}

bool Tester771A::LampPass(std::uint32_t slotIndex) { return present_ && SetLampPin(slotIndex, true, false); }
bool Tester771A::LampFail(std::uint32_t slotIndex) { return present_ && SetLampPin(slotIndex, false, false); }
// The 0 is only a filler: with allSlots set, the pin is kAllLampsPin. The lamps are set to the
// pass level.
bool Tester771A::AllLamps() { return present_ && SetLampPin(0, true, true); }

// A failed read gives 0, the same answer as a board with no cards. The board kind decides whether
// the second byte counts, so the model has to be set before this is called.
std::uint8_t Tester771A::GetCardPresentMask() {
  std::array<std::uint8_t, 3> bytes{};
  if (!ReadCardDetect(bytes)) return 0;
  return CardPresentMask(bytes[0], bytes[1], boardKind_);
}

// ---------------------------------------------------------------- the tester unit

void InitTesterUnitGlobals() {
  BoardLock lock;
  // A second call replaces the unit: boards found before are lost and detection has to run again.
  Unit() = std::make_unique<TesterUnit>();
}

// Ends every pointer that TesterBoards or TesterEnumerator handed out; callers must not keep them
// beyond this.
void FreeTesterUnitGlobals() {
  BoardLock lock;
  Unit().reset();
}

// Returns a copy of the pointers, and the lock is gone when the caller gets them. It protects the
// copying, not later use of the boards.
std::array<Tester771A*, kTesterBoardPositions> TesterBoards() {
  BoardLock lock;
  const auto& unit = Unit();
  return unit ? unit->positions : std::array<Tester771A*, kTesterBoardPositions>{};
}

AspiLib* TesterEnumerator() {
  const auto& unit = Unit();
  return unit ? unit->enumerator.get() : nullptr;
}

void ForgetTesterBoards() {
  BoardLock lock;
  const auto& unit = Unit();
  if (!unit) return;
  unit->enumerator->CloseAll();
  // Emptying the positions is enough to forget the boards, since PresentBoard reaches them only
  // through here. The objects themselves keep their old state until the next probe.
  unit->positions.fill(nullptr);
}

// Works in two steps: the scan fills the positions, then the switch driver is written and
// installed. Boards found by the scan are dropped again when the second step fails, so success
// needs both.
bool DetectTesterBoards() {
  {
    // Held for the scan only. The install waits a second or more, and other threads' board calls
    // would stall for that time.
    BoardLock lock;
    const auto& unit = Unit();
    if (!unit) return false;
    AspiLib& enumerator = *unit->enumerator;
    enumerator.CloseAll();  // a probe refuses an object still in use
    enumerator.Enumerate(kTesterScanBits, kTesterScanTimeoutSeconds);
    unit->positions.fill(nullptr);
    std::size_t taken = 0;
    bool vx770Taken = false;
    for (std::uint32_t i = 0; i < enumerator.GetCount() && taken < kTesterBoardPositions; ++i) {
      // The object is taken for good only when taken moves on. A device that is passed over leaves
      // it to be probed again for the next device, so the positions have no gaps.
      Tester771A& board = unit->boards[taken];
      if (!board.Probe(*enumerator.GetDevice(i))) continue;
      std::array<char, kBoardModelTextLength + 1> model{};
      board.ReadModel(model);  // a failed read leaves no model: the device is passed over
      const std::string_view text(model.data());
      // Several VX771 boards can fill the positions, but a VX770 counts only as the first board
      // and ends the search. The two models are therefore never mixed: after a VX771, a VX770 is
      // passed over.
      if (text == kVx771 && !vx770Taken) {
        board.SetModel(4, kBoardKindVx771);
        unit->positions[taken++] = &board;
      } else if (text == kVx770 && taken == 0) {
        board.SetModel(8, kBoardKindVx770);
        unit->positions[taken++] = &board;
        vx770Taken = true;
        break;
      }
    }
  }
  // The switch driver file comes with the install: an install without a fresh driver
  // file could start whatever older file lies there.
  if (!WriteSwitchDriverFile() || !InstallSwitchDriver(SwitchDriverFilePath())) ForgetTesterBoards();
  // Read again because a failed install has just emptied the positions. The first position is
  // filled first, so when it is null there is no board at all.
  return TesterBoards()[0] != nullptr;
}

bool TesterAllSlotsPowerOn() {
  return OnEveryPresentBoard([](Tester771A& board) { return board.AllSlotsPowerOn(); });
}

bool TesterAllSlotsPowerOff() {
  return OnEveryPresentBoard([](Tester771A& board) { return board.AllSlotsPowerOff(); });
}

bool SetAllSlotLamps() {
  return OnEveryPresentBoard([](Tester771A& board) { return board.AllLamps(); });
}

bool SetSlotLampPass(int port) { return SetSlotLamp(port, true); }
bool SetSlotLampFail(int port) { return SetSlotLamp(port, false); }

std::uint32_t TesterBoardSlotCount(std::size_t position) {
  BoardLock lock;
  const Tester771A* board = PresentBoard(position);
  return board != nullptr ? board->SlotCount() : 0;
}

std::uint8_t TesterBoardCardMask(std::size_t position) {
  // Stays held during the SCSI request, so that a new scan cannot probe the same board object in
  // the middle of the read.
  BoardLock lock;
  Tester771A* board = PresentBoard(position);
  return board != nullptr ? board->GetCardPresentMask() : 0;
}

// Compares the copied pointers with null and never follows them, so no lock is needed here.
bool AnyTesterBoardKnown() {
  const auto boards = TesterBoards();
  return std::any_of(boards.begin(), boards.end(), [](const Tester771A* b) { return b != nullptr; });
}

// ---------------------------------------------------------------- one-slot power boards

namespace {

constexpr std::uint32_t kOneSlotInquiryLength = 36;
constexpr std::uint32_t kOneSlotPowerLength = 36;
constexpr std::uint32_t kOneSlotInquiryTimeout = 5;  // seconds
constexpr std::uint32_t kOneSlotPowerTimeout = 30;
constexpr std::uint8_t kOneSlotSenseLength = 24;

// The one-slot board's INQUIRY answer: the standard vendor and product fields.
constexpr std::size_t kOneSlotVendorAt = 8, kOneSlotProductAt = 16;
constexpr platform::Field kOneSlotInquiryFields[] = {{kOneSlotVendorAt, 8}, {kOneSlotProductAt, 16}};
static_assert(platform::FieldsFitAndDoNotOverlap(kOneSlotInquiryFields, kOneSlotInquiryLength));
// The requested sense length must not exceed the sense field of the request.
static_assert(kOneSlotSenseLength <= std::tuple_size_v<decltype(platform::ScsiPassThroughRequest::senseInfo)>);

// The board's own spelling of the path it was found on.
std::string OneSlotPathText(std::uint32_t driveNumber) {
  return platform::Format("\\\\.\\PhysicalDrive%u", driveNumber);
}

// The drive number of a path in that spelling (letters in any case); nothing otherwise.
std::optional<std::uint32_t> OneSlotDriveNumber(std::string_view path) {
  constexpr std::string_view kPrefix = "\\\\.\\PhysicalDrive";
  // One to three characters must follow the prefix. This turns away an empty path and a bare
  // prefix, and keeps the number at 999 or less, so the sum below cannot overflow.
  if (path.size() <= kPrefix.size() || path.size() > kPrefix.size() + 3 ||
      !platform::EqualsIgnoreCase(path.substr(0, kPrefix.size()), kPrefix))
    return std::nullopt;
  std::uint32_t n = 0;
  for (char c : path.substr(kPrefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    // For "12" the value goes from 1 to 1 x 10 + 2 = 12.
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return n;
}

// One pass-through request on an open handle: true when the request came back and the
// SCSI status is 0.
bool OneSlotPassThrough(platform::DeviceBackend& backend, platform::DeviceHandle handle, std::span<const std::uint8_t> cdb,
                        std::span<std::uint8_t> dataIn, std::uint32_t timeoutSeconds) {
  platform::ScsiPassThroughRequest request;
  request.cdbLength = static_cast<std::uint8_t>(cdb.size());
  request.senseInfoLength = kOneSlotSenseLength;
  request.dataIn = 1;
  request.dataTransferLength = static_cast<std::uint32_t>(dataIn.size());
  request.timeOutValue = timeoutSeconds;
  request.senseInfoOffset = 48;
  // The length is not checked here: the CDB has to fit the request's field. The callers pass 6 and
  // 12 bytes.
  std::copy(cdb.begin(), cdb.end(), request.cdb.begin());
  const platform::IoStatus io = backend.ScsiPassThrough(handle, request, dataIn);
  // The two tests differ: the call itself may work while the device answers with an error status.
  return io.ok && request.scsiStatus == 0;
}

// Opens the drive by the number read back from the row's path. The found field is not looked at; a
// row that was never filled fails because its empty path gives no number.
bool SendOneSlotPower(const OneSlotPowerBoardRow& row, bool on) {
  platform::DeviceBackend& backend = platform::CurrentDeviceBackend();
  const std::optional<std::uint32_t> number = OneSlotDriveNumber(row.path);
  const platform::DeviceHandle handle =
      number ? backend.Open(platform::DevicePath::PhysicalDrive(*number)) : platform::kInvalidDeviceHandle;
  if (handle == platform::kInvalidDeviceHandle) {
    if (on) platform::DebugPrintf("[Vorlane]<DoPowerOnOneSlot771Tester> : %s, Get handle fail\n", row.path.c_str());
    return false;
  }
  // The power command also returns data, which is read and dropped; only the outcome of the
  // request counts.
  std::array<std::uint8_t, kOneSlotPowerLength> answer{};
  const bool taken = OneSlotPassThrough(backend, handle, OneSlotPowerCdb(on), answer, kOneSlotPowerTimeout);
  backend.Close(handle);
  return taken;
}

}  // namespace

std::array<std::uint8_t, 12> OneSlotPowerCdb(bool on) {
  // Only byte 2 changes: 1 for on, 0 for off.
  return {0xC0, 0x52, static_cast<std::uint8_t>(on ? 1 : 0), 0xFF, 0, 0, 0, 0, 0, 0, 0, 0x08};
}

// A standard INQUIRY; its allocation length 24h is 36 and has to agree with kOneSlotInquiryLength.
std::array<std::uint8_t, 6> OneSlotInquiryCdb() { return {0x12, 0x00, 0x00, 0x00, 0x24, 0x00}; }

// The row is written only when the board is recognised. Otherwise it keeps what it held, so a
// caller that reuses a row has to clear it first.
bool ProbeOneSlotPowerBoard(std::uint32_t driveNumber, OneSlotPowerBoardRow& row) {
  platform::DeviceBackend& backend = platform::CurrentDeviceBackend();
  const platform::DeviceHandle handle = backend.Open(platform::DevicePath::PhysicalDrive(driveNumber));
  if (handle == platform::kInvalidDeviceHandle) {
    platform::DebugPrintf("[Vorlane] : PhysicalDrive%u, Get handle fail\n", driveNumber);
    return false;
  }
  std::array<std::uint8_t, kOneSlotInquiryLength> inquiry{};
  const bool recognised = OneSlotPassThrough(backend, handle, OneSlotInquiryCdb(), inquiry, kOneSlotInquiryTimeout) &&
                          platform::HasText(inquiry, kOneSlotVendorAt, "QRV") &&
                          platform::HasText(inquiry, kOneSlotProductAt, "VXPWR771");
  if (recognised) {
    row.found = 1;
    // The power calls find the drive again through this text alone, so it has to stay in the
    // spelling that OneSlotDriveNumber accepts.
    row.path = OneSlotPathText(driveNumber).substr(0, kOneSlotPathLength);
  }
  backend.Close(handle);
  return recognised;
}

bool DoPowerOnOneSlot771Tester(const OneSlotPowerBoardRow& row) { return SendOneSlotPower(row, true); }
bool DoPowerOffOneSlot771Tester(const OneSlotPowerBoardRow& row) { return SendOneSlotPower(row, false); }

}  // namespace vorlane::device
