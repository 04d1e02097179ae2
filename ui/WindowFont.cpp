#include "ui/WindowFont.h"

#include <QString>
#include <QStringList>

namespace tv {

QFont WindowFont() {
  // Asked for Arial alone, fontconfig replaces a missing Arial with whatever
  // its configuration prefers, often a wider family such as DejaVu Sans. With
  // the list, Qt takes the first family installed and falls back to the
  // system's substitute only when none is.
  QFont font;
  font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
  font.setPixelSize(13);
  return font;
}

}  // namespace tv
