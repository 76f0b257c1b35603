/*
 * Reduces the main window to its clear-SMART layout by finding controls by object name, hiding
 * some and fixing one check box, so renaming a control silently drops its step.
 */
#include "config/pages/ClearSmartTool.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QTabWidget>
#include <QWidget>

namespace vorlane::config {

void ClearSmartToolInit(QWidget& window) {
  for (QTabWidget* tabs : window.findChildren<QTabWidget*>()) {
    for (const char* page : {"TS_Parameter", "TS_RDT", "TS_IDTable"}) {
      const int at = tabs->indexOf(window.findChild<QWidget*>(page));
      if (at >= 0) tabs->setTabVisible(at, false);
    }
  }
  for (const char* name : {"Label_ConfigList", "CMB_ConfigList", "CB_EnableLog", "Edit_InitialCardTime"}) {
    if (auto* control = window.findChild<QWidget*>(name)) control->hide();
  }
  if (auto* box = window.findChild<QCheckBox*>("CheckBox_ClearSmart")) {
    box->show();
    box->setEnabled(false);
    // Disabling blocks only the user; setChecked still works and signals the change.
    box->setChecked(true);
  }
  QCoreApplication::processEvents();
}

}  // namespace vorlane::config
