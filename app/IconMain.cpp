// kestrova-icon FOLDER SIZE...: writes FOLDER/SIZExSIZE/apps/kestrova.png for
// each size, for the desktop's icon theme.
#include <QDir>
#include <QGuiApplication>
#include <cstdio>

#include "KestrovaIcon.h"

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  // Fewer than a folder and one size: usage on stderr, exit code 2.
  if (argc < 3) {
    std::fprintf(stderr, "usage: kestrova-icon FOLDER SIZE...\n");
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    // Text that is no number gives 0, which the check below refuses.
    const int size = QString(argv[i]).toInt();
    const QString folder = QString("%1/%2x%2/apps").arg(argv[1]).arg(size);
    const QString file = folder + "/kestrova.png";
    // The first failing size ends the run with code 1; files written for earlier sizes stay.
    if (size <= 0 || !QDir().mkpath(folder) || !PaintKestrovaIcon(size).save(file, "PNG")) {
      std::fprintf(stderr, "kestrova-icon: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
