// The texts both front ends show of a batch: clocks, remaining time, speed,
// sizes, progress that never steps back, the counts' sentence, and the
// output names a first run gives and a batch hands out.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "BatchRules.h"
#include "BatchTexts.h"
#include "Fixtures.h"

namespace {

using namespace std::chrono_literals;

TEST(BatchTextsTest, ClockTextRoundsWholeSecondsBeforeSplittingMinutes) {
  const struct {
    double Seconds;
    const char* Text;
  } cases[] = {
      {479.6, "00:08:00"},  // once "00:07:60", and "00:07:59" in one front end
      {59.5, "00:01:00"},   {3599.7, "01:00:00"},  {61.4, "00:01:01"}, {0, "00:00:00"},        {-3, "00:00:00"},
      {7458.2, "02:04:18"}, {360000, "100:00:00"}, {NAN, "--:--:--"},  {INFINITY, "--:--:--"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClockText(c.Seconds), c.Text) << c.Seconds;
}

// Elapsed, remaining and speed from one report; the remaining time is
// rounded up, so a file is never said to be done before it is.
TEST(BatchTextsTest, TimesAndSpeedFromOneReport) {
  const struct {
    TProgress Progress;
    std::vector<std::string> Times, Speed;
  } cases[] = {
      // 42 % in 10 s: 13.8 s left, 0.4× realtime.
      {{250, 25, 4200, 10000, 1000, 10.0},
       {"Elapsed 00:00:10, left 00:00:14", "00:00:10, 00:00:14 left", "00:10 + 00:14"},
       {"0.4\u00d7 realtime", "0.4\u00d7", "0\u00d7"}},
      // Exactly half: 1 s left, not 0 or 2.
      {{25, 25, 500, 1000, 1000, 1.0},
       {"Elapsed 00:00:01, left 00:00:01", "00:00:01, 00:00:01 left", "00:01 + 00:01"},
       {"0.5\u00d7 realtime", "0.5\u00d7", "1\u00d7"}},
      // Unknown total: no remaining time; frames only: a frame rate.
      {{240, 0, 0, -1, 1000, 4.0}, {"Elapsed 00:00:04", "00:00:04"}, {"60 fps", "60"}},
      // Past the total (a longer stream): nothing left, never negative.
      {{0, 0, 12000, 10000, 1000, 6.0},
       {"Elapsed 00:00:06, left 00:00:00", "00:00:06, 00:00:00 left", "00:06 + 00:00"},
       {"2.0\u00d7 realtime", "2.0\u00d7", "2\u00d7"}},
      // Hours stay in the brief wording once there are any.
      {{0, 0, 1000, 3000, 1000, 3723.0},
       {"Elapsed 01:02:03, left 02:04:06", "01:02:03, 02:04:06 left", "01:02:03 + 02:04:06"},
       {"0.0\u00d7 realtime", "0.0\u00d7", "0\u00d7"}},
      // Too soon for a rate, and nothing converted yet.
      {{5, 0, 200, 1000, 0, 0.1}, {"Elapsed 00:00:00, left 00:00:01", "00:00:00, 00:00:01 left", "00:00 + 00:01"}, {}},
      {{-1, 0, 0, 1000, 0, 3.0}, {"Elapsed 00:00:03", "00:00:03"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Times));
    EXPECT_EQ(TimeWordings(c.Progress), c.Times);
    EXPECT_EQ(SpeedWordings(c.Progress), c.Speed);
  }
}

TEST(BatchTextsTest, SizesInBinaryUnits) {
  const struct {
    int64_t Bytes;
    const char* Text;
  } cases[] = {
      {0, "0 B"},
      {-5, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KiB"},
      {4669, "4.56 KiB"},
      {10239, "10.0 KiB"},  // 9.999 rounds to two digits before the point
      {12595, "12.3 KiB"},
      {1024 * 1024 - 1, "1.00 MiB"},  // not "1024.0 KiB"
      {1024 * 1024, "1.00 MiB"},
      {1288490, "1.23 MiB"},
      {int64_t{1288490} * 1024, "1.23 GiB"},
      {int64_t{5} << 50, "5120.0 TiB"},  // the largest unit, never past it
  };
  for (const auto& c : cases) EXPECT_EQ(SizeText(c.Bytes), c.Text) << c.Bytes;
}

// Each step is what the engine reports and what may be shown after it.
TEST(BatchTextsTest, ProgressNeverStepsBack) {
  struct TStep {
    TProgress Engine;
    int32_t CurrentMs, TotalMs, Frame;
    int64_t Size;
  };
  const std::vector<TStep> steps = {
      {{10, 25, 400, 8000, 1000, 0}, 400, 8000, 10, 1000},
      // A stream that joins late: its time starts near zero again.
      {{12, 25, 10, 8000, 1100, 0}, 400, 8000, 12, 1100},
      {{-1, 0, 900, 8000, 900, 0}, 900, 8000, 12, 1100},
      // The total turns unknown: the last one stays.
      {{30, 25, 1000, -1, 2000, 0}, 1000, 8000, 30, 2000},
      // A total that grows keeps the share already shown (12 %).
      {{31, 25, 1000, 16000, 2100, 0}, 2000, 16000, 31, 2100},
      {{40, 25, 4000, 16000, 3000, 0}, 4000, 16000, 40, 3000},
  };
  TFileProgress file;
  const auto began = TFileProgress::TClock::time_point{} + 1h;
  file.Begin(began);
  std::optional<int> lastPercent;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const TProgress& shown = file.Report(steps[i].Engine, began + std::chrono::seconds(i));
    EXPECT_EQ(shown.CurrentMs, steps[i].CurrentMs);
    EXPECT_EQ(shown.TotalMs, steps[i].TotalMs);
    EXPECT_EQ(shown.Frame, steps[i].Frame);
    EXPECT_EQ(shown.Size, steps[i].Size);
    EXPECT_DOUBLE_EQ(shown.Elapsed, static_cast<double>(i));
    if (lastPercent) {
      EXPECT_GE(Percent(shown).value_or(-1), *lastPercent);
    }
    lastPercent = Percent(shown);
  }
  // The next file starts afresh, and a report stamped before its start
  // (one on its way when the turn came) counts no negative time.
  file.Begin(began + 1min);
  const TProgress& fresh = file.Report({1, 25, 40, 1000, 10, 0}, began);
  EXPECT_EQ(fresh.CurrentMs, 40);
  EXPECT_EQ(fresh.Size, 10);
  EXPECT_EQ(fresh.Elapsed, 0);
}

TEST(BatchTextsTest, CountsInWordsFullestFirst) {
  const struct {
    TBatchCounts Counts;
    std::vector<std::string> Wordings;
  } cases[] = {
      {{}, {"0 done, 0 failed, 0 stopped", "0 done, 0 failed", "0 done, 0 failed"}},
      {{2, 0, 0, 0, 0, 1},
       {"2 done, 0 failed, 0 stopped, 1 with warnings", "2 done, 0 failed, 1 with warnings",
        "2 done, 0 failed, \u2026"}},
      {{0, 1, 0, 0, 1, 0},
       {"0 done, 1 failed, 0 stopped, 1 not begun", "0 done, 1 failed, 1 not begun", "0 done, 1 failed, \u2026"}},
      {{4, 1, 1, 0, 2, 1},
       {"4 done, 1 failed, 1 skipped, 0 stopped, 2 not begun, 1 with warnings",
        "4 done, 1 failed, 1 skipped, 2 not begun, 1 with warnings", "4 done, 1 failed, \u2026"}},
      {{0, 0, 3, 1, 0, 0},
       {"0 done, 0 failed, 3 skipped, 1 stopped", "0 done, 0 failed, 3 skipped, 1 stopped",
        "0 done, 0 failed, \u2026"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CountWordings(c.Counts), c.Wordings);
    EXPECT_EQ(CountSentence(c.Counts), c.Wordings.front());
  }
}

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// What a first run would name an output: the plain name, past the input
// itself only; a file already there is the one a later run skips.
TEST(BatchTextsTest, FirstRunOutputNameStepsPastTheInputOnly) {
  fixtures::TTempFolder source, target;
  const std::string input = source.File("clip.avi");
  Touch(input);
  EXPECT_EQ(FirstRunOutputName(input, target.Path(), ".mp4"), target.File("clip.mp4"));
  Touch(target.File("clip.mp4"));
  EXPECT_EQ(FirstRunOutputName(input, target.Path(), ".mp4"), target.File("clip.mp4"));
  // Into its own folder, to its own type: the input is never its output.
  const std::string same = target.File("clip.mp4");
  EXPECT_EQ(FirstRunOutputName(same, target.Path(), ".mp4"), target.File("clip-1.mp4"));
  EXPECT_EQ(FirstRunOutputName(same, target.Path() + "/", ".mp4"), target.File("clip-1.mp4"));
}

// Two files of one batch never share an output, and the batch's own inputs
// are never written over, even before anything is on the disk.
TEST(BatchTextsTest, ClaimedNamesAreStepped) {
  fixtures::TTempFolder a, b, out;
  const std::string first = a.File("clip.avi"), second = b.File("clip.avi");
  Touch(first);
  Touch(second);
  TOutputClaims claims;
  claims.ClaimInput(first);
  claims.ClaimInput(second);
  // A later input of the batch sits where an output would go.
  claims.ClaimInput(out.File("clip.mp4"));
  const std::string one = ClaimedOutputName(first, out.Path(), ".mp4", true, claims);
  EXPECT_EQ(one, out.File("clip-1.mp4"));
  EXPECT_TRUE(claims.Claim(one));
  // The second's -1 is claimed (its file not yet there) and its -2 is on the disk.
  Touch(out.File("clip-2.mp4"));
  EXPECT_EQ(ClaimedOutputName(second, out.Path(), ".mp4", false, claims), out.File("clip-3.mp4"));
  // A claim made through another spelling of the same path still holds.
  EXPECT_FALSE(claims.Claim(out.Path() + "/./clip-1.mp4"));
}

// The whole batch by its media: what is behind (files ended however, and the
// current file's position), the time the rest takes at the speed measured
// on what was really converted, and a pause that stops the clocks.
TEST(BatchTextsTest, TheWholeBatchByItsMediaAndItsMeasuredSpeed) {
  using namespace std::chrono_literals;
  const TBatchProgress::TClock::time_point start{};
  TBatchProgress batch;
  batch.Begin(200, start);
  EXPECT_TRUE(BatchWordings(batch.Figures(start)).size() == 3);
  EXPECT_EQ(BatchWordings(batch.Figures(start)).front(), "Batch 00:00:00 of 00:03:20, 0%");
  // 20 s converted in 10 s: twice real time.
  batch.Running(20);
  TBatchFigures figures = batch.Figures(start + 10s);
  EXPECT_EQ(BatchPercent(figures), 10);
  EXPECT_DOUBLE_EQ(*BatchRemainingSeconds(figures), 90);
  EXPECT_EQ(BatchWordings(figures), (std::vector<std::string>{"Batch 00:00:20 of 00:03:20, 10%, 00:01:30 left",
                                                              "Batch 10%, 00:01:30 left", "10%, 01:30 left"}));
  // The file fails after 40 s of its 60: all of it is behind, but the
  // speed counts only what was converted.
  batch.FileEnded(60, 40);
  figures = batch.Figures(start + 20s);
  EXPECT_DOUBLE_EQ(figures.DoneSeconds, 60);
  EXPECT_DOUBLE_EQ(*BatchRemainingSeconds(figures), 140 / 2.0);
  // Paused for an hour: neither the clock nor the time left moves.
  batch.Pause(start + 20s);
  figures = batch.Figures(start + 1h);
  EXPECT_TRUE(figures.Paused);
  EXPECT_DOUBLE_EQ(figures.Elapsed, 20);
  EXPECT_EQ(BatchWordings(figures).front(), "Batch 00:01:00 of 00:03:20, 30%, paused");
  batch.Resume(start + 1h);
  EXPECT_DOUBLE_EQ(batch.Figures(start + 1h + 10s).Elapsed, 30);
  // A file that joins later adds its length; one of unknown length none.
  batch.AddFile(100);
  batch.AddFile(-1);
  EXPECT_DOUBLE_EQ(batch.Figures(start + 1h).TotalSeconds, 300);
  // Nothing of known length: no figures to show.
  batch.Begin(0, start);
  EXPECT_TRUE(BatchWordings(batch.Figures(start)).empty());

  // A file's own clock stops during a pause as well.
  TFileProgress file;
  file.Begin(start);
  file.Pause(start + 5s);
  EXPECT_DOUBLE_EQ(file.Report({.CurrentMs = 1000, .TotalMs = 4000}, start + 50s).Elapsed, 5);
  file.Resume(start + 50s);
  EXPECT_DOUBLE_EQ(file.Report({.CurrentMs = 2000, .TotalMs = 4000}, start + 52s).Elapsed, 7);
}

}  // namespace
