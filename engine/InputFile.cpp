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
    Engine.FInputFormat = nullptr;
    Engine.FOutputFormat = nullptr;
    Engine.FVideoChannel = 0;
    Engine.FRateEmu = 0;
    Engine.FVideoCodecName.reset();
    Engine.FAudioCodecName.reset();
    Engine.FSubtitleCodecName.reset();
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
  if (engine.FFrameRate.num != 0 && engine.FFrameRate.den != 0)
    options.Set("framerate", Fmt("%d/%d", engine.FFrameRate.num, engine.FFrameRate.den));
  const int width = engine.FFrameWidth + engine.FPadLeft + engine.FPadRight;
  const int height = engine.FFrameHeight + engine.FPadTop + engine.FPadBottom;
  if (width > 0 && height > 0) options.Set("video_size", Fmt("%dx%d", width, height));
  if (engine.FFramePixFmt >= 0) {
    if (const char* name = av::av_get_pix_fmt_name(static_cast<AVPixelFormat>(engine.FFramePixFmt)))
      options.Set("pixel_format", name);
  }
  if (engine.FInputFormat) {
    options.Set("sample_rate", std::to_string(engine.FAudioSampleRate));
    options.Set("channels", std::to_string(engine.FAudioChannels));
    options.Set("channel", std::to_string(engine.FVideoChannel));
  }
  if (engine.FVideoStandard) options.Set("standard", engine.FVideoStandard.get());
  // Looping an input is the image sequence demuxer's own option now.
  if (engine.FLoopInput) options.Set("loop", "1");
}

// The pgmyuv switch names the codec of image sequences only: it stays set
// for the whole job, and any other input keeps its own video codec. A named
// video decoder wins over it. The demuxer has already guessed a codec from
// the file name, so its streams are told too. A program id leaves the
// other programs unread.
void NarrowOpenedInput(const TCustomFFmpeg& engine, AVFormatContext& input, AVCodecID videoId) {
  if (engine.FPgmYuvCompat && videoId == AV_CODEC_ID_NONE &&
      (std::strcmp(input.iformat->name, "image2") == 0 || std::strcmp(input.iformat->name, "image2pipe") == 0)) {
    input.video_codec_id = AV_CODEC_ID_PGMYUV;
    for (unsigned s = 0; s < input.nb_streams; ++s)
      if (input.streams[s]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        input.streams[s]->codecpar->codec_id = AV_CODEC_ID_PGMYUV;
  }
  if (engine.FProgramId != 0) {
    for (unsigned i = 0; i < input.nb_programs; ++i)
      if (input.programs[i]->id != engine.FProgramId) input.programs[i]->discard = AVDISCARD_ALL;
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
    engine.FState->FLastError = OpenErrorText(fileName, AVERROR_EXIT);
    return false;
  }
  if (found < 0 && engine.FVerbose >= 0) {
    engine.FState->FLastError = Fmt("%s: could not find codec parameters", fileName);
    return false;
  }
  if (input.nb_streams > static_cast<unsigned>(MAX_STREAMS)) {
    engine.FState->FLastError = Fmt("%s: too many streams (at most %d)", fileName, MAX_STREAMS);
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
  int64_t startTime = engine.FStartTime;
  if (input.start_time != AV_NOPTS_VALUE) startTime += input.start_time;
  if (engine.FStartTime != 0) {
    startTime = NextPictureTime(input, startTime);
    engine.FState->FCutBeforeStart = true;
    // A failed seek leaves the input at its start, which is still usable.
    guard.Allow(kOpenReadBudget);
    av::av_seek_frame(&input, -1, startTime, AVSEEK_FLAG_BACKWARD);
    engine.FStartTime = 0;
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
  const int index = engine.FState->FInputCount;
  engine.FFrameHeight = decoder.height;
  engine.FFrameWidth = decoder.width;
  const AVRational sampleAspect = InputSampleAspect(stream, decoder.sample_aspect_ratio);
  // A damaged file may state no picture size at all: its aspect stays
  // unknown, and a job that needs its pictures says the size is unknown.
  const bool sized = decoder.width > 0 && decoder.height > 0;
  engine.FFrameAspect = sized ? static_cast<float>(decoder.width * av_q2d(sampleAspect) / decoder.height) : 0.0f;
  if (sized && (engine.FFrameAspect == 0 || std::isnan(engine.FFrameAspect)))
    engine.SetAspectRatio(Fmt("%d:%d", decoder.width, decoder.height));
  // A turned picture (phones write portrait video as landscape with a
  // display matrix) is sized and shaped as the upright picture it shows.
  engine.FState->FInputQuarterTurns[index][s] = DisplayQuarterTurns(stream);
  if (engine.FState->FInputQuarterTurns[index][s] % 2) {
    std::swap(engine.FFrameWidth, engine.FFrameHeight);
    if (engine.FFrameAspect > 0) engine.FFrameAspect = 1.0f / engine.FFrameAspect;
  }
  if (decoder.pix_fmt == AV_PIX_FMT_NONE && IsRealMediaVariableRate(fileName))
    decoder.pix_fmt = static_cast<AVPixelFormat>(0);
  engine.FFramePixFmt = decoder.pix_fmt;
  // Decoders of this generation handle the picture edges themselves (no
  // emulated-edge flag for low resolution), and no encoder takes a motion
  // estimation threshold any more, so neither the edge flag nor the
  // motion-vector debug output is asked for here.
  engine.FFrameRate = stream.r_frame_rate;
  engine.FState->FInputRateEmu[index][s] = engine.FRateEmu;
  if (engine.FVideoDisable)
    stream.discard = AVDISCARD_ALL;
  else if (engine.FVideoDiscard)
    stream.discard = static_cast<AVDiscard>(engine.FVideoDiscard);
}

// Makes each stream's decoder context from its parameters, with the
// options given for its kind, and takes the values its kind gives; false
// with the reason in FState->FLastError.
bool MakeDecoders(TCustomFFmpeg& engine, AVFormatContext& input, const std::string& fileName,
                  std::array<TCodecContextPtr, MAX_STREAMS>& decoders) {
  const bool filmVideo = HasFilmVideo(input);
  const int index = engine.FState->FInputCount;
  for (unsigned s = 0; s < input.nb_streams; ++s) {
    AVStream* stream = input.streams[s];
    const AVMediaType type = stream->codecpar->codec_type;
    if (type < AVMEDIA_TYPE_UNKNOWN || type > AVMEDIA_TYPE_ATTACHMENT) throw FFMpegException("invalid codec_type");

    decoders[s].reset(av::avcodec_alloc_context3(av::avcodec_find_decoder(stream->codecpar->codec_id)));
    if (!decoders[s] || av::avcodec_parameters_to_context(decoders[s].get(), stream->codecpar) < 0) {
      engine.FState->FLastError = OpenErrorText(fileName, AVERROR(ENOMEM));
      return false;
    }
    AVCodecContext* decoder = decoders[s].get();
    decoder->pkt_timebase = stream->time_base;
    // A frame-threaded decoder decodes on threads of its own while the
    // worker only hands it packets, then scales and encodes: one frame more
    // in flight keeps every processor busy meanwhile (the library's own
    // automatic count does the same).
    const bool frameThreads =
        engine.FThreadCount > 1 && decoder->codec && (decoder->codec->capabilities & AV_CODEC_CAP_FRAME_THREADS);
    decoder->thread_count = frameThreads ? engine.FThreadCount + 1 : engine.FThreadCount;
    engine.FState->FInputRateEmu[index][s] = 0;
    engine.FState->FInputQuarterTurns[index][s] = 0;

    switch (type) {
      case AVMEDIA_TYPE_VIDEO:
        engine.CopyOptions(decoder, engine.FCodecOptions[AVMEDIA_TYPE_VIDEO].get(),
                           AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
        if (filmVideo && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) break;
        TakeVideoStream(engine, *stream, *decoder, s, fileName);
        break;
      case AVMEDIA_TYPE_AUDIO:
        engine.CopyOptions(decoder, engine.FCodecOptions[AVMEDIA_TYPE_AUDIO].get(),
                           AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
        engine.FAudioChannels = decoder->ch_layout.nb_channels;
        engine.FAudioSampleRate = decoder->sample_rate;
        if (engine.FAudioDisable) stream->discard = AVDISCARD_ALL;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        if (engine.FSubtitleDisable) stream->discard = AVDISCARD_ALL;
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
  if (!FindCodecId(FVideoCodecName.get(), AVMEDIA_TYPE_VIDEO, false, videoId) ||
      !FindCodecId(FAudioCodecName.get(), AVMEDIA_TYPE_AUDIO, false, audioId) ||
      !FindCodecId(FSubtitleCodecName.get(), AVMEDIA_TYPE_SUBTITLE, false, subtitleId))
    return false;

  TOpenOptions options;
  SetFormatParameters(*this, options);
  CopyOptions(pending.get(), FFormatOptions.get(), AV_OPT_FLAG_DECODING_PARAM);
  // No open reads without limit, and a stop ends it at once.
  TReadGuard::CapAnalysis(pending.get());
  TReadGuard& guard = FState->FInputGuards[FState->FInputCount];
  guard.SetStopSources(&FState->FStopRequested, FExternalStop);
  guard.Install(pending.get(), true);
  guard.Allow(kOpenReadBudget);
  pending->video_codec_id = videoId;
  pending->audio_codec_id = audioId;
  pending->subtitle_codec_id = subtitleId;

  // The library frees the context itself when the open fails.
  AVFormatContext* opening = pending.release();
  const int opened = av::avformat_open_input(&opening, fileName.c_str(), FInputFormat, &options.Items);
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
  FState->FInputTimeOffsets[index] = FCopyTs ? FInputTsOffset : FInputTsOffset - startTime;
  if (FVerbose >= 0) av::av_dump_format(input.get(), index, fileName.c_str(), 0);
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
  const AVInputFormat* inputFormat = std::exchange(FInputFormat, nullptr);
  const AVOutputFormat* outputFormat = FOutputFormat;
  const int32_t videoChannel = FVideoChannel, rateEmu = FRateEmu;
  TAvString videoCodec = std::move(FVideoCodecName), audioCodec = std::move(FAudioCodecName),
            subtitleCodec = std::move(FSubtitleCodecName);
  const int32_t width = FFrameWidth, height = FFrameHeight, pixFmt = FFramePixFmt;
  const float aspect = FFrameAspect;
  const AVRational rate = FFrameRate;
  const int32_t channels = FAudioChannels, sampleRate = FAudioSampleRate, total = FState->FTotalDuration;
  const bool opened = AddInputFile(fileName);
  FInputFormat = inputFormat;
  FOutputFormat = outputFormat;
  FVideoChannel = videoChannel;
  FRateEmu = rateEmu;
  FVideoCodecName = std::move(videoCodec);
  FAudioCodecName = std::move(audioCodec);
  FSubtitleCodecName = std::move(subtitleCodec);
  FFrameWidth = width;
  FFrameHeight = height;
  FFramePixFmt = pixFmt;
  FFrameAspect = aspect;
  FFrameRate = rate;
  FAudioChannels = channels;
  FAudioSampleRate = sampleRate;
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
