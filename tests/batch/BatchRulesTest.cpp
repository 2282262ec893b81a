// The batch rules without the window: list texts, names, volume steps and
// the controller's additions to a built record.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "BatchRules.h"
#include "Fixtures.h"

namespace {

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

TEST(FormatDurationTest, JoinsPaddedHoursMinutesSeconds) {
  struct {
    double Seconds;
    char Separator;
    const char* Text;
  } cases[] = {
      {3723, ':', "01:02:03"},
      {360000, ':', "100:00:00"},
      {59, ':', "00:00:59"},
      {0, ':', "00:00:00"},
      {61, '.', "00.01.01"},
      {-61, ':', "00:-01:-01"},
      // Seconds are rounded halves to even after the whole minutes.
      {59.5, ':', "00:00:60"},
      {60.5, ':', "00:01:00"},
      {61.5, ':', "00:01:02"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.Seconds, c.Separator), c.Text) << c.Seconds;
}

TEST(FormatDurationTest, DurationColumnTruncatesToWholeSecondsOrSaysUnknown) {
  EXPECT_EQ(DurationText(59'900'000), "00:00:59");
  EXPECT_EQ(DurationText(3'723'999'999), "01:02:03");
  EXPECT_EQ(DurationText(INT64_MIN), "Unknown");  // the libraries' "no value"
  EXPECT_EQ(DurationText(-2'000'000), "Unknown");
}

TEST(FileListTextTest, FrameRateRoundsToTwoDecimalsHalvesToEven) {
  struct {
    int32_t Num, Den;
    const char* Text;
  } cases[] = {
      {30000, 1001, "29.97"}, {25, 1, "25"},      {24000, 1001, "23.98"},
      {15, 2, "7.5"},         {97, 8, "12.12"},  // 12.125: the half goes to the even hundredth
      {99, 8, "12.38"},                          // 12.375
      {0, 0, "Unknown"},      {25, 0, "Unknown"}, {-1, -1, "Unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(FrameRateText(c.Num, c.Den), c.Text) << c.Num << "/" << c.Den;
  EXPECT_EQ(VideoSizeText(640, 480), "640x480");
}

TEST(OpenDialogFilterTest, PairsInOrderWithFinalBar) {
  const std::string& filter = OpenDialogFilter();
  EXPECT_EQ(
      filter.rfind("All Supported Files|*.avi;*.mpeg;*.mpg;*.mpa;*.m1v;*.mv2;*.wma;*.wmv;*.asf;*.asx;*.mov; *.qt;", 0),
      0u);
  EXPECT_NE(filter.find("|3GPP Files (*.3gp)|*.3gp|3GPP2 Files (*.3g2)|*.3g2|"), std::string::npos);
  EXPECT_NE(filter.find("*.ac3; *.gif; *.swf; *.flv|"), std::string::npos);
  const std::string last = "Windows Media Files(*.wma, *.wmv, *.asf, *.asx)|*.wma;*.wmv;*.asf;*.asx|";
  ASSERT_GE(filter.size(), last.size());
  EXPECT_EQ(filter.substr(filter.size() - last.size()), last);
  EXPECT_EQ(std::count(filter.begin(), filter.end(), '|'), 48);

  const std::vector<std::string> names = DialogNameFilters(filter);
  ASSERT_EQ(names.size(), 24u);
  EXPECT_EQ(names[1], "3GPP Files (*.3gp) (*.3gp)");
  EXPECT_EQ(names[7], "DV Video Files (*.dv, *.dif) (*.dv *.dif)");
  EXPECT_EQ(names[10], "Macromedia Flash Files (*.flv, *.swf) (*.flv *.swf)");
  // The blanks inside the pattern list do not make empty or glued patterns.
  EXPECT_NE(names[0].find(" *.mov *.qt *.3gp "), std::string::npos);
  EXPECT_EQ(names[0].find(";"), std::string::npos);
  EXPECT_EQ(names[0].substr(names[0].size() - 12), "*.swf *.flv)");
}

TEST(VolumeStepTest, TableNotFormula) {
  const int values[] = {1, 50, 100, 150, 200, 255, 300, 350, 400, 450, 600};
  for (int position = 0; position < VolumeStepCount; ++position) {
    EXPECT_EQ(VolumeStep(position).Value, values[position]);
    EXPECT_EQ(VolumeStep(position).Label, std::to_string(position * 20) + "%");
  }
  EXPECT_EQ(VolumeStep(DefaultVolumePosition).Value, 255);
  EXPECT_EQ(VolumeStep(-3).Value, 1);
  EXPECT_EQ(VolumeStep(99).Value, 600);
}

TEST(OutputNameTest, UniqueNameCountsUpFromOne) {
  fixtures::TTempFolder folder;
  const std::string path = folder.File("clip.avi");
  EXPECT_EQ(UniqueOutputName(path, ".mp4"), folder.File("clip.mp4"));
  Touch(folder.File("clip.mp4"));
  EXPECT_EQ(UniqueOutputName(path, ".mp4"), folder.File("clip-1.mp4"));
  Touch(folder.File("clip-1.mp4"));
  EXPECT_EQ(UniqueOutputName(path, ".mp4"), folder.File("clip-2.mp4"));
  // Only the file name's extension goes; a dotted folder keeps its name.
  std::filesystem::create_directory(folder.File("my.videos"));
  EXPECT_EQ(UniqueOutputName(folder.File("my.videos/take"), ".avi"), folder.File("my.videos/take.avi"));
}

TEST(OutputNameTest, OverwriteReplacesExceptTheInputItself) {
  fixtures::TTempFolder source, target;
  const std::string input = source.File("clip.avi");
  Touch(input);
  Touch(target.File("clip.mp4"));
  EXPECT_EQ(OutputFileName(input, target.Path(), ".mp4", true), target.File("clip.mp4"));
  EXPECT_EQ(OutputFileName(input, target.Path(), ".mp4", false), target.File("clip-1.mp4"));
  EXPECT_EQ(OutputFileName(input, target.Path() + "/", ".mp4", true), target.File("clip.mp4"));
  // Converting clip.mp4 to MP4 into its own folder must not write over it.
  const std::string same = target.File("clip.mp4");
  EXPECT_EQ(OutputFileName(same, target.Path(), ".mp4", true), target.File("clip-1.mp4"));
}

TEST(AspectRatioTest, FromTheRowSize) {
  struct {
    const char* Size;
    const char* Ratio;
  } cases[] = {
      {"640x480", "1.3333"}, {"720x576", "1.25"}, {"1280x720", "1.7778"}, {" 352x288 ", "1.2222"},
      {" ", "1.3333"},  // audio row: taken as 640x480
      {"", "1.3333"},        {"abc", "1.3333"},   {"640x0", "1.3333"},    {"x480", "1.3333"},
  };
  for (const auto& c : cases) EXPECT_EQ(AspectRatioFromSize(c.Size), c.Ratio) << "'" << c.Size << "'";
}

TEST(CompleteOutputOptionsTest, VolumeAspectAndLetterBox) {
  TOutputOptions built;
  built.FrameSize = "320x240";
  built.AspectRatio = "from builder";
  const TRowPicture wide{"1280x720", 16.0 / 9};

  struct {
    int Choice;
    const char* Aspect;
  } choices[] = {{acOriginal, "1.7778"}, {acStandard, "4:3"}, {acWideScreen, "16:9"}, {-1, "from builder"}};
  for (const auto& c : choices) {
    TOutputOptions options = built;
    CompleteOutputOptions(options, 300, c.Choice, false, wide);
    EXPECT_EQ(options.Volume, 300);
    EXPECT_EQ(options.AspectRatio, c.Aspect) << c.Choice;
    EXPECT_EQ(options.FrameSize, "320x240");
  }

  TOutputOptions boxed = built;
  CompleteOutputOptions(boxed, 255, acStandard, true, wide);
  EXPECT_EQ(boxed.FrameSize, "320x180");
  EXPECT_EQ(boxed.PadTop + boxed.PadBottom, 60);
  EXPECT_EQ(boxed.PadLeft + boxed.PadRight, 0);

  // "Original" with LetterBox: the fixed frame shows square pixels, and the
  // picture keeps its shape between bands.
  TOutputOptions original = built;
  CompleteOutputOptions(original, 255, acOriginal, true, wide);
  EXPECT_EQ(original.AspectRatio, "320:240");
  EXPECT_EQ(original.FrameSize, "320x180");
  EXPECT_EQ(original.PadTop + original.PadBottom, 60);

  // No picture to fit: audio rows and audio outputs are left alone.
  TOutputOptions audioRow = built;
  CompleteOutputOptions(audioRow, 255, acStandard, true, TRowPicture{" ", 0});
  EXPECT_EQ(audioRow.FrameSize, "320x240");
  TOutputOptions audioOut = built;
  audioOut.NoVideo = true;
  CompleteOutputOptions(audioOut, 255, acStandard, true, wide);
  EXPECT_EQ(audioOut.FrameSize, "320x240");
}

// "Original" is the picture's display aspect, its pixels' shape included:
// 720x576 with 16:9 pixels is 16:9, not 5:4.
TEST(AspectRatioTest, OriginalIsThePicturesDisplayAspect) {
  struct {
    TRowPicture Picture;
    const char* Ratio;
  } cases[] = {
      {{"720x576", 1024.0 / 576}, "1.7778"},
      {{"720x576", 4.0 / 3}, "1.3333"},
      {{"720x576", 0}, "1.25"},
      {{"1440x1080", 16.0 / 9}, "1.7778"},
      {{"240x320", 0.75}, "0.75"},
      {{" ", 0}, "1.3333"},
      {{"720x576", -1}, "1.25"},  // an unreadable aspect falls back on the size
  };
  for (const auto& c : cases)
    EXPECT_EQ(OriginalAspectRatio(c.Picture), c.Ratio) << c.Picture.VideoSizeText << " " << c.Picture.DisplayAspect;
}

// The frame each zoom choice gives with "Original": the input's aspect
// stated ("None", or a frame of the input's own size), square pixels with
// bands (a fixed frame), or a disc's aspect code with bands inside it.
TEST(CompleteOutputOptionsTest, OriginalAspectPerFrameKindAndZoom) {
  struct {
    const char* Case;
    const char* Codec;
    const char* FrameSize;  // "": the input's own
    bool Disc, LetterBox;
    TRowPicture Picture;
    const char* Aspect;
    const char* Inner;  // the picture between the bands
    int PadX, PadY;     // the bands' sum across and down
  } cases[] = {
      {"anamorphic None", "mpeg4", "320x240", false, false, {"720x576", 16.0 / 9}, "1.7778", "320x240", 0, 0},
      {"anamorphic LetterBox", "mpeg4", "320x240", false, true, {"720x576", 16.0 / 9}, "320:240", "320x180", 0, 60},
      {"portrait LetterBox", "mpeg4", "320x240", false, true, {"108x192", 0}, "320:240", "134x240", 186, 0},
      {"own size keeps its pixels", "libx264", "", false, true, {"720x576", 16.0 / 9}, "1.7778", "", 0, 0},
      {"DVD 16:9", "mpeg2video", "720x576", true, true, {"720x576", 16.0 / 9}, "16:9", "720x576", 0, 0},
      {"DVD 2.39:1", "mpeg2video", "720x576", true, true, {"956x400", 0}, "16:9", "720x428", 0, 148},
      {"DVD 4:3", "mpeg2video", "720x576", true, true, {"640x480", 0}, "4:3", "720x576", 0, 0},
      {"VCD is 4:3 only", "mpeg1video", "352x288", true, true, {"720x576", 16.0 / 9}, "4:3", "352x216", 0, 72},
      {"disc None", "mpeg2video", "720x576", true, false, {"956x400", 0}, "2.39", "720x576", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    TOutputOptions options;
    options.VideoCodec = c.Codec;
    options.FrameSize = c.FrameSize;
    CompleteOutputOptions(options, 255, acOriginal, c.LetterBox, c.Picture, c.Disc);
    EXPECT_EQ(options.AspectRatio, c.Aspect);
    EXPECT_EQ(options.FrameSize, c.Inner);
    EXPECT_EQ(std::max(0, options.PadLeft) + std::max(0, options.PadRight), c.PadX);
    EXPECT_EQ(std::max(0, options.PadTop) + std::max(0, options.PadBottom), c.PadY);
    EXPECT_EQ(std::max(0, options.PadTop) % 2 + std::max(0, options.PadLeft) % 2, 0) << "bands on even lines";
  }
}

TEST(ProgressPercentTest, CappedAndUnknownTotals) {
  EXPECT_EQ(ProgressPercent(500, 1000), 50);
  EXPECT_EQ(ProgressPercent(999, 1000), 99);
  EXPECT_EQ(ProgressPercent(1500, 1000), 100);
  EXPECT_EQ(ProgressPercent(500, 0), std::nullopt);
  EXPECT_EQ(ProgressPercent(500, -1), std::nullopt);
  // Milliseconds of a long file times 100 do not fit 32 bits.
  EXPECT_EQ(ProgressPercent(2'000'000'000, 2'100'000'000), 95);
}

}  // namespace
