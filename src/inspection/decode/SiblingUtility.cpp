#include "inspection/decode/SiblingUtility.h"

#include <chrono>
#include <future>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "platform/IniFile.h"
#include "platform/Process.h"

namespace vorlane::inspection {
namespace {

constexpr const char* kSection = "Setting";
constexpr const char* kSheetNames[] = {"Read Flash ID", "ID Table Controller", "ID Table Namespace", "Mark Bad Info",
                                       "Flash Diagnosis", "Card Info", "SSD Info"};
constexpr std::uint32_t kServeMs = 25;
// A real child process runs in real time, whatever clock the window's waits use.
constexpr auto kEndPoll = std::chrono::milliseconds(2);

// Makes a folder the working folder for its lifetime and puts the previous one back.
// The child takes the process's working folder when it starts; the station's own paths
// are all absolute (built on the program folder), so they do not move meanwhile.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& folder) {
    std::error_code error;
    previous_ = std::filesystem::current_path(error);
    if (error) previous_.clear();
    std::filesystem::current_path(folder, error);
  }
  ~WorkingFolder() {
    std::error_code error;
    if (!previous_.empty()) std::filesystem::current_path(previous_, error);
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace

SiblingUtilityFiles SiblingUtilityFilesIn(const std::filesystem::path& programFolder) {
  const std::filesystem::path folder = programFolder / "Hkit";
  return {folder, folder / "Handikits_5150.exe", folder / "AP_Setting.cfg"};
}

bool HandikitDefaultSetting(const device::NVMeSsdHba* controller, const std::filesystem::path& programFolder) {
  if (controller == nullptr) return false;
  platform::IniFile file(SiblingUtilityFilesIn(programFolder).settings);
  try {
    file.Hold();
    file.WriteInteger(kSection, "MPMode", 1);
    file.WriteString(kSection, "Device", controller->FormatDeviceName());
    file.WriteInteger(kSection, "SheetCnt", static_cast<std::int32_t>(std::size(kSheetNames)));
    file.WriteString(kSection, "ActiveSheet", "SSD Info");
    for (std::size_t i = 0; i < std::size(kSheetNames); ++i)
      file.WriteString(kSection, "SheetName_" + std::to_string(i), kSheetNames[i]);
    file.Flush();
  } catch (const platform::IniFileError& error) {
    platform::DebugPrintf("[Vorlane]Sibling utility settings not written: %s\n", error.what());
    return false;
  }
  return true;
}

WaitStep ServeWindowEvents() {
  return [] { platform::DelayMs(kServeMs); };
}

SiblingLaunch OpenHandikit(const device::NVMeSsdHba* controller, const std::filesystem::path& programFolder,
                           const WaitStep& waitStep) {
  if (controller == nullptr) return SiblingLaunch::NoDrive;
  const SiblingUtilityFiles files = SiblingUtilityFilesIn(programFolder);
  std::error_code error;
  if (!std::filesystem::is_regular_file(files.program, error)) return SiblingLaunch::NoUtility;
  if (!HandikitDefaultSetting(controller, programFolder)) return SiblingLaunch::SettingsFailed;

  WorkingFolder inUtilityFolder(files.folder);
  if (waitStep) waitStep();  // what is waiting is served before the utility takes the screen
  // The launcher waits for the child on a thread of its own; this thread keeps serving.
  std::packaged_task<platform::ProcessResult()> run([program = files.program] {
    return platform::RunProgram(program, {"", ""}, std::numeric_limits<std::uint32_t>::max());
  });
  std::future<platform::ProcessResult> ended = run.get_future();
  std::thread waiter(std::move(run));
  while (ended.wait_for(kEndPoll) != std::future_status::ready)
    if (waitStep) waitStep();
  waiter.join();
  return ended.get().started ? SiblingLaunch::Ended : SiblingLaunch::NotStarted;
}

}  // namespace vorlane::inspection
