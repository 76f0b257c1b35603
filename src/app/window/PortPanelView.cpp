#include "app/window/PortPanelView.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

namespace vorlane::app {
namespace {

// The colour value itself stays readable on the control ("runColour", "runFontColour"),
// so tests and the station page's own checks need not compare palettes.
void SetFont(QWidget* widget, std::uint32_t colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, RunColour(colour, QApplication::palette(widget)));
  palette.setColor(QPalette::Text, RunColour(colour, QApplication::palette(widget)));
  widget->setPalette(palette);
  widget->setProperty("runFontColour", QVariant::fromValue<qulonglong>(colour));
}

void SetBackground(QWidget* widget, std::uint32_t colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, RunColour(colour, QApplication::palette(widget)));
  widget->setAutoFillBackground(true);
  widget->setPalette(palette);
  widget->setProperty("runColour", QVariant::fromValue<qulonglong>(colour));
}

}  // namespace

QColor RunColour(std::uint32_t colour, const QPalette& palette) {
  if (colour == production::kColourButtonFace) return palette.color(QPalette::Button);
  return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                static_cast<int>((colour >> 16) & 0xFF));
}

PortPanelView::PortPanelView(PortPanelWidgets widgets, std::function<bool()> onMainPage)
    : w_(widgets), onMainPage_(std::move(onMainPage)) {}

void PortPanelView::ShowStatus(const std::string& text, std::int32_t percent, std::uint32_t colour) {
  if (onMainPage_ && !onMainPage_()) return;
  if (w_.CG_Device != nullptr) {
    QPalette palette = w_.CG_Device->palette();
    palette.setColor(QPalette::Highlight, RunColour(production::kColourBlack, palette));
    w_.CG_Device->setPalette(palette);
    w_.CG_Device->setValue(percent);
  }
  if (w_.LB_DeviceStatus != nullptr) {
    SetFont(w_.LB_DeviceStatus, colour);
    SetSystemText(w_.LB_DeviceStatus, text);
  }
}

void PortPanelView::ShowIdentity(const std::string& caption) {
  if (w_.LB_Device != nullptr) SetSystemText(w_.LB_Device, caption);
}

void PortPanelView::ShowModelCapacity(const std::string& caption) {
  if (w_.SBT_Device != nullptr) SetSystemText(w_.SBT_Device, caption);
}

void PortPanelView::ShowRunMode(const std::string& caption, std::uint32_t colour) {
  if (w_.LB_DeviceMode == nullptr) return;
  w_.LB_DeviceMode->setAlignment(Qt::AlignCenter);
  SetSystemText(w_.LB_DeviceMode, "");
  SetBackground(w_.LB_DeviceMode, colour);
  SetSystemText(w_.LB_DeviceMode, caption);
}

void PortPanelView::ShowStationResult(const std::string& caption, std::uint32_t labelColour,
                                      std::uint32_t panelColour) {
  // The station page holds ports 0 to 7 only.
  if (w_.Panel_Port != nullptr) SetBackground(w_.Panel_Port, panelColour);
  if (w_.Label_PanelDeviceStatus != nullptr) {
    SetFont(w_.Label_PanelDeviceStatus, labelColour);
    SetSystemText(w_.Label_PanelDeviceStatus, caption);
  }
}

}  // namespace vorlane::app
