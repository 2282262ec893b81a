// The command line as scripts use it: its listings, its refusals, the
// files it writes and names, its report on a terminal and in JSON, parallel
// jobs and Ctrl-C.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "CliRunner.h"
#include "FailureReasons.h"
#include "Fixtures.h"
#include "FolderContents.h"

namespace fs = std::filesystem;

namespace {

const std::string kMp4Profile = "MP4 - MPEG4 Video (*.mp4)";

class CliTest : public testing::Test {
 protected:
  // A short clip with sound (a 320x240 picture unless said otherwise),
  // named Name, in the input folder.
  std::string Clip(const std::string& name, double seconds = 1.0, bool video = true, int width = 320,
                   int height = 240) {
    fixtures::TClipSpec spec;
    spec.FileName = name;
    spec.DurationSeconds = seconds;
    spec.Width = width;
    spec.Height = height;
    if (!video) {
      spec.VideoCodec.clear();
      spec.AudioCodec = "libmp3lame";
    }
    return fixtures::MakeClip(in.Path(), spec);
  }

  // Every file of the output folder with its size.
  std::map<std::string, uintmax_t> Outputs() const {
    std::map<std::string, uintmax_t> files;
    for (const auto& entry : fs::directory_iterator(out.Path())) files[entry.path().filename()] = entry.file_size();
    return files;
  }

  static void ExpectPlays(const std::string& path, double seconds) {
    const fixtures::TMediaReport report = fixtures::InspectMedia(path);
    ASSERT_TRUE(report.Opened) << path << ": " << report.Error;
    ASSERT_NE(report.Video(), nullptr);
    EXPECT_GT(report.Video()->DecodedFrames, 0);
    EXPECT_EQ(report.Video()->DecodeErrors, 0);
    EXPECT_NEAR(report.DurationSeconds, seconds, 0.3) << path;
  }

  fixtures::TTempFolder in, out;
};

TEST_F(CliTest, ListsTheOfferedProfilesWithTheirPositions) {
  const TCliRun plain = RunCli({"--list-profiles"});
  ASSERT_EQ(plain.Status, 0);
  EXPECT_TRUE(plain.Out.starts_with("  0  iPod (*.mp4)\n")) << plain.Out;
  EXPECT_NE(plain.Out.find("\n 35  MP3 - Mpeg Layer3 Audio (*.mp3)\n"), std::string::npos);
  EXPECT_NE(plain.Out.find("\n 45  iRiver PMP100 (*.avi)\n 47  Phone and Tablet - H264 High (*.mp4)\n"),
            std::string::npos);
  EXPECT_EQ(std::count(plain.Out.begin(), plain.Out.end(), '\n'), 45);

  const TCliRun json = RunCli({"--list-profiles", "--json"});
  const auto events = json.Events();
  ASSERT_EQ(events.size(), 45u);
  EXPECT_EQ(events[0]["position"], 0);
  EXPECT_EQ(events[37]["name"], "iRiver PMP100 (*.avi)");
  EXPECT_EQ(events[37]["file_type"], "AVI");
  EXPECT_EQ(events.back()["position"], 53);
  EXPECT_EQ(events.back()["name"], "Opus - Opus Audio (*.opus)");
  EXPECT_EQ(events.back()["file_type"], "OPUS");
}

TEST_F(CliTest, RefusesWhatItCannotDoWithAUsageError) {
  const std::string clip = Clip("clip.avi");
  const std::string file = clip;  // a file where a folder belongs
  const struct {
    std::vector<std::string> Args;
    std::string Says;
  } cases[] = {
      {{clip}, "Choose a profile with --profile"},
      {{"-p", "3", clip}, "Position 3 is a separator, not a profile"},
      {{"-p", "iPod", clip}, "Unknown profile \"iPod\""},
      {{"-p", kMp4Profile, "--set", "ComboVideoCodec=VP9", "-o", out.Path(), clip},
       "Unknown entry \"VP9\" for ComboVideoCodec; the profile \"MP4 - MPEG4 Video (*.mp4)\" offers \"MPEG4\", "
       "\"H264\", \"XVid\""},
      {{"-p", kMp4Profile, "--set", "Colour=red", clip}, "Unknown setting box \"Colour\""},
      {{"-p", kMp4Profile, "--volume", "55", clip}, "--volume takes one of the volume steps 0, 20,"},
      {{"-p", kMp4Profile, "--aspect", "5:4", clip}, "--aspect takes original, 4:3 or 16:9"},
      {{"-p", kMp4Profile, "--option", "novalue", clip}, "--option needs NAME=VALUE"},
      {{"-p", kMp4Profile, "-o", out.File("gone"), clip}, "does not exist or has been deleted!"},
      {{"-p", kMp4Profile, "-o", file, clip}, "is not a folder"},
      {{"-p", kMp4Profile, "-o", out.Path()}, "Give at least one FILE"},
      {{"-p", kMp4Profile, "--jobs", "0", clip}, "--jobs"},
      {{"--bogus"}, "--bogus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    const TCliRun run = RunCli(c.Args);
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out, "");
  }
  EXPECT_TRUE(Outputs().empty());
}

// Every file gets its own verdict; the good ones are converted, the others
// fail with what is wrong with them, and nothing is left behind for them.
TEST_F(CliTest, BadInputsFailOneByOneAndTheBatchGoesOn) {
  const std::string good = Clip("good.avi");
  const std::string text = fixtures::MakeTextFile(in.Path(), "notes.avi");
  const std::string empty = fixtures::MakeEmptyFile(in.Path(), "empty.mp4");
  const std::string folder = in.File("folder.avi");
  fs::create_directory(folder);
  const std::string missing = in.File("missing.avi");
  std::vector<std::string> args{"-p", kMp4Profile, "-o", out.Path(), "--json", missing, folder, text, empty, good};
  std::string locked;
  if (geteuid() != 0) {  // root reads every file
    locked = Clip("locked.avi");
    chmod(locked.c_str(), 0);
    args.push_back(locked);
  }
  const TCliRun run = RunCli(args);
  EXPECT_EQ(run.Status, 1);
  const auto done = run.Done();
  ASSERT_EQ(done.size(), locked.empty() ? 5u : 6u) << run.Out;
  const struct {
    std::string Input, Says;
  } failures[] = {{missing, "No such file"},
                  {folder, "Is a folder, not a media file"},
                  {text, "Error while parsing header"},
                  {empty, "The file is empty"}};
  for (size_t i = 0; i < std::size(failures); ++i) {
    SCOPED_TRACE(failures[i].Input);
    EXPECT_EQ(done[i]["input"], failures[i].Input);
    EXPECT_EQ(done[i]["result"], "Fail");
    EXPECT_NE(done[i]["message"].get<std::string>().find(failures[i].Says), std::string::npos) << done[i].dump();
  }
  EXPECT_EQ(done[4]["result"], "Done");
  if (!locked.empty()) {
    EXPECT_NE(done[5]["message"].get<std::string>().find("Permission denied"), std::string::npos);
  }
  EXPECT_EQ(Outputs().size(), 1u);
  ExpectPlays(out.File("good.mp4"), 1.0);
}

// The "Fail" line says why in the words the window's tooltip uses, with the
// details after it; a recording cut short is told apart from a file that
// is no media at all by what its open logged.
TEST_F(CliTest, FailLinesSayWhyInPlainWords) {
  const std::string text = fixtures::MakeTextFile(in.Path(), "notes.avi");
  const std::string cut = fixtures::MakeTruncatedClip(in.Path(), "cut.mp4");
  const std::string missing = in.File("missing.avi");
  const TCliRun run = RunCli({"-p", kMp4Profile, "-o", out.Path(), missing, text, cut});
  EXPECT_EQ(run.Status, 1);
  const struct {
    std::string Input;
    TFailCause Cause;
  } failures[] = {{missing, TFailCause::Missing}, {text, TFailCause::NotMedia}, {cut, TFailCause::Damaged}};
  for (const auto& failure : failures) {
    const std::string start = "Fail  " + failure.Input + ": " + std::string(FailSentence(failure.Cause)) + " (";
    EXPECT_NE(run.Out.find(start), std::string::npos) << start << "\n" << run.Out;
  }
  EXPECT_TRUE(Outputs().empty());
}

TEST_F(CliTest, OutputNamesFollowTheWindowsRules) {
  const std::string clip = Clip("clip.avi");
  std::ofstream(out.File("clip.mp4")) << "an earlier file";
  // Without --overwrite the earlier file stays and the next free -N is taken.
  ASSERT_EQ(RunCli({"-p", kMp4Profile, "-o", out.Path(), clip}).Status, 0);
  EXPECT_EQ(Outputs().size(), 2u);
  EXPECT_EQ(Outputs()["clip.mp4"], 15u);
  ExpectPlays(out.File("clip-1.mp4"), 1.0);

  // With it the earlier file is replaced, but two inputs of one run with
  // the same name never write one output.
  fs::create_directory(in.File("other"));
  fixtures::TClipSpec spec;
  spec.FileName = "clip.avi";
  spec.DurationSeconds = 2;
  const std::string twin = fixtures::MakeClip(in.File("other"), spec);
  const TCliRun run = RunCli({"-p", kMp4Profile, "-o", out.Path(), "--overwrite", "--json", clip, twin});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const auto done = run.Done();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0]["output"], out.File("clip.mp4"));
  EXPECT_EQ(done[1]["output"], out.File("clip-2.mp4"));
  ExpectPlays(out.File("clip.mp4"), 1.0);
  ExpectPlays(out.File("clip-2.mp4"), 2.0);
}

TEST_F(CliTest, SelectionsReachTheRecordAndTheFile) {
  const std::string clip = Clip("clip.avi");
  const TCliRun plan = RunCli({"-p", kMp4Profile, "-o", out.Path(), "--dry-run", "--json", "--set",
                               "ComboVideoCodec=H264", "--set", "ComboVideoSize=176 x 144 (QCIF)", "--set",
                               "ComboAudioChannels=Mono", "--volume", "200", "--option", "t=0.5", clip});
  ASSERT_EQ(plan.Status, 0) << plan.Err;
  const auto events = plan.Events();
  ASSERT_EQ(events.size(), 1u);
  const nlohmann::json& record = events[0]["options"];
  EXPECT_EQ(record["VideoCodec"], "libx264");
  EXPECT_EQ(record["FrameSize"], "176x144");
  EXPECT_EQ(record["AudioChannels"], 1);
  EXPECT_EQ(record["Volume"], 600);  // the 200 % step of the volume table
  EXPECT_EQ(record["ExtraOptions"], "t=0.5");
  EXPECT_TRUE(Outputs().empty()) << "a dry run writes nothing";

  ASSERT_EQ(RunCli({"-p", kMp4Profile, "-o", out.Path(), "--set", "ComboVideoCodec=H264", "--set",
                    "ComboVideoSize=176 x 144 (QCIF)", "--set", "ComboAudioChannels=Mono", "--option", "t=0.5", clip})
                .Status,
            0);
  const fixtures::TMediaReport report = fixtures::InspectMedia(out.File("clip.mp4"));
  ASSERT_TRUE(report.Opened) << report.Error;
  ASSERT_NE(report.Video(), nullptr);
  EXPECT_EQ(report.Video()->Codec, "h264");
  EXPECT_EQ(report.Video()->Width, 176);
  EXPECT_EQ(report.Audio()->Channels, 1);
  EXPECT_NEAR(report.DurationSeconds, 0.5, 0.1);
}

// The letterbox keeps the picture's display aspect inside the profile's
// frame shown at the chosen aspect: a 16:9 picture in the iPod's 320x240
// shown at 4:3 gets 30 rows above and below.
TEST_F(CliTest, LetterboxBandsFollowThePicture) {
  const std::string clip = Clip("wide.avi", 1.0, true, 640, 360);
  const TCliRun plan =
      RunCli({"-p", "iPod (*.mp4)", "-o", out.Path(), "--aspect", "4:3", "--letterbox", "--dry-run", "--json", clip});
  ASSERT_EQ(plan.Status, 0) << plan.Err;
  const auto events = plan.Events();
  ASSERT_EQ(events.size(), 1u);
  const nlohmann::json& record = events[0]["options"];
  EXPECT_EQ(record["FrameSize"], "320x180");
  EXPECT_EQ(record["PadTop"], 30);
  EXPECT_EQ(record["PadBottom"], 30);

  ASSERT_EQ(RunCli({"-p", "iPod (*.mp4)", "-o", out.Path(), "--aspect", "4:3", "--letterbox", clip}).Status, 0);
  const fixtures::TMediaReport report = fixtures::InspectMedia(out.File("wide.mp4"));
  ASSERT_TRUE(report.Opened) << report.Error;
  EXPECT_EQ(report.Video()->Width, 320);
  EXPECT_EQ(report.Video()->Height, 240);
  // Black bands above and below; the picture's ramp between them.
  const fixtures::TRgbPicture picture = fixtures::DecodePicture(out.File("wide.mp4"), 0);
  EXPECT_LT(picture.At(300, 10)[0], 10);
  EXPECT_LT(picture.At(300, 229)[0], 10);
  EXPECT_GT(picture.At(300, 60)[0], 60);
}

TEST_F(CliTest, ProbePrintsTheFileListColumns) {
  const std::string clip = Clip("clip.avi", 2.0);
  const std::string song = Clip("song.mp3", 1.0, false);
  const TCliRun plain = RunCli({"--probe", clip, song});
  ASSERT_EQ(plain.Status, 0) << plain.Err;
  EXPECT_NE(plain.Out.find("Video Size"), std::string::npos);
  EXPECT_NE(plain.Out.find("320x240"), std::string::npos) << plain.Out;
  EXPECT_NE(plain.Out.find("00:00:02"), std::string::npos) << plain.Out;

  const TCliRun json = RunCli({"--probe", "--json", clip, song, in.File("missing.avi")});
  EXPECT_EQ(json.Status, 1);
  const auto events = json.Events();
  ASSERT_EQ(events.size(), 3u);
  // Numbers as numbers; each file by its index with its path alongside.
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i]["file"], i);
  EXPECT_EQ(events[0]["input"], clip);
  EXPECT_EQ(events[0]["width"], 320);
  EXPECT_EQ(events[0]["height"], 240);
  EXPECT_EQ(events[0]["frame_rate"], 25.0);
  EXPECT_NEAR(events[0]["duration"].get<double>(), 2.0, 0.1);
  // An audio file has no picture figures.
  EXPECT_EQ(events[1]["input"], song);
  EXPECT_TRUE(events[1]["width"].is_null());
  EXPECT_TRUE(events[1]["height"].is_null());
  EXPECT_TRUE(events[1]["frame_rate"].is_null());
  EXPECT_NEAR(events[1]["duration"].get<double>(), 1.0, 0.1);
  EXPECT_EQ(events[2]["input"], in.File("missing.avi"));
  EXPECT_NE(events[2]["error"].get<std::string>().find("No such file"), std::string::npos);
}

TEST_F(CliTest, JsonReportsProgressAndOneDonePerFile) {
  const std::string clip = Clip("clip.avi", 2.0);
  const TCliRun run = RunCli({"-p", kMp4Profile, "-o", out.Path(), "--json", clip});
  ASSERT_EQ(run.Status, 0) << run.Err;
  int progress = 0;
  for (const auto& event : run.Events()) {
    if (event["event"] != "progress") continue;
    ++progress;
    EXPECT_EQ(event["input"], clip);
    EXPECT_GE(event["frames"].get<int>(), 0);
    EXPECT_NEAR(event["duration_ms"].get<int>(), 2000, 50);
  }
  EXPECT_GE(progress, 1);
  const auto done = run.Done();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["result"], "Done");
  EXPECT_EQ(done[0]["output"], out.File("clip.mp4"));
}

// Wide or narrow, each bar fits the terminal and shows the remaining time.
TEST_F(CliTest, ATerminalGetsProgressBarsAndAFinalLine) {
  const std::string clip = Clip("clip.avi", 2.0);
  for (const int columns : {120, 40}) {
    SCOPED_TRACE(columns);
    const TCliRun run = RunCliOnTerminal({"-p", kMp4Profile, "-o", out.Path(), "--overwrite", clip}, 180, columns);
    ASSERT_EQ(run.Status, 0) << run.Out;
    EXPECT_NE(run.Out.find("Done  " + clip + " -> " + out.File("clip.mp4")), std::string::npos) << run.Out;
    int bars = 0;
    std::istringstream lines(std::regex_replace(run.Out, std::regex("\x1b\\[[0-9]*[A-Z]"), "\n"));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find('%') == std::string::npos || line.starts_with("Done")) continue;
      ++bars;
      EXPECT_LT(line.size(), static_cast<size_t>(columns)) << line;
      EXPECT_TRUE(line.find("remaining ") != std::string::npos || line.ends_with(" left")) << line;
      EXPECT_EQ(line.find("elapsed") != std::string::npos, columns > 40) << line;
    }
    EXPECT_GE(bars, 1) << run.Out;
  }
}

// Each job takes the next file as soon as its own has ended: a long file
// does not hold the short ones back.
TEST_F(CliTest, SeveralJobsConvertEveryFileOnceAndNeverWaitForEachOther) {
  std::vector<std::string> args{"-p", kMp4Profile, "-o", out.Path(), "--jobs", "2", "--json", Clip("long.avi", 20.0)};
  for (const char* name : {"a.avi", "b.avi", "c.avi"}) args.push_back(Clip(name));
  const TCliRun run = RunCli(args);
  ASSERT_EQ(run.Status, 0) << run.Err;
  const auto done = run.Done();
  ASSERT_EQ(done.size(), 4u);
  for (const auto& event : done) EXPECT_EQ(event["result"], "Done") << event.dump();
  EXPECT_EQ(done.back()["input"], args[7]) << "the short files waited for the long one";
  ASSERT_EQ(Outputs().size(), 4u);
  ExpectPlays(out.File("long.mp4"), 20.0);
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) ExpectPlays(out.File(name), 1.0);
}

// With several jobs and the default codec threads, the processors are
// shared out among the jobs, so a batch does not oversubscribe the machine.
TEST_F(CliTest, CodecThreadsAreSharedOutAmongTheJobs) {
  const std::string clip = Clip("clip.avi");
  const int processors = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  const struct {
    std::vector<std::string> Args;
    int Threads;
  } cases[] = {
      {{}, 0},  // one per processor, decided by the component
      {{"--jobs", "2"}, std::max(1, processors / 2)},
      {{"--jobs", "64"}, 1},
      {{"--jobs", "2", "--codec-threads", "3"}, 3},
      {{"--codec-threads", "1"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    std::vector<std::string> args{"-p", kMp4Profile, "-o", out.Path(), "--dry-run", "--json", clip};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const TCliRun run = RunCli(args);
    ASSERT_EQ(run.Status, 0) << run.Err;
    const auto events = run.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["codec_threads"], c.Threads);
  }
}

// Ctrl-C stops the way "Stop Convert" does: the running file is finalised
// into a shorter playable file, the files not begun are left alone.
// Ctrl-C finalises the running file under a name that says where it
// stopped, never its final name; the same command again with
// --skip-existing converts it (and the file not begun) completely.
TEST_F(CliTest, InterruptFinalisesTheRunningFileAndARerunConvertsItAgain) {
  const std::string longClip = Clip("long.avi", 30.0, true, 640, 480);
  const std::string next = Clip("next.avi");
  std::atomic<bool> interrupted = false;
  const std::vector<std::string> args = {"-p",     kMp4Profile,       "-o",     out.Path(), "--codec-threads", "1",
                                         "--json", "--skip-existing", longClip, next};
  const TCliRun run = RunCli(args, [&interrupted](const std::string& line, pid_t program) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (!interrupted && event.is_object() && event["event"] == "progress" && event["time_ms"].get<int>() > 2000) {
      interrupted = true;
      kill(program, SIGINT);
    }
  });
  ASSERT_TRUE(interrupted) << run.Out;
  EXPECT_EQ(run.Status, 130) << run.Err;
  const auto done = run.Done();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0]["result"], "Abort");
  const std::string stopped = fixtures::StoppedFileName(out.Path(), "long");
  ASSERT_FALSE(stopped.empty()) << run.Out;
  EXPECT_EQ(done[0]["output"], out.File(stopped));
  EXPECT_EQ(done[0]["written"], out.File(stopped));
  // How much was written, under which name.
  const double at = done[0]["stopped_at"].get<double>();
  EXPECT_EQ(stopped, "long (stopped at " + std::to_string(int(at)) + "s).mp4");
  EXPECT_EQ(done[0]["reason"],
            "Stopped at 0:" + std::string(int(at) < 10 ? "0" : "") + std::to_string(int(at)) + " of 0:30");
  EXPECT_EQ(done[1]["result"], "Abort");
  EXPECT_EQ(done[1]["input"], next);
  EXPECT_TRUE(done[1]["stopped_at"].is_null());
  // Only the finalised file is there, and it plays up to where it stopped.
  ASSERT_EQ(Outputs().size(), 1u);
  const fixtures::TMediaReport report = fixtures::InspectMedia(out.File(stopped));
  ASSERT_TRUE(report.Opened) << report.Error;
  EXPECT_GT(report.DurationSeconds, 1.0);
  EXPECT_LT(report.DurationSeconds, 25.0);
  EXPECT_NEAR(report.DurationSeconds, at, 0.2);
  EXPECT_EQ(report.Video()->DecodeErrors, 0);

  // Resumed: nothing is skipped, both outputs are whole.
  const TCliRun again = RunCli(args);
  EXPECT_EQ(again.Status, 0) << again.Err;
  const auto redone = again.Done();
  ASSERT_EQ(redone.size(), 2u) << again.Out;
  for (const auto& file : redone) EXPECT_EQ(file["result"], "Done") << file;
  EXPECT_NEAR(fixtures::InspectMedia(out.File("long.mp4")).DurationSeconds, 30.0, 0.3);
  EXPECT_NEAR(fixtures::InspectMedia(out.File("next.mp4")).DurationSeconds, 1.0, 0.3);
  EXPECT_EQ(Outputs().size(), 3u) << "the stopped file is kept";
}

// Ctrl-Z holds every conversion and stops the program; while it is stopped
// nothing is written. After fg (SIGCONT) it carries on, and the file is the
// same as one converted without the pause.
TEST_F(CliTest, CtrlZHoldsTheConversionAndFgCarriesOnLosingNothing) {
  const std::string longClip = Clip("long.avi", 8.0, true, 640, 480);
  std::atomic<bool> held = false;
  uintmax_t sizeHeld = 0, sizeAfter = 0;
  const std::vector<std::string> args = {"-p", kMp4Profile, "-o", out.Path(), "--codec-threads", "1", "--json", longClip};
  const TCliRun run = RunCli(args, [&](const std::string& line, pid_t program) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (held || !event.is_object() || event["event"] != "progress" || event["time_ms"].get<int>() < 1000) return;
    held = true;
    kill(program, SIGTSTP);
    // Until the program has stopped itself (the status is left to be reaped).
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(program), &info, WSTOPPED | WNOWAIT), 0);
    EXPECT_EQ(info.si_code, CLD_STOPPED);
    std::string partial;
    for (const auto& entry : fs::directory_iterator(out.Path())) partial = entry.path().string();
    sizeHeld = fs::file_size(partial);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    sizeAfter = fs::file_size(partial);
    kill(program, SIGCONT);
  });
  ASSERT_TRUE(held) << run.Out;
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_GT(sizeHeld, 0u);
  EXPECT_EQ(sizeAfter, sizeHeld);
  fixtures::TTempFolder plainFolder;
  const TCliRun plain = RunCli({"-p", kMp4Profile, "-o", plainFolder.Path(), "--codec-threads", "1", longClip});
  ASSERT_EQ(plain.Status, 0) << plain.Err;
  const fixtures::TMediaReport paused = fixtures::InspectMedia(out.File("long.mp4"));
  const fixtures::TMediaReport unpaused = fixtures::InspectMedia(plainFolder.File("long.mp4"));
  ASSERT_TRUE(paused.Opened) << paused.Error;
  ASSERT_TRUE(unpaused.Opened) << unpaused.Error;
  EXPECT_DOUBLE_EQ(paused.DurationSeconds, unpaused.DurationSeconds);
  ASSERT_EQ(paused.Streams.size(), unpaused.Streams.size());
  for (size_t i = 0; i < paused.Streams.size(); ++i) {
    EXPECT_EQ(paused.Streams[i].Codec, unpaused.Streams[i].Codec);
    EXPECT_EQ(paused.Streams[i].DecodedFrames, unpaused.Streams[i].DecodedFrames) << paused.Streams[i].Type;
  }
}

}  // namespace
