#pragma once

// Disks that are no drive of the VX5150QE: a SATA disk (bus 11), a USB mass-storage
// disk (bus 7) and a USB board of the tester hardware (bus 7, no medium).
//
// SCSI: the block command set (ScsiTarget.h). A SATA disk's INQUIRY is the SCSI-ATA
// translation's: vendor "ATA", product the model's first 16 characters, revision the
// firmware's first 4. A board answers INQUIRY with its description's identity and NOT
// READY / MEDIUM NOT PRESENT to the medium commands; its own vendor commands are not
// modelled yet.
// ATA pass-through (SATA only): IDENTIFY DEVICE (ECh, 512 bytes in: serial at words
// 10-19, firmware 23-26, model 27-46 in ATA string order, 28-bit and 48-bit sector
// counts, 512-byte sectors, non-rotating medium, integrity word) and FLUSH CACHE (E7h);
// any other command is aborted (status 51h, error 04h). The returned task file carries
// status 50h on success.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/device/DeviceBackend.h"
#include "sim/drive/ScsiTarget.h"
#include "sim/drive/SectorStore.h"
#include "sim/description/StationDescription.h"

namespace vorlane::sim {

class PlainDisk {
 public:
  explicit PlainDisk(const DeviceDescription& description);

  bool HasMedium() const { return hasMedium_; }
  SectorStore& Sectors() { return sectors_; }
  const InquiryIdentity& Identity() const { return identity_; }
  BlockMedium Medium();

  std::vector<std::uint8_t> AtaIdentify() const;

  struct AtaAnswer {
    platform::AtaTaskFile registers;  // status in `command`, error in `features`
    std::vector<std::uint8_t> dataIn;
    std::string note;
  };
  AtaAnswer Ata(const platform::AtaTaskFile& taskFile);

 private:
  std::string serial_, model_, firmware_;
  bool hasMedium_;
  SectorStore sectors_;
  InquiryIdentity identity_;
};

}  // namespace vorlane::sim
