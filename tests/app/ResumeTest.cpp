// The window's list kept between runs and taken up again after a program
// that was killed; folders added with their media files; damage shown on a
// done row; the list's header and its pop-up menu from the keyboard.
#include <signal.h>

#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QStyle>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "AppHarness.h"
#include "BatchList.h"
#include "ChildProcess.h"
#include "OutputFiles.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

QString Q(const std::string& text) { return QString::fromStdString(text); }

std::string FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A batch whose program is killed (SIGKILL: nothing of it runs any more)
// while a file converts: the next start shows the list as it was, the
// converting row stopped and its unfinished hidden file gone; taken up
// again, the batch converts the rows it had not done and no file gets a
// second copy. KESTROVA_RESUME_FILES sets the number of files (5 here).
TEST(ResumeTest, AListKilledInTheMiddleOfABatchComesBackAndFinishesWithoutASecondCopy) {
  const char* wanted = std::getenv("KESTROVA_RESUME_FILES");
  const int count = wanted ? std::max(3, std::atoi(wanted)) : 5;
  // The row converting at the kill is a longer file, so that it is caught
  // converting; with many files it is the 52nd.
  const int killed = count >= 100 ? 51 : 2;
  TAppHarness app;
  app.KeepList = true;
  fixtures::TTempFolder input, output, config;
  QStringList files;
  std::vector<std::string> command{KESTROVA_BATCH_CHILD, KESTROVA_APP_DIR, output.Path()};
  for (int i = 0; i < count; ++i) {
    const std::string name = input.File("clip " + std::to_string(i + 1) + ".avi");
    fs::copy_file(i == killed ? TAppClips::Get().Long() : TAppClips::Get().Short(), name);
    files << Q(name);
    command.push_back(name);
  }

  fixtures::TChildProcess child(command, {.Out = fixtures::TStream::Discard(),
                                          .Err = {},
                                          .Environment = {{"XDG_STATE_HOME", app.StateFolder().Path()},
                                                          {"XDG_CONFIG_HOME", config.Path()},
                                                          {"QT_QPA_PLATFORM", "offscreen"}}});
  ASSERT_EQ(child.Problem(), "");
  const auto began = std::chrono::steady_clock::now();
  const std::string listFile = BatchListPath();
  ASSERT_EQ(listFile, app.StateFolder().File("kestrova/list.json"));
  TSavedList seen;
  ASSERT_TRUE(TAppHarness::WaitFor(
      [&] {
        // A child that ended by itself never gets there.
        if (!child.Running()) return true;
        std::string error;
        if (LoadBatchList(listFile, seen, error) != TListLoad::Loaded || seen.Rows.size() != static_cast<size_t>(count))
          return false;
        const TSavedRow& row = seen.Rows[killed];
        std::error_code none;
        return row.State == kConvertingState && !row.Partial.empty() && fs::file_size(row.Partial, none) > 0 && !none;
      },
      30min));
  ASSERT_TRUE(child.Running()) << "the batch ended before it was killed";
  child.Signal(SIGKILL);
  const fixtures::TChildEnd end = child.Finish();
  const double firstRun = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_EQ(end.Signal(), SIGKILL) << end.Describe();
  const std::string partial = seen.Rows[killed].Partial;
  EXPECT_TRUE(IsPartialName(fs::path(partial).filename().string())) << partial;
  ASSERT_TRUE(fs::exists(partial));
  std::map<std::string, fs::file_time_type> before;
  for (const std::string& name : NamesIn(output.Path()))
    if (name != fs::path(partial).filename().string()) before[name] = fs::last_write_time(output.File(name));
  ASSERT_EQ(before.size(), static_cast<size_t>(killed));

  // The next start.
  ASSERT_NE(app.Start(), nullptr);
  ASSERT_EQ(app.List()->rowCount(), count);
  for (int row = 0; row < count; ++row) {
    EXPECT_EQ(app.Cell(row, lcFileName), files[row]);
    EXPECT_TRUE(app.Checked(row));
    EXPECT_EQ(app.Cell(row, lcProgress), row < killed ? "Done" : row == killed ? "Abort" : "") << row;
  }
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_TRUE(app.Form().Resumable());
  app.WaitForDetails();
  app.FolderToChoose = Q(output.Path());
  app.Click("ButtonBrowseForFolder");
  std::vector<QString> questions;
  app.AnswerQuestion = [&questions](const TShownMessage& question) {
    questions.push_back(question.Text);
    return QMessageBox::Yes;
  };
  const auto resumed = std::chrono::steady_clock::now();
  app.Click("ButtonConvert");
  ASSERT_TRUE(TAppHarness::WaitFor([&] { return app.Completions() > 0; }, 30min));
  const double secondRun = std::chrono::duration<double>(std::chrono::steady_clock::now() - resumed).count();
  EXPECT_EQ(questions, std::vector<QString>{"Resume the batch?"});
  EXPECT_EQ(app.CompletionCounts(), QString("%1 done, 0 failed").arg(count - killed));
  for (int row = 0; row < count; ++row) EXPECT_EQ(app.Cell(row, lcProgress), "Done") << row;

  // One output a file, under its first name; the earlier ones untouched.
  const std::string ext = "." + QString::fromStdString(app.Form().OutputFileType()).toLower().toStdString();
  std::vector<std::string> expected;
  for (int i = 0; i < count; ++i) expected.push_back("clip " + std::to_string(i + 1) + ext);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(NamesIn(output.Path()), expected);
  for (const auto& [name, written] : before) EXPECT_EQ(fs::last_write_time(output.File(name)), written) << name;
  const fixtures::TMediaReport report = fixtures::InspectMedia(output.File("clip " + std::to_string(killed + 1) + ext));
  ASSERT_TRUE(report.Opened) << report.Error;
  EXPECT_NEAR(report.DurationSeconds, 6.0, 0.3);
  std::printf("[ measure  ] %d files: killed at file %d after %.1f s; %d converted on resume in %.1f s\n", count,
              killed + 1, firstRun, count - killed, secondRun);
  EXPECT_FALSE(app.Form().Resumable());
}

// A list file that cannot be read is set aside, said in the status bar, and
// the window starts with an empty list.
TEST(ResumeTest, ADamagedListIsSetAsideWithAWarning) {
  TAppHarness app;
  app.KeepList = true;
  const std::string listFile = app.StateFolder().File("kestrova/list.json");
  fs::create_directories(fs::path(listFile).parent_path());
  std::ofstream(listFile) << R"({"version": 1, "unfinished": true, "rows": [{"file": "/a.avi", "checked": tr)";
  ASSERT_NE(app.Start(), nullptr);
  EXPECT_EQ(app.List()->rowCount(), 0);
  const QString warning = app.Find<QLabel>("StatusBar1Batch")->toolTip();
  EXPECT_TRUE(warning.startsWith("The kept file list could not be read; it was set aside as " + Q(listFile) +
                                 ".damaged"))
      << warning.toStdString();
  EXPECT_EQ(FileText(listFile + ".damaged").substr(0, 12), R"({"version": )");
  EXPECT_FALSE(app.Form().Resumable());
}

// "Add Folder…" comes after the File menu's entries and adds the media files
// of a folder and its subfolders in natural order; a folder named on the
// command line does the same. A file already listed gets its row as any
// file does, and the status bar counts them. The dialogs open where files
// were added last.
TEST(ResumeTest, FoldersAddTheirMediaInNaturalOrderAndRepeatsAreCounted) {
  TAppHarness app;
  ASSERT_NE(app.Start(), nullptr);
  fixtures::TTempFolder folder, other;
  const std::string clip = TAppClips::Get().Short();
  fs::create_directories(folder.File("sub"));
  fs::create_directories(folder.File(".hidden"));
  for (const char* name : {"clip10.avi", "clip2.avi", "Clip1.AVI", "sub/part 3.avi", ".hidden/x.avi"})
    fs::copy_file(clip, folder.File(name));
  std::ofstream(folder.File("notes.txt")) << "no media";
  const QStringList media = {Q(folder.File("Clip1.AVI")), Q(folder.File("clip2.avi")), Q(folder.File("clip10.avi")),
                             Q(folder.File("sub/part 3.avi"))};

  QMenu* file = app.Form().findChild<QMenu*>("File1");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->actions().back()->objectName(), "AddFolder1");
  EXPECT_EQ(file->actions().back()->text(), "Add Folder\u2026");

  const auto rows = [&] {
    QStringList names;
    for (int row = 0; row < app.List()->rowCount(); ++row) names << app.Cell(row, lcFileName);
    return names;
  };
  const auto status = [&] { return app.Find<QLabel>("StatusBar1Batch")->toolTip(); };
  app.FolderToChoose = Q(folder.Path());
  app.Trigger("AddFolder1");
  app.WaitForDetails();
  EXPECT_EQ(rows(), media);
  EXPECT_EQ(status(), "");

  // The open dialog starts in that folder; a repeat is added and counted.
  app.FilesToOpen = {Q(other.Path() + "/none.avi"), Q(folder.File("clip2.avi"))};
  app.AddFiles(app.FilesToOpen);
  EXPECT_EQ(app.OpenDialogFolder, Q(folder.Path()));
  EXPECT_EQ(app.List()->rowCount(), 6);
  EXPECT_EQ(status(), "1 of the 2 files added was already in the list");

  // A folder on the window's command line.
  app.Form().AddFiles({Q(folder.Path())});
  app.WaitForDetails();
  EXPECT_EQ(rows().mid(6), media);
  EXPECT_EQ(status(), "4 of the 4 files added were already in the list");

  // The folder picker of "Add Folder…" opens where the last files came from.
  app.FolderToChoose.clear();
  app.Trigger("AddFolder1");
  EXPECT_EQ(app.FolderPickerStart, Q(other.Path()));
}

// A file with random bytes over a tenth of its middle converts, skipping or
// patching what cannot be decoded: it ends "Done" with a warning mark, and
// its tooltip says what was damaged in the words the command line prints.
TEST(ResumeTest, ADoneFileWithDamagedFramesIsMarked) {
  TAppHarness app;
  ASSERT_NE(app.Start(), nullptr);
  fixtures::TTempFolder input, output;
  // The index first: the bytes in the middle are the pictures and the
  // sound themselves, so the file still reads to its end.
  fixtures::TClipSpec spec;
  spec.FileName = "damaged.mp4";
  spec.AudioCodec = "aac";
  spec.DurationSeconds = 6.0;
  spec.IndexFirst = true;
  const std::string damaged = fixtures::MakeClip(input.Path(), spec);
  {
    std::fstream file(damaged, std::ios::binary | std::ios::in | std::ios::out);
    const auto size = static_cast<std::streamoff>(fs::file_size(damaged));
    std::mt19937 random(43);
    file.seekp(size * 2 / 5);
    for (std::streamoff i = 0; i < size / 10; ++i) file.put(static_cast<char>(random() & 0xFF));
  }
  const std::string good = input.File("good.avi");
  fs::copy_file(TAppClips::Get().Short(), good);
  app.FolderToChoose = Q(output.Path());
  app.Click("ButtonBrowseForFolder");
  app.AddFiles({Q(damaged), Q(good)});
  app.Click("ButtonConvert");
  ASSERT_TRUE(TAppHarness::WaitFor([&] { return app.Completions() > 0; }));
  ASSERT_EQ(app.Cell(0, lcProgress), "Done") << app.List()->item(0, lcProgress)->toolTip().toStdString();
  EXPECT_EQ(app.Cell(1, lcProgress), "Done");
  EXPECT_FALSE(app.List()->item(0, lcProgress)->icon().isNull());
  EXPECT_TRUE(app.List()->item(1, lcProgress)->icon().isNull());
  const QString tip = app.List()->item(0, lcProgress)->toolTip();
  const QRegularExpressionMatch match =
      QRegularExpression("\n\nDamaged input: (\\d+ damaged [a-z ]+(, \\d+ damaged [a-z ]+)*)$").match(tip);
  ASSERT_TRUE(match.hasMatch()) << tip.toStdString();
  // The same words as the line the conversion logged, which the command
  // line prints.
  EXPECT_NE(FileText(app.Form().BatchLogPath()).find("'" + damaged + "': " + match.captured(1).toStdString()),
            std::string::npos);
  EXPECT_FALSE(app.List()->item(1, lcProgress)->toolTip().contains("Damaged"));
}

// The "Progress" caption fits its column also in bold (the current row's
// columns are bold in the header), and Shift+F10 opens the row's menu.
TEST(ResumeTest, TheProgressCaptionFitsAndShiftF10OpensTheRowMenu) {
  TAppHarness app;
  ASSERT_NE(app.Start(), nullptr);
  app.AddFiles({Q(TAppClips::Get().Clip()), Q(TAppClips::Get().Song())});
  app.Form().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&app.Form()));
  QTableWidget* list = app.List();
  list->setFocus();
  list->setCurrentCell(1, lcFileName);
  QHeaderView* header = list->horizontalHeader();
  for (const bool bold : {false, true}) {
    QFont font = header->font();
    font.setBold(bold);
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    EXPECT_GE(header->sectionSize(lcProgress), QFontMetrics(font).horizontalAdvance("Progress") + 2 * margin) << bold;
  }
  auto* popup = app.Form().findChild<QMenu*>("PopupListView1");
  ASSERT_FALSE(popup->isVisible());
  QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
  EXPECT_TRUE(popup->isVisible());
  popup->hide();
}

}  // namespace
