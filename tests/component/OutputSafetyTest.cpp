// What becomes of a task's output at its end: written under a hidden partial
// name, renamed into place when done (replacing a file only with overwrite),
// kept under a free name when stopped, gone when failed or when nothing was
// written; and the check a finished output gets before it takes its name.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <tuple>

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
// stopped one is kept beside it under a name that says where it stopped,
// and plays.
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
  const TConverterTask& task = *FComponent.Tasks().Items(index);
  const std::string name = "clip (stopped at " + std::to_string(int(task.FWrittenSeconds)) + "s).mp4";
  EXPECT_EQ(task.FWrittenName, Out(name));
  EXPECT_EQ(FolderNames(FOut), (std::set<std::string>{"clip.mp4", name}));
  const fixtures::TMediaReport stopped = fixtures::InspectMedia(Out(name));
  ASSERT_TRUE(stopped.Opened) << stopped.Error;
  EXPECT_GT(stopped.DurationSeconds, 0.5);
  EXPECT_LT(stopped.DurationSeconds, 15.0);
  EXPECT_NEAR(stopped.DurationSeconds, task.FWrittenSeconds, 0.2);
  EXPECT_NEAR(task.FExpectedSeconds, 20.0, 0.1);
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

// What the input's headers promise is what a Done output must hold: an input
// cut short (its index still declaring the whole length) converts to the
// end of what is there and ends Done with a warning, or fails with the
// strict check. Inputs that keep their promise give no warning, also where
// the job rightly writes less (a start position, a recording time).
TEST_F(OutputSafetyTest, AnOutputShorterThanItsInputDeclaresWarnsOrFailsWhenStrict) {
  struct TCase {
    const char* Name = "";
    fixtures::TClipSpec Spec{};
    double Kept = 1;            // the share of the input's bytes left
    int StartMilliseconds = 0;  // the input's start position
    const char* Options = "";   // option lines of the output
    bool Strict = false;
    std::string Warning{};  // the one warning expected; empty: none
    bool Fails = false;
  };
  fixtures::TClipSpec indexFirst{.FileName = "whole.mp4",
                                 .AudioCodec = "aac",
                                 .Width = 160,
                                 .Height = 120,
                                 .DurationSeconds = 4.0,
                                 .IndexFirst = true};
  fixtures::TClipSpec lateAudio = indexFirst;
  lateAudio.FileName = "late.mp4";
  lateAudio.AudioStartSeconds = 1.5;
  fixtures::TClipSpec stream = indexFirst;
  stream.FileName = "stream.ts";
  stream.VideoCodec = "mpeg2video";
  stream.AudioCodec = "mp2";
  const std::string shorter = "The output is shorter than its input: it lasts ";
  const std::vector<TCase> cases = {
      {"whole", indexFirst},
      {"late audio", lateAudio},
      {"from a start position", indexFirst, 1, 1500},
      {"a recording time", indexFirst, 1, 0, "t=1.5"},
      // No length in its headers to hold it to: a cut stream says nothing.
      {"cut stream", stream, 0.5},
      {"cut", indexFirst, 0.5, 0, "", false, shorter},
      {"cut, strict", indexFirst, 0.5, 0, "", true, "", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FComponent.ClearTaskList();
    FRecorder.Clear();
    fs::remove_all(FOut);
    fs::create_directory(FOut);
    const std::string clip = fixtures::MakeClip(FIn.Path(), c.Spec);
    if (c.Kept < 1) fixtures::TruncateFile(clip, c.Kept);
    FComponent.SetStrictOutputs(c.Strict);
    TInputOptions input;
    input.StartPosition = c.StartMilliseconds;
    const int index = FComponent.AddTask(clip, &input);
    ASSERT_GE(index, 0) << FComponent.LastError();
    TOutputOptions options;
    options.VideoCodec = "mpeg4";
    options.AudioCodec = "aac";
    options.ExtraOptions = c.Options;
    ASSERT_TRUE(FComponent.SetTaskOutput(index, Out("clip.mp4"), &options)) << FComponent.LastError();
    const TEvent end = Run();
    const TConverterTask& task = *FComponent.Tasks().Items(index);
    EXPECT_EQ(end.Failed, c.Fails) << end.Text;
    if (c.Fails) {
      EXPECT_NE(end.Text.find("The output '" + Out("clip.mp4") + "' is shorter than its input: it lasts "),
                std::string::npos)
          << end.Text;
      EXPECT_EQ(FolderNames(FOut), std::set<std::string>{});
      continue;
    }
    EXPECT_EQ(FolderNames(FOut), std::set<std::string>{"clip.mp4"});
    if (c.Warning.empty()) {
      EXPECT_EQ(task.Warnings(), std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(task.Warnings().size(), 1u);
    EXPECT_TRUE(task.Warnings()[0].starts_with(c.Warning)) << task.Warnings()[0];
    EXPECT_NEAR(task.FExpectedSeconds, 4.0, 0.1);
    EXPECT_LT(task.FWrittenSeconds, 3.0);
    // Told once, as the job's warning, not also as a log line.
    EXPECT_FALSE(FRecorder.HasLine(task.Warnings()[0]));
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
  EXPECT_FALSE(CheckOutputFile(Out("clip.mp4"), task.OutputSummary()).Passed);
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
    good[extension] = {task.FWrittenName, task.OutputSummary()};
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

TEST(OutputFilesTest, PartialAndStoppedNamesSayWhatTheFilesAre) {
  const std::pair<const char*, bool> partials[] = {
      {".clip.kestrova-partial.mp4", true},
      {".clip.kestrova-partial-12.mp4", true},
      {".clip.kestrova-partial", true},
      {".my.clip.kestrova-partial.mkv", true},
      {"clip.kestrova-partial.mp4", false},      // not hidden: someone's own file
      {"..kestrova-partial.mp4", false},         // no name before the mark
      {".clip.kestrova-partial-.mp4", false},    // a dash without a number
      {".clip.kestrova-partial.tar.gz", false},  // more than one extension
      {".clip.mp4", false},
  };
  for (const auto& [name, partial] : partials) EXPECT_EQ(IsPartialName(name), partial) << name;
  EXPECT_TRUE(IsPartialName(std::filesystem::path(PartialNameFor("/out/a b.mp4")).filename()));

  const std::tuple<double, const char*, const char*> stops[] = {
      {0.4, "/out/clip (stopped at 0s).mp4", "0:00"},
      {47.9, "/out/clip (stopped at 47s).mp4", "0:47"},
      {725, "/out/clip (stopped at 12m05s).mp4", "12:05"},
      {3723.5, "/out/clip (stopped at 1h02m03s).mp4", "1:02:03"},
  };
  for (const auto& [seconds, name, clock] : stops) {
    EXPECT_EQ(StoppedName("/out/clip.mp4", seconds), name) << seconds;
    EXPECT_EQ(ShortClockText(seconds), clock) << seconds;
  }
  // Never the final name, whatever was written.
  EXPECT_NE(StoppedName("/out/clip.mp4", -1), "/out/clip.mp4");
}

// Only what a killed run left goes: a partial file older than the run that
// no live job holds. Another program's live file, a fresh one, a link and
// files that only look alike stay.
TEST(OutputFilesTest, OnlyStaleUnlockedPartialFilesAreRemoved) {
  fixtures::TTempFolder folder, elsewhere;
  const auto make = [](const std::string& path) { std::ofstream(path) << "data"; };
  const auto age = [](const std::string& path) {
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
  };
  make(folder.File(".stale.kestrova-partial.mp4"));
  age(folder.File(".stale.kestrova-partial.mp4"));
  make(folder.File(".stale.kestrova-partial-1.mkv"));
  age(folder.File(".stale.kestrova-partial-1.mkv"));
  std::string error;
  // Another job writes this one: it holds the lock, however old the file.
  TFileLock live = ReserveFile(folder.File(".live.kestrova-partial.mp4"), "live", error);
  ASSERT_TRUE(live) << error;
  age(folder.File(".live.kestrova-partial.mp4"));
  make(folder.File(".fresh.kestrova-partial.mp4"));  // made after the run began
  make(elsewhere.File("target.mp4"));
  fs::create_symlink(elsewhere.File("target.mp4"), folder.File(".link.kestrova-partial.mp4"));
  fs::create_directory(folder.File(".dir.kestrova-partial.mp4"));
  make(folder.File("own.kestrova-partial.mp4"));
  age(folder.File("own.kestrova-partial.mp4"));
  make(folder.File(".clip.mp4"));
  age(folder.File(".clip.mp4"));

  const auto begun = std::chrono::system_clock::now() - std::chrono::minutes(1);
  fs::last_write_time(folder.File(".fresh.kestrova-partial.mp4"), fs::file_time_type::clock::now());
  const std::vector<std::string> removed = RemoveStalePartials(folder.Path(), begun);
  EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()),
            (std::set<std::string>{folder.File(".stale.kestrova-partial.mp4"),
                                   folder.File(".stale.kestrova-partial-1.mkv")}));
  EXPECT_EQ(
      FolderNames(folder.Path()),
      (std::set<std::string>{".live.kestrova-partial.mp4", ".fresh.kestrova-partial.mp4", ".link.kestrova-partial.mp4",
                             ".dir.kestrova-partial.mp4", "own.kestrova-partial.mp4", ".clip.mp4"}));
  EXPECT_EQ(FileBytes(elsewhere.File("target.mp4")), "data");
  // Once its job has let go, the live one is a leftover too.
  live.Release();
  EXPECT_EQ(RemoveStalePartials(folder.Path(), begun),
            std::vector<std::string>{folder.File(".live.kestrova-partial.mp4")});
  EXPECT_TRUE(RemoveStalePartials(folder.File("missing"), begun).empty());
}

TEST(OutputFilesTest, AFaultOfTheMachineIsToldFromAFaultOfTheFile) {
  fixtures::TTempFolder folder;
  const std::string gone = folder.File("gone");
  struct TCase {
    int Code;
    std::string Folder;
    bool Machine;
  };
  const TCase cases[] = {
      {ENOSPC, folder.Path(), true},
      {EDQUOT, folder.Path(), true},
      {EROFS, folder.Path(), true},
      {EIO, folder.Path(), true},
      {ENOENT, gone, true},
      {ENOTDIR, gone, true},
      // The folder is there: the file alone went (someone removed it).
      {ENOENT, folder.Path(), false},
      // Too large for this file system: a smaller file still fits.
      {EFBIG, folder.Path(), false},
      {EINVAL, folder.Path(), false},
      {0, folder.Path(), false},
  };
  for (const TCase& c : cases) EXPECT_EQ(IsEnvironmentError(c.Code, c.Folder), c.Machine) << c.Code << " " << c.Folder;
  // A folder this process may not write to (when it is not allowed all).
  fs::create_directory(folder.File("locked"));
  fs::permissions(folder.File("locked"), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(IsEnvironmentError(EACCES, folder.File("locked")), access(folder.File("locked").c_str(), W_OK) != 0);
  EXPECT_FALSE(IsEnvironmentError(EACCES, folder.Path()));
}

}  // namespace
