// README's recipe for a large batch, exactly as README shows it, run with
// GNU parallel on this machine: every output plays, the job log tells each
// file's exit code, and running it again converts nothing twice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "CliRunner.h"
#include "Fixtures.h"

namespace fs = std::filesystem;

namespace {

// The shell block after README's "batch recipe" mark.
std::string ReadmeRecipe() {
  std::ifstream readme(std::string(KESTROVA_SOURCE_DIR) + "/README.md");
  const std::string text((std::istreambuf_iterator<char>(readme)), {});
  const size_t mark = text.find("<!-- batch recipe -->");
  const size_t start = text.find("```sh\n", mark);
  const size_t end = text.find("```\n", start + 6);
  if (mark == std::string::npos || start == std::string::npos || end == std::string::npos) return {};
  return text.substr(start + 6, end - start - 6);
}

// The job log's exit value of each file (the command's last word).
std::map<std::string, int> JobExits(const std::string& path) {
  std::map<std::string, int> exits;
  for (const TJobLogLine& job : ReadJobLog(path)) {
    EXPECT_EQ(job.Signal, 0) << job.Command;
    exits[job.Command.substr(job.Command.rfind(' ') + 1)] = job.Exit;
  }
  return exits;
}

TEST(ParallelRecipeTest, ConvertsEveryFileOnceAndLogsEachJob) {
  if (!OnPath("parallel")) GTEST_SKIP() << "GNU parallel is not installed (scripts/common.sh installs it)";
  const std::string recipe = ReadmeRecipe();
  ASSERT_NE(recipe.find("parallel "), std::string::npos) << "no recipe in README.md";

  fixtures::TTempFolder in, out;
  std::vector<std::string> inputs;
  for (const char* name : {"a.avi", "b.mp4", "c.mkv", "d.mov"}) {
    fixtures::TClipSpec spec;
    spec.FileName = name;
    spec.DurationSeconds = 1.0;
    inputs.push_back(fixtures::MakeClip(in.Path(), spec));
  }
  const std::string bad = fixtures::MakeTextFile(in.Path(), "bad.avi");
  const std::string list = in.File("files.txt");
  {
    std::ofstream files(list);
    for (const std::string& input : inputs) files << input << "\n";
    files << bad << "\n";
  }
  const std::string joblog = out.File("convert.joblog");
  const std::string cliFolder = fs::path(KESTROVA_CLI).parent_path();
  const std::vector<std::string> run{
      "OUT=" + out.Path(), "LIST=" + list, "PATH=" + cliFolder + ":" + std::getenv("PATH"), "bash", "-c", recipe};

  const TCliRun first = RunProgram("env", run, {}, in.Path(), 240);
  EXPECT_EQ(first.Status, 1) << "parallel counts the failed jobs\n" << first.Out << first.Err;
  std::map<std::string, int> expected;
  for (const std::string& input : inputs) expected[input] = 0;
  expected[bad] = 1;
  EXPECT_EQ(JobExits(joblog), expected);
  std::map<std::string, fs::file_time_type> written;
  for (const std::string& input : inputs) {
    const std::string output = out.File(fs::path(input).stem().string() + ".mp4");
    const fixtures::TMediaReport report = fixtures::InspectMedia(output);
    ASSERT_TRUE(report.Opened) << output << ": " << report.Error;
    ASSERT_NE(report.Video(), nullptr);
    EXPECT_GT(report.Video()->DecodedFrames, 0);
    EXPECT_EQ(report.Video()->DecodeErrors, 0);
    EXPECT_NEAR(report.DurationSeconds, 1.0, 0.3) << output;
    written[output] = fs::last_write_time(output);
  }
  // The outputs and the job log, nothing half-written beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.Path()), fs::directory_iterator()), 5);

  // Again: every converted file is skipped, the bad one fails again.
  const TCliRun second = RunProgram("env", run, {}, in.Path(), 240);
  EXPECT_EQ(second.Status, 1) << second.Out << second.Err;
  EXPECT_EQ(JobExits(joblog), expected);
  size_t skipped = 0;
  for (size_t at = 0; (at = second.Out.find("1 file: 0 done, 0 failed, 1 skipped", at)) != std::string::npos; ++at)
    ++skipped;
  EXPECT_EQ(skipped, inputs.size()) << second.Out;
  for (const auto& [output, time] : written) EXPECT_EQ(fs::last_write_time(output), time) << output;
  EXPECT_EQ(std::distance(fs::directory_iterator(out.Path()), fs::directory_iterator()), 5);
}

}  // namespace
