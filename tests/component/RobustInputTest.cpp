// Hostile inputs through the component: the probe and AddTask read within
// bounds, a stop reaches an open in progress on another thread, and a file
// that cannot be converted fails on its own while the next one converts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "ChildProcess.h"
#include "ComponentTestSupport.h"
#include "Damage.h"
#include "Fixtures.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string MakeZeros(const std::string& path, int64_t size) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, size) != 0) throw std::runtime_error("zeros " + path);
  ::close(fd);
  return path;
}

// A pipe named like a media file that delivers a zero byte every 20 ms: an
// open of it waits for more as long as it is fed.
class TSlowPipe {
 public:
  explicit TSlowPipe(const std::string& path) : FPath(path) {
    // The reader may close first: the next write must fail, not kill the process.
    signal(SIGPIPE, SIG_IGN);
    if (mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path);
    FFeeder = std::thread([this] {
      const int fd = ::open(FPath.c_str(), O_WRONLY);
      const char zero = 0;
      while (FFeeding && fd >= 0 && write(fd, &zero, 1) == 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (fd >= 0) ::close(fd);
    });
  }
  ~TSlowPipe() {
    FFeeding = false;
    FFeeder.join();
  }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
  std::atomic<bool> FFeeding{true};
  std::thread FFeeder;
};

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST(RobustInput, ProbeOfAGigabyteOfZerosIsQuickAndSmall) {
  fixtures::TTempFolder folder;
  const std::string input = MakeZeros(folder.File("zeros.mp3"), int64_t{1} << 30);
  // In a child, so that its peak memory and processor time are its own
  // (processor time, not wall time: a loaded machine stretches the latter).
  const fixtures::TChildEnd child = fixtures::RunInChild([&] {
    TAVProbe probe;
    probe.LoadFile(input);
    return std::string();
  });
  EXPECT_TRUE(child.ExitedCleanly()) << child.Describe();
  EXPECT_LT(child.ProcessorSeconds, 2.0) << "processor seconds";
  EXPECT_LT(child.PeakKilobytes, 150 * 1024) << "peak kB";
}

// Who stops an open that another thread has in progress, and what fails.
struct TStopCase {
  std::string Name;
  std::function<void(TConverterComponent&, std::atomic<int>&)> Stop;
  bool Probe;  // the probe's open, else AddTask's
};

class StopOpenTest : public ::testing::TestWithParam<TStopCase> {};

TEST_P(StopOpenTest, EndsWithinASecond) {
  fixtures::TTempFolder folder;
  TConverterComponent component;
  ASSERT_TRUE(component.LoadLibraries(std::string(), true)) << component.LastError();
  std::atomic<int> signal{0};
  component.SetStopSignal(&signal);
  TSlowPipe pipe(folder.File("slow.mpg"));
  auto opening = std::async(std::launch::async, [&] {
    const auto started = Clock::now();
    const bool failed =
        GetParam().Probe ? !component.Probe().LoadFile(pipe.Path()) : component.AddTask(pipe.Path(), nullptr) < 0;
    return std::make_pair(failed, SecondsSince(started));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const auto stopped = Clock::now();
  GetParam().Stop(component, signal);
  ASSERT_EQ(opening.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const auto [failed, seconds] = opening.get();
  EXPECT_TRUE(failed);
  EXPECT_LT(SecondsSince(stopped), 1.0);
  EXPECT_GT(seconds, 0.3) << "the open was still in progress when stopped";
  const std::string error = GetParam().Probe ? component.Probe().LastError() : component.LastError();
  EXPECT_EQ(error, pipe.Path() + ": Stopped while opening");
  EXPECT_EQ(component.Tasks().Count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopOpenTest,
    ::testing::Values(
        TStopCase{"StopAllDuringAddTask", [](TConverterComponent& c, std::atomic<int>&) { c.StopAll(); }, false},
        TStopCase{"SignalFlagDuringAddTask", [](TConverterComponent&, std::atomic<int>& s) { s = SIGINT; }, false},
        TStopCase{"StopAllDuringProbe", [](TConverterComponent& c, std::atomic<int>&) { c.StopAll(); }, true}),
    [](const auto& info) { return info.param.Name; });

// A damaged file in a batch fails with its reason; the process lives on and
// the next file converts (the mislabelled stream used to abort the process).
TEST(RobustInput, DamagedFileFailsAloneInABatch) {
  fixtures::TTempFolder folder;
  const std::string good = MakeShortClip(folder.Path(), "good.avi");
  const std::string zeros = MakeZeros(folder.File("zeros.mp3"), int64_t{64} << 20);
  TConverterComponent component;
  ASSERT_TRUE(component.LoadLibraries(std::string(), true)) << component.LastError();
  TEventRecorder recorder;
  recorder.Attach(component, false);
  TOutputOptions options;
  options.VideoCodec = "mpeg4";
  options.AudioCodec = "aac";
  for (const std::string& input : {zeros, good}) {
    const int task = component.AddTask(input, nullptr);
    ASSERT_GE(task, 0) << component.LastError();
    ASSERT_TRUE(component.SetTaskOutput(task, input + ".mp4", &options)) << component.LastError();
  }
  component.StartTasks(0);
  ASSERT_TRUE(recorder.WaitForAllDone()) << recorder.Describe();
  const auto ends = recorder.Terminations();
  ASSERT_EQ(ends.size(), 3u) << recorder.Describe();
  EXPECT_TRUE(ends[0].Failed);
  EXPECT_EQ(ends[0].Text,
            "The audio of '" + zeros + "' cannot be converted: its sample rate is unknown (the file may be damaged)");
  EXPECT_FALSE(fs::exists(zeros + ".mp4"));
  EXPECT_TRUE(ends[1].Finished) << ends[1].Text;
  EXPECT_FALSE(ends[1].Failed);
  const fixtures::TMediaReport report = fixtures::InspectMedia(good + ".mp4");
  ASSERT_NE(report.Video(), nullptr);
  EXPECT_GT(report.Video()->DecodedFrames, 20);
}

// Inputs from which nothing decodes: "Done" only when media was decoded from
// the input, whatever an encoder makes of nothing (an AMR encoder's flush
// packet, a picture concealed wholesale); the words name the cause; the
// borderline cases next to each stay "Done".
TEST(RobustInput, DoneOnlyWhenMediaWasDecodedFromTheInput) {
  fixtures::TTempFolder folder;
  // A phone clip's AAC of which no frame decodes any more.
  fixtures::TClipSpec speech;
  speech.FileName = "speech.3gp";
  speech.VideoCodec.clear();
  speech.AudioCodec = "aac";
  speech.Channels = 1;
  speech.DurationSeconds = 1.0;
  const std::string speechClip = fixtures::MakeClip(folder.Path(), speech);
  const std::string noFrame = folder.File("no_frame.3gp");
  fixtures::SpoilPackets(speechClip, noFrame, "audio", 1);
  speech.FileName = "blip.3gp";
  speech.DurationSeconds = 0.1;
  const std::string blip = fixtures::MakeClip(folder.Path(), speech);
  // A one-picture FLV whose picture is concealed wholesale, and its intact twin.
  fixtures::TClipSpec still;
  still.FileName = "still.flv";
  still.VideoCodec = "flv";
  still.AudioCodec.clear();
  still.Width = 160;
  still.Height = 128;
  still.DurationSeconds = 0.04;
  const std::string stillClip = fixtures::MakeClip(folder.Path(), still);
  const std::string concealed = folder.File("concealed.flv");
  fixtures::SpoilPackets(stillClip, concealed, "video", 8);
  const std::string sizeless = fixtures::MakeSizelessVideo(folder.Path(), "sizeless.avi");

  TOutputOptions phone;  // as the 3GP profile asks
  phone.VideoCodec = "mpeg4";
  phone.FrameSize = "176x144";
  phone.AudioCodec = "libamr_nb";
  phone.AudioChannels = 1;
  phone.SampleRate = 8000;
  TOutputOptions mp4;
  mp4.VideoCodec = "mpeg4";
  mp4.AudioCodec = "aac";
  TOutputOptions mp3;
  mp3.NoVideo = true;
  mp3.AudioCodec = "libmp3lame";
  struct TCase {
    const char* Name;
    const std::string& Input;
    const TOutputOptions& Options;
    const char* Extension;
    std::string Failure;  // empty: Done
    std::string Line;     // a log line holds it: what was met in the input; or empty
  };
  const TCase cases[] = {
      {"no AAC frame decodes", noFrame, phone, ".3gp", "No audio or video could be decoded from '" + noFrame + "'",
       " damaged audio frames skipped"},
      {"a tenth of a second of sound", blip, phone, ".3gp", "", ""},
      {"the only picture concealed", concealed, mp4, ".mp4",
       "No audio or video could be decoded from '" + concealed + "'",
       "'" + concealed + "': 1 damaged picture concealed"},
      {"one good picture", stillClip, mp4, ".mp4", "", ""},
      {"no picture size", sizeless, mp4, ".mp4",
       "The video of '" + sizeless + "' cannot be converted: its picture size is unknown (the file may be damaged)",
       ""},
      {"no picture size, sound only asked", sizeless, mp3, ".mp3", "", ""},
  };
  TConverterComponent component;
  ASSERT_TRUE(component.LoadLibraries(std::string(), true)) << component.LastError();
  TEventRecorder recorder;
  recorder.Attach(component);
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    component.ClearTaskList();
    recorder.Clear();
    const std::string output = folder.File("out" + std::to_string(n++) + c.Extension);
    const int task = component.AddTask(c.Input, nullptr);
    ASSERT_GE(task, 0) << component.LastError();
    TOutputOptions options = c.Options;
    ASSERT_TRUE(component.SetTaskOutput(task, output, &options)) << component.LastError();
    component.StartTasks(0);
    ASSERT_TRUE(recorder.WaitForAllDone()) << recorder.Describe();
    const TEvent end = recorder.Terminations().front();
    EXPECT_EQ(end.Failed, !c.Failure.empty()) << end.Text;
    EXPECT_EQ(end.Text, c.Failure);
    EXPECT_EQ(fs::exists(output), c.Failure.empty());
    if (!c.Line.empty()) {
      bool said = false;
      for (const TEvent& line : recorder.Lines()) said = said || line.Text.find(c.Line) != std::string::npos;
      EXPECT_TRUE(said) << recorder.Describe();
    }
  }
}

// A WMV whose stream type no reader knows: the demuxer's bare -1 is damaged
// data, not a permission problem.
TEST(RobustInput, DamagedHeaderIsNotCalledAPermissionProblem) {
  fixtures::TTempFolder folder;
  fixtures::TClipSpec clip;
  clip.FileName = "clip.wmv";
  clip.VideoCodec = "wmv2";
  clip.AudioCodec = "wmav2";
  clip.DurationSeconds = 0.5;
  const std::string input = fixtures::MakeClip(folder.Path(), clip);
  fixtures::SpoilAsfStreamType(input);
  TConverterComponent component;
  ASSERT_TRUE(component.LoadLibraries(std::string(), true)) << component.LastError();
  EXPECT_FALSE(component.Probe().LoadFile(input));
  EXPECT_EQ(component.Probe().LastError(), input + ": Error while parsing header");
  EXPECT_EQ(component.AddTask(input, nullptr), -1);
  EXPECT_EQ(component.LastError(), input + ": Error while parsing header");
}

}  // namespace
