/*
 * Builds descriptions of injected faults and renders them as short text. Each factory starts from
 * a default FaultAction, sets the kind and fills in the fields that belong to it; nothing is
 * carried out here. Describe() picks its wording by kind, so a field set for another kind does not
 * show.
 */
#include "sim/station/SimFault.h"

#include "platform/Text.h"

namespace vorlane::sim {

FaultAction FaultAction::Fail(std::uint32_t systemError) {
  FaultAction a;
  a.kind = Kind::Fail;
  a.systemError = systemError;
  return a;
}

FaultAction FaultAction::Scsi(std::uint8_t scsiStatus, std::uint8_t senseKey, std::uint8_t asc, std::uint8_t ascq) {
  FaultAction a;
  a.kind = Kind::ScsiStatus;
  a.scsiStatus = scsiStatus;
  a.senseKey = senseKey;
  a.asc = asc;
  a.ascq = ascq;
  return a;
}

FaultAction FaultAction::Nvme(std::uint8_t statusCodeType, std::uint8_t statusCode) {
  FaultAction a;
  a.kind = Kind::NvmeStatus;
  a.statusCodeType = statusCodeType;
  a.statusCode = statusCode;
  return a;
}

FaultAction FaultAction::Hang(std::uint32_t ms) {
  FaultAction a;
  a.kind = Kind::Hang;
  a.hangMs = ms;
  return a;
}

FaultAction FaultAction::Garbage() {
  FaultAction a;
  a.kind = Kind::Garbage;
  return a;
}

FaultAction FaultAction::Drop() {
  FaultAction a;
  a.kind = Kind::Drop;
  return a;
}

// The delay shares hangMs with Hang(), so the kind decides whether that number is a hang or the
// time before the entry status.
FaultAction FaultAction::EntryFails(std::uint8_t status0, std::uint8_t status1, std::uint32_t ms) {
  FaultAction a;
  a.kind = Kind::EntryStatus;
  a.entryStatus = {status0, status1};
  a.hangMs = ms;
  return a;
}

// Builds on EntryFails() without passing a delay, so that function's default for ms applies.
FaultAction FaultAction::EntryReturns(std::uint8_t result, std::uint8_t status0, std::uint8_t status1) {
  FaultAction a = EntryFails(status0, status1);
  a.entryResult = result;
  return a;
}

std::string FaultAction::Describe() const {
  switch (kind) {
    case Kind::Fail: return platform::Format("fail %u", systemError);
    case Kind::ScsiStatus:
      return platform::Format("scsi %02Xh sense %X/%02X/%02X", scsiStatus, senseKey, asc, ascq);
    case Kind::NvmeStatus: return platform::Format("nvme %u/%02Xh", statusCodeType, statusCode);
    case Kind::Hang: return platform::Format("hang %u ms", hangMs);
    case Kind::Garbage: return "garbage";
    case Kind::Drop: return "drop";
    case Kind::EntryStatus:
      // A nonzero result takes precedence and leaves any delay out of the text; a result of 0
      // reads like a plain entry status. Result 5 with status bytes 12h and 34h gives "entry
      // 12/34h returns 5".
      if (entryResult != 0)
        return platform::Format("entry %02X/%02Xh returns %u", entryStatus[0], entryStatus[1], entryResult);
      // With those same status bytes, no result and 250 ms, the text is "entry 12/34h after 250
      // ms".
      return hangMs == 0 ? platform::Format("entry %02X/%02Xh", entryStatus[0], entryStatus[1])
                         : platform::Format("entry %02X/%02Xh after %u ms", entryStatus[0], entryStatus[1], hangMs);
  }
  return "?";
}

}  // namespace vorlane::sim
