// The option parser and its setters: option lines against the whole engine
// state they leave behind, the libraries' option carriers included.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "EngineState.h"
#include "EngineTestAccess.h"
#include "EngineTestSupport.h"
#include "LibraryBinding.h"

namespace {

namespace fs = std::filesystem;

// ---- Engine state as text ------------------------------------------------------

using TState = std::map<std::string, std::string>;

// Each Show overload renders one field type as the text stored in a snapshot, so two snapshots can
// be compared entry by entry as strings.
std::string Show(std::integral auto value) { return std::to_string(value); }
// "%g" keeps at most six significant digits, so an aspect of 4/3 is stored as "1.33333", which is
// the text the aspect rows of the table expect.
std::string Show(std::floating_point auto value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}
// Text fields are quoted so that a set but empty string ("") stays distinct from an absent one,
// which Show prints as none.
std::string Show(const std::string& value) { return '"' + value + '"'; }
std::string Show(const TAvString& value) { return value ? Show(std::string(value.get())) : "none"; }
// A rational is printed as num/den without reducing it, so "30000/1001" survives as written.
std::string Show(const AVRational& value) { return std::to_string(value.num) + "/" + std::to_string(value.den); }
std::string Show(const AVInputFormat* format) { return format ? format->name : "none"; }
std::string Show(const AVOutputFormat* format) { return format ? format->name : "none"; }
// A stream map is printed as file.stream:syncfile.syncstream; the row with map "0.1" expects
// "0.1:0.1", its sync pair copied from the main pair.
std::string Show(const TStreamMap& map) {
  return Fmt("%d.%d:%d.%d", map.FileIndex, map.StreamIndex, map.SyncFileIndex, map.SyncStreamIndex);
}
// Metadata maps are printed as out:in, matching the order of the map_meta_data value, so "1:0"
// stays "1:0".
std::string Show(const TMetaDataMap& map) { return Fmt("%d:%d", map.OutFile, map.InFile); }

template <typename Range>
std::string Join(const Range& values) {
  std::string text;
  for (const auto& value : values) text += (text.empty() ? "" : ",") + Show(value);
  return text;
}
std::string Show(const TAvBuffer<uint16_t>& matrix) {
  // A set matrix is always read as 64 coefficients, the size the matrix rows rely on; a null
  // buffer shows as none.
  return matrix ? Join(std::vector<uint16_t>(matrix.get(), matrix.get() + 64)) : "none";
}

// Counts the entries after head, never head itself, so a list holding only its head counts 0 and
// one added hook counts 1.
int HookCount(const TFrameHookEntry& head) {
  int count = 0;
  for (const TFrameHookEntry* entry = head.Next; entry; entry = entry->Next) ++count;
  return count;
}

// Every value option of a carrier, one entry per field (aliases such as
// "ab" for "b" share the field and are left out).
void AddCarrier(TState& state, const std::string& carrierName, void* carrier) {
  // A missing carrier adds no keys at all, so an engine whose carriers were never created can
  // still be snapshotted.
  if (!carrier) return;
  // Offsets already recorded: each field of the carrier is read once, under the first option name
  // that reaches it.
  std::vector<int> offsets;
  for (const AVOption* option = nullptr; (option = av::av_opt_next(carrier, option));) {
    // Reading a deprecated option logs a warning; it holds nothing anyway.
    if (option->type == AV_OPT_TYPE_CONST || (option->flags & AV_OPT_FLAG_DEPRECATED)) continue;
    // An alias points at the same offset as its main name, so skipping a repeated offset leaves
    // one entry per field.
    if (std::find(offsets.begin(), offsets.end(), option->offset) != offsets.end()) continue;
    offsets.push_back(option->offset);
    uint8_t* value = nullptr;
    // An option whose value cannot be read as text is left out of the state rather than stored
    // under a made-up value.
    if (av::av_opt_get(carrier, option->name, 0, &value) < 0) continue;
    TAvString text(reinterpret_cast<char*>(value));
    // Keys take the form carrier.option, such as "video.g"; a null result is stored as "", so it
    // still counts as a present entry.
    state[carrierName + "." + option->name] = text ? text.get() : "";
  }
}

// Builds the full, comparable state of an engine: every option field, the shared job state under
// an "FState->" prefix, the log level, every map slot and time scale, and every readable value of
// the option carriers. The result is keyed by name, so Changes can diff two snapshots.
TState Snapshot(const TFFmpeg& e) {
  TState s;
// clang-format off
#define FIELD(name) s[#name] = Show(OptionsOf(e).name)
// State keys carry the "FState->" prefix, so they cannot clash with option fields of the same
// name.
#define STATE(name) s["FState->" #name] = Show(StateOf(e).name)
  FIELD(FInputFormat); FIELD(FOutputFormat);
  FIELD(FFrameWidth); FIELD(FFrameHeight); FIELD(FFrameAspect); FIELD(FFramePixFmt);
  FIELD(FPadTop); FIELD(FPadBottom); FIELD(FPadLeft); FIELD(FPadRight);
  FIELD(FCropTop); FIELD(FCropBottom); FIELD(FCropLeft); FIELD(FCropRight);
  FIELD(FFrameRate); FIELD(FVideoQScale); FIELD(FIntraMatrix); FIELD(FInterMatrix);
  FIELD(FRcOverride); FIELD(FVideoDisable); FIELD(FVideoDiscard); FIELD(FVideoCodecName);
  FIELD(FVideoCodecTag); FIELD(FSameQuality); FIELD(FDeinterlace); FIELD(FTopFieldFirst);
  FIELD(FMeThreshold); FIELD(FIntraDcPrecision); FIELD(FLoopInput); FIELD(FLoopOutput);
  FIELD(FQpHist); FIELD(FIntraOnly); FIELD(FAudioSampleRate); FIELD(FAudioQScale);
  FIELD(FAudioDisable); FIELD(FAudioChannels); FIELD(FAudioCodecName); FIELD(FAudioCodecTag);
  FIELD(FAudioLanguage); FIELD(FSubtitleDisable); FIELD(FSubtitleCodecName);
  FIELD(FSubtitleLanguage); FIELD(FMuxPreload); FIELD(FMuxMaxDelay); FIELD(FRecordingTime);
  FIELD(FStartTime); FIELD(FRecTimestamp); FIELD(FInputTsOffset); FIELD(FTitle); FIELD(FAuthor);
  FIELD(FCopyright); FIELD(FComment); FIELD(FGenre); FIELD(FAlbum); FIELD(FYear); FIELD(FTrack);
  FIELD(FHexDump); FIELD(FPacketDump); FIELD(FDoPsnr); FIELD(FPass); FIELD(FPassLogFileName);
  FIELD(FAudioStreamCopy); FIELD(FVideoStreamCopy); FIELD(FSubtitleStreamCopy);
  FIELD(FVideoSyncMethod); FIELD(FAudioSyncMethod); FIELD(FAudioDriftThreshold); FIELD(FCopyTs);
  FIELD(FShortest); FIELD(FVideoGlobalHeader); FIELD(FVStatsFileName); FIELD(FProgramId);
  FIELD(FRateEmu); FIELD(FVideoChannel); FIELD(FVideoStandard); FIELD(FAudioVolume);
  FIELD(FUsingVHook); FIELD(FVerbose); FIELD(FThreadCount); FIELD(FInputSync);
  FIELD(FLimitFileSize); FIELD(FPgmYuvCompat); FIELD(FDtsDeltaThreshold); FIELD(FSwsFlags);
  // FOptionNameCount sits beside the joined FOptionNames, so each generic option row shows both
  // the recorded name and how many names were recorded.
  FIELD(FOptionNameCount); STATE(FStreamMapCount); STATE(FMetaDataMapCount); STATE(FInputCount);
  STATE(FOutputCount); STATE(FTotalDuration);
#undef STATE
#undef FIELD
  // clang-format on
  s["FPadColor"] = Join(OptionsOf(e).FPadColor);
  // FMaxFrames is joined in full; the vframes row that sets -5 expects
  // "-5,2147483647,2147483647,2147483647", with only the first slot changed.
  s["FMaxFrames"] = Join(OptionsOf(e).FMaxFrames);
  s["FOptionNames"] = Join(OptionsOf(e).FOptionNames);
  // Only the number of hooks is recorded; the vhook rows expect it to go from 0 to 1.
  s["FState->FFrameHooks"] = Show(HookCount(StateOf(e).FFrameHooks));
  // The library log level is part of the state, so the rows that raise verbosity can list
  // "LibraryLogLevel=2" as a change.
  s["LibraryLogLevel"] = Show(CurrentLibraryLogLevel());
  // Every slot is recorded, not only those below the count, so a write past the count would show
  // up as an unexpected change.
  for (int i = 0; i < MAX_STREAM_MAPS; ++i) s[Fmt("FState->FStreamMaps[%d]", i)] = Show(StateOf(e).FStreamMaps[i]);
  for (int i = 0; i < MAX_META_DATA_MAPS; ++i)
    s[Fmt("FState->FMetaDataMaps[%d]", i)] = Show(StateOf(e).FMetaDataMaps[i]);
  // Each input file has its own time scale for each stream, so the itsscale row shows up as
  // exactly one changed cell.
  for (int f = 0; f < MAX_FILES; ++f)
    for (int i = 0; i < MAX_STREAMS; ++i)
      s[Fmt("FState->FInputTimeScales[%d][%d]", f, i)] = Show(StateOf(e).FInputTimeScales[f][i]);
  // The names follow the media type order video, audio, data, subtitle, attachment, so carrier t
  // is labelled by the media type it is indexed by.
  const char* codecCarriers[OptionCarrierCount] = {"video", "audio", "data", "subtitle", "attachment"};
  for (int t = 0; t < OptionCarrierCount; ++t) AddCarrier(s, codecCarriers[t], OptionsOf(e).FCodecOptions[t].get());
  AddCarrier(s, "format", OptionsOf(e).FFormatOptions.get());
  AddCarrier(s, "scaler", OptionsOf(e).FScalerOptions.get());
  return s;
}

// "key=value" for every entry that differs between the two states.
std::vector<std::string> Changes(const TState& before, const TState& after) {
  // Only differing entries are reported, so an option line that stores the value a fresh engine
  // already holds produces no change.
  std::vector<std::string> changes;
  // Entries that are new or whose value differs are reported as key=value, with the value taken
  // from the later state.
  for (const auto& [key, value] : after) {
    auto old = before.find(key);
    if (old == before.end() || old->second != value) changes.push_back(key + "=" + value);
  }
  // Keys present before and gone after are reported as "key removed", which a carrier that
  // vanished would produce.
  for (const auto& [key, value] : before)
    if (!after.count(key)) changes.push_back(key + " removed");
  return changes;
}

// Expected changes are "key=value", or "key=*" for a value the case's own
// check looks at.
bool Matches(const std::string& expected, const std::string& actual) {
  // Dropping only the trailing "*" keeps the "=", so "FVStatsFileName=*" matches any
  // "FVStatsFileName=..." but not a longer key that merely shares the prefix.
  if (expected.ends_with("=*")) return actual.starts_with(expected.substr(0, expected.size() - 1));
  return actual == expected;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  // Each line is indented and newline-terminated for failure messages; an empty list gives "",
  // which the reset test compares against.
  for (const auto& line : lines) text += "  " + line + "\n";
  return text;
}

// "1,2,...,count"
std::string Counting(int count) {
  // Counting(3) gives "1,2,3"; the matrix rows use it to build 63, 64 or 65 coefficients.
  std::string text;
  for (int i = 1; i <= count; ++i) text += (i > 1 ? "," : "") + std::to_string(i);
  return text;
}

// ---- The test hook module ----------------------------------------------------------

// A copy of the test hook module at a path of the test's choosing; reads
// what the module's Configure saw.
class THookModule {
 public:
  // Copies the built test module to a new path, so one test can load it from folders and names of
  // its own choice, blanks included.
  explicit THookModule(fs::path path) : FPath(std::move(path)) {
    fs::create_directories(FPath.parent_path());
    // Overwriting lets a path left behind by an earlier run be reused.
    fs::copy_file(OPTIONS_TEST_HOOK, FPath, fs::copy_options::overwrite_existing);
  }
  const fs::path& Path() const { return FPath; }
  // The plain path string, as a vhook value names the module.
  std::string Name() const { return FPath.string(); }
  fs::path Folder() const { return FPath.parent_path(); }

  // The arguments of the module's last Configure; empty while not loaded.
  std::vector<std::string> SeenArguments() const {
    std::vector<std::string> arguments;
    auto count = Entry<int()>("OptionsHookArgumentCount");
    auto argument = Entry<const char*(int)>("OptionsHookArgument");
    // The loop stops at once when either entry point is missing, which is the case while the
    // module is not loaded; a null argument is recorded as "(null)", so a gap still counts.
    for (int i = 0; count && argument && i < count(); ++i) arguments.push_back(argument(i) ? argument(i) : "(null)");
    return arguments;
  }
  // The current folder while the module's last Configure ran.
  fs::path SeenFolder() const {
    auto folder = Entry<const char*()>("OptionsHookFolder");
    // An empty path is returned when the module is not loaded.
    return folder ? folder() : "";
  }

 private:
  // An entry point of the module as the engine loaded it, or none. Loaded
  // modules are never unloaded, so the address stays valid.
  template <typename Function>
  Function* Entry(const char* name) const {
    // RTLD_NOLOAD returns a handle only if the engine has already loaded this exact path, so
    // reading results never loads the module itself.
    void* module = dlopen(FPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!module) return nullptr;
    auto* entry = reinterpret_cast<Function*>(dlsym(module, name));
    // dlclose drops just the reference dlopen added above; the engine's own reference keeps the
    // module mapped.
    dlclose(module);
    return entry;
  }

  fs::path FPath;
};

// Each test gets its own scratch folder and has its current folder restored when it ends, since
// several tests change it.
class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps concurrent test processes from sharing or deleting
    // each other's files.
    FRoot = fs::temp_directory_path() / ("kestrova_options_" + std::to_string(getpid()));
    fs::create_directories(FRoot);
    // Remembered so that TearDown can return here after a test has changed folders.
    FStartFolder = fs::current_path();
  }
  void TearDown() override {
    // The current folder is restored before the scratch tree is removed, because a test may have
    // made a folder inside that tree current.
    fs::current_path(FStartFolder);
    std::error_code ec;
    // Errors are collected rather than thrown, so a failed cleanup cannot turn a passing test into
    // a failing one.
    fs::remove_all(FRoot, ec);
    QuietLibraries();
  }
  // The test program keeps the libraries quiet; the "v" option and the
  // debug rule raise the level.
  static void QuietLibraries() {
    // Both the engine's level and the libraries' level are reset, so a level raised by one case
    // does not carry into the next.
    SetCurrentLibraryLogLevel(-1);
    av::av_log_set_level(AV_LOG_QUIET);
  }

  fs::path FRoot;
  fs::path FStartFolder;
};

// ---- The table --------------------------------------------------------------------------

struct TOptionLine {
  // One option line: a name and its value text, handed to ParseOption unchanged.
  std::string Name, Value;
};

// One row of the table: lines to apply to a fresh engine, and the error, state changes and log
// they must produce.
struct TOptionCase {
  std::string Title;
  std::vector<TOptionLine> Lines;     // applied in order; only the last may fail
  std::string Error;                  // the message the last line raises; empty: none
  std::vector<std::string> Changes;   // every state entry that differs from a fresh engine
  std::vector<std::string> Log = {};  // every log line, "level: text"
  // Anything the lists above cannot say; with it the log is not compared.
  std::function<void(const TFFmpeg&, const std::vector<TLogLine>&)> Check = nullptr;
};

std::vector<TOptionLine> Repeated(const std::string& name, const std::string& value, int count) {
  // Builds count identical lines, for the rows that push a map past its limit.
  return std::vector<TOptionLine>(count, TOptionLine{name, value});
}

// Runs one row against a new engine and checks the error, every state change in both directions,
// and either the exact log or the row's own Check.
void RunCase(const TOptionCase& c) {
  SCOPED_TRACE(c.Title);
  auto engine = NewEngine();
  // The baseline is taken from the fresh engine before any line is applied, so every change a line
  // makes is counted.
  const TState before = Snapshot(*engine);
  TLogCapture log;
  log.Attach(*engine);
  std::string error;
  for (size_t i = 0; i < c.Lines.size(); ++i) {
    const TOptionLine& line = c.Lines[i];
    try {
      engine->ParseOption(line.Name, line.Value);
    } catch (const FFMpegException& e) {
      // Only the last line may raise; an exception from an earlier line is a failure, and the loop
      // still goes on to apply the rest.
      if (i + 1 == c.Lines.size())
        error = e.what();
      else
        ADD_FAILURE() << "line " << i << " (" << line.Name << ") failed: " << e.what();
    }
  }
  // An empty expected error means the last line must not raise.
  EXPECT_EQ(error, c.Error);

  const std::vector<std::string> actual = Changes(before, Snapshot(*engine));
  // Every expected change must match some actual change.
  for (const auto& expected : c.Changes)
    EXPECT_TRUE(std::any_of(actual.begin(), actual.end(), [&](const std::string& a) { return Matches(expected, a); }))
        << "missing change " << expected << "\nactual changes:\n"
        << Lines(actual);
  // Every actual change must also be expected, so a line that touches a field its row does not
  // name fails.
  for (const auto& a : actual)
    EXPECT_TRUE(std::any_of(c.Changes.begin(), c.Changes.end(),
                            [&](const std::string& expected) { return Matches(expected, a); }))
        << "unexpected change " << a;

  // When a Check is given it replaces the log comparison, so a row with a Check may log anything.
  if (c.Check) {
    c.Check(*engine, log.Lines());
  } else {
    std::vector<std::string> lines;
    // Log lines are compared as "level: text" and in order, so one extra or reordered line fails
    // the row.
    for (const auto& line : log.Lines()) lines.push_back(std::to_string(line.Level) + ": " + line.Text);
    EXPECT_EQ(lines, c.Log);
  }
}

TEST_F(OptionsTest, OptionLinesLeaveTheStateTheyDescribe) {
  // This module's folder and file name both contain blanks, which checks how vhook values are
  // split into tokens.
  const THookModule blanks(FRoot / "hook folder" / "args hook.so");
  const THookModule plain(FRoot / "plain" / "args_hook.so");
  const std::string cwd = FStartFolder.string();
  // Builds a Check that compares the module's recorded arguments, confirms Configure ran with the
  // module's folder current, and confirms the folder was restored afterwards.
  auto sawArguments = [](const THookModule& module, std::vector<std::string> expected) {
    // The init-capture cwd is taken when the Check is built, which is the start folder, and
    // replaces the outer cwd string inside the Check.
    return [&module, expected, cwd = fs::current_path()](const TFFmpeg&, const std::vector<TLogLine>&) {
      EXPECT_EQ(module.SeenArguments(), expected);
      std::error_code ec;
      EXPECT_TRUE(fs::equivalent(module.SeenFolder(), module.Folder(), ec))
          << "Configure ran in " << module.SeenFolder();
      EXPECT_EQ(fs::current_path(), cwd) << "the current folder was not restored";
    };
  };
  // The module name plus 62 "|aN" tokens makes 63 tokens, the most the engine accepts;
  // sixtyThreeTokens is what Configure should then see.
  std::string hookWith62Arguments = blanks.Name(), hookWith63Arguments;
  std::vector<std::string> sixtyThreeTokens{blanks.Name()};
  for (int i = 1; i <= 62; ++i) {
    hookWith62Arguments += "|a" + std::to_string(i);
    sixtyThreeTokens.push_back("a" + std::to_string(i));
  }
  // One more token makes 64, one past the limit, which the row expects to be refused.
  hookWith63Arguments = hookWith62Arguments + "|a63";
  // The row expects Configure to fail when given "fail" as its argument.
  const std::string failingHook = blanks.Name() + "|fail";
  // This folder is never created, so the module cannot be found; " x" gives it one blank-separated
  // argument.
  const std::string missingHook = (FRoot / "missing_folder" / "hook.so").string() + " x";

  const std::string verticalCrop =
      "Vertical crop dimensions are outside the range of the original image.\n"
      "Remember to crop first and scale second.";
  const std::string horizontalCrop =
      "Horizontal crop dimensions are outside the range of the original image.\n"
      "Remember to crop first and scale second.";

  // Rows run in order, each on its own engine. Some worked values: "s 640x480" then "croptop 2"
  // and "cropleft 10" leave the frame at 630x478; "t 1:00:00" stores 3600000000 microseconds and a
  // total duration of 3600000 milliseconds; "t 1000:00:00" stores the longest length the duration
  // can hold, 2147483647 milliseconds.
  const std::vector<TOptionCase> cases = {
      // Ignored and refused names.
      {"version is only logged", {{"version", ""}}, "", {}, {"1: Do nothing: option - version"}},
      {"threads is refused", {{"threads", "4"}}, "TODO: option - threads", {}},
      {"an unknown name changes nothing", {{"no_such_option", "12"}}, "", {}},

      // Value conventions.
      {"integer in decimal", {{"vframes", "  -5"}}, "", {"FMaxFrames=-5,2147483647,2147483647,2147483647"}},
      {"integer after $", {{"aframes", "$1F"}}, "", {"FMaxFrames=2147483647,31,2147483647,2147483647"}},
      {"integer after 0x", {{"dframes", "+0x10"}}, "", {"FMaxFrames=2147483647,2147483647,16,2147483647"}},
      {"integer with a trailing blank", {{"vframes", "5 "}}, "'5 ' is not a valid integer value", {}},
      {"integer beyond 32 bits", {{"vframes", "2147483648"}}, "'2147483648' is not a valid integer value", {}},
      {"64-bit integer", {{"fs", "5000000000"}}, "", {"FLimitFileSize=5000000000"}},
      {"decimal", {{"muxpreload", " 0.25 "}}, "", {"FMuxPreload=0.25"}},
      {"bad decimal", {{"aq", "1,5"}}, "'1,5' is not a valid floating point value", {}},
      {"flags ignore their value", {{"copyts", "0"}, {"dump", ""}}, "", {"FCopyTs=1", "FPacketDump=1"}},

      // Crop and pad.
      {"crop before the size is known", {{"croptop", "0"}}, verticalCrop, {}},
      {"crop after the size is known",
       {{"s", "640x480"}, {"croptop", "2"}, {"cropleft", "10"}},
       "",
       {"FFrameWidth=630", "FFrameHeight=478", "FCropTop=2", "FCropLeft=10"}},
      {"odd crop",
       {{"s", "640x480"}, {"croptop", "3"}},
       "Top crop size must be a multiple of 2",
       {"FFrameWidth=640", "FFrameHeight=480"}},
      {"negative crop does nothing",
       {{"s", "640x480"}, {"cropbottom", "-1"}},
       "",
       {"FFrameWidth=640", "FFrameHeight=480"}},
      {"crop of the whole width",
       {{"s", "640x480"}, {"cropright", "640"}},
       horizontalCrop,
       {"FFrameWidth=640", "FFrameHeight=480"}},
      {"odd pad", {{"padleft", "5"}}, "Left pad size must be a multiple of 2", {}},
      {"pad", {{"padbottom", "16"}}, "", {"FPadBottom=16"}},
      {"pad colour red", {{"padcolor", "255"}}, "", {"FPadColor=76,85,255"}},
      {"pad colour black", {{"padcolor", "0"}}, "", {"FPadColor=0,128,128"}},
      {"pad colour white", {{"padcolor", "$FFFFFF"}}, "", {"FPadColor=255,128,128"}},

      // Frame size, rate, aspect, pixel format.
      {"odd frame size stays stored",
       {{"s", "641x480"}},
       "Frame size must be a multiple of 2",
       {"FFrameWidth=641", "FFrameHeight=480"}},
      {"bad frame size", {{"s", "abc"}}, "Incorrect frame size", {}},
      {"largest picture",
       {{"fit_within", "1920x1080"}},
       "",
       {},
       {},
       [](const TFFmpeg& e, const std::vector<TLogLine>&) {
         // This setting is absent from the snapshot, so the row reads the fields directly and
         // lists no changes.
         EXPECT_EQ(OptionsOf(e).FFitWidth, 1920);
         EXPECT_EQ(OptionsOf(e).FFitHeight, 1080);
       }},
      {"bad largest picture", {{"fit_within", "wide"}}, "Incorrect frame size", {}},
      {"largest block rate",
       {{"max_mb_rate", "245760"}},
       "",
       {},
       {},
       [](const TFFmpeg& e, const std::vector<TLogLine>&) { EXPECT_EQ(OptionsOf(e).FMaxMacroblockRate, 245760); }},
      {"negative block rate", {{"max_mb_rate", "-1"}}, "'-1' is not a valid integer value", {}},
      {"most blocks a picture",
       {{"max_mb", "3600"}},
       "",
       {},
       {},
       [](const TFFmpeg& e, const std::vector<TLogLine>&) { EXPECT_EQ(OptionsOf(e).FMaxMacroblocks, 3600); }},
      {"blocks not a number", {{"max_mb", "many"}}, "'many' is not a valid integer value", {}},
      {"frame rate", {{"r", "30000/1001"}}, "", {"FFrameRate=30000/1001"}},
      {"bad frame rate", {{"r", "abc"}}, "Incorrect frame rate", {}},
      {"aspect as a ratio", {{"aspect", "4:3"}}, "", {"FFrameAspect=1.33333"}},
      {"aspect as a decimal", {{"aspect", "1.7777"}}, "", {"FFrameAspect=1.7777"}},
      {"negative aspect", {{"aspect", "-4:3"}}, "", {"FFrameAspect=-1.33333"}},
      {"aspect over 0", {{"aspect", "16:0"}}, "Incorrect aspect ratio specification.", {}},
      {"aspect 0", {{"aspect", "0"}}, "Incorrect aspect ratio specification.", {}},
      {"aspect not a number", {{"aspect", "wide"}}, "Incorrect aspect ratio specification.", {}},
      {"pixel format", {{"pix_fmt", "rgb24"}}, "", {"FFramePixFmt=2"}},
      {"pixel format list",
       {{"pix_fmt", "list"}},
       "",
       {},
       {},
       [](const TFFmpeg&, const std::vector<TLogLine>& log) {
         // The listing is a header line followed by one line per format, 41 lines in all; every
         // line is logged at level 1 and must have no leading or trailing blank.
         ASSERT_EQ(log.size(), 41u);
         EXPECT_EQ(log[0].Text, "name nb_components nb_bits");
         EXPECT_EQ(log[1].Text.substr(0, 8), "yuv420p ");
         for (const auto& line : log) {
           EXPECT_EQ(line.Level, 1);
           EXPECT_FALSE(line.Text.empty() || line.Text.back() == ' ' || line.Text.front() == ' ');
         }
       }},

      // Quantisers and matrices.
      {"qscale 255", {{"qscale", "255"}}, "", {"FVideoQScale=255"}},
      {"qscale 0", {{"qscale", "0"}}, "qscale must be > 0.0 and <= 255", {}},
      {"qscale 255.5", {{"qscale", "255.5"}}, "qscale must be > 0.0 and <= 255", {}},
      {"matrix of 63",
       {{"intra_matrix", Counting(63)}},
       "Syntax error in matrix \"" + Counting(63) + "\" at coeff 62",
       {"FIntraMatrix=" + Counting(63) + ",0"}},
      {"matrix of 64", {{"inter_matrix", Counting(64)}}, "", {"FInterMatrix=" + Counting(64)}},
      {"matrix of 65", {{"intra_matrix", Counting(65)}}, "", {"FIntraMatrix=" + Counting(64)}},

      // Codecs and tags.
      {"copy then a codec name",
       {{"vcodec", "copy"}, {"vcodec", "mpeg4"}},
       "",
       {"FVideoStreamCopy=1", "FVideoCodecName=\"mpeg4\""}},
      {"audio codec name", {{"acodec", "mp2"}}, "", {"FAudioCodecName=\"mp2\""}},
      {"three-character tag", {{"vtag", "XVI"}}, "video tag parameter must be 4 chars", {}},
      {"five-character tag", {{"atag", "abcde"}}, "audio tag parameter must be 4 chars", {}},
      {"four-character tag", {{"vtag", "XVID"}}, "", {"FVideoCodecTag=1145656920"}},
      {"pass 3", {{"pass", "3"}}, "pass number can be only 1 or 2", {}},
      {"pass 2", {{"pass", "2"}}, "", {"FPass=2"}},

      // Times.
      {"t not a duration", {{"t", "abc"}}, "Invalid duration specification for t: abc", {}},
      {"t one hour", {{"t", "1:00:00"}}, "", {"FRecordingTime=3600000000", "FState->FTotalDuration=3600000"}},
      {"t beyond 24 days keeps the longest length",
       {{"t", "1000:00:00"}},
       "",
       {"FRecordingTime=2147483647000", "FState->FTotalDuration=2147483647"}},
      {"ss", {{"ss", "1.5"}}, "", {"FStartTime=1500000"}},
      {"itsoffset", {{"itsoffset", "-2"}}, "", {"FInputTsOffset=-2000000"}},
      {"timestamp", {{"timestamp", "2008-01-02T03:04:05Z"}}, "", {"FRecTimestamp=1199243045"}},
      {"bad timestamp", {{"timestamp", "abc"}}, "Invalid date specification for timestamp: abc", {}},

      // Maps and time-stamp scales.
      {"stream map", {{"map", "0.1"}}, "", {"FState->FStreamMapCount=1", "FState->FStreamMaps[0]=0.1:0.1"}},
      {"stream map with sync stream",
       {{"map", "0.1:1.0"}, {"map", "0x1.010"}},
       "",
       {"FState->FStreamMapCount=2", "FState->FStreamMaps[0]=0.1:1.0", "FState->FStreamMaps[1]=1.8:1.8"}},
      {"21st stream map",
       Repeated("map", "0.0", 21),
       "Too many stream maps: at most 20 are allowed",
       {"FState->FStreamMapCount=20"}},
      {"metadata map", {{"map_meta_data", "1:0"}}, "", {"FState->FMetaDataMapCount=1", "FState->FMetaDataMaps[0]=1:0"}},
      {"21st metadata map",
       Repeated("map_meta_data", "0:0", 21),
       "Too many metadata maps: at most 20 are allowed",
       {"FState->FMetaDataMapCount=20"}},
      {"itsscale stream 20", {{"itsscale", "20:1.5"}}, "stream index over MAX_STREAMS(20)", {}},
      {"itsscale stream 1", {{"itsscale", "1:1.5"}}, "", {"FState->FInputTimeScales[0][1]=1.5"}},

      // Metadata, statistics, verbosity.
      {"empty title is ignored", {{"title", "T"}, {"title", ""}}, "", {"FTitle=\"T\""}},
      {"vstats name",
       {{"vstats_file", "x.log"}, {"vstats", ""}},
       "",
       {"FVStatsFileName=*"},
       {},
       [](const TFFmpeg& e, const std::vector<TLogLine>&) {
         // The program's folder, then the time of day as hhnnss.
         const std::string name = OptionsOf(e).FVStatsFileName ? OptionsOf(e).FVStatsFileName.get() : "";
         // The expected name is the program's folder, then "vstats_", six digits and ".log", so it
         // is exactly ten characters longer than this prefix.
         const std::string prefix = ExecutableFolder() + "vstats_";
         ASSERT_EQ(name.size(), prefix.size() + 10) << name;
         EXPECT_TRUE(name.starts_with(prefix) && name.ends_with(".log")) << name;
         // The six digits are read as hhmmss, and each pair is checked against its range.
         const std::string time = name.substr(prefix.size(), 6);
         EXPECT_TRUE(std::all_of(time.begin(), time.end(), ::isdigit)) << name;
         EXPECT_LT(std::stoi(time.substr(0, 2)), 24);
         EXPECT_LT(std::stoi(time.substr(2, 2)), 60);
         EXPECT_LT(std::stoi(time.substr(4, 2)), 60);
       }},
      {"verbosity", {{"v", "2"}}, "", {"FVerbose=2", "LibraryLogLevel=2"}},
      {"pgmyuv",
       {{"f", "pgmyuv"}},
       "",
       {"FPgmYuvCompat=1", "FInputFormat=image2", "FOutputFormat=image2"},
       {"1: pgmyuv format is deprecated, use image2"}},
      {"newvideo needs an output", {{"newvideo", ""}}, "At least one output file must be specified", {}},
      {"unknown format", {{"f", "no_such_format"}}, "Unknown input or output format: no_such_format", {}},

      // Generic options reach the carriers their flags name.
      {"g lands in the video carrier",
       {{"g", "30"}},
       "",
       {"video.g=30", "data.g=30", "attachment.g=30", "FOptionNames=\"g\"", "FOptionNameCount=1"}},
      {"bf lands in the video carrier",
       {{"bf", "2"}},
       "",
       {"video.bf=2", "data.bf=2", "attachment.bf=2", "FOptionNames=\"bf\"", "FOptionNameCount=1"}},
      {"a codec option by its audio prefix",
       {{"acutoff", "18000"}},
       "",
       {"audio.cutoff=18000", "FOptionNames=\"cutoff\"", "FOptionNameCount=1"}},
      {"a format option",
       {{"packetsize", "1000"}},
       "",
       {"format.packetsize=1000", "FOptionNames=\"packetsize\"", "FOptionNameCount=1"}},
      {"a scaler option",
       {{"sws_flags", "bilinear"}},
       "",
       {"scaler.sws_flags=0x00000002", "FOptionNames=\"sws_flags\"", "FOptionNameCount=1"}},
      {"vb 500 is recorded as b and warned about",
       {{"vb", "500"}},
       "",
       {"video.b=500", "FOptionNames=\"b\"", "FOptionNameCount=1"},
       {"1: WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s"}},
      {"b 500000",
       {{"b", "500000"}},
       "",
       {"video.b=500000", "audio.b=500000", "data.b=500000", "attachment.b=500000", "FOptionNames=\"b\"",
        "FOptionNameCount=1"}},
      {"ab 64 warns about the audio rate",
       {{"ab", "64"}},
       "",
       {"audio.b=64", "data.b=64", "attachment.b=64", "FOptionNames=\"ab\"", "FOptionNameCount=1"},
       {"1: WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s"}},
      {"a debug flag raises the verbosity",
       {{"debug", "pict"}},
       "",
       {"video.debug=0x00000001", "audio.debug=0x00000001", "data.debug=0x00000001", "subtitle.debug=0x00000001",
        "attachment.debug=0x00000001", "FOptionNames=\"debug\"", "FOptionNameCount=1", "FVerbose=2",
        "LibraryLogLevel=2"}},
      {"a format debug flag raises the verbosity",
       {{"fdebug", "ts"}},
       "",
       {"format.fdebug=0x00000001", "FOptionNames=\"fdebug\"", "FOptionNameCount=1", "FVerbose=2",
        "LibraryLogLevel=2"}},

      // The remaining rows: each name reaches its own field or setter (a
      // misspelt row would fall through to the libraries, where "ac", "dc"
      // and others are options too).
      {"L is only logged", {{"L", ""}}, "", {}, {"1: Do nothing: option - L"}},
      {"h is only logged", {{"h", ""}}, "", {}, {"1: Do nothing: option - h"}},
      {"formats is only logged", {{"formats", ""}}, "", {}, {"1: Do nothing: option - formats"}},
      {"i is only logged", {{"i", "in.avi"}}, "", {}, {"1: Do nothing: option - i"}},
      {"y is only logged", {{"y", ""}}, "", {}, {"1: Do nothing: option - y"}},
      {"benchmark is only logged", {{"benchmark", ""}}, "", {}, {"1: Do nothing: option - benchmark"}},
      {"apre is only logged", {{"apre", "x"}}, "", {}, {"1: Do nothing: option - apre"}},
      {"vpre is only logged", {{"vpre", "x"}}, "", {}, {"1: Do nothing: option - vpre"}},
      {"spre is only logged", {{"spre", "x"}}, "", {}, {"1: Do nothing: option - spre"}},
      {"absf is refused", {{"absf", "x"}}, "TODO: option - absf", {}},
      {"vbsf is refused", {{"vbsf", "x"}}, "TODO: option - vbsf", {}},
      {"sbsf is refused", {{"sbsf", "x"}}, "TODO: option - sbsf", {}},
      {"metadata texts",
       {{"author", "A"}, {"copyright", "C"}, {"comment", "K"}, {"genre", "G"}, {"album", "B"}},
       "",
       {"FAuthor=\"A\"", "FCopyright=\"C\"", "FComment=\"K\"", "FGenre=\"G\"", "FAlbum=\"B\""}},
      {"input flags",
       {{"hex", ""}, {"re", ""}, {"loop_input", ""}, {"isync", ""}},
       "",
       {"FHexDump=1", "FRateEmu=1", "FLoopInput=1", "FInputSync=1"}},
      {"output flags",
       {{"shortest", ""}, {"intra", ""}, {"vn", ""}, {"an", ""}, {"sn", ""}},
       "",
       {"FShortest=1", "FIntraOnly=1", "FVideoDisable=1", "FAudioDisable=1", "FSubtitleDisable=1"}},
      {"video flags",
       {{"sameq", ""}, {"deinterlace", ""}, {"psnr", ""}, {"qphist", ""}},
       "",
       {"FSameQuality=1", "FDeinterlace=1", "FDoPsnr=1", "FQpHist=1"}},
      {"integer fields",
       {{"loop_output", "3"},
        {"vsync", "2"},
        {"async", "1"},
        {"vglobal", "1"},
        {"vdt", "4"},
        {"me_threshold", "7"},
        {"top", "1"},
        {"dc", "10"},
        {"vc", "2"}},
       "",
       {"FLoopOutput=3", "FVideoSyncMethod=2", "FAudioSyncMethod=1", "FVideoGlobalHeader=1", "FVideoDiscard=4",
        "FMeThreshold=7", "FTopFieldFirst=1", "FIntraDcPrecision=10", "FVideoChannel=2"}},
      {"decimal fields",
       {{"adrift_threshold", "0.5"}, {"dts_delta_threshold", "2.5"}, {"aq", "3.5"}},
       "",
       {"FAudioDriftThreshold=0.5", "FDtsDeltaThreshold=2.5", "FAudioQScale=3.5"}},
      {"values taken as they are",
       {{"programid", "-1"}, {"vol", "-5"}, {"muxdelay", "-1"}},
       "",
       {"FProgramId=-1", "FAudioVolume=-5", "FMuxMaxDelay=-1"}},
      {"text fields",
       {{"rc_override", "0,10,2"}, {"passlogfile", "p"}, {"tvstd", "PAL"}, {"alang", "eng"}, {"slang", "fre"}},
       "",
       {"FRcOverride=\"0,10,2\"", "FPassLogFileName=\"p\"", "FVideoStandard=\"PAL\"", "FAudioLanguage=\"eng\"",
        "FSubtitleLanguage=\"fre\""}},
      {"audio rate and channels", {{"ar", "22050"}, {"ac", "1"}}, "", {"FAudioSampleRate=22050", "FAudioChannels=1"}},
      {"audio rate and channels of 0 are ignored", {{"ar", "0"}, {"ac", "0"}}, "", {}},
      {"subtitle copy", {{"scodec", "copy"}}, "", {"FSubtitleStreamCopy=1"}},
      {"audio copy", {{"acodec", "mp2"}, {"acodec", "copy"}}, "", {"FAudioStreamCopy=1"}},
      {"newaudio needs an output", {{"newaudio", ""}}, "At least one output file must be specified", {}},
      {"newsubtitle needs an output", {{"newsubtitle", ""}}, "At least one output file must be specified", {}},
      {"target reaches the presets", {{"target", "pal-nothing"}}, "Unknown target type", {}},

      // Frame hooks.
      {"vhook path with blanks, | separators",
       {{"vhook", blanks.Name() + "|-f|some file.txt"}},
       "",
       {"FUsingVHook=1", "FState->FFrameHooks=1"},
       {},
       sawArguments(blanks, {blanks.Name(), "-f", "some file.txt"})},
      {"vhook with blank separators",
       {{"vhook", plain.Name() + "  alpha beta "}},
       "",
       {"FUsingVHook=1", "FState->FFrameHooks=1"},
       {},
       sawArguments(plain, {plain.Name(), "alpha", "beta"})},
      {"vhook with 63 tokens",
       {{"vhook", hookWith62Arguments}},
       "",
       {"FUsingVHook=1", "FState->FFrameHooks=1"},
       {},
       sawArguments(blanks, sixtyThreeTokens)},
      {"vhook with 64 tokens",
       {{"vhook", hookWith63Arguments}},
       "Failed to add video hook function: " + hookWith63Arguments +
           " (too many arguments: at most 62 after the module file)",
       {}},
      {"vhook whose Configure fails",
       {{"vhook", failingHook}},
       "Failed to add video hook function: " + failingHook,
       {},
       {},
       sawArguments(blanks, {blanks.Name(), "fail"})},
      {"vhook module missing",
       {{"vhook", missingHook}},
       "Failed to add video hook function: " + missingHook,
       {},
       {},
       [cwd](const TFFmpeg&, const std::vector<TLogLine>&) { EXPECT_EQ(fs::current_path().string(), cwd); }},
  };
  // Cases share no engine; only the log level survives between them, which is why it is quietened
  // after each case.
  for (const auto& c : cases) {
    RunCase(c);
    QuietLibraries();
  }
}

// A module named by a relative path with a folder is found although that
// folder is current while it loads, and Configure sees where it came from.
TEST_F(OptionsTest, RelativeHookModulePath) {
  // The module lives in a folder whose name contains a blank, below the scratch root.
  const THookModule module(FRoot / "relative hooks" / "hook.so");
  // The scratch root is made current, so the vhook value below can name the module by a relative
  // path.
  fs::current_path(FRoot);
  auto engine = NewEngine();
  engine->ParseOption("vhook", "relative hooks/hook.so|x");
  EXPECT_TRUE(OptionsOf(*engine).FUsingVHook);
  const auto seen = module.SeenArguments();
  ASSERT_EQ(seen.size(), 2u);
  // The first argument must be the same file given as an absolute path, even though the option
  // named it relatively.
  EXPECT_TRUE(fs::equivalent(seen[0], module.Path())) << seen[0];
  EXPECT_TRUE(fs::path(seen[0]).is_absolute()) << seen[0];
  EXPECT_EQ(seen[1], "x");
  // Loading must leave the test's own current folder in place, not the module's folder.
  EXPECT_EQ(fs::current_path(), FRoot);
}

// A reused engine starts its next job from the same state as a new one.
TEST_F(OptionsTest, ResetJobRestoresEveryDefault) {
  // A hook is loaded too, so ResetJob must also clear the frame hook list.
  const THookModule hook(FRoot / "reset" / "hook.so");
  auto engine = NewEngine();
  // The fresh state that ResetJob must restore in full.
  const TState fresh = Snapshot(*engine);
  const std::vector<TOptionLine> lines = {
      {"f", "pgmyuv"},
      {"s", "640x480"},
      {"croptop", "2"},
      {"cropleft", "4"},
      {"padright", "8"},
      {"padcolor", "255"},
      {"r", "25"},
      {"aspect", "16:9"},
      {"pix_fmt", "rgb24"},
      {"qscale", "3"},
      {"intra_matrix", Counting(64)},
      {"inter_matrix", Counting(64)},
      {"rc_override", "0,1,2"},
      {"vn", ""},
      {"vdt", "2"},
      {"vcodec", "copy"},
      {"vcodec", "mpeg4"},
      {"vtag", "XVID"},
      {"sameq", ""},
      {"deinterlace", ""},
      {"top", "1"},
      {"me_threshold", "3"},
      {"dc", "9"},
      {"loop_input", ""},
      {"loop_output", "2"},
      {"qphist", ""},
      {"intra", ""},
      {"ar", "8000"},
      {"aq", "4"},
      {"an", ""},
      {"ac", "1"},
      {"acodec", "copy"},
      {"atag", "abcd"},
      {"alang", "eng"},
      {"sn", ""},
      {"scodec", "copy"},
      {"slang", "fre"},
      {"muxdelay", "2"},
      {"muxpreload", "2"},
      {"t", "10"},
      {"ss", "1"},
      {"timestamp", "2008-01-02T03:04:05Z"},
      {"itsoffset", "1"},
      {"itsscale", "1:2"},
      {"title", "T"},
      {"author", "A"},
      {"copyright", "C"},
      {"comment", "K"},
      {"genre", "G"},
      {"album", "B"},
      {"hex", ""},
      {"dump", ""},
      {"psnr", ""},
      {"pass", "1"},
      {"passlogfile", "p"},
      {"vsync", "1"},
      {"async", "1"},
      {"adrift_threshold", "1"},
      {"copyts", ""},
      {"shortest", ""},
      {"vglobal", "1"},
      {"vstats", ""},
      {"programid", "2"},
      {"re", ""},
      {"vc", "1"},
      {"tvstd", "PAL"},
      {"vol", "512"},
      {"isync", ""},
      {"fs", "1000"},
      {"dts_delta_threshold", "1"},
      {"vframes", "1"},
      {"aframes", "1"},
      {"dframes", "1"},
      {"map", "0.0"},
      {"map_meta_data", "0:0"},
      {"g", "30"},
      {"vb", "500000"},
      {"sws_flags", "bilinear"},
      {"packetsize", "1000"},
      {"vhook", hook.Name() + "|x"},
  };
  // Every line must succeed; SCOPED_TRACE names the option that failed.
  for (const TOptionLine& line : lines) {
    SCOPED_TRACE(line.Name);
    engine->ParseOption(line.Name, line.Value);
  }
  // Year, track and time ranges are set directly, not through option lines.
  engine->SetYear(2008);
  engine->SetTrack(3);
  engine->SetTimeRanges({{0, 1000}});
  // The thread count has no option line in this test, so it is changed directly on the options.
  OptionsOf(*engine).FThreadCount = 4;
  // Many lines change more than one entry (the frame size alone sets width and height), so more
  // changes than lines shows the lines took effect before the reset.
  ASSERT_GT(Changes(fresh, Snapshot(*engine)).size(), lines.size());

  engine->ResetJob();
  // An empty diff means every snapshotted entry is back to its fresh value, carriers and log level
  // included.
  EXPECT_EQ(Lines(Changes(fresh, Snapshot(*engine))), "");
  EXPECT_EQ(OptionsOf(*engine).FYear, 0);
  EXPECT_EQ(OptionsOf(*engine).FTrack, 0);
  // The time ranges are not part of the snapshot, so their reset is checked here directly.
  EXPECT_EQ(StateOf(*engine).FTimeRangeCount, 0);
  EXPECT_TRUE(OptionsOf(*engine).FTimeRanges.empty());
  EXPECT_EQ(OptionsOf(*engine).FThreadCount, 1);
}

TEST_F(OptionsTest, GenericOptionResults) {
  auto engine = NewEngine();
  // A name or value made only of blanks is refused, as are an unknown name and a value the option
  // cannot parse.
  EXPECT_FALSE(engine->SetAVOption(" ", "1"));
  EXPECT_FALSE(engine->SetAVOption("g", "\t"));
  EXPECT_FALSE(engine->SetAVOption("no_such_option", "1"));
  EXPECT_FALSE(engine->SetAVOption("g", "not a number"));
  // Both the integer setter and the text setter succeed on "g"; the later call, 50, is the value
  // the carrier keeps.
  EXPECT_TRUE(engine->SetAVOptionInt("g", 25));
  EXPECT_TRUE(engine->SetAVOption("g", "50"));
  int64_t gop = 0;
  // The video carrier is index 0 (AVMEDIA_TYPE_VIDEO); reading it back as an integer confirms what
  // the text setter stored.
  ASSERT_GE(av::av_opt_get_int(OptionsOf(*engine).FCodecOptions[0].get(), "g", 0, &gop), 0);
  EXPECT_EQ(gop, 50);
  // Repeats are recorded: the carriers' values are copied in this order.
  EXPECT_EQ(OptionsOf(*engine).FOptionNames, (std::vector<std::string>{"g", "g"}));
  EXPECT_EQ(OptionsOf(*engine).FOptionNameCount, 2);
  // An empty bit rate value is refused.
  EXPECT_FALSE(engine->SetBitRate("b", ""));

  // Carriers exist only once the engine is reset with the libraries loaded.
  TFFmpeg unreset;
  EXPECT_THROW(unreset.ParseOption("g", "12"), FFMpegException);
}

TEST_F(OptionsTest, FindCodecIdChecksNameAndType) {
  // Each case gives a name, a media type and an encoder/decoder choice, with the id expected on
  // success or the error expected on refusal.
  struct TCase {
    const char* Name;
    AVMediaType Type;
    bool Encoder;
    AVCodecID Id;       // when found
    std::string Error;  // FLastError when refused
  } cases[] = {
      {nullptr, AVMEDIA_TYPE_VIDEO, true, AV_CODEC_ID_NONE, ""},
      {"", AVMEDIA_TYPE_AUDIO, false, AV_CODEC_ID_NONE, ""},
      {"mp2", AVMEDIA_TYPE_AUDIO, true, AV_CODEC_ID_MP2, ""},
      {"h264", AVMEDIA_TYPE_VIDEO, false, AV_CODEC_ID_H264, ""},
      {"mp2", AVMEDIA_TYPE_VIDEO, true, AV_CODEC_ID_NONE, "Invalid encoder type 'mp2'"},
      {"h264", AVMEDIA_TYPE_AUDIO, false, AV_CODEC_ID_NONE, "Invalid decoder type 'h264'"},
      {"nosuchcodec", AVMEDIA_TYPE_VIDEO, true, AV_CODEC_ID_NONE, "Unknown encoder 'nosuchcodec'"},
      // Stand-ins are for encoders only.
      {"libfaac", AVMEDIA_TYPE_AUDIO, false, AV_CODEC_ID_NONE, "Unknown decoder 'libfaac'"},
  };
  // A new engine per case, so LastError cannot be left over from an earlier case.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name ? c.Name : "(none)");
    auto engine = NewEngine();
    // The id starts at PROBE, so a case expecting NONE shows that the call wrote its result even
    // when it refused or found nothing.
    AVCodecID id = AV_CODEC_ID_PROBE;
    // Success must coincide with an empty error; a null or empty name succeeds with NONE and no
    // error.
    EXPECT_EQ(engine->FindCodecId(c.Name, c.Type, c.Encoder, id), c.Error.empty());
    EXPECT_EQ(id, c.Id);
    EXPECT_EQ(engine->LastError(), c.Error);
  }

  // An encoder this build lacks is found through its stand-in, and said so.
  for (const char* name : {"libfaac", "mpeg4aac", "mpeg4aac_qt", "libamr_nb"}) {
    SCOPED_TRACE(name);
    // A name this build does provide as an encoder is skipped, because the substitution under test
    // is not taken for it.
    if (av::avcodec_find_encoder_by_name(name)) continue;
    // libamr_nb maps to libopencore_amrnb only when that encoder exists; every other case here
    // expects AAC.
    const bool amr = std::string(name) == "libamr_nb" && av::avcodec_find_encoder_by_name("libopencore_amrnb");
    auto engine = NewEngine();
    TLogCapture log;
    log.Attach(*engine);
    AVCodecID id = AV_CODEC_ID_NONE;
    EXPECT_TRUE(engine->FindCodecId(name, AVMEDIA_TYPE_AUDIO, true, id)) << engine->LastError();
    EXPECT_EQ(id, amr ? AV_CODEC_ID_AMR_NB : AV_CODEC_ID_AAC);
    const std::string standIn = amr ? "libopencore_amrnb" : "aac";
    // The substitution must be logged at level 1, naming both the requested and the used encoder.
    EXPECT_TRUE(log.Contains(Fmt("Encoder '%s' is not available; using '%s' in its place", name, standIn), 1))
        << log.All();
    // The substitute is an audio encoder, so asking for the same name as a video encoder is
    // refused with a type error.
    EXPECT_FALSE(engine->FindCodecId(name, AVMEDIA_TYPE_VIDEO, true, id));
    EXPECT_EQ(engine->LastError(), Fmt("Invalid encoder type '%s'", name));
  }
}

// Each context takes, of the options set so far, those whose flags hold the
// whole mask, in the order they were set.
TEST_F(OptionsTest, CopyOptionsHonoursTheMask) {
  auto engine = NewEngine();
  // Options are set in this order on purpose: "b" comes after "ab", so it overrides the audio
  // rate, and "b" is set twice so that the later value wins.
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{{"g", "30"},
                                                                                    {"ab", "64000"},
                                                                                    {"bf", "2"},
                                                                                    {"b", "700000"},
                                                                                    {"b", "800000"},
                                                                                    {"packetsize", "1000"},
                                                                                    {"lowres", "1"}})
    ASSERT_TRUE(engine->SetAVOption(name, value)) << name;

  // Contexts allocated with no codec hold library defaults, so any field not copied keeps its
  // default.
  TCodecContextPtr video(av::avcodec_alloc_context3(nullptr));
  TCodecContextPtr audio(av::avcodec_alloc_context3(nullptr));
  TFormatContextPtr format(av::avformat_alloc_context());
  // The default gop size, read from a context nothing has been copied into yet.
  const int defaultGop = audio->gop_size;
  // The mask is video plus encoding, so only options whose flags hold both bits are copied into
  // this context.
  engine->CopyOptions(video.get(), OptionsOf(*engine).FCodecOptions[AVMEDIA_TYPE_VIDEO].get(),
                      AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
  engine->CopyOptions(audio.get(), OptionsOf(*engine).FCodecOptions[AVMEDIA_TYPE_AUDIO].get(),
                      AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
  // The format mask is encoding alone, so packetsize, a format encoding option, is copied.
  engine->CopyOptions(format.get(), OptionsOf(*engine).FFormatOptions.get(), AV_OPT_FLAG_ENCODING_PARAM);

  EXPECT_EQ(video->gop_size, 30);
  EXPECT_EQ(video->max_b_frames, 2);
  EXPECT_EQ(video->bit_rate, 800000) << "the later setting wins";
  EXPECT_EQ(audio->gop_size, defaultGop) << "a video option stays out of the audio context";
  EXPECT_EQ(audio->bit_rate, 800000) << "\"b\" is set after \"ab\" and holds for audio too";
  EXPECT_EQ(format->packet_size, 1000u);
  // lowres is a decoding option, so an encoding mask leaves it out.
  EXPECT_EQ(video->lowres, 0) << "a decoding option stays out of an encoder";

  // A decoding mask leaves encoding-only options out.
  TCodecContextPtr decoder(av::avcodec_alloc_context3(nullptr));
  const int64_t defaultRate = decoder->bit_rate;
  // With a decoding mask, bit rate and gop size, which are encoding-only options, stay at their
  // defaults while lowres is copied.
  engine->CopyOptions(decoder.get(), OptionsOf(*engine).FCodecOptions[AVMEDIA_TYPE_VIDEO].get(),
                      AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
  EXPECT_EQ(decoder->bit_rate, defaultRate);
  EXPECT_EQ(decoder->gop_size, defaultGop);
  EXPECT_EQ(decoder->lowres, 1);
}

TEST_F(OptionsTest, TimeRangesAreSortedByStop) {
  auto engine = NewEngine();
  // The index is set beforehand so the test can show that SetTimeRanges resets it to 0.
  StateOf(*engine).FTimeRangeIndex = 2;
  // The stops given are 3000, 9000, 1000, 2600; sorting by stop gives 1000, 2600, 3000, 9000.
  engine->SetTimeRanges({{0, 3000}, {5000, 9000}, {100, 1000}, {2500, 2600}});
  ASSERT_EQ(StateOf(*engine).FTimeRangeCount, 4);
  EXPECT_EQ(StateOf(*engine).FTimeRangeIndex, 0);
  std::vector<int64_t> stops;
  for (const auto& range : OptionsOf(*engine).FTimeRanges) stops.push_back(range.RangeStop);
  EXPECT_EQ(stops, (std::vector<int64_t>{1000, 2600, 3000, 9000}));
  // The first range after sorting is {100, 1000}, which shows whole ranges move with their stops
  // and start values are not sorted separately.
  EXPECT_EQ(OptionsOf(*engine).FTimeRanges[0].RangeStart, 100);
}

}  // namespace
