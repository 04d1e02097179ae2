// The window program.
#include <QApplication>

#include "ui/AppIcon.h"
#include "ui/U_Tallyvane2.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The desktop matches the window to its menu entry and shows its icon.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(tv::kAppId));
  QApplication::setWindowIcon(tv::ApplicationIcon());
  tv::TForm1 Form1;
  Form1.show();
  // The main window starts as the focused one, also without a window manager
  // to hand it the focus; its first activation loads the saved values.
  Form1.activateWindow();
  return app.exec();
}
