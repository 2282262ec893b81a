// What scripts and schedulers rely on: the JSON events as docs/cli-json.md
// describes them, the exit codes, reruns that skip what is done, file lists,
// the log file, --quiet and options the engine did not take.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "CliFolderTest.h"
#include "CliRunner.h"
#include "Damage.h"
#include "Fixtures.h"

namespace fs = std::filesystem;

namespace {

class CliContractTest : public TCliFolderTest {
 protected:
  std::map<std::string, uintmax_t> Outputs() const {
    std::map<std::string, uintmax_t> files;
    for (const auto& entry : fs::directory_iterator(out.Path())) files[entry.path().filename()] = entry.file_size();
    return files;
  }

  static std::string ReadText(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
};

std::vector<nlohmann::json> OfKind(const std::vector<nlohmann::json>& events, const std::string& kind) {
  std::vector<nlohmann::json> found;
  for (const auto& event : events)
    if (event["event"] == kind) found.push_back(event);
  return found;
}

// One run with a clip whose sound starts late and a file that is no media:
// start, progress, log, done and summary as documented, numbers as numbers,
// each file's event carrying its index and its path.
TEST_F(CliContractTest, JsonEventsFollowTheDocumentedSchema) {
  fixtures::TClipSpec spec;
  spec.FileName = "late.mp4";
  spec.DurationSeconds = 6;
  spec.AudioStartSeconds = 3;
  spec.AudioCodec = "aac";
  spec.Width = 640;
  spec.Height = 480;
  spec.Grain = 20;
  const std::string late = fixtures::MakeClip(in.Path(), spec);
  const std::string text = fixtures::MakeTextFile(in.Path(), "notes.avi");
  const TCliRun run = RunCli(Convert({"--json", "--codec-threads", "1", late, text}));
  EXPECT_EQ(run.Status, 1) << run.Err;
  const auto events = run.Events();
  ASSERT_GE(events.size(), 4u) << run.Out;

  const TCliRun version = RunCli({"--version"});
  const nlohmann::json& start = events.front();
  EXPECT_EQ(start["event"], "start");
  EXPECT_EQ("kestrova-cli " + start["version"].get<std::string>() + "\n", version.Out);
  EXPECT_EQ(start["files"], 2);
  EXPECT_EQ(start["profile"], kMp4Profile);
  EXPECT_EQ(start["output_folder"], out.Path());
  EXPECT_EQ(start["jobs"], 1);

  const std::vector<std::string> inputs{late, text};
  std::map<int, std::pair<int, int>> shown;  // per file: the last percent and frame count
  for (const auto& event : events) {
    SCOPED_TRACE(event.dump());
    const std::string kind = event["event"];
    if (kind == "start" || kind == "summary") continue;
    ASSERT_TRUE(event.contains("file") && event.contains("input") && event.contains("output"));
    if (event["file"].is_null()) {
      EXPECT_TRUE(event["input"].is_null());
      continue;
    }
    ASSERT_TRUE(event["file"].is_number_integer());
    EXPECT_EQ(event["input"], inputs.at(event["file"].get<size_t>()));
    if (kind != "progress") continue;
    for (const char* number : {"fps", "size", "time_ms", "elapsed"}) EXPECT_TRUE(event[number].is_number()) << number;
    EXPECT_GE(event["fps"].get<int>(), 0);
    for (const char* number : {"percent", "frames", "duration_ms", "remaining"})
      EXPECT_TRUE(event[number].is_number() || event[number].is_null()) << number;
    auto& [percent, frames] = shown[event["file"].get<int>()];
    EXPECT_GE(event["percent"].get<int>(), percent);
    EXPECT_GE(event["frames"].get<int>(), frames);
    percent = event["percent"];
    frames = event["frames"];
  }
  EXPECT_FALSE(shown.empty()) << "no progress";

  const auto done = OfKind(events, "done");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0]["file"], 0);
  EXPECT_EQ(done[0]["result"], "Done");
  EXPECT_EQ(done[0]["written"], out.File("late.mp4"));
  EXPECT_EQ(done[0]["output"], out.File("late.mp4"));
  EXPECT_TRUE(done[0]["reason"].is_null());
  EXPECT_EQ(done[1]["file"], 1);
  EXPECT_EQ(done[1]["result"], "Fail");
  EXPECT_TRUE(done[1]["written"].is_null());
  EXPECT_NE(done[1]["reason"].get<std::string>().find("Error while parsing header"), std::string::npos);
  for (const auto& file : done) {
    EXPECT_EQ(file["warnings"], nlohmann::json::array()) << file;
    EXPECT_TRUE(file["stopped_at"].is_null()) << file;
  }

  const nlohmann::json& summary = events.back();
  EXPECT_EQ(summary, nlohmann::json::parse(R"({"event":"summary","files":2,"done":1,"failed":1,"skipped":0,
                                               "stopped":0,"not_begun":0,"with_warnings":0,"exit_code":1})"));
  const fixtures::TMediaReport report = fixtures::InspectMedia(out.File("late.mp4"));
  ASSERT_TRUE(report.Opened) << report.Error;
  EXPECT_NE(report.Audio(), nullptr);
  EXPECT_NEAR(report.DurationSeconds, 6.0, 0.3);
}

// The library set cannot be loaded: a copy of the program whose bundled
// libavutil is no library.
std::string BrokenInstall(const std::string& folder) {
  const std::string program = folder + "/kestrova-cli";
  fs::copy_file(KESTROVA_CLI, program);
  fs::create_directory(folder + "/Common Files");
  std::ofstream(folder + "/Common Files/libavutil.so.57") << "not a library";
  return program;
}

// A scheduler tells a bad file from a broken machine by the exit code.
TEST_F(CliContractTest, ExitCodesTellABadFileFromABrokenMachine) {
  const std::string clip = Clip("clip.avi");
  const std::string text = fixtures::MakeTextFile(in.Path(), "notes.avi");
  fixtures::TTempFolder install;
  const std::string broken = BrokenInstall(install.Path());
  const struct {
    std::string Program;
    std::vector<std::string> Args;
    int Status;
    std::string Says;  // on standard error
  } cases[] = {
      {KESTROVA_CLI, Convert({"--overwrite", clip}), 0, ""},
      {KESTROVA_CLI, Convert({"--overwrite", clip, text}), 1, ""},
      {KESTROVA_CLI, Convert({"--overwrite", "--skip-existing", clip}), 2, "--skip-existing"},
      {broken, Convert({clip}), 3, "libavutil.so.57"},
      {broken, {"--probe", clip}, 3, "Please re-install this software"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Program + " " + testing::PrintToString(c.Args));
    const TCliRun run = RunProgram(c.Program, c.Args);
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
  }
  EXPECT_EQ(Outputs(), (std::map<std::string, uintmax_t>{{"clip.mp4", fs::file_size(out.File("clip.mp4"))}}));
}

// Options the engine did not take are warnings of that file, whatever the
// refusal; the file is still converted with the ones it took, and its
// "done" carries the warnings too.
TEST_F(CliContractTest, OptionsTheEngineRefusedAreWarningsOfTheFile) {
  const std::string clip = Clip("clip.avi", 2.0);
  // "crf" is an option of other encoders' own (x264's), which the MPEG-4
  // encoder lacks; "movflags" is the MP4 muxer's own, which it takes.
  const std::vector<std::string> options{"--option", "foo=1",    "--option",  "b=fast",   "--option",
                                         "g=",       "--option", "threads=2", "--option", "s=abc",
                                         "--option", "vbsf=x",   "--option",  "t=0.5",    "--option",
                                         "crf=2",    "--option", "movflags=faststart", "--option", "crf:v=3"};
  std::vector<std::string> args = Convert({"--json"});
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(clip);
  const TCliRun run = RunCli(args);
  ASSERT_EQ(run.Status, 0) << run.Err;
  std::vector<std::string> warnings;
  for (const auto& event : OfKind(run.Events(), "log"))
    if (event["level"] == "warning") {
      EXPECT_EQ(event["file"], 0);
      EXPECT_EQ(event["input"], clip);
      warnings.push_back(event["message"]);
    }
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "The option \"foo=1\" was not used: no option has that name",
                          "The option \"b=fast\" was not used: \"fast\" is not a value it takes",
                          "The option \"g=\" was not used: it has no value",
                          "The option \"threads=2\" was not used: this program does not support it",
                          "The option \"s=abc\" was not used: \"abc\" is not a value it takes",
                          "The option \"vbsf=x\" was not used: this program does not support it",
                          "The option \"crf=2\" was not used: no encoder, muxer or filter of this conversion "
                          "takes it (encoder mpeg4)",
                          "The option \"crf:v=3\" was not used: no encoder, muxer or filter of this conversion "
                          "takes it (encoder mpeg4)",
                      }));
  EXPECT_EQ(run.Done().at(0)["result"], "Done");
  EXPECT_EQ(run.Done().at(0)["warnings"], nlohmann::json(warnings));
  EXPECT_NEAR(fixtures::InspectMedia(out.File("clip.mp4")).DurationSeconds, 0.5, 0.1);

  // On the screen: a line of its own on standard error.
  args = Convert({"--overwrite", "--option", "foo=1", clip});
  const TCliRun plain = RunCli(args);
  EXPECT_EQ(plain.Status, 0);
  EXPECT_NE(plain.Err.find(clip + ": warning: The option \"foo=1\" was not used: no option has that name\n"),
            std::string::npos)
      << plain.Err;
}

// Every failed file, whenever it failed, has one "failure" log event before
// its "done", with its reason, which does not repeat the path; the log file
// tags the failure and the warning with their own words; without -o the
// output folder is the current one, as an absolute path.
TEST_F(CliContractTest, EveryFailureHasItsEventAndAReasonWithoutThePath) {
  const std::string clip = Clip("clip.avi");
  const std::string text = fixtures::MakeTextFile(in.Path(), "notes.avi");
  const std::string missing = in.File("gone.avi");
  const std::string log = in.File("run.log");
  const TCliRun run = RunProgram(KESTROVA_CLI,
                                 {"-p", kMp4Profile, "--json", "--option", "foo=1", "--log-file", log, clip, text, missing},
                                 {}, out.Path());
  EXPECT_EQ(run.Status, 1) << run.Err;
  const auto events = run.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["output_folder"], fs::canonical(out.Path()).string());
  const std::vector<std::string> inputs{clip, text, missing};
  std::map<int, std::vector<std::string>> failures;  // per file, its failure events
  std::map<int, nlohmann::json> done;
  for (const auto& event : events) {
    if (!event.contains("file") || event["file"].is_null()) continue;
    const int file = event["file"];
    SCOPED_TRACE(event.dump());
    EXPECT_FALSE(done.count(file)) << "an event after the file's done";
    if (event["event"] == "done") done[file] = event;
    if (event["event"] == "log" && event["level"] == "failure") failures[file].push_back(event["message"]);
  }
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[0]["result"], "Done");
  EXPECT_FALSE(failures.count(0));
  for (const int file : {1, 2}) {
    SCOPED_TRACE(inputs[static_cast<size_t>(file)]);
    EXPECT_EQ(done[file]["result"], "Fail");
    const std::string reason = done[file]["reason"];
    EXPECT_EQ(failures[file], std::vector<std::string>{reason});
    EXPECT_EQ(reason.find(inputs[static_cast<size_t>(file)]), std::string::npos) << reason;
  }
  EXPECT_EQ(done[1]["reason"], "Error while parsing header (the libraries cannot read it as a media file)");
  EXPECT_EQ(done[2]["reason"], "No such file");

  const std::string logged = ReadText(log);
  for (const std::string& line : {" failure [" + text + "] Fail: Error while parsing header (the libraries cannot read it as a media file)\n",
                                  " failure [" + missing + "] Fail: No such file\n",
                                  " warning [" + clip + "] Warning: The option \"foo=1\" was not used: "})
    EXPECT_NE(logged.find(line), std::string::npos) << line << "\nin\n" << logged;
}

// The value of the string field Key of a JSON line, decoded as
// docs/cli-json.md says: "\udcXX" is the byte XX of a name that is not UTF-8.
std::string DecodedField(const std::string& line, const std::string& key) {
  size_t at = line.find("\"" + key + "\":\"");
  if (at == std::string::npos) return "(no field " + key + ")";
  std::string value;
  for (at += key.size() + 4; at < line.size() && line[at] != '"'; ++at) {
    if (line[at] != '\\') {
      value += line[at];
      continue;
    }
    const char escaped = line[++at];
    if (escaped != 'u') {
      value += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped == 'r' ? '\r' : escaped;
      continue;
    }
    const unsigned code = static_cast<unsigned>(std::stoul(line.substr(at + 1, 4), nullptr, 16));
    at += 4;
    if (code >= 0xDC80 && code <= 0xDCFF) {
      value += static_cast<char>(code - 0xDC00);
    } else if (code < 0x80) {
      value += static_cast<char>(code);
    } else {
      ADD_FAILURE() << "an escape the program does not write: " << code;
    }
  }
  return value;
}

// A name in another encoding comes back byte for byte in every field that
// holds it, in the documented form; each line is JSON otherwise.
TEST_F(CliContractTest, ANameThatIsNotUtf8RoundTripsThroughTheJson) {
  const std::string clip = Clip("caf\xe9 \xff\"q\xc3.avi");  // Latin-1, a stray byte, a quote, a cut character
  const TCliRun run = RunCli(Convert({"--json", clip}));
  ASSERT_EQ(run.Status, 0) << run.Err;
  std::string doneLine;
  std::istringstream lines(run.Out);
  for (std::string line; std::getline(lines, line);) {
    // With the escapes of stray bytes read as a character, every line is JSON.
    const std::string readable = std::regex_replace(line, std::regex(R"(\\udc[89a-f][0-9a-f])"), "\\ufffd");
    EXPECT_TRUE(nlohmann::json::parse(readable, nullptr, false).is_object()) << line;
    if (line.find("\"event\":\"done\"") != std::string::npos) doneLine = line;
  }
  ASSERT_FALSE(doneLine.empty()) << run.Out;
  EXPECT_NE(doneLine.find(R"(caf\udce9 \udcff\"q\udcc3.avi)"), std::string::npos) << doneLine;
  EXPECT_EQ(DecodedField(doneLine, "input"), clip);
  const std::string written = DecodedField(doneLine, "written");
  EXPECT_EQ(written, out.File("caf\xe9 \xff\"q\xc3.mp4"));
  EXPECT_TRUE(fixtures::InspectMedia(written).Opened) << written;

  // Python reads the form back with its own decoder, as the document says.
  if (!OnPath("python3")) return;
  const TCliRun python = RunProgram(
      "python3",
      {"-c", "import json, os, sys\nfor line in sys.stdin:\n  event = json.loads(line)\n"
             "  if event['event'] == 'done': sys.stdout.buffer.write(os.fsencode(event['written']))"},
      run.Out);
  EXPECT_EQ(python.Status, 0) << python.Err;
  EXPECT_EQ(python.Out, written);
}

// "-" is where other programs read their input from: as a FILE it is a
// usage error that says where names come from. Several lists are read in
// the order given; a name that begins with "-" is a file after "--".
TEST_F(CliContractTest, DashIsNoFileAndSeveralListsAreReadInOrder) {
  const std::string a = Clip("a.avi"), b = Clip("b.avi"), c = Clip("c.avi");
  Clip("-lead.avi");
  const TCliRun dash = RunProgram(KESTROVA_CLI, Convert({"-"}), "media bytes");
  EXPECT_EQ(dash.Status, 2);
  EXPECT_NE(dash.Err.find("Media is not read from standard input"), std::string::npos) << dash.Err;
  EXPECT_NE(dash.Err.find("--files-from -"), std::string::npos) << dash.Err;
  EXPECT_TRUE(Outputs().empty());

  const std::string first = in.File("first.txt"), second = in.File("second.txt");
  std::ofstream(first) << c << "\n";
  std::ofstream(second) << a << "\n";
  const TCliRun run = RunProgram(
      KESTROVA_CLI, Convert({"--json", "--files-from", first, "--files-from", "-", "--files-from", second, "--", "-lead.avi"}),
      b + "\n", in.Path());
  ASSERT_EQ(run.Status, 0) << run.Err;
  std::vector<std::string> converted;
  for (const auto& done : run.Done()) {
    EXPECT_EQ(done["result"], "Done") << done;
    converted.push_back(done["input"]);
  }
  EXPECT_EQ(converted, (std::vector<std::string>{"-lead.avi", c, b, a}));
  EXPECT_TRUE(fs::exists(out.File("-lead.mp4")));

  const TCliRun twice = RunProgram(KESTROVA_CLI, Convert({"--files-from", "-", "--files-from", "-"}), b + "\n");
  EXPECT_EQ(twice.Status, 2) << twice.Err;
}

// A dry run shows what the conversion would use: the encoder that stands in
// for one this library build lacks, the volume as the step it is.
TEST_F(CliContractTest, ADryRunShowsTheValuesUsed) {
  const std::string clip = Clip("clip.avi");
  const TCliRun plain = RunCli(Convert({"--dry-run", "--volume", "60", clip}));
  ASSERT_EQ(plain.Status, 0) << plain.Err;
  for (const char* shown : {" VideoCodec=mpeg4", " AudioCodec=aac ", " Volume=60%"})
    EXPECT_NE(plain.Out.find(shown), std::string::npos) << shown << " in\n" << plain.Out;
  EXPECT_EQ(plain.Out.find("libfaac"), std::string::npos) << plain.Out;

  const TCliRun json = RunCli(Convert({"--dry-run", "--json", clip}));
  ASSERT_EQ(json.Status, 0) << json.Err;
  const auto events = json.Events();
  ASSERT_EQ(events.size(), 1u) << json.Out;
  EXPECT_EQ(events[0]["event"], "plan");
  EXPECT_EQ(events[0]["video_encoder"], "mpeg4");
  EXPECT_EQ(events[0]["audio_encoder"], "aac");
  EXPECT_EQ(events[0]["volume_percent"], 100);
  EXPECT_TRUE(Outputs().empty());
}

// A rerun converts only what is not there yet; skipped files count as done.
TEST_F(CliContractTest, SkipExistingMakesARerunConvertOnlyWhatIsMissing) {
  const std::string a = Clip("a.avi"), b = Clip("b.avi"), c = Clip("c.avi");
  std::ofstream(out.File("b.mp4")) << "an earlier output";
  TCliRun run = RunCli(Convert({"--skip-existing", "--json", a, b, c}));
  ASSERT_EQ(run.Status, 0) << run.Err;
  auto done = run.Done();
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[0]["result"], "Done");
  EXPECT_EQ(done[1]["result"], "Skip");
  EXPECT_EQ(done[1]["output"], out.File("b.mp4"));
  EXPECT_TRUE(done[1]["written"].is_null());
  EXPECT_EQ(done[2]["result"], "Done");
  EXPECT_EQ(run.Events().back()["skipped"], 1);
  EXPECT_EQ(ReadText(out.File("b.mp4")), "an earlier output");

  const std::map<std::string, uintmax_t> before = Outputs();
  const std::string text = fixtures::MakeTextFile(in.Path(), "notes.avi");
  run = RunCli(Convert({"--skip-existing", a, b, c, text}));
  EXPECT_EQ(run.Status, 1) << "the one new file failed";
  EXPECT_NE(run.Out.find("Skip  " + a + ": The output already exists (" + out.File("a.mp4") + ")\n"), std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find("4 files: 0 done, 1 failed, 3 skipped, 0 stopped\n"), std::string::npos) << run.Out;
  EXPECT_EQ(Outputs(), before);

  // Converted next to itself, a file's output takes "-1": a rerun finds it.
  const std::string same = Clip("same.mp4");
  for (const char* result : {"Done", "Skip"}) {
    run = RunCli({"-p", kMp4Profile, "-o", in.Path(), "--skip-existing", "--json", same});
    ASSERT_EQ(run.Done().size(), 1u);
    EXPECT_EQ(run.Done()[0]["result"], result);
    EXPECT_EQ(run.Done()[0]["output"], in.File("same-1.mp4"));
  }
  EXPECT_FALSE(fs::exists(in.File("same-2.mp4")));
}

TEST_F(CliContractTest, FilesComeFromAListFileOrStandardInput) {
  fs::create_directory(in.File("with space"));
  const std::string a = Clip("a.avi"), b = Clip("with space/b.avi"), c = Clip("c.avi");
  const std::string list = in.File("list.txt"), windowsList = in.File("windows.txt");
  std::ofstream(list) << b << "\n\n   \n" << c << "\n";
  std::ofstream(windowsList) << b << "\r\n\r\n" << c << "\r\n";  // the CR is no part of a name
  const struct {
    std::vector<std::string> Args;
    std::string Input;
  } cases[] = {
      {Convert({"--overwrite", "--json", a, "--files-from", list}), ""},
      {Convert({"--overwrite", "--json", a, "--files-from", "-"}), b + "\n\n" + c},  // no last line end
      {Convert({"--overwrite", "--json", a, "--files-from", windowsList}), ""},
      {Convert({"--overwrite", "--json", a, "--files-from", "-"}), b + "\r\n" + c + "\r\n"},
  };
  for (const auto& listed : cases) {
    const TCliRun run = RunProgram(KESTROVA_CLI, listed.Args, listed.Input);
    ASSERT_EQ(run.Status, 0) << run.Err;
    std::vector<std::string> converted;
    for (const auto& done : run.Done()) {
      EXPECT_EQ(done["result"], "Done");
      converted.push_back(done["input"]);
    }
    EXPECT_EQ(converted, (std::vector<std::string>{a, b, c}));
  }
  EXPECT_EQ(Outputs().size(), 3u);

  const TCliRun missing = RunCli(Convert({"--files-from", in.File("nothing.txt")}));
  EXPECT_EQ(missing.Status, 2);
  EXPECT_NE(missing.Err.find("Cannot read the file list"), std::string::npos) << missing.Err;
}

// Every line stamped; -v and -vv let more of the engine's lines in.
TEST_F(CliContractTest, TheLogFileHoldsTheRunAtTheChosenLevel) {
  const std::string clip = Clip("clip.avi");
  const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (note|error|info|debug) .*)");
  std::map<std::string, std::map<std::string, int>> kinds;  // per level: lines of each kind
  for (const std::string verbosity : {"", "-v", "-vv"}) {
    SCOPED_TRACE(verbosity);
    const std::string log = out.File("run" + verbosity + ".log");
    std::vector<std::string> args = Convert({"--overwrite", "--quiet", "--log-file", log, clip});
    if (!verbosity.empty()) args.insert(args.begin(), verbosity);
    const TCliRun run = RunCli(args);
    ASSERT_EQ(run.Status, 0) << run.Err;
    std::ifstream file(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
      EXPECT_TRUE(std::regex_match(line, stamped)) << line;
      lines.push_back(line);
      ++kinds[verbosity][line.substr(24, line.find(' ', 24) - 24)];
    }
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines.front().find("note kestrova-cli "), std::string::npos) << lines.front();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                              return line.ends_with(" note [" + clip + "] Done -> " + out.File("clip.mp4"));
                            }),
              1);
    EXPECT_NE(lines.back().find("note 1 file: 1 done, 0 failed, 0 stopped, exit status 0"),
              std::string::npos);
  }
  EXPECT_EQ(kinds[""]["info"], 0);
  EXPECT_GT(kinds["-v"]["info"], 0);
  EXPECT_EQ(kinds["-v"]["debug"], 0);
  EXPECT_GT(kinds["-vv"]["debug"], 0);

  const TCliRun unwritable = RunCli(Convert({"--log-file", out.File("no/such/folder.log"), clip}));
  EXPECT_EQ(unwritable.Status, 2);
  EXPECT_NE(unwritable.Err.find("Cannot write the log file"), std::string::npos) << unwritable.Err;
}

TEST_F(CliContractTest, QuietPrintsOnlyFailuresAndTheSummary) {
  const std::string clip = Clip("clip.avi");
  const std::string text = fixtures::MakeTextFile(in.Path(), "notes.avi");
  const TCliRun run = RunCli(Convert({"--quiet", clip, text}));
  EXPECT_EQ(run.Status, 1);
  EXPECT_TRUE(run.Out.starts_with("Fail  " + text + ": ")) << run.Out;
  EXPECT_TRUE(run.Out.ends_with("\n2 files: 1 done, 1 failed, 0 stopped\n")) << run.Out;
  EXPECT_EQ(std::count(run.Out.begin(), run.Out.end(), '\n'), 2) << run.Out;
  EXPECT_TRUE(fs::exists(out.File("clip.mp4")));

  const TCliRun json = RunCli(Convert({"--quiet", "--json", "--overwrite", clip}));
  EXPECT_EQ(json.Status, 0);
  const auto events = json.Events();
  EXPECT_TRUE(OfKind(events, "progress").empty());
  EXPECT_EQ(OfKind(events, "start").size(), 1u);
  EXPECT_EQ(OfKind(events, "done").size(), 1u);
  EXPECT_EQ(OfKind(events, "summary").size(), 1u);
}

// Two jobs at once whose inputs log lines of their own (the open names its
// file; the input cut short says so while it is read): every line comes
// under the file whose job logged it, in the JSON events and in the log
// file, and none comes again as a line of no file.
TEST_F(CliContractTest, WithTwoJobsEachLogLineIsItsOwnFilesOnce) {
  fixtures::TClipSpec clean{.FileName = "clean.avi", .DurationSeconds = 3.0};
  fixtures::TClipSpec cut{.FileName = "cut.mp4", .AudioCodec = "aac", .DurationSeconds = 3.0, .IndexFirst = true};
  const std::string inputs[] = {fixtures::MakeClip(in.Path(), clean), fixtures::MakeClip(in.Path(), cut)};
  fixtures::TruncateFile(inputs[1], 0.5);
  const std::string log = in.File("run.log");
  const TCliRun run = RunCli(Convert({"--jobs", "2", "-v", "--json", "--log-file", log, inputs[0], inputs[1]}));
  EXPECT_EQ(run.Status, 0) << run.Err;
  const auto own = [&inputs](const std::string& text) {
    if (text.find("from '" + inputs[0] + "'") != std::string::npos) return 0;
    if (text.find("from '" + inputs[1] + "'") != std::string::npos || text.find("partial file") != std::string::npos)
      return 1;
    return -1;
  };
  int found[2] = {0, 0};
  for (const auto& event : OfKind(run.Events(), "log")) {
    SCOPED_TRACE(event.dump());
    // Every line here is a job's: none comes again as a line of no file.
    if (event["file"].is_null()) {
      EXPECT_EQ(event["level"], "note");
      continue;
    }
    const int file = own(event["message"]);
    if (file < 0) continue;
    EXPECT_EQ(event["file"], file);
    ++found[file];
  }
  EXPECT_EQ(found[0], 1) << run.Out;
  EXPECT_GE(found[1], 2) << run.Out;
  // The log file the same way: "[clean.avi] Input #0, avi, from 'clean.avi'".
  std::ifstream lines(log);
  int logged = 0;
  for (std::string line; std::getline(lines, line);) {
    const int file = own(line);
    if (file < 0) continue;
    EXPECT_NE(line.find(" [" + inputs[file] + "] "), std::string::npos) << line;
    ++logged;
  }
  EXPECT_EQ(logged, found[0] + found[1]);
  // The cut input's output is shorter than it declares: Done, with a warning.
  const auto done = run.Done();
  ASSERT_EQ(done.size(), 2u);
  for (const auto& file : done) {
    EXPECT_EQ(file["result"], "Done") << file;
    EXPECT_EQ(file["warnings"].size(), file["file"] == 1 ? 1u : 0u) << file;
  }
  EXPECT_EQ(run.Events().back()["with_warnings"], 1);
}

}  // namespace
