// What the numbers of a picture mean (primaries, transfer, matrix, range),
// how an input's description reaches the scaler and the encoder, and the
// tone mapping that makes HDR pictures SDR.
#pragma once

#include <cstdint>
#include <vector>

#include "FFmpegApi.h"

struct TColour {
  AVColorPrimaries Primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic Transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace Matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorRange Range = AVCOL_RANGE_UNSPECIFIED;
  friend bool operator==(const TColour&, const TColour&) = default;
};

// PQ and HLG, the transfers of HDR video.
bool IsHdrTransfer(AVColorTransferCharacteristic transfer);

TColour StatedColour(const AVCodecParameters& stream);
TColour StatedColour(const AVFrame& frame);
// The fields of first, those of fallback where first states none.
TColour OverColour(const TColour& first, const TColour& fallback);

// A picture's description with what it leaves unstated filled in as players
// do: BT.601 up to 576 lines, BT.709 above; limited range unless its pixel
// format is a full-range one; RGB formats are full-range RGB.
TColour CompleteColour(const TColour& stated, int pixFmt, int height);

// What an SDR output states, and so what its pixels are converted to: the
// matrix players assume of its height, limited range unless its pixel
// format is full-range, and the input's primaries and transfer (BT.709's
// for a tone-mapped HDR input, or where the input's are HDR ones).
TColour SdrOutputColour(const TColour& input, int pixFmt, int height, bool toneMapped);

// Whether converting between the two changes the numbers (another matrix
// or range); a change of format the scaler makes anyway.
bool ChangesNumbers(const TColour& from, const TColour& to);

// Whether a YUV picture goes to YUV with another matrix.
bool ChangesMatrix(const TColour& from, const TColour& to);

// Sets the scaler's matrices and ranges when they differ from these.
void SetScalerColours(SwsContext* scaler, const TColour& from, int fromFmt, const TColour& to, int toFmt);

// The three 16-bit planes of a picture rounded into the three 8-bit planes
// of one of the same size (AV_PIX_FMT_YUV444P16 into AV_PIX_FMT_YUV444P).
// The scaler dithers whatever it takes from more than 8 bits into 8, and
// 8-bit R'G'B' on the way puts its rounding into every YUV sample: either
// costs an encoder many bits on smooth areas (a 320x240 ramp taken to
// 1280x720 H.264 grew from 118 to 183 and 208 kB).
void NarrowPlanes(const AVFrame& wide, AVFrame& narrow);

void TagEncoder(AVCodecContext& encoder, const TColour& colour);
void TagFrame(AVFrame& frame, const TColour& colour);

// MPEG-4 Part 2 streams state their colours in the visual object header,
// which the encoders of this library generation write without them. These
// rewrite that header, where the first bytes of the encoder's header or of
// a key picture hold one, to state the output's colours.
void StateMpeg4Colour(AVCodecContext& encoder, const TColour& colour);
void StateMpeg4Colour(AVPacket& packet, const TColour& colour);

// The encoders that keep HDR pictures as HDR (10-bit, with the input's
// transfer and primaries): HEVC, VP9 and AV1.
bool CodecKeepsHdr(AVCodecID id);
// The 10-bit format such an encoder is given; AV_PIX_FMT_NONE when it has none.
AVPixelFormat HdrPixelFormat(const AVCodec* encoder);

// Tone mapping of HDR pictures to SDR, on 16-bit planar R'G'B' pictures
// (the scaler's AV_PIX_FMT_GBRP16) in place: the input's transfer decoded
// to light, BT.2020 primaries taken to BT.709, the light compressed into
// SDR's range by the tone curve on the largest of the three components
// (hue and saturation kept), and coded again for a BT.1886 display.
class TToneMapper {
 public:
  // Light in units of SDR white (203 cd/m2, the HDR reference white).
  static constexpr double ReferenceWhite = 203.0;
  static constexpr double Knee = 0.7;  // below it, light is kept as it is
  // The tone curve: light in units of SDR white to SDR display light (0..1).
  static double Curve(double light);

  // Builds the tables for the transfer (PQ or HLG) and the primaries of the
  // input; false for a transfer it does not map.
  bool Prepare(AVColorTransferCharacteristic transfer, AVColorPrimaries primaries);
  AVColorTransferCharacteristic Transfer() const { return FTransfer; }
  AVColorPrimaries Primaries() const { return FPrimaries; }
  void Apply(AVFrame& picture) const;

 private:
  AVColorTransferCharacteristic FTransfer = AVCOL_TRC_UNSPECIFIED;
  AVColorPrimaries FPrimaries = AVCOL_PRI_UNSPECIFIED;
  bool FGamut = false;              // BT.2020 primaries taken to BT.709
  std::vector<float> FToLight;      // code -> light (PQ) or scene light (HLG), per component
  std::vector<float> FSystemGamma;  // HLG: scene luminance -> its OOTF factor
  std::vector<uint16_t> FToCode;    // SDR display light -> code
};
