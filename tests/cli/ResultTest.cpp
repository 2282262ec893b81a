// The result as the user asks for it through the command line: a part of
// the film cut out in step, a constant quality, a whole file of a given size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

extern "C" {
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
