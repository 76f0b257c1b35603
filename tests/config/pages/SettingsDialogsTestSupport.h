/*
 * Fixture for tests of dialogs that edit one configuration file. It owns a temporary program
 * folder and a message recorder, exchanges the file's content as raw bytes, and drives widgets by
 * object name. The click and read helpers find their widget through Control, which records a test
 * failure naming the missing object.
 */
#pragma once

// A temporary program folder with one configuration selected, for the settings dialogs.

#include <filesystem>
#include <string>

#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/Messages.h"
#include "support/TempFolder.h"

namespace vorlane::config::test {

class SettingsDialogTest : public ::testing::Test {
 public:
  static constexpr const char* kName = "Line1";
  // The file name repeats kName, so the two must change together.
  std::filesystem::path Ini() const { return folder.Path() / "Config" / "Line1.ini"; }
  void WriteIni(const std::string& bytes) const { vorlane::test::WriteFileBytes(Ini(), bytes); }
  std::string IniBytes() const { return vorlane::test::ReadFileBytes(Ini()); }
  std::string Name() const { return name; }

  template <class T>
  static T* Control(QWidget& dialog, const char* objectName) {
    T* control = dialog.findChild<T*>(QString::fromLatin1(objectName));
    EXPECT_NE(control, nullptr) << objectName;
    return control;
  }
  static void Click(QWidget& dialog, const char* button) {
    QTest::mouseClick(Control<QPushButton>(dialog, button), Qt::LeftButton);
  }

 protected:
  // A click on the box's indicator, where the operator clicks.
  static void Tick(QWidget& dialog, const char* box) {
    QWidget* w = Control<QWidget>(dialog, box);
    // A plain QTest click lands at the widget's centre, which can miss the indicator; a box 20
    // high is clicked at (8, 10).
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(8, w->height() / 2));
  }
  static std::string Shown(QWidget& dialog, const char* list) {
    return Control<QComboBox>(dialog, list)->currentText().toStdString();
  }
  static int Position(QWidget& dialog, const char* list) { return Control<QComboBox>(dialog, list)->currentIndex(); }

  vorlane::test::TempProgramFolder folder;
  platform::ScopedMessageRecorder messages;
  std::string name = kName;
};

}  // namespace vorlane::config::test
