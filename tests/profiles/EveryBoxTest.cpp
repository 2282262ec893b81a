// Every entry of every setting box of every offered profile reaches the
// record the conversion is built from: each entry is selected in turn, the
// others left at the profile's defaults, and the record must say what the
// entry says. The expected values are read from the entry texts here, not
// taken from the builders.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "BatchRules.h"
#include "OptionBuilders.h"
#include "OutputFormats.h"
#include "ProfileFixture.h"
#include "ProfileSettings.h"
#include "QualityLevels.h"

namespace {

// The whole numbers of a text, in order: "320 x 240 (VGA)" -> 320, 240.
std::vector<double> Numbers(const std::string& text) {
  std::vector<double> numbers;
  for (size_t i = 0; i < text.size();) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    size_t used = 0;
    numbers.push_back(std::stod(text.substr(i), &used));
    i += used;
  }
  return numbers;
}

double RateValue(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::stod(text);
  return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

// What a user means by a codec entry: the encoder that writes it.
const std::map<std::string, std::string> VideoEncoderOf{{"MPEG4", "mpeg4"},
                                                        {"H264", "libx264"},
                                                        {"XVID", "libxvid"},
                                                        {"XVid", "libxvid"},
                                                        {"H263", "h263"},
                                                        {"WMV2", "wmv2"},
                                                        {"RV10", "rv10"},
                                                        {"RV20", "rv20"},
                                                        {"MPEG1VIDEO", "mpeg1video"},
                                                        {"MPEG2VIDEO", "mpeg2video"},
                                                        {"RAWVIDEO", "rawvideo"},
                                                        {"MSMPEG4", "msmpeg4"},
                                                        {"FLV", "flv"},
                                                        {"HEVC", "libx265"},
                                                        {"VP9", "libvpx-vp9"},
                                                        {"AV1", "libsvtav1"}};
const std::map<std::string, std::string> AudioEncoderOf{
    {"mpeg4aac", "libfaac"},    {"aac", "libfaac"},   {"amr_nb", "libamr_nb"},
    {"mp3", "libmp3lame"},      {"mp2", "mp2"},       {"ac3", "ac3"},
    {"wmav2", "wmav2"},         {"vorbis", "vorbis"}, {"pcm_s16le", "pcm_s16le"},
    {"pcm_s16be", "pcm_s16be"}, {"opus", "libopus"},  {"flac", "flac"},
    {"Copy (keep as is)", "copy"}};

class EveryBox : public ProfileFixture, public ::testing::WithParamInterface<int> {
 protected:
  // Checks the field of Box in a record built with Entry selected there.
  void CheckEntry(TSettingBox box, const std::string& entry, const TOutputOptions& built) {
    const std::vector<double> numbers = Numbers(entry);
    switch (box) {
      case sbVideoCodec:
        ASSERT_TRUE(VideoEncoderOf.count(entry)) << entry;
        EXPECT_EQ(built.VideoCodec, VideoEncoderOf.at(entry));
        break;
      case sbVideoSize:
        if (entry == "Original Video Size" || entry == "Auto" || entry == "Original") {
          EXPECT_EQ(built.FrameSize, "");
        } else {
          ASSERT_GE(numbers.size(), 2u);
          EXPECT_EQ(built.FrameSize, std::to_string(int(numbers[0])) + "x" + std::to_string(int(numbers[1])));
        }
        break;
      case sbVideoBitrate:
        if (IsQualityLevel(entry)) {
          // A quality in words: the encoder's quality mode under a ceiling,
          // a peak rate or (VP9) the largest mean rate.
          EXPECT_NE(("\n" + built.ExtraOptions).find("\ncrf="), std::string::npos) << built.ExtraOptions;
          EXPECT_TRUE(built.MaxRate > 0 || built.VideoBitrate > 0 ||
                      built.ExtraOptions.find("svtav1-params=mbr=") != std::string::npos)
              << built.ExtraOptions;
          break;
        }
        ASSERT_FALSE(numbers.empty());
        EXPECT_EQ(built.VideoBitrate, numbers[0] * 1000);
        break;
      case sbVideoFramerate:
        if (entry == "Auto") {
          EXPECT_EQ(built.FrameRate, "");
        } else {
          ASSERT_FALSE(built.FrameRate.empty());
          EXPECT_NEAR(RateValue(built.FrameRate), numbers[0], 0.01);  // "23.975" is 24000/1001
        }
        break;
      case sbAudioCodec:
        ASSERT_TRUE(AudioEncoderOf.count(entry)) << entry;
        EXPECT_EQ(built.AudioCodec, AudioEncoderOf.at(entry));
        break;
      case sbAudioBitrate:
        ASSERT_FALSE(numbers.empty());
        EXPECT_EQ(built.AudioBitrate, numbers[0] * (entry.find("Kbps") != std::string::npos ? 1000 : 1));
        break;
      case sbAudioChannels:
        // The AMR-NB encoder codes one channel only; "Original" keeps each
        // track's own.
        EXPECT_EQ(built.AudioChannels,
                  entry == "Original" ? -1 : built.AudioCodec == "libamr_nb" || entry == "Mono" ? 1 : 2);
        break;
      case sbSamplingRate:
        if (entry == "Original") {  // the input's rate
          EXPECT_EQ(built.SampleRate, -1);
          break;
        }
        ASSERT_FALSE(numbers.empty());
        EXPECT_EQ(built.SampleRate, numbers[0]);
        break;
      case sbAspectRatio: {
        // The window and the command line add the aspect after the builder.
        TOutputOptions completed = built;
        CompleteOutputOptions(completed, 256, Boxes[sbAspectRatio].SelectedIndex(), false, {"640x360", 0});
        const std::string want = entry == "Original" ? "1.7778" : entry.starts_with("4:3") ? "4:3" : "16:9";
        EXPECT_EQ(completed.AspectRatio, want);
        break;
      }
    }
  }
};

TEST_P(EveryBox, EveryEntryReachesTheRecord) {
  ChoosePosition(GetParam());
  const std::string profile = Boxes.OutputFormat.SelectedText();
  int checked = 0;
  for (int b = 0; b < SettingBoxCount; ++b) {
    const auto box = static_cast<TSettingBox>(b);
    const std::vector<std::string> entries = Boxes[box].Items();
    for (const std::string& entry : entries) {
      SCOPED_TRACE(profile + ": " + std::string(SettingBoxNames[box]) + " = \"" + entry + "\"");
      ChoosePosition(GetParam());  // every other box back at the profile's default
      Select(box, entry);
      const TOutputOptions built = Build();
      CheckEntry(box, entry, built);
      // A device's H.264 lines come with libx264 only; MPEG-4 Part 2 at the
      // input's own size is held within Simple@L6; other lines are the
      // profile's own, after the quality level's when one is chosen.
      if (built.VideoCodec != "libx264") {
        TOutputOptions want;
        if ((built.VideoCodec == "mpeg4" || built.VideoCodec == "libxvid") && built.FrameSize.empty())
          AddOptionLines("max_mb=3600\nmax_mb_rate=108000", want);
        AddOptionLines(FindProfileSettings(FindOutputFormat(profile)->ProfileId)->OutputOptions, want);
        const std::string_view lines = built.ExtraOptions;
        ASSERT_TRUE(lines.ends_with(want.ExtraOptions)) << lines;
        const std::string_view level = lines.substr(0, lines.size() - want.ExtraOptions.size());
        if (IsQualityLevel(Selected(sbVideoBitrate)))
          EXPECT_TRUE(level.starts_with("crf=")) << lines;
        else
          EXPECT_EQ(level, "");
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

std::vector<int> OfferedPositions() {
  std::vector<int> positions;
  for (int i = 0; i < OfferedFormatCount; ++i)
    if (!IsSeparatorText(OfferedOutputFormats[i])) positions.push_back(i);
  return positions;
}

std::string TestName(const ::testing::TestParamInfo<int>& info) {
  std::string name = std::to_string(info.param) + "_";
  for (char c : OfferedOutputFormats[info.param])
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Offered, EveryBox, ::testing::ValuesIn(OfferedPositions()), TestName);

// The devices' H.264 decoders: the profile and highest level each plays.
TEST_F(ProfileFixture, H264ChoiceGivesTheDeviceProfileAndLevel) {
  struct TCase {
    const char* Entry;
    const char* Lines;
  } cases[] = {{"iPod (*.mp4)", "profile=baseline\nlevel=30"},
               {"iPod Touch Wide Screen (*.mp4)", "profile=baseline\nlevel=30"},
               {"iPhone Extra (640 x 480) (*.mp4)", "profile=baseline\nlevel=30"},
               {"Zune Mpeg4 Video (*.mp4)", "profile=baseline\nlevel=30"},
               {"PSP Video (*.mp4)", "profile=main\nlevel=30"},
               {"PS3 Video(1080P) (*.mp4)", "profile=high\nlevel=41"},
               {"AVI - Audio Video Interleave (*.avi)", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Entry);
    Choose(c.Entry);
    if (Selected(sbVideoCodec) != "H264") Select(sbVideoCodec, "H264");
    EXPECT_EQ(Build().ExtraOptions, c.Lines);
  }
  // Apple TV's H.264 rows are not offered in the list.
  ChooseHiddenRow(8);
  EXPECT_EQ(Build().ExtraOptions, "profile=main\nlevel=31");
}

}  // namespace
