// The port column and the port panels of the main window.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QToolButton>

#include "app/ports/PortPanelText.h"
#include "app/window/MainForm.h"
#include "config/SystemIni.h"
#include "device/tester/SwitchDriver.h"
#include "platform/DebugLog.h"

namespace vorlane::app {
namespace {

// ButtonFace and WindowText follow the palette handed in, while the other colours are fixed RGB
// values. A value outside the enumeration falls through to an invalid QColor.
QColor ColourOf(PanelColour colour, const QPalette& palette) {
  switch (colour) {
    case PanelColour::ButtonFace: return palette.color(QPalette::Button);
    case PanelColour::WindowText: return palette.color(QPalette::WindowText);
    case PanelColour::Grey: return QColor(128, 128, 128);
    case PanelColour::Blue: return QColor(0, 0, 255);
    case PanelColour::Black: return QColor(0, 0, 0);
    case PanelColour::Red: return QColor(255, 0, 0);
    case PanelColour::Green: return QColor(0, 128, 0);
    case PanelColour::White: return QColor(255, 255, 255);
  }
  return {};
}

// Colours by name as well, so that a look can be read back ("colour" and "fontColour").
const char* ColourName(PanelColour colour) {
  switch (colour) {
    case PanelColour::ButtonFace: return "ButtonFace";
    case PanelColour::WindowText: return "WindowText";
    case PanelColour::Grey: return "Grey";
    case PanelColour::Blue: return "Blue";
    case PanelColour::Black: return "Black";
    case PanelColour::Red: return "Red";
    case PanelColour::Green: return "Green";
    case PanelColour::White: return "White";
  }
  return "";
}

// Starts from the application's palette for this label rather than the label's own, so colours set
// earlier are dropped and ButtonFace and WindowText resolve to the standard ones.
void SetLook(QLabel* label, PanelColour background, PanelColour font, int fontSize) {
  QPalette palette = QApplication::palette(label);
  palette.setColor(QPalette::Window, ColourOf(background, palette));
  palette.setColor(QPalette::WindowText, ColourOf(font, palette));
  label->setPalette(palette);
  QFont f = label->font();
  // A label that keeps its size passes the size it has; a font sized in pixels (the
  // station font) has no point size to pass.
  if (fontSize > 0) f.setPointSize(fontSize);
  label->setFont(f);
  label->setProperty("colour", ColourName(background));
  label->setProperty("fontColour", ColourName(font));
}

// Keeps the label's own palette, so its background and its "colour" property stay. WindowText is
// looked up in the application's palette, because the label's own entry may already hold an
// earlier font colour such as red.
void SetFontColour(QLabel* label, PanelColour font) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, ColourOf(font, QApplication::palette(label)));
  label->setPalette(palette);
  label->setProperty("fontColour", ColourName(font));
}

// The image label must exist, since its pixmap is read without a check. The property keeps the
// glyph's name, which cannot be read back from the icon.
void SetGlyph(QToolButton* button, const QLabel* image, const char* name) {
  button->setIcon(QIcon(image->pixmap()));
  button->setProperty("glyph", name);
}

}  // namespace

// A port outside the table throws std::out_of_range; a negative one does too, because the cast
// turns it into a huge index.
PortPanelWidgets TMainForm::PortPanel(int port) const { return panels_.at(static_cast<std::size_t>(port)); }

// False means only that the scan was refused; a scan that finds nothing still returns true.
bool TMainForm::BTN_InitSystemHddClick() {
  if (ports_->RunGoing()) {
    // The scan would detach the controller objects the workers use.
    platform::DebugPrintf("[Vorlane]Rescan refused: a run is going\n");
    SetSystemText(LB_Status1, "A run is going: the devices are not scanned");
    return false;
  }
  // Emptied before the scan, so that no panel goes on showing an old drive while the scan runs.
  ClearDevicePanels();
  if (ports_->ScanAndMapSlots(config::SystemIniRecord().UseInboxDriver != 0) > 0) ShowTesterType();
  RefreshDevicePanels();
  UpdateSlotLinks();
  // The drives behind the ports may have changed: a port's error report must not show an
  // earlier drive's codes.
  runState_->PortResults = {};
  return true;
}

// Events are processed at the end so that the text is painted before the caller goes on with its
// blocking work.
void TMainForm::ShowTesterType() {
  LB_Status_TesterType->clear();
  SetSystemText(LB_Status_TesterType,
                TesterTypeText(device::IsSwitchDriverReady(), ports_->UsbBridgeMode(), OneSlotTesterMode()));
  QCoreApplication::processEvents();
}

// Leaves LB_Device and the station labels alone: the callers write those themselves, each with its
// own text.
void TMainForm::ClearPanel(int port) {
  PortPanelWidgets& w = panels_[static_cast<std::size_t>(port)];
  SetSystemText(w.SBT_Device, "");
  SetGlyph(w.SBT_Device, Find<QLabel>("Image2"), "Image2");
  w.SBT_Device->setChecked(false);
  SetSystemText(w.LB_DeviceStatus, "");
  SetSystemText(w.LB_DeviceDebug, "");
  w.LB_DeviceDebug->setToolTip({});
  // For a font sized in pixels pointSize() is -1, which SetLook takes as "keep the size".
  SetLook(w.LB_DeviceMode, PanelColour::ButtonFace, PanelColour::WindowText, w.LB_DeviceMode->font().pointSize());
  SetSystemText(w.LB_DeviceMode, "");
  w.CG_Device->setValue(0);
  w.CB_Device->setChecked(false);
  w.IMG_FormatHdd->hide();
}

void TMainForm::ClearWriteProblems() {
  // A new run tells of its own lost files only.
  for (PortPanelWidgets& w : panels_) {
    SetSystemText(w.LB_DeviceDebug, "");
    w.LB_DeviceDebug->setToolTip({});
  }
}

void TMainForm::ClearDevicePanels() {
  const bool station = config::SystemIniRecord().ZEPMPMode != 0;
  const std::uint32_t switchSlots = device::GetSwitchSlotCount(0);
  for (int p = 0; p < kSlotCount; ++p) {
    PortPanelWidgets& w = panels_[static_cast<std::size_t>(p)];
    if (station && w.Panel_Port != nullptr) {
      SetFontColour(w.Label_PanelDeviceStatus, PanelColour::Black);
      SetSystemText(w.Label_PanelDeviceStatus, "Status");
      SetSystemText(w.Label_PanelDeviceSN, "SN");
      // Puts the panel back on the default palette, dropping any colour it was given.
      w.Panel_Port->setPalette(QApplication::palette(w.Panel_Port));
    }
    ClearPanel(p);
    SetSystemText(w.LB_Device, EmptyPortLabel(ShownPortNumber(p, switchSlots)));
  }
  QCoreApplication::processEvents();
}

void TMainForm::SetDeviceButtonGroups() {
  const bool main = OnMainPage();
  // On the main page each button gets a group of its own (port 0 gets 1, port 3 gets 4); on the
  // other pages all share group 2. Qt gives this property no effect of its own, so it matters only
  // to code that reads it.
  for (int p = 0; p < kSlotCount; ++p) panels_[static_cast<std::size_t>(p)].SBT_Device->setProperty("groupIndex", main ? p + 1 : 2);
}

// The port indexes the panel table, while shown is the number the operator reads. Unlike
// ClearDevicePanels, this blanks the station labels instead of writing "Status" and "SN".
void TMainForm::ShowEmptyPanel(int port, int shown) {
  PortPanelWidgets& w = panels_[static_cast<std::size_t>(port)];
  ClearPanel(port);
  SetSystemText(w.LB_Device, EmptyPortLabel(shown));
  if (config::SystemIniRecord().ZEPMPMode != 0 && w.Panel_Port != nullptr) {
    SetSystemText(w.Label_PanelDeviceStatus, "");
    SetSystemText(w.Label_PanelDeviceSN, "");
  }
}

// Draws every panel from the slot map without scanning, but does read each present drive through
// its controller, so it must not run while workers use the drives.
void TMainForm::RefreshDevicePanels() {
  const config::SystemIni& s = config::SystemIniRecord();
  const std::uint32_t switchSlots = device::GetSwitchSlotCount(0);
  const bool main = OnMainPage();
  SlotMap& map = ports_->Map();
  bool flashIdWritten = false;
  for (int p = 0; p < kSlotCount; ++p) {
    PortPanelWidgets& w = panels_[static_cast<std::size_t>(p)];
    SlotMapEntry& entry = map.entries[static_cast<std::size_t>(p)];
    const int shown = ShownPortNumber(p, switchSlots);
    // An earlier mode look may have left another size. Resetting it ahead of the presence check
    // covers empty ports too, as ClearPanel keeps the size it finds.
    QFont modeFont = w.LB_DeviceMode->font();
    modeFont.setPointSize(14);
    w.LB_DeviceMode->setFont(modeFont);
    w.CG_Device->setValue(0);
    // Absent ports must leave here, because the controller is dereferenced just below.
    if (!IsSlotPresent(entry)) {
      ShowEmptyPanel(p, shown);
      continue;
    }
    const PanelDrive drive = ReadPanelDrive(*entry.controller);
    // The file is written once per refresh, from the first present port.
    if (!flashIdWritten) {
      WriteFlashIdFile(drive.controllerInfo);
      flashIdWritten = true;
    }
    if (s.ZEPMPMode != 0 && w.Panel_Port != nullptr) {
      SetFontColour(w.Label_PanelDeviceStatus, PanelColour::Green);
      SetSystemText(w.Label_PanelDeviceStatus, "Connected");
      SetSystemText(w.Label_PanelDeviceSN, drive.serial);
    }
    std::string caption = DeviceButtonCaption(drive.model, shown, drive.bytes);
    std::uint8_t mode = drive.controllerInfo[4];
    // Behind a USB bridge a capacity of zero means no card, whatever mode byte was read; the
    // caption then gets no suffix.
    if (ports_->UsbBridgeMode() && drive.bytes == 0) {
      mode = device::kRunModeNoCard;
    } else {
      caption += DeviceCaptionSuffix(drive.deviceName, ports_->UsbBridgeMode(), entry.controller->GetLocationId());
    }
    // The run start reads this mode back and skips ports marked as having no card.
    entry.mode = mode;
    SetSystemText(w.SBT_Device, caption);
    SetGlyph(w.SBT_Device, Find<QLabel>("Image1"), "Image1");

    // Bit p stands for port p: with mask 0x00A, ports 1 and 3 are selected, and port 3 tests 1 <<
    // 3 = 8.
    const bool selected = ((main ? map.SelectedSlotMask : map.CurrentSlotMask) & (1u << p)) != 0;
    w.SBT_Device->setChecked(selected);
    w.CB_Device->setChecked(selected);
    w.IMG_FormatHdd->setVisible(IsDriveLetterName(drive.deviceName));
    SetSystemText(w.LB_Device, DevicePortLabel(shown, drive.firmware, drive.model, drive.serial));

    const device::DriveInfo info = device::DecodeDriveInfo(drive.driveInfo);
    const ModeLook look = ModeLabelLook(mode, info.IsRdtFirmware());
    SetLook(w.LB_DeviceMode, look.background, look.font, look.fontSize);
    SetSystemText(w.LB_DeviceMode, look.text);
    if (mode == device::kRunModeNoCard) {
      SetFontColour(w.LB_DeviceStatus, PanelColour::Red);
      SetSystemText(w.LB_DeviceStatus, kNoCardStatusText);
    }
  }
  Find<QWidget>("PL_Tester")->setVisible(device::IsSwitchDriverReady());
  QCoreApplication::processEvents();
}

void TMainForm::PortButtonClicked(int port, bool down) {
  if (production::RunUnderWay(runState_->Phase.Phase())) {
    // The selection belongs to the run now, and the refresh would read every drive
    // while workers produce them: the click is taken back.
    platform::DebugPrintf("[Vorlane]Port%d click refused: a run is going\n", port);
    PortPanelWidgets& w = panels_[static_cast<std::size_t>(port)];
    // The mask still holds the selection from before the click, since SelectSlot has not been
    // called.
    const bool selected = (ports_->Map().SelectedSlotMask & (1u << port)) != 0;
    // Setting the checks back would emit toggled signals as if the operator had acted; both
    // blockers last until the return.
    const QSignalBlocker quietButton(w.SBT_Device);
    const QSignalBlocker quietBox(w.CB_Device);
    w.SBT_Device->setChecked(selected);
    w.CB_Device->setChecked(selected);
    return;
  }
  // The map must change first, because the refresh sets the buttons and boxes from its masks.
  SelectSlot(ports_->Map(), port, down, OnMainPage());
  RefreshDevicePanels();
}

// Only the display is reset: the selection masks stay, so the next refresh checks the selected
// ports again.
void TMainForm::LockDevicePanel() {
  PL_Device->setEnabled(false);
  for (auto& w : panels_) {
    SetGlyph(w.SBT_Device, Find<QLabel>("Image2"), "Image2");
    w.SBT_Device->setChecked(false);
  }
}

// Brings back neither glyphs nor checks; RefreshDevicePanels does that.
void TMainForm::UnlockDevicePanel() { PL_Device->setEnabled(true); }

void TMainForm::BTN_FixPortClick() {
  // Without a written map there is nothing new to apply, so the rescan is skipped.
  if (!ports_->WriteFixedPortMap(config::SystemIniRecord().UseInboxDriver != 0)) return;
  BTN_InitSystemHddClick();
}

}  // namespace vorlane::app
