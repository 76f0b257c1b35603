#pragma once

// A PortView that records what it was asked to show, for tests and for a station run
// without a window. Safe to read from any thread.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "production/flow/PortView.h"

namespace vorlane::production {

class RecordingPortView final : public PortView {
 public:
  struct Status {
    std::string text;
    std::int32_t percent = 0;
    std::uint32_t colour = 0;
    bool operator==(const Status&) const = default;
  };
  // The panel as it stands after the calls so far.
  struct Panel {
    Status status;
    std::string identity;
    std::string modelCapacity;
    std::string runMode;
    std::uint32_t runModeColour = 0;
    std::string stationCaption;
    std::uint32_t stationLabelColour = 0;
    std::uint32_t stationPanelColour = 0;
    std::string writeProblem;
  };

  void ShowStatus(const std::string& text, std::int32_t percent, std::uint32_t colour) override;
  void ShowIdentity(const std::string& caption) override;
  void ShowModelCapacity(const std::string& caption) override;
  void ShowRunMode(const std::string& caption, std::uint32_t colour) override;
  void ShowStationResult(const std::string& caption, std::uint32_t labelColour, std::uint32_t panelColour) override;
  void ShowWriteProblem(const std::string& text) override;

  Panel Now() const;
  // Every status in the order shown.
  std::vector<Status> Statuses() const;
  // Every call as one line ("status ...", "identity ...", ...), in order.
  std::vector<std::string> Calls() const;
  // The threads the calls ran on, one per call.
  std::vector<bool> CalledOnWindowThread() const;

 private:
  void Note(std::string call);

  mutable std::mutex mutex_;
  Panel panel_;
  std::vector<Status> statuses_;
  std::vector<std::string> calls_;
  std::vector<bool> onWindowThread_;
};

}  // namespace vorlane::production
