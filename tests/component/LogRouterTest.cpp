// Library log lines: assembly from fragments per thread, the object prefix,
// level filtering and conversion, routing to the task of the logging thread.

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <map>
#include <thread>

#include "ComponentTestSupport.h"
#include "Damage.h"
#include "Fixtures.h"
#include "LogRouter.h"

namespace {

const char* FakeItemName(void*) { return "fake"; }

// A library object as the log callback sees one: its first field points to
// its class description.
struct TFakeObject {
  const AVClass* Class;
};

class LogRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FClass.class_name = "fake";
    FClass.item_name = FakeItemName;
    FClass.version = LIBAVUTIL_VERSION_INT;
    FObject.Class = &FClass;
    FComponent.SetLogLevel(llInfo);
    FRecorder.Attach(FComponent);
    ClearLogList();
  }

  std::string Prefix() const {
    char text[64];
    std::snprintf(text, sizeof text, "[fake @ %08X]", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&FClass)));
    return text;
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const TEvent& line : FRecorder.Lines()) texts.push_back(line.Text);
    return texts;
  }

  AVClass FClass{};
  TFakeObject FObject{};
  // Outlives the component, whose events may arrive until it is gone.
  TEventRecorder FRecorder;
  TConverterComponent FComponent;
};

TEST_F(LogRouterTest, FragmentsOfOneThreadFormOneLineWithTheFirstPrefixOnly) {
  av::av_log(&FObject, AV_LOG_INFO, "Stream #%d.%d: Video", 0, 0);
  EXPECT_TRUE(FRecorder.Lines().empty()) << "an unfinished line is held back";
  av::av_log(&FObject, AV_LOG_INFO, ": %s\n", "mpeg4");
  ASSERT_EQ(Texts(), std::vector<std::string>{Prefix() + "Stream #0.0: Video: mpeg4"});
  const TEvent line = FRecorder.Lines().front();
  EXPECT_EQ(line.Index, -1) << "this thread runs no task";
  EXPECT_EQ(line.Level, llInfo);
}

TEST_F(LogRouterTest, TwoLineFeedsGiveTwoLinesAndLeaveNothingPending) {
  av::av_log(&FObject, AV_LOG_ERROR, "first\nsecond\n");
  // Nothing pending: the next message starts a line and so gets the prefix.
  av::av_log(&FObject, AV_LOG_ERROR, "third\n");
  EXPECT_EQ(Texts(), (std::vector<std::string>{Prefix() + "first", "second", Prefix() + "third"}));
  for (const TEvent& line : FRecorder.Lines()) EXPECT_EQ(line.Level, llError);
}

TEST_F(LogRouterTest, MessageWithoutObjectGetsNoPrefix) {
  av::av_log(nullptr, AV_LOG_INFO, "plain %s\n", "text");
  EXPECT_EQ(Texts(), std::vector<std::string>{"plain text"});
}

TEST_F(LogRouterTest, LinesAboveTheLibraryLevelAreDroppedBeforeTouchingThePendingText) {
  av::av_log(&FObject, AV_LOG_INFO, "kept");
  av::av_log(&FObject, AV_LOG_DEBUG, " dropped\n");
  av::av_log(&FObject, AV_LOG_VERBOSE, " dropped too\n");
  av::av_log(&FObject, AV_LOG_INFO, " and finished\n");
  EXPECT_EQ(Texts(), std::vector<std::string>{Prefix() + "kept and finished"});
}

TEST_F(LogRouterTest, LibraryLevelsMapOntoTheComponentLevels) {
  struct TCase {
    TLogLevel Setting;
    int LibraryLevel;
    bool Delivered;
    TLogLevel Reported;
  };
  const TCase cases[] = {
      {llQuiet, AV_LOG_PANIC, false, llQuiet},   {llError, AV_LOG_ERROR, true, llError},
      {llError, AV_LOG_WARNING, false, llQuiet}, {llInfo, AV_LOG_WARNING, true, llInfo},
      {llDebug, AV_LOG_DEBUG, true, llDebug},    {llDebug, AV_LOG_TRACE, false, llQuiet},
      {llAll, AV_LOG_TRACE, true, llAll},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("setting " + std::to_string(c.Setting) + ", library level " + std::to_string(c.LibraryLevel));
    FRecorder.Clear();
    FComponent.SetLogLevel(c.Setting);
    av::av_log(nullptr, c.LibraryLevel, "line\n");
    const auto lines = FRecorder.Lines();
    ASSERT_EQ(lines.size(), c.Delivered ? 1u : 0u);
    if (c.Delivered) {
      EXPECT_EQ(lines[0].Level, c.Reported);
    }
  }
}

TEST_F(LogRouterTest, EngineLevelsConvertWithoutFurtherFiltering) {
  // The engine filters its own messages; the receiver passes them all on.
  FComponent.SetLogLevel(llQuiet);
  const std::pair<int, TLogLevel> cases[] = {{-1, llQuiet}, {0, llError}, {1, llInfo},
                                             {2, llDebug},  {3, llAll},   {7, llAll}};
  for (const auto& [level, expected] : cases) FComponent.HandleLog(nullptr, level, "engine");
  const auto lines = FRecorder.Lines();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].Level, cases[i].second) << "engine level " << cases[i].first;
    EXPECT_EQ(lines[i].Index, -1);
  }
}

TEST_F(LogRouterTest, FragmentsOfDifferentThreadsNeverMix) {
  std::promise<void> firstWritten, goOn;
  std::thread first([&] {
    av::av_log(nullptr, AV_LOG_INFO, "first thread, ");
    firstWritten.set_value();
    goOn.get_future().wait();
    av::av_log(nullptr, AV_LOG_INFO, "its end\n");
  });
  firstWritten.get_future().wait();
  std::thread([] { av::av_log(nullptr, AV_LOG_INFO, "second thread\n"); }).join();
  goOn.set_value();
  first.join();
  EXPECT_EQ(Texts(), (std::vector<std::string>{"second thread", "first thread, its end"}));
}

TEST_F(LogRouterTest, ClearingForgetsAnUnfinishedLine) {
  av::av_log(&FObject, AV_LOG_INFO, "never finished");
  ClearLogList();
  av::av_log(&FObject, AV_LOG_INFO, "fresh\n");
  EXPECT_EQ(Texts(), std::vector<std::string>{Prefix() + "fresh"});
}

TEST_F(LogRouterTest, OverlongLineIsCutAndTheThreadLogsOnAfterIt) {
  const std::string longText(3000, 'x');
  av::av_log(&FObject, AV_LOG_INFO, "%s\n", longText.c_str());
  av::av_log(&FObject, AV_LOG_INFO, "next\n");
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 2u) << "the cut line ends where the buffer ends";
  EXPECT_EQ(texts[0], Prefix() + longText.substr(0, kLogLineBufferSize - 1 - Prefix().size()));
  EXPECT_EQ(texts[1], Prefix() + "next");
}

// A line of a job goes once, to the component of that job with its task's
// index; a line of no job goes to every component as no task's.
TEST_F(LogRouterTest, ALineGoesToTheComponentOfItsJobOnly) {
  fixtures::TTempFolder folder;
  const std::string clip = MakeShortClip(folder.Path(), "clip.avi");
  ASSERT_EQ(FComponent.AddTask(clip, nullptr), 0) << FComponent.LastError();
  TEventRecorder otherRecorder;
  TConverterComponent other;
  otherRecorder.Attach(other);
  ClearLogList();

  TConverterTask* task = FComponent.Tasks().Items(0);
  // As if the task ran on this thread; then as if this thread worked for
  // the task's job; then neither.
  task->SetThreadId(CurrentThreadId());
  av::av_log(nullptr, AV_LOG_INFO, "running here\n");
  task->SetThreadId(0);
  {
    const TLogOwnerScope owner(task);
    av::av_log(nullptr, AV_LOG_INFO, "working for it\n");
  }
  av::av_log(nullptr, AV_LOG_INFO, "no job's\n");

  // Opening the clip logged lines of its own; only these count.
  auto lines = [](const TEventRecorder& recorder) {
    std::vector<std::pair<std::string, int>> texts;
    for (const TEvent& line : recorder.Lines())
      if (line.Text == "running here" || line.Text == "working for it" || line.Text == "no job's")
        texts.emplace_back(line.Text, line.Index);
    return texts;
  };
  using TLines = std::vector<std::pair<std::string, int>>;
  EXPECT_EQ(lines(FRecorder), (TLines{{"running here", 0}, {"working for it", 0}, {"no job's", -1}}));
  EXPECT_EQ(lines(otherRecorder), (TLines{{"no job's", -1}}));
}

// Two jobs at once, each in a component of its own (as the command line's
// job slots are), whose inputs log lines of their own: each line reaches
// the component of the job that logged it, once, with its task's index.
// The open's lines come from the caller's thread, the damaged input's from
// the thread that reads ahead.
TEST(LogRouterJobsTest, EachJobsLinesReachItsOwnComponentOnce) {
  fixtures::TTempFolder folder;
  fixtures::TClipSpec clean{.FileName = "clean.avi", .DurationSeconds = 3.0};
  fixtures::TClipSpec cut{.FileName = "cut.mp4", .AudioCodec = "aac", .DurationSeconds = 3.0, .IndexFirst = true};
  const std::string inputs[] = {fixtures::MakeClip(folder.Path(), clean), fixtures::MakeClip(folder.Path(), cut)};
  fixtures::TruncateFile(inputs[1], 0.5);
  TEventRecorder recorders[2];
  TConverterComponent components[2];
  for (int i = 0; i < 2; ++i) {
    recorders[i].Attach(components[i]);
    components[i].SetLogLevel(llInfo);
    components[i].SetCodecThreads(2);  // the input is read ahead on a thread of its own
    ASSERT_EQ(components[i].AddTask(inputs[i], nullptr), 0) << components[i].LastError();
    TOutputOptions output;
    output.VideoCodec = "mpeg4";
    output.AudioCodec = "aac";
    ASSERT_TRUE(components[i].SetTaskOutput(0, folder.File("out" + std::to_string(i) + ".mp4"), &output))
        << components[i].LastError();
  }
  for (TConverterComponent& component : components) component.StartTasks(1);
  for (const TEventRecorder& recorder : recorders) ASSERT_TRUE(recorder.WaitForAllDone()) << recorder.Describe();

  // Lines that name one input, or that only the damaged input gives.
  const auto own = [&inputs](const std::string& text) {
    if (text.find("from '" + inputs[0] + "'") != std::string::npos) return 0;
    if (text.find("from '" + inputs[1] + "'") != std::string::npos || text.find("partial file") != std::string::npos)
      return 1;
    return -1;
  };
  int found[2] = {0, 0};
  std::map<std::string, int> seen;
  for (int i = 0; i < 2; ++i)
    for (const TEvent& line : recorders[i].Lines()) {
      const int job = own(line.Text);
      if (job < 0) continue;
      SCOPED_TRACE(line.Text);
      EXPECT_EQ(i, job) << "given to the other job's component";
      EXPECT_EQ(line.Index, 0);
      ++found[job];
      EXPECT_EQ(++seen[line.Text], 1) << "told twice";
    }
  EXPECT_EQ(found[0], 1) << recorders[0].Describe();
  EXPECT_GE(found[1], 2) << recorders[1].Describe();
}

}  // namespace
