// The toolkit's event rules on Qt: which changes run a control's rule, typing limits
// that never cut a text set by code, key filters, and list positions outside the list.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QWidget>

#include "platform/TextParsing.h"
#include "platform/gui/ToolkitEvents.h"

namespace vorlane::platform {
namespace {

TEST(ToolkitEventsTest, CheckBoxRuleRunsOnEveryChangeOfStateByCodeOrOperator) {
  QWidget window;
  auto* box = new QCheckBox("Option", &window);
  int runs = 0;
  OnClick(box, [&] { ++runs; });
  box->setChecked(true);
  EXPECT_EQ(runs, 1) << "code changed the state";
  box->setChecked(true);
  EXPECT_EQ(runs, 1) << "the same state runs nothing";
  window.show();
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_FALSE(box->isChecked());
  EXPECT_EQ(runs, 2);
}

TEST(ToolkitEventsTest, RadioRuleRunsWhenTheButtonBecomesSelected) {
  QWidget window;
  auto* a = new QRadioButton("A", &window);
  auto* b = new QRadioButton("B", &window);
  int runsA = 0;
  int runsB = 0;
  OnClick(a, [&] { ++runsA; });
  OnClick(b, [&] { ++runsB; });
  a->setChecked(true);
  b->setChecked(true);
  EXPECT_EQ(runsA, 1) << "losing the selection runs nothing";
  EXPECT_EQ(runsB, 1);
}

TEST(ToolkitEventsTest, ComboRuleRunsOnlyOnTheOperatorsChoice) {
  QWidget window;
  auto* box = new QComboBox(&window);
  box->addItems({"zero", "one", "two"});
  int runs = 0;
  OnChange(box, [&] { ++runs; });
  SelectIndex(box, 2);
  EXPECT_EQ(box->currentIndex(), 2);
  EXPECT_EQ(runs, 0) << "selecting in code runs nothing";
  window.show();
  box->setFocus();
  QTest::keyClick(box, Qt::Key_Up);
  EXPECT_EQ(box->currentIndex(), 1);
  EXPECT_EQ(runs, 1);
}

TEST(ToolkitEventsTest, AnIndexOutsideTheListSelectsNothing) {
  QComboBox box;
  box.addItems({"a", "b", "c"});
  for (int index : {3, 10, -1, -7}) {
    SelectIndex(&box, 1);
    SelectIndex(&box, index);
    EXPECT_EQ(box.currentIndex(), -1) << index;
  }
}

TEST(ToolkitEventsTest, MaximumLengthLimitsTypingOnlyAndNeverCutsACodeText) {
  QWidget window;
  auto* edit = new QLineEdit(&window);
  SetMaxTypedLength(edit, 4);
  EXPECT_EQ(MaxTypedLength(edit), 4);
  window.show();
  edit->setFocus();
  QTest::keyClicks(edit, "123456");
  EXPECT_EQ(edit->text(), "1234") << "typing stops at the limit";

  edit->setText("ABCDEFGH");
  EXPECT_EQ(edit->text(), "ABCDEFGH") << "a text set by code is never cut";
  edit->end(false);
  QTest::keyClicks(edit, "X");
  EXPECT_EQ(edit->text(), "ABCDEFGH") << "no typing past the limit";
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_EQ(edit->text(), "ABCDEFG") << "the operator can still shorten it";

  SetMaxTypedLength(edit, 10);
  QTest::keyClicks(edit, "XYZ");
  EXPECT_EQ(edit->text(), "ABCDEFGXYZ") << "a new limit applies at once";

  edit->clear();
  QGuiApplication::clipboard()->setText("0123456789ABCDEF");
  QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit->text(), "0123456789") << "a paste takes what fits";
}

TEST(ToolkitEventsTest, EditRuleRunsWhenTheTextChanges) {
  QLineEdit edit;
  int runs = 0;
  OnChange(&edit, [&] { ++runs; });
  edit.setText("a");
  edit.setText("a");
  EXPECT_EQ(runs, 1);
}

TEST(ToolkitEventsTest, KeyFilterDropsCharactersItDoesNotLetThrough) {
  QWidget window;
  auto* digits = new QLineEdit(&window);
  auto* hex = new QLineEdit(&window);
  SetKeyFilter(digits, FilterDigitKey);
  SetKeyFilter(hex, FilterHexKey);
  window.show();
  QTest::keyClicks(digits, "1a2-3");
  EXPECT_EQ(digits->text(), "123");
  QTest::keyClick(digits, Qt::Key_Backspace);
  EXPECT_EQ(digits->text(), "12") << "backspace passes";
  QTest::keyClicks(hex, "0aF9g:");
  EXPECT_EQ(hex->text(), "0F9:") << "lower-case letters do not pass; the signs between 9 and A do";
}

TEST(ToolkitEventsTest, TrackBarRuleRunsOnChangeAndHoldsTheRange) {
  QSlider bar(Qt::Horizontal);
  bar.setRange(0, 100);
  int runs = 0;
  OnChange(&bar, [&] { ++runs; });
  bar.setValue(150);
  EXPECT_EQ(bar.value(), 100);
  EXPECT_EQ(runs, 1);
  bar.setValue(100);
  EXPECT_EQ(runs, 1);
}

TEST(ToolkitEventsTest, OperatorEditsAreSeenButCodeChangesAreNot) {
  QWidget window;
  auto* box = new QCheckBox(&window);
  auto* edit = new QLineEdit(&window);
  int edits = 0;
  OnOperatorEdit(box, [&] { ++edits; });
  OnOperatorEdit(edit, [&] { ++edits; });
  box->setChecked(true);
  edit->setText("code");
  EXPECT_EQ(edits, 0);
  window.show();
  QTest::keyClicks(edit, "x");
  EXPECT_EQ(edits, 1);
}

TEST(ToolkitEventsTest, EnabledAndVisibleAreTheControlsOwnSettings) {
  QWidget window;
  auto* inner = new QWidget(&window);
  auto* box = new QCheckBox(inner);
  inner->setEnabled(false);
  EXPECT_FALSE(box->isEnabled());
  EXPECT_TRUE(IsOwnEnabled(box)) << "a disabled parent leaves the control's own setting";
  box->setEnabled(false);
  inner->setEnabled(true);
  EXPECT_FALSE(IsOwnEnabled(box));
  EXPECT_TRUE(IsOwnVisible(box)) << "a window not shown yet hides nothing of its own";
  box->hide();
  EXPECT_FALSE(IsOwnVisible(box));
}

}  // namespace
}  // namespace vorlane::platform
