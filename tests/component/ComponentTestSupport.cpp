// The component tests' shared library set and event recorder.
#include "ComponentTestSupport.h"

#include <gtest/gtest.h>

#include "Fixtures.h"

namespace {

// Loads the library set once, before any test runs, through a component that exists only for the
// duration of SetUp.
class TLibraryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    TConverterComponent loader;
    ASSERT_TRUE(loader.LoadLibraries("", true)) << loader.LastError();
  }
};

// AddGlobalTestEnvironment takes ownership of the environment. Initialising this variable during
// static initialisation is what registers it before the tests run.
const auto* const Registered = ::testing::AddGlobalTestEnvironment(new TLibraryEnvironment);

}  // namespace

// Replaces the component's handlers, so the recorder must outlive the component because each
// handler captures this. With withLog false, OnLog is left as it was. stamp records the calling
// thread and the time at which the callback ran.
void TEventRecorder::Attach(TConverterComponent& component, bool withLog) {
  auto stamp = [](TEvent event) {
    event.Thread = std::this_thread::get_id();
    event.When = std::chrono::steady_clock::now();
    return event;
  };
  if (withLog)
    component.OnLog = [this, stamp](int index, TLogLevel level, const std::string& text) {
      TEvent event;
      event.Kind = TEvent::Log;
      event.Index = index;
      event.Level = level;
      event.Text = text;
      Add(stamp(event));
    };
  // The unnamed parameters of the progress callback are not recorded.
  component.OnProgress = [this, stamp](int index, int32_t frameNumber, int32_t, int32_t currentDuration, float, float,
                                       int64_t currentSize, int32_t totalDuration) {
    TEvent event;
    event.Kind = TEvent::Progress;
    event.Index = index;
    event.FrameNumber = frameNumber;
    event.CurrentDuration = currentDuration;
    event.CurrentSize = currentSize;
    event.TotalDuration = totalDuration;
    Add(stamp(event));
  };
  component.OnTerminate = [this, stamp](int index, bool finished, bool failed, const std::string& message) {
    TEvent event;
    event.Kind = TEvent::Terminate;
    event.Index = index;
    event.Finished = finished;
    event.Failed = failed;
    event.Text = message;
    Add(stamp(event));
  };
}

// notify_all is called under the lock so that WaitForAllDone re-checks its predicate with every
// new event.
void TEventRecorder::Add(TEvent event) {
  std::lock_guard lock(FLock);
  FEvents.push_back(std::move(event));
  FChanged.notify_all();
}

void TEventRecorder::Clear() {
  std::lock_guard lock(FLock);
  FEvents.clear();
}

// Returns a copy, so callers such as Terminations and Lines can iterate without holding the lock.
std::vector<TEvent> TEventRecorder::Events() const {
  std::lock_guard lock(FLock);
  return FEvents;
}

std::vector<TEvent> TEventRecorder::Terminations() const {
  std::vector<TEvent> result;
  for (const TEvent& event : Events())
    if (event.Kind == TEvent::Terminate) result.push_back(event);
  return result;
}

std::vector<TEvent> TEventRecorder::Lines() const {
  std::vector<TEvent> result;
  for (const TEvent& event : Events())
    if (event.Kind == TEvent::Log) result.push_back(event);
  return result;
}

// The predicate scans every event, so an all-done termination that arrived before the call returns
// true at once. The result is false only if the timeout passes first.
bool TEventRecorder::WaitForAllDone(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(FLock);
  return FChanged.wait_for(lock, timeout, [this] {
    for (const TEvent& event : FEvents)
      if (event.Kind == TEvent::Terminate && event.Index == -1) return true;
    return false;
  });
}

bool TEventRecorder::HasLine(const std::string& text) const {
  for (const TEvent& event : Lines())
    if (event.Text.find(text) != std::string::npos) return true;
  return false;
}

std::string TEventRecorder::Describe() const {
  // Kinds is indexed by the enum's value and must keep its order of Log, Progress, Terminate.
  static const char* const Kinds[] = {"log", "progress", "terminate"};
  std::string all;
  for (const TEvent& event : Events()) {
    all += std::string(Kinds[event.Kind]) + " " + std::to_string(event.Index);
    if (event.Kind == TEvent::Terminate)
      all += std::string(event.Finished ? " finished" : "") + (event.Failed ? " failed" : "");
    if (event.Kind == TEvent::Log) all += " level " + std::to_string(event.Level);
    all += " " + event.Text + "\n";
  }
  return all;
}

// Only the name, size and duration are set; the codecs and container come from the fixture maker's
// defaults.
std::string MakeShortClip(const std::string& folder, const std::string& name, double seconds) {
  fixtures::TClipSpec spec;
  spec.FileName = name;
  spec.Width = 160;
  spec.Height = 120;
  spec.DurationSeconds = seconds;
  return fixtures::MakeClip(folder, spec);
}
