#include "platform/SystemInfo.h"

#include "platform/IniFile.h"
#include "platform/Paths.h"

namespace vorlane::platform {

int OsMajorVersion() {
  IniFile settings(JoinPath(ProgramFolder(), "Platform.ini"));
  return settings.ReadInteger("PLATFORM", "OsMajorVersion", 10);
}

}  // namespace vorlane::platform
