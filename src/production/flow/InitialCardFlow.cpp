// The full production flow: the steps in their order, each under its run option, with the
// stage code set before it and the daily-report step words around it. The steps' bodies
// are members defined in the files of their step groups.

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "platform/Text.h"
#include "production/flow/InitQrvDiskThread.h"

namespace vorlane::production {

bool InitQrvDiskThread::InitialCardFlow() {
  SlotRunRecord& r = *Slot;
  DailyReportRecord& words = r.Report;
  bool passed = false;
  const std::string serial(r.SerialNumber.data(), ::strnlen(r.SerialNumber.data(), r.SerialNumber.size()));

  if (r.EnableDebugLog) {
    CreateTraceLog();
    WriteTraceLog(TracePath, platform::Format("\r\n*** Device SN:%s ***\r\n", serial.c_str()));
  }
  ResetErrorCodes();

  WriteTraceLog(TracePath, "Step0: Init Memory\r\n");
  r.MajorProcedure = stage::kInitMemory;
  if (!InitMemoryOrFail()) goto End;
  if (CheckTimeOut()) goto End;

  if (r.Tavisk && !r.Marbel && r.DownloadKXMPISP) {
    WriteTraceLog(TracePath, "Step0-1: Download KX MPISP\r\n");
    r.MajorProcedure = stage::kDownloadKXMPISP;
    if (!DownloadKXMPISP()) goto End;
  }

  if (r.DoPretest) {
    WriteTraceLog(TracePath, "Step1: Download MPISP\r\n");
    r.MajorProcedure = stage::kDownloadMPISP;
    words.Pretest = kStepPassed;
    if (!DownloadMPISP()) {
      words.Pretest = kStepFailed;
      goto End;
    }
    WriteTraceLog(TracePath, "Step2: Do Pretest\r\n");
    r.MajorProcedure = stage::kPretest;
    if (!DoPretest()) {
      words.Pretest = kStepFailed;
      goto End;
    }
    if (r.OnlyCheckB1xSameGrade) {
      // The same-grade check is the whole job of this run: the port passes here, under
      // its own stage code so that its result names the check, and the Result step word
      // stays 2 because the full flow did not run to its end.
      r.MajorProcedure = stage::kSameGradePass;
      platform::DebugPrintf("[Vorlane]Port%u: same-grade check passed, stage 0x%02X\n", r.PortIndex,
                            r.MajorProcedure);
      passed = true;
      goto End;
    }
  }

  if (r.ProgramISP) {
    WriteTraceLog(TracePath, "Step3: Download ISP\r\n");
    r.MajorProcedure = stage::kDownloadISP;
    words.DL_ISP = kStepPassed;
    bool written = DownloadISP();
    if (written) {
      WriteTraceLog(TracePath, "Step4: Write Info Block\r\n");
      r.MajorProcedure = stage::kWriteInfoBlock;
      written = WriteInfoBlock();
    }
    if (written) {
      WriteTraceLog(TracePath, "Step5: Write MP Info\r\n");
      r.MajorProcedure = stage::kWriteMPInfo;
      written = WriteMPInfo();
    }
    if (written) {
      WriteTraceLog(TracePath, "Step6: Reset CPU\r\n");
      r.MajorProcedure = stage::kResetCPU;
      written = ResetCPU();
    }
    if (!written) {
      words.DL_ISP = kStepFailed;
      goto End;
    }
    WriteTraceLog(TracePath, "Step7: Check If ISP Mode\r\n");
    r.MajorProcedure = stage::kCheckISPMode;
    words.CheckISP = kStepPassed;
    if (!CheckISPMode()) {
      words.CheckISP = kStepFailed;
      goto End;
    }
  }

  if (r.DoQC) {
    WriteTraceLog(TracePath, "Step8: Do QC\r\n");
    r.MajorProcedure = stage::kQC;
    words.QcCheck = kStepPassed;
    if (!DoQC()) {
      words.QcCheck = kStepFailed;
      goto End;
    }
  }

  if (r.CheckPCIeLane) {
    WriteTraceLog(TracePath, "Step8.1: Check PCIe Lane\r\n");
    r.MajorProcedure = stage::kCheckPCIeLane;
    if (!CheckPCIeLane()) goto End;
  }

  if (r.DoCopyCompare) {
    WriteTraceLog(TracePath, "Step9: Do Copy Compare\r\n");
    r.MajorProcedure = stage::kCopyCompare;
    words.CopyCompare = kStepPassed;
    if (!DoCopyCompare()) {
      words.CopyCompare = kStepFailed;
      goto End;
    }
    if (r.CopyCompareSettings[0] != 0) {
      WriteTraceLog(TracePath, "Step9-2: Clean Copy Compare\r\n");
      words.ClearCC = kStepPassed;
      if (!CleanCopyCompare()) {
        words.ClearCC = kStepFailed;
        goto End;
      }
    }
  }

  if (r.Page.FormatChosen && UsbBridgeRun()) {
    WriteTraceLog(TracePath, "Step10: Format Target device\r\n");
    ShowStatus("Wait for Format Target Disk", 97, 1);
    PickFormatDriveLetter();
    ShowStatus("Formatting Target Disk", 98, 1);
    const std::uint32_t driveNumber = r.SlotMap != nullptr ? r.SlotMap->DriveNumber : 0;
    // The format's outcome does not change the result (it goes to the debug log).
    FormatTargetDevice(FormatFileSystem, driveNumber, r.PortIndex, FormatLetter);
  }

  WriteTraceLog(TracePath, "Final: Update Device Information\r\n");
  UpdateDeviceInformation();
  words.Result = kStepPassed;
  passed = true;

End:
  ReadFinalDriveInfo();
  if (r.ZEPMPMode) {
    ShowSimpleResultSync(passed);
  } else {
    ShowResult(passed);
  }
  DumpToFile("StatusTable.bin", r.StatusTable(), std::min(r.Buffers.StatusTable.size(), kDefaultStatusTableSize),
             r.PortIndex, serial, passed);
  FreeMemory();
  words.EndTime = platform::LocalTimeNow();
  return passed;
}

}  // namespace vorlane::production
