#pragma once

// The window font of the station. The pages place their controls at fixed pixel positions
// and sizes; every caption fits its control in this font (a window test measures them).
// The family is a metric-compatible sans serif that scripts/setup.sh installs from Debian
// (fonts-liberation2), so a fresh machine draws the same widths as the test.

#include <QFont>

namespace vorlane::platform {

inline constexpr const char* kStationFontFamily = "Liberation Sans";
inline constexpr int kStationFontPixels = 11;

QFont StationFont();
// Makes the station font the application's font: every window, the dialogs included.
void UseStationFont();

}  // namespace vorlane::platform
