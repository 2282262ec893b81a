// README's recipe for a large batch, exactly as README shows it, run with
// GNU parallel on this machine: every output plays, the job log tells each
// file's exit code, and running it again converts nothing twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <tuple>

#include "CliRunner.h"
#include "Fixtures.h"
#include "FolderContents.h"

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

// Interrupted with Ctrl-C half-way and run again, the recipe converts
// exactly the files that were not finished: the finished ones are skipped
// and left as they were, the ones cut short and those never begun are
// converted whole, and nothing half-written stays behind.
TEST(ParallelRecipeTest, AnInterruptedBatchRunAgainConvertsExactlyWhatWasNotFinished) {
  if (!OnPath("parallel")) GTEST_SKIP() << "GNU parallel is not installed (scripts/common.sh installs it)";
  const std::string recipe = ReadmeRecipe();
  ASSERT_NE(recipe.find("parallel "), std::string::npos) << "no recipe in README.md";

  fixtures::TTempFolder in, out;
  std::vector<std::string> inputs;
  for (const auto& [name, seconds, width] :
       {std::tuple{"a.avi", 1.0, 160}, std::tuple{"b.avi", 1.0, 160}, std::tuple{"long1.avi", 12.0, 640},
        std::tuple{"long2.avi", 12.0, 640}, std::tuple{"c.avi", 1.0, 160}}) {
    fixtures::TClipSpec spec;
    spec.FileName = name;
    spec.DurationSeconds = seconds;
    spec.Width = width;
    spec.Height = width * 3 / 4;
    inputs.push_back(fixtures::MakeClip(in.Path(), spec));
  }
  const std::string list = in.File("files.txt");
  {
    std::ofstream files(list);
    for (const std::string& input : inputs) files << input << "\n";
  }
  const auto output = [&out](const std::string& input) { return out.File(fs::path(input).stem().string() + ".mp4"); };
  const std::string cliFolder = fs::path(KESTROVA_CLI).parent_path();
  const std::vector<std::string> run{
      "env", "OUT=" + out.Path(), "LIST=" + list, "PATH=" + cliFolder + ":" + std::getenv("PATH"), "bash", "-c",
      recipe};

  // Ctrl-C once the short files are done and a long one is under way.
  const int interrupted = RunInterrupted(run, in.Path(), [&] {
    if (!fs::exists(output(inputs[0])) || !fs::exists(output(inputs[1]))) return false;
    for (const std::string& name : fixtures::FolderNames(out.Path()))
      if (std::error_code gone; name.starts_with(".long") && fs::file_size(out.File(name), gone) > 0 && !gone)
        return true;
    return false;
  });
  ASSERT_GE(interrupted, 0) << "the batch ended before it could be interrupted";
  std::map<std::string, fs::file_time_type> finished;
  for (const std::string& input : inputs)
    if (fs::exists(output(input))) finished[input] = fs::last_write_time(output(input));
  ASSERT_GE(finished.size(), 2u);
  ASSERT_LT(finished.size(), inputs.size()) << "nothing was left to resume";

  const TCliRun again = RunProgram("env", std::vector<std::string>(run.begin() + 1, run.end()), {}, in.Path(), 240);
  EXPECT_EQ(again.Status, 0) << again.Out << again.Err;
  size_t skipped = 0;
  for (size_t at = 0; (at = again.Out.find("1 file: 0 done, 0 failed, 1 skipped", at)) != std::string::npos; ++at)
    ++skipped;
  EXPECT_EQ(skipped, finished.size()) << again.Out;
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    if (finished.count(input)) {
      EXPECT_EQ(fs::last_write_time(output(input)), finished[input]) << "converted again";
      continue;
    }
    const fixtures::TMediaReport report = fixtures::InspectMedia(output(input));
    ASSERT_TRUE(report.Opened) << report.Error;
    EXPECT_NEAR(report.DurationSeconds, fs::path(input).stem().string().starts_with("long") ? 12.0 : 1.0, 0.3);
  }
  // The outputs, the job log and the files stopped half-way (kept, named as
  // such); no partial file of the interrupted run.
  for (const std::string& name : fixtures::FolderNames(out.Path())) {
    const bool final = std::any_of(inputs.begin(), inputs.end(),
                                   [&](const std::string& input) { return out.File(name) == output(input); });
    EXPECT_TRUE(final || name == "convert.joblog" || name.find(" (stopped at ") != std::string::npos) << name;
  }
}

}  // namespace
