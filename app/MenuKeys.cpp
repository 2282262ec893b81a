/*
 * Gives each menu item a keyboard letter taken from its own text, then acts on those letters.
 * Letters walks a menu's actions in order and gives each a free ASCII letter. ItemOfKey maps a
 * letter key back through that same assignment. MnemonicPosition reports the position so the
 * letter can be underlined when drawn. AddMenuKeys puts one shared event filter on the menus and
 * adds an Alt+letter shortcut on the window for each menu-bar title. Every lookup recomputes
 * Letters, so the letters follow the actions' current texts and order.
 */
#include "MenuKeys.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QShortcut>
#include <utility>
#include <vector>

namespace {

// The items of Menu with the position of their letter, in their order.
std::vector<std::pair<QAction*, int>> Letters(const QWidget* menu) {
  std::vector<std::pair<QAction*, int>> letters;
  QSet<QChar> used;
  // A letter is free when it is ASCII and its lowercase form is not yet taken, so "Save" and
  // "sort" compete for the same s.
  const auto free = [&used](QChar c) { return c.isLetter() && c.unicode() < 128 && !used.contains(c.toLower()); };
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    const QString text = action->text();
    int position = -1;
    // First pass looks only at word starts: the text's start or a letter after a non-letter,
    // non-digit. Example: after "Open" takes o, "Open file" gets the f at 5.
    for (qsizetype i = 0; i < text.size() && position < 0; ++i)
      if ((i == 0 || !text[i - 1].isLetterOrNumber()) && free(text[i])) position = static_cast<int>(i);
    // Second pass runs only when no word start was free, and takes the first free letter anywhere
    // in the text.
    for (qsizetype i = 0; i < text.size() && position < 0; ++i)
      if (free(text[i])) position = static_cast<int>(i);
    if (position >= 0) used.insert(text[position].toLower());
    // An item without a free letter is still listed, with -1, so every action keeps its place.
    letters.emplace_back(action, position);
  }
  return letters;
}

// The item of Menu that Key reaches, if it is one that can be chosen now.
QAction* ItemOfKey(const QWidget* menu, int key) {
  // Qt's codes for A to Z are consecutive, so the offset gives the lowercase letter: Key_C gives
  // 'c'.
  if (key < Qt::Key_A || key > Qt::Key_Z) return nullptr;
  const QChar letter = QChar('a' + (key - Qt::Key_A));
  for (const auto& [action, position] : Letters(menu))
    if (position >= 0 && action->text()[position].toLower() == letter)
      return action->isEnabled() && action->isVisible() ? action : nullptr;
  return nullptr;
}

// A letter in an open menu chooses its item as Return would.
class TMenuLetterFilter final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* menu = qobject_cast<QMenu*>(watched);
    if (!menu || event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Shift or Ctrl combinations are left to the menu's normal handling.
    if (key->modifiers() != Qt::NoModifier && key->modifiers() != Qt::AltModifier) return false;
    QAction* action = ItemOfKey(menu, key->key());
    if (!action) return false;
    // Making the item active first lets the synthetic Return act on it, opening a submenu or
    // triggering the action as Return would.
    menu->setActiveAction(action);
    QKeyEvent choose(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(menu, &choose);
    // The letter is consumed, so the menu does not also search for it itself.
    return true;
  }
};

}  // namespace

int MnemonicPosition(const QWidget* menu, const QString& text) {
  // The part after a tab is dropped, so "Open\tCtrl+O" is compared as "Open". With duplicate
  // texts, the first such item's position is returned.
  const QString caption = text.section('\t', 0, 0);
  for (const auto& [action, position] : Letters(menu))
    if (action->text() == caption) return position;
  return -1;
}

void AddMenuKeys(QMenuBar* bar, std::initializer_list<QMenu*> menus) {
  // The bar owns the filter, and one filter serves every menu.
  auto* filter = new TMenuLetterFilter(bar);
  for (QMenu* menu : menus) menu->installEventFilter(filter);
  for (const auto& [action, position] : Letters(bar)) {
    // The bar's own submenus get the filter even when they are not in Menus.
    if (QMenu* menu = action->menu()) menu->installEventFilter(filter);
    if (position < 0) continue;
    // Letters stores only ASCII letters, so the offset lies in 0 to 25.
    const int key = Qt::Key_A + (action->text()[position].toLower().unicode() - 'a');
    // Parented to the window, so the shortcut works whenever that window is active.
    auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | key), bar->window());
    QObject::connect(shortcut, &QShortcut::activated, bar, [bar, key] {
      // The title is looked up again when the key is pressed, so a title disabled or hidden since
      // setup is not reached.
      if (QAction* title = ItemOfKey(bar, key)) bar->setActiveAction(title);
    });
  }
}
