// What the command line shows, driven directly: progress lines that fit
// the terminal, a terminal redraw in one write, a report whose output
// fails, --quiet and the log file's lines.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "BatchLog.h"
#include "Fixtures.h"
#include "RunReport.h"

namespace {

size_t ScreenColumns(const std::string& text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// On any width the line stays within the terminal (never wrapping the bar
// block); where there is room for them at all, the percentage and both
// times are whole and the file name gives way first, keeping its start and
// its end; the size, the bar and the frame count come as room allows.
TEST(CliReportTest, AProgressLineFitsTheTerminalAndKeepsItsTimes) {
  const TProgress progress{250, 25, 4200, 10000, 1288490, 10.0};  // 42 %, 1.23 MiB, 13.8 s left
  const std::string longName = "a-very-long-holiday-film-name-0001.avi";
  const std::string accented = "\u00c9t\u00e9-\u00e0-la-plage-\u00e7a-\u00e9tait-vid\u00e9o-num\u00e9ro-0001.mkv";
  const struct {
    size_t Columns;
    std::string Name;
    bool Whole, Size, Bar, Frames;
  } cases[] = {
      {200, longName, true, true, true, true},     {120, longName, true, true, true, false},
      {80, "a.avi", true, true, true, false},      {80, longName, false, true, true, false},
      {67, longName, false, true, false, false},   {66, longName, false, false, false, false},
      {60, longName, false, false, false, false},  {60, accented, false, false, false, false},
      {58, "clip.avi", true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Columns) + " columns, " + c.Name);
    const std::string line = ProgressLine(c.Name, progress, c.Columns);
    EXPECT_LE(ScreenColumns(line), c.Columns - 1) << line;
    EXPECT_NE(line.find(" 42%  "), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with("elapsed 00:00:10  remaining 00:00:14")) << line;
    EXPECT_EQ(line.find(c.Name) != std::string::npos, c.Whole) << line;
    if (!c.Whole) {
      // Its start, an ellipsis and its end, cut between characters.
      const size_t name = line.find(" 42%  ") + 6, ellipsis = line.find("\u2026", name);
      ASSERT_NE(ellipsis, std::string::npos) << line;
      const std::string head = line.substr(name, ellipsis - name);
      const std::string tail = line.substr(ellipsis + 3, line.find("  ", ellipsis) - ellipsis - 3);
      EXPECT_TRUE(c.Name.starts_with(head) && c.Name.ends_with(tail)) << head << " | " << tail;
      EXPECT_GE(ScreenColumns(head + tail), 11u) << line;
      EXPECT_NE((static_cast<unsigned char>(tail[0]) & 0xC0), 0x80) << "a character cut in two";
    }
    EXPECT_EQ(line.find("1.23 MiB") != std::string::npos, c.Size) << line;
    EXPECT_EQ(line.starts_with("["), c.Bar) << line;
    EXPECT_EQ(line.find("frame 250  25 fps") != std::string::npos, c.Frames) << line;
  }
  // Narrower than the times need: cut, never wrapped.
  for (size_t columns : {30, 12, 1}) EXPECT_LE(ScreenColumns(ProgressLine(longName, progress, columns)), columns - 1);
}

// From 20 columns on the percentage and the remaining time stay, whatever
// the name; what goes, goes in the order the manual page gives: the frame
// count, the name's middle, the bar, the size, the elapsed time, then the
// remaining time is written shorter, and last the name goes.
TEST(CliReportTest, ANarrowTerminalKeepsThePercentageAndTheRemainingTime) {
  const TProgress progress{250, 25, 4200, 10000, 1288490, 10.0};  // 42 %, 13.8 s left
  const std::string name = "a-very-long-holiday-film-name-0001.avi";
  const struct {
    size_t Columns;
    bool Elapsed, LongRemaining, Name;
  } cases[] = {
      {57, true, true, true},   {56, false, true, true},   {39, false, true, true},  {38, false, false, true},
      {34, false, false, true}, {33, false, false, false}, {20, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Columns) + " columns");
    const std::string line = ProgressLine(name, progress, c.Columns);
    EXPECT_LE(ScreenColumns(line), c.Columns - 1) << line;
    EXPECT_TRUE(line.starts_with(" 42%")) << line;
    EXPECT_TRUE(line.ends_with(c.LongRemaining ? "remaining 00:00:14" : "  00:00:14 left")) << line;
    EXPECT_EQ(line.find("elapsed 00:00:10") != std::string::npos, c.Elapsed) << line;
    EXPECT_EQ(line.find("a-ver") != std::string::npos, c.Name) << line;
    EXPECT_EQ(line.find("MiB"), std::string::npos) << line;
  }
  // Every width from 20 on, with names short and long.
  for (const std::string& shown : {std::string("a.avi"), name})
    for (size_t columns = 20; columns <= 130; ++columns) {
      const std::string line = ProgressLine(shown, progress, columns);
      EXPECT_LE(ScreenColumns(line), columns - 1) << line;
      EXPECT_NE(line.find(" 42%"), std::string::npos) << columns << ": " << line;
      EXPECT_NE(line.find("00:00:14"), std::string::npos) << columns << ": " << line;
    }
}

// The rule on its own, as more parts slot into a line: a part named twice
// in the order gives way twice, a kept part never goes, a shortened part
// takes back the room left.
TEST(CliReportTest, LinePartsGiveWayInTheOrderGiven) {
  std::vector<TLinePart> parts(4);
  parts[0].Text = "AAAA";
  parts[0].Before = "";
  parts[0].Kept = true;
  parts[1].Text = "name-of-twenty-chars";
  parts[1].Least = 8;
  parts[2].Text = "paused";
  parts[3].Text = "3 of 10 files";
  parts[3].Short = "3/10";
  const std::vector<size_t> order{1, 3, 2, 3, 1};
  const struct {
    size_t Room;
    std::vector<std::string> Texts;
  } cases[] = {
      {60, {"AAAA", "name-of-twenty-chars", "paused", "3 of 10 files"}},
      {49, {"AAAA", "name-of-twenty-chars", "paused", "3 of 10 files"}},
      {48, {"AAAA", "name-of-t\u2026nty-chars", "paused", "3 of 10 files"}},
      {37, {"AAAA", "nam\u2026hars", "paused", "3 of 10 files"}},
      {36, {"AAAA", "name-of\u2026ty-chars", "paused", "3/10"}},
      {28, {"AAAA", "nam\u2026hars", "paused", "3/10"}},
      {27, {"AAAA", "name-of\u2026y-chars", "", "3/10"}},
      {19, {"AAAA", "name-o\u2026-chars", "", ""}},
      {13, {"AAAA", "", "", ""}},
      {2, {"AAAA", "", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Room);
    EXPECT_EQ(FitLineParts(parts, order, c.Room), c.Texts);
  }
}

// A datagram socket keeps the boundary of every write(), so each packet
// read back is exactly one write of the report.
class TPacketScreen {
 public:
  TPacketScreen() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, FEnds), 0);
    Out = fdopen(FEnds[0], "w");
  }
  ~TPacketScreen() {
    if (Out) std::fclose(Out);
    close(FEnds[1]);
  }
  std::vector<std::string> Writes() {
    std::vector<std::string> writes;
    char buffer[65536];
    for (ssize_t got; (got = recv(FEnds[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
      writes.emplace_back(buffer, static_cast<size_t>(got));
    return writes;
  }
  std::FILE* Out = nullptr;

 private:
  int FEnds[2] = {-1, -1};
};

TProgress At(int32_t currentMs) { return {25, 25, currentMs, 10000, 50000, 1.0}; }

TEST(CliReportTest, ATerminalRedrawIsOneWrite) {
  TPacketScreen screen;
  {
    auto report = MakeReport(TOutputMode::Terminal, screen.Out);
    const TFileRef a{0, "/in/a.avi"}, b{1, "/in/b.avi"};
    report->Progress(a, At(1000));  // the first draw
    report->Progress(b, At(2000));  // within the redraw interval: kept for the tick
    report->Tick();
    TFileRef done = a;
    done.Output = "/out/a.mp4";
    report->Finished(done, TResult::Done, "");
    const std::vector<std::string> writes = screen.Writes();
    ASSERT_EQ(writes.size(), 3u) << testing::PrintToString(writes);
    EXPECT_NE(writes[0].find("a.avi"), std::string::npos);
    // The tick: the one bar erased and both drawn again, in one piece.
    EXPECT_TRUE(writes[1].starts_with("\x1b[1F\x1b[J")) << writes[1];
    EXPECT_NE(writes[1].find(" 10%  a.avi"), std::string::npos) << writes[1];
    EXPECT_NE(writes[1].find(" 20%  b.avi"), std::string::npos) << writes[1];
    // A finished file: both bars erased, its line, the other bar again.
    EXPECT_TRUE(writes[2].starts_with("\x1b[2F\x1b[JDone  /in/a.avi -> /out/a.mp4\n")) << writes[2];
    EXPECT_NE(writes[2].find(" 20%  b.avi"), std::string::npos) << writes[2];
    EXPECT_EQ(writes[2].find("a.avi  "), std::string::npos) << writes[2];
  }
}

// Plain lines with and without --quiet: quiet keeps only what went wrong
// and the summary.
TEST(CliReportTest, QuietKeepsFailuresWarningsErrorsAndTheSummary) {
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
      auto report = MakeReport(TOutputMode::Plain, out, quiet);
      TFileRef good{0, "good.avi", "good.mp4"}, bad{1, "bad.avi"};
      report->Start({"1.0", 2, "MP4", "out", 1});
      report->Progress(good, At(5000));
      report->Finished(good, TResult::Done, "");
      report->Finished(bad, TResult::Fail, "bad.avi: Invalid data found when processing input");
      report->Summary({2, 1, 1, 0, 0, 1});
    }
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    std::fclose(out);
    const std::string failLine =
        "Fail  bad.avi: The libraries cannot read this file as a media file. (Invalid data found when processing "
        "input)\n";
    const std::string summary = "2 files: 1 done, 1 failed, 0 stopped\n";
    if (quiet)
      EXPECT_EQ(text, failLine + summary);
    else
      EXPECT_EQ(text,
                "good.avi:  50%  frame 25  25 fps  48.8 KiB  elapsed 00:00:01  remaining 00:00:01\n"
                "Done  good.avi -> good.mp4\n" +
                    failLine + summary);
  }
}

// The log file gets every report at its own level, whatever the screen
// shows, each line stamped.
TEST(CliReportTest, TheLogFileGetsTheRunAtItsLevel) {
  fixtures::TTempFolder folder;
  const std::string path = folder.File("run.log");
  TBatchLog log;
  std::string error;
  ASSERT_TRUE(log.Open(path, llInfo, error)) << error;
  std::FILE* screen = std::tmpfile();
  {
    auto report = WithLogFile(MakeReport(TOutputMode::Plain, screen, true), log);
    const TFileRef clip{0, "clip.avi", "out/clip.mp4"};
    report->Start({"1.2.3", 1, "MP4", "out", 2});
    report->Log(&clip, llInfo, "Stream #0:0 -> #0:0");
    report->Log(&clip, llDebug, "a debugging line");
    report->Warning(clip, "The option \"foo=1\" was not used: no option has that name");
    report->Finished(clip, TResult::Done, "");
    report->Finished({1, "bad.avi"}, TResult::Fail, "Error while parsing header");
    report->Summary({2, 1, 1, 0, 0, 1});
  }
  std::fclose(screen);
  log.Close();
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} .*)");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, stamp)) << line;
  const std::vector<std::string> expected = {
      "note kestrova-cli 1.2.3: 1 file, profile \"MP4\", output folder out, 2 jobs",
      "info [clip.avi] Stream #0:0 -> #0:0",
      "warning [clip.avi] Warning: The option \"foo=1\" was not used: no option has that name",
      "note [clip.avi] Done -> out/clip.mp4",
      "failure [bad.avi] Fail: Error while parsing header",
      "note 2 files: 1 done, 1 failed, 0 stopped, exit status 1",
  };
  ASSERT_EQ(lines.size(), expected.size()) << testing::PrintToString(lines);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(24), expected[i]);
}

// The whole batch's line under the bars: its fullest wording that fits the
// terminal, and "paused" while Ctrl-Z holds it.
TEST(CliReportTest, TheBatchLineFitsAndSaysPaused) {
  TBatchFigures figures{.DoneSeconds = 70, .TotalSeconds = 200, .ConvertedSeconds = 70, .Elapsed = 35};
  const struct {
    size_t Columns;
    const char* Line;
  } cases[] = {{120, "Batch 00:01:10 of 00:03:20, 35%, 00:01:05 left"},
               {40, "Batch 35%, 00:01:05 left"},
               {20, "35%, 01:05 left"},
               {10, "35%, 01:0"}};
  for (const auto& c : cases) EXPECT_EQ(BatchProgressLine(figures, c.Columns), c.Line) << c.Columns;
  figures.Paused = true;
  EXPECT_EQ(BatchProgressLine(figures, 120), "Batch 00:01:10 of 00:03:20, 35%, paused");
  EXPECT_EQ(BatchProgressLine(figures, 20), "Batch 35%, paused");
  EXPECT_EQ(BatchProgressLine(figures, 15), "35%, paused");
  EXPECT_EQ(BatchProgressLine(TBatchFigures{.Paused = true}, 80), "Batch paused");
  EXPECT_EQ(BatchProgressLine(TBatchFigures{}, 80), "");
}

}  // namespace
