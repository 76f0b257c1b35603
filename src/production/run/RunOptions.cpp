/*
 * Fills a port's record on the window thread before its worker exists, so that the worker finds
 * its settings, page choices and images there. Options come from the configuration, the station
 * settings and the run state, and each call overwrites what an earlier run left in those fields.
 * Image preparation can refuse the port; the other steps cannot.
 */
#include "production/run/RunOptions.h"

#include <algorithm>
#include <cstring>

#include "platform/Messages.h"
#include "platform/Text.h"

namespace vorlane::production {
namespace {

// Tests against zero instead of casting, because a cast to one byte keeps only the low eight bits:
// 256 would become 0, while here it gives 1.
std::uint8_t Flag(std::uint32_t value) { return value != 0 ? 1 : 0; }

}  // namespace

void CopyRunOptionsToSlot(SlotRunRecord& r, const config::ConfigRecord& c, const config::SystemIni& s,
                          const RunState& state, std::uint32_t switchSlotCount) {
  r.DoPretest = Flag(c.DoPretest);
  r.ProgramISP = Flag(c.ProgramISP);
  r.DownloadSPI = Flag(c.DownloadSPI);
  r.ProgramRDT = Flag(c.ProgramRDT);
  r.CheckRDTResult = Flag(c.CheckRDTResult);
  r.SetPMIC = Flag(s.SetPMIC);
  r.DoNotCheckFlashConfiguration = Flag(s.DoNotCheckFlashConfiguration);
  r.ReadRDTResultRun = Flag(c.ReadRDTResultRun);
  r.DoClearSmart = Flag(s.DoClearSmart);
  r.TestWritePerformance = Flag(c.TestWritePerformance);
  r.EnShallowEraseChk = Flag(s.EnShallowEraseChk);
  r.QCOnly = Flag(state.QCOnlyRun);
  r.DoQC = Flag(c.DoQC);
  r.ShowMoreIDEMA = Flag(s.ShowMoreIDEMA);
  r.DoCopyCompare = Flag(c.DoCopyCompare);
  r.CheckPCIeLane = Flag(c.CheckPCIeLane);
  r.KeepRDTResult = Flag(c.KeepRDTResult);
  r.EnableDebugLog = Flag(s.EnableDebugLog);
  r.DoEraseSysBlock = Flag(s.DoEraseSysBlock);
  r.OnlyCheckB1xSameGrade = Flag(s.OnlyCheckB1xSameGrade);
  r.CheckB1xMix = Flag(s.CheckB1xMix);
  r.ZEPMPMode = Flag(s.ZEPMPMode);
  r.Tavisk = Flag(s.Tavisk);
  r.Marbel = Flag(s.Marbel);
  r.FWAuthentication = Flag(s.FWAuthentication);
  r.SaveSHA256 = Flag(s.SaveSHA256);
  r.DownloadKXMPISP = Flag(c.DownloadKXMPISP);
  r.LoadA2 = Flag(s.LoadA2);
  r.ShowSmartTemperature = Flag(s.ShowSmartTemperature);
  r.FFURun = Flag(state.FFURun);
  r.RomCodeTagBound = Flag(s.RomCodeTagBound);
  r.PretestOption = static_cast<std::uint32_t>(c.PretestOption);
  r.SwitchSlotCount = switchSlotCount;
  // Both sizes are copied unchecked; RunBufferSizes turns them into buffer sizes, so they must be
  // set before InitMemory. A StatusBinSize of 2 gives 2 << 20 = 2097152 bytes, and an
  // RDTResultSize below 160 falls back to the default size.
  r.RDTResultSize = s.RDTResultSize;
  r.StatusBinSize = s.StatusBinSize;
  r.PCIeLaneIndex = static_cast<std::uint32_t>(c.PCIeLaneIndex);
  r.CopyCompareSettings = {c.ClearCopyCompare, static_cast<std::uint32_t>(c.Pattern), c.RangeType,
                           static_cast<std::uint32_t>(c.Percentage), static_cast<std::uint32_t>(c.MB)};
}

void CopyPageChoicesToSlot(SlotRunRecord& record, PageChoices choices) { record.Page = std::move(choices); }

bool PrepareSlotForRun(RunState& state, SlotRunRecord& record, const config::ConfigRecord& config,
                       const config::SystemIni& system) {
  if (!state.Services.PrepareImages) {
    platform::ShowError(platform::Format("Port%u: no image preparation is installed: the port was not started",
                                         record.PortIndex));
    return false;
  }
  return state.Services.PrepareImages(record, config, system);
}

void StampSlotRunStart(SlotRunRecord& record) {
  // The length limits of 40 and 20 let a text fill its field without a terminating zero: a serial
  // of 20 characters is taken whole, a shorter one ends at its zero. Model and serial must be in
  // the record before this call.
  InitDailyReportRecord(record.Report, record.PortIndex,
                        std::string_view(record.Model.data(), ::strnlen(record.Model.data(), 40)),
                        std::string_view(record.SerialNumber.data(), ::strnlen(record.SerialNumber.data(), 20)));
}

}  // namespace vorlane::production
