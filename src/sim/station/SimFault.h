#pragma once

// Fault injection for the simulated station: which requests a fault takes (FaultMatch)
// and what it does to them (FaultAction).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/device/DeviceBackend.h"
#include "sim/station/SimEvent.h"

namespace vorlane::sim {

// A request matches when every field that is set matches. Fields:
//   device        the device's name in the description or its drive serial (without
//                 regard to case); a volume's requests also match its disk
//   request       the backend request
//   opcode        the request's own operation code: CDB byte 0 of a SCSI pass-through,
//                 the ATA command register, the NVMe opcode of a protocol command or an
//                 "NvmeMini" miniport block, 06h/02h for an identify/log-page property
//                 query, 11h/10h for firmware download/activate
//   nvmeOpcode    the NVMe command the drive is about to execute, whatever the route
//                 (on the bridge tunnel: the data-phase request that runs the command)
//   gpioFunction  a tunnel data-phase request that performs this bridge GPIO function
//   controlCode   a "QrvCtrl " miniport block with this control code
//   entry         a pretest-library entry by its exported name ("_QrvPtestSramTest",
//                 without regard to case): the command by which the library begins that
//                 entry on the drive (EntryBegin, PretestCommands.h), whatever the route.
//                 An entry that reaches a drive begins on it before its own commands; the
//                 four computing entries (_QrvPtestGenBadBlockBitMap,
//                 _QrvPtestCalBadBlockCnt, _QrvPtestCalculateInfoBlockBufSize,
//                 _QrvPtestGenInfoBlockBuf) begin on the drive their thread worked with
//                 last. Only an EntryStatus action takes these requests, and it takes no
//                 other; without `entry` it takes the beginning of every entry.
// Of the requests that match, the first `skip` pass untouched; the next `count` are
// faulted (count 0: every one from then on).
// Built in one expression: FaultMatch().OnDevice("TUN-A").WithNvmeOpcode(0x06).After(2).
struct FaultMatch {
  std::string device;
  std::optional<SimRequest> request;
  std::optional<std::uint8_t> opcode;
  std::optional<std::uint8_t> nvmeOpcode;
  std::optional<std::uint8_t> gpioFunction;
  std::optional<std::uint32_t> controlCode;
  std::string entry;
  std::uint32_t skip = 0;
  std::uint32_t count = 1;

  FaultMatch& OnDevice(std::string name) { device = std::move(name); return *this; }
  FaultMatch& OnRequest(SimRequest r) { request = r; return *this; }
  FaultMatch& WithOpcode(std::uint8_t op) { opcode = op; return *this; }
  FaultMatch& WithNvmeOpcode(std::uint8_t op) { nvmeOpcode = op; return *this; }
  FaultMatch& WithGpio(std::uint8_t function) { gpioFunction = function; return *this; }
  FaultMatch& WithControlCode(std::uint32_t code) { controlCode = code; return *this; }
  FaultMatch& InEntry(std::string name) { entry = std::move(name); return *this; }
  FaultMatch& After(std::uint32_t n) { skip = n; return *this; }
  FaultMatch& Times(std::uint32_t n) { count = n; return *this; }
  FaultMatch& Always() { count = 0; return *this; }
};

// What a fault does. An action only takes requests it can act on: ScsiStatus waits for a
// SCSI pass-through, NvmeStatus for a request in which the drive executes an NVMe
// command, Garbage for a request that carries something to scramble (data either way,
// or a completion that travels back); the other kinds take any request.
struct FaultAction {
  enum class Kind {
    Fail,        // the request fails with systemError; nothing reaches the device
    ScsiStatus,  // the device answers scsiStatus with fixed-format sense, no data
    NvmeStatus,  // the drive completes the command with this status without executing it
    Hang,        // hangMs pass on the clock in force, then the request fails with
                 // kErrorSemTimeout; nothing reaches the device
    Garbage,     // the request runs, then its returned data (and an NVMe completion) are
                 // scrambled; a request that returns nothing has its data out scrambled
                 // before the device takes it
    Drop,        // the device vanishes: this request fails with kErrorDeviceNotConnected,
                 // opens fail with kErrorFileNotFound and open handles with
                 // kErrorDeviceNotConnected until SimStation::RestoreDevice
    EntryStatus, // a pretest-library entry begins (FaultMatch::entry): hangMs pass on
                 // the clock in force with the drive busy, then the drive tells the
                 // library to end the entry with status bytes 0 and 1 = entryStatus; the
                 // entry returns 0 (or entryResult) and leaves them in its status table
                 // (an entry without a status table only returns). The entry sends
                 // nothing else.
  };
  Kind kind = Kind::Fail;
  std::uint32_t systemError = platform::kErrorIoDevice;
  std::uint8_t scsiStatus = 0;
  std::uint8_t senseKey = 0, asc = 0, ascq = 0;
  std::uint8_t statusCodeType = 0, statusCode = 0;
  std::uint32_t hangMs = 0;
  std::array<std::uint8_t, 2> entryStatus{};
  std::uint8_t entryResult = 0;  // what the ended entry returns (EntryStatus)

  static FaultAction Fail(std::uint32_t systemError);
  static FaultAction Scsi(std::uint8_t scsiStatus, std::uint8_t senseKey, std::uint8_t asc, std::uint8_t ascq);
  static FaultAction CheckCondition(std::uint8_t senseKey, std::uint8_t asc, std::uint8_t ascq) {
    return Scsi(2, senseKey, asc, ascq);
  }
  static FaultAction Nvme(std::uint8_t statusCodeType, std::uint8_t statusCode);
  static FaultAction Hang(std::uint32_t ms);
  static FaultAction Garbage();
  static FaultAction Drop();
  static FaultAction EntryFails(std::uint8_t status0, std::uint8_t status1, std::uint32_t hangMs = 0);
  // The entry ends at once and returns `result` (a result other than a plain pass, such
  // as 2), leaving status bytes 0 and 1 = status0, status1.
  static FaultAction EntryReturns(std::uint8_t result, std::uint8_t status0 = 0, std::uint8_t status1 = 0);
  // Readable form for the event log: "fail 1117", "hang 5000 ms", "nvme 1/06h",
  // "entry 06/05h", "entry 03/B4h after 30000 ms".
  std::string Describe() const;
};

using FaultId = int;

}  // namespace vorlane::sim
