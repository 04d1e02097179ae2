// The window program.
#include <QApplication>

#include "ui/U_Tallyvane2.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  tv::TForm1 Form1;
  Form1.show();
  return app.exec();
}
