/*
 * Shows, proposes, checks and saves the authentication offsets of one configuration. Each show
 * works out the configuration's file path, keeps it and fills the edits from that file; Generate
 * Random only replaces the edit texts. Save takes the texts from the edits, passes them through
 * CheckAuthenticationOffsets and writes them to the kept path, so a show must come before a save.
 * The edits are the only working copy: arrays count from 0, while keys, labels and messages count
 * from 1.
 */
#include "config/pages/FWAuthenticationDialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/Messages.h"
#include "platform/Text.h"
#include "platform/TextParsing.h"
#include "platform/gui/ToolkitEvents.h"

namespace vorlane::config {
namespace {

constexpr const char* kSection = "FWAuth";
constexpr int kRows = 16;  // two columns of sixteen rows

// Used for both reading and writing, so the two cannot drift apart; n runs from 1.
std::string OffsetKey(int n) { return platform::Format("FWAuthenticationOffset%d", n); }

std::string SameMessage(int n, int m) { return platform::Format("Offset %d and %d is the same, please modify it!", n, m); }

// The value the configuration load gives a text, when it is a byte: hex digits only,
// leading zeros aside at most two.
std::optional<int> OffsetByte(std::string_view text) {
  // An empty text is refused here, since the loop would otherwise return 0 for it.
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (char c : text) {
    const int d = platform::HexDigitValue(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + d;
    // Testing after each digit also keeps the int from overflowing on long input. "00A5" passes as
    // 0xA5; "1FF" reaches 0x1FF at its third digit and is refused.
    if (value > 0xFF) return std::nullopt;
  }
  return value;
}

}  // namespace

// Two passes, because texts can clash in two ways. "1" and "10" differ as numbers but both give
// the pair 10, so the first pass refuses them. "0A5" and "A5" give the pairs 0A and A5, but both
// have the value A5, so the second pass does. Boxes all left at "0" are refused with offsets 2 and
// 1.
std::optional<std::string> CheckAuthenticationOffsets(const AuthenticationOffsetTexts& texts) {
  auto pair = [&](int i) {
    const std::string& t = texts[static_cast<std::size_t>(i)];
    return platform::HexPairToByte(t.size() > 0 ? t[0] : '\0', t.size() > 1 ? t[1] : '\0');
  };
  for (int n = 1; n < kAuthenticationOffsetCount; ++n)
    for (int m = 0; m < n; ++m)
      if (pair(n) == pair(m)) return SameMessage(n + 1, m + 1);

  std::array<int, kAuthenticationOffsetCount> values{};
  for (int n = 0; n < kAuthenticationOffsetCount; ++n) {
    const std::optional<int> value = OffsetByte(texts[static_cast<std::size_t>(n)]);
    if (!value)
      return platform::Format("Offset %d is not a hexadecimal byte (00 to FF), please modify it!", n + 1);
    values[static_cast<std::size_t>(n)] = *value;
    for (int m = 0; m < n; ++m)
      if (values[static_cast<std::size_t>(m)] == *value) return SameMessage(n + 1, m + 1);
  }
  return std::nullopt;
}

TFM_FWAuthentication::TFM_FWAuthentication(ConfigurationName configurationName, AuthenticationOffsetProposal propose,
                                           QWidget* parent)
    : QDialog(parent), configurationName_(std::move(configurationName)), propose_(std::move(propose)) {
  setObjectName("FM_FWAuthentication");
  setWindowTitle("FW Authentication");
  setFixedSize(420, 560);

  auto* offsets = new QGroupBox("Offset(hex)", this);
  offsets->setObjectName("GroupBox_Offset");
  offsets->setGeometry(8, 8, 260, 544);
  for (int n = 1; n <= kAuthenticationOffsetCount; ++n) {
    // Fills downwards: box 17 gets column 1, row 0 and so x 134, y 24; box 32 ends at y 528,
    // inside the group's height of 544.
    const int column = (n - 1) / kRows;
    const int row = (n - 1) % kRows;
    const int x = 8 + column * 126;
    const int y = 24 + row * 32;
    (new QLabel(QString::fromStdString(platform::Format("%d  0x", n)), offsets))->setGeometry(x, y, 48, 24);
    auto* edit = new QLineEdit(offsets);
    edit->setObjectName(QString::fromStdString(platform::Format("Edit_Offset%d", n)));
    edit->setGeometry(x + 52, y, 60, 24);
    // The group box owns the edit as its Qt parent; the array only points to it.
    edits_[static_cast<std::size_t>(n - 1)] = edit;
  }

  Button_SaveAuthentication = new QPushButton("Save", this);
  Button_SaveAuthentication->setObjectName("Button_SaveAuthentication");
  Button_SaveAuthentication->setGeometry(284, 16, 120, 36);
  QFont bold = Button_SaveAuthentication->font();
  bold.setBold(true);
  Button_SaveAuthentication->setFont(bold);

  auto* option = new QGroupBox("Option", this);
  option->setObjectName("GroupBox_Option");
  option->setGeometry(276, 64, 136, 70);
  Button_GenRandom = new QPushButton("Generate Random", option);
  Button_GenRandom->setObjectName("Button_GenRandom");
  Button_GenRandom->setGeometry(8, 26, 120, 32);
  // Push buttons in a QDialog are auto-default, so Enter in an edit could otherwise press Save or
  // replace the offsets.
  for (QPushButton* b : {Button_SaveAuthentication, Button_GenRandom}) b->setAutoDefault(false);

  platform::OnClick(static_cast<QAbstractButton*>(Button_SaveAuthentication),
                    [this] { Button_SaveAuthenticationClick(); });
  platform::OnClick(static_cast<QAbstractButton*>(Button_GenRandom), [this] { Button_GenRandomClick(); });
}

void TFM_FWAuthentication::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TFM_FWAuthentication::FormShow() {
  // The path is kept so that Save writes to the file whose offsets were shown, even if another
  // configuration has been selected since.
  configIniPath_ = SettingsConfigPath(configurationName_ ? configurationName_() : std::string());
  ShowFWAuthSettingFromIniFile(configIniPath_);
}

void TFM_FWAuthentication::ShowFWAuthSettingFromIniFile(const std::filesystem::path& path) {
  const ConfigKeyReader file(path);
  for (int n = 1; n <= kAuthenticationOffsetCount; ++n)
    edits_[static_cast<std::size_t>(n - 1)]->setText(QString::fromStdString(file.Text(kSection, OffsetKey(n), "0")));
}

// Does nothing without a proposal function. Two digits are always written, 10 as "0A", because the
// pair check would read a lone "A" as A0.
void TFM_FWAuthentication::Button_GenRandomClick() {
  if (!propose_) return;
  const std::array<std::uint8_t, kAuthenticationOffsetCount> values = propose_();
  for (std::size_t i = 0; i < values.size(); ++i)
    edits_[i]->setText(QString::fromStdString(platform::Format("%.2X", values[i])));
}

AuthenticationOffsetTexts TFM_FWAuthentication::OffsetTexts() const {
  AuthenticationOffsetTexts texts;
  for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = edits_[i]->text().toStdString();
  return texts;
}

// The texts are taken once, so what was checked is exactly what is written. After a refusal or a
// failed write the dialog stays open with the entries intact.
void TFM_FWAuthentication::Button_SaveAuthenticationClick() {
  const AuthenticationOffsetTexts texts = OffsetTexts();
  if (const std::optional<std::string> refusal = CheckAuthenticationOffsets(texts)) {
    platform::ShowError(*refusal);
    return;
  }
  const bool written = WriteConfigKeys(configIniPath_, [&](platform::IniFile& file) {
    for (int n = 1; n <= kAuthenticationOffsetCount; ++n)
      file.WriteString(kSection, OffsetKey(n), texts[static_cast<std::size_t>(n - 1)]);
  });
  if (written) accept();
}

}  // namespace vorlane::config
