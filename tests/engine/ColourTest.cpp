// Colour descriptions completed as players read them, what an output states,
// the scaler's conversion between matrices and ranges, and the tone curve
// and mapper on their own.
#include "Colour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AvPtr.h"
#include "EngineTestSupport.h"

namespace {

// Each case runs CompleteColour on a description, a pixel format and a height. Fields left
// unstated follow the size: 480 lines give SMPTE 170M, 576 give BT.470BG primaries and matrix, and
// 720 gives BT.709. A JPEG-style or RGB format gives full range, and RGB also gets the RGB matrix.
// Stated fields pass through untouched; in the HDR case only the unspecified range is filled in,
// as limited.
TEST(ColourTest, UnstatedValuesAreWhatPlayersAssumeOfTheSize) {
  // A default-constructed description stands for "nothing stated" in the cases below.
  const TColour none;
  struct TCase {
    const char* Name;
    TColour Stated;
    int Format, Height;
    TColour Want;
  } cases[] = {
      {"SD 480",
       none,
       AV_PIX_FMT_YUV420P,
       480,
       {AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG}},
      {"SD 576",
       none,
       AV_PIX_FMT_YUV420P,
       576,
       {AVCOL_PRI_BT470BG, AVCOL_TRC_SMPTE170M, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG}},
      {"HD", none, AV_PIX_FMT_YUV420P, 720, {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG}},
      {"phone MJPEG",
       none,
       AV_PIX_FMT_YUVJ422P,
       480,
       {AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG}},
      {"stated wins over the size",
       {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG},
       AV_PIX_FMT_YUV420P,
       240,
       {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG}},
      {"HDR",
       {AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_UNSPECIFIED},
       AV_PIX_FMT_YUV420P10LE,
       2160,
       {AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG}},
      {"RGB", none, AV_PIX_FMT_RGB24, 1080, {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_RGB, AVCOL_RANGE_JPEG}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(CompleteColour(c.Stated, c.Format, c.Height), c.Want);
  }
}

// In every case the output's matrix follows the output height: 240 or 480 lines give SMPTE 170M,
// 720 or 1080 give BT.709. Its range follows the output format, so only a JPEG-style format stays
// full. Primaries and transfer are the input's, except that tone-mapped input is reported as
// BT.709 primaries and transfer.
TEST(ColourTest, SdrOutputsStateWhatPlayersAssumeOfTheirSize) {
  const TColour hd{AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG};
  const TColour phone{AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG};
  const TColour pq{AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG};
  struct TCase {
    const char* Name;
    TColour Input;
    int Format, Height;
    bool ToneMapped;
    TColour Want;
  } cases[] = {
      {"HD to SD",
       hd,
       AV_PIX_FMT_YUV420P,
       240,
       false,
       {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG}},
      {"HD kept HD", hd, AV_PIX_FMT_YUV420P, 1080, false, hd},
      {"full-range phone to HD",
       phone,
       AV_PIX_FMT_YUV420P,
       720,
       false,
       {AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG}},
      {"full-range phone to SD keeps its matrix's name",
       phone,
       AV_PIX_FMT_YUV420P,
       480,
       false,
       {AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG}},
      {"JPEG-like output stays full range",
       hd,
       AV_PIX_FMT_YUVJ420P,
       720,
       false,
       {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG}},
      {"tone-mapped HDR", pq, AV_PIX_FMT_YUV420P, 1080, true, hd},
      {"tone-mapped HDR to SD",
       pq,
       AV_PIX_FMT_YUV420P,
       240,
       true,
       {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(SdrOutputColour(c.Input, c.Format, c.Height, c.ToneMapped), c.Want);
  }
  // ChangesNumbers says whether pixel values must be rewritten between two descriptions. A matrix
  // change (HD shrunk to 240 lines) counts, and so does a range change alone (the full-range phone
  // made limited). An unchanged description does not.
  EXPECT_TRUE(ChangesNumbers(hd, SdrOutputColour(hd, AV_PIX_FMT_YUV420P, 240, false)));
  EXPECT_FALSE(ChangesNumbers(hd, SdrOutputColour(hd, AV_PIX_FMT_YUV420P, 1080, false)));
  EXPECT_TRUE(ChangesNumbers(phone, SdrOutputColour(phone, AV_PIX_FMT_YUV420P, 480, false)));
  // BT.470BG and SMPTE 170M are the same numbers.
  EXPECT_FALSE(ChangesNumbers({AVCOL_PRI_BT470BG, AVCOL_TRC_SMPTE170M, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG},
                              {AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG}));
}

// One flat 16x16 picture through a scaler set up by SetScalerColours.
std::array<int, 3> ScaleFlat(std::array<int, 3> yuv, AVPixelFormat from, const TColour& fromColour, AVPixelFormat to,
                             const TColour& toColour) {
  TFramePtr source(av::av_frame_alloc()), target(av::av_frame_alloc());
  source->format = from;
  target->format = to;
  source->width = source->height = target->width = target->height = 16;
  EXPECT_GE(av::av_frame_get_buffer(source.get(), 0), 0);
  EXPECT_GE(av::av_frame_get_buffer(target.get(), 0), 0);
  // Chroma planes are filled as 8x8, which assumes 4:2:0 subsampling, as both formats the tests
  // pass are. Rows are addressed through linesize because buffers may be padded.
  for (int plane = 0; plane < 3; ++plane)
    for (int y = 0; y < (plane ? 8 : 16); ++y)
      for (int x = 0; x < (plane ? 8 : 16); ++x)
        source->data[plane][y * source->linesize[plane] + x] = uint8_t(yuv[plane]);
  // Source and target have the same size, so only the colour conversion is exercised, not
  // resizing.
  TSwsContextPtr scaler(av::sws_getContext(16, 16, from, 16, 16, to, SWS_BICUBIC, nullptr, nullptr, nullptr));
  EXPECT_NE(scaler, nullptr);
  // This call sits between creating the context and scaling, because the conversion it configures
  // is what the caller measures.
  SetScalerColours(scaler.get(), fromColour, from, toColour, to);
  av::sws_scale(scaler.get(), source->data, source->linesize, 0, 16, target->data, target->linesize);
  // Samples are taken from the middle of each plane, away from the borders, where a flat picture
  // should carry exactly the converted value.
  return {target->data[0][8 * target->linesize[0] + 8], target->data[1][4 * target->linesize[1] + 4],
          target->data[2][4 * target->linesize[2] + 4]};
}

TEST(ColourTest, TheScalerConvertsMatricesAndRanges) {
  // BT.709 limited green (0, 251, 0): Y 170, Cb 43, Cr 28.
  const TColour hd{AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG};
  const TColour sd{AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG};
  // hd and sd differ only in matrix, so the scaler must re-encode the same RGB green from BT.709
  // to BT.601 coefficients. The tolerance of 2 absorbs rounding in the integer path.
  const std::array<int, 3> sdGreen = ScaleFlat({170, 43, 28}, AV_PIX_FMT_YUV420P, hd, AV_PIX_FMT_YUV420P, sd);
  // The same green in BT.601: Y 143, Cb 55, Cr 36.
  EXPECT_NEAR(sdGreen[0], 143, 2);
  EXPECT_NEAR(sdGreen[1], 55, 2);
  EXPECT_NEAR(sdGreen[2], 36, 2);
  // Full-range white and black become limited-range white and black.
  const TColour full{AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG};
  const TColour limited{AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG};
  // Full-range luma 255 must map exactly to limited 235, and 0 to 16. Chroma 128 is neutral in
  // both ranges.
  EXPECT_EQ(ScaleFlat({255, 128, 128}, AV_PIX_FMT_YUVJ420P, full, AV_PIX_FMT_YUV420P, limited)[0], 235);
  EXPECT_EQ(ScaleFlat({0, 128, 128}, AV_PIX_FMT_YUVJ420P, full, AV_PIX_FMT_YUV420P, limited)[0], 16);
}

// Light in units of SDR white (203 cd/m2) to SDR code values (0..1) on a
// BT.1886 display.
double Code(double light) { return std::pow(TToneMapper::Curve(light), 1 / 2.4); }

// Code applies the curve and then BT.1886 encoding (power 1/2.4), so its expectations are display
// code values rather than light.
TEST(ToneMapTest, TheCurveKeepsReferenceWhiteNearSdrWhiteAndHighlightsApart) {
  // Below the knee light is kept as it is.
  EXPECT_DOUBLE_EQ(TToneMapper::Curve(0.5), 0.5);
  EXPECT_DOUBLE_EQ(TToneMapper::Curve(TToneMapper::Knee), TToneMapper::Knee);
  // Reference white lands at 93 % of SDR white, 1000 cd/m2 at 99 %.
  EXPECT_NEAR(Code(1.0), 0.935, 0.001);
  EXPECT_NEAR(Code(1000 / 203.0), 0.992, 0.001);
  EXPECT_LT(Code(10000 / 203.0), 1.0);
  // Brighter stays brighter all the way, and the shoulder meets the line
  // without a kink.
  double last = 0;
  // Light rises by 5 % per step from 0.01 to 60 SDR-white units, past 10000 cd/m2 (about 49.3
  // units), and each curve value must exceed the previous one.
  for (double light = 0.01; light < 60; light *= 1.05) {
    EXPECT_GT(TToneMapper::Curve(light), last) << light;
    last = TToneMapper::Curve(light);
  }
  const double step = 1e-6;
  // Curve(Knee) equals Knee, so this one-sided difference is the slope just above the knee. A
  // slope near 1 means the shoulder joins the identity line without a kink.
  EXPECT_NEAR((TToneMapper::Curve(TToneMapper::Knee + step) - TToneMapper::Knee) / step, 1.0, 1e-3);
}

TEST(ToneMapTest, GreyLightLandsWhereTheCurvePutsIt) {
  TToneMapper mapper;
  // Prepare refuses a BT.709 transfer and accepts PQ with BT.2020 primaries. The accepting call
  // must still work after a refusal on the same mapper.
  EXPECT_FALSE(mapper.Prepare(AVCOL_TRC_BT709, AVCOL_PRI_BT709));
  ASSERT_TRUE(mapper.Prepare(AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020));
  TFramePtr picture(av::av_frame_alloc());
  // Writing equal values to all three 16-bit planes makes grey. Grey stays equal across channels
  // through the primaries change, so each plane can be checked against the curve alone.
  picture->format = AV_PIX_FMT_GBRP16;
  picture->width = 3;
  picture->height = 1;
  ASSERT_GE(av::av_frame_get_buffer(picture.get(), 0), 0);
  // PQ code values of 0, 203 and 1000 cd/m2.
  const double pq[3] = {0.0, 0.5806, 0.7518};
  for (int plane = 0; plane < 3; ++plane)
    for (int x = 0; x < 3; ++x)
      reinterpret_cast<uint16_t*>(picture->data[plane])[x] = uint16_t(std::lround(pq[x] * 65535));
  mapper.Apply(*picture);
  const auto code = [&](int plane, int x) { return reinterpret_cast<uint16_t*>(picture->data[plane])[x] / 65535.0; };
  for (int plane = 0; plane < 3; ++plane) {
    EXPECT_NEAR(code(plane, 0), 0.0, 0.001);
    // Expectations come from the same Code helper, tying Apply's output to Curve followed by
    // BT.1886 encoding. The 0.002 tolerance covers the rounded PQ inputs and the 16-bit output.
    EXPECT_NEAR(code(plane, 1), Code(1.0), 0.002);
    EXPECT_NEAR(code(plane, 2), Code(1000 / 203.0), 0.002);
  }
}

}  // namespace
