#pragma once

// `TFM_Barcode` ("Barcode"): one serial number per selected port before a run, typed or
// scanned into one input line (a scanner types the code and Enter). Created once at
// start; the run start (or the Barcode button) hands over the selected ports with
// GetDeviceList, shows the dialog modally and, when IsBarcodeInputFinished, copies the
// serial numbers with CopyBarcodeSerials into the run state's BarcodeSerials.
//
// Each Enter puts the line into the next empty row, or, when a port's "Update Port"
// entry is chosen, over that port's row. A serial number becomes the drive's identity
// (20 ASCII bytes) and the name of its PASS/FAIL marker file, so the line is refused,
// with a message and nothing changed, when it is empty or blank, longer than 20
// characters (a scanner's longer code is cut by the typing limit, so a cut line is
// refused rather than taken), holds a character that is not printable ASCII, or is
// already given to another port. Finish needs every row filled.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QDialog>

#include "production/run/RunState.h"

class QComboBox;
class QLineEdit;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace vorlane::production {

// The longest serial number the drive takes.
inline constexpr int kBarcodeMaxLength = 20;

// Why a line cannot be a port's serial number; empty when it can. others: the serial
// numbers of the other rows (the row the line would replace left out) with their row
// captions.
struct BarcodeRowText {
  std::string caption;
  std::string serial;
};
// The serial a drive gets from a barcode: the text without trailing blanks (the run start
// pads it to the identity's 20 bytes again).
std::string BarcodeDriveSerial(std::string_view text);
std::string CheckBarcodeText(const std::string& text, bool cutByTypingLimit,
                             const std::vector<BarcodeRowText>& others);

class TFM_Barcode final : public QDialog {
 public:
  // switchSlotCount: GetSwitchSlotCount(0) at the time of showing; 12 (the twelve-port
  // tester) numbers the rows from 1, anything else from 0.
  explicit TFM_Barcode(std::function<std::uint32_t()> switchSlotCount, QWidget* parent = nullptr);

  void GetDeviceList(std::uint32_t mask) { DeviceMask = mask; }
  std::uint32_t IsBarcodeInputFinished() const { return InputFinished; }
  // The twelve entries of 21 bytes: a finished port's serial number and zero bytes,
  // 21 blanks for a port without input.
  void CopyBarcodeSerials(BarcodeSerialTable& target) const { target = Serials; }
  // One port's serial number as given (empty for a port without input).
  std::string Serial(int port) const;

  void FormShow();
  void OptionInit();
  void UpdateStringToListView();
  void Button_InputFinishClick();
  void Button_CancelClick();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int RowCount() const;
  void SetRowSerial(int row, const std::string& serial);

  std::function<std::uint32_t()> switchSlotCount_;
  std::uint32_t slotCount_ = 0;  // as the rows were numbered
  std::uint32_t DeviceMask = 0;
  std::uint32_t NextRow = 0;
  std::uint32_t InputFinished = 0;
  BarcodeSerialTable Serials{};
  // A character was typed while the line was full: the line no longer holds the whole
  // code that was typed or scanned.
  bool inputCut_ = false;

  QLabel* Label_SN = nullptr;
  QLineEdit* Edit_BarcodeInput = nullptr;
  QComboBox* ComboBox_ChangeOption = nullptr;
  QTreeWidget* ListView_Barcode = nullptr;
  QPushButton* Button_InputFinish = nullptr;
  QPushButton* Button_Cancel = nullptr;
};

}  // namespace vorlane::production
