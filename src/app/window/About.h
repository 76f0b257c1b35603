#pragma once

#include <QDialog>

class QLabel;

namespace vorlane::app {

// `TFM_About`: the About box, 438 x 131 pixels, shown modally from the Help menu. At
// every show it centres itself on the main window and takes the main window's caption.
class TFM_About : public QDialog {
  Q_OBJECT

 public:
  explicit TFM_About(QWidget* mainWindow);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* main_;
  QLabel* LB_Title;
  QLabel* LB_Version;
};

}  // namespace vorlane::app
