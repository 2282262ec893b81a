#include "TaskOptionsApply.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <string_view>

namespace {

// Blanks and control characters at both ends go.
std::string_view Trim(std::string_view text) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A whole decimal integer of milliseconds as microseconds, or -1000 when the
// text is no integer or its microseconds do not fit 64 bits.
int64_t RangeMicroseconds(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  const bool valid = !text.empty() && error == std::errc() && end == text.data() + text.size() &&
                     value <= INT64_MAX / 1000 && value >= INT64_MIN / 1000;
  return (valid ? value : -1) * 1000;
}

// A fixed character array as text: up to its first NUL or its full length.
template <size_t N>
std::string FixedText(const char (&array)[N]) {
  size_t length = 0;
  while (length < N && array[length] != '\0') ++length;
  return std::string(array, length);
}

const char* TargetNormText(int norm) {
  switch (norm) {
    case 1: return "pal";
    case 2: return "ntsc";
    default: return "auto";
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseExtraOptions(const std::string& text) {
  std::string normalised;
  const std::string_view trimmed = Trim(text);
  normalised.reserve(trimmed.size());
  for (size_t i = 0; i < trimmed.size(); ++i) {
    if (trimmed[i] == '\r') {
      normalised += '\n';
      if (i + 1 < trimmed.size() && trimmed[i + 1] == '\n') ++i;
    } else {
      normalised += trimmed[i];
    }
  }

  std::vector<std::pair<std::string, std::string>> pairs;
  std::string_view rest = normalised;
  while (!rest.empty()) {
    const size_t lineEnd = rest.find('\n');
    const std::string_view line = rest.substr(0, lineEnd);
    rest = lineEnd == std::string_view::npos ? std::string_view() : rest.substr(lineEnd + 1);
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos)
      pairs.emplace_back(std::string(line), std::string());
    else
      pairs.emplace_back(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
  }
  return pairs;
}

void ApplyExtraOptions(TCustomFFmpeg& engine, const std::string& text) {
  for (const auto& [name, value] : ParseExtraOptions(text)) engine.ParseOption(name, value);
}

std::vector<TTimeRange> ParseHookRanges(const std::string& text) {
  std::vector<TTimeRange> ranges;
  std::string_view rest = Trim(text);
  if (rest.empty()) return ranges;
  ranges.reserve(static_cast<size_t>(std::count(rest.begin(), rest.end(), ',')) + 1);
  for (bool more = true; more;) {
    const size_t comma = rest.find(',');
    more = comma != std::string_view::npos;
    const std::string_view item = Trim(rest.substr(0, comma));
    if (more) rest.remove_prefix(comma + 1);
    const size_t dash = item.find('-');
    const int64_t start = RangeMicroseconds(item.substr(0, dash));
    const int64_t stop =
        RangeMicroseconds(dash == std::string_view::npos ? std::string_view() : item.substr(dash + 1));
    if (stop >= start && stop >= 0) ranges.push_back(TTimeRange{start, stop});
  }
  return ranges;
}

int StandardTimeZoneBias() {
  tzset();
  return static_cast<int>(timezone / 60);
}

double LocalNowAsDateTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  const double seconds = static_cast<double>(now.tv_sec + local.tm_gmtoff) + now.tv_nsec / 1e9;
  return seconds / 86400.0 + 25569.0;
}

int64_t DateTimeToUnixSeconds(double dateTime, int biasMinutes) {
  // llrint rounds in the default mode: to nearest, halves to even.
  return std::llrint((dateTime - 25569.0 + biasMinutes / 1440.0) * 86400.0);
}

void ApplyInputOptions(TCustomFFmpeg& engine, const TInputOptions& options) {
  ApplyExtraOptions(engine, options.ExtraOptions);
  engine.SetInputFormat(options.FormatName);
  if (options.StartPosition > 0) engine.SetStartTime(int64_t{options.StartPosition} * 1000);
  if (options.ProgramId >= 0) engine.SetProgramId(options.ProgramId);
}

void ApplyOutputOptions(TCustomFFmpeg& engine, const TOutputOptions& o, const THookReceivers& hooks) {
  // The free text first: every field below overrides it.
  ApplyExtraOptions(engine, o.ExtraOptions);

  if (!o.FormatName.empty()) engine.SetOutputFormat(o.FormatName);
  if (o.PacketSize > 0) engine.SetAVOptionInt("packetsize", o.PacketSize);
  if (o.MuxRate > 0) engine.SetAVOptionInt("muxrate", o.MuxRate);
  if (o.MuxDelay > 0) engine.SetMuxMaxDelay(o.MuxDelay);
  if (o.MuxPreload > 0) engine.SetMuxPreload(o.MuxPreload);

  if (!o.AudioCodec.empty()) engine.SetAudioCodec(o.AudioCodec);
  if (o.NoAudio) engine.FAudioDisable = 1;
  if (o.Volume >= 0) engine.SetAudioVolume(o.Volume);
  if (o.AudioChannels > 0) engine.SetAudioChannels(o.AudioChannels);
  if (o.SampleRate > 0) engine.SetAudioSampleRate(o.SampleRate);
  if (o.AudioBitrate > 0) engine.SetAVOptionInt("ab", o.AudioBitrate);
  if (o.AudioBitrateTolerance > 0) engine.SetAVOptionInt("abt", o.AudioBitrateTolerance);
  engine.FAudioLanguage = o.AudioLanguage;
  engine.SetAudioSyncMethod(o.AudioSync);
  if (!o.AudioTag.empty()) engine.SetAudioTag(o.AudioTag);

  if (!o.VideoCodec.empty()) engine.SetVideoCodec(o.VideoCodec);
  if (o.NoVideo) engine.FVideoDisable = 1;
  if (!o.FrameRate.empty()) engine.SetFrameRate(o.FrameRate);
  if (!o.FrameSize.empty()) engine.SetFrameSize(o.FrameSize);
  if (!o.AspectRatio.empty()) engine.SetAspectRatio(o.AspectRatio);
  if (o.CropTop >= 0) engine.SetCropTop(o.CropTop);
  if (o.CropBottom >= 0) engine.SetCropBottom(o.CropBottom);
  if (o.CropLeft >= 0) engine.SetCropLeft(o.CropLeft);
  if (o.CropRight >= 0) engine.SetCropRight(o.CropRight);
  if (o.PadTop >= 0) engine.SetPadTop(o.PadTop);
  if (o.PadBottom >= 0) engine.SetPadBottom(o.PadBottom);
  if (o.PadLeft >= 0) engine.SetPadLeft(o.PadLeft);
  if (o.PadRight >= 0) engine.SetPadRight(o.PadRight);
  // This platform has no system colour codes: only the three colour bytes count.
  engine.SetPadColor(o.PadColor & 0x00FFFFFF);
  // The group-of-pictures option is called "g" in this library generation.
  if (o.GopSize > 0) engine.SetAVOptionInt("g", o.GopSize);
  if (o.VideoBitrate > 0) engine.SetAVOptionInt("vb", o.VideoBitrate);
  if (o.MaxRate > 0) engine.SetAVOptionInt("maxrate", o.MaxRate);
  if (o.MinRate > 0) engine.SetAVOptionInt("minrate", o.MinRate);
  if (o.VideoBitrateTolerance > 0) engine.SetAVOptionInt("bt", o.VideoBitrateTolerance);
  if (o.BufferSize > 0) engine.SetAVOptionInt("bufsize", o.BufferSize);
  engine.SetVideoSyncMethod(o.VideoSync);
  if (!o.VideoTag.empty()) engine.SetVideoTag(o.VideoTag);

  if (o.NoSubtitle) engine.FSubtitleDisable = 1;
  engine.FSubtitleLanguage = o.SubtitleLanguage;
  engine.FCopyTs = o.CopyTimestamps;
  if (o.Duration > 0) engine.SetRecordingTime(o.Duration);
  if (o.Timestamp >= 0) {
    const double when = o.Timestamp == 0 ? LocalNowAsDateTime() : o.Timestamp;
    engine.FRecTimestamp = DateTimeToUnixSeconds(when, StandardTimeZoneBias());
  }
  if (o.Deinterlace >= 0) engine.FDeinterlace = o.Deinterlace;
  if (o.Year > 0) engine.SetYear(o.Year);
  if (o.Track > 0) engine.SetTrack(o.Track);
  if (const std::string text = FixedText(o.Title); !text.empty()) engine.SetTitle(text);
  if (const std::string text = FixedText(o.Author); !text.empty()) engine.SetAuthor(text);
  if (const std::string text = FixedText(o.Copyright); !text.empty()) engine.SetCopyright(text);
  if (const std::string text = FixedText(o.Comment); !text.empty()) engine.SetComment(text);
  if (const std::string text = FixedText(o.Album); !text.empty()) engine.SetAlbum(text);
  if (const std::string text = FixedText(o.Genre); !text.empty()) engine.SetGenre(text);

  // The preset comes last, so what it imposes wins over the fields.
  static const char* const TargetTypes[] = {"vcd", "svcd", "dvd"};
  if (o.Target >= 1 && o.Target <= 3)
    engine.SetTarget(TargetTypes[o.Target - 1], TargetNormText(o.TargetNorm),
                     o.TargetFallbackNorm == 1 ? "pal" : "ntsc");

  if (o.UseCustomHook)
    engine.FOnCustomHook = hooks.CustomHook;
  else if (o.UseBeforeHook)
    engine.FOnBeforeHook = hooks.BeforeHook;
  else
    engine.SetTimeRanges(ParseHookRanges(o.HookRanges));
}
