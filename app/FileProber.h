// Reads the details of added files on a thread of its own, one file after
// another, so that a file that is slow to open (a network share that does
// not answer) never holds up the window.
//
// What cannot be an input at all (missing, a folder, a pipe, a device,
// unreadable, empty) is told without opening it: opening a pipe waits for a
// writer, and whatever the probe read would be lost to the conversion.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MediaRow.h"

class TFileProber {
 public:
  struct TResult {
    uint64_t Id = 0;
    std::string Problem;  // why the file cannot be an input; empty: it was probed
    TMediaRow Media;
    std::vector<std::string> LogLines;  // the last lines the libraries logged reading it
  };
  // Done runs on the prober's thread, once for every file added and not
  // forgotten, never after the destructor has begun.
  explicit TFileProber(std::function<void(TResult)> done);
  // Forgets every file and waits a moment for the thread; a thread still
  // inside an open that does not return is left to end by itself.
  ~TFileProber();
  TFileProber(const TFileProber&) = delete;
  TFileProber& operator=(const TFileProber&) = delete;

  // Takes a line the libraries logged, if it was logged on a prober's
  // thread, for the file being read there; true then. Called by whoever
  // receives the library log (the component's log event), so that such a
  // line is not taken for a conversion's.
  static bool NoteLogLine(const std::string& line);

  void Add(uint64_t id, std::string path);
  // The file's result is no longer wanted: a file still waiting is left
  // out, and one being read is asked to stop.
  void Forget(uint64_t id);
  void ForgetAll();

 private:
  struct TState;
  static void Run(const std::shared_ptr<TState>& state);
  std::shared_ptr<TState> FState;
  std::thread FThread;
};
