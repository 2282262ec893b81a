// The option parser and its setters: option lines against the whole engine
// state they leave behind, the libraries' option carriers included.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "EngineTestSupport.h"
#include "LibraryBinding.h"

namespace {

namespace fs = std::filesystem;

// ---- Engine state as text ------------------------------------------------------

using TState = std::map<std::string, std::string>;

// Each Show overload turns one kind of engine field into the text stored in a state entry;
// integers go through std::to_string.
std::string Show(std::integral auto value) { return std::to_string(value); }
// Floating values print with %g, which keeps six significant digits, so an aspect of 4:3 shows as
// "1.33333" and 0.25 as "0.25".
std::string Show(std::floating_point auto value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}
// Strings are quoted, so an empty string shows as "" and stays distinct from a missing one.
std::string Show(const std::string& value) { return '"' + value + '"'; }
// A null string shows as none, while a set but empty one shows as a pair of quotes.
std::string Show(const TAvString& value) { return value ? Show(std::string(value.get())) : "none"; }
// A rational shows as num/den, e.g. a frame rate of 30000/1001.
std::string Show(const AVRational& value) {
  return std::to_string(value.num) + "/" + std::to_string(value.den);
}
// Formats show by their name, so "f pgmyuv" is expected to show image2 on both sides.
std::string Show(const AVInputFormat* format) { return format ? format->name : "none"; }
std::string Show(const AVOutputFormat* format) { return format ? format->name : "none"; }
// Shown as file.stream:syncfile.syncstream; a plain "map 0.1" is expected as 0.1:0.1, with the
// sync pair equal to the stream itself.
std::string Show(const TStreamMap& map) {
  return Fmt("%d.%d:%d.%d", map.FileIndex, map.StreamIndex, map.SyncFileIndex, map.SyncStreamIndex);
}
// Shown as output:input, in the order the fields are stored.
std::string Show(const TMetaDataMap& map) { return Fmt("%d:%d", map.OutFile, map.InFile); }

// Joins the Show text of each element with commas and no comma at the front; an empty range gives
// an empty string.
template <typename Range>
std::string Join(const Range& values) {
  std::string text;
  for (const auto& value : values) text += (text.empty() ? "" : ",") + Show(value);
  return text;
}
// A matrix is read as exactly 64 entries. A 63-value input is therefore expected to show its 63
// values followed by ",0".
std::string Show(const TAvBuffer<uint16_t>& matrix) {
  return matrix ? Join(std::vector<uint16_t>(matrix.get(), matrix.get() + 64)) : "none";
}

// Counts the entries after the head, never the head itself, so one added hook gives 1 and a fresh
// engine gives 0.
int HookCount(const TFrameHookEntry& head) {
  int count = 0;
  for (const TFrameHookEntry* entry = head.Next; entry; entry = entry->Next) ++count;
  return count;
}

// Every value option of a carrier, one entry per field (aliases such as
// "ab" for "b" share the field and are left out).
void AddCarrier(TState& state, const std::string& carrierName, void* carrier) {
  // A carrier that does not exist adds no entries, and its absence does not fail the snapshot.
  if (!carrier) return;
  // Offsets already taken: the first option name met for a field owns its entry. That is why "ab
  // 64" is expected as audio.b and not as audio.ab.
  std::vector<int> offsets;
  for (const AVOption* option = nullptr; (option = av::av_opt_next(carrier, option));) {
    // Reading a deprecated option logs a warning; it holds nothing anyway.
    if (option->type == AV_OPT_TYPE_CONST || (option->flags & AV_OPT_FLAG_DEPRECATED)) continue;
    if (std::find(offsets.begin(), offsets.end(), option->offset) != offsets.end()) continue;
    offsets.push_back(option->offset);
    uint8_t* value = nullptr;
    // An option whose value cannot be read is left out of the state rather than stored as empty.
    if (av::av_opt_get(carrier, option->name, 0, &value) < 0) continue;
    // The returned buffer is wrapped at once, so it is held whether or not it is null. A null
    // result is stored as an empty value.
    TAvString text(reinterpret_cast<char*>(value));
    state[carrierName + "." + option->name] = text ? text.get() : "";
  }
}

// Flattens everything the option setters can touch into one name-to-text map, so two snapshots can
// be compared entry by entry. It covers plain fields, arrays, the global library log level and
// every value of each option carrier.
TState Snapshot(const TFFmpeg& e) {
  TState s;
// The macro turns the field name into its key, so the key FFrameWidth holds Show(e.FFrameWidth).
#define FIELD(name) s[#name] = Show(e.name)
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
  FIELD(FOptionNameCount); FIELD(FStreamMapCount); FIELD(FMetaDataMapCount); FIELD(FInputCount);
  FIELD(FOutputCount); FIELD(FTotalDuration);
#undef FIELD
  // Vector fields are stored joined. FMaxFrames, for example, holds one value per stream kind, and
  // an untouched slot shows 2147483647.
  s["FPadColor"] = Join(e.FPadColor);
  s["FMaxFrames"] = Join(e.FMaxFrames);
  s["FOptionNames"] = Join(e.FOptionNames);
  // Hooks are recorded only by their count, so a case can see that a hook was added but not which
  // one.
  s["FFrameHooks"] = Show(HookCount(e.FFrameHooks));
  // The library log level is process-wide, not an engine field. It is included so that the "v" and
  // debug cases show their effect as a change.
  s["LibraryLogLevel"] = Show(CurrentLibraryLogLevel());
  // Every slot is recorded, not only the first FStreamMapCount, so a write to any slot appears as
  // a change.
  for (int i = 0; i < MAX_STREAM_MAPS; ++i) s[Fmt("FStreamMaps[%d]", i)] = Show(e.FStreamMaps[i]);
  for (int i = 0; i < MAX_META_DATA_MAPS; ++i) s[Fmt("FMetaDataMaps[%d]", i)] = Show(e.FMetaDataMaps[i]);
  for (int f = 0; f < MAX_FILES; ++f)
    for (int i = 0; i < MAX_STREAMS; ++i)
      s[Fmt("FInputTimeScales[%d][%d]", f, i)] = Show(e.FInputTimeScales[f][i]);
  // The names are used in the same order as the indices of FCodecOptions, and they become key
  // prefixes such as "video.g".
  const char* codecCarriers[5] = {"video", "audio", "data", "subtitle", "attachment"};
  for (int t = 0; t < 5; ++t) AddCarrier(s, codecCarriers[t], e.FCodecOptions[t].get());
  AddCarrier(s, "format", e.FFormatOptions.get());
  AddCarrier(s, "scaler", e.FScalerOptions.get());
  return s;
}

// "key=value" for every entry that differs between the two states.
std::vector<std::string> Changes(const TState& before, const TState& after) {
  // Lists "key=value" for each entry that is new or different in after, in key order, then "key
  // removed" for each key that is gone.
  std::vector<std::string> changes;
  for (const auto& [key, value] : after) {
    auto old = before.find(key);
    if (old == before.end() || old->second != value) changes.push_back(key + "=" + value);
  }
  for (const auto& [key, value] : before)
    if (!after.count(key)) changes.push_back(key + " removed");
  return changes;
}

// Expected changes are "key=value", or "key=*" for a value the case's own
// check looks at.
bool Matches(const std::string& expected, const std::string& actual) {
  // For "key=*" the trailing star is dropped and the rest, "key=", is tested as a prefix. So
  // "FVStatsFileName=*" accepts any value of that one key and no other key.
  if (expected.ends_with("=*")) return actual.starts_with(expected.substr(0, expected.size() - 1));
  return actual == expected;
}

// Indents each line for the failure messages below.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += "  " + line + "\n";
  return text;
}

// "1,2,...,count"
std::string Counting(int count) {
  // Counting(3) gives "1,2,3", the same form that Join produces for a matrix.
  std::string text;
  for (int i = 1; i <= count; ++i) text += (i > 1 ? "," : "") + std::to_string(i);
  return text;
}

// ---- The test hook module ----------------------------------------------------------

// A copy of the test hook module at a path of the test's choosing; reads
// what the module's Configure saw.
class THookModule {
 public:
  // Creates the folders and copies the built hook module to the chosen path. Overwriting lets a
  // later test reuse the same path.
  explicit THookModule(fs::path path) : FPath(std::move(path)) {
    fs::create_directories(FPath.parent_path());
    fs::copy_file(OPTIONS_TEST_HOOK, FPath, fs::copy_options::overwrite_existing);
  }
  const fs::path& Path() const { return FPath; }
  // The path as text, in the form a vhook option value names the module.
  std::string Name() const { return FPath.string(); }
  fs::path Folder() const { return FPath.parent_path(); }

  // The arguments of the module's last Configure; empty while not loaded.
  std::vector<std::string> SeenArguments() const {
    // Both entry points are looked up in the module as already loaded. If it is not loaded, both
    // are null and the loop never runs, so the result is empty.
    std::vector<std::string> arguments;
    auto count = Entry<int()>("OptionsHookArgumentCount");
    auto argument = Entry<const char*(int)>("OptionsHookArgument");
    for (int i = 0; count && argument && i < count(); ++i)
      arguments.push_back(argument(i) ? argument(i) : "(null)");
    return arguments;
  }
  // The current folder while the module's last Configure ran.
  fs::path SeenFolder() const {
    auto folder = Entry<const char*()>("OptionsHookFolder");
    // An empty path when the module is not loaded.
    return folder ? folder() : "";
  }

 private:
  // An entry point of the module as the engine loaded it, or none. Loaded
  // modules are never unloaded, so the address stays valid.
  template <typename Function>
  Function* Entry(const char* name) const {
    // RTLD_NOLOAD returns a handle only for a module that is already loaded, so this call never
    // loads the module itself.
    void* module = dlopen(FPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!module) return nullptr;
    auto* entry = reinterpret_cast<Function*>(dlsym(module, name));
    // Gives back the reference that the successful dlopen added, leaving the engine's own load in
    // place.
    dlclose(module);
    return entry;
  }

  fs::path FPath;
};

// Each test gets a temporary root folder, and the current folder is put back after the test.
class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folders.
    FRoot = fs::temp_directory_path() / ("kestrova_options_" + std::to_string(getpid()));
    fs::create_directories(FRoot);
    FStartFolder = fs::current_path();
  }
  void TearDown() override {
    // The start folder is restored before the root is removed, because RelativeHookModulePath
    // makes the root the current folder.
    fs::current_path(FStartFolder);
    std::error_code ec;
    // The error_code overload reports a failed removal in ec instead of throwing from TearDown.
    fs::remove_all(FRoot, ec);
    // The "v" option and the debug rule raise process-wide levels, so both are lowered again after
    // each test.
    QuietLibraries();
  }
  // The test program keeps the libraries quiet; the "v" option and the
  // debug rule raise the level.
  static void QuietLibraries() {
    // Sets the engine-side level and the libraries' own level together.
    SetCurrentLibraryLogLevel(-1);
    av::av_log_set_level(AV_LOG_QUIET);
  }

  fs::path FRoot;
  fs::path FStartFolder;
};

// ---- The table --------------------------------------------------------------------------

struct TOptionLine {
  // One ParseOption call: the option name and its raw value text.
  std::string Name, Value;
};

// One table row. The Log default is empty, so a row that has no Check and lists no log expects no
// log lines at all.
struct TOptionCase {
  std::string Title;
  std::vector<TOptionLine> Lines;     // applied in order; only the last may fail
  std::string Error;                  // the message the last line raises; empty: none
  std::vector<std::string> Changes;   // every state entry that differs from a fresh engine
  std::vector<std::string> Log = {};  // every log line, "level: text"
  // Anything the lists above cannot say; with it the log is not compared.
  std::function<void(const TFFmpeg&, const std::vector<TLogLine>&)> Check = nullptr;
};

// Makes count identical lines. For example, 21 "map 0.0" lines go one past the 20 allowed stream
// maps.
std::vector<TOptionLine> Repeated(const std::string& name, const std::string& value, int count) {
  return std::vector<TOptionLine>(count, TOptionLine{name, value});
}

// Runs one row on a fresh engine. It records the error of the last line, compares the state change
// with the exact list in both directions, then runs Check or compares the log.
void RunCase(const TOptionCase& c) {
  SCOPED_TRACE(c.Title);
  auto engine = NewEngine();
  const TState before = Snapshot(*engine);
  // The log is attached after the first snapshot; the snapshot does not depend on it.
  TLogCapture log;
  log.Attach(*engine);
  std::string error;
  for (size_t i = 0; i < c.Lines.size(); ++i) {
    const TOptionLine& line = c.Lines[i];
    try {
      // Only FFMpegException is caught here. Any other exception leaves RunCase and fails the
      // test.
      engine->ParseOption(line.Name, line.Value);
    } catch (const FFMpegException& e) {
      // Only a failure of the last line is an expected outcome. If the last line succeeds, error
      // stays empty, which matches a row whose Error is empty.
      if (i + 1 == c.Lines.size())
        error = e.what();
      else
        ADD_FAILURE() << "line " << i << " (" << line.Name << ") failed: " << e.what();
    }
  }
  EXPECT_EQ(error, c.Error);

  // The second snapshot is taken after all lines, so state that a failing last line already wrote
  // is compared too. An example is the odd frame size that stays stored.
  const std::vector<std::string> actual = Changes(before, Snapshot(*engine));
  // Each expected change must match some actual change.
  for (const auto& expected : c.Changes)
    EXPECT_TRUE(std::any_of(actual.begin(), actual.end(),
                            [&](const std::string& a) { return Matches(expected, a); }))
        << "missing change " << expected << "\nactual changes:\n" << Lines(actual);
  // Each actual change must match some expected change, so the list is exact apart from "=*"
  // entries.
  for (const auto& a : actual)
    EXPECT_TRUE(std::any_of(c.Changes.begin(), c.Changes.end(),
                            [&](const std::string& expected) { return Matches(expected, a); }))
        << "unexpected change " << a;

  // A Check replaces the log comparison entirely.
  if (c.Check) {
    c.Check(*engine, log.Lines());
  } else {
    std::vector<std::string> lines;
    // Each log line is formatted as "level: text", e.g. "1: Do nothing: option - version".
    for (const auto& line : log.Lines()) lines.push_back(std::to_string(line.Level) + ": " + line.Text);
    EXPECT_EQ(lines, c.Log);
  }
}

TEST_F(OptionsTest, OptionLinesLeaveTheStateTheyDescribe) {
  // Two separate copies of the module. One has blanks in both its folder and its file name, and
  // the other has none, so each separator rule is tested with a path that needs it.
  const THookModule blanks(FRoot / "hook folder" / "args hook.so");
  const THookModule plain(FRoot / "plain" / "args_hook.so");
  const std::string cwd = FStartFolder.string();
  // Builds a Check that holds the module by reference. Both modules live until the test ends,
  // after every case has run.
  auto sawArguments = [](const THookModule& module, std::vector<std::string> expected) {
    // current_path() is evaluated when the table is built, before any case runs, so it is the
    // start folder. After the case, the Check confirms that Configure ran with the module's folder
    // current and that this folder was current again afterwards.
    return [&module, expected, cwd = fs::current_path()](const TFFmpeg&, const std::vector<TLogLine>&) {
      EXPECT_EQ(module.SeenArguments(), expected);
      std::error_code ec;
      EXPECT_TRUE(fs::equivalent(module.SeenFolder(), module.Folder(), ec))
          << "Configure ran in " << module.SeenFolder();
      EXPECT_EQ(fs::current_path(), cwd) << "the current folder was not restored";
    };
  };
  // The value is "path|a1|...|a62", which is the module plus 62 arguments, 63 tokens in all, and
  // is accepted. Adding "|a63" makes 64 tokens, which the table expects to be refused.
  std::string hookWith62Arguments = blanks.Name(), hookWith63Arguments;
  std::vector<std::string> sixtyThreeTokens{blanks.Name()};
  for (int i = 1; i <= 62; ++i) {
    hookWith62Arguments += "|a" + std::to_string(i);
    sixtyThreeTokens.push_back("a" + std::to_string(i));
  }
  hookWith63Arguments = hookWith62Arguments + "|a63";
  // The table expects adding this hook to fail, while Configure still sees "fail" as its one
  // argument.
  const std::string failingHook = blanks.Name() + "|fail";
  // The folder is never created under the root. The one argument is separated by a blank.
  const std::string missingHook = (FRoot / "missing_folder" / "hook.so").string() + " x";

  // The crop errors span two lines of one message.
  const std::string verticalCrop =
      "Vertical crop dimensions are outside the range of the original image.\n"
      "Remember to crop first and scale second.";
  const std::string horizontalCrop =
      "Horizontal crop dimensions are outside the range of the original image.\n"
      "Remember to crop first and scale second.";

  // Worked examples from the rows: "$1F" and "+0x10" read as 31 and 16. "s 640x480" then "croptop
  // 2" and "cropleft 10" leave 630x478. A 21st map fails with the count held at 20. "t 1:00:00"
  // stores 3600000000 in FRecordingTime and 3600000 in FTotalDuration, and "1000:00:00" is held at
  // 2147483647 and 2147483647000.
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
      {"crop after the size is known", {{"s", "640x480"}, {"croptop", "2"}, {"cropleft", "10"}}, "",
       {"FFrameWidth=630", "FFrameHeight=478", "FCropTop=2", "FCropLeft=10"}},
      {"odd crop", {{"s", "640x480"}, {"croptop", "3"}}, "Top crop size must be a multiple of 2",
       {"FFrameWidth=640", "FFrameHeight=480"}},
      {"negative crop does nothing", {{"s", "640x480"}, {"cropbottom", "-1"}}, "",
       {"FFrameWidth=640", "FFrameHeight=480"}},
      {"crop of the whole width", {{"s", "640x480"}, {"cropright", "640"}}, horizontalCrop,
       {"FFrameWidth=640", "FFrameHeight=480"}},
      {"odd pad", {{"padleft", "5"}}, "Left pad size must be a multiple of 2", {}},
      {"pad", {{"padbottom", "16"}}, "", {"FPadBottom=16"}},
      {"pad colour red", {{"padcolor", "255"}}, "", {"FPadColor=76,85,255"}},
      {"pad colour black", {{"padcolor", "0"}}, "", {"FPadColor=0,128,128"}},
      {"pad colour white", {{"padcolor", "$FFFFFF"}}, "", {"FPadColor=255,128,128"}},

      // Frame size, rate, aspect, pixel format.
      {"odd frame size stays stored", {{"s", "641x480"}}, "Frame size must be a multiple of 2",
       {"FFrameWidth=641", "FFrameHeight=480"}},
      {"bad frame size", {{"s", "abc"}}, "Incorrect frame size", {}},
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
         // A header line plus 40 format lines, all at level 1.
         ASSERT_EQ(log.size(), 41u);
         EXPECT_EQ(log[0].Text, "name nb_components nb_bits");
         // The first listed format is yuv420p, followed by a blank before its columns.
         EXPECT_EQ(log[1].Text.substr(0, 8), "yuv420p ");
         for (const auto& line : log) {
           EXPECT_EQ(line.Level, 1);
           // No line may be empty or start or end with a blank.
           EXPECT_FALSE(line.Text.empty() || line.Text.back() == ' ' || line.Text.front() == ' ');
         }
       }},

      // Quantisers and matrices.
      {"qscale 255", {{"qscale", "255"}}, "", {"FVideoQScale=255"}},
      {"qscale 0", {{"qscale", "0"}}, "qscale must be > 0.0 and <= 255", {}},
      {"qscale 255.5", {{"qscale", "255.5"}}, "qscale must be > 0.0 and <= 255", {}},
      {"matrix of 63", {{"intra_matrix", Counting(63)}}, "Syntax error in matrix \"" + Counting(63) + "\" at coeff 62",
       {"FIntraMatrix=" + Counting(63) + ",0"}},
      {"matrix of 64", {{"inter_matrix", Counting(64)}}, "", {"FInterMatrix=" + Counting(64)}},
      {"matrix of 65", {{"intra_matrix", Counting(65)}}, "", {"FIntraMatrix=" + Counting(64)}},

      // Codecs and tags.
      {"copy then a codec name", {{"vcodec", "copy"}, {"vcodec", "mpeg4"}}, "",
       {"FVideoStreamCopy=1", "FVideoCodecName=\"mpeg4\""}},
      {"audio codec name", {{"acodec", "mp2"}}, "", {"FAudioCodecName=\"mp2\""}},
      {"three-character tag", {{"vtag", "XVI"}}, "video tag parameter must be 4 chars", {}},
      {"five-character tag", {{"atag", "abcde"}}, "audio tag parameter must be 4 chars", {}},
      {"four-character tag", {{"vtag", "XVID"}}, "", {"FVideoCodecTag=1145656920"}},
      {"pass 3", {{"pass", "3"}}, "pass number can be only 1 or 2", {}},
      {"pass 2", {{"pass", "2"}}, "", {"FPass=2"}},

      // Times.
      {"t not a duration", {{"t", "abc"}}, "Invalid duration specification for t: abc", {}},
      {"t one hour", {{"t", "1:00:00"}}, "", {"FRecordingTime=3600000000", "FTotalDuration=3600000"}},
      {"t beyond 24 days keeps the longest length",
       {{"t", "1000:00:00"}},
       "",
       {"FRecordingTime=2147483647000", "FTotalDuration=2147483647"}},
      {"ss", {{"ss", "1.5"}}, "", {"FStartTime=1500000"}},
      {"itsoffset", {{"itsoffset", "-2"}}, "", {"FInputTsOffset=-2000000"}},
      {"timestamp", {{"timestamp", "2008-01-02T03:04:05Z"}}, "", {"FRecTimestamp=1199243045"}},
      {"bad timestamp", {{"timestamp", "abc"}}, "Invalid date specification for timestamp: abc", {}},

      // Maps and time-stamp scales.
      {"stream map", {{"map", "0.1"}}, "", {"FStreamMapCount=1", "FStreamMaps[0]=0.1:0.1"}},
      {"stream map with sync stream", {{"map", "0.1:1.0"}, {"map", "0x1.010"}}, "",
       {"FStreamMapCount=2", "FStreamMaps[0]=0.1:1.0", "FStreamMaps[1]=1.8:1.8"}},
      {"21st stream map", Repeated("map", "0.0", 21), "Too many stream maps: at most 20 are allowed",
       {"FStreamMapCount=20"}},
      {"metadata map", {{"map_meta_data", "1:0"}}, "", {"FMetaDataMapCount=1", "FMetaDataMaps[0]=1:0"}},
      {"21st metadata map", Repeated("map_meta_data", "0:0", 21),
       "Too many metadata maps: at most 20 are allowed", {"FMetaDataMapCount=20"}},
      {"itsscale stream 20", {{"itsscale", "20:1.5"}}, "stream index over MAX_STREAMS(20)", {}},
      {"itsscale stream 1", {{"itsscale", "1:1.5"}}, "", {"FInputTimeScales[0][1]=1.5"}},

      // Metadata, statistics, verbosity.
      {"empty title is ignored", {{"title", "T"}, {"title", ""}}, "", {"FTitle=\"T\""}},
      {"vstats name", {{"vstats_file", "x.log"}, {"vstats", ""}}, "",
       {"FVStatsFileName=*"},
       {},
       [](const TFFmpeg& e, const std::vector<TLogLine>&) {
         // The program's folder, then the time of day as hhnnss.
         const std::string name = e.FVStatsFileName ? e.FVStatsFileName.get() : "";
         const std::string prefix = ExecutableFolder() + "vstats_";
         // The name is the prefix, then six digits for hhnnss, then ".log", which is the prefix
         // plus 10 characters.
         ASSERT_EQ(name.size(), prefix.size() + 10) << name;
         EXPECT_TRUE(name.starts_with(prefix) && name.ends_with(".log")) << name;
         // The six characters right after "vstats_" are the time of day.
         const std::string time = name.substr(prefix.size(), 6);
         EXPECT_TRUE(std::all_of(time.begin(), time.end(), ::isdigit)) << name;
         // Hours below 24, then minutes and seconds each below 60.
         EXPECT_LT(std::stoi(time.substr(0, 2)), 24);
         EXPECT_LT(std::stoi(time.substr(2, 2)), 60);
         EXPECT_LT(std::stoi(time.substr(4, 2)), 60);
       }},
      {"verbosity", {{"v", "2"}}, "", {"FVerbose=2", "LibraryLogLevel=2"}},
      {"pgmyuv", {{"f", "pgmyuv"}}, "",
       {"FPgmYuvCompat=1", "FInputFormat=image2", "FOutputFormat=image2"},
       {"1: pgmyuv format is deprecated, use image2"}},
      {"newvideo needs an output", {{"newvideo", ""}}, "At least one output file must be specified", {}},
      {"unknown format", {{"f", "no_such_format"}}, "Unknown input or output format: no_such_format", {}},

      // Generic options reach the carriers their flags name.
      {"g lands in the video carrier", {{"g", "30"}}, "",
       {"video.g=30", "data.g=30", "attachment.g=30", "FOptionNames=\"g\"", "FOptionNameCount=1"}},
      {"bf lands in the video carrier", {{"bf", "2"}}, "",
       {"video.bf=2", "data.bf=2", "attachment.bf=2", "FOptionNames=\"bf\"", "FOptionNameCount=1"}},
      {"a codec option by its audio prefix", {{"acutoff", "18000"}}, "",
       {"audio.cutoff=18000", "FOptionNames=\"cutoff\"", "FOptionNameCount=1"}},
      {"a format option", {{"packetsize", "1000"}}, "",
       {"format.packetsize=1000", "FOptionNames=\"packetsize\"", "FOptionNameCount=1"}},
      {"a scaler option", {{"sws_flags", "bilinear"}}, "",
       {"scaler.sws_flags=0x00000002", "FOptionNames=\"sws_flags\"", "FOptionNameCount=1"}},
      {"vb 500 is recorded as b and warned about", {{"vb", "500"}}, "",
       {"video.b=500", "FOptionNames=\"b\"", "FOptionNameCount=1"},
       {"1: WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s"}},
      {"b 500000", {{"b", "500000"}}, "",
       {"video.b=500000", "audio.b=500000", "data.b=500000", "attachment.b=500000",
        "FOptionNames=\"b\"", "FOptionNameCount=1"}},
      {"ab 64 warns about the audio rate", {{"ab", "64"}}, "",
       {"audio.b=64", "data.b=64", "attachment.b=64", "FOptionNames=\"ab\"", "FOptionNameCount=1"},
       {"1: WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s"}},
      {"a debug flag raises the verbosity", {{"debug", "pict"}}, "",
       {"video.debug=0x00000001", "audio.debug=0x00000001", "data.debug=0x00000001",
        "subtitle.debug=0x00000001", "attachment.debug=0x00000001", "FOptionNames=\"debug\"", "FOptionNameCount=1", "FVerbose=2",
        "LibraryLogLevel=2"}},

      // Frame hooks.
      {"vhook path with blanks, | separators", {{"vhook", blanks.Name() + "|-f|some file.txt"}}, "",
       {"FUsingVHook=1", "FFrameHooks=1"}, {},
       sawArguments(blanks, {blanks.Name(), "-f", "some file.txt"})},
      {"vhook with blank separators", {{"vhook", plain.Name() + "  alpha beta "}}, "",
       {"FUsingVHook=1", "FFrameHooks=1"}, {}, sawArguments(plain, {plain.Name(), "alpha", "beta"})},
      {"vhook with 63 tokens", {{"vhook", hookWith62Arguments}}, "", {"FUsingVHook=1", "FFrameHooks=1"},
       {}, sawArguments(blanks, sixtyThreeTokens)},
      {"vhook with 64 tokens", {{"vhook", hookWith63Arguments}},
       "Failed to add video hook function: " + hookWith63Arguments +
           " (too many arguments: at most 62 after the module file)",
       {}},
      {"vhook whose Configure fails", {{"vhook", failingHook}},
       "Failed to add video hook function: " + failingHook, {}, {},
       sawArguments(blanks, {blanks.Name(), "fail"})},
      {"vhook module missing", {{"vhook", missingHook}}, "Failed to add video hook function: " + missingHook,
       {}, {},
       [cwd](const TFFmpeg&, const std::vector<TLogLine>&) { EXPECT_EQ(fs::current_path().string(), cwd); }},
  };
  for (const auto& c : cases) {
    // Every case restores the quiet levels afterwards. The verbosity and debug cases raise the
    // global level, and the next row expects to start from the quiet level.
    RunCase(c);
    QuietLibraries();
  }
}

// A module named by a relative path with a folder is found although that
// folder is current while it loads, and Configure sees where it came from.
TEST_F(OptionsTest, RelativeHookModulePath) {
  // The folder name holds a blank, and the root becomes the current folder, so the path below is
  // relative to it.
  const THookModule module(FRoot / "relative hooks" / "hook.so");
  fs::current_path(FRoot);
  auto engine = NewEngine();
  // The module path and its one argument are separated by "|" because the folder name holds a
  // blank.
  engine->ParseOption("vhook", "relative hooks/hook.so|x");
  EXPECT_TRUE(engine->FUsingVHook);
  const auto seen = module.SeenArguments();
  ASSERT_EQ(seen.size(), 2u);
  // Configure receives the module path made absolute, even though it was given relative.
  EXPECT_TRUE(fs::equivalent(seen[0], module.Path())) << seen[0];
  EXPECT_TRUE(fs::path(seen[0]).is_absolute()) << seen[0];
  EXPECT_EQ(seen[1], "x");
  // The current folder is the root again once the option has been handled.
  EXPECT_EQ(fs::current_path(), FRoot);
}

TEST_F(OptionsTest, GenericOptionResults) {
  auto engine = NewEngine();
  // A blank name, a blank value, an unknown name and a value that does not parse are each rejected
  // with false.
  EXPECT_FALSE(engine->SetAVOption(" ", "1"));
  EXPECT_FALSE(engine->SetAVOption("g", "\t"));
  EXPECT_FALSE(engine->SetAVOption("no_such_option", "1"));
  EXPECT_FALSE(engine->SetAVOption("g", "not a number"));
  // A value set by number and then one set by text both succeed; the later write of 50 is the one
  // read back below.
  EXPECT_TRUE(engine->SetAVOptionInt("g", 25));
  EXPECT_TRUE(engine->SetAVOption("g", "50"));
  int64_t gop = 0;
  // Index 0 is the video carrier, in the same order Snapshot uses.
  ASSERT_GE(av::av_opt_get_int(engine->FCodecOptions[0].get(), "g", 0, &gop), 0);
  EXPECT_EQ(gop, 50);
  // Repeats are recorded: the carriers' values are copied in this order.
  EXPECT_EQ(engine->FOptionNames, (std::vector<std::string>{"g", "g"}));
  // The count follows the list: two accepted settings of g give 2.
  EXPECT_EQ(engine->FOptionNameCount, 2);
  // A bit rate with an empty value is rejected.
  EXPECT_FALSE(engine->SetBitRate("b", ""));

  // Carriers exist only once the engine is reset with the libraries loaded.
  TFFmpeg unreset;
  // An engine built without NewEngine has no carriers, so a generic option throws instead of
  // returning false.
  EXPECT_THROW(unreset.ParseOption("g", "12"), FFMpegException);
}

TEST_F(OptionsTest, TimeRangesAreSortedByStop) {
  auto engine = NewEngine();
  // A non-zero starting index shows that SetTimeRanges resets it.
  engine->FTimeRangeIndex = 2;
  // The stops are 3000, 9000, 1000 and 2600. After sorting by stop they run 1000, 2600, 3000,
  // 9000, and {100, 1000} becomes the first range.
  engine->SetTimeRanges({{0, 3000}, {5000, 9000}, {100, 1000}, {2500, 2600}});
  ASSERT_EQ(engine->FTimeRangeCount, 4);
  EXPECT_EQ(engine->FTimeRangeIndex, 0);
  std::vector<int64_t> stops;
  for (const auto& range : engine->FTimeRanges) stops.push_back(range.RangeStop);
  EXPECT_EQ(stops, (std::vector<int64_t>{1000, 2600, 3000, 9000}));
  EXPECT_EQ(engine->FTimeRanges[0].RangeStart, 100);
}

}  // namespace
