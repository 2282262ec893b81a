// kestrova-grab FILE.png [WINDOW]: saves what the X display shows of WINDOW
// (an X window id, decimal or 0x hex; default the whole screen) as a PNG.
// The screenshot script uses it, so that taking pictures needs no image tools.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: kestrova-grab FILE.png [WINDOW]\n");
    return 2;
  }
  bool ok = true;
  const WId window = argc == 3 ? QString(argv[2]).toULongLong(&ok, 0) : 0;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!ok || !screen) {
    std::fprintf(stderr, "kestrova-grab: no screen or no window %s\n", argc == 3 ? argv[2] : "");
    return 1;
  }
  const QPixmap picture = screen->grabWindow(window);
  if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "kestrova-grab: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
