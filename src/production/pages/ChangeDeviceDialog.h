#pragma once

// `TFM_MPFinishPopChangeDevice` ("Initial Device Finish"): shown modally at the end of a
// run when the station asks for new drives. Restart (or Enter) and Stop (or Escape)
// record the choice, start the main window's one-shot device-change timer and close;
// the timer then runs Stop or Restart once the run's finish handler has returned, so
// the next run never starts inside the one that is ending.
//
// The window has no close box, and a close by other means (the window manager) is
// refused: the run ends without Restart and Stop buttons while this dialog stands in for
// them, so the operator has to choose.

#include <cstdint>
#include <functional>

#include <QDialog>

class QPushButton;

namespace vorlane::production {

class TFM_MPFinishPopChangeDevice final : public QDialog {
 public:
  // startDeviceChangeTimer: enables the main window's one-shot TM_DeviceChangeDialog
  // (250 ms), whose tick asks IsChangeDeviceStop and runs BTN_StopClick when it is 1,
  // else BTN_RestartClick.
  explicit TFM_MPFinishPopChangeDevice(std::function<void()> startDeviceChangeTimer, QWidget* parent = nullptr);

  std::uint32_t IsChangeDeviceStop() const { return StopChosen; }
  std::uint32_t IsRestartChosen() const { return RestartChosen; }

  void FormShow();
  void Button_RestartClick();
  void StopClick();
  // Without a choice there is nothing to reject: the dialog stays.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Choose(bool stop);

  std::function<void()> startDeviceChangeTimer_;
  std::uint32_t RestartChosen = 0;
  std::uint32_t StopChosen = 0;
  bool choiceMade_ = false;
  QPushButton* Button_Restart = nullptr;
  QPushButton* Stop = nullptr;
};

}  // namespace vorlane::production
