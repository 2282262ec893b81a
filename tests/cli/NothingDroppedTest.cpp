// Nothing a conversion leaves out goes unsaid: a stream that gives nothing
// decodable fails the file when it is what the profile is for and is a
// warning of the file otherwise; a stop at any moment ends with the signal's
// status and the summary; picture rates an encoder cannot code are brought
// within its range on every profile; an input the libraries cannot open is
// told in the probe's words by a conversion too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "Batch.h"
#include "CliFolderTest.h"
#include "CliRunner.h"
#include "Damage.h"
#include "FailureReasons.h"
#include "Fixtures.h"
#include "OfferedProfileNames.h"
#include "ProfileChoice.h"
#include "RunReport.h"

namespace fs = std::filesystem;

namespace {

const std::string kMp3Profile = "MP3 - Mpeg Layer3 Audio (*.mp3)";

// A film's MP4 (H.264 pictures, AAC sound) and a Flash video (Sorenson
// pictures, MP3 sound), and their damaged copies.
struct TDamagedFilms {
  fixtures::TTempFolder Folder;
  std::string NoPictures, NoSound, SoundHeader;
};

const TDamagedFilms& Films() {
  static const TDamagedFilms* films = [] {
    auto* f = new TDamagedFilms;
    fixtures::TClipSpec spec;
    spec.FileName = "film.mp4";
    spec.VideoCodec = "libx264";
    spec.AudioCodec = "aac";
    spec.DurationSeconds = 1.0;
    const std::string film = fixtures::MakeClip(f->Folder.Path(), spec);
    // Every audio frame overwritten past its first byte.
    f->NoSound = f->Folder.File("no-sound.mp4");
    fixtures::SpoilPackets(film, f->NoSound, "audio", 1);
    // Whole packets, but the sound's decoder header is broken.
    f->SoundHeader = f->Folder.File("sound-header.mp4");
    fixtures::SpoilDecoderHeader(film, f->SoundHeader, "audio");
    // Every picture a key picture, overwritten past its header: each is
    // concealed whole.
    spec.FileName = "flash.flv";
    spec.VideoCodec = "flv";
    spec.AudioCodec = "libmp3lame";
    spec.GopSize = 1;
    const std::string flash = fixtures::MakeClip(f->Folder.Path(), spec);
    f->NoPictures = f->Folder.File("no-pictures.flv");
    fixtures::SpoilPackets(flash, f->NoPictures, "video", 8);
    return f;
  }();
  return *films;
}

class NothingDroppedTest : public TCliFolderTest {};

// The profile's main stream decides: pictures for a video profile, sound
// for a sound profile. Any other stream that gives nothing is left out with
// a warning that names it, and the rest converts.
TEST_F(NothingDroppedTest, AStreamThatGivesNothingFailsTheFileOnlyWhenTheProfileIsForIt) {
  const TDamagedFilms& films = Films();
  struct TCase {
    const char* Name;
    std::string Input;
    std::string Profile;
    std::string Failure;  // the start of the message; empty: Done
    std::string Warning;  // the start of the one warning of a Done file; empty: none
    bool Video, Audio;    // the streams a Done output has
  };
  const std::vector<TCase> cases = {
      {"pictures damaged to nothing", films.NoPictures, kMp4Profile,
       "its video could not be decoded: ", "", false, false},
      {"pictures damaged to nothing, for the sound only", films.NoPictures, kMp3Profile, "", "", false, true},
      {"sound damaged to nothing", films.NoSound, kMp4Profile, "",
       "Stream #0.1 (audio, aac, und) is left out: ", true, false},
      {"sound with a broken decoder header", films.SoundHeader, kMp4Profile, "",
       "Stream #0.1 (audio, aac, und) is left out: its decoder 'aac' cannot open it (", true, false},
      {"sound with a broken decoder header, for the sound only", films.SoundHeader, kMp3Profile,
       "The audio of '" + films.SoundHeader + "' cannot be converted: its channel count is unknown", "", false,
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(out.Path());
    fs::create_directory(out.Path());
    const TCliRun run = RunCli({"-p", c.Profile, "-o", out.Path(), "--json", c.Input});
    const auto done = run.Done();
    ASSERT_EQ(done.size(), 1u) << run.Out << run.Err;
    if (!c.Failure.empty()) {
      EXPECT_EQ(run.Status, kExitFailed);
      EXPECT_EQ(done[0]["result"], "Fail");
      const std::string message = done[0]["message"];
      EXPECT_TRUE(message.starts_with(c.Failure)) << message;
      EXPECT_EQ(ExplainFailure(message), FailSentence(TFailCause::Damaged));
      EXPECT_TRUE(fs::is_empty(out.Path())) << "a failed file leaves nothing";
      continue;
    }
    EXPECT_EQ(run.Status, kExitDone) << run.Err;
    EXPECT_EQ(done[0]["result"], "Done") << done[0].dump();
    const auto warnings = done[0]["warnings"];
    if (c.Warning.empty()) {
      EXPECT_TRUE(warnings.empty()) << warnings.dump();
    } else {
      ASSERT_EQ(warnings.size(), 1u) << warnings.dump();
      EXPECT_TRUE(warnings[0].get<std::string>().starts_with(c.Warning)) << warnings[0];
    }
    const fixtures::TMediaReport report = fixtures::InspectMedia(done[0]["written"]);
    ASSERT_TRUE(report.Opened) << report.Error;
    EXPECT_EQ(report.Video() != nullptr && report.Video()->DecodedFrames > 0, c.Video);
    if (report.Video()) {
      EXPECT_EQ(report.Video()->DecodeErrors, 0);
    }
    EXPECT_EQ(report.Audio() != nullptr && report.Audio()->DecodedSamples > 0, c.Audio);
    if (report.Audio()) {
      EXPECT_EQ(report.Audio()->DecodeErrors, 0);
    }
  }

  // On a terminal or in a log the warning marks the Done line, and the
  // failure is told in the window's words.
  const TCliRun plain = RunCli({"-p", kMp4Profile, "-o", out.Path(), films.SoundHeader, films.NoPictures});
  EXPECT_EQ(plain.Status, kExitFailed);
  EXPECT_NE(plain.Out.find("(1 warning)"), std::string::npos) << plain.Out;
  EXPECT_NE(plain.Out.find("Fail  " + films.NoPictures + ": " + std::string(FailSentence(TFailCause::Damaged)) +
                           " (its video could not be decoded: "),
            std::string::npos)
      << plain.Out;
}

// The probe and a conversion say the same of a file the libraries cannot
// open: the same sentence, with the library's words after it.
TEST_F(NothingDroppedTest, AnInputTheLibrariesCannotOpenIsToldInTheProbesWords) {
  const std::string text = fixtures::MakeTextFile(in.Path(), "notes.avi");
  const std::string zeros = in.File("zeros.mp4");
  std::FILE* file = std::fopen(zeros.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  for (int i = 0; i < 4096; ++i) std::fputc(0, file);
  std::fclose(file);
  for (const std::string& input : {text, zeros}) {
    SCOPED_TRACE(input);
    const TCliRun probe = RunCli({"--probe", "--json", input});
    const auto events = probe.Events();
    ASSERT_EQ(events.size(), 1u) << probe.Out;
    const std::string probed = events[0].value("error", "");
    ASSERT_TRUE(probed.ends_with("(the libraries cannot read it as a media file)")) << probed;
    const TCliRun run = RunCli({"-p", kMp4Profile, "-o", out.Path(), "--json", input});
    const auto done = run.Done();
    ASSERT_EQ(done.size(), 1u) << run.Out;
    EXPECT_EQ(done[0]["result"], "Fail");
    // The same words, without the path the probe's line starts with.
    ASSERT_TRUE(probed.starts_with(input + ": ")) << probed;
    EXPECT_EQ(done[0]["message"], probed.substr(input.size() + 2));
    EXPECT_EQ(ExplainFailure(probed), FailSentence(TFailCause::NotMedia));
  }
}

// ---- Stops ------------------------------------------------------------------

// The program with its file list read from a named pipe: it waits there,
// its signal handling in place and its libraries not yet loaded, until the
// list is written.
class TWaitingProgram {
 public:
  TWaitingProgram(const std::string& folder, const std::vector<std::string>& args)
      : FList(MakeFifo(folder + "/list")), FProgram(CliCommand(Arguments(FList, args))) {}
  ~TWaitingProgram() {
    if (FWriter >= 0) close(FWriter);
  }

  // Opens the list for writing once the program has opened it for reading:
  // false when the program ended first.
  bool WaitUntilReading() {
    for (;;) {
      FWriter = open(FList.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (FWriter >= 0) return true;
      if (errno != ENXIO || !FProgram.Running()) return false;
      poll(nullptr, 0, 1);
    }
  }
  void Signal(int signal) { FProgram.Signal(signal); }
  // Writes the list, then reads what the program says until it ends.
  TCliRun Finish(const std::vector<std::string>& files) {
    std::string list;
    for (const std::string& file : files) list += file + "\n";
    if (write(FWriter, list.data(), list.size()) != static_cast<ssize_t>(list.size()))
      ADD_FAILURE() << "could not write the list";
    close(std::exchange(FWriter, -1));
    return Finished(FProgram.Finish());
  }

 private:
  static std::string MakeFifo(const std::string& path) {
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    return path;
  }
  static std::vector<std::string> Arguments(const std::string& list, const std::vector<std::string>& args) {
    std::vector<std::string> all{"--files-from", list};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  std::string FList;
  fixtures::TChildProcess FProgram;
  int FWriter = -1;
};

// A stop before the libraries are loaded still ends with the signal's
// status, every file reported as not begun, and the summary.
TEST_F(NothingDroppedTest, AStopBeforeTheLibrariesLoadEndsWithTheSignalsStatusAndTheSummary) {
  const std::string clip = Clip("clip.avi", 0.5);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    TWaitingProgram program(in.Path(), {"-p", kMp4Profile, "-o", out.Path(), "--json"});
    ASSERT_TRUE(program.WaitUntilReading());
    program.Signal(signal);
    const TCliRun run = program.Finish({clip, clip});
    fs::remove(in.File("list"));
    EXPECT_EQ(run.Status, 128 + signal);
    const auto events = run.Events();
    ASSERT_FALSE(events.empty()) << run.Out;
    const auto& summary = events.back();
    EXPECT_EQ(summary["event"], "summary") << run.Out;
    EXPECT_EQ(summary["not_begun"], 2);
    EXPECT_EQ(summary["stopped"], 2);
    EXPECT_EQ(summary["exit_code"], 128 + signal);
    for (const auto& done : run.Done()) EXPECT_EQ(done["reason"], "Stopped before it began");
    EXPECT_TRUE(fs::is_empty(out.Path()));
  }
}

// The report of a run, into a scratch file; its first warning stands for a
// stop signal that came while the file was being set up.
class TStopOnWarning : public TReport {
 public:
  explicit TStopOnWarning(std::atomic<int>& stop) : FStop(stop), FOut(std::tmpfile()) {
    FReport = MakeReport(TOutputMode::Json, FOut.get());
  }
  void Start(const TRunStart& start) override { FReport->Start(start); }
  void Progress(const TFileRef& file, const TProgress& progress) override { FReport->Progress(file, progress); }
  void Log(const TFileRef* file, TLogLevel level, const std::string& message) override {
    FReport->Log(file, level, message);
  }
  void Finished(const TFileRef& file, TResult result, const std::string& message) override {
    Results.push_back({result, message});
    FReport->Finished(file, result, message);
  }
  void Plan(const TFileRef& file, const TPlan& plan) override { FReport->Plan(file, plan); }
  void Note(const std::string& text) override { FReport->Note(text); }
  void Warning(const TFileRef& file, const std::string& message) override {
    FStop = SIGINT;
    FReport->Warning(file, message);
  }
  void Summary(const TRunSummary& summary) override {
    Summaries.push_back(summary);
    FReport->Summary(summary);
  }

  std::vector<std::pair<TResult, std::string>> Results;
  std::vector<TRunSummary> Summaries;

 private:
  struct TClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::atomic<int>& FStop;
  std::unique_ptr<std::FILE, TClose> FOut;
  std::unique_ptr<TReport> FReport;
};

// A file whose set-up a stop interrupted is not begun (no output is left),
// and the batch's status is the signal's even though no file was running.
TEST_F(NothingDroppedTest, AFileStoppedInItsSetUpIsNotBegunAndTheStatusIsTheSignals) {
  TConverterComponent component;
  ASSERT_TRUE(component.LoadLibraries(std::string(), true)) << component.LastError();
  TProfileChoice profile;
  profile.SelectProfile(kMp4Profile);
  TBatchSettings settings;
  settings.Files = {Clip("first.avi", 0.5), Clip("second.avi", 0.5)};
  settings.OutputFolder = out.Path();
  // A line the engine does not know: its warning is told during the set-up.
  settings.ExtraOptions = "nosuchoption=1";
  std::atomic<int> stop{0};
  TStopOnWarning report(stop);
  EXPECT_EQ(ConvertFiles(component, profile, settings, report, stop), 128 + SIGINT);
  ASSERT_EQ(report.Results.size(), 2u);
  for (const auto& [result, message] : report.Results) {
    EXPECT_EQ(result, TResult::Abort);
    EXPECT_EQ(message, "Stopped before it began");
  }
  ASSERT_EQ(report.Summaries.size(), 1u);
  EXPECT_EQ(report.Summaries[0].NotBegun, 2);
  EXPECT_EQ(report.Summaries[0].ExitStatus, 128 + SIGINT);
  EXPECT_TRUE(fs::is_empty(out.Path())) << "the file set up leaves nothing";
}

// ---- Picture rates ------------------------------------------------------------

struct TRateClips {
  fixtures::TTempFolder Folder;
  std::string Fast, Millisecond;
};

// 300 pictures a second, and a clip whose stream states 1000 (the rate a
// millisecond time base suggests to the probe).
const TRateClips& RateClips() {
  static const TRateClips* clips = [] {
    auto* c = new TRateClips;
    fixtures::TClipSpec spec;
    spec.FileName = "fast.mkv";
    spec.VideoCodec = "libx264";
    spec.Width = 160;
    spec.Height = 120;
    spec.FrameRateNum = 300;
    spec.DurationSeconds = 0.5;
    c->Fast = fixtures::MakeClip(c->Folder.Path(), spec);
    spec.FileName = "millisecond.mkv";
    spec.FrameRateNum = 1000;
    spec.DurationSeconds = 0.3;
    c->Millisecond = fixtures::MakeClip(c->Folder.Path(), spec);
    return c;
  }();
  return *clips;
}

class FastPictures : public testing::TestWithParam<TOfferedProfile> {
 protected:
  fixtures::TTempFolder out;
};

// The clips are what they stand for: the probe sees 300 and 1000 fps.
TEST(FastPictureClips, ProbeAtTheirRates) {
  const TRateClips& clips = RateClips();
  for (const auto& [input, rate] : {std::pair{clips.Fast, 300.0}, std::pair{clips.Millisecond, 1000.0}}) {
    const TCliRun probe = RunCli({"--probe", "--json", input});
    ASSERT_EQ(probe.Events().size(), 1u);
    EXPECT_EQ(probe.Events()[0]["frame_rate"], rate) << probe.Out;
  }
}

TEST_P(FastPictures, ConvertOnEveryProfileWithinTheEncodersRange) {
  const TRateClips& clips = RateClips();
  for (const std::string& input : {clips.Fast, clips.Millisecond}) {
    SCOPED_TRACE(input);
    const TCliRun run =
        RunCli({"-p", std::to_string(GetParam().Position), "-o", out.Path(), "--overwrite", "--json", input});
    EXPECT_EQ(run.Status, kExitDone) << run.Out << run.Err;
    const auto done = run.Done();
    ASSERT_EQ(done.size(), 1u) << run.Out;
    ASSERT_EQ(done[0]["result"], "Done") << done[0].dump();
    // The rate is brought into range without a warning; the one a profile
    // may give anyway is its mono sound where Stereo is chosen (AMR-NB).
    for (const auto& warning : done[0]["warnings"])
      EXPECT_TRUE(warning.get<std::string>().starts_with("The sound is mono")) << done[0].dump();
    const fixtures::TMediaReport report = fixtures::InspectMedia(done[0]["written"]);
    ASSERT_TRUE(report.Opened) << report.Error;
    if (const fixtures::TStreamReport* video = report.Video()) {
      EXPECT_GT(video->DecodedFrames, 0);
      EXPECT_EQ(video->DecodeErrors, 0);
      EXPECT_LE(video->FrameRate, 1000.5);
      if (video->Codec == "av1") {
        EXPECT_LE(video->FrameRate, 240.5);
      }
    }
  }
}



INSTANTIATE_TEST_SUITE_P(Offered, FastPictures, testing::ValuesIn(OfferedProfiles()), ProfileName);

}  // namespace
