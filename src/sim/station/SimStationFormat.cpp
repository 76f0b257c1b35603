// The station's disk partitioner: what the system's partitioning program would do to a
// simulated drive, as one logged request (SimStation.h says what it checks and writes).

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/Text.h"
#include "sim/drive/DiskLayout.h"
#include "sim/station/SimStationInternals.h"

namespace vorlane::sim {
namespace {


// Carries out a format request against a simulated drive and keeps a record of each attempt.
// Format checks the request's own fields, finds the drive by its identity, then asks for a host
// fault, use and power, and writes sectors only after all of these pass. Each of its returns goes
// through the finish lambda, which stores the record, closes the logged request and builds the
// result. mutex_ guards the records and the assigned letters, while the station's stateMutex_
// guards its devices; the two are not held together here.
std::uint32_t LetterBit(char letter) {
  return 1u << static_cast<std::uint32_t>(platform::ToUpperAscii(letter) - 'A');
}

// Accepts either case. Keeping to C to Z also keeps the shift in LetterBit within range when
// Format marks the letter.
bool AssignableLetter(char letter) {
  const char upper = platform::ToUpperAscii(letter);
  return upper >= 'C' && upper <= 'Z';
}

}  // namespace

class SimStation::Formatter final : public platform::DiskPartitioner {
 public:
  explicit Formatter(SimStation& station) : station_(station) {}

  std::string Name() const override { return "simulated"; }
  bool UsesDriveLetters() const override { return true; }

  std::uint32_t LogicalDrives() override {
    // Bit 0 is A, so a volume C sets bit 2, value 4. Other characters are skipped because
    // LetterBit would shift by a meaningless amount.
    std::uint32_t mask = 0;
    for (char letter : station_.VolumeLetters())
      if (platform::ToUpperAscii(letter) >= 'A' && platform::ToUpperAscii(letter) <= 'Z') mask |= LetterBit(letter);
    // Taken only after the station has given its letters, so that no station call runs while
    // mutex_ is held.
    std::lock_guard lock(mutex_);
    return mask | assignedLetters_;
  }

  platform::FormatResult Format(const platform::FormatRequest& request) override {
    Request r(SimRequest::DiskFormat);
    r.event.path = DevicePath::PhysicalDrive(request.disk.driveNumber).Text();
    const char* fsText = platform::FileSystemText(request.fileSystem);
    r.event.note = platform::Format("Port%u: one partition, %s, ", request.port, fsText != nullptr ? fsText : "?");
    r.event.note += request.letter != 0 ? platform::Format("letter %c", request.letter) : std::string("no letter");

    // Filled from the request before any check, so a refused attempt still shows what was asked.
    // The device name stays empty if no drive is found.
    FormatRecord record;
    record.port = request.port;
    record.disk = request.disk;
    record.fileSystem = request.fileSystem;
    record.letter = request.letter;
    // Call it once per request, as it appends to both the note and records_. A success on port 2
    // without a letter logs "Port2: ...", then "no letter: done".
    const auto finish = [&](IoStatus status, std::string reason) {
      record.ok = status.ok;
      record.reason = std::move(reason);
      r.event.note += record.ok ? std::string(": done") : ": refused: " + record.reason;
      {
        std::lock_guard lock(mutex_);
        records_.push_back(record);
      }
      station_.Finish(r, status);
      return record.ok ? platform::FormatResult::Success() : platform::FormatResult::Failure(record.reason);
    };

    if (fsText == nullptr)
      return finish(IoStatus::Failure(platform::kErrorInvalidParameter),
                    platform::Format("file-system code %u is none of 0 (FAT32), 1 (NTFS) and 2 (exFAT)",
                                     request.fileSystem));
    // Zero means no letter and passes. The message prints the character as a number through
    // unsigned char, so 'A' reads as 65 and no value comes out negative.
    if (request.letter != 0 && !AssignableLetter(request.letter))
      return finish(IoStatus::Failure(platform::kErrorInvalidParameter),
                    platform::Format("drive letter %u cannot be assigned (C to Z only)",
                                     static_cast<unsigned>(static_cast<unsigned char>(request.letter))));

    std::string problem;
    Device* const target = Find(request.disk, problem);
    if (target == nullptr) return finish(IoStatus::Failure(platform::kErrorFileNotFound), problem);
    // The drive is attached to the request before TakeHostFault gets it. Requests refused above
    // this point never reach the fault check.
    r.Involve(target);
    r.event.device = target->desc.name;
    record.device = target->desc.name;
    if (auto failed = station_.TakeHostFault(r))
      return finish(*failed, platform::Format("the partitioning program failed (system error %u)", failed->error));

    // Use is checked before power, so a drive that is both in use and unpowered is refused as in
    // use.
    if (const std::string use = InUse(*target); !use.empty())
      return finish(IoStatus::Failure(platform::kErrorAccessDenied), target->desc.name + " is in use: " + use);
    if (const auto state = station_.State(target->desc.name); state && !state->powered)
      return finish(IoStatus::Failure(platform::kErrorNotReady), target->desc.name + " has no power");

    // Two failures are kept apart: no sector store at all means the device is no disk, while a
    // store with written still false means the layout did not fit.
    bool written = false;
    const std::string& serial = target->desc.serial;
    // Hashing the serial gives the same drive the same signature at every format.
    const std::uint32_t signature = Fnv1a(reinterpret_cast<const std::uint8_t*>(serial.data()), serial.size());
    const bool hasSectors = station_.WithSectors(target->desc.name, [&](SectorStore& sectors) {
      written = WriteFormattedLayout(sectors, request.fileSystem, signature);
    });
    if (!hasSectors)
      return finish(IoStatus::Failure(platform::kErrorInvalidFunction), target->desc.name + " is no disk");
    if (!written)
      return finish(IoStatus::Failure(platform::kErrorInvalidParameter),
                    target->desc.name + " is too small for a partition");
    // Marked only after the layout is written, so a refused format leaves LogicalDrives as it was.
    if (request.letter != 0) {
      std::lock_guard lock(mutex_);
      assignedLetters_ |= LetterBit(request.letter);
    }
    return finish(IoStatus::Success(), std::string());
  }

  // Returns a copy, so the caller can walk it while another format adds a record.
  std::vector<FormatRecord> Records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  // The present drive with that identity, found once; nullptr with the reason otherwise.
  Device* Find(const platform::DiskIdentity& wanted, std::string& problem) const {
    if (platform::TrimBlanks(wanted.serial).empty()) {
      problem = platform::Format("PHYSICALDRIVE%u has no serial to be found again by", wanted.driveNumber);
      return nullptr;
    }
    std::vector<std::pair<Device*, std::string>> present;  // with their locations
    {
      // Held only while serial candidates and their locations are gathered; the comparison with
      // the wanted identity runs after its release.
      std::lock_guard lock(station_.stateMutex_);
      for (std::size_t i = 0; i < station_.devices_.size(); ++i) {
        Device* d = station_.devices_[i].get();
        if (d->IsVolume() || !d->desc.driveNumber || !PresentLocked(d)) continue;
        std::string location;
        if (const auto disk = station_.topology_->DiskInterface(i); disk && disk->parent && disk->parent->locationInformation)
          location = *disk->parent->locationInformation;
        present.emplace_back(d, std::move(location));
      }
    }
    std::vector<Device*> matches;
    for (const auto& [d, location] : present)
      if (platform::SameDisk(wanted, DiskSerial(*d), location)) matches.push_back(d);
    // Two matches are refused just like none, since choosing one could overwrite the wrong drive.
    // The drive number from the scan appears in the message but does not decide the match.
    if (matches.size() == 1) return matches.front();
    problem = platform::Format("%s disk with serial \"%s\" at \"%s\" (PHYSICALDRIVE%u at the scan)",
                               matches.empty() ? "no" : "more than one", wanted.serial.c_str(), wanted.location.c_str(),
                               wanted.driveNumber);
    return nullptr;
  }

  // Why the drive must not be written: a system volume on it, or a mounted one that
  // nobody holds locked (the station's rule for every write).
  std::string InUse(const Device& disk) const {
    std::lock_guard lock(station_.stateMutex_);
    for (const auto& v : station_.devices_) {
      if (!v->IsVolume() || v->volumeDisk != &disk) continue;
      // Tested before the lock, so a system volume blocks the format even when some handle holds
      // it locked.
      if (v->desc.system) return platform::Format("volume %c: holds the running system", v->desc.letter);
      if (v->mounted && v->lockHolder == kInvalidDeviceHandle)
        return platform::Format("volume %c: is mounted", v->desc.letter);
    }
    return std::string();
  }

  SimStation& station_;
  mutable std::mutex mutex_;
  std::vector<FormatRecord> records_;
  // Letters are only added, never released, and formatting again with the same letter sets the
  // same bit.
  std::uint32_t assignedLetters_ = 0;
};

// Defined here because Formatter is complete only in this file; the shared_ptr carries the means
// to destroy it elsewhere.
std::shared_ptr<SimStation::Formatter> SimStation::MakeFormatter(SimStation& station) {
  return std::make_shared<Formatter>(station);
}

platform::DiskPartitioner& SimStation::Partitioner() { return *formatter_; }

std::vector<SimStation::FormatRecord> SimStation::Formats() const { return formatter_->Records(); }

}  // namespace vorlane::sim
