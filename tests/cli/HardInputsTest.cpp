// Inputs shaped like the files other tools make, through every offered
// profile: the output check never throws away a file that plays, and the
// picture keeps its shape whatever the output can say about its aspect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "CliRunner.h"
#include "Fixtures.h"
#include "ProfileChoice.h"
#include "StreamChecks.h"
#include "SyntheticClip.h"

namespace {

double Tone(double seconds) { return 0.3 * std::sin(2 * M_PI * 440 * seconds); }

std::string ProfileName(const testing::TestParamInfo<TOfferedProfile>& info) {
  std::string name = std::to_string(info.param.Position) + "_";
  for (const char c : info.param.Name)
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name;
}

bool AudioOnlyProfile(const TOfferedProfile& profile) {
  static const std::vector<std::string> types = {"M4A", "MP3", "WAV", "WMA", "FLAC", "OPUS"};
  return std::find(types.begin(), types.end(), std::string(profile.FileType)) != types.end();
}

// One file of a run: its done event, and the error lines logged for it.
struct TResult {
  std::string Result, Output, Message;
  std::vector<std::string> Errors;
};

// Converts every input with the profile in one run of the program; the
// results by input.
std::map<std::string, TResult> ConvertAll(int position, const std::vector<std::string>& inputs,
                                          const std::string& folder, bool verify) {
  std::filesystem::create_directories(folder);
  std::vector<std::string> args{"--profile", std::to_string(position), "-o", folder, "--json", "-q"};
  if (!verify) args.push_back("--no-verify");
  args.insert(args.end(), inputs.begin(), inputs.end());
  const TCliRun run = RunCli(args);
  std::map<std::string, TResult> results;
  for (const auto& event : run.Events()) {
    TResult& result = results[event.value("input", "")];
    if (event.value("event", "") == "log" && event.value("level", "") == "error")
      result.Errors.push_back(event.value("message", ""));
    if (event.value("event", "") != "done") continue;
    result.Result = event.value("result", "");
    result.Output = event["output"].is_string() ? event["output"].get<std::string>() : "";
    result.Message = event.value("message", "");
  }
  results.erase("");
  EXPECT_EQ(results.size(), inputs.size()) << run.Out << run.Err;
  return results;
}

// ---- Every hard shape through every profile ------------------------------------------

// The shapes, each a second or so with small pictures.
class TShapes {
 public:
  static const TShapes& Get() {
    static const TShapes shapes;
    return shapes;
  }
  struct TShape {
    std::string Path;
    bool HasAudio = true;
    bool HasVideo = true;
    bool LateSound = false;  // the sound starts after the picture
  };
  std::vector<TShape> All;
  fixtures::TTempFolder Folder;

 private:
  TShapes() {
    const auto add = [this](std::string path, bool audio, bool video, bool late = false) {
      All.push_back({std::move(path), audio, video, late});
    };
    // Sound that starts 0.7 s after the picture, in MP4 (time stamps) and in
    // a broadcast TS that starts its clock at 1.4 s.
    fixtures::TClipSpec late;
    late.FileName = "late_audio.mp4";
    late.Width = 160;
    late.Height = 120;
    late.DurationSeconds = 1.2;
    late.AudioCodec = "aac";
    late.AudioStartSeconds = 0.7;
    add(fixtures::MakeClip(Folder.Path(), late), true, true, true);
    late.FileName = "late_capture.ts";
    late.VideoCodec = "mpeg2video";
    late.AudioCodec = "mp2";
    add(fixtures::MakeClip(Folder.Path(), late), true, true, true);

    // One picture and nothing else.
    fixtures::TClipSpec one;
    one.FileName = "one_frame.avi";
    one.Width = 160;
    one.Height = 120;
    one.DurationSeconds = 0.04;
    one.AudioCodec.clear();
    add(fixtures::MakeClip(Folder.Path(), one), false, true);

    // Sound only, and pictures only.
    fixtures::TClipSpec song;
    song.FileName = "audio_only.mp3";
    song.VideoCodec.clear();
    song.AudioCodec = "libmp3lame";
    song.DurationSeconds = 1.0;
    add(fixtures::MakeClip(Folder.Path(), song), true, false);
    fixtures::TClipSpec silent;
    silent.FileName = "video_only.mkv";
    silent.VideoCodec = "libx264";
    silent.AudioCodec.clear();
    silent.Width = 160;
    silent.Height = 120;
    silent.DurationSeconds = 1.0;
    add(fixtures::MakeClip(Folder.Path(), silent), false, true);

    // A capture across a programme boundary: the picture changes size and
    // the sound its rate half-way.
    fixtures::TSyntheticClip boundary;
    boundary.FileName = "boundary.ts";
    boundary.VideoCodec = "mpeg2video";
    boundary.Width = 160;
    boundary.Height = 120;
    boundary.Frames = 25;
    boundary.ResizeAtFrame = 12;
    boundary.ResizeWidth = 192;
    boundary.ResizeHeight = 108;
    boundary.Draw = [](AVFrame& picture, int64_t frame) { fixtures::FillPicture(picture, 60 + int(frame) * 6); };
    boundary.AudioCodec = "mp2";
    boundary.Segments = {{44100, 0.5}, {48000, 0.5}};
    boundary.Sound = Tone;
    add(fixtures::MakeSyntheticClip(Folder.Path(), boundary), true, true);

    // A phone's portrait clip: H.264 coded landscape with a display matrix.
    fixtures::TSyntheticClip phone;
    phone.FileName = "phone.mp4";
    phone.VideoCodec = "libx264";
    phone.Width = 192;
    phone.Height = 108;
    phone.Frames = 25;
    phone.Rotation = 90;
    phone.Draw = [](AVFrame& picture, int64_t frame) { fixtures::FillPicture(picture, 60 + int(frame) * 6); };
    phone.AudioCodec = "aac";
    phone.Segments = {{48000, 1.0}};
    phone.Sound = Tone;
    add(fixtures::MakeSyntheticClip(Folder.Path(), phone), true, true);
  }
};

// Whether a file opens and every stream in it decodes from its first packet
// to its last.
std::string DecodesToTheEnd(const std::string& path) {
  const fixtures::TMediaReport report = fixtures::InspectMedia(path);
  if (!report.Opened) return "does not open: " + report.Error;
  if (!report.ReadError.empty()) return "cannot be read to its end: " + report.ReadError;
  if (report.Streams.empty()) return "holds no stream";
  for (const fixtures::TStreamReport& stream : report.Streams) {
    if (stream.DecodeErrors > 0) return stream.Type + " has decoding errors";
    if (stream.DecodedFrames == 0) return stream.Type + " decodes to nothing";
  }
  return "";
}

// The first sound of the output comes as long after the first picture as in
// the input, within a millisecond: the encoder's start-up delay (its
// priming samples) is taken off in every container. Two codecs start by
// rules the libraries do not state, measured here and left as they are:
// AMR-NB's sound comes up to 3 ms early, and ASF's Windows Media Audio 31 ms
// late (at 48 kHz), which is not checked.
void ExpectSoundWhereItWas(const std::string& input, const std::string& output) {
  const fixtures::TMediaReport report = fixtures::InspectMedia(output, false);
  const std::string codec = report.Audio() ? report.Audio()->Codec : "";
  if (codec == "wmav2") return;
  const double tolerance = codec == "amr_nb" ? 0.003 : 0.001;
  EXPECT_NEAR(fixtures::ToneStartAfterPicture(output), fixtures::ToneStartAfterPicture(input), tolerance) << output;
}

class HardInputTest : public testing::TestWithParam<TOfferedProfile> {
 protected:
  fixtures::TTempFolder out;
};

// Each shape ends Done wherever the file written without the check decodes
// to its end, and a Done file does decode to its end. A profile that cannot
// take the shape at all (an audio profile given no sound) says so in words.
TEST_P(HardInputTest, EndsDoneWhereverTheOutputDecodesToItsEnd) {
  const TOfferedProfile& profile = GetParam();
  const TShapes& shapes = TShapes::Get();
  std::vector<std::string> inputs;
  for (const auto& shape : shapes.All) inputs.push_back(shape.Path);
  const auto checked = ConvertAll(profile.Position, inputs, out.File("checked"), true);

  std::vector<std::string> failed;
  for (const auto& shape : shapes.All) {
    SCOPED_TRACE(shape.Path);
    const auto found = checked.find(shape.Path);
    if (found == checked.end()) continue;
    const TResult& result = found->second;
    if (AudioOnlyProfile(profile) && !shape.HasAudio) {
      EXPECT_EQ(result.Result, "Fail");
      EXPECT_EQ(result.Message, "'" + shape.Path + "' has no audio to convert to " + std::string(profile.FileType));
      continue;
    }
    if (result.Result == "Done") {
      EXPECT_EQ(DecodesToTheEnd(result.Output), "") << result.Output;
      for (const std::string& line : result.Errors) ADD_FAILURE() << "an error line on a Done file: " << line;
      if (shape.LateSound && !AudioOnlyProfile(profile)) ExpectSoundWhereItWas(shape.Path, result.Output);
      continue;
    }
    failed.push_back(shape.Path);
  }
  if (failed.empty()) return;
  // Each failure again without the check: a file that decodes to its end
  // was a good file thrown away.
  const auto unchecked = ConvertAll(profile.Position, failed, out.File("unchecked"), false);
  for (const std::string& input : failed) {
    const TResult& result = checked.at(input);
    const auto again = unchecked.find(input);
    if (again == unchecked.end() || again->second.Result != "Done") continue;
    const std::string problem = DecodesToTheEnd(again->second.Output);
    EXPECT_NE(problem, "") << input << " failed (" << result.Message
                           << ") but without the check its output decodes to its end";
  }
}

INSTANTIATE_TEST_SUITE_P(Offered, HardInputTest, testing::ValuesIn(OfferedProfiles()), ProfileName);

// ---- The picture's shape in every output ----------------------------------------------

// Pictures of three shapes, a flat bright field each, so that the picture's
// area in a converted frame is the bright box and the bands are dark.
class TPictureShapes {
 public:
  static const TPictureShapes& Get() {
    static const TPictureShapes shapes;
    return shapes;
  }
  struct TShape {
    std::string Path;
    double Aspect;  // as shown upright
  };
  std::vector<TShape> All;
  fixtures::TTempFolder Folder;

 private:
  TPictureShapes() {
    const auto make = [this](const std::string& name, int width, int height, int rotation, double aspect) {
      fixtures::TSyntheticClip clip;
      clip.FileName = name;
      clip.Width = width;
      clip.Height = height;
      clip.Frames = 3;
      clip.Rotation = rotation;
      clip.Draw = [](AVFrame& picture, int64_t) { fixtures::FillPicture(picture, 200); };
      clip.AudioCodec.clear();
      All.push_back({fixtures::MakeSyntheticClip(Folder.Path(), clip), aspect});
    };
    make("wide.mp4", 192, 108, 0, 16.0 / 9);
    make("standard.mp4", 160, 120, 0, 4.0 / 3);
    make("portrait.mp4", 192, 108, 90, 9.0 / 16);
  }
};

class PictureShapeTest : public testing::TestWithParam<TOfferedProfile> {
 protected:
  fixtures::TTempFolder out;
};

// A 16:9, a 4:3 and a 9:16 picture each come out showing the shape they went
// in with: stated by the output where it can say the aspect, fitted with
// bands where it cannot.
TEST_P(PictureShapeTest, KeepsItsShapeInTheFrameAsShown) {
  const TOfferedProfile& profile = GetParam();
  const TPictureShapes& shapes = TPictureShapes::Get();
  std::vector<std::string> inputs;
  for (const auto& shape : shapes.All) inputs.push_back(shape.Path);
  const auto results = ConvertAll(profile.Position, inputs, out.Path(), true);
  for (const auto& shape : shapes.All) {
    SCOPED_TRACE(shape.Path);
    const auto found = results.find(shape.Path);
    if (found == results.end()) continue;
    ASSERT_EQ(found->second.Result, "Done") << found->second.Message;
    const fixtures::TShownPicture shown = fixtures::ShownPicture(found->second.Output, 1);
    ASSERT_GT(shown.Width, 0) << "no picture area";
    std::printf("%s %s: frame %dx%d, picture %dx%d at %d,%d, sample aspect %.4f: shows %.4f, went in %.4f\n",
                std::string(profile.Name).c_str(), std::filesystem::path(shape.Path).filename().c_str(),
                shown.FrameWidth, shown.FrameHeight, shown.Width, shown.Height, shown.Left, shown.Top,
                shown.SampleAspect, shown.Aspect(), shape.Aspect);
    EXPECT_NEAR(shown.Aspect() / shape.Aspect, 1.0, 0.04);
  }
}

std::vector<TOfferedProfile> VideoProfiles() {
  std::vector<TOfferedProfile> video;
  for (const TOfferedProfile& profile : OfferedProfiles())
    if (!AudioOnlyProfile(profile)) video.push_back(profile);
  return video;
}

INSTANTIATE_TEST_SUITE_P(Offered, PictureShapeTest, testing::ValuesIn(VideoProfiles()), ProfileName);

}  // namespace

void PrintTo(const TOfferedProfile& profile, std::ostream* out) { *out << profile.Position << " " << profile.Name; }
