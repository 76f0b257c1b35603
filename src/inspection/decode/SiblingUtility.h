#pragma once

// The maker's sibling utility, opened for one port's drive: the station writes the
// utility's settings file so that it opens on that drive with a fixed set of sheets,
// starts it and waits until it has ended. The utility is an outside program; the station
// relies only on its file name and folder, its settings file and the end of its process.
//
// Files under the program folder:
//   Hkit/Handikits_5150.exe   the utility, started by its absolute path
//   Hkit/AP_Setting.cfg       its settings, section [Setting]: MPMode=1, Device=<the
//                             device name the controller object kept at attach:
//                             "PHYSICALDRIVE%d" or "SCSI %d:">, SheetCnt=7,
//                             ActiveSheet=SSD Info, SheetName_0 to SheetName_6; only
//                             these keys change, every other line stays; the file is
//                             kept afterwards
//
// The utility gets two empty arguments and runs with its own folder as its working
// folder. Its exit code is not used.

#include <cstdint>
#include <filesystem>
#include <functional>

#include "device/controller/NvmeController.h"

namespace vorlane::inspection {

struct SiblingUtilityFiles {
  std::filesystem::path folder;    // <program folder>/Hkit
  std::filesystem::path program;   // .../Handikits_5150.exe
  std::filesystem::path settings;  // .../AP_Setting.cfg
};
SiblingUtilityFiles SiblingUtilityFilesIn(const std::filesystem::path& programFolder);

// Writes the settings file for the controller's drive. False when there is no controller
// object (an empty port) or the file cannot be written.
bool HandikitDefaultSetting(const device::NVMeSsdHba* controller, const std::filesystem::path& programFolder);

enum class SiblingLaunch {
  NoDrive,          // the port holds no controller object: nothing done
  NoUtility,        // the utility is not there: nothing written, nothing started
  SettingsFailed,   // the settings file could not be written: not started, since the
                    // utility would open on whatever drive the old file names
  NotStarted,       // the program did not start
  Ended,            // the utility ran and has ended
};

// Called over and over while the utility runs, between short waits for its end; the
// window passes a step that serves its events (platform DelayMs does), so the window
// keeps painting and answering while the operator works in the utility.
using WaitStep = std::function<void()>;
// The window's step: DelayMs of a few tens of milliseconds.
WaitStep ServeWindowEvents();

// Writes the settings, then starts the utility from its folder and waits until it has
// ended; the process's working folder is the utility's folder while it runs and is the
// one before afterwards, whatever happened.
SiblingLaunch OpenHandikit(const device::NVMeSsdHba* controller, const std::filesystem::path& programFolder,
                           const WaitStep& waitStep = ServeWindowEvents());

}  // namespace vorlane::inspection
