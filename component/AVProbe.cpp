// The media probe: a file's container and video streams, without decoding.
#include "AVProbe.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "FFmpeg.h"
#include "FFmpegLibraries.h"
#include "MetadataTags.h"
#include "PictureRoutines.h"

namespace {

// Looks the key up with no earlier entry and no flags, so the first matching entry is taken and
// the key is matched regardless of case; an entry without a value reads as absent.
const char* Tag(const AVDictionary* metadata, const char* key) {
  const AVDictionaryEntry* entry = av::av_dict_get(metadata, key, nullptr, 0);
  return entry && entry->value ? entry->value : nullptr;
}

// Copies a tag into a fixed array, cut so that a NUL always ends it.
template <size_t N>
void CopyTag(char (&target)[N], const char* value) {
  // A missing tag leaves the array as it was, so a freshly reset info keeps its empty text.
  if (!value) return;
  // Longer text is cut to leave room for the NUL: with N = 8, "Hello world" (11 characters) copies
  // 7 characters and ends at target[7].
  const size_t length = std::min(std::strlen(value), N - 1);
  std::memcpy(target, value, length);
  target[length] = '\0';
}

// Number tags are numbers at the start of the text ("2008-05-01", "3/12");
// a missing tag reads as 0.
void CopyTag(int32_t& target, const char* value) {
  // strtol stops at the first non-digit, so "2008-05-01" gives 2008 and "3/12" gives 3; text
  // without leading digits also gives 0, and a missing tag overwrites any -1 default with 0.
  target = value ? static_cast<int32_t>(std::strtol(value, nullptr, 10)) : 0;
}

}  // namespace

// A null context gives an empty list; otherwise there is one entry per stream, in index order,
// whatever its kind.
std::vector<TTrackInfo> DescribeTracks(const AVFormatContext* file, int fileNumber) {
  std::vector<TTrackInfo> tracks;
  for (unsigned s = 0; file && s < file->nb_streams; ++s) {
    const AVStream* stream = file->streams[s];
    const AVCodecParameters* par = stream->codecpar;
    TTrackInfo track;
    track.File = fileNumber;
    track.Stream = static_cast<int>(s);
    switch (par->codec_type) {
      case AVMEDIA_TYPE_VIDEO: track.Kind = TTrackInfo::tkVideo; break;
      case AVMEDIA_TYPE_AUDIO: track.Kind = TTrackInfo::tkAudio; break;
      case AVMEDIA_TYPE_SUBTITLE: track.Kind = TTrackInfo::tkSubtitle; break;
      case AVMEDIA_TYPE_ATTACHMENT: track.Kind = TTrackInfo::tkAttachment; break;
      default: track.Kind = TTrackInfo::tkData; break;
    }
    track.Codec = av::avcodec_get_name(par->codec_id);
    // "und" (undetermined) is treated like no tag, so Language stays empty.
    if (const char* language = Tag(stream->metadata, "language"); language && std::strcmp(language, "und") != 0)
      track.Language = language;
    if (const char* title = Tag(stream->metadata, "title")) track.Title = title;
    if (const char* name = Tag(stream->metadata, "filename")) track.FileName = name;
    // Only audio tracks carry a channel count; every other kind keeps 0.
    track.Channels = par->codec_type == AVMEDIA_TYPE_AUDIO ? par->ch_layout.nb_channels : 0;
    track.Default = stream->disposition & AV_DISPOSITION_DEFAULT;
    track.Forced = stream->disposition & AV_DISPOSITION_FORCED;
    track.CoverArt = stream->disposition & AV_DISPOSITION_ATTACHED_PIC;
    const AVCodecDescriptor* descriptor = av::avcodec_descriptor_get(par->codec_id);
    // Without a descriptor for the codec id, the track is not counted as picture subtitles.
    track.Picture = descriptor && (descriptor->props & AV_CODEC_PROP_BITMAP_SUB);
    tracks.push_back(std::move(track));
  }
  return tracks;
}

const char* TrackKindName(TTrackInfo::TKind kind) {
  switch (kind) {
    case TTrackInfo::tkVideo: return "video";
    case TTrackInfo::tkAudio: return "audio";
    case TTrackInfo::tkSubtitle: return "subtitle";
    case TTrackInfo::tkAttachment: return "attachment";
    case TTrackInfo::tkData: return "data";
  }
  // Reached only by a value outside the enumerators, which is then named like data.
  return "data";
}

// Uses the default file number 0, so every track is marked as the input's; with no file open the
// list is empty.
std::vector<TTrackInfo> TAVProbe::Tracks() const { return DescribeTracks(FFormatContext.get()); }

int TAVProbe::ChapterCount() const { return FFormatContext ? static_cast<int>(FFormatContext->nb_chapters) : 0; }

std::string MissingLibraryMessage() {
  // Only the first missing library is named; later ones are not checked once one is missing.
  if (!AVCodecLoaded()) return "LibAVCodec not loaded.";
  if (!AVFormatLoaded()) return "LibAVFormat not loaded.";
  if (!AVUtilLoaded()) return "LibAVUtil not loaded.";
  if (!SwScaleLoaded()) return "LibSwScale not loaded.";
  return std::string();
}

bool TAVProbe::LoadFile(const std::string& fileName, const std::string& formatName) {
  // This throws before Close, so the file that was open stays open when a library is missing.
  if (const std::string missing = MissingLibraryMessage(); !missing.empty()) throw FFMpegException(missing);

  // Closed before any check can fail, so a failed load always ends with no file open and every
  // count at -1.
  Close();
  const AVInputFormat* format = nullptr;
  if (!formatName.empty()) {
    format = av::av_find_input_format(formatName.c_str());
    if (!format) {
      FLastError = Fmt("Unknown input format: %s", formatName);
      return false;
    }
  }

  // The context is allocated separately so that the analysis cap and the read guard are on it
  // before the open reads a byte.
  AVFormatContext* opened = av::avformat_alloc_context();
  if (!opened) {
    FLastError = OpenErrorText(fileName, AVERROR(ENOMEM));
    return false;
  }
  // A damaged or hostile file is read within bounds, and Stop ends the open.
  FStopRequested = false;
  TReadGuard::CapAnalysis(opened);
  FGuard.SetStopSources(&FStopRequested, nullptr);
  FGuard.Install(opened, true);
  FGuard.Allow(kOpenReadBudget);
  const int code = av::avformat_open_input(&opened, fileName.c_str(), format, nullptr);
  if (code < 0) {
    // The library frees the context of a failed open.
    FLastError = FGuard.BudgetHit()
                     ? Fmt("%s: no audio or video found in its first %d MB (the file is damaged or no media file)",
                           fileName, static_cast<int>(kOpenReadBudget >> 20))
                     : OpenErrorText(fileName, code);
    Close();
    return false;
  }
  // Ownership passes to the probe only after a successful open; before this a failure leaves
  // nothing to free.
  FFormatContext.reset(opened);

  int found;
  {
    // Reading stream parameters opens decoders; the lock makes that safe
    // while tasks run.
    TLock lock(CodecLock());
    found = av::avformat_find_stream_info(opened, nullptr);
  }
  // The stop is checked before the result, so an interrupted read reports as stopped, not as
  // missing codec parameters.
  if (FGuard.StopAsked()) {
    FLastError = OpenErrorText(fileName, AVERROR_EXIT);
    Close();
    return false;
  }
  if (found < 0) {
    FLastError = Fmt("%s: could not find codec parameters", fileName);
    Close();
    return false;
  }
  // Counted only after the stream information is read, so the counts describe the fully probed
  // file.
  CountStreams();
  // Holds the forced format name; it stays empty when the format was detected.
  FFormatName = formatName;
  return true;
}

void TAVProbe::Close() {
  FFormatName.clear();
  FFormatContext.reset();
  CountStreams();
}

void TAVProbe::CountStreams() {
  // All -1 means no file is open; with a file, counts start at 0 while a first index stays -1 when
  // no stream has that kind.
  FStreamCount = FProgramCount = -1;
  FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = -1;
  FFirstAudioStream = FFirstVideoStream = FFirstSubtitleStream = -1;
  const AVFormatContext* context = FFormatContext.get();
  if (!context) return;
  FStreamCount = static_cast<int>(context->nb_streams);
  FProgramCount = static_cast<int>(context->nb_programs);
  FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = 0;
  // Example: streams video, audio, audio give video count 1 with first 0, and audio count 2 with
  // first 1; data and attachment streams count only in FStreamCount.
  for (int i = 0; i < FStreamCount; ++i) {
    auto count = [i](int& counter, int& first) {
      ++counter;
      if (first == -1) first = i;
    };
    switch (context->streams[i]->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO: count(FVideoStreamCount, FFirstVideoStream); break;
      case AVMEDIA_TYPE_AUDIO: count(FAudioStreamCount, FFirstAudioStream); break;
      case AVMEDIA_TYPE_SUBTITLE: count(FSubtitleStreamCount, FFirstSubtitleStream); break;
      default: break;
    }
  }
}

void TAVProbe::GetFileInfo(TFileInfo& info) const {
  // Reset first, so with no file open the caller gets the struct's absent values.
  info = TFileInfo{};
  const AVFormatContext* context = FFormatContext.get();
  if (!context) {
    av::av_log(nullptr, AV_LOG_INFO, "file not loaded.\n");
    return;
  }
  info.StartTime = context->start_time;
  info.Duration = context->duration;
  // Clamped so that a rate over the 32-bit range saturates instead of wrapping.
  info.BitRate = static_cast<int32_t>(std::min<int64_t>(context->bit_rate, INT32_MAX));
  // The recording date is a tag now; files without one have none (0).
  info.Timestamp = 0;
  int64_t created = 0;
  // The date is parsed to microseconds and cut to whole seconds; a tag that does not parse leaves
  // 0.
  if (const char* value = Tag(context->metadata, CreationTimeKey); value && av::av_parse_time(&created, value, 0) >= 0)
    info.Timestamp = created / MicrosecondsPerSecond;
  const AVDictionary* tags = context->metadata;
  // Each tag under its preferred key, else under the key an output gets.
#define KESTROVA_READ_TAG(Name, Kind, Option, Key, ReadFirst, Size) \
  if (const char* value = Tag(tags, ReadFirst))                     \
    CopyTag(info.Name, value);                                      \
  else                                                              \
    CopyTag(info.Name, Tag(tags, Key));
  // For each tag, the ReadFirst key wins and Key is read only when it is absent; a tag under
  // neither gives an empty text or, for a number field, 0.
  KESTROVA_METADATA_TAGS(KESTROVA_READ_TAG)
#undef KESTROVA_READ_TAG
}

void TAVProbe::GetVideoStreamInfo(int index, TVideoStreamInfo& info) const {
  info = TVideoStreamInfo{};
  const AVFormatContext* context = FFormatContext.get();
  if (!context) {
    av::av_log(nullptr, AV_LOG_INFO, "file not loaded.\n");
    return;
  }
  // A negative index means the first video stream; an explicit index must also be below the stream
  // count and be of video type, or the info keeps its defaults.
  if (index < 0) {
    index = FFirstVideoStream;
    if (index == -1) {
      av::av_log(nullptr, AV_LOG_ERROR, "no video stream.\n");
      return;
    }
  } else if (index >= FStreamCount) {
    av::av_log(nullptr, AV_LOG_ERROR, "stream index #%d is invalid.\n", index);
    return;
  }
  const AVStream* stream = context->streams[index];
  const AVCodecParameters* parameters = stream->codecpar;
  if (parameters->codec_type != AVMEDIA_TYPE_VIDEO) {
    av::av_log(nullptr, AV_LOG_ERROR, "stream #%d is not video stream.\n", index);
    return;
  }
  CopyTag(info.Language, Tag(stream->metadata, LanguageKey));
  CopyTag(info.CodecName, av::avcodec_get_name(parameters->codec_id));
  info.BitRate = static_cast<int32_t>(std::min<int64_t>(parameters->bit_rate, INT32_MAX));
  info.Height = parameters->height;
  info.Width = parameters->width;
  // A stream without sample aspect (0/1), or without a picture height,
  // has no display aspect to compute.
  const AVRational sar = InputSampleAspect(*stream, parameters->sample_aspect_ratio);
  // Example: 720x576 with sample aspect 16/15 gives 720 × 16/15 / 576 = 1.333.
  info.DisplayAspect = sar.num != 0 && sar.den != 0 && info.Height > 0
                           ? static_cast<float>(info.Width * (static_cast<double>(sar.num) / sar.den) / info.Height)
                           : 0.0f;
  // A turned stream (a display matrix, as phones write portrait video) is
  // described as the upright picture the conversion makes of it.
  if (DisplayQuarterTurns(*stream) % 2) {
    std::swap(info.Width, info.Height);
    if (info.DisplayAspect > 0) info.DisplayAspect = 1.0f / info.DisplayAspect;
  }
  info.PixelFormat = parameters->format;
  // The stream's r_frame_rate, kept as a fraction and not reduced to one number.
  info.FrameRateNum = stream->r_frame_rate.num;
  info.FrameRateDen = stream->r_frame_rate.den;
}
