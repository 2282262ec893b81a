#include "WindowStyle.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionFocusRect>
#include <QStyleOptionMenuItem>

#include "MenuKeys.h"

TWindowStyle::TWindowStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

void TWindowStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const {
  if (element != PE_FrameFocusRect) {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    return;
  }
  // As the desktop does: only once the keyboard has moved the focus.
  if (!(option->state & State_KeyboardFocusChange)) return;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, false);
  // On a selected row the highlight is the row's own colour.
  const QPalette::ColorRole role = option->state & State_Selected ? QPalette::HighlightedText : QPalette::Highlight;
  painter->setPen(QPen(option->palette.color(role), 2));
  painter->setBrush(Qt::NoBrush);
  painter->drawRect(QRectF(option->rect).adjusted(1, 1, -1, -1));
  painter->restore();
}

void TWindowStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
  if (element == CE_PushButton) {
    QProxyStyle::drawControl(element, option, painter, widget);
    // Some styles show a focused button only as they show the default one.
    if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) {
      QStyleOptionFocusRect focus;
      focus.QStyleOption::operator=(*option);
      focus.rect = subElementRect(SE_PushButtonFocusRect, option, widget);
      drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
    }
    return;
  }
  const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
  if ((element == CE_MenuItem || element == CE_MenuBarItem) && item && widget && !item->text.contains('&')) {
    // The item's letter is drawn underlined; its text itself has no "&".
    if (const int position = MnemonicPosition(widget, item->text); position >= 0) {
      QStyleOptionMenuItem marked = *item;
      marked.text.insert(position, '&');
      QProxyStyle::drawControl(element, &marked, painter, widget);
      return;
    }
  }
  QProxyStyle::drawControl(element, option, painter, widget);
}

void UseWindowStyle() {
  if (!dynamic_cast<TWindowStyle*>(QApplication::style())) QApplication::setStyle(new TWindowStyle);
}
