#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane::platform {

// The program folder holds the station's files (System.ini, Config, Firmware, logs).
// It is the executable's folder unless the process names another one, by
// SetProgramFolder (the "--station" option) or the environment variable
// VORLANE_STATION_DIR. Tests always set a temporary folder.
std::filesystem::path ProgramFolder();
void SetProgramFolder(std::filesystem::path folder);
// The folder of the running executable, from /proc/self/exe.
std::filesystem::path ExecutableFolder();

// Joins a relative path written the Windows way ("Log File\Trace", "\FlashDB\Flash.SET")
// onto a base folder: backslashes become separators and a leading one is dropped.
std::filesystem::path JoinPath(const std::filesystem::path& base, std::string_view relative);

// The file a replacing write must land in: a symbolic link is followed, link after link,
// to the path it names (which need not exist yet), so that a write renamed into place
// replaces the file and the link stays. Nothing for a loop of links or an unreadable link.
std::optional<std::filesystem::path> FollowSymbolicLinks(std::filesystem::path path);

// Finds an existing file or folder below base whose relative path differs from the one
// given only in letter case ("Config" and "config", "Flash.Set" and "Flash.SET"). An
// exact match wins; otherwise each component is matched without regard to case, the
// first in name order when several match. Nothing when no such entry exists.
std::optional<std::filesystem::path> FindPathIgnoreCase(const std::filesystem::path& base,
                                                        std::string_view relative);
// The path to create or open: each leading component that exists is taken as found
// without regard to case (as FindPathIgnoreCase finds it), the components that do not
// exist yet are appended as written. "Config\New.ini" with a folder "config" gives
// base/config/New.ini; with no such folder, base/Config/New.ini.
std::filesystem::path ResolvePathIgnoreCase(const std::filesystem::path& base, std::string_view relative);

// Turns outside text (a drive's serial number, a configuration name, a barcode) into one
// safe path component: separators, control characters and the characters Windows
// refuses in names become '_', trailing blanks and dots are dropped, "." and ".." and an
// empty result become "_", and the result is at most 200 bytes. Text that is already a
// plain name comes back unchanged, so existing file names keep working.
std::string SafePathComponent(std::string_view text);

// The whole content of a regular file (through symbolic links). Nothing, and a reason
// naming the file, when it is missing, is a folder or another kind of file (a folder
// opens for reading on Linux and fails only at the first read), or cannot be read; a
// pipe or device under the name is refused, never waited on. missing, when given, tells
// a file that is not there (nor a folder on its path) from one that is there but cannot
// be read: a settings file that is missing has every key at its default.
std::optional<std::string> ReadFileContents(const std::filesystem::path& file, std::string* error,
                                            bool* missing = nullptr);

}  // namespace vorlane::platform
