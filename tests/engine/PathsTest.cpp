// The video, audio and subtitle paths inside whole conversions: frame-rate
// synchronisation, the custom hook and the frame-hook modules with their
// steering, crop and pad, the audio rate, channel and sync rules, and every
// codec the profiles use, checked by decoding what was written.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "EngineState.h"
#include "EngineTestAccess.h"
#include "EngineTestSupport.h"
#include "Fixtures.h"
#include "TranscodeTables.h"

namespace {

using fixtures::TClipSpec;

// Clips shared by the tests of this program, each made on first use.
class TClips {
 public:
  // Returns the path of the clip cached under name, or makes it on first request. A later call
  // with the same name returns the first clip and ignores its spec, so each name must always be
  // used with one spec.
  const std::string& Get(const std::string& name, const TClipSpec& spec) {
    auto found = FMade.find(name);
    if (found != FMade.end()) return found->second;
    // Works on a copy so the caller's spec stays untouched and the file name always comes from the
    // cache key.
    TClipSpec named = spec;
    named.FileName = name;
    // Stores the path that MakeClip returns. References to std::map values stay valid across later
    // inserts, so callers may keep the returned reference.
    return FMade.emplace(name, fixtures::MakeClip(FFolder.Path(), named)).first->second;
  }

 private:
  // The one folder that holds every clip this cache makes.
  fixtures::TTempFolder FFolder;
  // Maps each clip name to the path that was made for it.
  std::map<std::string, std::string> FMade;
};

// Made on first call and never deleted, so the cache, its folder and every reference Get hands out
// stay usable by every test in the program.
TClips& Clips() {
  static auto* clips = new TClips;
  return *clips;
}

// A 160x120 clip without sound. The tests below count on it giving 50 pictures over 2 s, which is
// 25 pictures a second.
const std::string& Clip25() { return Clips().Get("v25.mp4", {.AudioCodec = "", .Width = 160, .Height = 120}); }
// The same picture size at 30 pictures a second: 60 pictures, as the drop test counts.
const std::string& Clip30() {
  return Clips().Get("v30.mp4", {.AudioCodec = "", .Width = 160, .Height = 120, .FrameRateNum = 30});
}
// 125 pictures, for the hook that stops after picture 100.
const std::string& Clip5s() {
  // 5 s at the default 25 pictures a second is the 125 pictures this clip is used for.
  return Clips().Get("v5s.mp4", {.AudioCodec = "", .Width = 64, .Height = 48, .DurationSeconds = 5.0});
}
// 17 s at 10 pictures a second, for the time ranges.
const std::string& Clip17s() {
  // 17 s at 10 pictures a second is 170 pictures, one every 100 ms, so a picture's time in
  // microseconds is its index times 100000.
  return Clips().Get("v17s.mp4",
                     {.AudioCodec = "", .Width = 64, .Height = 48, .FrameRateNum = 10, .DurationSeconds = 17.0});
}
// A clip with sound at the default audio settings. The codec tests expect 25 pictures and about
// 44100 samples from it.
const std::string& ClipAv() { return Clips().Get("av.mp4", {.Width = 320, .Height = 240, .DurationSeconds = 1.0}); }
// Clears the video codec so the clip holds sound only. The name is the cache key, so each spec
// needs its own name.
const std::string& Tone(const std::string& name, const TClipSpec& spec) {
  TClipSpec tone = spec;
  tone.VideoCodec = "";
  return Clips().Get(name, tone);
}

// The frame-hook module of these tests and what it noted.
class TTestModule {
 public:
  // RTLD_NOW makes a missing symbol fail at load time. Opening the same path the engine gets
  // through the vhook option yields the already loaded library while this handle holds it, so the
  // counters read here are the ones the engine's calls update.
  TTestModule() {
    FHandle = dlopen(PATHS_TEST_HOOK, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(FHandle, nullptr) << dlerror();
    Reset = reinterpret_cast<void (*)()>(dlsym(FHandle, "PathsHookReset"));
    Calls = reinterpret_cast<int (*)()>(dlsym(FHandle, "PathsHookCalls"));
    Pts = reinterpret_cast<int64_t (*)(int)>(dlsym(FHandle, "PathsHookPts"));
    // Clears whatever an earlier test left in the module, so counts start from zero.
    Reset();
  }
  // Gives back this handle's reference to the library.
  ~TTestModule() { dlclose(FHandle); }
  // Not copyable: a copy would close the same handle a second time.
  TTestModule(const TTestModule&) = delete;
  TTestModule& operator=(const TTestModule&) = delete;
  // Clears the module's record of calls.
  void (*Reset)() = nullptr;
  // How many pictures the module has processed since the last reset.
  int (*Calls)() = nullptr;
  // The time stamp of the n-th processed picture, in the units of the time ranges (microseconds).
  int64_t (*Pts)(int) = nullptr;

 private:
  void* FHandle = nullptr;
};

// Fixture with helpers for video output, running a job to its end and counting log lines.
class PathsTest : public TEngineTest {
 protected:
  // An MPEG-4 video output (the MP4 muxer's own default is H.264).
  std::string VideoOutput(const std::string& name) {
    // The codec option is given before Output, so it applies to the file that Output adds.
    Option("vcodec", "mpeg4");
    return Output(name);
  }
  // Runs the job on the caller's thread; it must complete.
  void Run() {
    // Start(false) returns only once the job is over. The log is printed with the error so a
    // failure can be traced.
    Engine->Start(false);
    EXPECT_TRUE(Engine->Finished());
    EXPECT_FALSE(Engine->Failed()) << Engine->ErrorMessage() << "\n" << Log.All();
  }
  // Counts log lines that equal text exactly. Each bool adds 0 or 1.
  int LinesWith(const std::string& text) const {
    int count = 0;
    for (const TLogLine& line : Log.Lines()) count += line.Text == text;
    return count;
  }
};

// True when every channel is within tolerance. The bytes are promoted to int, so the difference
// can be negative before abs. For example (230,10,5) against 255,0,0 with tolerance 40 gives 25,
// 10 and 5, all within.
bool Near(const uint8_t* rgb, int r, int g, int b, int tolerance) {
  return std::abs(rgb[0] - r) <= tolerance && std::abs(rgb[1] - g) <= tolerance && std::abs(rgb[2] - b) <= tolerance;
}

// Formats "r,g,b" for failure messages.
std::string Rgb(const uint8_t* rgb) {
  return std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," + std::to_string(rgb[2]);
}

// ---- Video sync ---------------------------------------------------------------

TEST_F(PathsTest, TwentyFiveToThirtyDuplicatesAboutEveryFifthPicture) {
  // 25 to 30 pictures a second over 2 s: 50 pictures fill 60 output slots, so about 10 are written
  // twice.
  Input(Clip25());
  Option("r", "30");
  const std::string path = VideoOutput("dup.mp4");
  // Verbosity 3 makes the engine log a line for each duplicate, which the count below relies on.
  OptionsOf(*Engine).FVerbose = 3;
  Run();
  // 50 pictures for 60 frames; the first duplicate comes at picture 8.
  EXPECT_GE(StateOf(*Engine).FFramesDup, 8);
  // The range 8 to 11 allows for rounding at the start and the end of the clip.
  EXPECT_LE(StateOf(*Engine).FFramesDup, 11);
  EXPECT_EQ(StateOf(*Engine).FFramesDrop, 0);
  // Exactly one log line for each duplicate counted in the state.
  EXPECT_EQ(LinesWith("*** 1 dup!"), StateOf(*Engine).FFramesDup) << Log.All();
  const auto report = fixtures::InspectMedia(path);
  ASSERT_NE(report.Video(), nullptr);
  // Every input picture is written once, plus one extra frame per duplicate.
  EXPECT_EQ(report.Video()->DecodedFrames, 50 + StateOf(*Engine).FFramesDup);
}

// The reverse case: 60 pictures for 50 slots, so about 10 are dropped, each logged as "*** drop!"
// at verbosity 3.
TEST_F(PathsTest, ThirtyToTwentyFiveDropsPictures) {
  Input(Clip30());
  Option("r", "25");
  const std::string path = VideoOutput("drop.mp4");
  OptionsOf(*Engine).FVerbose = 3;
  Run();
  EXPECT_GE(StateOf(*Engine).FFramesDrop, 8);
  EXPECT_LE(StateOf(*Engine).FFramesDrop, 11);
  EXPECT_EQ(StateOf(*Engine).FFramesDup, 0);
  EXPECT_EQ(LinesWith("*** drop!"), StateOf(*Engine).FFramesDrop);
  // Written frames are the input's 60 minus those dropped.
  EXPECT_EQ(fixtures::InspectMedia(path).Video()->DecodedFrames, 60 - StateOf(*Engine).FFramesDrop);
}

// Sync method 2 keeps each picture's own time, so even with a higher target rate every one of the
// 50 pictures is written once.
TEST_F(PathsTest, SyncMethodTwoNeverDuplicates) {
  Input(Clip25());
  Option("r", "30");
  Option("vsync", "2");
  const std::string path = VideoOutput("vsync2.mp4");
  Run();
  EXPECT_EQ(StateOf(*Engine).FFramesDup, 0);
  EXPECT_EQ(StateOf(*Engine).FFramesDrop, 0);
  EXPECT_EQ(fixtures::InspectMedia(path).Video()->DecodedFrames, 50);
}

// Asks for 1000 pictures a second with the default sync. The pictures keep their times, so neither
// duplicates nor drops occur and the file still lasts the input's 2 s.
TEST_F(PathsTest, AutomaticSyncWithAMillisecondTimeBaseFollowsTheInput) {
  Input(Clip25());
  Option("r", "1000");
  const std::string path = VideoOutput("ms.mp4");
  Run();
  EXPECT_EQ(StateOf(*Engine).FFramesDup, 0);
  EXPECT_EQ(StateOf(*Engine).FFramesDrop, 0);
  const auto report = fixtures::InspectMedia(path);
  EXPECT_EQ(report.Video()->DecodedFrames, 50);
  EXPECT_NEAR(report.Video()->DurationSeconds, 2.0, 0.05);
}

// Duplicates are written one by one, so the frame limit can fall between a picture and its copy.
TEST_F(PathsTest, FrameLimitCutsARunOfDuplicates) {
  Input(Clip25());
  Option("r", "30");
  Option("vframes", "9");  // picture 8 asks for two frames, one is left
  const std::string path = VideoOutput("limit.mp4");
  Run();
  // One duplicate was counted before the limit was reached, and the file holds exactly the 9
  // frames allowed.
  EXPECT_EQ(StateOf(*Engine).FFramesDup, 1);
  EXPECT_EQ(fixtures::InspectMedia(path).Video()->DecodedFrames, 9);
}

// At 25 input pictures a second and 1000 output slots a second, each picture covers 40 slots: the
// picture itself plus 39 copies.
TEST_F(PathsTest, StopRequestEndsARunOfDuplicatesAtOnce) {
  Input(Clip25());
  Option("r", "1000");
  Option("vsync", "1");  // every picture is written 40 times
  const std::string path = VideoOutput("stopped.mp4");
  // Leaves the picture as it is and asks the job to stop from inside the second call.
  OptionsOf(*Engine).FOnCustomHook = [](TCustomFFmpeg* sender, TBitmap&, int32_t frame, int64_t, bool& update, bool&) {
    update = false;
    if (frame == 2) sender->RequestStop();
  };
  // Start is called directly, not Run: a stopped job is neither finished nor failed, and Run would
  // require it to be finished.
  Engine->Start(false);
  EXPECT_FALSE(Engine->Finished());
  EXPECT_FALSE(Engine->Failed()) << Engine->ErrorMessage();
  EXPECT_EQ(StateOf(*Engine).FFramesDup, 39) << "picture 2 left 39 slots for copies of picture 1";
  EXPECT_EQ(fixtures::InspectMedia(path).Video()->DecodedFrames, 1) << "none of them was written";
}

// ---- Custom hook ----------------------------------------------------------------

TEST_F(PathsTest, CustomHookPaintsTheEncodedPicture) {
  // A fine quantiser keeps the painted colour close to pure after encoding.
  Input(Clip25());
  Option("qscale", "2");
  const std::string path = VideoOutput("red.mp4");
  int calls = 0;
  bool boxSeen = true;
  // The hook numbers frames from 1, while MovingBox counts from 0, hence frame - 1.
  OptionsOf(*Engine).FOnCustomHook = [&](TCustomFFmpeg*, TBitmap& bitmap, int32_t frame, int64_t, bool&, bool&) {
    ++calls;
    // The bitmap shows the picture top row first: the square is where the
    // clip drew it.
    const fixtures::TBox box = fixtures::MovingBox(160, 120, frame - 1);
    // Three bytes per pixel, so the pixel at x starts at byte x * 3 of the scan line.
    const uint8_t* centre = bitmap.ScanLine(box.Y + box.Size / 2) + (box.X + box.Size / 2) * 3;
    // The check must hold on every call: one picture without the white square makes it false for
    // good.
    boxSeen = boxSeen && centre[0] > 200 && centre[1] > 200 && centre[2] > 200;
    for (int y = 0; y < bitmap.Height(); ++y)
      for (int x = 0; x < bitmap.Width(); ++x) {
        uint8_t* pixel = bitmap.ScanLine(y) + x * 3;
        pixel[0] = 0;  // blue
        pixel[1] = 0;  // green
        // With byte 0 blue and byte 1 green, byte 2 is red, so every pixel becomes pure red.
        pixel[2] = 255;
      }
  };
  Run();
  // One call for each of the 50 input pictures.
  EXPECT_EQ(calls, 50);
  EXPECT_TRUE(boxSeen);
  const auto picture = fixtures::DecodePicture(path, 10);
  // The decoded picture is in RGB order, so red reads as 255,0,0: at the centre and near a corner,
  // the whole picture.
  EXPECT_TRUE(Near(picture.At(80, 60), 255, 0, 0, 40)) << Rgb(picture.At(80, 60));
  EXPECT_TRUE(Near(picture.At(3, 3), 255, 0, 0, 40)) << Rgb(picture.At(3, 3));
}

// Blanks the whole bitmap (RowBytes times Height bytes) but answers update = false, so the encoder
// must get the unchanged picture.
TEST_F(PathsTest, CustomHookWithoutUpdateLeavesThePicture) {
  Input(Clip25());
  Option("qscale", "2");
  const std::string path = VideoOutput("unchanged.mp4");
  OptionsOf(*Engine).FOnCustomHook = [](TCustomFFmpeg*, TBitmap& bitmap, int32_t frame, int64_t, bool& update, bool&) {
    std::memset(bitmap.ScanLine(0), 0, static_cast<size_t>(bitmap.RowBytes()) * bitmap.Height());
    update = false;
    // A failing hook loses its changes too, and the job goes on.
    if (frame == 3) throw std::runtime_error("painter fell over");
  };
  Run();
  // The hook's exception is logged with its message, and the job still completes.
  EXPECT_TRUE(Log.Contains("Error occurs OnCustomHook: painter fell over", 0)) << Log.All();
  // Here the decoded index and the MovingBox index are the same, both counted from 0. Picture 2
  // comes before the exception and picture 10 after it, so both cases are covered.
  for (int index : {2, 10}) {
    const auto picture = fixtures::DecodePicture(path, index);
    const fixtures::TBox box = fixtures::MovingBox(160, 120, index);
    const uint8_t* centre = picture.At(box.X + box.Size / 2, box.Y + box.Size / 2);
    EXPECT_TRUE(Near(centre, 255, 255, 255, 40)) << index << ": " << Rgb(centre);
  }
}

// 125 pictures, with the hook asking to stop at its hundredth call.
TEST_F(PathsTest, CustomHookThatStopsAtPictureHundredIsNotCalledAgain) {
  Input(Clip5s());
  const std::string path = VideoOutput("stop.mp4");
  std::vector<int32_t> frames;
  OptionsOf(*Engine).FOnCustomHook = [&](TCustomFFmpeg*, TBitmap&, int32_t frame, int64_t, bool&, bool& stop) {
    frames.push_back(frame);
    stop = frame == 100;
  };
  Run();
  // Calls 1 to 100, with none after the stop.
  ASSERT_EQ(frames.size(), 100u);
  EXPECT_EQ(frames.front(), 1);
  EXPECT_EQ(frames.back(), 100);
  // The engine clears the hook itself after a stop, so an empty function here shows it.
  EXPECT_FALSE(OptionsOf(*Engine).FOnCustomHook);
  EXPECT_EQ(StateOf(*Engine).FHookAction, haStop);
  // Only the hook stops: the remaining 25 pictures are still encoded.
  EXPECT_EQ(fixtures::InspectMedia(path).Video()->DecodedFrames, 125) << "the job goes on";
}

// Collects the scaler and buffer addresses seen on every call, so that the set sizes show how
// often each one was made.
TEST_F(PathsTest, CustomHookConvertsThroughCachedScalers) {
  Input(Clip25());
  VideoOutput("cached.mp4");
  std::set<const SwsContext*> toRgb, fromRgb;
  std::set<const void*> buffers;
  size_t encoderFrames = 0;
  OptionsOf(*Engine).FOnCustomHook = [&](TCustomFFmpeg* sender, TBitmap& bitmap, int32_t, int64_t, bool&, bool&) {
    toRgb.insert(StateOf(*sender).FToRgbScaler.get());
    fromRgb.insert(StateOf(*sender).FFromRgbScaler.get());
    buffers.insert(
        {StateOf(*sender).FHookPictureBuffer.get(), StateOf(*sender).FHookRgbBuffer.get(), bitmap.ScanLine(0)});
    // The tables can be absent; the pool size is read only when they exist, and the largest size
    // seen is kept.
    if (StateOf(*sender).FTables)
      encoderFrames = std::max(encoderFrames, StateOf(*sender).FTables->OutputStreams.at(0).EncoderFrames.size());
  };
  Run();
  // The conversion to RGB is made before the first call and is the same object for all 50.
  ASSERT_EQ(toRgb.size(), 1u) << "one scaler for every picture";
  EXPECT_NE(*toRgb.begin(), nullptr);
  // The way back is made after the first call, then kept.
  EXPECT_EQ(fromRgb.size(), 2u);
  // The temporary picture, the RGB picture and the bitmap are made once;
  // the encoder's pictures are reused once it lets go of them.
  EXPECT_EQ(buffers.size(), 3u);
  // The encoder's picture pool stays small, between 1 and 4, because pictures are reused.
  EXPECT_GE(encoderFrames, 1u);
  EXPECT_LE(encoderFrames, 4u);
}

// A targa-coded clip gives pictures that are already packed BGR, so neither conversion scaler is
// made (checked on every call).
TEST_F(PathsTest, PackedBgrPicturesNeedNoScalerForTheHook) {
  Input(Clips().Get("bgr.avi",
                    {.VideoCodec = "targa", .AudioCodec = "", .Width = 64, .Height = 48, .DurationSeconds = 0.4}));
  Option("qscale", "2");
  const std::string path = VideoOutput("frombgr.mp4");
  int calls = 0;
  OptionsOf(*Engine).FOnCustomHook = [&](TCustomFFmpeg* sender, TBitmap& bitmap, int32_t, int64_t, bool&, bool&) {
    ++calls;
    EXPECT_FALSE(StateOf(*sender).FToRgbScaler);
    EXPECT_FALSE(StateOf(*sender).FFromRgbScaler);
    for (int y = 0; y < bitmap.Height() / 2; ++y)
      for (int x = 0; x < bitmap.Width(); ++x) {
        uint8_t* pixel = bitmap.ScanLine(y) + x * 3;
        // Byte 0 is blue in the bitmap, and 255,0,0 there decodes as 0,0,255 in the RGB picture.
        pixel[0] = 255;  // blue, top half only
        pixel[1] = pixel[2] = 0;
      }
  };
  Run();
  // 0.4 s at 25 pictures a second is 10 calls.
  EXPECT_EQ(calls, 10);
  const auto picture = fixtures::DecodePicture(path, 5);
  EXPECT_TRUE(Near(picture.At(30, 5), 0, 0, 255, 50)) << Rgb(picture.At(30, 5));
  // The looser tolerance of 100 makes sure the bottom half is really far from blue, not merely
  // outside 50.
  EXPECT_FALSE(Near(picture.At(30, 40), 0, 0, 255, 100)) << "the bottom half is the clip's";
}

// ---- Frame-hook modules -----------------------------------------------------

TEST_F(PathsTest, TimeRangesSwitchTheModulesOnAndOff) {
  // The module object resets the counters before the job loads the same library.
  TTestModule module;
  Input(Clip17s());
  Option("vhook", PATHS_TEST_HOOK);
  // The ranges are in microseconds and given out of order: 10 s to 15 s, then 0 s to 5 s.
  Engine->SetTimeRanges({{10000000, 15000000}, {0, 5000000}});
  const std::string path = VideoOutput("ranges.mp4");
  Run();
  int first = 0, second = 0;
  // Every processed picture must fall inside one of the two ranges; any other time fails the test.
  for (int i = 0; i < module.Calls(); ++i) {
    const int64_t pts = module.Pts(i);
    if (pts >= 0 && pts <= 5000000)
      ++first;
    else if (pts >= 10000000 && pts <= 15000000)
      ++second;
    else
      ADD_FAILURE() << "module ran at " << pts;
  }
  // Pictures every 100 ms, both ends of a range included.
  EXPECT_NEAR(first, 51, 1);
  // For example 0 to 5000000 µs at 100000 µs per picture is 50 steps, so 51 pictures counting both
  // ends.
  EXPECT_NEAR(second, 51, 1);
  // After 15 s no range is left, so the engine turns module processing off.
  EXPECT_FALSE(OptionsOf(*Engine).FUsingVHook) << "switched off for good after the last range";
  // The module's white first row shows in the pictures it processed only.
  const auto inside = fixtures::DecodePicture(path, 20);
  // Picture 20 is at 2.0 s, inside the first range; picture 75 is at 7.5 s, between the ranges.
  const auto between = fixtures::DecodePicture(path, 75);
  // Index 1 is green in RGB: high for the white row, low for the clip's own dark top row.
  EXPECT_GT(inside.At(10, 0)[1], 200);
  EXPECT_LT(between.At(10, 0)[1], 150);
}

// The before-hook is asked before each picture. Its answers: continue, except ignore on the 4th
// call and stop on the 10th.
TEST_F(PathsTest, BeforeHookAnsweringStopOnceSwitchesTheModulesOff) {
  TTestModule module;
  Input(Clip25());
  Option("vhook", PATHS_TEST_HOOK);
  VideoOutput("before.mp4");
  int asked = 0;
  std::vector<THookAction> seen;
  OptionsOf(*Engine).FOnBeforeHook = [&](TCustomFFmpeg*, int64_t, THookAction& action) {
    seen.push_back(action);
    ++asked;
    if (asked == 4)
      action = haIgnore;
    else if (asked == 10)
      action = haStop;
    else
      action = haContinue;
  };
  Run();
  // After haStop the engine does not call the before-hook again.
  EXPECT_EQ(asked, 10) << "not asked again after the stop";
  // Picture 4 was skipped by ignore and picture 10 by stop, so 8 pictures remain.
  EXPECT_EQ(module.Calls(), 8) << "pictures 1-3 and 5-9";
  // The hook sees the previous picture's action.
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen[0], haContinue);
  // The action passed in still holds the last answer, so the 5th call sees the 4th call's
  // haIgnore. The first call sees haContinue.
  EXPECT_EQ(seen[4], haIgnore);
}

// An exception in the before-hook works like a stop: no further asks and no further module calls.
TEST_F(PathsTest, FailingBeforeHookStopsTheModules) {
  TTestModule module;
  Input(Clip25());
  Option("vhook", PATHS_TEST_HOOK);
  VideoOutput("failing.mp4");
  int asked = 0;
  OptionsOf(*Engine).FOnBeforeHook = [&](TCustomFFmpeg*, int64_t, THookAction&) {
    if (++asked == 3) throw std::runtime_error("no answer");
  };
  Run();
  // Not asked again after the third, failing call.
  EXPECT_EQ(asked, 3);
  // Only the two pictures before the failing call reached the module.
  EXPECT_EQ(module.Calls(), 2);
  EXPECT_TRUE(Log.Contains("Error occurs OnBeforeHook: no answer", 0)) << Log.All();
}

// ---- Deinterlace, crop and pad --------------------------------------------------

TEST_F(PathsTest, DeinterlacedPicturesReachTheHook) {
  // An interlaced 1 s clip; the deinterlace option must not keep pictures from reaching the custom
  // hook.
  Input(Clips().Get("interlaced.mp4",
                    {.AudioCodec = "", .Width = 64, .Height = 48, .DurationSeconds = 1.0, .Interlaced = true}));
  Option("deinterlace");
  const std::string path = VideoOutput("progressive.mp4");
  int calls = 0;
  OptionsOf(*Engine).FOnCustomHook = [&](TCustomFFmpeg*, TBitmap&, int32_t, int64_t, bool& update, bool&) {
    ++calls;
    update = false;
  };
  Run();
  // All 25 pictures reach the hook and are written, with no deinterlace error logged.
  EXPECT_EQ(calls, 25);
  EXPECT_FALSE(Log.Contains("deinterlace error.")) << Log.All();
  EXPECT_EQ(fixtures::InspectMedia(path).Video()->DecodedFrames, 25);
}

// One field-order case: Name is both the test name and the output file's name, InterlacedFrames
// and FieldOrder are what the decoded output must report.
struct TFieldCase {
  const char* Name;
  const char* Flags;  // video codec flags option, empty: none
  const char* Top;    // top field first option, empty: the input's
  int64_t InterlacedFrames;
  const char* FieldOrder;
};

class FieldOrderTest : public PathsTest, public ::testing::WithParamInterface<TFieldCase> {};

// An interlaced input, top field first, to an encoder asked to code fields:
// the input's field order, unless the field order option says otherwise.
TEST_P(FieldOrderTest, InterlacingFollowsThePictureAndTheOptions) {
  // An MPEG-2 transport stream with top field first, 0.4 s long, so 10 pictures.
  const TFieldCase& c = GetParam();
  Input(Clips().Get("fields.ts", {.VideoCodec = "mpeg2video",
                                  .AudioCodec = "",
                                  .Width = 64,
                                  .Height = 48,
                                  .DurationSeconds = 0.4,
                                  .Interlaced = true}));
  Option("vcodec", "mpeg2video");
  // An empty string means the option is not given; testing the first character is enough to tell.
  if (*c.Flags) Option("flags", c.Flags);
  if (*c.Top) Option("top", c.Top);
  const std::string path = Output(std::string(c.Name) + ".ts");
  Run();
  const auto report = fixtures::InspectMedia(path);
  ASSERT_NE(report.Video(), nullptr);
  // Every one of the 10 pictures must come out interlaced, in the order the case names.
  EXPECT_EQ(report.Video()->DecodedFrames, 10);
  EXPECT_EQ(report.Video()->InterlacedFrames, c.InterlacedFrames);
  EXPECT_EQ(report.Video()->FieldOrder, c.FieldOrder);
}

// The "input" case keeps the input's top-first order ("tt"). The "bottom" case overrides it with
// top 0 ("bb"). Case names become the test names.
INSTANTIATE_TEST_SUITE_P(Fields, FieldOrderTest,
                         ::testing::Values(TFieldCase{"input", "+ildct+ilme", "", 10, "tt"},
                                           TFieldCase{"bottom", "+ildct", "0", 10, "bb"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Cutting 8 columns from each side of 720 leaves 704 with no resize, so only cropping should be
// set up, not a scaler.
TEST_F(PathsTest, CropEightAndEightFrom720To704WithoutAScaler) {
  Input(Clips().Get("wide.mp4", {.AudioCodec = "", .Width = 720, .Height = 64, .DurationSeconds = 1.0}));
  Option("cropleft", "8");
  Option("cropright", "8");
  Option("qscale", "2");
  const std::string path = VideoOutput("cropped.mp4");
  bool checked = false;
  // Interval 0 makes the progress callback run during this short job, which is where the stream
  // state is checked.
  OptionsOf(*Engine).FProgressInterval = 0;
  OptionsOf(*Engine).FOnProgress = [&](TCustomFFmpeg* sender, int32_t, int32_t, int32_t, float, float, int64_t,
                                       int32_t) {
    // Skips calls made before the tables exist and every call after the first successful check.
    if (!StateOf(*sender).FTables || checked) return;
    const TOutputStreamState& ost = StateOf(*sender).FTables->OutputStreams.at(0);
    EXPECT_TRUE(ost.VideoCrop);
    EXPECT_FALSE(ost.VideoResample);
    EXPECT_FALSE(ost.Scaler);
    // The check counts only once a frame has gone through, so the flags belong to a running
    // stream.
    checked = ost.FrameNumber > 0;
  };
  Run();
  EXPECT_TRUE(checked);
  const auto report = fixtures::InspectMedia(path);
  // 720 - 8 - 8 = 704.
  EXPECT_EQ(report.Video()->Width, 704);
  // The picture moved left by the 8 columns cut.
  const auto picture = fixtures::DecodePicture(path, 5);
  const fixtures::TBox box = fixtures::MovingBox(720, 64, 5);
  // One column inside the square's shifted left edge is white, while 3 columns left of it is the
  // dark background.
  EXPECT_TRUE(Near(picture.At(box.X - 8 + 1, box.Y + box.Size / 2), 255, 255, 255, 40));
  EXPECT_LT(picture.At(box.X - 8 - 3, box.Y + box.Size / 2)[1], 150);
}

// Pads of 16 top, 8 bottom, 32 left and 16 right make the picture 208x144.
TEST_F(PathsTest, PadBandsAppearInThePadColour) {
  Input(Clip25());
  Option("padtop", "16");
  Option("padbottom", "8");
  Option("padleft", "32");
  Option("padright", "16");
  Option("padcolor", "255");  // red
  Option("qscale", "2");
  const std::string path = VideoOutput("padded.mp4");
  Run();
  const auto picture = fixtures::DecodePicture(path, 10);
  ASSERT_EQ(picture.Width, 160 + 48);
  ASSERT_EQ(picture.Height, 120 + 24);
  // One point in each band: top-left corner, bottom-right corner, left band (x < 32), right band
  // (x >= 192) and top band (y < 16).
  for (auto [x, y] : {std::pair{4, 4}, {200, 140}, {10, 70}, {200, 70}, {100, 6}})
    EXPECT_TRUE(Near(picture.At(x, y), 255, 0, 0, 50)) << x << "," << y << ": " << Rgb(picture.At(x, y));
  const fixtures::TBox box = fixtures::MovingBox(160, 120, 10);
  // The picture's content moves right by the 32-column left pad and down by the 16-row top pad.
  const uint8_t* centre = picture.At(32 + box.X + box.Size / 2, 16 + box.Y + box.Size / 2);
  EXPECT_TRUE(Near(centre, 255, 255, 255, 40)) << Rgb(centre);
}

// Scaling happens before padding: 80x60 plus 8 on each side gives 96x76.
TEST_F(PathsTest, ScaledPictureLandsInsideThePadBands) {
  Input(Clip25());
  Option("s", "80x60");
  Option("padtop", "8");
  Option("padbottom", "8");
  Option("padleft", "8");
  Option("padright", "8");
  Option("padcolor", "16711680");  // blue
  Option("qscale", "2");
  const std::string path = VideoOutput("scaledpad.mp4");
  Run();
  const auto picture = fixtures::DecodePicture(path, 10);
  ASSERT_EQ(picture.Width, 96);
  ASSERT_EQ(picture.Height, 76);
  EXPECT_TRUE(Near(picture.At(2, 2), 0, 0, 255, 50)) << Rgb(picture.At(2, 2));
  EXPECT_TRUE(Near(picture.At(93, 73), 0, 0, 255, 50)) << Rgb(picture.At(93, 73));
  const fixtures::TBox box = fixtures::MovingBox(160, 120, 10);
  // Box coordinates from the 160x120 clip are halved for the 80x60 picture, then shifted by the
  // 8-pixel pads.
  const uint8_t* centre = picture.At(8 + (box.X + box.Size / 2) / 2, 8 + (box.Y + box.Size / 2) / 2);
  EXPECT_TRUE(Near(centre, 255, 255, 255, 50)) << Rgb(centre);
}

// ---- Statistics files -------------------------------------------------------

TEST_F(PathsTest, VideoStatisticsHaveOneLinePerFrame) {
  // Runs twice, with PSNR off and on, each in a fresh engine so that the first pass's options do
  // not reach the second.
  for (const bool psnr : {false, true}) {
    SCOPED_TRACE(psnr ? "with PSNR" : "without PSNR");
    Engine = NewEngine();
    // The log is attached to the new engine so that Run's messages come from this pass.
    Log.Attach(*Engine);
    Input(Clip25());
    Option("qscale", "3");
    if (psnr) Option("psnr");
    VideoOutput(psnr ? "psnr.mp4" : "stats.mp4");
    const std::string stats = Folder.File(psnr ? "psnr.log" : "vstats.log");
    Option("vstats_file", stats);
    Run();
    std::ifstream file(stats);
    // The PSNR field is in the pattern only for the PSNR pass, and its value is the first capture
    // group.
    const std::regex line(std::string(R"(frame= +\d+ q= +\d+\.\d )") + (psnr ? R"(PSNR= +(\d+\.\d\d|inf) )" : "") +
                          R"(f_size= +\d+ s_size= +\d+kB time= \d+\.\d{3} br= +\d+\.\dkbits/s )"
                          R"(avg_br= +\d+\.\dkbits/s type= [IPB])");
    int lines = 0;
    for (std::string text; std::getline(file, text); ++lines) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(text, match, line)) << text;
      // A fine quantiser on a clean synthetic picture: well above 25 dB, or
      // no error at all ("inf").
      if (psnr) {
        // std::stod parses "inf" to infinity, which also passes the check.
        EXPECT_GT(std::stod(match[1]), 25.0) << text;
      }
    }
    // One line for each of the 50 pictures.
    EXPECT_EQ(lines, 50);
  }
}

// The statistics file's folder does not exist, so opening it fails.
TEST_F(PathsTest, StatisticsFileThatCannotBeCreatedEndsTheJob) {
  Input(Clip25());
  VideoOutput("nostats.mp4");
  const std::string stats = Folder.File("missing/vstats.log");
  Option("vstats_file", stats);
  // Start is called directly because Run would expect success.
  Engine->Start(false);
  EXPECT_TRUE(Engine->Failed());
  // The message names the exact path that could not be opened.
  EXPECT_EQ(Engine->ErrorMessage(), "fopen fail: " + stats);
}

// The first pass writes its log under the given prefix; the test reads the file with the "-0.log"
// ending.
TEST_F(PathsTest, FirstPassWritesTheEncoderStatistics) {
  Input(Clip25());
  Option("pass", "1");
  Option("passlogfile", Folder.File("twopass"));
  VideoOutput("pass1.mp4");
  Run();
  std::ifstream file(Folder.File("twopass-0.log"));
  int lines = 0;
  // Counts lines containing "in:", which should be one for each of the 50 pictures.
  for (std::string text; std::getline(file, text);) lines += text.find("in:") != std::string::npos;
  EXPECT_EQ(lines, 50);
}

// ---- Audio ------------------------------------------------------------------------

TEST_F(PathsTest, ResamplesTo48000) {
  // A tone with the default audio settings, converted from 44100 to 48000 samples a second.
  const std::string& input = Tone("tone44.mp4", {});
  Input(input);
  Option("ar", "48000");
  const std::string path = Output("tone48.mp2");
  Run();
  const auto in = fixtures::InspectMedia(input);
  const auto out = fixtures::InspectMedia(path);
  ASSERT_NE(out.Audio(), nullptr);
  EXPECT_EQ(out.Audio()->SampleRate, 48000);
  // For example 44100 input samples should become 48000, within one 1152-sample MP2 frame plus 64
  // samples of slack.
  EXPECT_NEAR(out.Audio()->DecodedSamples, in.Audio()->DecodedSamples * 48000.0 / 44100.0, 1152 + 64);
  // Resampling keeps the tone's loudness within 0.05 of its amplitude.
  EXPECT_NEAR(out.Audio()->AudioPeak, fixtures::kToneAmplitude, 0.05);
}

// A mono tone asked for two channels; the peak must survive the up-mix.
TEST_F(PathsTest, MonoInputToAStereoEncoder) {
  Input(Tone("mono.mp4", {.Channels = 1}));
  Option("ac", "2");
  const std::string path = Output("stereo.mp2");
  Run();
  const auto out = fixtures::InspectMedia(path);
  ASSERT_NE(out.Audio(), nullptr);
  EXPECT_EQ(out.Audio()->Channels, 2);
  EXPECT_NEAR(out.Audio()->AudioPeak, fixtures::kToneAmplitude, 0.05);
}

// Video is dropped and async 1 fills the start of the sound track with silence.
TEST_F(PathsTest, SyncMethodOnePadsALateStartWithSilence) {
  // The picture starts at 0 and the sound half a second later (an input
  // whose every stream starts late is re-based on its start).
  const std::string& input =
      Clips().Get("late.mkv", {.AudioCodec = "pcm_s16le", .Width = 64, .Height = 48, .AudioStartSeconds = 0.5});
  Input(input);
  Option("vn");
  Option("async", "1");
  Option("acodec", "pcm_s16le");
  const std::string path = Output("padded.wav");
  OptionsOf(*Engine).FVerbose = 3;
  Run();
  // Half a second at 44100 samples a second is 22050 samples.
  EXPECT_TRUE(Log.Contains("adding 22050 audio samples of silence", 1)) << Log.All();
  const auto in = fixtures::InspectMedia(input);
  const auto out = fixtures::InspectMedia(path);
  // The output is the input's samples plus exactly that silence.
  EXPECT_EQ(out.Audio()->DecodedSamples, in.Audio()->DecodedSamples + 22050);
}

// Runs one separate engine per PCM format and compares the audio buffer size each one sets up.
TEST_F(PathsTest, PcmBufferSizeFollowsTheSampleWidth) {
  const std::string& input = Tone("tone.mp4", {});
  int64_t sizes[2] = {};
  int i = 0;
  for (const char* codec : {"pcm_s16le", "pcm_s24le"}) {
    auto engine = NewEngine();
    ASSERT_TRUE(engine->AddInputFile(input));
    engine->ParseOption("acodec", codec);
    ASSERT_TRUE(engine->AddOutputFile(Folder.File(std::string(codec) + ".wav")));
    engine->Start(false);
    ASSERT_TRUE(engine->Finished()) << engine->ErrorMessage();
    sizes[i++] = StateOf(*engine).FAudioSize;
  }
  EXPECT_GT(sizes[0], 0);
  // Two channels of 2 bytes: the 16-bit size is a multiple of 4.
  EXPECT_EQ(sizes[0] % 4, 0);
  // 3 bytes against 2 per sample: for example 4096 bytes at 16 bits means 6144 bytes at 24 bits.
  EXPECT_EQ(sizes[1] * 2, sizes[0] * 3);
}

// FrameSize is the tolerance in samples: one encoder frame, or 1 for PCM.
struct TDurationCase {
  const char* Codec;
  const char* File;
  int FrameSize;
};

class AudioDurationTest : public PathsTest, public ::testing::WithParamInterface<TDurationCase> {};

// Re-encoding the tone must keep its sample count within one encoder frame.
TEST_P(AudioDurationTest, ReencodedDurationMatchesTheInputWithinOneFrame) {
  const std::string& input = Tone("tone.mp4", {});
  Input(input);
  Option("acodec", GetParam().Codec);
  const std::string path = Output(GetParam().File);
  Run();
  const auto in = fixtures::InspectMedia(input);
  const auto out = fixtures::InspectMedia(path);
  ASSERT_NE(out.Audio(), nullptr);
  EXPECT_NEAR(out.Audio()->DecodedSamples, in.Audio()->DecodedSamples, GetParam().FrameSize);
}

// Test names come from the codec names.
INSTANTIATE_TEST_SUITE_P(Codecs, AudioDurationTest,
                         ::testing::Values(TDurationCase{"mp2", "again.mp2", 1152},
                                           TDurationCase{"aac", "again.m4a", 1024},
                                           TDurationCase{"pcm_s16le", "again.wav", 1}),
                         [](const auto& info) { return std::string(info.param.Codec); });

// ---- Every codec the profiles use ---------------------------------------------

struct TCodecCase {
  // The case name, used as the test name.
  const char* Name;
  const char* File;
  const char* VideoCodec;  // encoder name as the profiles give it; empty: audio only
  const char* AudioCodec;
  // For audio-only cases this is the audio codec; otherwise the video codec.
  const char* Decoded;     // codec name the reader reports
  const char* Size = "";   // frame size option, empty: the input's
  // Rates and channel counts are set by option only when they differ from the input's 44100 and 2.
  int SampleRate = 44100;  // also the audio rate option when it differs from the input's
  int Channels = 2;
  int LostSamples = 2304;  // at most, in input samples: the encoder's delay and its last, partial frame
};

class CodecTest : public PathsTest, public ::testing::WithParamInterface<TCodecCase> {};

// Builds the options from the case, converts the clip with sound, then decodes both tracks of the
// result.
TEST_P(CodecTest, ConvertsAndDecodes) {
  const TCodecCase& c = GetParam();
  Input(ClipAv());
  if (*c.VideoCodec)
    Option("vcodec", c.VideoCodec);
  else
    Option("vn");
  Option("acodec", c.AudioCodec);
  if (*c.Size) Option("s", c.Size);
  if (c.SampleRate != 44100) Option("ar", std::to_string(c.SampleRate));
  if (c.Channels != 2) Option("ac", std::to_string(c.Channels));
  const std::string path = Output(c.File);
  Run();
  const auto report = fixtures::InspectMedia(path);
  ASSERT_TRUE(report.Opened) << report.Error;
  if (*c.VideoCodec) {
    const auto* video = report.Video();
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->Codec, c.Decoded);
    EXPECT_EQ(video->DecodeErrors, 0);
    // About the input's 25 pictures, give or take one.
    EXPECT_NEAR(video->DecodedFrames, 25, 1);
    const auto picture = fixtures::DecodePicture(path, 12);
    // Maps the box from the 320x240 clip into the output size, for example 176x144 gives scales of
    // 0.55 and 0.6.
    const double scaleX = picture.Width / 320.0, scaleY = picture.Height / 240.0;
    const fixtures::TBox box = fixtures::MovingBox(320, 240, 12);
    const uint8_t* centre = picture.At(int((box.X + box.Size / 2) * scaleX), int((box.Y + box.Size / 2) * scaleY));
    // Index 1 is green: bright inside the square and dark in the corner.
    EXPECT_GT(centre[1], 170) << "the square, " << Rgb(centre);
    EXPECT_LT(picture.At(2, 2)[1], 120) << "the dark background, " << Rgb(picture.At(2, 2));
  }
  const auto* audio = report.Audio();
  ASSERT_NE(audio, nullptr);
  if (!*c.VideoCodec) {
    // The codec name is checked for audio only when there is no video, because otherwise Decoded
    // names the video codec.
    EXPECT_EQ(audio->Codec, c.Decoded);
  }
  EXPECT_EQ(audio->DecodeErrors, 0);
  EXPECT_EQ(audio->SampleRate, c.SampleRate);
  EXPECT_EQ(audio->Channels, c.Channels);
  // One second of tone.
  EXPECT_NEAR(audio->DecodedSamples * 44100.0 / c.SampleRate, 44100, c.LostSamples);
  EXPECT_NEAR(audio->AudioPeak, fixtures::kToneAmplitude, 0.08);
}

// This library build marks its native Vorbis encoder experimental: a job
// gets the stable one unless it allows experimental encoders.
TEST_F(PathsTest, ExperimentalEncoderOnlyWhenTheJobAllowsIt) {
  // Asking for "vorbis" without permission for experimental encoders logs the switch and picks
  // "libvorbis".
  Input(ClipAv());
  Option("vn");
  Option("acodec", "vorbis");
  Output("stable.ogg");
  EXPECT_TRUE(Log.Contains("Encoder 'vorbis' is experimental in this library build; using 'libvorbis' in its place", 1))
      << Log.All();
  // The first file's first stream.
  EXPECT_EQ(StateOf(*Engine).FOutputEncoders[0][0], av::avcodec_find_encoder_by_name("libvorbis"));

  // A fresh engine with strict -2 given before the output file, so the native encoder is allowed.
  auto allowed = NewEngine();
  ASSERT_TRUE(allowed->AddInputFile(ClipAv()));
  allowed->ParseOption("vn", "");
  allowed->ParseOption("strict", "-2");
  allowed->ParseOption("acodec", "vorbis");
  ASSERT_TRUE(allowed->AddOutputFile(Folder.File("native.ogg"))) << allowed->LastError();
  EXPECT_EQ(StateOf(*allowed).FOutputEncoders[0][0], av::avcodec_find_encoder_by_name("vorbis"));
}

// The encoder names and containers of the output profiles; "libfaac" and
// "libamr_nb" reach their stand-ins, "vorbis" a stable Vorbis encoder.
INSTANTIATE_TEST_SUITE_P(
    Profiles, CodecTest,
    ::testing::Values(TCodecCase{"mpeg4", "mpeg4.mp4", "mpeg4", "libfaac", "mpeg4"},
                      TCodecCase{"mov", "mpeg4.mov", "mpeg4", "libfaac", "mpeg4"},
                      TCodecCase{"h264", "h264.mp4", "libx264", "libfaac", "h264"},
                      TCodecCase{"xvid", "xvid.avi", "libxvid", "libmp3lame", "mpeg4", "", 48000},
                      TCodecCase{"divx", "divx.avi", "mpeg4", "libmp3lame", "mpeg4", "", 48000},
                      TCodecCase{"pcm_avi", "pcm.avi", "mpeg4", "pcm_s16le", "mpeg4", "", 48000},
                      TCodecCase{"amr_3gp", "amr.3gp", "mpeg4", "libamr_nb", "mpeg4", "176x144", 8000, 1},
                      TCodecCase{"amr_3g2", "amr.3g2", "mpeg4", "libamr_nb", "mpeg4", "176x144", 8000, 1},
                      TCodecCase{"h263_3gp", "h263.3gp", "h263", "libamr_nb", "h263", "176x144", 8000, 1},
                      TCodecCase{"h264_3gp", "h264.3gp", "libx264", "libfaac", "h264", "176x144", 8000, 1},
                      TCodecCase{"h264_avi", "h264.avi", "libx264", "libmp3lame", "h264", "", 48000},
                      TCodecCase{"mpeg1", "mpeg1.mpg", "mpeg1video", "mp2", "mpeg1video", "320x240"},
                      TCodecCase{"mpeg2", "mpeg2.mpg", "mpeg2video", "mp2", "mpeg2video", "320x240"},
                      TCodecCase{"vob", "dvd.vob", "mpeg2video", "ac3", "mpeg2video", "", 48000},
                      TCodecCase{"wmv2", "wmv2.wmv", "wmv2", "wmav2", "wmv2", "320x240", 48000, 2, 2 * 2048},
                      TCodecCase{"msmpeg4", "msmpeg4.asf", "msmpeg4", "libmp3lame", "msmpeg4v3", "", 48000},
                      TCodecCase{"h263", "h263.avi", "h263", "libmp3lame", "h263", "176x144"},
                      TCodecCase{"flv", "flv.flv", "flv", "libmp3lame", "flv1"},
                      TCodecCase{"rv10", "rv10.rm", "rv10", "ac3", "rv10", "320x240", 48000},
                      TCodecCase{"rawvideo", "raw.avi", "rawvideo", "pcm_s16le", "rawvideo"},
                      TCodecCase{"mp3", "audio.mp3", "", "libmp3lame", "mp3", "", 48000},
                      TCodecCase{"mp2", "audio.mp2", "", "mp2", "mp2"},
                      TCodecCase{"ac3", "audio.ac3", "", "ac3", "ac3", "", 48000},
                      TCodecCase{"wmav2", "audio.wma", "", "wmav2", "wmav2", "", 48000, 2, 2 * 2048},
                      TCodecCase{"aac", "audio.m4a", "", "libfaac", "aac", "", 48000},
                      TCodecCase{"pcm_s16le", "audio.wav", "", "pcm_s16le", "pcm_s16le"},
                      TCodecCase{"pcm_s16be", "audio.aiff", "", "pcm_s16be", "pcm_s16be"},
                      TCodecCase{"vorbis", "audio.ogg", "", "vorbis", "vorbis", "", 48000}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
