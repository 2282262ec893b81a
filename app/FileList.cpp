// The file list: adding probed files, removing, clearing, checking.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <QStyle>
#include <QTableWidget>
#include <QTime>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <vector>

#include "BatchRules.h"
#include "FailureReasons.h"
#include "FileOutcome.h"
#include "MainWindow.h"
#include "MediaRow.h"
#include "SettingsStore.h"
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
    item->setData(rrDamage, QVariant());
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
  QTableWidgetItem* fileItem = FListView1->item(row, lcFileName);
  fileItem->setData(rrWritten, written.empty() ? QVariant() : QVariant(Text(written)));
  // A row taken up again after a stop: its whole output replaces the part a
  // stop left.
  if (result == "Done" && fileItem->data(rrStopped).isValid()) {
    const QString stopped = fileItem->data(rrStopped).toString();
    fileItem->setData(rrStopped, QVariant());
    if (stopped != Text(written) && QFile::remove(stopped)) {
      AddLogEntry(row, "Removed " + stopped + ", the stopped output this one replaces");
      FBatchLog.Note(file.toStdString(), "Removed " + stopped.toStdString() + ", the stopped output this one replaces");
    }
  }
  ShowRowReason(row);
  FBatchProgress.FileEnded(RowSeconds(row), row == FCurrentItem ? FRowProgress.Shown().CurrentMs / 1000.0 : 0);
  ShowWholeBatch();
  SaveList();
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
    if (const std::string damage = DamageSummary(message); !damage.empty())
      item->setData(rrDamage, Text(DamageNote(damage)));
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
    const QStringList files = FServices.OpenFiles(this, filters, AllMediaNameFilter(), LastAddFolder());
    if (!files.isEmpty()) RememberAddFolder(QFileInfo(files.first()).absolutePath());
    return files;
  });
}

void TForm1::AddFiles(const QStringList& files) {
  // Dropped files do not pass the switched-off button: between two rows of a
  // batch they would empty the results and shift the rows still to come.
  if (BatchRunning()) return;
  // A folder brings the media files in it and its subfolders.
  QStringList expanded;
  for (const QString& file : files) expanded << (QFileInfo(file).isDir() ? MediaFilesInFolder(file) : QStringList{file});
  AddFilesWith([expanded] { return expanded; });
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
  // A file already listed gets a row of its own again, as any file does;
  // the status bar says how many were there.
  QSet<QString> listed;
  for (int row = 0; row < FListView1->rowCount(); ++row) listed.insert(CellText(row, lcFileName));
  int already = 0;
  for (const QString& file : files) already += listed.contains(file);
  // The rows come at once; each file's details follow when they are read.
  for (const QString& file : files) AddFileRow(file);
  if (!files.isEmpty()) FListView1->scrollToItem(FListView1->item(FListView1->rowCount() - 1, lcFileName));
  if (already > 0)
    SetFittingText(FStatusBatch, {QString("%1 of the %2 files added %3 already in the list")
                                      .arg(already)
                                      .arg(files.size())
                                      .arg(already == 1 ? "was" : "were"),
                                  QString("%1 already listed").arg(already)});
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
    if (media.DurationMicroseconds > 0)
      FListView1->item(row, lcDuration)->setData(rrSeconds, media.DurationMicroseconds / 1e6);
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
  // No batch is left to take up.
  FResumable = false;
}

void TForm1::SetAllChecks(bool checked) {
  for (int row = 0; row < FListView1->rowCount(); ++row)
    if (QTableWidgetItem* item = FListView1->item(row, lcFileName))
      item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// ---- The list kept between runs ----------------------------------------------------

TSavedList TForm1::SavedList() const {
  TSavedList list;
  // Stopped, or running with rows still to come (the last row's own state
  // tells when it was running).
  list.Unfinished = FResumable || (BatchRunning() && !FBatchFinished);
  for (int row = 0; row < FListView1->rowCount(); ++row) {
    const QTableWidgetItem* file = FListView1->item(row, lcFileName);
    const QTableWidgetItem* progress = FListView1->item(row, lcProgress);
    if (!file || !progress) continue;
    TSavedRow saved;
    saved.File = file->text().toStdString();
    saved.Checked = file->checkState() == Qt::Checked;
    const QString state = progress->text();
    if (state == "Done" || state == "Fail" || state == "Abort" || state == "Error") {
      saved.State = state.toStdString();
      saved.Reason = progress->data(rrReason).toString().toStdString();
      if (state != "Fail" && state != "Error") saved.Note = progress->toolTip().toStdString();
      saved.Marked = !progress->icon().isNull();
    } else if (BatchRunning() && row == FCurrentItem) {
      saved.State = kConvertingState;
      saved.Partial = FCurrentPartial;
    }
    saved.Written = file->data(rrWritten).toString().toStdString();
    saved.Tracks = file->data(rrTrackChoice).toString().toStdString();
    saved.Stopped = file->data(rrStopped).toString().toStdString();
    list.Rows.push_back(std::move(saved));
  }
  return list;
}

void TForm1::SaveList() {
  if (FRestoring) return;
  FSaveListTimer->stop();
  const std::string path = BatchListPath();
  std::string error;
  // A list that cannot be kept costs only the next start's list; the
  // batch goes on.
  if (!path.empty() && !SaveBatchList(path, SavedList(), error) && FCollectingLog) FBatchLog.Note({}, error);
}

void TForm1::ListChanged() {
  if (!FRestoring) FSaveListTimer->start();
}

void TForm1::RestoreList() {
  const std::string path = BatchListPath();
  if (path.empty()) return;
  TSavedList list;
  std::string error;
  switch (LoadBatchList(path, list, error)) {
    case TListLoad::Missing: return;
    case TListLoad::Loaded: break;
    case TListLoad::Damaged: {
      // Nothing of it is taken: a list cut in half would pass for a whole one.
      const std::string aside = SetAsideBatchList(path);
      const QString text = aside.empty() ? "The kept file list could not be read and was removed: " + Text(error)
                                         : "The kept file list could not be read; it was set aside as " +
                                               Text(aside) + ": " + Text(error);
      SetFittingText(FStatusBatch, {text, "The kept file list could not be read"});
      return;
    }
  }
  // A row converting when the program died is stopped, its unfinished
  // hidden file removed.
  RecoverInterruptedRows(list);
  FRestoring = true;
  for (const TSavedRow& saved : list.Rows) {
    AddFileRow(Text(saved.File));
    const int row = FListView1->rowCount() - 1;
    QTableWidgetItem* file = FListView1->item(row, lcFileName);
    QTableWidgetItem* progress = FListView1->item(row, lcProgress);
    file->setCheckState(saved.Checked ? Qt::Checked : Qt::Unchecked);
    if (!saved.Tracks.empty()) file->setData(rrTrackChoice, Text(saved.Tracks));
    if (!saved.Written.empty()) file->setData(rrWritten, Text(saved.Written));
    if (!saved.Stopped.empty()) file->setData(rrStopped, Text(saved.Stopped));
    if (QTableWidgetItem* output = FListView1->item(row, lcOutput)) output->setToolTip(Text(saved.Written));
    progress->setText(Text(saved.State));
    if (!saved.Reason.empty()) progress->setData(rrReason, Text(saved.Reason));
    progress->setToolTip(Text(saved.Note));
    if (saved.Marked) progress->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
    ShowRowReason(row);
  }
  FRestoring = false;
  FResumable = list.Unfinished && HasRowsToResume(list);
  SaveList();
}

// ---- Adding folders ----------------------------------------------------------------

void TForm1::AddFolder1Click() {
  if (BatchRunning() || FAddingFiles) return;
  const QString folder = FServices.BrowseForFolder(this, "Add the media files of this folder and its subfolders",
                                                   LastAddFolder());
  if (folder.isEmpty()) return;
  RememberAddFolder(folder);
  AddFiles({folder});
}

QString TForm1::LastAddFolder() const { return OpenSettingsStore().value("Last Add Folder").toString(); }

void TForm1::RememberAddFolder(const QString& folder) {
  QSettings store = OpenSettingsStore();
  store.setValue("Last Add Folder", folder);
}
