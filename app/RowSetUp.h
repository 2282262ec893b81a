// A batch row's set-up (the input's open, its record, its output) on a
// thread of its own: an input slow to open, on a network share or behind a
// pipe, never holds up the window.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "TaskSetup.h"

class TRowSetUp {
 public:
  // What a set-up came to; Thrown holds what an exception said, if one
  // ended it.
  struct TResult {
    TTaskSetup Setup;
    bool HasThrown = false;
    std::string Thrown;
  };

  TRowSetUp() = default;
  TRowSetUp(const TRowSetUp&) = delete;
  TRowSetUp& operator=(const TRowSetUp&) = delete;
  ~TRowSetUp() { Wait(); }

  // Runs Work on the set-up thread and hands its result to Done there.
  // Call it from one thread only; a set-up before it is waited for first.
  void Start(std::function<TTaskSetup()> work, std::function<void(TResult)> done);
  // Returns once the set-up under way (if any) has ended.
  void Wait();

 private:
  std::thread FThread;  // started and joined by the window's thread only
};
