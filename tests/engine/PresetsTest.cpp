// Target presets: the norm, given or detected from the frame rate of the
// option state or of the opened inputs, and what each preset sets.
#include <gtest/gtest.h>

#include <memory>

#include "EngineState.h"
#include "EngineTestAccess.h"
#include "EngineTestSupport.h"
#include "Fixtures.h"

namespace {

// Video clips at the frame rates the detection tells apart, made once and
// removed at exit.
struct TRateClips {
  // Declared before the clip paths because members are initialised in declaration order, and Make
  // needs the folder to exist when the clip members below are built.
  fixtures::TTempFolder Folder;
  // Builds a one-second 176x144 clip with no audio at the rate num/den in the shared folder, and
  // returns the string fixtures::MakeClip gives for it.
  std::string Make(const char* name, int num, int den) const {
    return fixtures::MakeClip(Folder.Path(), {.FileName = name,
                                              .AudioCodec = "",
                                              .Width = 176,
                                              .Height = 144,
                                              .FrameRateNum = num,
                                              .FrameRateDen = den,
                                              .DurationSeconds = 1.0});
  }
  // The rates the norm detection tells apart: 25 reads as PAL, 24000/1001 reads as NTSC, and 15
  // matches neither, so the fallback norm decides.
  std::string Pal = Make("pal.mp4", 25, 1);
  std::string Film = Make("film.mp4", 24000, 1001);
  std::string Slow = Make("slow.mp4", 15, 1);
};

// A function-local static, so the clips are made on the first call, shared by every test after it,
// and destroyed at program exit.
const TRateClips& Clips() {
  static const TRateClips clips;
  return clips;
}

class PresetsTest : public TEngineTest {
 protected:
  // Reads an integer from the video codec options the preset filled in; the value stays -1 if the
  // read fails, and the expectation reports that failure.
  int64_t VideoOption(const char* name) const {
    int64_t value = -1;
    EXPECT_GE(av::av_opt_get_int(OptionsOf(*Engine).FCodecOptions[AVMEDIA_TYPE_VIDEO].get(), name, 0, &value), 0);
    return value;
  }
  void ExpectSize(int width, int height) const {
    EXPECT_EQ(OptionsOf(*Engine).FFrameWidth, width);
    EXPECT_EQ(OptionsOf(*Engine).FFrameHeight, height);
  }
  void ExpectRate(int num, int den) const {
    EXPECT_EQ(OptionsOf(*Engine).FFrameRate.num, num);
    EXPECT_EQ(OptionsOf(*Engine).FFrameRate.den, den);
  }
  // Gives "none" when no output format is set, so a test can compare names without dereferencing a
  // null format.
  std::string OutputFormat() const {
    return OptionsOf(*Engine).FOutputFormat ? OptionsOf(*Engine).FOutputFormat->name : "none";
  }
};

// The input's 25 pictures a second make the automatic norm PAL, which sets 352x288 at 25 and a GOP
// of 15; the input's aspect is not replaced.
TEST_F(PresetsTest, VcdAfterAPalInputIsPal) {
  Input(Clips().Pal);
  Engine->SetTarget("vcd", "auto", "pal");
  EXPECT_TRUE(Log.Contains("Assuming PAL for target.", 1)) << Log.All();
  ExpectSize(352, 288);
  ExpectRate(25, 1);
  EXPECT_EQ(VideoOption("g"), 15);
  EXPECT_EQ(VideoOption("b"), 1150000);
  EXPECT_EQ(VideoOption("maxrate"), 1150000);
  EXPECT_EQ(VideoOption("minrate"), 1150000);
  EXPECT_EQ(VideoOption("bufsize"), 327680);
  EXPECT_EQ(OptionsOf(*Engine).FCodecOptions[AVMEDIA_TYPE_AUDIO]->bit_rate, 224000);
  EXPECT_EQ(OptionsOf(*Engine).FFormatOptions->packet_size, 2324u);
  EXPECT_STREQ(OptionsOf(*Engine).FVideoCodecName.get(), "mpeg1video");
  EXPECT_STREQ(OptionsOf(*Engine).FAudioCodecName.get(), "mp2");
  EXPECT_EQ(OutputFormat(), "vcd");
  EXPECT_EQ(OptionsOf(*Engine).FAudioSampleRate, 44100);
  EXPECT_EQ(OptionsOf(*Engine).FAudioChannels, 2);
  EXPECT_FLOAT_EQ(OptionsOf(*Engine).FMuxPreload, 0.44f);
  EXPECT_NEAR(OptionsOf(*Engine).FFrameAspect, 176.0 / 144.0, 1e-4) << "the input's aspect stays";
}

// A 24000/1001 input is detected as NTSC rather than film, so the rate becomes 30000/1001 and the
// GOP 18 instead of PAL's 15.
TEST_F(PresetsTest, FilmRateInputGivesNtscNotFilm) {
  Input(Clips().Film);
  Engine->SetTarget("vcd", "auto", "pal");
  EXPECT_TRUE(Log.Contains("Assuming NTSC for target.", 1)) << Log.All();
  ExpectSize(352, 240);
  ExpectRate(30000, 1001);
  EXPECT_EQ(VideoOption("g"), 18);
}

// Each case resets the job and attaches its own log, so each announcement is counted for that case
// alone. "film" is announced as NTSC but keeps the film rate, and an unknown fallback gives PAL.
TEST_F(PresetsTest, UnmatchedRatesLeaveTheNormToTheFallback) {
  struct TCase {
    const char* Fallback;
    const char* Logged;
    int Height, RateNum, RateDen;
  };
  for (const TCase c : {TCase{"pal", "PAL", 576, 25, 1}, TCase{"ntsc", "NTSC", 480, 30000, 1001},
                        TCase{"film", "NTSC", 480, 24000, 1001}, TCase{"other", "PAL", 576, 25, 1}}) {
    SCOPED_TRACE(c.Fallback);
    Engine->ResetJob();
    TLogCapture log;
    log.Attach(*Engine);
    Input(Clips().Slow);
    Engine->SetTarget("dvd", "auto", c.Fallback);
    EXPECT_TRUE(log.Contains(Fmt("Assuming %s for target.", c.Logged), 1)) << log.All();
    ExpectSize(720, c.Height);
    ExpectRate(c.RateNum, c.RateDen);
  }
  // The loop's last local capture goes out of scope, so the fixture's log is attached again for
  // what follows.
  Log.Attach(*Engine);
}

// The option state's rate is tried first, then every video stream of the
// opened inputs.
TEST_F(PresetsTest, InputStreamsDecideWhenTheRateOptionDoesNot) {
  // The rate option of 15 matches no norm, so the input streams are tried. The first input, at 25,
  // makes the norm PAL even though the fallback is ntsc, which gives svcd's 480x576.
  Input(Clips().Pal);
  Input(Clips().Film);
  Engine->SetFrameRate("15");
  Engine->SetTarget("svcd", "auto", "ntsc");
  EXPECT_TRUE(Log.Contains("Assuming PAL for target.", 1)) << Log.All();
  ExpectSize(480, 576);
}

// With no input and no rate option there is nothing to detect from, so SetTarget throws before it
// applies anything, and the video codec name stays unset.
TEST_F(PresetsTest, DetectionNeedsAFrameRate) {
  try {
    Engine->SetTarget("vcd", "auto", "pal");
    ADD_FAILURE() << "no exception";
  } catch (const FFMpegException& error) {
    EXPECT_STREQ(error.what(), "frame_rate is invalid.");
  }
  EXPECT_EQ(OptionsOf(*Engine).FVideoCodecName, nullptr) << "nothing applied";
}

TEST_F(PresetsTest, DvFollowsTheNormAndVariant) {
  struct TCase {
    const char* Type;
    const char* Norm;
    int Height;
    AVPixelFormat PixelFormat;
    int RateNum, RateDen;
  };
  const TCase cases[] = {
      {"dv", "film", 480, AV_PIX_FMT_YUV411P, 24000, 1001},
      {"dv", "ntsc", 480, AV_PIX_FMT_YUV411P, 30000, 1001},
      {"dv", "pal", 576, AV_PIX_FMT_YUV420P, 25, 1},
      {"dv50", "pal", 576, AV_PIX_FMT_YUV422P, 25, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Fmt("%s %s", c.Type, c.Norm));
    Engine->ResetJob();
    // Six channels are set beforehand to show that dv forces two.
    OptionsOf(*Engine).FAudioChannels = 6;
    Engine->SetTarget(c.Type, c.Norm, "pal");
    // Only an "auto" norm is announced, so an explicit norm leaves no line in the log.
    EXPECT_FALSE(Log.Contains("for target.")) << "an explicit norm is not announced";
    EXPECT_EQ(OutputFormat(), "dv");
    ExpectSize(720, c.Height);
    EXPECT_EQ(OptionsOf(*Engine).FFramePixFmt, c.PixelFormat);
    ExpectRate(c.RateNum, c.RateDen);
    EXPECT_EQ(OptionsOf(*Engine).FAudioSampleRate, 48000);
    EXPECT_EQ(OptionsOf(*Engine).FAudioChannels, 2);
    EXPECT_EQ(OptionsOf(*Engine).FVideoCodecName, nullptr) << "dv sets no codec";
  }
}

// The first call has an input whose 176:144 aspect is kept. After the reset there is no input, so
// dvd fills in 16:9.
TEST_F(PresetsTest, DvdKeepsATakenAspectAndFillsAMissingOne) {
  Input(Clips().Pal);
  Engine->SetTarget("dvd", "pal", "pal");
  EXPECT_NEAR(OptionsOf(*Engine).FFrameAspect, 176.0 / 144.0, 1e-4);

  Engine->ResetJob();
  Engine->SetTarget("dvd", "pal", "pal");
  EXPECT_NEAR(OptionsOf(*Engine).FFrameAspect, 16.0 / 9.0, 1e-4);
  EXPECT_STREQ(OptionsOf(*Engine).FVideoCodecName.get(), "mpeg2video");
  EXPECT_STREQ(OptionsOf(*Engine).FAudioCodecName.get(), "ac3");
  EXPECT_EQ(OutputFormat(), "dvd");
  EXPECT_EQ(VideoOption("b"), 6000000);
  EXPECT_EQ(VideoOption("maxrate"), 9000000);
  EXPECT_EQ(VideoOption("minrate"), 0);
  EXPECT_EQ(OptionsOf(*Engine).FCodecOptions[AVMEDIA_TYPE_AUDIO]->bit_rate, 448000);
  EXPECT_EQ(OptionsOf(*Engine).FFormatOptions->packet_size, 2048u);
  EXPECT_EQ(OptionsOf(*Engine).FAudioSampleRate, 48000);
  // 0.5 comes from the dvd preset, compared with vcd's 0.44.
  EXPECT_FLOAT_EQ(OptionsOf(*Engine).FMuxPreload, 0.5f) << "only vcd sets the preload";
}

// Mono is raised to two channels, and six are left as they are.
TEST_F(PresetsTest, SvcdAndDvdRaiseMonoOnly) {
  for (const char* type : {"svcd", "dvd"}) {
    for (const int channels : {1, 6}) {
      SCOPED_TRACE(Fmt("%s %d", type, channels));
      Engine->ResetJob();
      OptionsOf(*Engine).FAudioChannels = channels;
      Engine->SetTarget(type, "ntsc", "ntsc");
      EXPECT_EQ(OptionsOf(*Engine).FAudioChannels, channels == 1 ? 2 : channels);
    }
  }
  // Checked after the loop, so this is the last case, dvd with six channels, whose missing aspect
  // was filled.
  EXPECT_NEAR(OptionsOf(*Engine).FFrameAspect, 16.0 / 9.0, 1e-4);
}

TEST_F(PresetsTest, TargetOptionTakesANormPrefix) {
  // The surrounding whitespace is ignored, and the "pal-" prefix gives an explicit norm that is
  // not announced.
  Engine->ParseOption("target", " pal-dvd\t");
  EXPECT_FALSE(Log.Contains("for target."));
  ExpectSize(720, 576);
  ExpectRate(25, 1);
  EXPECT_EQ(OutputFormat(), "dvd");

  // Without a prefix the norm is detected, falling back to NTSC.
  Engine->ResetJob();
  // 15 matches no norm, and with no input the option path falls back to NTSC.
  Engine->SetFrameRate("15");
  Engine->ParseOption("target", "dvd");
  EXPECT_TRUE(Log.Contains("Assuming NTSC for target.", 1)) << Log.All();
  ExpectSize(720, 480);

  Engine->ResetJob();
  // The film prefix keeps 24000/1001 with NTSC's 480 rows.
  Engine->ParseOption("target", "film-dv");
  ExpectRate(24000, 1001);
  ExpectSize(720, 480);
}

// The norm is detected and announced before the type is checked, so the PAL line is logged even
// though the call throws, and no output format is set.
TEST_F(PresetsTest, UnknownTypeIsRefusedAfterTheNorm) {
  Engine->SetFrameRate("25");
  try {
    Engine->ParseOption("target", "cd");
    ADD_FAILURE() << "no exception";
  } catch (const FFMpegException& error) {
    EXPECT_STREQ(error.what(), "Unknown target type");
  }
  EXPECT_TRUE(Log.Contains("Assuming PAL for target.", 1)) << Log.All();
  EXPECT_EQ(OptionsOf(*Engine).FOutputFormat, nullptr);
}

// What a disc preset sets reaches the output made after it: the muxer, its
// own options and those of the encoders.
TEST_F(PresetsTest, DiscPresetsReachTheOutput) {
  struct TCase {
    const char* Type;
    AVCodecID Video, Audio;
    int Width;
    // ScanOffset -1 marks a case whose encoder is not asked for that option. Preload is in
    // microseconds, so vcd's 0.44 s becomes 440000.
    int64_t VideoRate, AudioRate, MuxRate, Preload, ScanOffset;
    unsigned PacketSize;
  };
  const TCase cases[] = {
      {"vcd", AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2, 352, 1150000, 224000, 1411200, 440000, -1, 2324},
      {"svcd", AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2, 480, 2040000, 224000, 0, 500000, 1, 2324},
      {"dvd", AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_AC3, 720, 6000000, 448000, 10080000, 500000, 0, 2048},
  };
  const fixtures::TTempFolder folder;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Type);
    // Each reset leaves this case's output as the first one, at index 0.
    Engine->ResetJob();
    Engine->SetTarget(c.Type, "pal", "pal");
    // A known length would give another output a rate tolerance over the
    // whole file; a disc keeps the constant rate its player buffers for.
    Engine->ParseOption("t", "60");
    ASSERT_TRUE(Engine->AddOutputFile(folder.File(std::string(c.Type) + ".mpg"))) << Engine->LastError();
    AVFormatContext* output = StateOf(*Engine).FOutputFiles[0].get();
    EXPECT_STREQ(output->oformat->name, c.Type);
    EXPECT_EQ(output->packet_size, c.PacketSize);
    int64_t value = -1;
    ASSERT_GE(av::av_opt_get_int(output->priv_data, "muxrate", 0, &value), 0);
    EXPECT_EQ(value, c.MuxRate);
    ASSERT_GE(av::av_opt_get_int(output->priv_data, "preload", 0, &value), 0);
    EXPECT_EQ(value, c.Preload);

    ASSERT_EQ(output->nb_streams, 2u);
    const AVCodecContext* video = StateOf(*Engine).FOutputCodecs[0][0].get();
    const AVCodecContext* audio = StateOf(*Engine).FOutputCodecs[0][1].get();
    EXPECT_EQ(video->codec_id, c.Video);
    EXPECT_EQ(video->width, c.Width);
    EXPECT_EQ(video->gop_size, 15);
    EXPECT_EQ(video->bit_rate, c.VideoRate);
    // The PAL rate of 25 gives the encoder a 1/25 time base.
    EXPECT_EQ(av_cmp_q(video->time_base, AVRational{1, 25}), 0);
    // A freshly allocated context of the same encoder holds the library defaults, and the preset
    // must leave tolerance and B-frames at those values.
    const TCodecContextPtr defaults(av::avcodec_alloc_context3(av::avcodec_find_encoder(c.Video)));
    EXPECT_EQ(video->bit_rate_tolerance, defaults->bit_rate_tolerance);
    EXPECT_EQ(video->max_b_frames, defaults->max_b_frames);
    if (c.ScanOffset >= 0) {
      ASSERT_GE(av::av_opt_get_int(video->priv_data, "scan_offset", 0, &value), 0);
      EXPECT_EQ(value, c.ScanOffset);
    }
    EXPECT_EQ(audio->codec_id, c.Audio);
    EXPECT_EQ(audio->bit_rate, c.AudioRate);
  }
}

TEST_F(PresetsTest, QuietEngineDoesNotAnnounceTheNorm) {
  // A verbosity of 0 silences the announcement, yet the preset is still applied in full.
  Engine->SetFrameRate("25");
  OptionsOf(*Engine).FVerbose = 0;
  Engine->SetTarget("vcd", "auto", "pal");
  EXPECT_TRUE(Log.Lines().empty()) << Log.All();
  ExpectSize(352, 288);
}

}  // namespace
