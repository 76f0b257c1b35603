#pragma once

#include <QMainWindow>

class QLabel;
class QWidget;

namespace vorlane::app {

// The station's main window. It grows with the station: for now it prepares the
// program folder's working folders and shows the status line.
class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  QLabel* StatusLine() const { return LB_Status1; }

 private:
  QWidget* PL_FormBase = nullptr;
  QLabel* LB_Status1 = nullptr;
};

}  // namespace vorlane::app
