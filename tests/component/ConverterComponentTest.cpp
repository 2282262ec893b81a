// The conversion component: task set-up and its failures, the order and the
// threads of the events, the one-at-a-time mode, stopping and pausing.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <set>
#include <stdexcept>

#include "ComponentTestSupport.h"
#include "Fixtures.h"

namespace {

using namespace std::chrono_literals;

// Fixture for component tests that run real conversions. Members are destroyed in reverse order,
// so the component goes first, then the recorder, then the temporary folder with every input and
// output. SetUp attaches the recorder before any task exists, so a test sees each event the
// component sends.
class ConverterComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 100 is the lowest interval the component keeps (see the properties test), so progress comes
    // as often as it can.
    FComponent.SetProgressInterval(100);
    FRecorder.Attach(FComponent);
  }

  // A task converting a fresh clip into an MPEG-4 AVI; its index.
  int AddConversion(const std::string& name, double seconds = 1.0, TOutputOptions* options = nullptr) {
    // The clip is "<name>.avi" in the temporary folder, and the output is "<name>-out.avi" beside
    // it. Tests later find outputs by that pattern, e.g. "clip1" gives "clip1-out.avi".
    const std::string clip = MakeShortClip(FFolder.Path(), name + ".avi", seconds);
    TInputOptions input;
    const int index = FComponent.AddTask(clip, &input);
    // EXPECT rather than ASSERT: a failed add is reported, and the helper still goes on and
    // returns the index.
    EXPECT_GE(index, 0) << FComponent.LastError();
    TOutputOptions output;
    // With no caller options, a local default (mpeg4 video, mp2 audio) is used. Pointing at a
    // local is enough because SetTaskOutput keeps its own copy, as
    // TaskKeepsItsOwnCopiesAndFillsEmptyFileNames shows.
    if (!options) {
      output.VideoCodec = "mpeg4";
      output.AudioCodec = "mp2";
      options = &output;
    }
    EXPECT_TRUE(FComponent.SetTaskOutput(index, FFolder.File(name + "-out.avi"), options)) << FComponent.LastError();
    return index;
  }

  // Indexes of the termination events in the order they were recorded, with -1 for the all-done
  // signal. Three tasks run in turn give {0, 1, 2, -1}.
  std::vector<int> TerminatedIndexes() const {
    std::vector<int> indexes;
    for (const TEvent& event : FRecorder.Terminations()) indexes.push_back(event.Index);
    return indexes;
  }

  // Every event of task Index comes before the first event of task Index + 1,
  // and the task's termination is its last event.
  void ExpectTasksInTurn(int count) const {
    // Walks all recorded events and keeps the highest task index seen so far. An event may stay on
    // that index or move up by exactly one. Any event of a task already terminated fails. For
    // example 0, 0, T0, 1, T1 passes, while 0, 1, 0 fails at the third event because 0 is below
    // the current 1.
    const auto events = FRecorder.Events();
    int current = 0;
    std::set<int> terminated;
    for (const TEvent& event : events) {
      // Index -1 marks events of no task, such as the all-done signal and batch-wide log lines, so
      // they do not count for the order.
      if (event.Index < 0) continue;
      // An ASSERT inside a void helper ends only the helper; the calling test goes on.
      ASSERT_EQ(terminated.count(event.Index), 0u) << "after its termination\n" << FRecorder.Describe();
      if (event.Kind == TEvent::Terminate) terminated.insert(event.Index);
      ASSERT_GE(event.Index, current) << FRecorder.Describe();
      if (event.Index > current) {
        ASSERT_EQ(event.Index, current + 1) << FRecorder.Describe();
        current = event.Index;
      }
    }
    // The walk must reach the last task, so each of the count tasks sent at least one event.
    EXPECT_EQ(current, count - 1);
  }

  // The all-done signal (index -1) must appear exactly once, be the last termination, and report
  // finished, not failed, with no text. This holds even when single tasks were stopped or failed.
  static void ExpectAllDoneLastAndOnce(const std::vector<TEvent>& terminations) {
    ASSERT_FALSE(terminations.empty());
    int allDone = 0;
    // Adds the bool as 0 or 1, which counts the all-done events.
    for (const TEvent& event : terminations) allDone += event.Index == -1;
    EXPECT_EQ(allDone, 1);
    const TEvent& last = terminations.back();
    EXPECT_EQ(last.Index, -1);
    EXPECT_TRUE(last.Finished);
    EXPECT_FALSE(last.Failed);
    EXPECT_EQ(last.Text, "");
  }

  // Declared first so it is destroyed last: the component's destruction may still touch files in
  // the folder.
  fixtures::TTempFolder FFolder;
  // Outlives the component, whose events may arrive until it is gone.
  TEventRecorder FRecorder;
  TConverterComponent FComponent;
};

// Needs no fixture: it checks a fresh component. The loop shows a floor of 100 ms with no cap up
// to 2000. 50 and -5 read back as 100, while 100, 101 and 2000 are kept as set.
TEST(ConverterComponentProperties, DefaultsAndTheProgressIntervalFloor) {
  TConverterComponent component;
  EXPECT_EQ(component.LogLevel(), llInfo);
  EXPECT_EQ(component.ProgressInterval(), 500);
  EXPECT_EQ(component.ThreadPriority(), tpNormal);
  EXPECT_EQ(component.Version(), "2.0b");
  EXPECT_EQ(component.LastError(), "");
  EXPECT_EQ(component.Tasks().Count(), 0);
  // The first pair is written as std::pair{50, 100} so that the initializer list deduces its
  // element type. The braced pairs after it then convert to that type.
  for (const auto& [set, read] : {std::pair{50, 100}, {100, 100}, {101, 101}, {-5, 100}, {2000, 2000}}) {
    component.SetProgressInterval(set);
    EXPECT_EQ(component.ProgressInterval(), read) << "set " << set;
  }
}

// A null options pointer is accepted. A missing file gives -1, a message made of the path and the
// system's error text, and no task in the list.
TEST_F(ConverterComponentTest, AddTaskOnMissingFileFails) {
  const std::string missing = FFolder.File("missing.avi");
  EXPECT_EQ(FComponent.AddTask(missing, nullptr), -1);
  EXPECT_EQ(FComponent.LastError(), missing + ": no such file or directory");
  EXPECT_EQ(FComponent.Tasks().Count(), 0);
}

// An option the setter rejects fails the whole add. The setter's message becomes LastError, and no
// half-built task stays in the list.
TEST_F(ConverterComponentTest, AddTaskWithBadOptionFailsWithTheSettersMessage) {
  const std::string clip = MakeShortClip(FFolder.Path(), "clip.avi");
  TInputOptions options;
  options.FormatName = "no-such-format";
  EXPECT_EQ(FComponent.AddTask(clip, &options), -1);
  EXPECT_EQ(FComponent.LastError(), "Unknown input format: no-such-format");
  EXPECT_EQ(FComponent.Tasks().Count(), 0);
}

// AddTask and SetTaskOutput write the file name back into the caller's option structs. Changes the
// caller makes afterwards do not reach the task, which shows the task holds copies.
TEST_F(ConverterComponentTest, TaskKeepsItsOwnCopiesAndFillsEmptyFileNames) {
  const std::string clip = MakeShortClip(FFolder.Path(), "clip.avi");
  TInputOptions input;
  input.ExtraOptions = "ss=0";
  ASSERT_EQ(FComponent.AddTask(clip, &input), 0) << FComponent.LastError();
  EXPECT_EQ(input.FileName, clip);
  TOutputOptions output;
  output.VideoCodec = "mpeg4";
  const std::string target = FFolder.File("out.avi");
  ASSERT_TRUE(FComponent.SetTaskOutput(0, target, &output)) << FComponent.LastError();
  EXPECT_EQ(output.FileName, target);

  input.ExtraOptions = "changed";
  output.VideoCodec = "changed";
  // Reads the task's option fields directly to compare them with the caller's altered structs.
  TConverterTask* task = FComponent.Tasks().Items(0);
  EXPECT_EQ(task->FInputOptions.FileName, clip);
  EXPECT_EQ(task->FInputOptions.ExtraOptions, "ss=0");
  EXPECT_EQ(task->FOutputOptions.VideoCodec, "mpeg4");
  EXPECT_EQ(task->Index(), 0);
}

// A rejected output format returns false and sets LastError but keeps the task. An index past the
// list end is not a plain failure: it throws std::out_of_range.
TEST_F(ConverterComponentTest, SetTaskOutputWithUnknownFormatFailsAndKeepsTheTask) {
  const std::string clip = MakeShortClip(FFolder.Path(), "clip.avi");
  ASSERT_EQ(FComponent.AddTask(clip, nullptr), 0) << FComponent.LastError();
  TOutputOptions output;
  output.FormatName = "nope";
  EXPECT_FALSE(FComponent.SetTaskOutput(0, FFolder.File("out.avi"), &output));
  EXPECT_EQ(FComponent.LastError(), "Unknown output format: nope");
  EXPECT_EQ(FComponent.Tasks().Count(), 1);
  EXPECT_THROW(FComponent.SetTaskOutput(1, FFolder.File("out.avi"), &output), std::out_of_range);
}

// With a parallel count of one, tasks 0, 1 and 2 terminate in that order and each finishes. Each
// output decodes as mpeg4 video. All-done comes last, and each task sends at least one progress
// event.
TEST_F(ConverterComponentTest, ParallelCountOneRunsTasksInTurnThenSignalsAllDone) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(AddConversion("clip" + std::to_string(i)), i);
  FRecorder.Clear();
  FComponent.StartTasks(1);
  ASSERT_TRUE(FRecorder.WaitForAllDone()) << FRecorder.Describe();
  // The pause after the signal lets any stray late event arrive, so the checks below would see it.
  std::this_thread::sleep_for(200ms);  // nothing may follow the signal

  EXPECT_EQ(TerminatedIndexes(), (std::vector<int>{0, 1, 2, -1})) << FRecorder.Describe();
  const auto terminations = FRecorder.Terminations();
  for (int i = 0; i < 3; ++i) {
    // The order was checked just above, so terminations[i] is the termination of task i.
    EXPECT_TRUE(terminations[i].Finished) << FRecorder.Describe();
    EXPECT_FALSE(terminations[i].Failed) << terminations[i].Text;
    EXPECT_EQ(terminations[i].Text, "");
    const auto report = fixtures::InspectMedia(FFolder.File("clip" + std::to_string(i) + "-out.avi"), false);
    ASSERT_TRUE(report.Opened) << report.Error;
    ASSERT_NE(report.Video(), nullptr);
    EXPECT_EQ(report.Video()->Codec, "mpeg4");
  }
  ExpectAllDoneLastAndOnce(terminations);
  ExpectTasksInTurn(3);
  // Collects the task indexes that sent progress. With one-second clips and a 100 ms interval, a
  // task may end before its first interval, and the final report still has to come.
  std::set<int> progressed;
  for (const TEvent& event : FRecorder.Events())
    if (event.Kind == TEvent::Progress) progressed.insert(event.Index);
  EXPECT_EQ(progressed, (std::set<int>{0, 1, 2})) << "every task reports at least at its end";
}

// With two tasks running at once, the order of the three terminations is not fixed. Only the set
// of indexes is compared, plus the rule that all-done comes once and last.
TEST_F(ConverterComponentTest, ParallelCountTwoRunsAllTasks) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(AddConversion("clip" + std::to_string(i)), i);
  FRecorder.Clear();
  FComponent.StartTasks(2);
  ASSERT_TRUE(FRecorder.WaitForAllDone()) << FRecorder.Describe();
  const auto terminations = FRecorder.Terminations();
  ASSERT_EQ(terminations.size(), 4u) << FRecorder.Describe();
  std::set<int> indexes;
  for (int i = 0; i < 3; ++i) {
    indexes.insert(terminations[i].Index);
    EXPECT_TRUE(terminations[i].Finished) << terminations[i].Text;
  }
  EXPECT_EQ(indexes, (std::set<int>{0, 1, 2}));
  ExpectAllDoneLastAndOnce(terminations);
}

// StartTasks(0) selects the one-at-a-time mode. Every event comes from a single worker thread that
// is not the test thread, and each task starts at least 100 ms after it was queued.
TEST_F(ConverterComponentTest, OneAtATimeRunsOnOneWorkerThread100MillisecondsApart) {
  for (int i = 0; i < 2; ++i) ASSERT_EQ(AddConversion("clip" + std::to_string(i)), i);
  // Taken before Clear and StartTasks, so the measured delay also includes those calls, and the
  // lower bound of 100 ms still applies.
  const auto started = std::chrono::steady_clock::now();
  FRecorder.Clear();
  FComponent.StartTasks(0);
  ASSERT_TRUE(FRecorder.WaitForAllDone()) << FRecorder.Describe();

  EXPECT_EQ(TerminatedIndexes(), (std::vector<int>{0, 1, -1})) << FRecorder.Describe();
  ExpectAllDoneLastAndOnce(FRecorder.Terminations());
  ExpectTasksInTurn(2);
  const auto events = FRecorder.Events();
  std::set<std::thread::id> threads;
  for (const TEvent& event : events) threads.insert(event.Thread);
  // One id in the set means one worker thread sent every event, including the all-done signal.
  EXPECT_EQ(threads.size(), 1u) << "every event on the one worker thread";
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);

  // Each task starts 100 ms after it was queued: at StartTasks, then at the
  // termination of the one before.
  auto firstEventOf = [&](int index) {
    // Returns the time of the task's earliest event. Events are in recording order, so the first
    // match is the earliest.
    for (const TEvent& event : events)
      if (event.Index == index) return event.When;
    return std::chrono::steady_clock::time_point{};
  };
  EXPECT_GE(firstEventOf(0) - started, 100ms);
  const auto firstTerminated = FRecorder.Terminations()[0].When;
  // The second task's first event must come at least 100 ms after the first task's termination,
  // which is where it was queued.
  EXPECT_GE(firstEventOf(1) - firstTerminated, 100ms);
  for (const TEvent& event : FRecorder.Terminations()) EXPECT_TRUE(event.Finished) << event.Text;
}

// Task 0 converts the whole one-second clip, and task 1 has a recording time of 500 ms. Each
// task's progress carries its own index and the engine's totals.
TEST_F(ConverterComponentTest, ProgressPassesTheEngineValuesOnWithTheTaskIndex) {
  ASSERT_EQ(AddConversion("whole"), 0);
  TOutputOptions limited;
  limited.VideoCodec = "mpeg4";
  limited.AudioCodec = "mp2";
  // Duration is in milliseconds here: the expected total for this task is exactly 500.
  limited.Duration = 500;
  ASSERT_EQ(AddConversion("half", 1.0, &limited), 1);
  FRecorder.Clear();
  FComponent.StartTasks(1);
  ASSERT_TRUE(FRecorder.WaitForAllDone()) << FRecorder.Describe();

  struct TExpected {
    int TotalDuration, Frames;
  };
  // The expected total is the input's duration (the container's, a little
  // over the second), or the recording time when one is set.
  const TExpected expected[] = {{1000, 25}, {500, 13}};
  for (int index = 0; index < 2; ++index) {
    SCOPED_TRACE("task " + std::to_string(index));
    std::vector<TEvent> progress;
    for (const TEvent& event : FRecorder.Events())
      if (event.Kind == TEvent::Progress && event.Index == index) progress.push_back(event);
    ASSERT_FALSE(progress.empty()) << FRecorder.Describe();
    const TEvent& last = progress.back();
    // The total does not change during a task: every progress event carries the same value as the
    // last one.
    for (const TEvent& event : progress) EXPECT_EQ(event.TotalDuration, last.TotalDuration);
    EXPECT_NEAR(last.TotalDuration, expected[index].TotalDuration, index == 0 ? 50 : 0);
    EXPECT_NEAR(last.FrameNumber, expected[index].Frames, 1);
    EXPECT_NEAR(last.CurrentDuration, expected[index].TotalDuration, 80);
    const std::string output = FFolder.File(std::string(index == 0 ? "whole" : "half") + "-out.avi");
    EXPECT_GT(last.CurrentSize, 0);
    // The last reported size is positive and never larger than the finished output file.
    EXPECT_LE(last.CurrentSize, static_cast<int64_t>(std::filesystem::file_size(output)));
  }
}

// Only task 1 asks for the before hook. The handler records each index it is called with. A result
// of {1} shows that task 0 never called it and task 1 called it once, after answering haStop.
TEST_F(ConverterComponentTest, BeforeHookGetsTheTaskIndexAndItsAnswerReachesTheEngine) {
  ASSERT_EQ(AddConversion("plain"), 0);
  TOutputOptions hooked;
  hooked.VideoCodec = "mpeg4";
  hooked.UseBeforeHook = true;
  hooked.ExtraOptions = std::string("vhook=") + COMPONENT_TEST_HOOK;
  ASSERT_EQ(AddConversion("hooked", 1.0, &hooked), 1);
  // Filled on the worker thread, but read only after WaitForAllDone has returned.
  std::vector<int> asked;  // only the worker of task 1 writes
  FComponent.OnBeforeHook = [&](int index, int64_t, THookAction& action) {
    asked.push_back(index);
    action = haStop;  // the modules are switched off for good: never asked again
  };
  FRecorder.Clear();
  FComponent.StartTasks(1);
  ASSERT_TRUE(FRecorder.WaitForAllDone()) << FRecorder.Describe();
  EXPECT_EQ(asked, std::vector<int>{1});
  for (const TEvent& event : FRecorder.Terminations()) EXPECT_TRUE(event.Finished) << event.Text;
}

// An empty list starts nothing in either mode: no events at all, not even all-done. The 300 ms
// wait is longer than the 100 ms delay of the one-at-a-time mode.
TEST_F(ConverterComponentTest, EmptyListStartsNothing) {
  FRecorder.Clear();
  FComponent.StartTasks(1);
  FComponent.StartTasks(0);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(FRecorder.Events().empty()) << FRecorder.Describe();
}

// Task 0, a two-second clip with the custom hook, calls StopAll from its first hook call. All
// three tasks then terminate unfinished, not failed and with no text. Tasks 1 and 2 never start.
TEST_F(ConverterComponentTest, StopAllWhileTheFirstRunsStopsItAndTerminatesTheOthersUnstarted) {
  TOutputOptions hooked;
  hooked.VideoCodec = "mpeg4";
  hooked.UseCustomHook = true;
  ASSERT_EQ(AddConversion("clip0", 2.0, &hooked), 0);
  ASSERT_EQ(AddConversion("clip1"), 1);
  ASSERT_EQ(AddConversion("clip2"), 2);
  // Written by the hook on the worker thread and compared only after all-done.
  std::thread::id worker;
  FComponent.OnCustomHook = [&](int index, TBitmap&, int32_t, int64_t, bool&, bool& stopHook) {
    EXPECT_EQ(index, 0);
    worker = std::this_thread::get_id();
    stopHook = true;
    // Handlers may stop everything from the worker thread.
    FComponent.StopAll();
  };
  FRecorder.Clear();
  FComponent.StartTasks(1);
  ASSERT_TRUE(FRecorder.WaitForAllDone()) << FRecorder.Describe();
  // The pause after all-done lets any late event of tasks 1 or 2 show up in the checks below.
  std::this_thread::sleep_for(200ms);

  const auto terminations = FRecorder.Terminations();
  ASSERT_EQ(terminations.size(), 4u) << FRecorder.Describe();
  std::set<int> indexes;
  for (int i = 0; i < 3; ++i) {
    const TEvent& event = terminations[i];
    indexes.insert(event.Index);
    EXPECT_FALSE(event.Finished) << "task " << event.Index;
    EXPECT_FALSE(event.Failed) << event.Text;
    EXPECT_EQ(event.Text, "");
    if (event.Index == 0) {
      // The running task terminates on its own worker thread. The unstarted tasks terminate on a
      // thread that is neither the worker nor the test thread.
      EXPECT_EQ(event.Thread, worker);
    } else {
      EXPECT_NE(event.Thread, worker) << "an unstarted task terminates on a helper thread";
      EXPECT_NE(event.Thread, std::this_thread::get_id());
    }
  }
  EXPECT_EQ(indexes, (std::set<int>{0, 1, 2}));
  ExpectAllDoneLastAndOnce(terminations);
  for (const TEvent& event : FRecorder.Events()) {
    // Tasks 1 and 2 have only their termination: no progress and no lines, since they never ran.
    if (event.Index > 0) {
      EXPECT_EQ(event.Kind, TEvent::Terminate) << "task " << event.Index << " ran";
    }
  }
}

// A worker caught in a call that no longer answers (here a hook; an
// encoder that stops answering is the same to the component) does not hold
// the batch for ever: after the stop grace its task ends as stopped, its
// output is removed, and nothing it does later reaches the component.
TEST_F(ConverterComponentTest, ATaskThatDoesNotAnswerAStopIsGivenUpWithItsOutputRemoved) {
  // A stop grace of 300 ms: StopAll gives up on a worker that has not stopped by then.
  FComponent.SetStopGrace(300);
  TOutputOptions hooked;
  hooked.VideoCodec = "mpeg4";
  hooked.UseCustomHook = true;
  ASSERT_EQ(AddConversion("stuck", 2.0, &hooked), 0);
  ASSERT_EQ(AddConversion("next"), 1);
  std::promise<void> entered;
  // once ensures set_value is called a single time, because a promise throws if it is set twice.
  // release keeps the hook blocked until the test lets it go.
  std::atomic<bool> release{false}, once{false};
  FComponent.OnCustomHook = [&](int, TBitmap&, int32_t, int64_t, bool&, bool& stopHook) {
    stopHook = true;
    if (!once.exchange(true)) entered.set_value();
    while (!release) std::this_thread::sleep_for(10ms);
  };
  FRecorder.Clear();
  FComponent.StartTasks(1);
  // Waits until the worker is inside the blocking hook. At that point the partial output file
  // already exists.
  ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);
  TConverterTask* stuck = FComponent.Tasks().Items(0);
  const std::string partial = stuck->FPartialName;
  ASSERT_TRUE(std::filesystem::exists(partial));
  const auto stopped = std::chrono::steady_clock::now();
  FComponent.StopAll();
  ASSERT_TRUE(FRecorder.WaitForAllDone(10s)) << FRecorder.Describe();
  // StopAll must not wait for the blocked worker: all-done has to come within 3 s, long before the
  // hook is released.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 3s);
  const auto terminations = FRecorder.Terminations();
  // Three terminations: task 0 given up, task 1 never started, and all-done.
  ASSERT_EQ(terminations.size(), 3u) << FRecorder.Describe();
  for (const TEvent& event : terminations) {
    if (event.Index != 0) continue;
    EXPECT_FALSE(event.Finished);
    EXPECT_FALSE(event.Failed);
    EXPECT_NE(event.Text.find("did not stop within 1 s; it was given up and its output removed"), std::string::npos)
        << event.Text;
  }
  // Both the partial file and the final output name are gone after the give-up.
  EXPECT_FALSE(std::filesystem::exists(partial));
  EXPECT_FALSE(std::filesystem::exists(FFolder.File("stuck-out.avi")));

  // The worker comes back: it ends its job, and none of it reaches the
  // component any more.
  const size_t events = FRecorder.Events().size();
  release = true;
  // Polls for up to 3000 × 10 ms = 30 s until the released worker marks its task as terminated.
  // The task stays in the list, so the pointer is still valid.
  for (int i = 0; i < 3000 && !stuck->Terminated(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(stuck->Terminated());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(FRecorder.Events().size(), events) << FRecorder.Describe();
  EXPECT_FALSE(std::filesystem::exists(FFolder.File("stuck-out.avi")));
}

// StopAll comes right after StartTasks(0), within its 100 ms delay. Both tasks terminate
// unfinished and not failed, on a thread other than the test thread, and never run.
TEST_F(ConverterComponentTest, StopAllBeforeTheDelayedStartTerminatesWithoutRunning) {
  for (int i = 0; i < 2; ++i) ASSERT_EQ(AddConversion("clip" + std::to_string(i)), i);
  FRecorder.Clear();
  FComponent.StartTasks(0);
  FComponent.StopAll();
  ASSERT_TRUE(FRecorder.WaitForAllDone()) << FRecorder.Describe();
  // Waits past the start delay to show that the delayed start, when it fires, sends nothing more.
  std::this_thread::sleep_for(300ms);  // past the delay: the start does nothing

  const auto terminations = FRecorder.Terminations();
  ASSERT_EQ(terminations.size(), 3u) << FRecorder.Describe();
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(terminations[i].Finished);
    EXPECT_FALSE(terminations[i].Failed);
    EXPECT_EQ(terminations[i].Text, "");
    EXPECT_NE(terminations[i].Thread, std::this_thread::get_id());
  }
  ExpectAllDoneLastAndOnce(terminations);
  for (const TEvent& event : FRecorder.Events())
    EXPECT_EQ(event.Kind, TEvent::Terminate) << "a task ran: " << FRecorder.Describe();
}

// Removing task 0 moves "clip1" to index 0 and "clip2" to index 1. Index 2 is then past the end
// and throws. A later run reports only indexes 0 and 1.
TEST_F(ConverterComponentTest, RemoveTaskRenumbersTheTasksAfterIt) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(AddConversion("clip" + std::to_string(i)), i);
  FComponent.RemoveTask(0);
  ASSERT_EQ(FComponent.Tasks().Count(), 2);
  EXPECT_EQ(FComponent.Tasks().Items(0)->Index(), 0);
  EXPECT_EQ(FComponent.Tasks().Items(1)->Index(), 1);
  EXPECT_EQ(FComponent.Tasks().Items(0)->FInputOptions.FileName, FFolder.File("clip1.avi"));
  EXPECT_THROW(FComponent.RemoveTask(2), std::out_of_range);

  FRecorder.Clear();
  FComponent.StartTasks(1);
  ASSERT_TRUE(FRecorder.WaitForAllDone()) << FRecorder.Describe();
  EXPECT_EQ(TerminatedIndexes(), (std::vector<int>{0, 1, -1})) << FRecorder.Describe();
  for (const TEvent& event : FRecorder.Events()) EXPECT_LE(event.Index, 1);
}

// Task 0 has no output, so it fails at its start with the engine's message. It reports failed and
// unfinished. Task 1 still runs to the end, and all-done still reports finished, not failed.
TEST_F(ConverterComponentTest, TaskThatFailsItsStartReportsAndTheNextOneStillRuns) {
  const std::string clip = MakeShortClip(FFolder.Path(), "no-output.avi");
  ASSERT_EQ(FComponent.AddTask(clip, nullptr), 0);  // never given an output
  ASSERT_EQ(AddConversion("clip1"), 1);
  FRecorder.Clear();
  FComponent.StartTasks(1);
  ASSERT_TRUE(FRecorder.WaitForAllDone()) << FRecorder.Describe();

  const std::string message = "Must supply at least one output file";
  const auto terminations = FRecorder.Terminations();
  ASSERT_EQ(terminations.size(), 3u) << FRecorder.Describe();
  EXPECT_EQ(terminations[0].Index, 0);
  EXPECT_FALSE(terminations[0].Finished);
  EXPECT_TRUE(terminations[0].Failed);
  EXPECT_EQ(terminations[0].Text, message);
  EXPECT_EQ(terminations[1].Index, 1);
  EXPECT_TRUE(terminations[1].Finished) << terminations[1].Text;
  ExpectAllDoneLastAndOnce(terminations);

  bool logged = false;
  for (const TEvent& line : FRecorder.Lines())
    logged |= line.Index == 0 && line.Level == llQuiet && line.Text == message;
  EXPECT_TRUE(logged) << "the ending error is logged at llQuiet\n" << FRecorder.Describe();
}

// The hook pauses the batch from the worker thread. For 400 ms no termination may arrive, and no
// new event of any kind in the 200 ms after that. ResumeAll then lets the task finish, giving its
// termination plus all-done.
TEST_F(ConverterComponentTest, PauseAllHoldsTheTaskUntilResumeAll) {
  TOutputOptions hooked;
  hooked.VideoCodec = "mpeg4";
  hooked.UseCustomHook = true;
  ASSERT_EQ(AddConversion("clip0", 1.0, &hooked), 0);
  std::promise<void> paused;
  FComponent.OnCustomHook = [&](int, TBitmap&, int32_t, int64_t, bool&, bool& stopHook) {
    stopHook = true;
    FComponent.PauseAll();
    paused.set_value();
  };
  FRecorder.Clear();
  FComponent.StartTasks(1);
  ASSERT_EQ(paused.get_future().wait_for(30s), std::future_status::ready);
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(FRecorder.Terminations().empty()) << "a paused task must not end";
  const size_t eventsWhilePaused = FRecorder.Events().size();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(FRecorder.Events().size(), eventsWhilePaused) << FRecorder.Describe();

  FComponent.ResumeAll();
  ASSERT_TRUE(FRecorder.WaitForAllDone()) << FRecorder.Describe();
  ASSERT_EQ(FRecorder.Terminations().size(), 2u);
  EXPECT_TRUE(FRecorder.Terminations()[0].Finished) << FRecorder.Terminations()[0].Text;
}

// The failed add of a missing file sets LastError. ClearTaskList empties both the list and that
// message.
TEST_F(ConverterComponentTest, ClearTaskListEmptiesTheListAndTheLastError) {
  EXPECT_EQ(FComponent.AddTask(FFolder.File("missing.avi"), nullptr), -1);
  AddConversion("clip0");
  AddConversion("clip1");
  FComponent.ClearTaskList();
  EXPECT_EQ(FComponent.Tasks().Count(), 0);
  EXPECT_EQ(FComponent.LastError(), "");
}

// A component in a local block, with handlers that count calls made after the block has ended. Its
// destructor must stop the running task and wait for it. After that there are no more hook or
// termination calls, no file under the target name, and a cut-short file with whole frames.
TEST_F(ConverterComponentTest, DestroyingTheComponentStopsARunningTaskAndWaitsForIt) {
  const std::string clip = MakeShortClip(FFolder.Path(), "long.avi", 3.0);
  const std::string target = FFolder.File("long-out.avi");
  std::promise<void> running;
  std::atomic<bool> destroyed{false};
  std::atomic<int> lateEvents{0};
  {
    TConverterComponent component;
    ASSERT_EQ(component.AddTask(clip, nullptr), 0) << component.LastError();
    TOutputOptions output;
    output.VideoCodec = "mpeg4";
    output.UseCustomHook = true;
    ASSERT_TRUE(component.SetTaskOutput(0, target, &output)) << component.LastError();
    // Counts hook calls: the fifth one signals that the task is well under way.
    int frames = 0;
    // A slow task: 75 frames at 20 ms each, far from done when it is stopped.
    component.OnCustomHook = [&](int, TBitmap&, int32_t, int64_t, bool&, bool&) {
      // destroyed is set only after the block ends, so any call from here on is a late one.
      lateEvents += destroyed;
      if (++frames == 5) running.set_value();
      std::this_thread::sleep_for(20ms);
    };
    component.OnTerminate = [&](int, bool, bool, const std::string&) { lateEvents += destroyed; };
    component.StartTasks(1);
    ASSERT_EQ(running.get_future().wait_for(30s), std::future_status::ready);
  }
  destroyed = true;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(lateEvents, 0) << "an event after the destruction";
  // The worker was stopped early and had written the trailer before the
  // destruction returned; the cut-short file says so in its name.
  EXPECT_FALSE(std::filesystem::exists(target));
  // The stopped output gets a new name in place of the target, here with "stopped at 0s" added
  // before the extension.
  const auto report = fixtures::InspectMedia(FFolder.File("long-out (stopped at 0s).avi"));
  ASSERT_TRUE(report.Opened) << report.Error;
  ASSERT_NE(report.Video(), nullptr);
  EXPECT_EQ(report.Video()->DecodeErrors, 0);
  EXPECT_GT(report.Video()->DecodedFrames, 0);
  // Fewer than the 75 frames of the three-second clip: the task was cut short. Zero decode errors
  // show the file was properly closed.
  EXPECT_LT(report.Video()->DecodedFrames, 75);
}

// Target 1 overrides the requested 640x480. Norm 1 gives 352x288 and norm 2 gives 352x240, both
// encoded as mpeg1video although no video codec was set.
TEST_F(ConverterComponentTest, TargetPresetDecidesTheOutputPicture) {
  struct TCase {
    int Norm, Height;
  };
  for (const TCase c : {TCase{1, 288}, TCase{2, 240}}) {
    SCOPED_TRACE("norm " + std::to_string(c.Norm));
    // Emptied on each pass, so each pass's task is index 0 again.
    FComponent.ClearTaskList();
    TOutputOptions vcd;
    vcd.FrameSize = "640x480";
    vcd.Target = 1;
    vcd.TargetNorm = c.Norm;
    const std::string name = "vcd" + std::to_string(c.Norm);
    ASSERT_EQ(AddConversion(name, 1.0, &vcd), 0);
    FRecorder.Clear();
    FComponent.StartTasks(1);
    ASSERT_TRUE(FRecorder.WaitForAllDone()) << FRecorder.Describe();
    ASSERT_TRUE(FRecorder.Terminations().front().Finished) << FRecorder.Describe();
    const auto report = fixtures::InspectMedia(FFolder.File(name + "-out.avi"), false);
    ASSERT_TRUE(report.Opened) << report.Error;
    ASSERT_NE(report.Video(), nullptr);
    EXPECT_EQ(report.Video()->Codec, "mpeg1video");
    EXPECT_EQ(report.Video()->Width, 352);
    EXPECT_EQ(report.Video()->Height, c.Height);
  }
}

}  // namespace
