// Encoder decisions of the MPEG-4 visual and H.263 outputs: which reach the
// encoder, that an option line still wins, and the bit rate the finished
// file keeps.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <string_view>

#include "EngineState.h"
#include "EngineTestAccess.h"
#include "EngineTestSupport.h"
#include "Fixtures.h"

namespace {

constexpr const char* kUnreachable = "even at the coarsest quantiser";

// A picture that is hard to code: a moving zone plate with grain, 4 s of
// 320x240 at 25/1, coded at a rate far above the outputs'.
const std::string& HardClip() {
  static fixtures::TTempFolder folder;
  static const std::string clip = fixtures::MakeClip(folder.Path(), {.FileName = "zoneplate.mp4",
                                                                     .AudioCodec = "",
                                                                     .DurationSeconds = 4.0,
                                                                     .VideoBitRate = 6000000,
                                                                     .Grain = 3,
                                                                     .ZonePlate = true});
  return clip;
}

class QualityTest : public TEngineTest {
 protected:
  AVCodecContext* VideoEncoder() const { return StateOf(*Engine).FOutputCodecs[0][0].get(); }
  int LinesWith(const std::string& text) const {
    int count = 0;
    for (const TLogLine& line : Log.Lines()) count += line.Text.find(text) != std::string::npos;
    return count;
  }
};

// The choices follow the job: the better motion search for pictures up to
// CIF only (on larger ones it cost half the encoding time again for little),
// the rate-distortion decision for small H.263 pictures, noise reduction
// where a picture gets too few bits for its grain, a rate tolerance of the
// whole job's bits when its length is known (1 to 10 s of the rate on short
// or unknown jobs); no B-pictures for MPEG-4.
TEST_F(QualityTest, DecisionsFollowThePictureTheRateAndTheLength) {
  struct TCase {
    const char* Codec;
    const char* Size;
    const char* Rate;
    const char* BitRate;
    const char* Length;  // recording time; "": none (unknown length)
    int Gop;
    bool BetterSearch, RateDistortion, FourVectors;
    int NoiseReduction;
    int Tolerance;  // 0: the encoder's own
    int BFrames = 0;
  };
  const TCase cases[] = {
      {"mpeg4", "320x240", "25", "300000", "", 250, true, false, true, 0, 300000},
      // Baseline H.263 for the phones: nothing that changes the syntax.
      {"h263", "176x144", "25", "300000", "", 250, true, true, false, 0, 300000},
      {"h263p", "352x288", "15", "300000", "", 150, true, true, true, 0, 300000},
      {"h263p", "704x576", "25", "1500000", "", 250, false, false, false, 0, 1500000},
      {"libxvid", "320x240", "30000/1001", "300000", "", 300, false, false, true, 0, 0},
      {"libxvid", "1280x720", "25", "1200000", "", 250, false, false, true, 0, 0},
      // 720p at 1.2 Mbit/s: 0.05 bits a pixel. 100 s: the bits of all of it.
      {"mpeg4", "1280x720", "25", "1200000", "100", 250, false, false, false, 200, 120000000},
      {"mpeg4", "720x480", "25", "1200000", "10", 250, false, false, false, 0, 12000000},
      // Too short to trade bits between scenes: one second of the rate.
      {"mpeg4", "720x480", "25", "1200000", "5", 250, false, false, false, 0, 1200000},
      // A long job: as much as the encoder's field holds.
      {"mpeg4", "720x480", "25", "1200000", "3600", 250, false, false, false, 0, INT32_MAX},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Codec) + " " + c.Size + " " + c.BitRate + " for " + c.Length + " s");
    if (!av::avcodec_find_encoder_by_name(c.Codec)) {
      ADD_FAILURE() << "the library set has no " << c.Codec << " encoder";
      continue;
    }
    Engine->ResetJob();
    Option("an", "");
    Option("vcodec", c.Codec);
    Option("s", c.Size);
    Option("r", c.Rate);
    Option("b", c.BitRate);
    if (*c.Length) Option("t", c.Length);
    Output(std::string(c.Codec) + ".avi");
    AVCodecContext* encoder = VideoEncoder();
    ASSERT_NE(encoder, nullptr);
    const TCodecContextPtr defaults(av::avcodec_alloc_context3(av::avcodec_find_encoder_by_name(c.Codec)));
    EXPECT_EQ(encoder->gop_size, c.Gop);
    EXPECT_EQ(encoder->mb_decision, c.RateDistortion ? FF_MB_DECISION_RD : defaults->mb_decision);
    EXPECT_EQ(encoder->me_cmp, c.BetterSearch ? FF_CMP_SATD : defaults->me_cmp);
    EXPECT_EQ(encoder->me_sub_cmp, c.BetterSearch ? FF_CMP_SATD : defaults->me_sub_cmp);
    EXPECT_EQ(encoder->last_predictor_count, c.BetterSearch ? 2 : defaults->last_predictor_count);
    EXPECT_EQ(encoder->trellis, defaults->trellis);
    EXPECT_EQ((encoder->flags & AV_CODEC_FLAG_4MV) != 0, c.FourVectors);
    EXPECT_EQ((encoder->flags & AV_CODEC_FLAG_AC_PRED) != 0, false);
    // Xvid has no noise reduction of this kind.
    if (std::string_view(c.Codec) != "libxvid") {
      int64_t noiseReduction = -1;
      EXPECT_GE(av::av_opt_get_int(encoder, "noise_reduction", AV_OPT_SEARCH_CHILDREN, &noiseReduction), 0);
      EXPECT_EQ(noiseReduction, c.NoiseReduction);
    }
    EXPECT_EQ(encoder->bit_rate_tolerance, c.Tolerance ? c.Tolerance : defaults->bit_rate_tolerance);
    EXPECT_EQ(encoder->max_b_frames, c.BFrames);
  }
}

TEST_F(QualityTest, OtherEncodersKeepTheLibraryDefaults) {
  for (const char* codec : {"mpeg1video", "mpeg2video", "msmpeg4"}) {
    SCOPED_TRACE(codec);
    Engine->ResetJob();
    Option("an", "");
    Option("vcodec", codec);
    Option("b", "300000");
    Output(std::string(codec) + ".avi");
    const AVCodecContext* encoder = VideoEncoder();
    ASSERT_NE(encoder, nullptr);
    const TCodecContextPtr defaults(av::avcodec_alloc_context3(av::avcodec_find_encoder_by_name(codec)));
    EXPECT_EQ(encoder->gop_size, defaults->gop_size);
    EXPECT_EQ(encoder->mb_decision, defaults->mb_decision);
    EXPECT_EQ(encoder->trellis, defaults->trellis);
    EXPECT_EQ(encoder->me_cmp, defaults->me_cmp);
    EXPECT_EQ(encoder->flags & AV_CODEC_FLAG_4MV, 0);
    // No length known: the library's tolerance. MPEG-1 and 2 get B-pictures.
    EXPECT_EQ(encoder->bit_rate_tolerance, defaults->bit_rate_tolerance);
    EXPECT_EQ(encoder->max_b_frames, std::string_view(codec) == "msmpeg4" ? defaults->max_b_frames : 2);
  }
}

// Each option an option line names keeps the line's value; the others are
// still the engine's choice.
TEST_F(QualityTest, AnOptionLineWinsOverTheDecisions) {
  Option("an", "");
  Option("vcodec", "h263p");
  Option("s", "352x288");
  Option("b", "512000");
  Option("g", "30");
  Option("mbd", "simple");
  Option("last_pred", "0");
  Option("cmp", "sad");
  Option("bt", "2000000");
  Option("flags", "+psnr");
  Output("lines.avi");
  const AVCodecContext* encoder = VideoEncoder();
  ASSERT_NE(encoder, nullptr);
  EXPECT_EQ(encoder->gop_size, 30);
  EXPECT_EQ(encoder->mb_decision, FF_MB_DECISION_SIMPLE);
  EXPECT_EQ(encoder->last_predictor_count, 0);
  EXPECT_EQ(encoder->me_cmp, FF_CMP_SAD);
  EXPECT_EQ(encoder->bit_rate_tolerance, 2000000);
  EXPECT_TRUE(encoder->flags & AV_CODEC_FLAG_PSNR);
  EXPECT_FALSE(encoder->flags & AV_CODEC_FLAG_4MV) << "a flags line is the whole set";
  // Not named: the engine's.
  EXPECT_EQ(encoder->me_sub_cmp, FF_CMP_SATD);
}

// A hard picture at the outputs' rates: the library's own tolerance ran
// 55 to 95 % over on this clip.
TEST_F(QualityTest, TheFinishedFileKeepsTheAskedRate) {
  struct TCase {
    const char* Codec;
    const char* Size;
    const char* Rate;
    const char* File;
  };
  for (const TCase c :
       {TCase{"mpeg4", "320x240", "512000", "ipod.mp4"}, TCase{"h263", "176x144", "192000", "phone.3gp"},
        TCase{"mpeg4", "176x144", "128000", "phone-mpeg4.3gp"}}) {
    SCOPED_TRACE(c.File);
    Engine = NewEngine();
    TLogCapture log;
    log.Attach(*Engine);
    ASSERT_TRUE(Engine->AddInputFile(HardClip())) << Engine->LastError();
    Option("vcodec", c.Codec);
    Option("s", c.Size);
    Option("b", c.Rate);
    const std::string path = Output(c.File);
    Engine->Start(false);
    ASSERT_TRUE(Engine->Finished()) << Engine->ErrorMessage() << "\n" << log.All();
    const double target = std::stod(c.Rate);
    EXPECT_NEAR(MeasuredVideoBitRate(path), target, 0.05 * target);
    EXPECT_FALSE(log.Contains(kUnreachable)) << log.All();
  }
}

// A long job may drift further from the rate for a while, so that a hard
// scene borrows from the easy ones; the whole file still keeps the rate.
// Filmed photographs whose hard scenes (foliage, then a city zooming in)
// come after an easy landscape and before an easy portrait, 40 s at a rate
// that gives too few bits for their grain.
TEST_F(QualityTest, ALongVariedJobKeepsTheRateOverTheWholeFile) {
  fixtures::TTempFolder clips;
  const std::string clip = fixtures::MakeClip(clips.Path(), {.FileName = "photos.mp4",
                                                             .AudioCodec = "",
                                                             .Width = 160,
                                                             .Height = 120,
                                                             .DurationSeconds = 40.0,
                                                             .VideoBitRate = 3000000,
                                                             .Grain = 4,
                                                             .SceneSeconds = 10.0});
  ASSERT_TRUE(Engine->AddInputFile(clip)) << Engine->LastError();
  Option("vcodec", "mpeg4");
  Option("b", "24000");
  const std::string path = Output("photos.mp4");
  AVCodecContext* encoder = VideoEncoder();
  ASSERT_NE(encoder, nullptr);
  EXPECT_GT(encoder->bit_rate_tolerance, 24000) << "40 s give more than one second of drift";
  Engine->Start(false);
  ASSERT_TRUE(Engine->Finished()) << Engine->ErrorMessage() << "\n" << Log.All();
  EXPECT_NEAR(MeasuredVideoBitRate(path), 24000, 0.05 * 24000);
}

TEST_F(QualityTest, APictureThatCannotFitTheRateIsToldOnce) {
  ASSERT_TRUE(Engine->AddInputFile(HardClip())) << Engine->LastError();
  Option("vcodec", "mpeg4");
  Option("b", "30000");
  const std::string path = Output("starved.mp4");
  Engine->Start(false);
  ASSERT_TRUE(Engine->Finished()) << Engine->ErrorMessage() << "\n" << Log.All();
  const double rate = MeasuredVideoBitRate(path);
  EXPECT_GT(rate, 1.05 * 30000);
  EXPECT_EQ(LinesWith(kUnreachable), 1) << Log.All();
  // A notice at the information level: the file is written all the same.
  EXPECT_TRUE(Log.Contains("Output stream #0.0: the picture needs about", 1)) << Log.All();
  EXPECT_TRUE(Log.Contains("the video is larger than the 30 kbit/s asked")) << Log.All();
}

}  // namespace
