// A window that converts the files it is given into a folder, as a user's
// batch does, and runs until it is killed: what a program that dies in the
// middle of a batch leaves behind.
//   app_batch_child PROGRAM_FOLDER OUTPUT_FOLDER FILE...
#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "MainWindow.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setOrganizationName("Tessaly");
  const QStringList arguments = QApplication::arguments();
  if (arguments.size() < 4) {
    std::fputs("usage: app_batch_child PROGRAM_FOLDER OUTPUT_FOLDER FILE...\n", stderr);
    return 2;
  }
  TPlatformServices services = DefaultPlatformServices();
  services.ProgramFolder = arguments[1];
  const QString output = arguments[2];
  services.BrowseForFolder = [output](QWidget*, const QString&, const QString&) { return output; };
  // No one answers: a question is answered "No", a message taken as read.
  services.MessageBox = [](QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                           QMessageBox::StandardButtons buttons) {
    std::fprintf(stderr, "message: %s\n", text.toLocal8Bit().constData());
    return buttons.testFlag(QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok;
  };
  std::unique_ptr<TForm1> form = TForm1::Create(services);
  if (!form) return 1;
  // Shown, as the program shows it: the first show applies the output format.
  form->show();
  form->findChild<QAbstractButton*>("ButtonBrowseForFolder")->click();
  form->AddFiles(arguments.mid(3));
  // The batch starts once every file's details are read.
  QTimer start;
  QObject::connect(&start, &QTimer::timeout, [&] {
    if (form->FilesBeingRead() > 0) return;
    start.stop();
    form->findChild<QAbstractButton*>("ButtonConvert")->click();
  });
  start.start(20);
  return QApplication::exec();
}
