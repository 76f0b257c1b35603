#pragma once

#include "platform/Messages.h"

namespace vorlane::platform {

// Shows messages as modal Qt message boxes with no owner window, one OK button and the
// caption's icon; returns when the operator has closed the box. A call from another
// thread is carried to the window thread and waits there. Every message is also written
// to the debug log. Installed by the main window while it is up; unattended runs keep
// the recorder instead, so nothing waits for an operator who is not there.
class QtMessageService final : public MessageService {
 public:
  void Show(const MessageRecord& message) override;
};

}  // namespace vorlane::platform
