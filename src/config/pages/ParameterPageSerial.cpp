// The serial-number boxes of the parameter page kept in line with the mask.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "config/SerialNumberMask.h"
#include "config/pages/ParameterPage.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/TextParsing.h"
#include "platform/gui/ToolkitEvents.h"

namespace vorlane::config {
namespace {

constexpr int kSerialTextMax = 20;
// Entry 0 of ComboBox_SNLength means 10 characters, entry 1 means 11, and so on.
constexpr int kShortestSerial = 10;

std::string Latin1(const QString& text, int max) { return text.left(max).toLatin1().toStdString(); }
QString Shown(const std::string& text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// Fits the begin and end serials to the mask. The length, window, date switch and letters come
// from the record, so a rule that changes one of these has to store it before calling this.
void ParameterPage::UpdateSNFromMask() {
  const ConfigRecord& r = record_;
  const std::string begin = Latin1(Edit("EDT_SNStart")->text(), kSerialTextMax);
  const std::string mask = Latin1(Edit("EDT_SNMask")->text(), kSerialTextMax);
  SerialMaskInput in;
  in.mask = mask;
  in.length = r.SerialLength;
  // The window comes from the record's texts, not from the boxes.
  in.windowStart = platform::ParseDecimal(r.MaskStartPos, 2);
  in.windowEnd = platform::ParseDecimal(r.MaskEndPos, 2);
  in.dateMask = r.EnableAutoDateMask != 0;
  in.hexLetters = r.HexChar;
  in.sn16 = settings_.SN16 != 0;
  // Read once for both serials, so the begin and the end cannot carry different dates when the
  // clock moves on between them.
  const platform::SystemTime now = platform::LocalTimeNow();

  in.fill = '0';
  const std::string newBegin = UpdateMaskSerialNumber(begin, in, now);
  Edit("EDT_SNStart")->setText(Shown(newBegin));
  Edit("EDT_SNMask")->setText(Shown(mask));
  // The begin serial was filled with the lowest digit, the end gets the highest: F with SN16 set,
  // otherwise 9. Both calls share one input, so this must wait until the begin is computed.
  in.fill = in.sn16 ? 'F' : '9';
  const std::string end = Latin1(Edit("EDT_SNEnd")->text(), kSerialTextMax);
  Edit("EDT_SNEnd")->setText(Shown(UpdateMaskSerialNumber(end, in, now)));
}

void ParameterPage::ComboBox_SNLengthChange() {
  QComboBox* rule = Combo("CMB_UpdateSN");
  const int ruleIndex = rule->currentIndex();
  // Stored before the mask text is set further down, because recomputing the serials reads the
  // length from the record.
  record_.SerialLength = Combo("ComboBox_SNLength")->currentIndex() + kShortestSerial;
  const int length = record_.SerialLength;
  ResetSNRelatedEdit(length);
  if (rule->count() > 0) rule->setItemText(0, QString::number(length) + " Bytes");
  QString mask = Edit("EDT_SNMask")->text();
  if (length >= 0) {
    // Makes the mask exactly as long as the serial: "AB" at length 10 gets eight '#' added, and a
    // longer mask loses its tail.
    if (mask.size() < length) mask += QString(length - mask.size(), QLatin1Char('#'));
    mask.truncate(length);
  }
  Edit("EDT_SNMask")->setText(mask);  // its change rule recomputes the serials
  // Puts back the update rule chosen at the start, so changing the length does not change the
  // rule.
  platform::SelectIndex(rule, ruleIndex);
}

void ParameterPage::ResetSNRelatedEdit(int length) {
  for (const char* name : {"Label_BeginSNLen", "Label_EndSNLen", "Label_SNMaskLen"})
    Label(name)->setText(QString::number(length));
  for (const char* name : {"EDT_SNStart", "EDT_SNEnd", "EDT_SNMask"}) platform::SetMaxTypedLength(Edit(name), length);
}

void ParameterPage::CheckBox_AutoDateMaskClick() {
  const bool ticked = Check("CheckBox_AutoDateMask")->isChecked();
  // The record comes first, since UpdateSNFromMask looks at the record's flag and not at the box.
  record_.EnableAutoDateMask = ticked ? 1 : 0;
  for (const char* name : {"Edit_MaskStartPos", "Edit_MaskEndPos", "Edit_HexChar"}) Enable(name, ticked);
  UpdateSNFromMask();
}

void ParameterPage::Edit_HexCharChange() {
  record_.HexChar = Latin1(Edit("Edit_HexChar")->text(), 3);
  UpdateSNFromMask();
}

void ParameterPage::EDT_SNEndExit() { UpdateSNFromMask(); }

bool ParameterPage::CheckSNOverFlow() {
  // Compares the full texts of the boxes, without the cut to 20 characters made when the serials
  // are computed.
  const std::string begin = Edit("EDT_SNStart")->text().toLatin1().toStdString();
  const std::string end = Edit("EDT_SNEnd")->text().toLatin1().toStdString();
  if (SerialRangeInOrder(begin, end, record_.SerialLength)) return true;
  platform::ShowWarning(kSerialOverflowWarning);
  return false;
}

}  // namespace vorlane::config
