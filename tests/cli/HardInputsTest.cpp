// Inputs shaped like the files other tools make, through every offered
// profile: the output check never throws away a file that plays, and the
// picture keeps its shape whatever the output can say about its aspect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "CliRunner.h"
#include "Fixtures.h"
#include "OfferedProfileNames.h"
#include "ProfileChoice.h"
#include "StreamChecks.h"
#include "SyntheticClip.h"

namespace {

double Tone(double seconds) { return 0.3 * std::sin(2 * M_PI * 440 * seconds); }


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

// ---- One picture ----------------------------------------------------------------------

// The boxes of an MP4 file's sample tables, one set per track: the samples
// that the times (stts), the sizes (stsz) and the chunks (stsc with
// stco/co64) each account for.
struct TSampleTable {
  int64_t Timed = 0, Sized = 0, Chunked = 0;
  bool Video = false;
};

uint32_t Be32(const std::string& bytes, size_t at) {
  return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
         uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
}

void ReadSampleBoxes(const std::string& bytes, size_t at, size_t end, std::vector<TSampleTable>& tracks,
                     std::vector<std::pair<uint32_t, uint32_t>>& chunkRuns) {
  while (at + 8 <= end) {
    uint64_t size = Be32(bytes, at);
    const std::string type = bytes.substr(at + 4, 4);
    size_t body = at + 8;
    if (size == 1) size = uint64_t(Be32(bytes, at + 8)) << 32 | Be32(bytes, at + 12), body = at + 16;
    if (size == 0) size = end - at;
    if (size < 8 || at + size > end) return;
    const size_t next = at + size;
    if (type == "trak") {
      tracks.emplace_back();
      chunkRuns.clear();
    }
    if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl") {
      ReadSampleBoxes(bytes, body, next, tracks, chunkRuns);
    } else if (!tracks.empty()) {
      TSampleTable& track = tracks.back();
      const uint32_t entries = body + 8 <= next ? Be32(bytes, body + 4) : 0;
      if (type == "hdlr") track.Video = bytes.substr(body + 8, 4) == "vide";
      if (type == "stts")
        for (uint32_t i = 0; i < entries; ++i) track.Timed += Be32(bytes, body + 8 + 8 * i);
      if (type == "stsz") track.Sized = Be32(bytes, body + 8);
      if (type == "stsc")
        for (uint32_t i = 0; i < entries; ++i)
          chunkRuns.emplace_back(Be32(bytes, body + 8 + 12 * i), Be32(bytes, body + 12 + 12 * i));
      if (type == "stco" || type == "co64")  // chunks 1..entries, each run up to the next one's first chunk
        for (size_t run = 0; run < chunkRuns.size(); ++run) {
          const uint32_t last = run + 1 < chunkRuns.size() ? chunkRuns[run + 1].first - 1 : entries;
          track.Chunked += int64_t(last - chunkRuns[run].first + 1) * chunkRuns[run].second;
        }
    }
    at = next;
  }
}

std::vector<TSampleTable> ReadSampleTables(const std::string& bytes) {
  std::vector<TSampleTable> tracks;
  std::vector<std::pair<uint32_t, uint32_t>> chunkRuns;
  ReadSampleBoxes(bytes, 0, bytes.size(), tracks, chunkRuns);
  return tracks;
}

std::string FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

enum class TCarrier { Mp4, Matroska, ProgramStream };

struct TShortCase {
  const char* Profile;
  double FrameSeconds;  // one picture of the output
  TCarrier Carrier;
};

void PrintTo(const TShortCase& shortCase, std::ostream* out) { *out << shortCase.Profile; }

// A one-picture and a three-picture input (with and without a sound) give
// files that state their length (their pictures' time, and no more than
// the sound's few frames longer), decode to every picture and are whole
// as scanning readers want them: an MPEG program stream begins with a pack
// and its system header and ends with the video's sequence end code and
// the program end code, an MP4's sample tables count every sample alike.
class ShortOutputTest : public ::testing::TestWithParam<TShortCase> {};

TEST_P(ShortOutputTest, StatesItsLengthAndIsWhole) {
  const TShortCase& c = GetParam();
  fixtures::TTempFolder folder;
  for (const int pictures : {1, 3})
    for (const bool sound : {false, true}) {
      SCOPED_TRACE(std::to_string(pictures) + (sound ? " pictures with sound" : " pictures"));
      fixtures::TClipSpec spec;
      spec.FileName = "in" + std::to_string(pictures) + (sound ? "s" : "") + ".avi";
      spec.Width = 160;
      spec.Height = 120;
      spec.DurationSeconds = 0.04 * pictures;
      if (!sound) spec.AudioCodec.clear();
      const std::string input = fixtures::MakeClip(folder.Path(), spec);
      const std::string out = folder.File("out-" + spec.FileName);
      std::filesystem::create_directories(out);
      const TCliRun run = RunCli({"-p", c.Profile, "-o", out, "--json", "-q", input});
      const auto done = run.Done();
      ASSERT_EQ(done.size(), 1u) << run.Out << run.Err;
      ASSERT_EQ(done[0].value("result", ""), "Done") << done[0].dump();
      const std::string output = done[0].value("output", "");
      const fixtures::TMediaReport report = fixtures::InspectMedia(output);
      ASSERT_TRUE(report.Opened) << report.Error;
      ASSERT_NE(report.Video(), nullptr);
      EXPECT_EQ(report.Video()->DecodedFrames, pictures);
      EXPECT_EQ(report.Video()->DecodeErrors, 0);
      const double length = pictures * c.FrameSeconds;
      if (sound) {
        EXPECT_GE(report.DurationSeconds, length - 0.002);
        EXPECT_LE(report.DurationSeconds, length + 0.05);
      } else {
        EXPECT_NEAR(report.DurationSeconds, length, 0.002);
      }
      const std::string bytes = FileBytes(output);
      ASSERT_GE(bytes.size(), 32u);
      if (c.Carrier == TCarrier::ProgramStream) {
        ASSERT_EQ(bytes.substr(0, 4), std::string("\0\0\1\xBA", 4)) << "no pack first";
        const size_t packLength = (uint8_t(bytes[4]) >> 6) == 1 ? 14 + (bytes[13] & 7) : 12;
        EXPECT_EQ(bytes.substr(packLength, 4), std::string("\0\0\1\xBB", 4)) << "no system header in the first pack";
        EXPECT_EQ(bytes.substr(bytes.size() - 8, 4), std::string("\0\0\1\xB7", 4)) << "no sequence end code";
        EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\0\0\1\xB9", 4)) << "no program end code";
      }
      if (c.Carrier == TCarrier::Mp4) {
        const std::vector<TSampleTable> tracks = ReadSampleTables(bytes);
        ASSERT_EQ(tracks.size(), sound ? 2u : 1u);
        for (const TSampleTable& track : tracks) {
          EXPECT_GT(track.Timed, 0);
          EXPECT_EQ(track.Sized, track.Timed);
          EXPECT_EQ(track.Chunked, track.Timed);
          if (track.Video) {
            EXPECT_EQ(track.Timed, pictures);
          }
        }
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, ShortOutputTest,
                         testing::Values(TShortCase{"MP4 - MPEG4 Video (*.mp4)", 0.04, TCarrier::Mp4},
                                         TShortCase{"PS3 Video(480P) (*.mp4)", 1 / 29.97, TCarrier::Mp4},
                                         TShortCase{"PS3 Video(720P) (*.mp4)", 1 / 29.97, TCarrier::Mp4},
                                         TShortCase{"PS3 Video(1080P) (*.mp4)", 1 / 29.97, TCarrier::Mp4},
                                         TShortCase{"Phone and Tablet - H264 High (*.mp4)", 0.04, TCarrier::Mp4},
                                         TShortCase{"HEVC - H265 Video (*.mp4)", 0.04, TCarrier::Mp4},
                                         TShortCase{"MKV - Matroska Video (*.mkv)", 0.04, TCarrier::Matroska},
                                         TShortCase{"MPEG-1 Movie (*.mpg)", 0.04, TCarrier::ProgramStream},
                                         TShortCase{"MPEG-2 Movie (*.mpg)", 0.04, TCarrier::ProgramStream},
                                         TShortCase{"Video CD (*.mpg)", 1 / 29.97, TCarrier::ProgramStream}),
                         [](const testing::TestParamInfo<TShortCase>& info) {
                           std::string name;
                           for (const char ch :
                                std::string(info.param.Profile).substr(0, std::string(info.param.Profile).find(" (")))
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           return name;
                         });

// ---- The picture's shape in every output ----------------------------------------------

// Pictures of six shapes, a flat bright field each, so that the picture's
// area in a converted frame is the bright box and the bands are dark: 16:9,
// 4:3, a phone's portrait 9:16 (turned by its display matrix), a 2.39:1 film
// with its own dark bars in a 16:9 frame, and 720x576 with the 16:9 and 4:3
// pixels of DVD and broadcast captures.
class TPictureShapes {
 public:
  static const TPictureShapes& Get() {
    static const TPictureShapes shapes;
    return shapes;
  }
  struct TShape {
    std::string Path;
    double Aspect;       // of the bright area, as shown upright
    double FrameAspect;  // of the whole picture, as shown upright
  };
  std::vector<TShape> All;
  fixtures::TTempFolder Folder;

 private:
  TPictureShapes() {
    struct TSpec {
      const char* Name;
      const char* Codec;
      int Width, Height, Rotation;
      int SampleAspectNum, SampleAspectDen;
      int BarRows;  // dark rows above and below the bright field
    };
    static constexpr TSpec specs[] = {
        {"wide.mp4", "mpeg4", 192, 108, 0, 0, 0, 0},
        {"standard.mp4", "mpeg4", 160, 120, 0, 0, 0, 0},
        {"portrait.mp4", "mpeg4", 192, 108, 90, 0, 0, 0},
        {"scope.mp4", "mpeg4", 384, 216, 0, 0, 0, 28},  // 384x160: 2.4, 2.39:1 to 0.4 %
        {"pal_wide.mpg", "mpeg2video", 720, 576, 0, 64, 45, 0},
        {"pal_standard.mpg", "mpeg2video", 720, 576, 0, 16, 15, 0},
    };
    for (const TSpec& spec : specs) {
      fixtures::TSyntheticClip clip;
      clip.FileName = spec.Name;
      clip.VideoCodec = spec.Codec;
      clip.Width = spec.Width;
      clip.Height = spec.Height;
      clip.Frames = 3;
      clip.Rotation = spec.Rotation;
      clip.SampleAspectNum = spec.SampleAspectNum;
      clip.SampleAspectDen = spec.SampleAspectDen;
      const int bars = spec.BarRows;
      clip.Draw = [bars](AVFrame& picture, int64_t) {
        fixtures::FillPicture(picture, 200);
        for (int y = 0; y < picture.height; ++y)
          if (y < bars || y >= picture.height - bars)
            std::memset(picture.data[0] + y * picture.linesize[0], 16, picture.width);
      };
      clip.AudioCodec.clear();
      const double pixel = spec.SampleAspectNum > 0 ? double(spec.SampleAspectNum) / spec.SampleAspectDen : 1.0;
      double frame = spec.Width * pixel / spec.Height, bright = spec.Width * pixel / (spec.Height - 2 * bars);
      if (spec.Rotation % 180) frame = 1 / frame, bright = 1 / bright;
      All.push_back({fixtures::MakeSyntheticClip(Folder.Path(), clip), bright, frame});
    }
  }
};

// The profile's record as built, and whether its output can state any pixel
// shape (MP4, MOV, 3GP, Matroska and WebM in the container; MPEG-4 and
// H.264/HEVC in the bitstream) or shows square pixels or a few fixed shapes
// only (FLV, RealVideo, Windows Media, MPEG-1/2 aspect codes, H.263 in AVI).
struct TProfileFrame {
  bool FixedSize = false;  // the profile writes a size of its own
  bool Disc = false;
};
TProfileFrame FrameOf(int position) {
  TProfileChoice choice;
  choice.SelectProfile(std::to_string(position));
  return {!choice.BuildOutputOptions().FrameSize.empty(), choice.DiscProfile()};
}
bool StatesAnyShape(const fixtures::TMediaReport& report) {
  const std::string codec = report.Video() ? report.Video()->Codec : "";
  for (const char* format : {"mov", "matroska"})
    if (report.Format.find(format) != std::string::npos) return true;
  return codec == "mpeg4" || codec == "h264" || codec == "hevc";
}

class PictureShapeTest : public testing::TestWithParam<std::tuple<TOfferedProfile, bool>> {
 protected:
  fixtures::TTempFolder out;
};

// Each shape comes out showing the shape it went in with (the bright area's
// width times the sample aspect over its height, read from a decoded
// picture, within 1 % and a row or column of the picture, as even band
// sizes round it). With "None" a frame whose output can state the pixel
// shape is filled, the shape stated; bands appear only where the frame as
// shown differs from the picture. With "LetterBox" a fixed frame other than
// a disc's has square pixels and the picture centred between bands.
TEST_P(PictureShapeTest, KeepsItsShapeInTheFrameAsShown) {
  const auto& [profile, letterBox] = GetParam();
  const TPictureShapes& shapes = TPictureShapes::Get();
  const TProfileFrame frame = FrameOf(profile.Position);
  std::vector<std::string> args{
      "--profile", std::to_string(profile.Position), "--aspect", "original", "-o", out.Path(), "--json", "-q"};
  if (letterBox) args.push_back("--letterbox");
  for (const auto& shape : shapes.All) args.push_back(shape.Path);
  const TCliRun run = RunCli(args);
  std::map<std::string, std::pair<std::string, std::string>> done;  // input: result, output
  for (const auto& event : run.Events())
    if (event.value("event", "") == "done")
      done[event.value("input", "")] = {event.value("result", ""),
                                        event["output"].is_string() ? event["output"].get<std::string>() : ""};
  for (const auto& shape : shapes.All) {
    const std::string name = std::filesystem::path(shape.Path).filename();
    SCOPED_TRACE(name);
    ASSERT_EQ(done[shape.Path].first, "Done") << run.Out << run.Err;
    const std::string output = done[shape.Path].second;
    const fixtures::TShownPicture shown = fixtures::ShownPicture(output, 1);
    ASSERT_GT(shown.Width, 0) << "no picture area";
    const double aspect = shown.CoveredAspect();
    const double frameShown = shown.FrameWidth * shown.SampleAspect / shown.FrameHeight;
    std::printf("shape|%d|%s|%s|%s|%dx%d|%.4f|%dx%d+%d+%d|%.4f|%.4f\n", profile.Position,
                std::string(profile.Name).c_str(), name.c_str(), letterBox ? "LetterBox" : "None", shown.FrameWidth,
                shown.FrameHeight, shown.SampleAspect, shown.Width, shown.Height, shown.Left, shown.Top, aspect,
                shape.Aspect);
    // Even band sizes may leave the picture a row or column from its ideal size.
    const double slack = 0.01 + 1.0 / std::min(shown.CoveredWidth, shown.CoveredHeight);
    EXPECT_NEAR(aspect / shape.Aspect, 1.0, slack) << "shows " << aspect << ", went in " << shape.Aspect;
    // Where the container and the bitstream both state a pixel shape, they
    // agree; square pixels from the bitstream (AV1's render size) say nothing.
    if (shown.ContainerAspect > 0 && shown.CodecAspect > 0 && shown.CodecAspect != 1.0) {
      EXPECT_NEAR(shown.ContainerAspect / shown.CodecAspect, 1.0, 0.01);
    }

    const fixtures::TMediaReport report = fixtures::InspectMedia(output, false);
    // H.263 at its standard sizes has 12:11 pixels whatever is asked.
    if (letterBox && frame.FixedSize && !frame.Disc && report.Video() && report.Video()->Codec != "h263") {
      EXPECT_NEAR(shown.SampleAspect, 1.0, 0.01) << "pixels not square";
    }
    if (!letterBox && StatesAnyShape(report)) {
      EXPECT_NEAR(frameShown / shape.FrameAspect, 1.0, 0.01) << "the frame is not shown at the picture's shape";
    }
    // Bands where the frame as shown differs from the picture, centred, and
    // nowhere else: across the whole frame along the side that fits.
    const int right = shown.FrameWidth - shown.Left - shown.Width;
    const int bottom = shown.FrameHeight - shown.Top - shown.Height;
    EXPECT_LE(std::abs(shown.Left - right), 3) << "not centred";
    EXPECT_LE(std::abs(shown.Top - bottom), 3) << "not centred";
    const bool ownBars = shape.Aspect != shape.FrameAspect;  // the film's bars are dark too
    if (std::fabs(frameShown / shape.FrameAspect - 1.0) <= 0.01) {
      // At most the thin bands that take the last 1 % off (1906 of 1920).
      EXPECT_LE(shown.FrameWidth - shown.Width, shown.FrameWidth / 100 + 2) << "bands the picture does not need";
      if (!ownBars) {
        EXPECT_LE(shown.FrameHeight - shown.Height, shown.FrameHeight / 100 + 2) << "bands the picture does not need";
      }
    } else if (frameShown > shape.FrameAspect) {
      if (!ownBars) {
        EXPECT_EQ(shown.Height, shown.FrameHeight) << "pillarbox expected";
      }
      EXPECT_GT(shown.Left, 0) << "pillarbox expected";
    } else {
      EXPECT_EQ(shown.Width, shown.FrameWidth) << "letterbox expected";
      EXPECT_GT(shown.Top, 0) << "letterbox expected";
    }
  }
}

std::vector<TOfferedProfile> VideoProfiles() {
  std::vector<TOfferedProfile> video;
  for (const TOfferedProfile& profile : OfferedProfiles())
    if (!AudioOnlyProfile(profile)) video.push_back(profile);
  return video;
}

INSTANTIATE_TEST_SUITE_P(
    Offered, PictureShapeTest, testing::Combine(testing::ValuesIn(VideoProfiles()), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<TOfferedProfile, bool>>& info) {
      return ProfileName({std::get<0>(info.param), info.index}) + (std::get<1>(info.param) ? "_LetterBox" : "_None");
    });

}  // namespace

