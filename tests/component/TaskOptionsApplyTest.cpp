// Translation of the task option records into engine options: order, the
// always-assigned fields, the free option text, hook ranges, the date and
// the target preset.

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>

#include "ComponentTestSupport.h"
#include "EngineTestAccess.h"
#include "Fixtures.h"
#include "TaskOptionsApply.h"

namespace {

// Each test gets its own engine after ResetJob, so expectations such as 2 audio channels in the
// table below are the values that state holds, not values left by an earlier test.
std::unique_ptr<TFFmpeg> NewEngine() {
  auto engine = std::make_unique<TFFmpeg>();
  engine->ResetJob();
  return engine;
}

// Passes an empty THookReceivers, so no hook callback is available. The hook routing test calls
// ApplyOutputOptions itself with real receivers.
void Apply(TCustomFFmpeg& engine, const TOutputOptions& options) {
  ApplyOutputOptions(engine, options, THookReceivers{});
}

// Reads a null codec name as an empty string, so an unset name and an empty one both compare equal
// to "".
std::string Text(const TAvString& text) { return text ? text.get() : ""; }

// Every field starts at a non-default value. After a record holding only its initial values and a
// file name is applied, the always-assigned group must be back at its own values and every other
// field unchanged.
TEST(TaskOptionsApplyTest, ResetOutputRecordChangesOnlyTheAlwaysAssignedState) {
  auto engine = NewEngine();
  // Values differing from every default, in fields the record must leave
  // alone and in the fields it always assigns.
  OptionsOf(*engine).FAudioChannels = 1;
  OptionsOf(*engine).FAudioSampleRate = 22050;
  OptionsOf(*engine).FAudioVolume = 100;
  OptionsOf(*engine).FAudioDisable = 1;
  OptionsOf(*engine).FVideoDisable = 1;
  OptionsOf(*engine).FFrameWidth = 64;
  OptionsOf(*engine).FFrameHeight = 48;
  OptionsOf(*engine).FFrameAspect = 2.0f;
  OptionsOf(*engine).FFrameRate = AVRational{15, 1};
  OptionsOf(*engine).FCropTop = 2;
  OptionsOf(*engine).FPadLeft = 4;
  OptionsOf(*engine).FMuxPreload = 0.25f;
  OptionsOf(*engine).FRecordingTime = 5000000;
  OptionsOf(*engine).FRecTimestamp = 1234;
  OptionsOf(*engine).FTitle = "kept";
  OptionsOf(*engine).FYear = 1999;
  // Set through the engine's setter. The record's VideoCodec is left empty, so this name is
  // expected to survive the apply.
  engine->SetVideoCodec("mpeg4");
  OptionsOf(*engine).FAudioLanguage = "eng";
  OptionsOf(*engine).FSubtitleLanguage = "fre";
  OptionsOf(*engine).FAudioSyncMethod = 3;
  OptionsOf(*engine).FVideoSyncMethod = 2;
  OptionsOf(*engine).FPadColor = {1, 2, 3};
  OptionsOf(*engine).FCopyTs = true;

  TOutputOptions options;
  // Only FileName is set beyond what InitOutputOptions puts in the record.
  InitOutputOptions(options);
  options.FileName = "out.mp4";
  Apply(*engine, options);

  // Always assigned.
  EXPECT_EQ(OptionsOf(*engine).FAudioLanguage, "");
  EXPECT_EQ(OptionsOf(*engine).FSubtitleLanguage, "");
  EXPECT_EQ(OptionsOf(*engine).FAudioSyncMethod, 0);
  EXPECT_EQ(OptionsOf(*engine).FVideoSyncMethod, -1);
  // Pad colour is held as one luma and two chroma components: black is luma 0 with neutral chroma
  // 128 on both.
  EXPECT_EQ(OptionsOf(*engine).FPadColor, (std::array<int32_t, 3>{0, 128, 128})) << "black";
  EXPECT_FALSE(OptionsOf(*engine).FCopyTs);
  // Without receivers and without HookRanges text, the ranges are cleared and neither hook is
  // connected.
  EXPECT_TRUE(OptionsOf(*engine).FTimeRanges.empty());
  EXPECT_FALSE(OptionsOf(*engine).FOnCustomHook);
  EXPECT_FALSE(OptionsOf(*engine).FOnBeforeHook);
  // Untouched.
  EXPECT_EQ(OptionsOf(*engine).FAudioChannels, 1);
  EXPECT_EQ(OptionsOf(*engine).FAudioSampleRate, 22050);
  EXPECT_EQ(OptionsOf(*engine).FAudioVolume, 100);
  EXPECT_EQ(OptionsOf(*engine).FAudioDisable, 1);
  EXPECT_EQ(OptionsOf(*engine).FVideoDisable, 1);
  EXPECT_EQ(OptionsOf(*engine).FFrameWidth, 64);
  EXPECT_EQ(OptionsOf(*engine).FFrameHeight, 48);
  EXPECT_EQ(OptionsOf(*engine).FFrameAspect, 2.0f);
  EXPECT_EQ(OptionsOf(*engine).FFrameRate.num, 15);
  EXPECT_EQ(OptionsOf(*engine).FCropTop, 2);
  EXPECT_EQ(OptionsOf(*engine).FPadLeft, 4);
  EXPECT_EQ(OptionsOf(*engine).FMuxPreload, 0.25f);
  EXPECT_EQ(OptionsOf(*engine).FRecordingTime, 5000000);
  EXPECT_EQ(OptionsOf(*engine).FRecTimestamp, 1234);
  EXPECT_EQ(OptionsOf(*engine).FTitle, "kept");
  EXPECT_EQ(OptionsOf(*engine).FYear, 1999);
  // An empty FormatName selects no output format, so the pointer stays null.
  EXPECT_EQ(OptionsOf(*engine).FOutputFormat, nullptr);
  EXPECT_EQ(Text(OptionsOf(*engine).FVideoCodecName), "mpeg4");
  EXPECT_EQ(Text(OptionsOf(*engine).FAudioCodecName), "");
}

// Table of single-field cases. Each case edits a default-constructed record (not one filled by
// InitOutputOptions), applies it to a fresh engine and checks only the fields it touched.
TEST(TaskOptionsApplyTest, FieldsReachTheirOptions) {
  // Name labels failures through SCOPED_TRACE. Set edits the record before the apply. Check
  // inspects the engine after it.
  struct TCase {
    const char* Name;
    std::function<void(TOutputOptions&)> Set;
    std::function<void(TFFmpeg&)> Check;
  };
  // clang-format off
  const TCase cases[] = {
      {"Volume 0 is applied", [](auto& o) { o.Volume = 0; },
       [](auto& e) { EXPECT_EQ(OptionsOf(e).FAudioVolume, 0); }},
      {"AudioChannels 0 is not", [](auto& o) { o.AudioChannels = 0; },
       [](auto& e) { EXPECT_EQ(OptionsOf(e).FAudioChannels, 2); }},
      // Crops count from the frame size, which comes earlier in the record.
      {"CropTop 0, CropLeft 8 and PadTop 2",
       [](auto& o) { o.FrameSize = "320x240"; o.CropTop = 0; o.CropLeft = 8; o.PadTop = 2; },
       [](auto& e) {
         // Cropping is taken from the size the record already set: width 320 - CropLeft 8 = 312,
         // and height stays 240 because CropTop is 0 and PadTop 2 does not change it.
         EXPECT_EQ(OptionsOf(e).FCropTop, 0); EXPECT_EQ(OptionsOf(e).FCropLeft, 8); EXPECT_EQ(OptionsOf(e).FPadTop, 2);
         EXPECT_EQ(OptionsOf(e).FFrameWidth, 312); EXPECT_EQ(OptionsOf(e).FFrameHeight, 240);
       }},
      {"PadColor white", [](auto& o) { o.PadColor = 0x00FFFFFF; },
       [](auto& e) { EXPECT_EQ(OptionsOf(e).FPadColor, (std::array<int32_t, 3>{255, 128, 128})); }},
      {"FormatName", [](auto& o) { o.FormatName = "matroska"; },
       [](auto& e) { ASSERT_NE(OptionsOf(e).FOutputFormat, nullptr); EXPECT_STREQ(OptionsOf(e).FOutputFormat->name, "matroska"); }},
      {"MuxDelay and MuxPreload", [](auto& o) { o.MuxDelay = 0.3f; o.MuxPreload = 0.2f; },
       [](auto& e) { EXPECT_FLOAT_EQ(OptionsOf(e).FMuxMaxDelay, 0.3f); EXPECT_FLOAT_EQ(OptionsOf(e).FMuxPreload, 0.2f); }},
      {"SampleRate and AudioCodec", [](auto& o) { o.SampleRate = 22050; o.AudioCodec = "mp2"; },
       [](auto& e) { EXPECT_EQ(OptionsOf(e).FAudioSampleRate, 22050); EXPECT_EQ(Text(OptionsOf(e).FAudioCodecName), "mp2"); }},
      {"NoAudio, NoVideo, NoSubtitle", [](auto& o) { o.NoAudio = o.NoVideo = o.NoSubtitle = true; },
       [](auto& e) { EXPECT_EQ(OptionsOf(e).FAudioDisable, 1); EXPECT_EQ(OptionsOf(e).FVideoDisable, 1); EXPECT_EQ(OptionsOf(e).FSubtitleDisable, 1); }},
      {"bit rates reach the carriers",
       [](auto& o) { o.AudioBitrate = 64000; o.VideoBitrate = 300000; o.MaxRate = 400000; o.BufferSize = 100000; },
       [](auto& e) {
         // Bit rates land in the per-media-type codec option carriers: the audio rate in the audio
         // entry; the video rate, maximum rate and buffer size in the video entry.
         EXPECT_EQ(OptionsOf(e).FCodecOptions[AVMEDIA_TYPE_AUDIO]->bit_rate, 64000);
         EXPECT_EQ(OptionsOf(e).FCodecOptions[AVMEDIA_TYPE_VIDEO]->bit_rate, 300000);
         EXPECT_EQ(OptionsOf(e).FCodecOptions[AVMEDIA_TYPE_VIDEO]->rc_max_rate, 400000);
         EXPECT_EQ(OptionsOf(e).FCodecOptions[AVMEDIA_TYPE_VIDEO]->rc_buffer_size, 100000);
       }},
      {"GopSize and PacketSize", [](auto& o) { o.GopSize = 15; o.PacketSize = 2048; },
       [](auto& e) { EXPECT_EQ(OptionsOf(e).FCodecOptions[AVMEDIA_TYPE_VIDEO]->gop_size, 15); EXPECT_EQ(OptionsOf(e).FFormatOptions->packet_size, 2048u); }},
      {"picture fields", [](auto& o) { o.FrameSize = "320x240"; o.FrameRate = "30000/1001"; o.AspectRatio = "16:9"; },
       [](auto& e) {
         // The frame rate text is kept as the rational 30000/1001, not reduced or turned into a
         // float, while the aspect text "16:9" becomes the float 16/9.
         EXPECT_EQ(OptionsOf(e).FFrameWidth, 320); EXPECT_EQ(OptionsOf(e).FFrameHeight, 240);
         EXPECT_EQ(OptionsOf(e).FFrameRate.num, 30000); EXPECT_EQ(OptionsOf(e).FFrameRate.den, 1001);
         EXPECT_FLOAT_EQ(OptionsOf(e).FFrameAspect, 16.0f / 9.0f);
       }},
      {"tags", [](auto& o) { o.VideoTag = "XVID"; o.AudioTag = "abcd"; },
       [](auto& e) { EXPECT_EQ(OptionsOf(e).FVideoCodecTag, MKTAG('X', 'V', 'I', 'D')); EXPECT_EQ(OptionsOf(e).FAudioCodecTag, MKTAG('a', 'b', 'c', 'd')); }},
      {"Duration", [](auto& o) { o.Duration = 1500; },
       [](auto& e) { EXPECT_EQ(OptionsOf(e).FRecordingTime, 1500000); }},
      {"metadata", [](auto& o) { o.Year = 2008; o.Track = 3; std::strcpy(o.Genre, "Jazz"); std::strcpy(o.Album, "Blue"); },
       [](auto& e) { EXPECT_EQ(OptionsOf(e).FYear, 2008); EXPECT_EQ(OptionsOf(e).FTrack, 3); EXPECT_EQ(OptionsOf(e).FGenre, "Jazz"); EXPECT_EQ(OptionsOf(e).FAlbum, "Blue"); }},
      {"languages", [](auto& o) { o.AudioLanguage = "eng"; o.SubtitleLanguage = "ger"; },
       [](auto& e) { EXPECT_EQ(OptionsOf(e).FAudioLanguage, "eng"); EXPECT_EQ(OptionsOf(e).FSubtitleLanguage, "ger"); }},
  };
  // clang-format on
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new engine per case keeps one case's fields out of the next case's checks.
    auto engine = NewEngine();
    TOutputOptions options;
    c.Set(options);
    Apply(*engine, options);
    c.Check(*engine);
  }
}

// Pairs come from trimming the whole text and then breaking it at CRLF, CR or LF, with CRLF
// counting as one break. Each line splits at its first '=', a line without '=' gets an empty
// value, and an empty inner line gives an empty pair. Example: "\r\n a=1\r\nb=x=y\rc\nd=\n" trims
// to "a=1\r\nb=x=y\rc\nd=", giving a/1, b/x=y, c/"" and d/"".
TEST(TaskOptionsApplyTest, ExtraOptionsTextIsSplitIntoPairs) {
  using TPairs = std::vector<std::pair<std::string, std::string>>;
  const std::pair<const char*, TPairs> cases[] = {
      {"", {}},
      {" \t\r\n ", {}},
      {"vcodec=mpeg4", {{"vcodec", "mpeg4"}}},
      {"\r\n a=1\r\nb=x=y\rc\nd=\n", {{"a", "1"}, {"b", "x=y"}, {"c", ""}, {"d", ""}}},
      // Inner blanks are kept: only the whole text is trimmed.
      {"name = value ", {{"name ", " value"}}},
      {"a=1\n\nb=2", {{"a", "1"}, {"", ""}, {"b", "2"}}},
  };
  // The text is streamed after each failure so the failing input is named.
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseExtraOptions(text), expected) << text;
}

// Fields the record always assigns are applied after the free text, so copyts, vsync and alang in
// the text are overwritten by the record's values. A codec name in the text survives only while
// the record's own VideoCodec is empty.
TEST(TaskOptionsApplyTest, AlwaysAssignedFieldsOverrideTheExtraOptionsText) {
  auto engine = NewEngine();
  TOutputOptions options;
  options.ExtraOptions = "copyts\r\nvsync=1\r\nalang=fre\r\nvcodec=mpeg4";
  Apply(*engine, options);
  EXPECT_FALSE(OptionsOf(*engine).FCopyTs);
  EXPECT_EQ(OptionsOf(*engine).FVideoSyncMethod, -1);
  EXPECT_EQ(OptionsOf(*engine).FAudioLanguage, "");
  EXPECT_EQ(Text(OptionsOf(*engine).FVideoCodecName), "mpeg4") << "no field assigns the codec";

  // The same record, text included, now also names a codec. The field is applied after the text,
  // so it replaces mpeg4.
  options.VideoCodec = "h263";
  auto second = NewEngine();
  Apply(*second, options);
  EXPECT_EQ(Text(OptionsOf(*second).FVideoCodecName), "h263") << "the field comes after the text";
}

// Ranges are comma-separated "start-stop" milliseconds with blanks allowed around the parts,
// stored as microseconds (x1000). A range is dropped when it has no dash, when stop is below
// start, or when stop cannot be read or would overflow in microseconds. An empty, unreadable or
// overflowing start reads as -1 ms, so "abc-100" gives -1000..100000. Equal ends are kept, and the
// parsed list keeps the text's order.
TEST(TaskOptionsApplyTest, HookRangesTextKeepsOnlyValidRanges) {
  using TRanges = std::vector<std::pair<int64_t, int64_t>>;
  const std::pair<const char*, TRanges> cases[] = {
      {"", {}},
      {"1000-2000, 5000-3000, 7000", {{1000000, 2000000}}},
      {"abc-100", {{-1000, 100000}}},
      {" 3000 - 4000 ,1000-2000", {{3000000, 4000000}, {1000000, 2000000}}},
      {"-5", {{-1000, 5000}}},
      {"5--3, 2-2", {{2000, 2000}}},
      {"+7-9", {{7000, 9000}}},
      // Milliseconds whose microseconds would not fit 64 bits read as invalid.
      {"1-9223372036854775807", {}},
      {"9223372036854775807-1", {{-1000, 1000}}},
  };
  for (const auto& [text, expected] : cases) {
    TRanges got;
    // Only the two ends are compared, in microseconds.
    for (const TTimeRange& range : ParseHookRanges(text)) got.emplace_back(range.RangeStart, range.RangeStop);
    EXPECT_EQ(got, expected) << text;
  }
}

// One record and one set of receivers are applied three times with more flags each time, so each
// engine shows which single route the flags select.
TEST(TaskOptionsApplyTest, HookRoutingConnectsExactlyOneWay) {
  THookReceivers hooks;
  hooks.BeforeHook = [](TCustomFFmpeg*, int64_t, THookAction&) {};
  hooks.CustomHook = [](TCustomFFmpeg*, TBitmap&, int32_t, int64_t, bool&, bool&) {};
  TOutputOptions options;
  options.HookRanges = "3000-4000, 1000-2000";

  auto ranges = NewEngine();
  ApplyOutputOptions(*ranges, options, hooks);
  ASSERT_EQ(OptionsOf(*ranges).FTimeRanges.size(), 2u);
  // The text listed 3000-4000 first, but the engine holds 1000-2000 first, sorted by stop.
  EXPECT_EQ(OptionsOf(*ranges).FTimeRanges[0].RangeStop, 2000000) << "stored sorted by stop";
  EXPECT_FALSE(OptionsOf(*ranges).FOnCustomHook);
  EXPECT_FALSE(OptionsOf(*ranges).FOnBeforeHook);

  options.UseBeforeHook = true;
  auto before = NewEngine();
  ApplyOutputOptions(*before, options, hooks);
  EXPECT_TRUE(OptionsOf(*before).FOnBeforeHook);
  EXPECT_FALSE(OptionsOf(*before).FOnCustomHook);
  // With the before hook connected, the ranges from the text are not stored.
  EXPECT_TRUE(OptionsOf(*before).FTimeRanges.empty());

  // UseBeforeHook is still true here, so this case shows the custom hook winning when both flags
  // are set.
  options.UseCustomHook = true;
  auto custom = NewEngine();
  // A range set beforehand shows that the custom route leaves the engine's ranges as they were and
  // does not read the text.
  custom->SetTimeRanges({{0, 10}});
  ApplyOutputOptions(*custom, options, hooks);
  EXPECT_TRUE(OptionsOf(*custom).FOnCustomHook);
  EXPECT_FALSE(OptionsOf(*custom).FOnBeforeHook);
  ASSERT_EQ(OptionsOf(*custom).FTimeRanges.size(), 1u) << "the ranges text is ignored";
  EXPECT_EQ(OptionsOf(*custom).FTimeRanges[0].RangeStop, 10);
}

// Title and Genre are filled to their full array size with no terminating NUL. The engine must
// take exactly 512 and 32 characters, while Author stops at its NUL.
TEST(TaskOptionsApplyTest, FullLengthTextFieldsWithoutNulKeepEveryCharacter) {
  TOutputOptions options;
  std::memset(options.Title, 'T', sizeof options.Title);
  std::memset(options.Genre, 'G', sizeof options.Genre);
  std::strcpy(options.Author, "short");
  auto engine = NewEngine();
  Apply(*engine, options);
  EXPECT_EQ(OptionsOf(*engine).FTitle, std::string(512, 'T'));
  EXPECT_EQ(OptionsOf(*engine).FGenre, std::string(32, 'G'));
  EXPECT_EQ(OptionsOf(*engine).FAuthor, "short");
  EXPECT_EQ(OptionsOf(*engine).FComment, "") << "an empty array is not applied";
}

// DateTimeToUnixSeconds counts days, with 25569.0 mapping to 0 seconds, and adds the second
// argument as minutes. Examples: 25569.5 is half a day, 43200 s, and -60 minutes takes off 3600 s
// to give 39600. 39448.25 is 13879 days x 86400 = 1199145600 s plus 6 h, and 300 minutes adds 5 h
// more.
TEST(TaskOptionsApplyTest, TimestampIsLocalTimeShiftedByTheStandardOffset) {
  EXPECT_EQ(DateTimeToUnixSeconds(25569.0, 0), 0);
  EXPECT_EQ(DateTimeToUnixSeconds(25569.5, 0), 43200);
  // Central European standard time: UTC = local - 60 minutes.
  EXPECT_EQ(DateTimeToUnixSeconds(25569.5, -60), 39600);
  EXPECT_EQ(DateTimeToUnixSeconds(39448.25, 300), 1199145600 + 6 * 3600 + 5 * 3600);

  auto unstamped = NewEngine();
  // The record's default Timestamp is -1, so this preset stamp must survive the apply.
  OptionsOf(*unstamped).FRecTimestamp = 77;
  TOutputOptions options;
  Apply(*unstamped, options);
  EXPECT_EQ(OptionsOf(*unstamped).FRecTimestamp, 77) << "-1 leaves the stamp alone";

  // Timestamp 0 stamps the current time, so the check brackets it with time() and allows 2 s of
  // slack.
  options.Timestamp = 0;
  auto now = NewEngine();
  const time_t before = time(nullptr);
  Apply(*now, options);
  // Daylight saving time is not taken out: the stamp is ahead by it.
  tm local{};
  localtime_r(&before, &local);
  // tzset fills the global timezone (seconds west of UTC in standard time) that the next line
  // needs. localtime_r alone need not set it.
  tzset();
  // tm_gmtoff is seconds east of UTC including daylight saving, so adding timezone leaves just the
  // daylight shift while it is in force. Example: one hour of saving with a standard offset of +1
  // h gives 7200 + (-3600) = 3600.
  const int64_t saving = local.tm_isdst > 0 ? local.tm_gmtoff + timezone : 0;
  EXPECT_NEAR(static_cast<double>(OptionsOf(*now).FRecTimestamp), static_cast<double>(before + saving), 2.0);
}

// Fixture whose tests need a real input file, because the target preset reads the input's frame
// rate to choose a norm.
class TargetTest : public ::testing::Test {
 protected:
  // Makes a 160x120, one-second clip at the given frame rate and adds it as the engine's input.
  // The file name carries the rate so clips of different rates in one folder stay apart.
  std::unique_ptr<TFFmpeg> EngineWithInput(int framesPerSecond) {
    fixtures::TClipSpec spec;
    spec.FileName = "in" + std::to_string(framesPerSecond) + ".avi";
    spec.Width = 160;
    spec.Height = 120;
    spec.FrameRateNum = framesPerSecond;
    spec.DurationSeconds = 1.0;
    auto engine = NewEngine();
    EXPECT_TRUE(engine->AddInputFile(fixtures::MakeClip(FFolder.Path(), spec))) << engine->LastError();
    return engine;
  }
  // The folder lives as long as the test, so the clips stay on disk while the engine uses them.
  fixtures::TTempFolder FFolder;
};

// The preset is applied after the record's fields, so it replaces the 640x480 size and the mpeg4
// codec with 352 wide, mpeg1video and 4:3. The height shows the chosen norm: norm 0 decides from
// the input's rate (25 fps gives 288) and norm 2 forces 240. When 0 cannot decide, as at 15 fps,
// fallback 1 gives 288 and fallback 0 gives 240.
TEST_F(TargetTest, PresetRunsAfterTheFieldsAndHonoursTheNorms) {
  struct TCase {
    int FramesPerSecond, Norm, Fallback, Height;
  };
  // clang-format off
  const TCase cases[] = {
      {25, 0, 1, 288},  // detected PAL
      {25, 2, 1, 240},  // forced NTSC
      {15, 0, 1, 288},  // undecided: fallback PAL
      {15, 0, 0, 240},  // undecided: fallback NTSC
  };
  // clang-format on
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.FramesPerSecond) + " fps, norm " + std::to_string(c.Norm) + ", fallback " +
                 std::to_string(c.Fallback));
    auto engine = EngineWithInput(c.FramesPerSecond);
    TOutputOptions options;
    options.FrameSize = "640x480";
    options.VideoCodec = "mpeg4";
    options.Target = 1;
    options.TargetNorm = c.Norm;
    options.TargetFallbackNorm = c.Fallback;
    Apply(*engine, options);
    EXPECT_EQ(OptionsOf(*engine).FFrameWidth, 352);
    EXPECT_EQ(OptionsOf(*engine).FFrameHeight, c.Height);
    EXPECT_EQ(Text(OptionsOf(*engine).FVideoCodecName), "mpeg1video");
    EXPECT_FLOAT_EQ(OptionsOf(*engine).FFrameAspect, 4.0f / 3.0f);
  }
}

// An aspect ratio set by the record's fields is kept rather than replaced by the preset's 4:3.
TEST_F(TargetTest, PresetKeepsAnAspectRatioTheFieldsSet) {
  auto engine = EngineWithInput(25);
  TOutputOptions options;
  options.AspectRatio = "16:9";
  options.Target = 1;
  Apply(*engine, options);
  EXPECT_FLOAT_EQ(OptionsOf(*engine).FFrameAspect, 16.0f / 9.0f);
}

// An unreadable frame size raises FFMpegException with "Incorrect frame size". No field after it
// in the record is applied, as the untouched subtitle language and empty ranges show.
TEST(TaskOptionsApplyTest, FirstFailingSetterStopsTheTranslation) {
  auto engine = NewEngine();
  TOutputOptions options;
  options.FrameSize = "abc";
  options.SubtitleLanguage = "ger";  // a later, always-assigned field
  options.HookRanges = "0-1000";
  try {
    Apply(*engine, options);
    FAIL() << "a bad frame size must raise";
  } catch (const FFMpegException& e) {
    EXPECT_STREQ(e.what(), "Incorrect frame size");
  }
  EXPECT_EQ(OptionsOf(*engine).FSubtitleLanguage, "");
  EXPECT_TRUE(OptionsOf(*engine).FTimeRanges.empty());
}

// One engine is reused across calls, so each apply builds on the options the earlier ones left. A
// default record applies no program id (-1), no format and no start position, leaving 7 as it was.
TEST(TaskOptionsApplyTest, InputRecordTranslation) {
  auto engine = NewEngine();
  OptionsOf(*engine).FProgramId = 7;
  TInputOptions options;
  ApplyInputOptions(*engine, options);
  EXPECT_EQ(OptionsOf(*engine).FStartTime, 0);
  EXPECT_EQ(OptionsOf(*engine).FProgramId, 7) << "-1 is not applied";
  EXPECT_EQ(OptionsOf(*engine).FInputFormat, nullptr);

  // The free text sets a 2 s start and a 1 s offset (2000000 and 1000000 microseconds). A
  // ProgramId of 0 is applied, unlike -1.
  options.ExtraOptions = "ss=2\nitsoffset=1";
  options.ProgramId = 0;
  options.FormatName = "avi";
  ApplyInputOptions(*engine, options);
  EXPECT_EQ(OptionsOf(*engine).FStartTime, 2000000) << "StartPosition -1 leaves the text's start";
  EXPECT_EQ(OptionsOf(*engine).FInputTsOffset, 1000000);
  EXPECT_EQ(OptionsOf(*engine).FProgramId, 0);
  ASSERT_NE(OptionsOf(*engine).FInputFormat, nullptr);
  EXPECT_STREQ(OptionsOf(*engine).FInputFormat->name, "avi");

  // A StartPosition of 1500 ms (1500000 microseconds) replaces the start the text gave.
  options.StartPosition = 1500;
  ApplyInputOptions(*engine, options);
  EXPECT_EQ(OptionsOf(*engine).FStartTime, 1500000);

  // A format name that cannot be found raises FFMpegException.
  options.FormatName = "no-such-format";
  EXPECT_THROW(ApplyInputOptions(*engine, options), FFMpegException);
}

}  // namespace
