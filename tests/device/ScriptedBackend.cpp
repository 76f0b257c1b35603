/*
 * Plays back a queue of expected device requests. The Expect methods append steps and return the
 * backend for chaining; the device methods pack their arguments into a Call and hand it to Run,
 * which logs it, takes the front step, compares kinds and lets the step's reply write into the
 * caller's objects through the Call's pointers. Disagreements are recorded as non-fatal test
 * failures, so the code under test goes on and sees an ordinary status.
 */
#include "device/ScriptedBackend.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/Text.h"

namespace vorlane::device::test {

using platform::IoStatus;

// There is no default case, so a compiler that checks enum switches can point out a kind added
// later without a name. A value without a case gives "?".
const char* KindName(Call::Kind kind) {
  switch (kind) {
    case Call::Kind::Open: return "Open";
    case Call::Kind::Close: return "Close";
    case Call::Kind::DeviceDescriptor: return "DeviceDescriptor";
    case Call::Kind::ScsiAddress: return "ScsiAddress";
    case Call::Kind::VolumeDiskNumber: return "VolumeDiskNumber";
    case Call::Kind::VolumeControl: return "VolumeControl";
    case Call::Kind::Scsi: return "Scsi";
    case Call::Kind::Ata: return "Ata";
    case Call::Kind::ProtocolCommand: return "ProtocolCommand";
    case Call::Kind::ProtocolQuery: return "ProtocolQuery";
    case Call::Kind::FirmwareGetInfo: return "FirmwareGetInfo";
    case Call::Kind::FirmwareDownload: return "FirmwareDownload";
    case Call::Kind::FirmwareActivate: return "FirmwareActivate";
    case Call::Kind::Miniport: return "Miniport";
  }
  return "?";
}

namespace {

// ExpectVolume compares operations by these names, so each operation needs a distinct one.
const char* OperationName(platform::VolumeOperation op) {
  switch (op) {
    case platform::VolumeOperation::Lock: return "Lock";
    case platform::VolumeOperation::Unlock: return "Unlock";
    case platform::VolumeOperation::Dismount: return "Dismount";
    case platform::VolumeOperation::IsMounted: return "IsMounted";
  }
  return "?";
}

// Builds the text kept for Seen and the failure messages. A Scsi call shows its first CDB byte as
// two hex digits, 0x28 as "Scsi 28", so its request pointer must be set.
std::string Describe(const Call& call) {
  std::string text = KindName(call.kind);
  if (call.kind == Call::Kind::Open) text += " " + call.path.Text();
  if (call.kind == Call::Kind::VolumeControl) text += std::string(" ") + OperationName(call.volumeOperation);
  if (call.kind == Call::Kind::Scsi) text += platform::Format(" %02X", call.scsi->cdb[0]);
  return text;
}

}  // namespace

// Reports success without touching the caller's output objects, which keep what they held.
IoStatus Ok(Call&) { return IoStatus::Success(); }

Reply Fails(std::uint32_t error) {
  return [error](Call&) { return IoStatus::Failure(error); };
}

Reply ScsiGood(std::vector<std::uint8_t> dataIn) {
  return [dataIn](Call& call) {
    // The shorter length wins: 4 reply bytes in a 512-byte buffer leave the other 508 as they
    // were, and a reply longer than the buffer is cut.
    std::copy_n(dataIn.begin(), std::min(dataIn.size(), call.data.size()), call.data.begin());
    call.scsi->scsiStatus = 0;
    return IoStatus::Success();
  };
}

Reply ScsiStatus(std::uint8_t status, std::vector<std::uint8_t> sense) {
  return [status, sense](Call& call) {
    call.scsi->scsiStatus = status;
    std::copy_n(sense.begin(), std::min(sense.size(), call.scsi->senseInfo.size()), call.scsi->senseInfo.begin());
    // The pass-through itself succeeded; the device's refusal shows only in scsiStatus and the
    // sense bytes, so callers must look there too.
    return IoStatus::Success();
  };
}

ScriptedBackend::~ScriptedBackend() {
  std::string leftovers;
  for (const Step& step : script_) leftovers += std::string(" ") + KindName(step.kind);
  EXPECT_TRUE(script_.empty()) << "requests expected but never made:" << leftovers;
}

ScriptedBackend& ScriptedBackend::Expect(Call::Kind kind, Reply reply) {
  script_.push_back({kind, std::move(reply)});
  return *this;
}

ScriptedBackend& ScriptedBackend::ExpectOpen(const platform::DevicePath& path, bool ok) {
  return Expect(Call::Kind::Open, [path, ok](Call& call) {
    // A wrong path is recorded as a failure, but the open is still answered as scripted.
    EXPECT_EQ(call.path.Text(), path.Text());
    return ok ? IoStatus::Success() : IoStatus::Failure(platform::kErrorFileNotFound);
  });
}

ScriptedBackend& ScriptedBackend::ExpectClose() { return Expect(Call::Kind::Close); }

ScriptedBackend& ScriptedBackend::ExpectVolume(platform::VolumeOperation operation, bool ok) {
  return Expect(Call::Kind::VolumeControl, [operation, ok](Call& call) {
    EXPECT_STREQ(OperationName(call.volumeOperation), OperationName(operation));
    return ok ? IoStatus::Success() : IoStatus::Failure(platform::kErrorAccessDenied);
  });
}

ScriptedBackend& ScriptedBackend::ExpectCdb(std::vector<std::uint8_t> cdb, Reply reply) {
  return Expect(Call::Kind::Scsi, [cdb, reply](Call& call) {
    // Only the first cdbLength bytes were sent; the rest of the fixed array is left out. Comparing
    // vectors checks the length as well as the bytes.
    const std::vector<std::uint8_t> sent(call.scsi->cdb.begin(), call.scsi->cdb.begin() + call.scsi->cdbLength);
    EXPECT_EQ(sent, cdb);
    return reply(call);
  });
}

// The Call is a copy, so a reply changes the caller's data only through its pointers and spans; a
// new value in a plain field is lost.
IoStatus ScriptedBackend::Run(Call call) {
  // Logged before any check, so refused requests appear in Seen too and the messages below can use
  // the last entry.
  seen_.push_back(Describe(call));
  if (script_.empty()) {
    ADD_FAILURE() << "unexpected request: " << seen_.back();
    return IoStatus::Failure(platform::kErrorGenFailure);
  }
  // The step is moved out before pop_front destroys it. It is used up even when the kind is wrong,
  // so one skipped request makes the following ones compare against shifted steps.
  Step step = std::move(script_.front());
  script_.pop_front();
  if (step.kind != call.kind) {
    ADD_FAILURE() << "expected " << KindName(step.kind) << ", got " << seen_.back();
    return IoStatus::Failure(platform::kErrorGenFailure);
  }
  // Open is exempt because it has no handle yet. A wrong handle is recorded, yet the reply still
  // runs.
  if (call.kind != Call::Kind::Open && call.handle != kHandle)
    ADD_FAILURE() << seen_.back() << " on handle " << call.handle;
  return step.reply(call);
}

platform::DeviceHandle ScriptedBackend::Open(const platform::DevicePath& path, std::uint32_t* error) {
  Call call;
  call.kind = Call::Kind::Open;
  call.path = path;
  const IoStatus status = Run(call);
  // The error pointer is optional; when given, it is written on success as well.
  if (error != nullptr) *error = status.error;
  return status ? kHandle : platform::kInvalidDeviceHandle;
}

void ScriptedBackend::Close(platform::DeviceHandle handle) {
  Call call;
  call.kind = Call::Kind::Close;
  call.handle = handle;
  // The interface returns nothing here, so the status is dropped; a mismatch has already been
  // recorded inside Run.
  Run(call);
}

IoStatus ScriptedBackend::QueryDeviceDescriptor(platform::DeviceHandle h, platform::StorageDeviceDescriptor& out) {
  // Fields not named keep their defaults. Designated initializers must follow the declaration
  // order in Call, so reordering its fields breaks these lines.
  Call call{.kind = Call::Kind::DeviceDescriptor, .handle = h, .descriptor = &out};
  return Run(call);
}

IoStatus ScriptedBackend::GetScsiAddress(platform::DeviceHandle h, platform::ScsiAddress& out) {
  Call call{.kind = Call::Kind::ScsiAddress, .handle = h, .address = &out};
  return Run(call);
}

IoStatus ScriptedBackend::GetVolumeDiskNumber(platform::DeviceHandle h, std::uint32_t& diskNumber) {
  Call call{.kind = Call::Kind::VolumeDiskNumber, .handle = h, .diskNumber = &diskNumber};
  return Run(call);
}

IoStatus ScriptedBackend::VolumeControl(platform::DeviceHandle h, platform::VolumeOperation op) {
  Call call{.kind = Call::Kind::VolumeControl, .handle = h, .volumeOperation = op};
  return Run(call);
}

IoStatus ScriptedBackend::ScsiPassThrough(platform::DeviceHandle h, platform::ScsiPassThroughRequest& request,
                                          std::span<std::uint8_t> data) {
  Call call{.kind = Call::Kind::Scsi, .handle = h, .scsi = &request, .data = data};
  return Run(call);
}

IoStatus ScriptedBackend::AtaPassThrough(platform::DeviceHandle h, platform::AtaPassThroughRequest& request,
                                         std::span<std::uint8_t> data) {
  Call call{.kind = Call::Kind::Ata, .handle = h, .ata = &request, .data = data};
  return Run(call);
}

IoStatus ScriptedBackend::ProtocolCommand(platform::DeviceHandle h, platform::StorageProtocolCommand& command,
                                          std::span<std::uint8_t> data) {
  Call call{.kind = Call::Kind::ProtocolCommand, .handle = h, .protocol = &command, .data = data};
  return Run(call);
}

IoStatus ScriptedBackend::ProtocolQuery(platform::DeviceHandle h, const platform::StorageProtocolQuery& query,
                                        std::span<std::uint8_t> data) {
  Call call{.kind = Call::Kind::ProtocolQuery, .handle = h, .query = &query, .data = data};
  return Run(call);
}

IoStatus ScriptedBackend::FirmwareGetInfo(platform::DeviceHandle h, platform::StorageFirmwareInfo& out) {
  Call call{.kind = Call::Kind::FirmwareGetInfo, .handle = h, .firmwareInfo = &out};
  return Run(call);
}

IoStatus ScriptedBackend::FirmwareDownload(platform::DeviceHandle h, const platform::StorageFirmwareDownload& request,
                                           std::span<const std::uint8_t> image) {
  Call call{.kind = Call::Kind::FirmwareDownload, .handle = h, .download = &request, .image = image};
  return Run(call);
}

IoStatus ScriptedBackend::FirmwareActivate(platform::DeviceHandle h, const platform::StorageFirmwareActivate& request) {
  Call call{.kind = Call::Kind::FirmwareActivate, .handle = h, .activate = &request};
  return Run(call);
}

IoStatus ScriptedBackend::ScsiMiniport(platform::DeviceHandle h, std::span<std::uint8_t> block,
                                       std::uint32_t inputLength, std::uint32_t outputLength) {
  Call call{.kind = Call::Kind::Miniport, .handle = h, .data = block, .inputLength = inputLength,
            .outputLength = outputLength};
  return Run(call);
}

}  // namespace vorlane::device::test
