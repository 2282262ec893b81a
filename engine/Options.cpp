// The engine's typed option setters and the rules behind them: formats,
// picture geometry, codecs and tags, frame hooks, maps, times, matrices and
// the generic options handed to the libraries' option carriers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>

#include "EngineHelpers.h"
#include "EngineState.h"
#include "FFmpeg.h"
#include "LibraryBinding.h"
#include "OptionValues.h"

namespace {

// "pgmyuv" is read through the image2 format with the pgmyuv compatibility
// switch; gives the format name to look up.
std::string ApplyPgmYuvRule(TCustomFFmpeg& engine, const std::string& value) {
  // Only the exact lower-case text "pgmyuv" is rewritten; any other name, including an empty one,
  // comes back unchanged and leaves the compatibility switch as it was.
  if (value != "pgmyuv") return value;
  Opt(engine).FPgmYuvCompat = 1;
  engine.Log(1, "pgmyuv format is deprecated, use image2");
  return "image2";
}

// The remainder test also catches odd negative values, but the crop and pad helpers return before
// calling it for those.
void CheckEven(int value, const char* message) {
  if (value % 2 != 0) throw FFMpegException(message);
}

// Crops value rows or columns off one side; size is the frame dimension the
// crop eats into.
void ApplyCrop(int value, int32_t& crop, int32_t& size, const char* oddMessage, const char* rangeMessage) {
  // A negative value leaves crop and size untouched, so it means no change rather than an error.
  // size shrinks by each accepted crop, so a later crop on the same axis is checked against what
  // is left: with a height of 480, a top crop of 40 leaves 440, and a bottom crop of 440 is then
  // refused because it is not below 440.
  if (value < 0) return;
  CheckEven(value, oddMessage);
  if (value >= size) throw FFMpegException(rangeMessage);
  crop = value;
  size -= value;
}

void ApplyPad(int value, int32_t& pad, const char* oddMessage) {
  // Negative values are ignored; unlike cropping there is no upper bound and no frame dimension
  // changes.
  if (value < 0) return;
  CheckEven(value, oddMessage);
  pad = value;
}

constexpr const char* VerticalCropMessage =
    "Vertical crop dimensions are outside the range of the original image.\n"
    "Remember to crop first and scale second.";
constexpr const char* HorizontalCropMessage =
    "Horizontal crop dimensions are outside the range of the original image.\n"
    "Remember to crop first and scale second.";

// "copy" asks for stream copy and wins over any name given before or after.
void ApplyCodecName(TAvString& codecName, int32_t& streamCopy, const std::string& value) {
  // An empty name leaves both the name and the copy switch as they are. The copy switch is only
  // ever set here, never cleared, which is why a later real name cannot undo an earlier "copy".
  if (value.empty()) return;
  codecName.reset();
  if (value == "copy")
    streamCopy = 1;
  else
    codecName = AvStrDup(value.c_str());
}

void ApplyTag(int32_t& tag, const std::string& value, const char* message) {
  // Empty text keeps the current tag. The four characters are packed with the first one in the
  // lowest byte, so "abcd" gives 0x64636261.
  if (value.empty()) return;
  if (value.size() != 4) throw FFMpegException(message);
  uint32_t packed = 0;
  for (int i = 3; i >= 0; --i) packed = (packed << 8) | static_cast<unsigned char>(value[i]);
  tag = static_cast<int32_t>(packed);
}

// 64 comma-separated coefficients; items after the 64th are ignored. The
// matrix stays stored, partly filled, when the text is short.
void ApplyMatrix(TAvBuffer<uint16_t>& matrix, const std::string& value) {
  // A fresh zero-filled matrix replaces any earlier one before parsing starts, so entries not
  // reached by the parse read as 0.
  matrix.reset(static_cast<uint16_t*>(av::av_mallocz(64 * sizeof(uint16_t))));
  if (!matrix) throw FFMpegException("Could not allocate the quantiser matrix");
  const char* p = value.c_str();
  // Each coefficient is read in base 10 from the start of its item, and reading stops at the
  // comma; a non-numeric item gives 0 and the cast keeps only the low 16 bits (65537 becomes 1).
  // No comma is needed after the 64th item, so "8,16" throws "at coeff 1" after filling two
  // entries, while 64 items without a trailing comma succeed.
  for (int i = 0; i < 64; ++i) {
    const char* item = p;
    matrix.get()[i] = static_cast<uint16_t>(ReadPrefixInt(item, 10));
    if (i == 63) break;
    p = std::strchr(p, ',');
    if (!p) throw FFMpegException(Fmt("Syntax error in matrix \"%s\" at coeff %d", value, i));
    ++p;
  }
}

// Empty text never clears a metadata field through these setters; it keeps the earlier value.
void ApplyText(std::string& field, const std::string& value) {
  if (!value.empty()) field = value;
}

// Skips the one separator character between two numbers, unless at the end.
void SkipSeparator(const char*& p) {
  // Whatever character follows the first number is skipped unchecked, so "0:1", "0.1" and "0,1"
  // read alike.
  if (*p) ++p;
}

// Makes a folder current for its lifetime and restores the previous one,
// whatever happens in between.
class TCurrentFolderScope {
 public:
  // If the current folder cannot be read, nothing is changed, since there would be no folder to
  // return to; FChanged then stays false.
  explicit TCurrentFolderScope(const std::filesystem::path& folder) {
    std::error_code ec;
    FSaved = std::filesystem::current_path(ec);
    if (ec) return;
    std::filesystem::current_path(folder, ec);
    FChanged = !ec;
  }
  // Restores only after a successful change; the error_code overload keeps the destructor from
  // throwing, and a failed restore is left as it is.
  ~TCurrentFolderScope() {
    std::error_code ec;
    if (FChanged) std::filesystem::current_path(FSaved, ec);
  }
  // Copying is off so that exactly one object restores the saved folder.
  TCurrentFolderScope(const TCurrentFolderScope&) = delete;
  TCurrentFolderScope& operator=(const TCurrentFolderScope&) = delete;

 private:
  std::filesystem::path FSaved;
  bool FChanged = false;
};

// With one slot for the module file and one null entry ending the list, 62 arguments remain, so
// AddVideoHook refuses more than 63 tokens.
constexpr int HookArgumentSlots = 64;  // module file, arguments, closing entry

}  // namespace

// ---- Formats --------------------------------------------------------------

void TCustomFFmpeg::SetInputFormat(const std::string& value) {
  // Empty text keeps the current format. The error message quotes the text as given, not the
  // "image2" it may have been rewritten to.
  if (value.empty()) return;
  const std::string name = ApplyPgmYuvRule(*this, value);
  const AVInputFormat* format = av::av_find_input_format(name.c_str());
  if (!format) throw FFMpegException(Fmt("Unknown input format: %s", value));
  Opt(*this).FInputFormat = format;
}

void TCustomFFmpeg::SetOutputFormat(const std::string& value) {
  if (value.empty()) return;
  const std::string name = ApplyPgmYuvRule(*this, value);
  // Output formats are found by short name only: no file name or MIME type is passed to the guess.
  const AVOutputFormat* format = av::av_guess_format(name.c_str(), nullptr, nullptr);
  if (!format) throw FFMpegException(Fmt("Unknown output format: %s", value));
  Opt(*this).FOutputFormat = format;
}

void TCustomFFmpeg::SetFormat(const std::string& value) {
  if (value.empty()) return;
  const std::string name = ApplyPgmYuvRule(*this, value);
  // Both directions are looked up and both stored, so a name known only as an input format sets
  // the output format to null, and the reverse; only when neither exists does the call fail,
  // leaving both as they were.
  const AVInputFormat* input = av::av_find_input_format(name.c_str());
  const AVOutputFormat* output = av::av_guess_format(name.c_str(), nullptr, nullptr);
  if (!input && !output) throw FFMpegException(Fmt("Unknown input or output format: %s", value));
  Opt(*this).FInputFormat = input;
  Opt(*this).FOutputFormat = output;
}

// ---- Picture ----------------------------------------------------------------

void TCustomFFmpeg::SetFrameRate(const std::string& value) {
  if (value.empty()) return;
  AVRational rate{0, 0};
  // The library accepts a ratio such as "30000/1001", a plain number or a standard abbreviation;
  // the stored rate changes only when parsing succeeds.
  if (av::av_parse_video_rate(&rate, value.c_str()) < 0) throw FFMpegException("Incorrect frame rate");
  Opt(*this).FFrameRate = rate;
}

void TCustomFFmpeg::SetFrameSize(const std::string& value) {
  if (value.empty()) return;
  int width = 0, height = 0;
  // Accepts "WxH" text such as "640x480" or a size abbreviation the library knows.
  if (av::av_parse_video_size(&width, &height, value.c_str()) < 0) throw FFMpegException("Incorrect frame size");
  // An odd size stays stored: only the message tells it is unusable.
  Opt(*this).FFrameWidth = width;
  Opt(*this).FFrameHeight = height;
  if (width % 2 != 0 || height % 2 != 0) throw FFMpegException("Frame size must be a multiple of 2");
}

void TCustomFFmpeg::SetFitWithin(const std::string& value) {
  int width = 0, height = 0;
  // Unlike SetFrameSize there is no empty-text shortcut and no evenness rule; both bounds are
  // stored exactly as parsed.
  if (av::av_parse_video_size(&width, &height, value.c_str()) < 0) throw FFMpegException("Incorrect frame size");
  Opt(*this).FFitWidth = width;
  Opt(*this).FFitHeight = height;
}

void TCustomFFmpeg::SetMaxMacroblockRate(const std::string& value) {
  int64_t rate = 0;
  // The whole text must be a decimal or "$"/"0x" hexadecimal 64-bit integer; negative values are
  // refused while 0 passes the check.
  if (!TryTextToInt64(value, rate) || rate < 0) throw FFMpegException(Fmt("'%s' is not a valid integer value", value));
  Opt(*this).FMaxMacroblockRate = rate;
}

void TCustomFFmpeg::SetMaxMacroblocks(const std::string& value) {
  int64_t blocks = 0;
  // Same rule as the macroblock rate: a whole-text 64-bit integer not below zero.
  if (!TryTextToInt64(value, blocks) || blocks < 0)
    throw FFMpegException(Fmt("'%s' is not a valid integer value", value));
  Opt(*this).FMaxMacroblocks = blocks;
}

void TCustomFFmpeg::SetAspectRatio(const std::string& value) {
  if (value.empty()) return;
  double aspect = 0;
  // Without a colon the text is a decimal ratio such as "1.85"; with one, both sides must be whole
  // integers, so "16:9" gives 1.777..., stored as a float. Any part that fails to parse becomes 0,
  // and a zero or negative denominator yields 0, so "16:0", "abc" and "0:1" all end in the error
  // below.
  if (const size_t colon = value.find(':'); colon == std::string::npos) {
    if (!TryTextToFloat(value, aspect)) aspect = 0;
  } else {
    int32_t before = 0, after = 0;
    if (!TryTextToInt(value.substr(0, colon), before)) before = 0;
    if (!TryTextToInt(value.substr(colon + 1), after)) after = 0;
    aspect = after > 0 ? static_cast<double>(before) / after : 0;
  }
  if (aspect == 0) throw FFMpegException("Incorrect aspect ratio specification.");
  Opt(*this).FFrameAspect = static_cast<float>(aspect);
}

void TCustomFFmpeg::SetPixelFormat(const std::string& value) {
  // Any text other than "list" is looked up by the library, and the result goes, as it comes, into
  // both the frame format and the requested format.
  if (value != "list") {
    Opt(*this).FFramePixFmt = av::av_get_pix_fmt(value.c_str());
    Opt(*this).FAskedPixFmt = Opt(*this).FFramePixFmt;
    return;
  }
  // Listing happens only through the log receiver; without one the call does nothing and, unlike a
  // format name, leaves the stored pixel formats untouched.
  if (!Opt(*this).FOnLog) return;
  // The heading line (-1) and the first 40 formats.
  char line[128];
  // Index -1 asks the library for its heading line; from 0 on, the loop stops early at the first
  // index without a descriptor. Each line is trimmed before logging.
  for (int i = -1; i < 40; ++i) {
    if (i >= 0 && !av::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(i))) break;
    av::av_get_pix_fmt_string(line, sizeof line, static_cast<AVPixelFormat>(i));
    Log(1, TrimText(line));
  }
}

// Top and bottom crops eat into the stored frame height, left and right into the width; each
// accepted crop lowers that stored dimension.
void TCustomFFmpeg::SetCropTop(int value) {
  ApplyCrop(value, Opt(*this).FCropTop, Opt(*this).FFrameHeight, "Top crop size must be a multiple of 2",
            VerticalCropMessage);
}
void TCustomFFmpeg::SetCropBottom(int value) {
  ApplyCrop(value, Opt(*this).FCropBottom, Opt(*this).FFrameHeight, "Bottom crop size must be a multiple of 2",
            VerticalCropMessage);
}
void TCustomFFmpeg::SetCropLeft(int value) {
  ApplyCrop(value, Opt(*this).FCropLeft, Opt(*this).FFrameWidth, "Left crop size must be a multiple of 2",
            HorizontalCropMessage);
}
void TCustomFFmpeg::SetCropRight(int value) {
  ApplyCrop(value, Opt(*this).FCropRight, Opt(*this).FFrameWidth, "Right crop size must be a multiple of 2",
            HorizontalCropMessage);
}

void TCustomFFmpeg::SetPadTop(int value) {
  ApplyPad(value, Opt(*this).FPadTop, "Top pad size must be a multiple of 2");
}
void TCustomFFmpeg::SetPadBottom(int value) {
  ApplyPad(value, Opt(*this).FPadBottom, "Bottom pad size must be a multiple of 2");
}
void TCustomFFmpeg::SetPadLeft(int value) {
  ApplyPad(value, Opt(*this).FPadLeft, "Left pad size must be a multiple of 2");
}
void TCustomFFmpeg::SetPadRight(int value) {
  ApplyPad(value, Opt(*this).FPadRight, "Right pad size must be a multiple of 2");
}

void TCustomFFmpeg::SetPadColor(int value) {
  // The colour is read as 0xBBGGRR with red in the low byte, and bits above 24 are ignored. The
  // three results are Y, Cb and Cr: white 0xFFFFFF gives 255, 128, 128, and pure red 0x0000FF
  // gives 76, 85, 255.
  const int r = value & 0xFF, g = (value >> 8) & 0xFF, b = (value >> 16) & 0xFF;
  // Full-range RGB to YUV; >> on negative values rounds toward minus
  // infinity (arithmetic shift), as the chroma formulas need.
  Opt(*this).FPadColor[0] = static_cast<uint8_t>((307 * r + 602 * g + 117 * b + 512) >> 10);
  Opt(*this).FPadColor[1] = static_cast<uint8_t>(((-173 * r - 340 * g + 512 * b + 511) >> 10) + 128);
  Opt(*this).FPadColor[2] = static_cast<uint8_t>(((512 * r - 429 * g - 84 * b + 511) >> 10) + 128);
}

void TCustomFFmpeg::SetVideoQScale(double value) {
  // The negated test also refuses NaN; the accepted range is above 0 up to and including 255.
  if (!(value > 0.0) || value > 255) throw FFMpegException("qscale must be > 0.0 and <= 255");
  Opt(*this).FVideoQScale = static_cast<float>(value);
}

void TCustomFFmpeg::SetTopFieldFirst(int value) { Opt(*this).FTopFieldFirst = value; }
void TCustomFFmpeg::SetMeThreshold(int value) { Opt(*this).FMeThreshold = value; }
// A copy made by AvStrDup replaces the earlier value; empty text is not skipped here.
void TCustomFFmpeg::SetRcOverride(const std::string& value) { Opt(*this).FRcOverride = AvStrDup(value.c_str()); }

// ---- Audio and muxing -------------------------------------------------------

void TCustomFFmpeg::SetAudioSampleRate(int value) {
  // Zero and negative rates are ignored; the Chosen flag records that a rate was given explicitly,
  // apart from the value itself.
  if (value <= 0) return;
  Opt(*this).FAudioSampleRate = value;
  Opt(*this).FAudioSampleRateChosen = true;
}
void TCustomFFmpeg::SetAudioChannels(int value) {
  // Same rule as the sample rate: only positive counts are stored and marked as chosen.
  if (value <= 0) return;
  Opt(*this).FAudioChannels = value;
  Opt(*this).FAudioChannelsChosen = true;
}
void TCustomFFmpeg::SetAudioVolume(int value) {
  // Only negative volumes are ignored; 0 is stored.
  if (value >= 0) Opt(*this).FAudioVolume = value;
}
void TCustomFFmpeg::SetAudioSyncMethod(int value) { Opt(*this).FAudioSyncMethod = value; }
void TCustomFFmpeg::SetVideoSyncMethod(int value) { Opt(*this).FVideoSyncMethod = value; }
void TCustomFFmpeg::SetMuxMaxDelay(double value) {
  // Only positive delays are stored; 0, negatives and NaN leave the previous value.
  if (value > 0) Opt(*this).FMuxMaxDelay = static_cast<float>(value);
}
void TCustomFFmpeg::SetMuxPreload(double value) {
  if (value > 0) Opt(*this).FMuxPreload = static_cast<float>(value);
}
void TCustomFFmpeg::SetVideoChannel(int value) { Opt(*this).FVideoChannel = value; }
void TCustomFFmpeg::SetVideoStandard(const std::string& value) { Opt(*this).FVideoStandard = AvStrDup(value.c_str()); }

// ---- Codecs and tags ----------------------------------------------------------

void TCustomFFmpeg::SetVideoCodec(const std::string& value) {
  ApplyCodecName(Opt(*this).FVideoCodecName, Opt(*this).FVideoStreamCopy, value);
}
void TCustomFFmpeg::SetAudioCodec(const std::string& value) {
  ApplyCodecName(Opt(*this).FAudioCodecName, Opt(*this).FAudioStreamCopy, value);
}
void TCustomFFmpeg::SetSubtitleCodec(const std::string& value) {
  ApplyCodecName(Opt(*this).FSubtitleCodecName, Opt(*this).FSubtitleStreamCopy, value);
}

void TCustomFFmpeg::SetVideoTag(const std::string& value) {
  ApplyTag(Opt(*this).FVideoCodecTag, value, "video tag parameter must be 4 chars");
}
void TCustomFFmpeg::SetAudioTag(const std::string& value) {
  ApplyTag(Opt(*this).FAudioCodecTag, value, "audio tag parameter must be 4 chars");
}

// ---- Frame hooks ----------------------------------------------------------------

void TCustomFFmpeg::AddVideoHook(const std::string& value) {
  // The message carries the whole option text, so every failure below names the hook line as
  // given.
  const std::string failure = "Failed to add video hook function: " + value;
  // Module file and arguments, split as strtok does: runs of separators
  // count as one, and separators at either end produce no token.
  const char separator = value.find('|') != std::string::npos ? '|' : ' ';
  // A '|' anywhere makes it the only separator, so blanks stay inside tokens: "mods/logo.so|-f|a
  // b.png" gives three tokens, the last "a b.png"; without '|', "logo.so -f  x" gives "logo.so",
  // "-f" and "x".
  std::vector<std::string> tokens;
  for (size_t start = 0; start < value.size();) {
    start = value.find_first_not_of(separator, start);
    if (start == std::string::npos) break;
    // find returns npos for the last token; min turns that into the end of the text.
    const size_t end = std::min(value.find(separator, start), value.size());
    tokens.push_back(value.substr(start, end - start));
    start = end;
  }
  // 63 tokens fill every slot but the last, which must stay null to end the list.
  if (tokens.size() > HookArgumentSlots - 1)
    throw FFMpegException(
        Fmt("%s (too many arguments: at most %d after the module file)", failure, HookArgumentSlots - 2));

  std::filesystem::path folder;
  if (!tokens.empty()) {
    // Only a module name containing '/' gets a folder change; a bare name is passed on as given,
    // with the current folder left alone.
    const size_t slash = tokens[0].rfind('/');
    if (slash != std::string::npos) {
      // The module is loaded while its folder is current, so a relative
      // name must not be resolved against that folder a second time.
      std::error_code ec;
      const std::filesystem::path absolute = std::filesystem::absolute(tokens[0], ec);
      // If the absolute path cannot be built the name is kept, and the folder is then taken from
      // the relative name.
      if (!ec) tokens[0] = absolute.string();
      folder = std::filesystem::path(tokens[0]).parent_path();
    }
  }

  // Modules may keep pointers into their arguments while configured, so the
  // texts live with the job's hook chain.
  char* arguments[HookArgumentSlots] = {};
  // Each token's text is appended to the job's store and its buffer is what the module receives;
  // slots past the last token stay null from the zero initialisation.
  for (size_t i = 0; i < tokens.size(); ++i) arguments[i] = FState->FHookArgumentTexts.emplace_back(tokens[i]).data();

  int result;
  {
    // The folder is current while the module loads and configures, so that
    // it finds files of its own there. The library search path of a running
    // process cannot be extended on this platform (the loader reads it at
    // start-up), so a module's own dependencies must be found by its
    // run-time path or the system's.
    std::optional<TCurrentFolderScope> scope;
    // The scope ends before the result is checked, so the previous folder is current again before
    // any exception leaves.
    if (!folder.empty()) scope.emplace(folder);
    result = AddFrameHook(&FState->FFrameHooks, static_cast<int>(tokens.size()), arguments);
  }
  // The hook flag is set only after the chain accepted the module.
  if (result != HookAdded) throw FFMpegException(failure);
  Opt(*this).FUsingVHook = true;
}

// ---- Maps ---------------------------------------------------------------------

void TCustomFFmpeg::AddStreamMap(const std::string& value) {
  // The limit is checked before parsing, so a full table refuses even a malformed map text.
  if (FState->FStreamMapCount >= MAX_STREAM_MAPS)
    throw FFMpegException(Fmt("Too many stream maps: at most %d are allowed", MAX_STREAM_MAPS));
  TStreamMap map;
  const char* p = value.c_str();
  // Numbers are read as strtol reads them with base 0: "010" is 8 and "0x10" is 16. "0:1" maps
  // file 0 stream 1 and syncs it to itself; "0:1,1:0" maps file 0 stream 1 and syncs it to file 1
  // stream 0.
  map.FileIndex = ReadPrefixInt(p);
  SkipSeparator(p);
  map.StreamIndex = ReadPrefixInt(p);
  // Any character after the stream index starts a sync pair; that character itself is skipped
  // unchecked.
  if (*p) {
    ++p;
    map.SyncFileIndex = ReadPrefixInt(p);
    SkipSeparator(p);
    map.SyncStreamIndex = ReadPrefixInt(p);
  } else {
    map.SyncFileIndex = map.FileIndex;
    map.SyncStreamIndex = map.StreamIndex;
  }
  FState->FStreamMaps[FState->FStreamMapCount++] = map;
}

void TCustomFFmpeg::AddMetaDataMap(const std::string& value) {
  if (FState->FMetaDataMapCount >= MAX_META_DATA_MAPS)
    throw FFMpegException(Fmt("Too many metadata maps: at most %d are allowed", MAX_META_DATA_MAPS));
  TMetaDataMap map;
  const char* p = value.c_str();
  // The output file comes first: "1:0" gives output 1 the metadata of input 0.
  map.OutFile = ReadPrefixInt(p);
  SkipSeparator(p);
  map.InFile = ReadPrefixInt(p);
  FState->FMetaDataMaps[FState->FMetaDataMapCount++] = map;
}

void TCustomFFmpeg::SetInputTimeScale(const std::string& value) {
  const char* p = value.c_str();
  // "0:1.5" sets a scale of 1.5 for stream 0; without a second number the scale reads as 0.
  const int32_t stream = ReadPrefixInt(p);
  SkipSeparator(p);
  const double scale = ReadPrefixFloat(p);
  // The stream must index one of MAX_STREAMS entries of a row; negative indices are refused too.
  if (stream < 0 || stream >= MAX_STREAMS) throw FFMpegException(Fmt("stream index over MAX_STREAMS(%d)", MAX_STREAMS));
  // The scale is for the input opened next; with every input slot taken
  // there is none.
  if (FState->FInputCount >= MAX_FILES)
    throw FFMpegException(Fmt("Cannot set a time-stamp scale: the job already has %d input files", MAX_FILES));
  // The row is the number of inputs opened so far, that is the slot the next input will occupy.
  FState->FInputTimeScales[FState->FInputCount][stream] = scale;
}

// ---- Times and dates -----------------------------------------------------------

int64_t TCustomFFmpeg::ParseTimeValue(const std::string& optionName, const std::string& value, bool duration) {
  // The library yields microseconds; in duration mode it reads "[-][HH:]MM:SS[.m...]" or plain
  // seconds, otherwise a date.
  int64_t microseconds = 0;
  if (av::av_parse_time(&microseconds, value.c_str(), duration ? 1 : 0) < 0)
    throw FFMpegException(
        Fmt("Invalid %s specification for %s: %s", duration ? "duration" : "date", optionName, value));
  return microseconds;
}

void TCustomFFmpeg::SetRecordingTimeText(const std::string& value) {
  // "90" yields 90,000,000 microseconds and so 90,000 milliseconds; the division drops
  // sub-millisecond parts.
  const int64_t milliseconds = ParseTimeValue("t", value, true) / 1000;
  // Beyond 24 days the 32-bit millisecond count would wrap into a short or
  // negative length; the longest length it holds is what was meant.
  SetRecordingTime(static_cast<int32_t>(
      std::clamp<int64_t>(milliseconds, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())));
}

void TCustomFFmpeg::SetRecordingTime(int32_t milliseconds) {
  // Zero and negative lengths are ignored, so "0" leaves the previous recording time. The length
  // is kept twice: in microseconds as the recording limit and in milliseconds as the total
  // duration.
  if (milliseconds <= 0) return;
  Opt(*this).FRecordingTime = static_cast<int64_t>(milliseconds) * 1000;
  FState->FTotalDuration = milliseconds;
}

void TCustomFFmpeg::SetStartTimeText(const std::string& value) {
  // Unlike SetStartTime, the parsed value is stored even when zero or negative.
  Opt(*this).FStartTime = ParseTimeValue("ss", value, true);
}

void TCustomFFmpeg::SetStartTime(int64_t microseconds) {
  // Only positive values are stored; 0 cannot reset a start time through this setter.
  if (microseconds > 0) Opt(*this).FStartTime = microseconds;
}

void TCustomFFmpeg::SetInputTimeOffsetText(const std::string& value) {
  Opt(*this).FInputTsOffset = ParseTimeValue("itsoffset", value, true);
}

void TCustomFFmpeg::SetTimestampText(const std::string& value) {
  const int64_t microseconds = ParseTimeValue("timestamp", value, false);
  // The date is kept in whole seconds, rounded to the nearest with halves away from zero.
  Opt(*this).FRecTimestamp = std::llround(static_cast<double>(microseconds) / MicrosecondsPerSecond);
}

void TCustomFFmpeg::SetTimeRanges(const std::vector<TTimeRange>& ranges) {
  // The cursor returns to the first range whenever the list is replaced. Ranges are ordered by
  // stop time; std::sort is not stable, so ranges with equal stops may change places.
  FState->FTimeRangeIndex = 0;
  FState->FTimeRangeCount = static_cast<int32_t>(ranges.size());
  Opt(*this).FTimeRanges = ranges;
  std::sort(Opt(*this).FTimeRanges.begin(), Opt(*this).FTimeRanges.end(),
            [](const TTimeRange& a, const TTimeRange& b) { return a.RangeStop < b.RangeStop; });
}

// ---- Metadata ---------------------------------------------------------------------

void TCustomFFmpeg::SetTitle(const std::string& value) { ApplyText(Opt(*this).FTitle, value); }
void TCustomFFmpeg::SetAuthor(const std::string& value) { ApplyText(Opt(*this).FAuthor, value); }
void TCustomFFmpeg::SetCopyright(const std::string& value) { ApplyText(Opt(*this).FCopyright, value); }
void TCustomFFmpeg::SetComment(const std::string& value) { ApplyText(Opt(*this).FComment, value); }
void TCustomFFmpeg::SetGenre(const std::string& value) { ApplyText(Opt(*this).FGenre, value); }
void TCustomFFmpeg::SetAlbum(const std::string& value) { ApplyText(Opt(*this).FAlbum, value); }
void TCustomFFmpeg::SetYear(int value) {
  if (value > 0) Opt(*this).FYear = value;
}
void TCustomFFmpeg::SetTrack(int value) {
  if (value > 0) Opt(*this).FTrack = value;
}

// ---- Encoding passes, matrices, statistics ------------------------------------------

void TCustomFFmpeg::SetPass(int value) {
  // Any other number, including 0, is refused and the stored pass stays.
  if (value != 1 && value != 2) throw FFMpegException("pass number can be only 1 or 2");
  Opt(*this).FPass = value;
}

void TCustomFFmpeg::SetIntraMatrix(const std::string& value) { ApplyMatrix(Opt(*this).FIntraMatrix, value); }
void TCustomFFmpeg::SetInterMatrix(const std::string& value) { ApplyMatrix(Opt(*this).FInterMatrix, value); }

void TCustomFFmpeg::SetVStatsFile(const std::string& value) { Opt(*this).FVStatsFileName = AvStrDup(value.c_str()); }

void TCustomFFmpeg::SetVStats(bool value) {
  // The name is cleared first, so false leaves no statistics file name.
  Opt(*this).FVStatsFileName.reset();
  if (!value) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The name uses local wall-clock time: at 14:05:09 it is "vstats_140509.log" after the
  // executable's folder, so two runs started in the same second get the same name.
  const std::string stamp = Fmt("%02d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec);
  Opt(*this).FVStatsFileName = AvStrDup(Fmt("%svstats_%s.log", ExecutableFolder(), stamp).c_str());
}

void TCustomFFmpeg::SetProgramId(int value) {
  // Negative ids are ignored; 0 is stored.
  if (value >= 0) Opt(*this).FProgramId = value;
}

// ---- Generic options ------------------------------------------------------------------

namespace {

// "file:stream" items separated by commas (blanks allowed around them).
std::vector<TStreamRef> ParseStreamRefs(const std::string& text) {
  std::vector<TStreamRef> refs;
  // Blank text never enters the loop and gives an empty list, which the setters below store to
  // clear their choice.
  const std::string trimmed = TrimText(text);
  for (size_t at = 0; at < trimmed.size();) {
    const size_t comma = trimmed.find(',', at);
    // An item runs to the next comma: " 0:1 , 0:2 " gives {0,1} and {0,2}. A trailing comma ends
    // the loop without another item, while a leading or doubled comma gives an empty item, refused
    // below.
    const std::string item = TrimText(trimmed.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    const size_t colon = item.find(':');
    TStreamRef ref;
    // Each side must be a whole integer and the pair must pass Valid(); the message quotes the
    // whole text, not the failing item.
    if (colon == std::string::npos || !TryTextToInt(item.substr(0, colon), ref.File) ||
        !TryTextToInt(item.substr(colon + 1), ref.Stream) || !ref.Valid())
      throw FFMpegException(Fmt("'%s' is not a list of input streams (file:stream, ...)", text));
    refs.push_back(ref);
    at = comma == std::string::npos ? trimmed.size() : comma + 1;
  }
  return refs;
}

}  // namespace

void TCustomFFmpeg::SetAudioSources(const std::string& value) { Opt(*this).FAudioSources = ParseStreamRefs(value); }
void TCustomFFmpeg::SetSubtitleSources(const std::string& value) {
  Opt(*this).FSubtitleSources = ParseStreamRefs(value);
}
void TCustomFFmpeg::SetBurnSource(const std::string& value) {
  const std::vector<TStreamRef> refs = ParseStreamRefs(value);
  // An empty text gives no refs and resets the burn source to a default reference.
  if (refs.size() > 1) throw FFMpegException(Fmt("Only one subtitle stream can be burned in, not '%s'", value));
  Opt(*this).FBurnSource = refs.empty() ? TStreamRef{} : refs.front();
}

namespace {

// The kind a "name:v", "name:a" or "name:s" line is for, the name cut back
// to the option's own; kEncoderKinds without a suffix, 0 for an unknown one.
int KindOfName(std::string& name) {
  // Only a colon followed by exactly one last character counts as a suffix: "b:v" becomes "b" for
  // video, while "x:ab" stays whole and is for every encoder kind. An unknown letter, as in "b:q",
  // still cuts the name but gives 0.
  const size_t colon = name.rfind(':');
  if (colon == std::string::npos || colon + 2 != name.size()) return kEncoderKinds;
  const char kind = name[colon + 1];
  name.resize(colon);
  switch (kind) {
    case 'v': return AV_OPT_FLAG_VIDEO_PARAM;
    case 'a': return AV_OPT_FLAG_AUDIO_PARAM;
    case 's': return AV_OPT_FLAG_SUBTITLE_PARAM;
    default: return 0;
  }
}

// A coding profile or level line ("profile=high", "level=41") describes the
// picture's stream; only a value that names an audio profile ("aac_he") is
// meant for the audio encoder. Both options are in the video and the audio
// set, so without this rule a device's H.264 profile reached the audio
// encoder too.
int KindsOfProfileLine(void* carrier, const AVOption* option, const std::string& value) {
  // Other options keep every encoder kind. The value is first looked up as a named constant of the
  // option's unit; without one, EncoderKindsNaming decides. A constant flagged for both audio and
  // video, or for neither, sends the line to video.
  if (std::strcmp(option->name, "profile") != 0 && std::strcmp(option->name, "level") != 0) return kEncoderKinds;
  const AVOption* named = option->unit ? av::av_opt_find(carrier, value.c_str(), option->unit, 0, 0) : nullptr;
  const int namedKinds = named ? named->flags & kEncoderKinds : EncoderKindsNaming(value, option->unit);
  const bool audio = (namedKinds & AV_OPT_FLAG_AUDIO_PARAM) && !(namedKinds & AV_OPT_FLAG_VIDEO_PARAM);
  return audio ? AV_OPT_FLAG_AUDIO_PARAM : AV_OPT_FLAG_VIDEO_PARAM;
}

}  // namespace

bool TCustomFFmpeg::SetAVOption(const std::string& name, const std::string& value) {
  // A blank name or value gives false quietly, before the carriers are checked.
  if (TrimText(name).empty() || TrimText(value).empty()) return false;
  // Carriers exist only in an engine reset after the library set loaded.
  const bool carriers = std::all_of(Opt(*this).FCodecOptions.begin(), Opt(*this).FCodecOptions.end(),
                                    [](const TCodecContextPtr& c) { return c != nullptr; }) &&
                        Opt(*this).FFormatOptions && Opt(*this).FScalerOptions;
  if (!carriers) throw FFMpegException(Fmt("Cannot set option %s: the engine has no option carriers", name));

  std::string optionName = name;
  int kinds = KindOfName(optionName);
  // An unknown kind suffix makes the line unusable: false, with nothing set or kept.
  if (kinds == 0) return false;
  // named means the line chose its kind by suffix; such lines skip the format, scaler and
  // short-name fallbacks below.
  const bool named = kinds != kEncoderKinds;

  // Sets the option in one carrier when the carrier's option of that name
  // takes the value; the option's description on success. A value it cannot
  // take is not tried (the library would log the refusal).
  auto set = [&value](void* carrier, const char* optionName) -> const AVOption* {
    // Search flags 0 look only at the carrier itself, not at its children.
    const AVOption* option = av::av_opt_find(carrier, optionName, nullptr, 0, 0);
    if (!option || !OptionTakes(carrier, option, value, 0)) return nullptr;
    if (av::av_opt_set(carrier, optionName, value.c_str(), 0) < 0) return nullptr;
    return option;
  };

  // Codec options go to the carrier of every kind of encoder the line is
  // for and whose flag the option carries; data and attachment take any
  // codec option of a line without a kind.
  constexpr int typeMasks[OptionCarrierCount] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0,
                                                 AV_OPT_FLAG_SUBTITLE_PARAM, 0};
  const AVOption* option = nullptr;
  int setKinds = 0;
  // The option is looked up in the first codec carrier; when found there, a line without a suffix
  // may be narrowed by the profile rule.
  if (const AVOption* generic = av::av_opt_find(Opt(*this).FCodecOptions[0].get(), optionName.c_str(), nullptr, 0, 0)) {
    if (!named) kinds = KindsOfProfileLine(Opt(*this).FCodecOptions[0].get(), generic, value);
    for (int type = 0; type < OptionCarrierCount; ++type) {
      const int mask = typeMasks[type];
      // Video, audio and subtitle carriers need the type in both the line's kinds and the option's
      // flags; data and attachment carriers (mask 0) are tried only for lines without a suffix. An
      // option flagged only for video on such a line is set in the video, data and attachment
      // carriers.
      if (mask ? !(kinds & mask) || !(generic->flags & mask) : named) continue;
      if (const AVOption* taken = set(Opt(*this).FCodecOptions[type].get(), optionName.c_str())) {
        option = taken;
        // Data and attachment add 0, so setKinds names only the media types that took the value;
        // option holds the description from the last carrier that took it.
        setKinds |= mask;
      }
    }
  }
  // Format and scaler carriers are tried in that order, and only when no codec carrier took the
  // value.
  if (!option && !named) option = set(Opt(*this).FFormatOptions.get(), optionName.c_str());
  if (!option && !named) option = set(Opt(*this).FScalerOptions.get(), optionName.c_str());
  if (!option && !named) {
    // "ab", "vb" and the like: a codec option of one type by its short name.
    const char* rest = optionName.c_str() + 1;
    switch (optionName[0]) {
      case 'a':
        setKinds = AV_OPT_FLAG_AUDIO_PARAM;
        option = set(Opt(*this).FCodecOptions[AVMEDIA_TYPE_AUDIO].get(), rest);
        break;
      case 'v':
        setKinds = AV_OPT_FLAG_VIDEO_PARAM;
        option = set(Opt(*this).FCodecOptions[AVMEDIA_TYPE_VIDEO].get(), rest);
        break;
      case 's':
        setKinds = AV_OPT_FLAG_SUBTITLE_PARAM;
        option = set(Opt(*this).FCodecOptions[AVMEDIA_TYPE_SUBTITLE].get(), rest);
        break;
      default: break;
    }
  }
  // A muxer's or encoder's own option is kept for the outputs by name.
  if (!option) return KeepPrivateOption(optionName, value, kinds);

  // The library's own name of the option is recorded, so "ab" is kept as "b"; names and kinds grow
  // in step with the count.
  Opt(*this).FOptionNames.emplace_back(option->name);
  Opt(*this).FOptionKinds.push_back(setKinds);
  ++Opt(*this).FOptionNameCount;
  // A nonzero debug field in the video codec or format carrier, set by this or an earlier line,
  // raises the verbosity.
  if (Opt(*this).FCodecOptions[AVMEDIA_TYPE_VIDEO]->debug != 0 || Opt(*this).FFormatOptions->debug != 0)
    SetVerbosity(2);
  return true;
}

// The result is dropped: a refused line is not reported to the caller.
void TCustomFFmpeg::SetAVOptionStr(const std::string& name, const std::string& value) { SetAVOption(name, value); }

bool TCustomFFmpeg::SetAVOptionInt(const std::string& name, int value) {
  // Passed as decimal text, so the same parsing and fallbacks apply.
  return SetAVOption(name, std::to_string(value));
}

bool TCustomFFmpeg::SetBitRate(const std::string& name, const std::string& value) {
  // Empty texts are refused here directly; SetAVOption would refuse them too, after trimming.
  if (name.empty() || value.empty()) return false;
  const bool set = SetAVOption(name, value);
  if (set && Opt(*this).FOnLog) {
    // A name starting with 'a' reads the audio carrier and any other the video one, and the check
    // reads the generic "b" option there: "vb=500" warns, while "ab=128k" reads 128000 and does
    // not.
    AVCodecContext* carrier = Opt(*this).FCodecOptions[name[0] == 'a' ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO].get();
    int64_t bitRate = 0;
    if (av::av_opt_get_int(carrier, "b", 0, &bitRate) >= 0 && bitRate < 1000)
      Log(1, "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
  }
  return set;
}

bool TCustomFFmpeg::KnowsOption(const std::string& name) const {
  // Unlike SetAVOption, missing carriers are skipped instead of raising an error.
  const auto knows = [](void* carrier, const char* option) {
    return carrier && av::av_opt_find(carrier, option, nullptr, 0, 0) != nullptr;
  };
  for (const auto& carrier : Opt(*this).FCodecOptions)
    if (knows(carrier.get(), name.c_str())) return true;
  if (knows(Opt(*this).FFormatOptions.get(), name.c_str()) || knows(Opt(*this).FScalerOptions.get(), name.c_str()))
    return true;
  // Short names: a name of two or more characters starting with 'a', 'v' or 's' is known when its
  // rest is an option of the video carrier, whichever of the three letters it starts with.
  return name.size() > 1 && std::string_view("avs").find(name[0]) != std::string_view::npos &&
         knows(Opt(*this).FCodecOptions[AVMEDIA_TYPE_VIDEO].get(), name.c_str() + 1);
}

// ---- Settings, events and what the front ends read back ------------------

int32_t TCustomFFmpeg::FrameWidth() const { return FOptions->FFrameWidth; }
int32_t TCustomFFmpeg::FrameHeight() const { return FOptions->FFrameHeight; }
float TCustomFFmpeg::FrameAspect() const { return FOptions->FFrameAspect; }
int32_t TCustomFFmpeg::FramePixelFormat() const { return FOptions->FFramePixFmt; }
AVRational TCustomFFmpeg::FrameRate() const { return FOptions->FFrameRate; }
int32_t TCustomFFmpeg::AudioChannels() const { return FOptions->FAudioChannels; }
int32_t TCustomFFmpeg::AudioSampleRate() const { return FOptions->FAudioSampleRate; }
const std::vector<std::pair<std::string, std::string>>& TCustomFFmpeg::RefusedOptions() const {
  return FOptions->FRefusedOptions;
}
// Each of these switches is set to 1 here, and none of these setters clears it.
void TCustomFFmpeg::DisableVideo() { FOptions->FVideoDisable = 1; }
void TCustomFFmpeg::DisableAudio() { FOptions->FAudioDisable = 1; }
void TCustomFFmpeg::DisableSubtitles() { FOptions->FSubtitleDisable = 1; }
void TCustomFFmpeg::SetAudioLanguage(const std::string& value) { FOptions->FAudioLanguage = value; }
void TCustomFFmpeg::SetSubtitleLanguage(const std::string& value) { FOptions->FSubtitleLanguage = value; }
void TCustomFFmpeg::SetCopyTimestamps(bool value) { FOptions->FCopyTs = value; }
void TCustomFFmpeg::SetDeinterlace(int value) { FOptions->FDeinterlace = value; }
// Stored as given, without the rounding SetTimestampText applies.
void TCustomFFmpeg::SetRecordingTimestamp(int64_t unixSeconds) { FOptions->FRecTimestamp = unixSeconds; }
const AVOutputFormat* TCustomFFmpeg::OutputFormat() const { return FOptions->FOutputFormat; }
void TCustomFFmpeg::SetOutputContainer(const AVOutputFormat* format) { FOptions->FOutputFormat = format; }
int32_t TCustomFFmpeg::ThreadCount() const { return FOptions->FThreadCount; }
void TCustomFFmpeg::SetThreadCount(int value) { FOptions->FThreadCount = value; }
int32_t TCustomFFmpeg::Verbosity() const { return FOptions->FVerbose; }
int32_t TCustomFFmpeg::Pass() const { return FOptions->FPass; }
const std::string& TCustomFFmpeg::PassLogFileName() const { return FOptions->FPassLogFileName; }
int64_t TCustomFFmpeg::StartTime() const { return FOptions->FStartTime; }
int64_t TCustomFFmpeg::RecordingTime() const { return FOptions->FRecordingTime; }
bool TCustomFFmpeg::HasOutputLimit() const {
  const auto& limits = FOptions->FMaxFrames;
  // A per-stream frame count of INT32_MAX counts as no limit; any other value, or a nonzero
  // file-size limit, counts as a limit.
  return FOptions->FLimitFileSize != 0 ||
         std::any_of(limits.begin(), limits.end(), [](int32_t limit) { return limit != INT32_MAX; });
}
void TCustomFFmpeg::SetProgressInterval(int64_t microseconds) { FOptions->FProgressInterval = microseconds; }
const std::atomic<int>* TCustomFFmpeg::ExternalStop() const { return FOptions->FExternalStop; }
// Only the pointer is stored.
void TCustomFFmpeg::SetExternalStop(const std::atomic<int>* flag) { FOptions->FExternalStop = flag; }
void TCustomFFmpeg::SetOnLog(TLogEvent receiver) { FOptions->FOnLog = std::move(receiver); }
void TCustomFFmpeg::SetOnTerminate(TTerminateEvent receiver) { FOptions->FOnTerminate = std::move(receiver); }
const TProgressEvent& TCustomFFmpeg::OnProgress() const { return FOptions->FOnProgress; }
void TCustomFFmpeg::SetOnProgress(TProgressEvent receiver) { FOptions->FOnProgress = std::move(receiver); }
void TCustomFFmpeg::SetOnBeforeHook(TBeforeHookEvent receiver) { FOptions->FOnBeforeHook = std::move(receiver); }
void TCustomFFmpeg::SetOnCustomHook(TCustomHookEvent receiver) { FOptions->FOnCustomHook = std::move(receiver); }
