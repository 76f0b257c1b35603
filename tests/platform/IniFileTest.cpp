#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include "support/TempFolder.h"

namespace vorlane::platform {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

TEST(IniFileTest, Placeholder) { SUCCEED(); }

}  // namespace
}  // namespace vorlane::platform
