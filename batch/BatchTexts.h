// What both front ends show of a batch in words and figures: the progress
// of a file (never going back), its times, speed and size, and the counts
// of a batch with their sentence. The window and the command line lay them
// out differently; the texts themselves come from here only.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// ---- A file's progress ----------------------------------------------------------

// One progress report of a file, as the engine gives it (Elapsed added by
// the front end).
struct TProgress {
  int32_t Frame = -1;  // -1: no video frame counted
  int32_t Fps = 0;
  int32_t CurrentMs = 0;
  int32_t TotalMs = -1;  // -1: unknown
  int64_t Size = 0;      // bytes written
  double Elapsed = 0;    // seconds since the file's turn came
};

// The progress to show after Last when the engine reports Now: the time
// converted, the frame count and the size never go back, a total that turns
// unknown stays as it was, and a total that changes keeps the share already
// shown, so the percentage never drops either.
TProgress ForwardProgress(const TProgress& last, TProgress now);

// A file's progress as its front end shows it, from the moment its turn
// came: each report of the engine passes through here.
class TFileProgress {
 public:
  using TClock = std::chrono::steady_clock;
  // The file's turn has come: the clock starts and nothing is shown yet.
  void Begin(TClock::time_point now);
  // What to show after the engine's report Engine, made at When.
  const TProgress& Report(TProgress engine, TClock::time_point when);
  const TProgress& Shown() const { return FShown; }
  // A pause's time does not count as the file's.
  void Pause(TClock::time_point now);
  void Resume(TClock::time_point now);

 private:
  TClock::time_point FBegan{};
  std::optional<TClock::time_point> FPausedAt;
  TProgress FShown;
};

// ---- A whole batch's progress -----------------------------------------------------

// The batch as a whole, measured in input media: Total is the length of the
// batch's files (a file of unknown length counts 0), Done what of it is
// behind (the files ended, however, and the current file's position),
// Converted what of it was really converted, in Elapsed seconds without the
// pauses.
struct TBatchFigures {
  double DoneSeconds = 0;
  double TotalSeconds = 0;
  double ConvertedSeconds = 0;
  double Elapsed = 0;
  bool Paused = false;
};

// Done × 100 ÷ Total in whole percent, capped; none without a total.
std::optional<int> BatchPercent(const TBatchFigures& figures);
// The time the rest takes at the speed measured so far; none before
// anything was converted.
std::optional<double> BatchRemainingSeconds(const TBatchFigures& figures);
// The batch in words, fullest first: "Batch 00:01:10 of 00:03:20, 35%,
// 00:02:01 left", "Batch 35%, 00:02:01 left", "35%, 02:01 left"; with
// "paused" in place of the time left while it is paused.
std::vector<std::string> BatchWordings(const TBatchFigures& figures);

// A batch's progress as its front end follows it: each file's length as
// its turn comes, each report, each end.
class TBatchProgress {
 public:
  using TClock = std::chrono::steady_clock;
  // A batch of files lasting TotalSeconds in all begins.
  void Begin(double totalSeconds, TClock::time_point now);
  // Where the files converting now are: their media seconds converted, added up.
  void Running(double currentSeconds) { FCurrent = std::max(0.0, currentSeconds); }
  // A file ended, done or not, after Converted seconds of its media: its
  // whole length is behind. The running ones are told anew.
  void FileEnded(double lengthSeconds, double convertedSeconds);
  // A file joins the batch after it began.
  void AddFile(double lengthSeconds) { FTotal += std::max(0.0, lengthSeconds); }
  void Pause(TClock::time_point now);
  void Resume(TClock::time_point now);
  bool Paused() const { return FPausedAt.has_value(); }
  TBatchFigures Figures(TClock::time_point now) const;

 private:
  TClock::time_point FBegan{};
  std::optional<TClock::time_point> FPausedAt;
  double FTotal = 0, FEnded = 0, FConverted = 0, FCurrent = 0;
};

// Current × 100 ÷ total, capped, or none when the total is unknown.
std::optional<int> Percent(const TProgress& progress);
// Seconds left at the rate so far; none before anything is converted,
// while the total is unknown, or before any time has passed.
std::optional<double> RemainingSeconds(const TProgress& progress);

// ---- Times, speed and sizes -------------------------------------------------------

// A time for the screen: whole seconds, rounded to the nearest, as
// hh:mm:ss ("00:08:00" for 479.6 s, never "00:07:60"); below 0 is 0; a time
// that is not a number is "--:--:--".
std::string ClockText(double seconds);
// The time left as a clock, rounded up so that it never says a file is
// done before it is; "--:--:--" when it cannot be told yet.
std::string RemainingText(const TProgress& progress);
// The elapsed and remaining times, fullest first: "Elapsed 00:00:12, left
// 00:00:05", "00:00:12, 00:00:05 left", "00:12 + 00:05"; only the elapsed
// time while the remaining one cannot be told.
std::vector<std::string> TimeWordings(const TProgress& progress);
// How fast a file converts, fullest first: "12.4× realtime", "12.4×",
// "12×" from the media time converted, else "25 fps", "25" from the
// frames; none before either can be told.
std::vector<std::string> SpeedWordings(const TProgress& progress);
// A size in the binary units its figures are counted in: "512 B",
// "4.56 KiB", "12.3 MiB", "1.20 GiB".
std::string SizeText(int64_t bytes);

// ---- A batch's counts -------------------------------------------------------------

// How the files of a batch ended. Stopped counts the files stopped while
// they converted; NotBegun those a stop or a fault of the machine left
// alone; WithWarnings the done files that have warnings.
struct TBatchCounts {
  int Done = 0;
  int Failed = 0;
  int Skipped = 0;
  int Stopped = 0;
  int NotBegun = 0;
  int WithWarnings = 0;
};

// The counts in words, fullest first: "4 done, 1 failed, 1 skipped,
// 0 stopped, 2 not begun, 1 with warnings" (the skipped, the not begun and
// those with warnings only when there are any), then without the counts
// that are 0, then only done and failed followed by "…".
std::vector<std::string> CountWordings(const TBatchCounts& counts);
// The fullest of them: the sentence both front ends write at a batch's end.
std::string CountSentence(const TBatchCounts& counts);
