// What the command line prints while it converts: a progress bar per running
// file on a terminal, plain lines elsewhere, or one JSON object per event for
// scripts. Everything is printed from the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "BatchLog.h"
#include "BatchTexts.h"
#include "ConverterComponent.h"
#include "TaskOptions.h"

enum class TOutputMode { Terminal, Plain, Json };

// How often a terminal's bars are redrawn at most, and about how often the
// batch calls Tick.
constexpr std::chrono::milliseconds RedrawInterval{100};

// Terminal when stdout is one (and is not a "dumb" one), else plain lines.
TOutputMode DetectOutputMode(bool json);

// Skip: --skip-existing found the file's output already there.
enum class TResult { Done, Fail, Abort, Skip };
const char* ResultText(TResult result);  // "Done", "Fail", "Abort", "Skip"

// One file of the command line.
struct TFileRef {
  TFileRef() = default;
  TFileRef(int index, std::string input, std::string output = {}, std::optional<TOutputCheck> verified = {})
      : Index(index), Input(std::move(input)), Output(std::move(output)), Verified(std::move(verified)) {}

  int Index = -1;  // position among the FILE arguments; -1: none
  std::string Input;
  std::string Output;                    // empty until it is known; at the end, the name written
  std::optional<TOutputCheck> Verified;  // a "Done" output's check
  // The last lines its task logged, oldest first: they tell why a vague
  // failure happened.
  std::vector<std::string> RecentLog;
  // At the end: what the file's conversion said that did not stop it, and
  // for a stopped output the seconds written (-1: none).
  std::vector<std::string> Warnings;
  double StoppedAt = -1;
  // A dry run's part kept, picture rectangle and rate in words; empty when
  // the file is converted whole at the profile's rate.
  std::string Result;
  // Its task's failure line (the message that ended it) has been told.
  bool FailureTold = false;
};

// What a conversion run is, told before its first file.
struct TRunStart {
  std::string Version;  // the program's
  int Files = 0;
  std::string Profile;
  std::string OutputFolder;
  int Jobs = 1;
};

// The counts of a finished run; Files is the sum of the others.
struct TRunSummary {
  int Files = 0, Done = 0, Failed = 0, Skipped = 0, Stopped = 0;
  int ExitStatus = 0;
  int NotBegun = 0;      // of the stopped, those never begun
  int WithWarnings = 0;  // of the done, those with warnings
};

// What --dry-run tells of a file.
struct TPlan {
  TOutputOptions Options;  // the record the task would get
  int CodecThreads = 0;    // 0: one per processor
  // An earlier file of the run is planned to the same name, which the
  // conversion would give the next free -N.
  bool NameTaken = false;
  std::string Tracks;  // the tracks taken, in words
  // The encoders the record's codec names come to (a stand-in where this
  // library build lacks the one named); empty where the record names none.
  std::string VideoEncoder, AudioEncoder;
};

class TReport {
 public:
  virtual ~TReport() = default;
  virtual void Start(const TRunStart& start) = 0;
  virtual void Progress(const TFileRef& file, const TProgress& progress) = 0;
  virtual void Log(const TFileRef* file, TLogLevel level, const std::string& message) = 0;
  // The final word on a file.
  virtual void Finished(const TFileRef& file, TResult result, const std::string& message) = 0;
  // What a file would be converted to (--dry-run).
  virtual void Plan(const TFileRef& file, const TPlan& plan) = 0;
  // A note of the program itself ("Stopping ...").
  virtual void Note(const std::string& text) = 0;
  // Something about a file that did not stop it, such as an option the
  // engine did not take.
  virtual void Warning(const TFileRef& file, const std::string& message) = 0;
  virtual void Summary(const TRunSummary& summary) = 0;
  // The whole batch after a file's progress or end, and as it is paused.
  virtual void Batch(const TBatchFigures& /*figures*/) {}
  // Called about ten times a second: a terminal redraws what changed.
  virtual void Tick() {}
};

// Told once, with errno, when writing the report's output fails (a full
// disk, a closed pipe); the report goes on, its lines lost.
using TOutputFailure = std::function<void(int error)>;

// Quiet: on a terminal or in plain lines, only failures, warnings, error
// lines and the summary; in JSON, no progress events.
std::unique_ptr<TReport> MakeReport(TOutputMode mode, std::FILE* out, bool quiet = false, TOutputFailure failed = {});
// Report, and also every line for the log file (which has its own level).
std::unique_ptr<TReport> WithLogFile(std::unique_ptr<TReport> report, TBatchLog& log);
// The summary line: "3 files: " and the counts' sentence.
std::string SummaryLine(const TRunSummary& summary);

// A part of a terminal's progress line and the ways it gives way to a
// narrow terminal: shortened in the middle, then its short form, then gone.
struct TLinePart {
  std::string Text;
  std::string Before = "  ";  // what joins it to the part shown before it
  size_t Least = 0;           // > 0: it is shortened in the middle down to this many columns first
  std::string Short;          // a narrower form it takes before it goes; empty: none
  bool Kept = false;          // it never goes
};

// The texts of Parts (in line order) within Room columns; a part gone is
// empty. Order names the parts in the order they give way, one step each
// time a part is named: its first step shortens it (when it has a Least),
// the next takes its short form (when it has one), the next removes it
// (unless it is Kept). Steps are taken only while the line is too wide; a
// shortened part then takes back what room is left. A line that is still
// too wide is cut by the caller.
std::vector<std::string> FitLineParts(const std::vector<TLinePart>& parts, const std::vector<size_t>& order,
                                      size_t room);

// A terminal's progress line for one file within Columns (the last one left
// free). From 20 columns on it always shows the percentage and the
// remaining time; as the width shrinks the frame count goes first, then the
// file name is shortened in the middle, then the bar, the size and the
// elapsed time go, then the remaining time is written shorter ("00:00:14
// left") and last the file name goes. Narrower than that, the line is cut.
std::string ProgressLine(const std::string& name, const TProgress& progress, size_t columns);

// A terminal's line for the whole batch within Columns (the last one left
// free): the fullest of its wordings that fits, "paused" when it is.
std::string BatchProgressLine(const TBatchFigures& figures, size_t columns);

// The record as a JSON object, field by field.
nlohmann::ordered_json OptionsJson(const TOutputOptions& options);
// Line breaks of a library message as blanks, for one-line output.
std::string OneLine(std::string text);
// Writes one JSON object as one line and flushes; what fflush returned.
int PrintJson(std::FILE* out, const nlohmann::ordered_json& object);
