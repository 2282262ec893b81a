// Picture placement across frame-rate conversion: the placement rule on its
// own, and marker clips (a white picture and a tone burst at the same
// instants) converted between 25 and 29.97 pictures a second, where every
// white picture must come out within half an output frame of its burst.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>

#include "EngineTestSupport.h"
#include "Fixtures.h"
#include "SyntheticClip.h"
#include "VideoSync.h"

namespace {

TEST(PlaceVideoPicture, NearestSlotWithRepeatsBeforeAndDrops) {
  struct TCase {
    double PictureSlot;
    int64_t NextSlot;
    bool HasPrevious;
    int64_t Previous, Copies;
  } cases[] = {
      {5.0, 5, true, 0, 1},                          // on time
      {5.4, 5, true, 0, 1},                          // less than half a frame late: this slot
      {5.51, 5, true, 0, 1},                         // within the wobble allowance
      {5.6, 5, true, 1, 1},                          // nearer the slot after: the previous picture fills this one
      {7.3, 5, true, 2, 1},                          // two slots to fill
      {7.6, 5, true, 3, 1},  {4.49, 5, true, 0, 1},  // slightly early: still the next slot
      {4.3, 5, true, 0, 0},                          // its slot is taken: dropped
      {2.0, 5, true, 0, 0},  {2.6, 0, false, 0, 4},  // the first picture also fills the slots before it
      {0.2, 0, false, 0, 1},
  };
  for (const TCase& c : cases) {
    const TVideoPlacement placement = PlaceVideoPicture(c.PictureSlot, c.NextSlot, c.HasPrevious);
    EXPECT_EQ(placement.Previous, c.Previous) << c.PictureSlot << " at " << c.NextSlot;
    EXPECT_EQ(placement.Copies, c.Copies) << c.PictureSlot << " at " << c.NextSlot;
    EXPECT_EQ(placement.Drop(), c.Copies == 0);
    EXPECT_EQ(placement.Duplicates(), c.Copies ? c.Previous + c.Copies - 1 : 0);
  }
}

// Long enough for the picture and slot phases to go through every value.
double MarkerSeconds() {
  const char* seconds = std::getenv("KESTROVA_MARKER_SECONDS");
  return seconds ? std::atof(seconds) : 120.0;
}

struct TRateCase {
  int InNum, InDen;
  const char* OutRate;
  double OutFrame;  // seconds
};

class PictureTimingTest : public ::testing::TestWithParam<TRateCase> {};

TEST_P(PictureTimingTest, EveryPictureWithinHalfAnOutputFrameOfItsSound) {
  const TRateCase& c = GetParam();
  fixtures::TTempFolder folder;
  // Markers every 7 input pictures: their phases against the output slots vary.
  const std::string input = fixtures::MakeSyntheticClip(
      folder.Path(), fixtures::MarkerClip("markers.mkv", c.InNum, c.InDen, MarkerSeconds(), 7));
  auto engine = NewEngine();
  TLogCapture log;
  log.Attach(*engine);
  ASSERT_TRUE(engine->AddInputFile(input)) << engine->LastError();
  engine->ParseOption("r", c.OutRate);
  engine->ParseOption("vcodec", "mpeg4");
  engine->ParseOption("acodec", "pcm_s16le");
  engine->ParseOption("ar", "48000");
  engine->ParseOption("ac", "1");
  const std::string output = folder.File("out.mkv");
  ASSERT_TRUE(engine->AddOutputFile(output)) << engine->LastError();
  engine->Start(false);
  ASSERT_FALSE(engine->Failed()) << engine->ErrorMessage() << "\n" << log.All();

  const std::vector<double> offsets = fixtures::MarkerOffsets(output);
  const double markers = MarkerSeconds() * c.InNum / c.InDen / 7;
  // A marker picture dropped by the rate change is simply not shown.
  EXPECT_GE(double(offsets.size()), markers * 0.75);
  double worst = 0.0, sum = 0.0, lowest = 1e9, highest = -1e9;
  for (double offset : offsets) {
    worst = std::max(worst, std::fabs(offset));
    lowest = std::min(lowest, offset);
    highest = std::max(highest, offset);
    sum += offset;
  }
  std::printf("%d/%d -> %s: %zu markers, offsets %.1f..%.1f ms, largest %.1f ms, mean %.1f ms\n", c.InNum, c.InDen,
              c.OutRate, offsets.size(), lowest * 1000, highest * 1000, worst * 1000,
              sum / double(offsets.size()) * 1000);
  EXPECT_LE(worst, c.OutFrame / 2 + 0.002);
}

INSTANTIATE_TEST_SUITE_P(Rates, PictureTimingTest,
                         ::testing::Values(TRateCase{25, 1, "30000/1001", 1001.0 / 30000},
                                           TRateCase{30000, 1001, "25", 0.04},
                                           TRateCase{25, 1, "24000/1001", 1001.0 / 24000}),
                         [](const auto& info) {
                           const TRateCase& c = info.param;
                           std::string name =
                               std::to_string(c.InNum) + "_" + std::to_string(c.InDen) + "_to_" + c.OutRate;
                           for (char& ch : name)
                             if (ch == '/') ch = '_';
                           return name;
                         });

}  // namespace
