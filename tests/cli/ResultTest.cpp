// The result as the user asks for it through the command line: a part of
// the film cut out in step, a constant quality, a whole file of a given size.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include "CliRunner.h"
#include "Fixtures.h"
#include "SyntheticClip.h"

namespace fs = std::filesystem;

namespace {

const std::string kMp4Profile = "MP4 - MPEG4 Video (*.mp4)";

// A marker clip (a white picture and a tone burst every 7 pictures) whose
// top-left block tells the picture's number: its luma steps by 8 a picture
// over 25 pictures.
fixtures::TSyntheticClip NumberedClip(const std::string& name, double seconds) {
  fixtures::TSyntheticClip clip = fixtures::MarkerClip(name, 25, 1, seconds, 7);
  clip.Width = 160;
  clip.Height = 96;
  const auto marker = clip.Draw;
  clip.Draw = [marker](AVFrame& picture, int64_t frame) {
    marker(picture, frame);
    for (int y = 0; y < 16; ++y)
      std::fill_n(picture.data[0] + ptrdiff_t(y) * picture.linesize[0], 16, 24 + 8 * (frame % 25));
  };
  return clip;
}

// The picture number (modulo 25) of a decoded picture's block.
int PictureNumber(const fixtures::TLumaPicture& picture) {
  int sum = 0;
  for (int y = 4; y < 12; ++y)
    for (int x = 4; x < 12; ++x) sum += picture.At(x, y);
  return static_cast<int>(std::lround((sum / 64.0 - 24) / 8));
}

struct TTrimCase {
  const char* Container;
  const char* AudioCodec;
};

class TrimTest : public ::testing::TestWithParam<TTrimCase> {
 protected:
  fixtures::TTempFolder in, out;
};

// From 2.5 s for 3 s: the output begins with picture 63 (the first at or
// after 2.52 s), lasts 3 s within a picture, every white picture comes
// with its burst, and the check expects the cut length (so --strict passes
// with no warning).
TEST_P(TrimTest, BeginsAtTheFirstPictureAtOrAfterTheStartLastsTheTimeAndKeepsTheSoundInStep) {
  fixtures::TSyntheticClip clip = NumberedClip(std::string("film.") + GetParam().Container, 8.0);
  clip.AudioCodec = GetParam().AudioCodec;
  const std::string input = fixtures::MakeSyntheticClip(in.Path(), clip);
  const TCliRun run =
      RunCli({"-p", kMp4Profile, "-o", out.Path(), "--start", "2.5", "--duration", "3", "--strict", input});
  ASSERT_EQ(run.Status, 0) << run.Err << run.Out;
  EXPECT_EQ(run.Err.find(": warning: "), std::string::npos) << run.Err;
  const std::string output = out.File("film.mp4");
  const fixtures::TMediaReport report = fixtures::InspectMedia(output);
  ASSERT_TRUE(report.Opened) << report.Error;
  ASSERT_NE(report.Video(), nullptr);
  EXPECT_NEAR(report.Video()->DecodedFrames, 75, 1);
  const auto pictures = fixtures::DecodeLuma(output, 2);
  ASSERT_FALSE(pictures.empty());
  EXPECT_EQ(PictureNumber(pictures[0]), 63 % 25);
  const std::vector<double> offsets = fixtures::MarkerOffsets(output);
  EXPECT_GE(offsets.size(), 10u);
  double worst = 0;
  for (const double offset : offsets) worst = std::max(worst, std::fabs(offset));
  std::printf("trim from %s: %zu markers, largest offset %.1f ms\n", GetParam().Container, offsets.size(),
              worst * 1000);
  EXPECT_LE(worst, 0.020) << "a marker out of step";
}

INSTANTIATE_TEST_SUITE_P(Containers, TrimTest,
                         ::testing::Values(TTrimCase{"mp4", "aac"}, TTrimCase{"mkv", "pcm_s16le"},
                                           TTrimCase{"ts", "mp2"}, TTrimCase{"avi", "pcm_s16le"}),
                         [](const auto& info) { return std::string(info.param.Container); });

TEST(TrimRefusalTest, AStartPastTheEndFailsInWordsAndWritesNothing) {
  fixtures::TTempFolder in, out;
  const std::string input = fixtures::MakeSyntheticClip(in.Path(), NumberedClip("short.mkv", 2.0));
  const TCliRun run = RunCli({"-p", kMp4Profile, "-o", out.Path(), "--start", "0:05", input});
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Out.find("The start 0:00:05.000 is past the end of the file"), std::string::npos) << run.Out;
  EXPECT_TRUE(fs::is_empty(out.Path()));
  // An end before the start holds for no file: a usage error.
  EXPECT_EQ(RunCli({"-p", kMp4Profile, "-o", out.Path(), "--start", "5", "--end", "4", input}).Status, 2);
  EXPECT_EQ(RunCli({"-p", kMp4Profile, "-o", out.Path(), "--start", "1:75", input}).Status, 2);
}

// A start given as an engine option line drops the same part: the check
// expects what is left, so a strict run keeps the file.
TEST(TrimRefusalTest, AStartGivenAsAnOptionLineIsNoShortOutput) {
  fixtures::TTempFolder in, out;
  const std::string input = fixtures::MakeSyntheticClip(in.Path(), NumberedClip("film.mkv", 6.0));
  const TCliRun run = RunCli({"-p", kMp4Profile, "-o", out.Path(), "--option", "ss=2", "--strict", input});
  ASSERT_EQ(run.Status, 0) << run.Err << run.Out;
  EXPECT_EQ(run.Err.find("shorter"), std::string::npos) << run.Err;
  EXPECT_TRUE(fs::exists(out.File("film.mp4")));
}

TEST(QualityTest, TheNumberDecidesTheFileAndIsCheckedAgainstTheEncoder) {
  fixtures::TTempFolder in, out;
  fixtures::TSyntheticClip clip = NumberedClip("film.mkv", 2.0);
  clip.Width = 320;
  clip.Height = 240;
  clip.Draw = [](AVFrame& picture, int64_t frame) {
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x)
        picture.data[0][ptrdiff_t(y) * picture.linesize[0] + x] =
            static_cast<uint8_t>(16 + (x * x + y * 3 + frame * 5) % 200);
  };
  const std::string input = fixtures::MakeSyntheticClip(in.Path(), clip);
  const struct {
    const char* Profile;
    int Good, Poor;
  } cases[] = {{kMp4Profile.c_str(), 2, 31}, {"Phone and Tablet - H264 High (*.mp4)", 18, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Profile);
    std::uintmax_t sizes[2] = {};
    for (const int quality : {c.Good, c.Poor}) {
      fs::remove_all(out.Path());
      fs::create_directories(out.Path());
      const TCliRun run = RunCli({"-p", c.Profile, "-o", out.Path(), "--quality", std::to_string(quality), input});
      ASSERT_EQ(run.Status, 0) << run.Err << run.Out;
      sizes[quality == c.Poor] = fs::file_size(out.File("film.mp4"));
    }
    EXPECT_GT(sizes[0], sizes[1] * 2) << "quality " << c.Good << " against " << c.Poor;
  }
  // Out of the encoder's range, or with a target size: usage errors.
  const TCliRun wide = RunCli({"-p", kMp4Profile, "-o", out.Path(), "--quality", "40", input});
  EXPECT_EQ(wide.Status, 2);
  EXPECT_NE(wide.Err.find("from 1 (best) to 31"), std::string::npos) << wide.Err;
  EXPECT_EQ(RunCli({"-p", kMp4Profile, "-o", out.Path(), "--quality", "4", "--target-size", "1M", input}).Status, 2);
}

// ---- Target size ---------------------------------------------------------------------

// A detailed moving picture with grain, so that every encoder needs the
// bits it is given, and a tone.
fixtures::TSyntheticClip DetailedClip(const std::string& name, double seconds, int width, int height) {
  fixtures::TSyntheticClip clip;
  clip.FileName = name;
  clip.Width = width;
  clip.Height = height;
  clip.Frames = std::llround(seconds * 25);
  clip.Draw = [](AVFrame& picture, int64_t frame) {
    uint32_t grain = static_cast<uint32_t>(frame) * 2654435761u + 1;
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x) {
        grain = grain * 1664525u + 1013904223u;
        const int ring = ((x - picture.width / 2) * (x - picture.width / 2) + (y + int(frame) * 3) * y) / 97;
        picture.data[0][ptrdiff_t(y) * picture.linesize[0] + x] =
            static_cast<uint8_t>(40 + (ring % 160) + int(grain >> 28));
      }
    for (int plane = 1; plane < 3; ++plane)
      for (int y = 0; y < picture.height / 2; ++y)
        for (int x = 0; x < picture.width / 2; ++x)
          picture.data[plane][ptrdiff_t(y) * picture.linesize[plane] + x] =
              static_cast<uint8_t>(128 + ((x + y + int(frame) * plane) % 64) - 32);
  };
  clip.Segments = {{48000, seconds}};
  clip.Sound = [](double t) { return 0.3 * std::sin(2 * M_PI * 440 * t) + 0.1 * std::sin(2 * M_PI * 3100 * t); };
  return clip;
}

// The profiles a target size is tried on: a subset here; with
// KESTROVA_TARGET_FIGURES=all every video profile but the disc ones, on a
// 20 s and a 100 s clip besides (run once, outside CI, for the figures).
std::vector<std::string> TargetProfiles() {
  if (const char* all = std::getenv("KESTROVA_TARGET_FIGURES"); all && std::string(all) == "all") {
    std::vector<std::string> profiles;
    const TCliRun list = RunCli({"--list-profiles"});
    for (size_t at = 0; at < list.Out.size();) {
      const size_t end = list.Out.find('\n', at);
      const std::string line = list.Out.substr(at, end - at);
      at = end == std::string::npos ? list.Out.size() : end + 1;
      if (line.size() > 5) profiles.push_back(line.substr(5));
    }
    return profiles;
  }
  return {kMp4Profile, "Phone and Tablet - H264 High (*.mp4)", "WMV - Windows Media Video (*.wmv)",
          "WebM - VP9 Video (*.webm)"};
}

// A conversion's processor and wall seconds.
struct TTimedRun {
  TCliRun Run;
  double Processor = 0, Wall = 0;
};
TTimedRun RunTimed(const std::vector<std::string>& args) {
  const double processor = fixtures::ChildProcessorSeconds();
  const auto wall = std::chrono::steady_clock::now();
  TTimedRun timed{RunCli(args, {}, 3600)};
  timed.Processor = fixtures::ChildProcessorSeconds() - processor;
  timed.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  return timed;
}

// Each file is at or under the size asked and no more than 3 % under it.
// With KESTROVA_TARGET_FIGURES=all a line per file gives the figures: the
// size asked and written, how far under, and the job's time beside one
// pass of the same profile at its own rate (processor and wall time).
TEST(TargetSizeTest, EveryFileFitsTheSizeAndUsesIt) {
  fixtures::TTempFolder in, out;
  const bool all = std::getenv("KESTROVA_TARGET_FIGURES") != nullptr;
  struct TClip {
    std::string Path;
    double Seconds;
    int64_t Target;
  };
  std::vector<TClip> clips{{fixtures::MakeSyntheticClip(in.Path(), DetailedClip("mixed.mkv", 8, 320, 240)), 8, 600000}};
  if (all) {
    clips.push_back({fixtures::MakeSyntheticClip(in.Path(), DetailedClip("twenty.mkv", 20, 640, 360)), 20, 2500000});
    clips.push_back({fixtures::MakeSyntheticClip(in.Path(), DetailedClip("hundred.mkv", 100, 640, 360)), 100, 12000000});
  }
  // Every profile on a clip before the next, longer one.
  const std::vector<std::string> profiles = TargetProfiles();
  for (const TClip& clip : clips) {
    for (const std::string& profile : profiles) {
      SCOPED_TRACE(profile + " " + clip.Path);
      fs::remove_all(out.Path());
      fs::create_directories(out.Path());
      const TTimedRun job = RunTimed({"-p", profile, "-o", out.Path(), "--target-size", std::to_string(clip.Target),
                                      "--json", "--quiet", clip.Path});
      const TCliRun& run = job.Run;
      // A sound-only or disc profile of the whole list is refused, as it
      // should be, and so is a size under what a profile's sound takes alone.
      if (all && run.Status == 2) continue;
      if (all && run.Status == 1 && run.Out.find("for the sound alone") != std::string::npos) {
        std::printf("target | %s | %s | %lld | refused: too small for the sound alone\n",
                    fs::path(clip.Path).filename().c_str(), profile.c_str(), static_cast<long long>(clip.Target));
        continue;
      }
      ASSERT_EQ(run.Status, 0) << run.Err << run.Out;
      std::string output;
      for (const auto& done : run.Done()) output = done.value("output", "");
      ASSERT_FALSE(output.empty()) << run.Out;
      const auto size = static_cast<int64_t>(fs::file_size(output));
      EXPECT_LE(size, clip.Target);
      EXPECT_GE(size, clip.Target * 97 / 100);
      // No statistics or scratch file is left beside the output.
      for (const auto& entry : fs::directory_iterator(out.Path()))
        EXPECT_EQ(entry.path().string(), output) << "left behind";
      char times[64] = "";
      if (all) {
        fs::remove_all(out.Path());
        fs::create_directories(out.Path());
        const TTimedRun onePass = RunTimed({"-p", profile, "-o", out.Path(), "--quiet", clip.Path});
        EXPECT_EQ(onePass.Run.Status, 0) << onePass.Run.Err;
        std::snprintf(times, sizeof times, " | %.2f | %.2f", job.Processor / std::max(onePass.Processor, 0.01),
                      job.Wall / std::max(onePass.Wall, 0.01));
      }
      std::printf("target | %s | %s | %lld | %lld | %.2f%s\n", fs::path(clip.Path).filename().c_str(), profile.c_str(),
                  static_cast<long long>(clip.Target), static_cast<long long>(size),
                  100.0 - 100.0 * double(size) / double(clip.Target), times);
      std::fflush(stdout);
    }
  }
}

// x265 and SVT-AV1 miss a second pass's rate on their own: a trial pass at
// the worked-out rate corrects it, and the file is whole and decodes.
TEST(TargetSizeTest, HevcAndAv1FitInTwoPasses) {
  fixtures::TTempFolder in, out;
  const std::string input = fixtures::MakeSyntheticClip(in.Path(), DetailedClip("short.mkv", 6, 320, 240));
  constexpr int64_t kTarget = 300000;
  const struct {
    const char* Profile;
    const char* Codec;
  } cases[] = {{"HEVC - H265 Video (*.mp4)", "hevc"}, {"AV1 - AV1 Video (*.mkv)", "av1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Profile);
    fs::remove_all(out.Path());
    fs::create_directories(out.Path());
    const TCliRun run =
        RunCli({"-p", c.Profile, "-o", out.Path(), "--target-size", "300K", "--json", "-v", input}, {}, 1800);
    ASSERT_EQ(run.Status, 0) << run.Err << run.Out;
    bool twoPasses = false;
    for (const auto& event : run.Events())
      twoPasses |=
          event.value("event", "") == "log" && event.value("message", "").find("Two passes:") != std::string::npos;
    EXPECT_TRUE(twoPasses) << run.Out;
    std::string output;
    for (const auto& done : run.Done()) output = done.value("output", "");
    ASSERT_FALSE(output.empty()) << run.Out;
    const auto size = static_cast<int64_t>(fs::file_size(output));
    EXPECT_LE(size, kTarget);
    EXPECT_GE(size, kTarget * 97 / 100);
    const fixtures::TMediaReport report = fixtures::InspectMedia(output);
    ASSERT_NE(report.Video(), nullptr);
    EXPECT_EQ(report.Video()->Codec, c.Codec);
    EXPECT_EQ(report.Video()->DecodedFrames, 150);
    EXPECT_EQ(report.Video()->DecodeErrors, 0);
    for (const auto& entry : fs::directory_iterator(out.Path()))
      EXPECT_EQ(entry.path().string(), output) << "left behind";
  }
}

TEST(TargetSizeTest, ASizeTooSmallSaysTheSmallestThatWorks) {
  fixtures::TTempFolder in, out;
  const std::string input = fixtures::MakeSyntheticClip(in.Path(), DetailedClip("small.mkv", 4, 160, 96));
  const TCliRun run = RunCli({"-p", kMp4Profile, "-o", out.Path(), "--target-size", "20K", input});
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Out.find("the smallest size that can work is"), std::string::npos) << run.Out;
  EXPECT_TRUE(fs::is_empty(out.Path()));
  // The disc profiles keep their rates; the sizes are read as written.
  EXPECT_EQ(RunCli({"-p", "Video CD (*.mpg)", "-o", out.Path(), "--target-size", "20M", input}).Status, 2);
  EXPECT_EQ(RunCli({"-p", kMp4Profile, "-o", out.Path(), "--target-size", "20 parsecs", input}).Status, 2);
}

// The size a refusal names ("... can work is 219.1 KB") in bytes; 0: none.
int64_t SmallestSizeTold(const std::string& out) {
  const std::string words = "the smallest size that can work is ";
  const size_t at = out.find(words);
  if (at == std::string::npos) return 0;
  char unit[8] = "";
  double number = 0;
  if (std::sscanf(out.c_str() + at + words.size(), "%lf %7s", &number, unit) != 2) return 0;
  const std::string_view name(unit);
  const double factor = name.starts_with("KB") ? 1e3 : name.starts_with("MB") ? 1e6 : name.starts_with("GB") ? 1e9 : 1;
  return static_cast<int64_t>(std::llround(number * factor));
}

// A detailed picture needs more than the rate the quick check before the
// conversion allows at least, even at its encoder's coarsest quality: the
// size that check names is refused after the first pass, before anything is
// written, in the same words, naming a size that then fits; a little under
// that is refused again. An easy picture finds the floors that do not move
// with the quantiser: ASF's padded packets, MPEG-1's picture headers.
TEST(TargetSizeTest, ADetailedPictureIsRefusedASizeItCannotReachWithOneItCan) {
  fixtures::TTempFolder in, out;
  fixtures::TClipSpec easy;
  easy.FileName = "easy.mkv";
  easy.Width = 640;
  easy.Height = 360;
  easy.DurationSeconds = 6;
  const struct {
    std::string Input;
    int Frames;
    std::vector<std::string> Profiles;
  } cases[] = {
      // (MPEG-1's rate control at its coarsest spends far more than its
      // coarsest quantiser does.)
      {fixtures::MakeSyntheticClip(in.Path(), DetailedClip("detailed.mkv", 4, 320, 240)),
       100,
       {"AVI - DivX Video (*.avi)", "WMV - Windows Media Video (*.wmv)", "MPEG-1 Movie (*.mpg)"}},
      {fixtures::MakeClip(in.Path(), easy), 150, {"WMV - Windows Media Video (*.wmv)", "MPEG-1 Movie (*.mpg)"}}};
  for (const auto& c : cases)
    for (const std::string& profile : c.Profiles) {
      const std::string& input = c.Input;
      SCOPED_TRACE(profile + " " + input);
      const auto convert = [&](const std::string& size) {
        fs::remove_all(out.Path());
        fs::create_directories(out.Path());
        return RunCli({"-p", profile, "-o", out.Path(), "--target-size", size, input}, {}, 1800);
      };
      const int64_t checked = SmallestSizeTold(convert("10K").Out);
      ASSERT_GT(checked, 0);
      const TCliRun refused = convert(std::to_string(checked));
      EXPECT_EQ(refused.Status, 1) << refused.Out;
      EXPECT_NE(refused.Out.find("is too small to show a picture"), std::string::npos) << refused.Out;
      EXPECT_TRUE(fs::is_empty(out.Path()));
      const int64_t bytes = SmallestSizeTold(refused.Out);
      ASSERT_GT(bytes, checked) << refused.Out;

      const TCliRun under = convert(std::to_string(bytes * 9 / 10));
      EXPECT_EQ(under.Status, 1) << under.Out;
      EXPECT_GT(SmallestSizeTold(under.Out), 0) << under.Out;
      EXPECT_TRUE(fs::is_empty(out.Path()));

      const TCliRun fits = convert(std::to_string(bytes));
      ASSERT_EQ(fits.Status, 0) << fits.Out;
      std::string output;
      for (const auto& entry : fs::directory_iterator(out.Path())) output = entry.path().string();
      const auto size = static_cast<int64_t>(fs::file_size(output));
      EXPECT_LE(size, bytes);
      EXPECT_GE(size, bytes * 97 / 100);
      const fixtures::TMediaReport report = fixtures::InspectMedia(output);
      ASSERT_NE(report.Video(), nullptr);
      EXPECT_EQ(report.Video()->DecodedFrames, c.Frames);
      EXPECT_EQ(report.Video()->DecodeErrors, 0);
    }
}

// ---- Crop ---------------------------------------------------------------------------

// A 640x360 picture with black bars around a detailed picture.
fixtures::TSyntheticClip BoxedClip(const std::string& name, int top, int bottom, int left, int right) {
  fixtures::TSyntheticClip clip;
  clip.FileName = name;
  clip.Width = 640;
  clip.Height = 360;
  clip.Frames = 50;
  clip.Draw = [=](AVFrame& picture, int64_t frame) {
    fixtures::FillPicture(picture, 16);
    for (int y = top; y < picture.height - bottom; ++y)
      for (int x = left; x < picture.width - right; ++x)
        picture.data[0][ptrdiff_t(y) * picture.linesize[0] + x] = static_cast<uint8_t>(60 + (x + y + frame * 4) % 160);
  };
  clip.AudioCodec.clear();
  return clip;
}

TEST(CropTest, AutoFindsTheBarsAndTheProfilesSizeRulesTakeThePartKept) {
  fixtures::TTempFolder in, out;
  const struct {
    const char* Name;
    int Top, Bottom, Left, Right;
  } cases[] = {{"letterboxed", 60, 60, 0, 0}, {"pillarboxed", 0, 0, 80, 80}, {"both", 40, 40, 50, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string input = fixtures::MakeSyntheticClip(
        in.Path(), BoxedClip(std::string(c.Name) + ".mkv", c.Top, c.Bottom, c.Left, c.Right));
    const TCliRun run = RunCli({"-p", "MKV - Matroska Video (*.mkv)", "-o", out.Path(), "--crop", "auto", input});
    ASSERT_EQ(run.Status, 0) << run.Err << run.Out;
    const fixtures::TMediaReport report = fixtures::InspectMedia(out.File(std::string(c.Name) + ".mkv"));
    ASSERT_NE(report.Video(), nullptr);
    EXPECT_NEAR(report.Video()->Width, 640 - c.Left - c.Right, 2);
    EXPECT_NEAR(report.Video()->Height, 360 - c.Top - c.Bottom, 2);
  }
  // A manual rectangle, and the dry run telling it.
  const std::string input = fixtures::MakeSyntheticClip(in.Path(), BoxedClip("manual.mkv", 60, 60, 0, 0));
  const TCliRun plan =
      RunCli({"-p", "MKV - Matroska Video (*.mkv)", "-o", out.Path(), "--crop", "61:60:0:0", "--dry-run", input});
  EXPECT_NE(plan.Out.find("crop 60:60:0:0"), std::string::npos) << plan.Out;
}

// A 2.39:1 film inside a 16:9 frame converted for a 4:3 player with bands:
// cut first, it gets one set of bands (top and bottom), not a frame of them.
TEST(CropTest, AWideFilmForAPlayerGetsOneSetOfBands) {
  fixtures::TTempFolder in, out;
  const std::string input = fixtures::MakeSyntheticClip(in.Path(), BoxedClip("wide.mkv", 46, 46, 0, 0));
  const TCliRun run = RunCli({"-p", "iPod (*.mp4)", "-o", out.Path(), "--crop", "auto", "--letterbox", input});
  ASSERT_EQ(run.Status, 0) << run.Err << run.Out;
  const fixtures::TShownPicture shown = fixtures::ShownPicture(out.File("wide.mp4"), 10, 40);
  // The picture spans the frame's width; its aspect is the film's.
  EXPECT_NEAR(shown.Width, shown.FrameWidth, 4);
  EXPECT_NEAR(shown.Aspect(), 640.0 / 268.0, 0.12);
}

// ---- The sound kept ------------------------------------------------------------------

// The packets of the first audio stream, one after the other.
std::vector<std::vector<uint8_t>> AudioPackets(const std::string& path) {
  std::vector<std::vector<uint8_t>> packets;
  AVFormatContext* file = nullptr;
  if (avformat_open_input(&file, path.c_str(), nullptr, nullptr) < 0) return packets;
  avformat_find_stream_info(file, nullptr);
  const int audio = av_find_best_stream(file, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  AVPacket* packet = av_packet_alloc();
  while (audio >= 0 && av_read_frame(file, packet) >= 0) {
    if (packet->stream_index == audio) packets.emplace_back(packet->data, packet->data + packet->size);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&file);
  return packets;
}

TEST(SoundKeptTest, ACopiedTrackIsTheInputsPacketsAndARefusedOneIsEncodedWithAWarning) {
  fixtures::TTempFolder in, out;
  fixtures::TClipSpec spec;
  spec.FileName = "film.mkv";
  spec.AudioCodec = "ac3";
  spec.Channels = 6;
  spec.SampleRate = 48000;
  spec.AudioBitRate = 384000;
  spec.DurationSeconds = 3;
  const std::string film = fixtures::MakeClip(in.Path(), spec);
  const TCliRun copied = RunCli({"-p", "MKV - Matroska Video (*.mkv)", "--set", "ComboAudioCodec=Copy (keep as is)",
                                 "-o", out.Path(), film});
  ASSERT_EQ(copied.Status, 0) << copied.Err << copied.Out;
  const auto input = AudioPackets(film), output = AudioPackets(out.File("film.mkv"));
  ASSERT_FALSE(input.empty());
  EXPECT_TRUE(input == output) << input.size() << " packets in, " << output.size() << " out";

  // MP2 cannot be kept in MP4: the sound is encoded (AAC), with a warning.
  spec.FileName = "clip.mkv";
  spec.AudioCodec = "mp2";
  spec.Channels = 2;
  const std::string clip = fixtures::MakeClip(in.Path(), spec);
  const TCliRun encoded = RunCli({"-p", "Phone and Tablet - H264 High (*.mp4)", "--set",
                                  "ComboAudioCodec=Copy (keep as is)", "-o", out.Path(), clip});
  ASSERT_EQ(encoded.Status, 0) << encoded.Err << encoded.Out;
  EXPECT_NE(encoded.Err.find("cannot be kept as it is in MP4: the sound is encoded as AAC"), std::string::npos)
      << encoded.Err;
  const fixtures::TMediaReport report = fixtures::InspectMedia(out.File("clip.mp4"));
  ASSERT_NE(report.Audio(), nullptr);
  EXPECT_EQ(report.Audio()->Codec, "aac");
}

TEST(SoundKeptTest, OriginalChannelsKeepFivePointOne) {
  fixtures::TTempFolder in, out;
  fixtures::TClipSpec spec;
  spec.FileName = "surround.mkv";
  spec.AudioCodec = "ac3";
  spec.Channels = 6;
  spec.SampleRate = 48000;
  spec.AudioBitRate = 384000;
  const std::string film = fixtures::MakeClip(in.Path(), spec);
  const TCliRun run = RunCli({"-p", "MKV - Matroska Video (*.mkv)", "--set", "ComboAudioChannels=Original", "-o",
                              out.Path(), film});
  ASSERT_EQ(run.Status, 0) << run.Err << run.Out;
  const fixtures::TMediaReport report = fixtures::InspectMedia(out.File("surround.mkv"));
  ASSERT_NE(report.Audio(), nullptr);
  EXPECT_EQ(report.Audio()->Codec, "aac");
  EXPECT_EQ(report.Audio()->Channels, 6);
}

TEST(DryRunTest, ShowsTheTimesAndTheRate) {
  fixtures::TTempFolder in, out;
  const std::string input = fixtures::MakeSyntheticClip(in.Path(), NumberedClip("film.mkv", 6.0));
  const TCliRun run = RunCli(
      {"-p", kMp4Profile, "-o", out.Path(), "--dry-run", "--start", "1", "--end", "4.5", "--target-size", "500K", input});
  ASSERT_EQ(run.Status, 0) << run.Err << run.Out;
  EXPECT_NE(run.Out.find("Result: from 0:00:01.000 to 0:00:04.500 (0:00:03.500); video "), std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find("kbit/s in two passes"), std::string::npos) << run.Out;
}

}  // namespace
