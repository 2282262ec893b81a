// Constant quality and whole-file sizes in the encoders' own terms.
#include "TargetSize.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "OptionBuilders.h"

namespace {

struct TEncoderScale {
  std::string_view Encoder;
  TQualityScale Scale;
};
// Each encoder's documented range: the constant rate factor of x264, x265,
// libvpx and the AV1 encoders, the fixed quantiser of the MPEG-style ones.
constexpr std::array<TEncoderScale, 19> Scales{{
    {"libx264", {"crf", 0, 51}},       {"libx265", {"crf", 0, 51}},     {"libvpx-vp9", {"crf", 0, 63}},
    {"libvpx", {"crf", 4, 63}},        {"libsvtav1", {"crf", 1, 63}},   {"libaom-av1", {"crf", 0, 63}},
    {"mpeg4", {"qscale", 1, 31}},      {"libxvid", {"qscale", 1, 31}},  {"h263", {"qscale", 1, 31}},
    {"h263p", {"qscale", 1, 31}},      {"mpeg1video", {"qscale", 1, 31}}, {"mpeg2video", {"qscale", 1, 31}},
    {"wmv1", {"qscale", 1, 31}},       {"wmv2", {"qscale", 1, 31}},     {"flv", {"qscale", 1, 31}},
    {"rv10", {"qscale", 1, 31}},       {"rv20", {"qscale", 1, 31}},     {"msmpeg4", {"qscale", 1, 31}},
    {"msmpeg4v2", {"qscale", 1, 31}},
}};

// Takes out the lines of the named options (a profile's own quality mode).
void RemoveOptionLines(std::initializer_list<std::string_view> names, TOutputOptions& options) {
  std::string kept;
  std::string_view rest = options.ExtraOptions;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::string_view name = line.substr(0, line.find('='));
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    if (!kept.empty()) kept += '\n';
    kept += line;
  }
  options.ExtraOptions = std::move(kept);
}

void RemoveQualityMode(TOutputOptions& options) { RemoveOptionLines({"crf", "qscale", "svtav1-params"}, options); }

// A peak ceiling holds over two seconds: short peaks pass, a long hard
// scene does not.
constexpr int kCeilingSeconds = 2;

// What the container adds to the streams, as a share of the whole and a
// fixed amount (headers, index): measured on this program's own outputs.
struct TContainerCost {
  std::string_view Extension;
  double Share;
  int64_t Fixed;
};
constexpr std::array<TContainerCost, 12> ContainerCosts{{
    {".mp4", 0.008, 16000},
    {".m4v", 0.008, 16000},
    {".mov", 0.008, 16000},
    {".3gp", 0.008, 16000},
    {".mkv", 0.010, 16000},
    {".webm", 0.010, 16000},
    {".avi", 0.015, 32000},
    {".flv", 0.020, 8000},
    {".wmv", 0.030, 16000},
    {".asf", 0.030, 16000},
    {".rm", 0.030, 16000},
    {".ts", 0.060, 16000},
}};
constexpr TContainerCost OtherContainerCost{"", 0.03, 32000};

// The slowest picture rate that still shows something.
constexpr int32_t kLowestVideoBitrate = 32000;
// A film shorter than this runs SVT-AV1 on one thread for a size.
constexpr double kOneThreadSeconds = 60;

// The rate aimed at lies under the size by this share, so that an
// encoder's usual miss of its rate stays under the size.
constexpr double kAimedShare = 0.975;

}  // namespace

std::optional<TQualityScale> QualityScaleOf(const TOutputOptions& options) {
  if (options.NoVideo) return std::nullopt;
  const auto found = std::ranges::find(Scales, std::string_view(options.VideoCodec), &TEncoderScale::Encoder);
  if (found == Scales.end()) return std::nullopt;
  return found->Scale;
}

void ApplyConstantQuality(int quality, bool device, TOutputOptions& options, std::string& problem) {
  problem.clear();
  const auto scale = QualityScaleOf(options);
  if (!scale) {
    problem = options.NoVideo ? "The profile makes no video: it has no picture quality to set"
                              : "The encoder \"" + options.VideoCodec + "\" has no constant-quality mode";
    return;
  }
  if (quality < scale->Best || quality > scale->Worst) {
    problem = "The quality of \"" + options.VideoCodec + "\" is a number from " + std::to_string(scale->Best) +
              " (best) to " + std::to_string(scale->Worst) + ", not " + std::to_string(quality);
    return;
  }
  const int32_t ceiling = device ? options.VideoBitrate : -1;
  RemoveQualityMode(options);
  AddOptionLines(std::string(scale->Option) + "=" + std::to_string(quality), options);
  options.VideoBitrate = -1;
  options.MaxRate = options.BufferSize = -1;
  if (options.VideoCodec.starts_with("libvpx")) {
    // libvpx takes a bit rate with its rate factor as a limit on the mean
    // rate; without one it is pure constant quality.
    if (ceiling > 0)
      options.VideoBitrate = ceiling;
    else
      AddOptionLines("b=0", options);
  } else if (ceiling > 0 && scale->Option == "crf") {
    options.MaxRate = ceiling;
    options.BufferSize = ceiling * kCeilingSeconds;
  }
}

std::optional<int64_t> ParseSizeText(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  size_t digits = 0;
  while (digits < text.size() && (std::isdigit(static_cast<unsigned char>(text[digits])) || text[digits] == '.'))
    ++digits;
  const std::string number(text.substr(0, digits));
  std::string_view unit = text.substr(digits);
  while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
  if (number.empty() || std::count(number.begin(), number.end(), '.') > 1 || number.front() == '.' ||
      number.back() == '.')
    return std::nullopt;
  static constexpr std::array<std::pair<std::string_view, double>, 10> Units{{{"", 1},
                                                                              {"B", 1},
                                                                              {"K", 1e3},
                                                                              {"M", 1e6},
                                                                              {"G", 1e9},
                                                                              {"KiB", 1024.0},
                                                                              {"MiB", 1048576.0},
                                                                              {"GiB", 1073741824.0},
                                                                              {"k", 1e3},
                                                                              {"KB", 1e3}}};
  double factor = 0;
  for (const auto& [name, value] : Units)
    if (unit == name) factor = value;
  if (factor == 0 && (unit == "MB" || unit == "GB")) factor = unit == "MB" ? 1e6 : 1e9;
  if (factor == 0) return std::nullopt;
  const double bytes = std::strtod(number.c_str(), nullptr) * factor;
  if (!(bytes >= 1) || bytes > 1e15) return std::nullopt;
  return static_cast<int64_t>(std::floor(bytes));
}

std::string TargetSizeText(int64_t bytes) {
  static constexpr std::array<std::pair<const char*, double>, 4> Units{
      {{"GB", 1e9}, {"MB", 1e6}, {"KB", 1e3}, {"bytes", 1}}};
  for (const auto& [name, value] : Units)
    if (bytes >= value || value == 1) {
      char text[48];
      if (value == 1)
        std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(bytes));
      else
        // Rounded up, so that a smallest size told is one that works.
        std::snprintf(text, sizeof text, "%.1f %s", std::ceil(bytes / value * 10) / 10, name);
      return text;
    }
  return {};
}

bool IsDiscTarget(const TOutputOptions& options) { return options.Target >= 1 && options.Target <= 3; }

int32_t CountedAudioBitrate(const TOutputOptions& options, int channels) {
  const int count = options.AudioChannels > 0 ? options.AudioChannels : std::max(1, channels);
  const std::string& codec = options.AudioCodec;
  // Uncompressed sound takes its samples' bits whatever bit rate a record
  // gives (the AVI profile's 128 kbit/s PCM is 1536 kbit/s at 48 kHz
  // stereo); FLAC is counted as its 16-bit samples, its most.
  if (codec == "flac" || codec.starts_with("pcm_")) {
    const size_t digits = codec.find_first_of("0123456789");
    const int bits = digits == std::string::npos ? 8 : std::atoi(codec.c_str() + digits);
    return (options.SampleRate > 0 ? options.SampleRate : 48000) * (codec == "flac" ? 16 : bits) * count;
  }
  if (options.AudioBitrate > 0) return options.AudioBitrate;
  if (codec == "libopus") return 48000 * count;
  // The encoders' common default.
  return 64000 * count;
}

std::string TooSmallText(int64_t targetBytes, double seconds, int64_t smallestBytes, bool soundAlone) {
  return "The size " + TargetSizeText(targetBytes) + " is too small " +
         (soundAlone ? "for the sound alone" : "to show a picture") + " of this " +
         std::to_string(static_cast<int64_t>(std::ceil(seconds))) + " s file: the smallest size that can work is " +
         TargetSizeText(smallestBytes);
}

std::string CoarsestQualityLines(const TOutputOptions& options) {
  const auto scale = QualityScaleOf(options);
  if (!scale) return {};
  // libvpx's rate factor with a bit rate is only a limit on it.
  return std::string(scale->Option) + "=" + std::to_string(scale->Worst) +
         (options.VideoCodec.starts_with("libvpx") ? "\nb=0" : "");
}

TTargetRate TargetVideoRate(int64_t targetBytes, double seconds, int audioTracks, int32_t audioBitrate,
                            const TOutputOptions& options, std::string_view extension) {
  (void)options;
  TTargetRate rate;
  const std::string lower = LowerCase(extension);
  const auto found = std::ranges::find(ContainerCosts, std::string_view(lower), &TContainerCost::Extension);
  const TContainerCost& cost = found == ContainerCosts.end() ? OtherContainerCost : *found;
  if (!(seconds > 0)) {
    rate.Problem = "The length of the file is not known, so no rate can be worked out for a size";
    return rate;
  }
  const double soundBits = double(std::max(0, audioTracks)) * std::max(0, audioBitrate) * seconds;
  // The bits the streams may take: the size less the container's part, a
  // little under it.
  const auto streamBits = [&](double bytes) { return (bytes - cost.Fixed) * (1 - cost.Share) * 8 * kAimedShare; };
  const double videoBits = streamBits(double(targetBytes)) - soundBits;
  const double lowestBits = soundBits + kLowestVideoBitrate * seconds;
  rate.SmallestBytes = static_cast<int64_t>(std::ceil(lowestBits / 8 / kAimedShare / (1 - cost.Share) + cost.Fixed));
  if (videoBits < kLowestVideoBitrate * seconds) {
    rate.Problem = TooSmallText(targetBytes, seconds, rate.SmallestBytes, streamBits(double(targetBytes)) <= soundBits);
    return rate;
  }
  rate.VideoBitrate = static_cast<int32_t>(std::min(videoBits / seconds, 2.0e9));
  return rate;
}

void ApplyTargetRate(int32_t videoBitrate, double seconds, TOutputOptions& options) {
  RemoveQualityMode(options);
  options.VideoBitrate = videoBitrate;
  // libvpx keeps no statistics at its real-time speed, and spends much less
  // than its rate on an easy picture unless told not to.
  if (options.VideoCodec.starts_with("libvpx")) AddOptionLines("deadline=good\nundershoot-pct=0", options);
  // SVT-AV1's threads make each pass come out a little different: on a
  // short film by enough that a trial's file no longer tells the last
  // pass's (5 % of the picture on 6 s, 0.16 % on 100 s). On one thread each
  // pass writes the same file, in about 1.6 times the wall time.
  if (options.VideoCodec == "libsvtav1" && seconds < kOneThreadSeconds)
    AddOptionLines("svtav1-params=lp=1", options);
  // A profile's peak ceiling was set for its quality mode, not for a rate.
  if (options.MaxRate > 0 && options.MaxRate < videoBitrate) options.MaxRate = -1;
  if (options.MaxRate <= 0) options.BufferSize = -1;
}
