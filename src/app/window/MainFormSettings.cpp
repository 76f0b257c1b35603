// The window's settings parts: the LightSwitch page in its tab and the four settings
// dialogs of the parameter page.
#include <array>

#include "app/window/MainForm.h"
#include "config/SystemIni.h"
#include "config/pages/FWAuthenticationDialog.h"
#include "config/pages/LightSwitchPage.h"
#include "config/pages/ManualDrivingDialog.h"
#include "config/pages/PasswordGate.h"
#include "config/pages/RDTSettingDialog.h"
#include "config/pages/VDTSettingDialog.h"
#include "production/images/AuthIspPackage.h"

namespace vorlane::app {

// Must run before LoadLightSwitchFile or SaveLightSwitchFile, as both use lightSwitchPage_ without
// a null check. The password callback reads parameterPage_ only when it is called, so that page
// has to exist by then, not yet here.
void TMainForm::BuildLightSwitchPage(QWidget* page) {
  lightSwitchPage_ = new config::LightSwitchPage(record_, config::SystemIniRecord(), page);
  lightSwitchPage_->setGeometry(0, 0, 1060, 660);
  // Read at each call, so the page gets the list's text of that moment, not the text at build
  // time.
  lightSwitchPage_->configurationName = [this] { return ConfigListText(); };
  lightSwitchPage_->saveNewIniFile = [this] { return configList_->SaveANewIniFile(); };
  // One password gate serves both pages.
  lightSwitchPage_->checkPasswordCorrect = [this] { return config::CheckPasswordCorrect(parameterPage_->PasswordForm()); };
}

void TMainForm::LoadLightSwitchFile(const std::filesystem::path& path) { lightSwitchPage_->LoadLightSwitchFile(path); }

void TMainForm::SaveLightSwitchFile(const std::filesystem::path& path) { lightSwitchPage_->SaveLightSwitchFile(path); }

// Makes each dialog once; later clicks reopen the same object. Has to come before the click
// handlers below, which use the pointers unchecked.
void TMainForm::CreateSettingsDialogs() {
  const config::SystemIni& settings = config::SystemIniRecord();
  auto name = [this] { return ConfigListText(); };
  FM_RDTSetting = std::make_unique<config::TFM_RDTSetting>(settings, record_, name, this);
  FM_VDTSetting = std::make_unique<config::TFM_VDTSetting>(record_, name, this);
  FM_FWAuthentication = std::make_unique<config::TFM_FWAuthentication>(
      name,
      [] {
        // A new array for each call, returned by value. The permutation is written through a bare
        // pointer, so the count passed with it must match the array's size; one constant gives
        // both.
        std::array<std::uint8_t, config::kAuthenticationOffsetCount> offsets{};
        production::RandomPermutation512(256, config::kAuthenticationOffsetCount, offsets.data());
        return offsets;
      },
      this);
  FM_ManualDriving = std::make_unique<config::TFM_ManualDriving>(record_, name, this);
}

// exec() is modal: the handler returns once the dialog closes, while a nested event loop keeps
// serving the window's events.
void TMainForm::Button_RDTSetClick() { FM_RDTSetting->exec(); }
void TMainForm::Button_SetVDTClick() { FM_VDTSetting->exec(); }
void TMainForm::Button_FWAuthenticationClick() { FM_FWAuthentication->exec(); }
void TMainForm::Button_SetManualDrivingClick() { FM_ManualDriving->exec(); }

// Goes through the click handlers, so a request by value and a button click open the same dialog:
// ManualDriving ends in FM_ManualDriving->exec(). With no default case, a new enumerator does
// nothing until it gets its own line.
void TMainForm::ShowSettingDialog(config::SettingDialog dialog) {
  switch (dialog) {
    case config::SettingDialog::RDTSetting: Button_RDTSetClick(); return;
    case config::SettingDialog::VDTSetting: Button_SetVDTClick(); return;
    case config::SettingDialog::FWAuthentication: Button_FWAuthenticationClick(); return;
    case config::SettingDialog::ManualDriving: Button_SetManualDrivingClick(); return;
  }
}

}  // namespace vorlane::app
