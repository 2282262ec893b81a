// What the window tells about a batch: why a row failed, the log view and
// the log file, the status bar while a file converts and after the batch,
// the name a file was really written under, and the output folder.
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "AppHarness.h"
#include "Damage.h"
#include "FailureReasons.h"
#include "FolderContents.h"
#include "LogView.h"
#include "OutputFormats.h"

namespace {

namespace fs = std::filesystem;

QString Q(const std::string& text) { return QString::fromStdString(text); }

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool Matches(const QString& pattern, const QString& text) { return QRegularExpression(pattern).match(text).hasMatch(); }

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(app.Start(), nullptr);
    app.FolderToChoose = Q(output.Path());
    app.Click("ButtonBrowseForFolder");
  }

  QString Input(const std::string& name, const std::string& clip = TAppClips::Get().Clip()) {
    fs::copy_file(clip, input.File(name), fs::copy_options::overwrite_existing);
    return Q(input.File(name));
  }

  bool Completion() {
    return TAppHarness::WaitFor([this] { return app.Completions() > 0; });
  }

  QString Panel(const char* name) { return app.Find<QLabel>(name)->text(); }
  QString Tip(int row, TListColumn column) { return app.List()->item(row, column)->toolTip(); }

  TAppHarness app;
  fixtures::TTempFolder input, output;
};

TEST_F(ReportTest, AFailedRowTellsWhyInItsTooltipTheLogViewAndTheLogFile) {
  const QString bad = Q(TAppClips::Get().NotMedia());
  const QString gone = Q(input.File("gone.avi"));
  const QString good = Input("good.avi");
  // A recording cut short: its index (at the end) is missing.
  const QString cut = Q(fixtures::MakeTruncatedClip(input.Path(), "cut.mp4"));
  app.AddFiles({bad, good, gone, cut});
  // Marked when added: the reason in plain words first, what it was read
  // from under "Details".
  const struct {
    int Row;
    TFailCause Cause;
    QString Detail;
  } failures[] = {{0, TFailCause::NotMedia, "cannot read it as a media file"},
                  {2, TFailCause::Missing, gone + ": No such file"},
                  // Told apart from a file that is no media by what its open logged.
                  {3, TFailCause::Damaged, "moov atom not found"}};
  for (const auto& failure : failures) {
    ASSERT_EQ(app.Cell(failure.Row, lcProgress), "Error") << failure.Row;
    const QString tip = Tip(failure.Row, lcProgress);
    EXPECT_TRUE(tip.startsWith(Q(std::string(FailSentence(failure.Cause))) + "\n\nDetails:\n")) << tip.toStdString();
    EXPECT_TRUE(tip.contains(failure.Detail)) << tip.toStdString();
  }
  EXPECT_EQ(Tip(1, lcProgress), "");

  app.Click("ButtonConvert");
  ASSERT_TRUE(Completion());
  ASSERT_EQ(app.Cell(1, lcProgress), "Done");
  // After the conversion each failed row says the same, and names its file.
  for (const auto& failure : failures) {
    ASSERT_EQ(app.Cell(failure.Row, lcProgress), "Fail") << failure.Row;
    const QString tip = Tip(failure.Row, lcProgress);
    EXPECT_TRUE(tip.startsWith(Q(std::string(FailSentence(failure.Cause))) + "\n\nDetails:\n")) << tip.toStdString();
    EXPECT_TRUE(tip.contains(app.Cell(failure.Row, lcFileName))) << tip.toStdString();
  }
  // The completion message keeps its first line, the counts under it and
  // in the status bar.
  EXPECT_EQ(app.Completions(), 1);
  EXPECT_EQ(app.CompletionCounts(), "1 done, 3 failed");
  EXPECT_EQ(Panel("StatusBar1Batch"), "1 done, 3 failed, 0 stopped");
  EXPECT_EQ(Panel("StatusBar1Panel0"), "Ready");
  EXPECT_EQ(Panel("StatusBar1Panel1"), "");

  // The log view lists the lines by file.
  app.Trigger("ShowLog1");
  TFormLog& log = app.Form().FormLog();
  EXPECT_TRUE(log.isVisible());
  const QString text = log.Text();
  const qsizetype badAt = text.indexOf(bad + "\n"), goodAt = text.indexOf(good + "\n"),
                  goneAt = text.indexOf(gone + "\n");
  ASSERT_GE(badAt, 0) << text.toStdString();
  ASSERT_GT(goodAt, badAt) << text.toStdString();
  ASSERT_GT(goneAt, goodAt) << text.toStdString();
  EXPECT_TRUE(Matches(QRegularExpression::escape(bad) + "\n( .*\n)*    \\d\\d:\\d\\d:\\d\\d  Fail: .+\n", text))
      << text.toStdString();
  EXPECT_TRUE(Matches(QRegularExpression::escape(good) + "\n( .*\n)*    \\d\\d:\\d\\d:\\d\\d  Done: written " +
                          QRegularExpression::escape(Q(output.File("good.mp4"))) + "\n",
                      text))
      << text.toStdString();
  EXPECT_TRUE(text.contains("1 done, 3 failed, 0 stopped"));

  // And so does the batch's log file, in the state folder.
  const std::string path = app.Form().BatchLogPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(app.StateFolder().File("kestrova")));
  const QString file = Q(FileText(path));
  EXPECT_TRUE(Matches(" failure \\[" + QRegularExpression::escape(bad) + "\\] Fail: ", file)) << file.toStdString();
  EXPECT_TRUE(Matches(" note \\[" + QRegularExpression::escape(good) + "\\] Done: written ", file))
      << file.toStdString();
  EXPECT_TRUE(file.contains(" note 1 done, 3 failed, 0 stopped\n")) << file.toStdString();
  EXPECT_TRUE(log.findChild<QLabel*>("LogFileLabel")->text().contains(Q(path)));

  // A second batch writes a log file of its own.
  app.Messages.clear();
  app.Click("ButtonConvert");
  ASSERT_TRUE(Completion());
  EXPECT_NE(app.Form().BatchLogPath(), path);
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(ReportTest, ABatchWhoseLogCannotBeWrittenStillConvertsAndSaysSo) {
  // The state folder's place is taken by a file.
  const std::string blocked = fixtures::MakeTextFile(input.Path(), "state");
  qputenv("XDG_STATE_HOME", QByteArray::fromStdString(blocked));
  app.AddFiles({Input("clip.avi")});
  app.Click("ButtonConvert");
  ASSERT_TRUE(Completion());
  EXPECT_EQ(app.Cell(0, lcProgress), "Done");
  EXPECT_EQ(app.Form().BatchLogPath(), "");
  app.Trigger("ShowLog1");
  EXPECT_EQ(app.Form().FormLog().findChild<QLabel*>("LogFileLabel")->text(),
            "No log file: the folder \"" + Q(blocked) + "/kestrova\" cannot be made.");
  EXPECT_TRUE(app.Form().FormLog().Text().contains("Done: written " + Q(output.File("clip.mp4"))));
}

// Each batch writes a log of its own; old ones are removed as a batch
// starts, so the folder does not grow without end.
TEST_F(ReportTest, OldBatchLogsAreRemovedAsABatchStarts) {
  const std::string logs = app.StateFolder().File("kestrova");
  fs::create_directories(logs);
  for (int i = 0; i < 25; ++i) {
    const std::string log = logs + "/batch-20200101-" + std::to_string(100000 + i) + ".log";
    std::ofstream(log) << "an old batch\n";
    fs::last_write_time(log, fs::file_time_type::clock::now() - std::chrono::hours(24) * (60 - i));
  }
  app.AddFiles({Input("clip.avi", TAppClips::Get().Short())});
  app.Click("ButtonConvert");
  ASSERT_TRUE(Completion());
  // The logs, not the list the window keeps beside them.
  const auto isLog = [](const fs::directory_entry& entry) { return entry.path().extension() == ".log"; };
  EXPECT_EQ(std::count_if(fs::directory_iterator(logs), fs::directory_iterator(), isLog), 20);
  EXPECT_TRUE(fs::exists(app.Form().BatchLogPath()));
  EXPECT_FALSE(fs::exists(logs + "/batch-20200101-100005.log"));  // the sixth oldest
  EXPECT_TRUE(fs::exists(logs + "/batch-20200101-100006.log"));
}

TEST_F(ReportTest, TheWrittenNameIsOnTheOutputCellAndTheFolderOpens) {
  std::ofstream(output.File("clip.mp4")) << "an older file";
  app.AddFiles({Input("clip.avi"), Input("other.avi")});
  app.Click("ButtonConvert");
  ASSERT_TRUE(Completion());
  EXPECT_EQ(Tip(0, lcOutput), Q(output.File("clip-1.mp4")));
  EXPECT_EQ(Tip(1, lcOutput), Q(output.File("other.mp4")));
  EXPECT_EQ(app.Cell(0, lcOutput), "MP4");
  // The two entries join the File menu before its last separator and "Exit";
  // "Add Folder…" comes after all of them.
  QStringList file;
  for (const QAction* action : app.Form().findChild<QMenu*>("File1")->actions())
    file << (action->isSeparator() ? QString("-") : action->text());
  EXPECT_EQ(file, QStringList({"Add Files", "-", "Convert", "Show Log\u2026", "Open Output Folder", "-", "Exit", "-",
                               "Add Folder\u2026"}));
  app.Trigger("OpenOutputFolder1");
  ASSERT_EQ(app.OpenedUrls.size(), 1u);
  EXPECT_EQ(app.OpenedUrls[0], QUrl::fromLocalFile(Q(output.Path())));
  EXPECT_EQ(app.Messages.size(), 1u);  // only the completion
  // A folder that is gone is said so, and nothing is launched.
  fs::remove_all(output.Path());
  app.Trigger("OpenOutputFolder1");
  EXPECT_EQ(app.OpenedUrls.size(), 1u);
  EXPECT_EQ(app.Messages.back().Text, "The output folder \"" + Q(output.Path()) + "\" could not be opened.");
}

// What a conversion made opens from its row: double-click or Enter plays
// it with the desktop's player, the pop-up menu plays it, shows its folder
// or copies its path. A row with nothing written offers none of it, and
// where the desktop has no program for a thing a message says what and where.
TEST_F(ReportTest, AConvertedRowOpensItsOutput) {
  std::ofstream(output.File("clip.mp4")) << "an older file";
  app.AddFiles({Input("clip.avi"), Q(TAppClips::Get().NotMedia())});
  app.Click("ButtonConvert");
  ASSERT_TRUE(Completion());
  ASSERT_EQ(app.Cell(0, lcProgress), "Done");
  ASSERT_EQ(app.Cell(1, lcProgress), "Fail");
  const QString path = Q(output.File("clip-1.mp4"));  // the name it really got
  const QUrl written = QUrl::fromLocalFile(path);
  app.Messages.clear();
  QTableWidget* list = app.List();
  const auto cellCentre = [list](int row) { return list->visualItemRect(list->item(row, lcDuration)).center(); };
  // A widget's double-click comes after a click, as the system sends it.
  const auto doubleClick = [list, cellCentre](int row) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cellCentre(row));
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cellCentre(row));
  };

  doubleClick(0);
  ASSERT_EQ(app.OpenedUrls.size(), 1u);
  EXPECT_EQ(app.OpenedUrls.back(), written);
  list->setFocus();
  list->setCurrentCell(0, lcFileName);
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_EQ(app.OpenedUrls.size(), 2u);
  EXPECT_EQ(app.OpenedUrls.back(), written);
  // The failed row has nothing to open.
  list->setCurrentCell(1, lcFileName);
  QTest::keyClick(list, Qt::Key_Return);
  doubleClick(1);
  EXPECT_EQ(app.OpenedUrls.size(), 2u);

  auto* popup = app.Form().findChild<QMenu*>("PopupListView1");
  const auto item = [popup](const char* name) { return popup->findChild<QAction*>(name); };
  const char* const openers[] = {"PlayOutput1", "ShowInFolder1", "CopyOutputPath1"};
  QStringList texts;
  for (const QAction* action : popup->actions()) texts << (action->isSeparator() ? QString("-") : action->text());
  EXPECT_EQ(texts,
            QStringList({"Check All Items", "Uncheck All Items", "-", "Remove Selected Item", "Clear All Items", "-",
                         "Play Output", "Show in Folder", "Copy Output Path", "-", "Audio and subtitles\u2026",
                         "Trim and crop\u2026"}));
  emit list->customContextMenuRequested(cellCentre(1));
  for (const char* name : openers) EXPECT_FALSE(item(name)->isEnabled()) << name;
  popup->hide();
  emit list->customContextMenuRequested(cellCentre(0));
  for (const char* name : openers) EXPECT_TRUE(item(name)->isEnabled()) << name;
  item("PlayOutput1")->trigger();
  EXPECT_EQ(app.OpenedUrls.back(), written);
  item("ShowInFolder1")->trigger();
  EXPECT_EQ(app.OpenedUrls.back(), QUrl::fromLocalFile(Q(output.Path())));
  item("CopyOutputPath1")->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), path);
  popup->hide();
  EXPECT_TRUE(app.Messages.empty());

  // No program for anything: each says what could not be opened, and where.
  app.DesktopOpensUrls = false;
  const struct {
    std::function<void()> Open;
    QString Says;
  } refusals[] = {
      {[&] { doubleClick(0); }, "The output \"" + path + "\" could not be played: no program to play it is set up."},
      {[&] { item("ShowInFolder1")->trigger(); },
       "The output folder \"" + Q(output.Path()) + "\" could not be opened."},
      {[&] { app.Trigger("OpenOutputFolder1"); },
       "The output folder \"" + Q(output.Path()) + "\" could not be opened."},
      {[&] { app.Trigger("OpenHelpFile1"); }, "The help file " + app.Form().HelpFile() + " could not be opened."},
      {[&] { app.Trigger("VisitOurWebsite1"); },
       "\"https://tessaly.example/kestrova/\" could not be opened: no program for it is set up."},
  };
  for (const auto& refusal : refusals) {
    app.Messages.clear();
    refusal.Open();
    ASSERT_EQ(app.Messages.size(), 1u) << refusal.Says.toStdString();
    EXPECT_EQ(app.Messages[0].Text, refusal.Says);
    EXPECT_EQ(app.Messages[0].Caption, "Information");
  }
  // An output removed since is said to be gone; nothing is launched.
  app.DesktopOpensUrls = true;
  fs::remove(path.toStdString());
  app.Messages.clear();
  const size_t launched = app.OpenedUrls.size();
  doubleClick(0);
  EXPECT_EQ(app.OpenedUrls.size(), launched);
  ASSERT_EQ(app.Messages.size(), 1u);
  EXPECT_EQ(app.Messages[0].Text, "The output \"" + path + "\" is not there any more.");
}

TEST_F(ReportTest, AFolderDroppedWithModernContainersConverts) {
  fixtures::TTempFolder dropped;
  fixtures::TClipSpec mkv;
  mkv.FileName = "film.mkv";
  mkv.DurationSeconds = 1;
  fixtures::TClipSpec ts;
  ts.FileName = "camera.m2ts";
  ts.Format = "mpegts";
  ts.VideoCodec = "mpeg2video";
  ts.DurationSeconds = 1;
  fixtures::MakeClip(dropped.Path(), mkv);
  fs::create_directories(dropped.File("card"));
  fixtures::MakeClip(dropped.File("card"), ts);
  ASSERT_TRUE(app.Drop({Q(dropped.Path())}));
  ASSERT_EQ(app.List()->rowCount(), 2);
  app.Click("ButtonConvert");
  ASSERT_TRUE(Completion());
  EXPECT_EQ(app.Cell(0, lcProgress), "Done");
  EXPECT_EQ(app.Cell(1, lcProgress), "Done");
  for (const char* name : {"camera.mp4", "film.mp4"}) {
    const fixtures::TMediaReport report = fixtures::InspectMedia(output.File(name));
    ASSERT_TRUE(report.Opened) << name << ": " << report.Error;
    ASSERT_NE(report.Video(), nullptr) << name;
    EXPECT_EQ(report.Video()->DecodeErrors, 0) << name;
    EXPECT_NEAR(report.DurationSeconds, 1.0, 0.3) << name;
  }
  EXPECT_EQ(Panel("StatusBar1Batch"), "2 done, 0 failed, 0 stopped");
}

// A slower profile and frequent reports, so that a file is seen converting.
// A file that converts but has something to say -- an input cut short, its
// output shorter than the input declares -- ends "Done" with a warning mark
// in its state cell and the warning in the cell's tooltip, the log view and
// the log file; the counts after the batch take it in. What its job logged
// is under its own file in the log view.
TEST_F(ReportTest, ADoneRowWithAWarningIsMarkedAndSaysWhy) {
  fixtures::TClipSpec spec{.FileName = "cut.mp4", .AudioCodec = "aac", .DurationSeconds = 4.0, .IndexFirst = true};
  const QString cut = Q(fixtures::MakeClip(input.Path(), spec));
  fixtures::TruncateFile(cut.toStdString(), 0.5);
  const QString good = Input("good.avi");
  app.AddFiles({cut, good});
  app.Click("ButtonConvert");
  ASSERT_TRUE(Completion());
  ASSERT_EQ(app.Cell(0, lcProgress), "Done");
  ASSERT_EQ(app.Cell(1, lcProgress), "Done");
  EXPECT_FALSE(app.List()->item(0, lcProgress)->icon().isNull());
  EXPECT_TRUE(app.List()->item(1, lcProgress)->icon().isNull());
  const QString warning = "The output is shorter than its input: it lasts \\d\\.\\d s, but its input declares 4\\.0 s";
  const QString tip = Tip(0, lcProgress);
  // The cut may also have left a damaged last frame, said after the warnings.
  EXPECT_TRUE(Matches("^Written: .+\nVerified: .+\n\nWarnings:\n" + warning + "(\n\nDamaged input: .+)?$", tip))
      << tip.toStdString();
  EXPECT_FALSE(Tip(1, lcProgress).contains("Warnings:"));
  // The fullest wording is the tooltip; the panel shows what fits of it.
  EXPECT_EQ(app.Find<QLabel>("StatusBar1Batch")->toolTip(), "2 done, 0 failed, 0 stopped, 1 with warnings");
  EXPECT_TRUE(Panel("StatusBar1Batch").endsWith("1 with warnings")) << Panel("StatusBar1Batch").toStdString();
  EXPECT_TRUE(Matches(" warning \\[.*\\] Warning: " + warning + "\n", Q(FileText(app.Form().BatchLogPath()))));
  app.Trigger("ShowLog1");
  const QString text = app.Form().FormLog().Text();
  const QString ownGroup = QRegularExpression::escape(cut) + "\n(    .*\n)*";
  EXPECT_TRUE(Matches(ownGroup + "    \\d\\d:\\d\\d:\\d\\d  Warning: " + warning + "\n", text)) << text.toStdString();
  EXPECT_TRUE(
      Matches(ownGroup + "    \\d\\d:\\d\\d:\\d\\d  Input #0, .*from '" + QRegularExpression::escape(cut) + "'", text))
      << text.toStdString();
}

// A film whose sound gives nothing is "Done" with a warning that names the
// track; one whose pictures give nothing fails, its tooltip saying so.
TEST_F(ReportTest, AStreamThatGivesNothingIsAWarningOrAFailure) {
  fixtures::TClipSpec spec{.FileName = "film.mp4", .AudioCodec = "aac", .DurationSeconds = 1.0};
  const std::string film = fixtures::MakeClip(input.Path(), spec);
  const std::string silent = input.File("silent.mp4"), blind = input.File("blind.flv");
  fixtures::SpoilDecoderHeader(film, silent, "audio");
  // Key pictures only, each overwritten past its header: all are concealed.
  spec = {.FileName = "flash.flv", .VideoCodec = "flv", .AudioCodec = "libmp3lame", .GopSize = 1};
  fixtures::SpoilPackets(fixtures::MakeClip(input.Path(), spec), blind, "video", 8);
  app.AddFiles({Q(silent), Q(blind)});
  app.Click("ButtonConvert");
  ASSERT_TRUE(Completion());
  ASSERT_EQ(app.Cell(0, lcProgress), "Done");
  EXPECT_FALSE(app.List()->item(0, lcProgress)->icon().isNull());
  const QString warned = Tip(0, lcProgress);
  EXPECT_TRUE(warned.contains(
      "\n\nWarnings:\nStream #0.1 (audio, aac, und) is left out: its decoder 'aac' cannot open it"))
      << warned.toStdString();
  ASSERT_EQ(app.Cell(1, lcProgress), "Fail");
  const QString failed = Tip(1, lcProgress);
  EXPECT_TRUE(failed.startsWith(Q(std::string(FailSentence(TFailCause::Damaged))) + "\n\nDetails:\n"))
      << failed.toStdString();
  EXPECT_TRUE(failed.contains("its video could not be decoded")) << failed.toStdString();
  EXPECT_FALSE(fs::exists(output.File("blind.mp4")));
}

class ReportStatusTest : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    app.Form().VOZEV().SetProgressInterval(100);
    app.Choose("ComboOutputFormat", FindOfferedPosition("iPhone Wide Screen (*.mp4)"));
    app.AddFiles({Input("long.avi", TAppClips::Get().Long()), Input("next.avi")});
  }
};

TEST_F(ReportStatusTest, TheStatusBarShowsPositionTimesAndSpeedAndProgressNeverGoesBack) {
  std::vector<int> percents;  // of the first row
  QObject::connect(app.List()->model(), &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& from, const QModelIndex&) {
                     if (from.row() == 0 && from.column() == lcProgress && app.Cell(0, lcProgress).endsWith('%'))
                       percents.push_back(app.Cell(0, lcProgress).chopped(1).toInt());
                   });
  std::vector<int> bar;
  QObject::connect(app.Find<QProgressBar>("ProgressBar1"), &QProgressBar::valueChanged,
                   [&](int value) { bar.push_back(value); });
  app.Click("ButtonConvert");
  EXPECT_EQ(Panel("StatusBar1Panel0"), "File 1 of 2");
  auto* timesPanel = app.Find<QLabel>("StatusBar1Batch");
  auto* wholePanel = app.Find<QLabel>("StatusBar1Whole");
  ASSERT_TRUE(TAppHarness::WaitFor([&] { return percents.size() >= 2 && timesPanel->toolTip().contains("left"); }))
      << timesPanel->toolTip().toStdString();
  // The file's times (the panel shows what fits of them), and beside them
  // the whole batch: the media behind, its share and the time it takes.
  const QString times = timesPanel->toolTip();
  EXPECT_TRUE(Matches("^Elapsed \\d\\d:\\d\\d:\\d\\d, left \\d\\d:\\d\\d:\\d\\d$", times)) << times.toStdString();
  EXPECT_TRUE(wholePanel->isVisible());
  ASSERT_TRUE(TAppHarness::WaitFor([&] { return wholePanel->toolTip().contains("left"); }))
      << wholePanel->toolTip().toStdString();
  EXPECT_TRUE(Matches("^Batch 00:00:\\d\\d of 00:00:08, \\d+%, \\d\\d:\\d\\d:\\d\\d left$", wholePanel->toolTip()))
      << wholePanel->toolTip().toStdString();
  ASSERT_TRUE(TAppHarness::WaitFor([&] { return !Panel("StatusBar1Panel2").isEmpty(); }));
  EXPECT_TRUE(Matches("^\\d+\\.\\d×$", Panel("StatusBar1Panel2"))) << Panel("StatusBar1Panel2").toStdString();
  EXPECT_TRUE(Matches("^\\d+\\.\\d× realtime$", app.Find<QLabel>("StatusBar1Panel2")->toolTip()));
  // The size keeps its fixed text; its tooltip reads as KiB or MiB.
  auto* sizePanel = app.Find<QLabel>("StatusBar1Panel1");
  const QRegularExpression sizeText("^File Size : (\\d+) Bytes$");
  ASSERT_TRUE(TAppHarness::WaitFor([&] { return sizeText.match(sizePanel->text()).captured(1).toLongLong() > 4096; }))
      << sizePanel->text().toStdString();
  const double bytes = sizeText.match(sizePanel->text()).captured(1).toDouble();
  const QRegularExpressionMatch readable = QRegularExpression("^(\\d+\\.\\d+) ([KM])iB$").match(sizePanel->toolTip());
  ASSERT_TRUE(readable.hasMatch()) << sizePanel->toolTip().toStdString();
  const double unit = readable.captured(2) == "K" ? 1024 : 1024 * 1024;
  EXPECT_NEAR(readable.captured(1).toDouble() * unit / bytes, 1.0, 0.01) << sizePanel->toolTip().toStdString();
  ASSERT_TRUE(TAppHarness::WaitFor([&] { return Panel("StatusBar1Panel0") == "File 2 of 2"; }));
  ASSERT_TRUE(Completion());
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  // Within the first row the bar only rose; it went back to 0 for the next one.
  const auto reset = std::find(bar.begin() + 1, bar.end(), 0);
  EXPECT_TRUE(std::is_sorted(bar.begin(), reset));
  EXPECT_EQ(Panel("StatusBar1Batch"), "2 done, 0 failed, 0 stopped");
  EXPECT_EQ(Panel("StatusBar1Panel0"), "Ready");
  EXPECT_EQ(Panel("StatusBar1Panel1"), "");
  EXPECT_FALSE(wholePanel->isVisible());
}

// The output folder removed while a file converts: the row fails at its end
// and keeps the reason and the last lines its task logged; the batch stops
// there, said once, since every later file would fail the same way.
TEST_F(ReportStatusTest, ARowThatFailsWhileConvertingKeepsItsLastLogLines) {
  app.Click("ButtonConvert");
  ASSERT_TRUE(TAppHarness::WaitFor([this] { return app.Cell(0, lcProgress).endsWith("%"); }));
  fs::remove_all(output.Path());
  ASSERT_TRUE(TAppHarness::WaitFor([this] { return !app.Form().BatchRunning() && !app.Messages.empty(); }));
  TAppHarness::Pump(std::chrono::milliseconds(300));
  ASSERT_EQ(app.Messages.size(), 1u);
  EXPECT_TRUE(app.Messages[0].Text.startsWith("The batch stopped: the files not begun would fail the same way.\n"))
      << app.Messages[0].Text.toStdString();
  EXPECT_TRUE(app.Messages[0].Text.endsWith("is gone: No such file or directory"));
  ASSERT_EQ(app.Cell(0, lcProgress), "Fail");
  EXPECT_EQ(app.Cell(1, lcProgress), "");
  const QString tip = Tip(0, lcProgress);
  EXPECT_TRUE(Matches("^" + QRegularExpression::escape(Q(std::string(FailSentence(TFailCause::FolderGone)))) +
                          "\n\nDetails:\n.*is gone: No such file or directory\n(.+\n){0,5}.+$",
                      tip))
      << tip.toStdString();
  // What the tooltip keeps is in the log view too, under the row's file.
  app.Trigger("ShowLog1");
  const QString text = app.Form().FormLog().Text();
  const QString last = tip.section('\n', -1);
  EXPECT_GT(text.indexOf(last), text.indexOf(app.Cell(0, lcFileName) + "\n")) << text.toStdString();
  EXPECT_EQ(Tip(0, lcOutput), "");
  EXPECT_EQ(Panel("StatusBar1Batch"), "0 done, 1 failed, 0 stopped, 1 not begun");
}

// The status panels show their whole text within the window's fixed width,
// also with a larger desktop font: a shorter wording where the fullest does
// not fit, the fullest in the tooltip. Long paths in the list have theirs.
TEST_F(ReportStatusTest, StatusPanelsShowTheirWholeTextAtAnyFontSize) {
  app.AnswerQuestion = [](const TShownMessage&) { return QMessageBox::Yes; };
  auto* statusBar = app.Find<QStatusBar>("StatusBar1");
  const QFont normal = statusBar->font();
  const char* const panels[] = {"StatusBar1Panel0", "StatusBar1Panel1", "StatusBar1Panel2", "StatusBar1Batch",
                                "StatusBar1Whole"};
  const auto expectFits = [&](const char* when) {
    for (const char* name : panels) {
      const QLabel* label = app.Find<QLabel>(name);
      EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
          << when << ": " << name << " \"" << label->text().toStdString() << "\"";
    }
  };
  for (const double scale : {1.0, 1.6}) {
    SCOPED_TRACE(scale);
    QFont font = normal;
    font.setPointSizeF(normal.pointSizeF() * scale);
    statusBar->setFont(font);
    app.Click("ButtonConvert");
    ASSERT_TRUE(TAppHarness::WaitFor([&] {
      return app.Find<QLabel>("StatusBar1Batch")->toolTip().contains("left") && !Panel("StatusBar1Panel2").isEmpty();
    }));
    expectFits("converting");
    EXPECT_TRUE(Matches("^Elapsed \\d\\d:\\d\\d:\\d\\d, left \\d\\d:\\d\\d:\\d\\d$",
                        app.Find<QLabel>("StatusBar1Batch")->toolTip()));
    EXPECT_TRUE(app.Find<QLabel>("StatusBar1Panel2")->toolTip().endsWith(" realtime"));
    // With the larger font a shorter wording was needed (the whole batch's
    // figures share the room with the times).
    if (scale > 1.0) {
      EXPECT_NE(Panel("StatusBar1Batch"), app.Find<QLabel>("StatusBar1Batch")->toolTip());
    }
    app.Click("ButtonStopConvert");
    ASSERT_TRUE(TAppHarness::WaitFor([this] { return app.Cell(0, lcProgress) == "Abort"; }));
    expectFits("after the batch");
    EXPECT_EQ(app.Find<QLabel>("StatusBar1Batch")->toolTip(), "0 done, 0 failed, 1 stopped, 1 not begun");
    EXPECT_EQ(Panel("StatusBar1Batch") == "0 done, 0 failed, 1 stopped, 1 not begun", scale == 1.0);
  }
  for (int row = 0; row < app.List()->rowCount(); ++row) EXPECT_EQ(Tip(row, lcFileName), app.Cell(row, lcFileName));
}

TEST_F(ReportStatusTest, AStoppedBatchCountsTheStoppedAndTheNotBegunRows) {
  app.AnswerQuestion = [](const TShownMessage&) { return QMessageBox::Yes; };
  app.Click("ButtonConvert");
  ASSERT_TRUE(TAppHarness::WaitFor([this] { return app.Cell(0, lcProgress).endsWith("%"); }));
  app.Click("ButtonStopConvert");
  ASSERT_TRUE(TAppHarness::WaitFor([this] { return app.Cell(0, lcProgress) == "Abort"; }));
  EXPECT_TRUE(TAppHarness::WaitFor([this] {
    return Panel("StatusBar1Batch") == "0 done, 0 failed, 1 stopped, 1 not begun";
  })) << Panel("StatusBar1Batch").toStdString();
  EXPECT_FALSE(app.Completions() > 0);
  // The part kept is named on the row.
  const std::string stopped = output.File(fixtures::StoppedFileName(output.Path(), "long"));
  EXPECT_EQ(Tip(0, lcOutput), Q(stopped));
  EXPECT_TRUE(Q(FileText(app.Form().BatchLogPath())).contains("] Abort: written " + Q(stopped)));
}

TEST_F(ReportStatusTest, DeleteIsRefusedWhileTheBatchRuns) {
  app.Form().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&app.Form()));
  app.Click("ButtonConvert");
  app.List()->setFocus();
  app.List()->selectRow(1);
  QTest::keyClick(app.List(), Qt::Key_Delete);
  EXPECT_EQ(app.List()->rowCount(), 2);
  // Also in the pause between the two rows.
  ASSERT_TRUE(TAppHarness::WaitFor([this] { return app.Cell(0, lcProgress) == "Done"; }));
  ASSERT_FALSE(app.Form().Converting());
  QTest::keyClick(app.List(), Qt::Key_Delete);
  EXPECT_EQ(app.List()->rowCount(), 2);
  ASSERT_TRUE(Completion());
  EXPECT_EQ(app.Cell(1, lcProgress), "Done");
  QTest::keyClick(app.List(), Qt::Key_Delete);
  EXPECT_EQ(app.List()->rowCount(), 1);
}

}  // namespace  EXPECT_TRUE(warned.contains("\n\nWarnings:\nStream #0.1 (audio, aac, und) is left out: its decoder 'aac' cannot open it"))
      
