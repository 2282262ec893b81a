// kestrova: the batch converter's window. Files named on the command line
// (as the desktop entry passes them) join the list once the window is up.
#include <QApplication>
#include <QTimer>

#include "MainWindow.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // The title of the application. No display name: the platform would add it
  // to every caption ("Information — Kestrova"), and captions are exact texts.
  QApplication::setApplicationName("Kestrova");
  QApplication::setOrganizationName("Tessaly");
  QApplication::setDesktopFileName("kestrova");

  std::unique_ptr<TForm1> form = TForm1::Create(DefaultPlatformServices());
  if (!form) return 1;
  form->show();
  const QStringList files = QApplication::arguments().mid(1);
  if (!files.isEmpty()) QTimer::singleShot(0, form.get(), [&form, files] { form->AddFiles(files); });
  return QApplication::exec();
}
