/*
 * Paints a focus frame over the whole viewport while the table holds focus without a current cell;
 * focus changes repaint the viewport so the frame appears and goes.
 */
#include "FileListView.h"

#include <QPainter>
#include <QStyleOptionFocusRect>

void TFileListView::paintEvent(QPaintEvent* event) {
  QTableWidget::paintEvent(event);
  // With a current cell, that cell's own focus frame already shows the focus.
  if (!hasFocus() || currentIndex().isValid()) return;
  QStyleOptionFocusRect option;
  option.initFrom(this);
  option.rect = viewport()->rect();
  if (window()->testAttribute(Qt::WA_KeyboardFocusChange)) option.state |= QStyle::State_KeyboardFocusChange;
  QPainter painter(viewport());
  style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

void TFileListView::focusInEvent(QFocusEvent* event) {
  QTableWidget::focusInEvent(event);
  viewport()->update();
}

void TFileListView::focusOutEvent(QFocusEvent* event) {
  QTableWidget::focusOutEvent(event);
  viewport()->update();
}
