// The window from the keyboard, setting lists that show their whole entries,
// and the modern containers the open dialog offers.
#include <QApplication>
#include <QRegularExpression>
#include <QSettings>
#include <QStyleOptionComboBox>
#include <QTest>
#include <algorithm>
#include <filesystem>

#include "AppHarness.h"
#include "ChoiceBox.h"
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

  const QStringList cycle = {"ComboOutputFormat",  "ButtonBrowseForFolder", "ComboVideoCodec",   "ComboVideoSize",
                             "ComboVideoBitrate",  "ComboVideoFramerate",   "ComboAudioCodec",   "ComboAudioBitrate",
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

TEST_F(KeyboardTest, DeleteRemovesTheSelectedRowLikeRemove) {
  app.AddFiles({Q(clips.Clip()), Q(clips.Song()), Q(clips.Ntsc())});
  QTableWidget* list = app.List();
  list->setFocus();
  list->selectRow(1);
  Press(Qt::Key_Delete);
  ASSERT_EQ(list->rowCount(), 2);
  EXPECT_EQ(app.Cell(0, lcFileName), Q(clips.Clip()));
  EXPECT_EQ(app.Cell(1, lcFileName), Q(clips.Ntsc()));
  // Nothing selected: nothing goes.
  list->clearSelection();
  Press(Qt::Key_Delete);
  EXPECT_EQ(list->rowCount(), 2);
  // Delete elsewhere in the window leaves the list alone.
  list->selectRow(0);
  app.Find("ComboOutputFormat")->setFocus();
  Press(Qt::Key_Delete);
  EXPECT_EQ(list->rowCount(), 2);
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
