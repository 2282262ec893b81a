// Every offered profile with its default selections, built into a record.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ProfileFixture.h"

namespace {

// One expected built record per entry, compared field by field with what Build returns. NoVideo is
// true for the audio-only rows.
struct TExpected {
  std::string Entry;
  std::string FileType;
  std::string VideoCodec;
  std::string FrameSize;
  int VideoBitrate;
  std::string AudioCodec;
  int AudioBitrate;
  int SampleRate;
  int AudioChannels;
  bool NoVideo;
  std::string FrameRate;
  int AudioSync = 0;  // 1: a late audio start is written as silence
  // Newline-separated key=value lines, left empty for profiles that add none.
  std::string ExtraOptions{};
};

// Encoder profile and level lines. The PS3 rows use high41 on its own, the Apple TV H264 row uses
// main31, and the phone and Matroska lines start with high41.
const std::string baseline30 = "profile=baseline\nlevel=30";
const std::string high41 = "profile=high\nlevel=41";
const std::string main31 = "profile=main\nlevel=31";

// The frame rate is written as a fraction; 30000/1001 is about 29.97.
const std::string ntsc = "30000/1001";

const std::string fit1080 = "fit_within=1920x1080";
const std::string level41Rate = "max_mb_rate=245760";
// Expands to "profile=high", "level=41", "preset=veryfast", "movflags=+faststart",
// "fit_within=1920x1080" and "max_mb_rate=245760", one per line.
const std::string phoneLines = high41 + "\npreset=veryfast\nmovflags=+faststart\n" + fit1080 + "\n" + level41Rate;
const std::string hevcLines =
    "profile=main\npreset=ultrafast\nx265-params=log-level=error\nvtag=hvc1\nmovflags=+faststart\n" + fit1080;
const std::string vp9Lines = "deadline=realtime\ncpu-used=8\nrow-mt=1\ntile-columns=2\n" + fit1080;
const std::string av1Lines = "preset=12\n" + fit1080;
// The same lines as phoneLines without the movflags line.
const std::string matroskaLines = high41 + "\npreset=veryfast\n" + fit1080 + "\n" + level41Rate;
// MPEG-4 Part 2 at the input's size: at most what Simple@L6 allows.
const std::string mpeg4L6 = "max_mb=3600\nmax_mb_rate=108000";

// clang-format off
const std::vector<TExpected> OfferedResults{
  {"iPod (*.mp4)",                         "MP4", "mpeg4",      "320x240",   512000,  "libfaac",    64000,  44100, 2,  false, ""},
  {"iPod Extra (640 x 480) (*.mp4)",       "MP4", "mpeg4",      "640x480",   1500000, "libfaac",    64000,  44100, 2,  false, ""},
  {"iPod Video For TV (*.mp4)",            "MP4", "mpeg4",      "640x480",   1500000, "libfaac",    64000,  44100, 2,  false, ""},
  {"iPod Touch (*.mp4)",                   "MP4", "mpeg4",      "480x320",   1200000, "libfaac",    80000,  44100, 2,  false, ""},
  {"iPod Touch Extra (640 x 480) (*.mp4)", "MP4", "mpeg4",      "640x480",   1500000, "libfaac",    80000,  44100, 2,  false, ""},
  {"iPod Touch Wide Screen (*.mp4)",       "MP4", "mpeg4",      "720x406",   1500000, "libfaac",    128000, 44100, 2,  false, ""},
  {"iPhone (*.mp4)",                       "MP4", "mpeg4",      "480x320",   1200000, "libfaac",    80000,  44100, 2,  false, ""},
  {"iPhone Extra (640 x 480) (*.mp4)",     "MP4", "mpeg4",      "640x480",   1500000, "libfaac",    128000, 44100, 2,  false, ""},
  {"iPhone Wide Screen (*.mp4)",           "MP4", "mpeg4",      "720x480",   1500000, "libfaac",    128000, 44100, 2,  false, ""},
  {"Zune Mpeg4 Video (*.mp4)",             "MP4", "mpeg4",      "320x240",   1500000, "libfaac",    128000, 44100, 2,  false, ntsc},
  {"Zune WMV Windows Media Video (*.wmv)", "WMV", "wmv2",       "320x240",   1200000, "wmav2",      128000, 48000, 2,  false, ""},
  {"PSP Video (*.mp4)",                    "MP4", "mpeg4",      "368x208",   768000,  "libfaac",    64000,  24000, 2,  false, ntsc},
  {"PS3 Video(480P) (*.mp4)",              "MP4", "libx264",    "720x480",   1200000, "libfaac",    96000,  44100, 2,  false, ntsc, 0, high41},
  {"PS3 Video(720P) (*.mp4)",              "MP4", "libx264",    "1280x720",  2000000, "libfaac",    96000,  44100, 2,  false, ntsc, 0, high41},
  {"PS3 Video(1080P) (*.mp4)",             "MP4", "libx264",    "1920x1072", 2000000, "libfaac",    96000,  44100, 2,  false, ntsc, 0, high41},
  {"3GP - Mobile Video Format (*.3gp)",    "3GP", "mpeg4",      "176x144",   128000,  "libamr_nb",  7400,   8000,  1,  false, ""},
  {"3G2 - Mobile Video Format (*.3g2)",    "3G2", "mpeg4",      "176x144",   128000,  "libamr_nb",  7400,   8000,  1,  false, ""},
  {"AVI - Audio Video Interleave (*.avi)", "AVI", "mpeg4",      "",          1200000, "pcm_s16le",  128000, 48000, 2,  false, "", 1, mpeg4L6},
  {"AVI - DivX Video (*.avi)",             "AVI", "mpeg4",      "",          1200000, "libmp3lame", 128000, 48000, 2,  false, "", 1, mpeg4L6},
  {"AVI - XviD Video (*.avi)",             "AVI", "libxvid",    "",          1200000, "libmp3lame", 128000, 48000, 2,  false, "", 1, mpeg4L6},
  {"MOV - QuickTime Video (*.mov)",        "MOV", "mpeg4",      "",          1200000, "libfaac",    128000, 44100, 2,  false, "", 0, mpeg4L6},
  {"MP4 - MPEG4 Video (*.mp4)",            "MP4", "mpeg4",      "",          1200000, "libfaac",    128000, 44100, 2,  false, "", 0, mpeg4L6},
  {"MPEG-1 Movie (*.mpg)",                 "MPG", "mpeg1video", "320x240",   1600000, "mp2",        192000, 44100, 2,  false, "25.0"},
  {"MPEG-2 Movie (*.mpg)",                 "MPG", "mpeg2video", "320x240",   2000000, "mp2",        192000, 44100, 2,  false, "25.0"},
  {"RM - Real Video (*.rm)",               "RM",  "rv10",       "320x240",   384000,  "ac3",        128000, 48000, 2,  false, "", 1},
  {"Video CD (*.mpg)",                     "MPG", "mpeg1video", "352x240",   1150000, "mp2",        224000, 44100, 2,  false, ntsc},
  {"WMV - Windows Media Video (*.wmv)",    "WMV", "wmv2",       "320x240",   1200000, "wmav2",      128000, 48000, 2,  false, ""},
  {"M4A - Mpeg4 Audio File (*.m4a)",       "M4A", "",           "",          0,       "libfaac",    128000, 48000, 2,  true,  ""},
  {"MP3 - Mpeg Layer3 Audio (*.mp3)",      "MP3", "",           "",          0,       "libmp3lame", 192000, 48000, 2,  true,  ""},
  {"WAV - Waveform Audio (*.wav)",         "WAV", "",           "",          0,       "pcm_s16le",  128000, 44100, 2,  true,  ""},
  {"WMA - Windows Media Audio (*.wma)",    "WMA", "",           "",          0,       "wmav2",      128000, 48000, 2,  true,  ""},
  {"Apple TV (*.mp4)",                     "MP4", "mpeg4",      "640x480",   1500000, "libfaac",    128000, 44100, 2,  false, ""},
  {"Archos AV500/GMini402 (*.avi)",        "AVI", "mpeg4",      "480x272",   1200000, "libmp3lame", 128000, 48000, 2,  false, "", 1},
  {"Archos AV700 (*.avi)",                 "AVI", "mpeg4",      "720x480",   2000000, "libmp3lame", 128000, 48000, 2,  false, "", 1},
  {"BlackBerry AVI Video (*.avi)",         "AVI", "h263",       "176x144",   300000,  "libmp3lame", 80000,  44100, 2,  false, "24", 1},
  {"BlackBerry 3GP Video (*.3gp)",         "3GP", "mpeg4",      "176x144",   120000,  "libamr_nb",  4750,   8000,  1,  false, "15"},
  {"Creative Zen Vision (*.avi)",          "AVI", "mpeg4",      "640x480",   1200000, "libmp3lame", 128000, 48000, 2,  false, "", 1},
  {"iRiver PMP100 (*.avi)",                "AVI", "mpeg4",      "640x480",   1200000, "libmp3lame", 128000, 48000, 2,  false, "", 1},
  {"Phone and Tablet - H264 High (*.mp4)", "MP4", "libx264",    "",          4000000, "libfaac",    160000, 48000, 2,  false, "", 0, phoneLines},
  {"HEVC - H265 Video (*.mp4)",            "MP4", "libx265",    "",          2500000, "libfaac",    160000, 48000, 2,  false, "", 0, hevcLines},
  {"WebM - VP9 Video (*.webm)",            "WEBM", "libvpx-vp9", "",         2500000, "libopus",    128000, 48000, 2,  false, "", 0, vp9Lines},
  {"AV1 - AV1 Video (*.mkv)",              "MKV", "libsvtav1",  "",          2500000, "libopus",    128000, 48000, 2,  false, "", 0, av1Lines},
  {"MKV - Matroska Video (*.mkv)",         "MKV", "libx264",    "",          4000000, "libfaac",    160000, 48000, 2,  false, "", 0, matroskaLines},
  {"FLAC - Free Lossless Audio (*.flac)",  "FLAC", "",          "",          -1,      "flac",       -1,     -1,    2,  true,  ""},
  {"Opus - Opus Audio (*.opus)",           "OPUS", "",          "",          -1,      "libopus",    128000, 48000, 2,  true,  ""},
};

// Complete profiles the offered list does not show, reached by display name.
const std::vector<TExpected> HiddenResults{
  {"DVD - VOB (*.vob)",                      "VOB", "mpeg2video", "724x480", 6000000, "ac3",        224000, 48000, 2, false, ntsc},
  {"AAC - Advance Audio Coding (*.aac)",     "AAC", "",           "",        0,       "libfaac",    128000, 48000, 2, true,  ""},
  {"ASF - Advance Streaming Format (*.asf)", "ASF", "msmpeg4",    "",        1200000, "libmp3lame", 128000, 48000, 2, true,  ""},
  {"OGG - Ogg Vorbis Audio (*.ogg)",         "OGG", "",           "",        0,       "vorbis",     160000, 48000, 2, false, ""},
  {"BlackBerry AMR Audio",                   "AMR", "",           "",        0,       "libamr_nb",  5900,   8000,  1, true,  ""},
  {"Super Video CD (*.mpg)",                 "MPG", "mpeg2video", "480x480", 2040000, "mp2",        224000, 44100, 2, false, ntsc},
  {"Apple TV H264 (1280 x 720) (*.mp4)",     "MP4", "libx264",    "1280x720", 2500000, "libfaac",   64000,  48000, 2,  false, "24000/1001", 0, main31},
};
// clang-format on

void PrintTo(const TExpected& expected, std::ostream* out) { *out << expected.Entry; }

// Each parameter gets its own fixture, so every entry starts from the start-up state, with the
// iPod entry applied.
class ProfileResults : public ProfileFixture, public ::testing::WithParamInterface<TExpected> {};

// An entry found in the offered list is chosen by position. Any other entry is appended by the
// profile id that its display name looks up.
TEST_P(ProfileResults, DefaultSelectionsGiveTheRecord) {
  const TExpected& want = GetParam();
  if (const int position = FindOfferedPosition(want.Entry); position >= 0)
    ChoosePosition(position);
  else
    ChooseHiddenRow(FindOutputFormat(want.Entry)->ProfileId);
  // ASSERT stops here, so a wrong row does not go on to report every field as a mismatch.
  ASSERT_EQ(Profiles.OutputFileType(), want.FileType);

  const TOutputOptions built = Build();
  EXPECT_EQ(built.VideoCodec, want.VideoCodec);
  EXPECT_EQ(built.FrameSize, want.FrameSize);
  EXPECT_EQ(built.VideoBitrate, want.VideoBitrate);
  EXPECT_EQ(built.AudioCodec, want.AudioCodec);
  EXPECT_EQ(built.AudioBitrate, want.AudioBitrate);
  EXPECT_EQ(built.SampleRate, want.SampleRate);
  EXPECT_EQ(built.AudioChannels, want.AudioChannels);
  EXPECT_EQ(built.NoVideo, want.NoVideo);
  EXPECT_EQ(built.FrameRate, want.FrameRate);
  EXPECT_EQ(built.AudioSync, want.AudioSync);
  EXPECT_EQ(built.ExtraOptions, want.ExtraOptions);

  // Nothing else is written: with the built fields put back to their
  // defaults the record equals a freshly reset one.
  TOutputOptions rest = built;
  // Build starts from InitOutputOptions, so this default record is the baseline that any unwritten
  // field must still match.
  const TOutputOptions reset;
  // Each field checked above is overwritten with its default. Any difference left must come from a
  // field that the builder was not expected to write.
  rest.VideoCodec = reset.VideoCodec;
  rest.FrameSize = reset.FrameSize;
  rest.VideoBitrate = reset.VideoBitrate;
  rest.AudioCodec = reset.AudioCodec;
  rest.AudioBitrate = reset.AudioBitrate;
  rest.SampleRate = reset.SampleRate;
  rest.AudioChannels = reset.AudioChannels;
  rest.NoVideo = reset.NoVideo;
  rest.FrameRate = reset.FrameRate;
  rest.AudioSync = reset.AudioSync;
  rest.ExtraOptions = reset.ExtraOptions;
  EXPECT_TRUE(rest == reset) << "a builder wrote a field outside its set";
}

// Parameter names may hold only letters, digits and underscores, so the rest is dropped: "iPod
// (*.mp4)" becomes "iPodmp4".
std::string TestName(const ::testing::TestParamInfo<TExpected>& info) {
  std::string name;
  for (char c : info.param.Entry)
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name;
}

// Offered and hidden rows get separate prefixes, so their names cannot clash across the two
// tables.
INSTANTIATE_TEST_SUITE_P(Offered, ProfileResults, ::testing::ValuesIn(OfferedResults), TestName);
INSTANTIATE_TEST_SUITE_P(Hidden, ProfileResults, ::testing::ValuesIn(HiddenResults), TestName);

// The multiset counts duplicates. Each non-separator offered entry must appear exactly once in the
// table.
TEST(ProfileResultsTable, CoversEveryOfferedEntryOnce) {
  std::multiset<std::string> entries;
  for (const auto& row : OfferedResults) entries.insert(row.Entry);
  for (auto entry : OfferedOutputFormats)
    if (!IsSeparatorText(entry)) {
      EXPECT_EQ(entries.count(std::string(entry)), 1u) << entry;
    }
  // The per-entry check only sees offered entries, so the total of 45 also rules out extra table
  // rows for entries not offered.
  EXPECT_EQ(entries.size(), 45u);
}

}  // namespace
