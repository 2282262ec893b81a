// The texts and figures both front ends show of a batch.
#include "BatchTexts.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>

#include "BatchRules.h"

namespace {

// The decimal count goes in through "%.*f", so the text follows printf's rounding.
std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A clock of whole seconds: the hours are left out when they are 0.
std::string BriefClock(const std::string& clock) { return clock.starts_with("00:") ? clock.substr(3) : clock; }

std::string Count(int count, const char* what) { return std::to_string(count) + " " + what; }

}  // namespace

// Keeps a file's shown progress from running backwards: a negative total means unknown and keeps
// the last one, and frame and size never drop.
TProgress ForwardProgress(const TProgress& last, TProgress now) {
  if (now.TotalMs < 0) now.TotalMs = last.TotalMs;
  now.Frame = std::max(now.Frame, last.Frame);
  now.Size = std::max(now.Size, last.Size);
  // Example: 500 of 1000 ms is 50%; when the total becomes 2000, the floor is (500 × 2000 + 999) /
  // 1000 = 1000, still 50%.
  int64_t floor = last.CurrentMs;
  // The share of a changed total rounded up, so the whole percent shown stays.
  if (now.TotalMs > 0 && last.TotalMs > 0 && now.TotalMs != last.TotalMs)
    floor = (int64_t{last.CurrentMs} * now.TotalMs + last.TotalMs - 1) / last.TotalMs;
  // The floor is worked out in 64 bits; the result is capped at INT32_MAX to fit CurrentMs.
  now.CurrentMs = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(now.CurrentMs, floor), INT32_MAX));
  return now;
}

void TFileProgress::Begin(TClock::time_point now) {
  FBegan = now;
  FShown = TProgress{};
}

const TProgress& TFileProgress::Report(TProgress engine, TClock::time_point when) {
  // A report made during a pause is one of its moment.
  if (FPausedAt) when = *FPausedAt;
  // Elapsed comes from the clock, replacing the engine's own, and never drops below 0.
  engine.Elapsed = std::max(0.0, std::chrono::duration<double>(when - FBegan).count());
  FShown = ForwardProgress(FShown, engine);
  return FShown;
}

void TFileProgress::Pause(TClock::time_point now) {
  // A second Pause keeps the first moment.
  if (!FPausedAt) FPausedAt = now;
}

void TFileProgress::Resume(TClock::time_point now) {
  // Moving the start forward by the pause's length leaves paused time out: paused at 60 s and
  // resumed 10 s later, Elapsed goes on from 60 s. Without a pause nothing moves.
  if (FPausedAt) FBegan += now - *std::exchange(FPausedAt, std::nullopt);
}

std::optional<int> BatchPercent(const TBatchFigures& figures) {
  if (figures.TotalSeconds <= 0) return std::nullopt;
  // Floored, so 599 of 600 s shows 99%.
  return static_cast<int>(std::min(100.0, std::floor(figures.DoneSeconds * 100 / figures.TotalSeconds)));
}

std::optional<double> BatchRemainingSeconds(const TBatchFigures& figures) {
  if (figures.ConvertedSeconds <= 0 || figures.Elapsed <= 0 || figures.TotalSeconds <= 0) return std::nullopt;
  // Speed is media seconds converted per wall-clock second. Example: 150 s converted in 50 s is
  // 3×, and 400 s left of 600 gives 133.3 s. Ended lengths count as done, but only converted
  // seconds count toward speed.
  const double speed = figures.ConvertedSeconds / figures.Elapsed;
  return std::max(0.0, figures.TotalSeconds - figures.DoneSeconds) / speed;
}

std::vector<std::string> BatchWordings(const TBatchFigures& figures) {
  const std::optional<int> percent = BatchPercent(figures);
  // Without a percent, only a pause has words.
  if (!percent) return figures.Paused ? std::vector<std::string>{"Batch paused", "paused"} : std::vector<std::string>{};
  const std::optional<double> left = BatchRemainingSeconds(figures);
  const std::string share = std::to_string(*percent) + "%";
  std::string rest, brief;
  // Longest first: 200 of 600 s with 133.3 s left gives "Batch 00:03:20 of 00:10:00, 33%, 00:02:14
  // left", "Batch 33%, 00:02:14 left" and "33%, 02:14 left"; a pause replaces the time left.
  if (figures.Paused) {
    rest = brief = ", paused";
  } else if (left) {
    const std::string clock = ClockText(std::ceil(*left));
    rest = ", " + clock + " left";
    brief = ", " + BriefClock(clock) + " left";
  }
  return {"Batch " + ClockText(figures.DoneSeconds) + " of " + ClockText(figures.TotalSeconds) + ", " + share + rest,
          "Batch " + share + rest, share + brief};
}

void TBatchProgress::Begin(double totalSeconds, TClock::time_point now) {
  *this = TBatchProgress();
  FTotal = std::max(0.0, totalSeconds);
  FBegan = now;
}

void TBatchProgress::FileEnded(double lengthSeconds, double convertedSeconds) {
  // A file's whole length counts as done, however much was converted; FCurrent is cleared so the
  // file is not counted twice.
  FEnded += std::max(0.0, lengthSeconds);
  FConverted += std::max(0.0, convertedSeconds);
  FCurrent = 0;
}

void TBatchProgress::Pause(TClock::time_point now) {
  if (!FPausedAt) FPausedAt = now;
}

void TBatchProgress::Resume(TClock::time_point now) {
  if (FPausedAt) FBegan += now - *std::exchange(FPausedAt, std::nullopt);
}

TBatchFigures TBatchProgress::Figures(TClock::time_point now) const {
  TBatchFigures figures;
  figures.TotalSeconds = FTotal;
  // Capped, so an overrun never reads past the total; while paused, Elapsed stops at the pause
  // moment.
  figures.DoneSeconds = std::min(FTotal, FEnded + FCurrent);
  figures.ConvertedSeconds = FConverted + FCurrent;
  figures.Elapsed = std::max(0.0, std::chrono::duration<double>(FPausedAt.value_or(now) - FBegan).count());
  figures.Paused = Paused();
  return figures;
}

std::optional<int> Percent(const TProgress& progress) { return ProgressPercent(progress.CurrentMs, progress.TotalMs); }

std::optional<double> RemainingSeconds(const TProgress& progress) {
  if (progress.CurrentMs <= 0 || progress.TotalMs <= 0 || progress.Elapsed <= 0) return std::nullopt;
  // From the whole milliseconds, so an exact share gives an exact time.
  return progress.Elapsed * std::max(0, progress.TotalMs - progress.CurrentMs) / progress.CurrentMs;
}

std::string ClockText(double seconds) {
  // NaN or infinity shows as dashes. Example: 59.6 rounds to 60 and shows "00:01:00"; a negative
  // value shows as 0.
  if (!std::isfinite(seconds)) return "--:--:--";
  // Whole seconds before minutes and hours are split off.
  return FormatDuration(std::round(std::max(0.0, seconds)), ':');
}

std::string RemainingText(const TProgress& progress) {
  const std::optional<double> left = RemainingSeconds(progress);
  // Rounded up, so 29.2 s left shows "00:00:30".
  return left ? ClockText(std::ceil(*left)) : ClockText(NAN);
}

std::vector<std::string> TimeWordings(const TProgress& progress) {
  const std::string elapsed = ClockText(progress.Elapsed);
  // Example: 75 s elapsed with 30 s left gives "Elapsed 00:01:15, left 00:00:30", "00:01:15,
  // 00:00:30 left" and "01:15 + 00:30".
  if (!RemainingSeconds(progress)) return {"Elapsed " + elapsed, elapsed};
  const std::string left = RemainingText(progress);
  return {"Elapsed " + elapsed + ", left " + left, elapsed + ", " + left + " left",
          BriefClock(elapsed) + " + " + BriefClock(left)};
}

std::vector<std::string> SpeedWordings(const TProgress& progress) {
  if (progress.Elapsed < 0.2) return {};
  if (progress.CurrentMs > 0) {
    // 30000 ms in 10 s gives "3.0× realtime", "3.0×" and "3×"; with no time position, 250 frames
    // in 10 s give "25 fps".
    const double speed = progress.CurrentMs / 1000.0 / progress.Elapsed;
    const std::string factor = Fixed(speed, 1) + "\u00d7";
    return {factor + " realtime", factor, std::to_string(std::lround(speed)) + "\u00d7"};
  }
  if (progress.Frame > 0) {
    const std::string rate = std::to_string(std::lround(progress.Frame / progress.Elapsed));
    return {rate + " fps", rate};
  }
  return {};
}

std::string SizeText(int64_t bytes) {
  if (bytes < 1024) return std::to_string(std::max<int64_t>(0, bytes)) + " B";
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  // Three figures: two decimals below 10, one above. The unit and the
  // decimals are chosen on the value as printed, so 1023.99 KiB shows as
  // "1.00 MiB" and 9.999 KiB as "10.0 KiB".
  const auto printed = [](double value, int decimals) {
    const double scale = decimals == 2 ? 100 : 10;
    return std::round(value * scale) / scale;
  };
  double value = bytes / 1024.0;
  size_t unit = 0;
  // Example: 1048575 bytes is 1023.999 KiB, which prints as 1024.0 at one decimal, so it moves on
  // to 0.99999 MiB, which at two decimals is "1.00 MiB". TiB is the last unit, however large.
  while (printed(value, 1) >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  return Fixed(value, printed(value, 2) < 10 ? 2 : 1) + " " + units[unit];
}

std::vector<std::string> CountWordings(const TBatchCounts& counts) {
  // The full wording always names stopped; the brief one names it only when it is nonzero, and
  // both name the other counts only when they are nonzero.
  const std::string head = Count(counts.Done, "done") + ", " + Count(counts.Failed, "failed");
  std::string full = head, brief = head;
  const auto add = [](std::string& text, int count, const char* what) {
    if (count > 0) text += ", " + Count(count, what);
  };
  add(full, counts.Skipped, "skipped");
  add(brief, counts.Skipped, "skipped");
  full += ", " + Count(counts.Stopped, "stopped");
  add(brief, counts.Stopped, "stopped");
  for (std::string* text : {&full, &brief}) {
    add(*text, counts.NotBegun, "not begun");
    add(*text, counts.WithWarnings, "with warnings");
  }
  const bool more = counts.Skipped > 0 || counts.Stopped > 0 || counts.NotBegun > 0 || counts.WithWarnings > 0;
  // Example: 3 done, 1 failed, 2 skipped gives "3 done, 1 failed, 2 skipped, 0 stopped", "3 done,
  // 1 failed, 2 skipped" and "3 done, 1 failed, …".
  return {full, brief, head + (more ? ", \u2026" : "")};
}

std::string CountSentence(const TBatchCounts& counts) { return CountWordings(counts).front(); }
