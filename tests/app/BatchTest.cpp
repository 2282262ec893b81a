// Real batches through the window: order, skipped rows, names, failures,
// stop with its question, closing, and what the window adds to the record.
#include <signal.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSettings>
#include <QSlider>
#include <QTest>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "AppHarness.h"
#include "Dialogs.h"
#include "FFmpeg.h"
#include "FolderContents.h"
#include "OutputFormats.h"

namespace {

namespace fs = std::filesystem;

QString Q(const std::string& text) { return QString::fromStdString(text); }

class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(app.Start(), nullptr);
    app.FolderToChoose = Q(output.Path());
    app.Click("ButtonBrowseForFolder");
    // Every text the "Progress" column takes, in order, with the number of
    // messages shown before it. The component's events reach the list only
    // on the user-interface thread.
    QObject::connect(app.List()->model(), &QAbstractItemModel::dataChanged,
                     [this](const QModelIndex& from, const QModelIndex& to) {
                       EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
                       if (from.column() > lcProgress || to.column() < lcProgress) return;
                       for (int row = from.row(); row <= to.row(); ++row)
                         marks.push_back({row, app.Cell(row, lcProgress), app.Messages.size()});
                     });
    QObject::connect(app.Find<QProgressBar>("ProgressBar1"), &QProgressBar::valueChanged,
                     [] { EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread()); });
  }

  // The clip copied under Name into the input folder.
  QString Input(const std::string& name, const std::string& clip = TAppClips::Get().Clip()) {
    fs::copy_file(clip, input.File(name), fs::copy_options::overwrite_existing);
    return Q(input.File(name));
  }

  bool Completion() {
    return TAppHarness::WaitFor([this] { return app.Completions() > 0; });
  }

  // The rows in the order they were first marked Text.
  std::vector<int> RowsMarked(const QString& text) const {
    std::vector<int> rows;
    for (const auto& [row, mark, messages] : marks)
      if (mark == text && std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
    return rows;
  }

  // No row took Text after a message had been shown.
  bool MarkedBeforeAnyMessage(const QString& text) const {
    return std::none_of(marks.begin(), marks.end(),
                        [&text](const TMark& mark) { return mark.Text == text && mark.MessagesBefore > 0; });
  }

  // The converted file opens and decodes, with the picture of the iPod profile.
  void ExpectIPodFile(const std::string& path) {
    const fixtures::TMediaReport report = fixtures::InspectMedia(path);
    ASSERT_TRUE(report.Opened) << path << ": " << report.Error;
    ASSERT_NE(report.Video(), nullptr) << path;
    EXPECT_EQ(report.Video()->Codec, "mpeg4");
    EXPECT_EQ(report.Video()->Width, 320);
    EXPECT_EQ(report.Video()->Height, 240);
    EXPECT_EQ(report.Video()->DecodeErrors, 0);
    ASSERT_NE(report.Audio(), nullptr) << path;
    EXPECT_EQ(report.Audio()->Codec, "aac");
    EXPECT_NEAR(report.DurationSeconds, 2.0, 0.3) << path;
  }

  void ExpectControls(bool on) {
    for (const char* name :
         {"ButtonAddFile", "ButtonClear", "ButtonRemove", "ButtonConvert", "ComboOutputFormat", "ComboVideoSize",
          "ComboVideoBitrate", "ComboVideoFramerate", "ComboAudioBitrate", "ComboAudioChannels", "ComboVideoCodec",
          "ComboSamplingRate", "ComboAudioCodec", "TrackBar1", "ComboAspectRatio", "ComboLetterBox"})
      EXPECT_EQ(app.Find(name)->isEnabled(), on) << name;
    for (QAction* menu : app.Form().menuBar()->actions())
      EXPECT_EQ(menu->isEnabled(), on) << menu->text().toStdString();
    // The list's pop-up menu opens only while the controls are on.
    auto* popup = app.Form().findChild<QMenu*>("PopupListView1");
    emit app.List()->customContextMenuRequested(QPoint(5, 5));
    EXPECT_EQ(popup->isVisible(), on);
    popup->hide();
    for (const char* name : {"ButtonStopConvert", "ButtonStopSmall", "ButtonBrowseForFolder", "ListView1"})
      EXPECT_TRUE(app.Find(name)->isEnabled()) << name;
  }

  TAppHarness app;
  fixtures::TTempFolder input, output;
  struct TMark {
    int Row;
    QString Text;
    size_t MessagesBefore;
  };
  std::vector<TMark> marks;
};

TEST_F(BatchTest, ThreeCheckedRowsConvertInListOrder) {
  app.AddFiles({Input("a.avi"), Input("b.avi"), Input("c.avi")});
  app.Click("ButtonConvert");
  EXPECT_TRUE(app.Form().Converting());
  ExpectControls(false);
  // The folder button does nothing while a batch runs.
  app.FolderToChoose = Q(input.Path());
  app.Click("ButtonBrowseForFolder");
  EXPECT_EQ(app.FolderPickerShown, 1);
  // Closing asks first; "No" lets the batch go on.
  app.AnswerQuestion = [](const TShownMessage& question) {
    EXPECT_EQ(question.Text, "Stop all conversions and quit?");
    return QMessageBox::No;
  };
  EXPECT_FALSE(app.Close());
  EXPECT_TRUE(app.Form().isVisible());
  EXPECT_TRUE(app.Form().Converting());
  app.AnswerQuestion = nullptr;
  app.Messages.clear();
  // The menu items' keys reach switched-off buttons.
  app.Trigger("AddFiles1");
  app.Trigger("Convert1");
  app.Trigger("ClearAllItems1");
  EXPECT_EQ(app.List()->rowCount(), 3);

  ASSERT_TRUE(Completion());
  EXPECT_EQ(RowsMarked("Done"), std::vector<int>({0, 1, 2}));
  EXPECT_TRUE(RowsMarked("Fail").empty());
  // Every row's result came before the completion, which came once.
  EXPECT_TRUE(MarkedBeforeAnyMessage("Done"));
  EXPECT_EQ(app.Messages.size(), 1u);
  EXPECT_EQ(app.Messages.back().Caption, "Information");
  TAppHarness::Pump(std::chrono::milliseconds(300));
  EXPECT_EQ(app.Completions(), 1);
  EXPECT_FALSE(app.Form().Converting());
  ExpectControls(true);
  EXPECT_EQ(app.Find<QProgressBar>("ProgressBar1")->value(), 0);
  EXPECT_EQ(app.Form().VOZEV().Tasks().Count(), 0);
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) ExpectIPodFile(output.File(name));
  EXPECT_EQ(app.Form().OutputOptions().Volume, 255);
  EXPECT_EQ(app.Form().OutputOptions().AspectRatio, "1.3333");

  // Afterwards the window closes.
  EXPECT_TRUE(app.Close());
}

TEST_F(BatchTest, OnlyCheckedRowsAreConverted) {
  struct {
    std::vector<bool> Checks;
    std::vector<int> Done;
    QString Counts;  // under the completion message's first line
  } cases[] = {
      {{true, false, true}, {0, 2}, "2 done, 0 failed"},
      {{true, false, false}, {0}, "1 done, 0 failed"},  // steps to the unchecked last row and ends
      {{false, false, false}, {}, "no file was checked"},
  };
  const char* names[] = {"a", "b", "c"};
  for (const auto& c : cases) {
    for (const auto& entry : fs::directory_iterator(output.Path())) fs::remove(entry.path());
    app.Messages.clear();
    marks.clear();
    app.AddFiles({Input("a.avi"), Input("b.avi"), Input("c.avi")});
    for (int row = 0; row < 3; ++row) app.SetChecked(row, c.Checks[row]);
    app.Click("ButtonConvert");
    ASSERT_TRUE(Completion());
    EXPECT_EQ(RowsMarked("Done"), c.Done);
    for (int row = 0; row < 3; ++row) {
      const bool converted = std::find(c.Done.begin(), c.Done.end(), row) != c.Done.end();
      EXPECT_EQ(app.Cell(row, lcProgress), converted ? "Done" : "") << row;
      EXPECT_EQ(fs::exists(output.File(std::string(names[row]) + ".mp4")), converted) << row;
    }
    EXPECT_EQ(app.Completions(), 1);
    EXPECT_EQ(app.CompletionCounts(), c.Counts);
    EXPECT_EQ(app.Messages.back().Icon, QMessageBox::Information);
    ExpectControls(true);
    app.Trigger("ClearAllItems1");
  }
}

TEST_F(BatchTest, ATakenNameGetsASuffixUnlessOverwriting) {
  std::ofstream(output.File("clip.mp4")) << "an older file";
  app.AddFiles({Input("clip.avi")});
  app.Click("ButtonConvert");
  ASSERT_TRUE(Completion());
  EXPECT_EQ(app.Cell(0, lcProgress), "Done");
  ExpectIPodFile(output.File("clip-1.mp4"));
  EXPECT_EQ(fs::file_size(output.File("clip.mp4")), std::string("an older file").size());

  app.Form().Form4().CheckBoxOverWrite()->setChecked(true);
  app.Messages.clear();
  app.Click("ButtonConvert");
  ASSERT_TRUE(Completion());
  ExpectIPodFile(output.File("clip.mp4"));
  EXPECT_FALSE(fs::exists(output.File("clip-2.mp4")));
}

TEST_F(BatchTest, ADoneRowTellsWhatWasWrittenAndWhatItsCheckFound) {
  app.AddFiles({Input("clip.avi")});
  app.Click("ButtonConvert");
  ASSERT_TRUE(Completion());
  EXPECT_EQ(app.Cell(0, lcProgress), "Done");
  const QString tip = app.List()->item(0, lcProgress)->toolTip();
  EXPECT_TRUE(QRegularExpression("^Written: " + QRegularExpression::escape(Q(output.File("clip.mp4"))) +
                                 "\nVerified: video mpeg4, audio aac; 2\\.0\\d s$")
                  .match(tip)
                  .hasMatch())
      << tip.toStdString();
  // Only the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(output.Path()), fs::directory_iterator()), 1);
}

// A row's own "Trim and crop…" choice and the constant quality beside the
// Video Bitrate box (both off by default) reach the conversion.
TEST_F(BatchTest, ARowsTrimAndTheConstantQualityReachTheFile) {
  auto* quality = app.Form().findChild<QCheckBox*>("CheckQuality");
  ASSERT_NE(quality, nullptr);
  EXPECT_FALSE(quality->isChecked());
  EXPECT_FALSE(app.Form().Form4().CheckBoxAutoCrop()->isChecked());
  EXPECT_TRUE(app.Form().Form4().EditTargetSize()->text().isEmpty());
  app.AddFiles({Input("clip.avi")});
  // From 0.5 s to 1.5 s, the whole picture.
  app.List()->item(0, lcFileName)->setData(rrTrimCrop, "500;1500;none");
  quality->setChecked(true);
  app.Form().findChild<QSpinBox*>("SpinQuality")->setValue(4);
  app.Click("ButtonConvert");
  ASSERT_TRUE(Completion());
  EXPECT_EQ(app.Cell(0, lcProgress), "Done");
  const fixtures::TMediaReport report = fixtures::InspectMedia(output.File("clip.mp4"));
  ASSERT_NE(report.Video(), nullptr);
  EXPECT_NEAR(report.DurationSeconds, 1.0, 0.1);
  EXPECT_NE(app.Form().OutputOptions().ExtraOptions.find("qscale=4"), std::string::npos)
      << app.Form().OutputOptions().ExtraOptions;
}

TEST_F(BatchTest, AnInputThatCannotBeOpenedFailsAndTheBatchGoesOn) {
  struct {
    bool BadFirst;
  } cases[] = {{true}, {false}};
  for (const auto& c : cases) {
    app.Messages.clear();
    marks.clear();
    const QString bad = Q(TAppClips::Get().NotMedia());
    const QString good = Input("good.avi");
    app.AddFiles(c.BadFirst ? QStringList{bad, good} : QStringList{good, bad});
    app.Form().Form4().CheckBoxOverWrite()->setChecked(true);
    app.Click("ButtonConvert");
    ASSERT_TRUE(Completion());
    EXPECT_EQ(app.Cell(c.BadFirst ? 0 : 1, lcProgress), "Fail");
    EXPECT_EQ(app.Cell(c.BadFirst ? 1 : 0, lcProgress), "Done");
    TAppHarness::Pump(std::chrono::milliseconds(300));
    EXPECT_EQ(app.Completions(), 1);
    EXPECT_EQ(app.Messages.size(), 1u);
    ExpectControls(true);
    EXPECT_FALSE(app.Form().Converting());
    app.Trigger("ClearAllItems1");
  }
}

TEST_F(BatchTest, AnOutputThatCannotBeSetUpFailsAndTheBatchGoesOn) {
  // An odd frame size the engine refuses to set up (the boxes offer none
  // such; the test puts one in to reach this path).
  app.Choose("ComboOutputFormat", FindOfferedPosition("Archos AV700 (*.avi)"));
  auto* size = app.Find<QComboBox>("ComboVideoSize");
  size->addItem("321 x 241");
  size->setCurrentIndex(size->count() - 1);
  app.AddFiles({Input("a.avi"), Input("b.avi")});
  app.Click("ButtonConvert");
  ASSERT_TRUE(Completion());
  EXPECT_EQ(app.Cell(0, lcProgress), "Fail");
  EXPECT_EQ(app.Cell(1, lcProgress), "Fail");
  EXPECT_EQ(app.Form().VOZEV().Tasks().Count(), 0);
  ExpectControls(true);
}

TEST_F(BatchTest, ARowThatCannotBePreparedSaysSoAndTheBatchGoesOn) {
  // A bit rate the builder cannot read (the boxes offer none such; the test
  // puts one in to reach this path).
  auto* bitRate = app.Find<QComboBox>("ComboVideoBitrate");
  bitRate->addItem("many Kbps");
  bitRate->setCurrentIndex(bitRate->count() - 1);
  app.AddFiles({Input("a.avi"), Input("b.avi")});
  app.Click("ButtonConvert");
  ASSERT_TRUE(Completion());
  // Each task was added; started without an output, it fails.
  EXPECT_EQ(app.CountMessages("Fail to add file to list!"), 2);
  EXPECT_EQ(RowsMarked("Fail"), std::vector<int>({0, 1}));
  // Every file failed: the completion says so, with a warning's icon.
  EXPECT_EQ(app.CompletionCounts(), "0 done, 2 failed");
  EXPECT_EQ(app.Messages.back().Icon, QMessageBox::Warning);
  EXPECT_TRUE(fs::is_empty(output.Path()));
  TAppHarness::Pump(std::chrono::milliseconds(300));
  EXPECT_EQ(app.Completions(), 1);
  ExpectControls(true);
  EXPECT_EQ(app.Form().VOZEV().Tasks().Count(), 0);
}

// A file slow to open (a network share, a capture behind a pipe) never
// holds up the window when its turn comes: the window answers and Stop
// ends the batch at once, the file is left not begun and nothing of it is
// written. Here its open waits for the codec lock the test holds.
TEST_F(BatchTest, AFileSlowToOpenNeverHoldsUpTheWindowOrItsStop) {
  app.AddFiles({Input("a.avi"), Input("b.avi")});
  auto* batchPanel = app.Find<QLabel>("StatusBar1Batch");
  {
    TLock codecs(CodecLock());
    const double before = ThreadSeconds();
    app.Click("ButtonConvert");
    bool answered = false;
    QTimer::singleShot(0, &app.Form(), [&answered] { answered = true; });
    EXPECT_TRUE(TAppHarness::WaitFor([&answered] { return answered; }, std::chrono::seconds(2)));
    TAppHarness::Pump(std::chrono::milliseconds(200));
    // The window's own work, its thread's processor time.
    EXPECT_LT(ThreadSeconds() - before, WindowWorkSeconds);
    EXPECT_TRUE(app.Form().SettingUpRow());
    EXPECT_TRUE(app.Form().Converting());
    EXPECT_EQ(app.Find<QLabel>("StatusBar1Panel0")->text(), "File 1 of 2");

    app.AnswerQuestion = [](const TShownMessage&) { return QMessageBox::Yes; };
    const double stopping = ThreadSeconds();
    app.Click("ButtonStopConvert");
    EXPECT_LT(ThreadSeconds() - stopping, WindowWorkSeconds);
    EXPECT_FALSE(app.Form().Converting());
    ExpectControls(true);
    EXPECT_EQ(batchPanel->toolTip(), "0 done, 0 failed, 0 stopped, 2 not begun");
    // A new batch waits until the stopped open has ended.
    app.Click("ButtonConvert");
    EXPECT_FALSE(app.Form().Converting());
  }
  // Once the open ends, the row is left as it was and nothing is written.
  ASSERT_TRUE(TAppHarness::WaitFor([this] { return !app.Form().SettingUpRow(); }));
  TAppHarness::Pump(std::chrono::milliseconds(300));
  EXPECT_EQ(app.Cell(0, lcProgress), "");
  EXPECT_EQ(app.Cell(1, lcProgress), "");
  EXPECT_EQ(app.Form().VOZEV().Tasks().Count(), 0);
  EXPECT_TRUE(fs::is_empty(output.Path()));
  EXPECT_EQ(app.Completions(), 0);
  ASSERT_EQ(app.Messages.size(), 1u);
  EXPECT_EQ(app.Messages[0].Text, "Stop all conversions?");

  // The next batch converts both files.
  app.AnswerQuestion = nullptr;
  app.Click("ButtonConvert");
  ASSERT_TRUE(Completion());
  EXPECT_EQ(RowsMarked("Done"), std::vector<int>({0, 1}));
}

// Closing the window while a row's input is still opening closes it at
// once: no task's end is waited for, and the stopped open leaves nothing.
TEST_F(BatchTest, ClosingDuringASlowOpenClosesAtOnce) {
  app.AddFiles({Input("a.avi")});
  TLock codecs(CodecLock());
  app.Click("ButtonConvert");
  ASSERT_TRUE(app.Form().SettingUpRow());
  app.AnswerQuestion = [](const TShownMessage&) { return QMessageBox::Yes; };
  EXPECT_TRUE(app.Close());
  EXPECT_FALSE(app.Form().isVisible());
  ASSERT_EQ(app.Messages.size(), 1u);
  EXPECT_EQ(app.Messages[0].Text, "Stop all conversions and quit?");
  codecs.Unlock();
  // The window's end waits for the set-up thread, whose open has ended.
  app.Discard();
  EXPECT_TRUE(fs::is_empty(output.Path()));
}

// Rows keep what they tell when files are added or removed; a new batch
// starts afresh only the rows it converts.
TEST_F(BatchTest, ANewBatchResetsOnlyTheRowsItConverts) {
  app.AddFiles({Input("a.avi"), Q(TAppClips::Get().NotMedia())});
  app.Click("ButtonConvert");
  ASSERT_TRUE(Completion());
  ASSERT_EQ(app.Cell(0, lcProgress), "Done");
  ASSERT_EQ(app.Cell(1, lcProgress), "Fail");
  const auto tips = [this] {
    QStringList texts;
    for (int row = 0; row < 2; ++row)
      for (TListColumn column : {lcProgress, lcFrames, lcOutput})
        texts << app.Cell(row, column) << app.List()->item(row, column)->toolTip();
    return texts;
  };
  const QStringList first = tips();
  ASSERT_FALSE(first[1].isEmpty());  // the Done row's tooltip
  app.AddFiles({Input("b.avi"), Input("c.avi")});
  app.List()->selectRow(3);
  app.Click("ButtonRemove");
  ASSERT_EQ(app.List()->rowCount(), 3);
  EXPECT_EQ(tips(), first);

  // Only the new row is converted: the others keep their results.
  app.SetChecked(0, false);
  app.SetChecked(1, false);
  app.Messages.clear();
  marks.clear();
  app.Click("ButtonConvert");
  ASSERT_TRUE(Completion());
  EXPECT_EQ(RowsMarked("Done"), std::vector<int>({2}));
  EXPECT_EQ(tips(), first);
  EXPECT_EQ(app.CompletionCounts(), "1 done, 0 failed");
  ExpectIPodFile(output.File("b.mp4"));
}

TEST_F(BatchTest, WindowSettingsReachTheRecordAndTheFile) {
  app.Find<QSlider>("TrackBar1")->setValue(10);
  app.Find<QComboBox>("ComboAspectRatio")->setCurrentIndex(2);
  app.Find<QComboBox>("ComboLetterBox")->setCurrentIndex(1);
  app.AddFiles({Input("a.avi")});
  app.Click("ButtonConvert");
  ASSERT_TRUE(Completion());
  ASSERT_EQ(app.Cell(0, lcProgress), "Done");
  const TOutputOptions& options = app.Form().OutputOptions();
  EXPECT_EQ(options.Volume, 600);
  EXPECT_EQ(options.AspectRatio, "16:9");
  // A 4:3 picture shown at 16:9 in 320x240 gets bands left and right.
  EXPECT_EQ(options.FrameSize, "240x240");
  EXPECT_EQ(options.PadLeft + options.PadRight, 80);
  EXPECT_EQ(options.Deinterlace, 0) << "a progressive clip is left alone";
  const fixtures::TMediaReport report = fixtures::InspectMedia(output.File("a.mp4"));
  ASSERT_TRUE(report.Opened) << report.Error;
  ASSERT_NE(report.Video(), nullptr);
  EXPECT_EQ(report.Video()->Width, 320);
  EXPECT_EQ(report.Video()->Height, 240);
}

// The window makes the same deinterlacing decision as the command line: an
// interlaced clip converted by a progressive profile is deinterlaced.
TEST_F(BatchTest, InterlacedClipIsDeinterlacedForAProgressiveProfile) {
  fixtures::TClipSpec spec;
  spec.FileName = "fields.mpg";
  spec.VideoCodec = "mpeg2video";
  spec.Width = 320;
  spec.Height = 240;
  spec.DurationSeconds = 0.5;
  spec.Interlaced = true;
  app.AddFiles({Q(fixtures::MakeClip(input.Path(), spec))});
  app.Click("ButtonConvert");
  ASSERT_TRUE(Completion());
  ASSERT_EQ(app.Cell(0, lcProgress), "Done");
  EXPECT_EQ(app.Form().OutputOptions().Deinterlace, 1);
}

TEST_F(BatchTest, AnUnknownTotalDurationShowsNoPercentageAndTheRowIsDone) {
  app.AddFiles({Input("raw.mjpeg", TAppClips::Get().Mjpeg())});
  ASSERT_EQ(app.Cell(0, lcDuration), "Unknown");
  int barMoved = 0;
  QObject::connect(app.Find<QProgressBar>("ProgressBar1"), &QProgressBar::valueChanged,
                   [&barMoved](int value) { barMoved += value != 0; });
  app.Click("ButtonConvert");
  ASSERT_TRUE(Completion());
  EXPECT_EQ(app.Cell(0, lcProgress), "Done");
  // The reports came (their frame numbers are shown), without a percentage.
  EXPECT_EQ(app.Cell(0, lcFrames), "25");
  for (const auto& [row, mark, messages] : marks) EXPECT_FALSE(mark.endsWith("%")) << mark.toStdString();
  EXPECT_EQ(barMoved, 0);
  const fixtures::TMediaReport report = fixtures::InspectMedia(output.File("raw.mp4"));
  ASSERT_TRUE(report.Opened) << report.Error;
  ASSERT_NE(report.Video(), nullptr);
  EXPECT_EQ(report.Video()->DecodedFrames, 25);
  EXPECT_EQ(report.Video()->DecodeErrors, 0);
}

// What a person may pick: every entry of the box converts a clip into a file
// with the entry's extension that opens and decodes, with the clip's length.
TEST_F(BatchTest, EveryOfferedProfileWritesAPlayableFile) {
  app.Form().Form4().CheckBoxOverWrite()->setChecked(true);
  app.AddFiles({Input("clip.avi", TAppClips::Get().Short())});
  for (int position = 0; position < OfferedFormatCount; ++position) {
    const std::string entry(OfferedOutputFormats[position]);
    if (IsSeparatorText(entry)) continue;
    SCOPED_TRACE(entry);
    app.Messages.clear();
    app.Choose("ComboOutputFormat", position);
    app.Click("ButtonConvert");
    ASSERT_TRUE(Completion());
    EXPECT_EQ(app.Cell(0, lcProgress), "Done");
    EXPECT_EQ(app.Messages.size(), 1u);
    std::string extension = app.Form().OutputFileType();
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    const std::string written = output.File("clip." + extension);
    const fixtures::TMediaReport report = fixtures::InspectMedia(written);
    ASSERT_TRUE(report.Opened) << written << ": " << report.Error;
    EXPECT_TRUE(report.ReadError.empty()) << report.ReadError;
    EXPECT_EQ(report.Video() == nullptr, app.Form().OutputOptions().NoVideo);
    ASSERT_NE(report.Audio(), nullptr);
    for (const fixtures::TStreamReport& stream : report.Streams) {
      EXPECT_GT(stream.DecodedFrames, 0) << stream.Type;
      EXPECT_EQ(stream.DecodeErrors, 0) << stream.Type;
    }
    EXPECT_NEAR(report.DurationSeconds, 1.0, 0.35);
    fs::remove(written);
  }
}

// A slower profile and frequent reports, so that a stop comes mid-file.
class StopTest : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    app.Form().VOZEV().SetProgressInterval(100);
    app.Choose("ComboOutputFormat", FindOfferedPosition("iPhone Wide Screen (*.mp4)"));
    app.AddFiles({Input("long.avi", TAppClips::Get().Long()), Input("next.avi")});
  }

  // Waits until the first row reports a percentage.
  void WaitForProgress() {
    ASSERT_TRUE(TAppHarness::WaitFor([this] { return app.Cell(0, lcProgress).endsWith("%"); }))
        << app.Cell(0, lcProgress).toStdString();
  }

  // After the program was ended mid-batch: the window is gone, the first
  // row's output was finalised and kept as a file that plays, the second row
  // was not begun, nothing half-written is left, and the settings and the
  // batch's log say what happened.
  void ExpectEndedMidBatch() {
    EXPECT_FALSE(app.Form().isVisible());
    EXPECT_EQ(app.Cell(0, lcProgress), "Abort");
    EXPECT_EQ(app.Cell(1, lcProgress), "");
    // The one file left is the stopped output, under a name that says so.
    std::string stopped;
    for (const auto& entry : fs::directory_iterator(output.Path())) stopped = entry.path().string();
    EXPECT_TRUE(QRegularExpression("/long \\(stopped at \\d+s\\)\\.mp4$").match(Q(stopped)).hasMatch()) << stopped;
    const fixtures::TMediaReport report = fixtures::InspectMedia(stopped);
    ASSERT_TRUE(report.Opened) << report.Error;
    EXPECT_GT(report.DurationSeconds, 0.0);
    EXPECT_LT(report.DurationSeconds, 6.0);
    for (const fixtures::TStreamReport& stream : report.Streams) EXPECT_EQ(stream.DecodeErrors, 0) << stream.Type;
    EXPECT_EQ(std::distance(fs::directory_iterator(output.Path()), fs::directory_iterator()), 1);
    EXPECT_EQ(QSettings(Q(app.SettingsFile()), QSettings::IniFormat).value("Output Folder").toString(),
              Q(output.Path()));
    std::ifstream log(app.Form().BatchLogPath());
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("] Abort: written " + stopped), std::string::npos) << text;
  }
};

TEST_F(StopTest, ProgressReachesTheRowTheBarAndTheStatusBar) {
  app.Click("ButtonConvert");
  WaitForProgress();
  const QString percent = app.Cell(0, lcProgress);
  const int value = percent.chopped(1).toInt();
  EXPECT_GE(value, 0);
  EXPECT_LE(value, 100);
  EXPECT_EQ(app.Find<QProgressBar>("ProgressBar1")->value(), value);
  EXPECT_TRUE(
      QRegularExpression("^File Size : \\d+ Bytes$").match(app.Find<QLabel>("StatusBar1Panel1")->text()).hasMatch())
      << app.Find<QLabel>("StatusBar1Panel1")->text().toStdString();
  EXPECT_TRUE(QRegularExpression("^\\d+$").match(app.Cell(0, lcFrames)).hasMatch());
  ASSERT_TRUE(Completion());
  EXPECT_EQ(RowsMarked("Done"), std::vector<int>({0, 1}));
}

TEST_F(StopTest, AnsweredNoThePausedConversionGoesOn) {
  bool asked = false;
  app.AnswerQuestion = [this, &asked](const TShownMessage& question) {
    asked = true;
    EXPECT_EQ(question.Text, "Stop all conversions?");
    EXPECT_EQ(question.Caption, "Confirmation");
    EXPECT_EQ(question.Icon, QMessageBox::Question);
    EXPECT_EQ(question.Buttons, QMessageBox::Yes | QMessageBox::No);
    TConverterTask* task = app.Form().VOZEV().Tasks().Items(0);
    EXPECT_TRUE(task->Paused());
    // While the question is open nothing moves, even with the events running.
    // The output is written under its partial name until the end.
    const std::string written = task->FPartialName;
    const auto size = fs::file_size(written);
    const QString frames = app.Cell(0, lcFrames);
    TAppHarness::Pump(std::chrono::milliseconds(400));
    EXPECT_EQ(fs::file_size(written), size);
    EXPECT_EQ(app.Cell(0, lcFrames), frames);
    EXPECT_TRUE(app.Form().Converting());
    return QMessageBox::No;
  };
  app.Click("ButtonConvert");
  WaitForProgress();
  app.Click("ButtonStopSmall");
  EXPECT_TRUE(asked);
  EXPECT_FALSE(app.Form().VOZEV().Tasks().Items(0)->Paused());
  EXPECT_TRUE(app.Form().Converting());
  ASSERT_TRUE(Completion());
  EXPECT_EQ(RowsMarked("Done"), std::vector<int>({0, 1}));
  EXPECT_TRUE(RowsMarked("Abort").empty());
  // Nothing of the file was lost to the pause.
  const fixtures::TMediaReport report = fixtures::InspectMedia(output.File("long.mp4"));
  ASSERT_TRUE(report.Opened) << report.Error;
  EXPECT_NEAR(report.DurationSeconds, 6.0, 0.3);
}

TEST_F(StopTest, AnsweredYesTheRowIsAbortedAndTheControlsComeBack) {
  app.AnswerQuestion = [](const TShownMessage&) { return QMessageBox::Yes; };
  app.Click("ButtonConvert");
  WaitForProgress();
  app.Click("ButtonStopConvert");
  EXPECT_FALSE(app.Form().Converting());
  EXPECT_TRUE(app.Form().Aborted());
  ExpectControls(true);
  EXPECT_EQ(app.Find<QProgressBar>("ProgressBar1")->value(), 0);
  ASSERT_TRUE(TAppHarness::WaitFor([this] { return app.Cell(0, lcProgress) == "Abort"; }))
      << app.Cell(0, lcProgress).toStdString();
  ASSERT_TRUE(TAppHarness::WaitFor([this] { return app.Form().VOZEV().Tasks().Count() == 0; }));
  TAppHarness::Pump(std::chrono::milliseconds(400));
  EXPECT_FALSE(app.Completions() > 0);
  EXPECT_EQ(app.Cell(1, lcProgress), "");
  // What was written so far is a finished file, named as stopped.
  EXPECT_FALSE(fs::exists(output.File("long.mp4")));
  const fixtures::TMediaReport report =
      fixtures::InspectMedia(output.File(fixtures::StoppedFileName(output.Path(), "long")));
  EXPECT_TRUE(report.Opened) << report.Error;

  // The window is ready for the next batch; "No" to taking the stopped one
  // up again converts every checked row.
  app.AnswerQuestion = [](const TShownMessage& question) {
    EXPECT_EQ(question.Text, "Resume the batch?");
    EXPECT_EQ(question.Caption, "Confirmation");
    EXPECT_EQ(question.Icon, QMessageBox::Question);
    return QMessageBox::No;
  };
  app.Choose("ComboOutputFormat", 0);
  app.Click("ButtonConvert");
  ASSERT_TRUE(Completion());
  EXPECT_EQ(app.Cell(0, lcProgress), "Done");
  EXPECT_EQ(app.Cell(1, lcProgress), "Done");
}

// With "overwrite" on, a stopped output never replaces a complete earlier
// one: it is kept beside it under a name that says where it stopped, which
// its tooltip tells with what was written.
TEST_F(StopTest, AStopWithOverwriteKeepsTheCompleteEarlierFile) {
  fs::copy_file(TAppClips::Get().Clip(), output.File("long.mp4"));
  const auto earlier = fs::file_size(output.File("long.mp4"));
  app.Form().Form4().CheckBoxOverWrite()->setChecked(true);
  app.AnswerQuestion = [](const TShownMessage&) { return QMessageBox::Yes; };
  app.Click("ButtonConvert");
  WaitForProgress();
  app.Click("ButtonStopConvert");
  ASSERT_TRUE(TAppHarness::WaitFor([this] { return app.Cell(0, lcProgress) == "Abort"; }))
      << app.Cell(0, lcProgress).toStdString();
  EXPECT_EQ(fs::file_size(output.File("long.mp4")), earlier);
  EXPECT_TRUE(fixtures::InspectMedia(output.File("long.mp4")).Opened);
  const std::string name = fixtures::StoppedFileName(output.Path(), "long");
  const fixtures::TMediaReport stopped = fixtures::InspectMedia(output.File(name));
  ASSERT_TRUE(stopped.Opened) << stopped.Error;
  EXPECT_LT(stopped.DurationSeconds, 6.0);
  // The name counts the whole seconds the job wrote; the file's own length
  // may differ from that span by a frame or the sound's priming, so it is
  // held to the name within that, not rounded into it.
  const QRegularExpressionMatch match = QRegularExpression("^long \\(stopped at (\\d+)s\\)\\.mp4$").match(Q(name));
  ASSERT_TRUE(match.hasMatch()) << name;
  const int seconds = match.captured(1).toInt();
  EXPECT_LE(seconds, stopped.DurationSeconds + 0.15);
  EXPECT_LT(stopped.DurationSeconds, seconds + 1.15);
  EXPECT_EQ(app.List()->item(0, lcProgress)->toolTip(),
            QString("Stopped at 0:%1 of 0:06\nWritten: ").arg(seconds, 2, 10, QChar('0')) + Q(output.File(name)));
  EXPECT_EQ(std::distance(fs::directory_iterator(output.Path()), fs::directory_iterator()), 2);
}

TEST_F(StopTest, ANewBatchRightAfterAStopIsNotTakenForTheStoppedOne) {
  app.AnswerQuestion = [](const TShownMessage&) { return QMessageBox::Yes; };
  app.Click("ButtonConvert");
  WaitForProgress();
  // The stopped task's termination is still on its way when the next batch
  // starts; it must not end the new batch's first row.
  app.Click("ButtonStopConvert");
  app.Form().Form4().CheckBoxOverWrite()->setChecked(true);
  app.Click("ButtonConvert");
  EXPECT_TRUE(app.Form().Converting());
  ASSERT_TRUE(Completion());
  EXPECT_EQ(app.Cell(0, lcProgress), "Done");
  EXPECT_EQ(app.Cell(1, lcProgress), "Done");
  EXPECT_TRUE(RowsMarked("Abort").empty());
  const fixtures::TMediaReport report = fixtures::InspectMedia(output.File("long.mp4"));
  ASSERT_TRUE(report.Opened) << report.Error;
  EXPECT_NEAR(report.DurationSeconds, 6.0, 0.3);
}

// In the moment between two rows no task runs, but the batch does: either
// stop button asks there as well. "No" lets the batch go on, "Yes" ends it
// with the next row not begun.
TEST_F(StopTest, StopBetweenTwoRowsAsksAsAnyStop) {
  app.Choose("ComboOutputFormat", 0);
  for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
    SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
    for (const auto& entry : fs::directory_iterator(output.Path())) fs::remove_all(entry.path());
    int asked = 0;
    app.AnswerQuestion = [&](const TShownMessage& question) {
      if (question.Text != "Stop all conversions?") return QMessageBox::No;  // not the stopped batch again
      ++asked;
      // Nothing moves on while the question is open.
      TAppHarness::Pump(std::chrono::milliseconds(300));
      EXPECT_EQ(app.Cell(1, lcProgress), "");
      EXPECT_FALSE(app.Form().Converting());
      return answer;
    };
    app.Click("ButtonConvert");
    ASSERT_TRUE(TAppHarness::WaitFor([this] { return app.Cell(0, lcProgress) == "Done"; }));
    ASSERT_FALSE(app.Form().Converting());
    app.Click(answer == QMessageBox::Yes ? "ButtonStopSmall" : "ButtonStopConvert");
    EXPECT_EQ(asked, 1);
    if (answer == QMessageBox::No) {
      ASSERT_TRUE(Completion());
      EXPECT_EQ(app.Cell(1, lcProgress), "Done");
      EXPECT_TRUE(fs::exists(output.File("next.mp4")));
      app.Messages.clear();
      continue;
    }
    ExpectControls(true);
    TAppHarness::Pump(std::chrono::milliseconds(500));
    EXPECT_EQ(app.Cell(1, lcProgress), "");
    EXPECT_FALSE(app.Completions() > 0);
    EXPECT_FALSE(fs::exists(output.File("next.mp4")));
  }
}

// A stopped batch taken up again converts exactly what it had not done, in
// list order: the stopped row from its beginning (its stopped file then
// goes) and the rows after it; the done row is left alone, so no second
// copy of its output appears.
TEST_F(StopTest, AStoppedBatchTakenUpAgainConvertsOnlyWhatItHadNotDone) {
  app.Choose("ComboOutputFormat", FindOfferedPosition("iPhone Wide Screen (*.mp4)"));
  // Rows: a short file, then the long one, then another short one.
  app.Click("ButtonClear");
  app.AddFiles({Input("first.avi"), Input("long.avi", TAppClips::Get().Long()), Input("last.avi")});
  app.AnswerQuestion = [](const TShownMessage&) { return QMessageBox::Yes; };
  app.Click("ButtonConvert");
  ASSERT_TRUE(TAppHarness::WaitFor([this] { return app.Cell(1, lcProgress).endsWith("%"); }));
  app.Click("ButtonStopConvert");
  ASSERT_TRUE(TAppHarness::WaitFor([this] { return app.Cell(1, lcProgress) == "Abort"; }));
  ASSERT_TRUE(TAppHarness::WaitFor([this] { return app.Form().VOZEV().Tasks().Count() == 0; }));
  EXPECT_TRUE(app.Form().Resumable());
  const std::string stopped = output.File(fixtures::StoppedFileName(output.Path(), "long"));
  ASSERT_TRUE(fs::exists(stopped));
  const auto firstWritten = fs::last_write_time(output.File("first.mp4"));

  std::vector<QString> questions;
  app.AnswerQuestion = [&questions](const TShownMessage& question) {
    questions.push_back(question.Text);
    return QMessageBox::Yes;
  };
  marks.clear();
  app.Click("ButtonConvert");
  ASSERT_TRUE(Completion());
  EXPECT_EQ(questions, std::vector<QString>{"Resume the batch?"});
  EXPECT_EQ(RowsMarked("Done"), std::vector<int>({1, 2}));
  EXPECT_EQ(app.Cell(0, lcProgress), "Done");
  EXPECT_EQ(fs::last_write_time(output.File("first.mp4")), firstWritten);
  EXPECT_FALSE(fs::exists(stopped));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(output.Path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"first.mp4", "last.mp4", "long.mp4"}));
  const fixtures::TMediaReport report = fixtures::InspectMedia(output.File("long.mp4"));
  ASSERT_TRUE(report.Opened) << report.Error;
  EXPECT_NEAR(report.DurationSeconds, 6.0, 0.3);
  // A batch that ended is not taken up again: no question next time.
  EXPECT_FALSE(app.Form().Resumable());
  questions.clear();
  app.Click("ButtonConvert");
  ASSERT_TRUE(TAppHarness::WaitFor([this] { return app.Completions() > 1; }));
  EXPECT_TRUE(questions.empty());
}

// "Pause" (or Ctrl+P) holds the running conversion: nothing is written and
// the clocks stop. A stop asked meanwhile and answered "No" leaves it
// paused; "Resume" lets it go on, and the file is the same as one converted
// without a pause.
TEST_F(StopTest, APauseHoldsTheConversionAndLosesNothing) {
  app.Click("ButtonClear");
  app.AddFiles({Input("long.avi", TAppClips::Get().Long()), Input("again.avi", TAppClips::Get().Long())});
  auto* pause = app.Find<QAbstractButton>("ButtonPause");
  EXPECT_FALSE(pause->isEnabled());
  EXPECT_EQ(pause->text(), "Pause");
  app.Click("ButtonConvert");
  EXPECT_TRUE(pause->isEnabled());
  WaitForProgress();
  app.Form().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&app.Form()));
  app.List()->setFocus();
  QTest::keyClick(app.List(), Qt::Key_P, Qt::ControlModifier);
  // The key presses the button as a click would, shown for a moment.
  ASSERT_TRUE(TAppHarness::WaitFor([this] { return app.Form().Paused(); }));
  TConverterTask* task = app.Form().VOZEV().Tasks().Items(0);
  ASSERT_NE(task, nullptr);
  EXPECT_TRUE(task->Paused());
  EXPECT_EQ(pause->text(), "Resume");
  EXPECT_EQ(app.Find<QLabel>("StatusBar1Panel0")->text(), "Paused");
  const std::string written = task->FPartialName;
  // What was in flight lands first.
  TAppHarness::Pump(std::chrono::milliseconds(300));
  const auto size = fs::file_size(written);
  const QString frames = app.Cell(0, lcFrames);
  const QString times = app.Find<QLabel>("StatusBar1Batch")->text();
  TAppHarness::Pump(std::chrono::seconds(2));
  EXPECT_EQ(fs::file_size(written), size);
  EXPECT_EQ(app.Cell(0, lcFrames), frames);
  EXPECT_EQ(app.Find<QLabel>("StatusBar1Batch")->text(), times);
  EXPECT_TRUE(app.Find<QLabel>("StatusBar1Whole")->toolTip().endsWith(", paused"))
      << app.Find<QLabel>("StatusBar1Whole")->toolTip().toStdString();

  int asked = 0;
  app.AnswerQuestion = [&asked](const TShownMessage& question) {
    EXPECT_EQ(question.Text, "Stop all conversions?");
    ++asked;
    return QMessageBox::No;
  };
  app.Click("ButtonStopConvert");
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(app.Form().Paused());
  EXPECT_TRUE(task->Paused());
  EXPECT_EQ(fs::file_size(written), size);

  app.Click("ButtonPause");
  EXPECT_FALSE(app.Form().Paused());
  EXPECT_EQ(pause->text(), "Pause");
  ASSERT_TRUE(Completion());
  EXPECT_FALSE(pause->isEnabled());
  EXPECT_EQ(RowsMarked("Done"), std::vector<int>({0, 1}));
  const fixtures::TMediaReport paused = fixtures::InspectMedia(output.File("long.mp4"));
  const fixtures::TMediaReport plain = fixtures::InspectMedia(output.File("again.mp4"));
  ASSERT_TRUE(paused.Opened) << paused.Error;
  ASSERT_TRUE(plain.Opened) << plain.Error;
  EXPECT_DOUBLE_EQ(paused.DurationSeconds, plain.DurationSeconds);
  ASSERT_EQ(paused.Streams.size(), plain.Streams.size());
  for (size_t i = 0; i < paused.Streams.size(); ++i) {
    EXPECT_EQ(paused.Streams[i].Codec, plain.Streams[i].Codec);
    EXPECT_EQ(paused.Streams[i].DecodedFrames, plain.Streams[i].DecodedFrames) << paused.Streams[i].Type;
    EXPECT_EQ(paused.Streams[i].DecodeErrors, 0);
  }
}

TEST_F(StopTest, FilesDroppedDuringABatchAreRefused) {
  app.Choose("ComboOutputFormat", 0);
  const QString late = Input("late.avi");
  app.Click("ButtonConvert");
  EXPECT_FALSE(app.Drop({late}));
  EXPECT_EQ(app.List()->rowCount(), 2);
  // Between the two rows no task runs, but the batch is not over.
  ASSERT_TRUE(TAppHarness::WaitFor([this] { return app.Cell(0, lcProgress) == "Done"; }));
  ASSERT_FALSE(app.Form().Converting());
  EXPECT_FALSE(app.Drop({late}));
  ASSERT_TRUE(Completion());
  EXPECT_EQ(app.List()->rowCount(), 2);
  EXPECT_EQ(RowsMarked("Done"), std::vector<int>({0, 1}));
  EXPECT_EQ(app.Cell(0, lcProgress), "Done");
  // Afterwards the window takes files again.
  EXPECT_TRUE(app.Drop({late}));
  EXPECT_EQ(app.List()->rowCount(), 3);
}

// Closing the window or "Exit" during a batch asks first; "Yes" stops the
// batch as "Stop Convert" does and the program ends once the running task
// has finalised its output.
TEST_F(StopTest, QuittingDuringABatchAsksThenKeepsWhatWasWritten) {
  const struct {
    const char* Way;
    bool ByExit;
  } ways[] = {{"the title bar's close", false}, {"File > Exit", true}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.Way);
    if (way.ByExit) {
      // A fresh window, output folder and list for the second way.
      for (const auto& entry : fs::directory_iterator(output.Path())) fs::remove_all(entry.path());
      SetUp();
    }
    bool paused = false;
    app.AnswerQuestion = [this, &paused](const TShownMessage& question) {
      EXPECT_EQ(question.Text, "Stop all conversions and quit?");
      EXPECT_EQ(question.Caption, "Confirmation");
      EXPECT_EQ(question.Icon, QMessageBox::Question);
      paused = app.Form().VOZEV().Tasks().Items(0)->Paused();
      return QMessageBox::Yes;
    };
    app.Click("ButtonConvert");
    WaitForProgress();
    // The greyed menu keeps the user from "Exit" during a batch; triggered
    // here, it takes the way of a close.
    if (way.ByExit) {
      app.Trigger("Exit1");
    } else {
      EXPECT_FALSE(app.Close());  // closed once the task has ended
    }
    EXPECT_TRUE(paused);
    ASSERT_TRUE(TAppHarness::WaitFor([this] { return !app.Form().isVisible(); }));
    ExpectEndedMidBatch();
    EXPECT_EQ(app.QuitCalls, way.ByExit ? 1 : 0);
    EXPECT_EQ(app.QuitStatus, way.ByExit ? 0 : -1);
    EXPECT_EQ(app.Completions(), 0);
  }
}

// SIGINT (Ctrl-C in the terminal that started the window) or SIGTERM (the
// desktop's log-out) stops the batch without asking, as the command line
// does, and the program ends with 128 + the signal.
TEST_F(StopTest, ASignalStopsTheBatchKeepsWhatWasWrittenAndEndsTheProgram) {
  app.Form().WatchStopSignals();
  app.Click("ButtonConvert");
  WaitForProgress();
  kill(getpid(), SIGINT);
  ASSERT_TRUE(TAppHarness::WaitFor([this] { return app.QuitCalls > 0; }));
  EXPECT_EQ(app.QuitCalls, 1);
  EXPECT_EQ(app.QuitStatus, 128 + SIGINT);
  EXPECT_TRUE(app.Messages.empty());  // no question, no completion
  ExpectEndedMidBatch();
}

}  // namespace
