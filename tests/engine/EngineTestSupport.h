// Shared by the engine tests: the library set is loaded once per test
// program, and engine log lines can be collected.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "FFmpeg.h"

struct TLogLine {
  int Level;
  std::string Text;
};

// Collects an engine's log lines (thread-safe).
class TLogCapture {
 public:
  void Attach(TCustomFFmpeg& engine) {
    engine.SetOnLog([this](TCustomFFmpeg*, int level, const std::string& text) {
      std::lock_guard lock(FLock);
      FLines.push_back({level, text});
    });
  }
  std::vector<TLogLine> Lines() const {
    std::lock_guard lock(FLock);
    return FLines;
  }
  bool Contains(const std::string& text, int level) const;
  bool Contains(const std::string& text) const;
  std::string All() const;  // every line, one per row, for failure messages

 private:
  mutable std::mutex FLock;
  std::vector<TLogLine> FLines;
};

// An engine made the way the component makes one: created, reset.
std::unique_ptr<TFFmpeg> NewEngine();

// The first video stream of a file: its packets' bits over the pictures'
// duration, in bit/s; -1 when it cannot be read.
double MeasuredVideoBitRate(const std::string& path);

// Runs Job in a forked child, so that its limits, memory, any abort and any
// hang stay there, and returns how the child ended and the text the job
// gave back. With a deadline, a child still running after that many seconds
// is ended by SIGALRM.
struct TChildResult {
  int Status = -1;  // as waitpid gives it; -1: no child
  std::string Text;
  bool ExitedCleanly() const;  // the job returned in time, nothing aborted
};
TChildResult RunInChild(const std::function<std::string()>& job, unsigned deadlineSeconds = 0);
