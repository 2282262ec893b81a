// The file list: adding probed files, removing, clearing, checking.
#include <QApplication>
#include <QLocale>
#include <QTableWidget>
#include <exception>

#include "BatchRules.h"
#include "MediaRow.h"
#include "MainWindow.h"

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QString TForm1::CellText(int row, TListColumn column) const {
  const QTableWidgetItem* item = FListView1->item(row, column);
  return item ? item->text() : QString();
}

void TForm1::SetCellText(int row, TListColumn column, const QString& text) {
  if (QTableWidgetItem* item = FListView1->item(row, column)) item->setText(text);
}

bool TForm1::RowChecked(int row) const {
  const QTableWidgetItem* item = FListView1->item(row, lcFileName);
  return item && item->checkState() == Qt::Checked;
}

void TForm1::EmptyProgressTexts() {
  for (int row = 0; row < FListView1->rowCount(); ++row) {
    SetCellText(row, lcProgress, QString());
    SetCellText(row, lcFrames, QString());
    if (QTableWidgetItem* item = FListView1->item(row, lcProgress)) item->setToolTip(QString());
  }
}

void TForm1::ButtonAddFileClick() {
  AddFilesWith([this] {
    QStringList filters;
    for (const std::string& filter : DialogNameFilters(OpenDialogFilter())) filters << Text(filter);
    return FServices.OpenFiles(this, filters);
  });
}

void TForm1::AddFiles(const QStringList& files) {
  // Dropped files do not pass the switched-off button: between two rows of a
  // batch they would empty the results and shift the rows still to come.
  if (BatchRunning()) return;
  AddFilesWith([files] { return files; });
}

void TForm1::AddFilesWith(std::function<QStringList()> chooseFiles) {
  if (FConverting) return;
  try {
    ClearTaskList();
    EmptyProgressTexts();
    FAddingFiles = true;
    // A second start while the first still runs does nothing.
    if (!FBMDThread1.Runs()) FBMDThread1.OnStart = [this, chooseFiles] { AddFilesToList(chooseFiles); };
    FBMDThread1.Start();
  } catch (const std::exception&) {
    // adding files shows no errors
  }
  FAddingFiles = FBMDThread1.Runs();
}

void TForm1::AddFilesToList(const std::function<QStringList()>& chooseFiles) {
  const QStringList files = chooseFiles();
  try {
    for (const QString& file : files) {
      AddFileRow(file);
      FListView1->scrollToItem(FListView1->item(FListView1->rowCount() - 1, lcFileName));
      // Probing many files must not freeze the window.
      QApplication::processEvents();
    }
  } catch (const std::exception&) {
    // e.g. the libraries are gone: the rows added so far stay
  }
  FAddingFiles = false;
}

void TForm1::AddFileRow(const QString& fileName) {
  // Probe first: a missing library throws before a half-made row exists.
  const TMediaRow media = ProbeMediaRow(FVOZEV->Probe(), fileName.toStdString());
  QString cells[lcCount];
  cells[lcFileName] = fileName;
  if (media.Probed) {
    cells[lcVideoSize] = Text(media.VideoSize);
    cells[lcFrameRate] = Text(media.FrameRate).replace('.', QLocale().decimalPoint());
    cells[lcDuration] = Text(media.Duration);
    cells[lcOutput] = Text(FProfiles->OutputFileType());
  } else {
    cells[lcProgress] = "Error";
  }
  const int row = FListView1->rowCount();
  FListView1->insertRow(row);
  for (int column = 0; column < lcCount; ++column) {
    auto* item = new QTableWidgetItem(cells[column]);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (column == lcFileName) {
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(Qt::Checked);
    } else {
      item->setTextAlignment(Qt::AlignCenter);
    }
    FListView1->setItem(row, column, item);
  }
}

void TForm1::DeleteSelectedItem1Click() {
  if (FAddingFiles) return;
  const QList<QTableWidgetSelectionRange> ranges = FListView1->selectedRanges();
  for (auto range = ranges.rbegin(); range != ranges.rend(); ++range)
    for (int row = range->bottomRow(); row >= range->topRow(); --row) FListView1->removeRow(row);
}

void TForm1::ClearAllItems1Click() {
  if (FAddingFiles || FConverting) return;
  ClearTaskList();
  FListView1->setRowCount(0);
}

void TForm1::SetAllChecks(bool checked) {
  for (int row = 0; row < FListView1->rowCount(); ++row)
    if (QTableWidgetItem* item = FListView1->item(row, lcFileName))
      item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}
