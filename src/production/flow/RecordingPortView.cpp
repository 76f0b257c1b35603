/*
 * Keeps a port's panel in memory: each Show call, under one mutex, overwrites its part of the
 * latest panel state, then appends one line to the call log through Note. Readers take the same
 * mutex and return copies, so a snapshot does not change while a worker goes on showing. Two reads
 * are two separate locks, so calls may land between them.
 */
#include "production/flow/RecordingPortView.h"

#include "platform/Clock.h"
#include "platform/Text.h"

namespace vorlane::production {

// The caller must already hold mutex_; std::mutex is not recursive, so locking again here would
// deadlock. Both vectors grow together, so entry i of one belongs to entry i of the other.
void RecordingPortView::Note(std::string call) {
  calls_.push_back(std::move(call));
  onWindowThread_.push_back(platform::IsWindowThread());
}

void RecordingPortView::ShowStatus(const std::string& text, std::int32_t percent, std::uint32_t colour) {
  std::lock_guard lock(mutex_);
  panel_.status = {text, percent, colour};
  statuses_.push_back(panel_.status);
  // The colour is hexadecimal without a prefix: "Done" at 97 in 0x8000 is logged as "status 97
  // 8000 Done".
  Note(platform::Format("status %d %X %s", percent, colour, text.c_str()));
}

void RecordingPortView::ShowIdentity(const std::string& caption) {
  std::lock_guard lock(mutex_);
  panel_.identity = caption;
  Note("identity " + caption);
}

void RecordingPortView::ShowModelCapacity(const std::string& caption) {
  std::lock_guard lock(mutex_);
  panel_.modelCapacity = caption;
  Note("model " + caption);
}

void RecordingPortView::ShowRunMode(const std::string& caption, std::uint32_t colour) {
  std::lock_guard lock(mutex_);
  panel_.runMode = caption;
  panel_.runModeColour = colour;
  Note(platform::Format("mode %X %s", colour, caption.c_str()));
}

void RecordingPortView::ShowStationResult(const std::string& caption, std::uint32_t labelColour,
                                          std::uint32_t panelColour) {
  std::lock_guard lock(mutex_);
  panel_.stationCaption = caption;
  panel_.stationLabelColour = labelColour;
  panel_.stationPanelColour = panelColour;
  Note(platform::Format("station %X %X %s", labelColour, panelColour, caption.c_str()));
}

void RecordingPortView::ShowWriteProblem(const std::string& text) {
  std::lock_guard lock(mutex_);
  panel_.writeProblem = text;
  Note("write problem " + text);
}

RecordingPortView::Panel RecordingPortView::Now() const {
  std::lock_guard lock(mutex_);
  return panel_;
}

std::vector<RecordingPortView::Status> RecordingPortView::Statuses() const {
  std::lock_guard lock(mutex_);
  return statuses_;
}

std::vector<std::string> RecordingPortView::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<bool> RecordingPortView::CalledOnWindowThread() const {
  std::lock_guard lock(mutex_);
  return onWindowThread_;
}

}  // namespace vorlane::production
