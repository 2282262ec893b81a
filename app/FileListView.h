// The file list's table. Focused from the keyboard it shows so even when
// it has no row yet (otherwise the current row's frame shows it).
#pragma once

#include <QTableWidget>

class TFileListView final : public QTableWidget {
 public:
  TFileListView(int rows, int columns, QWidget* parent) : QTableWidget(rows, columns, parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
};
