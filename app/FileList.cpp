// The file list: adding probed files, removing, clearing, checking.
#include <QApplication>
#include <QLocale>
#include <QTableWidget>
#include <QTime>
#include <algorithm>
#include <exception>
#include <vector>

#include "BatchRules.h"
#include "FailureReasons.h"
#include "MainWindow.h"
#include "MediaRow.h"
#include "TracksDialog.h"
#include "WindowTexts.h"

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

// The media cells of a row whose file is still being read.
const QString Pending = QString::fromUtf8("\u2026");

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

void TForm1::ResetRow(int row) {
  SetCellText(row, lcProgress, QString());
  SetCellText(row, lcFrames, QString());
  if (QTableWidgetItem* item = FListView1->item(row, lcProgress)) {
    item->setToolTip(QString());
    item->setIcon(QIcon());
    item->setData(rrReason, QVariant());
    item->setData(rrLogLines, QVariant());
  }
  if (QTableWidgetItem* item = FListView1->item(row, lcOutput)) item->setToolTip(QString());
  if (QTableWidgetItem* item = FListView1->item(row, lcFileName)) item->setData(rrWritten, QVariant());
}

void TForm1::MarkRow(int row, const QString& result, const QString& reason, const std::string& written) {
  if (row < 0 || row >= FListView1->rowCount()) return;
  SetCellText(row, lcProgress, result);
  const QString file = CellText(row, lcFileName);
  if (result == "Fail") {
    ++FFailCount;
    FListView1->item(row, lcProgress)->setData(rrReason, reason);
    AddLogEntry(row, "Fail: " + reason);
    FBatchLog.Failure(file.toStdString(), "Fail: " + reason.toStdString());
  } else {
    ++(result == "Done" ? FDoneCount : FAbortCount);
    const QString note = written.empty() ? result + ": nothing was written" : result + ": written " + Text(written);
    AddLogEntry(row, note);
    FBatchLog.Note(file.toStdString(), note.toStdString());
  }
  // The name the output really got: a "-N" one when its name was taken.
  if (QTableWidgetItem* output = FListView1->item(row, lcOutput)) output->setToolTip(Text(written));
  FListView1->item(row, lcFileName)->setData(rrWritten, written.empty() ? QVariant() : QVariant(Text(written)));
  ShowRowReason(row);
}

void TForm1::ShowRowReason(int row) {
  QTableWidgetItem* item = FListView1->item(row, lcProgress);
  if (!item || (item->text() != "Fail" && item->text() != "Error")) return;
  QString reason = item->data(rrReason).toString();
  reason.remove('\r');
  const QStringList lines = item->data(rrLogLines).toStringList();
  std::vector<std::string> logged;
  for (const QString& line : lines) logged.push_back(line.toStdString());
  // The plain sentence first; what it was read from below it.
  QString tip = Text(ExplainFailure(reason.toStdString(), logged));
  QStringList details;
  if (!reason.isEmpty()) details << reason;
  details << lines;
  if (!details.isEmpty()) tip += "\n\nDetails:\n" + details.join('\n');
  item->setToolTip(tip);
}

void TForm1::AddLogEntry(int row, const QString& text) {
  const QString stamped = QTime::currentTime().toString("HH:mm:ss") + "  " + text;
  FLogEntries.push_back({row >= 0 ? CellText(row, lcFileName) : QString(), stamped});
  if (FFormLog && FFormLog->isVisible()) FFormLog->SetEntries(FLogEntries);
}

void TForm1::LogLine(TLogLevel level, const std::string& message, bool ofTask) {
  if (!FCollectingLog) return;
  const int row = ofTask && FCurrentItem >= 0 && FCurrentItem < FListView1->rowCount() ? FCurrentItem : -1;
  FBatchLog.Write(level, row >= 0 ? CellText(row, lcFileName).toStdString() : std::string(), message);
  QString text = Text(message).trimmed();
  text.replace('\n', ' ');
  if (text.isEmpty()) return;
  AddLogEntry(row, text);
  if (QTableWidgetItem* item = row >= 0 ? FListView1->item(row, lcProgress) : nullptr) {
    QStringList lines = item->data(rrLogLines).toStringList();
    lines << text;
    while (lines.size() > static_cast<qsizetype>(RecentLogLines)) lines.removeFirst();
    item->setData(rrLogLines, lines);
    ShowRowReason(row);
  }
}

void TForm1::ButtonAddFileClick() {
  AddFilesWith([this] {
    QStringList filters;
    for (const std::string& filter : DialogNameFilters(OpenDialogFilter())) filters << Text(filter);
    filters << ExtraDialogNameFilters();
    return FServices.OpenFiles(this, filters, AllMediaNameFilter());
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
  // The rows come at once; each file's details follow when they are read.
  for (const QString& file : files) AddFileRow(file);
  if (!files.isEmpty()) FListView1->scrollToItem(FListView1->item(FListView1->rowCount() - 1, lcFileName));
  FAddingFiles = false;
}

void TForm1::AddFileRow(const QString& fileName) {
  const int row = FListView1->rowCount();
  FListView1->insertRow(row);
  for (int column = 0; column < lcCount; ++column) {
    const bool media = column == lcVideoSize || column == lcFrameRate || column == lcDuration;
    auto* item = new QTableWidgetItem(column == lcFileName ? fileName : media ? Pending : QString());
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (column == lcFileName) {
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(Qt::Checked);
      // The column is narrow; the whole path is in the tooltip.
      item->setToolTip(fileName);
    } else {
      item->setTextAlignment(Qt::AlignCenter);
    }
    FListView1->setItem(row, column, item);
  }
  const uint64_t id = ++FProbeSerial;
  FProbing.insert(id, QPersistentModelIndex(FListView1->model()->index(row, lcFileName)));
  FProber->Add(id, fileName.toStdString());
}

void TForm1::FileProbed(const TFileProber::TResult& result) {
  const auto pending = FProbing.find(result.Id);
  if (pending == FProbing.end()) return;  // removed, cleared or stopped meanwhile
  const QPersistentModelIndex index = pending.value();
  FProbing.erase(pending);
  if (!index.isValid()) return;
  const int row = index.row();
  const TMediaRow& media = result.Media;
  if (result.Problem.empty() && media.Probed) {
    SetCellText(row, lcVideoSize, Text(media.VideoSize));
    SetCellText(row, lcFrameRate, Text(media.FrameRate).replace('.', QLocale().decimalPoint()));
    SetCellText(row, lcDuration, Text(media.Duration));
    SetCellText(row, lcOutput, Text(FProfiles->OutputFileType()));
    // The file's tracks show over its details.
    for (TListColumn column : {lcVideoSize, lcFrameRate, lcDuration})
      FListView1->item(row, column)->setToolTip(TFormTracks::Summary(media));
    return;
  }
  QStringList lines;
  for (const std::string& line : result.LogLines) lines << Text(line).trimmed();
  MarkUnread(row, Text(!result.Problem.empty() ? result.Problem : NotMediaMessage(media)), lines);
}

void TForm1::MarkUnread(int row, const QString& reason, const QStringList& logLines) {
  for (TListColumn column : {lcVideoSize, lcFrameRate, lcDuration, lcOutput}) SetCellText(row, column, QString());
  for (TListColumn column : {lcVideoSize, lcFrameRate, lcDuration}) FListView1->item(row, column)->setToolTip(QString());
  // A batch may have reached the row meanwhile: its mark stays.
  if (!CellText(row, lcProgress).isEmpty() || (FConverting && row == FCurrentItem)) return;
  SetCellText(row, lcProgress, "Error");
  FListView1->item(row, lcProgress)->setData(rrReason, reason);
  FListView1->item(row, lcProgress)->setData(rrLogLines, logLines);
  ShowRowReason(row);
}

void TForm1::StopProbing(bool markRows) {
  FProber->ForgetAll();
  if (markRows)
    for (auto pending = FProbing.cbegin(); pending != FProbing.cend(); ++pending)
      if (pending.value().isValid())
        MarkUnread(pending.value().row(),
                   CellText(pending.value().row(), lcFileName) + ": Stopped before its details were read");
  FProbing.clear();
}

void TForm1::ForgetRemovedRows() {
  for (auto pending = FProbing.begin(); pending != FProbing.end();) {
    if (pending.value().isValid()) {
      ++pending;
      continue;
    }
    FProber->Forget(pending.key());
    pending = FProbing.erase(pending);
  }
}

void TForm1::DeleteSelectedItem1Click() {
  // During a batch the rows still to come must keep their places (the key
  // reaches this while the button is off).
  if (FAddingFiles || BatchRunning()) return;
  FCollectingLog = false;
  // Every selected row, from the last up, so the positions still to go stay.
  std::vector<int> rows;
  for (const QModelIndex& index : FListView1->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.rbegin(), rows.rend());
  for (int row : rows) FListView1->removeRow(row);
  ForgetRemovedRows();
}

void TForm1::ClearAllItems1Click() {
  if (FAddingFiles || FConverting) return;
  ClearTaskList();
  StopProbing(false);
  FCollectingLog = false;
  FListView1->setRowCount(0);
}

void TForm1::SetAllChecks(bool checked) {
  for (int row = 0; row < FListView1->rowCount(); ++row)
    if (QTableWidgetItem* item = FListView1->item(row, lcFileName))
      item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}
