#include "ComboChoiceBox.h"

void TComboChoiceBox::Append(std::string_view text) {
  FBox->addItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void TComboChoiceBox::SetSelectedIndex(int position) {
  FBox->setCurrentIndex(position >= 0 && position < FBox->count() ? position : -1);
}

std::string TComboChoiceBox::SelectedText() const {
  return FBox->currentIndex() < 0 ? std::string() : FBox->currentText().toStdString();
}

void TDropDownComboBox::showPopup() {
  if (OnDropDown) OnDropDown();
  QComboBox::showPopup();
}
