#pragma once

// A parameter page on a temporary program folder, with a small stand-in for the main
// window: the configuration list box and the ConfigListView calls handed to the page,
// as the main window hands them.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "config/ConfigList.h"
#include "config/ConfigRecord.h"
#include "config/SystemIni.h"
#include "config/pages/ParameterPage.h"
#include "config/pages/PasswordGate.h"
#include "platform/Messages.h"
#include "support/TempFolder.h"

namespace vorlane::config::test {

class TestWindow final : public ConfigListView, public ParameterPageHost {
 public:
  TestWindow(ConfigRecord& record, SystemIni& settings)
      : list_box(new QComboBox(&frame)), page(new ParameterPage(record, settings, &frame)), list(*this, record, settings) {
    list_box->setObjectName("CMB_ConfigList");
    page->SetHost(this);
    page->SetConfigList(&list);
    page->ParameterPageInit();
  }

  // ConfigListView
  void SetConfigListItems(const std::vector<std::string>& names) override {
    list_box->clear();
    for (const auto& n : names) list_box->addItem(QString::fromStdString(n));
  }
  void SelectConfigListIndex(int index) override { list_box->setCurrentIndex(index); }
  std::string ConfigListText() const override { return list_box->currentText().toStdString(); }
  void UpdateParameterFromPageUI() override { page->UpdateParameterFromPageUI(); }
  void UpdateParameterPageUI() override { page->UpdateParameterPageUI(); }
  void LockParameterPage() override { page->ParameterItemEnableOrNot(false); }
  bool CheckFlashClockSupport() override { return page->CheckFlashClockSupport(); }
  std::optional<std::string> ChooseNewConfigFile(const std::filesystem::path&) override { return saveAsName; }
  void LoadLightSwitchFile(const std::filesystem::path&) override {}
  void SaveLightSwitchFile(const std::filesystem::path&) override {}

  // ParameterPageHost
  void SetDoNotPowerOffFlag(bool on) override { doNotPowerOff = on; }
  void ShowSettingDialog(SettingDialog dialog) override { dialogs.push_back(dialog); }
  std::uint32_t CurrentSlotMask() const override { return 0; }
  device::VX5150QE* SlotController(int) override { return nullptr; }
  void Button_GenLinuxFileClick() override { hostButtons.push_back("Button_GenLinuxFile"); }
  void BTN_FormatDiskClick() override { hostButtons.push_back("BTN_FormatDisk"); }

  QWidget frame;
  QComboBox* list_box;
  ParameterPage* page;
  ConfigList list;
  std::optional<std::string> saveAsName;
  bool doNotPowerOff = false;
  std::vector<SettingDialog> dialogs;
  std::vector<std::string> hostButtons;  // the window's buttons the page handed on, in order
};

class PageTest : public ::testing::Test {
 protected:
  // Builds the page for the settings as they are now (the lists follow the switches).
  TestWindow& Open() {
    window_ = std::make_unique<TestWindow>(record_, settings_);
    return *window_;
  }
  ParameterPage& Page() { return *window_->page; }
  template <class T>
  T* Ctl(const char* name) {
    auto* control = qobject_cast<T*>(Page().Control(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  // Shows `r` on the page (as a load would) and locks it.
  void Show(const ConfigRecord& r) {
    record_ = r;
    Page().UpdateParameterPageUI();
    Page().ParameterItemEnableOrNot(false);
  }
  // Types the password into the password window when it comes up.
  void AnswerPassword(const std::string& typed) {
    QTimer::singleShot(0, [this, typed] {
      auto* edit = Page().PasswordForm().findChild<QLineEdit*>("Edit_Password");
      ASSERT_NE(edit, nullptr);
      QTest::keyClicks(edit, QString::fromStdString(typed));
      QTest::keyClick(edit, Qt::Key_Return);
    });
  }
  std::vector<platform::MessageRecord> Messages() const { return messages_.Messages(); }

  vorlane::test::TempProgramFolder folder_;
  platform::ScopedMessageRecorder messages_;
  SystemIni settings_;
  ConfigRecord record_;
  std::unique_ptr<TestWindow> window_;
};

}  // namespace vorlane::config::test
