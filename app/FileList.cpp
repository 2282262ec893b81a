// The file list: adding probed files, removing, clearing, checking.
#include <QApplication>
#include <QLocale>
#include <QTableWidget>
#include <QTime>
#include <exception>

#include "BatchRules.h"
#include "MainWindow.h"
#include "MediaRow.h"
#include "TracksDialog.h"
#include "WindowTexts.h"

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

// What the "Progress" cell keeps of a row's result besides its text.
constexpr int ReasonRole = Qt::UserRole;        // why it failed
constexpr int LogLinesRole = Qt::UserRole + 1;  // the last log lines of its task
constexpr int KeptLogLines = 6;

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
    if (QTableWidgetItem* item = FListView1->item(row, lcProgress)) {
      item->setToolTip(QString());
      item->setData(ReasonRole, QVariant());
      item->setData(LogLinesRole, QVariant());
    }
    if (QTableWidgetItem* item = FListView1->item(row, lcOutput)) item->setToolTip(QString());
  }
}

void TForm1::MarkRow(int row, const QString& result, const QString& reason, const std::string& written) {
  if (row < 0 || row >= FListView1->rowCount()) return;
  SetCellText(row, lcProgress, result);
  const QString file = CellText(row, lcFileName);
  if (result == "Fail") {
    ++FFailCount;
    FListView1->item(row, lcProgress)->setData(ReasonRole, reason);
    AddLogEntry(row, "Fail: " + reason);
    FBatchLog.Note(file.toStdString(), "Fail: " + reason.toStdString());
  } else {
    ++(result == "Done" ? FDoneCount : FAbortCount);
    const QString note = written.empty() ? result + ": nothing was written" : result + ": written " + Text(written);
    AddLogEntry(row, note);
    FBatchLog.Note(file.toStdString(), note.toStdString());
  }
  // The name the output really got: a "-N" one when its name was taken.
  if (QTableWidgetItem* output = FListView1->item(row, lcOutput)) output->setToolTip(Text(written));
  ShowRowReason(row);
}

void TForm1::ShowRowReason(int row) {
  QTableWidgetItem* item = FListView1->item(row, lcProgress);
  if (!item || (item->text() != "Fail" && item->text() != "Error")) return;
  QString tip = item->data(ReasonRole).toString();
  const QStringList lines = item->data(LogLinesRole).toStringList();
  if (!lines.isEmpty()) tip += "\n\nLast log lines:\n" + lines.join('\n');
  item->setToolTip(tip);
}

void TForm1::AddLogEntry(int row, const QString& text) {
  const QString stamped = QTime::currentTime().toString("HH:mm:ss") + "  " + text;
  FLogEntries.push_back({row >= 0 ? CellText(row, lcFileName) : QString(), stamped});
  if (FFormLog && FFormLog->isVisible()) FFormLog->SetEntries(FLogEntries);
}

void TForm1::LogLine(TLogLevel level, const std::string& message) {
  if (!FCollectingLog) return;
  const int row = FCurrentItem >= 0 && FCurrentItem < FListView1->rowCount() ? FCurrentItem : -1;
  FBatchLog.Write(level, row >= 0 ? CellText(row, lcFileName).toStdString() : std::string(), message);
  QString text = Text(message).trimmed();
  text.replace('\n', ' ');
  if (text.isEmpty()) return;
  AddLogEntry(row, text);
  if (QTableWidgetItem* item = row >= 0 ? FListView1->item(row, lcProgress) : nullptr) {
    QStringList lines = item->data(LogLinesRole).toStringList();
    lines << text;
    while (lines.size() > KeptLogLines) lines.removeFirst();
    item->setData(LogLinesRole, lines);
    ShowRowReason(row);
  }
}

void TForm1::ButtonAddFileClick() {
  AddFilesWith([this] {
    QStringList filters;
    for (const std::string& filter : DialogNameFilters(OpenDialogFilter())) filters << Text(filter);
    filters << ExtraDialogNameFilters();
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
    // The last batch's lines stay in its log; its rows no longer take any.
    FCollectingLog = false;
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
  const std::string problem = InputFileProblem(fileName.toStdString());
  const QString reason = Text(!problem.empty() ? problem : NotMediaMessage(media));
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
  if (!media.Probed) {
    FListView1->item(row, lcProgress)->setData(ReasonRole, reason);
    ShowRowReason(row);
  } else {
    FListView1->item(row, lcFileName)->setToolTip(TFormTracks::Summary(media));
  }
}

void TForm1::DeleteSelectedItem1Click() {
  // During a batch the rows still to come must keep their places (the key
  // reaches this while the button is off).
  if (FAddingFiles || BatchRunning()) return;
  FCollectingLog = false;
  const QList<QTableWidgetSelectionRange> ranges = FListView1->selectedRanges();
  for (auto range = ranges.rbegin(); range != ranges.rend(); ++range)
    for (int row = range->bottomRow(); row >= range->topRow(); --row) FListView1->removeRow(row);
}

void TForm1::ClearAllItems1Click() {
  if (FAddingFiles || FConverting) return;
  ClearTaskList();
  FCollectingLog = false;
  FListView1->setRowCount(0);
}

void TForm1::SetAllChecks(bool checked) {
  for (int row = 0; row < FListView1->rowCount(); ++row)
    if (QTableWidgetItem* item = FListView1->item(row, lcFileName))
      item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}
