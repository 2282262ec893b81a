// The main window without conversions: controls, the file list, the output
// format box, the checks before a batch, menus and dialogs.
#include <sys/stat.h>
#include <time.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "AppHarness.h"
#include "Dialogs.h"
#include "FFmpeg.h"
#include "FailureReasons.h"
#include "OutputFormats.h"

namespace {

// Gathers a box's entry texts in their order, so a whole list can be checked with one QStringList
// comparison; a box with no entries gives an empty list.
QStringList Items(QComboBox* combo) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  return items;
}

// Turns a std::string path into the QString that the harness calls and cell texts use.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// Each test gets a freshly started window; the ASSERT in SetUp ends a test before its body if
// Start returns null, so no body ever runs without a window. clips refers to the clip set shared
// through TAppClips::Get.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(app.Start(), nullptr); }
  TAppHarness app;
  TAppClips& clips = TAppClips::Get();
};

TEST_F(WindowTest, ControlsCarryTheirNamesTextsAndHints) {
  EXPECT_EQ(app.Form().windowTitle(), "Kestrova");
  EXPECT_FALSE(app.Form().windowIcon().isNull());
  struct {
    const char* Name;
    const char* Text;
    const char* Hint;
  } buttons[] = {
      {"ButtonAddFile", "Add Files", "Add Files to Convert"},
      {"ButtonRemove", "Remove", "Remove A Single File From List"},
      {"ButtonClear", "Clear All ", "Clear All Files Listed"},
      {"ButtonStopConvert", "Stop Convert", "Stop Conversion"},
      {"ButtonConvert", "Convert Now !", "Start Conversion"},
      {"ButtonBrowseForFolder", "", "Browse For Folder"},
      {"ButtonStopSmall", "Stop", ""},
  };
  // A missing button stops the test through ASSERT, because the next lines would call through a
  // null pointer; a wrong text, hint or icon only marks a failure and names the button in its
  // message.
  for (const auto& b : buttons) {
    auto* button = app.Find<QAbstractButton>(b.Name);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), b.Text) << b.Name;
    EXPECT_EQ(button->toolTip(), b.Hint) << b.Name;
    EXPECT_FALSE(button->icon().isNull()) << b.Name;
  }
  EXPECT_EQ(app.Find<QSlider>("TrackBar1")->toolTip(), "100% is the original video volume");
  EXPECT_EQ(app.Find<QSlider>("TrackBar1")->toolTipDuration(), 30000);
  EXPECT_EQ(app.Find<QComboBox>("ComboLetterBox")->toolTip(), "Add a letterbox to keep video aspect ratio");

  QTableWidget* list = app.List();
  // Captions and widths are matched to columns by index, so both arrays must keep the list's
  // column order; the ASSERT on the column count keeps the loop within their seven entries.
  const QStringList captions = {"Video File Name", "Video Size", "FrameRate", "Duration",
                                "Output",          "Progress",   "Frames"};
  const int widths[] = {300, 90, 90, 60, 65, 57, 60};
  ASSERT_EQ(list->columnCount(), captions.size());
  for (int column = 0; column < list->columnCount(); ++column) {
    EXPECT_EQ(list->horizontalHeaderItem(column)->text(), captions[column]);
    EXPECT_EQ(list->columnWidth(column), widths[column]);
  }
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);

  EXPECT_EQ(app.Find<QLabel>("Label2")->text(), "Output Format : ");
  EXPECT_EQ(app.Find<QLabel>("Label1")->text(), "Output Folder : ");
  EXPECT_EQ(app.Find<QGroupBox>("GroupBox1")->title(), " Video Settings ");
  EXPECT_EQ(app.Find<QGroupBox>("GroupBox2")->title(), " Audio Settings ");
  EXPECT_EQ(app.Find<QGroupBox>("GroupBox3")->title(), " General Settings ");
  // One list per group box, in the order findChildren returns its labels; FindDirectChildrenOnly
  // leaves out any label nested deeper inside the box.
  const QStringList settingLabels[] = {
      {"Video Codec : ", "Video Size : ", "Video Bitrate : ", "Video Framerate : "},
      {"Audio Codec : ", "Audio Bitrate :", "Audio Channels :", "Sampling Rate : "},
      {"Video Zoom : ", "Aspect Ratio : ", "Volume : "},
  };
  for (int group = 0; group < 3; ++group) {
    QStringList labels;
    // Group index 0 maps to "GroupBox1", so the names run from GroupBox1 to GroupBox3.
    const QString name = QString("GroupBox%1").arg(group + 1);
    for (const QLabel* label :
         app.Form().findChild<QGroupBox*>(name)->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
      labels << label->text();
    EXPECT_EQ(labels, settingLabels[group]) << name.toStdString();
  }
  auto* folder = app.Find<QLineEdit>("EditOutputFolder");
  EXPECT_TRUE(folder->isReadOnly());
  EXPECT_FALSE(folder->isEnabled());

  EXPECT_EQ(Items(app.Find<QComboBox>("ComboLetterBox")), QStringList({"None", "LetterBox"}));
  EXPECT_EQ(app.Find<QComboBox>("ComboLetterBox")->currentIndex(), 0);
  EXPECT_EQ(Items(app.Find<QComboBox>("ComboAspectRatio")),
            QStringList({"Original", "4:3 (Standard", "16:9 (Wide Screen)"}));
  EXPECT_EQ(app.Find<QComboBox>("ComboAspectRatio")->currentIndex(), 0);
  // Slider position 5 is the 100% step, and in the volume table checked further down it gives the
  // value 255.
  EXPECT_EQ(app.Find<QSlider>("TrackBar1")->value(), 5);
  EXPECT_EQ(app.Find<QLabel>("LabelVolume")->text(), "100%");
  EXPECT_EQ(app.Form().VolumeValue(), 255);
  auto* bar = app.Find<QProgressBar>("ProgressBar1");
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 100);
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(app.Find<QLabel>("StatusBar1Panel0")->text(), "Ready");
  // Status bar panels 0, 1 and 2 are matched to these widths by index through the names
  // StatusBar1Panel0 to StatusBar1Panel2.
  const int panelWidths[] = {150, 300, 50};
  for (int panel = 0; panel < 3; ++panel)
    EXPECT_EQ(app.Find<QLabel>(QString("StatusBar1Panel%1").arg(panel).toLatin1().constData())->width(),
              panelWidths[panel]);
  // A client area of 767 x 515 below the menu bar, and not resizable.
  TForm1& form = app.Form();
  // Equal minimum and maximum sizes mean the window cannot be resized.
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_EQ(form.width(), 767);
  // The height includes the menu bar, so subtracting it leaves the 515-pixel client area.
  EXPECT_EQ(form.height() - form.menuBar()->height(), 515);
  // The timer must exist with a 100 ms interval but must not run while no batch is under way.
  auto* timer = app.Form().findChild<QTimer*>("TimerConvertAgain");
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->interval(), 100);
  EXPECT_FALSE(timer->isActive());

  // The offered list, its first entry applied when the window was shown.
  auto* formats = app.Find<QComboBox>("ComboOutputFormat");
  // The first offered entry, "iPod (*.mp4)", is already applied at start, so the output type is
  // MP4 before any choice is made.
  ASSERT_EQ(formats->count(), OfferedFormatCount);
  EXPECT_EQ(formats->currentIndex(), 0);
  EXPECT_EQ(formats->currentText(), "iPod (*.mp4)");
  EXPECT_EQ(app.Form().OutputFileType(), "MP4");
  EXPECT_GT(app.Find<QComboBox>("ComboVideoCodec")->count(), 0);
  EXPECT_EQ(Items(app.Find<QComboBox>("ComboAudioChannels")), QStringList({"Stereo", "Mono"}));
}

TEST_F(WindowTest, MenusAndPopupItems) {
  struct {
    const char* Name;
    const char* Text;
  } actions[] = {
      {"AddFiles1", "Add Files"},
      {"Convert1", "Convert"},
      {"Exit1", "Exit"},
      {"SetGeneralOptions1", "Set Additional Options"},
      {"OpenHelpFile1", "Open Help File"},
      {"VisitOurWebsite1", "Visit Tessaly Website"},
      {"About1", "About"},
      {"CheckAllItems1", "Check All Items"},
      {"UncheckAllItems1", "Uncheck All Items"},
      {"DeleteSelectedItem1", "Remove Selected Item"},
      {"ClearAllItems1", "Clear All Items"},
  };
  // Each action is looked up by name anywhere under the window; a missing one stops the test
  // before its text is read.
  for (const auto& a : actions) {
    auto* action = app.Form().findChild<QAction*>(a.Name);
    ASSERT_NE(action, nullptr) << a.Name;
    EXPECT_EQ(action->text(), a.Text);
  }
  QStringList titles;
  // The menu bar's top-level entries, in the order they appear.
  for (QAction* menu : app.Form().menuBar()->actions()) titles << menu->text();
  EXPECT_EQ(titles, QStringList({"File", "Options", "Help"}));
}

TEST_F(WindowTest, AddingThreeFilesOfWhichTheSecondIsMissing) {
  // The middle path does not exist; it still gets a row of its own, with blank media columns and
  // "Error" in its progress cell, and no message box is shown.
  app.AddFiles({Q(clips.Clip()), Q(clips.Folder().File("gone.avi")), Q(clips.Ntsc())});
  QTableWidget* list = app.List();
  ASSERT_EQ(list->rowCount(), 3);
  for (int row = 0; row < 3; ++row) EXPECT_TRUE(app.Checked(row)) << row;
  EXPECT_EQ(app.Cell(0, lcFileName), Q(clips.Clip()));
  EXPECT_EQ(app.Cell(0, lcVideoSize), "320x240");
  EXPECT_EQ(app.Cell(0, lcFrameRate), "25");
  EXPECT_EQ(app.Cell(0, lcDuration), "00:00:02");
  EXPECT_EQ(app.Cell(0, lcOutput), "MP4");
  EXPECT_EQ(app.Cell(0, lcProgress), "");
  EXPECT_EQ(app.Cell(1, lcFileName), Q(clips.Folder().File("gone.avi")));
  for (TListColumn column : {lcVideoSize, lcFrameRate, lcDuration, lcOutput, lcFrames})
    EXPECT_EQ(app.Cell(1, column), "") << column;
  EXPECT_EQ(app.Cell(1, lcProgress), "Error");
  EXPECT_EQ(app.Cell(2, lcFrameRate), "29.97");
  EXPECT_TRUE(app.Messages.empty());

  // The open dialog offered the filter list as name filters, in order.
  EXPECT_EQ(app.OpenDialogShown, 1);
  // The fixed entries come first; the modern containers follow them.
  const QStringList& filters = app.OfferedNameFilters;
  // More than 24 filters are required, so that filters[23] is a valid index.
  ASSERT_GT(filters.size(), 24);
  EXPECT_TRUE(filters[0].startsWith("All Supported Files (*.avi *.mpeg *.mpg ")) << filters[0].toStdString();
  EXPECT_EQ(filters[1], "3GPP Files (*.3gp) (*.3gp)");
  EXPECT_EQ(filters[23], "Windows Media Files(*.wma, *.wmv, *.asf, *.asx) (*.wma *.wmv *.asf *.asx)");
}

// WhileOpenDialogShows runs while the second open dialog is up; the clicks made inside it must all
// be ignored, so afterwards there are three rows, row 0 is still the clip, nothing converts and no
// message has been shown.
TEST_F(WindowTest, WhileTheOpenDialogIsUpTheOtherCommandsWait) {
  app.AddFiles({Q(clips.Clip())});
  app.FolderToChoose = Q(clips.Folder().Path());
  app.Click("ButtonBrowseForFolder");
  bool ran = false;
  app.WhileOpenDialogShows = [this, &ran] {
    ran = true;
    EXPECT_TRUE(app.Form().AddingFiles());
    // The hook clears itself before clicking, so it cannot run again; OpenDialogShown staying at 2
    // shows that the Add click opened no further dialog.
    app.WhileOpenDialogShows = nullptr;
    app.Click("ButtonAddFile");  // no second open dialog
    app.Click("ButtonConvert");
    app.Click("ButtonClear");
    app.List()->selectRow(0);
    app.Click("ButtonRemove");
  };
  app.AddFiles({Q(clips.Song()), Q(clips.Ntsc())});
  EXPECT_TRUE(ran);
  EXPECT_FALSE(app.Form().AddingFiles());
  EXPECT_EQ(app.OpenDialogShown, 2);
  ASSERT_EQ(app.List()->rowCount(), 3);
  EXPECT_EQ(app.Cell(0, lcFileName), Q(clips.Clip()));
  EXPECT_FALSE(app.Form().Converting());
  EXPECT_TRUE(app.Messages.empty());
}

// A file slow to open never holds up the window: its row is there at once
// and fills in later, the window answers meanwhile, and Stop ends the
// reading. Here every probe waits for the codec lock the test holds (as it
// would behind a long codec open); a named pipe nobody writes to is not
// opened at all.
TEST_F(WindowTest, AFileSlowToOpenNeverHoldsUpTheWindow) {
  fixtures::TTempFolder folder;
  const std::string pipe = folder.File("capture.ts");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // A single ellipsis character (U+2026) fills a cell whose details are still being read.
  const QString pending = QString::fromUtf8("\u2026");
  {
    // Holding the codec lock makes every probe wait for the whole block; the lock is released only
    // at the block's closing brace.
    TLock codecs(CodecLock());
    // The window's own work to add the files and answer: its thread's
    // processor time, which the load of a shared machine does not stretch.
    // (A read on this thread would never end: the open waits for the lock
    // this thread holds.)
    const auto start = std::chrono::steady_clock::now();
    // Processor seconds of this thread before the add; the difference afterwards must stay under
    // WindowWorkSeconds.
    const double before = ThreadSeconds();
    // The files are added without waiting for their rows to fill in, since that would never happen
    // while the lock is held here.
    app.AddFilesNoWait({Q(pipe), Q(clips.Clip()), Q(clips.Song())});
    bool answered = false;
    // A zero-delay single shot runs only once the event loop reaches it, so answered becoming true
    // within 2 s shows that the loop was not blocked.
    QTimer::singleShot(0, &app.Form(), [&answered] { answered = true; });
    EXPECT_TRUE(TAppHarness::WaitFor([&answered] { return answered; }, std::chrono::seconds(2)));
    EXPECT_LT(ThreadSeconds() - before, WindowWorkSeconds);
    // Rows 1 and 2 (the clip and the song) show the pending mark; row 0, the pipe, is checked on
    // its own below.
    ASSERT_EQ(app.List()->rowCount(), 3);
    for (int row = 1; row < 3; ++row)
      for (TListColumn column : {lcVideoSize, lcFrameRate, lcDuration}) EXPECT_EQ(app.Cell(row, column), pending);
    // The pipe is told at once for what it is.
    ASSERT_TRUE(TAppHarness::WaitFor([this] { return app.Cell(0, lcProgress) == "Error"; }));
    EXPECT_TRUE(
        app.List()->item(0, lcProgress)->toolTip().startsWith(Q(std::string(FailSentence(TFailCause::NotAFile)))))
        << app.List()->item(0, lcProgress)->toolTip().toStdString();
    // Only the clip and the song are still being read; the pipe is not counted because it is never
    // opened.
    EXPECT_EQ(app.Form().FilesBeingRead(), 2);

    // The window's commands work meanwhile: a row waiting goes, and Stop
    // ends the reading of the one under way.
    app.List()->selectRow(2);
    app.Click("ButtonRemove");
    ASSERT_EQ(app.List()->rowCount(), 2);
    app.Click("ButtonStopConvert");
    EXPECT_EQ(app.Form().FilesBeingRead(), 0);
    EXPECT_EQ(app.Cell(1, lcProgress), "Error");
    EXPECT_EQ(app.Cell(1, lcVideoSize), "");
    const QString tip = app.List()->item(1, lcProgress)->toolTip();
    EXPECT_TRUE(tip.startsWith(Q(std::string(FailSentence(TFailCause::Stopped))))) << tip.toStdString();
    EXPECT_TRUE(tip.contains("Stopped before its details were read")) << tip.toStdString();
    EXPECT_TRUE(app.Messages.empty());
    // The whole block, lock held throughout, must finish well within 5 s of wall time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  // The stopped read ends once the lock is free, and leaves the row alone;
  // the next file is read as usual.
  TAppHarness::Pump(std::chrono::milliseconds(300));
  EXPECT_EQ(app.Cell(1, lcProgress), "Error");
  EXPECT_EQ(app.Cell(1, lcVideoSize), "");
  // A fresh add of the same clip is read normally into the new row 2.
  app.AddFiles({Q(clips.Clip())});
  ASSERT_EQ(app.List()->rowCount(), 3);
  EXPECT_EQ(app.Cell(2, lcVideoSize), "320x240");
  EXPECT_EQ(app.Cell(2, lcProgress), "");
}

// A song has no picture, so its size and frame rate cells hold one space, not an empty string; the
// 59.9 s clip shows 00:00:59 because whole seconds are kept and not rounded; the non-media row is
// "Error" but stays checked.
TEST_F(WindowTest, MediaColumnsOfAudioNonMediaAndLongFiles) {
  app.AddFiles({Q(clips.Song()), Q(clips.Minute()), Q(clips.NotMedia())});
  ASSERT_EQ(app.List()->rowCount(), 3);
  EXPECT_EQ(app.Cell(0, lcVideoSize), " ");
  EXPECT_EQ(app.Cell(0, lcFrameRate), " ");
  EXPECT_EQ(app.Cell(0, lcDuration), "00:00:02");
  EXPECT_EQ(app.Cell(0, lcOutput), "MP4");
  EXPECT_EQ(app.Cell(0, lcProgress), "");
  EXPECT_EQ(app.Cell(1, lcVideoSize), "64x48");
  EXPECT_EQ(app.Cell(1, lcFrameRate), "10");
  EXPECT_EQ(app.Cell(1, lcDuration), "00:00:59");  // 59.9 s: whole seconds first
  EXPECT_EQ(app.Cell(2, lcProgress), "Error");
  EXPECT_TRUE(app.Checked(2));
}

// The error tooltips are taken before a file is added and another removed; after the removal of
// row 1 (the clip) the rows are notMedia, gone and the song, each with the same state as before.
TEST_F(WindowTest, RowsKeepTheirStateWhenFilesAreAddedOrRemoved) {
  app.AddFiles({Q(clips.NotMedia()), Q(clips.Clip()), Q(clips.Folder().File("gone.avi"))});
  ASSERT_EQ(app.Cell(0, lcProgress), "Error");
  ASSERT_EQ(app.Cell(2, lcProgress), "Error");
  const QString notMedia = app.List()->item(0, lcProgress)->toolTip();
  const QString gone = app.List()->item(2, lcProgress)->toolTip();
  ASSERT_FALSE(notMedia.isEmpty());
  app.AddFiles({Q(clips.Song())});
  app.List()->selectRow(1);
  app.Click("ButtonRemove");
  ASSERT_EQ(app.List()->rowCount(), 3);
  EXPECT_EQ(app.Cell(0, lcProgress), "Error");
  EXPECT_EQ(app.List()->item(0, lcProgress)->toolTip(), notMedia);
  EXPECT_EQ(app.Cell(1, lcProgress), "Error");
  EXPECT_EQ(app.List()->item(1, lcProgress)->toolTip(), gone);
  EXPECT_EQ(app.Cell(2, lcDuration), "00:00:02");
  EXPECT_EQ(app.Cell(2, lcProgress), "");
}

// An empty list stands for a cancelled dialog; the row count stays 1 and the window is no longer
// adding files.
TEST_F(WindowTest, CancelledOpenDialogChangesNothing) {
  app.AddFiles({Q(clips.Clip())});
  app.AddFiles({});
  EXPECT_EQ(app.List()->rowCount(), 1);
  EXPECT_FALSE(app.Form().AddingFiles());
}

// The dropped clip comes first, then the folder's files in path order: "b.avi" sorts before
// "sub/a.MP4", the upper-case extension is accepted, and notes.txt is left out.
TEST_F(WindowTest, FilesDroppedOntoTheWindowAreAdded) {
  // A dropped folder adds the media files inside it and its subfolders, in
  // path order; other files there are left out.
  fixtures::TTempFolder dropped;
  std::filesystem::create_directories(dropped.File("sub"));
  std::filesystem::copy_file(clips.Ntsc(), dropped.File("sub/a.MP4"));
  std::filesystem::copy_file(clips.Clip(), dropped.File("b.avi"));
  fixtures::MakeTextFile(dropped.Path(), "notes.txt");
  EXPECT_TRUE(app.Drop({Q(clips.Clip()), Q(dropped.Path())}));
  ASSERT_EQ(app.List()->rowCount(), 3);
  EXPECT_EQ(app.Cell(0, lcFileName), Q(clips.Clip()));
  EXPECT_EQ(app.Cell(1, lcFileName), Q(dropped.File("b.avi")));
  EXPECT_EQ(app.Cell(2, lcFileName), Q(dropped.File("sub/a.MP4")));
  EXPECT_EQ(app.Cell(0, lcVideoSize), "320x240");
  EXPECT_EQ(app.Cell(2, lcFrameRate), "29.97");
  // A folder without media is refused like anything else that adds nothing.
  fixtures::TTempFolder plain;
  fixtures::MakeTextFile(plain.Path(), "notes.txt");
  // Drop returns false when nothing is added, and the list keeps its three rows.
  EXPECT_FALSE(app.Drop({Q(plain.Path())}));
  EXPECT_EQ(app.List()->rowCount(), 3);
}

TEST_F(WindowTest, ChangingTheFormatRewritesTheOutputColumn) {
  app.AddFiles({Q(clips.Clip()), Q(clips.Song())});
  // The ASSERT stops the test before Choose could be given a negative position for an entry that
  // is not offered.
  const int mp3 = FindOfferedPosition("MP3 - Mpeg Layer3 Audio (*.mp3)");
  ASSERT_GE(mp3, 0);
  app.Choose("ComboOutputFormat", mp3);
  EXPECT_EQ(app.Cell(0, lcOutput), "MP3");
  EXPECT_EQ(app.Cell(1, lcOutput), "MP3");
  // The audio profile leaves no video choices.
  EXPECT_EQ(app.Find<QComboBox>("ComboVideoCodec")->count(), 0);
}

// Down and Up in the closed box pass over the separator lines: every entry
// is reached in order, and each one reached is applied.
TEST_F(WindowTest, DownAndUpInTheFormatBoxPassOverSeparators) {
  // entries holds the position of every offered entry that is not a separator; its being shorter
  // than OfferedFormatCount proves there is at least one separator to pass over.
  auto* formats = app.Find<QComboBox>("ComboOutputFormat");
  std::vector<int> entries;
  for (int position = 0; position < OfferedFormatCount; ++position)
    if (!IsSeparatorText(OfferedOutputFormats[position])) entries.push_back(position);
  ASSERT_LT(static_cast<int>(entries.size()), OfferedFormatCount);  // there are separators to pass
  formats->setFocus();
  // The walk starts from the current position, so down equals entries only if each Down press
  // reaches the next entry and skips the separators.
  std::vector<int> down{formats->currentIndex()};
  for (size_t step = 1; step < entries.size(); ++step) {
    QTest::keyClick(formats, Qt::Key_Down);
    down.push_back(formats->currentIndex());
    // The entry reached is the one applied: its type is every row's output.
    const std::string entry(OfferedOutputFormats[formats->currentIndex()]);
    // Takes the extension between the last "(*." and the closing bracket, e.g. "iPod (*.mp4)":
    // rfind gives 5, substr(8, 12 - 5 - 4 = 3) is "mp4", compared against the lower-cased output
    // type.
    const std::string type = entry.substr(entry.rfind("(*.") + 3, entry.size() - entry.rfind("(*.") - 4);
    EXPECT_EQ(QString::fromStdString(app.Form().OutputFileType()).toLower().toStdString(), type) << entry;
  }
  EXPECT_EQ(down, entries);
  // One more Down press at the last entry leaves the position unchanged.
  QTest::keyClick(formats, Qt::Key_Down);  // at the end it stays
  EXPECT_EQ(formats->currentIndex(), entries.back());
  // Going Up from the last entry must visit the same entries in reverse order.
  std::vector<int> up{formats->currentIndex()};
  for (size_t step = 1; step < entries.size(); ++step) {
    QTest::keyClick(formats, Qt::Key_Up);
    up.push_back(formats->currentIndex());
  }
  EXPECT_EQ(up, std::vector<int>(entries.rbegin(), entries.rend()));
  // A separator given to the box otherwise is refused: the last entry stays.
  int separator = 0;
  while (!IsSeparatorText(OfferedOutputFormats[separator])) ++separator;
  // The Up walk ended on entries[0], which is position 0, so a refused separator leaves position 0
  // and the MP4 type in place.
  app.Choose("ComboOutputFormat", separator);
  EXPECT_EQ(formats->currentIndex(), 0);
  EXPECT_EQ(app.Form().OutputFileType(), "MP4");
}

// The drop-down count follows the options dialog's spin box (27 by default); a count set directly
// on the box is overwritten with the dialog's value when the popup opens.
TEST_F(WindowTest, DropDownShowsTheOptionsDialogCount) {
  auto* formats = app.Find<QComboBox>("ComboOutputFormat");
  EXPECT_EQ(formats->maxVisibleItems(), 27);
  app.Form().Form4().SpinEdit1()->setValue(40);
  EXPECT_EQ(formats->maxVisibleItems(), 40);
  formats->setMaxVisibleItems(8);
  formats->showPopup();  // the drop-down handler reads the dialog again
  EXPECT_EQ(formats->maxVisibleItems(), 40);
  formats->hidePopup();

  // The dropped-down list shows that many entries, whatever the style's own
  // habit for such lists.
  app.Form().Form4().SpinEdit1()->setValue(26);
  formats->showPopup();
  QCoreApplication::processEvents();
  const QAbstractItemView* view = formats->view();
  // A row counts as shown only if its whole rectangle lies inside the viewport; each bool adds 1
  // or 0.
  int shown = 0;
  for (int row = 0; row < formats->count(); ++row) {
    const QRect entry = view->visualRect(view->model()->index(row, 0));
    shown += entry.top() >= 0 && entry.bottom() < view->viewport()->height();
  }
  EXPECT_EQ(shown, 26);
  formats->hidePopup();
}

// Removing row 1 (the song) moves the NTSC clip up into row 1; unchecking, checking and clearing
// then act on both remaining rows.
TEST_F(WindowTest, RemoveClearAndChecks) {
  app.AddFiles({Q(clips.Clip()), Q(clips.Song()), Q(clips.Ntsc())});
  app.List()->selectRow(1);
  app.Click("ButtonRemove");
  ASSERT_EQ(app.List()->rowCount(), 2);
  EXPECT_EQ(app.Cell(1, lcFileName), Q(clips.Ntsc()));
  app.Trigger("UncheckAllItems1");
  EXPECT_FALSE(app.Checked(0));
  EXPECT_FALSE(app.Checked(1));
  app.Trigger("CheckAllItems1");
  EXPECT_TRUE(app.Checked(0));
  EXPECT_TRUE(app.Checked(1));
  app.Trigger("ClearAllItems1");
  EXPECT_EQ(app.List()->rowCount(), 0);
}

// With an empty list, Convert shows only the message and never opens the folder picker.
TEST_F(WindowTest, ChecksBeforeABatch) {
  app.Click("ButtonConvert");
  ASSERT_EQ(app.Messages.size(), 1u);
  EXPECT_EQ(app.Messages[0].Text, "Please Add Files To Convert!");
  EXPECT_EQ(app.Messages[0].Caption, "Information");
  EXPECT_EQ(app.FolderPickerShown, 0);

  // With a file but no folder, the picker opens once; the chosen folder fills the field, yet no
  // batch starts.
  app.AddFiles({Q(clips.Clip())});
  app.FolderToChoose = Q(clips.Folder().Path());
  app.Click("ButtonConvert");
  ASSERT_EQ(app.Messages.size(), 2u);
  EXPECT_EQ(app.Messages[1].Text, "Please select an output folder!");
  EXPECT_EQ(app.FolderPickerShown, 1);
  EXPECT_EQ(app.FolderPickerHeadline, "Choose the required output directory below :");
  EXPECT_EQ(app.Find<QLineEdit>("EditOutputFolder")->text(), Q(clips.Folder().Path()));
  EXPECT_FALSE(app.Form().Converting());

  {
    // The message expected below shows that this folder is gone once the block ends, while the
    // field still names it.
    fixtures::TTempFolder gone;
    app.FolderToChoose = Q(gone.Path());
    app.Click("ButtonBrowseForFolder");
  }
  app.FolderToChoose.clear();  // the picker is cancelled this time
  // The Browse click and this Convert each open the picker, which brings the count to 3; after the
  // cancel the field keeps the old path and Convert stays enabled.
  app.Click("ButtonConvert");
  ASSERT_EQ(app.Messages.size(), 3u);
  const QString folder = app.Find<QLineEdit>("EditOutputFolder")->text();
  EXPECT_EQ(app.Messages[2].Text,
            "The output folder \"" + folder +
                "\"\n\rdoes not exist or has been deleted!\n\rPlease choose a new output folder.");
  EXPECT_EQ(app.FolderPickerShown, 3);
  EXPECT_EQ(app.Find<QLineEdit>("EditOutputFolder")->text(), folder);
  EXPECT_FALSE(app.Form().Converting());
  EXPECT_TRUE(app.Find<QAbstractButton>("ButtonConvert")->isEnabled());
}

TEST_F(WindowTest, VolumeTrackBarFollowsTheTable) {
  auto* trackBar = app.Find<QSlider>("TrackBar1");
  // The table maps slider positions 0 to 10 to labels and values by index; position 0 gives 1, not
  // 0, and the last step jumps from 450 to 600.
  const char* labels[] = {"0%", "20%", "40%", "60%", "80%", "100%", "120%", "140%", "160%", "180%", "200%"};
  const int values[] = {1, 50, 100, 150, 200, 255, 300, 350, 400, 450, 600};
  for (int position = 10; position >= 0; --position) {
    trackBar->setValue(position);
    EXPECT_EQ(app.Find<QLabel>("LabelVolume")->text(), labels[position]);
    EXPECT_EQ(app.Form().VolumeValue(), values[position]);
  }
}

TEST_F(WindowTest, HelpWebsiteAndAbout) {
  // The help page is opened as a local file, and its text must mention the "Convert Now !" button.
  app.Trigger("OpenHelpFile1");
  ASSERT_EQ(app.OpenedUrls.size(), 1u);
  const QString help = app.OpenedUrls[0].toLocalFile();
  EXPECT_TRUE(help.endsWith("/help.html"));
  std::ifstream page(help.toStdString());
  const std::string text((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Convert Now !"), std::string::npos);
  EXPECT_TRUE(app.Messages.empty());

  app.Trigger("VisitOurWebsite1");
  ASSERT_EQ(app.OpenedUrls.size(), 2u);
  // The website entry opens an http or https address.
  EXPECT_TRUE(app.OpenedUrls[1].scheme().startsWith("http"));

  TFormAbout& about = app.Form().FormAbout();
  EXPECT_EQ(about.windowTitle(), "About");
  EXPECT_EQ(about.size(), QSize(370, 260));
  EXPECT_EQ(about.findChild<QLabel*>("Label1")->text(), "Kestrova 4.0");
  EXPECT_TRUE(about.findChild<QLabel*>("Label1")->font().bold());
  auto* label2 = about.findChild<QLabel*>("Label2");
  EXPECT_EQ(label2->text(), "Visit Tessaly Website  for More Softwares ");
  EXPECT_EQ(label2->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(about.findChild<QLabel*>("Label3")->text(), "Contact Support Department");
  EXPECT_EQ(about.findChild<QAbstractButton*>("SpeedButton1")->text(), "OK");
  // Clicking the support label opens a third URL, a mailto address.
  QTest::mouseClick(about.findChild<QLabel*>("Label3"), Qt::LeftButton);
  ASSERT_EQ(app.OpenedUrls.size(), 3u);
  EXPECT_EQ(app.OpenedUrls[2].scheme(), "mailto");

  // "About" is modal; its OK button ends it.
  QTimer::singleShot(0, &about, [&about] { about.findChild<QAbstractButton*>("SpeedButton1")->click(); });
  app.Trigger("About1");
  EXPECT_FALSE(about.isVisible());
}

// The options dialog is not modal, and its drop-down spin box is limited to 26 to 47; the
// overwrite choice made before Button1 closes it is still ticked when it is opened again.
TEST_F(WindowTest, AdditionalOptionsDialog) {
  TForm4& options = app.Form().Form4();
  app.Trigger("SetGeneralOptions1");
  EXPECT_TRUE(options.isVisible());
  EXPECT_FALSE(options.isModal());
  EXPECT_EQ(options.windowTitle(), "Additional Options");
  EXPECT_EQ(options.size(), QSize(408, 247));
  EXPECT_EQ(options.findChild<QGroupBox*>("GroupBox1")->title(), " Additional Options ");
  EXPECT_EQ(options.CheckBoxOverWrite()->text(), "Overwrite Existing File With The Same Name");
  EXPECT_EQ(options.findChild<QLabel*>("Label1")->text(), " Drop Down Items in Output Format List");
  EXPECT_EQ(options.SpinEdit1()->minimum(), 26);
  EXPECT_EQ(options.SpinEdit1()->maximum(), 47);
  EXPECT_EQ(options.CheckBoxKeepHdr()->text(), "Keep HDR");
  EXPECT_TRUE(options.CheckBoxKeepHdr()->isChecked());
  EXPECT_TRUE(options.CheckBoxKeepHdr()->isVisible());
  options.CheckBoxOverWrite()->setChecked(true);
  options.findChild<QAbstractButton*>("Button1")->click();
  EXPECT_FALSE(options.isVisible());
  app.Trigger("SetGeneralOptions1");
  EXPECT_TRUE(options.CheckBoxOverWrite()->isChecked());
}

}  // namespace
