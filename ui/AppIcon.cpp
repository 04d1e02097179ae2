/*
 * Registers eight PNG sizes, 16 to 256 pixels, as the fallback of the icon theme lookup.
 */
#include "ui/AppIcon.h"

#include <QString>

namespace tv {

QIcon ApplicationIcon() {
  QIcon bundled;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
    bundled.addFile(QStringLiteral(":/icons/org.example.tallyvane-%1.png").arg(size), QSize(size, size));
  return QIcon::fromTheme(QString::fromLatin1(kAppId), bundled);
}

}  // namespace tv
