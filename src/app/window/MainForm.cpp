#include "app/window/MainForm.h"

#include <QLabel>
#include <QStatusBar>
#include <QVBoxLayout>

#include "platform/Files.h"

namespace vorlane::app {

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
  setObjectName("MainForm");
  setWindowTitle("Vorlane");
  resize(1024, 720);

  PL_FormBase = new QWidget(this);
  PL_FormBase->setObjectName("PL_FormBase");
  setCentralWidget(PL_FormBase);
  new QVBoxLayout(PL_FormBase);

  LB_Status1 = new QLabel(this);
  LB_Status1->setObjectName("LB_Status1");
  statusBar()->addWidget(LB_Status1, 1);

  platform::MakeLogFolders();
}

TMainForm::~TMainForm() = default;

}  // namespace vorlane::app
