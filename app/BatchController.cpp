// The batch controller: one checked row after another, one task at a time,
// chained by a 100 ms timer; progress, results and stop.
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSlider>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <exception>

#include "BatchRules.h"
#include "Dialogs.h"
#include "MainWindow.h"
#include "TaskSetup.h"
#include "TracksDialog.h"
#include "WindowTexts.h"

namespace {

// The Progress cell's tooltip at a row's end: the file written and what its
// check found, or why it failed.
QString OutputDetails(const TConverterComponent::TEndedOutput& output, bool failed, const std::string& message) {
  if (failed) return QString::fromStdString(message);
  if (output.Written.empty()) return "Nothing was written";
  QString text = "Written: " + QString::fromStdString(output.Written);
  if (output.Check.Passed) text += "\nVerified: " + QString::fromStdString(output.Check.Summary());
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
  FVOZEV->OnLog = [this](int, TLogLevel ALogLevel, const std::string& AMsg) {
    const int serial = FTaskSerial;
    FEventGate.Post(this, [=, this] {
      if (serial == FTaskSerial) LogLine(ALogLevel, AMsg);
    });
  };
  FVOZEV->OnTerminate = [this](int AIndex, bool, bool AException, const std::string& AMessage) {
    const int serial = FTaskSerial;
    QString details;
    std::string written;
    if (AIndex >= 0) {
      details = OutputDetails(FVOZEV->EndedOutput(), AException, AMessage);
      written = FVOZEV->EndedOutput().Written;
    }
    FEventGate.Post(this, [=, this] {
      if (serial != FTaskSerial) return;
      VOZEVTerminate(AIndex, AException, AMessage, written);
      // A failed row's tooltip is its reason with its last log lines.
      if (AIndex >= 0 && !AException && FCurrentItem >= 0 && FCurrentItem < FListView1->rowCount())
        if (QTableWidgetItem* item = FListView1->item(FCurrentItem, lcProgress)) item->setToolTip(details);
    });
  };
}

void TForm1::StartBatchLog() {
  FLogEntries.clear();
  FCollectingLog = true;
  FDoneCount = FFailCount = FAbortCount = 0;
  FBatchPosition = 0;
  FBatchTotal = 0;
  for (int row = 0; row < FListView1->rowCount(); ++row) FBatchTotal += RowChecked(row);
  FStatusBatch->clear();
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
  FFormLog->SetLogFile(FBatchLogNote);
  const QString start = QString("Batch of %1 file(s) to %2 as %3")
                            .arg(FBatchTotal)
                            .arg(FEditOutputFolder->text(), FComboOutputFormat->currentText());
  FBatchLog.Note({}, start.toStdString());
  AddLogEntry(-1, start);
}

void TForm1::ShowFileStatus(int32_t frames, int32_t currentMs, int32_t totalMs, int64_t size) {
  const double elapsed = FRowClock.isValid() ? FRowClock.elapsed() / 1000.0 : 0;
  QString times = "Elapsed " + ClockText(elapsed);
  if (const double left = RemainingSeconds(currentMs, totalMs, elapsed); left >= 0)
    times += ", left " + ClockText(std::ceil(left));
  if (const QString speed = SpeedText(currentMs, frames, elapsed); !speed.isEmpty()) times += ", " + speed;
  FStatusBatch->setText(times);
  FStatusBatch->setToolTip(times);
  FStatusPanels[1]->setToolTip(ReadableSize(size));
}

void TForm1::ShowBatchSummary() {
  QString summary = QString("%1 done, %2 failed, %3 stopped").arg(FDoneCount).arg(FFailCount).arg(FAbortCount);
  if (const int notBegun = FBatchTotal - FDoneCount - FFailCount - FAbortCount; notBegun > 0)
    summary += QString(", %1 not begun").arg(notBegun);
  FStatusPanels[0]->setText("Ready");
  FStatusPanels[1]->clear();
  FStatusPanels[1]->setToolTip(QString());
  if (summary == FStatusBatch->text()) return;
  FStatusBatch->setText(summary);
  FStatusBatch->setToolTip(summary);
  FBatchLog.Note({}, summary.toStdString());
  AddLogEntry(-1, summary);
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
  if (FAddingFiles) return;
  EmptyProgressTexts();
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
  FConverting = true;
  FTimerConvertAgain->start();
  FAborted = false;
  DisableControls();
  ClearTaskList();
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
    FBatchTotal = std::max(FBatchTotal, ++FBatchPosition);
    FStatusPanels[0]->setText(QString("File %1 of %2").arg(FBatchPosition).arg(FBatchTotal));
    FStatusBatch->clear();
    FRowClock.start();
  }
  if (!RowChecked(FCurrentItem))
    FConverting = false;
  else if (!PrepareRow())
    return;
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

bool TForm1::PrepareRow() {
  try {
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
    selections.Build = [this](TOutputOptions& options) { FProfiles->BuildOutputOptions(options); };
    TTaskSetup setup = SetUpTask(*FVOZEV, input.toStdString(), selections, FOutputClaims);
    FOutputOptions = std::move(setup.Options);
    if (setup.Outcome != TTaskSetup::tsReady) {
      if (setup.Outcome == TTaskSetup::tsNotBuilt) Message("Fail to add file to list!");
      MarkRow(FCurrentItem, "Fail", QString::fromStdString(setup.Error));
      AfterFailedRow();
      return false;
    }
  } catch (const std::exception& error) {
    // Whatever task was added is started and reports its own failure.
    Message("Fail to add file to list!");
    // Without a task no termination would ever come to move the batch on.
    if (FVOZEV->Tasks().Count() == 0) {
      MarkRow(FCurrentItem, "Fail", QString::fromUtf8(error.what()));
      AfterFailedRow();
      return false;
    }
  }
  return true;
}

void TForm1::AfterFailedRow() {
  if (FLastItem) {
    FTimerConvertAgain->stop();
    Message("All Conversions Completed");
    FVOZEV->StopAll();
    FProgressBar1->setValue(0);
    EnableControls();
    FConverting = false;
    FBatchFinished = true;
    ShowBatchSummary();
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
    // The counts are in the status bar by the time the message shows.
    ShowBatchSummary();
    Message("All Conversions Completed");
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
  // An unknown or zero total duration gives no percentage.
  // A report may come with a smaller share than the one before (a stream
  // that lags behind); what is shown never goes back.
  if (const std::optional<int> percent = ProgressPercent(ACurrentDuration, ATotalOutputDuration)) {
    FShownPercent = std::max(FShownPercent, *percent);
    SetCellText(FCurrentItem, lcProgress, QString::number(FShownPercent) + "%");
    FProgressBar1->setValue(FShownPercent);
  }
  FStatusPanels[1]->setText("File Size : " + QString::number(ACurrentSize) + " Bytes");
  ShowFileStatus(AFrameNumber, ACurrentDuration, ATotalOutputDuration, ACurrentSize);
  SetCellText(FCurrentItem, lcFrames, AFrameNumber == -1 ? QString(" ") : QString::number(AFrameNumber));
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

void TForm1::ButtonStopConvertClick() {
  if (FConverting) {
    FVOZEV->PauseAll();
    FAskingStop = true;
    const QMessageBox::StandardButton answer =
        Message("Stop all conversions?", "Confirmation", QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
    FAskingStop = false;
    if (answer != QMessageBox::Yes) {
      FVOZEV->ResumeAll();
      return;
    }
    FAborted = true;
  }
  FBatchFinished = true;
  FTimerConvertAgain->stop();
  FVOZEV->StopAll();
  FProgressBar1->setValue(0);
  EnableControls();
  FConverting = false;
  ShowBatchSummary();
}
