// The command line's manners, as a user or a script meets them: --help and
// -V, the program's name before each of its errors, standard output that
// cannot be written, an empty file list, and progress lines on a narrow
// terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "CliFolderTest.h"
#include "CliRunner.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t ScreenColumns(const std::string& text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

enum class TBrokenOutput { FullDisk, ClosedPipe };

// kestrova-cli with standard output on /dev/full, or on a pipe whose reading
// end was closed before the program started (every write fails with EPIPE);
// standard error is read back.
TCliRun RunWithBrokenOutput(const std::vector<std::string>& args, TBrokenOutput broken) {
  int out[2] = {-1, -1};
  if (broken == TBrokenOutput::FullDisk)
    out[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
  else if (pipe2(out, O_CLOEXEC) == 0)
    close(out[0]);
  if (out[1] < 0) {
    ADD_FAILURE() << "no output for the program: " << std::strerror(errno);
    return {};
  }
  TCliRun run = RunCliWithOutputOn(out[1], args, 120);
  close(out[1]);
  return run;
}

class CliConventionsTest : public TCliFolderTest {
 protected:
  std::vector<std::string> OutputNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out.Path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(CliHelpTest, HelpFitsEightyColumnsAndEndsWithTheExitStatuses) {
  const TCliRun run = RunCli({"--help"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  for (const std::string& line : Lines(run.Out)) EXPECT_LE(ScreenColumns(line), 80u) << line;
  // Placeholders only: no parser types, ranges, defaults or option links.
  for (const char* noise : {"{", "TEXT", "INT", "Excludes", "Needs", "=1", "=."})
    EXPECT_EQ(run.Out.find(noise), std::string::npos) << noise << " in\n" << run.Out;
  for (const char* shown : {"\n  FILE...  ", "\n  -V,--version  ", "\n  --no-verify  ", "\n  -j,--jobs N  ",
                            "\n  --deinterlace auto|on|off  ", "\n  --files-from LIST  "})
    EXPECT_NE(run.Out.find(shown), std::string::npos) << shown << " not in\n" << run.Out;
  const size_t statuses = run.Out.find("\nExit status:\n");
  ASSERT_NE(statuses, std::string::npos) << run.Out;
  const std::string end = run.Out.substr(statuses);
  for (const char* status : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "129", "130", "141", "143"})
    EXPECT_NE(end.find(status), std::string::npos) << status << " not in\n" << end;
  EXPECT_TRUE(run.Out.ends_with("man kestrova-cli\n")) << run.Out;
}

TEST(CliHelpTest, VersionAnswersToVAndVersion) {
  const TCliRun shortName = RunCli({"-V"}), longName = RunCli({"--version"});
  EXPECT_EQ(shortName.Status, 0) << shortName.Err;
  EXPECT_TRUE(std::regex_match(shortName.Out, std::regex("kestrova-cli [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << shortName.Out;
  EXPECT_EQ(longName.Status, 0);
  EXPECT_EQ(longName.Out, shortName.Out);
}

// The parser's refusals and the program's own read alike: its name first,
// then where help is.
TEST_F(CliConventionsTest, EveryErrorStartsWithTheProgramsName) {
  const std::string clip = Clip("clip.avi");
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"-p"},
      {"--jobs", "0", clip},
      {"--deinterlace", "sideways", clip},
      {"--hdr", "bright", clip},
      {"--list-profiles", "--probe"},
      {"--list-settings"},
      {"-p", "iPod", clip},
      {"-p", kMp4Profile, "-o", out.File("gone"), clip},
      {"-p", kMp4Profile, "--files-from", in.File("no-list.txt")},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const TCliRun run = RunCli(args);
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Out, "");
    const std::vector<std::string> lines = Lines(run.Err);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with("kestrova-cli: ")) << run.Err;
    for (const std::string& line : lines)
      EXPECT_TRUE(line.starts_with("kestrova-cli: ") || line == "Run with --help for more information.") << line;
  }
}

// Output nobody can read is the environment's fault: the run stops before
// it wastes work, says why, and exits 3 so that a scheduler retries
// elsewhere. Nothing half-written is left.
TEST_F(CliConventionsTest, StandardOutputThatCannotBeWrittenIsAnEnvironmentFault) {
  const std::string clip = Clip("clip.avi");
  const struct {
    std::vector<std::string> Args;
    bool Converts;  // whether the run may get to convert (its first line comes late)
  } cases[] = {
      {{"--list-profiles"}, false},       {{"--help"}, false}, {{"-V"}, false}, {{"--probe", clip}, false},
      {Convert({"--json", clip}), false},  // the start event fails: no file begins
      {Convert({clip, clip}), true},       // the first progress line fails
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    const TCliRun run = RunWithBrokenOutput(c.Args, TBrokenOutput::FullDisk);
    EXPECT_EQ(run.Status, 3) << run.Err;
    EXPECT_NE(run.Err.find("kestrova-cli: Cannot write to standard output: No space left on device\n"),
              std::string::npos)
        << run.Err;
    for (const std::string& name : OutputNames()) {
      EXPECT_TRUE(c.Converts) << name;
      EXPECT_EQ(name.find("kestrova-partial"), std::string::npos) << name;
    }
  }
}

// A reader that went away (`| head`) ends the run as SIGPIPE would have,
// without a word, once the running files are finalised.
TEST_F(CliConventionsTest, AClosedPipeEndsTheRunQuietly) {
  const std::string a = Clip("a.avi"), b = Clip("b.avi");
  const TCliRun listing = RunWithBrokenOutput({"--list-profiles"}, TBrokenOutput::ClosedPipe);
  EXPECT_EQ(listing.Status, 141);
  EXPECT_EQ(listing.Err, "");

  const TCliRun json = RunWithBrokenOutput(Convert({"--json", a, b}), TBrokenOutput::ClosedPipe);
  EXPECT_EQ(json.Status, 141);
  EXPECT_EQ(json.Err, "");
  EXPECT_TRUE(OutputNames().empty()) << testing::PrintToString(OutputNames());

  // --quiet writes only the summary, after both files are converted.
  const TCliRun quiet = RunWithBrokenOutput(Convert({"--quiet", a, b}), TBrokenOutput::ClosedPipe);
  EXPECT_EQ(quiet.Status, 141);
  EXPECT_EQ(quiet.Err, "");
  EXPECT_EQ(OutputNames(), (std::vector<std::string>{"a.mp4", "b.mp4"}));
  const fixtures::TMediaReport report = fixtures::InspectMedia(out.File("b.mp4"));
  EXPECT_TRUE(report.Opened) << report.Error;
}

// A list that names nothing (a search that found nothing) is an empty batch,
// not a mistake.
TEST_F(CliConventionsTest, AnEmptyFileListIsAnEmptyBatch) {
  const std::string empty = in.File("empty.txt"), blank = in.File("blank.txt");
  std::ofstream(empty).flush();
  std::ofstream(blank) << "\r\n  \r\n\n";
  const std::string summary = "0 files: 0 done, 0 failed, 0 stopped\n";
  const struct {
    std::vector<std::string> Args;
    std::string Input;
    std::string Out;  // empty: JSON, checked by its events
  } cases[] = {
      {Convert({"--files-from", empty}), "", summary},
      {Convert({"--files-from", blank}), "", summary},
      {Convert({"--files-from", "-"}), "", summary},
      {Convert({"--json", "--files-from", blank}), "", ""},
      {{"--probe", "--files-from", empty}, "", "Video File Name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    const TCliRun run = RunProgram(KESTROVA_CLI, c.Args, c.Input);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    if (c.Out.empty()) {
      const auto events = run.Events();
      ASSERT_EQ(events.size(), 2u) << run.Out;
      EXPECT_EQ(events[0]["event"], "start");
      EXPECT_EQ(events[0]["files"], 0);
      EXPECT_EQ(events[1]["event"], "summary");
      EXPECT_EQ(events[1]["files"], 0);
      EXPECT_EQ(events[1]["exit_code"], 0);
    } else {
      EXPECT_TRUE(run.Out.starts_with(c.Out) && Lines(run.Out).size() == 1) << run.Out;
    }
  }
  EXPECT_TRUE(OutputNames().empty());
}

// On an 80-column terminal a long file name gives way: every bar line fits
// and still shows the percentage and both times.
TEST_F(CliConventionsTest, ProgressLinesFitAnEightyColumnTerminal) {
  const std::string clip = Clip("a-holiday-film-with-a-rather-long-name-recorded-0001.avi", 2.0);
  const TCliRun run = RunCliOnTerminal(Convert({clip}), 180, 80);
  ASSERT_EQ(run.Status, 0) << run.Out;
  const std::regex bar(R"(.*\d+%  a-\S*…\S*\.avi  .*elapsed \d\d:\d\d:\d\d  remaining (\d\d:\d\d:\d\d|--:--:--))");
  const std::regex escapes("\x1b\\[[0-9]*[A-Za-z]");
  int bars = 0;
  for (std::string line : Lines(run.Out)) {
    line = std::regex_replace(line, escapes, "");
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    if (line.find("remaining") == std::string::npos) continue;
    ++bars;
    EXPECT_LE(ScreenColumns(line), 79u) << line;
    EXPECT_TRUE(std::regex_match(line, bar)) << line;
  }
  EXPECT_GT(bars, 0) << run.Out;
}

}  // namespace
