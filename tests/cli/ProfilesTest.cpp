// Every offered profile at its default selections converts a real clip
// through the command line into a file that opens again with the libraries
// with the container its file type implies, the codecs, sizes and rates its
// record asks for, the clip's length, and clean decoding; single-threaded
// and threaded codecs give the same pictures and samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#include <fstream>

#include "CliRunner.h"
#include "Fixtures.h"
#include "OfferedProfileNames.h"
#include "ProfileChoice.h"
#include "StreamChecks.h"

namespace {

constexpr double kClipSeconds = 2.0;

// The demuxer that reads each file type back.
const std::map<std::string, std::string> kDemuxerOfType = {{"MP4", "mov,mp4,m4a,3gp,3g2,mj2"},
                                                           {"M4A", "mov,mp4,m4a,3gp,3g2,mj2"},
                                                           {"MOV", "mov,mp4,m4a,3gp,3g2,mj2"},
                                                           {"3GP", "mov,mp4,m4a,3gp,3g2,mj2"},
                                                           {"3G2", "mov,mp4,m4a,3gp,3g2,mj2"},
                                                           {"AVI", "avi"},
                                                           {"MPG", "mpeg"},
                                                           {"WMV", "asf"},
                                                           {"WMA", "asf"},
                                                           {"RM", "rm"},
                                                           {"MP3", "mp3"},
                                                           {"WAV", "wav"},
                                                           {"WEBM", "matroska,webm"},
                                                           {"MKV", "matroska,webm"},
                                                           {"FLAC", "flac"},
                                                           {"OPUS", "ogg"}};

// The codec a file holds when the record names an encoder; the names this
// library generation lacks are written by their stand-ins.
std::string CodecOfEncoder(const std::string& encoder) {
  static const std::map<std::string, std::string> codecs = {{"mpeg4", "mpeg4"},
                                                            {"libxvid", "mpeg4"},
                                                            {"libx264", "h264"},
                                                            {"h263", "h263"},
                                                            {"mpeg1video", "mpeg1video"},
                                                            {"mpeg2video", "mpeg2video"},
                                                            {"wmv2", "wmv2"},
                                                            {"msmpeg4", "msmpeg4v3"},
                                                            {"flv", "flv1"},
                                                            {"rv10", "rv10"},
                                                            {"rawvideo", "rawvideo"},
                                                            {"libfaac", "aac"},
                                                            {"mpeg4aac", "aac"},
                                                            {"mpeg4aac_qt", "aac"},
                                                            {"libmp3lame", "mp3"},
                                                            {"mp2", "mp2"},
                                                            {"ac3", "ac3"},
                                                            {"wmav2", "wmav2"},
                                                            {"pcm_s16le", "pcm_s16le"},
                                                            {"pcm_s16be", "pcm_s16be"},
                                                            {"vorbis", "vorbis"},
                                                            {"libx265", "hevc"},
                                                            {"libvpx-vp9", "vp9"},
                                                            {"libsvtav1", "av1"},
                                                            {"libopus", "opus"},
                                                            {"flac", "flac"}};
  if (encoder == "libamr_nb") return avcodec_find_encoder_by_name("libopencore_amrnb") ? "amr_nb" : "aac";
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
    const TCliRun run =
        RunCli({"--profile", Position(), "-o", folder, "--codec-threads", codecThreads, "--json", input});
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    const auto done = run.Done();
    if (done.size() != 1) {
      ADD_FAILURE() << "expected one done event: " << run.Out << run.Err;
      return {};
    }
    EXPECT_EQ(done[0].value("result", ""), "Done") << done[0].dump();
    // A whole input converts without a word of warning (no output taken for
    // shorter than its input, no rate missed), but for the one that says a
    // "Stereo" box gave mono sound (AMR-NB holds one channel).
    TProfileChoice choice;
    choice.SelectProfile(Position());
    nlohmann::json warnings = nlohmann::json::array();
    if (choice.BuildOutputOptions().AudioCodec == "libamr_nb" && choice.Box(sbAudioChannels).SelectedText() == "Stereo")
      warnings.push_back("The sound is mono, not Stereo as chosen: AMR-NB holds one channel only");
    EXPECT_EQ(done[0]["warnings"], warnings) << done[0].dump();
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


std::string TestName(const testing::TestParamInfo<TOfferedProfile>& info) {
  std::string name = std::to_string(info.param.Position) + "_";
  for (const char c : info.param.Name)
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Offered, ProfileTest, testing::ValuesIn(OfferedProfiles()), TestName);

TEST(OfferedProfiles, AreTheFortyFiveEntriesOfTheWindow) {
  const auto offered = OfferedProfiles();
  EXPECT_EQ(offered.size(), 45u);
  for (const auto& profile : offered) EXPECT_TRUE(kDemuxerOfType.count(std::string(profile.FileType))) << profile.Name;
}

}  // namespace

// ---- Device-legal streams and kept start offsets ----------------------------
// Inputs shaped like those other tools make (late audio, 5.1, 10-bit and
// 4:2:2 H.264, odd sizes) through the profiles, each result opened again.

namespace {

struct TConversion {
  std::string Result;  // "Done", "Fail"...
  std::string Output;
  std::string Message;  // the done event's message
  nlohmann::json Warnings;
};

// A picture the profile takes down to its limit ends with one warning that
// names the size used; one left at its size with none.
void ExpectSizeWarning(const TConversion& converted, int width, int height, int usedWidth, int usedHeight) {
  if (width == usedWidth && height == usedHeight) {
    EXPECT_EQ(converted.Warnings, nlohmann::json::array()) << converted.Message;
    return;
  }
  const std::string sizes = std::to_string(width) + "x" + std::to_string(height) + " taken to " +
                            std::to_string(usedWidth) + "x" + std::to_string(usedHeight);
  ASSERT_EQ(converted.Warnings.size(), 1u) << converted.Warnings.dump();
  EXPECT_NE(converted.Warnings[0].get<std::string>().find(sizes), std::string::npos) << converted.Warnings.dump();
}

// Converts input with the profile at Position and the given --set choices
// into a folder of its own.
TConversion ConvertWith(const fixtures::TTempFolder& out, int position, const std::vector<std::string>& sets,
                        const std::string& input, const std::string& folderName) {
  const std::string folder = out.File(folderName);
  std::filesystem::create_directories(folder);
  std::vector<std::string> args{"--profile", std::to_string(position), "-o", folder, "--json"};
  for (const auto& set : sets) {
    args.push_back("--set");
    args.push_back(set);
  }
  args.push_back(input);
  const TCliRun run = RunCli(args);
  const auto done = run.Done();
  if (done.size() != 1) {
    ADD_FAILURE() << "expected one done event: " << run.Out << run.Err;
    return {};
  }
  return {done[0].value("result", ""), done[0].value("output", ""), done[0].dump(), done[0]["warnings"]};
}

int Offered(std::string_view name) {
  const int position = FindOfferedPosition(name);
  EXPECT_GE(position, 0) << name;
  return position;
}

class DeviceStreams : public testing::Test {
 protected:
  static void SetUpTestSuite() { Inputs = new TInputs(); }
  static void TearDownTestSuite() {
    delete Inputs;
    Inputs = nullptr;
  }
  struct TInputs {
    fixtures::TTempFolder Folder;
    std::string Make(fixtures::TClipSpec spec) {
      spec.DurationSeconds = 2.0;
      return fixtures::MakeClip(Folder.Path(), spec);
    }
  };
  static TInputs* Inputs;
  fixtures::TTempFolder out;
};
DeviceStreams::TInputs* DeviceStreams::Inputs = nullptr;

// Audio that starts 1 s after the picture, in containers that carry the
// delay: the sound still starts 1 s after the first picture in the AVI and
// RM outputs (written as silence there), as it does in MP4 and MOV.
TEST_F(DeviceStreams, LateAudioStartsWhereItDidInTheInput) {
  fixtures::TClipSpec mkv;
  mkv.FileName = "late.mkv";
  mkv.AudioCodec = "aac";
  mkv.AudioStartSeconds = 1.0;
  fixtures::TClipSpec ts = mkv;
  ts.FileName = "late.ts";
  ts.VideoCodec = "mpeg2video";
  ts.AudioCodec = "mp2";
  const std::string inputs[] = {Inputs->Make(mkv), Inputs->Make(ts)};
  const char* profiles[] = {
      "AVI - Audio Video Interleave (*.avi)", "AVI - DivX Video (*.avi)",  "RM - Real Video (*.rm)",
      "Archos AV500/GMini402 (*.avi)",        "MP4 - MPEG4 Video (*.mp4)", "MOV - QuickTime Video (*.mov)"};
  int n = 0;
  for (const std::string& input : inputs) {
    ASSERT_NEAR(fixtures::ToneStartAfterPicture(input), 1.0, 0.05) << input;
    for (const char* profile : profiles) {
      SCOPED_TRACE(std::string(profile) + " from " + input);
      const TConversion converted = ConvertWith(out, Offered(profile), {}, input, "late" + std::to_string(n++));
      ASSERT_EQ(converted.Result, "Done") << converted.Message;
      EXPECT_EQ(converted.Warnings, nlohmann::json::array()) << converted.Message;
      // Encoder priming (MP3, AAC) may add a few hundredths.
      EXPECT_NEAR(fixtures::ToneStartAfterPicture(converted.Output), 1.0, 0.08);
    }
  }
}

// A 5.1 input gives the channels the box says in every AAC device profile.
TEST_F(DeviceStreams, SurroundInputGivesTheChosenChannels) {
  fixtures::TClipSpec surround;
  surround.FileName = "surround.mp4";
  surround.AudioCodec = "aac";
  surround.Channels = 6;
  const std::string input = Inputs->Make(surround);
  const char* profiles[] = {"iPod (*.mp4)", "iPod Touch (*.mp4)", "iPod Touch Wide Screen (*.mp4)", "Apple TV (*.mp4)",
                            "iPhone (*.mp4)"};
  int n = 0;
  for (const char* profile : profiles) {
    for (const auto& [choice, channels] : {std::pair{"Stereo", 2}, std::pair{"Mono", 1}}) {
      SCOPED_TRACE(std::string(profile) + " " + choice);
      const TConversion converted = ConvertWith(out, Offered(profile), {std::string("ComboAudioChannels=") + choice},
                                                input, "surround" + std::to_string(n++));
      ASSERT_EQ(converted.Result, "Done") << converted.Message;
      EXPECT_EQ(converted.Warnings, nlohmann::json::array()) << converted.Message;
      const fixtures::TMediaReport report = fixtures::InspectMedia(converted.Output);
      ASSERT_NE(report.Audio(), nullptr);
      EXPECT_EQ(report.Audio()->Channels, channels);
      EXPECT_EQ(report.Audio()->DecodeErrors, 0);
      EXPECT_GT(report.Audio()->AudioPeak, 0.1);
    }
  }
}

// H.264 the devices play, whatever the input's depth and chroma: 8-bit
// 4:2:0 at the device's profile and at most its level.
TEST_F(DeviceStreams, H264OutputsHaveTheDeviceProfileAndLevel) {
  fixtures::TClipSpec deep;
  deep.FileName = "deep.mp4";
  deep.VideoCodec = "libx264";
  deep.PixelFormat = "yuv420p10le";
  deep.AudioCodec = "aac";
  fixtures::TClipSpec wide = deep;
  wide.FileName = "wide.mkv";
  wide.PixelFormat = "yuv422p";
  fixtures::TClipSpec full = deep;
  full.FileName = "full.mkv";
  full.PixelFormat = "yuv444p";
  const std::string inputs[] = {Inputs->Make(deep), Inputs->Make(wide), Inputs->Make(full)};
  ASSERT_EQ(fixtures::ReadVideoSignal(inputs[0]).Profile, FF_PROFILE_H264_HIGH_10);
  ASSERT_EQ(fixtures::ReadVideoSignal(inputs[1]).Profile, FF_PROFILE_H264_HIGH_422);

  struct TCase {
    const char* Profile;
    bool ChooseH264;
    int H264Profile;  // the base profile number, constraint flags aside
    int MaxLevel;
  } cases[] = {{"iPod (*.mp4)", true, FF_PROFILE_H264_BASELINE, 30},
               {"iPod Touch Extra (640 x 480) (*.mp4)", true, FF_PROFILE_H264_BASELINE, 30},
               {"iPhone Wide Screen (*.mp4)", true, FF_PROFILE_H264_BASELINE, 30},
               {"Zune Mpeg4 Video (*.mp4)", true, FF_PROFILE_H264_BASELINE, 30},
               {"PSP Video (*.mp4)", true, FF_PROFILE_H264_MAIN, 30},
               {"PS3 Video(480P) (*.mp4)", false, FF_PROFILE_H264_HIGH, 41},
               {"PS3 Video(720P) (*.mp4)", false, FF_PROFILE_H264_HIGH, 41}};
  int n = 0;
  for (const TCase& c : cases) {
    for (const std::string& input : inputs) {
      SCOPED_TRACE(std::string(c.Profile) + " from " + input);
      std::vector<std::string> sets;
      if (c.ChooseH264) sets.push_back("ComboVideoCodec=H264");
      const TConversion converted = ConvertWith(out, Offered(c.Profile), sets, input, "h264_" + std::to_string(n++));
      ASSERT_EQ(converted.Result, "Done") << converted.Message;
      EXPECT_EQ(converted.Warnings, nlohmann::json::array()) << converted.Message;
      const fixtures::TVideoSignal signal = fixtures::ReadVideoSignal(converted.Output);
      EXPECT_EQ(signal.Codec, "h264");
      EXPECT_EQ(signal.Profile & ~FF_PROFILE_H264_CONSTRAINED, c.H264Profile);
      EXPECT_GT(signal.Level, 0);
      EXPECT_LE(signal.Level, c.MaxLevel);
      EXPECT_EQ(signal.PixelFormat, "yuv420p");
      // Baseline has no B-frames; the decoder must not hold pictures back.
      if (c.H264Profile == FF_PROFILE_H264_BASELINE) {
        EXPECT_FALSE(signal.BFrames);
      }
      const fixtures::TMediaReport report = fixtures::InspectMedia(converted.Output);
      ASSERT_NE(report.Video(), nullptr);
      EXPECT_EQ(report.Video()->DecodeErrors, 0);
      EXPECT_NEAR(report.Video()->DecodedFrames, 2.0 * report.Video()->FrameRate, 2.0);
    }
  }
}

// MPEG-4 outputs signal the level that covers their size, rate and bit rate
// (Simple profile: 1 QCIF 64 kbit/s, 2 CIF 128 kbit/s, 3 CIF 384 kbit/s,
// 4a VGA 4 Mbit/s, 5 720x576 8 Mbit/s), from the native encoder and Xvid.
TEST_F(DeviceStreams, Mpeg4OutputsSignalTheLevelOfTheirPicture) {
  fixtures::TClipSpec clip;  // 320x240 at 25 fps
  clip.FileName = "clip.mp4";
  clip.AudioCodec = "aac";
  fixtures::TClipSpec odd = clip;
  odd.FileName = "odd.mkv";
  odd.Width = 853;
  odd.Height = 479;
  const std::string input = Inputs->Make(clip), oddInput = Inputs->Make(odd);
  struct TCase {
    const char* Profile;
    std::vector<std::string> Sets;
    const std::string& Input;
    int Width, Height;
    int Level;
  } cases[] = {
      {"MP4 - MPEG4 Video (*.mp4)", {"ComboVideoSize=640 x 480", "ComboVideoBitrate=2000 Kbps"}, input, 640, 480, 4},
      {"AVI - DivX Video (*.avi)",
       {"ComboVideoSize=176 x 144 (QCIF)", "ComboVideoBitrate=384 Kbps"},
       input,
       176,
       144,
       3},
      {"3GP - Mobile Video Format (*.3gp)", {"ComboVideoBitrate=128 Kbps"}, input, 176, 144, 2},
      {"Archos AV700 (*.avi)", {}, input, 720, 480, 5},
      {"AVI - XviD Video (*.avi)", {"ComboVideoSize=640 x 480", "ComboVideoBitrate=2500 Kbps"}, input, 640, 480, 4},
      {"AVI - XviD Video (*.avi)", {}, oddInput, 852, 478, 5},
      {"AVI - DivX Video (*.avi)", {}, oddInput, 852, 478, 5},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Profile) + " " + std::to_string(c.Level));
    const TConversion converted = ConvertWith(out, Offered(c.Profile), c.Sets, c.Input, "mpeg4_" + std::to_string(n++));
    ASSERT_EQ(converted.Result, "Done") << converted.Message;
    EXPECT_EQ(converted.Warnings, nlohmann::json::array()) << converted.Message;
    const fixtures::TVideoSignal signal = fixtures::ReadVideoSignal(converted.Output);
    EXPECT_EQ(signal.Codec, "mpeg4");
    EXPECT_EQ(signal.Profile, FF_PROFILE_MPEG4_SIMPLE);
    EXPECT_EQ(signal.Level, c.Level);
    EXPECT_EQ(signal.Width, c.Width);
    EXPECT_EQ(signal.Height, c.Height);
    const fixtures::TMediaReport report = fixtures::InspectMedia(converted.Output);
    ASSERT_NE(report.Video(), nullptr);
    EXPECT_EQ(report.Video()->DecodeErrors, 0);
    // The Matroska input's pictures start 23 ms after its sound (more than
    // half a frame): the first picture may be repeated to keep its place.
    EXPECT_GE(report.Video()->DecodedFrames, 50);
    EXPECT_LE(report.Video()->DecodedFrames, 51);
  }
}

// A picture larger than any MPEG-4 Part 2 level allows (Simple@L6: 3600
// macroblocks, 108000 a second) is taken down to it at the general
// profiles' original size, its shape kept, so that the level claimed is
// true: a 2560x1440 input at 50 pictures a second becomes 1280x720 at 25, a
// 1600x2400 portrait one 776x1164 (3577 macroblocks) at its own 25.
TEST_F(DeviceStreams, Mpeg4OriginalSizeStaysWithinTheHighestLevel) {
  struct TCase {
    int Width, Height, Rate;
    int WantWidth, WantHeight, WantRate;
  } cases[] = {{2560, 1440, 50, 1280, 720, 25}, {1600, 2400, 25, 776, 1164, 25}};
  int n = 0;
  for (const TCase& c : cases) {
    fixtures::TClipSpec big;
    big.FileName = "big" + std::to_string(c.Width) + ".mkv";
    big.Width = c.Width;
    big.Height = c.Height;
    big.FrameRateNum = c.Rate;
    big.DurationSeconds = 0.2;
    big.AudioCodec.clear();
    const std::string input = fixtures::MakeClip(Inputs->Folder.Path(), big);
    for (const char* profile : {"MP4 - MPEG4 Video (*.mp4)", "MOV - QuickTime Video (*.mov)",
                                "AVI - DivX Video (*.avi)", "AVI - XviD Video (*.avi)"}) {
      SCOPED_TRACE(std::string(profile) + " from " + big.FileName);
      const TConversion converted = ConvertWith(out, Offered(profile), {}, input, "big" + std::to_string(n++));
      ASSERT_EQ(converted.Result, "Done") << converted.Message;
      ExpectSizeWarning(converted, c.Width, c.Height, c.WantWidth, c.WantHeight);
      const fixtures::TVideoSignal signal = fixtures::ReadVideoSignal(converted.Output);
      EXPECT_EQ(signal.Codec, "mpeg4");
      EXPECT_EQ(signal.Profile, FF_PROFILE_MPEG4_SIMPLE);
      EXPECT_EQ(signal.Level, 6);
      EXPECT_EQ(signal.Width, c.WantWidth);
      EXPECT_EQ(signal.Height, c.WantHeight);
      const fixtures::TMediaReport report = fixtures::InspectMedia(converted.Output);
      ASSERT_NE(report.Video(), nullptr);
      EXPECT_NEAR(report.Video()->FrameRate, c.WantRate, 0.01);
    }
  }
}

// An odd input size is taken to the even size H.264 needs instead of
// failing; an encoder that still refuses says why in words.
TEST_F(DeviceStreams, OddSizesConvertAndRefusalsNameTheirCause) {
  fixtures::TClipSpec odd;
  odd.FileName = "odd.mp4";
  odd.VideoCodec = "libx264";
  odd.PixelFormat = "yuv444p";  // x264 takes odd sizes only without chroma subsampling
  odd.Width = 853;
  odd.Height = 479;
  odd.AudioCodec = "aac";
  const std::string input = Inputs->Make(odd);
  for (const char* profile : {"AVI - Audio Video Interleave (*.avi)", "MP4 - MPEG4 Video (*.mp4)"}) {
    SCOPED_TRACE(profile);
    const TConversion converted =
        ConvertWith(out, Offered(profile), {"ComboVideoCodec=H264"}, input, std::string("odd_") + profile[1]);
    ASSERT_EQ(converted.Result, "Done") << converted.Message;
    EXPECT_EQ(converted.Warnings, nlohmann::json::array()) << converted.Message;
    const fixtures::TVideoSignal signal = fixtures::ReadVideoSignal(converted.Output);
    EXPECT_EQ(signal.Width, 852);
    EXPECT_EQ(signal.Height, 478);
    EXPECT_EQ(signal.PixelFormat, "yuv420p");
  }

  // H.263 codes five picture sizes only.
  const TConversion refused = ConvertWith(out, Offered("3GP - Mobile Video Format (*.3gp)"),
                                          {"ComboVideoCodec=H263", "ComboVideoSize=320 x 240 (VGA)"}, input, "h263");
  EXPECT_EQ(refused.Result, "Fail");
  EXPECT_NE(refused.Message.find("the picture size 320x240 is not one H.263 allows"), std::string::npos)
      << refused.Message;
  EXPECT_TRUE(refused.Output.empty() || !std::filesystem::exists(refused.Output)) << refused.Output;
}

// ---- The modern group ---------------------------------------------------------------

// The first video stream's codec tag as its container stores it ("hvc1").
std::string VideoTag(const std::string& path) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return "(unreadable)";
  std::string tag;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* par = format->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    for (int shift = 0; shift < 32; shift += 8) tag += static_cast<char>((par->codec_tag >> shift) & 0xFF);
    break;
  }
  avformat_close_input(&format);
  return tag;
}

// The top-level box types of an MP4 file in their order.
std::vector<std::string> TopLevelBoxes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<std::string> boxes;
  const auto end = static_cast<uint64_t>(std::filesystem::file_size(path));
  for (uint64_t at = 0; at + 8 <= end;) {
    unsigned char head[16] = {};
    file.seekg(static_cast<std::streamoff>(at));
    file.read(reinterpret_cast<char*>(head), 16);
    uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | head[i];
    if (size == 1) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | head[i];
    } else if (size == 0) {
      size = end - at;
    }
    boxes.emplace_back(reinterpret_cast<char*>(head) + 4, 4);
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

// Each modern video profile at its defaults, from a 10-bit 4:2:2 H.264
// input: the codec and profile players of today take, 8-bit 4:2:0, the tag
// Apple players need for HEVC, and MP4's index ahead of the pictures so
// that playback starts while the file still downloads.
TEST_F(DeviceStreams, ModernProfilesWriteWhatTodaysPlayersTake) {
  fixtures::TClipSpec deep;
  deep.FileName = "deep422.mkv";
  deep.VideoCodec = "libx264";
  deep.PixelFormat = "yuv422p10le";
  deep.AudioCodec = "aac";
  deep.Channels = 6;
  const std::string input = Inputs->Make(deep);
  ASSERT_EQ(fixtures::ReadVideoSignal(input).Profile, FF_PROFILE_H264_HIGH_422);

  struct TCase {
    const char* Profile;
    const char* Codec;
    int CodecProfile;
    int MaxLevel;     // -1: not checked
    const char* Tag;  // "": not checked
    const char* AudioCodec;
  } cases[] = {
      {"Phone and Tablet - H264 High (*.mp4)", "h264", FF_PROFILE_H264_HIGH, 41, "avc1", "aac"},
      {"HEVC - H265 Video (*.mp4)", "hevc", FF_PROFILE_HEVC_MAIN, -1, "hvc1", "aac"},
      {"WebM - VP9 Video (*.webm)", "vp9", FF_PROFILE_VP9_0, -1, "", "opus"},
      {"AV1 - AV1 Video (*.mkv)", "av1", FF_PROFILE_AV1_MAIN, -1, "", "opus"},
      {"MKV - Matroska Video (*.mkv)", "h264", FF_PROFILE_H264_HIGH, 41, "", "aac"},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Profile);
    const TConversion converted = ConvertWith(out, Offered(c.Profile), {}, input, "modern" + std::to_string(n++));
    ASSERT_EQ(converted.Result, "Done") << converted.Message;
    EXPECT_EQ(converted.Warnings, nlohmann::json::array()) << converted.Message;
    const fixtures::TVideoSignal signal = fixtures::ReadVideoSignal(converted.Output);
    EXPECT_EQ(signal.Codec, c.Codec);
    EXPECT_EQ(signal.Profile, c.CodecProfile);
    if (c.MaxLevel > 0) {
      EXPECT_GT(signal.Level, 0);
      EXPECT_LE(signal.Level, c.MaxLevel);
    }
    EXPECT_EQ(signal.PixelFormat, "yuv420p");
    EXPECT_EQ(signal.Width, 320);
    EXPECT_EQ(signal.Height, 240);
    if (*c.Tag) {
      EXPECT_EQ(VideoTag(converted.Output), c.Tag);
    }
    if (converted.Output.ends_with(".mp4")) {
      const std::vector<std::string> boxes = TopLevelBoxes(converted.Output);
      const auto moov = std::ranges::find(boxes, "moov"), mdat = std::ranges::find(boxes, "mdat");
      ASSERT_NE(moov, boxes.end());
      ASSERT_NE(mdat, boxes.end());
      EXPECT_LT(moov - boxes.begin(), mdat - boxes.begin());
    }
    const fixtures::TMediaReport report = fixtures::InspectMedia(converted.Output);
    ASSERT_NE(report.Video(), nullptr);
    ASSERT_NE(report.Audio(), nullptr);
    EXPECT_EQ(report.Video()->DecodeErrors, 0);
    // As above: the Matroska input's pictures start 23 ms after its sound.
    EXPECT_GE(report.Video()->DecodedFrames, 50);
    EXPECT_LE(report.Video()->DecodedFrames, 51);
    EXPECT_EQ(report.Audio()->Codec, c.AudioCodec);
    EXPECT_EQ(report.Audio()->SampleRate, 48000);
    EXPECT_EQ(report.Audio()->Channels, 2);
    EXPECT_EQ(report.Audio()->DecodeErrors, 0);
    EXPECT_NEAR(report.Audio()->DecodedSamples / 48000.0, 2.0, 0.1);
  }
}

// The quality levels reach each modern encoder: "Better picture" makes a
// larger file of the same filmed photographs than "Smaller file". And the
// ceiling holds: a grainy zone plate that takes H.264 well over 2.5 Mbit/s
// at its better picture stays within that ceiling (and its 2 s buffer) at
// the smaller file.
TEST_F(DeviceStreams, ModernQualityLevelsOrderTheSizesUnderTheirCeiling) {
  const std::string photos = Inputs->Make(
      {.FileName = "photos.avi", .VideoCodec = "ffvhuff", .AudioCodec = "", .Grain = 4, .SceneSeconds = 0.5});
  const std::string smaller = "ComboVideoBitrate=Smaller file", better = "ComboVideoBitrate=Better picture";
  int n = 0;
  for (const char* profile : {"Phone and Tablet - H264 High (*.mp4)", "HEVC - H265 Video (*.mp4)",
                              "WebM - VP9 Video (*.webm)", "AV1 - AV1 Video (*.mkv)"}) {
    SCOPED_TRACE(profile);
    const TConversion small = ConvertWith(out, Offered(profile), {smaller}, photos, "level" + std::to_string(n++));
    const TConversion large = ConvertWith(out, Offered(profile), {better}, photos, "level" + std::to_string(n++));
    ASSERT_EQ(small.Result, "Done") << small.Message;
    ASSERT_EQ(large.Result, "Done") << large.Message;
    EXPECT_LT(std::filesystem::file_size(small.Output), std::filesystem::file_size(large.Output));
  }

  const std::string hard = fixtures::MakeClip(Inputs->Folder.Path(), {.FileName = "hard.avi",
                                                                      .VideoCodec = "ffvhuff",
                                                                      .AudioCodec = "",
                                                                      .Width = 640,
                                                                      .Height = 480,
                                                                      .DurationSeconds = 4.0,
                                                                      .Grain = 12,
                                                                      .ZonePlate = true});
  const auto rate = [](const TConversion& converted) {
    return double(std::filesystem::file_size(converted.Output)) * 8 / 4.0;
  };
  const std::string h264 = "Phone and Tablet - H264 High (*.mp4)";
  const TConversion capped = ConvertWith(out, Offered(h264), {smaller}, hard, "hard-smaller");
  const TConversion open = ConvertWith(out, Offered(h264), {better}, hard, "hard-better");
  ASSERT_EQ(capped.Result, "Done") << capped.Message;
  ASSERT_EQ(open.Result, "Done") << open.Message;
  EXPECT_GT(rate(open), 1.5 * 2500000) << "the clip is not hard enough to reach the ceiling";
  EXPECT_LT(rate(capped), 2500000 * (1 + 2 / 4.0));
}

// "Original" keeps the input's picture up to 1920 x 1080: a larger one is
// made smaller with its aspect kept (landscape or portrait), a smaller one
// is left alone, and a chosen size is the size written. Level 4.1 holds
// 1080p at 30 pictures a second at most: faster inputs of that size keep
// every second picture, smaller ones keep their rate.
TEST_F(DeviceStreams, ModernOriginalSizeFitsWithin1080pAndLevel41) {
  struct TCase {
    int Width, Height, Rate;
    const char* Size;  // "": the default, "Original"
    int WantWidth, WantHeight, WantRate;
  } cases[] = {
      {2400, 1200, 25, "", 1920, 960, 25},  {1200, 2400, 25, "", 540, 1080, 25},
      {2048, 1080, 25, "", 1920, 1012, 25},  // 1012.5 taken to an even height
      {640, 360, 25, "", 640, 360, 25},     {2400, 1200, 25, "1280 x 720 (720p)", 1280, 720, 25},
      {1920, 1080, 50, "", 1920, 1080, 25}, {1280, 720, 50, "", 1280, 720, 50},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height) + "@" + std::to_string(c.Rate) + " " +
                 c.Size);
    fixtures::TClipSpec spec;
    spec.FileName = "big" + std::to_string(n) + ".mp4";
    spec.Width = c.Width;
    spec.Height = c.Height;
    spec.FrameRateNum = c.Rate;
    spec.DurationSeconds = 0.4;
    spec.AudioCodec = "aac";
    const std::string input = fixtures::MakeClip(Inputs->Folder.Path(), spec);
    std::vector<std::string> sets;
    if (*c.Size) sets.push_back(std::string("ComboVideoSize=") + c.Size);
    const TConversion converted =
        ConvertWith(out, Offered("Phone and Tablet - H264 High (*.mp4)"), sets, input, "fit" + std::to_string(n++));
    ASSERT_EQ(converted.Result, "Done") << converted.Message;
    // A size chosen in the box is what was asked for: no warning.
    if (*c.Size)
      ExpectSizeWarning(converted, c.WantWidth, c.WantHeight, c.WantWidth, c.WantHeight);
    else
      ExpectSizeWarning(converted, c.Width, c.Height, c.WantWidth, c.WantHeight);
    const fixtures::TVideoSignal signal = fixtures::ReadVideoSignal(converted.Output);
    EXPECT_EQ(signal.Width, c.WantWidth);
    EXPECT_EQ(signal.Height, c.WantHeight);
    EXPECT_GT(signal.Level, 0);
    EXPECT_LE(signal.Level, 41);
    const fixtures::TMediaReport report = fixtures::InspectMedia(converted.Output);
    ASSERT_NE(report.Video(), nullptr);
    EXPECT_EQ(report.Video()->DecodeErrors, 0);
    EXPECT_NEAR(report.Video()->FrameRate, c.WantRate, 0.01);
    EXPECT_NEAR(report.Video()->DecodedFrames, 0.4 * c.WantRate, 1);
  }
}

}  // namespace
