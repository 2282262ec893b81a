// Crop, pad, deinterlace and copy on the picture layouts the video path meets.

#include "PictureRoutines.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct TPlaneGeometry {
  int ShiftX = 0, ShiftY = 0;
  int BytesPerPixel = 0;
};

TPlaneGeometry PlaneOf(const TPictureLayout& layout, int plane) {
  TPlaneGeometry geometry;
  geometry.BytesPerPixel = layout.BytesPerPixel;
  if (plane > 0) {
    geometry.ShiftX = layout.ChromaShiftX;
    geometry.ShiftY = layout.ChromaShiftY;
  }
  return geometry;
}

// Chroma planes of an odd-sized picture round up, as the libraries lay them.
int PlaneExtent(int extent, int shift) { return -((-extent) >> shift); }

// An offset must be even and start on a whole chroma sample.
bool OffsetFits(int offset, int shift) { return offset >= 0 && offset % 2 == 0 && offset % (1 << shift) == 0; }

bool OffsetsFit(const TPictureLayout& layout, int vertical1, int vertical2, int horizontal1, int horizontal2) {
  const int sy = layout.Planes > 1 ? layout.ChromaShiftY : 0;
  const int sx = layout.Planes > 1 ? layout.ChromaShiftX : 0;
  return OffsetFits(vertical1, sy) && OffsetFits(vertical2, sy) && OffsetFits(horizontal1, sx) &&
         OffsetFits(horizontal2, sx);
}

void FillPixels(uint8_t* row, int pixels, const uint8_t* pattern, int bytesPerPixel) {
  if (pixels <= 0) return;
  if (bytesPerPixel == 1) {
    std::memset(row, pattern[0], static_cast<size_t>(pixels));
    return;
  }
  for (int x = 0; x < pixels; ++x, row += bytesPerPixel) std::memcpy(row, pattern, static_cast<size_t>(bytesPerPixel));
}

uint8_t ClipByte(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

template <typename RowOperation>
bool ForEachPlane(int pixFmt, int width, int height, RowOperation operation) {
  TPictureLayout layout;
  if (!PictureLayoutOf(pixFmt, layout) || width <= 0 || height <= 0) return false;
  for (int plane = 0; plane < layout.Planes; ++plane) {
    const TPlaneGeometry geometry = PlaneOf(layout, plane);
    operation(plane, PlaneExtent(width, geometry.ShiftX) * geometry.BytesPerPixel,
              PlaneExtent(height, geometry.ShiftY));
  }
  return true;
}

}  // namespace

bool PictureLayoutOf(int pixFmt, TPictureLayout& layout) {
  switch (pixFmt) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P: layout = {3, 1, 1, 1}; return true;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P: layout = {3, 1, 1, 0}; return true;
    case AV_PIX_FMT_YUV411P: layout = {3, 1, 2, 0}; return true;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P: layout = {3, 1, 0, 0}; return true;
    case AV_PIX_FMT_BGR24: layout = {1, 3, 0, 0}; return true;
    case AV_PIX_FMT_YUV420P10LE: layout = {3, 2, 1, 1, 10}; return true;
    case AV_PIX_FMT_YUV422P10LE: layout = {3, 2, 1, 0, 10}; return true;
    case AV_PIX_FMT_YUV444P10LE: layout = {3, 2, 0, 0, 10}; return true;
    default: return false;
  }
}

// Crops by moving each plane's pointer only, so no pixels are copied and the window shares
// source's line sizes. The bottom and right offsets are checked as 0. Example: 4:2:0 with top 4
// and left 6 starts the chroma planes at row 2, column 3.
bool CropPicture(TPicture& window, const TPicture& source, int pixFmt, int top, int left) {
  TPictureLayout layout;
  if (!PictureLayoutOf(pixFmt, layout) || !OffsetsFit(layout, top, 0, left, 0)) return false;
  // Built apart first: window may be source itself.
  TPicture result;
  for (int plane = 0; plane < layout.Planes; ++plane) {
    const TPlaneGeometry geometry = PlaneOf(layout, plane);
    result.Data[plane] = source.Data[plane] + static_cast<ptrdiff_t>(top >> geometry.ShiftY) * source.LineSize[plane] +
                         (left >> geometry.ShiftX) * geometry.BytesPerPixel;
    result.LineSize[plane] = source.LineSize[plane];
  }
  // Assigned only after the loop, so when window is source itself, every plane pointer is still
  // read from the unchanged source.
  window = result;
  return true;
}

std::array<uint8_t, 3> BgrOfYuv(const std::array<int32_t, 3>& yuv) {
  // The inverse of the full-range conversion the pad colour option makes.
  const double y = yuv[0], u = yuv[1] - 128.0, v = yuv[2] - 128.0;
  auto byte = [](double value) { return ClipByte(static_cast<int>(std::lround(value))); };
  // Returns B, G, R in that order, each rounded and clipped to 0..255. Example: Y, U, V all 128
  // give 128, 128, 128.
  return {byte(y + 1.772 * u), byte(y - 0.344136 * u - 0.714136 * v), byte(y + 1.402 * v)};
}

// Works row by row on every plane. Rows in the top and bottom bands are filled across the whole
// width. Other rows get the left band, then the source row (source row 0 lands at target row top),
// then the right band.
bool PadPicture(TPicture& target, const TPicture* source, int height, int width, int pixFmt, int padTop, int padBottom,
                int padLeft, int padRight, const std::array<int32_t, 3>& color) {
  TPictureLayout layout;
  if (!PictureLayoutOf(pixFmt, layout) || !OffsetsFit(layout, padTop, padBottom, padLeft, padRight)) return false;
  // Bands may take the whole width or height, which leaves innerWidth 0 and copies nothing.
  if (padLeft + padRight > width || padTop + padBottom > height) return false;

  std::array<uint8_t, 3> bgr{};
  // Packed BGR paints its single plane with the converted triple. Planar formats paint each plane
  // with its own Y, U or V value.
  if (layout.Planes == 1) bgr = BgrOfYuv(color);
  for (int plane = 0; plane < layout.Planes; ++plane) {
    const TPlaneGeometry g = PlaneOf(layout, plane);
    // A deeper sample holds the 8-bit colour in its top bits, low byte first.
    const int deep = ClipByte(color[plane]) << (layout.Depth - 8);
    const uint8_t planeColor[2] = {static_cast<uint8_t>(deep & 0xFF), static_cast<uint8_t>(deep >> 8)};
    const uint8_t* pattern = layout.Planes == 1 ? bgr.data() : planeColor;
    const int planeWidth = PlaneExtent(width, g.ShiftX);
    const int planeHeight = PlaneExtent(height, g.ShiftY);
    // OffsetsFit has already made each band a whole number of chroma samples, so these shifts lose
    // nothing.
    const int top = padTop >> g.ShiftY, bottom = padBottom >> g.ShiftY;
    const int left = padLeft >> g.ShiftX, right = padRight >> g.ShiftX;
    const int innerWidth = planeWidth - left - right;
    for (int y = 0; y < planeHeight; ++y) {
      uint8_t* row = target.Data[plane] + static_cast<ptrdiff_t>(y) * target.LineSize[plane];
      if (y < top || y >= planeHeight - bottom) {
        FillPixels(row, planeWidth, pattern, g.BytesPerPixel);
        continue;
      }
      FillPixels(row, left, pattern, g.BytesPerPixel);
      uint8_t* inner = row + left * g.BytesPerPixel;
      // Without a source, the inner part of each row is left untouched.
      if (source) {
        const uint8_t* from = source->Data[plane] + static_cast<ptrdiff_t>(y - top) * source->LineSize[plane];
        std::memcpy(inner, from, static_cast<size_t>(innerWidth) * g.BytesPerPixel);
      }
      FillPixels(inner + innerWidth * g.BytesPerPixel, right, pattern, g.BytesPerPixel);
    }
  }
  return true;
}

// Refuses depths above 8 because the filter works on single bytes, not on 16-bit samples. It runs
// per plane with that plane's subsampled size.
bool DeinterlacePicture(TPicture& target, const TPicture& source, int pixFmt, int width, int height) {
  TPictureLayout layout;
  if (!PictureLayoutOf(pixFmt, layout) || layout.Depth > 8) return false;
  return ForEachPlane(pixFmt, width, height, [&](int plane, int rowBytes, int rows) {
    auto sourceRow = [&](int y) {
      // Clamping makes rows above the top or below the bottom repeat the edge row. For example,
      // row -1 reads row 0.
      y = std::clamp(y, 0, rows - 1);
      return source.Data[plane] + static_cast<ptrdiff_t>(y) * source.LineSize[plane];
    };
    for (int y = 0; y < rows; ++y) {
      uint8_t* out = target.Data[plane] + static_cast<ptrdiff_t>(y) * target.LineSize[plane];
      if (y % 2 == 0) {
        std::memcpy(out, sourceRow(y), static_cast<size_t>(rowBytes));
        continue;
      }
      const uint8_t *m2 = sourceRow(y - 2), *m1 = sourceRow(y - 1), *c = sourceRow(y), *p1 = sourceRow(y + 1),
                    *p2 = sourceRow(y + 2);
      for (int x = 0; x < rowBytes; ++x)
        out[x] = ClipByte((-m2[x] + 4 * m1[x] + 2 * c[x] + 4 * p1[x] - p2[x] + 4) >> 3);
    }
  });
}

bool RotatePicture(TPicture& target, const TPicture& source, int pixFmt, int width, int height, int quarterTurns) {
  // Example: -1 & 3 is 3 and 5 & 3 is 1, so any count maps to 0..3.
  quarterTurns &= 3;
  TPictureLayout layout;
  if (!PictureLayoutOf(pixFmt, layout)) return false;
  // Odd turns swap the axes, so a plane subsampled differently across and down would change shape.
  if (quarterTurns % 2 == 1 && layout.ChromaShiftX != layout.ChromaShiftY) return false;
  return ForEachPlane(pixFmt, width, height, [&](int plane, int rowBytes, int rows) {
    const int bytes = PlaneOf(layout, plane).BytesPerPixel;
    // Columns counts samples, not bytes, so the index arithmetic below steps whole pixels.
    const int columns = rowBytes / bytes;
    const uint8_t* from = source.Data[plane];
    const ptrdiff_t stride = source.LineSize[plane];
    // Target row y, column x takes source column sx, row sy.
    const int targetRows = quarterTurns % 2 ? columns : rows;
    const int targetColumns = quarterTurns % 2 ? rows : columns;
    for (int y = 0; y < targetRows; ++y) {
      uint8_t* out = target.Data[plane] + static_cast<ptrdiff_t>(y) * target.LineSize[plane];
      if (quarterTurns == 0) {
        std::memcpy(out, from + y * stride, static_cast<size_t>(rowBytes));
        continue;
      }
      for (int x = 0; x < targetColumns; ++x, out += bytes) {
        int sx = x, sy = y;
        switch (quarterTurns) {
          // Example for one clockwise turn of a 4-column, 2-row plane: target row 0, column 0
          // takes source row 1, column 0, so the bottom-left pixel becomes the top-left.
          case 1:
            sx = y;
            sy = rows - 1 - x;
            break;
          case 2:
            sx = columns - 1 - x;
            sy = rows - 1 - y;
            break;
          default:
            sx = columns - 1 - y;
            sy = x;
            break;
        }
        const uint8_t* pixel = from + sy * stride + sx * bytes;
        if (bytes == 1)
          *out = *pixel;
        else
          std::memcpy(out, pixel, static_cast<size_t>(bytes));
      }
    }
  });
}

int DisplayQuarterTurns(const AVStream& stream) {
  size_t size = 0;
  const uint8_t* matrix = av::av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  // A display matrix is nine int32 values; shorter side data counts as no rotation.
  if (!matrix || size < 9 * sizeof(int32_t)) return 0;
  const double counterClockwise = av::av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  // A NaN angle gives no usable rotation, so 0 turns are returned.
  if (std::isnan(counterClockwise)) return 0;
  // The angle is counterclockwise, so it is negated. A negative remainder is folded into 0..3.
  // Example: 270 counterclockwise rounds to -3, whose remainder -3 becomes 1.
  const long turns = std::lround(-counterClockwise / 90.0) % 4;
  return static_cast<int>(turns < 0 ? turns + 4 : turns);
}

AVRational InputSampleAspect(const AVStream& stream, AVRational codecAspect) {
  const auto stated = [](AVRational aspect) { return aspect.num > 0 && aspect.den > 0; };
  const AVRational container = stream.sample_aspect_ratio;
  // Square pixels are what a bitstream says when it has nothing to say (an
  // AV1 render size, a VOL's default): a container's other shape is the one
  // the file was made to be shown at.
  const bool square = stated(codecAspect) && codecAspect.num == codecAspect.den;
  // Examples: codec 1:1 with container 4:3 gives 4:3. Codec 1:1 with no container value gives 1:1.
  // Codec 16:11 wins over any container value.
  if (stated(codecAspect) && !(square && stated(container))) return codecAspect;
  return stated(container) ? container : AVRational{0, 1};
}

bool FitBands(int width, int height, double shownAspect, double pictureAspect, TBands& bands) {
  bands = TBands{};
  if (width <= 0 || height <= 0 || !(shownAspect > 0) || !(pictureAspect > 0)) return false;
  // Split an even band in two even halves, the larger below or right.
  auto split = [](int band, int& first, int& second) {
    // First takes half the band, rounded down to even, and second takes the rest. Example: band 14
    // gives 6 and 8.
    first = band / 4 * 2;
    second = band - first;
  };
  if (pictureAspect > shownAspect) {
    // Example: height 480, shown 4/3, picture 16/9 gives a fitted height of 360, a band of 120,
    // and 60 rows above and 60 below.
    const int fitted = static_cast<int>(std::lround(height * shownAspect / pictureAspect / 2.0)) * 2;
    if (fitted <= 0) return false;
    // Masking the low bit keeps the band even when height is odd.
    split((height - fitted) & ~1, bands.Top, bands.Bottom);
  } else {
    const int fitted = static_cast<int>(std::lround(width * pictureAspect / shownAspect / 2.0)) * 2;
    if (fitted <= 0) return false;
    split((width - fitted) & ~1, bands.Left, bands.Right);
  }
  return true;
}

bool CopyPicture(TPicture& target, const TPicture& source, int pixFmt, int width, int height) {
  // Copies only each row's visible bytes, stepping each picture by its own line size, so source
  // and target strides may differ.
  return ForEachPlane(pixFmt, width, height, [&](int plane, int rowBytes, int rows) {
    for (int y = 0; y < rows; ++y)
      std::memcpy(target.Data[plane] + static_cast<ptrdiff_t>(y) * target.LineSize[plane],
                  source.Data[plane] + static_cast<ptrdiff_t>(y) * source.LineSize[plane],
                  static_cast<size_t>(rowBytes));
  });
}
