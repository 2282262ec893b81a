// How pictures come out of whole conversions through the command line:
// turned phone clips stand upright, interlaced sources are deinterlaced for
// progressive outputs, and sound that changes rate mid-stream keeps its
// pitch.
#include <gtest/gtest.h>

#include <cmath>

extern "C" {
#include <libavutil/frame.h>
}

#include "CliRunner.h"
#include "Fixtures.h"
#include "SyntheticClip.h"

namespace {

const std::string kMp4Profile = "MP4 - MPEG4 Video (*.mp4)";

void Fill(AVFrame& picture, int luma) {
  for (int y = 0; y < picture.height; ++y)
    std::fill_n(picture.data[0] + ptrdiff_t(y) * picture.linesize[0], picture.width, luma);
  for (int plane = 1; plane < 3; ++plane)
    for (int y = 0; y < (picture.height + 1) / 2; ++y)
      std::fill_n(picture.data[plane] + ptrdiff_t(y) * picture.linesize[plane], (picture.width + 1) / 2, 128);
}

// ---- Turned clips ---------------------------------------------------------------

struct TTurnCase {
  const char* Name;
  int Rotation;        // display matrix: degrees clockwise to turn for display
  int Width, Height;   // of the output
  bool MarkRight, MarkBottom;   // where the coded top-left corner ends up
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
    Fill(picture, 60);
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

}  // namespace
