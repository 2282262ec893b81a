// Codec threads: the count reaches each task's engine, and threaded decoders
// and encoders (with their extra delay) give the same frames, durations and
// frame limits as the single-threaded way.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <utility>

#include "ComponentTestSupport.h"
#include "Fixtures.h"

namespace {

struct TThreadCase {
  const char* Name;
  const char* InputFile;   // the extension picks the input container
  const char* InputVideo;  // encoder of the input clip
  const char* InputAudio;
  const char* OutputFile;
  const char* VideoCodec;  // encoder of the output
  const char* AudioCodec;
  const char* ExtraOptions;
  int Width = 320, Height = 240;  // of the input, kept by the output
};

// H.264 input is decoded with frame threads; the outputs cover slice-threaded
// encoders and x264's own threads with its look-ahead delay.
const TThreadCase kCases[] = {
    {"H264InMpeg4Out", "in.mp4", "libx264", "aac", "out.mp4", "mpeg4", "aac", ""},
    {"Mpeg4InX264Out", "in.avi", "mpeg4", "mp2", "out.mp4", "libx264", "aac", ""},
    {"Mpeg2Out", "in.mp4", "libx264", "aac", "out.mpg", "mpeg2video", "mp2", ""},
    {"FrameLimit", "in.mp4", "libx264", "aac", "out.avi", "mpeg4", "mp2", "vframes=17"},
    // Frames still in the decoder when the time is up are not encoded.
    {"RecordingTime", "in.mp4", "libx264", "aac", "out.avi", "mpeg4", "mp2", "t=0.6"},
    // Larger than CIF: the MPEG-4 encoder on its stage codes slices on threads.
    {"LargeMpeg4Slices", "in.mp4", "libx264", "aac", "out.avi", "mpeg4", "mp2", "", 704, 576},
};

class CodecThreadsTest : public ::testing::TestWithParam<TThreadCase> {
 protected:
  // Converts the clip with the given codec thread count; the output's report.
  fixtures::TMediaReport Convert(const std::string& clip, int threads, int& engineThreads) {
    TEventRecorder recorder;
    TConverterComponent component;
    recorder.Attach(component, false);
    component.SetCodecThreads(threads);
    TInputOptions input;
    const int index = component.AddTask(clip, &input);
    EXPECT_EQ(index, 0) << component.LastError();
    if (index < 0) return {};
    engineThreads = component.Tasks().Items(index)->ThreadCount();
    const TThreadCase& c = GetParam();
    TOutputOptions output;
    output.VideoCodec = c.VideoCodec;
    output.AudioCodec = c.AudioCodec;
    output.ExtraOptions = c.ExtraOptions;
    const std::string name = FFolder.File(std::to_string(threads) + "-" + c.OutputFile);
    EXPECT_TRUE(component.SetTaskOutput(index, name, &output)) << component.LastError();
    component.StartTasks(1);
    EXPECT_TRUE(recorder.WaitForAllDone()) << recorder.Describe();
    const auto terminations = recorder.Terminations();
    EXPECT_TRUE(!terminations.empty() && terminations.front().Finished && !terminations.front().Failed)
        << recorder.Describe();
    return fixtures::InspectMedia(name);
  }

  fixtures::TTempFolder FFolder;
};

TEST_P(CodecThreadsTest, ThreadedCodecsGiveTheSameFramesAndDurations) {
  const TThreadCase& c = GetParam();
  fixtures::TClipSpec spec;
  spec.FileName = c.InputFile;
  spec.VideoCodec = c.InputVideo;
  spec.AudioCodec = c.InputAudio;
  spec.DurationSeconds = 1.5;
  spec.Width = c.Width;
  spec.Height = c.Height;
  const std::string clip = fixtures::MakeClip(FFolder.Path(), spec);

  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  int singleThreads = 0, defaultThreads = 0, manyThreads = 0;
  const auto single = Convert(clip, 1, singleThreads);
  const auto byDefault = Convert(clip, 0, defaultThreads);
  const auto many = Convert(clip, 4, manyThreads);
  EXPECT_EQ(singleThreads, 1);
  EXPECT_EQ(defaultThreads, processors);
  EXPECT_EQ(manyThreads, 4);

  ASSERT_TRUE(single.Opened) << single.Error;
  ASSERT_NE(single.Video(), nullptr);
  ASSERT_NE(single.Audio(), nullptr);
  const bool frameLimit = std::string(c.ExtraOptions) == "vframes=17";
  if (frameLimit) {
    EXPECT_EQ(single.Video()->DecodedFrames, 17);
  }
  for (const auto& [threaded, threads] : {std::pair{&byDefault, defaultThreads}, std::pair{&many, manyThreads}}) {
    ASSERT_TRUE(threaded->Opened) << threaded->Error;
    const auto* video = threaded->Video();
    const auto* audio = threaded->Audio();
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(video->Codec, single.Video()->Codec);
    EXPECT_EQ(video->DecodedFrames, single.Video()->DecodedFrames);
    EXPECT_EQ(video->DecodeErrors, 0);
    EXPECT_EQ(video->CorruptFrames, 0);
    // The frame limit stops the reading once the last picture is out; a
    // decoder that holds more pictures back has read a little more sound:
    // at most one picture (1/25 s) for each frame it has in flight, which
    // is one more than its threads.
    const double audioSeconds = double(audio->DecodedSamples) / audio->SampleRate;
    const double singleSeconds = double(single.Audio()->DecodedSamples) / single.Audio()->SampleRate;
    EXPECT_NEAR(audioSeconds, singleSeconds, frameLimit ? (threads + 1) / 25.0 : 1e-9);
    EXPECT_NEAR(video->DurationSeconds, single.Video()->DurationSeconds, 1e-6);
    EXPECT_NEAR(threaded->DurationSeconds, single.DurationSeconds, frameLimit ? (threads + 1) / 25.0 : 0.05);
    EXPECT_NEAR(video->FirstPtsSeconds, single.Video()->FirstPtsSeconds, 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecThreadsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
