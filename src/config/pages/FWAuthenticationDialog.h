#pragma once

// `TFM_FWAuthentication` ("FW Authentication"): the 32 firmware-authentication offsets of
// the selected configuration, [FWAuth] FWAuthenticationOffset1 to 32, each two hex
// digits without prefix. The run hides digest byte n-1 of the firmware package at
// offset n of its 256-byte authentication block, so the offsets must be distinct bytes:
// a later equal offset would overwrite an earlier digest byte. Created once at start,
// shown modally by the parameter page's "FW Authentication".
//
// Every show reads the 32 keys (default "0"). "Generate Random" proposes 32 distinct
// bytes. Save refuses equal offsets and texts that are no byte, and otherwise writes the
// 32 texts unchanged as one replacement of the file; the record keeps the offsets of the
// last configuration load until the configuration is loaded again. The close box
// writes nothing.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <QDialog>

#include "config/pages/SettingsDialogSupport.h"

class QLineEdit;
class QPushButton;

namespace vorlane::config {

inline constexpr int kAuthenticationOffsetCount = 32;
using AuthenticationOffsetTexts = std::array<std::string, kAuthenticationOffsetCount>;

// 32 distinct bytes for the offsets (the image layer's shuffle, range 256, count 32).
using AuthenticationOffsetProposal = std::function<std::array<std::uint8_t, kAuthenticationOffsetCount>()>;

// Why the offsets cannot be saved; nothing when they can. First, box n against boxes 1
// to n-1 by the first two characters of each read as a hex pair (a missing character
// counts 0; letters in either case): "Offset %d and %d is the same, please modify it!"
// (n, then the earlier m). Then each text must be a hexadecimal byte as the
// configuration load reads it (hex digits only, value 00 to FF), and the values so read
// must be distinct too, with the same message.
std::optional<std::string> CheckAuthenticationOffsets(const AuthenticationOffsetTexts& texts);

class TFM_FWAuthentication final : public QDialog {
 public:
  TFM_FWAuthentication(ConfigurationName configurationName, AuthenticationOffsetProposal propose,
                       QWidget* parent = nullptr);

  const std::filesystem::path& ConfigIniPath() const { return configIniPath_; }

  void ShowFWAuthSettingFromIniFile(const std::filesystem::path& path);
  void Button_GenRandomClick();
  void Button_SaveAuthenticationClick();

  AuthenticationOffsetTexts OffsetTexts() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();

  ConfigurationName configurationName_;
  AuthenticationOffsetProposal propose_;
  std::filesystem::path configIniPath_;
  std::array<QLineEdit*, kAuthenticationOffsetCount> edits_{};  // Edit_Offset1 .. Edit_Offset32
  QPushButton* Button_SaveAuthentication = nullptr;
  QPushButton* Button_GenRandom = nullptr;
};

}  // namespace vorlane::config
