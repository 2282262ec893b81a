// The builders that turn the setting boxes' texts into an output option record's fields.

#include "OptionBuilders.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <utility>

#include "QualityLevels.h"

namespace {

using TNameMap = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// One lookup of the lower-case text; the result is not looked up again.
std::string MapName(std::string_view text, TNameMap map) {
  // The map keys are lower case, so "H264" becomes "h264" and matches "libx264".
  std::string lower = LowerCase(text);
  for (const auto& [from, to] : map)
    if (lower == from) return std::string(to);
  // An unmapped text comes back lower-cased, e.g. "MPEG2VIDEO" gives "mpeg2video".
  return lower;
}

constexpr std::string_view OriginalVideoSize = "Original Video Size";

// Number texts of the three numbers, formed before anything is converted.
struct TNumberTexts {
  std::string VideoBitrate;
  std::string AudioBitrate;
  std::string SampleRate;
};

// akWhenKbps multiplies the audio number by 1000 only when its text says "Kbps". akNever keeps it
// as is. akAlways always multiplies.
enum TAudioKilobits { akWhenKbps, akNever, akAlways };

TNumberTexts FormNumberTexts(const TProfileSelections& selections, TAudioKilobits kilobits) {
  TNumberTexts numbers;
  // The video bit-rate box is in kilobits: "768 kbps" gives "768" + "000" = "768000".
  numbers.VideoBitrate = std::string(NumberText(selections.VideoBitrate)) + "000";
  numbers.AudioBitrate = NumberText(selections.AudioBitrate);
  // For example, "128 Kbps" gives "128000".
  if (kilobits == akAlways || (kilobits == akWhenKbps && selections.AudioBitrate.find("Kbps") != std::string::npos))
    numbers.AudioBitrate += "000";
  numbers.SampleRate = NumberText(selections.SamplingRate);
  return numbers;
}

// ConvertNumber throws on the first bad text, so fields converted before it (e.g. VideoBitrate
// when AudioBitrate fails) stay written.
void WriteNumbers(const TNumberTexts& numbers, TOutputOptions& options) {
  options.VideoBitrate = ConvertNumber(numbers.VideoBitrate);
  options.AudioBitrate = ConvertNumber(numbers.AudioBitrate);
  options.SampleRate = ConvertNumber(numbers.SampleRate);
}

// The AMR phone and AAC device builders differ only in the audio encoder and
// the audio bit-rate rule.
void BuildDeviceOptions(const TProfileSelections& selections, std::string_view audioCodec, TAudioKilobits kilobits,
                        TOutputOptions& options) {
  // The texts are formed first, but WriteNumbers runs last. A bad number therefore leaves the
  // codec, size and channel fields already set.
  const TNumberTexts numbers = FormNumberTexts(selections, kilobits);
  options.VideoCodec = DeviceVideoCodecName(selections.VideoCodec);
  options.AudioCodec = audioCodec;
  options.FrameSize = OutputFrameSize(selections.VideoSize);
  // This takes the encoder name, not the box text, so it must follow the AudioCodec assignment for
  // libamr_nb to force one channel.
  options.AudioChannels = AudioChannelCount(options.AudioCodec, selections.AudioChannels);
  WriteNumbers(numbers, options);
}

// Containers whose audio is placed by its sample count, not by a time
// stamp: a late start has to be written as silence.
bool PlacesAudioByCount(std::string_view fileType) {
  // The comparison is in lower case, so "AVI" and "RM" match too.
  const std::string type = LowerCase(fileType);
  return type == "avi" || type == "rm";
}

}  // namespace

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char keeps tolower away from negative values, which would be undefined
  // for non-ASCII bytes.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

TProfileSelections ReadSelections(const TSettingBoxes& boxes) {
  // This is positional aggregate initialisation, so the order here must follow the field order of
  // TProfileSelections.
  return {boxes[sbVideoCodec].SelectedText(),    boxes[sbVideoSize].SelectedText(),
          boxes[sbVideoBitrate].SelectedText(),  boxes[sbVideoFramerate].SelectedText(),
          boxes[sbAudioCodec].SelectedText(),    boxes[sbAudioBitrate].SelectedText(),
          boxes[sbAudioChannels].SelectedText(), boxes[sbSamplingRate].SelectedText()};
}

std::string ParseFrameSize(std::string_view sizeText) {
  // "320 x 240 (VGA)" is cut at '(' to "320 x 240 " and then stripped of blanks to "320x240". Text
  // with no '(' is kept whole.
  std::string_view size = sizeText.substr(0, sizeText.find('('));
  if (size == OriginalVideoSize) return "original";
  std::string result;
  for (char c : size)
    if (c != ' ') result += c;
  return result;
}

std::string OutputFrameSize(std::string_view sizeText) {
  // The whole text is checked first, so these entries reach the record as an empty size rather
  // than "original".
  if (sizeText == OriginalVideoSize || sizeText == "Auto" || sizeText == "Original") return {};
  return ParseFrameSize(sizeText);
}

int32_t AudioChannelCount(std::string_view audioEncoder, std::string_view channelText) {
  // The AMR-NB encoder codes one channel only.
  if (audioEncoder == "libamr_nb") return 1;
  // The match is exact, so "stereo" in lower case gives 1.
  return channelText == "Stereo" ? 2 : 1;
}

void AddOptionLines(std::string_view optionLines, TOutputOptions& options) {
  if (optionLines.empty()) return;
  // This adds a line break between old and new lines without doubling one already there. An empty
  // ExtraOptions gets no leading break.
  if (!options.ExtraOptions.empty() && options.ExtraOptions.back() != '\n') options.ExtraOptions += '\n';
  options.ExtraOptions += optionLines;
}

void AddDeviceVideoOptions(std::string_view optionLines, TOutputOptions& options) {
  // It must run after the builder has set VideoCodec. For any other encoder, the lines are
  // dropped.
  if (options.VideoCodec == "libx264") AddOptionLines(optionLines, options);
}

std::string GeneralVideoCodecName(std::string_view codecText) {
  return MapName(codecText, {{"h264", "libx264"},
                             {"xvid", "libxvid"},
                             {"wmv2x", "wmv2"},
                             {"mpeg4_qt", "mpeg4"},
                             {"hevc", "libx265"},
                             {"vp9", "libvpx-vp9"},
                             {"av1", "libsvtav1"}});
}

std::string DeviceVideoCodecName(std::string_view codecText) {
  return MapName(codecText, {{"h264", "libx264"}, {"xvid", "libxvid"}});
}

std::string GeneralAudioCodecName(std::string_view codecText) {
  // There is one lookup only: "m4a" yields "mpeg4aac", whereas a selected "mpeg4aac" yields
  // "libfaac".
  return MapName(codecText, {{"aac", "libfaac"},
                             {"asf", "mp3"},
                             {"mp3", "libmp3lame"},
                             {"m4a", "mpeg4aac"},
                             {"mpeg4aac", "libfaac"},
                             {"ra", "ac3"},
                             {"wma7x", "wmav2"},
                             {"wav", "pcm_s16le"},
                             {"mpeg4aac_qt", "libfaac"},
                             {"amr_nb", "libamr_nb"},
                             {"opus", "libopus"}});
}

std::string_view NumberText(std::string_view text) {
  const auto blank = text.find(' ');
  // "128 Kbps" gives "128". A single word such as "Original" gives an empty view.
  return blank == std::string_view::npos ? std::string_view() : text.substr(0, blank);
}

int32_t ConvertNumber(std::string_view numberText) {
  int32_t value = 0;
  const char* end = numberText.data() + numberText.size();
  // from_chars takes an optional '-' but no '+' or blanks. "12a" stops early, and a value outside
  // the int32_t range reports an error, so both throw.
  auto [stop, error] = std::from_chars(numberText.data(), end, value);
  if (numberText.empty() || error != std::errc() || stop != end)
    throw ConvertException("'" + std::string(numberText) + "' is not a valid integer value");
  return value;
}

std::string FrameRateFromText(std::string_view frameRateText) {
  // "29.97 fps" is cut to "29.97", which the table turns into "30000/1001".
  const std::string_view rate = frameRateText.substr(0, frameRateText.find(' '));
  if (rate == "Auto") return {};
  // The NTSC family is 1000/1001 of the whole rate; the entries show it rounded.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> ntsc{{{"14.985", "15000/1001"},
                                                                                      {"23.975", "24000/1001"},
                                                                                      {"23.976", "24000/1001"},
                                                                                      {"29.97", "30000/1001"},
                                                                                      {"59.94", "60000/1001"}}};
  for (const auto& [shown, exact] : ntsc)
    if (rate == shown) return std::string(exact);
  // Other rates pass through as their number, e.g. "25 fps" gives "25".
  return std::string(rate);
}

bool IsNoVideoFileType(std::string_view fileType) {
  static constexpr std::array<std::string_view, 13> types{"aac", "ac3", "au",  "mp2", "mp3",  "wav", "wma",
                                                          "ra",  "m4a", "asf", "amr", "flac", "opus"};
  return std::ranges::find(types, LowerCase(fileType)) != types.end();
}

namespace {

// MPEG-4 Part 2 has no level above Simple@L6: 3600 macroblocks a picture
// (1280x720 or 720x1280), 108000 a second. The input's own size is taken down to fit
// it, so that the level the file claims is one its picture keeps.
constexpr std::string_view Mpeg4OriginalSizeLimit = "max_mb=3600\nmax_mb_rate=108000";

// These are the names GeneralVideoCodecName gives for "mpeg4", "mpeg4_qt" and "xvid".
bool IsMpeg4Part2(std::string_view encoder) { return encoder == "mpeg4" || encoder == "libxvid"; }

}  // namespace

void BuildGeneralOptions(const TProfileSelections& selections, std::string_view outputFileType,
                         TOutputOptions& options) {
  const TNumberTexts numbers = FormNumberTexts(selections, akWhenKbps);
  options.VideoCodec = GeneralVideoCodecName(selections.VideoCodec);
  options.AudioCodec = GeneralAudioCodecName(selections.AudioCodec);
  // With the original size the field stays empty and the engine keeps the input's size.
  options.FrameSize = OutputFrameSize(selections.VideoSize);
  // Only the original size (empty FrameSize) gets the limit lines. An explicit size gets none.
  if (options.FrameSize.empty() && IsMpeg4Part2(options.VideoCodec)) AddOptionLines(Mpeg4OriginalSizeLimit, options);
  options.AudioChannels = AudioChannelCount(options.AudioCodec, selections.AudioChannels);
  // The flag is only ever set here, never cleared, so a caller's earlier true value stays.
  if (IsNoVideoFileType(outputFileType)) options.NoVideo = true;
  if (PlacesAudioByCount(outputFileType)) options.AudioSync = 1;
  // This runs last, so a ConvertException leaves the codec, size and flag fields written.
  WriteNumbers(numbers, options);
}

void BuildAmrPhoneOptions(const TProfileSelections& selections, TOutputOptions& options) {
  // The phones play AAC too: the codec box picks, AMR being the default.
  const bool aac = LowerCase(selections.AudioCodec) == "mpeg4aac";
  BuildDeviceOptions(selections, aac ? "libfaac" : "libamr_nb", akNever, options);
}

void BuildAacDeviceOptions(const TProfileSelections& selections, TOutputOptions& options) {
  BuildDeviceOptions(selections, "libfaac", akAlways, options);
}

void BuildModernOptions(const TProfileSelections& selections, std::string_view outputFileType,
                        TOutputOptions& options) {
  const auto number = [](std::string_view selection, std::string_view suffix) {
    const std::string_view text = NumberText(selection);
    // A selection with no blank gives -1. "192 Kbps" gives "192000" when the suffix is "000".
    return text.empty() ? -1 : ConvertNumber(std::string(text) + std::string(suffix));
  };
  // Numbers first, so that an unreadable one leaves the record as it was. A
  // quality level in words has none: the encoder's quality mode decides.
  const bool qualityLevel = IsQualityLevel(selections.VideoBitrate);
  const int32_t videoBitrate = qualityLevel ? -1 : number(selections.VideoBitrate, "000");
  const int32_t audioBitrate =
      number(selections.AudioBitrate, selections.AudioBitrate.find("Kbps") != std::string::npos ? "000" : "");
  const int32_t sampleRate = number(selections.SamplingRate, "");
  // The record is written only after all three conversions have succeeded, unlike in the general
  // builder.
  options.VideoCodec = GeneralVideoCodecName(selections.VideoCodec);
  options.AudioCodec = GeneralAudioCodecName(selections.AudioCodec);
  options.FrameSize = OutputFrameSize(selections.VideoSize);
  options.AudioChannels = AudioChannelCount(options.AudioCodec, selections.AudioChannels);
  if (IsNoVideoFileType(outputFileType)) options.NoVideo = true;
  options.VideoBitrate = videoBitrate;
  options.AudioBitrate = audioBitrate;
  options.SampleRate = sampleRate;
  // This runs after the bit rate is set to -1, so the quality level's own fields come last.
  if (qualityLevel) ApplyQualityLevel(selections.VideoBitrate, options);
  // This compares the raw box text and overrides the count AudioChannelCount gave.
  if (selections.AudioChannels == OriginalChannelsEntry) options.AudioChannels = -1;
  if (selections.AudioCodec == CopyAudioEntry) {
    // Passed through: the track's own rate, channels and sample rate.
    options.AudioCodec = "copy";
    // The chained assignment sets all three fields to -1.
    options.AudioBitrate = options.AudioChannels = options.SampleRate = -1;
  }
}

void RunProfileBuilder(TProfileBuilder builder, const TProfileSelections& selections, std::string_view outputFileType,
                       TOutputOptions& options) {
  switch (builder) {
    case pbGeneral: BuildGeneralOptions(selections, outputFileType, options); break;
    case pbAmrPhone: BuildAmrPhoneOptions(selections, options); break;
    case pbAacDevice: BuildAacDeviceOptions(selections, options); break;
    case pbModern: BuildModernOptions(selections, outputFileType, options); break;
  }
  // This applies after every builder. If a builder throws, the frame rate is not set.
  options.FrameRate = FrameRateFromText(selections.VideoFramerate);
}
