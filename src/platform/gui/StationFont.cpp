#include "platform/gui/StationFont.h"

#include <QApplication>

namespace vorlane::platform {

QFont StationFont() {
  QFont font(QString::fromLatin1(kStationFontFamily));
  font.setPixelSize(kStationFontPixels);
  // Where the family is missing (a machine set up by hand), a sans serif stands in.
  font.setStyleHint(QFont::SansSerif);
  return font;
}

void UseStationFont() { QApplication::setFont(StationFont()); }

}  // namespace vorlane::platform
