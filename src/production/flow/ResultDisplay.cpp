// The port's result on its panel at the end of a mode: the one-line result text, or in
// the station-page mode the short result on the station page. The texts are composed by
// the result texts (production/results/ResultTexts.h) from the port's codes; pass or fail
// is the worker's own verdict, never read back from the codes.

#include <cstring>

#include "production/flow/InitQrvDiskThread.h"
#include "production/flow/PortView.h"
#include "production/flow/WindowCall.h"
#include "production/results/ResultTexts.h"

namespace vorlane::production {

void InitQrvDiskThread::ShowResult(bool passed) {
  const SlotRunRecord& r = *Slot;
  PassFigures figures;
  figures.IspVersion.assign(r.IspVersion.data(), ::strnlen(r.IspVersion.data(), r.IspVersion.size()));
  figures.PretestBad = r.Report.PretestBad;
  figures.Spare = r.Report.Spare;
  // The finish handler formats drives that are not on USB bridges and shows their pass
  // text itself afterwards.
  const bool formatShowsPass = r.Page.FormatChosen != 0 && !UsbBridgeRun();
  const WorkerResult result = ComposeWorkerResult(CodesOf(r), passed, figures, formatShowsPass);
  if (!result.Show) return;
  ShowStatus(result.Text, static_cast<std::int32_t>(result.Percent), result.Ok ? 1 : 0);
}

void InitQrvDiskThread::ShowSimpleResultSync(bool passed) {
  ShowOnWindow([this, passed] { ShowSimpleResult(passed); });
}

void InitQrvDiskThread::ShowSimpleResult(bool passed) {
  PortView* view = View();
  if (view == nullptr) return;
  const std::string caption = ComposeSimpleResult(CodesOf(*Slot), passed);
  if (passed) {
    view->ShowStationResult(caption, kColourGreen, kColourLime);
  } else {
    view->ShowStationResult(caption, kColourWhite, kColourRed);
  }
}

}  // namespace vorlane::production
