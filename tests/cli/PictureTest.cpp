// How pictures come out of whole conversions through the command line:
// turned phone clips stand upright, interlaced sources are deinterlaced for
// progressive outputs, and sound that changes rate mid-stream keeps its
// pitch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

extern "C" {
#include <libavutil/frame.h>
}

#include <nlohmann/json.hpp>

#include "CliRunner.h"
#include "Fixtures.h"
#include "SyntheticClip.h"

namespace {

const std::string kMp4Profile = "MP4 - MPEG4 Video (*.mp4)";

// ---- Turned clips ---------------------------------------------------------------

struct TTurnCase {
  const char* Name;
  int Rotation;                // display matrix: degrees clockwise to turn for display
  int Width, Height;           // of the output
  bool MarkRight, MarkBottom;  // where the coded top-left corner ends up
};

class TurnedClipTest : public ::testing::TestWithParam<TTurnCase> {
 protected:
  fixtures::TTempFolder in, out;
};

// A 1280x720 clip with a white block in its coded top-left corner and a
// display matrix, as a phone writes portrait video: converted at its
// original size, it comes out upright, sized as the upright picture, with
// no display matrix left.
TEST_P(TurnedClipTest, ComesOutUprightAtTheUprightSizeWithoutADisplayMatrix) {
  const TTurnCase& c = GetParam();
  fixtures::TSyntheticClip clip;
  clip.FileName = std::string(c.Name) + ".mp4";
  clip.Width = 1280;
  clip.Height = 720;
  clip.Frames = 6;
  clip.Rotation = c.Rotation;
  clip.Draw = [](AVFrame& picture, int64_t) {
    fixtures::FillPicture(picture, 60);
    for (int y = 0; y < 96; ++y) std::fill_n(picture.data[0] + ptrdiff_t(y) * picture.linesize[0], 96, 235);
  };
  clip.AudioCodec.clear();
  const std::string input = fixtures::MakeSyntheticClip(in.Path(), clip);
  double inputRotation = 0;
  ASSERT_EQ(fixtures::StreamRotation(input, inputRotation), c.Rotation != 0);

  const TCliRun run = RunCli({"-p", kMp4Profile, "-o", out.Path(), input});
  ASSERT_EQ(run.Status, 0) << run.Err << run.Out;
  const std::string output = out.File(clip.FileName);
  const fixtures::TMediaReport report = fixtures::InspectMedia(output);
  ASSERT_TRUE(report.Opened) << report.Error;
  ASSERT_NE(report.Video(), nullptr);
  EXPECT_EQ(report.Video()->Width, c.Width);
  EXPECT_EQ(report.Video()->Height, c.Height);
  double rotation = 0;
  EXPECT_FALSE(fixtures::StreamRotation(output, rotation)) << "a display matrix of " << rotation << " is left";

  const fixtures::TLumaPicture picture = fixtures::DecodeLuma(output, 1)[0];
  const int right = picture.Width - 24, bottom = picture.Height - 24;
  auto bright = [&](int x, int y) { return picture.At(x, y) > 180; };
  EXPECT_EQ(bright(right, 24), c.MarkRight && !c.MarkBottom);
  EXPECT_EQ(bright(24, 24), !c.MarkRight && !c.MarkBottom);
  EXPECT_EQ(bright(right, bottom), c.MarkRight && c.MarkBottom);
  EXPECT_EQ(bright(24, bottom), !c.MarkRight && c.MarkBottom);
}

INSTANTIATE_TEST_SUITE_P(Rotations, TurnedClipTest,
                         ::testing::Values(TTurnCase{"portrait", 90, 720, 1280, true, false},
                                           TTurnCase{"upside_down", 180, 1280, 720, true, true},
                                           TTurnCase{"portrait_left", 270, 720, 1280, false, true},
                                           TTurnCase{"level", 0, 1280, 720, false, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- Picture timing through a profile ------------------------------------------------

// The PSP profile turns 25 pictures a second into 29.97: each white marker
// picture comes out within half an output frame of its tone burst.
TEST(ProfileTimingTest, PspShowsEachPictureWithItsSound) {
  fixtures::TTempFolder in, out;
  const std::string input = fixtures::MakeSyntheticClip(in.Path(), fixtures::MarkerClip("markers.mkv", 25, 1, 30.0, 7));
  const TCliRun run = RunCli({"-p", "PSP Video (*.mp4)", "-o", out.Path(), input});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const std::vector<double> offsets = fixtures::MarkerOffsets(out.File("markers.mp4"));
  EXPECT_GE(offsets.size(), 100u);
  double worst = 0, sum = 0;
  for (double offset : offsets) {
    worst = std::max(worst, std::fabs(offset));
    sum += offset;
  }
  std::printf("PSP: %zu markers, largest offset %.1f ms, mean %.1f ms\n", offsets.size(), worst * 1000,
              sum / double(offsets.size()) * 1000);
  EXPECT_LE(worst, 1001.0 / 30000 / 2 + 0.002);
}

// ---- Interlaced sources ------------------------------------------------------------

// Vertical stripes that move 6 pixels a field. A woven picture takes its
// even rows from one instant and its odd rows from the next, as a camera
// that shoots fields does; a progressive picture takes all rows from one.
void DrawStripes(AVFrame& picture, int64_t frame, bool woven) {
  fixtures::FillPicture(picture, 40);
  for (int y = 0; y < picture.height; ++y) {
    const int64_t instant = woven ? 2 * frame + (y % 2) : 2 * frame;
    uint8_t* row = picture.data[0] + ptrdiff_t(y) * picture.linesize[0];
    for (int x = 0; x < picture.width; ++x)
      if ((x + 6 * instant) % 48 < 24) row[x] = 220;
  }
}

class InterlacedSourceTest : public ::testing::Test {
 protected:
  static std::string Source(const fixtures::TTempFolder& folder, const std::string& name, bool interlaced,
                            const std::string& codec = "mpeg2video") {
    fixtures::TSyntheticClip clip;
    clip.FileName = name;
    clip.VideoCodec = codec;
    clip.Width = 720;
    clip.Height = 576;
    clip.Frames = 20;
    clip.Interlaced = interlaced;
    clip.Draw = [interlaced](AVFrame& picture, int64_t frame) { DrawStripes(picture, frame, interlaced); };
    clip.AudioCodec = codec == "dvvideo" ? "" : "mp2";
    clip.Segments = {{48000, 0.8}};
    clip.Sound = [](double t) { return 0.3 * std::sin(2 * M_PI * 440 * t); };
    return fixtures::MakeSyntheticClip(folder.Path(), clip);
  }
  // The record the command line would use for the file.
  static nlohmann::json Plan(const std::vector<std::string>& args) {
    const TCliRun run = RunCli(args);
    EXPECT_EQ(run.Status, 0) << run.Err;
    const auto events = run.Events();
    if (events.size() != 1) return {};
    return events[0]["options"];
  }
  // Mean combing of the output's pictures after the first few.
  static double Combing(const std::string& path) {
    const auto pictures = fixtures::DecodeLuma(path, 15);
    double sum = 0;
    int counted = 0;
    for (size_t i = 3; i < pictures.size(); ++i, ++counted) sum += fixtures::CombingShare(pictures[i]);
    return counted ? sum / counted : -1.0;
  }
  fixtures::TTempFolder in, out;
};

TEST_F(InterlacedSourceTest, TheFixtureIsWhatItClaims) {
  const fixtures::TMediaReport woven = fixtures::InspectMedia(Source(in, "woven.mpg", true));
  ASSERT_NE(woven.Video(), nullptr);
  EXPECT_EQ(woven.Video()->FieldOrder, "tt");
  EXPECT_GT(woven.Video()->InterlacedFrames, 0);
  EXPECT_GT(Combing(in.File("woven.mpg")), 0.3);
  const fixtures::TMediaReport plain = fixtures::InspectMedia(Source(in, "plain.mpg", false));
  EXPECT_EQ(plain.Video()->FieldOrder, "progressive");
  EXPECT_LT(Combing(in.File("plain.mpg")), 0.05);
}

// The decision, as the record shows it: the input's field order on auto,
// an output that keeps fields, the option and an option line overriding it.
TEST_F(InterlacedSourceTest, TheRecordShowsTheDecision) {
  const std::string woven = Source(in, "woven.mpg", true), plain = Source(in, "plain.mpg", false);
  // DV gives its stream no field order; its pictures are flagged interlaced.
  const std::string dv = Source(in, "camera.dv", true, "dvvideo");
  struct TCase {
    std::vector<std::string> Args;
    std::string File;
    int Deinterlace;
  } cases[] = {
      {{}, woven, 1},
      {{}, plain, 0},
      {{}, dv, 1},
      {{"--deinterlace", "off"}, woven, 0},
      {{"--deinterlace", "on"}, plain, 1},
      {{"--option", "deinterlace=0"}, woven, 0},
      {{"--deinterlace", "off", "--option", "deinterlace=1"}, woven, 1},
      {{"--option", "target=pal-dvd"}, woven, 0},
      {{"--option", "flags=+ildct+ilme"}, woven, 0},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args{"-p", "iPod (*.mp4)", "-o", out.Path(), "--dry-run", "--json"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    args.push_back(c.File);
    const nlohmann::json record = Plan(args);
    ASSERT_TRUE(record.contains("Deinterlace")) << record.dump();
    EXPECT_EQ(record["Deinterlace"], c.Deinterlace) << testing::PrintToString(c.Args) << " " << c.File;
  }
  const TCliRun bad = RunCli({"-p", "iPod (*.mp4)", "-o", out.Path(), "--deinterlace", "maybe", woven});
  EXPECT_NE(bad.Status, 0);
}

// Progressive profiles deinterlace an interlaced source without being
// asked; asked not to, the combing stays (which shows the measure works).
TEST_F(InterlacedSourceTest, ProgressiveProfilesComeOutWithoutCombing) {
  const std::string woven = Source(in, "woven.mpg", true);
  for (const char* profile : {"iPod (*.mp4)", "AVI - Audio Video Interleave (*.avi)", "PS3 Video(480P) (*.mp4)"}) {
    fixtures::TTempFolder folder;
    const TCliRun run = RunCli({"-p", profile, "-o", folder.Path(), woven});
    ASSERT_EQ(run.Status, 0) << profile << run.Err;
    const std::string extension = std::string(profile).find("avi") != std::string::npos ? ".avi" : ".mp4";
    const double combing = Combing(folder.File("woven" + extension));
    std::printf("%s: combing %.3f\n", profile, combing);
    EXPECT_LT(combing, 0.05) << profile;
  }
  const TCliRun kept = RunCli({"-p", "PS3 Video(480P) (*.mp4)", "-o", out.Path(), "--deinterlace", "off", woven});
  ASSERT_EQ(kept.Status, 0) << kept.Err;
  const double combing = Combing(out.File("woven.mp4"));
  std::printf("kept fields: combing %.3f\n", combing);
  EXPECT_GT(combing, 0.3);
}

// A progressive source is left alone: no deinterlacing, no combing.
TEST_F(InterlacedSourceTest, ProgressiveSourceIsLeftAlone) {
  const std::string plain = Source(in, "plain.mpg", false);
  const TCliRun run = RunCli({"-p", "PS3 Video(480P) (*.mp4)", "-o", out.Path(), "--json", "-v", plain});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_LT(Combing(out.File("plain.mp4")), 0.05);
}

// ---- Sound that changes rate mid-stream ---------------------------------------------

// A capture crossing a programme boundary: one TS whose tone is coded at
// 44.1 kHz for its first half and at 48 kHz after. The conversion keeps the
// pitch on both sides and ends the sound with the pictures.
TEST(RateChangeTest, ToneKeepsItsPitchAndTheSoundEndsWithThePictures) {
  fixtures::TTempFolder in, out;
  fixtures::TSyntheticClip clip;
  clip.FileName = "boundary.ts";
  clip.VideoCodec = "mpeg2video";
  clip.Width = 160;
  clip.Height = 120;
  clip.Frames = 100;
  clip.Draw = [](AVFrame& picture, int64_t frame) { DrawStripes(picture, frame, false); };
  clip.AudioCodec = "mp2";
  clip.Segments = {{44100, 2.0}, {48000, 2.0}};
  clip.Sound = [](double t) { return 0.3 * std::sin(2 * M_PI * 440 * t); };
  const std::string input = fixtures::MakeSyntheticClip(in.Path(), clip);
  const fixtures::TDecodedSound source = fixtures::DecodeSound(input);
  ASSERT_EQ(source.Rates, (std::vector<int>{44100, 48000})) << "the fixture changes rate";

  const TCliRun run = RunCli({"-p", kMp4Profile, "-o", out.Path(), input});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const std::string output = out.File("boundary.mp4");
  const fixtures::TDecodedSound sound = fixtures::DecodeSound(output);
  ASSERT_EQ(sound.Rates.size(), 1u);
  const int rate = sound.SampleRate;
  // Half a second on each side of the change, away from it and the ends.
  EXPECT_NEAR(fixtures::ZeroCrossingFrequency(sound.Samples, rate, size_t(rate * 0.8), size_t(rate / 2)), 440, 5);
  EXPECT_NEAR(fixtures::ZeroCrossingFrequency(sound.Samples, rate, size_t(rate * 2.8), size_t(rate / 2)), 440, 5);
  const fixtures::TMediaReport report = fixtures::InspectMedia(output);
  ASSERT_NE(report.Video(), nullptr);
  ASSERT_NE(report.Audio(), nullptr);
  const double soundSeconds = double(sound.Samples.size()) / rate;
  EXPECT_NEAR(soundSeconds, 4.0, 0.1);
  EXPECT_NEAR(soundSeconds, report.Video()->DurationSeconds, 0.1);
}

// ---- Pictures that change size mid-stream --------------------------------------------

// A capture that switches from a 4:3 programme to a 16:9 one: the scaler
// follows the new size, and the wider pictures keep their shape inside the
// output frame with bands above and below instead of being stretched.
TEST(SizeChangeTest, WiderPicturesGetBandsInsteadOfBeingStretched) {
  fixtures::TTempFolder in, out;
  fixtures::TSyntheticClip clip;
  clip.FileName = "switch.ts";
  clip.VideoCodec = "mpeg2video";
  clip.Width = 320;
  clip.Height = 240;
  clip.Frames = 50;
  clip.ResizeAtFrame = 25;
  clip.ResizeWidth = 320;
  clip.ResizeHeight = 180;
  clip.Draw = [](AVFrame& picture, int64_t) { fixtures::FillPicture(picture, 200); };
  clip.AudioCodec.clear();
  const std::string input = fixtures::MakeSyntheticClip(in.Path(), clip);

  const TCliRun run = RunCli({"-p", kMp4Profile, "-o", out.Path(), input});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const auto pictures = fixtures::DecodeLuma(out.File("switch.mp4"), 50);
  ASSERT_GE(pictures.size(), 45u);
  const fixtures::TLumaPicture& before = pictures[10];
  const fixtures::TLumaPicture& after = pictures[40];
  ASSERT_EQ(before.Width, 320);
  ASSERT_EQ(before.Height, 240);
  EXPECT_GT(before.At(160, 10), 150);
  EXPECT_GT(before.At(160, 229), 150);
  // 180 rows of picture in the middle, 30 rows of band above and below.
  EXPECT_LT(after.At(160, 10), 50);
  EXPECT_LT(after.At(160, 26), 50);
  EXPECT_GT(after.At(160, 34), 150);
  EXPECT_GT(after.At(160, 120), 150);
  EXPECT_GT(after.At(160, 205), 150);
  EXPECT_LT(after.At(160, 229), 50);
}

}  // namespace
