#include "platform/SystemInfo.h"

#include "platform/DebugLog.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

namespace vorlane::platform {

int OsMajorVersion() {
  IniFile settings(JoinPath(ProgramFolder(), "Platform.ini"));
  try {
    return settings.ReadInteger("PLATFORM", "OsMajorVersion", 10);
  } catch (const IniFileError& e) {
    // The device layer asks on every drive it opens; an unreadable Platform.ini is
    // refused at start-up, so here the Windows 10 sequences stand.
    DebugOutput(e.what());
    return 10;
  }
}

bool IsWindows10() { return OsMajorVersion() == 10; }

}  // namespace vorlane::platform
