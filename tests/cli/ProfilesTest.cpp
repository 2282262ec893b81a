// Every offered profile at its default selections converts a real clip
// through the command line into a file that opens again with the libraries
// with the container its file type implies, the codecs, sizes and rates its
// record asks for, the clip's length, and clean decoding; single-threaded
// and threaded codecs give the same pictures and samples.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "CliRunner.h"
#include "Fixtures.h"
#include "ProfileChoice.h"

namespace {

constexpr double kClipSeconds = 2.0;

// The demuxer that reads each file type back.
const std::map<std::string, std::string> kDemuxerOfType = {
    {"MP4", "mov,mp4,m4a,3gp,3g2,mj2"}, {"M4A", "mov,mp4,m4a,3gp,3g2,mj2"}, {"MOV", "mov,mp4,m4a,3gp,3g2,mj2"},
    {"3GP", "mov,mp4,m4a,3gp,3g2,mj2"}, {"3G2", "mov,mp4,m4a,3gp,3g2,mj2"}, {"AVI", "avi"},
    {"MPG", "mpeg"},  {"WMV", "asf"}, {"WMA", "asf"}, {"RM", "rm"}, {"MP3", "mp3"}, {"WAV", "wav"}};

// The codec a file holds when the record names an encoder; the names this
// library generation lacks are written by their stand-ins.
std::string CodecOfEncoder(const std::string& encoder) {
  static const std::map<std::string, std::string> codecs = {
      {"mpeg4", "mpeg4"},     {"libxvid", "mpeg4"},   {"libx264", "h264"},         {"h263", "h263"},
      {"mpeg1video", "mpeg1video"}, {"mpeg2video", "mpeg2video"}, {"wmv2", "wmv2"}, {"msmpeg4", "msmpeg4v3"},
      {"flv", "flv1"},        {"rv10", "rv10"},       {"rawvideo", "rawvideo"},    {"libfaac", "aac"},
      {"mpeg4aac", "aac"},    {"mpeg4aac_qt", "aac"}, {"libmp3lame", "mp3"},       {"mp2", "mp2"},
      {"ac3", "ac3"},         {"wmav2", "wmav2"},     {"pcm_s16le", "pcm_s16le"}, {"pcm_s16be", "pcm_s16be"},
      {"vorbis", "vorbis"}};
  if (encoder == "libamr_nb")
    return avcodec_find_encoder_by_name("libopencore_amrnb") ? "amr_nb" : "aac";
  const auto found = codecs.find(encoder);
  return found == codecs.end() ? "(an encoder this test does not know: " + encoder + ")" : found->second;
}

// "15000/1001", "25.0", "24" as a number.
double RateValue(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::stod(text);
  return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

class TClips {
 public:
  static TClips& Get() {
    static TClips clips;
    return clips;
  }
  std::string AudioVideo, AudioOnly;
  fixtures::TTempFolder Folder;

 private:
  TClips() {
    fixtures::TClipSpec clip;  // 320x240 25 fps MPEG-4 with 44.1 kHz stereo MP2
    clip.FileName = "clip.avi";
    clip.DurationSeconds = kClipSeconds;
    AudioVideo = fixtures::MakeClip(Folder.Path(), clip);
    fixtures::TClipSpec song;
    song.FileName = "song.mp3";
    song.VideoCodec.clear();
    song.AudioCodec = "libmp3lame";
    song.DurationSeconds = kClipSeconds;
    AudioOnly = fixtures::MakeClip(Folder.Path(), song);
  }
};

class ProfileTest : public testing::TestWithParam<TOfferedProfile> {
 protected:
  std::string Position() const { return std::to_string(GetParam().Position); }

  // The record the window would build, as the command line plans it.
  nlohmann::json Plan(const std::string& input) {
    const TCliRun run = RunCli({"--profile", Position(), "-o", out.Path(), "--dry-run", "--json", input});
    EXPECT_EQ(run.Status, 0) << run.Err;
    for (const auto& event : run.Events())
      if (event.value("event", "") == "plan") return event["options"];
    ADD_FAILURE() << "no plan: " << run.Out << run.Err;
    return {};
  }

  // Converts Input into a folder of its own; returns the output's report.
  fixtures::TMediaReport Convert(const std::string& input, const std::string& codecThreads,
                                 const std::string& folderName) {
    const std::string folder = out.File(folderName);
    std::filesystem::create_directories(folder);
    const TCliRun run = RunCli({"--profile", Position(), "-o", folder, "--codec-threads", codecThreads, "--json", input});
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    const auto done = run.Done();
    if (done.size() != 1) {
      ADD_FAILURE() << "expected one done event: " << run.Out << run.Err;
      return {};
    }
    EXPECT_EQ(done[0].value("result", ""), "Done") << done[0].dump();
    const std::string output = done[0].value("output", "");
    EXPECT_EQ(std::filesystem::path(output).parent_path(), std::filesystem::path(folder));
    return fixtures::InspectMedia(output);
  }

  void CheckOutput(const nlohmann::json& record, const fixtures::TMediaReport& report, bool inputHasVideo) {
    ASSERT_TRUE(report.Opened) << report.Error;
    EXPECT_EQ(report.ReadError, "");
    const std::string type(GetParam().FileType);
    ASSERT_TRUE(kDemuxerOfType.count(type)) << type;
    EXPECT_EQ(report.Format, kDemuxerOfType.at(type));
    EXPECT_NEAR(report.DurationSeconds, kClipSeconds, 0.5);

    const fixtures::TStreamReport* video = report.Video();
    if (record["NoVideo"].get<bool>() || !inputHasVideo) {
      EXPECT_EQ(video, nullptr);
    } else if (video == nullptr) {
      ADD_FAILURE() << "no video stream";
    } else {
      EXPECT_EQ(video->Codec, CodecOfEncoder(record["VideoCodec"]));
      const std::string size = record["FrameSize"];
      const std::string written = std::to_string(video->Width) + "x" + std::to_string(video->Height);
      EXPECT_EQ(written, size.empty() ? "320x240" : size);
      const std::string rate = record["FrameRate"];
      EXPECT_NEAR(video->FrameRate, rate.empty() ? 25.0 : RateValue(rate), 0.02 * video->FrameRate);
      EXPECT_GT(video->DecodedFrames, 0);
      EXPECT_EQ(video->DecodeErrors, 0);
      EXPECT_EQ(video->CorruptFrames, 0);
      EXPECT_NEAR(video->DurationSeconds, kClipSeconds, 0.5);
    }

    const fixtures::TStreamReport* audio = report.Audio();
    ASSERT_NE(audio, nullptr) << "no audio stream";
    EXPECT_EQ(audio->Codec, CodecOfEncoder(record["AudioCodec"]));
    const int rate = record["SampleRate"];
    const int channels = record["AudioChannels"];
    EXPECT_EQ(audio->SampleRate, rate > 0 ? rate : 44100);
    EXPECT_EQ(audio->Channels, channels > 0 ? channels : 2);
    EXPECT_GT(audio->DecodedSamples, 0);
    EXPECT_EQ(audio->DecodeErrors, 0);
    EXPECT_NEAR(static_cast<double>(audio->DecodedSamples) / audio->SampleRate, kClipSeconds, 0.5);
    // The tone arrives: neither silence nor noise at full scale.
    EXPECT_GT(audio->AudioPeak, 0.1);
    EXPECT_LT(audio->AudioPeak, 0.5);
  }

  // Threaded codecs must not change what is written.
  void ExpectSameContent(const fixtures::TMediaReport& single, const fixtures::TMediaReport& threaded) {
    // A program stream carries time stamps on some packets only, and which
    // ones depends on the packet sizes (slice-threaded encoders write other
    // bits): its stream duration is an estimate good to a few frames.
    const double tolerance = GetParam().FileType == "MPG" ? 0.15 : 0.001;
    ASSERT_EQ(single.Streams.size(), threaded.Streams.size());
    for (size_t i = 0; i < single.Streams.size(); ++i) {
      SCOPED_TRACE("stream " + std::to_string(i));
      EXPECT_EQ(single.Streams[i].Codec, threaded.Streams[i].Codec);
      EXPECT_EQ(single.Streams[i].DecodedFrames, threaded.Streams[i].DecodedFrames);
      EXPECT_EQ(single.Streams[i].DecodedSamples, threaded.Streams[i].DecodedSamples);
      EXPECT_NEAR(single.Streams[i].DurationSeconds, threaded.Streams[i].DurationSeconds, tolerance);
    }
  }

  fixtures::TTempFolder out;
};

TEST_P(ProfileTest, ConvertsAClipIntoAPlayableFileAsTheRecordAsks) {
  TClips& clips = TClips::Get();
  const nlohmann::json record = Plan(clips.AudioVideo);
  ASSERT_TRUE(record.is_object());
  const fixtures::TMediaReport single = Convert(clips.AudioVideo, "1", "single");
  {
    SCOPED_TRACE("one codec thread");
    CheckOutput(record, single, true);
  }
  const fixtures::TMediaReport threaded = Convert(clips.AudioVideo, "0", "threaded");
  {
    SCOPED_TRACE("one codec thread per processor");
    CheckOutput(record, threaded, true);
  }
  ExpectSameContent(single, threaded);

  // The audio profiles are made for files without pictures too.
  if (record["NoVideo"].get<bool>()) {
    SCOPED_TRACE("audio-only input");
    CheckOutput(record, Convert(clips.AudioOnly, "0", "song"), false);
  }
}

}  // namespace

void PrintTo(const TOfferedProfile& profile, std::ostream* out) { *out << profile.Position << " " << profile.Name; }

namespace {

std::string TestName(const testing::TestParamInfo<TOfferedProfile>& info) {
  std::string name = std::to_string(info.param.Position) + "_";
  for (const char c : info.param.Name)
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Offered, ProfileTest, testing::ValuesIn(OfferedProfiles()), TestName);

TEST(OfferedProfiles, AreTheThirtyEightEntriesOfTheWindow) {
  const auto offered = OfferedProfiles();
  EXPECT_EQ(offered.size(), 38u);
  for (const auto& profile : offered) EXPECT_TRUE(kDemuxerOfType.count(std::string(profile.FileType))) << profile.Name;
}

}  // namespace
