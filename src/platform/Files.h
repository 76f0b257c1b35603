#pragma once

// The station's files: its program folder and working folders, configuration files, and
// whole-file reads, appends and replacements. No state is kept.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorlane::platform {

// The program folder, without a trailing separator.
std::filesystem::path GetApplicationFolder();

// Creates the seven working folders under the program folder, in this order: "Log File",
// "File For Linux Tool", "RDT File", "RDT File\DBG", "TestResult",
// "Log File\CopyCompareFail", "Log File\Trace". Failures are silent; later file
// operations report them by their own results.
void MakeLogFolders();

// What <program folder>/Config/<name> is for a reader. The name is one path component
// (made safe); a name that differs only in letter case is found too. Unreadable: there
// is something of that name, but no file that opens for reading (a folder, a file
// without read permission), which the operator mends differently from a missing one.
enum class ConfigFileState { Readable, Missing, Unreadable };
ConfigFileState CheckConfigFile(std::string_view fileName);
// True when the file can be opened for reading.
bool ConfigFileExists(std::string_view fileName);

// Files. ReadWholeFile: the size, or -1 when the file is missing, the buffer is null, or
// the file cannot be opened or is larger than the capacity.
std::int64_t ReadWholeFile(const std::filesystem::path& path, std::uint8_t* buffer, std::size_t capacity);
// Appends the text's bytes unchanged (created when missing): 1, or 0 when it cannot be opened.
int AppendTextFile(const std::filesystem::path& path, std::string_view text);
// Replaces the file by (or creates it with) the length bytes: 1, or 0 when it cannot be
// written whole; then the old file stays as it was. A symbolic link is written through
// (the file it names is replaced, the link stays); a replaced file keeps its mode bits
// (and its owner where the process may set it), a new one gets the umask's mode; a
// file without write permission for its owner is not replaced (0).
int WriteBinaryFile(const std::filesystem::path& path, const void* buffer, std::size_t length);
// Every file the station replaces goes through a temporary file beside it that takes
// its place by a rename: the replacements of WriteBinaryFile, the settings files of
// IniFile, helper programs. All of them carry one name, "<target>.<pid>-<n>.part", so
// that the start finds what a killed station left, whichever writer it was.
std::filesystem::path TemporaryFilePath(const std::filesystem::path& target, unsigned serial);
// Makes a fresh temporary file for target with that mode (the umask applies), by an
// exclusive create that follows no link: a name already taken (a leftover, something
// planted) is passed over for the next. The open descriptor and its path, or -1 with
// errno set when none could be made.
int CreateTemporaryFile(const std::filesystem::path& target, unsigned mode, std::filesystem::path* path);
// Whether a file name is one of those temporary files. The settings files' temporary
// files of earlier stations ("<target>.tmp<pid>-<n>") count too: station folders still
// hold them.
bool IsTemporaryFileName(std::string_view fileName);
// Removes, in the folder and its subfolders (symbolic links are not followed), every
// temporary file a replacement left behind when its process was killed half-way. Only
// for the station's start, while it holds its folder's lock and has written nothing:
// no write of its own is under way, and no other station writes there. Returns how many
// were removed.
int RemoveStaleTemporaryFiles(const std::filesystem::path& folder);
// The file name without folder and extension ("C:\a\b.bin" -> "b"). The folder ends at
// the last '\', '/' or ':'; only the name after it loses its extension (from its last dot).
std::string FileNameWithoutExtension(std::string_view path);

}  // namespace vorlane::platform
