// The option vocabulary of the engine: one row per option name, in the order
// the names are matched, and the conventions its values are read by.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "EngineOptions.h"
#include "FFmpeg.h"
#include "MetadataTags.h"
#include "OptionValues.h"

// ---- Value conventions ------------------------------------------------------

namespace {

// Every byte at or below the space counts, so tabs, line breaks and other control bytes are
// trimmed too; the unsigned cast keeps bytes above 127 from reading as negative and being trimmed.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Gives 0 to 15 for a hexadecimal digit of either case and -1 for anything else, which the integer
// reader takes as a refusal of the whole text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a whole-text integer of Bits width into value (two's complement).
template <typename T>
bool TryTextToInteger(std::string_view text, T& value) {
  using U = std::make_unsigned_t<T>;
  // Leading spaces and tabs are skipped, but nothing trails: a blank or any other character after
  // the digits makes the text invalid, so "12 " fails while " 12" gives 12.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  // The sign comes before any base prefix and holds for both bases: "-$10" and "-0x10" both give
  // -16.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = false;
  // "$" or "0x"/"0X" switch to base 16; a lone "0" stays decimal because the prefix test needs a
  // second character.
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Text that is empty, only blanks, only a sign or only a prefix ("", "-", "0x") is refused here
  // rather than read as 0.
  if (i == text.size()) return false;
  // Decimal magnitudes may reach the negative limit; hexadecimal ones the
  // whole unsigned range.
  const U limit =
      hex ? std::numeric_limits<U>::max() : static_cast<U>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
  // The limit above is the largest magnitude allowed for this sign and base, and each digit is
  // checked against it before it is added, so the magnitude never wraps.
  const unsigned base = hex ? 16 : 10;
  U magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = hex ? HexDigit(text[i]) : (IsDigit(text[i]) ? text[i] - '0' : -1);
    if (digit < 0) return false;
    // Worked for int32 in decimal: at magnitude 214748364 the digit 8 fails when positive, since
    // (2147483647 - 8) / 10 = 214748363, but passes when negative, since (2147483648 - 8) / 10 =
    // 214748364, so "-2147483648" is accepted and "2147483648" refused.
    if (magnitude > (limit - static_cast<U>(digit)) / base) return false;
    magnitude = magnitude * base + static_cast<U>(digit);
  }
  // Negating in the unsigned type and converting back wraps as two's complement: "-2147483648"
  // becomes INT32_MIN, and a full-range hexadecimal text such as "$FFFFFFFF" becomes -1 for int32.
  // On any refusal value is left as it was.
  value = static_cast<T>(negative ? static_cast<U>(0) - magnitude : magnitude);
  return true;
}

// strtod in the C locale: option texts use "." whatever the user's locale.
double CLocaleStrtod(const char* text, char** end) {
  // The C locale object is made once, on the first call, and kept for the life of the process;
  // strtod_l then reads "." as the decimal point whatever locale the process has set.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(text, end, cLocale);
}

}  // namespace

// Cuts blanks and control bytes from both ends; text made only of them gives an empty string.
std::string TrimText(std::string_view text) {
  size_t first = 0, last = text.size();
  while (first < last && IsBlankOrControl(text[first])) ++first;
  while (last > first && IsBlankOrControl(text[last - 1])) --last;
  return std::string(text.substr(first, last - first));
}

// Both widths share the template, so both take the same syntax: optional leading blanks, a sign, a
// "$" or "0x" prefix, and digits to the end of the text.
bool TryTextToInt(std::string_view text, int32_t& value) { return TryTextToInteger(text, value); }
bool TryTextToInt64(std::string_view text, int64_t& value) { return TryTextToInteger(text, value); }

// Unlike the integer readers this trims both ends first, then checks the whole syntax itself
// before handing the text to strtod, so strtod never decides what is accepted: ".5", "5." and
// "-1e3" pass, while ".", "1e", "0x1p3" and "1.5x" fail.
bool TryTextToFloat(std::string_view text, double& value) {
  const std::string trimmed = TrimText(text);
  // Only plain decimal notation: no hexadecimal, "inf" or "nan".
  size_t i = 0, digits = 0;
  const size_t n = trimmed.size();
  if (i < n && (trimmed[i] == '+' || trimmed[i] == '-')) ++i;
  for (; i < n && IsDigit(trimmed[i]); ++i) ++digits;
  if (i < n && trimmed[i] == '.')
    for (++i; i < n && IsDigit(trimmed[i]); ++i) ++digits;
  // The count covers integer and fraction digits together, so a lone sign or point is refused
  // while either part alone is enough.
  if (digits == 0) return false;
  if (i < n && (trimmed[i] == 'e' || trimmed[i] == 'E')) {
    ++i;
    if (i < n && (trimmed[i] == '+' || trimmed[i] == '-')) ++i;
    size_t exponentDigits = 0;
    for (; i < n && IsDigit(trimmed[i]); ++i) ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  if (i != n) return false;
  const double result = CLocaleStrtod(trimmed.c_str(), nullptr);
  // Text of valid form can still overflow: "1e999" gives infinity from strtod and is refused,
  // leaving value untouched; a too-small value such as "1e-999" comes back as zero or a denormal
  // and is accepted.
  if (!std::isfinite(result)) return false;
  value = result;
  return true;
}

// The throwing readers wrap the Try forms: any refused text raises FFMpegException quoting it, so
// the initial 0 is never returned for bad input.
int32_t TextToInt(const std::string& text) {
  int32_t value = 0;
  if (!TryTextToInt(text, value)) throw FFMpegException(Fmt("'%s' is not a valid integer value", text));
  return value;
}

int64_t TextToInt64(const std::string& text) {
  int64_t value = 0;
  if (!TryTextToInt64(text, value)) throw FFMpegException(Fmt("'%s' is not a valid integer value", text));
  return value;
}

double TextToFloat(const std::string& text) {
  double value = 0;
  if (!TryTextToFloat(text, value)) throw FFMpegException(Fmt("'%s' is not a valid floating point value", text));
  return value;
}

// Reads a leading number the way strtol does (leading whitespace, a sign, prefixes allowed by
// base) and moves text past it, so a caller can go on to a separator, as in "640x480"; where no
// number starts, strtol leaves end at text, the pointer stays put and 0 is returned.
int32_t ReadPrefixInt(const char*& text, int base) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, base);
  text = end;
  // long is 64 bits here; the option fields are 32-bit, and an overlong
  // number saturates as strtol does with a 32-bit long.
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Same contract as ReadPrefixInt with the C locale's decimal point, but with no range or syntax
// check of its own: whatever strtod accepts, including overflow to infinity, is returned as is.
double ReadPrefixFloat(const char*& text) {
  char* end = nullptr;
  const double value = CLocaleStrtod(text, &end);
  text = end;
  return value;
}

// ---- The option table -------------------------------------------------------

namespace {

using TOptionAction = void (*)(TCustomFFmpeg& engine, const std::string& name, const std::string& value);

// Name is compared exactly and case-sensitively with the option name; Action gets the engine, that
// name and the raw, untrimmed value text.
struct TOptionRow {
  const char* Name;
  TOptionAction Action;
};

// Rows are matched by exact name, first to last. Flag rows store 1 and
// ignore their value.
#define KESTROVA_OPTION(name, body)                                          \
  TOptionRow {                                                               \
    name, [](TCustomFFmpeg& e, const std::string& n, const std::string& v) { \
      (void)e;                                                               \
      (void)n;                                                               \
      (void)v;                                                               \
      body;                                                                  \
    }                                                                        \
  }

const TOptionRow OptionTable[] = {
    KESTROVA_OPTION("L", e.Log(1, "Do nothing: option - " + n)),
    KESTROVA_OPTION("h", e.Log(1, "Do nothing: option - " + n)),
    KESTROVA_OPTION("version", e.Log(1, "Do nothing: option - " + n)),
    KESTROVA_OPTION("formats", e.Log(1, "Do nothing: option - " + n)),
    KESTROVA_OPTION("i", e.Log(1, "Do nothing: option - " + n)),
    KESTROVA_OPTION("y", e.Log(1, "Do nothing: option - " + n)),
    KESTROVA_OPTION("benchmark", e.Log(1, "Do nothing: option - " + n)),
    KESTROVA_OPTION("apre", e.Log(1, "Do nothing: option - " + n)),
    KESTROVA_OPTION("vpre", e.Log(1, "Do nothing: option - " + n)),
    KESTROVA_OPTION("spre", e.Log(1, "Do nothing: option - " + n)),
    KESTROVA_OPTION("threads", throw FFMpegException("TODO: option - " + n)),
    KESTROVA_OPTION("absf", throw FFMpegException("TODO: option - " + n)),
    KESTROVA_OPTION("vbsf", throw FFMpegException("TODO: option - " + n)),
    KESTROVA_OPTION("sbsf", throw FFMpegException("TODO: option - " + n)),
    KESTROVA_OPTION("f", e.SetFormat(v)),
    KESTROVA_OPTION("map", e.AddStreamMap(v)),
    KESTROVA_OPTION("map_meta_data", e.AddMetaDataMap(v)),
    KESTROVA_OPTION("t", e.SetRecordingTimeText(v)),
    KESTROVA_OPTION("fs", Opt(e).FLimitFileSize = static_cast<uint64_t>(TextToInt64(v))),
    KESTROVA_OPTION("ss", e.SetStartTimeText(v)),
    KESTROVA_OPTION("itsoffset", e.SetInputTimeOffsetText(v)),
    KESTROVA_OPTION("itsscale", e.SetInputTimeScale(v)),
    KESTROVA_OPTION("timestamp", e.SetTimestampText(v)),
// One row per text tag of the tag table; number tags have no option.
#define KESTROVA_TAG_OPTION_Text(Name, Option) KESTROVA_OPTION(Option, e.Set##Name(v)),
#define KESTROVA_TAG_OPTION_Number(Name, Option)
#define KESTROVA_TAG_OPTION(Name, Kind, Option, Key, ReadFirst, Size) KESTROVA_TAG_OPTION_##Kind(Name, Option)
    KESTROVA_METADATA_TAGS(KESTROVA_TAG_OPTION)
#undef KESTROVA_TAG_OPTION
#undef KESTROVA_TAG_OPTION_Number
#undef KESTROVA_TAG_OPTION_Text
        KESTROVA_OPTION("dframes", Opt(e).FMaxFrames[2] = TextToInt(v)),
    KESTROVA_OPTION("dump", Opt(e).FPacketDump = 1),
    KESTROVA_OPTION("hex", Opt(e).FHexDump = 1),
    KESTROVA_OPTION("re", Opt(e).FRateEmu = 1),
    KESTROVA_OPTION("loop_input", Opt(e).FLoopInput = 1),
    KESTROVA_OPTION("loop_output", Opt(e).FLoopOutput = TextToInt(v)),
    KESTROVA_OPTION("v", e.SetVerbosity(TextToInt(v))),
    KESTROVA_OPTION("target", e.ParseTarget(v)),
    KESTROVA_OPTION("vsync", Opt(e).FVideoSyncMethod = TextToInt(v)),
    KESTROVA_OPTION("async", Opt(e).FAudioSyncMethod = TextToInt(v)),
    KESTROVA_OPTION("adrift_threshold", Opt(e).FAudioDriftThreshold = static_cast<float>(TextToFloat(v))),
    KESTROVA_OPTION("vglobal", Opt(e).FVideoGlobalHeader = TextToInt(v)),
    KESTROVA_OPTION("copyts", Opt(e).FCopyTs = true),
    KESTROVA_OPTION("shortest", Opt(e).FShortest = 1),
    KESTROVA_OPTION("dts_delta_threshold", Opt(e).FDtsDeltaThreshold = static_cast<float>(TextToFloat(v))),
    KESTROVA_OPTION("programid", Opt(e).FProgramId = TextToInt(v)),
    KESTROVA_OPTION("b", if (!e.SetBitRate(n, v)) Opt(e).FRefusedOptions.emplace_back(n, v)),
    KESTROVA_OPTION("vb", if (!e.SetBitRate(n, v)) Opt(e).FRefusedOptions.emplace_back(n, v)),
    KESTROVA_OPTION("vframes", Opt(e).FMaxFrames[0] = TextToInt(v)),
    KESTROVA_OPTION("r", e.SetFrameRate(v)),
    KESTROVA_OPTION("s", e.SetFrameSize(v)),
    KESTROVA_OPTION("fit_within", e.SetFitWithin(v)),
    KESTROVA_OPTION("max_mb_rate", e.SetMaxMacroblockRate(v)),
    KESTROVA_OPTION("max_mb", e.SetMaxMacroblocks(v)),
    KESTROVA_OPTION("aspect", e.SetAspectRatio(v)),
    KESTROVA_OPTION("pix_fmt", e.SetPixelFormat(v)),
    // HDR pictures stay HDR where the output can keep them, or are made SDR.
    KESTROVA_OPTION("hdr",
                    if (const std::string mode = TrimText(v); mode == "keep" || mode == "tonemap") Opt(e).FToneMapHdr =
                        mode == "tonemap";
                    else throw FFMpegException("Incorrect HDR choice (keep or tonemap)")),
    KESTROVA_OPTION("croptop", e.SetCropTop(TextToInt(v))),
    KESTROVA_OPTION("cropbottom", e.SetCropBottom(TextToInt(v))),
    KESTROVA_OPTION("cropleft", e.SetCropLeft(TextToInt(v))),
    KESTROVA_OPTION("cropright", e.SetCropRight(TextToInt(v))),
    KESTROVA_OPTION("padtop", e.SetPadTop(TextToInt(v))),
    KESTROVA_OPTION("padbottom", e.SetPadBottom(TextToInt(v))),
    KESTROVA_OPTION("padleft", e.SetPadLeft(TextToInt(v))),
    KESTROVA_OPTION("padright", e.SetPadRight(TextToInt(v))),
    KESTROVA_OPTION("padcolor", e.SetPadColor(TextToInt(v))),
    KESTROVA_OPTION("intra", Opt(e).FIntraOnly = 1),
    KESTROVA_OPTION("vn", Opt(e).FVideoDisable = 1),
    KESTROVA_OPTION("vdt", Opt(e).FVideoDiscard = TextToInt(v)),
    KESTROVA_OPTION("qscale", e.SetVideoQScale(TextToFloat(v))),
    KESTROVA_OPTION("rc_override", e.SetRcOverride(v)),
    KESTROVA_OPTION("vcodec", e.SetVideoCodec(v)),
    KESTROVA_OPTION("me_threshold", e.SetMeThreshold(TextToInt(v))),
    KESTROVA_OPTION("sameq", Opt(e).FSameQuality = 1),
    KESTROVA_OPTION("pass", e.SetPass(TextToInt(v))),
    KESTROVA_OPTION("passlogfile", Opt(e).FPassLogFileName = v),
    // "deinterlace=0" switches it off again (a line that overrides a decision).
    KESTROVA_OPTION("deinterlace", Opt(e).FDeinterlace = TrimText(v) != "0"),
    KESTROVA_OPTION("psnr", Opt(e).FDoPsnr = 1),
    KESTROVA_OPTION("vstats", e.SetVStats(true)),
    KESTROVA_OPTION("vstats_file", e.SetVStatsFile(v)),
    KESTROVA_OPTION("vhook", e.AddVideoHook(v)),
    KESTROVA_OPTION("intra_matrix", e.SetIntraMatrix(v)),
    KESTROVA_OPTION("inter_matrix", e.SetInterMatrix(v)),
    KESTROVA_OPTION("top", e.SetTopFieldFirst(TextToInt(v))),
    KESTROVA_OPTION("dc", Opt(e).FIntraDcPrecision = TextToInt(v)),
    KESTROVA_OPTION("vtag", e.SetVideoTag(v)),
    KESTROVA_OPTION("newvideo", e.AddVideoStream()),
    KESTROVA_OPTION("qphist", Opt(e).FQpHist = 1),
    KESTROVA_OPTION("ab", if (!e.SetBitRate("ab", v)) Opt(e).FRefusedOptions.emplace_back(n, v)),
    KESTROVA_OPTION("aframes", Opt(e).FMaxFrames[1] = TextToInt(v)),
    KESTROVA_OPTION("aq", Opt(e).FAudioQScale = static_cast<float>(TextToFloat(v))),
    KESTROVA_OPTION("ar", e.SetAudioSampleRate(TextToInt(v))),
    KESTROVA_OPTION("ac", e.SetAudioChannels(TextToInt(v))),
    KESTROVA_OPTION("an", Opt(e).FAudioDisable = 1),
    KESTROVA_OPTION("acodec", e.SetAudioCodec(v)),
    KESTROVA_OPTION("atag", e.SetAudioTag(v)),
    KESTROVA_OPTION("vol", Opt(e).FAudioVolume = TextToInt(v)),
    KESTROVA_OPTION("newaudio", e.AddAudioStream()),
    KESTROVA_OPTION("alang", Opt(e).FAudioLanguage = v),
    KESTROVA_OPTION("sn", Opt(e).FSubtitleDisable = 1),
    KESTROVA_OPTION("scodec", e.SetSubtitleCodec(v)),
    KESTROVA_OPTION("newsubtitle", e.AddSubtitleStream()),
    KESTROVA_OPTION("slang", Opt(e).FSubtitleLanguage = v),
    KESTROVA_OPTION("audio_streams", e.SetAudioSources(v)),
    KESTROVA_OPTION("subtitle_streams", e.SetSubtitleSources(v)),
    KESTROVA_OPTION("burn_subtitles", e.SetBurnSource(v)),
    KESTROVA_OPTION("subtitle_file", e.AddSubtitleFile(v)),
    KESTROVA_OPTION("vc", e.SetVideoChannel(TextToInt(v))),
    KESTROVA_OPTION("tvstd", e.SetVideoStandard(v)),
    KESTROVA_OPTION("isync", Opt(e).FInputSync = 1),
    KESTROVA_OPTION("muxdelay", Opt(e).FMuxMaxDelay = static_cast<float>(TextToFloat(v))),
    KESTROVA_OPTION("muxpreload", Opt(e).FMuxPreload = static_cast<float>(TextToFloat(v))),
};

#undef KESTROVA_OPTION

}  // namespace

// The first row whose name matches runs, and any exception its action throws (from TextToInt and
// the like) goes on to the caller; only unmatched names reach the libraries.
void TCustomFFmpeg::ParseOption(const std::string& name, const std::string& value) {
  for (const TOptionRow& row : OptionTable) {
    if (name == row.Name) {
      // The return stops the scan, so a name listed twice only ever reaches its earlier row.
      row.Action(*this, name, value);
      return;
    }
  }
  // Names the libraries do not know either, and values they cannot read, are
  // kept aside for the front end to report.
  if (!SetAVOption(name, value)) Opt(*this).FRefusedOptions.emplace_back(name, value);
}
