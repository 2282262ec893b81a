// What the command line prints while it converts: a progress bar per running
// file on a terminal, plain lines elsewhere, or one JSON object per event for
// scripts. Everything is printed from the main thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ConverterComponent.h"
#include "TaskOptions.h"

enum class TOutputMode { Terminal, Plain, Json };

// Terminal when stdout is one (and is not a "dumb" one), else plain lines.
TOutputMode DetectOutputMode(bool json);

enum class TResult { Done, Fail, Abort };
const char* ResultText(TResult result);  // "Done", "Fail", "Abort"

// One file of the command line.
struct TFileRef {
  int Index = -1;  // position among the FILE arguments; -1: none
  std::string Input;
  std::string Output;  // empty until it is known; at the end, the name written
  std::optional<TOutputCheck> Verified;  // a "Done" output's check
};

struct TProgress {
  int32_t Frame = -1;  // -1: no video frame counted
  int32_t Fps = 0;
  int32_t CurrentMs = 0;
  int32_t TotalMs = -1;  // -1: unknown
  int64_t Size = 0;      // bytes written
  double Elapsed = 0;    // seconds since the file's conversion began
};

class TReport {
 public:
  virtual ~TReport() = default;
  virtual void Progress(const TFileRef& file, const TProgress& progress) = 0;
  virtual void Log(const TFileRef* file, TLogLevel level, const std::string& message) = 0;
  // The final word on a file.
  virtual void Finished(const TFileRef& file, TResult result, const std::string& message) = 0;
  // What a file would be converted to, with which record and codec threads
  // (--dry-run). NameTaken: an earlier file of the run is planned to the
  // same name, which the conversion would give the next free -N.
  virtual void Plan(const TFileRef& file, const TOutputOptions& options, int codecThreads, bool nameTaken) = 0;
  // A note of the program itself ("Stopping ...").
  virtual void Note(const std::string& text) = 0;
  // Called about ten times a second: a terminal redraws what changed.
  virtual void Tick() {}
};

std::unique_ptr<TReport> MakeReport(TOutputMode mode, std::FILE* out);

// Current × 100 ÷ total, capped, or none when the total is unknown.
std::optional<int> Percent(const TProgress& progress);
// Seconds left at the rate so far, or none before anything is converted.
std::optional<double> Remaining(const TProgress& progress);

// The record as a JSON object, field by field.
nlohmann::ordered_json OptionsJson(const TOutputOptions& options);
// Line breaks of a library message as blanks, for one-line output.
std::string OneLine(std::string text);
// Writes one JSON object as one line and flushes.
void PrintJson(std::FILE* out, const nlohmann::ordered_json& object);
