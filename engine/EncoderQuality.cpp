// Quality-per-bit choices for the MPEG-4 visual and H.263 encoders, and the watch on the video bit rate.

#include "EncoderQuality.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "EncoderChoices.h"
#include "EngineState.h"

namespace {

// True when the option line named this option, either among the general option names or as the key
// of a private option; every default below is skipped for such a name, so a value the user gave is
// never overridden.
bool NamedByOptionLine(const TCustomFFmpeg& engine, std::string_view name) {
  return std::ranges::find(Opt(engine).FOptionNames, name) != Opt(engine).FOptionNames.end() ||
         std::ranges::any_of(Opt(engine).FPrivateOptions, [&](const auto& option) { return option.first == name; });
}

// Seconds the output is expected to last: the recording time or the
// longest input; 0 when neither is known.
double ExpectedSeconds(const TCustomFFmpeg& engine) {
  // The total duration is kept in milliseconds and the recording time in microseconds: 120000 ms
  // of input cut to 30000000 µs gives 30 s, the shorter of the two.
  double seconds = State(engine).FTotalDuration > 0 ? State(engine).FTotalDuration / 1000.0 : 0.0;
  if (Opt(engine).FRecordingTime != INT64_MAX && Opt(engine).FRecordingTime > 0) {
    const double limit = double(Opt(engine).FRecordingTime) / 1e6;
    seconds = seconds > 0 ? std::min(seconds, limit) : limit;
  }
  return seconds;
}

// The job as the choices see it.
TEncoderJob JobOf(const AVCodecContext* codec, const AVCodec* encoder, double seconds) {
  TEncoderJob job;
  job.MaxRate = codec->rc_max_rate;
  job.Encoder = encoder->name;
  job.Width = codec->width;
  job.Height = codec->height;
  // The frame rate is the time base turned over, 1/25 giving 25; an unset time base leaves 0, so
  // no GOP size and no noise reduction are chosen.
  if (codec->time_base.num > 0 && codec->time_base.den > 0)
    job.FrameRate = double(codec->time_base.den) / codec->time_base.num;
  job.BitRate = codec->bit_rate;
  job.Seconds = seconds;
  return job;
}

}  // namespace

void ApplyQualityDefaults(const TCustomFFmpeg& engine, AVCodecContext* codec, const AVCodec* encoder) {
  if (!codec || !encoder || encoder->type != AVMEDIA_TYPE_VIDEO) return;
  // When the output's length is unknown the seconds are 0, so no steered rate is chosen and the
  // tolerance falls to the one-second minimum.
  const TEncoderChoices choices = ChooseEncoderSettings(JobOf(codec, encoder, ExpectedSeconds(engine)));
  if (!choices.Known) return;

  const auto named = [&](const char* name) { return NamedByOptionLine(engine, name); };
  const auto set = [&](const char* name, const char* value) {
    if (!named(name)) av::av_opt_set(codec, name, value, 0);
  };
  if (choices.GopSize > 0 && !named("g")) codec->gop_size = choices.GopSize;
  if (choices.RateDistortion) set("mbd", "rd");
  if (choices.SatdMotion) {
    set("cmp", "satd");
    set("subcmp", "satd");
  }
  if (choices.LastPredictors) set("last_pred", "2");
  // Any "flags" option on the line, whichever flags it names, keeps four motion vectors from being
  // added.
  if (choices.FourVectors && !named("flags")) codec->flags |= AV_CODEC_FLAG_4MV;
  if (choices.NoiseReduction > 0 && !named("noise_reduction"))
    av::av_opt_set_int(codec, "noise_reduction", choices.NoiseReduction, AV_OPT_SEARCH_CHILDREN);
  // The library's tolerance is 4 Mbit whatever the rate: at a few hundred
  // kbit/s the encoder ran 10 to 55 % over.
  if (choices.RateTolerance > 0 && !named("bt")) codec->bit_rate_tolerance = static_cast<int>(choices.RateTolerance);
  // An explicit "bf" leaves both the B-picture count and the bidirectional refinement as the user
  // set them.
  if (choices.BFrames > 0 && !named("bf")) {
    codec->max_b_frames = choices.BFrames;
    set("bidir_refine", "0");
  }
}

// The window is cleared first, so it stays inactive unless every condition holds: a fixed
// quantiser, a two-pass run or an explicit "bt" leaves the tolerance alone.
void StartRateWindow(const TCustomFFmpeg& engine, TOutputStreamState& ost) {
  const AVCodecContext* codec = ost.Encoder;
  TRateWindow& window = ost.Window;
  window = {};
  if (!codec || !codec->codec || codec->codec_type != AVMEDIA_TYPE_VIDEO || NamedByOptionLine(engine, "bt") ||
      (codec->flags & (AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) ||
      codec->time_base.num <= 0 || codec->time_base.den <= 0)
    return;
  const TEncoderJob job = JobOf(codec, codec->codec, ExpectedSeconds(engine));
  if (!ChooseEncoderSettings(job).SteeredRate) return;
  window.Active = true;
  window.BitRate = job.BitRate;
  window.Seconds = job.Seconds;
  // Seconds per picture from the time base: 1/25 gives 0.04 s.
  window.FrameSeconds = double(codec->time_base.num) / codec->time_base.den;
}

// Called before each picture is sent. At 1 Mbit/s over a 60 s job, after 1000 pictures of 0.04 s,
// 20 s remain and the tolerance becomes 20000000 bits; in the last second it stays at 1000000.
void SteerRateWindow(AVCodecContext* encoder, TRateWindow& window) {
  if (!window.Active) return;
  TEncoderJob job;
  job.BitRate = window.BitRate;
  job.Seconds = window.Seconds;
  encoder->bit_rate_tolerance = static_cast<int>(RateWindowBits(job, double(window.Pictures) * window.FrameSeconds));
  ++window.Pictures;
}

// The length does not enter the slice choice, so 0 seconds is passed; it is true for the MPEG-4
// and H.263 encoders above 400 macroblocks.
bool SliceThreadsPay(const AVCodecContext* codec, const AVCodec* encoder) {
  return codec && encoder && encoder->type == AVMEDIA_TYPE_VIDEO &&
         ChooseEncoderSettings(JobOf(codec, encoder, 0)).SliceThreads;
}

void WatchVideoRate(TOutputStreamState& ost, const AVPacket& packet) {
  const AVCodecContext* enc = ost.Encoder;
  if (!enc) return;
  TRateWatch& watch = ost.Rate;
  // Bits and pictures are counted for every packet, whether or not it carries quality statistics.
  watch.Bits += int64_t{packet.size} * 8;
  ++watch.Frames;
  size_t size = 0;
  const uint8_t* stats = av::av_packet_get_side_data(&packet, AV_PKT_DATA_QUALITY_STATS, &size);
  if (!stats || size < 4) return;
  // The quality is the first four bytes of the side data, least significant first, in lambda
  // units; a picture at or beyond qmax times FF_QP2LAMBDA counts as coarsest.
  const auto quality = static_cast<int32_t>(uint32_t(stats[0]) | uint32_t(stats[1]) << 8 | uint32_t(stats[2]) << 16 |
                                            uint32_t(stats[3]) << 24);
  if (enc->qmax > 0 && quality >= enc->qmax * FF_QP2LAMBDA) ++watch.CoarsestFrames;
}

void TellUnreachableRate(const TCustomFFmpeg& engine, TOutputStreamState& ost) {
  const AVCodecContext* enc = ost.Encoder;
  TRateWatch& watch = ost.Rate;
  // Told keeps the notice to once per stream.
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
