// The batch controller: one checked row after another, one task at a time,
// chained by a 100 ms timer; progress, results and stop.
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSlider>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>

#include "BatchRules.h"
#include "Dialogs.h"
#include "FileOutcome.h"
#include "MainWindow.h"
#include "OptionBuilders.h"
#include "OutputFiles.h"
#include "TaskSetup.h"
#include "TracksDialog.h"
#include "WindowTexts.h"

namespace {

// The Progress cell's tooltip at a row's end: where a stopped file stopped,
// the file written, what its check found and what the job warned of; or
// why it failed.
QString OutputDetails(const TConverterComponent::TEndedOutput& output, bool failed, bool stopped,
                      const std::string& message) {
  if (failed) return QString::fromStdString(message);
  if (output.Written.empty()) return stopped ? QString::fromStdString(StoppedText(-1, -1)) : "Nothing was written";
  QString text;
  if (stopped) text = QString::fromStdString(StoppedText(output.WrittenSeconds, output.ExpectedSeconds)) + '\n';
  text += "Written: " + QString::fromStdString(output.Written);
  if (output.Check.Passed) text += "\nVerified: " + QString::fromStdString(output.Check.Summary());
  if (!output.Warnings.empty()) {
    text += "\n\nWarnings:";
    for (const std::string& warning : output.Warnings) text += "\n" + QString::fromStdString(warning);
  }
  return text;
}

}  // namespace

void TForm1::ConnectComponentEvents() {
  // Progress, the log and termination are shown; the other events stay empty.
  FVOZEV->OnProgress = [this](int AIndex, int32_t AFrameNumber, int32_t, int32_t ACurrentDuration, float, float,
                              int64_t ACurrentSize, int32_t ATotalOutputDuration) {
    const int serial = FTaskSerial;
    FEventGate.Post(this, [=, this] {
      if (serial == FTaskSerial)
        VOZEVProgress(AIndex, AFrameNumber, ACurrentDuration, ACurrentSize, ATotalOutputDuration);
    });
  };
  FVOZEV->OnLog = [this](int AIndex, TLogLevel ALogLevel, const std::string& AMsg) {
    // A line of a file being read for its row tells about that file only.
    if (TFileProber::NoteLogLine(AMsg)) return;
    const int serial = FTaskSerial;
    FEventGate.Post(this, [=, this] {
      // The one task of the component is the current row's; a line of no
      // task is the batch's.
      if (serial == FTaskSerial) LogLine(ALogLevel, AMsg, AIndex >= 0);
    });
  };
  FVOZEV->OnTerminate = [this](int AIndex, bool AFinished, bool AException, const std::string& AMessage) {
    const int serial = FTaskSerial;
    TConverterComponent::TEndedOutput ended;
    if (AIndex >= 0) ended = FVOZEV->EndedOutput();
    FEventGate.Post(this, [=, this] {
      // The window was asked to close while a task ran: it has ended now.
      if (FCloseWhenStopped) {
        FCloseWhenStopped = false;
        QTimer::singleShot(0, this, [this] { FQuitStatus ? FinishQuit() : void(close()); });
      }
      if (serial != FTaskSerial) return;
      const int row = FCurrentItem;
      const bool shown = AIndex >= 0 && row >= 0 && row < FListView1->rowCount();
      if (shown) NoteWarnings(row, ended.Warnings);
      VOZEVTerminate(AIndex, AException, AMessage, ended.Written);
      // A failed row's tooltip is its reason with its last log lines.
      if (!shown || AException) {
        if (shown && ended.EnvironmentFault) StopForEnvironmentFault(QString::fromStdString(AMessage));
        return;
      }
      QTableWidgetItem* item = FListView1->item(row, lcProgress);
      if (!item) return;
      item->setToolTip(OutputDetails(ended, false, !AFinished, AMessage));
      // A Done row that has something to say carries a mark in its state cell.
      if (item->text() == "Done" && !ended.Warnings.empty()) {
        item->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
        ++FWarnedCount;
        if (!BatchRunning()) ShowBatchSummary();
      }
    });
  };
}

void TForm1::NoteWarnings(int row, const std::vector<std::string>& warnings) {
  const std::string file = CellText(row, lcFileName).toStdString();
  for (const std::string& warning : warnings) {
    AddLogEntry(row, "Warning: " + QString::fromStdString(warning));
    FBatchLog.Note(file, "Warning: " + warning);
  }
}

void TForm1::StopForEnvironmentFault(const QString& reason) {
  // As a confirmed stop ends it, without a question: every file after this
  // one would fail the same way. Said once, not once per file.
  StopBatch(true);
  const QString text = QString::fromStdString(EnvironmentStopText(reason.toStdString()));
  FBatchLog.Note({}, text.toStdString());
  AddLogEntry(-1, text.section('\n', 0, 0));
  Message(text);
}

void TForm1::StartBatchLog() {
  FLogEntries.clear();
  FCollectingLog = true;
  FDoneCount = FFailCount = FAbortCount = 0;
  FBatchPosition = 0;
  FBatchTotal = 0;
  for (int row = 0; row < FListView1->rowCount(); ++row) FBatchTotal += RowChecked(row);
  FWarnedCount = 0;
  SetFittingText(FStatusBatch, {});
  FBatchLog.Close();
  const std::string folder = BatchLogFolder();
  const std::string path = NewBatchLogPath(folder);
  std::string error;
  if (path.empty())
    FBatchLogNote = "No log file: the folder \"" + QString::fromStdString(folder) + "\" cannot be made.";
  else if (!FBatchLog.Open(path, FVOZEV->LogLevel(), error))
    FBatchLogNote = QString::fromStdString(error);
  else
    FBatchLogNote = "Log file: " + QString::fromStdString(path);
  // The folder keeps the newest logs and those of the last weeks.
  if (!path.empty()) RemoveOldBatchLogs(folder);
  FFormLog->SetLogFile(FBatchLogNote);
  const QString start = QString("Batch of %1 file(s) to %2 as %3")
                            .arg(FBatchTotal)
                            .arg(FEditOutputFolder->text(), FComboOutputFormat->currentText());
  FBatchLog.Note({}, start.toStdString());
  AddLogEntry(-1, start);
  // What a run killed outright left: no live job (another program's
  // included) holds it, and it is older than this batch.
  for (const std::string& left :
       RemoveStalePartials(FEditOutputFolder->text().trimmed().toStdString(), std::chrono::system_clock::now())) {
    const std::string note = "Removed '" + left + "', the unfinished output of an earlier run";
    FBatchLog.Note({}, note);
    AddLogEntry(-1, QString::fromStdString(note));
  }
}

void TForm1::SetFittingText(QLabel* label, const QStringList& wordings) {
  label->setText(FittingText(wordings, label->fontMetrics(), label->contentsRect().width()));
  // The fullest wording, whichever the panel had room for.
  label->setToolTip(wordings.isEmpty() ? QString() : wordings.first());
}

void TForm1::ShowFileStatus(const TProgress& progress) {
  const TFileStatusTexts texts = FileStatusTexts(progress);
  SetFittingText(FStatusBatch, texts.Times);
  SetFittingText(FStatusPanels[2], texts.Speed);
  FStatusPanels[1]->setToolTip(texts.Size);
}

void TForm1::ShowBatchSummary() {
  const QStringList counts = BatchCountTexts(FDoneCount, FFailCount, FAbortCount, FBatchTotal, FWarnedCount);
  FStatusPanels[0]->setText("Ready");
  FStatusPanels[1]->clear();
  FStatusPanels[1]->setToolTip(QString());
  SetFittingText(FStatusPanels[2], {});
  if (counts.first() == FStatusBatch->toolTip()) return;
  SetFittingText(FStatusBatch, counts);
  FBatchLog.Note({}, counts.first().toStdString());
  AddLogEntry(-1, counts.first());
}

void TForm1::ClearTaskList() {
  // Every task is gone (and has raised its last event) when this returns.
  FVOZEV->ClearTaskList();
  ++FTaskSerial;
}

void TForm1::TrackBar1Change() {
  const TVolumeStep& step = VolumeStep(FTrackBar1->value());
  FLabelVolume->setText(QString::fromUtf8(step.Label.data(), static_cast<qsizetype>(step.Label.size())));
  FVolumeValue = step.Value;
}

void TForm1::ButtonConvertClick() {
  // A stopped row's open may still be ending: its set-up has to be over.
  if (FAddingFiles || FCloseWhenStopped || FSettingUp) return;
  if (FListView1->rowCount() == 0) {
    Message("Please Add Files To Convert!");
    return;
  }
  const QString folder = FEditOutputFolder->text();
  if (folder.isEmpty()) {
    Message("Please select an output folder!");
    ButtonBrowseForFolderClick();
    return;
  }
  if (!QDir(folder.trimmed()).exists()) {
    Message("The output folder \"" + folder +
            "\"\n\rdoes not exist or has been deleted!\n\r"
            "Please choose a new output folder.");
    ButtonBrowseForFolderClick();
    return;
  }
  if (!CheckResultSettings()) return;
  FConverting = true;
  FTimerConvertAgain->start();
  FAborted = false;
  DisableControls();
  ClearTaskList();
  // The rows this batch converts start afresh; the others keep what they tell.
  for (int row = 0; row < FListView1->rowCount(); ++row)
    if (RowChecked(row)) ResetRow(row);
  StartBatchLog();
  // No output of this batch replaces one of its inputs or another's output.
  FOutputClaims.Clear();
  for (int row = 0; row < FListView1->rowCount(); ++row)
    FOutputClaims.ClaimInput(CellText(row, lcFileName).trimmed().toStdString());
  FCurrentItem = -1;
  StartNextConversion();
}

void TForm1::StartNextConversion() {
  ClearTaskList();
  FProgressBar1->setValue(0);
  FLastItem = false;
  FBatchFinished = false;
  // The first checked row after the previous one, or the last row.
  const int rows = FListView1->rowCount();
  ++FCurrentItem;
  while (FCurrentItem < rows - 1 && !RowChecked(FCurrentItem)) ++FCurrentItem;
  FLastItem = FCurrentItem >= rows - 1;
  FShownPercent = -1;
  if (RowChecked(FCurrentItem)) {
    // A row checked during the batch joins it.
    ResetRow(FCurrentItem);
    FBatchTotal = std::max(FBatchTotal, ++FBatchPosition);
    FStatusPanels[0]->setText(QString("File %1 of %2").arg(FBatchPosition).arg(FBatchTotal));
    SetFittingText(FStatusBatch, {});
    SetFittingText(FStatusPanels[2], {});
    FRowProgress.Begin(TFileProgress::TClock::now());
  }
  if (RowChecked(FCurrentItem)) {
    PrepareRow();
    return;
  }
  FConverting = false;
  StartRowTasks();
}

void TForm1::StartRowTasks() {
  try {
    FVOZEV->StartTasks(1);
  } catch (const std::exception&) {
    FVOZEV->StopAll();
    EnableControls();
    // Nothing runs that could end the batch later.
    FTimerConvertAgain->stop();
    FConverting = false;
    ShowBatchSummary();
  }
  if (FLastItem) FBatchFinished = true;
}

void TForm1::PrepareRow() {
  const QString input = CellText(FCurrentItem, lcFileName).trimmed();
  TTaskSelections selections;
  selections.OutputFolder = FEditOutputFolder->text().toStdString();
  selections.Extension = FProfiles->OutputExtension();
  selections.Overwrite = FForm4->CheckBoxOverWrite()->isChecked();
  selections.Volume = FVolumeValue;
  selections.AspectChoice = FSettingCombos[sbAspectRatio]->currentIndex();
  selections.LetterBox = FComboLetterBox->currentIndex() == 1;
  selections.Deinterlace = dcAuto;
  selections.Tracks = FFormTracks->ForRow(*FListView1->item(FCurrentItem, lcFileName));
  selections.DeviceProfile = FProfiles->DeviceProfile();
  selections.DiscProfile = FProfiles->DiscProfile();
  ApplyResultSettings(FCurrentItem, selections);
  // The profile reads the window's setting lists: its record is built here,
  // and the set-up thread takes a copy (or the builder's refusal).
  TOutputOptions built;
  InitOutputOptions(built);
  std::optional<ConvertException> refused;
  std::string failed;
  try {
    FProfiles->BuildOutputOptions(built);
  } catch (const ConvertException& error) {
    refused = error;
  } catch (const std::exception& error) {
    failed = error.what();
    if (failed.empty()) failed = "The output settings could not be built";
  }
  selections.Build = [built, refused, failed](TOutputOptions& options) {
    if (refused) throw *refused;
    if (!failed.empty()) throw std::runtime_error(failed);
    options = built;
  };
  FSetUpStop = 0;
  selections.StopSignal = &FSetUpStop;
  FSettingUp = true;
  FRowSetUp.Start([this, input = input.toStdString(),
                   selections = std::move(selections)] { return SetUpTask(*FVOZEV, input, selections, FOutputClaims); },
                  [this](TRowSetUp::TResult result) {
                    FEventGate.Post(this, [this, result = std::move(result)] { RowPrepared(result); });
                  });
}

void TForm1::RowPrepared(TRowSetUp::TResult result) {
  // While the stop question is open the batch does not move on; the answer
  // decides.
  if (FAskingStop) {
    QTimer::singleShot(20, this, [this, result = std::move(result)] { RowPrepared(result); });
    return;
  }
  FSettingUp = false;
  // The batch stopped during the open: the row was not begun, and a task
  // that got ready is taken away before it starts (its output with it).
  if (FSetUpStop != 0) {
    ClearTaskList();
    return;
  }
  const TTaskSetup& setup = result.Setup;
  if (result.HasThrown) {
    // Whatever task was added is started and reports its own failure.
    Message("Fail to add file to list!");
    // Without a task no termination would ever come to move the batch on.
    if (FVOZEV->Tasks().Count() == 0) {
      MarkRow(FCurrentItem, "Fail", QString::fromStdString(result.Thrown));
      AfterFailedRow();
      return;
    }
  } else {
    FOutputOptions = setup.Options;
    if (setup.Outcome != TTaskSetup::tsReady) {
      if (setup.Outcome == TTaskSetup::tsNotBuilt) Message("Fail to add file to list!");
      MarkRow(FCurrentItem, "Fail", QString::fromStdString(setup.Error));
      if (setup.EnvironmentFault)
        StopForEnvironmentFault(QString::fromStdString(setup.Error));
      else
        AfterFailedRow();
      return;
    }
  }
  StartRowTasks();
}

void TForm1::AfterFailedRow() {
  if (FLastItem) {
    FTimerConvertAgain->stop();
    FBatchFinished = true;
    // Not the task list's clearing: the lines the row's open logged are
    // still on their way to its tooltip.
    FVOZEV->StopAll();
    ShowCompletion();
    FProgressBar1->setValue(0);
    EnableControls();
    FConverting = false;
  } else {
    FTickCount = 0;
    FConverting = false;
  }
}

void TForm1::TimerConvertAgainTimer() {
  // While the stop question is open the batch neither ends nor moves on.
  if (FConverting || FAskingStop) return;
  if (FBatchFinished) {
    FTimerConvertAgain->stop();
    ClearTaskList();
    ShowCompletion();
    FProgressBar1->setValue(0);
    EnableControls();
    FConverting = false;
    return;
  }
  if (++FTickCount < 2) return;
  FTickCount = 0;
  FConverting = true;
  StartNextConversion();
}

void TForm1::VOZEVProgress(int, int32_t AFrameNumber, int32_t ACurrentDuration, int64_t ACurrentSize,
                           int32_t ATotalOutputDuration) {
  if (FCurrentItem < 0 || FCurrentItem >= FListView1->rowCount()) return;
  FListView1->scrollToItem(FListView1->item(FCurrentItem, lcFileName));
  // A report may come with a smaller share than the one before (a stream
  // that lags behind); what is shown never goes back.
  const TProgress& shown = FRowProgress.Report({AFrameNumber, 0, ACurrentDuration, ATotalOutputDuration, ACurrentSize},
                                               TFileProgress::TClock::now());
  // An unknown or zero total duration gives no percentage.
  if (const std::optional<int> percent = Percent(shown)) {
    FShownPercent = std::max(FShownPercent, *percent);
    SetCellText(FCurrentItem, lcProgress, QString::number(FShownPercent) + "%");
    FProgressBar1->setValue(FShownPercent);
  }
  FStatusPanels[1]->setText("File Size : " + QString::number(shown.Size) + " Bytes");
  ShowFileStatus(shown);
  SetCellText(FCurrentItem, lcFrames, shown.Frame == -1 ? QString(" ") : QString::number(shown.Frame));
}

void TForm1::VOZEVTerminate(int AIndex, bool AException, const std::string& AMessage, const std::string& AWritten) {
  FConverting = false;
  if (AIndex >= 0 && FCurrentItem >= 0 && FCurrentItem < FListView1->rowCount()) {
    if (AException)
      MarkRow(FCurrentItem, "Fail",
              AMessage.empty() ? QString("The conversion failed") : QString::fromStdString(AMessage));
    else
      MarkRow(FCurrentItem, FAborted ? "Abort" : "Done", QString(), AWritten);
    // A stopped row ends after its batch did: the counts take it in.
    if (!BatchRunning()) ShowBatchSummary();
  }
  if (FBatchFinished && AIndex < 0) {
    ClearTaskList();
    FProgressBar1->setValue(0);
    FConverting = false;
  }
}

bool TForm1::ConfirmStop(const QString& question) {
  // A running conversion waits while the question is open; between two
  // rows the batch does not move on either.
  const bool paused = FConverting;
  if (paused) FVOZEV->PauseAll();
  FAskingStop = true;
  const QMessageBox::StandardButton answer =
      Message(question, "Confirmation", QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
  FAskingStop = false;
  if (answer != QMessageBox::Yes) {
    if (paused) FVOZEV->ResumeAll();
    return false;
  }
  if (FConverting) FAborted = true;
  return true;
}

void TForm1::ButtonStopConvertClick() {
  if (FConverting && !ConfirmStop("Stop all conversions?")) return;
  // Stop also ends the reading of added files.
  StopProbing(true);
  StopBatch(BatchRunning());
}

void TForm1::StopBatch(bool summarise) {
  // A row being set up is not begun: its open ends, and so does the batch.
  FSetUpStop = 1;
  FBatchFinished = true;
  FTimerConvertAgain->stop();
  FVOZEV->StopAll();
  FProgressBar1->setValue(0);
  EnableControls();
  FConverting = false;
  if (summarise) ShowBatchSummary();
}

QString TForm1::BatchCounts() const {
  if (FBatchTotal == 0) return "no file was checked";
  QString counts = QString("%1 done, %2 failed").arg(FDoneCount).arg(FFailCount);
  if (FAbortCount > 0) counts += QString(", %1 stopped").arg(FAbortCount);
  return counts;
}

void TForm1::ShowCompletion() {
  // The counts are in the status bar by the time the message shows.
  ShowBatchSummary();
  Message("All Conversions Completed\n" + BatchCounts(), "Information",
          FFailCount > 0 ? QMessageBox::Warning : QMessageBox::Information);
}
