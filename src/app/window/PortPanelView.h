#pragma once

// The per-port view the workers report through, over one port's controls of the main
// window. Every call arrives on the window thread (the worker hands it over and waits).

#include <cstdint>
#include <functional>
#include <string>

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QVariant>

#include "app/window/MainForm.h"
#include "production/flow/PortView.h"

namespace vorlane::app {

// A colour of the run's 0x00BBGGRR form; the system palette's button face (0x8000000F)
// comes from the palette given.
QColor RunColour(std::uint32_t colour, const QPalette& palette);

// What a port's panel shows of its run's result: the status line with its colour and the
// gauge, the mode label, and the station page's result. A power cycle clears and refreshes
// every panel; a failed port keeps this over it, so the operator still reads why it failed.
class PanelResultLook {
 public:
  explicit PanelResultLook(const PortPanelWidgets& widgets);
  void RestoreTo(const PortPanelWidgets& widgets) const;

 private:
  struct Look {
    bool kept = false;
    QString text;
    QPalette palette;
    QFont font;
    bool autoFill = false;
    Qt::Alignment alignment;
    QVariant runColour;
    QVariant runFontColour;
  };
  static Look Take(const QWidget* widget);
  static void Put(const Look& look, QWidget* widget);

  Look status_, mode_, stationStatus_, stationPanel_;
  int gauge_ = 0;
};

class PortPanelView final : public production::PortView {
 public:
  // onMainPage tells whether the main page is the one shown: status updates go only there,
  // since runs start from that page and the page control is locked while they go.
  PortPanelView(PortPanelWidgets widgets, std::function<bool()> onMainPage);

  void ShowStatus(const std::string& text, std::int32_t percent, std::uint32_t colour) override;
  void ShowIdentity(const std::string& caption) override;
  void ShowModelCapacity(const std::string& caption) override;
  void ShowRunMode(const std::string& caption, std::uint32_t colour) override;
  void ShowStationResult(const std::string& caption, std::uint32_t labelColour, std::uint32_t panelColour) override;
  void ShowWriteProblem(const std::string& text) override;
  // Adds a loss the finish tells (the marker file) to what the worker told of its own
  // files: the line names it alone, or "Files not written" beside another loss.
  void AddWriteProblem(const std::string& text);

  // The run start's first step for a port whose images it prepares, on whichever page
  // is shown: the gauge's fore colour black and the status label's font colour green,
  // the colours the port's worker reports in.
  void ShowImagePreparation();

 private:
  PortPanelWidgets w_;
  std::function<bool()> onMainPage_;
};

}  // namespace vorlane::app
