// The rules of the part kept and of the bits spent: times as users write
// them, the cut of a file, crop rectangles and black bars, quality numbers
// per encoder, sizes and the rate a size leaves the picture.
#include <gtest/gtest.h>

#include <cmath>

#include "BatchRules.h"
#include "FFmpeg.h"
#include "SoundKept.h"
#include "TargetSize.h"
#include "TrimCrop.h"

namespace {

TEST(ClockTimeTest, ReadsSecondsClocksAndMillisecondsAndNothingElse) {
  const struct {
    const char* Text;
    // A refused text is marked -1 because the check compares value_or(-1). Reading the cases:
    // "1:30" is minutes and seconds (90000), and hours may exceed 99 ("100:00:00" is 360000000). A
    // 60 in the minutes or seconds place is refused, as are more than three decimals.
    int64_t Milliseconds;  // -1: refused
  } cases[] = {
      {"0", 0},          {"90", 90000},        {"2.5", 2500},          {"1:30", 90000},        {"01:02:03.250", 3723250},
      {"0:00:00.001", 1}, {"100:00:00", 360000000}, {"1:60", -1},      {"1:60:00", -1},        {"-1", -1},
      {"", -1},          {"1.2345", -1},       {"1:2:3:4", -1},        {"abc", -1},            {"1.", -1},
      {":30", -1},       {"2 s", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const auto parsed = ParseClockTime(c.Text);
    EXPECT_EQ(parsed.value_or(-1), c.Milliseconds);
  }
  // The hours lose their leading zero and three decimals always follow, and that text must parse
  // back to the same 3723250 ms.
  EXPECT_EQ(ClockTimeText(3723250), "1:02:03.250");
  EXPECT_EQ(ParseClockTime(ClockTimeText(3723250)).value_or(-1), 3723250);
}

TEST(TrimTest, CutsWithinTheFileAndRefusesAStartPastItsEnd) {
  const struct {
    const char* Name;
    TTrimRequest Request;
    int64_t InputLength;
    TTrim Trim;
    // Request fields that are -1 are unset. In the resolved trim, a length of -1 runs to the
    // file's end; e.g. start 5000 and end 8000 give a length of 3000.
    bool Refused;
  } cases[] = {
      {"nothing asked", {}, 20000, {0, -1}, false},
      {"start only", {5000, -1, -1}, 20000, {5000, -1}, false},
      {"start and end", {5000, 8000, -1}, 20000, {5000, 3000}, false},
      {"start and length", {5000, -1, 2500}, 20000, {5000, 2500}, false},
      {"end only", {-1, 4000, -1}, 20000, {0, 4000}, false},
      {"end past the file keeps the rest", {5000, 90000, -1}, 20000, {5000, -1}, false},
      {"unknown length", {5000, 90000, -1}, -1, {5000, 85000}, false},
      {"start at the end", {20000, -1, -1}, 20000, {}, true},
      {"start past the end", {30000, -1, 1000}, 20000, {}, true},
      {"end before start", {5000, 4000, -1}, 20000, {}, true},
      {"both end and length", {0, 4000, 1000}, 20000, {}, true},
      {"no length", {0, -1, 0}, 20000, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string problem;
    const TTrim trim = ResolveTrim(c.Request, c.InputLength, problem);
    // A refusal shows only as a non-empty problem, so the trim is compared only when it was
    // accepted.
    EXPECT_EQ(!problem.empty(), c.Refused) << problem;
    if (!c.Refused) {
      EXPECT_EQ(trim, c.Trim);
    }
  }
  std::string problem;
  ResolveTrim({30000, -1, -1}, 20000, problem);
  // The refusal quotes both times in the ClockTimeText form.
  EXPECT_EQ(problem, "The start 0:00:30.000 is past the end of the file, which lasts 0:00:20.000");
}

TEST(CropTest, ReadsTheRequestAndFitsItToTheEncoder) {
  // "none" gives the default request and "auto" the automatic mode; the words are case-sensitive,
  // so "Auto" is refused below.
  EXPECT_EQ(ParseCropText("none"), TCropRequest{});
  EXPECT_EQ(ParseCropText("auto")->Mode, TCropRequest::crAuto);
  const auto manual = ParseCropText("60:60:0:8");
  ASSERT_TRUE(manual);
  EXPECT_EQ(manual->Rect, (TCropRect{60, 60, 0, 8}));
  for (const char* bad : {"", "60:60:0", "a:b:c:d", "-2:0:0:0", "1:2:3:4:5", "Auto"}) EXPECT_FALSE(ParseCropText(bad)) << bad;

  std::string problem;
  // Each odd depth is brought down to the even number below it (61 to 60, 59 to 58, 3 to 2), and
  // an even one is kept.
  EXPECT_EQ(FitCrop({61, 59, 3, 0}, 640, 480, problem), (TCropRect{60, 58, 2, 0}));
  EXPECT_TRUE(problem.empty());
  // Bars of 240 and 230 leave only 10 of the 480 rows, and the crop is refused with a problem.
  FitCrop({240, 230, 0, 0}, 640, 480, problem);
  EXPECT_FALSE(problem.empty());
}

// A Width x Height picture: black bars of the given depths around a
// picture drawn by Fill (x, y within the whole frame).
struct TPicture {
  int Width, Height;
  std::vector<uint8_t> Luma;
  // Rows are stored back to back, Width bytes each.
  TLumaView View() const { return {Width, Height, Luma.data(), Width}; }
};
template <typename Fill>
TPicture Picture(int width, int height, TCropRect bars, Fill fill) {
  // Every pixel starts at luma 16, the black level of limited-range video, so whatever Fill does
  // not cover is a bar.
  TPicture p{width, height, std::vector<uint8_t>(size_t(width) * height, 16)};
  // Fill is called with whole-frame coordinates, only for the pixels inside the bars.
  for (int y = bars.Top; y < height - bars.Bottom; ++y)
    for (int x = bars.Left; x < width - bars.Right; ++x) p.Luma[size_t(y) * width + x] = fill(x, y);
  return p;
}

std::vector<TLumaView> Views(const std::vector<TPicture>& pictures) {
  std::vector<TLumaView> views;
  for (const TPicture& p : pictures) views.push_back(p.View());
  return views;
}

TEST(BlackBarsTest, FindsTheBarsMostPicturesShowAndNeverADarkSceneAlone) {
  // Scene values run from 40 to 219, never as dark as the bars, and the seed shifts the pattern
  // from picture to picture.
  const auto scene = [](int seed) {
    return [seed](int x, int y) { return static_cast<uint8_t>(40 + (x * 7 + y * 13 + seed * 31) % 180); };
  };
  const struct {
    const char* Name;
    TCropRect Bars;
  } shapes[] = {{"letterboxed", {60, 60, 0, 0}}, {"pillarboxed", {0, 0, 80, 80}}, {"both", {40, 40, 50, 50}}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.Name);
    std::vector<TPicture> pictures;
    for (int i = 0; i < 10; ++i) pictures.push_back(Picture(640, 360, shape.Bars, scene(i)));
    // Three dark scenes whose own dark rows run into the bars.
    for (int i = 0; i < 3; ++i)
      pictures[size_t(i)] =
          Picture(640, 360, shape.Bars, [](int, int y) { return static_cast<uint8_t>(y < 180 ? 18 : 120); });
    // Three of the ten pictures have dark rows at 18 that touch the bars, yet the exact bars of
    // the other seven must come out.
    EXPECT_EQ(DetectBlackBars(Views(pictures)), shape.Bars);
  }
  // A fade to black: the film's pictures darken to nothing.
  std::vector<TPicture> fade;
  for (int i = 0; i < 10; ++i)
    fade.push_back(Picture(640, 360, {}, [i](int x, int y) {
      // Picture 0 spans luma 16 to 215, while picture 9 is 16 everywhere. A frame that goes fully
      // black must still yield no bars.
      return static_cast<uint8_t>(16 + (x + y) % 200 * (9 - i) / 9);
    }));
  EXPECT_EQ(DetectBlackBars(Views(fade)), TCropRect{});
  // A night scene: dark all over, a few lights.
  std::vector<TPicture> night;
  for (int i = 0; i < 10; ++i)
    night.push_back(Picture(640, 360, {}, [i](int x, int y) {
      // Most pixels lie between 20 and 35, near black, with a rare 200, and the expected result is
      // no crop.
      return static_cast<uint8_t>((x * 31 + y * 17 + i) % 97 == 0 ? 200 : 20 + (x + y + i) % 16);
    }));
  EXPECT_EQ(DetectBlackBars(Views(night)), TCropRect{});
}

TEST(QualityTest, EachEncoderTakesItsOwnNumbersAndADeviceKeepsItsCeiling) {
  const struct {
    const char* Encoder;
    int Quality;
    bool Device;
    // The expected options line replaces the whole ExtraOptions text. nullptr marks a number
    // outside the encoder's range (libx264 52, mpeg2video 32, svtav1 0) or an encoder with no
    // quality scale.
    const char* Line;  // nullptr: refused
    // With a device, libx264 keeps its crf and takes the former 1000000 bitrate as MaxRate.
    // libvpx-vp9 instead keeps VideoBitrate and drops "b=0"; without a device, VideoBitrate
    // becomes -1.
    int32_t VideoBitrate, MaxRate;
  } cases[] = {
      {"libx264", 23, false, "crf=23", -1, -1},
      {"libx264", 23, true, "crf=23", -1, 1000000},
      {"libx265", 51, false, "crf=51", -1, -1},
      {"libx264", 52, false, nullptr, 0, 0},
      {"libvpx-vp9", 31, false, "crf=31\nb=0", -1, -1},
      {"libvpx-vp9", 31, true, "crf=31", 1000000, -1},
      {"libsvtav1", 0, false, nullptr, 0, 0},
      {"libsvtav1", 35, false, "crf=35", -1, -1},
      {"mpeg4", 2, false, "qscale=2", -1, -1},
      {"mpeg4", 31, true, "qscale=31", -1, -1},
      {"mpeg2video", 32, false, nullptr, 0, 0},
      {"wmv2", 5, false, "qscale=5", -1, -1},
      {"flv", 5, false, "qscale=5", -1, -1},
      {"rv10", 5, false, "qscale=5", -1, -1},
      {"h263", 5, false, "qscale=5", -1, -1},
      {"dvvideo", 5, false, nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Encoder) + " " + std::to_string(c.Quality));
    TOutputOptions options;
    options.VideoCodec = c.Encoder;
    options.VideoBitrate = 1000000;
    // A profile's own quality level goes.
    options.ExtraOptions = "crf=18\nsvtav1-params=mbr=1800";
    const TOutputOptions before = options;
    std::string problem;
    ApplyConstantQuality(c.Quality, c.Device, options, problem);
    if (!c.Line) {
      EXPECT_FALSE(problem.empty());
      // A refused quality must leave every option as it was.
      EXPECT_EQ(options, before);
      continue;
    }
    EXPECT_TRUE(problem.empty()) << problem;
    EXPECT_EQ(options.ExtraOptions, c.Line);
    EXPECT_EQ(options.VideoBitrate, c.VideoBitrate);
    EXPECT_EQ(options.MaxRate, c.MaxRate);
  }
}

TEST(TargetSizeTest, ReadsSizesInPowersOfAThousandAndOf1024) {
  const struct {
    const char* Text;
    // A bare suffix counts in thousands and one with "iB" in 1024s, so 25 MiB is 25 × 1048576 =
    // 26214400. A space before the unit is read, while zero, negatives and a leading point are
    // refused.
    int64_t Bytes;  // -1: refused
  } cases[] = {{"25M", 25000000},      {"25MB", 25000000},    {"25 MiB", 26214400}, {"1.5G", 1500000000},
               {"1.5GiB", 1610612736}, {"800K", 800000},      {"800KiB", 819200},   {"123456", 123456},
               {"0", -1},              {"", -1},              {"25X", -1},          {"M", -1},
               {"1.2.3M", -1},         {"-5M", -1},           {".5M", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(ParseSizeText(c.Text).value_or(-1), c.Bytes);
  }
}

TEST(TargetSizeTest, ThePictureGetsWhatTheSoundAndContainerLeaveOrTheSmallestSizeIsSaid) {
  TOutputOptions options;
  options.VideoCodec = "libx264";
  // 25 MB over 100 s with one 128 kbit/s track: about 1.8 Mbit/s for the picture.
  const TTargetRate rate = TargetVideoRate(25000000, 100, 1, 128000, options, ".mp4");
  ASSERT_TRUE(rate.Problem.empty()) << rate.Problem;
  EXPECT_GT(rate.VideoBitrate, 1750000);
  EXPECT_LT(rate.VideoBitrate + 128000, 2000000);
  // The same size in a transport stream leaves less: its packets cost more.
  EXPECT_LT(TargetVideoRate(25000000, 100, 1, 128000, options, ".ts").VideoBitrate, rate.VideoBitrate);

  // Too small for the sound alone, then too small for a picture: both say
  // the smallest size, which then works.
  for (const int64_t size : {int64_t{1000000}, int64_t{2000000}}) {
    // 1000000 bytes over 100 s is 80000 bit/s, less than the sound alone. 2000000 bytes is 160000
    // bit/s, enough for the sound but not a picture; both must name a smallest size that then
    // passes.
    const TTargetRate small = TargetVideoRate(size, 100, 1, 128000, options, ".mp4");
    EXPECT_EQ(small.VideoBitrate, -1);
    EXPECT_NE(small.Problem.find("the smallest size that can work is"), std::string::npos) << small.Problem;
    EXPECT_TRUE(TargetVideoRate(small.SmallestBytes, 100, 1, 128000, options, ".mp4").Problem.empty());
  }
  EXPECT_NE(TargetVideoRate(1000000, 100, 1, 128000, options, ".mp4").Problem.find("for the sound alone"),
            std::string::npos);
  // An unknown duration (-1) leaves nothing to divide by and is refused.
  EXPECT_FALSE(TargetVideoRate(25000000, -1, 1, 128000, options, ".mp4").Problem.empty());
}

// The sound's rate a size counts with: a record's own, except for
// uncompressed sound, which takes its samples' bits whatever rate is set.
TEST(TargetSizeTest, UncompressedSoundCountsItsSamples) {
  TOutputOptions options;
  options.AudioCodec = "pcm_s16le";
  options.AudioBitrate = 128000;
  options.SampleRate = 48000;
  // With channels unset, 16 bits × 48000 × the 2 passed in gives 1536000, whatever AudioBitrate
  // says.
  EXPECT_EQ(CountedAudioBitrate(options, 2), 1536000);
  options.AudioCodec = "pcm_u8";
  options.AudioChannels = 1;
  options.SampleRate = 8000;
  // pcm_u8 at 8 bits × 8000 × 1 channel gives 64000.
  EXPECT_EQ(CountedAudioBitrate(options, 2), 64000);
  options.AudioCodec = "pcm_mulaw";
  EXPECT_EQ(CountedAudioBitrate(options, 2), 64000);
  options.AudioCodec = "aac";
  // Compressed sound counts its set bitrate.
  EXPECT_EQ(CountedAudioBitrate(options, 2), 128000);
  options.AudioBitrate = -1;
  EXPECT_EQ(CountedAudioBitrate(options, 2), 64000);
}

TEST(SoundKeptTest, PassesThroughWhatTheContainerTakesAndEncodesEveryTrackOtherwise) {
  const auto track = [](const char* codec, int channels) {
    TTrackInfo info;
    info.Kind = TTrackInfo::tkAudio;
    info.Codec = codec;
    info.Channels = channels;
    return info;
  };
  const struct {
    const char* Name;
    const char* Extension;
    std::vector<TTrackInfo> Kept;
    int32_t Volume;
    const char* Codec;  // what the record ends with
    bool Warned;
  } cases[] = {
      {"AC-3 into MKV", ".mkv", {track("ac3", 6)}, DefaultVolume, "copy", false},
      {"DTS into MKV", ".mkv", {track("dts", 6)}, DefaultVolume, "copy", false},
      {"DTS into MP4", ".mp4", {track("dts", 6)}, DefaultVolume, "libfaac", true},
      {"AAC and MP2 into MP4: both encoded", ".mp4", {track("aac", 2), track("mp2", 2)}, DefaultVolume, "libfaac", true},
      {"E-AC-3 into MP4", ".mp4", {track("eac3", 6)}, DefaultVolume, "copy", false},
      {"FLAC into WebM", ".webm", {track("flac", 2)}, DefaultVolume, "libopus", true},
      {"a volume step needs decoding", ".mkv", {track("ac3", 6)}, VolumeSteps[7].Value, "libfaac", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TOutputOptions options;
    options.AudioCodec = "copy";
    options.Volume = c.Volume;
    const std::string warning = DecideSoundCopy(c.Kept, c.Extension, options);
    EXPECT_EQ(options.AudioCodec, c.Codec);
    EXPECT_EQ(!warning.empty(), c.Warned) << warning;
    // Passed through, the level is untouched.
    if (!c.Warned) {
      // A copied track leaves its level as it was, so DefaultVolume becomes UnchangedVolume.
      EXPECT_EQ(options.Volume, UnchangedVolume);
    }
  }
}

}  // namespace
