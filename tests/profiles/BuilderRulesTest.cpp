// The builders' rules beyond the default selections: codec choices, number
// texts, frame sizes, frame rates and conversion errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OptionBuilders.h"
#include "ProfileFixture.h"

namespace {

using BuilderRules = ProfileFixture;

TEST_F(BuilderRules, BlackBerry3gpWithAacTakesTheChannelBoxAndTheAmrRate) {
  Choose("BlackBerry 3GP Video (*.3gp)");
  Select(sbAudioCodec, "mpeg4aac");
  Select(sbAudioChannels, "Stereo");
  TOutputOptions built = Build();
  EXPECT_EQ(built.AudioCodec, "libfaac");
  EXPECT_EQ(built.AudioChannels, 2);
  // Choosing AAC switches the encoder and lets the channel box through, but the bit rate is
  // expected to stay at 4750.
  EXPECT_EQ(built.AudioBitrate, 4750);
  Select(sbAudioChannels, "Mono");
  EXPECT_EQ(Build().AudioChannels, 1);
}

// The phone builder honours the codec box; AMR-NB stays mono whatever the
// channel box says, AAC takes it.
TEST_F(BuilderRules, PhoneBuilderTakesTheAudioCodecChoice) {
  Choose("3GP - Mobile Video Format (*.3gp)");
  Select(sbAudioChannels, "Stereo");
  // The default codec here is AMR-NB, so the stereo choice still yields one channel.
  TOutputOptions built = Build();
  EXPECT_EQ(built.AudioCodec, "libamr_nb");
  EXPECT_EQ(built.AudioChannels, 1);
  Select(sbAudioCodec, "mpeg4aac");
  built = Build();
  EXPECT_EQ(built.AudioCodec, "libfaac");
  EXPECT_EQ(built.AudioChannels, 2);
  // After the switch to AAC, both the stereo choice and the expected rate of 7400 come through
  // unscaled.
  EXPECT_EQ(built.AudioBitrate, 7400);
}

TEST_F(BuilderRules, IpodWithH264TakesTheChannelBoxAndBaselineLevel30) {
  Choose("iPod (*.mp4)");
  Select(sbVideoCodec, "H264");
  Select(sbAudioChannels, "Mono");
  TOutputOptions built = Build();
  EXPECT_EQ(built.VideoCodec, "libx264");
  EXPECT_EQ(built.AudioChannels, 1);
  // The H.264 extras are two newline-separated lines, in this order.
  EXPECT_EQ(built.ExtraOptions, "profile=baseline\nlevel=30");
  // MPEG-4 gets no H.264 lines.
  Select(sbVideoCodec, "MPEG4");
  Select(sbAudioChannels, "Stereo");
  built = Build();
  EXPECT_EQ(built.AudioChannels, 2);
  EXPECT_EQ(built.ExtraOptions, "");
}

TEST_F(BuilderRules, AviSizeChoices) {
  Choose("AVI - Audio Video Interleave (*.avi)");
  // An empty FrameSize keeps the input's picture size.
  EXPECT_EQ(Build().FrameSize, "");
  Select(sbVideoSize, "320 x 240 (VGA)");
  // The blanks and the "(VGA)" label are dropped from the box text.
  EXPECT_EQ(Build().FrameSize, "320x240");
}

TEST_F(BuilderRules, Mpeg2WithAc3) {
  Choose("MPEG-2 Movie (*.mpg)");
  Select(sbAudioCodec, "ac3");
  EXPECT_EQ(Build().AudioCodec, "ac3");
}

TEST_F(BuilderRules, FrameRateChoiceIsApplied) {
  Choose("AVI - Audio Video Interleave (*.avi)");
  Select(sbVideoFramerate, "14.985 fps");
  // Rates just below a whole number become exact fractions, so 14.985 gives 15000/1001; "30.0 fps"
  // passes through as typed.
  EXPECT_EQ(Build().FrameRate, "15000/1001");
  Select(sbVideoFramerate, "30.0 fps");
  EXPECT_EQ(Build().FrameRate, "30.0");
}

TEST_F(BuilderRules, SettingsChangedBetweenTwoBuildsApplyToTheLaterOne) {
  Choose("MP4 - MPEG4 Video (*.mp4)");
  // first is a copy taken before the selection, so it keeps 1200000. The later Build reads the
  // boxes at call time.
  const TOutputOptions first = Build();
  Select(sbVideoBitrate, "2500 Kbps");
  EXPECT_EQ(first.VideoBitrate, 1200000);
  EXPECT_EQ(Build().VideoBitrate, 2500000);
}

TEST_F(BuilderRules, EmptySampleRateFailsAfterTheEarlierFieldsAreWritten) {
  Choose("MPEG-1 Movie (*.mpg)");
  // Index -1 leaves no selection, so the sampling-rate text is empty.
  Boxes[sbSamplingRate].SetSelectedIndex(-1);
  TOutputOptions options;
  try {
    // Calls the profile set directly so that options can be inspected after the throw.
    Profiles.BuildOutputOptions(options);
    FAIL() << "no conversion error";
  } catch (const ConvertException& error) {
    EXPECT_STREQ(error.what(), "'' is not a valid integer value");
  }
  // Every field written before the sample rate keeps its value. SampleRate stays at its reset -1,
  // and FrameRate, which comes later, stays empty: the builder stops at the first bad number and
  // rolls nothing back.
  EXPECT_EQ(options.VideoCodec, "mpeg1video");
  EXPECT_EQ(options.AudioCodec, "mp2");
  EXPECT_EQ(options.FrameSize, "320x240");
  EXPECT_EQ(options.AudioChannels, 2);
  EXPECT_EQ(options.VideoBitrate, 1600000);
  EXPECT_EQ(options.AudioBitrate, 192000);
  EXPECT_EQ(options.SampleRate, -1);
  EXPECT_EQ(options.FrameRate, "");
}

TEST(BuilderNumbers, EachBuilderHasItsAudioBitRateRule) {
  // The eight texts are, in order: video codec, size, video bit rate, frame rate, audio codec,
  // audio bit rate, channels and sampling rate. "8000  Hz" reads as 8000 because only the text
  // before the first blank counts.
  TProfileSelections s{"MPEG4", "176 x 144", "", "", "aac", "12200 bps", "Stereo", "8000  Hz"};
  TOutputOptions general, phone, device;
  BuildGeneralOptions(s, "MP4", general);
  BuildAmrPhoneOptions(s, phone);
  BuildAacDeviceOptions(s, device);
  // The same "12200 bps" gives three results: general 12200, phone 12200, device 12200 × 1000.
  EXPECT_EQ(general.AudioBitrate, 12200);
  EXPECT_EQ(phone.AudioBitrate, 12200);
  EXPECT_EQ(device.AudioBitrate, 12200000);
  s.AudioBitrate = "64 Kbps";
  BuildGeneralOptions(s, "MP4", general);
  BuildAmrPhoneOptions(s, phone);
  BuildAacDeviceOptions(s, device);
  // With "64 Kbps", general scales by the unit to 64000, phone keeps the bare 64, and device again
  // multiplies by 1000.
  EXPECT_EQ(general.AudioBitrate, 64000);
  EXPECT_EQ(phone.AudioBitrate, 64);
  EXPECT_EQ(device.AudioBitrate, 64000);
  // No video bit-rate selection reads as 0, which the record does not apply.
  EXPECT_EQ(general.VideoBitrate, 0);
  EXPECT_EQ(general.SampleRate, 8000);
}

// The modern builder: a box without a number leaves its field unset (the
// encoder's own rate, the input's sample rate); a number it cannot read
// fails before anything is written.
TEST(BuilderModern, BoxesWithoutNumbersLeaveTheirFieldsUnset) {
  struct TCase {
    TProfileSelections Selections;
    const char* FileType;
    const char* VideoCodec;
    const char* AudioCodec;
    int32_t VideoBitrate, AudioBitrate, SampleRate, Channels;
    // NoVideo is expected only for the audio-only file types FLAC and OPUS.
    bool NoVideo;
  } cases[] = {
      {{"HEVC", "Original", "2500 Kbps", "Auto", "mpeg4aac", "160 Kbps", "Stereo", "48000 Hz"},
       "MP4",
       "libx265",
       "libfaac",
       2500000,
       160000,
       48000,
       2,
       false},
      {{"VP9", "854 x 480 (480p)", "1000 Kbps", "25 fps", "opus", "96 Kbps", "Mono", "48000 Hz"},
       "WEBM",
       "libvpx-vp9",
       "libopus",
       1000000,
       96000,
       48000,
       1,
       false},
      {{"AV1", "1280 x 720 (720p)", "4000 Kbps", "Auto", "opus", "128 Kbps", "Stereo", "48000 Hz"},
       "MKV",
       "libsvtav1",
       "libopus",
       4000000,
       128000,
       48000,
       2,
       false},
      {{"", "", "", "", "flac", "", "Stereo", "Original"}, "FLAC", "", "flac", -1, -1, -1, 2, true},
      {{"", "", "", "", "flac", "", "Stereo", "96000 Hz"}, "FLAC", "", "flac", -1, -1, 96000, 2, true},
      {{"", "", "", "", "opus", "64 Kbps", "Stereo", "48000 Hz"}, "OPUS", "", "libopus", -1, 64000, 48000, 2, true},
  };
  // In these rows, a rate of -1 means the field stays unset: no bit rate given, or "Original" as
  // the sampling rate.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Selections.VideoCodec + c.Selections.AudioCodec + " " + c.Selections.SamplingRate);
    TOutputOptions built;
    BuildModernOptions(c.Selections, c.FileType, built);
    EXPECT_EQ(built.VideoCodec, c.VideoCodec);
    EXPECT_EQ(built.AudioCodec, c.AudioCodec);
    EXPECT_EQ(built.VideoBitrate, c.VideoBitrate);
    EXPECT_EQ(built.AudioBitrate, c.AudioBitrate);
    EXPECT_EQ(built.SampleRate, c.SampleRate);
    EXPECT_EQ(built.AudioChannels, c.Channels);
    EXPECT_EQ(built.NoVideo, c.NoVideo);
    // Only the 854 and 1280 size texts give a frame size; "Original" gives none.
    EXPECT_EQ(built.FrameSize, c.Selections.VideoSize.starts_with("854")    ? "854x480"
                               : c.Selections.VideoSize.starts_with("1280") ? "1280x720"
                                                                            : "");
  }
  TProfileSelections bad{"VP9", "Original", "fast Kbps", "Auto", "opus", "96 Kbps", "Stereo", "48000 Hz"};
  TOutputOptions options;
  // "fast Kbps" is not a number. Unlike the general builder, the modern one fails before writing
  // anything, so options must still equal a default record.
  EXPECT_THROW(BuildModernOptions(bad, "WEBM", options), ConvertException);
  EXPECT_EQ(options, TOutputOptions{});
}

// The lines each modern profile gives the engine: the encoder's profile,
// speed and tag, the container's flags and the largest picture.
TEST_F(BuilderRules, ModernProfilesGiveTheirEncoderAndContainerLines) {
  struct TCase {
    const char* Entry;
    std::vector<std::string> Lines;
  } cases[] = {
      {"Phone and Tablet - H264 High (*.mp4)",
       {"profile=high", "level=41", "preset=faster", "movflags=+faststart", "fit_within=1920x1080",
        "max_mb_rate=245760"}},
      {"HEVC - H265 Video (*.mp4)",
       {"profile=main", "preset=superfast", "vtag=hvc1", "movflags=+faststart", "fit_within=1920x1080"}},
      {"WebM - VP9 Video (*.webm)",
       {"deadline=realtime", "cpu-used=4", "row-mt=1", "tile-columns=2", "fit_within=1920x1080"}},
      {"AV1 - AV1 Video (*.mkv)", {"preset=10", "fit_within=1920x1080"}},
      {"MKV - Matroska Video (*.mkv)",
       {"profile=high", "level=41", "preset=faster", "fit_within=1920x1080", "max_mb_rate=245760"}},
      {"FLAC - Free Lossless Audio (*.flac)", {}},
      {"Opus - Opus Audio (*.opus)", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Entry);
    Choose(c.Entry);
    const std::string lines = Build().ExtraOptions;
    // Wrapping both sides in newlines matches whole lines only, so "level=41" cannot match inside
    // a longer line; the order of lines is not checked.
    for (const std::string& line : c.Lines)
      EXPECT_NE(("\n" + lines + "\n").find("\n" + line + "\n"), std::string::npos) << line;
    // The audio-only profiles give no extra lines at all.
    if (c.Lines.empty()) {
      EXPECT_EQ(lines, "");
    }
  }
  // Opus in Matroska: the H.264 lines stay, the audio encoder changes.
  Choose("MKV - Matroska Video (*.mkv)");
  // Choosing Opus changes only the audio encoder; the video lines stay.
  Select(sbAudioCodec, "opus");
  const TOutputOptions built = Build();
  EXPECT_EQ(built.AudioCodec, "libopus");
  EXPECT_NE(built.ExtraOptions.find("profile=high"), std::string::npos);
}

// The modern video profiles offer quality levels in words after their bit
// rates, the middle one selected: the encoder's constant-quality mode under
// a ceiling, a better picture asking for more quality and allowing more
// bits. A bit rate chosen instead is the fixed rate it always was.
TEST_F(BuilderRules, ModernQualityLevelsAskForQualityUnderACeiling) {
  const std::vector<std::string> rates{"1000 Kbps", "1500 Kbps", "2500 Kbps", "4000 Kbps", "6000 Kbps", "8000 Kbps"};
  const std::vector<std::string> levels{"Smaller file", "Balanced", "Better picture"};
  for (const char* entry : {"Phone and Tablet - H264 High (*.mp4)", "HEVC - H265 Video (*.mp4)",
                            "WebM - VP9 Video (*.webm)", "AV1 - AV1 Video (*.mkv)", "MKV - Matroska Video (*.mkv)"}) {
    SCOPED_TRACE(entry);
    Choose(entry);
    // The rates keep their texts and positions; the words come after them.
    std::vector<std::string> items;
    // The box must list the six rates first, at their old positions, then the three words.
    for (auto item : Boxes[sbVideoBitrate].Items()) items.emplace_back(item);
    std::vector<std::string> want = rates;
    want.insert(want.end(), levels.begin(), levels.end());
    EXPECT_EQ(items, want);
    // The middle word is the default selection.
    EXPECT_EQ(Selected(sbVideoBitrate), "Balanced");

    // These start values lie above any crf and below any ceiling, so the first level always
    // passes. Each later level must then lower crf and raise the ceiling strictly.
    int lastQuality = 1000;
    int64_t lastCeiling = 0;
    for (const std::string& level : levels) {
      SCOPED_TRACE(level);
      Select(sbVideoBitrate, level);
      const TOutputOptions built = Build();
      const std::string lines = "\n" + built.ExtraOptions + "\n";
      const size_t at = lines.find("\ncrf=");
      ASSERT_NE(at, std::string::npos) << built.ExtraOptions;
      // Plus 5 skips "\ncrf="; stoi stops at the newline that follows the value.
      const int quality = std::stoi(lines.substr(at + 5));
      // VP9 keeps its ceiling as the largest mean rate, SVT-AV1 as its own
      // maximum rate; the others as a peak rate over a buffer.
      int64_t ceiling = built.MaxRate;
      if (built.VideoCodec == "libvpx-vp9") {
        EXPECT_EQ(built.MaxRate, -1);
        ceiling = built.VideoBitrate;
      } else if (built.VideoCodec == "libsvtav1") {
        EXPECT_EQ(built.MaxRate, -1);
        EXPECT_EQ(built.VideoBitrate, -1);
        const size_t mbr = lines.find("\nsvtav1-params=mbr=");
        ASSERT_NE(mbr, std::string::npos) << built.ExtraOptions;
        // Plus 19 skips "\nsvtav1-params=mbr="; the value is scaled by 1000 to compare with the
        // other ceilings.
        ceiling = std::stoll(lines.substr(mbr + 19)) * 1000;
      } else {
        EXPECT_EQ(built.VideoBitrate, -1);
        // The buffer must be larger than the peak rate.
        EXPECT_GT(built.BufferSize, built.MaxRate);
      }
      EXPECT_LT(quality, lastQuality);
      EXPECT_GT(ceiling, lastCeiling);
      lastQuality = quality;
      lastCeiling = ceiling;
    }
    // A numbered rate means a fixed bit rate, with no ceiling and no crf line.
    Select(sbVideoBitrate, "4000 Kbps");
    const TOutputOptions fixed = Build();
    EXPECT_EQ(fixed.VideoBitrate, 4000000);
    EXPECT_EQ(fixed.MaxRate, -1);
    // The leading newline lets a crf on the first line be found too.
    EXPECT_EQ(("\n" + fixed.ExtraOptions).find("\ncrf="), std::string::npos) << fixed.ExtraOptions;
  }
}

TEST(BuilderNumbers, NonNumericTextsFail) {
  EXPECT_EQ(ConvertNumber("512000"), 512000);
  // Rejected texts: empty, a word, trailing letters, a value beyond 32-bit range, and an inner
  // blank.
  for (auto bad : {"", "Auto", "12a", "99999999999", "1 2"})
    EXPECT_THROW(ConvertNumber(bad), ConvertException) << "'" << bad << "'";
  TProfileSelections s{"MPEG4", "176 x 144", "fast Kbps", "", "aac", "64 Kbps", "Stereo", "8000 Hz"};
  TOutputOptions options;
  // The device builder writes the frame size, then fails on the video bit rate before reaching the
  // audio rate, which stays -1.
  EXPECT_THROW(BuildAacDeviceOptions(s, options), ConvertException);
  EXPECT_EQ(options.FrameSize, "176x144");
  EXPECT_EQ(options.AudioBitrate, -1);
}

TEST(BuilderNumbers, NumberTextIsThePartBeforeTheFirstBlank) {
  // Double blanks still give the leading number; text without any blank, even a bare number, gives
  // an empty string.
  EXPECT_EQ(NumberText("384  Kbps"), "384");
  EXPECT_EQ(NumberText("8000  bps"), "8000");
  EXPECT_EQ(NumberText("44100"), "");
  EXPECT_EQ(NumberText(""), "");
}

TEST(BuilderGeneral, ChannelsFollowTheBoxAndTheEncoderNoVideoAndSyncTheFileType) {
  struct TCase {
    const char* AudioCodec;
    const char* FileType;
    int Channels;
    bool NoVideo;
    int AudioSync;
  } cases[] = {{"amr_nb", "3GP", 1, false, 0},   {"amr_nb", "AVI", 1, false, 1}, {"mpeg4aac", "3GP", 2, false, 0},
               {"mpeg4aac", "3G2", 2, false, 0}, {"mp3", "avi", 2, false, 1},    {"ac3", "RM", 2, false, 1},
               {"vorbis", "OGG", 2, false, 0},   {"mp3", "ASF", 2, true, 0},     {"amr_nb", "amr", 1, true, 0},
               {"wmav2", "Wma", 2, true, 0},     {"ac3", "AC3", 2, true, 0},     {"ac3", "RA", 2, true, 0}};
  // Expected rules: AMR-NB always gives one channel; audio-only file types (ASF, AMR, WMA, AC3,
  // RA, in any letter case) set NoVideo; only AVI and RM set AudioSync to 1.
  for (const auto& c : cases) {
    const TProfileSelections s{"H263",   "Original Video Size", "300 Kbps", "", c.AudioCodec, "7400 bps", "Stereo",
                               "8000 Hz"};
    TOutputOptions options;
    BuildGeneralOptions(s, c.FileType, options);
    EXPECT_EQ(options.AudioChannels, c.Channels) << c.AudioCodec << " " << c.FileType;
    EXPECT_EQ(options.NoVideo, c.NoVideo) << c.FileType;
    EXPECT_EQ(options.AudioSync, c.AudioSync) << c.FileType;
    // "Original Video Size" leaves the frame size empty.
    EXPECT_EQ(options.FrameSize, "") << c.FileType;
  }
}

TEST(BuilderGeneral, AutoSizeKeepsTheInputSize) {
  const TProfileSelections s{"MPEG4", "Auto", "1200 Kbps", "", "mp3", "128 Kbps", "Stereo", "48000 Hz"};
  TOutputOptions options;
  BuildGeneralOptions(s, "AVI", options);
  EXPECT_EQ(options.FrameSize, "");
  // OutputFrameSize joins the numbers without blanks; the original-size text gives empty.
  EXPECT_EQ(OutputFrameSize("480 x 272"), "480x272");
  EXPECT_EQ(OutputFrameSize("Original Video Size"), "");
}

TEST(BuilderNames, VideoMappings) {
  struct TCase {
    const char* Text;
    const char* General;
    const char* Device;
  } cases[] = {{"MPEG4", "mpeg4", "mpeg4"},       {"H264", "libx264", "libx264"},
               {"XVid", "libxvid", "libxvid"},    {"WMV2x", "wmv2", "wmv2x"},
               {"mpeg4_QT", "mpeg4", "mpeg4_qt"}, {"MPEG1VIDEO", "mpeg1video", "mpeg1video"},
               {"RV10", "rv10", "rv10"},          {"", "", ""}};
  for (const auto& c : cases) {
    // The device mapping keeps variant suffixes that the general one drops: "WMV2x" gives wmv2
    // against wmv2x, and "mpeg4_QT" gives mpeg4 against mpeg4_qt.
    EXPECT_EQ(GeneralVideoCodecName(c.Text), c.General) << c.Text;
    EXPECT_EQ(DeviceVideoCodecName(c.Text), c.Device) << c.Text;
  }
}

TEST(BuilderNames, AudioMappingLooksUpOnce) {
  struct TCase {
    const char* Text;
    const char* Encoder;
  } cases[] = {{"aac", "libfaac"},
               {"AC3", "ac3"},
               {"flac", "flac"},
               {"asf", "mp3"},
               {"MP3", "libmp3lame"},
               {"m4a", "mpeg4aac"},
               {"mpeg4aac", "libfaac"},
               {"ra", "ac3"},
               {"wma7x", "wmav2"},
               {"wav", "pcm_s16le"},
               {"mpeg4aac_qt", "libfaac"},
               {"amr_nb", "libamr_nb"},
               {"mp2", "mp2"},
               {"pcm_s16be", "pcm_s16be"},
               {"vorbis", "vorbis"}};
  // One lookup only: "m4a" gives "mpeg4aac", which is not mapped on to "libfaac" as "mpeg4aac"
  // itself is.
  for (const auto& c : cases) EXPECT_EQ(GeneralAudioCodecName(c.Text), c.Encoder) << c.Text;
}

TEST(BuilderFrameSize, ParseFrameSize) {
  struct TCase {
    const char* Text;
    const char* Size;
  } cases[] = {{"320 x 240 (VGA)", "320x240"},
               {"704 x 576 (4CIF)", "704x576"},
               {"320 x 240 ", "320x240"},
               {"1920 x 1072", "1920x1072"},
               {"Auto", "Auto"},
               {"", ""},
               {"Original Video Size", "original"}};
  // Unlike OutputFrameSize, this keeps "Auto" as is and turns the original-size text into
  // "original"; a trailing blank is dropped.
  for (const auto& c : cases) EXPECT_EQ(ParseFrameSize(c.Text), c.Size) << "'" << c.Text << "'";
}

TEST(BuilderFrameRate, EntriesGiveTheRateTheEngineReads) {
  struct TCase {
    const char* Text;
    const char* Rate;
  } cases[] = {{"Auto", ""},
               {"", ""},
               {"14.985 fps", "15000/1001"},
               {"23.975 fps", "24000/1001"},
               {"23.976 fps [NTSC]", "24000/1001"},
               {"29.97 fps", "30000/1001"},
               {"29.97 fps [NTSC]", "30000/1001"},
               {"59.94 fps", "60000/1001"},
               {"25 fps [PAL]", "25"},
               {"25.0 fps", "25.0"},
               {"11 fps", "11"},
               {"50 fps", "50"}};
  // Tags in brackets are dropped. Both 23.975 and 23.976 give 24000/1001, while "25.0 fps" keeps
  // its ".0".
  for (const auto& c : cases) EXPECT_EQ(FrameRateFromText(c.Text), c.Rate) << "'" << c.Text << "'";
}

TEST(TaskOptionsReset, ResetGivesEveryDefault) {
  TOutputOptions options;
  options.VideoCodec = "mpeg4";
  options.Title[0] = 'x';
  options.Genre[31] = 'y';
  options.Timestamp = 3.5;
  options.TargetFallbackNorm = 2;
  // Several defaults are not zero: Timestamp -1.0, TargetFallbackNorm 1, VideoSync -1 and MuxDelay
  // -1.0f. The Title and Genre arrays are cleared to their last byte.
  InitOutputOptions(options);
  EXPECT_TRUE(options == TOutputOptions{});
  EXPECT_EQ(options.Timestamp, -1.0);
  EXPECT_EQ(options.TargetFallbackNorm, 1);
  EXPECT_EQ(options.VideoSync, -1);
  EXPECT_EQ(options.Genre[31], '\0');
  EXPECT_EQ(options.MuxDelay, -1.0f);

  TInputOptions input;
  input.FileName = "a.avi";
  input.StartPosition = 0;
  // The input reset empties the name and sets StartPosition and ProgramId to -1.
  InitInputOptions(input);
  EXPECT_TRUE(input.FileName.empty());
  EXPECT_EQ(input.StartPosition, -1);
  EXPECT_EQ(input.ProgramId, -1);
}

}  // namespace
