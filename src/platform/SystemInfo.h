#pragma once

namespace vorlane::platform {

// The operating-system generation the station behaves as. Some tester sequences differ
// between the Windows 10 generation and older systems; on Linux the station follows
// the Windows 10 ones unless the program folder's "Platform.ini" says otherwise in
// [PLATFORM] "OsMajorVersion". An unreadable "Platform.ini" gives 10 (the reason goes to
// the debug output).
int OsMajorVersion();

// True when the system reports major version 10 (see OsMajorVersion).
bool IsWindows10();

}  // namespace vorlane::platform
