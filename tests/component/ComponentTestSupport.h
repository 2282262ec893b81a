// Shared by the component tests: the library set is loaded once per test
// program (through a component, so the log router is installed), and the
// events of a component can be recorded and waited for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConverterComponent.h"

struct TEvent {
  enum TKind { Log, Progress, Terminate } Kind = Log;
  int Index = -1;
  // Terminate
  bool Finished = false;
  bool Failed = false;
  // Log: the level; Terminate: the message; Log: the line.
  TLogLevel Level = llQuiet;
  std::string Text;
  // Progress
  int32_t FrameNumber = 0;
  int32_t CurrentDuration = 0;  // milliseconds
  int64_t CurrentSize = 0;      // bytes
  int32_t TotalDuration = 0;    // milliseconds, -1 unknown
  std::thread::id Thread;
  std::chrono::steady_clock::time_point When;
};

// Records a component's log, progress and termination events (thread-safe).
class TEventRecorder {
 public:
  void Attach(TConverterComponent& component, bool withLog = true);
  // Forgets what was recorded (the lines of making fixtures, for example).
  void Clear();
  std::vector<TEvent> Events() const;
  std::vector<TEvent> Terminations() const;
  std::vector<TEvent> Lines() const;
  // Waits until the all-done signal (a termination with index -1) arrived.
  bool WaitForAllDone(std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  bool HasLine(const std::string& text) const;
  std::string Describe() const;  // every event, one per row, for failure messages

 private:
  void Add(TEvent event);
  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  std::vector<TEvent> FEvents;
};

// A clip of the fixture maker, 1 second, 160x120, 25 fps, mpeg4 and mp2 in AVI.
std::string MakeShortClip(const std::string& folder, const std::string& name, double seconds = 1.0);
