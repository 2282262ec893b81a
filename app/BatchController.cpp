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
#include <exception>

#include "BatchRules.h"
#include "TaskSetup.h"
#include "Dialogs.h"
#include "MainWindow.h"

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
  // Only progress and termination are shown; the other events stay empty.
  FVOZEV->OnProgress = [this](int AIndex, int32_t AFrameNumber, int32_t, int32_t ACurrentDuration, float, float,
                              int64_t ACurrentSize, int32_t ATotalOutputDuration) {
    const int serial = FTaskSerial;
    FEventGate.Post(this, [=, this] {
      if (serial == FTaskSerial)
        VOZEVProgress(AIndex, AFrameNumber, ACurrentDuration, ACurrentSize, ATotalOutputDuration);
    });
  };
  FVOZEV->OnTerminate = [this](int AIndex, bool, bool AException, const std::string& AMessage) {
    const int serial = FTaskSerial;
    const QString details = AIndex >= 0 ? OutputDetails(FVOZEV->EndedOutput(), AException, AMessage) : QString();
    FEventGate.Post(this, [=, this] {
      if (serial != FTaskSerial) return;
      VOZEVTerminate(AIndex, AException);
      if (AIndex >= 0 && FCurrentItem >= 0 && FCurrentItem < FListView1->rowCount())
        if (QTableWidgetItem* item = FListView1->item(FCurrentItem, lcProgress)) item->setToolTip(details);
    });
  };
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
    Message("The output folder \"" + folder + "\"\n\rdoes not exist or has been deleted!\n\r"
            "Please choose a new output folder.");
    ButtonBrowseForFolderClick();
    return;
  }
  FConverting = true;
  FTimerConvertAgain->start();
  FAborted = false;
  DisableControls();
  ClearTaskList();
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
    selections.Build = [this](TOutputOptions& options) { FProfiles->BuildOutputOptions(options); };
    TTaskSetup setup = SetUpTask(*FVOZEV, input.toStdString(), selections, FOutputClaims);
    FOutputOptions = std::move(setup.Options);
    if (setup.Outcome != TTaskSetup::tsReady) {
      if (setup.Outcome == TTaskSetup::tsNotBuilt) Message("Fail to add file to list!");
      SetCellText(FCurrentItem, lcProgress, "Fail");
      AfterFailedRow();
      return false;
    }
  } catch (const std::exception&) {
    // Whatever task was added is started and reports its own failure.
    Message("Fail to add file to list!");
    // Without a task no termination would ever come to move the batch on.
    if (FVOZEV->Tasks().Count() == 0) {
      SetCellText(FCurrentItem, lcProgress, "Fail");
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
  if (const std::optional<int> percent = ProgressPercent(ACurrentDuration, ATotalOutputDuration)) {
    SetCellText(FCurrentItem, lcProgress, QString::number(*percent) + "%");
    FProgressBar1->setValue(*percent);
  }
  FStatusPanels[1]->setText("File Size : " + QString::number(ACurrentSize) + " Bytes");
  SetCellText(FCurrentItem, lcFrames, AFrameNumber == -1 ? QString(" ") : QString::number(AFrameNumber));
}

void TForm1::VOZEVTerminate(int AIndex, bool AException) {
  FConverting = false;
  if (AIndex >= 0 && FCurrentItem >= 0 && FCurrentItem < FListView1->rowCount())
    SetCellText(FCurrentItem, lcProgress, AException ? "Fail" : FAborted ? "Abort" : "Done");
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
}
