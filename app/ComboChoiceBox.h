// The profile code's choice-box interface over a Qt combo box, and a combo
// box that says when its list is about to drop down.
#pragma once

#include <QComboBox>
#include <functional>

#include "ChoiceBox.h"

// Non-owning: the combo box belongs to its window, which outlives this.
class TComboChoiceBox final : public IChoiceBox {
 public:
  TComboChoiceBox() = default;
  explicit TComboChoiceBox(QComboBox* box) : FBox(box) {}

  void Clear() override { FBox->clear(); }
  void Append(std::string_view text) override;
  void SetSelectedIndex(int position) override;
  int SelectedIndex() const override { return FBox->currentIndex(); }
  std::string SelectedText() const override;
  void SetDropDownCount(int rows) override { FBox->setMaxVisibleItems(rows); }

 private:
  QComboBox* FBox = nullptr;
};

// Its dropped-down list shows the number of entries set with
// setMaxVisibleItems, also in styles that would otherwise open the list as a
// menu over the box with as many entries as the screen holds.
class TDropDownComboBox : public QComboBox {
 public:
  explicit TDropDownComboBox(QWidget* parent = nullptr);
  std::function<void()> OnDropDown;
  void showPopup() override;
};
