#pragma once

// The maker's tester boards and the one-slot power boards.
//
// A PCIe station carries up to three tester boards behind its PCIe switch. Each board
// also shows up on USB as a SCSI device of its own ("QRVPCIE " / "TESTER"), through which
// the station switches the power of the board's drive slots, lights the slot lamps, reads
// which slots hold a card and asks the board for its model. A one-slot power board
// ("QRV" / "VXPWR771") is a USB SCSI device that switches the power of one drive.
//
// The boards are found once at start-up (DetectTesterBoards) with the tester unit's own
// enumerator and kept in three positions (TesterBoards). A station works either with up
// to three 4-slot "VX771" boards or with one 8-slot "VX770" board.
//
// Threads. The workers light their port's lamp at the end of a run while the window
// thread may switch power or read card masks; the board objects and their devices have
// no lock of their own. Every board-level operation therefore holds the named mutex
// "ThreadLed" while it touches a board, so one board command is under way at a time and
// no board is forgotten under a worker's feet. A worker calls SetSlotLampPass or
// SetSlotLampFail directly: they take "ThreadLed" themselves (the mutex is recursive, so a
// caller may hold it already).
//
// Results. Board-level power and lamp operations tell whether the boards accepted the
// command, so a caller's retry loop retries a real failure; nothing is shown to the
// operator.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "device/storage/StorageDevice.h"

namespace vorlane::device {

class AspiLib;

// ---------------------------------------------------------------- tester-board CDBs

using TesterCdb = std::array<std::uint8_t, 16>;

inline constexpr std::uint32_t kBoardKindVx770 = 1;  // 8 slots
inline constexpr std::uint32_t kBoardKindVx771 = 2;  // 4 slots
inline constexpr std::size_t kTesterBoardPositions = 3;
inline constexpr std::uint32_t kMaxSlotIndex = 8;
inline constexpr std::uint8_t kAllSlotsPowerPin = 5;
inline constexpr std::uint8_t kAllLampsPin = 6;
inline constexpr std::uint32_t kCardDetectLength = 16;   // "QRV", then the card-detect bytes at 4 and 5
inline constexpr std::uint32_t kBoardModelLength = 512;  // the model text at 430-434
inline constexpr std::size_t kBoardModelOffset = 430;
inline constexpr std::size_t kBoardModelTextLength = 5;

// The pin of a slot index for the power and lamp commands: slots 0 to 4 are pins 0 to 4,
// slots 5 to 8 pins 17 to 20; nothing for any other slot index.
std::optional<std::uint8_t> SlotPin(std::uint32_t slotIndex);
// F0h 40h pin level: slot power (level 1 on, 0 off). No data.
TesterCdb SlotPowerCdb(std::uint8_t pin, bool on);
// F0h 43h pin level: slot lamp (level 1 pass, 0 fail). No data.
TesterCdb SlotLampCdb(std::uint8_t pin, bool pass);
// F0h 42h, byte 11 = 10h: 16 bytes from the board.
TesterCdb CardDetectCdb();
// F0h 04h, byte 11 = 01h: 512 bytes from the board.
TesterCdb BoardModelCdb();

// The card-present mask from the two card-detect bytes (one bit per slot, 0 = card):
// after inverting, bits 0-2 of the first byte are slots 0-2 and its bit 4 is slot 3; on
// an 8-slot board (kind 1) bits 0-3 of the second byte are slots 4-7.
std::uint8_t CardPresentMask(std::uint8_t first, std::uint8_t second, std::uint32_t boardKind);

// Where the lamp of a port (counted from 1, 1 to 12) is: the board position and the
// slot index, for the slot count of switch record 0. With the 8-slot board: position 0
// and slot index = port. Otherwise: position (port mod 12) div 4 and slot index port
// mod 8, so ports 1 to 12 on 4-slot boards reach
//   port      1  2  3  4  5  6  7  8  9 10 11 12
//   position  0  0  0  1  1  1  1  2  2  2  2  0
//   pin       1  2  3  4 17 18 19  0  1  2  3  4
// (the station's wiring takes it so). A slot index above 8 has no pin: its lamp cannot
// be lit. Nothing for a port outside 1 to 12.
struct LampPlace {
  std::size_t position = 0;
  std::uint32_t slotIndex = 0;
  bool operator==(const LampPlace&) const = default;
};
std::optional<LampPlace> LampPlaceOfPort(int port, std::uint32_t slotCount);

// ---------------------------------------------------------------- board classes

// A tester board reached as a USB SCSI device. Every request is built by the device for
// its own SCSI address and goes through its request executor with a volume-lock-tolerant
// open; a request succeeds when its status is 1. The board's StorageDevice belongs to
// the tester enumerator, which resets it only after the board positions are cleared, so
// the address stays the one the probe met.
class Tester771 {
 public:
  // The five model characters and a zero; on failure the buffer starts with a zero.
  bool ReadModel(std::array<char, kBoardModelTextLength + 1>& model);
  // The two card-detect bytes and a zero when the answer begins with "QRV" (all zero for
  // another answer); true for any answer with status 1; on failure all zero.
  bool ReadCardDetect(std::array<std::uint8_t, 3>& out);
  // Slot power (pin 5 with allSlots); false at once without a device or with a slot
  // index outside 0 to 8.
  bool SetPowerPin(std::uint32_t slotIndex, bool on, bool allSlots);
  bool AllSlotsPowerOn() { return SetPowerPin(kAllSlotsPowerPin, true, true); }
  bool AllSlotsPowerOff() { return SetPowerPin(kAllSlotsPowerPin, false, true); }
  // Slot lamp (pin 6 with allSlots); false at once without a device, or without allSlots
  // with a slot index outside 0 to 8.
  bool SetLampPin(std::uint32_t slotIndex, bool pass, bool allSlots);

  StorageDevice* Device() const { return device_; }
  bool IsPresent() const { return present_; }
  std::uint32_t SlotCount() const { return slotCount_; }
  std::uint32_t BoardKind() const { return boardKind_; }
  // "VX771": 4 slots, kind 2; "VX770": 8 slots, kind 1.
  void SetModel(std::uint32_t slotCount, std::uint32_t boardKind) {
    slotCount_ = slotCount;
    boardKind_ = boardKind;
  }

 protected:
  // The request's status.
  std::uint8_t Send(const TesterCdb& cdb, std::span<std::uint8_t> dataIn);

  StorageDevice* device_ = nullptr;
  bool present_ = false;
  std::uint32_t slotCount_ = 0;
  std::uint32_t boardKind_ = 0;
};

class Tester771A : public Tester771 {
 public:
  // Takes the device; present when a standard INQUIRY's vendor
  // begins with "QRVPCIE" and its product with "TESTER".
  bool Probe(StorageDevice& device);
  // The slot's lamp to pass (level 1) or fail (level 0); false at once when not present.
  bool LampPass(std::uint32_t slotIndex);
  bool LampFail(std::uint32_t slotIndex);
  // All lamps (pin 6) to level 1; false at once when not present.
  bool AllLamps();
  // A set bit for each slot that holds a card; 0 when the card-detect command fails.
  std::uint8_t GetCardPresentMask();
};

// ---------------------------------------------------------------- the tester unit

// Builds and destroys the tester unit: its enumerator (an AspiLib on the device backend
// in force, so call it once the backend is chosen) and the three board objects. Without
// it the board operations find no board.
void InitTesterUnitGlobals();
void FreeTesterUnitGlobals();

// The three positions; an empty position holds no board. A copy of the moment.
std::array<Tester771A*, kTesterBoardPositions> TesterBoards();
// The tester unit's enumerator; nullptr before InitTesterUnitGlobals.
AspiLib* TesterEnumerator();
// Closes every device of the tester enumerator and empties the three positions.
void ForgetTesterBoards();

// Finds the boards and then writes, installs and starts the switch driver
// (InstallSwitchDriver); when that fails, the boards are forgotten. True when the first
// position holds a board.
bool DetectTesterBoards();

// All slots of every present board on or off (pin 5). True when at least one present
// board was met and every present board accepted the command.
bool TesterAllSlotsPowerOn();
bool TesterAllSlotsPowerOff();
// The lamp of a port (counted from 1) to pass or fail, on the board LampPlaceOfPort
// names. True when that board is present and accepted the command. Takes "ThreadLed".
bool SetSlotLampPass(int port);
bool SetSlotLampFail(int port);
// All lamps of every present board to level 1 (pin 6). True when at least one present
// board was met and every present board accepted the command.
bool SetAllSlotLamps();

// What the PCIe-switch part asks of the board in a position: the slot count and the
// card-present mask of a present board, 0 otherwise; whether any position holds a board.
std::uint32_t TesterBoardSlotCount(std::size_t position);
std::uint8_t TesterBoardCardMask(std::size_t position);
bool AnyTesterBoardKnown();

// ---------------------------------------------------------------- one-slot power boards

inline constexpr std::size_t kOneSlotPathLength = 64;

// One row of the station's one-slot power-board table: found is 1 when a board was
// recognised; path is the device it was found on ("\\.\PhysicalDrive3"), at most 64
// characters.
struct OneSlotPowerBoardRow {
  std::uint32_t found = 0;
  std::string path;
};

// The board's vendor command C0h 52h level FFh 00h 00h 00h 00h 00h 00h 00h 08h (level 1 on,
// 0 off), 36 bytes from the device; and the INQUIRY that recognises the board.
std::array<std::uint8_t, 12> OneSlotPowerCdb(bool on);
std::array<std::uint8_t, 6> OneSlotInquiryCdb();

// Opens "\\.\PhysicalDrive<n>" and recognises a board by its INQUIRY (vendor beginning
// with "QRV", product with "VXPWR771"); then the row's found flag becomes 1 and its path
// the opened path. A device that cannot be opened writes
// "[Vorlane] : PhysicalDrive%d, Get handle fail\n" to the debug output.
bool ProbeOneSlotPowerBoard(std::uint32_t driveNumber, OneSlotPowerBoardRow& row);
// Open the row's path and send the power command. True when the board took it, so a
// power sequence can tell the operator that a board did not switch. A path that cannot
// be opened writes "[Vorlane]<DoPowerOnOneSlot771Tester> : %s, Get handle fail\n"
// (power-on only).
bool DoPowerOnOneSlot771Tester(const OneSlotPowerBoardRow& row);
bool DoPowerOffOneSlot771Tester(const OneSlotPowerBoardRow& row);

}  // namespace vorlane::device
