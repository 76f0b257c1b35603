// The requests of the device backend: how each reaches the model behind a handle.

#include <algorithm>

#include "platform/ByteOrder.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "sim/transport/InboxDriver.h"
#include "sim/drive/ScsiTarget.h"
#include "sim/station/SimStationInternals.h"

namespace vorlane::sim {
namespace {

// The Windows code for an unlock without a lock, which VolumeControl returns when the asking
// handle isn't the holder.
constexpr std::uint32_t kErrorNotLocked = 158;
// The opcode that ScsiPassThrough checks against mounted volumes before the command reaches a
// model.
constexpr std::uint8_t kWrite10 = 0x2A;

// Packs the values little-endian, four bytes each and in order, so a request of plain 32-bit
// fields can be recorded as command bytes: {1, 0x10} becomes 01 00 00 00 10 00 00 00.
std::vector<std::uint8_t> Dwords(std::initializer_list<std::uint32_t> values) {
  std::vector<std::uint8_t> out(values.size() * 4);
  std::size_t at = 0;
  for (std::uint32_t v : values) {
    platform::StoreLe32(out, at, v);
    at += 4;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Queries.

IoStatus SimStation::QueryDeviceDescriptor(DeviceHandle handle, platform::StorageDeviceDescriptor& out) {
  // The pattern of the requests below: Begin finds and locks the device, TakeFault lets a fault
  // rule step in, and each return goes through Finish with the request. The lock lives in b, so
  // the model stays locked until the method returns.
  Request r(SimRequest::DeviceDescriptor);
  auto b = Begin(r, handle, Reach::Disk);
  if (!b) return Finish(r, b.failure);
  // A status here means the fault ends the request. A fault that doesn't end it stays in r.fault,
  // where later steps look for garbage or an injected SCSI status.
  if (auto status = TakeFault(r, b)) return Finish(r, *status);
  const Device& d = *b.target;
  // Filled in locally and handed over at the end, so a request that fails earlier leaves out as
  // the caller had it.
  platform::StorageDeviceDescriptor desc;
  // The default for SATA and plain USB disks. Both NVMe cases below replace it.
  desc.serialNumber = d.desc.serial;
  switch (d.desc.type) {
    case DeviceType::Nvme:
      // Behind a bridge the system sees a USB device, so the bus, the names and the serial are the
      // bridge's, not those of the drive behind it.
      if (d.bridge) {
        desc.busType = platform::BusType::Usb;
        desc.vendorId = d.bridge->Identity().vendor;
        desc.productId = d.bridge->Identity().product;
        desc.productRevision = d.bridge->Identity().revision;
        desc.serialNumber = d.desc.bridgeSerial;
      } else {
        // The drive is asked directly rather than through DiskSerial, which would take the model's
        // lock a second time while b already holds it.
        desc.busType = platform::BusType::Nvme;
        desc.vendorId = "NVMe";
        // The system reads the disk's identity from the drive, as it answers now.
        desc.serialNumber = d.nvme->Serial();
        desc.productId = d.nvme->Model();
        desc.productRevision = d.nvme->FirmwareRevision();
      }
      break;
    case DeviceType::Sata:
      desc.busType = platform::BusType::Sata;
      desc.productId = d.desc.model;
      desc.productRevision = d.desc.firmware;
      break;
    // The remaining types, USB boards among them, answer as a plain disk and therefore need d.disk
    // to be set.
    default:
      desc.busType = platform::BusType::Usb;
      desc.removable = d.disk->Identity().removable;
      desc.vendorId = d.disk->Identity().vendor;
      desc.productId = d.disk->Identity().product;
      desc.productRevision = d.disk->Identity().revision;
      break;
  }
  out = desc;
  r.event.note = platform::Format("bus %u, \"%s\" \"%s\"", static_cast<unsigned>(desc.busType), desc.vendorId.c_str(),
                                  desc.productId.c_str());
  return Finish(r, IoStatus::Success());
}

IoStatus SimStation::GetScsiAddress(DeviceHandle handle, platform::ScsiAddress& out) {
  Request r(SimRequest::ScsiAddress);
  auto b = Begin(r, handle, Reach::Disk);
  if (!b) return Finish(r, b.failure);
  if (auto status = TakeFault(r, b)) return Finish(r, *status);
  // A description without a port number reports port 0. The other two address fields are fixed at
  // 0, since the model places a device by port and target only.
  out = {static_cast<std::uint8_t>(b.target->desc.scsiPort.value_or(0)), 0,
         static_cast<std::uint8_t>(b.target->desc.scsiTarget), 0};
  r.event.note = platform::Format("port %u target %u lun 0", out.portNumber, out.targetId);
  return Finish(r, IoStatus::Success());
}

IoStatus SimStation::GetVolumeDiskNumber(DeviceHandle handle, std::uint32_t& diskNumber) {
  Request r(SimRequest::VolumeDiskNumber);
  // With Reach::Volume the target is the volume itself, not its disk: the disk number here and the
  // lock state in VolumeControl are read from the volume's own model.
  auto b = Begin(r, handle, Reach::Volume);
  if (!b) return Finish(r, b.failure);
  if (auto status = TakeFault(r, b)) return Finish(r, *status);
  // A volume without a disk fails the way an unsupported request does, and diskNumber keeps its
  // old value.
  if (!b.target->desc.disk) {
    r.event.note = "the volume spans no disk";
    return Finish(r, IoStatus::Failure(platform::kErrorInvalidFunction));
  }
  diskNumber = *b.target->desc.disk;
  r.event.note = platform::Format("disk %u", diskNumber);
  return Finish(r, IoStatus::Success());
}

IoStatus SimStation::VolumeControl(DeviceHandle handle, platform::VolumeOperation op) {
  Request r(SimRequest::VolumeControl);
  // Recorded before Begin, so that the event names the operation even when the handle leads
  // nowhere.
  r.event.command = {static_cast<std::uint8_t>(op)};
  auto b = Begin(r, handle, Reach::Volume);
  if (!b) return Finish(r, b.failure);
  if (auto status = TakeFault(r, b)) return Finish(r, *status);
  // Taken after the device's lock in b, the same order as in WriteBlockedByVolume; taking the two
  // the other way round elsewhere could deadlock. It stays held through the Finish call at the
  // end.
  std::lock_guard lock(stateMutex_);
  Device& v = *b.target;
  // False when nobody holds the lock and also when this handle does, so the holder may lock again
  // without an error or a change.
  const bool heldByOther = v.lockHolder != kInvalidDeviceHandle && v.lockHolder != handle;
  IoStatus status = IoStatus::Success();
  switch (op) {
    case platform::VolumeOperation::Lock:
      r.event.note = "lock";
      // The system volume refuses the lock even when nobody holds it, with the same error as a
      // volume that another handle has locked.
      if (v.desc.system || heldByOther) status = IoStatus::Failure(platform::kErrorAccessDenied);
      else v.lockHolder = handle;
      break;
    case platform::VolumeOperation::Unlock:
      r.event.note = "unlock";
      // Covers both a lock held by another handle and no lock at all. Only the handle that locked
      // the volume can release it here.
      if (v.lockHolder != handle) status = IoStatus::Failure(kErrorNotLocked);
      else v.lockHolder = kInvalidDeviceHandle;
      break;
    case platform::VolumeOperation::Dismount:
      r.event.note = "dismount";
      // Dismounting needs no lock, but without one it doesn't last: the next IsMounted request
      // mounts the volume again. A caller who wants it to stay dismounted locks it first.
      if (heldByOther) status = IoStatus::Failure(platform::kErrorAccessDenied);
      else v.mounted = false;
      break;
    case platform::VolumeOperation::IsMounted:
      // Asking an unlocked volume mounts its file system again, as any access does.
      if (v.lockHolder == kInvalidDeviceHandle) v.mounted = true;
      r.event.note = v.mounted ? "is mounted: yes" : "is mounted: no";
      // Reached only while some handle holds the lock, because an unlocked volume has just been
      // mounted again.
      if (!v.mounted) status = IoStatus::Failure(platform::kErrorNotReady);
      break;
  }
  return Finish(r, status);
}

// ---------------------------------------------------------------------------------------
// SCSI and ATA.

namespace {
// What a drive's SCSI translation reaches: nothing while the driver is stopped or the
// drive has no power.
BlockMedium NvmeMedium(SimStation::Device& d) {
  // The capacity is set in all three outcomes. The read and write functions are set only when the
  // driver runs and the drive has power, so their absence is what tells the block commands that no
  // sectors can be reached.
  BlockMedium m;
  m.sectorCount = d.nvme->CapacitySectors();
  // Checked before power, so a stopped driver gives its own not-ready code whether or not the
  // drive is powered.
  if (d.miniport && d.miniport->Stopped()) {
    m.notReadyAsc = asc::kNotReady;
    return m;
  }
  if (!d.nvme->Powered()) return m;
  // The functions keep a bare pointer to the drive, so the medium must not outlive it.
  // ScsiPassThrough uses it up within one request, under the model's lock.
  NvmeDrive* drive = d.nvme.get();
  m.read = [drive](std::uint64_t lba, std::span<std::uint8_t> out) { return drive->HostRead(lba, out); };
  m.write = [drive](std::uint64_t lba, std::span<const std::uint8_t> in) { return drive->HostWrite(lba, in); };
  return m;
}
}  // namespace

// One volume on the disk that is both mounted and unlocked is enough to block. With two volumes on
// a disk, locking the first still leaves writes refused until the second is locked or dismounted
// too. Takes stateMutex_, so the caller must not hold it.
bool SimStation::WriteBlockedByVolume(const Device& disk) const {
  std::lock_guard lock(stateMutex_);
  return std::any_of(devices_.begin(), devices_.end(), [&](const auto& v) {
    return v->IsVolume() && v->volumeDisk == &disk && v->mounted && v->lockHolder == kInvalidDeviceHandle;
  });
}

IoStatus SimStation::ScsiPassThrough(DeviceHandle handle, platform::ScsiPassThroughRequest& request,
                                     std::span<std::uint8_t> data) {
  Request r(SimRequest::ScsiPassThrough);
  // Clamped to the array because the command is recorded before its length is checked. An overlong
  // length is then refused below, with the bytes that do exist in the event.
  const std::size_t cdbLength = std::min<std::size_t>(request.cdbLength, request.cdb.size());
  r.event.command.assign(request.cdb.begin(), request.cdb.begin() + static_cast<std::ptrdiff_t>(cdbLength));
  r.event.timeoutSeconds = request.timeOutValue;
  r.event.senseLength = request.senseInfoLength;
  auto b = Begin(r, handle, Reach::Disk);
  if (!b) return Finish(r, b.failure);
  // Must come before cdb[0] is read and before data is sliced by the transfer length: a zero
  // length would leave no opcode, and a longer transfer than the buffer would run past its end.
  if (request.cdbLength == 0 || request.cdbLength > 16 || request.dataTransferLength > data.size())
    return Finish(r, IoStatus::Failure(platform::kErrorInvalidParameter));
  Device& d = *b.target;
  // Any nonzero direction counts as data in, so a value of 2 is treated like 1.
  const bool dataIn = request.dataIn != 0;
  const std::uint32_t length = request.dataTransferLength;
  std::vector<std::uint8_t> dataOut;
  // A copy, so that scrambling the data on its way to the drive doesn't change the caller's
  // buffer.
  if (!dataIn) dataOut.assign(data.begin(), data.begin() + length);
  // Captured before any scrambling: the event shows what the caller sent, even when a fault hands
  // the drive something else.
  Capture(dataOut, r.event.dataOut, r.event.dataOutLength, r.event.dataOutDigest);

  const auto cdb = std::span<const std::uint8_t>(request.cdb).first(cdbLength);
  r.opcode = cdb[0];
  // Behind a bridge the CDB alone doesn't say what the drive will be asked to do. The NVMe opcode
  // and GPIO function must be known before TakeFault, or rules that name them could not match.
  if (d.bridge) {
    r.nvmeOpcode = d.bridge->DueNvmeOpcode(cdb);
    r.gpioFunction = d.bridge->DueGpioFunction(cdb);
  }
  r.movesData = length > 0;
  if (auto status = TakeFault(r, b)) return Finish(r, *status);
  // Comes after TakeFault, so a fault that ends the request wins over this refusal.
  if (cdb[0] == kWrite10 && WriteBlockedByVolume(d)) {
    r.event.note = "write refused: a volume on this disk is mounted";
    return Finish(r, IoStatus::Failure(platform::kErrorAccessDenied));
  }
  // Garbage hits one direction. Sent data is spoiled here, before the drive sees it; returned data
  // is spoiled after the answer has been copied out.
  if (r.Garbage() && !dataIn) Scramble(dataOut);

  // The command only points at request.cdb and dataOut, so both must stay unchanged until the
  // answer has been made.
  const ScsiCommand command{cdb, dataIn, length, dataOut};
  ScsiAnswer answer;
  // Stands first in the chain, so an injected status replaces the answer and no model runs the
  // command.
  if (r.fault && r.fault->kind == FaultAction::Kind::ScsiStatus) {
    answer = ScsiAnswer::WithStatus(r.fault->scsiStatus, r.fault->senseKey, r.fault->asc, r.fault->ascq);
  } else if (d.bridge && TunnelBridge::IsTunnelCdb(cdb)) {
    // The bridge does its NVMe work through this function, which ties each command to this
    // request. It captures locals by reference, so it is good only for the duration of the Handle
    // call.
    auto run = [&](std::span<const std::uint8_t> c, bool admin, std::span<const std::uint8_t> out) {
      return RunOnDrive(r, *d.nvme, c, admin, out);
    };
    TunnelBridge::Answer t = d.bridge->Handle(command, *d.nvme, run, NowMs());
    answer = std::move(t.scsi);
    r.event.gpioFunction = t.gpioFunction;
    r.event.gpioValue = t.gpioValue;
    r.event.note = std::move(t.note);
  } else if (auto board = d.desc.type == DeviceType::UsbBoard ? TesterHardware().AnswerBoardCdb(d.desc, command)
                                                              : std::nullopt) {
    // Reached only for the board's own opcodes. For any other CDB the board gives no answer, and
    // the chain goes on to the block commands.
    answer = std::move(board->scsi);
    r.event.note = std::move(board->note);
  } else if (d.nvme) {
    // Without a bridge the identity is cut to the INQUIRY field sizes, 16 bytes of product and 4
    // of revision: firmware "ABCD1234" shows as "ABCD". It follows what the drive reports now.
    InquiryIdentity identity = d.bridge ? d.bridge->Identity()
                                        : InquiryIdentity{0, false, "NVMe", d.nvme->Model().substr(0, 16),
                                                          d.nvme->FirmwareRevision().substr(0, 4), ""};
    answer = AnswerBlockCommand(command, identity, NvmeMedium(d));
  } else {
    answer = AnswerBlockCommand(command, d.disk->Identity(), d.disk->Medium());
  }

  // A data-in answer is cut to what the caller asked for, and a data-out command returns nothing,
  // which leaves the copy and the scrambling below with an empty range.
  const std::size_t returned = dataIn ? std::min<std::size_t>(answer.dataIn.size(), length) : 0;
  auto in = data.first(returned);
  std::copy_n(answer.dataIn.begin(), returned, in.begin());
  if (r.Garbage()) Scramble(in);
  // Tells the caller how much arrived: a request for 512 bytes with a 36-byte answer comes back
  // with 36. A data-out request keeps its length.
  if (dataIn) request.dataTransferLength = static_cast<std::uint32_t>(returned);
  request.scsiStatus = answer.status;
  // Cleared first, so that sense from an earlier use of the same request can't be taken for this
  // answer's. The event keeps the full sense, even where the caller asked for less.
  request.senseInfo.fill(0);
  std::copy_n(answer.sense.begin(), std::min({answer.sense.size(), request.senseInfo.size(), std::size_t{request.senseInfoLength}}),
              request.senseInfo.begin());
  Capture(in, r.event.dataIn, r.event.dataInLength, r.event.dataInDigest);
  r.event.scsiStatus = answer.status;
  r.event.sense = answer.sense;
  if (r.event.note.empty())
    r.event.note = platform::Format("CDB %02Xh, %u bytes %s", cdb[0], length, dataIn ? "in" : length ? "out" : "");
  // A check condition is still a request that went through. The caller has to look at scsiStatus
  // to learn whether the command succeeded.
  return Finish(r, IoStatus::Success());
}

IoStatus SimStation::AtaPassThrough(DeviceHandle handle, platform::AtaPassThroughRequest& request,
                                    std::span<std::uint8_t> data) {
  using platform::AtaPassThroughRequest;
  Request r(SimRequest::AtaPassThrough);
  const auto taskFile = request.currentTaskFile.Bytes();
  r.event.command.assign(taskFile.begin(), taskFile.end());
  auto b = Begin(r, handle, Reach::Disk);
  if (!b) return Finish(r, b.failure);
  Device& d = *b.target;
  // Refused before TakeFault, so a fault rule isn't consulted for a device that can't take ATA
  // commands.
  if (d.desc.type != DeviceType::Sata) return Finish(r, IoStatus::Failure(platform::kErrorInvalidFunction));
  const std::uint32_t length = request.dataTransferLength;
  const bool dataIn = (request.ataFlags & AtaPassThroughRequest::kDataIn) != 0;
  const bool dataOut = (request.ataFlags & AtaPassThroughRequest::kDataOut) != 0;
  // A transfer needs a direction flag. A length of zero passes without one, as for a command that
  // moves no data.
  if (length > data.size() || (length > 0 && !dataIn && !dataOut))
    return Finish(r, IoStatus::Failure(platform::kErrorInvalidParameter));
  r.opcode = request.currentTaskFile.command;
  r.movesData = length > 0;
  if (auto status = TakeFault(r, b)) return Finish(r, *status);
  // The sent bytes go only into the event. The disk model below is given the task file alone.
  if (dataOut) Capture(data.first(length), r.event.dataOut, r.event.dataOutLength, r.event.dataOutDigest);

  PlainDisk::AtaAnswer answer = d.disk->Ata(request.currentTaskFile);
  // The disk has already run the command by now, since only its answer tells how much room is
  // needed. The caller's buffer and task file are still untouched.
  if (!answer.dataIn.empty() && (!dataIn || length < answer.dataIn.size())) {
    r.event.note = answer.note + ": no room for its data";
    return Finish(r, IoStatus::Failure(platform::kErrorInvalidParameter));
  }
  // Covers the answer's size, not the caller's length: with 1024 bytes of room and a 512-byte
  // answer, the last 512 bytes keep their old content.
  auto in = data.first(dataIn ? answer.dataIn.size() : 0);
  std::copy(answer.dataIn.begin(), answer.dataIn.begin() + static_cast<std::ptrdiff_t>(in.size()), in.begin());
  if (r.Garbage()) Scramble(in);
  // The result registers replace the command in the caller's request, so it must fill in the task
  // file again before sending it once more.
  request.currentTaskFile = answer.registers;
  Capture(in, r.event.dataIn, r.event.dataInLength, r.event.dataInDigest);
  r.event.ataResult = answer.registers;
  r.event.note = answer.note;
  return Finish(r, IoStatus::Success());
}

// ---------------------------------------------------------------------------------------
// The inbox NVMe driver.

IoStatus SimStation::ProtocolCommand(DeviceHandle handle, platform::StorageProtocolCommand& command,
                                     std::span<std::uint8_t> data) {
  Request r(SimRequest::ProtocolCommand);
  r.event.command.assign(command.command.begin(), command.command.end());
  auto b = Begin(r, handle, Reach::Disk);
  if (!b) return Finish(r, b.failure);
  Device& d = *b.target;
  if (!d.IsNvme(NvmeRoute::Inbox)) return Finish(r, IoStatus::Failure(platform::kErrorInvalidFunction));
  // Each length is checked against the same buffer, because data starts at its beginning in either
  // direction. The slices below rely on this.
  if (command.protocolType != platform::kProtocolTypeNvme || command.commandLength != 64 ||
      (command.commandSpecific != platform::kProtocolSpecificAdminCommand &&
       command.commandSpecific != platform::kProtocolSpecificIoCommand) ||
      command.dataToDeviceTransferLength > data.size() || command.dataFromDeviceTransferLength > data.size())
    return Finish(r, IoStatus::Failure(platform::kErrorInvalidParameter));
  const bool admin = command.commandSpecific == platform::kProtocolSpecificAdminCommand;
  const std::uint8_t opcode = command.command[0];
  // The inbox route lets only vendor commands through here. Standard reads go by ProtocolQuery,
  // and firmware goes by the firmware requests.
  if (!inbox::IsVendorCommand(opcode, admin)) {
    r.event.note = platform::Format("opcode %02Xh is no vendor command", opcode);
    return Finish(r, IoStatus::Failure(platform::kErrorInvalidFunction));
  }
  // The low two bits of an NVMe opcode give the data direction: C1h ends in 01 and sends, C2h ends
  // in 10 and receives. C3h has both bits set and is handled as a send, with no data copied back.
  const bool write = (opcode & 1) != 0;
  std::vector<std::uint8_t> dataOut;
  if (write) dataOut.assign(data.begin(), data.begin() + command.dataToDeviceTransferLength);
  r.opcode = r.nvmeOpcode = opcode;
  r.movesData = true;  // the completion travels back in the error information
  if (auto status = TakeFault(r, b)) return Finish(r, *status);
  // Scrambled before the capture, so here the event holds the bytes the drive got, unlike in
  // ScsiPassThrough.
  if (r.Garbage() && command.dataFromDeviceTransferLength == 0) Scramble(dataOut);
  Capture(dataOut, r.event.dataOut, r.event.dataOutLength, r.event.dataOutDigest);

  const NvmeDrive::Result result = RunOnDrive(r, *d.nvme, command.command, admin, dataOut);
  std::span<std::uint8_t> in;
  if (!write && (opcode & 2) != 0) {
    in = data.first(command.dataFromDeviceTransferLength);
    // Zeroed first, so a short answer is followed by zeros and not by what the caller's buffer
    // held before.
    std::fill(in.begin(), in.end(), std::uint8_t{0});
    std::copy_n(result.dataIn.begin(), std::min(result.dataIn.size(), in.size()), in.begin());
    if (r.Garbage()) Scramble(in);
  }
  Capture(in, r.event.dataIn, r.event.dataInLength, r.event.dataInDigest);
  // A command the drive rejects is reported in these fields while the request itself succeeds. The
  // raw completion goes at the start of errorInfo for callers who need more than the status.
  command.returnStatus = result.completion.Succeeded() ? platform::kProtocolStatusSuccess : platform::kProtocolStatusError;
  command.errorCode = result.completion.Succeeded() ? 0 : result.completion.StatusField();
  command.errorInfo.fill(0);
  const auto completion = result.completion.Bytes();
  std::copy(completion.begin(), completion.end(), command.errorInfo.begin());
  r.event.note = platform::Format("%s opcode %02Xh", admin ? "admin" : "I/O", opcode);
  return Finish(r, IoStatus::Success());
}

IoStatus SimStation::ProtocolQuery(DeviceHandle handle, const platform::StorageProtocolQuery& query,
                                   std::span<std::uint8_t> data) {
  Request r(SimRequest::ProtocolQuery);
  r.event.command = Dwords({query.propertyId, query.queryType, query.protocolType, query.dataType, query.requestValue,
                            query.requestSubValue, query.dataOffset, query.dataLength});
  auto b = Begin(r, handle, Reach::Disk);
  if (!b) return Finish(r, b.failure);
  Device& d = *b.target;
  if (!d.IsNvme(NvmeRoute::Inbox)) return Finish(r, IoStatus::Failure(platform::kErrorInvalidFunction));
  std::uint32_t error = 0;
  // Turns the query into an NVMe command or says why it can't. The slice by dataLength further
  // down depends on lengths beyond data.size() being refused here.
  const auto entry = inbox::QueryCommand(query, data.size(), &error);
  if (!entry) return Finish(r, IoStatus::Failure(error));
  r.opcode = r.nvmeOpcode = (*entry)[0];
  r.movesData = true;
  if (auto status = TakeFault(r, b)) return Finish(r, *status);
  r.event.note = query.dataType == platform::kProtocolDataIdentify ? platform::Format("Identify CNS %u NSID %u", query.requestValue, query.requestSubValue)
                                     : platform::Format("Get Log Page %02Xh, %u bytes", query.requestValue, query.dataLength);
  const NvmeDrive::Result result = RunOnDrive(r, *d.nvme, *entry, true, {}, false);
  // Unlike ProtocolCommand, a failed completion reaches the caller only as a general I/O error,
  // and data stays untouched.
  if (!result.completion.Succeeded()) return Finish(r, IoStatus::Failure(platform::kErrorIoDevice));
  auto in = data.first(query.dataLength);
  std::fill(in.begin(), in.end(), std::uint8_t{0});
  std::copy_n(result.dataIn.begin(), std::min(result.dataIn.size(), in.size()), in.begin());
  if (r.Garbage()) Scramble(in);
  Capture(in, r.event.dataIn, r.event.dataInLength, r.event.dataInDigest);
  return Finish(r, IoStatus::Success());
}

IoStatus SimStation::FirmwareGetInfo(DeviceHandle handle, platform::StorageFirmwareInfo& out) {
  Request r(SimRequest::FirmwareGetInfo);
  auto b = Begin(r, handle, Reach::Disk);
  if (!b) return Finish(r, b.failure);
  if (!b.target->IsNvme(NvmeRoute::Inbox)) return Finish(r, IoStatus::Failure(platform::kErrorInvalidFunction));
  if (auto status = TakeFault(r, b)) return Finish(r, *status);
  // Read straight from the drive's model. No NVMe command runs, so the request carries no opcode
  // for a fault rule to match.
  out = inbox::FirmwareInfo(*b.target->nvme);
  r.event.note = platform::Format("active slot %u, pending %u", out.activeSlot, out.pendingActivateSlot);
  return Finish(r, IoStatus::Success());
}

IoStatus SimStation::FirmwareDownload(DeviceHandle handle, const platform::StorageFirmwareDownload& request,
                                      std::span<const std::uint8_t> image) {
  Request r(SimRequest::FirmwareDownload);
  // Lays the request out as 32 bytes: version at 0, size at 4, flags at 8, slot at 12, offset at
  // 16, buffer size at 24. Bytes 13 to 15 stay zero.
  r.event.command.assign(32, 0);
  platform::StoreLe32(r.event.command, 0, request.version);
  platform::StoreLe32(r.event.command, 4, request.size);
  platform::StoreLe32(r.event.command, 8, request.flags);
  r.event.command[12] = request.slot;
  platform::StoreLe64(r.event.command, 16, request.offset);
  platform::StoreLe64(r.event.command, 24, request.bufferSize);
  auto b = Begin(r, handle, Reach::Disk);
  if (!b) return Finish(r, b.failure);
  Device& d = *b.target;
  if (!d.IsNvme(NvmeRoute::Inbox)) return Finish(r, IoStatus::Failure(platform::kErrorInvalidFunction));
  std::uint32_t error = 0;
  const auto entry = inbox::DownloadCommand(request, image.size(), &error);
  if (!entry) return Finish(r, IoStatus::Failure(error));
  // Copies bufferSize bytes, which must lie within image; the check belongs to DownloadCommand
  // above. Being a copy, the piece can be scrambled although image is read-only.
  std::vector<std::uint8_t> piece(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(request.bufferSize));
  // The NVMe Firmware Image Download opcode, set by hand so that rules can match it.
  r.opcode = r.nvmeOpcode = 0x11;
  r.movesData = true;
  if (auto status = TakeFault(r, b)) return Finish(r, *status);
  if (r.Garbage()) Scramble(piece);
  Capture(piece, r.event.dataOut, r.event.dataOutLength, r.event.dataOutDigest);
  r.event.note = platform::Format("%llu bytes at %llu", static_cast<unsigned long long>(request.bufferSize),
                                  static_cast<unsigned long long>(request.offset));
  const NvmeDrive::Result result = RunOnDrive(r, *d.nvme, *entry, true, piece, false);
  return Finish(r, result.completion.Succeeded() ? IoStatus::Success() : IoStatus::Failure(platform::kErrorIoDevice));
}

IoStatus SimStation::FirmwareActivate(DeviceHandle handle, const platform::StorageFirmwareActivate& request) {
  Request r(SimRequest::FirmwareActivate);
  r.event.command = Dwords({request.version, request.size, request.flags, request.slot});
  auto b = Begin(r, handle, Reach::Disk);
  if (!b) return Finish(r, b.failure);
  Device& d = *b.target;
  if (!d.IsNvme(NvmeRoute::Inbox)) return Finish(r, IoStatus::Failure(platform::kErrorInvalidFunction));
  // Built from the request together with the drive's present state, hence under the model's lock
  // that b holds.
  const inbox::Command entry = inbox::ActivateCommand(request, *d.nvme);
  // The NVMe Firmware Commit opcode. It carries no data, so movesData stays false.
  r.opcode = r.nvmeOpcode = 0x10;
  if (auto status = TakeFault(r, b)) return Finish(r, *status);
  r.event.note = platform::Format("slot %u", request.slot);
  const NvmeDrive::Result result = RunOnDrive(r, *d.nvme, entry, true, {}, false);
  return Finish(r, result.completion.Succeeded() ? IoStatus::Success() : IoStatus::Failure(platform::kErrorIoDevice));
}

// ---------------------------------------------------------------------------------------
// The maker's miniport driver.

IoStatus SimStation::ScsiMiniport(DeviceHandle handle, std::span<std::uint8_t> block, std::uint32_t inputLength,
                                  std::uint32_t outputLength) {
  Request r(SimRequest::Miniport);
  const std::size_t sent = std::min<std::size_t>(inputLength, block.size());
  // Only the header counts as the command. Data behind it is captured separately below, once its
  // direction is known.
  r.event.command.assign(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(std::min(sent, MiniportDriver::kHeaderBytes)));
  auto b = Begin(r, handle, Reach::Port);
  if (!b) return Finish(r, b.failure);
  Device& d = *b.target;
  // The port may belong to a device without this driver, and then the control code is unknown to
  // it.
  if (!d.miniport) return Finish(r, IoStatus::Failure(platform::kErrorInvalidFunction));
  const bool sendsData = sent > MiniportDriver::kHeaderBytes;
  r.opcode = r.nvmeOpcode = MiniportDriver::NvmeOpcodeOf(block);
  r.controlCode = MiniportDriver::ControlCodeOf(block);
  r.movesData = sendsData || outputLength > MiniportDriver::kHeaderBytes;
  if (auto status = TakeFault(r, b)) return Finish(r, *status);

  // The driver works on its own copy and writes back only what it answers.
  std::vector<std::uint8_t> work(block.begin(), block.end());
  // The part of a block behind the header, up to end, which counts from the start of the block.
  // When end doesn't pass the header there is no data, and the span is empty.
  const auto dataArea = [](std::span<std::uint8_t> s, std::size_t end) {
    return end > MiniportDriver::kHeaderBytes ? s.subspan(MiniportDriver::kHeaderBytes, end - MiniportDriver::kHeaderBytes)
                                              : std::span<std::uint8_t>();
  };
  // Data come back from a read command and from a control code's answer.
  const bool readsData = (r.opcode && (*r.opcode & 3) == 2) || r.controlCode.has_value();
  // With nothing to read back, the sent data is what gets spoiled. It happens in the working copy,
  // and before the capture, so the event shows what the driver received.
  if (r.Garbage() && !readsData) Scramble(dataArea(work, sent));
  Capture(dataArea(work, sendsData && !readsData ? sent : 0), r.event.dataOut, r.event.dataOutLength, r.event.dataOutDigest);

  auto run = [&](std::span<const std::uint8_t> c, bool admin, std::span<const std::uint8_t> out) {
    return RunOnDrive(r, *d.nvme, c, admin, out);
  };
  MiniportDriver::Answer answer = d.miniport->Handle(work, inputLength, outputLength, *d.nvme, run);
  r.event.note = answer.note;
  // Returns before anything is written back, so after a driver error the caller's block is as it
  // was sent.
  if (!answer.status) return Finish(r, answer.status);
  // Data returned by a read is scrambled in the working copy before the copy back, so the header
  // reaches the caller intact while the data behind it is garbage.
  auto returned = dataArea(work, readsData ? answer.writtenEnd : 0);
  if (r.Garbage()) Scramble(returned);
  std::copy_n(work.begin(), answer.writtenEnd, block.begin());
  Capture(returned, r.event.dataIn, r.event.dataInLength, r.event.dataInDigest);
  return Finish(r, IoStatus::Success());
}

}  // namespace vorlane::sim
