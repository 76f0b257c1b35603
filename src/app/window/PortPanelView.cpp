/*
 * Paints one port's run state onto its controls and can copy and later put back the part that
 * shows a result. Colours arrive as run values: RunColour turns them into palette colours, and the
 * small helpers write them to a control together with the raw value where it is kept.
 * PanelResultLook takes its copy on construction and writes it back in RestoreTo. A port may lack
 * some controls, so a null pointer is skipped throughout.
 */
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
  // Button face is looked up in the application's palette for this kind of widget, so colours set
  // on the control earlier do not affect it.
  palette.setColor(QPalette::WindowText, RunColour(colour, QApplication::palette(widget)));
  palette.setColor(QPalette::Text, RunColour(colour, QApplication::palette(widget)));
  widget->setPalette(palette);
  widget->setProperty("runFontColour", QVariant::fromValue<qulonglong>(colour));
}

void SetGaugeColour(QProgressBar* gauge, std::uint32_t colour) {
  QPalette palette = gauge->palette();
  palette.setColor(QPalette::Highlight, RunColour(colour, palette));
  gauge->setPalette(palette);
}

void SetBackground(QWidget* widget, std::uint32_t colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, RunColour(colour, QApplication::palette(widget)));
  // Without auto-fill a plain child widget does not paint its Window colour, and the new
  // background would stay invisible.
  widget->setAutoFillBackground(true);
  widget->setPalette(palette);
  widget->setProperty("runColour", QVariant::fromValue<qulonglong>(colour));
}

}  // namespace

QColor RunColour(std::uint32_t colour, const QPalette& palette) {
  // Must come before the byte split: 0x8000000F taken as bytes would give red 15, green 0, blue 0,
  // nearly black.
  if (colour == production::kColourButtonFace) return palette.color(QPalette::Button);
  // Red is the lowest byte: 0x000080FF gives red 255, green 128, blue 0. The top byte is ignored.
  return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                static_cast<int>((colour >> 16) & 0xFF));
}

PanelResultLook::PanelResultLook(const PortPanelWidgets& w)
    : status_(Take(w.LB_DeviceStatus)),
      mode_(Take(w.LB_DeviceMode)),
      stationStatus_(Take(w.Label_PanelDeviceStatus)),
      stationPanel_(Take(w.Panel_Port)),
      gauge_(w.CG_Device != nullptr ? w.CG_Device->value() : 0) {}

// Only the gauge's value comes back; its bar colour is not part of the copy.
void PanelResultLook::RestoreTo(const PortPanelWidgets& w) const {
  Put(status_, w.LB_DeviceStatus);
  Put(mode_, w.LB_DeviceMode);
  Put(stationStatus_, w.Label_PanelDeviceStatus);
  Put(stationPanel_, w.Panel_Port);
  if (w.CG_Device != nullptr) w.CG_Device->setValue(gauge_);
}

PanelResultLook::Look PanelResultLook::Take(const QWidget* widget) {
  Look look;
  // kept stays false here, which tells Put that there is nothing to restore.
  if (widget == nullptr) return look;
  look.kept = true;
  // A control without this property yields an empty text.
  look.text = widget->property("systemText").toString();
  look.palette = widget->palette();
  look.font = widget->font();
  look.autoFill = widget->autoFillBackground();
  if (const auto* label = qobject_cast<const QLabel*>(widget)) look.alignment = label->alignment();
  look.runColour = widget->property("runColour");
  look.runFontColour = widget->property("runFontColour");
  return look;
}

void PanelResultLook::Put(const Look& look, QWidget* widget) {
  if (!look.kept || widget == nullptr) return;
  widget->setPalette(look.palette);
  widget->setFont(look.font);
  widget->setAutoFillBackground(look.autoFill);
  // A property that was unset at the time of the copy is held as an invalid QVariant, and setting
  // that removes the dynamic property again, so no later colour lingers.
  widget->setProperty("runColour", look.runColour);
  widget->setProperty("runFontColour", look.runFontColour);
  if (auto* label = qobject_cast<QLabel*>(widget)) label->setAlignment(look.alignment);
  // A panel frame has no text of its own.
  if (qobject_cast<QLabel*>(widget) != nullptr) SetSystemText(widget, look.text.toStdString());
}

PortPanelView::PortPanelView(PortPanelWidgets widgets, std::function<bool()> onMainPage)
    : w_(widgets), onMainPage_(std::move(onMainPage)) {}

void PortPanelView::ShowStatus(const std::string& text, std::int32_t percent, std::uint32_t colour) {
  // Without an onMainPage function the update goes through. Otherwise a hidden main page drops it
  // whole, gauge value included; nothing is stored to be shown later.
  if (onMainPage_ && !onMainPage_()) return;
  if (w_.CG_Device != nullptr) {
    SetGaugeColour(w_.CG_Device, production::kColourBlack);
    // A progress bar paints itself at once on a new value: with twelve workers reporting,
    // the window thread would paint for every step and its events and timers would wait.
    // The new value is painted with the window's next update instead.
    w_.CG_Device->setUpdatesEnabled(false);
    w_.CG_Device->setValue(percent);
    // Enabling updates again schedules a repaint, so the value set in between still reaches the
    // screen.
    w_.CG_Device->setUpdatesEnabled(true);
  }
  if (w_.LB_DeviceStatus != nullptr) {
    SetFont(w_.LB_DeviceStatus, colour);
    SetSystemText(w_.LB_DeviceStatus, text);
  }
}

void PortPanelView::ShowImagePreparation() {
  if (w_.CG_Device != nullptr) SetGaugeColour(w_.CG_Device, production::kColourBlack);
  if (w_.LB_DeviceStatus != nullptr) SetFont(w_.LB_DeviceStatus, production::kColourGreen);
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

void PortPanelView::ShowWriteProblem(const std::string& text) {
  // Shown on every page: a lost trace matters whichever page the operator looks at.
  if (w_.LB_DeviceDebug == nullptr) return;
  SetFont(w_.LB_DeviceDebug, production::kColourRed);
  SetSystemText(w_.LB_DeviceDebug, text);
  // The tooltip repeats the message, so a text too long for the label can still be read.
  w_.LB_DeviceDebug->setToolTip(QString::fromStdString(text));
}

void PortPanelView::AddWriteProblem(const std::string& text) {
  if (w_.LB_DeviceDebug == nullptr) return;
  // The label itself is the memory of what was told. With "A" showing, adding "A" leaves "A",
  // while adding "B" replaces it with the general text. Further losses then keep the general text,
  // since it differs from theirs.
  const std::string told = SystemText(w_.LB_DeviceDebug);
  ShowWriteProblem(told.empty() || told == text ? text : std::string(production::kFilesNotWrittenText));
}

}  // namespace vorlane::app
