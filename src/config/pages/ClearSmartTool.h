#pragma once

// The clear-SMART tool layout of the main window ([OPTION] ENABLECLEARSMARTTOOL): the
// window becomes a tool that only clears SMART data. Works on the window's controls by
// name, so the main window calls it with itself at start-up.

class QWidget;

namespace vorlane::config {

// Hides the Parameter, RDT and ID Table tabs, the configuration list with its label, the
// log box and the initial-card-time edit; shows "Clear Smart" disabled and ticked (its
// click rule then sets the clear-SMART option); lets the window process its pending
// messages once. A control the window does not have is passed over.
void ClearSmartToolInit(QWidget& window);

}  // namespace vorlane::config
