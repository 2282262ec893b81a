/*
 * Tests LetterBox, which fits a source picture into a target frame at a display aspect and returns
 * the inner picture size with four padding bands. ApplyLetterBox does the same to a built
 * TOutputOptions, rewriting FrameSize and the pads, and reports whether it changed anything. An
 * aspect of 0 means the ratio of the pixel size.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "LetterBox.h"

namespace {

struct TCase {
  const char* Name;
  int SourceWidth, SourceHeight;
  double SourceAspect;
  int TargetWidth, TargetHeight;
  double TargetAspect;
  // The expected values are in the order Width, Height, PadTop, PadBottom, PadLeft, PadRight.
  TLetterBox Want;
};

// In the odd-pair case, 352 wide at 16:9 gives 198 rows. That leaves 42, which splits as 20 on top
// and 22 below, since 21 each would be odd.
TEST(LetterBox, InnerSizeAndEvenBands) {
  const TCase cases[] = {
      {"16:9 into 4:3", 1280, 720, 0, 320, 240, 0, {320, 180, 30, 30, 0, 0}},
      {"4:3 into 4:3", 640, 480, 0, 320, 240, 0, {320, 240, 0, 0, 0, 0}},
      {"4:3 into 16:9", 640, 480, 0, 640, 360, 0, {480, 360, 0, 0, 80, 80}},
      {"anamorphic 16:9 source", 720, 576, 16.0 / 9, 320, 240, 0, {320, 180, 30, 30, 0, 0}},
      {"odd pair to the second band", 1280, 720, 0, 352, 240, 0, {352, 198, 20, 22, 0, 0}},
      {"target shown at 16:9", 1280, 720, 0, 320, 240, 16.0 / 9, {320, 240, 0, 0, 0, 0}},
      {"4:3 source, 720x576 shown at 16:9", 720, 576, 4.0 / 3, 720, 576, 16.0 / 9, {540, 576, 0, 0, 90, 90}},
      {"no source size", 0, 0, 0, 320, 240, 0, {320, 240, 0, 0, 0, 0}},
      {"unreadable source aspect", 1280, 720, std::nan(""), 320, 240, 0, {320, 180, 30, 30, 0, 0}},
      {"infinite target aspect", 640, 480, 0, 320, 240, HUGE_VAL, {320, 240, 0, 0, 0, 0}},
      {"nothing left of the picture", 10000, 1, 0, 320, 240, 0, {320, 240, 0, 0, 0, 0}},
      // 405 rows would be 16:9; two rows of band would miss it as far.
      {"a row off the picture's shape", 1280, 720, 0, 720, 406, 0, {720, 406, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const TLetterBox box =
        LetterBox(c.SourceWidth, c.SourceHeight, c.SourceAspect, c.TargetWidth, c.TargetHeight, c.TargetAspect);
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(box.Width, c.Want.Width);
    EXPECT_EQ(box.Height, c.Want.Height);
    EXPECT_EQ(box.PadTop, c.Want.PadTop);
    EXPECT_EQ(box.PadBottom, c.Want.PadBottom);
    EXPECT_EQ(box.PadLeft, c.Want.PadLeft);
    EXPECT_EQ(box.PadRight, c.Want.PadRight);
    // Every band must be even.
    for (int band : {box.PadTop, box.PadBottom, box.PadLeft, box.PadRight}) EXPECT_EQ(band % 2, 0);
    // The picture plus its bands must fill the target exactly.
    EXPECT_EQ(box.Width + box.PadLeft + box.PadRight, c.TargetWidth);
    EXPECT_EQ(box.Height + box.PadTop + box.PadBottom, c.TargetHeight);
  }
}

TEST(LetterBox, AppliedToABuiltRecord) {
  TOutputOptions options;
  options.FrameSize = "320x240";
  options.AspectRatio = "4:3";
  // At 4:3, the 1280x720 picture shrinks to 320x180 with 30-row bands.
  EXPECT_TRUE(ApplyLetterBox(options, 1280, 720, 0));
  EXPECT_EQ(options.FrameSize, "320x180");
  EXPECT_EQ(options.PadTop, 30);
  EXPECT_EQ(options.PadBottom, 30);
  EXPECT_EQ(options.PadLeft, 0);
  EXPECT_EQ(options.PadRight, 0);

  // Shown at the source's own aspect, the picture already fits.
  TOutputOptions wide;
  wide.FrameSize = "320x240";
  wide.AspectRatio = "1.7778";
  EXPECT_FALSE(ApplyLetterBox(wide, 1280, 720, 0));
  EXPECT_EQ(wide.FrameSize, "320x240");
  // PadTop stays -1, the unset value, when nothing is applied.
  EXPECT_EQ(wide.PadTop, -1);

  // The original size: the source frame itself, shown at 4:3 (decimal comma as written by some locales).
  TOutputOptions original;
  original.AspectRatio = "1,3333";
  // "1,3333" is read as 4:3. The 16:9 source fills 720 wide by 432 rows, and 576 - 432 leaves
  // bands of 72 each.
  EXPECT_TRUE(ApplyLetterBox(original, 720, 576, 16.0 / 9));
  EXPECT_EQ(original.FrameSize, "720x432");
  EXPECT_EQ(original.PadTop, 72);
  EXPECT_EQ(original.PadBottom, 72);

  // A size the engine will reject is left for it to report.
  TOutputOptions unreadable;
  unreadable.FrameSize = "Auto";
  // "Auto" is no width-by-height pair, so the call returns false and leaves it unchanged.
  EXPECT_FALSE(ApplyLetterBox(unreadable, 1280, 720, 0));
  EXPECT_EQ(unreadable.FrameSize, "Auto");
}

}  // namespace
