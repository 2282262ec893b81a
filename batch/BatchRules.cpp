// The batch's toolkit-free rules: list texts, output names, volume steps, record touches.
#include "BatchRules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "FFmpeg.h"
#include "LetterBox.h"
#include "OutputFiles.h"

namespace fs = std::filesystem;

namespace {

// At least two digits, a minus sign in front when negative: -5 gives "-05".
std::string TwoDigits(int64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, value < 0 ? "-%02lld" : "%02lld",
                static_cast<long long>(value < 0 ? -value : value));
  return text;
}

// Shortest text that reads back as Value, always with '.'.
std::string ShortestDecimal(double value) {
  char text[64];
  // With no format given, to_chars writes the shortest text that reads back exactly, always with
  // '.'; on failure the result is empty.
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string();
}

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool ReadDecimal(std::string_view text, double& value) {
  text = Trim(text);
  // from_chars takes no leading '+' or blanks, and the whole trimmed text must be read, so "1.5x"
  // fails; "inf" and "nan" parse but fail the finite check.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

}  // namespace

std::string FormatDuration(double seconds, char separator) {
  // Example: 3723 s is 62 whole minutes, so 1 hour and 2 minutes, and 3723 - 3720 = 3 s:
  // "01:02:03". Minutes truncate toward zero, so -90 gives "00:-01:-30".
  const int64_t totalMinutes = static_cast<int64_t>(std::trunc(seconds / 60));
  const int64_t hours = totalMinutes / 60;
  const int64_t minutes = totalMinutes % 60;
  // The platform's rounding: halves to even.
  const int64_t secs = static_cast<int64_t>(std::nearbyint(seconds - double(totalMinutes) * 60));
  return TwoDigits(hours) + separator + TwoDigits(minutes) + separator + TwoDigits(secs);
}

std::string DurationText(int64_t durationMicroseconds) {
  // Integer division drops the fraction: -1500000 µs is -1 s, giving "00:00:-01" and so "Unknown",
  // while -500000 µs becomes 0 and shows "00:00:00".
  const int64_t seconds = durationMicroseconds / MicrosecondsPerSecond;
  const std::string text = FormatDuration(static_cast<double>(seconds), ':');
  return text.find('-') != std::string::npos ? "Unknown" : text;
}

std::string FrameRateText(int32_t num, int32_t den) {
  if (num <= 0 || den <= 0) return "Unknown";
  // Example: 30000/1001 is 29.97003; times 100 it rounds to 2997, giving "29.97". 25/1 gives "25".
  const double hundredths = std::nearbyint(double(num) / den * 100);
  return ShortestDecimal(hundredths / 100);
}

std::string VideoSizeText(int32_t width, int32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

const std::string& OpenDialogFilter() {
  // Built on the first call only, as description|patterns|... with a closing bar; blanks after
  // some semicolons stay in and are trimmed by DialogNameFilters.
  static const std::string filter = [] {
    static constexpr std::string_view pairs[][2] = {
        {"All Supported Files",
         "*.avi;*.mpeg;*.mpg;*.mpa;*.m1v;*.mv2;*.wma;*.wmv;*.asf;*.asx;*.mov; *.qt;*.3gp;*.3g2;*.mp3;*.mp2;*.ogg;"
         "*.aac;*.mp4;*.m4a;*.rm;*.rmvb;*.ram;*.ra;*.vob; *.dat;*.cda;*.dv; *.dif;*.wav; *.au; *.aiff;*.mjpg; "
         "*.mjpeg;*.ac3; *.gif; *.swf; *.flv"},
        {"3GPP Files (*.3gp)", "*.3gp"},
        {"3GPP2 Files (*.3g2)", "*.3g2"},
        {"AAC Files (*.aac)", "*.aac"},
        {"AC3 Files (*.ac3)", "*.ac3"},
        {"Audio CD Files (*.cda)", "*.cda"},
        {"AVI Files (*.avi)", "*.avi"},
        {"DV Video Files (*.dv, *.dif)", "*.dv;*.dif"},
        {"DVD VOB Files (*.vob)", "*.vob"},
        {"GIF Animated Files (*.gif)", "*.gif"},
        {"Macromedia Flash Files (*.flv, *.swf)", "*.flv; *.swf"},
        {"Monkey Audio Files (*.ape, *.cue)", "*.ape;*.cue"},
        {"MJpeg Video Files (*.mjpg, *.mjpeg)", "*.mjpg; *.mjpeg"},
        {"MP2 Files (*.mp2)", "*.mp2"},
        {"MP3 Files (*.mp3)", "*.mp3"},
        {"MPEG Files (*.mpeg, *.mpg, *.mpa, *.m1v, *.mv2)", "*.mpeg;*.mpg;*.mpa;*.m1v;*.mv2"},
        {"MPEG-4 Files (*.mp4)", "*.mp4"},
        {"MPEG-4 Audio Files (*.m4a, *.mp4)", "*.m4a; *.mp4"},
        {"Ogg Vorbis Files (*.ogg)", "*.ogg"},
        {"RealMedia Files (*.rm, *.rmvb, *.ram, *.ra)", "*.rm; *.rmvb; *.ram; *.ra"},
        {"QuickTime Files (*.mov, *.qt)", "*.mov; *.qt"},
        {"VCD DAT Files (*.dat)", "*.dat"},
        {"WAV Files (*.wav, *.au, *.aiff)", "*.wav; *.au; *.aiff"},
        {"Windows Media Files(*.wma, *.wmv, *.asf, *.asx)", "*.wma;*.wmv;*.asf;*.asx"},
    };
    std::string text;
    for (const auto& pair : pairs) {
      text += pair[0];
      text += '|';
      text += pair[1];
      text += '|';
    }
    return text;
  }();
  return filter;
}

std::vector<std::string> DialogNameFilters(std::string_view filter) {
  std::vector<std::string_view> parts;
  // A closing bar adds no empty part, because the loop stops once start reaches the end.
  for (size_t start = 0; start < filter.size();) {
    size_t bar = filter.find('|', start);
    if (bar == std::string_view::npos) bar = filter.size();
    parts.push_back(filter.substr(start, bar - start));
    start = bar + 1;
  }
  std::vector<std::string> filters;
  // Parts pair up as description and patterns; an odd last part has no patterns and is dropped.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    // The dialog reads the patterns from the last bracket pair, blank-separated.
    std::string patterns;
    std::string_view rest = parts[i + 1];
    // The '<=' reads the piece after the last semicolon too; an empty piece is skipped. Example:
    // "A|*.a; *.b|" gives "A (*.a *.b)".
    for (size_t start = 0; start <= rest.size();) {
      size_t semicolon = rest.find(';', start);
      if (semicolon == std::string_view::npos) semicolon = rest.size();
      const std::string_view pattern = Trim(rest.substr(start, semicolon - start));
      if (!pattern.empty()) {
        if (!patterns.empty()) patterns += ' ';
        patterns += pattern;
      }
      start = semicolon + 1;
    }
    filters.push_back(std::string(parts[i]) + " (" + patterns + ")");
  }
  return filters;
}

const std::array<TVolumeStep, VolumeStepCount> VolumeSteps{{
    {"0%", 1},
    {"20%", 50},
    {"40%", 100},
    {"60%", 150},
    {"80%", 200},
    {"100%", DefaultVolume},
    {"120%", 300},
    {"140%", 350},
    {"160%", 400},
    {"180%", 450},
    {"200%", 600},
}};

// Example: -3 gives step 0 ("0%", 1) and 15 gives step 10 ("200%", 600).
const TVolumeStep& VolumeStep(int position) { return VolumeSteps[std::clamp(position, 0, VolumeStepCount - 1)]; }

std::string JoinPath(std::string_view folder, std::string_view fileName) {
  std::string path(folder);
  // An empty folder adds no separator, so FileName comes back alone.
  if (!path.empty() && path.back() != '/') path += '/';
  return path + std::string(fileName);
}

std::string UniqueOutputName(const std::string& path, const std::string& ext) {
  // Only the file-name part has an extension: a dot in a folder name is not one.
  return FreeFileName(fs::path(path).replace_extension().string(), ext);
}

std::string OutputFileName(const std::string& input, const std::string& folder, const std::string& ext,
                           bool overwrite) {
  // Only the input's file name is kept, placed in Folder; Ext is appended as given, so it carries
  // its dot: "/in/clip.avi" into "/out" with ".mp4" targets "/out/clip.mp4".
  const std::string name = fs::path(input).filename().string();
  const std::string path = JoinPath(folder, name);
  if (!overwrite) return UniqueOutputName(path, ext);
  const std::string target = fs::path(path).replace_extension().string() + ext;
  std::error_code ec;
  // equivalent is true only when both names exist and are one file; a missing target or an error
  // keeps the target. Converting "/in/clip.mp4" into "/in" as ".mp4" would hit the input, so a
  // unique name is taken.
  if (fs::equivalent(input, target, ec)) return UniqueOutputName(path, ext);
  return target;
}

std::string FirstRunOutputName(const std::string& input, const std::string& folder, const std::string& ext) {
  // A candidate counts as taken only when it is the input itself; other files on the disk do not
  // move the name.
  const std::string base = fs::path(JoinPath(folder, fs::path(input).filename().string())).replace_extension().string();
  return FirstFreeName(base, ext, [&input](const std::string& name) {
    std::error_code error;
    return fs::equivalent(input, name, error);
  });
}

namespace {

std::string Canonical(const std::string& path) {
  std::error_code error;
  // weakly_canonical resolves the existing part of the path (links, ".", "..") and keeps the rest
  // as written, so two spellings of one file give one key; on error the path is used as given.
  const auto canonical = fs::weakly_canonical(path, error);
  return error ? path : canonical.string();
}

}  // namespace

void TOutputClaims::ClaimInput(const std::string& path) { FPaths.insert(Canonical(path)); }

bool TOutputClaims::Claim(const std::string& path) { return FPaths.insert(Canonical(path)).second; }

bool TOutputClaims::Claimed(const std::string& path) const { return FPaths.count(Canonical(path)) != 0; }

std::string ClaimedOutputName(const std::string& input, const std::string& folder, const std::string& ext,
                              bool overwrite, const TOutputClaims& claims) {
  const std::string name = OutputFileName(input, folder, ext, overwrite);
  // A name no file of the batch holds is returned as OutputFileName chose it. Otherwise the search
  // starts again from that name's folder and stem, skipping candidates that are claimed or for
  // which NameExists holds, so even with Overwrite a claimed name becomes a fresh "-N" name.
  if (!claims.Claimed(name)) return name;
  const fs::path taken(name);
  return FirstFreeName((taken.parent_path() / taken.stem()).string(), ext, [&claims](const std::string& candidate) {
    return claims.Claimed(candidate) || NameExists(candidate);
  });
}

std::string AspectRatioFromSize(std::string_view videoSizeText) {
  std::string_view text = Trim(videoSizeText);
  // An empty text is read as 640x480, giving the same "1.3333" as an unreadable one.
  if (text.empty()) text = "640x480";
  const auto x = text.find('x');
  double width = 0, height = 0;
  // Both sides are read as decimals, so "640.5x480" is accepted; a zero height returns the default
  // instead of dividing.
  if (x == std::string_view::npos || !ReadDecimal(text.substr(0, x), width) ||
      !ReadDecimal(text.substr(x + 1), height) || height == 0)
    return "1.3333";
  // Example: 1920x1080 is 1.77777..., times 10000 that is 17777.8, rounded to 17778, so "1.7778".
  const double ratio = std::nearbyint(width / height * 10000) / 10000;
  if (!std::isfinite(ratio)) return "1.3333";
  return ShortestDecimal(ratio);
}

std::string OriginalAspectRatio(const TRowPicture& source) {
  // A DisplayAspect of 0 rounds to 0 and fails the test, so square-pixel sources fall back to
  // their stored size.
  const double aspect = std::nearbyint(source.DisplayAspect * 10000) / 10000;
  if (aspect > 0 && std::isfinite(aspect)) return ShortestDecimal(aspect);
  return AspectRatioFromSize(source.VideoSizeText);
}

namespace {

bool ReadSize(std::string_view text, int& width, int& height) {
  text = Trim(text);
  const auto x = text.find('x');
  if (x == std::string_view::npos) return false;
  // Whole numbers only, filling each side up to the 'x' and to the end: "640 x 480" fails because
  // the width stops at the blank, and "0x480" fails the positive test.
  auto [endW, errorW] = std::from_chars(text.data(), text.data() + x, width);
  auto [endH, errorH] = std::from_chars(text.data() + x + 1, text.data() + text.size(), height);
  return errorW == std::errc() && errorH == std::errc() && endW == text.data() + x &&
         endH == text.data() + text.size() && width > 0 && height > 0;
}

// The frame's aspect with "Original" and LetterBox: square pixels, or on a
// disc the aspect code nearest the picture's (MPEG-1 discs are 4:3 only).
std::string LetterBoxFrameAspect(const TOutputOptions& options, double pictureAspect, bool disc) {
  if (disc) {
    // Of 4:3 and 16:9, the one with the smaller log distance wins: 1.5 is 0.118 from 4:3 and 0.170
    // from 16:9, so 4:3; 1.7778 lies exactly on 16:9.
    const bool wide = options.VideoCodec != "mpeg1video" &&
                      std::fabs(std::log(pictureAspect * 9 / 16)) < std::fabs(std::log(pictureAspect * 3 / 4));
    return wide ? "16:9" : "4:3";
  }
  int width = 0, height = 0;
  // Example: a FrameSize of "720x576" gives "720:576"; an unreadable FrameSize keeps the aspect
  // set before.
  return ReadSize(options.FrameSize, width, height) ? std::to_string(width) + ":" + std::to_string(height)
                                                    : options.AspectRatio;
}

}  // namespace

void CompleteOutputOptions(TOutputOptions& options, int32_t volume, int aspectChoice, bool letterBox,
                           const TRowPicture& source, bool disc) {
  options.Volume = volume;
  // Any other value, -1 included, leaves the builder's AspectRatio.
  switch (aspectChoice) {
    case acStandard: options.AspectRatio = "4:3"; break;
    case acWideScreen: options.AspectRatio = "16:9"; break;
    case acOriginal: options.AspectRatio = OriginalAspectRatio(source); break;
    default: break;
  }
  int width = 0, height = 0;
  // A row without a readable size (" " or empty without video) ends here with only the volume and
  // the aspect set.
  if (!letterBox || options.NoVideo || !ReadSize(source.VideoSizeText, width, height)) return;
  // The picture's shape as shown; with square pixels that is the stored ratio, so 720x576 gives
  // 1.25.
  const double shown = source.DisplayAspect > 0 ? source.DisplayAspect : double(width) / height;
  if (aspectChoice == acOriginal && !options.FrameSize.empty())
    options.AspectRatio = LetterBoxFrameAspect(options, shown, disc);
  // ApplyLetterBox receives the raw DisplayAspect, 0 for square pixels, not Shown.
  ApplyLetterBox(options, width, height, source.DisplayAspect);
}

std::string ChannelCountWarning(const TOutputOptions& options, std::string_view channelBox) {
  // A warning comes only with audio on, a box reading exactly "Stereo" and a built channel count
  // of 1.
  if (options.NoAudio || channelBox != "Stereo" || options.AudioChannels != 1) return {};
  const std::string codec = options.AudioCodec == "libamr_nb" ? "AMR-NB" : options.AudioCodec;
  return "The sound is mono, not Stereo as chosen: " + codec + " holds one channel only";
}

std::optional<int> ProgressPercent(int64_t currentDuration, int64_t totalDuration) {
  if (totalDuration <= 0) return std::nullopt;
  // Integer division truncates, so 1 of 3 is 33; a current past the total gives 100 and a negative
  // one gives 0.
  return static_cast<int>(std::clamp<int64_t>(currentDuration * 100 / totalDuration, 0, 100));
}

TWhenDone WhenDoneOf(int index) {
  // The cast relies on TWhenDone's order matching WhenDoneTexts: index 2 is Suspend.
  return index >= 0 && index < static_cast<int>(WhenDoneTexts.size()) ? static_cast<TWhenDone>(index)
                                                                      : TWhenDone::Nothing;
}

bool WhenDoneActs(TWhenDone action, int failed, bool evenIfFailed) {
  return action != TWhenDone::Nothing && (failed == 0 || evenIfFailed);
}

std::string_view Login1Method(TWhenDone action) {
  // Nothing and Quit have no login1 method and get an empty view.
  switch (action) {
    case TWhenDone::Suspend: return "Suspend";
    case TWhenDone::PowerOff: return "PowerOff";
    default: return {};
  }
}

std::string WhenDoneCountdownText(TWhenDone action, int seconds) {
  // Any action other than Quit and Suspend, Nothing included, reads as powering off.
  const char* what = action == TWhenDone::Quit      ? "Kestrova quits"
                     : action == TWhenDone::Suspend ? "Kestrova suspends the computer"
                                                    : "Kestrova powers the computer off";
  return std::string(what) + " in " + std::to_string(seconds) + " s.";
}
