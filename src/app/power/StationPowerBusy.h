#pragma once

// Inside StationPower: marks a sequence as under way for as long as it runs, so an
// operator's power button served during one of its waits is ignored. Sequences nest (a
// power-on runs the hardware sequence, a test loop runs both buttons' sequences): the
// mark is taken back only by the outermost.

#include "app/power/StationPower.h"

namespace vorlane::app {

class StationPower::Busy {
 public:
  explicit Busy(StationPower& power) : power_(power), was_(power.busy_) { power_.busy_ = true; }
  ~Busy() { power_.busy_ = was_; }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  StationPower& power_;
  bool was_;
};

}  // namespace vorlane::app
