#pragma once

// `TFM_ReportStatus` ("Report Status"): the last result of one port in detail, opened
// by a right click on the port's panel, name label or status label of the main page
// when a drive is attached. Every showing rebuilds the caption "[ Port - %d ]" (port
// counted from 0), the status line and the description from the port's result of that
// moment, which the window asks of its source; it keeps nothing but the port index.
//
// By the port's result word: 0 shows "Ready" and an empty description; 1 the status
// label's text and the pass description; 2 the status label's text and the fail
// description; any other value leaves the window as it was.

#include <cstdint>
#include <functional>
#include <string>

#include <QDialog>

#include "production/results/ResultTexts.h"

class QLineEdit;
class QPlainTextEdit;

namespace vorlane::production {

// What the window shows of one port: its result record's result word and details, and
// the text of the port's status label LB_DeviceStatus<port + 1> as the system wrote it.
struct PortReport {
  std::uint32_t Result = 0;  // 0 nothing run, 1 passed, 2 not passed
  std::string StatusCaption;
  ReportDetails Details;
};
using PortReportSource = std::function<PortReport(int port)>;

class TFM_ReportStatus final : public QDialog {
 public:
  explicit TFM_ReportStatus(PortReportSource source, QWidget* parent = nullptr);

  void SetReportPort(int port) { port_ = port; }
  int ReportPort() const { return port_; }

  // The window's show event: builds everything from the source.
  void FormShow();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  PortReportSource source_;
  int port_ = 0;
  QLineEdit* Edit_Status = nullptr;
  QPlainTextEdit* Memo_Information = nullptr;
};

// Opens `window` for `port` (modally) on a right mouse press on `control` when
// driveAttached(port) answers true; other buttons, and a port without a drive, do
// nothing. The press still reaches the control. The main window installs it on
// PL_Device<n>, LB_Device<n> and LB_DeviceStatus<n> of every port (n = port + 1).
void OpenReportOnRightClick(QWidget* control, int port, TFM_ReportStatus& window,
                            std::function<bool(int port)> driveAttached);

// Shows a text the system produced (lines ended by "\r\n", "\n\r" or a lone "\r") in a
// multi-line or single-line edit, and keeps the text itself in the edit's property
// "systemText". A single line shows each line break as one blank.
void SetSystemEditText(QPlainTextEdit* memo, const std::string& text);
void SetSystemEditText(QLineEdit* edit, const std::string& text);

}  // namespace vorlane::production
