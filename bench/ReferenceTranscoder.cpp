// kestrova-bench-reference PLAN INPUT OUTPUT: the least library work one job
// needs -- open, decode, scale, encode, resample, mux -- with the encoder
// settings the engine gives that job, and nothing around it. The benchmark
// times it beside the command line to see what the engine itself costs.
//
// PLAN is a file holding one line of `kestrova-cli --dry-run --json`: its
// "options" object is the output option record the engine would get.
//
// Benchmark code: it calls the FFmpeg libraries directly.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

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

int Check(int code, const char* what) {
  if (code < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    throw std::runtime_error(std::string(what) + ": " + text);
  }
  return code;
}

template <typename T> T* Need(T* p, const std::string& what) {
  if (!p) throw std::runtime_error(what);
  return p;
}

TFramePtr NewFrame() { return TFramePtr(Need(av_frame_alloc(), "out of memory")); }

// The output record's fields this job uses, with the engine's defaults for
// what the record leaves open.
struct TPlan {
  std::string VideoCodec, AudioCodec, FrameSize, FrameRate, AspectRatio, FormatName;
  bool NoVideo = false, NoAudio = false;
  int VideoBitrate = -1, AudioBitrate = -1, SampleRate = -1, AudioChannels = -1;
};

TPlan ReadPlan(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot read the plan " + path);
  std::string line;
  std::getline(file, line);
  const nlohmann::json options = nlohmann::json::parse(line).at("options");
  TPlan plan;
  plan.VideoCodec = options.at("VideoCodec");
  plan.AudioCodec = options.at("AudioCodec");
  plan.FrameSize = options.at("FrameSize");
  plan.FrameRate = options.at("FrameRate");
  plan.AspectRatio = options.at("AspectRatio");
  plan.FormatName = options.at("FormatName");
  plan.NoVideo = options.at("NoVideo");
  plan.NoAudio = options.at("NoAudio");
  plan.VideoBitrate = options.at("VideoBitrate");
  plan.AudioBitrate = options.at("AudioBitrate");
  plan.SampleRate = options.at("SampleRate");
  plan.AudioChannels = options.at("AudioChannels");
  return plan;
}

// The encoders the libraries stand in for names they lack, as the engine does.
const AVCodec* FindEncoder(const std::string& name) {
  if (name == "libfaac" || name == "mpeg4aac" || name == "mpeg4aac_qt") return avcodec_find_encoder_by_name("aac");
  if (name == "libamr_nb") {
    if (const AVCodec* amr = avcodec_find_encoder_by_name("libopencore_amrnb")) return amr;
    return avcodec_find_encoder_by_name("aac");
  }
  return Need(avcodec_find_encoder_by_name(name.c_str()), "no encoder " + name);
}

// A fresh context without codec defaults, as the engine makes its encoder
// contexts; the encoder's private defaults come with avcodec_open2.
TCodecPtr NewEncoder(const AVCodec* codec, const AVFormatContext* output) {
  TCodecPtr encoder(Need(avcodec_alloc_context3(nullptr), "out of memory"));
  encoder->codec_type = codec->type;
  encoder->codec_id = codec->id;
  encoder->thread_count = 1;
  if (output->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  return encoder;
}

TCodecPtr OpenDecoder(const AVStream* stream) {
  const AVCodec* codec = Need(avcodec_find_decoder(stream->codecpar->codec_id), "no decoder");
  TCodecPtr decoder(Need(avcodec_alloc_context3(codec), "out of memory"));
  Check(avcodec_parameters_to_context(decoder.get(), stream->codecpar), "decoder parameters");
  decoder->pkt_timebase = stream->time_base;
  decoder->thread_count = 1;
  Check(avcodec_open2(decoder.get(), codec, nullptr), "opening the decoder");
  return decoder;
}

// Of an encoder's frame rates, the one nearest to wanted.
AVRational NearestRate(AVRational wanted, const AVRational* supported) {
  if (!supported) return wanted;
  const int index = av_find_nearest_q_idx(wanted, supported);
  return supported[index];
}

class TReference {
 public:
  TReference(const TPlan& plan, const std::string& inputPath, const std::string& outputPath)
      : FPlan(plan) {
    AVFormatContext* input = nullptr;
    Check(avformat_open_input(&input, inputPath.c_str(), nullptr, nullptr), "opening the input");
    FInput.reset(input);
    Check(avformat_find_stream_info(FInput.get(), nullptr), "reading the stream information");

    AVFormatContext* output = nullptr;
    Check(avformat_alloc_output_context2(&output, nullptr, plan.FormatName.empty() ? nullptr : plan.FormatName.c_str(),
                                         outputPath.c_str()),
          "choosing the output format");
    FOutput.reset(output);

    for (unsigned i = 0; i < FInput->nb_streams; ++i) {
      const AVMediaType type = FInput->streams[i]->codecpar->codec_type;
      if (type == AVMEDIA_TYPE_VIDEO && FVideoIn < 0 && !plan.NoVideo) FVideoIn = int(i);
      if (type == AVMEDIA_TYPE_AUDIO && FAudioIn < 0 && !plan.NoAudio) FAudioIn = int(i);
    }
    if (FVideoIn >= 0) SetUpVideo();
    if (FAudioIn >= 0) SetUpAudio();
    Check(avio_open(&FOutput->pb, outputPath.c_str(), AVIO_FLAG_WRITE), "opening the output");
    Check(avformat_write_header(FOutput.get(), nullptr), "writing the header");
  }

  void Run() {
    TPacketPtr packet(Need(av_packet_alloc(), "out of memory"));
    while (av_read_frame(FInput.get(), packet.get()) >= 0) {
      if (packet->stream_index == FVideoIn) Decode(FVideoDecoder.get(), packet.get(), true);
      else if (packet->stream_index == FAudioIn) Decode(FAudioDecoder.get(), packet.get(), false);
      av_packet_unref(packet.get());
    }
    if (FVideoDecoder) {
      Decode(FVideoDecoder.get(), nullptr, true);
      Encode(FVideoEncoder.get(), FVideoOut, nullptr);
    }
    if (FAudioDecoder) {
      Decode(FAudioDecoder.get(), nullptr, false);
      FlushAudio();
    }
    Check(av_write_trailer(FOutput.get()), "writing the trailer");
  }

 private:
  void SetUpVideo() {
    const AVStream* in = FInput->streams[FVideoIn];
    FVideoDecoder = OpenDecoder(in);
    const AVCodec* codec = FindEncoder(FPlan.VideoCodec);
    FVideoEncoder = NewEncoder(codec, FOutput.get());
    AVCodecContext* enc = FVideoEncoder.get();
    int width = FVideoDecoder->width, height = FVideoDecoder->height;
    if (!FPlan.FrameSize.empty() && FPlan.FrameSize != "original")
      Check(av_parse_video_size(&width, &height, FPlan.FrameSize.c_str()), "frame size");
    AVRational rate = in->r_frame_rate;
    if (!FPlan.FrameRate.empty()) Check(av_parse_video_rate(&rate, FPlan.FrameRate.c_str()), "frame rate");
    rate = NearestRate(rate, codec->supported_framerates);
    enc->time_base = AVRational{rate.den, rate.num};
    enc->width = width;
    enc->height = height;
    if (!FPlan.AspectRatio.empty()) {
      AVRational aspect{0, 1};
      Check(av_parse_ratio(&aspect, FPlan.AspectRatio.c_str(), 255, 0, nullptr), "aspect ratio");
      enc->sample_aspect_ratio = av_d2q(av_q2d(aspect) * height / width, 255);
    }
    enc->pix_fmt = FVideoDecoder->pix_fmt;
    if (codec->pix_fmts) {
      const AVPixelFormat* format = codec->pix_fmts;
      while (*format != AV_PIX_FMT_NONE && *format != enc->pix_fmt) ++format;
      if (*format == AV_PIX_FMT_NONE) enc->pix_fmt = codec->pix_fmts[0];
    }
    if (FPlan.VideoBitrate > 0) enc->bit_rate = FPlan.VideoBitrate;
    enc->intra_dc_precision = 0;
    Check(avcodec_open2(enc, codec, nullptr), "opening the video encoder");
    FVideoOut = Need(avformat_new_stream(FOutput.get(), nullptr), "out of memory");
    Check(avcodec_parameters_from_context(FVideoOut->codecpar, enc), "video stream parameters");
    FVideoOut->time_base = enc->time_base;
    FVideoOut->avg_frame_rate = rate;
    FVariableRate = FOutput->oformat->flags & AVFMT_VARIABLE_FPS;

    if (enc->width != FVideoDecoder->width || enc->height != FVideoDecoder->height ||
        enc->pix_fmt != FVideoDecoder->pix_fmt) {
      FScaler.reset(Need(sws_getContext(FVideoDecoder->width, FVideoDecoder->height, FVideoDecoder->pix_fmt,
                                        enc->width, enc->height, enc->pix_fmt, SWS_BICUBIC, nullptr, nullptr,
                                        nullptr),
                         "no scaler"));
      FScaled = NewFrame();
      FScaled->format = enc->pix_fmt;
      FScaled->width = enc->width;
      FScaled->height = enc->height;
      Check(av_frame_get_buffer(FScaled.get(), 0), "picture buffer");
    }
  }

  void SetUpAudio() {
    const AVStream* in = FInput->streams[FAudioIn];
    FAudioDecoder = OpenDecoder(in);
    const AVCodec* codec = FindEncoder(FPlan.AudioCodec);
    FAudioEncoder = NewEncoder(codec, FOutput.get());
    AVCodecContext* enc = FAudioEncoder.get();
    const int channels = FPlan.AudioChannels > 0 ? FPlan.AudioChannels : FAudioDecoder->ch_layout.nb_channels;
    av_channel_layout_default(&enc->ch_layout, channels);
    enc->sample_rate = FPlan.SampleRate > 0 ? FPlan.SampleRate : FAudioDecoder->sample_rate;
    enc->time_base = AVRational{1, enc->sample_rate};
    enc->sample_fmt = AV_SAMPLE_FMT_S16;
    if (codec->sample_fmts) {
      const AVSampleFormat* format = codec->sample_fmts;
      while (*format != AV_SAMPLE_FMT_NONE && *format != AV_SAMPLE_FMT_S16) ++format;
      if (*format == AV_SAMPLE_FMT_NONE) enc->sample_fmt = codec->sample_fmts[0];
    }
    if (FPlan.AudioBitrate > 0) enc->bit_rate = FPlan.AudioBitrate;
    Check(avcodec_open2(enc, codec, nullptr), "opening the audio encoder");
    FAudioOut = Need(avformat_new_stream(FOutput.get(), nullptr), "out of memory");
    Check(avcodec_parameters_from_context(FAudioOut->codecpar, enc), "audio stream parameters");
    FAudioOut->time_base = enc->time_base;

    SwrContext* resampler = nullptr;
    Check(swr_alloc_set_opts2(&resampler, &enc->ch_layout, enc->sample_fmt, enc->sample_rate,
                              &FAudioDecoder->ch_layout, FAudioDecoder->sample_fmt, FAudioDecoder->sample_rate, 0,
                              nullptr),
          "resampler options");
    FResampler.reset(resampler);
    Check(swr_init(FResampler.get()), "resampler");
    FFrameSize = enc->frame_size > 1 ? enc->frame_size : 1024;
    FFifo.reset(Need(av_audio_fifo_alloc(enc->sample_fmt, channels, FFrameSize * 2), "out of memory"));
    FChunk = NewFrame();
    FChunk->format = enc->sample_fmt;
    FChunk->nb_samples = FFrameSize;
    Check(av_channel_layout_copy(&FChunk->ch_layout, &enc->ch_layout), "channel layout");
    FChunk->sample_rate = enc->sample_rate;
    Check(av_frame_get_buffer(FChunk.get(), 0), "sample buffer");
    FConverted = NewFrame();
  }

  void Decode(AVCodecContext* decoder, const AVPacket* packet, bool video) {
    if (avcodec_send_packet(decoder, packet) < 0) return;  // a damaged packet is skipped
    while (avcodec_receive_frame(decoder, FDecoded.get()) >= 0) {
      if (video) VideoFrame(FDecoded.get());
      else AudioFrame(FDecoded.get());
      av_frame_unref(FDecoded.get());
    }
  }

  // Constant frame rate: duplicate or drop against the input time stamps.
  void VideoFrame(AVFrame* frame) {
    AVCodecContext* enc = FVideoEncoder.get();
    const AVStream* in = FInput->streams[FVideoIn];
    const int64_t start = in->start_time == AV_NOPTS_VALUE ? 0 : in->start_time;
    const int64_t pts = frame->best_effort_timestamp == AV_NOPTS_VALUE ? start : frame->best_effort_timestamp;
    const double position = (pts - start) * av_q2d(in->time_base) / av_q2d(enc->time_base);
    const double delta = position - double(FVideoNext);
    int copies = 1;
    if (delta < -1.1) copies = 0;
    else if (FVariableRate) {
      if (delta <= -0.6) copies = 0;
      else if (delta > 0.6) FVideoNext = std::lrint(position);
    } else if (delta > 1.1) copies = int(std::lrint(delta));
    if (copies == 0) return;
    AVFrame* picture = frame;
    if (FScaler) {
      Check(av_frame_make_writable(FScaled.get()), "picture buffer");
      sws_scale(FScaler.get(), frame->data, frame->linesize, 0, frame->height, FScaled->data, FScaled->linesize);
      picture = FScaled.get();
    }
    picture->pict_type = AV_PICTURE_TYPE_NONE;
    for (int i = 0; i < copies; ++i) {
      picture->pts = FVideoNext++;
      Encode(enc, FVideoOut, picture);
    }
  }

  void AudioFrame(const AVFrame* frame) {
    AVCodecContext* enc = FAudioEncoder.get();
    const int room = swr_get_out_samples(FResampler.get(), frame->nb_samples);
    if (room > FConvertedCapacity) {
      av_frame_unref(FConverted.get());
      FConverted->format = enc->sample_fmt;
      FConverted->nb_samples = room;
      Check(av_channel_layout_copy(&FConverted->ch_layout, &enc->ch_layout), "channel layout");
      Check(av_frame_get_buffer(FConverted.get(), 0), "sample buffer");
      FConvertedCapacity = room;
    }
    const int converted = Check(swr_convert(FResampler.get(), FConverted->data, room,
                                            const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples),
                                "resampling");
    Check(av_audio_fifo_write(FFifo.get(), reinterpret_cast<void**>(FConverted->data), converted), "sample queue");
    while (av_audio_fifo_size(FFifo.get()) >= FFrameSize) EncodeChunk(FFrameSize);
  }

  void EncodeChunk(int samples) {
    Check(av_frame_make_writable(FChunk.get()), "sample buffer");
    FChunk->nb_samples = samples;
    av_audio_fifo_read(FFifo.get(), reinterpret_cast<void**>(FChunk->data), samples);
    FChunk->pts = FAudioNext;
    FAudioNext += samples;
    Encode(FAudioEncoder.get(), FAudioOut, FChunk.get());
  }

  void FlushAudio() {
    const int room = swr_get_out_samples(FResampler.get(), 0);
    if (room > 0 && room <= FConvertedCapacity) {
      const int converted = swr_convert(FResampler.get(), FConverted->data, room, nullptr, 0);
      if (converted > 0) av_audio_fifo_write(FFifo.get(), reinterpret_cast<void**>(FConverted->data), converted);
    }
    while (av_audio_fifo_size(FFifo.get()) >= FFrameSize) EncodeChunk(FFrameSize);
    const int rest = av_audio_fifo_size(FFifo.get());
    const bool variable = FAudioEncoder->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
    if (rest > 0 && (variable || FAudioEncoder->frame_size <= 1)) EncodeChunk(rest);
    else if (rest > 0) {
      // A fixed-size encoder gets its last frame padded with silence.
      Check(av_frame_make_writable(FChunk.get()), "sample buffer");
      av_samples_set_silence(FChunk->data, 0, FFrameSize, FChunk->ch_layout.nb_channels,
                             static_cast<AVSampleFormat>(FChunk->format));
      FChunk->nb_samples = FFrameSize;
      av_audio_fifo_read(FFifo.get(), reinterpret_cast<void**>(FChunk->data), rest);
      FChunk->pts = FAudioNext;
      FAudioNext += FFrameSize;
      Encode(FAudioEncoder.get(), FAudioOut, FChunk.get());
    }
    Encode(FAudioEncoder.get(), FAudioOut, nullptr);
  }

  void Encode(AVCodecContext* encoder, AVStream* stream, const AVFrame* frame) {
    Check(avcodec_send_frame(encoder, frame), "encoding");
    for (;;) {
      const int received = avcodec_receive_packet(encoder, FPacket.get());
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
      Check(received, "encoding");
      av_packet_rescale_ts(FPacket.get(), encoder->time_base, stream->time_base);
      FPacket->stream_index = stream->index;
      Check(av_interleaved_write_frame(FOutput.get(), FPacket.get()), "writing a packet");
    }
  }

  const TPlan FPlan;
  TInputPtr FInput;
  TOutputPtr FOutput;
  int FVideoIn = -1, FAudioIn = -1;
  TCodecPtr FVideoDecoder, FAudioDecoder, FVideoEncoder, FAudioEncoder;
  AVStream* FVideoOut = nullptr;
  AVStream* FAudioOut = nullptr;
  bool FVariableRate = false;
  TSwsPtr FScaler;
  TFramePtr FScaled;
  int64_t FVideoNext = 0;
  TSwrPtr FResampler;
  TFifoPtr FFifo;
  TFramePtr FChunk, FConverted;
  int FConvertedCapacity = 0;
  int FFrameSize = 0;
  int64_t FAudioNext = 0;
  TFramePtr FDecoded = NewFrame();
  TPacketPtr FPacket{Need(av_packet_alloc(), "out of memory")};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PLAN INPUT OUTPUT\n", argv[0]);
    return 2;
  }
  try {
    av_log_set_level(AV_LOG_ERROR);
    TReference reference(ReadPlan(argv[1]), argv[2], argv[3]);
    reference.Run();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrova-bench-reference: %s\n", e.what());
    return 1;
  }
}
