// Quality-per-bit choices for the MPEG-4 visual and H.263 encoders, and the watch on the video bit rate.

#include "EncoderQuality.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace {

// Which decisions an encoder takes. Plain H.263 goes to phones that play
// the baseline only, so it gets nothing that changes the syntax (no four
// motion vectors); the rate-distortion macroblock decision makes up for it
// on its small pictures, while for MPEG-4 it cost more time than the
// benchmark's iPod job allows for 0.2 to 0.5 dB. Xvid's rate control keeps
// the rate without help. Trellis quantisation is left off: 0.1 to 0.4 dB
// for 1.3 to 3.6 times the encoding time.
struct TQualityRule {
  std::string_view Encoder;
  bool MotionSearch;    // cmp, subcmp, last_pred
  bool RateDistortion;  // mbd
  bool FourVectors;
  bool Tolerance;
};
constexpr TQualityRule Rules[] = {{"mpeg4", true, false, true, true},
                                  {"h263", true, true, false, true},
                                  {"h263p", true, true, true, true},
                                  {"libxvid", false, false, true, false}};

// A key frame every few seconds rather than the library's every 12 pictures:
// at these rates the key frames took a quarter of the bits.
constexpr double KeyFrameSeconds = 5.0;

bool NamedByOptionLine(const TCustomFFmpeg& engine, std::string_view name) {
  return std::ranges::find(engine.FOptionNames, name) != engine.FOptionNames.end() ||
         std::ranges::any_of(engine.FPrivateOptions, [&](const auto& option) { return option.first == name; });
}

}  // namespace

void ApplyQualityDefaults(const TCustomFFmpeg& engine, AVCodecContext* codec, const AVCodec* encoder) {
  if (!codec || !encoder || encoder->type != AVMEDIA_TYPE_VIDEO) return;
  const TQualityRule* rule = nullptr;
  for (const TQualityRule& candidate : Rules)
    if (candidate.Encoder == encoder->name) rule = &candidate;
  if (!rule) return;

  const auto set = [&](const char* name, const char* value) {
    if (!NamedByOptionLine(engine, name)) av::av_opt_set(codec, name, value, 0);
  };
  if (!NamedByOptionLine(engine, "g") && codec->time_base.num > 0 && codec->time_base.den > 0) {
    const double rate = double(codec->time_base.den) / codec->time_base.num;
    codec->gop_size = std::max(1, static_cast<int>(std::lround(rate * KeyFrameSeconds)));
  }
  if (rule->RateDistortion) set("mbd", "rd");
  if (rule->MotionSearch) {
    set("cmp", "satd");
    set("subcmp", "satd");
    set("last_pred", "2");
  }
  if (rule->FourVectors && !NamedByOptionLine(engine, "flags")) codec->flags |= AV_CODEC_FLAG_4MV;
  // The library's tolerance is 4 Mbit whatever the rate: at a few hundred
  // kbit/s the encoder ran 10 to 55 % over. One second of the rate keeps the
  // finished file within a few per cent.
  if (rule->Tolerance && codec->bit_rate > 0 && !NamedByOptionLine(engine, "bt"))
    codec->bit_rate_tolerance = static_cast<int>(std::min<int64_t>(codec->bit_rate, INT32_MAX));
}

void WatchVideoRate(TOutputStreamState& ost, const AVPacket& packet) {
  const AVCodecContext* enc = ost.Encoder;
  if (!enc) return;
  TRateWatch& watch = ost.Rate;
  watch.Bits += int64_t{packet.size} * 8;
  ++watch.Frames;
  size_t size = 0;
  const uint8_t* stats = av::av_packet_get_side_data(&packet, AV_PKT_DATA_QUALITY_STATS, &size);
  if (!stats || size < 4) return;
  const auto quality = static_cast<int32_t>(uint32_t(stats[0]) | uint32_t(stats[1]) << 8 | uint32_t(stats[2]) << 16 |
                                            uint32_t(stats[3]) << 24);
  if (enc->qmax > 0 && quality >= enc->qmax * FF_QP2LAMBDA) ++watch.CoarsestFrames;
}

void TellUnreachableRate(const TCustomFFmpeg& engine, TOutputStreamState& ost) {
  const AVCodecContext* enc = ost.Encoder;
  TRateWatch& watch = ost.Rate;
  if (watch.Told || !enc || enc->bit_rate <= 0 || (enc->flags & AV_CODEC_FLAG_QSCALE) || enc->time_base.num <= 0 ||
      enc->time_base.den <= 0 || watch.Frames == 0)
    return;
  const double seconds = double(watch.Frames) * enc->time_base.num / enc->time_base.den;
  const double rate = double(watch.Bits) / seconds;
  // A short stream is all start-up: the rate control has had no time to settle.
  if (seconds < 2.0 || rate <= 1.05 * double(enc->bit_rate) || watch.CoarsestFrames * 2 < watch.Frames) return;
  watch.Told = true;
  // A notice about the result, not an error: the file is written all the same.
  engine.WarnFmt(
      "Output stream #%d.%d: the picture needs about %d kbit/s even at the coarsest quantiser (%d); "
      "the video is larger than the %d kbit/s asked",
      ost.FileIndex, ost.StreamIndex, static_cast<int>(std::lround(rate / 1000)), enc->qmax,
      static_cast<int>(enc->bit_rate / 1000));
}
