#pragma once

// The per-port trace log of a run and the dump files the workers leave in the run's
// result folder. File names are built with the platform's path helpers; a drive's serial
// number in a name is made safe first, so no serial can lead out of the result folder.
// A file that cannot be written never fails a drive (a full disk is no fault of the
// drive's); the writers say so in their results, and the worker tells the operator.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/Clock.h"

namespace vorlane::production {

inline constexpr std::string_view kTraceHeader =
    "============ Log MP initial card flow to File ============\r\n";

// <program folder>/Log File/Trace/<yyyymmdd>_Port<port>_Trace.txt, with the local date
// and the port counted from 0.
std::filesystem::path TraceLogPath(const std::filesystem::path& programFolder, const platform::SystemTime& localDate,
                                   std::uint32_t port);
// The trace file of the port for today (local time); a file that does not exist yet gets
// the header line first. Returns its path.
std::filesystem::path CreateTraceLog(const std::filesystem::path& programFolder, std::uint32_t port);
// Appends the text to the file; false when it could not be written whole (errno then
// tells why). Nothing, and true, without a path.
bool WriteTraceLog(const std::filesystem::path& path, std::string_view text);

// The debug log's line for one of a port's files that cannot be written: what it is
// ("trace log", "dump", "marker file"), its path and why (errno's text; 0: the file
// that stands there cannot be replaced).
void LogUnwrittenFile(std::uint32_t port, std::string_view what, const std::filesystem::path& file, int error);

// <program folder>/TestResult/PtestLogFile_Drive<y>_<mm>_<dd>, with the UTC date.
std::filesystem::path ResultFolderPath(const std::filesystem::path& programFolder, const platform::SystemTime& utcDate);
// Makes "TestResult", today's result folder (UTC) and its "Fail" folder when missing and
// returns the result folder.
std::filesystem::path CreateResultFolders(const std::filesystem::path& programFolder);

// Where a dump goes: <folder>/Port<port>_<name> for a passed port,
// <folder>/Fail/Port<port>_Fail_<serial>_<name> otherwise (serial made safe).
std::filesystem::path DumpFilePath(const std::filesystem::path& resultFolder, std::string_view name,
                                   std::uint32_t port, std::string_view serial, bool passed);
// Writes the buffer whole to its dump file, replacing an older one (an older file stays
// whole when the new one cannot be written). Nothing without a result folder or a
// buffer. True when the file was written.
bool DumpToFile(const std::filesystem::path& resultFolder, std::string_view name, const std::uint8_t* buffer,
                std::size_t length, std::uint32_t port, std::string_view serial, bool passed);

}  // namespace vorlane::production
