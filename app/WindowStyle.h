// The desktop's style with what the window needs on top: a focus frame that
// can be seen on every control the keyboard reaches (flat buttons and list
// rows show none, or a faint one, in some styles), and the letter of each
// menu item underlined (MenuKeys).
#pragma once

#include <QProxyStyle>

class TWindowStyle final : public QProxyStyle {
 public:
  // Over the application's current style.
  TWindowStyle();

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;
};

// Makes TWindowStyle the application's style, once.
void UseWindowStyle();
