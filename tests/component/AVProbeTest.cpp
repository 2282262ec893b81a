// The media probe: stream counts, container and video stream descriptions,
// and what it says and returns when there is nothing to describe.

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ComponentTestSupport.h"
#include "Fixtures.h"

namespace {

class AVProbeTest : public ::testing::Test {
 protected:
  // SetUp attaches the recorder with its log handler (the default), so the probe's lines reach
  // FRecorder through FLogger. The info level is chosen so that info-level lines such as "file not
  // loaded." are expected to appear there.
  void SetUp() override {
    FLogger.SetLogLevel(llInfo);
    FRecorder.Attach(FLogger);
  }

  // Builds a one-second 160x120 clip in the test's folder. These numbers are what the checks read
  // back: a width of 160, a height of 120, and a duration near 1e6 for the 1.0 seconds. The codecs
  // and format are passed through to the fixture maker unchanged.
  std::string Clip(const std::string& name, const std::string& videoCodec, const std::string& audioCodec,
                   const std::string& format = std::string()) {
    fixtures::TClipSpec spec;
    spec.FileName = name;
    spec.Format = format;
    spec.VideoCodec = videoCodec;
    spec.AudioCodec = audioCodec;
    spec.Width = 160;
    spec.Height = 120;
    spec.DurationSeconds = 1.0;
    return fixtures::MakeClip(FFolder.Path(), spec);
  }

  // The probe's log lines reach the component's log as lines of no task.
  void ExpectLine(const std::string& text, TLogLevel level) {
    // Only the last recorded line is compared, so this must be called right after the probe call
    // whose message is expected, before anything else logs.
    const auto lines = FRecorder.Lines();
    ASSERT_FALSE(lines.empty()) << "expected \"" << text << "\"";
    EXPECT_EQ(lines.back().Text, text);
    EXPECT_EQ(lines.back().Level, level);
    EXPECT_EQ(lines.back().Index, -1);
  }

  // Checks the state expected before any load, after Close and after a failed load: a null
  // context, an empty format name, and -1 from every count and first-stream index.
  static void ExpectNoFileState(const TAVProbe& probe) {
    EXPECT_EQ(probe.FormatContext(), nullptr);
    EXPECT_EQ(probe.FormatName(), "");
    for (int value :
         {probe.StreamCount(), probe.ProgramCount(), probe.AudioStreamCount(), probe.VideoStreamCount(),
          probe.SubtitleStreamCount(), probe.FirstAudioStream(), probe.FirstVideoStream(), probe.FirstSubtitleStream()})
      EXPECT_EQ(value, -1);
  }

  // Checks that every numeric field is -1 and both strings are empty. Callers prefill a field
  // (Width = 5) beforehand, so a pass shows the probe overwrote the struct rather than leaving it
  // alone.
  static void ExpectAbsent(const TVideoStreamInfo& info) {
    EXPECT_EQ(info.Width, -1);
    EXPECT_EQ(info.Height, -1);
    EXPECT_EQ(info.BitRate, -1);
    EXPECT_EQ(info.DisplayAspect, -1.0f);
    EXPECT_EQ(info.PixelFormat, -1);
    EXPECT_EQ(info.FrameRateNum, -1);
    EXPECT_EQ(info.FrameRateDen, -1);
    EXPECT_EQ(info.CodecName[0], '\0');
    EXPECT_EQ(info.Language[0], '\0');
  }

  // Whether this process holds the file open.
  static bool HoldsOpen(const std::string& path) {
    // canonical resolves links to an absolute path, matching the absolute targets that
    // /proc/self/fd links hold. It throws if the file does not exist, so the path must exist.
    // Entries that cannot be read are skipped through the error code.
    const auto wanted = std::filesystem::canonical(path);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const auto target = std::filesystem::read_symlink(entry.path(), error);
      if (!error && target == wanted) return true;
    }
    return false;
  }

  fixtures::TTempFolder FFolder;
  // Outlives the component, whose events may arrive until it is gone.
  TEventRecorder FRecorder;
  TConverterComponent FLogger;
  TAVProbe FProbe;
};

// Duration is prefilled with 42 so that the -1 check shows GetFileInfo resets fields even when no
// file is loaded.
TEST_F(AVProbeTest, FreshProbeHasNoFileAndDescribesNothing) {
  ExpectNoFileState(FProbe);
  TFileInfo info;
  info.Duration = 42;
  FProbe.GetFileInfo(info);
  EXPECT_EQ(info.StartTime, -1);
  EXPECT_EQ(info.Duration, -1);
  EXPECT_EQ(info.BitRate, -1);
  EXPECT_EQ(info.Timestamp, -1);
  EXPECT_EQ(info.Year, -1);
  EXPECT_EQ(info.Track, -1);
  EXPECT_EQ(info.Title[0], '\0');
  ExpectLine("file not loaded.", llInfo);

  TVideoStreamInfo video;
  video.Width = 5;
  FProbe.GetFirstVideoStreamInfo(video);
  ExpectAbsent(video);
  ExpectLine("file not loaded.", llInfo);
}

TEST_F(AVProbeTest, VideoAndAudioClipIsCountedAndDescribed) {
  const std::string clip = Clip("both.avi", "mpeg4", "mp2");
  ASSERT_TRUE(FProbe.LoadFile(clip, "")) << FProbe.LastError();
  EXPECT_EQ(FProbe.StreamCount(), 2);
  EXPECT_EQ(FProbe.ProgramCount(), 0);
  EXPECT_EQ(FProbe.VideoStreamCount(), 1);
  EXPECT_EQ(FProbe.AudioStreamCount(), 1);
  EXPECT_EQ(FProbe.SubtitleStreamCount(), 0);
  EXPECT_EQ(FProbe.FirstVideoStream(), 0);
  EXPECT_EQ(FProbe.FirstAudioStream(), 1);
  EXPECT_EQ(FProbe.FirstSubtitleStream(), -1);

  TVideoStreamInfo video;
  FProbe.GetFirstVideoStreamInfo(video);
  EXPECT_EQ(video.Width, 160);
  EXPECT_EQ(video.Height, 120);
  EXPECT_STREQ(video.CodecName, "mpeg4");
  EXPECT_EQ(video.PixelFormat, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(video.FrameRateNum, 25);
  EXPECT_EQ(video.FrameRateDen, 1);
  EXPECT_GE(video.DisplayAspect, 0.0f);

  TFileInfo info;
  FProbe.GetFileInfo(info);
  EXPECT_NEAR(static_cast<double>(info.Duration), 1e6, 1.5e5);
  EXPECT_GT(info.BitRate, 0);
}

// Unlike the no-file case, which logs at info level, a loaded file with no video stream makes
// GetFirstVideoStreamInfo log at error level.
TEST_F(AVProbeTest, AudioOnlyFileHasNoVideoStream) {
  const std::string clip = Clip("tone.wav", "", "pcm_s16le");
  ASSERT_TRUE(FProbe.LoadFile(clip, "")) << FProbe.LastError();
  EXPECT_EQ(FProbe.StreamCount(), 1);
  EXPECT_EQ(FProbe.VideoStreamCount(), 0);
  EXPECT_EQ(FProbe.FirstVideoStream(), -1);
  EXPECT_EQ(FProbe.AudioStreamCount(), 1);
  EXPECT_EQ(FProbe.FirstAudioStream(), 0);

  TVideoStreamInfo video;
  FProbe.GetFirstVideoStreamInfo(video);
  ExpectAbsent(video);
  ExpectLine("no video stream.", llError);
}

// The expected message is the path, a colon and the lowercase error text, and the failure leaves
// the probe in the no-file state.
TEST_F(AVProbeTest, MissingFileFailsWithTheOpenMessage) {
  const std::string missing = FFolder.File("missing.avi");
  EXPECT_FALSE(FProbe.LoadFile(missing, ""));
  EXPECT_EQ(FProbe.LastError(), missing + ": no such file or directory");
  ExpectNoFileState(FProbe);
}

// A format name that is not known makes the load fail with a message naming that name, even though
// the file itself is valid.
TEST_F(AVProbeTest, UnknownFormatNameFails) {
  const std::string clip = Clip("both.avi", "mpeg4", "mp2");
  EXPECT_FALSE(FProbe.LoadFile(clip, "no-such-format"));
  EXPECT_EQ(FProbe.LastError(), "Unknown input format: no-such-format");
  ExpectNoFileState(FProbe);
}

TEST_F(AVProbeTest, GivenFormatNameIsKeptAfterSuccess) {
  const std::string clip = Clip("both.avi", "mpeg4", "mp2");
  ASSERT_TRUE(FProbe.LoadFile(clip, "avi")) << FProbe.LastError();
  EXPECT_EQ(FProbe.FormatName(), "avi");
  FProbe.Close();
  ExpectNoFileState(FProbe);
}

// The second load fails on an empty file. The test checks that the earlier clip's descriptor was
// released anyway and that the failed file is not left open either.
TEST_F(AVProbeTest, NextLoadClosesThePreviousFileEvenWhenItFails) {
  const std::string clip = Clip("both.avi", "mpeg4", "mp2");
  ASSERT_TRUE(FProbe.LoadFile(clip, "")) << FProbe.LastError();
  ASSERT_TRUE(HoldsOpen(clip));

  const std::string empty = fixtures::MakeEmptyFile(FFolder.Path(), "empty.avi");
  EXPECT_FALSE(FProbe.LoadFile(empty, ""));
  EXPECT_FALSE(FProbe.LastError().empty());
  EXPECT_FALSE(HoldsOpen(clip)) << "the first file is still open";
  EXPECT_FALSE(HoldsOpen(empty));
  ExpectNoFileState(FProbe);
}

// With two streams, index 5 is out of range and index 1 is the audio stream; each gets its own
// error line. Index 0 then refills the same struct with the real width.
TEST_F(AVProbeTest, StreamIndexBeyondTheStreamsOrNotVideoIsRefused) {
  const std::string clip = Clip("both.avi", "mpeg4", "mp2");
  ASSERT_TRUE(FProbe.LoadFile(clip, "")) << FProbe.LastError();
  TVideoStreamInfo video;
  FProbe.GetVideoStreamInfo(5, video);
  ExpectAbsent(video);
  ExpectLine("stream index #5 is invalid.", llError);

  FProbe.GetVideoStreamInfo(1, video);
  ExpectAbsent(video);
  ExpectLine("stream #1 is not video stream.", llError);

  FProbe.GetVideoStreamInfo(0, video);
  EXPECT_EQ(video.Width, 160);
}

// The clip is made in the raw m4v format but loaded with an empty format name. AV_NOPTS_VALUE
// equals INT64_MIN, so both checks state the same value.
TEST_F(AVProbeTest, UnknownDurationIsTheNoValueMarker) {
  // A raw video elementary stream carries no duration and no bit rate.
  const std::string clip = Clip("raw.m4v", "mpeg4", "", "m4v");
  ASSERT_TRUE(FProbe.LoadFile(clip, "")) << FProbe.LastError();
  TFileInfo info;
  FProbe.GetFileInfo(info);
  EXPECT_EQ(info.Duration, AV_NOPTS_VALUE);
  EXPECT_EQ(info.Duration, INT64_MIN);
}

// First case: author wins over artist, year over date, and "3/12" gives track 3. Second: artist
// stands in for author and the date's leading 2008 gives the year. Third: absent tags give an
// empty author and 0, not the -1 of the no-file state.
TEST_F(AVProbeTest, TagsOtherWritersUseAreReadAndTheOwnKeyComesFirst) {
  // A metadata text file holds container tags and no stream.
  struct TTagCase {
    const char* Tags;
    const char* Author;
    int32_t Year;
    int32_t Track;
  };
  const TTagCase cases[] = {
      {"author=Writer\nartist=Singer\nyear=2001\ndate=2008-05-01\ntrack=3/12\n", "Writer", 2001, 3},
      {"artist=Singer\ndate=2008-05-01\n", "Singer", 2008, 0},
      {"title=Only a title\n", "", 0, 0},
  };
  for (const TTagCase& c : cases) {
    SCOPED_TRACE(c.Tags);
    const std::string path = FFolder.File("tags.txt");
    // The temporary stream is flushed and closed at the end of this statement, before LoadFile
    // reads the file. The ";FFMETADATA1" header is the first line the ffmetadata format requires,
    // and each case overwrites the same file.
    std::ofstream(path) << ";FFMETADATA1\n" << c.Tags;
    ASSERT_TRUE(FProbe.LoadFile(path, "ffmetadata")) << FProbe.LastError();
    TFileInfo info;
    FProbe.GetFileInfo(info);
    EXPECT_STREQ(info.Author, c.Author);
    EXPECT_EQ(info.Year, c.Year);
    EXPECT_EQ(info.Track, c.Track);
  }
}

// A separate component without log lines converts the clip into a tagged MKV. Once all tasks are
// done and the first termination reports finished, the probe reads each tag back.
TEST_F(AVProbeTest, ContainerTagsOfAConvertedFileAreReadBack) {
  const std::string clip = Clip("both.avi", "mpeg4", "mp2");
  TEventRecorder events;
  TConverterComponent converter;
  events.Attach(converter, false);
  ASSERT_EQ(converter.AddTask(clip, nullptr), 0) << converter.LastError();
  TOutputOptions output;
  output.VideoCodec = "mpeg4";
  output.AudioCodec = "mp2";
  std::strcpy(output.Title, "A title");
  std::strcpy(output.Author, "Someone");
  std::strcpy(output.Copyright, "(c) 2008");
  std::strcpy(output.Comment, "Made by a test");
  std::strcpy(output.Album, "Fixtures");
  std::strcpy(output.Genre, "Test");
  output.Year = 2008;
  output.Track = 3;
  const std::string tagged = FFolder.File("tagged.mkv");
  ASSERT_TRUE(converter.SetTaskOutput(0, tagged, &output)) << converter.LastError();
  converter.StartTasks(1);
  ASSERT_TRUE(events.WaitForAllDone()) << events.Describe();
  ASSERT_TRUE(events.Terminations().front().Finished) << events.Describe();

  ASSERT_TRUE(FProbe.LoadFile(tagged, "")) << FProbe.LastError();
  TFileInfo info;
  FProbe.GetFileInfo(info);
  EXPECT_STREQ(info.Title, "A title");
  EXPECT_STREQ(info.Author, "Someone");
  EXPECT_STREQ(info.Copyright, "(c) 2008");
  EXPECT_STREQ(info.Comment, "Made by a test");
  EXPECT_STREQ(info.Album, "Fixtures");
  EXPECT_STREQ(info.Genre, "Test");
  EXPECT_EQ(info.Year, 2008);
  EXPECT_EQ(info.Track, 3);
  EXPECT_NEAR(static_cast<double>(info.Duration), 1e6, 1.5e5);
}

}  // namespace
