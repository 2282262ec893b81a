// Shared by the engine tests: the library set is loaded once per test
// program, engine log lines can be collected and the tests that build a job
// share one fixture (a job runs in a child process through ChildProcess.h).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FFmpeg.h"
#include "Fixtures.h"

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
  void Clear() {
    std::lock_guard lock(FLock);
    FLines.clear();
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

// The fixture of the engine tests that build a job step by step: an engine
// made as the component makes one, its log, a folder for the outputs and the
// terminations the engine delivered.
class TEngineTest : public ::testing::Test {
 protected:
  TEngineTest() { Fresh(); }
  // A new engine with a new log (each case of a table starts afresh).
  void Fresh();
  void Option(const std::string& name, const std::string& value = "") { Engine->ParseOption(name, value); }
  // Opens the input and fails the test with the engine's reason otherwise.
  void Input(const std::string& path) { ASSERT_TRUE(Engine->AddInputFile(path)) << Engine->LastError(); }
  // Adds an output of that name in the folder; its path.
  std::string Output(const std::string& name);

  fixtures::TTempFolder Folder;
  TLogCapture Log;
  std::unique_ptr<TFFmpeg> Engine;
  int Terminations = 0;
};
