// A task's option records turned into engine options.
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

// ---- How each field of the output record reaches the engine -----------------
// A rule takes the engine and the field's value. ApplyOutputOptions calls the
// rule named after each field, in the order of KESTROVA_OUTPUT_OPTIONS, so a
// field without a rule does not compile.

using TEngine = TCustomFFmpeg;

// The setter, when the text is not empty.
template <typename Setter>
constexpr auto WhenText(Setter set) {
  return [set](TEngine& e, const std::string& v) {
    if (!v.empty()) (e.*set)(v);
  };
}
// The setter, when the number is above 0.
template <typename Setter>
constexpr auto WhenPositive(Setter set) {
  return [set](TEngine& e, auto v) {
    if (v > 0) (e.*set)(v);
  };
}
// The setter, when the number is 0 or more (-1: not set).
template <typename Setter>
constexpr auto WhenSet(Setter set) {
  return [set](TEngine& e, int32_t v) {
    if (v >= 0) (e.*set)(v);
  };
}
// The setter, whatever the value: it overrides the free text.
template <typename Setter>
constexpr auto Always(Setter set) {
  return [set](TEngine& e, auto v) { (e.*set)(v); };
}
// A switch that only turns a feature off.
constexpr auto Disables(void (TEngine::*turnOff)()) {
  return [turnOff](TEngine& e, bool off) {
    if (off) (e.*turnOff)();
  };
}
// A library option by its name in this library generation, when above 0.
constexpr auto LibraryOption(const char* name) {
  return [name](TEngine& e, int32_t v) {
    if (v > 0) e.SetAVOptionInt(name, v);
  };
}
// A tag of MetadataTags.h: a text when not empty, a number when above 0.
template <size_t Size, typename Setter>
constexpr auto Tag(Setter set) {
  if constexpr (Size == 0)
    return WhenPositive(set);
  else
    return [set](TEngine& e, const char(&v)[Size]) {
      if (const std::string text = FixedText(v); !text.empty()) (e.*set)(text);
    };
}
// Applied apart from the walk: the free text before it, the preset and the
// hook routing after it (they read several fields together), and the output
// name by the caller.
constexpr auto Apart = [](TEngine&, const auto&) {};

namespace rule {
constexpr auto FileName = Apart;
constexpr auto FormatName = WhenText(&TEngine::SetOutputFormat);
constexpr auto PacketSize = LibraryOption("packetsize");
constexpr auto MuxRate = LibraryOption("muxrate");
constexpr auto MuxDelay = WhenPositive(&TEngine::SetMuxMaxDelay);
constexpr auto MuxPreload = WhenPositive(&TEngine::SetMuxPreload);
constexpr auto AudioCodec = WhenText(&TEngine::SetAudioCodec);
constexpr auto NoAudio = Disables(&TEngine::DisableAudio);
constexpr auto Volume = WhenSet(&TEngine::SetAudioVolume);
constexpr auto AudioChannels = WhenPositive(&TEngine::SetAudioChannels);
constexpr auto SampleRate = WhenPositive(&TEngine::SetAudioSampleRate);
constexpr auto AudioBitrate = LibraryOption("ab");
constexpr auto AudioBitrateTolerance = LibraryOption("abt");
constexpr auto AudioLanguage = Always(&TEngine::SetAudioLanguage);
constexpr auto AudioSync = Always(&TEngine::SetAudioSyncMethod);
constexpr auto AudioTag = WhenText(&TEngine::SetAudioTag);
constexpr auto VideoCodec = WhenText(&TEngine::SetVideoCodec);
constexpr auto NoVideo = Disables(&TEngine::DisableVideo);
constexpr auto FrameRate = WhenText(&TEngine::SetFrameRate);
constexpr auto FrameSize = WhenText(&TEngine::SetFrameSize);
constexpr auto AspectRatio = WhenText(&TEngine::SetAspectRatio);
constexpr auto CropTop = WhenSet(&TEngine::SetCropTop);
constexpr auto CropBottom = WhenSet(&TEngine::SetCropBottom);
constexpr auto CropLeft = WhenSet(&TEngine::SetCropLeft);
constexpr auto CropRight = WhenSet(&TEngine::SetCropRight);
constexpr auto PadTop = WhenSet(&TEngine::SetPadTop);
constexpr auto PadBottom = WhenSet(&TEngine::SetPadBottom);
constexpr auto PadLeft = WhenSet(&TEngine::SetPadLeft);
constexpr auto PadRight = WhenSet(&TEngine::SetPadRight);
// This platform has no system colour codes: only the three colour bytes count.
constexpr auto PadColor = [](TEngine& e, int32_t v) { e.SetPadColor(v & 0x00FFFFFF); };
// The group-of-pictures option is called "g" in this library generation.
constexpr auto GopSize = LibraryOption("g");
constexpr auto VideoBitrate = LibraryOption("vb");
constexpr auto MaxRate = LibraryOption("maxrate");
constexpr auto MinRate = LibraryOption("minrate");
constexpr auto VideoBitrateTolerance = LibraryOption("bt");
constexpr auto BufferSize = LibraryOption("bufsize");
constexpr auto VideoSync = Always(&TEngine::SetVideoSyncMethod);
constexpr auto VideoTag = WhenText(&TEngine::SetVideoTag);
constexpr auto NoSubtitle = Disables(&TEngine::DisableSubtitles);
constexpr auto SubtitleLanguage = Always(&TEngine::SetSubtitleLanguage);
constexpr auto CopyTimestamps = Always(&TEngine::SetCopyTimestamps);
constexpr auto Duration = WhenPositive(&TEngine::SetRecordingTime);
// 0 stands for the moment of the translation.
constexpr auto Timestamp = [](TEngine& e, double v) {
  if (!(v >= 0)) return;
  e.SetRecordingTimestamp(DateTimeToUnixSeconds(v == 0 ? LocalNowAsDateTime() : v, StandardTimeZoneBias()));
};
#define KESTROVA_TAG_RULE(Name, Kind, Option, Key, ReadFirst, Size) \
  constexpr auto Name = Tag<Size>(&TEngine::Set##Name);
KESTROVA_METADATA_TAGS(KESTROVA_TAG_RULE)
#undef KESTROVA_TAG_RULE
constexpr auto Target = Apart;
constexpr auto TargetNorm = Apart;
constexpr auto TargetFallbackNorm = Apart;
constexpr auto UseCustomHook = Apart;
constexpr auto UseBeforeHook = Apart;
constexpr auto HookRanges = Apart;
constexpr auto ExtraOptions = Apart;
constexpr auto Deinterlace = [](TEngine& e, int32_t v) {
  if (v >= 0) e.SetDeinterlace(v);
};
// Each line a path; a file that cannot be read is left out by the engine.
constexpr auto SubtitleFiles = [](TEngine& e, const std::string& v) {
  for (size_t at = 0; at < v.size();) {
    const size_t end = std::min(v.find('\n', at), v.size());
    if (end > at) e.AddSubtitleFile(v.substr(at, end - at));
    at = end + 1;
  }
};
constexpr auto AudioStreams = WhenText(&TEngine::SetAudioSources);
constexpr auto SubtitleStreams = WhenText(&TEngine::SetSubtitleSources);
constexpr auto BurnSubtitles = WhenText(&TEngine::SetBurnSource);
}  // namespace rule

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

void ApplyExtraOptions(TCustomFFmpeg& engine, const std::string& text, std::vector<TRefusedOptionLine>* refused) {
  for (const auto& [name, value] : ParseExtraOptions(text)) {
    if (!refused) {
      engine.ParseOption(name, value);
      continue;
    }
    try {
      engine.ParseOption(name, value);
    } catch (const FFMpegException& error) {
      refused->push_back({name, value, error.what()});
    }
  }
}

bool IsUnsupportedOptionError(const TRefusedOptionLine& line) {
  // The engine's words for the names of its vocabulary it does not carry out.
  return line.Error == "TODO: option - " + line.Name;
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
    const int64_t stop = RangeMicroseconds(dash == std::string_view::npos ? std::string_view() : item.substr(dash + 1));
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

void ApplyOutputOptions(TCustomFFmpeg& engine, const TOutputOptions& o, const THookReceivers& hooks,
                        std::vector<TRefusedOptionLine>* refused) {
  // The free text first: every field overrides it.
  ApplyExtraOptions(engine, o.ExtraOptions, refused);

  // Each field by its rule, in record order.
#define KESTROVA_APPLY_FIELD(Type, Name, Default) rule::Name(engine, o.Name);
  KESTROVA_OUTPUT_OPTIONS(KESTROVA_APPLY_FIELD)
#undef KESTROVA_APPLY_FIELD

  // The preset comes last, so what it imposes wins over the fields.
  static const char* const TargetTypes[] = {"vcd", "svcd", "dvd"};
  if (o.Target >= 1 && o.Target <= 3)
    engine.SetTarget(TargetTypes[o.Target - 1], TargetNormText(o.TargetNorm),
                     o.TargetFallbackNorm == 1 ? "pal" : "ntsc");

  if (o.UseCustomHook)
    engine.SetOnCustomHook(hooks.CustomHook);
  else if (o.UseBeforeHook)
    engine.SetOnBeforeHook(hooks.BeforeHook);
  else
    engine.SetTimeRanges(ParseHookRanges(o.HookRanges));
}
