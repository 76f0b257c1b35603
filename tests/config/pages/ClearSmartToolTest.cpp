/*
 * Checks that ClearSmartToolInit reduces a window to its first tab and one ticked, locked box,
 * working on a hand-built window whose widgets carry the object names of the real one.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTabWidget>

#include "config/pages/ClearSmartTool.h"

namespace vorlane::config {
namespace {

TEST(ClearSmartToolTest, LeavesOnlyTheClearSmartBoxTickedAndLocked) {
  QWidget window;
  auto* tabs = new QTabWidget(&window);
  for (const char* page : {"TS_MultiDevice", "TS_Parameter", "TS_RDT", "TS_IDTable"}) {
    auto* w = new QWidget;
    w->setObjectName(page);
    tabs->addTab(w, page);
  }
  auto* list = new QComboBox(&window);
  list->setObjectName("CMB_ConfigList");
  auto* box = new QCheckBox(&window);
  box->setObjectName("CheckBox_ClearSmart");
  // Hidden explicitly and read back with isHidden, because isVisible would be false for any child
  // of a window that is never shown.
  box->hide();
  int clicks = 0;
  QObject::connect(box, &QCheckBox::toggled, [&](bool) { ++clicks; });

  ClearSmartToolInit(window);
  EXPECT_TRUE(tabs->isTabVisible(0));
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(tabs->isTabVisible(i)) << i;
  EXPECT_TRUE(list->isHidden());
  EXPECT_FALSE(box->isHidden());
  EXPECT_FALSE(box->isEnabled());
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(clicks, 1) << "ticking runs the box's click rule";
}

}  // namespace
}  // namespace vorlane::config
