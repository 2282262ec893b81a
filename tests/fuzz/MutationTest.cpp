// Damaged copies of clean clips, made from fixed seeds, each through the
// probe and a whole conversion in a child process of its own: the process
// must survive, every conversion must end done or failed with a message, a
// failure must leave no output and a finished output must hold something.
// Every case runs, and all broken promises are reported together.
//
// KESTROVA_MUTATION_KEEP=FOLDER copies the inputs of the failing cases there;
// KESTROVA_MUTATION_CASE=clip.avi:17 runs that one case only;
// KESTROVA_MUTATION_CASES=N damages each clip N times instead of 40 (a
// longer hunt; the first 40 cases stay the same).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

#include "ChildProcess.h"
#include "ConversionCase.h"
#include "Fixtures.h"
#include "Mutator.h"
#include "SeedClips.h"

namespace {

using namespace std::chrono_literals;
using namespace fuzzing;

constexpr int kCasesPerClip = 40;

int CasesPerClip() {
  const char* text = std::getenv("KESTROVA_MUTATION_CASES");
  const int count = text ? std::atoi(text) : 0;
  return count > 0 ? count : kCasesPerClip;
}
// A tiny clip converts in well under a second; a case still running after
// this long has hung.
constexpr auto kCaseDeadline = 20s;

std::string LastLine(const std::string& path) {
  std::string text = ReadAll(path);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const size_t at = text.rfind('\n');
  return at == std::string::npos ? text : text.substr(at + 1);
}

// ---- One case in a child process ------------------------------------------------

// Runs the probe and the conversion in a fork; Out is the child's report:
// its summary (which may run over lines), a NUL, then one fault a line. The child's library lines go to
// ErrorFile, so that the last words of a crash can be shown.
fixtures::TChildEnd RunCase(const std::string& input, const std::string& output, const std::string& errorFile) {
  const auto job = [&]() -> std::string {
    try {
      TConverterComponent component;
      component.SetCodecThreads(1);  // the same run every time
      component.SetLogLevel(llError);
      component.OnLog = [](int, TLogLevel, const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
      if (!component.LoadLibraries("", true)) throw std::runtime_error(component.LastError());
      const fuzzing::TCaseOutcome outcome = fuzzing::ProbeAndConvert(component, input, output, true, 15s);
      std::string report = outcome.Summary() + '\0';
      for (const std::string& fault : outcome.Faults) report += fault + "\n";
      return report;
    } catch (const std::exception& e) {
      return std::string("no summary") + '\0' + "exception: " + e.what() + "\n";
    }
  };
  return fixtures::TChildProcess(job, {.Err = fixtures::TStream::ToFile(errorFile)}).Finish(kCaseDeadline);
}

// "probe ok, done", "probe refused, set-up refused"... from a case's summary.
std::string OutcomeKind(const std::string& summary) {
  std::string kind = summary.starts_with("probe ok") ? "probe ok, " : "probe refused, ";
  if (summary.ends_with("; done")) return kind + "done";
  return kind + (summary.find("; set-up: ") != std::string::npos ? "set-up refused" : "conversion failed");
}

std::string Extension(const std::string& path) { return std::filesystem::path(path).extension().string(); }

TEST(MutationTest, DamagedFilesEndWithADefiniteResultAndKeepTheProcessAlive) {
  {
    // Loaded once here, inherited by every child.
    TConverterComponent loader;
    ASSERT_TRUE(loader.LoadLibraries("", true)) << loader.LastError();
  }
  fixtures::TTempFolder folder;
  const std::vector<std::string> clips = fuzzing::MakeSeedClips(folder.Path());
  const char* keep = std::getenv("KESTROVA_MUTATION_KEEP");
  const char* only = std::getenv("KESTROVA_MUTATION_CASE");
  const int casesPerClip = CasesPerClip();

  std::vector<std::string> failures;
  std::map<std::string, int> outcomes;  // summary kind -> cases, for the record
  int cases = 0;
  const auto started = std::chrono::steady_clock::now();
  for (uint32_t c = 0; c < clips.size(); ++c) {
    const std::string clean = ReadAll(clips[c]);
    const std::string clipName = std::filesystem::path(clips[c]).filename().string();
    ASSERT_GT(clean.size(), 600u) << clipName;
    // Case "clean" is the clip itself: it must convert, or its damaged copies
    // would prove nothing.
    for (int i = -1; i < casesPerClip; ++i) {
      const std::string name = clipName + ":" + (i < 0 ? std::string("clean") : std::to_string(i));
      if (only && name != only) continue;
      TMutation mutation{"no damage", clean};
      if (i >= 0) mutation = TMutator(c, uint32_t(i)).Apply(TKind(i % KindCount), clean);
      const std::string stem = folder.File("case-" + std::to_string(c) + "-" + std::to_string(i));
      const std::string input = stem + Extension(clips[c]);
      const std::string output = stem + "-out.mp4";
      const std::string errors = stem + ".err";
      WriteAll(input, mutation.Bytes);
      const fixtures::TChildEnd end = RunCase(input, output, errors);
      ++cases;

      const std::string& report = end.Out;
      const size_t split = report.find('\0');
      const std::string summary = report.substr(0, std::min(split, report.find('\n')));
      const std::string faults = split == std::string::npos ? "" : report.substr(split + 1);
      std::string problem;
      if (i < 0 && summary != "probe ok; done") problem = "the clean clip did not convert: " + summary + "\n";
      if (end.TimedOut)
        problem = "no end within " + std::to_string(kCaseDeadline.count()) + " s, killed";
      else if (end.Signal())
        problem = std::string("died of ") + sigabbrev_np(end.Signal()) + ", last words: " + LastLine(errors);
      else if (!end.ExitedCleanly() || split == std::string::npos)
        problem += "ended without a whole report, " + end.Describe();
      else
        problem += faults;
      if (!problem.empty()) {
        while (!problem.empty() && problem.back() == '\n') problem.pop_back();
        for (char& ch : problem) ch = ch == '\n' ? ';' : ch;
        std::string line = name + " (" + mutation.Description + "): " + problem;
        if (!summary.empty() && (end.Signal() || end.TimedOut)) line += " [before: " + summary + "]";
        if (end.Signal() || end.TimedOut) {
          std::error_code missing;
          const auto size = std::filesystem::file_size(output, missing);
          line += missing ? " [no output]" : " [output left, " + std::to_string(size) + " bytes]";
        }
        failures.push_back(line);
        if (keep) {
          std::filesystem::create_directories(keep);
          const std::string kept = clipName + "-" + name.substr(name.find(':') + 1) + Extension(input);
          std::filesystem::copy_file(input, std::string(keep) + "/" + kept,
                                     std::filesystem::copy_options::overwrite_existing);
        }
      } else {
        ++outcomes[OutcomeKind(summary)];
      }
      std::error_code ignored;
      for (const std::string& file : {input, output, errors}) std::filesystem::remove(file, ignored);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << cases << " files (the clean clips and their damaged copies) in " << seconds
            << " s; cases that kept every promise:\n";
  for (const auto& [kind, count] : outcomes) std::cout << "  " << count << "  " << kind << "\n";
  ASSERT_GT(cases, 0) << "no case matched KESTROVA_MUTATION_CASE";
  std::string list;
  for (const std::string& failure : failures) list += "  " + failure + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << cases << " files broke a promise:\n" << list;
}

}  // namespace
