// The window and the command line show the same words and figures for the
// same engine reports and the same batch: times, sizes and counts.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "RunReport.h"
#include "WindowTexts.h"

namespace {

using namespace std::chrono_literals;

// What the command line prints for one progress report, in plain lines.
std::string CliProgressLine(const TProgress& progress) {
  std::FILE* out = std::tmpfile();
  MakeReport(TOutputMode::Plain, out)->Progress({0, "clip.avi"}, progress);
  std::rewind(out);
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
  std::fclose(out);
  return text;
}

TEST(FrontEndTextsTest, ProgressShowsTheSameTimesAndSize) {
  // Reports of the engine and when they came, after the file's turn; the
  // cases are the ones where the two front ends once told different things.
  const struct {
    const char* What;
    std::vector<std::pair<TProgress, std::chrono::milliseconds>> Reports;
  } cases[] = {
      {"elapsed 479.6 s", {{{100, 25, 60000, 120000, 4669, 0}, 479600ms}}},
      {"a size under 10 KiB", {{{1, 25, 40, 10000, 10239, 0}, 1500ms}}},
      {"a size just under a MiB", {{{1, 25, 40, 10000, 1024 * 1024 - 1, 0}, 2ms}}},
      {"bytes only", {{{-1, 0, 0, -1, 900, 0}, 300ms}}},
      {"an exact remaining time", {{{10, 25, 1000, 3000, 1 << 30, 0}, 3723000ms}}},
      {"a total that turns unknown", {{{10, 25, 2000, 8000, 5000, 0}, 1000ms}, {{12, 25, 2500, -1, 6000, 0}, 1700ms}}},
      {"a stream that joins late", {{{10, 25, 4000, 8000, 5000, 0}, 1000ms}, {{11, 25, 100, 8000, 5200, 0}, 1100ms}}},
  };
  const std::regex fullTimes(R"(Elapsed (\d\d:\d\d:\d\d)(, left (\d\d:\d\d:\d\d))?)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TFileProgress window, cli;
    const auto began = TFileProgress::TClock::now();
    window.Begin(began);
    cli.Begin(began);
    for (const auto& [report, after] : c.Reports) {
      window.Report(report, began + after);
      cli.Report(report, began + after);
    }
    const TFileStatusTexts status = FileStatusTexts(window.Shown());
    const std::string line = CliProgressLine(cli.Shown());
    std::smatch times;
    const std::string fullest = status.Times.first().toStdString();
    ASSERT_TRUE(std::regex_match(fullest, times, fullTimes)) << fullest;
    EXPECT_NE(line.find("  " + status.Size.toStdString() + "  "), std::string::npos)
        << line << status.Size.toStdString();
    EXPECT_NE(line.find("elapsed " + times[1].str() + "  "), std::string::npos) << line << fullest;
    const std::string left = times[3].matched ? times[3].str() : "--:--:--";
    EXPECT_TRUE(line.ends_with("remaining " + left + "\n")) << line << fullest;
  }
}

TEST(FrontEndTextsTest, ABatchEndsWithTheSameCounts) {
  // The window tallies the rows stopped while they ran and works out those
  // not begun from the batch's size; the command line counts every stopped
  // file and which of them were never begun.
  const struct {
    int Done, Failed, StoppedRunning, NotBegun, Warned;
  } cases[] = {
      {2, 0, 0, 0, 1},
      {0, 1, 0, 1, 0},
      {4, 1, 1, 2, 1},
      {0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const int files = c.Done + c.Failed + c.StoppedRunning + c.NotBegun;
    const QString window = BatchCountTexts(c.Done, c.Failed, c.StoppedRunning, files, c.Warned).first();
    TRunSummary summary;
    summary.Files = files;
    summary.Done = c.Done;
    summary.Failed = c.Failed;
    summary.Stopped = c.StoppedRunning + c.NotBegun;
    summary.NotBegun = c.NotBegun;
    summary.WithWarnings = c.Warned;
    const std::string head = std::to_string(files) + (files == 1 ? " file: " : " files: ");
    EXPECT_EQ(SummaryLine(summary), head + window.toStdString());
  }
}

}  // namespace
