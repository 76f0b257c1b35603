#pragma once

// What the run start does for each port that gets a worker, on the window thread before
// the worker exists: copy the run options into the record (so the worker never reads the
// settings records), copy what the worker would otherwise read from the page, prepare the
// port's images, and stamp the start of its daily-report row.

#include <cstdint>

#include "config/ConfigRecord.h"
#include "config/SystemIni.h"
#include "production/run/RunState.h"

namespace vorlane::production {

// The option bytes (each 0 or 1), PretestOption, SwitchSlotCount, RDTResultSize,
// StatusBinSize and CopyCompareSettings. QCOnly and FFURun come from the run state's run
// kind; switchSlotCount is GetSwitchSlotCount(0) at the run start.
void CopyRunOptionsToSlot(SlotRunRecord& record, const config::ConfigRecord& config, const config::SystemIni& system,
                          const RunState& state, std::uint32_t switchSlotCount);
// The page's choices for this port, read on the window thread.
void CopyPageChoicesToSlot(SlotRunRecord& record, PageChoices choices);
// Hands the configuration and station records, by value, to the run's image preparer
// (RunServices::PrepareImages); false, and no worker for the port, when it refuses or when
// none is installed (an error box then names the port).
bool PrepareSlotForRun(RunState& state, SlotRunRecord& record, const config::ConfigRecord& config,
                       const config::SystemIni& system);
// Clears and stamps the port's daily-report row: port, local start time, model and serial.
void StampSlotRunStart(SlotRunRecord& record);

}  // namespace vorlane::production
