// The entries of the pretest library outside the pretest steps: init and version, the
// NVMe group (open, close, pass-through, identify, format, sector transfers) and the
// data-in, data-out and non-data vendor commands.

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <type_traits>

#include "device/storage/NvmePassThroughBlock.h"
#include "device/controller/VendorCommandSet.h"
#include "libraries/pretest/PretestLibrary.h"
#include "libraries/pretest/VariantInfo.h"

using namespace vorlane::vendor;
namespace pt = vorlane::vendor::pretest;
namespace dev = vorlane::device;

VORLANE_PRETEST_ENTRIES(VORLANE_DECLARE_ENTRY)

namespace {

// The version entry writes all of these bytes whatever the length of the text, so a caller's
// buffer must hold at least 512.
constexpr std::size_t kVersionAnswerBytes = 512;
constexpr std::uint32_t kMaxTransferSectors = 0x800;  // 1 MiB per call
// The transfer length of READ(10) and WRITE(10) is a 16-bit field, so 65,535 sectors is the most
// one command can ask for.
constexpr std::uint32_t kMaxLbaSectors = 0xFFFF;
constexpr std::uint32_t kMaxPageSectors = 32;         // one 16 KiB page
constexpr std::uint32_t kIdentifySectors = dev::kIdentifyLength / 512;
constexpr std::uint32_t kSectorTimeoutMs = 10000;  // the sector entries' own time-out

// 1 is the entries' success answer. Every lambda that can fail has to leave through Require, Fail
// or a checking call before it gets here.
PretestResult Done() { return 1; }
PretestLibrary& Library() { return PretestLibrary::Instance(); }

// RAM transfers stay inside the controller's RAM window and move whole dwords, in pieces
// the route carries: a const buffer is written to the RAM, any other read from it.
template <typename Byte>
PretestResult RamTransfer(DriveHandle* h, std::span<Byte> data, std::uint32_t address) {
  // The sum is taken in 64 bits because a 32-bit one could wrap: 0xFFFFFF00 + 0x200 would come out
  // as 0x100 and pass the upper bound. The 4 is the place of ramAddress in the argument lists of
  // both RAM entries; Require gets such a place throughout these entries.
  Require(address >= pt::kRamBase && address % 4 == 0 &&
              std::uint64_t{address} + data.size() <= std::uint64_t{pt::kRamBase} + pt::kRamBytes,
          4);
  return Library().WithDrive(h, [&](PretestDrive& d) {
    // Pieces go in ascending address order and the last one takes the remainder. A failure
    // part-way leaves the earlier pieces transferred, so a failed write may have changed part of
    // the RAM.
    for (std::size_t done = 0; done < data.size(); done += PretestDrive::kAreaPiece) {
      const auto piece = data.subspan(done, std::min<std::size_t>(PretestDrive::kAreaPiece, data.size() - done));
      const std::uint32_t at = address + static_cast<std::uint32_t>(done);
      // The choice has to be made at compile time: a span of const bytes cannot be handed to Read
      // as a destination, so a plain if would not compile for the write entries.
      if constexpr (std::is_const_v<Byte>) {
        d.Write(pt::kWriteRam, piece, at);
      } else {
        d.Read(pt::kReadRam, piece, at);
      }
    }
    return Done();
  });
}

// Sector transfers through the drive's own route: SCSI READ/WRITE(10) where the system
// shows the drive as a disk, NVMe Read/Write on a bare Scsi port of the maker's driver.
// A const buffer is written to the drive, any other read into.
template <typename Byte>
bool TransferSectors(PretestDrive& d, std::uint32_t lba, std::uint32_t count, std::span<Byte> buffer,
                     std::uint32_t timeoutMs) {
  // The buffer's constness alone sets the direction, here and in PhysicalPage and RamTransfer.
  // Dropping a const from an entry's parameter would turn its write into a read.
  constexpr bool kWrite = std::is_const_v<Byte>;
  dev::StorageDevice& device = d.Device();
  // The device takes whole seconds, so milliseconds are rounded up and the drive never gets less
  // time than asked for: 1 ms becomes 1 s, 10,000 ms stays 10 s and 10,001 ms becomes 11 s.
  device.SetTimeout(std::max<std::uint32_t>(1, (timeoutMs + 999) / 1000));
  bool ok = false;
  if (device.GetFlags() & (dev::DeviceFlags::kPhysicalDrive | dev::DeviceFlags::kVolume)) {
    if constexpr (kWrite) {
      ok = device.Write10(lba, count, buffer);
    } else {
      ok = device.Read10(lba, count, buffer);
    }
  } else {
    const auto bytes = static_cast<std::uint32_t>(buffer.size());
    dev::NvmePassThroughBlock block(bytes);
    // In the NVM command set 0x01 is Write and 0x02 is Read.
    block.SetOpcode(kWrite ? 0x01 : 0x02);
    block.SetNsid(1);
    // CDW10 is the low half of the 64-bit starting LBA. The entries take a 32-bit lba, so it fits
    // here and CDW11 is not set.
    block.SetCdw(10, lba);
    // NVMe counts blocks from zero, so 8 sectors are sent as 7. LbaEntry's range check matters
    // here: a count of 0 would wrap to 0xFFFFFFFF, and the largest count, 0xFFFF, still stays
    // within the 16-bit field as 0xFFFE.
    block.SetCdw(12, count - 1);
    // Write data must be in the block before the command is executed; read data is taken out of it
    // afterwards.
    if constexpr (kWrite) std::copy(buffer.begin(), buffer.end(), block.Data(bytes).begin());
    // A delivered command can still have been refused by the drive, so both are tested. The shift
    // drops the phase bit and the mask keeps the 11 bits of status code and status code type,
    // leaving out the retry hints above them. A field of 0x0001 gives 0 and passes; 0x0004 gives 2
    // and fails.
    ok = device.ExecuteNvmeCommand(block, bytes, false, true) && ((block.StatusField() >> 1) & 0x7FF) == 0;
    if constexpr (!kWrite) {
      // On this route the caller's buffer is left as it was when the read fails.
      if (ok) std::ranges::copy(block.Data(bytes), buffer.begin());
    }
  }
  // The outcome is held in ok rather than returned early, so the controller's usual time-out is
  // put back after a failed transfer as well as a good one. Otherwise the next command on this
  // device would inherit the caller's value.
  device.SetTimeout(dev::VX5150QE::kCommandTimeout);
  return ok;
}

// Shared by the four LBA and sector entries. Arguments are checked before the drive is looked up,
// so a bad one is reported by its place (2, 4 or 5) without touching the drive. The sector entries
// pass a fixed time-out, so place 5 can only come up for the LBA entries.
template <typename Byte>
PretestResult LbaEntry(DriveHandle* h, Byte* buffer, std::uint32_t lba, std::uint32_t sectors,
                       std::uint32_t timeoutMs) {
  RequirePointer(buffer, 2);
  Require(sectors >= 1 && sectors <= kMaxLbaSectors, 4);
  Require(timeoutMs >= 1, 5);
  return Library().WithDrive(h, [&](PretestDrive& d) {
    if (!TransferSectors(d, lba, sectors, std::span<Byte>(buffer, std::size_t{sectors} * 512), timeoutMs))
      Fail(kStatusRouteFailed);
    return Done();
  });
}

// Physical pages: a const buffer is programmed, any other read into.
template <typename Byte>
PretestResult PhysicalPage(DriveHandle* h, Byte* buffer, std::uint32_t sectors, std::uint32_t block,
                           std::uint32_t page, std::uint32_t channel, std::uint32_t ce) {
  // The page entries share one argument order, so the places 2 to 7 given to these checks fit all
  // of them. An entry with a different order could not use this helper unchanged.
  auto data = SectorBuffer(buffer, sectors, kMaxPageSectors, 2, 3);
  Require(block <= 0xFFFF, 4);
  Require(page <= 0xFFFF, 5);
  Require(channel < 4, 6);
  Require(ce < 4, 7);
  return Library().WithDrive(h, [&](PretestDrive& d) {
    // The page entries take no plane, so the address is built with plane 0; only the erase entry
    // passes a plane of its own.
    const std::uint32_t address = pt::PhysicalAddress(channel, ce, 0);
    if constexpr (std::is_const_v<Byte>) {
      d.Write(pt::kWritePage, data, block, address, page);
    } else {
      d.Read(pt::kReadPage, data, block, address, page);
    }
    return Done();
  });
}

}  // namespace

// ---------------------------------------------------------------- init and version

VORLANE_EXPORT PretestResult _QRVInitOmbrivaDll() { return variant::kInitAnswer; }

// Works without a Status: 1 means the text was written, 0 means a null answer, a kind other than 1
// or an exception. In the first two cases the buffer is not touched.
VORLANE_EXPORT PretestResult _QRVGetOmbrivaDllVersion(char* answer, std::uint32_t kind) {
  if (answer == nullptr || kind != 1) return 0;
  try {
    const std::string text = VersionText();
    // The text is cut at 511 bytes so that the fill below always writes at least one zero as
    // terminator. A 20-character text is followed by 492 zero bytes.
    const std::size_t n = std::min(text.size(), kVersionAnswerBytes - 1);
    std::memcpy(answer, text.data(), n);
    std::memset(answer + n, 0, kVersionAnswerBytes - n);
    return 1;
  } catch (...) {
    // The caller is on the far side of a C interface, so an exception, such as a failed allocation
    // of the text, has to end here.
    return 0;
  }
}

// ---------------------------------------------------------------- NVMe group

VORLANE_EXPORT PretestResult _QrvNVMeOpenPCIeDrive(DriveHandle* handles, std::uint8_t* count, Status* status) {
  // handles must have room for kMaxLibraryDrives entries however few drives there are, because the
  // fixed-size span covers that many. The count is set to 0 before the open, so a failed open does
  // not leave an old number in it.
  return RunEntry(__func__, status, [&] {
    RequirePointer(handles, 1);
    RequirePointer(count, 2);
    *count = 0;
    *count = Library().Open(std::span<DriveHandle, kMaxLibraryDrives>(handles, kMaxLibraryDrives));
    return Done();
  });
}

// Takes no handle: it closes what the library opened as a whole, not a single drive.
VORLANE_EXPORT PretestResult _QrvNVMeClosePCIeDrive(Status* status) {
  return RunEntry(__func__, status, [&] {
    Library().Close();
    return Done();
  });
}

VORLANE_EXPORT PretestResult _QrvNVMePassThrough(DriveHandle* h, std::uint8_t* buffer, std::uint32_t sectors,
                                                 std::uint32_t opcode, std::uint32_t cdw12, std::uint32_t cdw13,
                                                 std::uint32_t cdw14, std::uint32_t cdw15, Status* status) {
  return RunEntry(__func__, status, [&] {
    Require(sectors <= kMaxTransferSectors, 3);
    // A null buffer is accepted as long as no sectors are to be moved.
    Require(sectors == 0 || buffer != nullptr, 2);
    // This has to come before the direction check, which narrows the opcode to 8 bits: 0x1C1 would
    // otherwise be judged as 0xC1.
    Require(opcode <= 0xFF, 4);
    // The two low bits of an NVMe opcode give its data direction. With 00, as in 0xC0, nothing can
    // be transferred, so a non-zero sector count is the argument reported. The reverse, a data
    // opcode with 0 sectors, is let through to Raw.
    Require(sectors == 0 || dev::DirectionOfOpcode(static_cast<std::uint8_t>(opcode)) != dev::NvmeDataDirection::None,
            3);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      d.Raw(static_cast<std::uint8_t>(opcode), {buffer, std::size_t{sectors} * 512}, cdw12, cdw13, cdw14, cdw15);
      return Done();
    });
  });
}

VORLANE_EXPORT PretestResult _QrvNVMeIdentifyDevice(DriveHandle* h, std::uint8_t* buffer, std::uint32_t sectors,
                                                    std::uint32_t nsid, std::uint32_t controller, Status* status) {
  return RunEntry(__func__, status, [&] {
    RequirePointer(buffer, 2);
    // The count must match exactly, not just be large enough; the fixed-size span below relies on
    // the buffer holding one full identify structure.
    Require(sectors == kIdentifySectors, 3);
    // This is a yes/no switch and not a controller id: 1 passes true to Identify, 0 passes false.
    Require(controller <= 1, 5);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      const std::span<std::uint8_t, dev::kIdentifyLength> out(buffer, dev::kIdentifyLength);
      // Identify itself tells only success or failure, so the drive's reason is fetched
      // separately, and the cast keeps its low byte. No other command may run on this controller
      // in between.
      if (!d.Controller().Identify(out, nsid, controller == 1))
        Fail(kStatusRefused, static_cast<std::uint8_t>(d.Controller().LastStatusCode()));
      return Done();
    });
  });
}

VORLANE_EXPORT PretestResult _QrvNVMeFormat(DriveHandle* h) {
  return RunEntryWithoutStatus(__func__, [&] {
    return Library().WithDrive(h, [&](PretestDrive& d) {
      // Only -3 on the inbox route leads to the vendor command. On another route -3 ends as 0, as
      // does any other non-zero result.
      int result = d.Controller().FormatNvm(1);
      // The system's own NVMe driver has no request for Format NVM; the firmware takes
      // the same format as a vendor command.
      if (result == -3 && (d.Device().GetFlags() & dev::DeviceFlags::kInboxNvme)) {
        // NonData hands back nothing to test, so the result is set to 0 simply because the call
        // returned.
        d.NonData(pt::kFormatNamespace, 1);
        result = 0;
      }
      return result == 0 ? Done() : PretestResult{0};
    });
  });
}

// There is no Status parameter on this entry or on the LBA read, so the return value is all a
// caller learns about a failure.
VORLANE_EXPORT PretestResult _QrvNVMeWriteLba(DriveHandle* h, const std::uint8_t* buffer, std::uint32_t lba,
                                              std::uint32_t sectors, std::uint32_t timeoutMs) {
  return RunEntryWithoutStatus(__func__, [&] { return LbaEntry(h, buffer, lba, sectors, timeoutMs); });
}

VORLANE_EXPORT PretestResult _QrvNVMeReadLba(DriveHandle* h, std::uint8_t* buffer, std::uint32_t lba,
                                             std::uint32_t sectors, std::uint32_t timeoutMs) {
  return RunEntryWithoutStatus(__func__, [&] { return LbaEntry(h, buffer, lba, sectors, timeoutMs); });
}

VORLANE_EXPORT PretestResult _QrvNVMeReadSector(DriveHandle* h, std::uint8_t* buffer, std::uint32_t lba,
                                                std::uint32_t sectors, Status* status) {
  // The template reads here because buffer is not const; the write entry below differs only in
  // that.
  return RunEntry(__func__, status, [&] { return LbaEntry(h, buffer, lba, sectors, kSectorTimeoutMs); });
}

VORLANE_EXPORT PretestResult _QrvNVMeWriteSector(DriveHandle* h, const std::uint8_t* buffer, std::uint32_t lba,
                                                 std::uint32_t sectors, Status* status) {
  return RunEntry(__func__, status, [&] { return LbaEntry(h, buffer, lba, sectors, kSectorTimeoutMs); });
}

VORLANE_EXPORT PretestResult _QrvNVMeStopDevDriver(DriveHandle* h, Status* status) {
  return RunEntry(__func__, status, [&] {
    return Library().WithDrive(h, [&](PretestDrive& d) {
      // The control code carries no data, hence the empty span and the length of 0. The recovery
      // entry works the same way with the resume code.
      CheckControllerResult(d.Controller().ControlCode({}, 0, dev::kControlCodeStopDriver), 0x10);
      return Done();
    });
  });
}

VORLANE_EXPORT PretestResult _QrvNVMeRecoveryDevDriver(DriveHandle* h, Status* status) {
  return RunEntry(__func__, status, [&] {
    return Library().WithDrive(h, [&](PretestDrive& d) {
      CheckControllerResult(d.Controller().ControlCode({}, 0, dev::kControlCodeResumeDriver), 0x14);
      return Done();
    });
  });
}

// ---------------------------------------------------------------- data-in vendor commands

VORLANE_EXPORT PretestResult _QrvDataInVendorCmdReadFlashId(DriveHandle* h, std::uint8_t* flashIds,
                                                            std::uint32_t sectors, Status* status) {
  return RunEntry(__func__, status, [&] {
    auto out = SectorBuffer(flashIds, sectors, 2, 2, 3);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      // The full answer goes into a local array because the caller wants only the flash ids and
      // may pass a buffer smaller than the answer.
      std::array<std::uint8_t, pt::kConnectivityBytes> answer{};
      d.Read(pt::kFlashConnectivity, answer);
      // The buffer is cleared once the read has returned, so what follows the ids is zero and not
      // leftover content.
      std::fill(out.begin(), out.end(), 0);
      std::copy_n(answer.begin() + pt::kConnectivityFlashIds, pt::kConnectivityFlashIdBytes, out.begin());
      return Done();
    });
  });
}

VORLANE_EXPORT PretestResult _QrvDataInVendorCmdReadRam(DriveHandle* h, std::uint8_t* buffer, std::uint32_t sectors,
                                                        std::uint32_t ramAddress, Status* status) {
  // SectorBuffer runs before the body of RamTransfer, so a bad buffer or sector count is reported
  // ahead of a bad address.
  return RunEntry(__func__, status,
                  [&] { return RamTransfer(h, SectorBuffer(buffer, sectors, kMaxTransferSectors, 2, 3), ramAddress); });
}

VORLANE_EXPORT PretestResult _QrvDataInVendorCmdFlashConnectivityTest(DriveHandle* h, std::uint8_t* connectivity,
                                                                      std::uint32_t sectors, Status* status) {
  return RunEntry(__func__, status, [&] {
    auto out = SectorBuffer(connectivity, sectors, 2, 2, 3);
    // A sector count that SectorBuffer accepts can still be too small for the answer, and taking
    // more than the span holds with first() would be undefined behaviour.
    Require(out.size() >= pt::kConnectivityBytes, 3);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      // Bytes past the answer keep their old content, unlike in the flash id entry.
      d.Read(pt::kFlashConnectivity, out.first(pt::kConnectivityBytes));
      return Done();
    });
  });
}

VORLANE_EXPORT PretestResult _QrvDataInVendorCmdReadPhysicalPage(DriveHandle* h, std::uint8_t* buffer,
                                                                 std::uint32_t sectors, std::uint32_t block,
                                                                 std::uint32_t page, std::uint32_t channel,
                                                                 std::uint32_t ce, Status* status) {
  return RunEntry(__func__, status, [&] { return PhysicalPage(h, buffer, sectors, block, page, channel, ce); });
}

VORLANE_EXPORT PretestResult _QrvDataInVendorCmdReadPhysicalPageForRDT(DriveHandle* h, std::uint8_t* buffer,
                                                                       std::uint32_t sectors, std::uint32_t block,
                                                                       std::uint32_t page, std::uint32_t channel,
                                                                       std::uint32_t ce, Status* status) {
  // The same read as the plain physical page entry; only the entry name given to RunEntry differs.
  return RunEntry(__func__, status, [&] { return PhysicalPage(h, buffer, sectors, block, page, channel, ce); });
}

VORLANE_EXPORT PretestResult _QrvDataInVendorCmdReadDriveInfo(DriveHandle* h, std::uint8_t* driveInfo,
                                                              std::uint32_t sectors, Status* status) {
  return RunEntry(__func__, status, [&] {
    // At most 4 sectors, or 2,048 bytes. The size the caller chose is also the size asked of the
    // controller.
    auto out = SectorBuffer(driveInfo, sectors, 4, 2, 3);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      CheckControllerResult(d.Controller().ReadDriveInfo(out, static_cast<std::uint32_t>(out.size())),
                            dev::kSubCodeDriveInfo);
      return Done();
    });
  });
}

VORLANE_EXPORT PretestResult _QrvDataInVendorCmdReadGlobEraseCnt(DriveHandle* h, std::uint8_t* buffer,
                                                                 std::uint32_t sectors, Status* status) {
  return RunEntry(__func__, status, [&] {
    // The limit is the length of the erase count answer in sectors, so a request cannot be larger
    // than the answer.
    auto out = SectorBuffer(buffer, sectors, dev::kGlobalEraseCountLength / 512, 2, 3);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      CheckControllerResult(d.Controller().ReadGlobalEraseCount(out, static_cast<std::uint32_t>(out.size())),
                            dev::kSubCodeGlobalEraseCount);
      return Done();
    });
  });
}

// ---------------------------------------------------------------- data-out vendor commands

VORLANE_EXPORT PretestResult _QrvDataOutVendorCmdDownloadFirmware(DriveHandle* h, const std::uint8_t* image,
                                                                  std::uint32_t sectors, Status* status) {
  return RunEntry(__func__, status, [&] {
    auto data = SectorBuffer(image, sectors, kMaxMpispSectors, 2, 3);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      // The image is sent in pieces of kMpispChunkSectors sectors. The entry ends when the data is
      // written; it asks for no reset or restart itself.
      CheckControllerResult(
          d.Controller().WriteDataChunked(data, static_cast<std::uint32_t>(data.size()), kMpispChunkSectors, 0),
          dev::kSubCodeWriteData);
      return Done();
    });
  });
}

VORLANE_EXPORT PretestResult _QrvDataOutVendorCmdWriteRam(DriveHandle* h, const std::uint8_t* buffer,
                                                          std::uint32_t sectors, std::uint32_t ramAddress,
                                                          Status* status) {
  return RunEntry(__func__, status,
                  [&] { return RamTransfer(h, SectorBuffer(buffer, sectors, kMaxTransferSectors, 2, 3), ramAddress); });
}

VORLANE_EXPORT PretestResult _QrvDataOutVendorCmdWritePhysicalPage(DriveHandle* h, const std::uint8_t* buffer,
                                                                   std::uint32_t sectors, std::uint32_t block,
                                                                   std::uint32_t page, std::uint32_t channel,
                                                                   std::uint32_t ce, Status* status) {
  return RunEntry(__func__, status, [&] { return PhysicalPage(h, buffer, sectors, block, page, channel, ce); });
}

VORLANE_EXPORT PretestResult _QrvDataOutVendorCmdProgSpiRom(DriveHandle* h, const std::uint8_t* spiImage,
                                                            std::uint32_t sectors, Status* status) {
  return RunEntry(__func__, status, [&] {
    // The limit comes from the area table, so an image can never run past the end of the SPI ROM
    // area.
    auto image = SectorBuffer(spiImage, sectors, pt::AreaOf(pt::kAreaSpiRom).bytes / 512, 2, 3);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      d.WriteArea(pt::kAreaSpiRom, image);
      return Done();
    });
  });
}

// ---------------------------------------------------------------- non-data vendor commands

VORLANE_EXPORT PretestResult _QrvNonDataVendorCmdErasePhysicalBlock(DriveHandle* h, std::uint32_t block,
                                                                    std::uint32_t channel, std::uint32_t ce,
                                                                    std::uint32_t reserved, std::uint32_t plane,
                                                                    std::uint32_t eraseMode, Status* status) {
  return RunEntry(__func__, status, [&] {
    Require(block <= 0xFFFF, 2);
    Require(channel < 4, 3);
    Require(ce < 4, 4);
    // A non-zero value is refused, not ignored.
    Require(reserved == 0, 5);
    Require(plane < 4, 6);
    // The mode must fit in one byte and have at least one of the kEraseModeRequired bits set; a
    // mode of 0 is therefore refused.
    Require(eraseMode <= 0xFF && (eraseMode & pt::kEraseModeRequired) != 0, 7);
    return Library().WithDrive(h, [&](PretestDrive& d) {
      d.NonData(pt::kEraseBlock, block, pt::PhysicalAddress(channel, ce, plane), eraseMode);
      return Done();
    });
  });
}

VORLANE_EXPORT PretestResult _QrvNonDataVendorCmdResetCpu(DriveHandle* h, Status* status) {
  // The scope needs a name: an unnamed temporary would end at its semicolon, before the reset
  // entry is called. That entry fills in the status and gives the result.
  const EntryScope scope(__func__);
  return _QrvPtestResetDrive(h, 0, status);
}
