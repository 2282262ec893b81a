// The dialogs and desktop services the program uses outside the tests.
#include "PlatformServices.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>

TPlatformServices DefaultPlatformServices() {
  TPlatformServices services;
  // The box lives on the stack; exec blocks until it is closed, and its int result is cast back to
  // the button pressed.
  services.MessageBox = [](QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
                           QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, caption, text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
  };
  services.OpenFiles = [](QWidget* parent, const QStringList& nameFilters, const QString& selectedFilter,
                          const QString& startFolder) {
    // An empty start folder leaves the start place to the dialog.
    QFileDialog dialog(parent, QString(), startFolder);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The descriptions already name their patterns; the dialog shows them as written.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setNameFilters(nameFilters);
    dialog.selectNameFilter(selectedFilter);
    dialog.setSizeGripEnabled(true);
    // Cancelling gives an empty list rather than a partial selection.
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
  };
  services.BrowseForFolder = [](QWidget* parent, const QString& headline, const QString& startFolder) {
    // Cancelling returns an empty string, as the header's contract says.
    return QFileDialog::getExistingDirectory(parent, headline, startFolder, QFileDialog::ShowDirsOnly);
  };
  services.OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  services.Quit = [](int status) { QCoreApplication::exit(status); };
  // The program folder is read once, when the services are built.
  services.ProgramFolder = QCoreApplication::applicationDirPath();
  return services;
}
