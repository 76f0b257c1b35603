// The shared steps of an RDT report read without a drive: the failure texts, the worker's
// read-record sink, the result length, the file places (a serial never leaves its folder),
// and steps that refuse what they cannot do before calling the library.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "production/rdt/RDTReadSteps.h"

namespace vorlane::production {
namespace {

struct TextCase {
  std::uint8_t step;
  const char* text;
};

TEST(RDTReadStepsTest, EveryStepWithStatusBytesHasItsText) {
  // The last two steps have no status-byte text: the first is reported with a text its caller
  // passes in, the second through ReportCheckFailed with a code.
  const TextCase cases[] = {
      {rdt_step::kDriveInfo, "Read Drive Info Fail(0x04/0x0B)"},
      {rdt_step::kLightSwitch, "Read Lightswitch Fail(0x04/0x0B)"},
      {rdt_step::kDownloadMpisp, "Download MPISP Fail(0x04/0x0B)"},
      {rdt_step::kSystemBlock, "Dump SysBlock Fail(0x04/0x0B)"},
      {rdt_step::kGpio, "Check GPIO Setting Fail(0x04/0x0B)"},
      {rdt_step::kConnectivity, "Check Flash Connectivity Fail(0x04/0x0B)"},
      {rdt_step::kChCeMap, "Gen CH/CE Map Fail(0x04/0x0B)"},
      {rdt_step::kParameterTable, "Gen Database to Parameter Fail(0x04/0x0B)"},
      {rdt_step::kCardMode, "Set Card Mode Fail(0x04/0x0B)"},
      {rdt_step::kAdjustment, "Tran Adj Fail(0x04/0x0B)"},
      {rdt_step::kReset, "Reset CPU Fail(0x04/0x0B)"},
      {rdt_step::kNotMpisp, ""},
      {rdt_step::kReportCheck, ""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(RDTStepFailText(c.step, 0x04, 0x0B), c.text) << int(c.step);
  EXPECT_EQ(RDTStepFailText(rdt_step::kGpio, 0xAB, 0x00), "Check GPIO Setting Fail(0xAB/0x00)");
}

TEST(RDTReadStepsTest, TheRecordSinkKeepsStepMessageAndLibraryCode) {
  RDTReadRecord record;
  // The sink writes into the caller's record, so the record must outlive it.
  RDTReadRecordSink sink(record);
  sink.StepFailed(rdt_step::kAdjustment, std::string(100, 'x'));
  EXPECT_EQ(record.Status, rdt_step::kAdjustment);
  // The message is cut to 63 characters, which leaves room for the terminating zero.
  EXPECT_EQ(std::string(record.Message.data()), std::string(63, 'x'));
  sink.ReportCheckFailed(2);
  EXPECT_EQ(record.Status, rdt_step::kReportCheck);
  EXPECT_EQ(record.DllCode, 2);
}

// The argument counts units of 1024 bytes: 160 gives 163840 and 200 gives 204800. Anything smaller
// is raised to one full report, so a decoder gets the whole buffer it expects.
TEST(RDTReadStepsTest, TheResultLengthIsAReportBelow160KbElseTheSize) {
  EXPECT_EQ(RDTResultLength(0), kRDTReportSize);
  EXPECT_EQ(RDTResultLength(100), kRDTReportSize);
  EXPECT_EQ(RDTResultLength(159), kRDTReportSize);
  EXPECT_EQ(RDTResultLength(160), 163840u);
  EXPECT_EQ(RDTResultLength(200), 204800u);
}

// 1024 parameter bytes plus the seed table, rounded up to 512-byte sectors: one extra byte makes 3
// sectors, and 8192 makes 2 + 16 = 18.
TEST(RDTReadStepsTest, TheCardModeBufferIsParameterAndSeedTableInWholeSectors) {
  EXPECT_EQ(RDTCardModeSectors(0), 2u);
  EXPECT_EQ(RDTCardModeSectors(1), 3u);
  EXPECT_EQ(RDTCardModeSectors(8192), 18u);
}

TEST(RDTReadStepsTest, FilesStayInTheirFolderWhateverTheSerial) {
  const std::filesystem::path base = "/station";
  EXPECT_EQ(RDTReportFilePath(base, "SN123"), std::filesystem::path("/station/RDT File/SN123_RDT.bin"));
  // Separators become underscores while dots stay, so the serial remains a single file name and
  // cannot climb a folder.
  EXPECT_EQ(RDTReportFilePath(base, "../x/y"), std::filesystem::path("/station/RDT File/.._x_y_RDT.bin"));
  EXPECT_EQ(RDTReportFilePath(base, ""), std::filesystem::path("/station/RDT File/_RDT.bin"));
  // Without a failure the dump has one fixed name and the serial plays no part; with one, the
  // serial goes through the same replacement.
  EXPECT_EQ(RDTStatusDumpPath(base, "SN/1", false), std::filesystem::path("/station/RDT File/DBG/Status.bin"));
  EXPECT_EQ(RDTStatusDumpPath(base, "SN/1", true), std::filesystem::path("/station/RDT File/DBG/SN_1_Fail_Status.bin"));
}

// Keeps the calls in order. steps and messages grow together, so equal indexes belong to one
// failure; codes has its own count.
class RecordingSink final : public RDTReadSink {
 public:
  void StepFailed(std::uint8_t step, const std::string& message) override {
    steps.push_back(step);
    messages.push_back(message);
  }
  void ReportCheckFailed(std::uint8_t code) override { codes.push_back(code); }
  std::vector<std::uint8_t> steps, codes;
  std::vector<std::string> messages;
};

// Buffers too small for their call are refused before the library is reached (no library
// is bound here, so a call that went out would fail with the library's status instead).
TEST(RDTReadStepsTest, TooSmallBuffersAreRefusedUnderTheirStep) {
  // The 0x77 filling would show up in a message built from old status bytes; the expected
  // 0x00/0x00 proves that a refusal does not report them.
  std::vector<std::uint8_t> status(vendor::kStatusTableSize, 0x77);
  RecordingSink sink;
  std::vector<std::uint8_t> small(16);
  EXPECT_FALSE(ReadRDTDriveInfo(nullptr, small, status.data(), sink));
  std::vector<std::uint8_t> table(2048), parameters(1024), gpio(512), connectivity(1024), adjustment(4608), card(512);
  RDTFlashSetup setup{table, parameters, {}, card, gpio, connectivity, adjustment};
  // Only this buffer is swapped for a 16-byte one, so the setup must fail under kGpio and under no
  // other step.
  setup.gpio = small;
  EXPECT_FALSE(RunRDTFlashSetup(nullptr, setup, status.data(), sink));
  EXPECT_FALSE(CheckRDTReportByLibrary(nullptr, small, small, parameters.data(), table.data(), status.data(), sink));
  EXPECT_EQ(sink.steps, (std::vector<std::uint8_t>{rdt_step::kDriveInfo, rdt_step::kGpio}));
  EXPECT_EQ(sink.messages[0], "Read Drive Info Fail(0x00/0x00)");
  // A refused report check is passed on as code 0 through ReportCheckFailed, which is why steps
  // holds two entries for three refusals.
  EXPECT_EQ(sink.codes, (std::vector<std::uint8_t>{0}));
}

TEST(RDTReadStepsTest, AnUnboundLibraryFailsEachStepWithTheStatusBytes) {
  std::vector<std::uint8_t> status(vendor::kStatusTableSize, 0);
  status[0] = 0x02;
  status[1] = 0x05;
  RecordingSink sink;
  // Large enough to pass the size check, so this failure comes from the library call and carries
  // the status bytes set above.
  std::vector<std::uint8_t> info(2048);
  EXPECT_FALSE(ReadRDTDriveInfo(nullptr, info, status.data(), sink));
  // This step reports the caller's text as it is, without status bytes.
  EXPECT_FALSE(CheckRDTMpispMode(nullptr, status.data(), sink, kNotMpispPageText));
  EXPECT_FALSE(ResetRDTDrive(nullptr, status.data(), sink));
  EXPECT_EQ(sink.messages,
            (std::vector<std::string>{"Read Drive Info Fail(0x02/0x05)", "Not MPISP mode", "Reset CPU Fail(0x02/0x05)"}));
}

}  // namespace
}  // namespace vorlane::production
