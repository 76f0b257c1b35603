#pragma once

// Which requests leave a disk as it is. A disk that holds a mounted file system, swap, a
// RAID/device-mapper/LVM member or the running system takes only these; everything else
// is refused before it is sent, whatever the caller asks (see LinuxDeviceBackend).
//
// The lists name what is known to be read-only; anything not on them counts as a write.
// A data-out transfer is never read-only. Vendor-specific commands are never read-only:
// what they do is the maker's business, and a disk that the system is using is no place
// to find out.

#include <cstdint>
#include <span>

namespace vorlane::platform::linux_backend {

// SCSI: TEST UNIT READY, REQUEST SENSE, INQUIRY, MODE SENSE(6/10), RECEIVE DIAGNOSTIC
// RESULTS, READ CAPACITY(10), READ(6/10/12/16), VERIFY(10/12/16), PRE-FETCH(10/16),
// SYNCHRONIZE CACHE(10/16), READ DEFECT DATA(10/12), LOG SENSE, PERSISTENT RESERVE IN,
// SERVICE ACTION IN(16) (READ CAPACITY, READ LONG, GET LBA STATUS, REPORT REFERRALS, GET
// STREAM STATUS, GET PHYSICAL ELEMENT STATUS), REPORT LUNS, SECURITY PROTOCOL IN,
// MAINTENANCE IN; READ BUFFER in a standard mode (0, 2, 3, 0Ah, 0Bh, 1Ch; not the vendor
// modes); ATA PASS-THROUGH(12) and (16) when their protocol moves no data to the device
// and their ATA command is read-only. Refused, for example: WRITE(6/10/12/16), WRITE AND
// VERIFY, WRITE SAME, WRITE BUFFER, FORMAT UNIT, UNMAP, SANITIZE, MODE SELECT, START STOP
// UNIT, SECURITY PROTOCOL OUT, REMOVE ELEMENT AND TRUNCATE, every vendor opcode.
bool ScsiCommandIsReadOnly(std::span<const std::uint8_t> cdb, bool dataOut);

// ATA: IDENTIFY (PACKET) DEVICE, CHECK POWER MODE, READ SECTOR(S) (EXT), READ DMA (EXT),
// READ MULTIPLE (EXT), READ FPDMA QUEUED, READ VERIFY SECTOR(S) (EXT), READ LOG (DMA) EXT,
// READ NATIVE MAX ADDRESS (EXT), READ BUFFER (DMA), FLUSH CACHE (EXT), and SMART READ DATA,
// READ THRESHOLDS, READ LOG and RETURN STATUS (by the features register).
bool AtaCommandIsReadOnly(std::uint8_t command, std::uint8_t features);

// NVMe admin: Get Log Page, Identify, Get Features, Keep Alive, Directive Receive, NVMe-MI
// Receive, Security Receive, Get LBA Status. Refused, for example: Format NVM, Sanitize,
// Firmware Image Download, Firmware Commit, Namespace Management and Attachment, Set
// Features, Security Send, Device Self-test, every vendor command.
bool NvmeAdminIsReadOnly(std::uint8_t opcode);

// NVMe I/O: Flush, Read, Verify, Reservation Report.
bool NvmeIoIsReadOnly(std::uint8_t opcode);

}  // namespace vorlane::platform::linux_backend
