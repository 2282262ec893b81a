// Setting up an output: its container, its streams with their encoder
// contexts filled from the option state, its metadata, and the file opened
// for writing. Encoders are opened and stream parameters written by the
// transcode.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <numeric>
#include <utility>

#include "Colour.h"
#include "EncoderQuality.h"
#include "EngineHelpers.h"
#include "EngineState.h"
#include "FFmpeg.h"
#include "MetadataTags.h"
#include "StreamCarriage.h"

namespace {

// Whether a muxer needs a frame number pattern in the file name. The image
// sequence muxer of this library generation no longer says so itself (it
// writes the first picture to a plain name and fails on the second), so it
// is named here.
bool NeedsFrameNumber(const AVOutputFormat* format) {
  return (format->flags & AVFMT_NEEDNUMBER) || std::strcmp(format->name, "image2") == 0;
}

// Adds one stream with a fresh encoder context of the type, and hands the
// type's bitstream filter chain to it. On failure runs the creator's reset
// and raises; a stream already added stays in the context.
AVStream* AddStream(TCustomFFmpeg& e, AVFormatContext* output, int file, AVMediaType type, std::string& filterChain,
                    const std::function<void()>& reset) {
  try {
    AVStream* stream =
        output->nb_streams < static_cast<unsigned>(MAX_STREAMS) ? av::avformat_new_stream(output, nullptr) : nullptr;
    TCodecContextPtr codec(stream ? av::avcodec_alloc_context3(nullptr) : nullptr);
    if (!codec) throw FFMpegException("Could not alloc stream");
    codec->codec_type = type;
    const int index = stream->index;
    State(e).FOutputCodecs[file][index] = std::move(codec);
    State(e).FOutputStreamCopy[file][index] = false;
    State(e).FOutputEncoders[file][index] = nullptr;
    State(e).FOutputSources[file][index] = TStreamRef{};
    State(e).FBitstreamFilters[file][index].reset();
    if (!filterChain.empty()) {
      AVBSFContext* filters = nullptr;
      const int parsed = av::av_bsf_list_parse_str(filterChain.c_str(), &filters);
      State(e).FBitstreamFilters[file][index].reset(filters);
      if (parsed < 0) throw FFMpegException(Fmt("Invalid bitstream filter chain '%s'", filterChain));
    }
    filterChain.clear();
    return stream;
  } catch (...) {
    reset();
    throw;
  }
}

// An encoder of this generation brings defaults of its own (x264 refuses
// the generic ones), so once it is known the stream's context is made anew
// for it, keeping what the stream set-up already wrote.
AVCodecContext* AdoptEncoderDefaults(TCodecContextPtr& slot, const AVCodec* encoder) {
  if (!encoder) return slot.get();
  TCodecContextPtr fresh(av::avcodec_alloc_context3(encoder));
  if (!fresh) throw FFMpegException("Could not alloc stream");
  fresh->codec_type = slot->codec_type;
  fresh->thread_count = slot->thread_count;
  fresh->codec_tag = slot->codec_tag;
  fresh->flags |= slot->flags;
  fresh->flags2 |= slot->flags2;
  slot = std::move(fresh);
  return slot.get();
}

void SetChannels(AVCodecContext* codec, int channels) {
  av::av_channel_layout_uninit(&codec->ch_layout);
  av::av_channel_layout_default(&codec->ch_layout, channels);
}

// The encoder's own copy: the context frees its matrices with itself.
uint16_t* CopyMatrix(const TAvBuffer<uint16_t>& matrix) {
  constexpr size_t size = 64 * sizeof(uint16_t);
  auto* copy = static_cast<uint16_t*>(av::av_malloc(size));
  if (!copy) throw FFMpegException("av_malloc fail");
  std::memcpy(copy, matrix.get(), size);
  return copy;
}

// Reads an optionally signed decimal at text. With separator, one character
// that is no digit must follow the number and is passed over.
bool ReadOverrideNumber(const char*& text, const char* end, int& value, bool separator) {
  const char* p = text;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  const char* digits = p;
  int64_t magnitude = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) magnitude = std::min<int64_t>(magnitude * 10 + (*p - '0'), INT32_MAX);
  if (p == digits) return false;
  if (separator) {
    if (p == end) return false;
    ++p;
  }
  value = static_cast<int>(negative ? -magnitude : magnitude);
  text = p;
  return true;
}

// "start,end,q/start,end,q/...": a q above 0 is a fixed quantiser, a q of 0
// or below a quality factor of -q percent.
void ParseRcOverride(const char* text, AVCodecContext* codec) {
  for (const char* entry = text; entry;) {
    const char* slash = std::strchr(entry, '/');
    const char* end = slash ? slash : entry + std::strlen(entry);
    int start = 0, last = 0, q = 0;
    const char* p = entry;
    if (!ReadOverrideNumber(p, end, start, true) || !ReadOverrideNumber(p, end, last, true))
      throw FFMpegException("error parsing rc_override");
    if (!ReadOverrideNumber(p, end, q, false)) q = 0;

    const int count = codec->rc_override_count;
    auto* grown = static_cast<RcOverride*>(
        av::av_realloc(codec->rc_override, sizeof(RcOverride) * static_cast<size_t>(count + 1)));
    if (!grown) throw FFMpegException("av_realloc fail");
    codec->rc_override = grown;
    RcOverride& entryOut = grown[count];
    entryOut.start_frame = start;
    entryOut.end_frame = last;
    if (q > 0) {
      entryOut.qscale = q;
      entryOut.quality_factor = 1.0f;
    } else {
      entryOut.qscale = 0;
      entryOut.quality_factor = -q / 100.0f;
    }
    codec->rc_override_count = count + 1;
    entry = slash ? slash + 1 : nullptr;
  }
}

// The encoder for a stream: the one named, else the library's guess for the
// container and file name. Raises with FState->FLastError's text after reset ran.
const AVCodec* ChooseEncoder(TCustomFFmpeg& e, AVFormatContext* output, const TAvString& name, AVMediaType type,
                             AVCodecID& id, const std::function<void()>& reset) {
  if (!name) {
    id = av::av_guess_codec(output->oformat, nullptr, output->url, nullptr, type);
    return id == AV_CODEC_ID_NONE ? nullptr : av::avcodec_find_encoder(id);
  }
  const AVCodec* encoder = e.FindCodec(name.get(), type, true);
  if (!encoder) {
    reset();
    throw FFMpegException(State(e).FLastError);
  }
  id = encoder->id;
  return encoder;
}

bool Lists(const AVPixelFormat* formats, AVPixelFormat wanted) {
  for (; formats && *formats != AV_PIX_FMT_NONE; ++formats)
    if (*formats == wanted) return true;
  return false;
}

// The encoder's picture format. An input's own format is kept only when it
// is 8-bit 4:2:0 or the encoder has no 8-bit 4:2:0: a 10-bit or 4:2:2 source
// would otherwise make encoders such as x264 write a profile (High 10, High
// 4:2:2) that players refuse. A format asked for with pix_fmt is kept.
AVPixelFormat ChoosePixelFormat(const TCustomFFmpeg& e, const AVCodec* encoder) {
  const auto source = static_cast<AVPixelFormat>(Opt(e).FFramePixFmt);
  if (!encoder || !encoder->pix_fmts) return source;
  const AVPixelFormat* formats = encoder->pix_fmts;
  const bool asked = Opt(e).FAskedPixFmt >= 0 && Opt(e).FAskedPixFmt == Opt(e).FFramePixFmt;
  const bool plain = source == AV_PIX_FMT_YUV420P || source == AV_PIX_FMT_YUVJ420P;
  if (!asked && !plain && Lists(formats, AV_PIX_FMT_YUV420P)) return AV_PIX_FMT_YUV420P;
  return Lists(formats, source) ? source : formats[0];
}

// An HDR input stays HDR where the encoder keeps it, unless tone mapping or
// a pixel format was asked for, or subtitles are drawn into the pictures (in
// SDR colours): the encoder's 10-bit format, and x265's 10-bit profile in
// place of the 8-bit one a profile names.
void KeepHdrFormat(const TCustomFFmpeg& e, AVCodecContext* codec, const AVCodec* encoder, TStreamRef source) {
  if (Opt(e).FToneMapHdr || Opt(e).FBurnSource.Valid() || !source.Valid() || !encoder || !CodecKeepsHdr(encoder->id))
    return;
  if (Opt(e).FAskedPixFmt >= 0 && Opt(e).FAskedPixFmt == Opt(e).FFramePixFmt) return;
  if (!IsHdrTransfer(State(e).FInputFiles[source.File]->streams[source.Stream]->codecpar->color_trc)) return;
  const AVPixelFormat deep = HdrPixelFormat(encoder);
  if (deep == AV_PIX_FMT_NONE) return;
  codec->pix_fmt = deep;
  if (std::strcmp(encoder->name, "libx265") == 0) av::av_opt_set(codec->priv_data, "profile", "main10", 0);
}

// An odd source size is taken down to what the picture format can hold
// (4:2:0 and 4:2:2 need an even width, 4:2:0 an even height; x264 and Xvid
// refuse anything else); the scaler makes up the one line or column.
void RoundToEncoderSize(TCustomFFmpeg& e, AVCodecContext* codec) {
  const AVPixFmtDescriptor* format = av::av_pix_fmt_desc_get(codec->pix_fmt);
  if (!format || codec->width <= 0 || codec->height <= 0) return;
  const int widthStep = 1 << format->log2_chroma_w, heightStep = 1 << format->log2_chroma_h;
  const int width = std::max(widthStep, codec->width / widthStep * widthStep);
  const int height = std::max(heightStep, codec->height / heightStep * heightStep);
  if (width == codec->width && height == codec->height) return;
  e.LogFmt(1, "Picture size %dx%d taken to %dx%d for the encoder", codec->width, codec->height, width, height);
  codec->width = width;
  codec->height = height;
}

// A picture larger than "fit_within" allows, or with more macroblocks than
// "max_mb" allows, is scaled down to fit, both sides by the same factor (so
// its display aspect stays) and even.
std::pair<int, int> FitPicture(const TCustomFFmpeg& e, int width, int height) {
  if (width <= 0 || height <= 0) return {width, height};
  const auto blocks = [](int w, int h) { return int64_t{(w + 15) / 16} * ((h + 15) / 16); };
  const bool outside =
      Opt(e).FFitWidth > 0 && Opt(e).FFitHeight > 0 && (width > Opt(e).FFitWidth || height > Opt(e).FFitHeight);
  const bool tooMany = Opt(e).FMaxMacroblocks > 0 && blocks(width, height) > Opt(e).FMaxMacroblocks;
  if (!outside && !tooMany) return {width, height};
  double scale = outside ? std::min(double(Opt(e).FFitWidth) / width, double(Opt(e).FFitHeight) / height) : 1.0;
  const auto even = [](double side) { return std::max(2, static_cast<int>(std::lround(side / 2)) * 2); };
  int fittedWidth = even(std::min<double>(width * scale, outside ? Opt(e).FFitWidth / 2 * 2 : width));
  int fittedHeight = even(std::min<double>(height * scale, outside ? Opt(e).FFitHeight / 2 * 2 : height));
  // Whole macroblocks round up: a little less until the count fits.
  if (Opt(e).FMaxMacroblocks > 0 && blocks(fittedWidth, fittedHeight) > Opt(e).FMaxMacroblocks) {
    scale *= std::sqrt(double(Opt(e).FMaxMacroblocks) / double(blocks(fittedWidth, fittedHeight)));
    for (; blocks(fittedWidth, fittedHeight) > Opt(e).FMaxMacroblocks && fittedWidth > 2 && fittedHeight > 2;
         scale *= 0.995) {
      fittedWidth = even(width * scale);
      fittedHeight = even(height * scale);
    }
  }
  // A warning, not only a log line: the file is not the size asked for.
  e.WarnFmt(
      "Picture size %dx%d taken to %dx%d to fit within %s", width, height, fittedWidth, fittedHeight,
      outside ? Fmt("%dx%d", Opt(e).FFitWidth, Opt(e).FFitHeight) : Fmt("%d macroblocks", Opt(e).FMaxMacroblocks));
  return {fittedWidth, fittedHeight};
}

// The rate divided by a whole number: every Divisor-th picture is kept.
AVRational DividedRate(AVRational rate, int64_t divisor) {
  const int64_t den = rate.den * divisor, common = std::gcd(int64_t{rate.num}, den);
  return AVRational{static_cast<int>(rate.num / common), static_cast<int>(den / common)};
}

// A picture rate at which the size would pass "max_mb_rate" (16x16 blocks a
// second, as H.264 levels count them) is divided by the smallest whole
// number that keeps within it, so every second or third picture is kept:
// 1080p at 50 or 60 fps becomes 25 or 30 fps within level 4.1.
AVRational LimitMacroblockRate(const TCustomFFmpeg& e, AVRational rate, int width, int height) {
  if (Opt(e).FMaxMacroblockRate <= 0 || rate.num <= 0 || rate.den <= 0 || width <= 0 || height <= 0) return rate;
  const int64_t blocks = int64_t{(width + 15) / 16} * ((height + 15) / 16);
  const int64_t limit = Opt(e).FMaxMacroblockRate * rate.den;
  if (blocks * rate.num <= limit) return rate;
  const AVRational limited = DividedRate(rate, (blocks * rate.num + limit - 1) / limit);
  e.LogFmt(1, "Frame rate %d/%d taken to %d/%d to stay within %lld macroblocks a second", rate.num, rate.den,
           limited.num, limited.den, static_cast<long long>(Opt(e).FMaxMacroblockRate));
  return limited;
}

// A picture rate the encoder cannot code is brought within its range by the
// time stamps (the frame-rate conversion keeps every Nth picture, or places
// the pictures in the slots of a coarser time base), with a note in the log:
// SVT-AV1 takes at most 240 pictures a second; MPEG-4 and the H.263 family
// code the time base's denominator in 16 bits; MPEG-1 and MPEG-2 take the
// rates of their fixed list only.
AVRational KeepWithinEncoder(const TCustomFFmpeg& e, AVRational rate, const AVCodec* encoder) {
  if (!encoder || rate.num <= 0 || rate.den <= 0) return rate;
  AVRational kept = NearestFrameRate(rate, encoder->supported_framerates);
  constexpr int kSvtHighestRate = 240;
  const int64_t highest = int64_t{kept.den} * kSvtHighestRate;
  if (std::strcmp(encoder->name, "libsvtav1") == 0 && kept.num > highest)
    kept = DividedRate(kept, (kept.num + highest - 1) / highest);
  constexpr int kFinestTick = 65535;
  const AVCodecID id = encoder->id;
  const bool sixteenBitTicks =
      id == AV_CODEC_ID_MPEG4 || id == AV_CODEC_ID_H263 || id == AV_CODEC_ID_H263P || id == AV_CODEC_ID_FLV1;
  if (sixteenBitTicks && kept.num > kFinestTick)
    av::av_reduce(&kept.num, &kept.den, kept.num, kept.den, kFinestTick);
  if (av_cmp_q(kept, rate) != 0)
    e.LogFmt(1, "Frame rate %d/%d taken to %d/%d, which the encoder '%s' can code", rate.num, rate.den, kept.num,
             kept.den, encoder->name);
  return kept;
}

// A rate the encoder does not take (54000 Hz for MP3 or AAC) would stop it
// from opening; the nearest one it takes is used instead, as for frame rates.
int NearestSampleRate(const TCustomFFmpeg& e, int wanted, const AVCodec* encoder) {
  if (!encoder || !encoder->supported_samplerates || wanted <= 0) return wanted;
  int best = encoder->supported_samplerates[0];
  for (const int* rate = encoder->supported_samplerates; *rate; ++rate) {
    if (*rate == wanted) return wanted;
    if (std::abs(*rate - wanted) < std::abs(best - wanted)) best = *rate;
  }
  e.LogFmt(1, "Sample rate %d Hz taken to %d Hz, the nearest the encoder '%s' takes", wanted, best, encoder->name);
  return best;
}

// Fixed quantiser: the quality in lambda units.
void SetFixedQuality(AVCodecContext* codec, float qscale) {
  codec->flags |= AV_CODEC_FLAG_QSCALE;
  codec->global_quality = static_cast<int>(FF_QP2LAMBDA * qscale);
}

void SetLanguage(const AVFormatContext* output, AVStream* stream, std::string& language) {
  if (language.empty()) return;
  av::av_dict_set(&stream->metadata, LanguageKey,
                  MuxerLanguage(output->oformat->name, language.substr(0, LanguageTextSize - 1)).c_str(), 0);
  language.clear();
}

const AVStream* InputStream(const TCustomFFmpeg& e, TStreamRef ref) {
  return State(e).FInputFiles[ref.File]->streams[ref.Stream];
}

// The first stream of the kind in the film's own inputs (not the subtitle
// files beside it); a picture attached as cover art only when the input
// has no other video.
TStreamRef FirstSource(const TCustomFFmpeg& e, AVMediaType type) {
  TStreamRef cover;
  for (int i = 0; i < State(e).FInputCount; ++i) {
    if (State(e).FSideInputs[i]) continue;
    const AVFormatContext* input = State(e).FInputFiles[i].get();
    for (unsigned s = 0; s < input->nb_streams; ++s) {
      const AVStream* stream = input->streams[s];
      if (stream->codecpar->codec_type != type) continue;
      const TStreamRef ref{i, static_cast<int32_t>(s)};
      if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) return ref;
      if (!cover.Valid()) cover = ref;
    }
  }
  return cover;
}

// A stream left out is a warning about the output: the file is written
// all the same.
void LogLeftOut(const TCustomFFmpeg& e, TStreamRef ref, const std::string& reason) {
  e.WarnFmt("Stream %s is left out: %s", DescribeInputStream(InputStream(e, ref), ref.File), reason);
}

// Whether the output has pictures of a film (cover art is none): then they
// are what the output is for, and its sound is a track beside them.
bool HasFilmPictures(const TCustomFFmpeg& e, const AVFormatContext& output, int file) {
  for (unsigned s = 0; s < output.nb_streams; ++s) {
    if (output.streams[s]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    const TStreamRef source = State(e).FOutputSources[file][s];
    if (!source.Valid() || !(InputStream(e, source)->disposition & AV_DISPOSITION_ATTACHED_PIC)) return true;
  }
  return false;
}

void check_audio_video_sub_inputs(TCustomFFmpeg& e, bool& hasVideo, bool& hasAudio, bool& hasSubtitle) {
  hasVideo = hasAudio = hasSubtitle = false;
  for (int i = 0; i < State(e).FInputCount; ++i) {
    const AVFormatContext* input = State(e).FInputFiles[i].get();
    for (unsigned s = 0; s < input->nb_streams; ++s) {
      switch (input->streams[s]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO: hasVideo = true; break;
        case AVMEDIA_TYPE_AUDIO: hasAudio = true; break;
        case AVMEDIA_TYPE_SUBTITLE: hasSubtitle = true; break;
        case AVMEDIA_TYPE_UNKNOWN:
        case AVMEDIA_TYPE_DATA:
        case AVMEDIA_TYPE_ATTACHMENT: break;
        default: throw FFMpegException("invalid codec_type of input file");
      }
    }
  }
}

void new_video_stream(TCustomFFmpeg& e, AVFormatContext* output, int file) {
  const auto resetName = [&e] { Opt(e).FVideoCodecName.reset(); };
  AVStream* stream = AddStream(e, output, file, AVMEDIA_TYPE_VIDEO, Opt(e).FVideoBitstreamFilters, resetName);
  const int index = stream->index;
  State(e).FOutputSources[file][index] = FirstSource(e, AVMEDIA_TYPE_VIDEO);
  AVCodecContext* codec = State(e).FOutputCodecs[file][index].get();
  AVCodecContext* carrier = Opt(e).FCodecOptions[AVMEDIA_TYPE_VIDEO].get();
  codec->thread_count = Opt(e).FThreadCount;
  if (Opt(e).FVideoCodecTag) codec->codec_tag = static_cast<unsigned>(Opt(e).FVideoCodecTag);

  if ((Opt(e).FVideoGlobalHeader & 1) ||
      (Opt(e).FVideoGlobalHeader == 0 && (output->oformat->flags & AVFMT_GLOBALHEADER))) {
    codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (carrier) carrier->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  if (Opt(e).FVideoGlobalHeader & 2) {
    codec->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
    if (carrier) carrier->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
  }

  if (Opt(e).FVideoStreamCopy) {
    State(e).FOutputStreamCopy[file][index] = true;
  } else {
    const AVRational rate = Opt(e).FFrameRate.num != 0 ? Opt(e).FFrameRate : AVRational{25, 1};
    AVCodecID id = AV_CODEC_ID_NONE;
    const AVCodec* encoder = ChooseEncoder(e, output, Opt(e).FVideoCodecName, AVMEDIA_TYPE_VIDEO, id, resetName);
    codec = AdoptEncoderDefaults(State(e).FOutputCodecs[file][index], encoder);
    codec->codec_id = id;
    State(e).FOutputEncoders[file][index] = encoder;
    e.CopyOptions(codec, carrier, AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    e.ApplyPrivateOptions(codec, AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM, true);

    const AVRational chosen = KeepWithinEncoder(e, rate, encoder);
    codec->time_base = AVRational{chosen.den, chosen.num};

    const auto [width, height] = FitPicture(e, Opt(e).FFrameWidth, Opt(e).FFrameHeight);
    codec->width = width + Opt(e).FPadLeft + Opt(e).FPadRight;
    codec->height = height + Opt(e).FPadTop + Opt(e).FPadBottom;
    codec->pix_fmt = ChoosePixelFormat(e, encoder);
    KeepHdrFormat(e, codec, encoder, State(e).FOutputSources[file][index]);
    RoundToEncoderSize(e, codec);
    const AVRational limited = LimitMacroblockRate(e, chosen, codec->width, codec->height);
    codec->time_base = AVRational{limited.den, limited.num};
    ApplyQualityDefaults(e, codec, encoder);
    codec->sample_aspect_ratio = codec->width > 0
                                     ? av::av_d2q(double(Opt(e).FFrameAspect) * codec->height / codec->width, 255)
                                     : AVRational{0, 1};

    if (Opt(e).FIntraOnly) codec->gop_size = 0;
    // The quality of a coded picture is reported by the encoder itself in
    // this library generation; the stream keeps none of its own.
    if (Opt(e).FVideoQScale != 0 || Opt(e).FSameQuality) SetFixedQuality(codec, Opt(e).FVideoQScale);
    if (Opt(e).FIntraMatrix) codec->intra_matrix = CopyMatrix(Opt(e).FIntraMatrix);
    if (Opt(e).FInterMatrix) codec->inter_matrix = CopyMatrix(Opt(e).FInterMatrix);

    if (Opt(e).FRcOverride) {
      try {
        ParseRcOverride(Opt(e).FRcOverride.get(), codec);
      } catch (...) {
        resetName();
        throw;
      }
    }
    if (codec->rc_initial_buffer_occupancy == 0) codec->rc_initial_buffer_occupancy = codec->rc_buffer_size * 3 / 4;

    // No encoder of this generation takes a motion estimation threshold.
    codec->intra_dc_precision = Opt(e).FIntraDcPrecision - 8;
    if (Opt(e).FDoPsnr) codec->flags |= AV_CODEC_FLAG_PSNR;
    if (Opt(e).FPass == 1)
      codec->flags |= AV_CODEC_FLAG_PASS1;
    else if (Opt(e).FPass != 0)
      codec->flags |= AV_CODEC_FLAG_PASS2;
  }
  av::avcodec_parameters_from_context(stream->codecpar, codec);

  Opt(e).FVideoDisable = 0;
  Opt(e).FVideoCodecName.reset();
  Opt(e).FVideoStreamCopy = 0;
}

// Source: the input stream it takes, when the options chose one.
void new_audio_stream(TCustomFFmpeg& e, AVFormatContext* output, int file, TStreamRef source = {}) {
  const auto resetName = [&e] {
    Opt(e).FAudioCodecName.reset();
    Opt(e).FAudioLanguage.clear();
  };
  // A film's sound track that no decoder opens (a damaged decoder header)
  // is left out, and the film converts without it; the sound of a sound-only
  // output is the output itself, and fails the job when it cannot open.
  if (source.Valid() && !Opt(e).FAudioStreamCopy && HasFilmPictures(e, *output, file)) {
    const std::string refusal = DecoderRefusal(InputStream(e, source)->codecpar);
    if (!refusal.empty()) return LogLeftOut(e, source, refusal);
  }
  AVStream* stream = AddStream(e, output, file, AVMEDIA_TYPE_AUDIO, Opt(e).FAudioBitstreamFilters, resetName);
  const int index = stream->index;
  State(e).FOutputSources[file][index] = source;
  // Unless chosen, each output keeps the channels and rate of its own input
  // stream (the option state holds those of the input's last audio stream).
  int channels = Opt(e).FAudioChannels, sampleRate = Opt(e).FAudioSampleRate;
  if (source.Valid()) {
    const AVCodecParameters* in = InputStream(e, source)->codecpar;
    if (!Opt(e).FAudioChannelsChosen && in->ch_layout.nb_channels > 0) channels = in->ch_layout.nb_channels;
    if (!Opt(e).FAudioSampleRateChosen && in->sample_rate > 0) sampleRate = in->sample_rate;
  }
  AVCodecContext* codec = State(e).FOutputCodecs[file][index].get();
  AVCodecContext* carrier = Opt(e).FCodecOptions[AVMEDIA_TYPE_AUDIO].get();
  codec->thread_count = Opt(e).FThreadCount;
  if (Opt(e).FAudioCodecTag) codec->codec_tag = static_cast<unsigned>(Opt(e).FAudioCodecTag);
  if (output->oformat->flags & AVFMT_GLOBALHEADER) {
    codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (carrier) carrier->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }

  if (Opt(e).FAudioStreamCopy) {
    State(e).FOutputStreamCopy[file][index] = true;
    SetChannels(codec, channels);
  } else {
    AVCodecID id = AV_CODEC_ID_NONE;
    const AVCodec* encoder = ChooseEncoder(e, output, Opt(e).FAudioCodecName, AVMEDIA_TYPE_AUDIO, id, resetName);
    codec = AdoptEncoderDefaults(State(e).FOutputCodecs[file][index], encoder);
    e.CopyOptions(codec, carrier, AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    e.ApplyPrivateOptions(codec, AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM, true);
    codec->codec_id = id;
    State(e).FOutputEncoders[file][index] = encoder;
    if (Opt(e).FAudioQScale > -99999.0f) SetFixedQuality(codec, Opt(e).FAudioQScale);
    SetChannels(codec, channels);
    // Audio stays signed 16-bit inside the engine; an encoder that does not
    // take it gets its own first format, converted to just before encoding.
    codec->sample_fmt = AV_SAMPLE_FMT_S16;
    if (encoder && encoder->sample_fmts) {
      const AVSampleFormat* format = encoder->sample_fmts;
      while (*format != AV_SAMPLE_FMT_NONE && *format != AV_SAMPLE_FMT_S16) ++format;
      if (*format == AV_SAMPLE_FMT_NONE) codec->sample_fmt = encoder->sample_fmts[0];
    }
  }
  codec->sample_rate = NearestSampleRate(e, sampleRate, State(e).FOutputEncoders[file][index]);
  codec->time_base = AVRational{1, codec->sample_rate};
  SetLanguage(output, stream, Opt(e).FAudioLanguage);
  av::avcodec_parameters_from_context(stream->codecpar, codec);

  Opt(e).FAudioDisable = 0;
  Opt(e).FAudioCodecName.reset();
  Opt(e).FAudioStreamCopy = 0;
}

// Subtitle encoders take display times in milliseconds.
constexpr AVRational kSubtitleTimeBase{1, 1000};

// Whether the encoder opens with the stream's settings; one that does not
// is found before the output has a stream it could never fill.
// Text encoders read the script header the decoder makes: a decoder is
// opened for the trial too.
bool SubtitleEncoderOpens(const AVCodec* encoder, const AVCodecParameters* input) {
  const AVCodec* decoding = av::avcodec_find_decoder(input->codec_id);
  TCodecContextPtr decoder(av::avcodec_alloc_context3(decoding));
  TCodecContextPtr trial(av::avcodec_alloc_context3(encoder));
  if (!decoding || !decoder || !trial || av::avcodec_parameters_to_context(decoder.get(), input) < 0) return false;
  TLock lock(CodecLock());
  if (av::avcodec_open2(decoder.get(), decoding, nullptr) < 0) return false;
  if (decoder->subtitle_header_size > 0) {
    trial->subtitle_header = static_cast<uint8_t*>(av::av_mallocz(decoder->subtitle_header_size + 1));
    if (!trial->subtitle_header) return false;
    std::memcpy(trial->subtitle_header, decoder->subtitle_header, decoder->subtitle_header_size);
    trial->subtitle_header_size = decoder->subtitle_header_size;
  }
  trial->time_base = kSubtitleTimeBase;
  trial->width = input->width;
  trial->height = input->height;
  return av::avcodec_open2(trial.get(), encoder, nullptr) >= 0;
}

// One subtitle stream fed by Source (an engine input stream), kept as it is
// or coded again as the container takes it. A stream the container cannot
// carry is left out with a line in the log; the conversion goes on.
void new_subtitle_stream(TCustomFFmpeg& e, AVFormatContext* output, int file, TStreamRef source) {
  const auto resetName = [&e] {
    Opt(e).FSubtitleCodecName.reset();
    Opt(e).FSubtitleLanguage.clear();
  };
  TSubtitlePlan plan;
  const AVCodecParameters* input = source.Valid() ? InputStream(e, source)->codecpar : nullptr;
  if (Opt(e).FSubtitleStreamCopy) {
    plan.Copy = true;
  } else if (input) {
    const AVCodec* asked = nullptr;
    if (Opt(e).FSubtitleCodecName) {
      AVCodecID id = AV_CODEC_ID_NONE;
      asked = ChooseEncoder(e, output, Opt(e).FSubtitleCodecName, AVMEDIA_TYPE_SUBTITLE, id, resetName);
    }
    plan = PlanSubtitle(output->oformat, input, asked);
    if (plan.Encoder && !SubtitleEncoderOpens(plan.Encoder, input))
      plan = TSubtitlePlan{false, nullptr, Fmt("the encoder '%s' does not take it", plan.Encoder->name)};
  } else {
    plan.Refusal = "the input has no such stream";
  }
  if (!plan.Carried()) {
    if (source.Valid()) LogLeftOut(e, source, plan.Refusal);
    resetName();
    Opt(e).FSubtitleStreamCopy = 0;
    return;
  }
  AVStream* stream = AddStream(e, output, file, AVMEDIA_TYPE_SUBTITLE, Opt(e).FSubtitleBitstreamFilters, resetName);
  const int index = stream->index;
  AVCodecContext* codec = State(e).FOutputCodecs[file][index].get();
  State(e).FOutputSources[file][index] = source;
  if (plan.Copy) {
    State(e).FOutputStreamCopy[file][index] = true;
  } else {
    e.CopyOptions(codec, Opt(e).FCodecOptions[AVMEDIA_TYPE_SUBTITLE].get(),
                  AV_OPT_FLAG_SUBTITLE_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    State(e).FOutputEncoders[file][index] = plan.Encoder;
    codec->codec_id = plan.Encoder->id;
    // Without a time base the encoder refuses to open.
    codec->time_base = kSubtitleTimeBase;
    codec->width = input->width;
    codec->height = input->height;
  }
  SetLanguage(output, stream, Opt(e).FSubtitleLanguage);
  av::avcodec_parameters_from_context(stream->codecpar, codec);

  Opt(e).FSubtitleDisable = 0;
  Opt(e).FSubtitleCodecName.reset();
  Opt(e).FSubtitleStreamCopy = 0;
}

// Attached files (the fonts of ASS subtitles) go with the film into a
// container that keeps them; data streams and attachments anywhere else
// are left out, said in the log when the output has pictures.
void CarryOtherStreams(TCustomFFmpeg& e, AVFormatContext* output, int file, bool hasVideo) {
  for (int i = 0; i < State(e).FInputCount; ++i) {
    if (State(e).FSideInputs[i]) continue;
    const AVFormatContext* input = State(e).FInputFiles[i].get();
    for (unsigned s = 0; s < input->nb_streams; ++s) {
      const AVStream* in = input->streams[s];
      const AVMediaType type = in->codecpar->codec_type;
      if (type != AVMEDIA_TYPE_ATTACHMENT && type != AVMEDIA_TYPE_DATA) continue;
      const TStreamRef ref{i, static_cast<int32_t>(s)};
      const bool named = av::av_dict_get(in->metadata, "filename", nullptr, 0) != nullptr;
      if (type == AVMEDIA_TYPE_ATTACHMENT && named && CarriesAttachments(output->oformat) &&
          output->nb_streams < static_cast<unsigned>(MAX_STREAMS)) {
        AVStream* out = av::avformat_new_stream(output, nullptr);
        if (!out || av::avcodec_parameters_copy(out->codecpar, in->codecpar) < 0 ||
            av::av_dict_copy(&out->metadata, in->metadata, 0) < 0)
          throw FFMpegException("Could not alloc stream");
        State(e).FOutputCodecs[file][out->index].reset(av::avcodec_alloc_context3(nullptr));
        if (!State(e).FOutputCodecs[file][out->index]) throw FFMpegException("Could not alloc stream");
        State(e).FOutputCodecs[file][out->index]->codec_type = AVMEDIA_TYPE_ATTACHMENT;
        State(e).FOutputStreamCopy[file][out->index] = true;
        State(e).FOutputSources[file][out->index] = ref;
        continue;
      }
      if (hasVideo)
        LogLeftOut(e, ref,
                   Fmt("the '%s' container cannot carry %s", output->oformat->name,
                       type == AVMEDIA_TYPE_ATTACHMENT ? "attached files" : "data streams"));
    }
  }
}

// Container metadata (MetadataTags.h). A text is cut to one byte less than
// its field's size, at a character boundary so that no broken UTF-8
// sequence is written.
void WriteTag(AVDictionary** metadata, const char* key, const std::string& value, size_t size) {
  if (value.empty()) return;
  size_t length = std::min(value.size(), size - 1);
  if (length < value.size())
    while (length > 0 && (static_cast<unsigned char>(value[length]) & 0xC0) == 0x80) --length;
  av::av_dict_set(metadata, key, value.substr(0, length).c_str(), 0);
}

void WriteTag(AVDictionary** metadata, const char* key, int32_t value, size_t /*size*/) {
  if (value > 0) av::av_dict_set_int(metadata, key, value, 0);
}

// The tags of the film's container, but those that name its maker or its
// container's brands (each muxer writes its own).
void CopyFilmTags(const AVDictionary* from, AVDictionary** to) {
  static const char* const own[] = {"encoder", "major_brand", "minor_version", "compatible_brands", "handler_name"};
  for (const AVDictionaryEntry* tag = nullptr; (tag = av::av_dict_get(from, "", tag, AV_DICT_IGNORE_SUFFIX));) {
    bool skipped = false;
    for (const char* key : own) skipped = skipped || strcasecmp(tag->key, key) == 0;
    if (!skipped) av::av_dict_set(to, tag->key, tag->value, 0);
  }
}

// The film's chapters on the output's clock (the input's start and a start
// position taken off, a recording time cutting them short); a chapter that
// lies wholly outside is left out. Muxers without chapters pass them over.
void CopyChapters(const TCustomFFmpeg& e, const AVFormatContext* film, AVFormatContext* output) {
  const int64_t end = Opt(e).FRecordingTime == INT64_MAX ? INT64_MAX : Opt(e).FRecordingTime;
  for (unsigned i = 0; i < film->nb_chapters; ++i) {
    const AVChapter* in = film->chapters[i];
    const int64_t start = av::av_rescale_q(in->start, in->time_base, AV_TIME_BASE_Q) + State(e).FInputTimeOffsets[0];
    const int64_t stop = av::av_rescale_q(in->end, in->time_base, AV_TIME_BASE_Q) + State(e).FInputTimeOffsets[0];
    if (stop <= 0 || start >= end || stop <= start) continue;
    auto* grown = static_cast<AVChapter**>(
        av::av_realloc(output->chapters, sizeof(AVChapter*) * (static_cast<size_t>(output->nb_chapters) + 1)));
    if (!grown) throw FFMpegException("av_realloc fail");
    output->chapters = grown;
    auto* chapter = static_cast<AVChapter*>(av::av_mallocz(sizeof(AVChapter)));
    if (!chapter) throw FFMpegException("av_mallocz fail");
    output->chapters[output->nb_chapters++] = chapter;
    chapter->id = in->id;
    chapter->time_base = AV_TIME_BASE_Q;
    chapter->start = std::max<int64_t>(0, start);
    chapter->end = std::min(stop, end);
    if (av::av_dict_copy(&chapter->metadata, in->metadata, 0) < 0) throw FFMpegException("av_mallocz fail");
  }
}

// An output under construction: freed, with its file closed and deleted
// when it is still empty, unless it was recorded in the output table.
class TPendingOutput {
 public:
  TPendingOutput(TCustomFFmpeg& engine, int file, AVFormatContext* output)
      : FEngine(engine), FFile(file), FOutput(output) {}
  TPendingOutput(const TPendingOutput&) = delete;
  TPendingOutput& operator=(const TPendingOutput&) = delete;
  ~TPendingOutput() {
    if (!FOutput) return;
    const std::string fileName = FOutput->url ? FOutput->url : "";
    const bool opened = FOutput->pb != nullptr && !(FOutput->oformat->flags & AVFMT_NOFILE);
    if (opened) av::avio_closep(&FOutput->pb);
    if (opened && FileSizeOf(fileName) == 0) {
      std::error_code ignored;
      std::filesystem::remove(fileName, ignored);
    }
    for (int s = 0; s < MAX_STREAMS; ++s) {
      State(FEngine).FOutputCodecs[FFile][s].reset();
      State(FEngine).FBitstreamFilters[FFile][s].reset();
      State(FEngine).FOutputStreamCopy[FFile][s] = false;
      State(FEngine).FOutputEncoders[FFile][s] = nullptr;
    }
  }
  AVFormatContext* get() const { return FOutput.get(); }
  TFormatContextPtr Release() { return std::move(FOutput); }

 private:
  TCustomFFmpeg& FEngine;
  int FFile;
  TFormatContextPtr FOutput;
};

// Both forced formats are consumed by an output, whether it is set up or not.
struct TFormatReset {
  TCustomFFmpeg& Engine;
  ~TFormatReset() {
    Opt(Engine).FOutputFormat = nullptr;
    Opt(Engine).FInputFormat = nullptr;
  }
};

// Seconds as whole microseconds, truncated toward zero (in single
// precision, as the option is kept) and held to the range of the field.
int Microseconds(float seconds) {
  const float microseconds = seconds * MicrosecondsPerSecond;
  if (!(microseconds < 2147483647.0f)) return microseconds > 0 ? INT32_MAX : 0;
  if (microseconds < -2147483647.0f) return -INT32_MAX;
  return static_cast<int>(microseconds);
}

std::string CreationTime(int64_t secondsSince1970) {
  const std::time_t time = static_cast<std::time_t>(secondsSince1970);
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &utc);
  return text;
}

// Which kinds of stream an output gets, and whether the options chose the
// audio and subtitle sources.
struct TStreamKinds {
  bool Video = false, Audio = false, Subtitle = false;
  bool ChoseAudio = false, ChoseSubtitles = false;
};

// The kinds the container takes or the options name, that the inputs have
// and the options do not disable; false with the reason in FState->FLastError.
bool ChooseStreamKinds(TCustomFFmpeg& engine, const AVOutputFormat& format, TStreamKinds& kinds) {
  kinds.Video = format.video_codec != AV_CODEC_ID_NONE || Opt(engine).FVideoStreamCopy || Opt(engine).FVideoCodecName;
  kinds.Audio = format.audio_codec != AV_CODEC_ID_NONE || Opt(engine).FAudioStreamCopy || Opt(engine).FAudioCodecName;
  kinds.Subtitle =
      format.subtitle_codec != AV_CODEC_ID_NONE || Opt(engine).FSubtitleStreamCopy || Opt(engine).FSubtitleCodecName;
  if (State(engine).FInputCount > 0) {
    bool hasVideo, hasAudio, hasSubtitle;
    try {
      check_audio_video_sub_inputs(engine, hasVideo, hasAudio, hasSubtitle);
    } catch (const std::exception& error) {
      State(engine).FLastError = Fmt("check_audio_video_sub_inputs fail: %s", error.what());
      return false;
    }
    kinds.Video = kinds.Video && hasVideo;
    kinds.Audio = kinds.Audio && hasAudio;
    kinds.Subtitle = kinds.Subtitle && hasSubtitle;
  }
  if (Opt(engine).FAudioDisable) kinds.Audio = false;
  if (Opt(engine).FVideoDisable) kinds.Video = false;
  if (Opt(engine).FSubtitleDisable) kinds.Subtitle = false;

  // Audio and subtitles: one output stream per input stream the options
  // chose, else one fed by the first input stream of the kind. Subtitles
  // belong to pictures: a sound-only output takes none.
  kinds.ChoseAudio = !Opt(engine).FAudioSources.empty();
  kinds.ChoseSubtitles = !Opt(engine).FSubtitleSources.empty();
  if (kinds.ChoseAudio && !Opt(engine).FAudioDisable) kinds.Audio = true;
  if (kinds.ChoseSubtitles) kinds.Subtitle = !Opt(engine).FSubtitleDisable;
  if (!kinds.Video) kinds.Subtitle = false;
  return true;
}

// Creates the output's streams of each kind, then carries what else the
// film holds; false with the reason in FState->FLastError.
bool CreateOutputStreams(TCustomFFmpeg& engine, AVFormatContext* output, int file, const TStreamKinds& kinds) {
  // One stream per source the options chose, else one fed by the first
  // input stream of the kind.
  const auto create = [&](bool chosen, const std::vector<TStreamRef>& sources, AVMediaType type, auto make) {
    if (!chosen) return make(engine, output, file, FirstSource(engine, type));
    for (const TStreamRef asked : sources) {
      const TStreamRef source = ResolveStreamRef(engine, asked, type);
      if (source.Valid()) make(engine, output, file, source);
    }
  };
  const char* failure = "new_video_stream fail: %s";
  try {
    if (kinds.Video) new_video_stream(engine, output, file);
    failure = "new_audio_stream fail: %s";
    if (kinds.Audio) {
      // Every chosen track gets the codec asked for (or is copied), not
      // only the first: the others would take the container's default.
      const TAvString codecName = AvStrDup(Opt(engine).FAudioCodecName.get());
      const int32_t streamCopy = Opt(engine).FAudioStreamCopy;
      create(kinds.ChoseAudio, Opt(engine).FAudioSources, AVMEDIA_TYPE_AUDIO,
             [&](TCustomFFmpeg& e, AVFormatContext* out, int number, TStreamRef source) {
               Opt(e).FAudioCodecName = AvStrDup(codecName.get());
               Opt(e).FAudioStreamCopy = streamCopy;
               new_audio_stream(e, out, number, source);
             });
    }
    failure = "new_subtitle_stream fail: %s";
    if (kinds.Subtitle)
      create(kinds.ChoseSubtitles, Opt(engine).FSubtitleSources, AVMEDIA_TYPE_SUBTITLE, new_subtitle_stream);
    failure = "%s";
    CarryOtherStreams(engine, output, file, kinds.Video);
  } catch (const std::exception& error) {
    State(engine).FLastError = Fmt(failure, error.what());
    return false;
  }
  return true;
}

// The film's own tags and chapters go with it; the record's tags win.
// false with the reason in FState->FLastError.
bool WriteOutputTags(TCustomFFmpeg& engine, AVFormatContext* output) {
  AVDictionary** metadata = &output->metadata;
  if (State(engine).FInputCount > 0) {
    CopyFilmTags(State(engine).FInputFiles[0]->metadata, metadata);
    try {
      CopyChapters(engine, State(engine).FInputFiles[0].get(), output);
    } catch (const std::exception& error) {
      State(engine).FLastError = error.what();
      return false;
    }
  }
  if (Opt(engine).FRecTimestamp != 0)
    av::av_dict_set(metadata, CreationTimeKey, CreationTime(Opt(engine).FRecTimestamp).c_str(), 0);
#define KESTROVA_WRITE_TAG(Name, Kind, Option, Key, ReadFirst, Size) WriteTag(metadata, Key, Opt(engine).F##Name, Size);
  KESTROVA_METADATA_TAGS(KESTROVA_WRITE_TAG)
#undef KESTROVA_WRITE_TAG
  return true;
}

// Opens the file a muxer writes into (an existing file is overwritten); a
// stop ends an open that blocks (a pipe nobody reads, a slow share). false
// with the reason in FState->FLastError.
bool OpenOutputFile(TCustomFFmpeg& engine, AVFormatContext* output, const std::string& fileName) {
  if (NeedsFrameNumber(output->oformat) && av::av_filename_number_test(output->url) == 0) {
    State(engine).FLastError = OpenErrorText(fileName, AVERROR(EDOM));
    return false;
  }
  if (output->oformat->flags & AVFMT_NOFILE) return true;
  TReadGuard& guard = State(engine).FOutputGuard;
  guard.Install(output, false);
  guard.SetStopSources(&State(engine).FStopRequested, Opt(engine).FExternalStop);
  const int opened = av::avio_open2(&output->pb, output->url, AVIO_FLAG_WRITE, &output->interrupt_callback, nullptr);
  guard.SetStopSources(nullptr, nullptr);
  if (opened < 0) {
    State(engine).FLastError = Fmt("Could not open '%s': %s", fileName, SystemErrorText(opened));
    return false;
  }
  return true;
}

// The muxer's own settings: delay, preload and loop count where it knows
// them (the program stream muxer, the GIF muxer), the format options given.
void SetMuxerOptions(TCustomFFmpeg& engine, AVFormatContext* output) {
  output->max_delay = Microseconds(Opt(engine).FMuxMaxDelay);
  av::av_opt_set_int(output, "preload", Microseconds(Opt(engine).FMuxPreload), AV_OPT_SEARCH_CHILDREN);
  av::av_opt_set_int(output, "loop", Opt(engine).FLoopOutput, AV_OPT_SEARCH_CHILDREN);
  engine.CopyOptions(output, Opt(engine).FFormatOptions.get(), AV_OPT_FLAG_ENCODING_PARAM);
  engine.ApplyPrivateOptions(output->priv_data, AV_OPT_FLAG_ENCODING_PARAM);
}

}  // namespace

AVRational NearestFrameRate(AVRational wanted, const AVRational* supported) {
  if (!supported) return wanted;
  AVRational best = wanted;
  AVRational bestDifference{INT32_MAX, 1};
  for (const AVRational* rate = supported; rate->den != 0; ++rate) {
    const int64_t numerator = int64_t(wanted.num) * rate->den - int64_t(rate->num) * wanted.den;
    AVRational difference{0, 1};
    av::av_reduce(&difference.num, &difference.den, numerator < 0 ? -numerator : numerator,
                  int64_t(wanted.den) * rate->den, INT32_MAX);
    if (av_cmp_q(difference, bestDifference) < 0) {
      bestDifference = difference;
      best = *rate;
    }
  }
  return best;
}

bool TCustomFFmpeg::AddOutputFile(const std::string& fileName) {
  const TFormatReset formatReset{*this};
  const int file = FState->FOutputCount;
  if (file >= MAX_FILES) {
    FState->FLastError = Fmt("%s: too many output files (at most %d)", fileName, MAX_FILES);
    return false;
  }
  if (!Opt(*this).FOutputFormat) Opt(*this).FOutputFormat = av::av_guess_format(nullptr, fileName.c_str(), nullptr);
  if (!Opt(*this).FOutputFormat) {
    FState->FLastError = Fmt("Unable to find a suitable output format for '%s'", fileName);
    return false;
  }
  AVFormatContext* created = nullptr;
  const int allocated =
      av::avformat_alloc_output_context2(&created, Opt(*this).FOutputFormat, nullptr, fileName.c_str());
  TPendingOutput output(*this, file, created);
  if (allocated < 0 || !created) {
    FState->FLastError = OpenErrorText(fileName, allocated < 0 ? allocated : AVERROR(ENOMEM));
    return false;
  }

  // A feed ("ffm" over http) would give its stream layout here; this library
  // generation has no feed format, so that branch cannot be reached.
  TStreamKinds kinds;
  if (!ChooseStreamKinds(*this, *output.get()->oformat, kinds) ||
      !CreateOutputStreams(*this, output.get(), file, kinds) || !WriteOutputTags(*this, output.get()) ||
      !OpenOutputFile(*this, output.get(), fileName))
    return false;
  FState->FOutputMediaPackets[file] = 0;
  // The encoding parameters travel with each stream's encoder context in
  // this library generation; there is no separate parameter call to fail.
  SetMuxerOptions(*this, output.get());

  FState->FOutputFiles[file] = output.Release();
  ++FState->FOutputCount;
  return true;
}

void TCustomFFmpeg::AddVideoStream() {
  if (FState->FOutputCount <= 0) throw FFMpegException("At least one output file must be specified");
  new_video_stream(*this, FState->FOutputFiles[FState->FOutputCount - 1].get(), FState->FOutputCount - 1);
}

void TCustomFFmpeg::AddAudioStream() {
  if (FState->FOutputCount <= 0) throw FFMpegException("At least one output file must be specified");
  new_audio_stream(*this, FState->FOutputFiles[FState->FOutputCount - 1].get(), FState->FOutputCount - 1);
}

void TCustomFFmpeg::AddSubtitleStream() {
  if (FState->FOutputCount <= 0) throw FFMpegException("At least one output file must be specified");
  new_subtitle_stream(*this, FState->FOutputFiles[FState->FOutputCount - 1].get(), FState->FOutputCount - 1,
                      FirstSource(*this, AVMEDIA_TYPE_SUBTITLE));
}

// QuickTime keeps a language only in the one spelling of its own table,
// bibliographic for most ("ger") but terminology for four ("fra"); the
// other spelling was dropped without a word. Measured on the mov muxer.
std::string MuxerLanguage(const char* muxer, const std::string& code) {
  if (!IsOneOf(muxer, {"mov"})) return code;
  static const std::pair<const char*, const char*> kept[] = {
      {"fre", "fra"}, {"cze", "ces"}, {"rum", "ron"}, {"slo", "slk"}, {"sqi", "alb"}, {"hye", "arm"}, {"eus", "baq"},
      {"mya", "bur"}, {"zho", "chi"}, {"nld", "dut"}, {"kat", "geo"}, {"deu", "ger"}, {"ell", "gre"}, {"isl", "ice"},
      {"mkd", "mac"}, {"msa", "may"}, {"fas", "per"}, {"bod", "tib"}, {"cym", "wel"}};
  for (const auto& [other, own] : kept)
    if (code == other) return own;
  return code;
}
