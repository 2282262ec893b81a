// The engine's own picture routines: crop and pad windows, padding borders
// in a colour, deinterlacing and copying.
//
// They handle the layouts the video path meets: planar 8-bit YUV (4:2:0,
// 4:2:2, 4:1:1, 4:4:4, also their full-range variants), planar 10-bit YUV
// (4:2:0, 4:2:2, 4:4:4, little-endian; not deinterlaced) and packed 24-bit BGR.
// A routine given another pixel format, or an offset that does not start on
// a whole chroma sample (odd offsets are always refused, as the crop and pad
// options refuse them), does nothing and returns false.
#pragma once

#include <array>
#include <cstdint>

#include "FFmpegApi.h"

// Four plane pointers and four line sizes. A window is a picture whose
// planes point into another picture's planes; it owns no memory.
struct TPicture {
  uint8_t* Data[4] = {};
  int LineSize[4] = {};
};

inline TPicture PictureOf(const AVFrame& frame) {
  TPicture picture;
  for (int i = 0; i < 4; ++i) {
    picture.Data[i] = frame.data[i];
    picture.LineSize[i] = frame.linesize[i];
  }
  return picture;
}

inline void SetFramePlanes(AVFrame& frame, const TPicture& picture) {
  for (int i = 0; i < 4; ++i) {
    frame.data[i] = picture.Data[i];
    frame.linesize[i] = picture.LineSize[i];
  }
}

struct TPictureLayout {
  int Planes = 0;         // 3: planar YUV; 1: packed
  int BytesPerPixel = 0;  // in each plane
  int ChromaShiftX = 0;   // log2 of the chroma subsampling, planes 1 and 2
  int ChromaShiftY = 0;
  int Depth = 8;  // bits of each sample
};

// False for a pixel format the routines do not handle.
bool PictureLayoutOf(int pixFmt, TPictureLayout& layout);

// window = the part of source that starts at row top, column left.
bool CropPicture(TPicture& window, const TPicture& source, int pixFmt, int top, int left);

// Paints the pad bands of target (a width x height picture) in color (Y, U,
// V; converted to B, G, R for packed BGR). With a source, whose size is the
// target's less the bands, the source is copied inside the bands; without
// one, only the bands are painted.
bool PadPicture(TPicture& target, const TPicture* source, int height, int width, int pixFmt, int padTop, int padBottom,
                int padLeft, int padRight, const std::array<int32_t, 3>& color);

// Deinterlaces source into target (which must not overlap it): the top
// field's rows are kept, each bottom-field row becomes the 5-tap vertical
// filter (-1 4 2 4 -1) / 8 of its neighbourhood, rows beyond the picture
// counting as its first or last row.
bool DeinterlacePicture(TPicture& target, const TPicture& source, int pixFmt, int width, int height);

// Turns source (width x height) clockwise by quarterTurns (1: 90 degrees,
// 2: 180, 3: 270) into target, which is height x width for odd turns and
// must not overlap source. Odd turns keep the chroma layout only where it
// is subsampled alike both ways: 4:2:0, 4:4:4 and packed BGR; other formats
// are refused for them.
bool RotatePicture(TPicture& target, const TPicture& source, int pixFmt, int width, int height, int quarterTurns);

// The clockwise quarter turns (0..3) that show a stream upright: the
// rotation of its display matrix, to the nearest quarter turn; 0 without one.
int DisplayQuarterTurns(const AVStream& stream);

// The sample aspect of an input's video stream as players take it: the one
// its bitstream states (H.264/HEVC VUI, the MPEG-2 sequence's display aspect,
// the MPEG-4 VOL; codecAspect, as the stream information read it), else the
// container's (MP4 pasp, Matroska display size, AVI vprp, Y4M); a
// bitstream's square pixels yield to a container's other shape. 0/1 when
// neither states one.
AVRational InputSampleAspect(const AVStream& stream, AVRational codecAspect);

bool CopyPicture(TPicture& target, const TPicture& source, int pixFmt, int width, int height);

// Bands that fit a picture of display aspect pictureAspect into a width x
// height area that shows shownAspect, keeping its shape: above and below for
// a wider picture, left and right for a narrower one. Every band is even.
// False when the area is too small to hold the picture.
struct TBands {
  int Top = 0, Bottom = 0, Left = 0, Right = 0;
};
bool FitBands(int width, int height, double shownAspect, double pictureAspect, TBands& bands);

// The pad colour (Y, U, V) as the B, G, R bytes of a packed pixel.
std::array<uint8_t, 3> BgrOfYuv(const std::array<int32_t, 3>& yuv);
