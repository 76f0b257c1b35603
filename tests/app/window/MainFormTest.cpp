#include "app/window/MainForm.h"

#include <QLabel>
#include <gtest/gtest.h>

#include "support/TempFolder.h"

namespace vorlane::app {
namespace {

namespace fs = std::filesystem;

TEST(MainFormTest, PreparesTheWorkingFoldersAndShowsItsPanelAndStatusLine) {
  test::TempProgramFolder station;
  TMainForm form;
  for (const char* folder : {"Log File", "File For Linux Tool", "RDT File", "RDT File/DBG", "TestResult",
                             "Log File/CopyCompareFail", "Log File/Trace"})
    EXPECT_TRUE(fs::is_directory(station / folder)) << folder;

  form.show();
  auto* base = form.findChild<QWidget*>("PL_FormBase");
  auto* status = form.findChild<QLabel*>("LB_Status1");
  ASSERT_NE(base, nullptr);
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(base->isVisible());
  EXPECT_TRUE(status->isVisible());
  EXPECT_EQ(form.StatusLine(), status);
  EXPECT_EQ(status->text(), "");
}

}  // namespace
}  // namespace vorlane::app
