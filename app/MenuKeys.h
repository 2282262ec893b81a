// Alt+letter keys for the menus without changing their captions: the texts
// stay exactly as they are (no "&" goes into them); the letter of each item
// is chosen from its text, underlined when the menu is drawn (WindowStyle)
// and taken here from the keyboard.
#pragma once

#include <QString>
#include <initializer_list>

class QMenu;
class QMenuBar;
class QWidget;

// The position in Text of the letter that reaches the item with that text
// among the actions of Menu (a menu bar or a menu); -1 when it has none.
// Per menu, each item gets the first letter of one of its words that no
// item before it has, else any such letter of its text. Text may carry the
// item's shortcut after a tab.
int MnemonicPosition(const QWidget* menu, const QString& text);

// Alt+letter opens a menu of Bar; in an open menu of Menus (and the menus
// of Bar) a letter, with or without Alt, triggers its item.
void AddMenuKeys(QMenuBar* bar, std::initializer_list<QMenu*> menus);
