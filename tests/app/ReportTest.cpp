// What the window tells about a batch: why a row failed, the log view and
// the log file, the status bar while a file converts and after the batch,
// the name a file was really written under, and the output folder.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "AppHarness.h"
#include "Damage.h"
#include "FolderContents.h"
#include "LogView.h"
#include "OutputFormats.h"

namespace {

namespace fs = std::filesystem;

QString Q(const std::string& text) { return QString::fromStdString(text); }

const QString Completed = "All Conversions Completed";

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
    return TAppHarness::WaitFor([this] { return app.HasMessage(Completed); });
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
  app.AddFiles({bad, good, gone});
  // Marked when added, with the reason.
  ASSERT_EQ(app.Cell(0, lcProgress), "Error");
  EXPECT_TRUE(Tip(0, lcProgress).contains("cannot read it as a media file")) << Tip(0, lcProgress).toStdString();
  EXPECT_EQ(Tip(2, lcProgress), gone + ": No such file");
  EXPECT_EQ(Tip(1, lcProgress), "");

  app.Click("ButtonConvert");
  ASSERT_TRUE(Completion());
  ASSERT_EQ(app.Cell(0, lcProgress), "Fail");
  ASSERT_EQ(app.Cell(1, lcProgress), "Done");
  ASSERT_EQ(app.Cell(2, lcProgress), "Fail");
  // The failed rows say why; the reason names the file.
  for (int row : {0, 2}) {
    const QString tip = Tip(row, lcProgress);
    EXPECT_TRUE(tip.contains(app.Cell(row, lcFileName))) << tip.toStdString();
  }
  // The completion message keeps its text; the counts are in the status bar.
  EXPECT_EQ(app.CountMessages(Completed), 1);
  EXPECT_EQ(Panel("StatusBar1Batch"), "1 done, 2 failed, 0 stopped");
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
  EXPECT_TRUE(text.contains("1 done, 2 failed, 0 stopped"));

  // And so does the batch's log file, in the state folder.
  const std::string path = app.Form().BatchLogPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(app.StateFolder().File("kestrova")));
  const QString file = Q(FileText(path));
  EXPECT_TRUE(Matches(" note \\[" + QRegularExpression::escape(bad) + "\\] Fail: ", file)) << file.toStdString();
  EXPECT_TRUE(Matches(" note \\[" + QRegularExpression::escape(good) + "\\] Done: written ", file))
      << file.toStdString();
  EXPECT_TRUE(file.contains(" note 1 done, 2 failed, 0 stopped\n")) << file.toStdString();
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

TEST_F(ReportTest, TheWrittenNameIsOnTheOutputCellAndTheFolderOpens) {
  std::ofstream(output.File("clip.mp4")) << "an older file";
  app.AddFiles({Input("clip.avi"), Input("other.avi")});
  app.Click("ButtonConvert");
  ASSERT_TRUE(Completion());
  EXPECT_EQ(Tip(0, lcOutput), Q(output.File("clip-1.mp4")));
  EXPECT_EQ(Tip(1, lcOutput), Q(output.File("other.mp4")));
  EXPECT_EQ(app.Cell(0, lcOutput), "MP4");
  // The two entries join the File menu before its last separator and "Exit".
  QStringList file;
  for (const QAction* action : app.Form().findChild<QMenu*>("File1")->actions())
    file << (action->isSeparator() ? QString("-") : action->text());
  EXPECT_EQ(file, QStringList({"Add Files", "-", "Convert", "Show Log\u2026", "Open Output Folder", "-", "Exit"}));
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
  EXPECT_TRUE(Matches("^Written: .+\nVerified: .+\n\nWarnings:\n" + warning + "$", tip)) << tip.toStdString();
  EXPECT_FALSE(Tip(1, lcProgress).contains("Warnings:"));
  EXPECT_EQ(Panel("StatusBar1Batch"), "2 done, 0 failed, 0 stopped, 1 with warnings");
  EXPECT_TRUE(Matches("\\] Warning: " + warning + "\n", Q(FileText(app.Form().BatchLogPath()))));
  app.Trigger("ShowLog1");
  const QString text = app.Form().FormLog().Text();
  const QString ownGroup = QRegularExpression::escape(cut) + "\n(    .*\n)*";
  EXPECT_TRUE(Matches(ownGroup + "    \\d\\d:\\d\\d:\\d\\d  Warning: " + warning + "\n", text)) << text.toStdString();
  EXPECT_TRUE(
      Matches(ownGroup + "    \\d\\d:\\d\\d:\\d\\d  Input #0, .*from '" + QRegularExpression::escape(cut) + "'", text))
      << text.toStdString();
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
  ASSERT_TRUE(TAppHarness::WaitFor([&] { return percents.size() >= 2 && Panel("StatusBar1Batch").contains("left"); }))
      << Panel("StatusBar1Batch").toStdString();
  const QString times = Panel("StatusBar1Batch");
  EXPECT_TRUE(Matches("^Elapsed \\d\\d:\\d\\d:\\d\\d, left \\d\\d:\\d\\d:\\d\\d, \\d+\\.\\d× realtime$", times))
      << times.toStdString();
  // The size keeps its fixed text; its tooltip reads as KB or MB.
  auto* sizePanel = app.Find<QLabel>("StatusBar1Panel1");
  const QRegularExpression sizeText("^File Size : (\\d+) Bytes$");
  ASSERT_TRUE(TAppHarness::WaitFor([&] { return sizeText.match(sizePanel->text()).captured(1).toLongLong() > 4096; }))
      << sizePanel->text().toStdString();
  const double bytes = sizeText.match(sizePanel->text()).captured(1).toDouble();
  const QRegularExpressionMatch readable = QRegularExpression("^(\\d+\\.\\d+) ([KM])B$").match(sizePanel->toolTip());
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
  EXPECT_TRUE(Matches("is gone: No such file or directory\n\nLast log lines:\n(.+\n){1,5}.+$", tip))
      << tip.toStdString();
  // What the tooltip keeps is in the log view too, under the row's file.
  app.Trigger("ShowLog1");
  const QString text = app.Form().FormLog().Text();
  const QString last = tip.section('\n', -1);
  EXPECT_GT(text.indexOf(last), text.indexOf(app.Cell(0, lcFileName) + "\n")) << text.toStdString();
  EXPECT_EQ(Tip(0, lcOutput), "");
  EXPECT_EQ(Panel("StatusBar1Batch"), "0 done, 1 failed, 0 stopped, 1 not begun");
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
  EXPECT_FALSE(app.HasMessage(Completed));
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

}  // namespace
