// The rate control of the library's MPEG-family encoders over the whole
// file: which jobs get the window and the B-pictures, the window's size as
// the job goes on, and that a varied clip of 24 s ends at the asked rate.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "EncoderChoices.h"
#include "EngineState.h"
#include "EngineTestSupport.h"
#include "Fixtures.h"

namespace {

TEST(RateWindowTest, WhichJobsAreSteeredAndGetBPictures) {
  struct TCase {
    const char* Encoder;
    const char* Container;
    int Width, Height;
    int64_t BitRate, MaxRate;
    double Seconds;
    bool Steered;
    int BFrames;
  };
  const TCase cases[] = {
      // The DivX job: a window over 20 s; MPEG-4 stays Simple profile.
      {"mpeg4", "avi", 1280, 720, 1200000, 0, 20, true, 0},
      {"mpeg4", "mp4", 640, 480, 1500000, 0, 20, true, 0},
      {"mpeg4", "avi", 352, 288, 800000, 0, 20, true, 0},
      {"h263", "3gp", 176, 144, 128000, 0, 60, true, 0},
      {"mpeg2video", "mpeg", 720, 480, 2000000, 0, 30, true, 2},
      {"mpeg1video", "mpeg", 320, 240, 1600000, 0, 30, true, 2},
      {"wmv2", "asf", 320, 240, 1200000, 0, 30, true, 0},
      {"msmpeg4", "avi", 320, 240, 800000, 0, 30, true, 0},
      {"flv", "flv", 320, 240, 500000, 0, 30, true, 0},
      {"rv10", "rm", 320, 240, 384000, 0, 30, true, 0},
      {"mjpeg", "avi", 320, 240, 4000000, 0, 30, true, 0},
      // A disc's ceiling: its constant rate and GOP stay as they are.
      {"mpeg1video", "vcd", 352, 288, 1150000, 1150000, 60, false, 0},
      {"mpeg2video", "dvd", 720, 576, 6000000, 9000000, 60, false, 0},
      // Too short, unknown length, no bit rate: the fixed tolerance or none.
      {"mpeg4", "avi", 1280, 720, 1200000, 0, 5, false, 0},
      {"mpeg2video", "mpeg", 720, 480, 2000000, 0, 5, false, 2},
      {"wmv2", "asf", 320, 240, 1200000, 0, 0, false, 0},
      {"mpeg2video", "mpeg", 720, 480, 0, 0, 30, false, 0},
      // Encoders with rate controls of their own.
      {"libxvid", "avi", 1280, 720, 1200000, 0, 30, false, 0},
      {"libx264", "mp4", 1280, 720, 1200000, 0, 30, false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Encoder) + " in " + c.Container + " for " + std::to_string(c.Seconds) + " s");
    TEncoderJob job;
    job.Encoder = c.Encoder;
    job.Width = c.Width;
    job.Height = c.Height;
    job.FrameRate = 25;
    job.BitRate = c.BitRate;
    job.MaxRate = c.MaxRate;
    job.Seconds = c.Seconds;
    const TEncoderChoices choices = ChooseEncoderSettings(job);
    EXPECT_EQ(choices.SteeredRate, c.Steered);
    EXPECT_EQ(choices.BFrames, c.BFrames);
    if (c.Steered) {
      EXPECT_TRUE(choices.Known);
      EXPECT_EQ(choices.RateTolerance, RateWindowBits(job, 0));
    }
  }
}

TEST(RateWindowTest, TheWindowIsTheRestOfTheJobDownToOneSecond) {
  TEncoderJob job;
  job.BitRate = 1000000;
  job.Seconds = 100;
  struct TCase {
    double Done;
    int64_t Bits;
  };
  for (const TCase c : {TCase{0, 100000000}, TCase{40, 60000000}, TCase{99, 1000000}, TCase{99.5, 1000000},
                        TCase{100, 1000000}, TCase{130, 1000000}}) {
    SCOPED_TRACE(c.Done);
    EXPECT_EQ(RateWindowBits(job, c.Done), c.Bits);
  }
  // A film of two hours at 2 Mbit/s: as much as the encoder's field holds.
  job.BitRate = 2000000;
  job.Seconds = 7200;
  EXPECT_EQ(RateWindowBits(job, 0), INT32_MAX);
  EXPECT_EQ(RateWindowBits(job, 7190), 20000000);
}

// Filmed shots with a cut every 3 s -- easy, hard, still, fast and fading --
// for 24 s, 320x240: each encoder's video ends within 5 % of the asked
// rate (the earlier tolerance of one second ended such files 14 to 19 %
// under).
TEST(RateWindowTest, AVariedClipEndsAtTheAskedRate) {
  fixtures::TTempFolder folder;
  const std::string clip = fixtures::MakeClip(folder.Path(), {.FileName = "source.mp4",
                                                              .AudioCodec = "",
                                                              .Width = 320,
                                                              .Height = 240,
                                                              .DurationSeconds = 24.0,
                                                              .VideoBitRate = 2000000,
                                                              .Grain = 4,
                                                              .SceneSeconds = 3.0,
                                                              .MixedShots = true});
  struct TCase {
    const char* Encoder;
    const char* File;
    int64_t BitRate;
  };
  for (const TCase c : {TCase{"mpeg4", "shots.mp4", 200000}, TCase{"wmv2", "shots.wmv", 250000},
                        TCase{"mpeg2video", "shots.mpg", 400000}}) {
    SCOPED_TRACE(c.File);
    const std::unique_ptr<TFFmpeg> engine = NewEngine();
    TLogCapture log;
    log.Attach(*engine);
    ASSERT_TRUE(engine->AddInputFile(clip)) << engine->LastError();
    engine->ParseOption("vcodec", c.Encoder);
    engine->ParseOption("b", std::to_string(c.BitRate));
    const std::string path = folder.File(c.File);
    ASSERT_TRUE(engine->AddOutputFile(path)) << engine->LastError();
    engine->Start(false);
    ASSERT_TRUE(engine->Finished()) << engine->ErrorMessage() << "\n" << log.All();
    const double rate = MeasuredVideoBitRate(path);
    EXPECT_NEAR(rate, double(c.BitRate), 0.05 * double(c.BitRate)) << log.All();
  }
}

}  // namespace
