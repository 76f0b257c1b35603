/*
 * Loads shared objects by path and binds their entries by name, covering files that cannot be
 * loaded, missing entries and the transfer of ownership by move. Failures come back as false or
 * null with a text in LastError, not as exceptions.
 */
#include "platform/DynamicLibrary.h"

#include <gtest/gtest.h>

#include "support/TempFolder.h"

namespace vorlane::platform {
namespace {

using EntryFn = int (*)(int);

TEST(DynamicLibraryTest, AMissingFileIsNotLoaded) {
  test::TempFolder folder;
  DynamicLibrary library;
  EXPECT_FALSE(library.Load(folder / "Ombriva.so"));
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_FALSE(library.LastError().empty());
  EXPECT_EQ(library.Entry("VorlaneTestEntry"), nullptr);

  // This file exists but is no shared object, so the loader itself has to refuse it.
  test::WriteFileBytes(folder / "broken.so", "not a shared object");
  EXPECT_FALSE(library.Load(folder / "broken.so"));
  EXPECT_FALSE(library.LastError().empty());
}

TEST(DynamicLibraryTest, PresentEntriesAreBoundAndMissingOnesAreNull) {
  DynamicLibrary library;
  ASSERT_TRUE(library.Load(VORLANE_TEST_ENTRY_LIBRARY)) << library.LastError();
  auto entry = library.Bind<EntryFn>("VorlaneTestEntry");
  ASSERT_NE(entry, nullptr);
  // The test entry returns 2n + 1: 20 gives 41, and below 1 gives 3 and 2 gives 5.
  EXPECT_EQ(entry(20), 41);
  EXPECT_EQ(library.Bind<EntryFn>("_QrvPtestResetDrive"), nullptr);
  // The error text names the entry that was not found.
  EXPECT_NE(library.LastError().find("_QrvPtestResetDrive"), std::string::npos) << library.LastError();
}

TEST(DynamicLibraryTest, MovingHandsTheLibraryOn) {
  DynamicLibrary first;
  ASSERT_TRUE(first.Load(VORLANE_TEST_ENTRY_LIBRARY));
  DynamicLibrary second(std::move(first));
  EXPECT_FALSE(first.IsLoaded());
  ASSERT_TRUE(second.IsLoaded());
  EXPECT_EQ(second.Bind<EntryFn>("VorlaneTestEntry")(1), 3);
  DynamicLibrary third;
  // Move assignment must empty its source just as move construction does, leaving one owner to
  // unload the library.
  third = std::move(second);
  EXPECT_FALSE(second.IsLoaded());
  EXPECT_EQ(third.Bind<EntryFn>("VorlaneTestEntry")(2), 5);
  third.Unload();
  EXPECT_FALSE(third.IsLoaded());
  EXPECT_EQ(third.Entry("VorlaneTestEntry"), nullptr);
}

}  // namespace
}  // namespace vorlane::platform
