// The engine's picture routines on their own: crop windows, pad bands in a
// colour, deinterlacing and copying, for the planar YUV layouts and packed
// BGR.
#include <gtest/gtest.h>

#include <vector>

#include "EngineTestSupport.h"
#include "PictureRoutines.h"

namespace {

// A picture in memory with line sizes wider than its rows, so that a
// routine that uses the width where the line size belongs shows up.
class TTestPicture {
 public:
  TTestPicture(int pixFmt, int width, int height) : FFormat(pixFmt), FWidth(width), FHeight(height) {
    EXPECT_TRUE(PictureLayoutOf(pixFmt, FLayout));
    for (int p = 0; p < FLayout.Planes; ++p) {
      const int lineSize = PlaneWidth(p) * FLayout.BytesPerPixel + 16;
      FPlanes[p].assign(static_cast<size_t>(lineSize) * PlaneHeight(p), 0xEE);
      FPicture.Data[p] = FPlanes[p].data();
      FPicture.LineSize[p] = lineSize;
    }
  }
  int PlaneWidth(int p) const { return p == 0 ? FWidth : -((-FWidth) >> FLayout.ChromaShiftX); }
  int PlaneHeight(int p) const { return p == 0 ? FHeight : -((-FHeight) >> FLayout.ChromaShiftY); }
  int Planes() const { return FLayout.Planes; }
  int Bytes() const { return FLayout.BytesPerPixel; }
  uint8_t& At(int p, int x, int y, int byte = 0) {
    return FPlanes[p][static_cast<size_t>(y) * FPicture.LineSize[p] + x * Bytes() + byte];
  }
  // Every byte of the picture: a pattern that differs per plane, row and column.
  void FillPattern() {
    for (int p = 0; p < Planes(); ++p)
      for (int y = 0; y < PlaneHeight(p); ++y)
        for (int x = 0; x < PlaneWidth(p) * Bytes(); ++x) At(p, 0, y, x) = Pattern(p, x, y);
  }
  static uint8_t Pattern(int p, int x, int y) { return static_cast<uint8_t>(p * 80 + x * 3 + y * 7); }
  // The bytes after each row (line size padding) are untouched.
  bool PaddingIntact() {
    for (int p = 0; p < Planes(); ++p)
      for (int y = 0; y < PlaneHeight(p); ++y)
        for (int x = PlaneWidth(p) * Bytes(); x < FPicture.LineSize[p]; ++x)
          if (At(p, 0, y, x) != 0xEE) return false;
    return true;
  }
  TPicture& Picture() { return FPicture; }
  int Format() const { return FFormat; }

 private:
  int FFormat, FWidth, FHeight;
  TPictureLayout FLayout;
  std::vector<uint8_t> FPlanes[4];
  TPicture FPicture;
};

struct TLayoutCase {
  const char* Name;
  int Format;
  int ShiftX, ShiftY;
};

const TLayoutCase kLayouts[] = {
    {"yuv420p", AV_PIX_FMT_YUV420P, 1, 1},
    {"yuv422p", AV_PIX_FMT_YUV422P, 1, 0},
    {"yuv411p", AV_PIX_FMT_YUV411P, 2, 0},
    {"bgr24", AV_PIX_FMT_BGR24, 0, 0},
};

class PictureLayoutTest : public ::testing::TestWithParam<TLayoutCase> {};

TEST_P(PictureLayoutTest, CropWindowStartsAtTheOffsetInEveryPlane) {
  const TLayoutCase c = GetParam();
  TTestPicture source(c.Format, 32, 16);
  source.FillPattern();
  TPicture window;
  ASSERT_TRUE(CropPicture(window, source.Picture(), c.Format, 4, 8));
  for (int p = 0; p < source.Planes(); ++p) {
    const int sx = p ? c.ShiftX : 0, sy = p ? c.ShiftY : 0;
    EXPECT_EQ(window.LineSize[p], source.Picture().LineSize[p]);
    EXPECT_EQ(window.Data[p], &source.At(p, 8 >> sx, 4 >> sy)) << "plane " << p;
  }
  for (int p = source.Planes(); p < 4; ++p) EXPECT_EQ(window.Data[p], nullptr);
  // A picture may be narrowed to a window of itself.
  TPicture same = source.Picture();
  ASSERT_TRUE(CropPicture(same, same, c.Format, 4, 8));
  for (int p = 0; p < source.Planes(); ++p) EXPECT_EQ(same.Data[p], window.Data[p]);
}

TEST_P(PictureLayoutTest, OffsetsNotOnAWholeChromaSampleAreRefused) {
  const TLayoutCase c = GetParam();
  TTestPicture source(c.Format, 32, 16);
  TPicture window;
  EXPECT_FALSE(CropPicture(window, source.Picture(), c.Format, 3, 0));
  EXPECT_FALSE(CropPicture(window, source.Picture(), c.Format, 0, 5));
  EXPECT_FALSE(CropPicture(window, source.Picture(), c.Format, -2, 0));
  // Two columns split a 4:1:1 chroma sample; every other layout takes them.
  EXPECT_EQ(CropPicture(window, source.Picture(), c.Format, 2, 2), c.ShiftX < 2);
  TTestPicture target(c.Format, 32, 16);
  EXPECT_FALSE(PadPicture(target.Picture(), nullptr, 16, 32, c.Format, 1, 0, 0, 0, {16, 128, 128}));
  EXPECT_FALSE(PadPicture(target.Picture(), nullptr, 16, 32, c.Format, 0, 0, 0, 3, {16, 128, 128}));
}

TEST_P(PictureLayoutTest, PadPaintsTheBandsInTheColourAndCopiesTheSourceInside) {
  const TLayoutCase c = GetParam();
  const int width = 32, height = 16, top = 2, bottom = 4, left = 4, right = 8;
  TTestPicture source(c.Format, width - left - right, height - top - bottom);
  source.FillPattern();
  TTestPicture target(c.Format, width, height);
  const std::array<int32_t, 3> yuv{76, 85, 255};  // red
  ASSERT_TRUE(PadPicture(target.Picture(), &source.Picture(), height, width, c.Format, top, bottom, left, right, yuv));
  const std::array<uint8_t, 3> bgr = BgrOfYuv(yuv);
  for (int p = 0; p < target.Planes(); ++p) {
    const int sx = p ? c.ShiftX : 0, sy = p ? c.ShiftY : 0;
    for (int y = 0; y < target.PlaneHeight(p); ++y)
      for (int x = 0; x < target.PlaneWidth(p); ++x)
        for (int b = 0; b < target.Bytes(); ++b) {
          const bool band = y < (top >> sy) || y >= target.PlaneHeight(p) - (bottom >> sy) || x < (left >> sx) ||
                            x >= target.PlaneWidth(p) - (right >> sx);
          const uint8_t expected = band ? (c.Format == AV_PIX_FMT_BGR24 ? bgr[b] : static_cast<uint8_t>(yuv[p]))
                                        : source.At(p, x - (left >> sx), y - (top >> sy), b);
          ASSERT_EQ(target.At(p, x, y, b), expected) << "plane " << p << " at " << x << "," << y;
        }
  }
  EXPECT_TRUE(target.PaddingIntact());
}

TEST_P(PictureLayoutTest, PadWithoutSourcePaintsOnlyTheBands) {
  const TLayoutCase c = GetParam();
  TTestPicture target(c.Format, 16, 8);
  target.FillPattern();
  ASSERT_TRUE(PadPicture(target.Picture(), nullptr, 8, 16, c.Format, 0, 0, 4, 4, {235, 128, 128}));
  for (int p = 0; p < target.Planes(); ++p) {
    const int inner = 4 >> (p ? c.ShiftX : 0);
    EXPECT_EQ(target.At(p, inner, 0), TTestPicture::Pattern(p, inner * target.Bytes(), 0));
    EXPECT_EQ(target.At(p, 0, 0), c.Format == AV_PIX_FMT_BGR24 ? 235 : (p ? 128 : 235));
  }
}

TEST_P(PictureLayoutTest, CopyCopiesEveryPlaneRowByRow) {
  const TLayoutCase c = GetParam();
  TTestPicture source(c.Format, 20, 10);
  source.FillPattern();
  TTestPicture target(c.Format, 20, 10);
  ASSERT_TRUE(CopyPicture(target.Picture(), source.Picture(), c.Format, 20, 10));
  for (int p = 0; p < source.Planes(); ++p)
    for (int y = 0; y < source.PlaneHeight(p); ++y)
      for (int x = 0; x < source.PlaneWidth(p) * source.Bytes(); ++x)
        ASSERT_EQ(target.At(p, 0, y, x), source.At(p, 0, y, x));
  EXPECT_TRUE(target.PaddingIntact());
}

// Top field bright, bottom field dark: the classic comb of an interlaced
// picture with motion between its fields.
TEST_P(PictureLayoutTest, DeinterlaceKeepsTheTopFieldAndFiltersTheBottomField) {
  const TLayoutCase c = GetParam();
  const int width = 8, height = 8;
  TTestPicture source(c.Format, width, height);
  for (int p = 0; p < source.Planes(); ++p)
    for (int y = 0; y < source.PlaneHeight(p); ++y)
      for (int x = 0; x < source.PlaneWidth(p) * source.Bytes(); ++x) source.At(p, 0, y, x) = y % 2 == 0 ? 200 : 40;
  TTestPicture target(c.Format, width, height);
  ASSERT_TRUE(DeinterlacePicture(target.Picture(), source.Picture(), c.Format, width, height));
  for (int p = 0; p < source.Planes(); ++p) {
    const int rows = source.PlaneHeight(p);
    for (int y = 0; y < rows; ++y) {
      // Inside, a bottom-field row takes its field neighbours two rows away
      // at -1 and the top-field rows beside it at 4: (-40 + 800 + 80 + 800 -
      // 40 + 4) / 8 = 200, the comb is gone. Rows beyond the edges repeat the
      // edge row: row 1 sees row 0 above (-200 ...) / 8 = 180, the last row
      // sees itself below (-40 + 800 + 80 + 160 - 40 + 4) / 8 = 120.
      const int expected = y % 2 == 0 ? 200 : y == rows - 1 ? 120 : y == 1 ? 180 : 200;
      for (int x = 0; x < source.PlaneWidth(p) * source.Bytes(); ++x)
        ASSERT_EQ(target.At(p, 0, y, x), expected) << "plane " << p << " row " << y;
    }
  }
  EXPECT_TRUE(target.PaddingIntact());
}

INSTANTIATE_TEST_SUITE_P(Layouts, PictureLayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.Name); });

// 10-bit pictures (HDR kept as HDR) are cropped, padded, turned and copied
// like 8-bit ones, the pad colour in the samples' top bits; their
// deinterlacing is refused rather than done on bytes.
TEST(PictureRoutinesTest, TenBitPicturesArePaddedInTheirOwnSamples) {
  const int format = AV_PIX_FMT_YUV420P10LE;
  TTestPicture source(format, 8, 4);
  source.FillPattern();
  TTestPicture target(format, 16, 8);
  ASSERT_TRUE(PadPicture(target.Picture(), &source.Picture(), 8, 16, format, 2, 2, 4, 4, {16, 128, 128}));
  const auto sample = [&](int plane, int x, int y) {
    return target.At(plane, x, y, 0) | target.At(plane, x, y, 1) << 8;
  };
  EXPECT_EQ(sample(0, 0, 0), 64);
  EXPECT_EQ(sample(1, 0, 0), 512);
  EXPECT_EQ(sample(2, 7, 3), 512);
  EXPECT_EQ(target.At(0, 4, 2, 1), source.At(0, 0, 0, 1));
  EXPECT_EQ(target.At(0, 11, 5, 0), source.At(0, 7, 3, 0));
  EXPECT_TRUE(target.PaddingIntact());
  TPicture window;
  ASSERT_TRUE(CropPicture(window, source.Picture(), format, 2, 4));
  EXPECT_EQ(window.Data[0], &source.At(0, 4, 2));
  EXPECT_EQ(window.Data[1], &source.At(1, 2, 1));
  TTestPicture turned(format, 4, 8);
  ASSERT_TRUE(RotatePicture(turned.Picture(), source.Picture(), format, 8, 4, 1));
  // Clockwise: the source's bottom-left sample is the top-left one.
  EXPECT_EQ(turned.At(0, 0, 0, 0), source.At(0, 0, 3, 0));
  EXPECT_EQ(turned.At(0, 0, 0, 1), source.At(0, 0, 3, 1));
  EXPECT_FALSE(DeinterlacePicture(target.Picture(), source.Picture(), format, 8, 4));
}

// ---- Bands for a picture of another shape ----------------------------------------

TEST(PictureRoutinesTest, BandsKeepThePictureShapeInsideTheArea) {
  struct TCase {
    int Width, Height;
    double Shown, Picture;
    bool Fits;
    int Top, Bottom, Left, Right;
  } cases[] = {
      {320, 240, 4.0 / 3, 16.0 / 9, true, 30, 30, 0, 0},  // wider: above and below
      {320, 180, 16.0 / 9, 4.0 / 3, true, 0, 0, 40, 40},  // narrower: left and right
      {320, 240, 4.0 / 3, 2.35, true, 52, 52, 0, 0},      // rounded to even rows
      {720, 576, 16.0 / 9, 4.0 / 3, true, 0, 0, 90, 90},
      {352, 288, 4.0 / 3, 4.0 / 3, true, 0, 0, 0, 0},  // same shape: none
      {320, 240, 4.0 / 3, 0.0, false, 0, 0, 0, 0},
      {320, 2, 4.0 / 3, 50.0, false, 0, 0, 0, 0},  // nothing would be left
  };
  for (const TCase& c : cases) {
    TBands bands;
    EXPECT_EQ(FitBands(c.Width, c.Height, c.Shown, c.Picture, bands), c.Fits) << c.Width << "x" << c.Height;
    if (!c.Fits) continue;
    EXPECT_EQ(bands.Top, c.Top);
    EXPECT_EQ(bands.Bottom, c.Bottom);
    EXPECT_EQ(bands.Left, c.Left);
    EXPECT_EQ(bands.Right, c.Right);
  }
}

// ---- Rotation ----------------------------------------------------------------

struct TRotateCase {
  const char* Name;
  int Format;
  int Width, Height;
};

// Odd sizes too: chroma planes of 4:2:0 round up both ways.
const TRotateCase kRotateCases[] = {
    {"yuv420p", AV_PIX_FMT_YUV420P, 12, 8},   {"yuv420p_odd", AV_PIX_FMT_YUV420P, 11, 7},
    {"yuvj420p", AV_PIX_FMT_YUVJ420P, 6, 10}, {"yuv444p", AV_PIX_FMT_YUV444P, 9, 4},
    {"bgr24", AV_PIX_FMT_BGR24, 5, 8},
};

class RotateTest : public ::testing::TestWithParam<TRotateCase> {
 protected:
  // Picture size after turns quarter turns.
  static int WidthAfter(const TRotateCase& c, int turns) { return turns % 2 ? c.Height : c.Width; }
  static int HeightAfter(const TRotateCase& c, int turns) { return turns % 2 ? c.Width : c.Height; }
  static bool Same(TTestPicture& a, TTestPicture& b) {
    for (int p = 0; p < a.Planes(); ++p)
      for (int y = 0; y < a.PlaneHeight(p); ++y)
        for (int x = 0; x < a.PlaneWidth(p) * a.Bytes(); ++x)
          if (a.At(p, 0, y, x) != b.At(p, 0, y, x)) return false;
    return true;
  }
};

// A quarter turn clockwise: the top row becomes the right column read
// downwards, the left column becomes the top row read from the bottom up.
TEST_P(RotateTest, QuarterTurnClockwiseMovesTheTopRowToTheRightColumn) {
  const TRotateCase c = GetParam();
  TTestPicture source(c.Format, c.Width, c.Height);
  source.FillPattern();
  TTestPicture target(c.Format, c.Height, c.Width);
  ASSERT_TRUE(RotatePicture(target.Picture(), source.Picture(), c.Format, c.Width, c.Height, 1));
  const int bytes = source.Bytes();
  for (int p = 0; p < source.Planes(); ++p) {
    const int columns = source.PlaneWidth(p), rows = source.PlaneHeight(p);
    ASSERT_EQ(target.PlaneWidth(p), rows);
    ASSERT_EQ(target.PlaneHeight(p), columns);
    for (int b = 0; b < bytes; ++b) {
      for (int x = 0; x < columns; ++x)
        ASSERT_EQ(target.At(p, rows - 1, x, b), source.At(p, x, 0, b)) << "plane " << p << " column " << x;
      for (int y = 0; y < rows; ++y)
        ASSERT_EQ(target.At(p, y, 0, b), source.At(p, 0, rows - 1 - y, b)) << "plane " << p << " row " << y;
    }
  }
  EXPECT_TRUE(target.PaddingIntact());
}

// Turns add up: two quarter turns are a half turn, and turning on to a
// full turn gives the picture back.
TEST_P(RotateTest, TurnsAddUpToTheOriginalPicture) {
  const TRotateCase c = GetParam();
  TTestPicture source(c.Format, c.Width, c.Height);
  source.FillPattern();
  for (int first = 0; first < 4; ++first) {
    TTestPicture once(c.Format, WidthAfter(c, first), HeightAfter(c, first));
    ASSERT_TRUE(RotatePicture(once.Picture(), source.Picture(), c.Format, c.Width, c.Height, first));
    const int second = (4 - first) % 4;
    TTestPicture back(c.Format, c.Width, c.Height);
    ASSERT_TRUE(
        RotatePicture(back.Picture(), once.Picture(), c.Format, WidthAfter(c, first), HeightAfter(c, first), second));
    EXPECT_TRUE(Same(back, source)) << first << " then " << second;
    EXPECT_TRUE(back.PaddingIntact());
  }
  TTestPicture quarter(c.Format, c.Height, c.Width), twice(c.Format, c.Width, c.Height),
      half(c.Format, c.Width, c.Height);
  ASSERT_TRUE(RotatePicture(quarter.Picture(), source.Picture(), c.Format, c.Width, c.Height, 1));
  ASSERT_TRUE(RotatePicture(twice.Picture(), quarter.Picture(), c.Format, c.Height, c.Width, 1));
  ASSERT_TRUE(RotatePicture(half.Picture(), source.Picture(), c.Format, c.Width, c.Height, 2));
  EXPECT_TRUE(Same(twice, half));
}

INSTANTIATE_TEST_SUITE_P(Formats, RotateTest, ::testing::ValuesIn(kRotateCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// 4:2:2 turned a quarter would be 4:4:0, another format: refused; a half
// turn keeps it.
TEST(PictureRoutinesTest, QuarterTurnsOfUnevenChromaAreRefused) {
  for (int format : {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV411P}) {
    TTestPicture source(format, 16, 8);
    source.FillPattern();
    TTestPicture turned(format, 8, 16), half(format, 16, 8);
    EXPECT_FALSE(RotatePicture(turned.Picture(), source.Picture(), format, 16, 8, 1));
    EXPECT_FALSE(RotatePicture(turned.Picture(), source.Picture(), format, 16, 8, 3));
    ASSERT_TRUE(RotatePicture(half.Picture(), source.Picture(), format, 16, 8, 2));
    EXPECT_EQ(half.At(0, 15, 7), source.At(0, 0, 0));
  }
  TTestPicture rgb(AV_PIX_FMT_BGR24, 1, 1);  // the layout helper wants a known format
  EXPECT_FALSE(RotatePicture(rgb.Picture(), rgb.Picture(), AV_PIX_FMT_RGB48LE, 4, 4, 2));
}

TEST(PictureRoutinesTest, DeinterlaceClipsTheFilterToTheByteRange) {
  TTestPicture source(AV_PIX_FMT_YUV420P, 4, 8);
  // Bright rows 1 and 5 in a dark picture: for row 3 only the negative taps
  // two rows away see light, which drives the sum below zero.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 4; ++x) source.At(0, x, y) = (y == 1 || y == 5) ? 255 : 0;
  TTestPicture target(AV_PIX_FMT_YUV420P, 4, 8);
  ASSERT_TRUE(DeinterlacePicture(target.Picture(), source.Picture(), AV_PIX_FMT_YUV420P, 4, 8));
  // Row 3: (-255 + 0 + 0 + 0 - 255 + 4) >> 3 is negative: clipped to 0.
  EXPECT_EQ(target.At(0, 0, 3), 0);
  // Row 1: (-0 + 0 + 510 + 0 - 0 + 4) >> 3 = 64.
  EXPECT_EQ(target.At(0, 0, 1), 64);
}

TEST(PictureRoutinesTest, OtherPixelFormatsAreRefused) {
  TPicture picture, window;
  EXPECT_FALSE(CropPicture(window, picture, AV_PIX_FMT_NV12, 0, 0));
  EXPECT_FALSE(PadPicture(picture, nullptr, 8, 8, AV_PIX_FMT_RGBA, 0, 0, 0, 0, {0, 128, 128}));
  EXPECT_FALSE(DeinterlacePicture(picture, window, AV_PIX_FMT_YUV420P10LE, 8, 8));
  EXPECT_FALSE(CopyPicture(picture, window, AV_PIX_FMT_GRAY8, 8, 8));
}

TEST(PictureRoutinesTest, PadBandsWiderThanThePictureAreRefused) {
  TTestPicture target(AV_PIX_FMT_YUV420P, 8, 8);
  EXPECT_FALSE(PadPicture(target.Picture(), nullptr, 8, 8, AV_PIX_FMT_YUV420P, 0, 0, 6, 4, {0, 128, 128}));
  EXPECT_FALSE(PadPicture(target.Picture(), nullptr, 8, 8, AV_PIX_FMT_YUV420P, 6, 4, 0, 0, {0, 128, 128}));
}

TEST(PictureRoutinesTest, PadColourConvertsToBgrForPackedPictures) {
  // The pad colour option turns pure red into Y 76, U 85, V 255, white into
  // 255, 128, 128 and black into 0, 128, 128.
  EXPECT_EQ(BgrOfYuv({255, 128, 128}), (std::array<uint8_t, 3>{255, 255, 255}));
  EXPECT_EQ(BgrOfYuv({0, 128, 128}), (std::array<uint8_t, 3>{0, 0, 0}));
  const auto red = BgrOfYuv({76, 85, 255});
  EXPECT_LE(red[0], 2);
  EXPECT_LE(red[1], 2);
  EXPECT_GE(red[2], 252);
}

}  // namespace
