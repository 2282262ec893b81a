// kestrova-grab FILE.png [WINDOW | X,Y,WIDTH,HEIGHT]: saves what the X display
// shows of WINDOW (an X window id, decimal or 0x hex), or of a part of the
// screen (with the menus and tooltips over it), or of the whole screen, as a
// PNG. The screenshot script uses it, so that taking pictures needs no image
// tools.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QStringList>
#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: kestrova-grab FILE.png [WINDOW | X,Y,WIDTH,HEIGHT]\n");
    return 2;
  }
  bool ok = true;
  WId window = 0;
  int area[4] = {0, 0, -1, -1};
  if (argc == 3) {
    const QStringList parts = QString(argv[2]).split(',');
    if (parts.size() == 4) {
      for (int i = 0; i < 4 && ok; ++i) area[i] = parts[i].toInt(&ok);
    } else {
      window = QString(argv[2]).toULongLong(&ok, 0);
    }
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!ok || !screen) {
    std::fprintf(stderr, "kestrova-grab: no screen or no window %s\n", argc == 3 ? argv[2] : "");
    return 1;
  }
  const QPixmap picture = screen->grabWindow(window, area[0], area[1], area[2], area[3]);
  if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]), "PNG", 0)) {
    std::fprintf(stderr, "kestrova-grab: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
