// The window program.
#include <QApplication>
#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "ui/AppIcon.h"
#include "ui/U_Tallyvane2.h"

namespace {

// Qt's messages while the application connects to its platform, held back:
// when no platform can be started, Qt's several lines and its abort give way
// to one line and exit status 1. Once started, the held messages are passed on.
struct HeldMessage {
  QtMsgType type;
  QByteArray category;
  QString text;
};
std::mutex heldMutex;
std::vector<HeldMessage> held;
QtMessageHandler passOn = nullptr;

QString NoDisplay(const QString& name) {
  if (name.isEmpty()) return QStringLiteral("no display found (DISPLAY and WAYLAND_DISPLAY are not set)");
  return QStringLiteral("no display found (cannot connect to %1)").arg(name);
}

QString StartFailure(const QString& fatal) {
  // The X11 plugin's and the Wayland plugin's words for a display that is not
  // there; the X11 one names the display it tried (-display or DISPLAY).
  const QLatin1String x11("connect to display");
  for (const HeldMessage& m : held) {
    const qsizetype at = m.text.indexOf(x11, 0, Qt::CaseInsensitive);
    if (at >= 0) return NoDisplay(m.text.mid(at + x11.size()).trimmed());
    if (m.text.contains(QLatin1String("wl_display"))) return NoDisplay(qEnvironmentVariable("WAYLAND_DISPLAY"));
  }
  // Another reason, such as a platform plugin that is not installed: Qt's own
  // first word on it.
  for (const HeldMessage& m : held)
    if (m.category.startsWith("qt.qpa")) return QStringLiteral("cannot open the window: ") + m.text.trimmed();
  return QStringLiteral("cannot open the window: ") + fatal.section(QLatin1Char('\n'), 0, 0).trimmed();
}

void HoldStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  const std::lock_guard lock(heldMutex);
  if (type != QtFatalMsg) {
    held.push_back({type, QByteArray(context.category ? context.category : ""), text});
    return;
  }
  const QByteArray line = QStringLiteral("Tallyvane2: %1\n").arg(StartFailure(text)).toLocal8Bit();
  std::fputs(line.constData(), stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

void PassOnHeldMessages() {
  qInstallMessageHandler(passOn);
  const std::lock_guard lock(heldMutex);
  for (const HeldMessage& m : held) {
    const QMessageLogContext context(nullptr, 0, nullptr, m.category.isEmpty() ? "default" : m.category.constData());
    passOn(m.type, context, m.text);
  }
  held.clear();
}

}  // namespace

int main(int argc, char** argv) {
  passOn = qInstallMessageHandler(HoldStartMessage);
  QApplication app(argc, argv);
  PassOnHeldMessages();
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
