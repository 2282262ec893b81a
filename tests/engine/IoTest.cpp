// Inputs and outputs: what opening an input takes from it and resets, how an
// output chooses its container and streams, and the encoder parameters each
// stream is given from the option state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "EngineHelpers.h"
#include "EngineState.h"
#include "EngineTestAccess.h"
#include "EngineTestSupport.h"
#include "Fixtures.h"

namespace fs = std::filesystem;

namespace {

// Clips shared by every test of this program, made once and removed at exit.
struct TClips {
  // Declared before the clip strings so that it is constructed first, and its Path is valid for
  // their initialisers.
  fixtures::TTempFolder Folder;
  // 320x240 at 25/1, stereo 44100 Hz, 3 s.
  std::string AudioVideo =
      fixtures::MakeClip(Folder.Path(), {.FileName = "av.mp4", .AudioCodec = "aac", .DurationSeconds = 3.0});
  // Mono 22050 Hz, no video, 2 s.
  std::string Tone = fixtures::MakeClip(
      Folder.Path(),
      {.FileName = "tone.mp4", .VideoCodec = "", .AudioCodec = "aac", .SampleRate = 22050, .Channels = 1});
  // 176x144 at 15/1 with sound, 1 s.
  std::string Small = fixtures::MakeClip(Folder.Path(), {.FileName = "small.mp4",
                                                         .AudioCodec = "aac",
                                                         .Width = 176,
                                                         .Height = 144,
                                                         .FrameRateNum = 15,
                                                         .DurationSeconds = 1.0});
  // MPEG-TS, sound only, one program.
  std::string Transport =
      fixtures::MakeClip(Folder.Path(), {.FileName = "clip.ts", .VideoCodec = "", .DurationSeconds = 1.0});
};

const TClips& Clips() {
  // A function-local static, built on the first call only and shared by every later test.
  static const TClips clips;
  return clips;
}

// Writes an AVI whose one video stream has a four-character code that no
// decoder knows: the container gives its size, nothing its pixel format.
std::string WriteUndecodableAvi(const std::string& path, int width, int height) {
  AVFormatContext* created = nullptr;
  // Fails with an exception rather than a return value, so that a broken fixture stops the calling
  // test.
  if (av::avformat_alloc_output_context2(&created, nullptr, "avi", path.c_str()) < 0)
    throw std::runtime_error("no AVI muxer");
  // Owning pointer: the context is freed on every exit path, including the throws below.
  const TFormatContextPtr output(created);
  AVStream* stream = av::avformat_new_stream(output.get(), nullptr);
  stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  stream->codecpar->codec_tag = MKTAG('Z', 'Z', 'Z', 'Z');
  stream->codecpar->width = width;
  stream->codecpar->height = height;
  stream->time_base = AVRational{1, 25};
  // The context from avformat_alloc_output_context2 has no I/O yet; the header cannot be written
  // until the file is opened here.
  if (av::avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) throw std::runtime_error("cannot create " + path);
  // Once written is false, the packets and the trailer are skipped, but the file is still closed
  // before the throw.
  bool written = av::avformat_write_header(output.get(), nullptr) >= 0;
  uint8_t payload[64] = {};
  const TPacketPtr packet(av::av_packet_alloc());
  // Three 64-byte key packets of zeros, with pts = dts = 0, 1, 2 in the 1/25 time base.
  for (int i = 0; written && i < 3; ++i) {
    packet->data = payload;
    packet->size = sizeof payload;
    packet->pts = packet->dts = i;
    packet->flags = AV_PKT_FLAG_KEY;
    packet->stream_index = 0;
    written = av::av_write_frame(output.get(), packet.get()) >= 0;
  }
  written = written && av::av_write_trailer(output.get()) >= 0;
  // Closed whether or not writing failed, so no handle is left open when the error is thrown.
  av::avio_closep(&output->pb);
  if (!written) throw std::runtime_error("cannot write " + path);
  return path;
}

// Hides TEngineTest::Output with an asserting version that returns nothing: a failed add stops the
// test.
class IoTest : public TEngineTest {
 protected:
  // The output must be added; the tests go on with it.
  void Output(const std::string& name) { ASSERT_TRUE(Engine->AddOutputFile(Folder.File(name))) << Engine->LastError(); }
  // Indexes the state table directly; that output must already have been added.
  AVFormatContext* Out(int file = 0) const { return StateOf(*Engine).FOutputFiles[file].get(); }
  AVCodecContext* Encoder(int file, int stream) const { return StateOf(*Engine).FOutputCodecs[file][stream].get(); }
  // The encoder context of the first output stream of that type, or nullptr.
  AVCodecContext* EncoderOf(AVMediaType type, int file = 0) const {
    // Returns the first stream of the type; later streams of the same type are never seen.
    for (unsigned s = 0; s < Out(file)->nb_streams; ++s)
      if (Encoder(file, s) && Encoder(file, s)->codec_type == type) return Encoder(file, s);
    return nullptr;
  }
};

// ---- Inputs ---------------------------------------------------------------

TEST_F(IoTest, MissingFileIsRefusedWithItsName) {
  const std::string path = Folder.File("nothing-here.mp4");
  // A codec name is given first, to show that the failed open still consumes it.
  Engine->SetVideoCodec("mpeg4");
  EXPECT_FALSE(Engine->AddInputFile(path));
  EXPECT_EQ(Engine->LastError(), path + ": no such file or directory");
  EXPECT_EQ(StateOf(*Engine).FInputCount, 0);
  EXPECT_EQ(OptionsOf(*Engine).FVideoCodecName, nullptr) << "a failed open consumes the codec names too";
}

// Damaged inputs are refused with an open error text or opened as far as
// the libraries can read them; either way the engine stays consistent.
TEST_F(IoTest, DamagedInputsNeverBreakTheEngine) {
  struct TCase {
    std::string Path;
    bool MustFail;
  };
  // The truncated clips may open or be refused; the empty and text files must be refused.
  const TCase cases[] = {
      {fixtures::MakeTruncatedClip(Folder.Path(), "half.mp4", 0.5), false},
      {fixtures::MakeTruncatedClip(Folder.Path(), "tenth.mp4", 0.1), false},
      {fixtures::MakeTruncatedClip(Folder.Path(), "half.ts", 0.5), false},
      {fixtures::MakeEmptyFile(Folder.Path(), "empty.mp4"), true},
      {fixtures::MakeTextFile(Folder.Path(), "text.avi"), true},
  };
  int opened = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    // Each success raises FInputCount by one; a refusal leaves it unchanged and gives an error
    // starting with the path.
    if (Engine->AddInputFile(c.Path)) {
      EXPECT_FALSE(c.MustFail);
      ++opened;
      ASSERT_EQ(StateOf(*Engine).FInputCount, opened);
      EXPECT_NE(StateOf(*Engine).FInputFiles[opened - 1], nullptr);
    } else {
      EXPECT_EQ(StateOf(*Engine).FInputCount, opened);
      // rfind with position 0 matches only at the start, so this checks a prefix.
      EXPECT_EQ(Engine->LastError().rfind(c.Path + ": ", 0), 0u) << Engine->LastError();
    }
  }
}

TEST_F(IoTest, StartTimeSeeksAndSetsTheTimeOffset) {
  struct TCase {
    int64_t InputOffset;
    bool CopyTs;
  };
  // Offset 0 and 2 s without copyts, and 2 s with copyts, which keeps the offset as given.
  for (const TCase c : {TCase{0, false}, TCase{2000000, false}, TCase{2000000, true}}) {
    SCOPED_TRACE(c.InputOffset);
    SCOPED_TRACE(c.CopyTs);
    // Reset per case, so that every case opens its input as the first one.
    Engine->ResetJob();
    // In microseconds: 1500000 is 1.5 s.
    Engine->SetStartTime(1500000);
    OptionsOf(*Engine).FInputTsOffset = c.InputOffset;
    OptionsOf(*Engine).FCopyTs = c.CopyTs;
    Input(Clips().AudioVideo);
    // The start time is consumed by the input and goes back to 0.
    EXPECT_EQ(OptionsOf(*Engine).FStartTime, 0);
    AVFormatContext* input = StateOf(*Engine).FInputFiles[0].get();
    // The output starts with the first picture at or after 1.5 s: 1.52 s
    // at 25/1 (one picture every 40 ms).
    constexpr int64_t kPicture = 40000;
    // Rounds up to a multiple of 40000: (1500000 + 39999) / 40000 = 38, and 38 × 40000 = 1520000.
    const int64_t firstPicture = (1500000 + kPicture - 1) / kPicture * kPicture;
    // Shifted by the container's own start time when it has one.
    const int64_t start = firstPicture + (input->start_time == AV_NOPTS_VALUE ? 0 : input->start_time);
    // Without copyts the offset subtracts the start: 2000000 − 1520000 = 480000 when start_time is
    // 0. With copyts it stays 2000000.
    EXPECT_EQ(StateOf(*Engine).FInputTimeOffsets[0], c.CopyTs ? c.InputOffset : c.InputOffset - start);

    // Reading goes on from the key frame before 1.5 s (one every 12 frames
    // at 25/1: 1.44 s), not from the start.
    TPacketPtr packet(av::av_packet_alloc());
    double firstVideo = -1;
    // Reads until the first video packet; the audio packets before it are skipped.
    while (firstVideo < 0 && av::av_read_frame(input, packet.get()) >= 0) {
      const AVStream* stream = input->streams[packet->stream_index];
      if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) firstVideo = packet->dts * av_q2d(stream->time_base);
      av::av_packet_unref(packet.get());
    }
    EXPECT_GT(firstVideo, 1.0);
    EXPECT_LE(firstVideo, 1.5);
  }
}

TEST_F(IoTest, NoStartTimeMeansNoSeekAndOffsetFromTheInputStart) {
  // Given without a start time, so only the input's start time is taken off: 300000 − start_time.
  OptionsOf(*Engine).FInputTsOffset = 300000;
  Input(Clips().AudioVideo);
  const AVFormatContext* input = StateOf(*Engine).FInputFiles[0].get();
  const int64_t start = input->start_time == AV_NOPTS_VALUE ? 0 : input->start_time;
  EXPECT_EQ(StateOf(*Engine).FInputTimeOffsets[0], 300000 - start);
  EXPECT_EQ(OptionsOf(*Engine).FStartTime, 0);
}

TEST_F(IoTest, InputsSetTheFrameAndAudioFieldsOfTheirOwnTypes) {
  Input(Clips().AudioVideo);
  EXPECT_EQ(OptionsOf(*Engine).FFrameWidth, 320);
  EXPECT_EQ(OptionsOf(*Engine).FFrameHeight, 240);
  EXPECT_NEAR(OptionsOf(*Engine).FFrameAspect, 4.0 / 3.0, 1e-4) << "no sample aspect: width / height";
  EXPECT_EQ(OptionsOf(*Engine).FFramePixFmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(av_cmp_q(OptionsOf(*Engine).FFrameRate, AVRational{25, 1}), 0);
  EXPECT_EQ(OptionsOf(*Engine).FAudioSampleRate, 44100);
  EXPECT_EQ(OptionsOf(*Engine).FAudioChannels, 2);
  // TotalDuration is in milliseconds here: 3000 for the 3 s clip, within 100.
  EXPECT_NEAR(Engine->TotalDuration(), 3000, 100);

  // Audio only: the frame fields stay those of the first input.
  Input(Clips().Tone);
  EXPECT_EQ(OptionsOf(*Engine).FFrameWidth, 320);
  EXPECT_EQ(OptionsOf(*Engine).FFrameHeight, 240);
  EXPECT_NEAR(OptionsOf(*Engine).FFrameAspect, 4.0 / 3.0, 1e-4);
  EXPECT_EQ(av_cmp_q(OptionsOf(*Engine).FFrameRate, AVRational{25, 1}), 0);
  EXPECT_EQ(OptionsOf(*Engine).FAudioSampleRate, 22050);
  EXPECT_EQ(OptionsOf(*Engine).FAudioChannels, 1);
  EXPECT_NEAR(Engine->TotalDuration(), 3000, 100) << "the longest input counts";

  // Another video input overwrites them.
  Input(Clips().Small);
  EXPECT_EQ(OptionsOf(*Engine).FFrameWidth, 176);
  EXPECT_EQ(OptionsOf(*Engine).FFrameHeight, 144);
  EXPECT_NEAR(OptionsOf(*Engine).FFrameAspect, 176.0 / 144.0, 1e-4);
  EXPECT_EQ(av_cmp_q(OptionsOf(*Engine).FFrameRate, AVRational{15, 1}), 0);
  EXPECT_EQ(StateOf(*Engine).FInputCount, 3);
}

// The sample aspect a container gives, and for a stream whose pixel format
// nothing tells, the RealMedia rule.
TEST_F(IoTest, VideoValuesTheStreamsGive) {
  const std::string wide = Folder.File("wide.y4m");
  {
    std::ofstream out(wide, std::ios::binary);
    // A 64x48 Y4M with sample aspect 2:1. Each FRAME carries 64 × 48 × 3 / 2 = 4608 bytes of 4:2:0
    // data.
    out << "YUV4MPEG2 W64 H48 F25:1 Ip A2:1 C420jpeg\n";
    for (int i = 0; i < 2; ++i) out << "FRAME\n" << std::string(64 * 48 * 3 / 2, '\x10');
  }
  Input(wide);
  // Display aspect is width × sample aspect / height: 64 × 2 / 48 ≈ 2.667.
  EXPECT_NEAR(OptionsOf(*Engine).FFrameAspect, 64.0 * 2 / 48, 1e-4) << "sample aspect 2:1";

  // A folder whose name ends in .rmvb, so the last case has that ending only in a folder name, not
  // in the file's own.
  fs::create_directory(Folder.File("dir.rmvb"));
  struct TCase {
    const char* Name;
    int PixelFormat;
  };
  // The cases require the rule to look at the file's own extension in any letter case, including
  // "rmvb2", but not at a folder in the path.
  for (const TCase c : {TCase{"odd.avi", -1}, TCase{"odd.RMVB", 0}, TCase{"odd.rmvb2", 0}, TCase{"dir.rmvb/odd", -1}}) {
    SCOPED_TRACE(c.Name);
    Input(WriteUndecodableAvi(Folder.File(c.Name), 64, 48));
    EXPECT_EQ(OptionsOf(*Engine).FFrameWidth, 64);
    EXPECT_EQ(OptionsOf(*Engine).FFrameHeight, 48);
    // No sample aspect, so 64 / 48 = 4/3.
    EXPECT_NEAR(OptionsOf(*Engine).FFrameAspect, 4.0 / 3.0, 1e-4);
    EXPECT_EQ(OptionsOf(*Engine).FFramePixFmt, c.PixelFormat);
  }

  // No height: a damaged header. The file opens with its aspect unknown; a
  // job that needs its pictures says their size is unknown (the component
  // tests convert such a file).
  const std::string flat = WriteUndecodableAvi(Folder.File("flat.avi"), 64, 48);
  {
    // Opened for reading and writing so that the header is patched in place.
    std::fstream file(flat, std::ios::binary | std::ios::in | std::ios::out);
    // Reads the whole file to find the format chunk.
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    const size_t format = bytes.find("strf");
    ASSERT_NE(format, std::string::npos);
    file.seekp(static_cast<std::streamoff>(format + 16));  // tag, size, header size, width
    // Four zero bytes put a height of 0 into the stream's format header.
    file.write("\0\0\0\0", 4);
  }
  Input(flat);
  EXPECT_EQ(OptionsOf(*Engine).FFrameHeight, 0);
  // With no height, the aspect cannot be divided out and is left at 0.
  EXPECT_EQ(OptionsOf(*Engine).FFrameAspect, 0.0f);
}

// The pgmyuv switch stays for the whole job, but it names the codec of
// image sequences only.
TEST_F(IoTest, PgmYuvSwitchAppliesToImageSequencesOnly) {
  const std::string picture = Folder.File("frame.pgm");
  // A 16x24 PGM: for pgmyuv, the top 16 rows are luma and the bottom 8 hold the chroma planes.
  std::ofstream(picture, std::ios::binary) << "P5\n16 24\n255\n" << std::string(16 * 24, '\x80');
  Engine->SetInputFormat("pgmyuv");
  Input(picture);
  EXPECT_EQ(StateOf(*Engine).FInputFiles[0]->streams[0]->codecpar->codec_id, AV_CODEC_ID_PGMYUV);
  EXPECT_EQ(OptionsOf(*Engine).FFrameWidth, 16);
  EXPECT_EQ(OptionsOf(*Engine).FFrameHeight, 16) << "two thirds of the rows are the picture";

  // The switch is still set for this input, but an MP4 is no image sequence, so its video stays
  // MPEG-4.
  Input(Clips().Small);
  EXPECT_EQ(OptionsOf(*Engine).FPgmYuvCompat, 1);
  const AVFormatContext* clip = StateOf(*Engine).FInputFiles[1].get();
  for (unsigned s = 0; s < clip->nb_streams; ++s)
    if (clip->streams[s]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      EXPECT_EQ(clip->streams[s]->codecpar->codec_id, AV_CODEC_ID_MPEG4);
    }
  EXPECT_EQ(OptionsOf(*Engine).FFrameWidth, 176);
  EXPECT_EQ(OptionsOf(*Engine).FFramePixFmt, AV_PIX_FMT_YUV420P);
}

// Raw data says nothing about itself: the options given before the input
// describe it.
TEST_F(IoTest, FormatParametersDescribeRawInputs) {
  const std::string samples = Folder.File("tone.raw");
  // 16000 bytes of raw 16-bit samples.
  std::ofstream(samples, std::ios::binary) << std::string(16000, '\x01');
  Engine->SetInputFormat("s16le");
  Engine->SetAudioSampleRate(8000);
  Engine->SetAudioChannels(2);  // raw samples are mono unless told otherwise
  Input(samples);
  EXPECT_EQ(StateOf(*Engine).FInputFiles[0]->streams[0]->codecpar->sample_rate, 8000);
  EXPECT_EQ(OptionsOf(*Engine).FAudioSampleRate, 8000);
  EXPECT_EQ(OptionsOf(*Engine).FAudioChannels, 2);
  // 16000 bytes / (8000 × 2 channels × 2 bytes) = 0.5 s = 500 ms.
  EXPECT_NEAR(Engine->TotalDuration(), 500, 1) << "8000 stereo two-byte samples a second";

  const std::string pictures = Folder.File("pictures.raw");
  // 64 × 48 × 10 bytes: ten 8-bit gray pictures of 64x48.
  std::ofstream(pictures, std::ios::binary) << std::string(64 * 48 * 10, '\x10');
  Engine->SetInputFormat("rawvideo");
  // 40 rows plus 4 + 4 padding rows make the 48 rows the file holds per picture.
  Engine->SetFrameSize("64x40");
  Engine->SetPadTop(4);
  Engine->SetPadBottom(4);
  Engine->SetPixelFormat("gray");
  Engine->SetFrameRate("10");
  Input(pictures);
  EXPECT_EQ(OptionsOf(*Engine).FFrameWidth, 64);
  EXPECT_EQ(OptionsOf(*Engine).FFrameHeight, 48) << "the open asks for the padded size";
  EXPECT_EQ(OptionsOf(*Engine).FFramePixFmt, AV_PIX_FMT_GRAY8);
  EXPECT_EQ(av_cmp_q(OptionsOf(*Engine).FFrameRate, AVRational{10, 1}), 0);

  // Looping is the image sequence reader's own setting.
  const std::string picture = Folder.File("still.pgm");
  std::ofstream(picture, std::ios::binary) << "P5\n16 16\n255\n" << std::string(16 * 16, '\x80');
  // loop_input is given before image2 is chosen; it ends up as the image2 reader's loop option.
  Engine->ParseOption("loop_input", "");
  Engine->SetInputFormat("image2");
  Input(picture);
  int64_t loop = 0;
  // The third input of this test, hence index 2.
  ASSERT_GE(av::av_opt_get_int(StateOf(*Engine).FInputFiles[2]->priv_data, "loop", 0, &loop), 0);
  EXPECT_EQ(loop, 1);
}

TEST_F(IoTest, EachStreamGetsADecoderContextFromItsParameters) {
  // Two threads, rate emulation and video disabled, all set before the open consumes them.
  OptionsOf(*Engine).FThreadCount = 2;
  OptionsOf(*Engine).FRateEmu = 1;
  OptionsOf(*Engine).FVideoDisable = 1;
  Input(Clips().AudioVideo);
  const AVFormatContext* input = StateOf(*Engine).FInputFiles[0].get();
  ASSERT_EQ(input->nb_streams, 2u);
  for (unsigned s = 0; s < input->nb_streams; ++s) {
    const AVStream* stream = input->streams[s];
    const AVCodecContext* decoder = StateOf(*Engine).FInputCodecs[0][s].get();
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->codec_type, stream->codecpar->codec_type);
    EXPECT_EQ(decoder->codec_id, stream->codecpar->codec_id);
    const bool video = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    // The MPEG-4 decoder threads by frames and gets one thread more than
    // the processors it is given; MP2 has no threads to give.
    EXPECT_EQ(decoder->thread_count, video ? 3 : 2);
    if (video) {
      EXPECT_EQ(decoder->width, 320);
    }
    // The rate emulation flag is set on video streams only, even though video is disabled.
    EXPECT_EQ(StateOf(*Engine).FInputRateEmu[0][s], video ? 1 : 0) << "rate emulation is for video";
    // Disabling video keeps its decoder context but discards every packet of the stream.
    EXPECT_EQ(stream->discard, video ? AVDISCARD_ALL : AVDISCARD_DEFAULT);
  }
  // The clip has two streams, so the slot after them stays empty.
  EXPECT_EQ(StateOf(*Engine).FInputCodecs[0][2], nullptr);
  EXPECT_EQ(OptionsOf(*Engine).FRateEmu, 0) << "consumed by the input";
}

TEST_F(IoTest, ForcedDecodersApplyToOneInputOnly) {
  Engine->SetVideoCodec("mpeg4");
  Engine->SetAudioCodec("aac");
  Input(Clips().AudioVideo);
  // The forced names become the input's codec ids and are then consumed, so the next input gets
  // none.
  EXPECT_EQ(StateOf(*Engine).FInputFiles[0]->video_codec_id, AV_CODEC_ID_MPEG4);
  EXPECT_EQ(StateOf(*Engine).FInputFiles[0]->audio_codec_id, AV_CODEC_ID_AAC);
  EXPECT_EQ(OptionsOf(*Engine).FVideoCodecName, nullptr);
  EXPECT_EQ(OptionsOf(*Engine).FAudioCodecName, nullptr);

  Input(Clips().Small);
  EXPECT_EQ(StateOf(*Engine).FInputFiles[1]->video_codec_id, AV_CODEC_ID_NONE);
  EXPECT_EQ(StateOf(*Engine).FInputFiles[1]->audio_codec_id, AV_CODEC_ID_NONE);
}

TEST_F(IoTest, DecoderNamesAreChecked) {
  struct TCase {
    const char* Video;
    const char* Subtitle;
    std::string Error;
  };
  // An unknown name, an audio decoder named as video, and a video decoder named as subtitle.
  const TCase cases[] = {
      {"nosuchcodec", "", "Unknown decoder 'nosuchcodec'"},
      {"mp2", "", "Invalid decoder type 'mp2'"},
      {"", "mpeg4", "Invalid decoder type 'mpeg4'"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Error);
    Engine->SetVideoCodec(c.Video);
    Engine->SetSubtitleCodec(c.Subtitle);
    // An input format is also given, to show that a refused open consumes it along with the codec
    // names.
    Engine->SetInputFormat("mov");
    EXPECT_FALSE(Engine->AddInputFile(Clips().AudioVideo));
    EXPECT_EQ(Engine->LastError(), c.Error);
    EXPECT_EQ(StateOf(*Engine).FInputCount, 0);
    EXPECT_EQ(OptionsOf(*Engine).FVideoCodecName, nullptr);
    EXPECT_EQ(OptionsOf(*Engine).FSubtitleCodecName, nullptr);
    EXPECT_EQ(OptionsOf(*Engine).FInputFormat, nullptr);
  }
}

// An input whose stream parameters cannot be read: a transport stream cut
// before its program table, so that the reading ends before any stream is
// known. Verbosity -1 uses it anyway.
TEST_F(IoTest, QuietVerbosityKeepsAnInputWithoutParameters) {
  const std::string path =
      fixtures::MakeClip(Folder.Path(), {.FileName = "tables.ts", .VideoCodec = "", .DurationSeconds = 1.0});
  // Keeps only two 188-byte transport packets.
  fs::resize_file(path, 2 * 188);

  // At verbosity 0, missing stream parameters refuse the input; at -1 the same file is kept.
  Engine->SetVerbosity(0);
  EXPECT_FALSE(Engine->AddInputFile(path));
  EXPECT_EQ(Engine->LastError(), path + ": could not find codec parameters");
  EXPECT_EQ(StateOf(*Engine).FInputCount, 0);

  Engine->SetVerbosity(-1);
  Input(path);
  EXPECT_EQ(StateOf(*Engine).FInputCount, 1);
  EXPECT_NE(StateOf(*Engine).FInputFiles[0], nullptr);
}

// The clip's one program has id 1. Asking for another discards it, so that
// nothing of the input is read (quiet, to keep the input all the same).
TEST_F(IoTest, ProgramIdDiscardsTheOtherPrograms) {
  // Id 0 and the program's own id 1 keep it; only an id the file lacks (5) discards it.
  for (int programId : {0, 1, 5}) {
    SCOPED_TRACE(programId);
    // Reset per case so that every case is the first input, at index 0.
    Engine->ResetJob();
    Engine->SetVerbosity(-1);
    OptionsOf(*Engine).FProgramId = programId;
    Input(Clips().Transport);
    const AVFormatContext* input = StateOf(*Engine).FInputFiles[0].get();
    ASSERT_EQ(input->nb_programs, 1u);
    ASSERT_EQ(input->programs[0]->id, 1);
    EXPECT_EQ(input->programs[0]->discard == AVDISCARD_ALL, programId == 5);
    // With the program discarded no audio parameters are read, so the sample rate stays 0.
    EXPECT_EQ(OptionsOf(*Engine).FAudioSampleRate, programId == 5 ? 0 : 44100);
  }
}

TEST_F(IoTest, TwentyFirstInputIsRefused) {
  // Fills the input table to MAX_FILES; one more open is refused and the count stays there.
  for (int i = 0; i < MAX_FILES; ++i) Input(Clips().Tone);
  EXPECT_FALSE(Engine->AddInputFile(Clips().Tone));
  EXPECT_EQ(StateOf(*Engine).FInputCount, MAX_FILES);
  EXPECT_EQ(Engine->LastError(), Clips().Tone + ": too many input files (at most 20)");
}

// ---- Outputs --------------------------------------------------------------

TEST_F(IoTest, OutputFormatFollowsTheExtension) {
  struct TCase {
    const char* Name;
    const char* Format;  // nullptr: no format for it
  };
  // mpg maps to the "mpeg" muxer; xyz maps to no muxer.
  for (const TCase c :
       {TCase{"clip.mp4", "mp4"}, TCase{"clip.avi", "avi"}, TCase{"clip.mpg", "mpeg"}, TCase{"clip.xyz", nullptr}}) {
    SCOPED_TRACE(c.Name);
    Engine->ResetJob();
    const std::string path = Folder.File(c.Name);
    const bool added = Engine->AddOutputFile(path);
    // The chosen format is consumed whether the add succeeds or fails.
    EXPECT_EQ(OptionsOf(*Engine).FOutputFormat, nullptr);
    if (c.Format) {
      ASSERT_TRUE(added) << Engine->LastError();
      EXPECT_STREQ(Out()->oformat->name, c.Format);
      EXPECT_EQ(Out()->url, path);
      // A successful add creates the file at once; a refused one creates nothing.
      EXPECT_TRUE(fs::exists(path));
    } else {
      EXPECT_FALSE(added);
      EXPECT_EQ(Engine->LastError(), "Unable to find a suitable output format for '" + path + "'");
      EXPECT_EQ(StateOf(*Engine).FOutputCount, 0);
      EXPECT_FALSE(fs::exists(path));
    }
  }
}

TEST_F(IoTest, StreamTypesFollowTheInputsAndTheDisableOptions) {
  struct TCase {
    const char* Name;
    std::string Input;
    const char* Option;  // flag option given before the output, or ""
    std::vector<AVMediaType> Types;
  };
  const TCase cases[] = {
      {"audio input", Clips().Tone, "", {AVMEDIA_TYPE_AUDIO}},
      {"both", Clips().AudioVideo, "", {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}},
      {"vn", Clips().AudioVideo, "vn", {AVMEDIA_TYPE_AUDIO}},
      {"an", Clips().AudioVideo, "an", {AVMEDIA_TYPE_VIDEO}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Engine->ResetJob();
    Input(c.Input);
    // The flag option comes after the input and before the output it is meant to affect.
    if (*c.Option) Engine->ParseOption(c.Option, "");
    Output("out.mp4");
    ASSERT_EQ(Out()->nb_streams, c.Types.size());
    for (size_t s = 0; s < c.Types.size(); ++s) {
      EXPECT_EQ(Out()->streams[s]->codecpar->codec_type, c.Types[s]);
      EXPECT_EQ(Encoder(0, s)->codec_type, c.Types[s]);
    }
    // A type that got no stream keeps its options for the next output.
    EXPECT_EQ(OptionsOf(*Engine).FVideoDisable, std::string(c.Option) == "vn" ? 1 : 0);
    EXPECT_EQ(OptionsOf(*Engine).FAudioDisable, std::string(c.Option) == "an" ? 1 : 0);
  }
}

TEST_F(IoTest, WithoutInputsTheFormatDefaultsDecide) {
  // With no inputs, both stream types come from the muxer's default codecs.
  Output("out.mp4");
  ASSERT_EQ(Out()->nb_streams, 2u);
  EXPECT_EQ(Encoder(0, 0)->codec_id, Out()->oformat->video_codec);
  EXPECT_EQ(Encoder(0, 1)->codec_id, Out()->oformat->audio_codec);
  ASSERT_NE(StateOf(*Engine).FOutputEncoders[0][0], nullptr);
  EXPECT_EQ(StateOf(*Engine).FOutputEncoders[0][0]->id, Out()->oformat->video_codec);
  // No frame rate and no video input: one frame per 1/25 s.
  EXPECT_EQ(av_cmp_q(Encoder(0, 0)->time_base, AVRational{1, 25}), 0);
  EXPECT_EQ(av_cmp_q(Encoder(0, 1)->time_base, AVRational{1, 44100}), 0);
  // Audio defaults with no input: 44100 Hz stereo, time base 1/44100.
  EXPECT_EQ(Encoder(0, 1)->sample_rate, 44100);
  EXPECT_EQ(Encoder(0, 1)->ch_layout.nb_channels, 2);
}

TEST_F(IoTest, StreamCopyLeavesTheEncoderParametersUntouched) {
  Input(Clips().AudioVideo);
  Engine->SetVideoCodec("copy");
  // A codec name given after copy does not clear the copy switch: the video stream is still
  // copied, and both settings are consumed.
  Engine->SetVideoCodec("mpeg4");
  Engine->SetFrameRate("30000/1001");
  // The rate, quality and intra-only settings would shape an encoder, but the copied stream keeps
  // the defaults checked below.
  Engine->SetVideoQScale(4);
  OptionsOf(*Engine).FIntraOnly = 1;
  Output("copy.mp4");
  ASSERT_EQ(Out()->nb_streams, 2u);
  EXPECT_TRUE(StateOf(*Engine).FOutputStreamCopy[0][0]);
  EXPECT_FALSE(StateOf(*Engine).FOutputStreamCopy[0][1]);
  EXPECT_EQ(StateOf(*Engine).FOutputEncoders[0][0], nullptr);
  EXPECT_EQ(OptionsOf(*Engine).FVideoStreamCopy, 0);
  EXPECT_EQ(OptionsOf(*Engine).FVideoCodecName, nullptr);

  // A context made with no codec supplies the default values to compare against.
  const TCodecContextPtr defaults(av::avcodec_alloc_context3(nullptr));
  const AVCodecContext* copy = Encoder(0, 0);
  EXPECT_EQ(copy->codec_type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(copy->codec_id, AV_CODEC_ID_NONE);
  EXPECT_EQ(copy->width, defaults->width);
  EXPECT_EQ(copy->height, defaults->height);
  EXPECT_EQ(copy->pix_fmt, defaults->pix_fmt);
  EXPECT_EQ(av_cmp_q(copy->time_base, defaults->time_base), 0);
  EXPECT_EQ(copy->gop_size, defaults->gop_size);
  EXPECT_EQ(copy->global_quality, defaults->global_quality);
  // The container asks for global headers, which a copied stream keeps.
  EXPECT_EQ(copy->flags, defaults->flags | AV_CODEC_FLAG_GLOBAL_HEADER);
}

TEST_F(IoTest, NearestSupportedFrameRateIsChosen) {
  constexpr AVRational pal{25, 1}, ntsc{30000, 1001};
  // {0, 0} ends each list of supported rates.
  const AVRational palAndNtsc[] = {pal, ntsc, {0, 0}};
  const AVRational filmAndPal[] = {{24, 1}, pal, {0, 0}};
  struct TCase {
    AVRational Wanted;
    const AVRational* Supported;
    AVRational Chosen;
  };
  const TCase cases[] = {
      {pal, palAndNtsc, pal},      {ntsc, palAndNtsc, ntsc},
      {ntsc, filmAndPal, pal},     {{49, 2}, filmAndPal, {24, 1}},  // as near to both: the first listed
      {{30, 1}, nullptr, {30, 1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Fmt("%d/%d", c.Wanted.num, c.Wanted.den));
    const AVRational chosen = NearestFrameRate(c.Wanted, c.Supported);
    EXPECT_EQ(chosen.num, c.Chosen.num);
    EXPECT_EQ(chosen.den, c.Chosen.den);
  }
}

TEST_F(IoTest, EncoderTimeBaseIsOneOverTheChosenRate) {
  struct TCase {
    const char* Rate;
    const char* Codec;
    AVRational TimeBase;
  };
  // mpeg1video knows 24000/1001, 24, 25, 30000/1001, 30, 50, ... only.
  for (const TCase c : {TCase{"26", "mpeg1video", {1, 25}}, TCase{"30000/1001", "mpeg1video", {1001, 30000}},
                        TCase{"26", "mpeg4", {1, 26}}}) {
    SCOPED_TRACE(Fmt("%s %s", c.Rate, c.Codec));
    Engine->ResetJob();
    Engine->SetFrameRate(c.Rate);
    Engine->SetVideoCodec(c.Codec);
    // An .mpg container, so the stream gets an MPEG encoder unless the case names another codec.
    Output("rate.mpg");
    EXPECT_EQ(av_cmp_q(EncoderOf(AVMEDIA_TYPE_VIDEO)->time_base, c.TimeBase), 0);
  }
}

TEST_F(IoTest, VideoEncoderParametersComeFromTheOptions) {
  Engine->SetFrameSize("720x576");
  // 576 rows plus 16 + 16 padding rows give the encoded height of 608.
  Engine->SetPadTop(16);
  Engine->SetPadBottom(16);
  Engine->SetAspectRatio("16:9");
  Engine->SetPixelFormat("yuv422p");  // mpeg1video encodes yuv420p only
  Engine->SetVideoQScale(5);
  OptionsOf(*Engine).FIntraOnly = 1;
  OptionsOf(*Engine).FIntraDcPrecision = 9;
  OptionsOf(*Engine).FDoPsnr = 1;
  Engine->SetPass(1);
  Engine->SetVideoTag("XVID");
  std::string matrix;
  // 64 comma-separated values, 8 through 71.
  for (int i = 0; i < 64; ++i) matrix += std::to_string(8 + i) + (i < 63 ? "," : "");
  Engine->SetIntraMatrix(matrix);
  Engine->SetVideoCodec("mpeg1video");
  Engine->SetAVOptionStr("bufsize", "1835008");
  // Given as AV options, these reach bit_rate and rc_buffer_size; the initial occupancy becomes
  // 3/4 of the buffer, 1376256.
  Engine->SetAVOptionStr("b", "1150000");
  Output("params.mpg");

  const AVCodecContext* codec = EncoderOf(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(codec, nullptr);
  EXPECT_EQ(codec->codec_id, AV_CODEC_ID_MPEG1VIDEO);
  EXPECT_EQ(codec->width, 720);
  EXPECT_EQ(codec->height, 608);
  // 16/9 x 608 / 720 = 608/405, approximated with terms up to 255.
  const AVRational sar = codec->sample_aspect_ratio;
  EXPECT_LE(sar.num, 255);
  EXPECT_LE(sar.den, 255);
  EXPECT_NEAR(av_q2d(sar), 608.0 / 405.0, 0.005);
  EXPECT_EQ(codec->pix_fmt, AV_PIX_FMT_YUV420P);
  // Intra only: a GOP size of 0.
  EXPECT_EQ(codec->gop_size, 0);
  EXPECT_TRUE(codec->flags & AV_CODEC_FLAG_QSCALE);
  EXPECT_EQ(codec->global_quality, 5 * FF_QP2LAMBDA);
  // The option's 9 arrives as 1, the value less 8.
  EXPECT_EQ(codec->intra_dc_precision, 1);
  EXPECT_TRUE(codec->flags & AV_CODEC_FLAG_PSNR);
  EXPECT_TRUE(codec->flags & AV_CODEC_FLAG_PASS1);
  EXPECT_FALSE(codec->flags & AV_CODEC_FLAG_PASS2);
  EXPECT_EQ(codec->codec_tag, MKTAG('X', 'V', 'I', 'D'));
  EXPECT_EQ(codec->bit_rate, 1150000);
  EXPECT_EQ(codec->rc_buffer_size, 1835008);
  EXPECT_EQ(codec->rc_initial_buffer_occupancy, 1835008 * 3 / 4);
  // The encoder has its own copy of the matrix (it frees it with itself).
  ASSERT_NE(codec->intra_matrix, nullptr);
  EXPECT_NE(codec->intra_matrix, OptionsOf(*Engine).FIntraMatrix.get());
  // 128 bytes are the 64 16-bit entries.
  EXPECT_EQ(std::memcmp(codec->intra_matrix, OptionsOf(*Engine).FIntraMatrix.get(), 128), 0);
  EXPECT_EQ(codec->inter_matrix, nullptr);
}

TEST_F(IoTest, GlobalHeadersFollowTheContainerUnlessAsked) {
  struct TCase {
    const char* Name;
    int Option;
    bool Global, Local;
  };
  // By default mp4 asks for global headers and avi does not. Option 1 forces them on an avi;
  // option 2 on an mp4 gives local headers instead.
  for (const TCase c : {TCase{"a.mp4", 0, true, false}, TCase{"a.avi", 0, false, false}, TCase{"b.avi", 1, true, false},
                        TCase{"b.mp4", 2, false, true}}) {
    SCOPED_TRACE(Fmt("%s %d", c.Name, c.Option));
    Engine->ResetJob();
    OptionsOf(*Engine).FVideoGlobalHeader = c.Option;
    Output(c.Name);
    const AVCodecContext* video = EncoderOf(AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(bool(video->flags & AV_CODEC_FLAG_GLOBAL_HEADER), c.Global);
    EXPECT_EQ(bool(video->flags2 & AV_CODEC_FLAG2_LOCAL_HEADER), c.Local);
    // The stored codec options carry the same global-header flag as the encoder.
    EXPECT_EQ(bool(OptionsOf(*Engine).FCodecOptions[0]->flags & AV_CODEC_FLAG_GLOBAL_HEADER), c.Global);
  }
}

TEST_F(IoTest, RateControlOverridesAreParsed) {
  // Two '/'-separated overrides of start,end,q. A positive q is a qscale (20, factor 1.0); a
  // negative one is a quality percent: -50 gives qscale 0 and factor 0.5.
  Engine->SetRcOverride("0,100,20/101,200,-50");
  Output("rc.mp4");
  const AVCodecContext* codec = EncoderOf(AVMEDIA_TYPE_VIDEO);
  ASSERT_EQ(codec->rc_override_count, 2);
  const RcOverride& first = codec->rc_override[0];
  EXPECT_EQ(first.start_frame, 0);
  EXPECT_EQ(first.end_frame, 100);
  EXPECT_EQ(first.qscale, 20);
  EXPECT_FLOAT_EQ(first.quality_factor, 1.0f);
  const RcOverride& second = codec->rc_override[1];
  EXPECT_EQ(second.start_frame, 101);
  EXPECT_EQ(second.end_frame, 200);
  EXPECT_EQ(second.qscale, 0);
  EXPECT_FLOAT_EQ(second.quality_factor, 0.5f);
}

TEST_F(IoTest, BadRateControlOverridesFailTheOutput) {
  // A missing q, a non-number, a trailing '/', and the wrong separators.
  for (const char* text : {"0,100", "abc", "0,100,20/", "5;x,3"}) {
    SCOPED_TRACE(text);
    Engine->ResetJob();
    Engine->SetRcOverride(text);
    Engine->SetVideoCodec("mpeg4");
    const std::string path = Folder.File("bad.mp4");
    EXPECT_FALSE(Engine->AddOutputFile(path));
    // A bad override fails the whole output: nothing is counted, the codec name is consumed, the
    // stream contexts are freed and no file is made.
    EXPECT_EQ(Engine->LastError(), "new_video_stream fail: error parsing rc_override");
    EXPECT_EQ(StateOf(*Engine).FOutputCount, 0);
    EXPECT_EQ(OptionsOf(*Engine).FVideoCodecName, nullptr);
    EXPECT_EQ(StateOf(*Engine).FOutputCodecs[0][0], nullptr) << "the failed output's streams are freed";
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST_F(IoTest, EncoderNamesAreCheckedAndStandInsLogged) {
  struct TCase {
    const char* Audio;
    const char* Video;
    std::string Error;  // empty: the output is set up
  };
  // An unknown name, a video encoder named as audio, and an audio encoder named as video.
  const TCase cases[] = {
      {"nosuchcodec", "", "new_audio_stream fail: Unknown encoder 'nosuchcodec'"},
      {"mpeg4", "", "new_audio_stream fail: Invalid encoder type 'mpeg4'"},
      {"", "mp2", "new_video_stream fail: Invalid encoder type 'mp2'"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Error);
    Engine->ResetJob();
    Engine->SetAudioCodec(c.Audio);
    Engine->SetVideoCodec(c.Video);
    OptionsOf(*Engine).FAudioLanguage = "fre";
    EXPECT_FALSE(Engine->AddOutputFile(Folder.File("names.mp4")));
    EXPECT_EQ(Engine->LastError(), c.Error);
    EXPECT_EQ(OptionsOf(*Engine).FAudioCodecName, nullptr);
    EXPECT_EQ(OptionsOf(*Engine).FVideoCodecName, nullptr);
  }

  // Names this build lacks get their stand-in; mono 8000 Hz stays.
  const bool amr = av::avcodec_find_encoder_by_name("libopencore_amrnb") != nullptr;
  for (const char* name : {"libfaac", "mpeg4aac", "libamr_nb"}) {
    SCOPED_TRACE(name);
    if (av::avcodec_find_encoder_by_name(name)) continue;  // present: no stand-in
    // libamr_nb stands in with libopencore_amrnb when this build has it; otherwise every missing
    // name gets aac.
    const std::string standIn = std::string(name) == "libamr_nb" && amr ? "libopencore_amrnb" : "aac";
    Engine->ResetJob();
    Log.Attach(*Engine);
    Engine->SetAudioCodec(name);
    OptionsOf(*Engine).FAudioChannels = 1;
    OptionsOf(*Engine).FAudioSampleRate = 8000;
    OptionsOf(*Engine).FVideoDisable = 1;
    Output("stand-in.mp4");
    ASSERT_NE(StateOf(*Engine).FOutputEncoders[0][0], nullptr);
    EXPECT_EQ(StateOf(*Engine).FOutputEncoders[0][0]->name, standIn);
    EXPECT_EQ(Encoder(0, 0)->ch_layout.nb_channels, 1);
    EXPECT_EQ(Encoder(0, 0)->sample_rate, 8000);
    EXPECT_TRUE(Log.Contains(Fmt("Encoder '%s' is not available; using '%s' in its place", name, standIn), 1))
        << Log.All();
  }
}

TEST_F(IoTest, ImageSequencesNeedAFrameNumber) {
  const std::string single = Folder.File("frame.jpg");
  // A single image file name without a number pattern is refused with the EDOM open text.
  EXPECT_FALSE(Engine->AddOutputFile(single));
  EXPECT_EQ(Engine->LastError(), OpenErrorText(single, AVERROR(EDOM)));
  EXPECT_NE(Engine->LastError().find("Use '%d' to specify the image number:"), std::string::npos);
  EXPECT_EQ(StateOf(*Engine).FOutputCount, 0);

  Output("frame%03d.jpg");
  EXPECT_STREQ(Out()->oformat->name, "image2");
  // No single I/O context is opened for an image sequence.
  EXPECT_EQ(Out()->pb, nullptr) << "the muxer opens each picture file itself";
}

TEST_F(IoTest, LanguagesGoToTheStreamAndAreConsumed) {
  Input(Clips().AudioVideo);
  // "english" is stored as the code "eng", on the audio stream only, and then consumed.
  Engine->ParseOption("alang", "english");
  Output("lang.mp4");
  const AVStream* audio = Out()->streams[1];
  const AVDictionaryEntry* language = av::av_dict_get(audio->metadata, "language", nullptr, 0);
  ASSERT_NE(language, nullptr);
  EXPECT_STREQ(language->value, "eng");
  EXPECT_EQ(av::av_dict_get(Out()->streams[0]->metadata, "language", nullptr, 0), nullptr);
  EXPECT_TRUE(OptionsOf(*Engine).FAudioLanguage.empty());
}

TEST_F(IoTest, MetadataGoesIntoTheContainerWithItsCuts) {
  std::string longTitle;
  // Each "\xC3\xA9" is one two-byte character, 600 bytes in all.
  for (int i = 0; i < 300; ++i) longTitle += "\xC3\xA9";  // 600 bytes of two-byte characters
  Engine->SetTitle(longTitle);
  Engine->SetAuthor("Someone");
  Engine->SetGenre(std::string(40, 'g'));
  Engine->SetYear(2008);
  Engine->SetTrack(0);
  OptionsOf(*Engine).FRecTimestamp = 1214870400;  // 2008-07-01 00:00:00 UTC
  Output("meta.mp4");
  auto value = [this](const char* key) -> std::string {
    const AVDictionaryEntry* entry = av::av_dict_get(Out()->metadata, key, nullptr, 0);
    return entry ? entry->value : "(none)";
  };
  EXPECT_EQ(value("title"), longTitle.substr(0, 510)) << "cut at 511 bytes, on a character boundary";
  EXPECT_EQ(value("artist"), "Someone");
  // The genre is cut from 40 to 31 bytes; track 0 leaves no entry.
  EXPECT_EQ(value("genre"), std::string(31, 'g'));
  EXPECT_EQ(value("date"), "2008");
  EXPECT_EQ(value("track"), "(none)");
  // The record timestamp becomes creation_time with microsecond precision.
  EXPECT_EQ(value("creation_time"), "2008-07-01T00:00:00.000000Z");
  EXPECT_EQ(value("copyright"), "(none)");
}

TEST_F(IoTest, MuxerTimingOptions) {
  // Given in seconds, stored in microseconds: 0.44 s becomes a preload of 440000.
  Engine->SetMuxPreload(0.44);
  Output("timing.mpg");
  EXPECT_EQ(Out()->max_delay, 700000);
  int64_t preload = 0;
  ASSERT_GE(av::av_opt_get_int(Out(), "preload", AV_OPT_SEARCH_CHILDREN, &preload), 0);
  EXPECT_EQ(preload, 440000);

  OptionsOf(*Engine).FLoopOutput = 3;
  // The second output of this test, hence Out(1), which reads the GIF muxer's loop count.
  Output("loop.gif");
  int64_t loop = 0;
  ASSERT_GE(av::av_opt_get_int(Out(1), "loop", AV_OPT_SEARCH_CHILDREN, &loop), 0);
  EXPECT_EQ(loop, 3);
}

// Options this library generation keeps in one muxer's or encoder's own
// set reach the outputs and encoders that know them, and no others.
TEST_F(IoTest, MuxerAndEncoderOwnOptionsReachThoseThatKnowThem) {
  // Accepted when some muxer or encoder knows the option, refused when none does.
  EXPECT_TRUE(Engine->SetAVOption("muxrate", "2000000"));
  EXPECT_TRUE(Engine->SetAVOption("scan_offset", "1"));
  EXPECT_FALSE(Engine->SetAVOption("no_such_option", "1"));
  Engine->SetVideoCodec("mpeg2video");
  Output("own.mpg");
  int64_t value = 0;
  ASSERT_GE(av::av_opt_get_int(Out()->priv_data, "muxrate", 0, &value), 0);
  EXPECT_EQ(value, 2000000);
  ASSERT_GE(av::av_opt_get_int(EncoderOf(AVMEDIA_TYPE_VIDEO)->priv_data, "scan_offset", 0, &value), 0);
  EXPECT_EQ(value, 1);

  Engine->SetVideoCodec("mpeg4");
  // The mp4 output knows neither option and is still set up.
  Output("own.mp4");
  EXPECT_EQ(StateOf(*Engine).FOutputCount, 2) << "an output that knows neither is set up as usual";

  // A new job starts without them.
  Engine->ResetJob();
  Engine->SetVideoCodec("mpeg2video");
  Output("fresh.mpg");
  ASSERT_GE(av::av_opt_get_int(Out()->priv_data, "muxrate", 0, &value), 0);
  EXPECT_EQ(value, 0);
  ASSERT_GE(av::av_opt_get_int(EncoderOf(AVMEDIA_TYPE_VIDEO)->priv_data, "scan_offset", 0, &value), 0);
  EXPECT_EQ(value, 0);
}

TEST_F(IoTest, UncreatableFileIsReported) {
  // The folder does not exist, so the file cannot be created.
  const std::string path = Folder.File("no-such-folder/out.mp4");
  EXPECT_FALSE(Engine->AddOutputFile(path));
  EXPECT_EQ(Engine->LastError(), "Could not open '" + path + "': No such file or directory");
  EXPECT_EQ(StateOf(*Engine).FOutputCount, 0);
}

TEST_F(IoTest, ExtraStreamsNeedAnOutput) {
  for (const char* option : {"newvideo", "newaudio", "newsubtitle"}) {
    SCOPED_TRACE(option);
    try {
      // Each throws at parse time, because no output exists yet to take the stream.
      Engine->ParseOption(option, "");
      ADD_FAILURE() << "no exception";
    } catch (const FFMpegException& error) {
      EXPECT_STREQ(error.what(), "At least one output file must be specified");
    }
  }
}

// A stream added to an output already recorded lands in that output's
// entries of the tables, with the type's filter chain.
TEST_F(IoTest, ExtraStreamsJoinTheLastOutput) {
  Input(Clips().AudioVideo);
  Output("first.mp4");
  Output("second.mp4");
  // The filter chain and the language are taken by the next new audio stream and then consumed.
  OptionsOf(*Engine).FAudioBitstreamFilters = "null";
  Engine->ParseOption("alang", "ger");
  Engine->ParseOption("newaudio", "");
  ASSERT_EQ(Out(1)->nb_streams, 3u);
  EXPECT_EQ(Out(0)->nb_streams, 2u);
  EXPECT_EQ(Encoder(1, 2)->codec_type, AVMEDIA_TYPE_AUDIO);
  // Indexed [file][stream]: the third stream of the second output gets the filter; no third output
  // exists to get one.
  EXPECT_NE(StateOf(*Engine).FBitstreamFilters[1][2], nullptr);
  EXPECT_EQ(StateOf(*Engine).FBitstreamFilters[2][2], nullptr);
  EXPECT_TRUE(OptionsOf(*Engine).FAudioBitstreamFilters.empty());
  const AVDictionaryEntry* language = av::av_dict_get(Out(1)->streams[2]->metadata, "language", nullptr, 0);
  ASSERT_NE(language, nullptr);
  EXPECT_STREQ(language->value, "ger");
}

}  // namespace
