// The command line's outputs at the end of a run: signals finalise them
// (never in place of an existing file), a killed run leaves only a partial
// file that says what it is, a full disk or a removed folder fails the file
// and leaves nothing, and each "done" says what its check found.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "CliRunner.h"
#include "Damage.h"
#include "Fixtures.h"
#include "FolderContents.h"

namespace fs = std::filesystem;

namespace {

const std::string kMp4Profile = "MP4 - MPEG4 Video (*.mp4)";

using fixtures::FileBytes;
using fixtures::FolderNames;

class CliOutputTest : public testing::Test {
 protected:
  std::string Clip(const std::string& name, double seconds, int width = 320, int height = 240) {
    fixtures::TClipSpec spec;
    spec.FileName = name;
    spec.DurationSeconds = seconds;
    spec.Width = width;
    spec.Height = height;
    return fixtures::MakeClip(in.Path(), spec);
  }

  // Runs the command line on Files and calls Action (once) with the
  // program's id when a progress event passes Milliseconds.
  TCliRun RunActing(std::vector<std::string> args, int milliseconds, const std::function<void(pid_t)>& action) {
    acted = false;
    return RunCli(args, [this, milliseconds, action](const std::string& line, pid_t program) {
      const auto event = nlohmann::json::parse(line, nullptr, false);
      if (!acted && event.is_object() && event["event"] == "progress" && event["time_ms"].get<int>() > milliseconds) {
        acted = true;
        action(program);
      }
    });
  }

  fixtures::TTempFolder in, out;
  std::atomic<bool> acted = false;
};

// Every stopping signal finalises the running file into a playable one,
// named as stopped; an existing file of its name stays as it was, even with
// --overwrite. SIGKILL gives no chance to finalise: only the hidden partial
// file is left, which the next run into the folder removes.
TEST_F(CliOutputTest, SignalsNeverLeaveABrokenFileUnderAFinalName) {
  const std::string clip = Clip("long.avi", 30.0, 640, 480);
  struct TCase {
    int Signal;
    bool Existing;  // an earlier complete output is there, --overwrite is on
    bool Stopped;   // a stopped output is kept and reported
  };
  const std::vector<TCase> cases = {
      {SIGINT, true, true},
      {SIGHUP, false, true},
      {SIGTERM, false, true},
      {SIGKILL, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(strsignal(c.Signal));
    fs::remove_all(out.Path());
    fs::create_directory(out.Path());
    if (c.Existing) std::ofstream(out.File("long.mp4")) << "an earlier complete output";
    std::vector<std::string> args = {"-p", kMp4Profile, "-o", out.Path(), "--codec-threads", "1", "--json", clip};
    if (c.Existing) args.insert(args.begin(), "--overwrite");
    const TCliRun run = RunActing(args, 2000, [&c](pid_t program) { kill(program, c.Signal); });
    ASSERT_TRUE(acted) << run.Out << run.Err;
    EXPECT_EQ(run.Status, 128 + c.Signal) << run.Err;
    const std::string stopped = fixtures::StoppedFileName(out.Path(), "long");
    std::set<std::string> files{c.Stopped ? stopped : ".long.kestrova-partial.mp4"};
    if (c.Existing) files.insert("long.mp4");
    EXPECT_EQ(FolderNames(out.Path()), files);
    if (c.Existing) {
      EXPECT_EQ(FileBytes(out.File("long.mp4")), "an earlier complete output");
    }
    if (!c.Stopped) {
      // The next run into the folder takes the killed run's leftover away.
      const TCliRun next = RunCli({"-p", kMp4Profile, "-o", out.Path(), "--json", Clip("short.avi", 0.5)});
      EXPECT_EQ(next.Status, 0) << next.Err;
      EXPECT_EQ(FolderNames(out.Path()), std::set<std::string>{"short.mp4"});
      EXPECT_NE(next.Out.find("Removed '" + out.File(".long.kestrova-partial.mp4") +
                              "', the unfinished output of an earlier run"),
                std::string::npos)
          << next.Out;
      continue;
    }
    const auto done = run.Done();
    ASSERT_EQ(done.size(), 1u) << run.Out;
    EXPECT_EQ(done[0]["result"], "Abort");
    ASSERT_FALSE(stopped.empty());
    EXPECT_EQ(done[0]["output"], out.File(stopped));
    const fixtures::TMediaReport report = fixtures::InspectMedia(out.File(stopped));
    ASSERT_TRUE(report.Opened) << report.Error;
    EXPECT_GT(report.DurationSeconds, 1.0);
    EXPECT_LT(report.DurationSeconds, 25.0);
    EXPECT_EQ(report.Video()->DecodeErrors, 0);
  }
}

TEST_F(CliOutputTest, DoneTellsWhatItsCheckFoundUnlessTheCheckIsOff) {
  const std::string clip = Clip("clip.avi", 2.0);
  for (const bool verify : {true, false}) {
    SCOPED_TRACE(verify);
    std::vector<std::string> args = {"-p", kMp4Profile, "-o", out.Path(), "--overwrite", "--json", clip};
    if (!verify) args.insert(args.begin(), "--no-verify");
    const TCliRun run = RunCli(args);
    EXPECT_EQ(run.Status, 0) << run.Err;
    const auto done = run.Done();
    ASSERT_EQ(done.size(), 1u) << run.Out;
    EXPECT_EQ(done[0]["result"], "Done");
    EXPECT_EQ(done[0]["output"], out.File("clip.mp4"));
    EXPECT_EQ(FolderNames(out.Path()), std::set<std::string>{"clip.mp4"});
    if (!verify) {
      EXPECT_TRUE(done[0]["verified"].is_null()) << done[0];
      continue;
    }
    const auto& verified = done[0]["verified"];
    ASSERT_TRUE(verified.is_object()) << done[0];
    EXPECT_EQ(verified["streams"], nlohmann::json::parse(R"([{"type":"video","codec":"mpeg4"},
                                                               {"type":"audio","codec":"aac"}])"));
    EXPECT_NEAR(verified["duration"].get<double>(), 2.0, 0.1);
  }
}

// A file too large for its limit (a file-size limit the program inherits)
// and an output folder removed during the run fail the file, and no file is
// left behind. The folder gone is the machine's fault: exit 3.
TEST_F(CliOutputTest, AnOutputThatCannotBeFinishedFailsAndLeavesNothing) {
  // Long enough that a loaded machine still reads the first progress line
  // well before the conversion ends.
  const std::string clip = Clip("long.avi", 30.0);
  struct TCase {
    const char* Name;
    bool FullDisk;
    bool Verify;
    std::string Message;  // in the failure's message
    int Status;
  };
  const std::vector<TCase> cases = {
      {"file too large", true, true, "File too large", 1},
      // Without the check the failed write itself is caught.
      {"file too large, unchecked", true, false, "Could not write '" + out.File("long.mp4") + "': File too large", 1},
      {"folder removed", false, true, "is gone: No such file or directory", 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(out.Path());
    fs::create_directory(out.Path());
    std::vector<std::string> args = {"-p", kMp4Profile, "-o", out.Path(), "--json", clip};
    if (!c.Verify) args.insert(args.begin(), "--no-verify");
    TCliRun run;
    if (c.FullDisk) {
      rlimit saved{};
      getrlimit(RLIMIT_FSIZE, &saved);
      rlimit limit = saved;
      limit.rlim_cur = 64 * 1024;
      // Ignored, the signal lets the write fail with its error; the child
      // inherits both the limit and the ignored signal.
      const auto handler = signal(SIGXFSZ, SIG_IGN);
      setrlimit(RLIMIT_FSIZE, &limit);
      run = RunCli(args);
      setrlimit(RLIMIT_FSIZE, &saved);
      signal(SIGXFSZ, handler);
    } else {
      run = RunActing(args, 1000, [this](pid_t) { fs::remove_all(out.Path()); });
      ASSERT_TRUE(acted);
    }
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    const auto done = run.Done();
    ASSERT_EQ(done.size(), 1u) << run.Out;
    EXPECT_EQ(done[0]["result"], "Fail");
    EXPECT_NE(done[0]["message"].get<std::string>().find(c.Message), std::string::npos) << done[0];
    EXPECT_EQ(FolderNames(out.Path()), std::set<std::string>{});
  }
}

// Two files of one name converting at the same time never end in one
// output, with --overwrite too: the first one's is still under its partial
// name while the second is named.
TEST_F(CliOutputTest, SameNamedFilesOfOneRunGetOutputsOfTheirOwn) {
  fs::create_directories(in.File("a"));
  fs::create_directories(in.File("b"));
  const std::string first = Clip("a/clip.avi", 2.0), second = Clip("b/clip.avi", 1.0);
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    fs::remove_all(out.Path());
    fs::create_directory(out.Path());
    std::vector<std::string> args = {"-p", kMp4Profile, "-o", out.Path(), "--jobs", "2", "--json", first, second};
    if (overwrite) args.insert(args.begin(), "--overwrite");
    const TCliRun run = RunCli(args);
    EXPECT_EQ(run.Status, 0) << run.Err;
    std::set<std::string> reported;
    for (const auto& done : run.Done()) reported.insert(done["output"].get<std::string>());
    EXPECT_EQ(reported, (std::set<std::string>{out.File("clip.mp4"), out.File("clip-1.mp4")}));
    EXPECT_EQ(FolderNames(out.Path()), (std::set<std::string>{"clip.mp4", "clip-1.mp4"}));
  }
}

// An input cut short (its index still declares the whole length) converts
// what is there: Done, with a warning on the file, its line and the
// summary; --strict fails it and leaves no file.
TEST_F(CliOutputTest, AnInputCutShortIsDoneWithAWarningAndFailsWhenStrict) {
  fixtures::TClipSpec spec{.FileName = "cut.mp4", .AudioCodec = "aac", .DurationSeconds = 4.0, .IndexFirst = true};
  const std::string cut = fixtures::MakeClip(in.Path(), spec);
  fixtures::TruncateFile(cut, 0.5);
  const TCliRun run = RunCli({"-p", kMp4Profile, "-o", out.Path(), cut});
  EXPECT_EQ(run.Status, 0) << run.Err;
  const std::regex warning(cut +
                           ": warning: The output is shorter than its input: it lasts [12]\\.\\d s, "
                           "but its input declares 4\\.0 s\n");
  EXPECT_TRUE(std::regex_search(run.Err, warning)) << run.Err;
  EXPECT_NE(run.Out.find("Done  " + cut + " -> " + out.File("cut.mp4") + " (1 warning)\n"), std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find("1 file: 1 done, 0 failed, 0 skipped, 0 stopped, 1 with warnings\n"), std::string::npos)
      << run.Out;
  EXPECT_LT(fixtures::InspectMedia(out.File("cut.mp4")).DurationSeconds, 3.0);

  fs::remove_all(out.Path());
  fs::create_directory(out.Path());
  const TCliRun strict = RunCli({"-p", kMp4Profile, "-o", out.Path(), "--strict", "--json", cut});
  EXPECT_EQ(strict.Status, 1) << strict.Err;
  const auto done = strict.Done();
  ASSERT_EQ(done.size(), 1u) << strict.Out;
  EXPECT_EQ(done[0]["result"], "Fail");
  EXPECT_TRUE(done[0]["reason"].get<std::string>().starts_with("The output '" + out.File("cut.mp4") +
                                                               "' is shorter than its input: it lasts "))
      << done[0];
  EXPECT_EQ(FolderNames(out.Path()), std::set<std::string>{});
}

// The disk fills up during the second of three files (a small file system
// of its own, mounted in a namespace of the run's own): that file fails with
// the system's reason, the third is not begun, and the exit status says the
// machine, not a file, is at fault.
TEST_F(CliOutputTest, AFullDiskStopsTheBatchAndExitsWith3) {
  const std::string first = Clip("first.avi", 1.0, 160, 120), second = Clip("second.avi", 20.0, 640, 480),
                    third = Clip("third.avi", 1.0, 160, 120);
  const std::string script = "mount -t tmpfs -o size=512k tmpfs \"$1\" || exit 77; shift; \"$@\"; status=$?; " +
                             std::string("ls -A \"$0\" >&2; exit $status");
  const TCliRun run = RunProgram("unshare", {"-rm", "sh", "-c", script, out.Path(), out.Path(), KESTROVA_CLI, "-p",
                                             kMp4Profile, "-o", out.Path(), "--json", first, second, third});
  if (run.Status == 77 || run.Err.find("unshare: ") != std::string::npos)
    GTEST_SKIP() << "no file system of its own for the run: " << run.Err;
  EXPECT_EQ(run.Status, 3) << run.Err;
  const auto done = run.Done();
  ASSERT_EQ(done.size(), 3u) << run.Out;
  EXPECT_EQ(done[0]["result"], "Done");
  EXPECT_EQ(done[1]["result"], "Fail");
  EXPECT_NE(done[1]["reason"].get<std::string>().find("No space left on device"), std::string::npos) << done[1];
  EXPECT_EQ(done[2]["result"], "Abort");
  EXPECT_EQ(done[2]["reason"], "Not begun: the batch stopped");
  EXPECT_TRUE(done[2]["written"].is_null());
  const nlohmann::json summary = run.Events().back();
  EXPECT_EQ(summary["not_begun"], 1) << summary;
  EXPECT_EQ(summary["exit_code"], 3);
  // Said once, as a note of the program.
  int notes = 0;
  for (const auto& event : run.Events())
    if (event["event"] == "log" && event["level"] == "note" &&
        event["message"].get<std::string>().starts_with("The batch stopped: "))
      ++notes;
  EXPECT_EQ(notes, 1) << run.Out;
  // Only the finished file is left on the full disk.
  EXPECT_TRUE(run.Err.ends_with("first.mp4\n")) << run.Err;
  EXPECT_EQ(run.Err.find("second"), std::string::npos) << run.Err;
}

}  // namespace
