// The five values kept between runs.
#include <QCheckBox>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <exception>
#include <limits>
#include <optional>

#include "Dialogs.h"
#include "MainWindow.h"
#include "OutputFormats.h"
#include "SettingsStore.h"

namespace {

// An integer value; none when it is missing or not a number (a value of
// another type).
std::optional<int> ReadInteger(const QSettings& store, const QString& name) {
  const QVariant value = store.value(name);
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::QString: break;
    default: return std::nullopt;
  }
  bool ok = false;
  const qlonglong number = value.toLongLong(&ok);
  if (!ok || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(number);
}

// A text value; a missing one reads as empty, one of another type (a list)
// as none.
std::optional<QString> ReadString(const QSettings& store, const QString& name) {
  const QVariant value = store.value(name);
  if (!value.isValid()) return QString();
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString();
}

}  // namespace

void TForm1::SaveSettings() {
  try {
    QSettings store = OpenSettingsStore();
    store.setValue("Output Folder", FEditOutputFolder->text());
    store.setValue("ComboOutputFormat", FComboOutputFormat->currentIndex());
    store.setValue("Overwrite", FForm4->CheckBoxOverWrite()->isChecked() ? 1 : 0);
    store.setValue("DropDownItems", FForm4->SpinEdit1()->value());
    store.setValue("LetterBox", FComboLetterBox->currentIndex());
    // Kept beside the five values, read on its own: a missing or unreadable
    // one leaves the box as it is and rewrites none of the five.
    store.setValue("KeepHdr", FForm4->CheckBoxKeepHdr()->isChecked() ? 1 : 0);
    store.sync();
    SaveResultSettings();
  } catch (const std::exception&) {
    // a store that cannot be written is not reported
  }
}

void TForm1::LoadSettings() {
  try {
    const QSettings store = OpenSettingsStore();
    // Each step reads one value into its control; the first that fails ends
    // the reading and the current values are written over all five.
    const auto readAll = [&]() -> bool {
      const std::optional<QString> folder = ReadString(store, "Output Folder");
      if (!folder) return false;
      FEditOutputFolder->setText(*folder);
      const std::optional<int> format = ReadInteger(store, "ComboOutputFormat");
      if (!format) return false;
      // Not the change handler: the first show applies the restored entry. A
      // separator has no profile; the first show would refuse it and apply
      // none, leaving no output type.
      if (*format >= 0 && *format < FComboOutputFormat->count() &&
          !IsSeparatorText(FComboOutputFormat->itemText(*format).toStdString()))
        FComboOutputFormat->setCurrentIndex(*format);
      const std::optional<int> overwrite = ReadInteger(store, "Overwrite");
      if (!overwrite) return false;
      FForm4->CheckBoxOverWrite()->setChecked(*overwrite != 0);
      const std::optional<int> dropDownItems = ReadInteger(store, "DropDownItems");
      if (!dropDownItems) return false;
      if (*dropDownItems >= 0) FForm4->SpinEdit1()->setValue(*dropDownItems);  // the box keeps 26 to 47
      const std::optional<int> letterBox = ReadInteger(store, "LetterBox");
      if (!letterBox) return false;
      if (*letterBox >= 0 && *letterBox < FComboLetterBox->count()) FComboLetterBox->setCurrentIndex(*letterBox);
      return true;
    };
    if (!readAll()) SaveSettings();
    if (const std::optional<int> keepHdr = ReadInteger(store, "KeepHdr"))
      FForm4->CheckBoxKeepHdr()->setChecked(*keepHdr != 0);
  } catch (const std::exception&) {
    // the program runs on with the controls' defaults
  }
}
