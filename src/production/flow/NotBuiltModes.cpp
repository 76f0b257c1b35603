// The worker's modes other than the full flow whose bodies are not built yet. Each sets
// what the mode sets around its work (ResetErrorCodes, its stage code where it has one,
// its result on the panel where it shows one) and fails the port with kSubErrorNotBuilt.
// A mode's own file replaces its definition here.

#include "production/flow/InitQrvDiskThread.h"

namespace vorlane::production {

bool InitQrvDiskThread::CheckRDTMode() {
  ResetErrorCodes();
  return StepNotBuilt("Check RDT mode");
}

bool InitQrvDiskThread::QCOnlyMode() {
  ResetErrorCodes();
  Slot->MajorProcedure = stage::kQC;
  StepNotBuilt("QC only mode");
  ShowResult(false);
  return false;
}

bool InitQrvDiskThread::ClearSmartMode() {
  ResetErrorCodes();
  Slot->MajorProcedure = stage::kClearSmart;
  StepNotBuilt("Clear SMART mode");
  ShowResult(false);
  return false;
}

bool InitQrvDiskThread::EraseSystemBlockMode() {
  ResetErrorCodes();
  Slot->MajorProcedure = stage::kEraseSystemBlock;
  StepNotBuilt("Erase System Block mode");
  ShowResult(false);
  return false;
}

bool InitQrvDiskThread::FWImageMode() {
  ResetErrorCodes();
  return StepNotBuilt("Firmware image mode");
}

bool InitQrvDiskThread::DownloadSPIMode() {
  ResetErrorCodes();
  return StepNotBuilt("Download SPI mode");
}

}  // namespace vorlane::production
