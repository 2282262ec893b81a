// The window from the keyboard, setting lists that show their whole entries,
// and the modern containers the open dialog offers.
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QStyleOptionComboBox>
#include <QTest>
#include <algorithm>
#include <filesystem>

#include "AppHarness.h"
#include "ChoiceBox.h"
#include "Dialogs.h"
#include "LogView.h"
#include "MenuKeys.h"
#include "OutputFormats.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(app.Start(), nullptr);
    app.Form().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app.Form()));
  }

  // Presses Key (with Modifiers) on the widget that has the focus.
  void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, key, modifiers);
  }

  QString FocusName() const {
    const QWidget* focus = QApplication::focusWidget();
    return focus ? focus->objectName() : QString("<none>");
  }

  TAppHarness app;
  TAppClips& clips = TAppClips::Get();
};

TEST_F(KeyboardTest, TabLeavesTheListAndReachesEveryControlInOrder) {
  app.AddFiles({Q(clips.Clip()), Q(clips.Song())});
  QTableWidget* list = app.List();
  list->setFocus();
  list->setCurrentCell(0, lcFileName);
  // The arrows move within the list and keep the focus there.
  Press(Qt::Key_Down);
  EXPECT_EQ(list->currentRow(), 1);
  Press(Qt::Key_Right);
  EXPECT_EQ(FocusName(), "ListView1");
  // Space checks and unchecks the current row, whichever cell the arrows chose.
  Press(Qt::Key_Space);
  EXPECT_FALSE(app.Checked(1));
  EXPECT_TRUE(app.Checked(0));
  Press(Qt::Key_Space);
  EXPECT_TRUE(app.Checked(1));

  // The constant quality's number takes the focus only when its box is checked.
  const QStringList cycle = {"ComboOutputFormat",  "ButtonBrowseForFolder", "ComboVideoCodec",   "ComboVideoSize",
                             "ComboVideoBitrate",  "ComboVideoFramerate",   "CheckQuality",        "ComboAudioCodec",
                             "ComboAudioBitrate",
                             "ComboAudioChannels", "ComboSamplingRate",     "ComboLetterBox",    "ComboAspectRatio",
                             "TrackBar1",          "ButtonStopSmall",       "ButtonAddFile",     "ButtonRemove",
                             "ButtonClear",        "ButtonConvert",         "ButtonStopConvert", "ListView1"};
  QStringList visited;
  for (int step = 0; step < cycle.size(); ++step) {
    Press(Qt::Key_Tab);
    visited << FocusName();
  }
  EXPECT_EQ(visited, cycle);
  // Shift+Tab goes back the same way, out of the list too.
  Press(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(FocusName(), "ButtonStopConvert");
  Press(Qt::Key_Tab);
  Press(Qt::Key_Tab);
  EXPECT_EQ(FocusName(), "ComboOutputFormat");
  Press(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(FocusName(), "ListView1");
}

TEST_F(KeyboardTest, ShiftAndCtrlSelectSeveralRowsAndDeleteRemovesThemAll) {
  const QString clip = Q(clips.Clip()), song = Q(clips.Song()), ntsc = Q(clips.Ntsc()), minute = Q(clips.Minute());
  app.AddFiles({clip, song, ntsc, minute, Q(clips.Short())});
  QTableWidget* list = app.List();
  list->setFocus();
  list->setCurrentCell(1, lcFileName);
  list->selectRow(1);
  Press(Qt::Key_Down, Qt::ShiftModifier);  // rows 1 and 2
  const QRect last = list->visualItemRect(list->item(4, lcDuration));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, last.center());  // and row 4
  EXPECT_EQ(list->selectionModel()->selectedRows().size(), 3);
  Press(Qt::Key_Delete);
  ASSERT_EQ(list->rowCount(), 2);
  EXPECT_EQ(app.Cell(0, lcFileName), clip);
  EXPECT_EQ(app.Cell(1, lcFileName), minute);
  // "Remove" takes every selected row as well.
  list->selectAll();
  app.Click("ButtonRemove");
  EXPECT_EQ(list->rowCount(), 0);
  // Nothing selected: nothing goes; Delete elsewhere leaves the list alone.
  app.AddFiles({clip, song});
  list->setFocus();
  list->clearSelection();
  Press(Qt::Key_Delete);
  EXPECT_EQ(list->rowCount(), 2);
  list->selectRow(0);
  app.Find("ComboOutputFormat")->setFocus();
  Press(Qt::Key_Delete);
  EXPECT_EQ(list->rowCount(), 2);
}

// Every control Tab reaches shows that it has the focus, clearly: a frame
// in the desktop's highlight, not only a faint change. Flat buttons and
// the list (with rows and without) included, and the options dialog.
TEST_F(KeyboardTest, EveryControlTheKeysReachShowsItsFocus) {
  // Pixels that change by more than this in some colour channel.
  const auto strongChanges = [](const QImage& a, const QImage& b) {
    int changed = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
      for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
        const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
        changed += std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                             std::abs(p.blue() - q.blue())}) > 80;
      }
    return changed;
  };
  // Tab from Start, Steps times; each control reached is drawn with the
  // focus and again once Tab has moved on.
  const auto walk = [&](QWidget* start, int steps) {
    QStringList reached;
    start->setFocus();
    QWidget* previous = nullptr;
    QImage previousFocused;
    for (int step = 0; step <= steps; ++step) {
      Press(Qt::Key_Tab);
      if (previous) {
        EXPECT_GE(strongChanges(previousFocused, previous->grab().toImage()), 40)
            << previous->objectName().toStdString();
      }
      previous = QApplication::focusWidget();
      previousFocused = previous->grab().toImage();
      reached << previous->objectName();
    }
    reached.removeLast();
    return reached;
  };
  // The empty list first, then every control with rows in the list.
  QWidget* beforeList = app.Find("ButtonStopConvert");
  QStringList reached = walk(beforeList, 1);
  EXPECT_EQ(reached, QStringList({"ListView1"}));
  app.AddFiles({Q(clips.Clip()), Q(clips.Song())});
  app.List()->setCurrentCell(0, lcFileName);
  // Twenty controls and the constant quality's check box.
  reached = walk(beforeList, 21);
  EXPECT_EQ(reached.size(), 21);
  EXPECT_EQ(reached.first(), "ListView1");
  EXPECT_EQ(reached.last(), "ButtonStopConvert");
  EXPECT_TRUE(reached.contains("ButtonBrowseForFolder"));
  EXPECT_TRUE(reached.contains("TrackBar1"));

  app.Trigger("SetGeneralOptions1");
  TForm4& options = app.Form().Form4();
  QApplication::setActiveWindow(&options);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&options));
  // Overwrite, the list length, Keep HDR, When done and its check box, the
  // auto crop, the target size and OK.
  const QStringList inDialog = walk(options.CheckBoxOverWrite(), 8);
  EXPECT_EQ(inDialog.size(), 8) << inDialog.join(",").toStdString();
  EXPECT_TRUE(inDialog.contains("CheckBoxOverWrite")) << inDialog.join(",").toStdString();
  EXPECT_TRUE(inDialog.contains("ComboWhenDone")) << inDialog.join(",").toStdString();
  EXPECT_TRUE(inDialog.contains("CheckBoxWhenDoneFailed")) << inDialog.join(",").toStdString();
  EXPECT_TRUE(inDialog.contains("Button1")) << inDialog.join(",").toStdString();
}

// Alt and a letter open a menu, a letter in an open menu chooses its item;
// the captions keep their texts exactly (the letter is only drawn
// underlined).
TEST_F(KeyboardTest, MenusOpenWithAltAndALetterAndTheirCaptionsKeepTheirTexts) {
  QMenuBar* bar = app.Form().menuBar();
  const auto menu = [this](const char* name) { return app.Form().findChild<QMenu*>(name); };
  for (QWidget* items :
       std::initializer_list<QWidget*>{bar, menu("File1"), menu("Options1"), menu("Help1"), menu("PopupListView1")}) {
    QSet<QChar> letters;
    for (const QAction* action : items->actions()) {
      if (action->isSeparator()) continue;
      EXPECT_FALSE(action->text().contains('&')) << action->text().toStdString();
      const int position = MnemonicPosition(items, action->text());
      ASSERT_GE(position, 0) << action->text().toStdString();
      const QChar letter = action->text()[position].toLower();
      EXPECT_FALSE(letters.contains(letter)) << action->text().toStdString();
      letters.insert(letter);
    }
  }
  for (const char* title : {"File", "Options", "Help"}) EXPECT_EQ(MnemonicPosition(bar, title), 0) << title;
  EXPECT_EQ(MnemonicPosition(menu("File1"), "Exit"), 0);

  Press(Qt::Key_O, Qt::AltModifier);
  ASSERT_TRUE(TAppHarness::WaitFor([&] { return menu("Options1")->isVisible(); }, std::chrono::seconds(2)));
  QTest::keyClick(menu("Options1"), Qt::Key_S);  // "Set Additional Options"
  EXPECT_TRUE(app.Form().Form4().isVisible());
  EXPECT_FALSE(menu("Options1")->isVisible());
  app.Form().Form4().hide();
  app.Form().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&app.Form()));
  Press(Qt::Key_F, Qt::AltModifier);
  ASSERT_TRUE(TAppHarness::WaitFor([&] { return menu("File1")->isVisible(); }, std::chrono::seconds(2)));
  QTest::keyClick(menu("File1"), Qt::Key_Q);  // no item has it
  EXPECT_TRUE(menu("File1")->isVisible());
  QTest::keyClick(menu("File1"), Qt::Key_S, Qt::AltModifier);  // "Show Log…"
  EXPECT_TRUE(app.Form().FormLog().isVisible());
  EXPECT_FALSE(menu("File1")->isVisible());
  app.Form().FormLog().hide();

  // The list's pop-up menu: U unchecks every row.
  app.Form().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&app.Form()));
  app.AddFiles({Q(clips.Clip())});
  emit app.List()->customContextMenuRequested(QPoint(5, 5));
  ASSERT_TRUE(menu("PopupListView1")->isVisible());
  QTest::keyClick(menu("PopupListView1"), Qt::Key_U);
  EXPECT_FALSE(app.Checked(0));
  EXPECT_FALSE(menu("PopupListView1")->isVisible());

  // A menu that is switched off (during a batch) does not open.
  bar->actions()[0]->setEnabled(false);
  Press(Qt::Key_F, Qt::AltModifier);
  TAppHarness::Pump(std::chrono::milliseconds(50));
  EXPECT_FALSE(menu("File1")->isVisible());
}

// Every entry of every profile fits its box, whichever profile the window
// showed first.
class SettingWidthTest : public ::testing::TestWithParam<const char*> {
 protected:
  TAppHarness app;
};

TEST_P(SettingWidthTest, EveryEntryOfEveryProfileFitsItsBox) {
  const int first = FindOfferedPosition(GetParam());
  ASSERT_GE(first, 0);
  {
    QSettings store(Q(app.SettingsFile()), QSettings::IniFormat);
    store.setValue("ComboOutputFormat", first);
  }
  ASSERT_NE(app.Start(), nullptr);
  auto* formats = app.Find<QComboBox>("ComboOutputFormat");
  ASSERT_EQ(formats->currentIndex(), first);
  for (int position = 0; position < OfferedFormatCount; ++position) {
    if (IsSeparatorText(OfferedOutputFormats[position])) continue;
    app.Choose("ComboOutputFormat", position);
    QCoreApplication::processEvents();
    for (std::string_view name : SettingBoxNames) {
      auto* combo = app.Find<QComboBox>(std::string(name).c_str());
      QStyleOptionComboBox option;
      option.initFrom(combo);
      option.rect = combo->rect();
      const QRect field =
          combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
      for (int item = 0; item < combo->count(); ++item)
        EXPECT_LE(combo->fontMetrics().horizontalAdvance(combo->itemText(item)), field.width())
            << OfferedOutputFormats[position] << ": " << name << " \"" << combo->itemText(item).toStdString() << "\"";
      // The box lies whole inside its frame, and the frame inside the window,
      // which keeps its size.
      const QWidget* frame = combo->parentWidget();
      EXPECT_TRUE(frame->contentsRect().contains(combo->geometry()))
          << name << ": right edge " << combo->geometry().right() << " of " << frame->contentsRect().right();
      const QRect inWindow(frame->mapTo(&app.Form(), QPoint(0, 0)), frame->size());
      EXPECT_TRUE(app.Form().rect().contains(inWindow)) << name;
    }
  }
  EXPECT_EQ(app.Form().width(), 767);
}

INSTANTIATE_TEST_SUITE_P(StartingProfiles, SettingWidthTest,
                         ::testing::Values("iPod (*.mp4)", "MP3 - Mpeg Layer3 Audio (*.mp3)",
                                           "WebM - VP9 Video (*.webm)"));

TEST_F(KeyboardTest, TheOpenDialogOffersModernContainersAndAllFiles) {
  fixtures::TTempFolder folder;
  fixtures::TClipSpec mkv;
  mkv.FileName = "film.mkv";
  mkv.DurationSeconds = 1;
  fixtures::TClipSpec ts;
  ts.FileName = "camera.mts";
  ts.Format = "mpegts";
  ts.VideoCodec = "mpeg2video";
  ts.DurationSeconds = 1;
  app.AddFiles({Q(fixtures::MakeClip(folder.Path(), mkv)), Q(fixtures::MakeClip(folder.Path(), ts))});
  const QStringList& filters = app.OfferedNameFilters;
  ASSERT_EQ(filters.size(), 32);
  // The fixed entries keep their texts and places.
  EXPECT_TRUE(filters[0].startsWith("All Supported Files (*.avi *.mpeg")) << filters[0].toStdString();
  EXPECT_EQ(filters[23], "Windows Media Files(*.wma, *.wmv, *.asf, *.asx) (*.wma *.wmv *.asf *.asx)");
  const QStringList added = filters.mid(25);
  for (const char* pattern : {"*.mkv", "*.webm", "*.ts", "*.m2ts", "*.mts", "*.m4v", "*.flac", "*.opus"})
    EXPECT_EQ(added.filter(QString(pattern) + ' ').size() + added.filter(QString(pattern) + ')').size(), 1) << pattern;
  EXPECT_EQ(filters.last(), "All files (*) (*)");

  // "All Media Files" comes first after them and is the one the dialog
  // opens with: every extension of every other entry, in lower and upper
  // case (the desktop's dialog may tell case apart).
  ASSERT_TRUE(filters[24].startsWith("All Media Files (")) << filters[24].toStdString();
  EXPECT_EQ(app.SelectedNameFilter, filters[24]);
  const QRegularExpression patternsOf("\\(([^()]*)\\)$");
  const QStringList all = patternsOf.match(filters[24]).captured(1).split(' ');
  const auto matches = [&all](const QString& name) {
    return std::any_of(all.begin(), all.end(), [&name](const QString& pattern) {
      return QRegularExpression::fromWildcard(pattern, Qt::CaseSensitive).match(name).hasMatch();
    });
  };
  int extensions = 0;
  for (int entry = 0; entry < filters.size() - 1; ++entry) {
    if (entry == 24) continue;
    for (const QString& pattern : patternsOf.match(filters[entry]).captured(1).split(' ')) {
      ASSERT_TRUE(pattern.startsWith("*.")) << filters[entry].toStdString();
      ++extensions;
      for (const QString& name : {"clip" + pattern.mid(1).toLower(), "CLIP" + pattern.mid(1).toUpper()})
        EXPECT_TRUE(matches(name)) << name.toStdString() << " of " << filters[entry].toStdString();
    }
  }
  EXPECT_GT(extensions, 50);
  EXPECT_FALSE(matches("notes.txt"));
  // Such files are read like any other.
  ASSERT_EQ(app.List()->rowCount(), 2);
  EXPECT_EQ(app.Cell(0, lcVideoSize), "320x240");
  EXPECT_EQ(app.Cell(0, lcDuration), "00:00:01");
  EXPECT_EQ(app.Cell(1, lcVideoSize), "320x240");
  EXPECT_EQ(app.Cell(1, lcProgress), "");
}

}  // namespace
