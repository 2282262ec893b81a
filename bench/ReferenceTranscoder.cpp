// kestrova-bench-reference [--threads N] PLAN INPUT OUTPUT: the least
// library work one job needs -- open, decode, scale, encode, resample, mux --
// with the encoder settings the engine gives that job, and nothing around
// it. The benchmark times it beside the command line to see what the engine
// itself costs.
//
// PLAN is a file holding one line of `kestrova-cli --dry-run --json`: its
// "options" object is the output option record the engine would get. A
// record asking for work this program does not do (crop, pad, presets,
// hooks, free engine options...) is refused rather than timed as something
// else.
//
// --threads N gives every decoder and encoder N threads (a frame-threaded
// decoder one more), as the engine's codec thread count does; 0 means one
// per online processor, the component's default. Default 1.
//
// Benchmark code: it calls the FFmpeg libraries directly.

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "EncoderChoices.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// Each deleter hands one library object back to its own free function, so that the unique pointers
// below release everything on every path, including the exceptions that Check and Need throw
// halfway through setting up.
struct TCodecDeleter {
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct TFrameDeleter {
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct TPacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct TInputDeleter {
  void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
// Closes the file the muxer wrote through, unless the format writes no file of its own, and then
// frees the context with its streams.
struct TOutputDeleter {
  void operator()(AVFormatContext* p) const {
    if (!(p->oformat->flags & AVFMT_NOFILE)) avio_closep(&p->pb);
    avformat_free_context(p);
  }
};
struct TSwsDeleter {
  void operator()(SwsContext* p) const { sws_freeContext(p); }
};
struct TSwrDeleter {
  void operator()(SwrContext* p) const { swr_free(&p); }
};
struct TFifoDeleter {
  void operator()(AVAudioFifo* p) const { av_audio_fifo_free(p); }
};

using TCodecPtr = std::unique_ptr<AVCodecContext, TCodecDeleter>;
using TFramePtr = std::unique_ptr<AVFrame, TFrameDeleter>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketDeleter>;
using TInputPtr = std::unique_ptr<AVFormatContext, TInputDeleter>;
using TOutputPtr = std::unique_ptr<AVFormatContext, TOutputDeleter>;
using TSwsPtr = std::unique_ptr<SwsContext, TSwsDeleter>;
using TSwrPtr = std::unique_ptr<SwrContext, TSwrDeleter>;
using TFifoPtr = std::unique_ptr<AVAudioFifo, TFifoDeleter>;

// A negative library code becomes an exception carrying the library's own text, such as "opening
// the input: No such file or directory". Any other code is returned unchanged, so that counts such
// as swr_convert's samples pass straight through.
int Check(int code, const std::string& what) {
  if (code < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    throw std::runtime_error(what + ": " + text);
  }
  return code;
}

// Turns a null from an allocation or a lookup into an exception named by what.
template <typename T>
T* Need(T* p, const std::string& what) {
  if (!p) throw std::runtime_error(what);
  return p;
}

TFramePtr NewFrame() { return TFramePtr(Need(av_frame_alloc(), "out of memory")); }

// The engine's gain scale: 256 leaves the samples as they are.
constexpr int kUnityVolume = 256;

// The output record's fields this program carries out.
struct TPlan {
  // Numbers left at -1 mean the record did not set them; most setters below act only on values
  // above 0.
  std::string VideoCodec, AudioCodec, FrameSize, FrameRate, AspectRatio, FormatName;
  bool NoVideo = false, NoAudio = false;
  int VideoBitrate = -1, AudioBitrate = -1, SampleRate = -1, AudioChannels = -1, Volume = -1;
  int AudioSync = 0;
  int GopSize = -1, MaxRate = -1, MinRate = -1, BufferSize = -1;
  int VideoBitrateTolerance = -1, AudioBitrateTolerance = -1, PacketSize = -1, MuxRate = -1;
  // Limits the engine fits a picture into ("max_mb", "max_mb_rate" lines);
  // the reference takes only pictures already within them.
  int64_t MaxMacroblocks = 0, MaxMacroblockRate = 0;
};

// The option lines the reference understands: the picture limits. Any
// other line asks for work it does not do.
void ReadLimitLines(const std::string& lines, TPlan& plan) {
  // Each non-empty line is NAME=VALUE; for example "max_mb=1620" sets MaxMacroblocks to 1620. A
  // value that is not a number makes stoll throw.
  std::istringstream in(lines);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const size_t equals = line.find('=');
    const std::string name = line.substr(0, equals);
    int64_t* limit = name == "max_mb"        ? &plan.MaxMacroblocks
                     : name == "max_mb_rate" ? &plan.MaxMacroblockRate
                                             : nullptr;
    // A known name without '=' is refused as well: "max_mb" alone has no equals sign, so it fails
    // here rather than reaching stoll.
    if (!limit || equals == std::string::npos)
      throw std::runtime_error("the plan sets the option line \"" + line +
                               "\", which the reference does not carry out");
    *limit = std::stoll(line.substr(equals + 1));
  }
}

// Fields whose every value but the record's default asks for work the
// reference does not do.
void RefuseUnsupported(const nlohmann::json& options) {
  const auto refuse = [](const std::string& field) {
    throw std::runtime_error("the plan sets " + field + ", which the reference does not carry out");
  };
  // These fields default to -1 and 0 also passes, so only a positive value is refused.
  for (const char* field :
       {"CropTop", "CropBottom", "CropLeft", "CropRight", "PadTop", "PadBottom", "PadLeft", "PadRight", "Duration"})
    if (options.value(field, -1) > 0) refuse(field);
  if (options.value("Target", 0) != 0) refuse("Target");
  // 1 only fills a late audio start with silence; the reference checks that
  // the input has none (TReference::SetUpAudio).
  if (options.value("AudioSync", 0) != 0 && options.value("AudioSync", 0) != 1) refuse("AudioSync");
  if (options.value("VideoSync", -1) != -1) refuse("VideoSync");
  for (const char* field : {"UseCustomHook", "UseBeforeHook", "CopyTimestamps"})
    if (options.value(field, false)) refuse(field);
  if (!options.value("HookRanges", std::string()).empty()) refuse("HookRanges");
  for (const char* field : {"VideoCodec", "AudioCodec"})
    if (options.value(field, std::string()) == "copy") refuse(std::string(field) + " copy");
}

// Only the first line of the file is read. A JSON error, a missing "options" object or a missing
// field throws, and main reports it.
TPlan ReadPlan(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot read the plan " + path);
  std::string line;
  std::getline(file, line);
  const nlohmann::json options = nlohmann::json::parse(line).at("options");
  // Refusal comes before reading, so a plan asking for unsupported work fails with the field's
  // name rather than producing a timing.
  RefuseUnsupported(options);
  TPlan plan;
  // at() needs every field to be present, unlike the value() calls used in the refusal, which fall
  // back to defaults.
  const auto text = [&](const char* field, std::string& to) { to = options.at(field).get<std::string>(); };
  const auto number = [&](const char* field, int& to) { to = options.at(field).get<int>(); };
  text("VideoCodec", plan.VideoCodec);
  text("AudioCodec", plan.AudioCodec);
  text("FrameSize", plan.FrameSize);
  text("FrameRate", plan.FrameRate);
  text("AspectRatio", plan.AspectRatio);
  text("FormatName", plan.FormatName);
  plan.NoVideo = options.at("NoVideo");
  plan.NoAudio = options.at("NoAudio");
  number("VideoBitrate", plan.VideoBitrate);
  number("AudioBitrate", plan.AudioBitrate);
  number("SampleRate", plan.SampleRate);
  number("AudioChannels", plan.AudioChannels);
  number("Volume", plan.Volume);
  number("AudioSync", plan.AudioSync);
  number("GopSize", plan.GopSize);
  number("MaxRate", plan.MaxRate);
  number("MinRate", plan.MinRate);
  number("BufferSize", plan.BufferSize);
  number("VideoBitrateTolerance", plan.VideoBitrateTolerance);
  number("AudioBitrateTolerance", plan.AudioBitrateTolerance);
  number("PacketSize", plan.PacketSize);
  number("MuxRate", plan.MuxRate);
  // ExtraOptions may be absent; an empty text sets no limits.
  ReadLimitLines(options.value("ExtraOptions", std::string()), plan);
  return plan;
}

// The encoder for a stream: the one named, with the stand-ins the engine
// takes for names this library build lacks, else the container's own.
const AVCodec* FindEncoder(const std::string& name, const AVFormatContext* output, AVMediaType type) {
  // With no name, the encoder is the container's default for this media type, guessed from the
  // output format and the output path.
  if (name.empty()) {
    const AVCodecID id = av_guess_codec(output->oformat, nullptr, output->url, nullptr, type);
    return Need(avcodec_find_encoder(id), "the container names no encoder");
  }
  // The library's own encoder by that name comes first; the names below are taken only when this
  // build has no encoder by that name.
  if (const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str())) return codec;
  if (name == "libfaac" || name == "mpeg4aac" || name == "mpeg4aac_qt") return avcodec_find_encoder_by_name("aac");
  if (name == "libamr_nb") {
    if (const AVCodec* amr = avcodec_find_encoder_by_name("libopencore_amrnb")) return amr;
    return avcodec_find_encoder_by_name("aac");
  }
  throw std::runtime_error("no encoder " + name);
}

// The engine's choices for the MPEG-4 visual, H.263 and Xvid encoders and
// the rate control of the library's MPEG family (engine/EncoderChoices.h,
// the same code), so that both do the same encoding work; set before the
// record's own values, which win. Returns the job, and whether its rate
// tolerance follows the rest of the file picture by picture.
std::pair<TEncoderJob, bool> SetQualityDecisions(AVCodecContext* enc, const AVCodec* codec, double seconds) {
  // The job is read from the encoder context as set so far, so width, height, time base, bit rate
  // and maximum rate must already be in place. A time base of 1/25 gives 25.0 frames per second;
  // 1001/30000 gives about 29.97.
  TEncoderJob job;
  job.MaxRate = enc->rc_max_rate;
  job.Encoder = codec->name;
  job.Width = enc->width;
  job.Height = enc->height;
  job.FrameRate = enc->time_base.num > 0 ? double(enc->time_base.den) / enc->time_base.num : 0.0;
  job.BitRate = enc->bit_rate;
  job.Seconds = seconds;
  const TEncoderChoices choices = ChooseEncoderSettings(job);
  // For an encoder the choices do not know, the context is left as it is and the rate is not
  // steered.
  if (!choices.Known) return {job, false};
  if (choices.GopSize > 0) enc->gop_size = choices.GopSize;
  if (choices.FourVectors) enc->flags |= AV_CODEC_FLAG_4MV;
  if (choices.RateDistortion) enc->mb_decision = FF_MB_DECISION_RD;
  if (choices.SatdMotion) {
    enc->me_cmp = FF_CMP_SATD;
    enc->me_sub_cmp = FF_CMP_SATD;
  }
  if (choices.LastPredictors) enc->last_predictor_count = 2;
  if (choices.NoiseReduction > 0)
    Check(av_opt_set_int(enc, "noise_reduction", choices.NoiseReduction, AV_OPT_SEARCH_CHILDREN), "noise reduction");
  // Set before the record's own tolerance, which SetUpVideo applies afterwards and which therefore
  // wins.
  if (choices.RateTolerance > 0) enc->bit_rate_tolerance = int(choices.RateTolerance);
  if (choices.BFrames > 0) {
    enc->max_b_frames = choices.BFrames;
    Check(av_opt_set_int(enc, "bidir_refine", 0, 0), "bidirectional refinement");
  }
  return {job, choices.SteeredRate};
}

// An encoder context with the encoder's own defaults, as the engine makes
// them; the encoder's private defaults come with avcodec_open2.
TCodecPtr NewEncoder(const AVCodec* codec, const AVFormatContext* output, int threads) {
  // A context holding only the thread count, plus the global-header flag for formats that keep
  // stream headers in the container rather than in the packets.
  TCodecPtr encoder(Need(avcodec_alloc_context3(codec), "out of memory"));
  encoder->thread_count = threads;
  if (output->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  return encoder;
}

TCodecPtr OpenDecoder(const AVStream* stream, int threads) {
  const AVCodec* codec = Need(avcodec_find_decoder(stream->codecpar->codec_id), "no decoder");
  TCodecPtr decoder(Need(avcodec_alloc_context3(codec), "out of memory"));
  Check(avcodec_parameters_to_context(decoder.get(), stream->codecpar), "decoder parameters");
  // Lets the decoder interpret packet time stamps in the stream's own time base.
  decoder->pkt_timebase = stream->time_base;
  // As the engine does: a frame-threaded decoder gets one frame more in
  // flight than the threads asked for.
  decoder->thread_count = threads > 1 && (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS) ? threads + 1 : threads;
  Check(avcodec_open2(decoder.get(), codec, nullptr), "opening the decoder");
  return decoder;
}

// Of an encoder's frame rates, the one nearest to wanted.
AVRational NearestRate(AVRational wanted, const AVRational* supported) {
  // An encoder without a list of frame rates takes any rate, so the wanted one is kept.
  if (!supported) return wanted;
  return supported[av_find_nearest_q_idx(wanted, supported)];
}

// "1.7778" or "16:9".
double ParseAspect(const std::string& text) {
  // Denominators up to 255: "16:9" stays 16/9, and "1.7778" becomes the nearest such fraction,
  // about 1.778 either way.
  AVRational aspect{0, 1};
  Check(av_parse_ratio(&aspect, text.c_str(), 255, 0, nullptr), "aspect ratio");
  return av_q2d(aspect);
}

// The constructor opens both files, sets up one video and one audio path and writes the header;
// Run then pushes packets through decoders, scaler or resampler and encoders into the muxer, and
// ends with the trailer.
class TReference {
 public:
  TReference(const TPlan& plan, int threads, const std::string& inputPath, const std::string& outputPath)
      : FPlan(plan), FThreads(threads) {
    AVFormatContext* input = nullptr;
    Check(avformat_open_input(&input, inputPath.c_str(), nullptr, nullptr), "opening the input");
    FInput.reset(input);
    Check(avformat_find_stream_info(FInput.get(), nullptr), "reading the stream information");

    AVFormatContext* output = nullptr;
    // An empty format name lets the library choose the container from the output path.
    Check(avformat_alloc_output_context2(&output, nullptr, plan.FormatName.empty() ? nullptr : plan.FormatName.c_str(),
                                         outputPath.c_str()),
          "choosing the output format");
    FOutput.reset(output);
    // The engine's muxing delay; the packet size and mux rate as the
    // record sets them.
    FOutput->max_delay = 700000;
    // The library's return value is not checked, so an option the chosen muxer lacks is passed
    // over silently.
    if (plan.PacketSize > 0) av_opt_set_int(FOutput.get(), "packetsize", plan.PacketSize, AV_OPT_SEARCH_CHILDREN);
    if (plan.MuxRate > 0) av_opt_set_int(FOutput.get(), "muxrate", plan.MuxRate, AV_OPT_SEARCH_CHILDREN);

    // Only the first video and the first audio stream are taken, and neither kind is taken when
    // the plan turns it off.
    for (unsigned i = 0; i < FInput->nb_streams; ++i) {
      const AVMediaType type = FInput->streams[i]->codecpar->codec_type;
      if (type == AVMEDIA_TYPE_VIDEO && FVideoIn < 0 && !plan.NoVideo) FVideoIn = int(i);
      if (type == AVMEDIA_TYPE_AUDIO && FAudioIn < 0 && !plan.NoAudio) FAudioIn = int(i);
    }
    // Discarded streams are skipped by the demuxer instead of being read and dropped.
    for (unsigned i = 0; i < FInput->nb_streams; ++i)
      if (int(i) != FVideoIn && int(i) != FAudioIn) FInput->streams[i]->discard = AVDISCARD_ALL;
    // Video is set up first, so its output stream comes first; SetUpAudio also reads FVideoIn to
    // check the audio start.
    if (FVideoIn >= 0) SetUpVideo();
    if (FAudioIn >= 0) SetUpAudio();
    if (FVideoIn < 0 && FAudioIn < 0) throw std::runtime_error("nothing to convert");
    // The file is opened only after every stream has been added, just before the header is
    // written.
    Check(avio_open(&FOutput->pb, outputPath.c_str(), AVIO_FLAG_WRITE), "opening the output");
    Check(avformat_write_header(FOutput.get(), nullptr), "writing the header");
  }

  void Run() {
    TPacketPtr packet(Need(av_packet_alloc(), "out of memory"));
    // Packets arrive in file order; those of streams not chosen are ignored.
    while (av_read_frame(FInput.get(), packet.get()) >= 0) {
      if (packet->stream_index == FVideoIn)
        Decode(FVideoDecoder.get(), packet.get(), true);
      else if (packet->stream_index == FAudioIn)
        Decode(FAudioDecoder.get(), packet.get(), false);
      av_packet_unref(packet.get());
    }
    // The decoder is drained with a null packet first, so that its last pictures are encoded
    // before the encoder itself is flushed.
    if (FVideoDecoder) {
      Decode(FVideoDecoder.get(), nullptr, true);
      Encode(FVideoEncoder.get(), FVideoOut, nullptr);
    }
    // FlushAudio also empties the resampler and the sample queue, then flushes the encoder.
    if (FAudioDecoder) {
      Decode(FAudioDecoder.get(), nullptr, false);
      FlushAudio();
    }
    Check(av_write_trailer(FOutput.get()), "writing the trailer");
  }

 private:
  void SetUpVideo() {
    const AVStream* in = FInput->streams[FVideoIn];
    FVideoDecoder = OpenDecoder(in, FThreads);
    const AVCodec* codec = FindEncoder(FPlan.VideoCodec, FOutput.get(), AVMEDIA_TYPE_VIDEO);
    FVideoEncoder = NewEncoder(codec, FOutput.get(), FThreads);
    AVCodecContext* enc = FVideoEncoder.get();
    // The decoder's size is kept unless the record gives FrameSize.
    int width = FVideoDecoder->width, height = FVideoDecoder->height;
    if (!FPlan.FrameSize.empty()) Check(av_parse_video_size(&width, &height, FPlan.FrameSize.c_str()), "frame size");
    AVRational rate = in->r_frame_rate;
    if (!FPlan.FrameRate.empty()) Check(av_parse_video_rate(&rate, FPlan.FrameRate.c_str()), "frame rate");
    rate = NearestRate(rate, codec->supported_framerates);
    // Macroblocks are 16 x 16 pixels, rounded up: 1280x720 gives 80 x 45 = 3600. At 25/1 the rate
    // test compares 3600 x 25 = 90000 with MaxMacroblockRate x 1, without dividing.
    const int64_t macroblocks = int64_t{(width + 15) / 16} * ((height + 15) / 16);
    if ((FPlan.MaxMacroblocks > 0 && macroblocks > FPlan.MaxMacroblocks) ||
        (FPlan.MaxMacroblockRate > 0 && rate.den > 0 && macroblocks * rate.num > FPlan.MaxMacroblockRate * rate.den))
      throw std::runtime_error("the picture exceeds the plan's macroblock limits, and fitting it is not carried out");
    // The time base is the inverse of the frame rate, so one tick is one picture and pts counts
    // pictures.
    enc->time_base = AVRational{rate.den, rate.num};
    enc->width = width;
    enc->height = height;
    // Without an aspect in the record the picture keeps its own, as in the engine.
    const AVCodecContext* dec = FVideoDecoder.get();
    // A display ratio: 720x576 with sample aspect 16/15 gives 720 x 16/15 / 576 = 1.333.
    double aspect = !FPlan.AspectRatio.empty() ? ParseAspect(FPlan.AspectRatio)
                                               : dec->width * av_q2d(dec->sample_aspect_ratio) / dec->height;
    // An unknown sample aspect of 0/1 gives 0 here, so the picture's pixel ratio is used instead.
    if (!(aspect > 0)) aspect = double(dec->width) / dec->height;
    // Turned back into the sample aspect for the new size: 1.333 on 640x480 gives 1.333 x 480 /
    // 640 = 1/1.
    enc->sample_aspect_ratio = av_d2q(aspect * height / width, 255);
    // The decoder's pixel format is kept when the encoder lists it, else the encoder's first
    // listed format is used.
    enc->pix_fmt = FVideoDecoder->pix_fmt;
    if (codec->pix_fmts) {
      const AVPixelFormat* format = codec->pix_fmts;
      while (*format != AV_PIX_FMT_NONE && *format != enc->pix_fmt) ++format;
      if (*format == AV_PIX_FMT_NONE) enc->pix_fmt = codec->pix_fmts[0];
    }
    // Bit rate and maximum rate are set before SetQualityDecisions, which reads them into the job.
    if (FPlan.VideoBitrate > 0) enc->bit_rate = FPlan.VideoBitrate;
    if (FPlan.MaxRate > 0) enc->rc_max_rate = FPlan.MaxRate;
    std::tie(FVideoJob, FSteered) =
        SetQualityDecisions(enc, codec, FInput->duration > 0 ? double(FInput->duration) / AV_TIME_BASE : 0.0);
    // A tolerance given by the record turns picture-by-picture steering off.
    FSteered = FSteered && FPlan.VideoBitrateTolerance <= 0;
    if (FPlan.VideoBitrateTolerance > 0) enc->bit_rate_tolerance = FPlan.VideoBitrateTolerance;
    // Set after the engine's choices so that the record's values overwrite them.
    if (FPlan.GopSize > 0) enc->gop_size = FPlan.GopSize;
    if (FPlan.MinRate > 0) enc->rc_min_rate = FPlan.MinRate;
    if (FPlan.BufferSize > 0) enc->rc_buffer_size = FPlan.BufferSize;
    // Only when nothing has set it: three quarters of the buffer size, so a buffer of 1835008 bits
    // starts at 1376256.
    if (enc->rc_initial_buffer_occupancy == 0) enc->rc_initial_buffer_occupancy = enc->rc_buffer_size * 3 / 4;
    enc->intra_dc_precision = 0;
    Check(avcodec_open2(enc, codec, nullptr), "opening the video encoder");
    FVideoOut = Need(avformat_new_stream(FOutput.get(), nullptr), "out of memory");
    Check(avcodec_parameters_from_context(FVideoOut->codecpar, enc), "video stream parameters");
    // The muxer may change this time base when the header is written, which is why Encode rescales
    // every packet.
    FVideoOut->time_base = enc->time_base;
    FVideoOut->avg_frame_rate = rate;

    // The scaler exists only when size or pixel format differs; otherwise decoded pictures go to
    // the encoder as they are.
    FScale = enc->width != FVideoDecoder->width || enc->height != FVideoDecoder->height ||
             enc->pix_fmt != FVideoDecoder->pix_fmt;
    if (FScale)
      FScaler.reset(Need(sws_getContext(FVideoDecoder->width, FVideoDecoder->height, FVideoDecoder->pix_fmt, enc->width,
                                        enc->height, enc->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr),
                         "no scaler"));
  }

  // A gain of volume/256 on every channel, put into the conversion the
  // samples go through anyway. Mono reaches every output channel at full
  // level, as in the engine.
  void SetVolume(SwrContext* resampler, const AVChannelLayout& in, const AVChannelLayout& out) {
    // The matrix has one row per output channel, with a stride of inputs. A mono input keeps every
    // weight at 1.0; other layouts get the library's downmix with centre and surround at about
    // 0.707. Each weight is then scaled, so that a Volume of 128 halves every one.
    const int inputs = in.nb_channels, outputs = out.nb_channels;
    std::vector<double> matrix(size_t(inputs) * outputs, 1.0);
    if (inputs != 1)
      Check(swr_build_matrix2(&in, &out, M_SQRT1_2, M_SQRT1_2, 0, 1.0, 1.0, matrix.data(), inputs,
                              AV_MATRIX_ENCODING_NONE, nullptr),
            "mixing matrix");
    for (double& weight : matrix) weight *= double(FPlan.Volume) / kUnityVolume;
    // A custom matrix has to be in place before swr_init, which SetUpAudio calls only after this.
    Check(swr_set_matrix(resampler, matrix.data(), inputs), "mixing matrix");
  }

  void SetUpAudio() {
    const AVStream* in = FInput->streams[FAudioIn];
    // An audio start more than 0.05 s after the video's is refused: video at 0.0 s and audio at
    // 0.08 s would need silence in front.
    if (FPlan.AudioSync == 1 && FVideoIn >= 0) {
      const AVStream* video = FInput->streams[FVideoIn];
      if (in->start_time != AV_NOPTS_VALUE && video->start_time != AV_NOPTS_VALUE &&
          in->start_time * av_q2d(in->time_base) > video->start_time * av_q2d(video->time_base) + 0.05)
        throw std::runtime_error(
            "the input's audio starts late, and the plan fills that with silence, which the "
            "reference does not carry out");
    }
    FAudioDecoder = OpenDecoder(in, FThreads);
    const AVCodec* codec = FindEncoder(FPlan.AudioCodec, FOutput.get(), AVMEDIA_TYPE_AUDIO);
    FAudioEncoder = NewEncoder(codec, FOutput.get(), FThreads);
    AVCodecContext* enc = FAudioEncoder.get();
    const int channels = FPlan.AudioChannels > 0 ? FPlan.AudioChannels : FAudioDecoder->ch_layout.nb_channels;
    // The context's default layout is released before being replaced by the default layout for the
    // wanted channel count.
    av_channel_layout_uninit(&enc->ch_layout);
    av_channel_layout_default(&enc->ch_layout, channels);
    enc->sample_rate = FPlan.SampleRate > 0 ? FPlan.SampleRate : FAudioDecoder->sample_rate;
    // One tick per sample, so the audio pts counts samples.
    enc->time_base = AVRational{1, enc->sample_rate};
    // Signed 16-bit is preferred when the encoder lists it, else its first listed format is used.
    enc->sample_fmt = AV_SAMPLE_FMT_S16;
    if (codec->sample_fmts) {
      const AVSampleFormat* format = codec->sample_fmts;
      while (*format != AV_SAMPLE_FMT_NONE && *format != AV_SAMPLE_FMT_S16) ++format;
      if (*format == AV_SAMPLE_FMT_NONE) enc->sample_fmt = codec->sample_fmts[0];
    }
    if (FPlan.AudioBitrate > 0) enc->bit_rate = FPlan.AudioBitrate;
    if (FPlan.AudioBitrateTolerance > 0) enc->bit_rate_tolerance = FPlan.AudioBitrateTolerance;
    Check(avcodec_open2(enc, codec, nullptr), "opening the audio encoder");
    FAudioOut = Need(avformat_new_stream(FOutput.get(), nullptr), "out of memory");
    Check(avcodec_parameters_from_context(FAudioOut->codecpar, enc), "audio stream parameters");
    FAudioOut->time_base = enc->time_base;

    AVChannelLayout layout{};
    // A layout of unspecified order is replaced by the default layout for its channel count, so
    // the resampler and the mixing matrix get named channel positions.
    if (FAudioDecoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&layout, FAudioDecoder->ch_layout.nb_channels);
    else
      Check(av_channel_layout_copy(&layout, &FAudioDecoder->ch_layout), "channel layout");
    SwrContext* resampler = nullptr;
    const int made = swr_alloc_set_opts2(&resampler, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &layout,
                                         FAudioDecoder->sample_fmt, FAudioDecoder->sample_rate, 0, nullptr);
    // Owned at once, so that the resampler is freed even when the checks below throw.
    FResampler.reset(resampler);
    // The volume is applied only when the options were accepted, and before swr_init; the
    // temporary layout is released before made is checked, so it is not left behind when that
    // check throws.
    if (made >= 0 && FPlan.Volume >= 0 && FPlan.Volume != kUnityVolume) SetVolume(resampler, layout, enc->ch_layout);
    av_channel_layout_uninit(&layout);
    Check(made, "resampler options");
    Check(swr_init(FResampler.get()), "resampler");

    // A frame size of 0 or 1 means the encoder takes any length, so the queue is cut into chunks
    // of 1024 samples.
    FFrameSize = enc->frame_size > 1 ? enc->frame_size : 1024;
    // Starts with room for two frames; writes to the queue make it larger as needed.
    FFifo.reset(Need(av_audio_fifo_alloc(enc->sample_fmt, channels, FFrameSize * 2), "out of memory"));
    // One chunk buffer of a full frame, allocated once and reused for every frame sent to the
    // encoder.
    FChunk = NewFrame();
    FChunk->format = enc->sample_fmt;
    FChunk->nb_samples = FFrameSize;
    Check(av_channel_layout_copy(&FChunk->ch_layout, &enc->ch_layout), "channel layout");
    FChunk->sample_rate = enc->sample_rate;
    Check(av_frame_get_buffer(FChunk.get(), 0), "sample buffer");
    FConverted = NewFrame();
  }

  // A null packet drains the decoder. When sending fails, nothing is received for that call.
  void Decode(AVCodecContext* decoder, const AVPacket* packet, bool video) {
    if (avcodec_send_packet(decoder, packet) < 0) return;  // a damaged packet is skipped
    while (avcodec_receive_frame(decoder, FDecoded.get()) >= 0) {
      if (video)
        VideoFrame(FDecoded.get());
      else
        AudioFrame(FDecoded.get());
      av_frame_unref(FDecoded.get());
    }
  }

  // A picture of the encoder's size and format that the encoder no longer
  // refers to: the set grows to the encoder's delay and is then reused.
  AVFrame* FreePicture() {
    // A picture is writable once no other reference holds it, that is, once the encoder has let it
    // go.
    for (TFramePtr& frame : FPictures)
      if (av_frame_is_writable(frame.get())) return frame.get();
    TFramePtr frame = NewFrame();
    frame->format = FVideoEncoder->pix_fmt;
    frame->width = FVideoEncoder->width;
    frame->height = FVideoEncoder->height;
    Check(av_frame_get_buffer(frame.get(), 0), "picture buffer");
    FPictures.push_back(std::move(frame));
    return FPictures.back().get();
  }

  // Constant frame rate: pictures are repeated or dropped against the input
  // time stamps, by the engine's rule.
  void VideoFrame(AVFrame* frame) {
    AVCodecContext* enc = FVideoEncoder.get();
    const AVStream* in = FInput->streams[FVideoIn];
    const int64_t start = in->start_time == AV_NOPTS_VALUE ? 0 : in->start_time;
    const int64_t pts = frame->best_effort_timestamp == AV_NOPTS_VALUE ? start : frame->best_effort_timestamp;
    // The gap, in output ticks, between this picture's time and the next output slot. At 25 fps
    // with a source of 12.5 fps, pts 160 ms gives 4 ticks; with FVideoNext at 2 the delta is 2, so
    // the picture is sent twice.
    const double delta = (pts - start) * av_q2d(in->time_base) / av_q2d(enc->time_base) - double(FVideoNext);
    int copies = 1;
    // A picture more than 1.1 ticks behind the output is dropped; gaps up to 1.1 either way give
    // exactly one copy.
    if (delta < -1.1) return;
    if (delta > 1.1) copies = int(std::lrint(delta));
    AVFrame* picture = frame;
    if (FScale) {
      picture = FreePicture();
      sws_scale(FScaler.get(), frame->data, frame->linesize, 0, frame->height, picture->data, picture->linesize);
    }
    // Clears the decoder's picture type so that the encoder chooses its own.
    picture->pict_type = AV_PICTURE_TYPE_NONE;
    picture->sample_aspect_ratio = enc->sample_aspect_ratio;
    for (int i = 0; i < copies; ++i) {
      // Each copy takes the next output tick, so the output has no gaps or duplicate time stamps.
      picture->pts = FVideoNext++;
      // When steered, the tolerance is recomputed for each picture from its output time, the
      // number of pictures so far times one tick.
      if (FSteered)
        enc->bit_rate_tolerance = int(RateWindowBits(FVideoJob, double(FVideoPictures++) * av_q2d(enc->time_base)));
      Encode(enc, FVideoOut, picture);
    }
  }

  void AudioFrame(const AVFrame* frame) {
    AVCodecContext* enc = FAudioEncoder.get();
    // An upper bound on what the resampler can return for this input; the conversion buffer is
    // made larger only when that bound grows.
    const int room = swr_get_out_samples(FResampler.get(), frame->nb_samples);
    if (room > FConvertedCapacity) {
      av_frame_unref(FConverted.get());
      FConverted->format = enc->sample_fmt;
      FConverted->nb_samples = room;
      Check(av_channel_layout_copy(&FConverted->ch_layout, &enc->ch_layout), "channel layout");
      Check(av_frame_get_buffer(FConverted.get(), 0), "sample buffer");
      FConvertedCapacity = room;
    }
    // May return fewer samples than room, because the resampler holds some back.
    const int converted = Check(swr_convert(FResampler.get(), FConverted->data, room,
                                            const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples),
                                "resampling");
    Check(av_audio_fifo_write(FFifo.get(), reinterpret_cast<void**>(FConverted->data), converted), "sample queue");
    while (av_audio_fifo_size(FFifo.get()) >= FFrameSize) EncodeChunk(FFrameSize, FFrameSize);
  }

  // samples from the fifo, as a frame of length samples (the rest silence).
  void EncodeChunk(int samples, int length) {
    // The encoder may still hold the previous chunk's buffer; making the frame writable gives it a
    // buffer of its own before it is refilled.
    Check(av_frame_make_writable(FChunk.get()), "sample buffer");
    // The whole frame is silenced first, and the read below then overwrites its first samples, so
    // that only the tail stays silent.
    if (samples < length)
      av_samples_set_silence(FChunk->data, 0, length, FChunk->ch_layout.nb_channels,
                             static_cast<AVSampleFormat>(FChunk->format));
    FChunk->nb_samples = length;
    av_audio_fifo_read(FFifo.get(), reinterpret_cast<void**>(FChunk->data), samples);
    // The pts counts samples, including any padding.
    FChunk->pts = FAudioNext;
    FAudioNext += length;
    Encode(FAudioEncoder.get(), FAudioOut, FChunk.get());
  }

  void FlushAudio() {
    // A null input asks the resampler for the samples it still holds.
    const int room = swr_get_out_samples(FResampler.get(), 0);
    if (room > 0 && room <= FConvertedCapacity) {
      const int converted = swr_convert(FResampler.get(), FConverted->data, room, nullptr, 0);
      if (converted > 0) av_audio_fifo_write(FFifo.get(), reinterpret_cast<void**>(FConverted->data), converted);
    }
    while (av_audio_fifo_size(FFifo.get()) >= FFrameSize) EncodeChunk(FFrameSize, FFrameSize);
    const int rest = av_audio_fifo_size(FFifo.get());
    const bool variable =
        FAudioEncoder->codec->capabilities & (AV_CODEC_CAP_VARIABLE_FRAME_SIZE | AV_CODEC_CAP_SMALL_LAST_FRAME);
    // A fixed-size encoder gets its last frame padded with silence.
    if (rest > 0) EncodeChunk(rest, variable || FAudioEncoder->frame_size <= 1 ? rest : FFrameSize);
    Encode(FAudioEncoder.get(), FAudioOut, nullptr);
  }

  // A null frame flushes the encoder. Packets are taken until it asks for more input or has
  // finished, then moved from encoder ticks to the stream's time base, which writing the header
  // may have changed.
  void Encode(AVCodecContext* encoder, AVStream* stream, const AVFrame* frame) {
    Check(avcodec_send_frame(encoder, frame), "encoding");
    for (;;) {
      const int received = avcodec_receive_packet(encoder, FPacket.get());
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
      Check(received, "encoding");
      av_packet_rescale_ts(FPacket.get(), encoder->time_base, stream->time_base);
      FPacket->stream_index = stream->index;
      // The interleaving writer takes the packet's data, leaving FPacket empty for the next
      // receive.
      Check(av_interleaved_write_frame(FOutput.get(), FPacket.get()), "writing a packet");
    }
  }

  const TPlan FPlan;
  const int FThreads;
  TInputPtr FInput;
  TOutputPtr FOutput;
  int FVideoIn = -1, FAudioIn = -1;
  TCodecPtr FVideoDecoder, FAudioDecoder, FVideoEncoder, FAudioEncoder;
  AVStream* FVideoOut = nullptr;
  TEncoderJob FVideoJob;  // as the engine's choices saw it
  // Set only when the engine's choices steer the rate and the record gives no tolerance of its
  // own.
  bool FSteered = false;  // the rate tolerance follows the rest of the file
  int64_t FVideoPictures = 0;
  AVStream* FAudioOut = nullptr;
  bool FScale = false;
  TSwsPtr FScaler;
  // Scaled pictures; FreePicture reuses the ones the encoder has let go.
  std::vector<TFramePtr> FPictures;
  // The next output video tick; VideoFrame compares it with each picture's input time.
  int64_t FVideoNext = 0;
  TSwrPtr FResampler;
  TFifoPtr FFifo;
  TFramePtr FChunk, FConverted;
  // Samples FConverted holds, grown only when AudioFrame needs more room.
  int FConvertedCapacity = 0;
  int FFrameSize = 0;
  int64_t FAudioNext = 0;
  // Shared by both decoders; Decode unreferences it after each picture or block of samples.
  TFramePtr FDecoded = NewFrame();
  TPacketPtr FPacket{Need(av_packet_alloc(), "out of memory")};
};

// The whole text must be a number from 0 to 64: "8" gives 8, while "8x" or "-1" throws. 0 gives
// the number of online processors, or 1 when that cannot be read.
int ThreadCount(const char* text) {
  char* end = nullptr;
  const long count = std::strtol(text, &end, 10);
  if (!*text || *end || count < 0 || count > 64) throw std::invalid_argument(text);
  if (count > 0) return int(count);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? int(online) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 1;
  std::vector<const char*> files;
  try {
    for (int i = 1; i < argc; ++i) {
      // A --threads with no value after it counts as a file name; given more than once, the last
      // count wins.
      if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
        threads = ThreadCount(argv[++i]);
      else
        files.push_back(argv[i]);
    }
  } catch (const std::invalid_argument&) {
    // An invalid thread count empties the file list, so that the usage line below is printed.
    files.clear();
  }
  if (files.size() != 3) {
    std::fprintf(stderr, "usage: %s [--threads N] PLAN INPUT OUTPUT  (N: 0 to 64, 0 = one per processor)\n", argv[0]);
    return 2;
  }
  try {
    // Only the library's errors reach standard error, so its messages do not clutter the
    // benchmark's output.
    av_log_set_level(AV_LOG_ERROR);
    TReference reference(ReadPlan(files[0]), threads, files[1], files[2]);
    reference.Run();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrova-bench-reference: %s\n", e.what());
    // Any failure removes the output path, so that no partial file is left to be measured.
    std::remove(files[2]);
    return 1;
  }
}
