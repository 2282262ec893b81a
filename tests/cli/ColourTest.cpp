// Colours through every offered video profile: colour bars from an HD clip
// tagged BT.709 and from a phone's full-range MJPEG come out as they went
// in when the output is decoded as players decode it; every output that can
// state its colours states them as its pixels are; HDR phone and camera
// clips (PQ and HLG) are tone-mapped to SDR BT.709 where the output cannot
// show HDR and kept 10-bit HDR where the codec can.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "ColourClips.h"
#include "Fixtures.h"
#include "OfferedProfileNames.h"
#include "ProfileChoice.h"
#include "StreamChecks.h"

namespace {

// AVCOL_* values, spelled out so that the checks do not lean on the
// converter's own tables.
constexpr int kBt709 = 1, kBt470bg = 5, kSmpte170m = 6, kBt2020 = 9, kBt2020Matrix = 9;
constexpr int kLimited = 1;

bool AudioOnly(const TOfferedProfile& profile) {
  static const std::vector<std::string> types = {"M4A", "MP3", "WAV", "WMA", "FLAC", "OPUS"};
  return std::find(types.begin(), types.end(), std::string(profile.FileType)) != types.end();
}

std::vector<TOfferedProfile> VideoProfiles() {
  std::vector<TOfferedProfile> video;
  for (const TOfferedProfile& profile : OfferedProfiles())
    if (!AudioOnly(profile)) video.push_back(profile);
  return video;
}

// The clips every profile converts, made once.
class TColourInputs {
 public:
  static const TColourInputs& Get() {
    static const TColourInputs inputs;
    return inputs;
  }
  std::string Hd, Phone, Pq, Hlg;
  fixtures::TTempFolder Folder;

 private:
  TColourInputs() {
    // An HD camera clip, tagged BT.709.
    Hd = fixtures::MakeColourBars(Folder.Path(), {.FileName = "hd709.mp4"});
    // A phone's MJPEG: full range, BT.601, stating nothing.
    Phone = fixtures::MakeColourBars(Folder.Path(), {.FileName = "phone.avi",
                                                     .VideoCodec = "mjpeg",
                                                     .PixelFormat = "yuvj422p",
                                                     .Width = 640,
                                                     .Height = 480,
                                                     .Coded = {kSmpte170m, kSmpte170m, kSmpte170m, 2},
                                                     .Tagged = false});
    Pq = fixtures::MakeHdrPatches(Folder.Path(), {.FileName = "pq.mkv", .Transfer = fixtures::kTransferPq});
    Hlg = fixtures::MakeHdrPatches(Folder.Path(),
                                   {.FileName = "hlg.mp4", .Transfer = fixtures::kTransferHlg, .Mastering = false});
  }
};

struct TRun {
  std::map<std::string, std::string> Outputs;  // by input
  std::map<std::string, std::string> Failures;
  std::string Log;  // every log line of the run
};

TRun ConvertAll(const std::vector<std::string>& profileArgs, const std::vector<std::string>& inputs,
                const std::string& folder) {
  std::filesystem::create_directories(folder);
  std::vector<std::string> args{"-o", folder, "--json", "-v"};
  args.insert(args.end(), profileArgs.begin(), profileArgs.end());
  args.insert(args.end(), inputs.begin(), inputs.end());
  const TCliRun run = RunCli(args);
  TRun result;
  for (const auto& event : run.Events()) {
    if (event.value("event", "") == "log") result.Log += event.value("message", "") + "\n";
    if (event.value("event", "") != "done") continue;
    const std::string input = event.value("input", "");
    if (event.value("result", "") == "Done")
      result.Outputs[input] = event.value("output", "");
    else
      result.Failures[input] = event.dump();
  }
  EXPECT_EQ(result.Outputs.size(), inputs.size()) << run.Out << run.Err;
  return result;
}

// The containers that state colours (3GP and 3G2 do not, nor AVI, MPEG,
// ASF and RealMedia), and the codecs whose streams state all four values
// (MPEG-1, H.263, WMV and RealVideo have no words for them).
bool ContainerStatesColour(std::string_view type) {
  return type == "MP4" || type == "MOV" || type == "MKV" || type == "WEBM";
}
bool StreamStatesColour(const std::string& codec) {
  return codec == "h264" || codec == "hevc" || codec == "mpeg2video" || codec == "av1" || codec == "mpeg4";
}

// Players take what is stated; the output states the matrix they assume of
// its height anyway.
bool SdMatrix(int matrix) { return matrix == kBt470bg || matrix == kSmpte170m; }

void ExpectStated(const fixtures::TColourSignal& signal, const std::string& codec, std::string_view type, int primaries,
                  int transfer, int height) {
  const auto check = [&](const fixtures::TColourTags& tags, const char* where, bool all, bool range) {
    SCOPED_TRACE(where);
    if (all) {
      EXPECT_EQ(tags.Primaries, primaries);
      EXPECT_EQ(tags.Transfer, transfer);
    }
    if (height > 576) {
      EXPECT_EQ(tags.Matrix, kBt709);
    } else {
      EXPECT_TRUE(SdMatrix(tags.Matrix)) << tags.Matrix;
    }
    if (range) {
      EXPECT_EQ(tags.Range, kLimited);
    }
  };
  // QuickTime's colour box has no word for the range.
  if (ContainerStatesColour(type)) check(signal.Container, "container", true, type != "MOV");
  // VP9 states its matrix and range; its primaries and transfer are the container's.
  if (StreamStatesColour(codec) || codec == "vp9") check(signal.Stream, "stream", codec != "vp9", true);
}

std::string Text(const fixtures::TRgb& rgb) {
  return "(" + std::to_string(rgb.R) + "," + std::to_string(rgb.G) + "," + std::to_string(rgb.B) + ")";
}

int LargestError(const fixtures::TRgb& got, const fixtures::TRgb& want) {
  return std::max({std::abs(got.R - want.R), std::abs(got.G - want.G), std::abs(got.B - want.B)});
}

// SDR display light of the tone-mapped patches as 8-bit code values.
double Luma(const fixtures::TRgb& rgb) { return (rgb.R + rgb.G + rgb.B) / 3.0; }

void ExpectToneMapped(const std::string& output, const std::string& name) {
  SCOPED_TRACE(name);
  const std::vector<fixtures::TRgb> patches = fixtures::ReadStripes(output, 3);
  const double white = Luma(patches[0]) / 255, highlight = Luma(patches[1]) / 255;
  std::printf("%s: reference white %s = %.1f %%, highlight %s = %.1f %%, red %s\n", name.c_str(),
              Text(patches[0]).c_str(), 100 * white, Text(patches[1]).c_str(), 100 * highlight,
              Text(patches[2]).c_str());
  EXPECT_GE(white, 0.90);
  EXPECT_LE(white, 1.00);
  EXPECT_GE(highlight, 1.02 * white);
  // Grey stays grey.
  EXPECT_LE(LargestError(patches[0], {patches[0].G, patches[0].G, patches[0].G}), 3);
  // A red inside BT.709 below the curve's knee comes back as that red:
  // light (0.5, 0.1, 0.1) of SDR white is (191, 98, 98) on a BT.1886 display.
  EXPECT_LE(LargestError(patches[2], {191, 98, 98}), 8) << Text(patches[2]);
}

class ColourTest : public testing::TestWithParam<TOfferedProfile> {
 protected:
  fixtures::TTempFolder out;
};

TEST_P(ColourTest, BarsComeOutAsTheyWentInAndEveryOutputStatesItsColours) {
  const TColourInputs& inputs = TColourInputs::Get();
  const TOfferedProfile& profile = GetParam();
  const TRun run = ConvertAll({"--profile", std::to_string(profile.Position)},
                              {inputs.Hd, inputs.Phone, inputs.Pq, inputs.Hlg}, out.Path());
  ASSERT_TRUE(run.Failures.empty()) << run.Failures.begin()->second;

  for (const auto& [input, primaries, transfer] :
       {std::tuple{inputs.Hd, kBt709, kBt709}, std::tuple{inputs.Phone, kSmpte170m, kSmpte170m}}) {
    SCOPED_TRACE(input);
    const std::string& output = run.Outputs.at(input);
    const fixtures::TVideoSignal video = fixtures::ReadVideoSignal(output);
    const std::vector<fixtures::TRgb> bars = fixtures::ReadStripes(output, 8, 1);
    int largest = 0;
    for (size_t i = 0; i < bars.size(); ++i) {
      const int error = LargestError(bars[i], fixtures::kColourBars[i]);
      largest = std::max(largest, error);
      EXPECT_LE(error, 4) << "bar " << i << ": " << Text(bars[i]) << " for " << Text(fixtures::kColourBars[i]);
    }
    std::printf("%s from %s (%dx%d %s): largest bar error %d\n", std::string(profile.Name).c_str(),
                std::filesystem::path(input).filename().c_str(), video.Width, video.Height, video.Codec.c_str(),
                largest);
    ExpectStated(fixtures::ReadColourSignal(output), video.Codec, profile.FileType, primaries, transfer, video.Height);
  }

  for (const auto& [input, transfer] :
       {std::pair{inputs.Pq, fixtures::kTransferPq}, std::pair{inputs.Hlg, fixtures::kTransferHlg}}) {
    SCOPED_TRACE(input);
    const std::string& output = run.Outputs.at(input);
    const fixtures::TVideoSignal video = fixtures::ReadVideoSignal(output);
    const fixtures::TColourSignal signal = fixtures::ReadColourSignal(output);
    const bool keeps = video.Codec == "hevc" || video.Codec == "vp9" || video.Codec == "av1";
    if (keeps) {
      // Kept HDR: 10-bit, the input's transfer and primaries, and its
      // mastering display where it had one.
      EXPECT_EQ(signal.PixelFormat, "yuv420p10le");
      const fixtures::TColourTags hdr{kBt2020, transfer, kBt2020Matrix, kLimited};
      if (ContainerStatesColour(profile.FileType)) {
        EXPECT_EQ(signal.Container, hdr);
        EXPECT_EQ(signal.Mastering, input == inputs.Pq);
        EXPECT_EQ(signal.LightLevel, input == inputs.Pq);
      }
      if (video.Codec != "vp9") {
        EXPECT_EQ(signal.Stream, hdr);
      }
      // x265 writes them into the stream as well.
      if (video.Codec == "hevc") {
        EXPECT_EQ(signal.StreamMastering, input == inputs.Pq);
        EXPECT_EQ(signal.StreamLightLevel, input == inputs.Pq);
      }
      continue;
    }
    EXPECT_NE(run.Log.find("pictures are tone-mapped to SDR BT.709"), std::string::npos) << run.Log;
    ExpectToneMapped(output, std::string(profile.Name) + (input == inputs.Pq ? " PQ" : " HLG"));
    ExpectStated(signal, video.Codec, profile.FileType, kBt709, kBt709, video.Height);
  }
}



INSTANTIATE_TEST_SUITE_P(Offered, ColourTest, testing::ValuesIn(VideoProfiles()), ProfileName);

// "--hdr tonemap" makes the codecs that keep HDR write SDR too.
TEST(HdrChoice, TonemapMakesEveryOutputSdr) {
  const TColourInputs& inputs = TColourInputs::Get();
  fixtures::TTempFolder out;
  const struct {
    const char* Name;
    const char* Type;
  } cases[] = {
      {"HEVC - H265 Video (*.mp4)", "MP4"}, {"WebM - VP9 Video (*.webm)", "WEBM"}, {"AV1 - AV1 Video (*.mkv)", "MKV"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const int position = FindOfferedPosition(c.Name);
    ASSERT_GE(position, 0);
    const TRun run = ConvertAll({"--profile", std::to_string(position), "--hdr", "tonemap"}, {inputs.Pq, inputs.Hlg},
                                out.File(std::to_string(position)));
    ASSERT_TRUE(run.Failures.empty()) << run.Failures.begin()->second;
    for (const std::string& input : {inputs.Pq, inputs.Hlg}) {
      const std::string& output = run.Outputs.at(input);
      const fixtures::TVideoSignal video = fixtures::ReadVideoSignal(output);
      EXPECT_EQ(video.PixelFormat, "yuv420p");
      ExpectToneMapped(output, std::string(c.Name) + " tonemap");
      ExpectStated(fixtures::ReadColourSignal(output), video.Codec, c.Type, kBt709, kBt709, video.Height);
    }
  }
}

// A phone's portrait HDR clip (HEVC 10-bit HLG coded landscape, turned by
// its display matrix) comes out upright: tone-mapped for H.264, kept 10-bit
// HDR for HEVC, also with bands beside it.
TEST(HdrChoice, PortraitPhoneClipsComeOutUpright) {
  const TColourInputs& inputs = TColourInputs::Get();
  const std::string phone = fixtures::MakeHdrPatches(
      inputs.Folder.Path(),
      {.FileName = "portrait.mov", .Transfer = fixtures::kTransferHlg, .Mastering = false, .Rotation = 90});
  fixtures::TTempFolder out;
  const struct {
    const char* Profile;
    std::vector<std::string> Choices;
    int Width, Height;
    const char* PixelFormat;
  } cases[] = {{"Phone and Tablet - H264 High (*.mp4)", {}, 240, 320, "yuv420p"},
               {"HEVC - H265 Video (*.mp4)", {}, 240, 320, "yuv420p10le"},
               {"HEVC - H265 Video (*.mp4)", {"--aspect", "4:3", "--letterbox"}, 240, 320, "yuv420p10le"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Profile + std::string(c.Choices.empty() ? "" : " with bands"));
    std::vector<std::string> args{"--profile", std::to_string(FindOfferedPosition(c.Profile))};
    args.insert(args.end(), c.Choices.begin(), c.Choices.end());
    const TRun run = ConvertAll(args, {phone}, out.File(std::to_string(n++)));
    ASSERT_TRUE(run.Failures.empty()) << run.Failures.begin()->second;
    const std::string& output = run.Outputs.at(phone);
    const fixtures::TColourSignal signal = fixtures::ReadColourSignal(output);
    EXPECT_EQ(signal.PixelFormat, c.PixelFormat);
    const fixtures::TMediaReport report = fixtures::InspectMedia(output);
    ASSERT_NE(report.Video(), nullptr);
    EXPECT_EQ(report.Video()->DecodeErrors, 0);
    EXPECT_EQ(report.Video()->Width, c.Width);
    EXPECT_EQ(report.Video()->Height, c.Height);
    // The lit box along the middle row and column: the whole upright
    // picture, or (shown 4:3) the picture between black bands.
    const fixtures::TRgbPicture picture = fixtures::DecodePicture(output, 0, true);
    const auto lit = [&](int x, int y) { return picture.At(x, y)[1] > 40; };
    int litWidth = 0, litHeight = 0;
    for (int x = 0; x < picture.Width; ++x) litWidth += lit(x, picture.Height / 2);
    for (int y = 0; y < picture.Height; ++y) litHeight += lit(picture.Width / 2, y);
    EXPECT_EQ(litHeight, c.Height);
    if (c.Choices.empty()) {
      EXPECT_EQ(litWidth, c.Width);
    } else {
      // 3:4 inside 4:3 keeps (3/4) / (4/3) of the width.
      EXPECT_NEAR(litWidth, c.Width * 9 / 16, 4);
      EXPECT_LT(picture.At(2, picture.Height / 2)[1], 20);
    }
    if (signal.PixelFormat == "yuv420p10le") {
      EXPECT_EQ(signal.Stream, (fixtures::TColourTags{kBt2020, fixtures::kTransferHlg, kBt2020Matrix, kLimited}));
    } else {
      EXPECT_EQ(signal.Stream.Transfer, kBt709);
      // The middle third of the turned picture is the 1000 cd/m2 highlight.
      EXPECT_GE(picture.At(picture.Width / 2, picture.Height / 2)[1], 245);
    }
  }
}

}  // namespace
