#include "ComboChoiceBox.h"

#include <QProxyStyle>
#include <QStandardItemModel>

#include "OutputFormats.h"

namespace {

// The application's style, except that a combo box drops down a plain list.
class TListPopupStyle final : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_ComboBox_Popup) return 0;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

}  // namespace

void TComboChoiceBox::Append(std::string_view text) {
  FBox->addItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  // A separator line cannot be chosen: the arrow keys of the closed box and
  // the mouse pass over it.
  if (IsSeparatorText(text))
    if (auto* model = qobject_cast<QStandardItemModel*>(FBox->model()))
      model->item(FBox->count() - 1)->setEnabled(false);
}

void TComboChoiceBox::SetSelectedIndex(int position) {
  FBox->setCurrentIndex(position >= 0 && position < FBox->count() ? position : -1);
}

std::string TComboChoiceBox::SelectedText() const {
  return FBox->currentIndex() < 0 ? std::string() : FBox->currentText().toStdString();
}

TDropDownComboBox::TDropDownComboBox(QWidget* parent) : QComboBox(parent) {
  // The box does not own a style it is given; as its child the style goes with it.
  auto* style = new TListPopupStyle;
  style->setParent(this);
  setStyle(style);
}

void TDropDownComboBox::showPopup() {
  if (OnDropDown) OnDropDown();
  QComboBox::showPopup();
}
