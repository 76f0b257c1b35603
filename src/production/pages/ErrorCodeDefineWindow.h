#pragma once

// `TFM_ErrorCodeDefine` ("Error Code Define"): the operator's reference of the three
// error-code classes, opened modally from the main window's MI_ErrorCodeDefine. A
// picture explains how a result text is built; each of the three buttons lists all 256
// values of one class with the description of every defined code. It reads no run data
// and has no show handler: a list filled earlier stays when the window is opened again.

#include <QDialog>

#include "production/results/ResultTexts.h"

class QLineEdit;
class QTreeWidget;

namespace vorlane::production {

class TFM_ErrorCodeDefine final : public QDialog {
 public:
  explicit TFM_ErrorCodeDefine(QWidget* parent = nullptr);

  void Button_ShowMajorErrorCodeClick() { ShowCodeClass(CodeClass::MajorProcedure); }
  void Button_ShowSubErrorCodeClick() { ShowCodeClass(CodeClass::SubError); }
  void Button_ShowDLLAPIClick() { ShowCodeClass(CodeClass::DllApi); }
  void ErrorCodeDefineFormUIClear();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ShowCodeClass(CodeClass codeClass);

  QLineEdit* Edit_ErrorCodeClass = nullptr;
  QTreeWidget* ListView_ErrorCodeDefine = nullptr;
};

}  // namespace vorlane::production
