// What becomes of a task's output at its end: written under a hidden partial
// name, renamed into place when done (replacing a file only with overwrite),
// kept under a free name when stopped, gone when failed or when nothing was
// written; and the check a finished output gets before it takes its name.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "ComponentTestSupport.h"
#include "Damage.h"
#include "Fixtures.h"
#include "FolderContents.h"
#include "OutputCheck.h"
#include "OutputFiles.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

using fixtures::FileBytes;
using fixtures::FolderNames;

// Files written by this process are limited to Bytes while it lives (a full
// disk, without needing one); the signal such a write raises is ignored, so
// the write fails with its error instead.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &FSaved);
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = FSaved;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FSaved);
    std::signal(SIGXFSZ, FOldHandler);
  }

 private:
  rlimit FSaved{};
  void (*FOldHandler)(int) = nullptr;
};

class OutputSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FComponent.SetProgressInterval(100);
    FRecorder.Attach(FComponent);
    fs::create_directory(FOut);
  }

  // A task converting a fresh clip (Width x Height, Seconds long) into an
  // MPEG-4 file with AAC sound named Output; its index.
  int AddConversion(const std::string& output, double seconds = 1.0, int width = 160, int height = 120) {
    fixtures::TClipSpec spec;
    spec.FileName = "clip" + std::to_string(FClips++) + ".avi";
    spec.Width = width;
    spec.Height = height;
    spec.DurationSeconds = seconds;
    const std::string clip = fixtures::MakeClip(FIn.Path(), spec);
    TInputOptions input;
    const int index = FComponent.AddTask(clip, &input);
    EXPECT_GE(index, 0) << FComponent.LastError();
    TOutputOptions options;
    options.VideoCodec = "mpeg4";
    options.AudioCodec = "aac";
    EXPECT_TRUE(FComponent.SetTaskOutput(index, output, &options)) << FComponent.LastError();
    return index;
  }

  // Runs the tasks; calls Action once from the progress event of the first
  // report past Milliseconds of converted time.
  TEvent Run(int32_t milliseconds = -1, std::function<void()> action = {}) {
    if (action) {
      auto recorded = FComponent.OnProgress;
      FComponent.OnProgress = [=, this, done = std::make_shared<std::atomic<bool>>(false)](
                                  int index, int32_t frame, int32_t fps, int32_t current, float quality, float rate,
                                  int64_t size, int32_t total) {
        recorded(index, frame, fps, current, quality, rate, size, total);
        if (current > milliseconds && !done->exchange(true)) {
          FActed = true;
          action();
        }
      };
    }
    FComponent.StartTasks(1);
    EXPECT_TRUE(FRecorder.WaitForAllDone()) << FRecorder.Describe();
    const auto ends = FRecorder.Terminations();
    EXPECT_GE(ends.size(), 2u) << FRecorder.Describe();
    return ends.empty() ? TEvent{} : ends.front();
  }

  std::string Out(const std::string& name) const { return FOut + "/" + name; }

  fixtures::TTempFolder FIn, FFolder;
  const std::string FOut = FFolder.File("out");
  int FClips = 0;
  std::atomic<bool> FActed{false};
  TConverterComponent FComponent;
  TEventRecorder FRecorder;
};

TEST_F(OutputSafetyTest, TheOutputIsWrittenUnderAHiddenPartialNameAndRenamedWhenDone) {
  const int index = AddConversion(Out("clip.mp4"), 2.0);
  const TConverterTask& task = *FComponent.Tasks().Items(index);
  EXPECT_EQ(task.FPartialName, Out(".clip.kestrova-partial.mp4"));
  EXPECT_EQ(FolderNames(FOut), std::set<std::string>{".clip.kestrova-partial.mp4"});
  const TEvent end = Run();
  EXPECT_TRUE(end.Finished) << end.Text;
  EXPECT_FALSE(end.Failed);
  EXPECT_EQ(FolderNames(FOut), std::set<std::string>{"clip.mp4"});
  EXPECT_EQ(task.FWrittenName, Out("clip.mp4"));
  // The check found what was written.
  ASSERT_TRUE(task.FCheck.Passed) << task.FCheck.Failure;
  ASSERT_EQ(task.FCheck.Streams.size(), 2u);
  EXPECT_EQ(task.FCheck.Streams[0].Codec, "mpeg4");
  EXPECT_EQ(task.FCheck.Streams[1].Codec, "aac");
  EXPECT_NEAR(task.FCheck.Duration, 2.0, 0.1);
  EXPECT_EQ(task.FCheck.Summary().substr(0, 22), "video mpeg4, audio aac");
  // The file is the container its name says.
  const fixtures::TMediaReport report = fixtures::InspectMedia(Out("clip.mp4"));
  EXPECT_EQ(report.Format.substr(0, 3), "mov");
}

TEST_F(OutputSafetyTest, ADoneOutputReplacesAnExistingFileOnlyWithOverwrite) {
  struct TCase {
    bool Overwrite;
    std::string Written;  // where the new output goes
  };
  for (const TCase& c : {TCase{true, "clip.mp4"}, TCase{false, "clip-1.mp4"}}) {
    SCOPED_TRACE(c.Overwrite);
    FComponent.ClearTaskList();
    FRecorder.Clear();
    fs::remove_all(FOut);
    fs::create_directory(FOut);
    std::ofstream(Out("clip.mp4")) << "an older file";
    FComponent.SetOverwriteOutputs(c.Overwrite);
    const int index = AddConversion(Out("clip.mp4"));
    const TEvent end = Run();
    EXPECT_TRUE(end.Finished) << end.Text;
    EXPECT_EQ(FComponent.Tasks().Items(index)->FWrittenName, Out(c.Written));
    EXPECT_TRUE(fixtures::InspectMedia(Out(c.Written)).Opened);
    if (!c.Overwrite) {
      EXPECT_EQ(FileBytes(Out("clip.mp4")), "an older file");
    }
    EXPECT_EQ(FolderNames(FOut).size(), c.Overwrite ? 1u : 2u);
  }
}

// "Stop Convert" with overwrite on: the complete earlier output stays, the
// stopped one is kept beside it under the next free name, and plays.
TEST_F(OutputSafetyTest, AStopNeverReplacesAnExistingFile) {
  FComponent.SetOverwriteOutputs(true);
  AddConversion(Out("clip.mp4"), 2.0);
  ASSERT_TRUE(Run().Finished);
  const std::string complete = FileBytes(Out("clip.mp4"));
  FComponent.ClearTaskList();
  FRecorder.Clear();

  const int index = AddConversion(Out("clip.mp4"), 20.0, 320, 240);
  const TEvent end = Run(1000, [this] { FComponent.StopAll(); });
  ASSERT_TRUE(FActed);
  EXPECT_FALSE(end.Finished);
  EXPECT_FALSE(end.Failed) << end.Text;
  EXPECT_EQ(FileBytes(Out("clip.mp4")), complete);
  EXPECT_EQ(FComponent.Tasks().Items(index)->FWrittenName, Out("clip-1.mp4"));
  EXPECT_EQ(FolderNames(FOut), (std::set<std::string>{"clip.mp4", "clip-1.mp4"}));
  const fixtures::TMediaReport stopped = fixtures::InspectMedia(Out("clip-1.mp4"));
  ASSERT_TRUE(stopped.Opened) << stopped.Error;
  EXPECT_GT(stopped.DurationSeconds, 0.5);
  EXPECT_LT(stopped.DurationSeconds, 15.0);
  EXPECT_EQ(stopped.Video()->DecodeErrors, 0);
}

TEST_F(OutputSafetyTest, AStopBeforeAnythingWasEncodedLeavesNoFile) {
  const int index = AddConversion(Out("clip.mp4"), 2.0);
  FComponent.StartTasks(1);
  FComponent.StopAll();
  ASSERT_TRUE(FRecorder.WaitForAllDone());
  const TEvent end = FRecorder.Terminations().front();
  EXPECT_FALSE(end.Finished);
  EXPECT_FALSE(end.Failed) << end.Text;
  EXPECT_EQ(FComponent.Tasks().Items(index)->FWrittenName, "");
  EXPECT_EQ(FolderNames(FOut), std::set<std::string>{});
}

// Failures at the end leave nothing under any name, and say why in the
// system's words.
TEST_F(OutputSafetyTest, AFailedOutputLeavesNoFileAndTellsWhy) {
  struct TCase {
    const char* Name;
    std::function<void()> Harm;  // done while the task converts
    std::string Message;         // the failure's text contains it
  };
  const std::vector<TCase> cases = {
      // The folder is removed under the running task.
      {"folder removed", [this] { fs::remove_all(FOut); }, "is gone: No such file or directory"},
      // The disk fills up: nothing more can be written.
      {"disk full", {}, "': File too large"},
      // The file is damaged while it is written: its start is gone.
      {"damaged", [this] { fs::resize_file(FComponent.Tasks().Items(0)->FPartialName, 0); },
       "failed its check: the output"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FComponent.ClearTaskList();
    FRecorder.Clear();
    FActed = false;
    fs::remove_all(FOut);
    fs::create_directory(FOut);
    AddConversion(Out("clip.mp4"), 10.0, 320, 240);
    TEvent end;
    if (c.Harm) {
      end = Run(500, c.Harm);
      ASSERT_TRUE(FActed);
    } else {
      const TFileSizeLimit limit(64 * 1024);
      end = Run();
    }
    EXPECT_TRUE(end.Failed) << FRecorder.Describe();
    EXPECT_FALSE(end.Finished);
    EXPECT_NE(end.Text.find(c.Message), std::string::npos) << end.Text;
    EXPECT_EQ(FComponent.Tasks().Items(0)->FWrittenName, "");
    EXPECT_EQ(FolderNames(FOut), std::set<std::string>{});
  }
}

TEST_F(OutputSafetyTest, WithoutTheCheckADoneOutputIsNotOpenedAgain) {
  FComponent.SetVerifyOutputs(false);
  EXPECT_FALSE(FComponent.VerifyOutputs());
  const int index = AddConversion(Out("clip.mp4"), 10.0, 320, 240);
  // Damaged while it is written: without the check nothing notices.
  const TEvent end = Run(500, [this] { fs::resize_file(FComponent.Tasks().Items(0)->FPartialName, 0); });
  ASSERT_TRUE(FActed);
  EXPECT_TRUE(end.Finished) << end.Text;
  EXPECT_FALSE(FComponent.Tasks().Items(index)->FCheck.Passed);
  EXPECT_EQ(FolderNames(FOut), std::set<std::string>{"clip.mp4"});
  // The check would have refused it.
  const TConverterTask& task = *FComponent.Tasks().Items(index);
  EXPECT_FALSE(CheckOutputFile(Out("clip.mp4"), task.FOutputSummary).Passed);
}

// The check on its own, against files damaged after they were written, and
// against good files whose containers state their length in their own way.
TEST_F(OutputSafetyTest, TheCheckSaysWhichCheckADamagedFileFailed) {
  const auto copy = [](const std::string& good, const std::string& copy) { fs::copy_file(good, copy); };
  const auto truncate = [](double fraction) {
    return [fraction](const std::string& good, const std::string& copy) {
      fs::copy_file(good, copy);
      fixtures::TruncateFile(copy, fraction);
    };
  };
  struct TCase {
    const char* Name;
    std::string Extension;
    std::function<void(const std::string& good, const std::string& damaged)> Damage;
    std::string Failure;  // the check's failure starts with it
    std::string Warning;  // a passed check's first warning starts with it
  };
  const std::vector<TCase> cases = {
      {"intact", ".mp4", copy, "", ""},
      {"truncated mp4", ".mp4", truncate(0.6), "the output does not open", ""},
      {"truncated mpeg", ".mpg", truncate(0.5), "the output lasts", ""},
      {"audio removed", ".mp4",
       [](const std::string& good, const std::string& copy) { fixtures::RemuxDamaged(good, copy, "audio"); },
       "the output has no audio stream (aac)", ""},
      {"video removed", ".mpg",
       [](const std::string& good, const std::string& copy) { fixtures::RemuxDamaged(good, copy, "video"); },
       "the output has no video stream (mpeg1video)", ""},
      {"packets lost at the end", ".mp4",
       [](const std::string& good, const std::string& copy) { fixtures::RemuxDamaged(good, copy, "", 2.0); },
       "the output lasts", ""},
      {"no media", ".mp4",
       [](const std::string&, const std::string& copy) { std::ofstream(copy) << "not media at all"; },
       "the output does not open", ""},
      // RealMedia cannot seek to a time before its late sound begins: the
      // check reads it through to its end instead.
      {"RealMedia read through", ".rm", copy, "", ""},
      {"RealMedia truncated", ".rm", truncate(0.3), "the output lasts", ""},
      // ASF counts a late sound into the length it states: the streams are
      // whole, the stated length is only wrong.
      {"ASF with late sound", ".wmv", copy, "", "The output states a duration of "},
  };
  // A good file of each container, with what its job wrote into it; the
  // RealMedia and ASF ones from a clip whose sound starts 0.7 s late.
  fixtures::TClipSpec late;
  late.FileName = "late.mp4";
  late.Width = 160;
  late.Height = 128;  // RealVideo 1 codes whole macroblocks only
  late.DurationSeconds = 1.2;
  late.AudioCodec = "aac";
  late.AudioStartSeconds = 0.7;
  const std::string lateClip = fixtures::MakeClip(FIn.Path(), late);
  const std::string clip = MakeShortClip(FIn.Path(), "source.avi", 5.0);
  const std::map<std::string, std::pair<std::string, std::string>> codecs = {{".mp4", {"mpeg4", "aac"}},
                                                                             {".mpg", {"mpeg1video", "mp2"}},
                                                                             {".rm", {"rv10", "ac3"}},
                                                                             {".wmv", {"wmv2", "wmav2"}}};
  std::map<std::string, std::pair<std::string, std::vector<TWrittenStream>>> good;
  for (const auto& [extension, codec] : codecs) {
    FComponent.ClearTaskList();
    FRecorder.Clear();
    TInputOptions input;
    const bool lateSound = extension == ".rm" || extension == ".wmv";
    const int index = FComponent.AddTask(lateSound ? lateClip : clip, &input);
    TOutputOptions options;
    options.VideoCodec = codec.first;
    options.AudioCodec = codec.second;
    if (extension == ".rm") options.AudioSync = 1;  // as the RM profile asks: the late start as silence
    ASSERT_TRUE(FComponent.SetTaskOutput(index, Out("good" + extension), &options)) << FComponent.LastError();
    const TEvent end = Run();
    ASSERT_TRUE(end.Finished) << extension << ": " << end.Text;
    const TConverterTask& task = *FComponent.Tasks().Items(index);
    ASSERT_TRUE(task.FCheck.Passed) << task.FCheck.Failure;
    good[extension] = {task.FWrittenName, task.FOutputSummary};
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto& [source, written] = good[c.Extension];
    const std::string damaged = FFolder.File(std::string("damaged-") + c.Name + c.Extension);
    c.Damage(source, damaged);
    const TOutputCheck check = CheckOutputFile(damaged, written);
    EXPECT_EQ(check.Passed, c.Failure.empty()) << check.Failure;
    EXPECT_EQ(check.Failure.substr(0, c.Failure.size()), c.Failure);
    const std::string warning = check.Warnings.empty() ? std::string() : check.Warnings.front();
    EXPECT_EQ(warning.substr(0, c.Warning.size()), c.Warning);
    EXPECT_EQ(warning.empty(), c.Warning.empty()) << warning;
  }
}

TEST(OutputFilesTest, FreeNamesAndMovesNeverReplaceUnlessAsked) {
  fixtures::TTempFolder folder;
  const auto write = [&folder](const std::string& name, const std::string& text) {
    std::ofstream(folder.File(name)) << text;
  };
  EXPECT_EQ(FreeFileName(folder.File("a"), ".mp4"), folder.File("a.mp4"));
  write("a.mp4", "old");
  write("a-1.mp4", "old 1");
  EXPECT_EQ(FreeFileName(folder.File("a"), ".mp4"), folder.File("a-2.mp4"));
  EXPECT_EQ(PartialNameFor(folder.File("a.mp4")), folder.File(".a.kestrova-partial.mp4"));
  write(".a.kestrova-partial.mp4", "another job's");
  EXPECT_EQ(PartialNameFor(folder.File("a.mp4")), folder.File(".a.kestrova-partial-1.mp4"));

  std::string error;
  write("new", "new");
  EXPECT_EQ(MoveIntoPlace(folder.File("new"), folder.File("a.mp4"), false, error), folder.File("a-2.mp4"));
  EXPECT_EQ(FileBytes(folder.File("a.mp4")), "old");
  EXPECT_EQ(FileBytes(folder.File("a-2.mp4")), "new");
  write("new", "newer");
  EXPECT_EQ(MoveIntoPlace(folder.File("new"), folder.File("a.mp4"), true, error), folder.File("a.mp4"));
  EXPECT_EQ(FileBytes(folder.File("a.mp4")), "newer");
  // A failed rename carries the system's reason.
  EXPECT_EQ(MoveIntoPlace(folder.File("gone"), folder.File("b.mp4"), false, error), "");
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  EXPECT_FALSE(ReserveFile(folder.File("a.mp4"), "a.mp4", error));
  EXPECT_EQ(error, "Could not open 'a.mp4': File exists");
}

}  // namespace
