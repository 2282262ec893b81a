// kestrova: the batch converter's window. Files named on the command line
// (as the desktop entry passes them) join the list once the window is up.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "MainWindow.h"

namespace {

constexpr int kExitUsage = 2;

const char* const kUsage =
    "Usage: kestrova [OPTION]... [FILE]...\n"
    "Opens the Kestrova window; each FILE joins its file list.\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "      --version  print the program's version and exit\n"
    "  --             every argument after this is a FILE, even one starting with -\n"
    "\n"
    "The toolkit's own options (for example -platform or -style) are taken as well.\n"
    "The command line converter without a window is kestrova-cli.\n";

// The program's own options are answered before the toolkit starts, so that
// --help and --version work without a display.
int OwnOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("kestrova " KESTROVA_VERSION);
      return 0;
    }
  }
  return -1;
}

// The arguments left once the toolkit has taken its own: the files, or an
// unknown option.
bool FilesOfArguments(const QStringList& arguments, QStringList& files) {
  bool optionsEnded = false;
  for (const QString& argument : arguments) {
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && argument.startsWith('-') && argument != "-") {
      std::fprintf(stderr, "kestrova: unknown option '%s'\nRun with --help for more information.\n",
                   argument.toLocal8Bit().constData());
      return false;
    } else {
      files << argument;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = OwnOption(argc, argv); status >= 0) return status;

  QApplication application(argc, argv);
  // The title of the application. No display name: the platform would add it
  // to every caption ("Information — Kestrova"), and captions are exact texts.
  QApplication::setApplicationName("Kestrova");
  QApplication::setApplicationVersion(KESTROVA_VERSION);
  QApplication::setOrganizationName("Tessaly");
  QApplication::setDesktopFileName("kestrova");

  QStringList files;
  if (!FilesOfArguments(QApplication::arguments().mid(1), files)) return kExitUsage;

  std::unique_ptr<TForm1> form = TForm1::Create(DefaultPlatformServices());
  if (!form) return 1;
  form->WatchStopSignals();
  form->show();
  if (!files.isEmpty()) QTimer::singleShot(0, form.get(), [&form, files] { form->AddFiles(files); });
  return QApplication::exec();
}
