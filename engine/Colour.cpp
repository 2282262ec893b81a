// Colour descriptions, the scaler's matrices and ranges, the tags the
// encoders and containers get, and the tone mapping of HDR pictures.
#include "Colour.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// A primaries value counts as stated only when it is neither unspecified nor one of the reserved
// codes and lies below the library's count; OverColour takes the fallback for anything else.
bool Stated(AVColorPrimaries value) {
  return value != AVCOL_PRI_UNSPECIFIED && value != AVCOL_PRI_RESERVED0 && value != AVCOL_PRI_RESERVED &&
         value < AVCOL_PRI_NB;
}
bool Stated(AVColorTransferCharacteristic value) {
  return value != AVCOL_TRC_UNSPECIFIED && value != AVCOL_TRC_RESERVED0 && value != AVCOL_TRC_RESERVED &&
         value < AVCOL_TRC_NB;
}
// The matrix test also turns away negative values, so a value outside the library's range never
// reaches ScalerMatrix as stated.
bool Stated(AVColorSpace value) {
  return value != AVCOL_SPC_UNSPECIFIED && value != AVCOL_SPC_RESERVED && value >= 0 && value < AVCOL_SPC_NB;
}
// Only the two real ranges count; unspecified and any other value fall back.
bool Stated(AVColorRange value) { return value == AVCOL_RANGE_MPEG || value == AVCOL_RANGE_JPEG; }

// A format without a descriptor gives null here and is taken for YUV.
bool IsRgbFormat(int pixFmt) {
  const AVPixFmtDescriptor* format = av::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixFmt));
  return format && (format->flags & AV_PIX_FMT_FLAG_RGB);
}

// The YUV formats that are full-range by their name.
bool IsFullRangeFormat(int pixFmt) {
  // Deeper YUV formats are not listed, so their range comes from the stated colour or the height's
  // default.
  switch (pixFmt) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P: return true;
    default: return false;
  }
}

// What players take an undescribed picture of that height to be: BT.601
// (with the primaries of 480-line or 576-line television) up to 576 lines,
// BT.709 above.
TColour PlayersDefault(int height) {
  // For example, 720 lines gives BT.709, 576 lines gives the 625-line set (BT470BG), and 480 lines
  // or fewer the 525-line set; every default is limited range.
  if (height > 576) return {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG};
  if (height > 480) return {AVCOL_PRI_BT470BG, AVCOL_TRC_SMPTE170M, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG};
  return {AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG};
}

// The scaler's name for a matrix; the two BT.601 ones share their numbers.
int ScalerMatrix(AVColorSpace matrix) {
  // Unspecified, reserved and RGB matrices all land on the BT.601 numbers, so callers check for
  // RGB before trusting this mapping.
  switch (matrix) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return SWS_CS_ITU601;
  }
}

// Only the tag is read here; callers that need RGB formats as full range test the pixel format
// themselves.
bool FullRange(const TColour& colour) { return colour.Range == AVCOL_RANGE_JPEG; }

}  // namespace

// PQ and HLG are the only transfers TToneMapper::Prepare accepts.
bool IsHdrTransfer(AVColorTransferCharacteristic transfer) {
  return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
}

TColour StatedColour(const AVCodecParameters& stream) {
  return {stream.color_primaries, stream.color_trc, stream.color_space, stream.color_range};
}

TColour StatedColour(const AVFrame& frame) {
  return {frame.color_primaries, frame.color_trc, frame.colorspace, frame.color_range};
}

// Each of the four fields is chosen on its own, so a stream may take its primaries from first and
// its range from fallback.
TColour OverColour(const TColour& first, const TColour& fallback) {
  return {Stated(first.Primaries) ? first.Primaries : fallback.Primaries,
          Stated(first.Transfer) ? first.Transfer : fallback.Transfer,
          Stated(first.Matrix) ? first.Matrix : fallback.Matrix, Stated(first.Range) ? first.Range : fallback.Range};
}

// Stated fields win over the height's default, then the pixel format overrides: a yuvj420p picture
// 1080 lines high with nothing stated comes out BT.709 in every field but full range.
TColour CompleteColour(const TColour& stated, int pixFmt, int height) {
  TColour colour = OverColour(stated, PlayersDefault(height));
  if (IsRgbFormat(pixFmt)) {
    colour.Matrix = AVCOL_SPC_RGB;
    colour.Range = AVCOL_RANGE_JPEG;
  } else if (IsFullRangeFormat(pixFmt)) {
    colour.Range = AVCOL_RANGE_JPEG;
  } else if (colour.Matrix == AVCOL_SPC_RGB) {
    // A YUV picture that says it holds RGB is taken for what its size says.
    colour.Matrix = PlayersDefault(height).Matrix;
  }
  return colour;
}

// Starts from what players assume for the output height, so tags and pixels agree even when the
// input stated nothing.
TColour SdrOutputColour(const TColour& input, int pixFmt, int height, bool toneMapped) {
  const TColour players = PlayersDefault(height);
  TColour out = players;
  // A BT.601 input keeps its own name for the same numbers.
  if (height <= 576 && ScalerMatrix(input.Matrix) == SWS_CS_ITU601 && Stated(input.Matrix) &&
      input.Matrix != AVCOL_SPC_RGB)
    out.Matrix = input.Matrix;
  // Only an SDR picture that is not tone mapped keeps its own stated primaries and transfer; HDR
  // or tone-mapped output is tagged BT.709 throughout.
  if (!toneMapped && !IsHdrTransfer(input.Transfer)) {
    out.Primaries = Stated(input.Primaries) ? input.Primaries : players.Primaries;
    out.Transfer = Stated(input.Transfer) ? input.Transfer : players.Transfer;
  } else {
    out.Primaries = AVCOL_PRI_BT709;
    out.Transfer = AVCOL_TRC_BT709;
  }
  // The pixel format still has the last word, forcing RGB or full range where it demands them.
  return CompleteColour(out, pixFmt, height);
}

// Whether converting changes the sample values. BT470BG to SMPTE170M at the same range gives
// false, since both use the BT.601 numbers; limited to full range gives true.
bool ChangesNumbers(const TColour& from, const TColour& to) {
  const bool fromRgb = from.Matrix == AVCOL_SPC_RGB, toRgb = to.Matrix == AVCOL_SPC_RGB;
  if (fromRgb || toRgb) return fromRgb != toRgb;
  return ScalerMatrix(from.Matrix) != ScalerMatrix(to.Matrix) || FullRange(from) != FullRange(to);
}

// Unlike ChangesNumbers, a range change alone or a side in RGB never counts here.
bool ChangesMatrix(const TColour& from, const TColour& to) {
  return from.Matrix != AVCOL_SPC_RGB && to.Matrix != AVCOL_SPC_RGB &&
         ScalerMatrix(from.Matrix) != ScalerMatrix(to.Matrix);
}

void SetScalerColours(SwsContext* scaler, const TColour& from, int fromFmt, const TColour& to, int toFmt) {
  if (!scaler) return;
  const int* fromTable = av::sws_getCoefficients(ScalerMatrix(from.Matrix));
  const int* toTable = av::sws_getCoefficients(ScalerMatrix(to.Matrix));
  // An RGB format is always full range to the scaler, whatever its tag says.
  const int fromFull = FullRange(from) || IsRgbFormat(fromFmt) ? 1 : 0;
  const int toFull = FullRange(to) || IsRgbFormat(toFmt) ? 1 : 0;
  int *inverse = nullptr, *table = nullptr;
  int fromRange = 0, toRange = 0, brightness = 0, contrast = 1 << 16, saturation = 1 << 16;
  const bool known = av::sws_getColorspaceDetails(scaler, &inverse, &fromRange, &table, &toRange, &brightness,
                                                  &contrast, &saturation) >= 0;
  // Only the first four coefficients of each table are compared.
  constexpr size_t kTableBytes = 4 * sizeof(int);
  // When the scaler already holds these tables and ranges the call is skipped, so an unchanged
  // colour does not reset the scaler.
  if (known && inverse && table && fromRange == fromFull && toRange == toFull &&
      std::memcmp(inverse, fromTable, kTableBytes) == 0 && std::memcmp(table, toTable, kTableBytes) == 0)
    return;
  // Brightness, contrast and saturation go back as they were read, so only the tables and ranges
  // change.
  av::sws_setColorspaceDetails(scaler, fromTable, fromFull, toTable, toFull, brightness, contrast, saturation);
}

// Every plane is walked over the full picture width and height, and narrow must already hold 8-bit
// planes at least that large.
void NarrowPlanes(const AVFrame& wide, AVFrame& narrow) {
  for (int plane = 0; plane < 3; ++plane)
    for (int y = 0; y < wide.height; ++y) {
      const auto* from = reinterpret_cast<const uint16_t*>(wide.data[plane] + ptrdiff_t(y) * wide.linesize[plane]);
      uint8_t* to = narrow.data[plane] + ptrdiff_t(y) * narrow.linesize[plane];
      // Deeper YUV samples hold the 8-bit value in their top bits.
      for (int x = 0; x < wide.width; ++x) to[x] = static_cast<uint8_t>(std::min((from[x] + 128) >> 8, 255));
    }
}

void TagEncoder(AVCodecContext& encoder, const TColour& colour) {
  encoder.color_primaries = colour.Primaries;
  encoder.color_trc = colour.Transfer;
  encoder.colorspace = colour.Matrix;
  encoder.color_range = colour.Range;
}

void TagFrame(AVFrame& frame, const TColour& colour) {
  frame.color_primaries = colour.Primaries;
  frame.color_trc = colour.Transfer;
  frame.colorspace = colour.Matrix;
  frame.color_range = colour.Range;
}

bool CodecKeepsHdr(AVCodecID id) { return id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_VP9 || id == AV_CODEC_ID_AV1; }

// Only 10-bit little-endian 4:2:0 is looked for; an encoder without it, or without a format list,
// gives AV_PIX_FMT_NONE.
AVPixelFormat HdrPixelFormat(const AVCodec* encoder) {
  if (!encoder || !encoder->pix_fmts) return AV_PIX_FMT_NONE;
  for (const AVPixelFormat* format = encoder->pix_fmts; *format != AV_PIX_FMT_NONE; ++format)
    if (*format == AV_PIX_FMT_YUV420P10LE) return *format;
  return AV_PIX_FMT_NONE;
}

// ---- MPEG-4 Part 2 visual object header ----

namespace {

// A visual object header rewritten: where its bits start (after its start
// code), how many bytes they took, and the new bytes.
struct TVisualObject {
  // At is the offset just past the start code; Length is the old header's bytes up to the next
  // start code prefix.
  int At = 0, Length = 0;
  // The longest header written is 42 bits plus the stop bit, padded to 6 bytes, so 8 bytes always
  // hold it.
  std::array<uint8_t, 8> Bytes{};
  int NewLength = 0;
};

class TBitReader {
 public:
  TBitReader(const uint8_t* data, int size) : FData(data), FSize(size) {}
  // Reads most significant bit first; past the end it returns false with the bits read so far.
  bool Read(int count, uint32_t& value) {
    value = 0;
    for (int i = 0; i < count; ++i, ++FBit) {
      // FBit carries over between calls, so successive reads walk on through the header.
      if (FBit / 8 >= FSize) return false;
      value = value << 1 | ((FData[FBit / 8] >> (7 - FBit % 8)) & 1);
    }
    return true;
  }

 private:
  const uint8_t* FData;
  int FSize, FBit = 0;
};

class TBitWriter {
 public:
  // The bytes are cleared first because Write only ever sets bits.
  explicit TBitWriter(std::array<uint8_t, 8>& bytes) : FBytes(bytes) { FBytes.fill(0); }
  void Write(int count, uint32_t value) {
    for (int i = count - 1; i >= 0; --i, ++FBit)
      if ((value >> i) & 1) FBytes[FBit / 8] |= static_cast<uint8_t>(0x80 >> (FBit % 8));
  }
  // next_start_code(): a zero bit, then ones up to the byte's end.
  int Finish() {
    // Without the identifier, 35 bits plus the zero bit make 36, padded with ones to 40: 5 bytes.
    Write(1, 0);
    while (FBit % 8) Write(1, 1);
    return FBit / 8;
  }

 private:
  std::array<uint8_t, 8>& FBytes;
  int FBit = 0;
};

bool FindVisualObject(const uint8_t* data, int size, const TColour& colour, TVisualObject& object) {
  static constexpr uint8_t start[] = {0, 0, 1, 0xB5};
  // Only the first 64 bytes are searched, and limit is the last offset where all four start code
  // bytes still fit.
  const int limit = std::min(size, 64) - 4;
  int at = -1;
  for (int i = 0; i <= limit && at < 0; ++i)
    if (std::memcmp(data + i, start, sizeof start) == 0) at = i + 4;
  if (at < 0) return false;
  int next = at;
  while (next + 3 <= size && !(data[next] == 0 && data[next + 1] == 0 && data[next + 2] == 1)) ++next;
  if (next + 3 > size) return false;
  TBitReader bits(data + at, next - at);
  uint32_t identified = 0, identity = 0, type = 0, signal = 0;
  // The 7 identity bits and the 4-bit type are copied unchanged; only a header of type 1 that
  // carries no video signal type yet is rewritten.
  if (!bits.Read(1, identified) || (identified && !bits.Read(7, identity)) || !bits.Read(4, type) || type != 1 ||
      !bits.Read(1, signal) || signal)
    return false;
  TBitWriter out(object.Bytes);
  out.Write(1, identified);
  if (identified) out.Write(7, identity);
  out.Write(4, type);
  out.Write(1, 1);  // video_signal_type
  out.Write(3, 5);  // video_format: unspecified
  out.Write(1, colour.Range == AVCOL_RANGE_JPEG ? 1 : 0);
  out.Write(1, 1);  // colour_description
  // Each code keeps only its low 8 bits, the width the header allows.
  out.Write(8, static_cast<uint32_t>(colour.Primaries) & 0xFF);
  out.Write(8, static_cast<uint32_t>(colour.Transfer) & 0xFF);
  out.Write(8, static_cast<uint32_t>(colour.Matrix) & 0xFF);
  object.NewLength = out.Finish();
  object.At = at;
  object.Length = next - at;
  return true;
}

}  // namespace

void StateMpeg4Colour(AVCodecContext& encoder, const TColour& colour) {
  TVisualObject object;
  if (encoder.codec_id != AV_CODEC_ID_MPEG4 || !encoder.extradata ||
      !FindVisualObject(encoder.extradata, encoder.extradata_size, colour, object))
    return;
  // For example, 30 bytes of extradata whose 1-byte header becomes 5 bytes need 30 - 1 + 5 = 34.
  const int size = encoder.extradata_size - object.Length + object.NewLength;
  // The zeroed padding follows the decoding library's rule for extradata buffers.
  auto* data = static_cast<uint8_t*>(av::av_mallocz(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!data) return;
  // The bytes before the header, the new header, then the rest after the old header.
  std::memcpy(data, encoder.extradata, static_cast<size_t>(object.At));
  std::memcpy(data + object.At, object.Bytes.data(), static_cast<size_t>(object.NewLength));
  std::memcpy(data + object.At + object.NewLength, encoder.extradata + object.At + object.Length,
              static_cast<size_t>(encoder.extradata_size - object.At - object.Length));
  // The old buffer is freed only after everything has been copied out of it.
  av::av_free(encoder.extradata);
  encoder.extradata = data;
  encoder.extradata_size = size;
}

void StateMpeg4Colour(AVPacket& packet, const TColour& colour) {
  TVisualObject object;
  if (!FindVisualObject(packet.data, packet.size, colour, object)) return;
  const int grow = object.NewLength - object.Length;
  // Tail is measured before any growing, so it counts only the bytes that followed the old header.
  const int tail = packet.size - object.At - object.Length;
  // Growing comes first so the move below has room; if it fails the packet is left as it was.
  if (grow > 0 && av::av_grow_packet(&packet, grow) < 0) return;
  // The regions may overlap, hence memmove; the tail moves before the header is written over its
  // old place.
  std::memmove(packet.data + object.At + object.NewLength, packet.data + object.At + object.Length,
               static_cast<size_t>(tail));
  std::memcpy(packet.data + object.At, object.Bytes.data(), static_cast<size_t>(object.NewLength));
  // Shrinking waits until after the move, or the tail would be cut off.
  if (grow < 0) av::av_shrink_packet(&packet, packet.size + grow);
}

// ---- Tone mapping ----------------------------------------------------------

namespace {

// Every table has one entry per 16-bit code.
constexpr int kCodes = 65536;
constexpr double kCodeMax = kCodes - 1;

// PQ (SMPTE ST 2084): code (0..1) to light in cd/m2.
double PqToLight(double code) {
  constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
  constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
  const double p = std::pow(code, 1 / m2);
  // A negative numerator is held at zero; code 1 gives p = 1 and a ratio of exactly 1, so 10000
  // cd/m2.
  return 10000.0 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

// HLG (ARIB STD-B67): code (0..1) to scene light (0..1).
double HlgToSceneLight(double code) {
  constexpr double a = 0.17883277, b = 1 - 4 * a, c = 0.55991073;
  // The two branches meet at code 0.5, where both give 1/12, and code 1 gives scene light 1.
  return code <= 0.5 ? code * code / 3 : (std::exp((code - c) / a) + b) / 12;
}

// HLG's reference display: 1000 cd/m2 peak, system gamma 1.2.
constexpr double kHlgPeak = 1000.0, kHlgGamma = 1.2;

}  // namespace

double TToneMapper::Curve(double light) {
  // Below the knee light passes straight through, with negatives held at zero.
  if (light <= Knee) return std::max(light, 0.0);
  // Above the knee a shoulder that meets the line with its slope and nears
  // SDR white without reaching it: brighter stays brighter.
  const double above = light - Knee, room = 1 - Knee;
  // With a knee of 0.5, light 2 gives above 1.5 and room 0.5, so 0.5 + 0.5 * 1.5 / 2 = 0.875.
  return Knee + room * above / (above + room);
}

// A transfer that is not PQ or HLG returns false and leaves the tables as they were; the same pair
// as last time reuses them.
bool TToneMapper::Prepare(AVColorTransferCharacteristic transfer, AVColorPrimaries primaries) {
  if (!IsHdrTransfer(transfer)) return false;
  if (transfer == FTransfer && primaries == FPrimaries) return true;
  FTransfer = transfer;
  FPrimaries = primaries;
  // Only BT.2020 primaries bring in the gamut conversion in Apply.
  FGamut = primaries == AVCOL_PRI_BT2020;
  FToLight.resize(kCodes);
  for (int code = 0; code < kCodes; ++code)
    FToLight[code] = static_cast<float>(transfer == AVCOL_TRC_SMPTE2084 ? PqToLight(code / kCodeMax) / ReferenceWhite
                                                                        : HlgToSceneLight(code / kCodeMax));
  FSystemGamma.clear();
  // The HLG gain is indexed by scene luminance: peak over ReferenceWhite times luminance to the
  // power 0.2.
  if (transfer == AVCOL_TRC_ARIB_STD_B67) {
    FSystemGamma.resize(kCodes);
    for (int i = 0; i < kCodes; ++i)
      FSystemGamma[i] = static_cast<float>(kHlgPeak / ReferenceWhite * std::pow(i / kCodeMax, kHlgGamma - 1));
  }
  // Indexed by the square root of the light, so that the dark end, where a
  // display's gamma is steepest, gets as many steps as the bright one.
  FToCode.resize(kCodes);
  for (int i = 0; i < kCodes; ++i) {
    const double root = i / kCodeMax;
    // Index i stands for light (i / 65535) squared: i = 32768 is light about 0.25, and 0.25 to the
    // power 1/2.4 is about 0.561, code about 36780.
    FToCode[i] = static_cast<uint16_t>(std::lround(std::pow(root * root, 1 / 2.4) * kCodeMax));
  }
  return true;
}

void TToneMapper::Apply(AVFrame& picture) const {
  // Until Prepare has succeeded this leaves the picture untouched.
  if (FToLight.empty()) return;
  const bool hlg = !FSystemGamma.empty();
  const auto code = [this](float light) {
    // Light is clamped to 0..1 before the root, so the rounded index always falls inside FToCode.
    const float root = std::sqrt(std::clamp(light, 0.0f, 1.0f));
    return FToCode[static_cast<size_t>(root * static_cast<float>(kCodeMax) + 0.5f)];
  };
  for (int y = 0; y < picture.height; ++y) {
    // AV_PIX_FMT_GBRP16: green, blue and red planes.
    auto* gRow = reinterpret_cast<uint16_t*>(picture.data[0] + static_cast<ptrdiff_t>(y) * picture.linesize[0]);
    auto* bRow = reinterpret_cast<uint16_t*>(picture.data[1] + static_cast<ptrdiff_t>(y) * picture.linesize[1]);
    auto* rRow = reinterpret_cast<uint16_t*>(picture.data[2] + static_cast<ptrdiff_t>(y) * picture.linesize[2]);
    for (int x = 0; x < picture.width; ++x) {
      // Each 16-bit sample indexes the tables directly, so any sample value is in range.
      float r = FToLight[rRow[x]], g = FToLight[gRow[x]], b = FToLight[bRow[x]];
      if (hlg) {
        // Luminance uses the BT.2020 weights and is taken before the gamut conversion; the clamp
        // keeps the index inside FSystemGamma.
        const float scene = std::clamp(0.2627f * r + 0.6780f * g + 0.0593f * b, 0.0f, 1.0f);
        const float factor = FSystemGamma[static_cast<size_t>(scene * static_cast<float>(kCodeMax) + 0.5f)];
        r *= factor;
        g *= factor;
        b *= factor;
      }
      if (FGamut) {
        // BT.2020 to BT.709 in light; colours outside BT.709 are clipped.
        const float r709 = 1.6605f * r - 0.5876f * g - 0.0728f * b;
        const float g709 = -0.1246f * r + 1.1329f * g - 0.0083f * b;
        const float b709 = -0.0182f * r - 0.1006f * g + 1.1187f * b;
        r = std::max(r709, 0.0f);
        g = std::max(g709, 0.0f);
        b = std::max(b709, 0.0f);
      }
      // One scale from the brightest channel keeps the channels' ratios, and with them the hue;
      // with a knee of 0.5, peak 2 is scaled by 0.875 / 2.
      const float peak = std::max({r, g, b});
      if (peak > static_cast<float>(Knee)) {
        const float scale = static_cast<float>(Curve(peak)) / peak;
        r *= scale;
        g *= scale;
        b *= scale;
      }
      // Results are written back into the same planes, so the picture stays GBRP16.
      rRow[x] = code(r);
      gRow[x] = code(g);
      bRow[x] = code(b);
    }
  }
}
