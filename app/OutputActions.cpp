// Opening what the window names: a row's converted file (play it, show its
// folder, copy its path), the help page, the output folder and the maker's
// addresses. When the desktop has no program for it, a message says what
// could not be opened and where it is.
#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>

#include "MainWindow.h"

QString TForm1::WrittenOutput(int row) const {
  const QTableWidgetItem* item = row >= 0 ? FListView1->item(row, lcFileName) : nullptr;
  return item ? item->data(rrWritten).toString() : QString();
}

void TForm1::PlayOutput(int row) {
  const QString output = WrittenOutput(row);
  if (output.isEmpty()) return;
  if (!QFileInfo::exists(output)) {
    Message("The output \"" + output + "\" is not there any more.");
    return;
  }
  if (!FServices.OpenUrl(QUrl::fromLocalFile(output)))
    Message("The output \"" + output + "\" could not be played: no program to play it is set up.");
}

void TForm1::ShowOutputInFolder(int row) {
  const QString output = WrittenOutput(row);
  if (output.isEmpty()) return;
  OpenFolder(QFileInfo(output).absolutePath());
}

void TForm1::CopyOutputPath(int row) {
  const QString output = WrittenOutput(row);
  if (!output.isEmpty()) QGuiApplication::clipboard()->setText(output);
}

void TForm1::OpenFolder(const QString& folder) {
  if (!QDir(folder).exists() || !FServices.OpenUrl(QUrl::fromLocalFile(folder)))
    Message("The output folder \"" + folder + "\" could not be opened.");
}

bool TForm1::OpenAddress(const QUrl& address) {
  if (FServices.OpenUrl(address)) return true;
  Message("\"" + address.toString() + "\" could not be opened: no program for it is set up.");
  return false;
}

void TForm1::OpenHelpFile1Click() {
  const QString help = HelpFile();
  if (!QFileInfo::exists(help) || !FServices.OpenUrl(QUrl::fromLocalFile(help)))
    Message("The help file " + help + " could not be opened.");
}

void TForm1::OpenOutputFolder1Click() {
  const QString folder = FEditOutputFolder->text().trimmed();
  if (folder.isEmpty()) {
    Message("Please select an output folder!");
    return;
  }
  OpenFolder(folder);
}

void TForm1::ShowListPopup(const QPoint& at) {
  if (!FPopupEnabled) return;
  // The row under the mouse, or the current one when the menu key opened it.
  const QModelIndex index = FListView1->indexAt(at);
  FPopupRow = index.isValid() ? index.row() : FListView1->currentRow();
  const bool written = !WrittenOutput(FPopupRow).isEmpty();
  for (const char* name : {"PlayOutput1", "ShowInFolder1", "CopyOutputPath1"})
    if (QAction* action = FPopupListView1->findChild<QAction*>(name)) action->setEnabled(written);
  FPopupListView1->popup(FListView1->viewport()->mapToGlobal(at));
}
