#pragma once

// `ReadRDTReportFromDrive`: the RDT report of one drive read on the window thread, for the
// RDT page while [OPTION] ReadRDTThenPowerOff is clear. The library drives are opened, the
// port's drive is found by its location id among the library's controller ids, brought
// into MPISP mode and its flash set up far enough for the library to find the RDT blocks;
// then the library's report check fills the report. The steps are those the worker's RDT
// result check runs (production/rdt/RDTReadSteps.h), with the page's own differences: the
// MPISP image goes out whole in one call, the "Not MPISP mode" text, a report of exactly
// one RDTReport, and a closing reset whatever the tester.
//
// Every failure goes to the sink as its text (the page shows it in red). Once the drive
// is known and the two tables are held, the drive is always reset, the status table
// dumped and the library drives closed at the end, whatever happened.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "config/ConfigRecord.h"
#include "config/FlashDatabase.h"
#include "config/SystemIni.h"
#include "device/binding/VendorDllScan.h"
#include "production/images/FirmwareImageSet.h"
#include "production/rdt/RDTReadSteps.h"
#include "production/rdt/RDTReport.h"
#include "production/run/RunMemory.h"

namespace vorlane::inspection {

// Steps of the page's read that a worker's read has not (their codes never reach a port's
// RDTReadRecord; the page shows only the text).
namespace rdt_page_step {
inline constexpr std::uint8_t kNoLibraryDrive = 0x02;  // the port's drive is not among the library's
inline constexpr std::uint8_t kLoadFiles = 0x03;       // firmware, tables or drive setting table
inline constexpr std::uint8_t kClose = 0x07;           // the library drives did not close
}  // namespace rdt_page_step

inline constexpr std::size_t kRDTBadBlockTableSize = 0x40000;

// One read: the port and what the station gives it.
struct RDTDriveRead {
  int port = 0;
  std::uint32_t locationId = 0;  // of the port's map entry
  std::filesystem::path programFolder;
  // The port's serial as its files are named (RDTFileSerials).
  std::string fileSerial;
  production::FirmwareImageSet* images = nullptr;  // refilled by the read
  production::FirmwareLoadRequest load;
  const config::FlashParameterRecord* flash = nullptr;
  const config::ConfigRecord* configuration = nullptr;
  const config::SystemIni* settings = nullptr;
  device::LibraryScanSettings scan;
  // The status table and the bad-block table come from here (tests refuse them).
  production::BufferAllocator allocate = production::AllocateZeroed;
  // Serves the window's events between steps, so the page repaints; the caller locks
  // the main panel around the read.
  std::function<void()> processMessages;
};

// True when the report was read (then firmwareVersion holds the drive's RDT firmware
// version, the 8 characters at 512 of the drive information, and <serial>_RDT.bin is
// written). False when a step failed; its text went to the sink. `report` must be zeroed.
bool ReadRDTReportFromDrive(const RDTDriveRead& read, production::RDTReport& report, production::RDTReadSink& sink,
                            std::string& firmwareVersion);

}  // namespace vorlane::inspection
