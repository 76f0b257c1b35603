// The change-device dialog's flow: each way of answering sets the choice, starts the
// main window's device-change timer once and closes; the next showing forgets the
// choice; the window cannot be closed without one.
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "production/pages/ChangeDeviceDialog.h"

namespace vorlane::production {
namespace {

// Checks how the device-change dialog TFM_MPFinishPopChangeDevice is answered. The dialog gets a
// callback that stands for starting the main window's timer; the tests count its calls and read
// the choice from the dialog afterwards. An answer must first store the choice, then call the
// callback once, then leave the dialog closed. Showing the dialog again clears the choice without
// calling the callback, and attempts to close it without an answer leave it open.
QPushButton* Button(QWidget& dialog, const char* name) {
  auto* button = dialog.findChild<QPushButton*>(QString::fromLatin1(name));
  EXPECT_NE(button, nullptr) << name;
  return button;
}

TEST(ChangeDeviceDialog, ShowsTheStepsAndTheTwoButtons) {
  TFM_MPFinishPopChangeDevice dialog([] {});
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Initial Device Finish");
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
  const char* lines[] = {"1. Remove Devices", "2. Plug-in Devices", "3. Push \"Restart\" or Input Enter Key"};
  for (int i = 0; i < 3; ++i) {
    // The labels are numbered from 1, the array from 0.
    auto* line = dialog.findChild<QLabel*>(QString("Label_ChangeDeviceStep%1").arg(i + 1));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text().toStdString(), lines[i]);
  }
  EXPECT_EQ(Button(dialog, "Button_Restart")->text(), "Restart");
  EXPECT_EQ(Button(dialog, "Stop")->text(), "Stop");
}

TEST(ChangeDeviceDialog, EveryAnswerStartsTheTimerOnceAndCloses) {
  struct Case {
    const char* what;
    std::function<void(QWidget&)> answer;
    bool stop;
  };
  // The key decides, not the button that has the focus: Enter on Stop restarts and Escape on
  // Restart stops. Both Enter keys are listed because Qt reports the main one and the keypad one
  // as different keys.
  const Case cases[] = {
      {"Restart clicked", [](QWidget& d) { QTest::mouseClick(Button(d, "Button_Restart"), Qt::LeftButton); }, false},
      {"Stop clicked", [](QWidget& d) { QTest::mouseClick(Button(d, "Stop"), Qt::LeftButton); }, true},
      {"Enter", [](QWidget& d) { QTest::keyClick(&d, Qt::Key_Return); }, false},
      {"keypad Enter", [](QWidget& d) { QTest::keyClick(&d, Qt::Key_Enter); }, false},
      {"Escape", [](QWidget& d) { QTest::keyClick(&d, Qt::Key_Escape); }, true},
      {"Enter on the Stop button restarts", [](QWidget& d) { QTest::keyClick(Button(d, "Stop"), Qt::Key_Return); },
       false},
      {"Escape on the Restart button stops",
       [](QWidget& d) { QTest::keyClick(Button(d, "Button_Restart"), Qt::Key_Escape); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int timerStarts = 0;
    // 99 is neither of the two answers, so a callback that never ran cannot pass for a choice of 0
    // or 1.
    std::uint32_t stopAtTimerStart = 99;
    // The callback needs the dialog that is still being built from it, so it goes through this
    // pointer. It must be set before the first answer, as the callback reads it without a test.
    TFM_MPFinishPopChangeDevice* self = nullptr;
    TFM_MPFinishPopChangeDevice dialog([&] {
      ++timerStarts;
      stopAtTimerStart = self->IsChangeDeviceStop();  // the choice is set before the timer runs
    });
    self = &dialog;
    dialog.show();
    c.answer(dialog);
    EXPECT_EQ(timerStarts, 1);
    EXPECT_EQ(stopAtTimerStart, c.stop ? 1u : 0u);
    EXPECT_EQ(dialog.IsChangeDeviceStop(), c.stop ? 1u : 0u);
    EXPECT_EQ(dialog.IsRestartChosen(), c.stop ? 0u : 1u);
    EXPECT_FALSE(dialog.isVisible());
  }
}

TEST(ChangeDeviceDialog, TheNextShowingForgetsTheChoice) {
  int timerStarts = 0;
  TFM_MPFinishPopChangeDevice dialog([&] { ++timerStarts; });
  dialog.show();
  dialog.StopClick();
  ASSERT_EQ(dialog.IsChangeDeviceStop(), 1u);
  // StopClick has closed the dialog, so this is a real second showing. The count below stays at 1
  // because showing alone starts nothing.
  dialog.show();
  EXPECT_EQ(dialog.IsChangeDeviceStop(), 0u);
  EXPECT_EQ(dialog.IsRestartChosen(), 0u);
  EXPECT_EQ(timerStarts, 1);
}

TEST(ChangeDeviceDialog, CannotBeClosedWithoutAChoice) {
  int timerStarts = 0;
  TFM_MPFinishPopChangeDevice dialog([&] { ++timerStarts; });
  dialog.show();
  // close returns false when the dialog ignores the close event.
  EXPECT_FALSE(dialog.close());
  EXPECT_TRUE(dialog.isVisible());
  // Called directly, because the Escape key counts as Stop here and would not show that a plain
  // reject is refused.
  dialog.reject();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(timerStarts, 0);
  QTest::mouseClick(Button(dialog, "Button_Restart"), Qt::LeftButton);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(timerStarts, 1);
}

}  // namespace
}  // namespace vorlane::production
