// Opening an input: the options given before it configure the open, its
// streams then give the values later options and outputs default to, and
// each stream gets the decoder context the transcode will open.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include "EngineState.h"
#include "FFmpeg.h"
#include "PictureRoutines.h"

namespace {

// The open call's options; whatever the demuxer does not take stays here
// and is freed with it.
struct TOpenOptions {
  AVDictionary* Items = nullptr;
  TOpenOptions() = default;
  TOpenOptions(const TOpenOptions&) = delete;
  TOpenOptions& operator=(const TOpenOptions&) = delete;
  ~TOpenOptions() {
    if (Items) av::av_dict_free(&Items);
  }
  void Set(const char* key, const std::string& value) { av::av_dict_set(&Items, key, value.c_str(), 0); }
};

// The options a job gives one input are consumed by its opening, whether
// that succeeds or not, so that they do not leak into the next input.
struct TPerInputReset {
  TCustomFFmpeg& Engine;
  ~TPerInputReset() {
    Opt(Engine).FInputFormat = nullptr;
    Opt(Engine).FOutputFormat = nullptr;
    Opt(Engine).FVideoChannel = 0;
    Opt(Engine).FRateEmu = 0;
    Opt(Engine).FVideoCodecName.reset();
    Opt(Engine).FAudioCodecName.reset();
    Opt(Engine).FSubtitleCodecName.reset();
  }
};

std::string NothingFoundText(const std::string& fileName) {
  return Fmt("%s: no audio or video found in its first %d MB (the file is damaged or no media file)", fileName,
             static_cast<int>(kOpenReadBudget >> 20));
}

bool IsRealMediaVariableRate(const std::string& fileName) {
  const size_t dot = fileName.rfind('.');
  const size_t slash = fileName.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string extension = fileName.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension.starts_with(".rmvb");
}

// Format parameters: the demuxers that read raw or captured data take them
// as options; the others leave them unused. The picture values are passed
// when set. The sound values and the capture channel always have a value,
// so they go only to a format asked for by name (raw samples and capture
// devices are): a probed file keeps its demuxer's own defaults, which some
// raw formats need (GSM is 8000 Hz).
void SetFormatParameters(const TCustomFFmpeg& engine, TOpenOptions& options) {
  if (Opt(engine).FFrameRate.num != 0 && Opt(engine).FFrameRate.den != 0)
    options.Set("framerate", Fmt("%d/%d", Opt(engine).FFrameRate.num, Opt(engine).FFrameRate.den));
  const int width = Opt(engine).FFrameWidth + Opt(engine).FPadLeft + Opt(engine).FPadRight;
  const int height = Opt(engine).FFrameHeight + Opt(engine).FPadTop + Opt(engine).FPadBottom;
  if (width > 0 && height > 0) options.Set("video_size", Fmt("%dx%d", width, height));
  if (Opt(engine).FFramePixFmt >= 0) {
    if (const char* name = av::av_get_pix_fmt_name(static_cast<AVPixelFormat>(Opt(engine).FFramePixFmt)))
      options.Set("pixel_format", name);
  }
  if (Opt(engine).FInputFormat) {
    options.Set("sample_rate", std::to_string(Opt(engine).FAudioSampleRate));
    options.Set("channels", std::to_string(Opt(engine).FAudioChannels));
    options.Set("channel", std::to_string(Opt(engine).FVideoChannel));
  }
  if (Opt(engine).FVideoStandard) options.Set("standard", Opt(engine).FVideoStandard.get());
  // Looping an input is the image sequence demuxer's own option now.
  if (Opt(engine).FLoopInput) options.Set("loop", "1");
}

// The pgmyuv switch names the codec of image sequences only: it stays set
// for the whole job, and any other input keeps its own video codec. A named
// video decoder wins over it. The demuxer has already guessed a codec from
// the file name, so its streams are told too. A program id leaves the
// other programs unread.
void NarrowOpenedInput(const TCustomFFmpeg& engine, AVFormatContext& input, AVCodecID videoId) {
  if (Opt(engine).FPgmYuvCompat && videoId == AV_CODEC_ID_NONE &&
      (std::strcmp(input.iformat->name, "image2") == 0 || std::strcmp(input.iformat->name, "image2pipe") == 0)) {
    input.video_codec_id = AV_CODEC_ID_PGMYUV;
    for (unsigned s = 0; s < input.nb_streams; ++s)
      if (input.streams[s]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        input.streams[s]->codecpar->codec_id = AV_CODEC_ID_PGMYUV;
  }
  if (Opt(engine).FProgramId != 0) {
    for (unsigned i = 0; i < input.nb_programs; ++i)
      if (input.programs[i]->id != Opt(engine).FProgramId) input.programs[i]->discard = AVDISCARD_ALL;
  }
}

// Reads the streams' parameters; false with the reason in FState->FLastError.
bool ReadStreamInfo(TCustomFFmpeg& engine, AVFormatContext& input, const TReadGuard& guard,
                    const std::string& fileName) {
  int found;
  {
    TLock lock(CodecLock());
    found = av::avformat_find_stream_info(&input, nullptr);
  }
  if (guard.StopAsked()) {
    State(engine).FLastError = OpenErrorText(fileName, AVERROR_EXIT);
    return false;
  }
  if (found < 0 && Opt(engine).FVerbose >= 0) {
    State(engine).FLastError = Fmt("%s: could not find codec parameters", fileName);
    return false;
  }
  if (input.nb_streams > static_cast<unsigned>(MAX_STREAMS)) {
    State(engine).FLastError = Fmt("%s: too many streams (at most %d)", fileName, MAX_STREAMS);
    return false;
  }
  return true;
}

// A start between two pictures of the film moves on to the next picture, so
// that the cut begins with a picture and the sound is cut at its time.
int64_t NextPictureTime(const AVFormatContext& input, int64_t time) {
  for (unsigned s = 0; s < input.nb_streams; ++s) {
    const AVStream* stream = input.streams[s];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
      continue;
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0 || stream->start_time == AV_NOPTS_VALUE) return time;
    const int64_t first = av::av_rescale_q(stream->start_time, stream->time_base, AV_TIME_BASE_Q);
    if (time <= first) return time;
    // Pictures k at first + k / rate; the first at or after the time (a
    // microsecond of rounding is no picture of its own).
    // Rounded down: the picture at or before the time is k - 1.
    const int64_t k = (time - first - 1) * rate.num / (int64_t{rate.den} * MicrosecondsPerSecond) + 1;
    const int64_t at = first + av::av_rescale(k, int64_t{rate.den} * MicrosecondsPerSecond, rate.num);
    const int64_t before = first + av::av_rescale(k - 1, int64_t{rate.den} * MicrosecondsPerSecond, rate.num);
    return std::abs(before - time) <= 1 ? before : at;
  }
  return time;
}

// Seeks to the start position asked for (used once) and gives the input's
// start time on its own clock.
int64_t SeekToStartPosition(TCustomFFmpeg& engine, AVFormatContext& input, TReadGuard& guard) {
  int64_t startTime = Opt(engine).FStartTime;
  if (input.start_time != AV_NOPTS_VALUE) startTime += input.start_time;
  if (Opt(engine).FStartTime != 0) {
    startTime = NextPictureTime(input, startTime);
    State(engine).FCutBeforeStart = true;
    // A failed seek leaves the input at its start, which is still usable.
    guard.Allow(kOpenReadBudget);
    av::av_seek_frame(&input, -1, startTime, AVSEEK_FLAG_BACKWARD);
    Opt(engine).FStartTime = 0;
  }
  return startTime;
}

// A picture attached as cover art (MP4 "covr", a Matroska cover) is no
// film: where the file has other video, it gives none of the picture values
// later rules take (it used to give its size to the output).
bool HasFilmVideo(const AVFormatContext& input) {
  for (unsigned s = 0; s < input.nb_streams; ++s)
    if (input.streams[s]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(input.streams[s]->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return true;
  return false;
}

// The picture values a video stream gives the options and outputs that
// follow: size, shape (upright for a turned picture), format and rate.
void TakeVideoStream(TCustomFFmpeg& engine, AVStream& stream, AVCodecContext& decoder, unsigned s,
                     const std::string& fileName) {
  const int index = State(engine).FInputCount;
  Opt(engine).FFrameHeight = decoder.height;
  Opt(engine).FFrameWidth = decoder.width;
  const AVRational sampleAspect = InputSampleAspect(stream, decoder.sample_aspect_ratio);
  // A damaged file may state no picture size at all: its aspect stays
  // unknown, and a job that needs its pictures says the size is unknown.
  const bool sized = decoder.width > 0 && decoder.height > 0;
  Opt(engine).FFrameAspect = sized ? static_cast<float>(decoder.width * av_q2d(sampleAspect) / decoder.height) : 0.0f;
  if (sized && (Opt(engine).FFrameAspect == 0 || std::isnan(Opt(engine).FFrameAspect)))
    engine.SetAspectRatio(Fmt("%d:%d", decoder.width, decoder.height));
  // A turned picture (phones write portrait video as landscape with a
  // display matrix) is sized and shaped as the upright picture it shows.
  State(engine).FInputQuarterTurns[index][s] = DisplayQuarterTurns(stream);
  if (State(engine).FInputQuarterTurns[index][s] % 2) {
    std::swap(Opt(engine).FFrameWidth, Opt(engine).FFrameHeight);
    if (Opt(engine).FFrameAspect > 0) Opt(engine).FFrameAspect = 1.0f / Opt(engine).FFrameAspect;
  }
  if (decoder.pix_fmt == AV_PIX_FMT_NONE && IsRealMediaVariableRate(fileName))
    decoder.pix_fmt = static_cast<AVPixelFormat>(0);
  Opt(engine).FFramePixFmt = decoder.pix_fmt;
  // Decoders of this generation handle the picture edges themselves (no
  // emulated-edge flag for low resolution), and no encoder takes a motion
  // estimation threshold any more, so neither the edge flag nor the
  // motion-vector debug output is asked for here.
  Opt(engine).FFrameRate = stream.r_frame_rate;
  State(engine).FInputRateEmu[index][s] = Opt(engine).FRateEmu;
  if (Opt(engine).FVideoDisable)
    stream.discard = AVDISCARD_ALL;
  else if (Opt(engine).FVideoDiscard)
    stream.discard = static_cast<AVDiscard>(Opt(engine).FVideoDiscard);
}

// Makes each stream's decoder context from its parameters, with the
// options given for its kind, and takes the values its kind gives; false
// with the reason in FState->FLastError.
bool MakeDecoders(TCustomFFmpeg& engine, AVFormatContext& input, const std::string& fileName,
                  std::array<TCodecContextPtr, MAX_STREAMS>& decoders) {
  const bool filmVideo = HasFilmVideo(input);
  const int index = State(engine).FInputCount;
  for (unsigned s = 0; s < input.nb_streams; ++s) {
    AVStream* stream = input.streams[s];
    const AVMediaType type = stream->codecpar->codec_type;
    if (type < AVMEDIA_TYPE_UNKNOWN || type > AVMEDIA_TYPE_ATTACHMENT) throw FFMpegException("invalid codec_type");

    decoders[s].reset(av::avcodec_alloc_context3(av::avcodec_find_decoder(stream->codecpar->codec_id)));
    if (!decoders[s] || av::avcodec_parameters_to_context(decoders[s].get(), stream->codecpar) < 0) {
      State(engine).FLastError = OpenErrorText(fileName, AVERROR(ENOMEM));
      return false;
    }
    AVCodecContext* decoder = decoders[s].get();
    decoder->pkt_timebase = stream->time_base;
    // A frame-threaded decoder decodes on threads of its own while the
    // worker only hands it packets, then scales and encodes: one frame more
    // in flight keeps every processor busy meanwhile (the library's own
    // automatic count does the same).
    const bool frameThreads =
        Opt(engine).FThreadCount > 1 && decoder->codec && (decoder->codec->capabilities & AV_CODEC_CAP_FRAME_THREADS);
    decoder->thread_count = frameThreads ? Opt(engine).FThreadCount + 1 : Opt(engine).FThreadCount;
    State(engine).FInputRateEmu[index][s] = 0;
    State(engine).FInputQuarterTurns[index][s] = 0;

    switch (type) {
      case AVMEDIA_TYPE_VIDEO:
        engine.CopyOptions(decoder, Opt(engine).FCodecOptions[AVMEDIA_TYPE_VIDEO].get(),
                           AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
        if (filmVideo && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) break;
        TakeVideoStream(engine, *stream, *decoder, s, fileName);
        break;
      case AVMEDIA_TYPE_AUDIO:
        engine.CopyOptions(decoder, Opt(engine).FCodecOptions[AVMEDIA_TYPE_AUDIO].get(),
                           AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
        Opt(engine).FAudioChannels = decoder->ch_layout.nb_channels;
        Opt(engine).FAudioSampleRate = decoder->sample_rate;
        if (Opt(engine).FAudioDisable) stream->discard = AVDISCARD_ALL;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        if (Opt(engine).FSubtitleDisable) stream->discard = AVDISCARD_ALL;
        break;
      default: break;
    }
  }
  return true;
}

}  // namespace

bool TCustomFFmpeg::AddInputFile(const std::string& fileName) {
  const TPerInputReset reset{*this};
  if (FState->FInputCount >= MAX_FILES) {
    FState->FLastError = Fmt("%s: too many input files (at most %d)", fileName, MAX_FILES);
    return false;
  }

  TFormatContextPtr pending(av::avformat_alloc_context());
  if (!pending) {
    FState->FLastError = OpenErrorText(fileName, AVERROR(ENOMEM));
    return false;
  }

  // Forced decoders: the library applies them to every packet read.
  AVCodecID videoId, audioId, subtitleId;
  if (!FindCodecId(Opt(*this).FVideoCodecName.get(), AVMEDIA_TYPE_VIDEO, false, videoId) ||
      !FindCodecId(Opt(*this).FAudioCodecName.get(), AVMEDIA_TYPE_AUDIO, false, audioId) ||
      !FindCodecId(Opt(*this).FSubtitleCodecName.get(), AVMEDIA_TYPE_SUBTITLE, false, subtitleId))
    return false;

  TOpenOptions options;
  SetFormatParameters(*this, options);
  CopyOptions(pending.get(), Opt(*this).FFormatOptions.get(), AV_OPT_FLAG_DECODING_PARAM);
  // No open reads without limit, and a stop ends it at once.
  TReadGuard::CapAnalysis(pending.get());
  TReadGuard& guard = FState->FInputGuards[FState->FInputCount];
  guard.SetStopSources(&FState->FStopRequested, Opt(*this).FExternalStop);
  guard.Install(pending.get(), true);
  guard.Allow(kOpenReadBudget);
  pending->video_codec_id = videoId;
  pending->audio_codec_id = audioId;
  pending->subtitle_codec_id = subtitleId;

  // The library frees the context itself when the open fails.
  AVFormatContext* opening = pending.release();
  const int opened = av::avformat_open_input(&opening, fileName.c_str(), Opt(*this).FInputFormat, &options.Items);
  if (opened < 0) {
    FState->FLastError = guard.BudgetHit() ? NothingFoundText(fileName) : OpenErrorText(fileName, opened);
    return false;
  }
  TInputContextPtr input(opening);
  NarrowOpenedInput(*this, *input, videoId);
  if (!ReadStreamInfo(*this, *input, guard, fileName)) return false;
  const int64_t startTime = SeekToStartPosition(*this, *input, guard);
  std::array<TCodecContextPtr, MAX_STREAMS> decoders;
  if (!MakeDecoders(*this, *input, fileName, decoders)) return false;

  if (input->duration != AV_NOPTS_VALUE) {
    // What lies after the start is what will be converted.
    const int64_t skipped = startTime - (input->start_time != AV_NOPTS_VALUE ? input->start_time : 0);
    const int64_t milliseconds = std::clamp<int64_t>((input->duration - skipped) / 1000, 0, INT32_MAX);
    if (milliseconds > FState->FTotalDuration) FState->FTotalDuration = static_cast<int32_t>(milliseconds);
  }

  const int index = FState->FInputCount;
  FState->FInputTimeOffsets[index] =
      Opt(*this).FCopyTs ? Opt(*this).FInputTsOffset : Opt(*this).FInputTsOffset - startTime;
  if (Opt(*this).FVerbose >= 0) av::av_dump_format(input.get(), index, fileName.c_str(), 0);
  FState->FInputFiles[index] = std::move(input);
  std::move(decoders.begin(), decoders.end(), FState->FInputCodecs[index].begin());
  ++FState->FInputCount;
  return true;
}

bool TCustomFFmpeg::AddSubtitleFile(const std::string& entry) {
  const size_t tab = entry.find('\t');
  const std::string fileName = entry.substr(0, tab);
  const std::string rest = tab == std::string::npos ? std::string() : entry.substr(tab + 1);
  const std::string language = rest.substr(0, rest.find('\t'));
  const bool forced = rest.ends_with("\tforced");
  // The film's own input set the picture and sound values and the options
  // given for the output are pending: a subtitle file changes none of them.
  const AVInputFormat* inputFormat = std::exchange(Opt(*this).FInputFormat, nullptr);
  const AVOutputFormat* outputFormat = Opt(*this).FOutputFormat;
  const int32_t videoChannel = Opt(*this).FVideoChannel, rateEmu = Opt(*this).FRateEmu;
  TAvString videoCodec = std::move(Opt(*this).FVideoCodecName), audioCodec = std::move(Opt(*this).FAudioCodecName),
            subtitleCodec = std::move(Opt(*this).FSubtitleCodecName);
  const int32_t width = Opt(*this).FFrameWidth, height = Opt(*this).FFrameHeight, pixFmt = Opt(*this).FFramePixFmt;
  const float aspect = Opt(*this).FFrameAspect;
  const AVRational rate = Opt(*this).FFrameRate;
  const int32_t channels = Opt(*this).FAudioChannels, sampleRate = Opt(*this).FAudioSampleRate,
                total = FState->FTotalDuration;
  const bool opened = AddInputFile(fileName);
  Opt(*this).FInputFormat = inputFormat;
  Opt(*this).FOutputFormat = outputFormat;
  Opt(*this).FVideoChannel = videoChannel;
  Opt(*this).FRateEmu = rateEmu;
  Opt(*this).FVideoCodecName = std::move(videoCodec);
  Opt(*this).FAudioCodecName = std::move(audioCodec);
  Opt(*this).FSubtitleCodecName = std::move(subtitleCodec);
  Opt(*this).FFrameWidth = width;
  Opt(*this).FFrameHeight = height;
  Opt(*this).FFramePixFmt = pixFmt;
  Opt(*this).FFrameAspect = aspect;
  Opt(*this).FFrameRate = rate;
  Opt(*this).FAudioChannels = channels;
  Opt(*this).FAudioSampleRate = sampleRate;
  FState->FTotalDuration = total;
  if (!opened) {
    WarnFmt("The subtitle file '%s' is left out: %s", fileName, FState->FLastError);
    FState->FSubtitleFileInputs.push_back(-1);
    return false;
  }
  const int file = FState->FInputCount - 1;
  AVFormatContext* input = FState->FInputFiles[file].get();
  for (unsigned s = 0; s < input->nb_streams; ++s) {
    AVStream* stream = input->streams[s];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) {
      stream->discard = AVDISCARD_ALL;
      continue;
    }
    // What the file's name says about its tracks, where they say nothing.
    if (!language.empty() && !av::av_dict_get(stream->metadata, "language", nullptr, 0))
      av::av_dict_set(&stream->metadata, "language", language.c_str(), 0);
    if (forced) stream->disposition |= AV_DISPOSITION_FORCED;
  }
  // Its times count from the film's first picture: the same shift as the
  // film's own input (a start position included), less its own start.
  const AVFormatContext* film = FState->FInputFiles[0].get();
  const int64_t filmStart = film && film->start_time != AV_NOPTS_VALUE ? film->start_time : 0;
  const int64_t ownStart = input->start_time != AV_NOPTS_VALUE ? input->start_time : 0;
  FState->FInputTimeOffsets[file] = FState->FInputTimeOffsets[0] + filmStart - ownStart;
  FState->FSideInputs[file] = true;
  FState->FSubtitleFileInputs.push_back(file);
  return true;
}
