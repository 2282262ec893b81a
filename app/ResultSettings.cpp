// The window's part kept, crop and rate choices: the "Constant quality" box
// beside the Video Bitrate box, the options' auto crop and target size, and
// a row's "Trim and crop…" choice.
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>

#include "Dialogs.h"
#include "MainWindow.h"
#include "MediaRow.h"
#include "SettingsStore.h"
#include "TaskSetup.h"
#include "TrimCropDialog.h"

namespace {

// Kept apart from the five values the window has always stored.
constexpr const char* kQualityOn = "Constant Quality";
constexpr const char* kQualityValue = "Constant Quality Value";
constexpr const char* kAutoCrop = "Crop Black Bars";
constexpr const char* kTargetSize = "Target Size";

}  // namespace

// Builds a margin-less row holding the check box and the spin box for the caller to place in its
// layout. The spin box starts disabled to match the unchecked box, and the toggled connection
// keeps the two in step. LoadResultSettings checking the box later also enables the spin box
// through that connection.
QWidget* TForm1::CreateQualityControls() {
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(3);
  FCheckQuality = new QCheckBox("Constant quality", row);
  FCheckQuality->setObjectName("CheckQuality");
  FSpinQuality = new QSpinBox(row);
  FSpinQuality->setObjectName("SpinQuality");
  // Wide enough for every encoder's numbers; the encoder checks its own.
  FSpinQuality->setRange(0, 63);
  // Used until a stored value replaces it.
  FSpinQuality->setValue(23);
  FSpinQuality->setEnabled(false);
  SetHint(FCheckQuality,
          "The encoder's own quality number instead of the bit rate: x264/x265 CRF 0-51, VP9/AV1 CRF up to 63, the "
          "quantiser 1-31 of MPEG-4, H.263, MPEG-1/2, WMV, FLV, RealVideo; lower is better");
  connect(FCheckQuality, &QCheckBox::toggled, FSpinQuality, &QWidget::setEnabled);
  layout->addWidget(FCheckQuality);
  layout->addWidget(FSpinQuality);
  layout->addStretch();
  return row;
}

void TForm1::RowTrimCrop1Click() {
  const int row = FListView1->currentRow();
  QTableWidgetItem* item = row >= 0 ? FListView1->item(row, lcFileName) : nullptr;
  // Nothing happens while files are still being added or a batch runs.
  if (!item || FAddingFiles || BatchRunning()) return;
  const TMediaRow media = ProbeMediaRow(FVOZEV->Probe(), item->text().trimmed().toStdString());
  // A file that cannot be probed opens no dialog and shows no message here.
  if (!media.Probed) return;
  // The duration is given in milliseconds: 90 500 000 µs becomes 90 500. A negative, unknown
  // duration is passed on as -1.
  FFormTrimCrop->EditRow(*item, media.DurationMicroseconds >= 0 ? media.DurationMicroseconds / 1000 : -1);
}

// An empty target size passes. A size that does not parse is refused first; only then is the clash
// with constant quality checked.
bool TForm1::CheckResultSettings() {
  const QString size = FForm4->EditTargetSize()->text().trimmed();
  if (!size.isEmpty() && !ParseSizeText(size.toStdString())) {
    Message("The target size \"" + size + "\" cannot be read: write a size such as 25M, 700MB or 1.5GiB.");
    return false;
  }
  if (!size.isEmpty() && FCheckQuality->isChecked()) {
    Message("A constant quality and a target size cannot be used together: choose one.");
    return false;
  }
  return true;
}

// Fills one row's task choices from the window. The crop is the row's own crop when it has one.
// Otherwise it is auto crop if that option is checked, else a default TCropRequest.
void TForm1::ApplyResultSettings(int row, TTaskSelections& selections) const {
  if (const QTableWidgetItem* item = FListView1->item(row, lcFileName)) {
    selections.Trim = TFormTrimCrop::TrimOfRow(*item);
    selections.Crop = TFormTrimCrop::CropOfRow(*item).value_or(
        FForm4->CheckBoxAutoCrop()->isChecked() ? TCropRequest{TCropRequest::crAuto, {}} : TCropRequest{});
  }
  // Quality is set only while the box is checked, so an unchecked box leaves the caller's value as
  // it was.
  if (FCheckQuality->isChecked()) selections.Quality = FSpinQuality->value();
  // A size text that does not parse leaves TargetBytes untouched; CheckResultSettings is what
  // refuses such a text.
  if (const auto size = ParseSizeText(FForm4->EditTargetSize()->text().trimmed().toStdString()))
    selections.TargetBytes = *size;
}

void TForm1::SaveResultSettings() const {
  QSettings store = OpenSettingsStore();
  // The flags are stored as 1 or 0, the same form LoadResultSettings reads back with toInt.
  store.setValue(kQualityOn, FCheckQuality->isChecked() ? 1 : 0);
  store.setValue(kQualityValue, FSpinQuality->value());
  store.setValue(kAutoCrop, FForm4->CheckBoxAutoCrop()->isChecked() ? 1 : 0);
  store.setValue(kTargetSize, FForm4->EditTargetSize()->text());
  // sync writes the file at once instead of when the store is destroyed.
  store.sync();
}

void TForm1::LoadResultSettings() {
  const QSettings store = OpenSettingsStore();
  // A value missing or of another type leaves its control as it is.
  bool read = false;
  // The same read flag is reused; each toInt call sets it again.
  if (const int value = store.value(kQualityValue).toInt(&read); read) FSpinQuality->setValue(value);
  if (const int on = store.value(kQualityOn).toInt(&read); read) FCheckQuality->setChecked(on != 0);
  if (const int on = store.value(kAutoCrop).toInt(&read); read) FForm4->CheckBoxAutoCrop()->setChecked(on != 0);
  // Only a stored string is taken; any other type leaves the edit box as it is.
  if (const QVariant size = store.value(kTargetSize); size.typeId() == QMetaType::QString)
    FForm4->EditTargetSize()->setText(size.toString());
}
