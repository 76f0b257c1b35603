/*
 * Builds the names of a port's trace log and of a run's dump files, and creates and fills those
 * files. The path functions compute a path from their arguments, while CreateTraceLog and
 * CreateResultFolders read the clock, call them and make what is missing. Their return values are
 * the paths that WriteTraceLog and DumpToFile take, so creation comes first. Failures come back as
 * results and are not thrown on purpose; LogUnwrittenFile turns one into a debug line.
 */
#include "production/results/TraceFiles.h"

#include <cstring>
#include <string>
#include <system_error>

#include "platform/DebugLog.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace vorlane::production {

std::filesystem::path TraceLogPath(const std::filesystem::path& programFolder, const platform::SystemTime& localDate,
                                   std::uint32_t port) {
  return platform::JoinPath(programFolder, "Log File\\Trace") /
         platform::Format("%04d%02d%02d_Port%u_Trace.txt", localDate.Year, localDate.Month, localDate.Day, port);
}

std::filesystem::path CreateTraceLog(const std::filesystem::path& programFolder, std::uint32_t port) {
  const std::filesystem::path path = TraceLogPath(programFolder, platform::LocalTimeNow(), port);
  std::error_code ec;
  // exists() also gives false when the check itself fails. Because the header is appended, a log
  // that does stand there keeps its text and at worst gains a second header.
  if (!std::filesystem::exists(path, ec)) platform::AppendTextFile(path, kTraceHeader);
  return path;
}

bool WriteTraceLog(const std::filesystem::path& path, std::string_view text) {
  return path.empty() || platform::AppendTextFile(path, text) == 1;
}

void LogUnwrittenFile(std::uint32_t port, std::string_view what, const std::filesystem::path& file, int error) {
  const std::string reason = error != 0 ? std::strerror(error) : "the file cannot be replaced";
  // A string_view need not end in a zero, so its length goes along as the precision, which
  // printf-style formatting expects as an int.
  platform::DebugPrintf("[Vorlane]Port%u: %.*s %s cannot be written: %s\n", port, static_cast<int>(what.size()),
                        what.data(), file.string().c_str(), reason.c_str());
}

std::filesystem::path ResultFolderPath(const std::filesystem::path& programFolder, const platform::SystemTime& utcDate) {
  return platform::JoinPath(programFolder, "TestResult") /
         platform::Format("PtestLogFile_Drive%d_%02d_%02d", utcDate.Year, utcDate.Month, utcDate.Day);
}

std::filesystem::path CreateResultFolders(const std::filesystem::path& programFolder) {
  const std::filesystem::path folder = ResultFolderPath(programFolder, platform::UtcTimeNow());
  std::error_code ec;
  // Creating "Fail" makes its missing parents too, and folders that already exist are no error. A
  // failure is dropped here; the folder's path is returned all the same.
  std::filesystem::create_directories(folder / "Fail", ec);
  return folder;
}

std::filesystem::path DumpFilePath(const std::filesystem::path& resultFolder, std::string_view name,
                                   std::uint32_t port, std::string_view serial, bool passed) {
  const std::string file(name);
  // For port 2, name "Map.bin" and serial "AB1", a passed port gives "Port2_Map.bin" and a failed
  // one "Fail/Port2_Fail_AB1_Map.bin".
  if (passed) return resultFolder / platform::Format("Port%u_%s", port, file.c_str());
  // An empty serial stays empty; anything else becomes one plain name component.
  const std::string safeSerial = serial.empty() ? std::string() : platform::SafePathComponent(serial);
  return resultFolder / "Fail" /
         platform::SafePathComponent(platform::Format("Port%u_Fail_%s_%s", port, safeSerial.c_str(), file.c_str()));
}

bool DumpToFile(const std::filesystem::path& resultFolder, std::string_view name, const std::uint8_t* buffer,
                std::size_t length, std::uint32_t port, std::string_view serial, bool passed) {
  if (resultFolder.empty() || buffer == nullptr) return false;
  return platform::WriteBinaryFile(DumpFilePath(resultFolder, name, port, serial, passed), buffer, length) == 1;
}

}  // namespace vorlane::production
