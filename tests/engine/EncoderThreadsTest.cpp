// A job's threads: a job converts to the same frame and sample counts on one
// codec thread and on two, and with two the encoder threads give the muxer
// the packets the encoders give on the job's thread (counts, first time
// stamps, lengths), also after a stop, at a frame limit and at a recording
// time. Reading and decoding ahead on a thread of its own gives the muxer
// what one thread gives, and is used only where the loop reads straight
// through one input. An encoder that fails on its thread ends the job with
// the message it ends it with on the job's thread.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EncoderOutput.h"
#include "EncoderStages.h"
#include "EngineState.h"
#include "EngineTestAccess.h"
#include "EngineTestSupport.h"
#include "Fixtures.h"
#include "TranscodeTables.h"

namespace {

struct TInputs {
  fixtures::TTempFolder Folder;
  std::string H264Aac;   // H.264 (frame-threaded decoding) and AAC 48 kHz, 320x240, 3 s, MP4
  std::string Mpeg4Mp2;  // MPEG-4 and MP2 44.1 kHz, 320x240, 2 s, MP4
  std::string Tone;      // MP2 only, 2 s, MP4
  std::string Mpeg2;     // MPEG-2 (a decoder threaded by slices only) and MP2, 320x240, 2 s, MPEG-PS
};

TInputs& Inputs() {
  static TInputs* inputs = [] {
    auto* i = new TInputs;
    const std::string& dir = i->Folder.Path();
    i->H264Aac = fixtures::MakeClip(dir, {.FileName = "h264.mp4",
                                          .VideoCodec = "libx264",
                                          .AudioCodec = "aac",
                                          .DurationSeconds = 3.0,
                                          .SampleRate = 48000,
                                          .GopSize = 25});
    i->Mpeg4Mp2 = fixtures::MakeClip(dir, {.FileName = "mpeg4.mp4"});
    i->Tone = fixtures::MakeClip(dir, {.FileName = "tone.mp4", .VideoCodec = ""});
    i->Mpeg2 = fixtures::MakeClip(dir, {.FileName = "mpeg2.mpg", .VideoCodec = "mpeg2video"});
    return i;
  }();
  return *inputs;
}

using TOptions = std::vector<std::pair<std::string, std::string>>;

struct TJobCase {
  const char* Name;
  std::string TInputs::*Input;
  TOptions Options;
  const char* Extension;
  // A frame limit ends the loop when the last picture comes out of the
  // decoder, which a frame-threaded decoder hands out a few packets late:
  // the audio read meanwhile is longer than on one thread.
  bool AudioFollowsDecoderDelay = false;
  // The loop reads straight through the input (no limit): with two codec
  // threads the input is read and decoded ahead.
  bool ReadsAhead = true;
};

// How a job is run: codec threads, whether the encoders get threads, and
// whether the input may be read and decoded ahead.
struct TRunMode {
  int Threads;
  bool Stages;
  bool Ahead = true;
};

struct TResult {
  bool Finished = false, Failed = false;
  std::string Error;
  bool ReadAhead = false;       // the job's input was read on a thread of its own
  int AheadDecoderThreads = 0;  // the thread count of the video decoder there
  std::string Path;
  fixtures::TMediaReport Report;
};

// Per stream of a file: how many packets, and a checksum of their bytes,
// times and flags.
std::vector<std::pair<int, uint64_t>> PacketChecksums(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (av::avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return {};
  TInputContextPtr input(raw);
  std::vector<std::pair<int, uint64_t>> sums(input->nb_streams, {0, 14695981039346656037ull});
  const auto add = [](uint64_t& sum, const void* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) sum = (sum ^ static_cast<const uint8_t*>(bytes)[i]) * 1099511628211ull;
  };
  TPacketPtr packet(av::av_packet_alloc());
  while (av::av_read_frame(input.get(), packet.get()) >= 0) {
    auto& [count, sum] = sums[static_cast<size_t>(packet->stream_index)];
    ++count;
    add(sum, packet->data, static_cast<size_t>(packet->size));
    for (const int64_t value : {packet->pts, packet->dts, packet->duration, int64_t{packet->flags}})
      add(sum, &value, sizeof value);
    av::av_packet_unref(packet.get());
  }
  return sums;
}

class EncoderThreadsTest : public ::testing::Test {
 protected:
  // Converts input with options; stopAtPicture > 0 asks for a stop when the
  // hook sees that picture (a point of the job that does not depend on
  // timing); observe: the hook notes whether the job reads ahead.
  TResult Convert(const std::string& input, const TOptions& options, const std::string& extension, TRunMode mode,
                  int stopAtPicture = 0, bool observe = false) {
    auto engine = NewEngine();
    TLogCapture log;
    log.Attach(*engine);
    OptionsOf(*engine).FThreadCount = mode.Threads;
    OptionsOf(*engine).FEncoderStages = mode.Stages;
    OptionsOf(*engine).FDecodeAhead = mode.Ahead;
    int terminations = 0;
    OptionsOf(*engine).FOnTerminate = [&](TCustomFFmpeg*) { ++terminations; };
    TResult result;
    // The hook leaves each picture as it is; it sees the job's tables.
    if (stopAtPicture > 0 || observe)
      OptionsOf(*engine).FOnCustomHook = [stopAtPicture, &result](TCustomFFmpeg* sender, TBitmap&, int32_t picture,
                                                                  int64_t, bool& update, bool&) {
        update = false;
        const TTranscodeTables* tables = StateOf(*sender).FTables;
        if (tables && tables->Ahead) {
          result.ReadAhead = true;
          for (const TInputStreamState& ist : tables->InputStreams)
            if (ist.DecodedAhead) result.AheadDecoderThreads = ist.Decoder->thread_count;
        }
        if (picture == stopAtPicture) sender->RequestStop();
      };
    EXPECT_TRUE(engine->AddInputFile(input)) << engine->LastError();
    for (const auto& [name, value] : options) engine->ParseOption(name, value);
    const std::string path =
        Folder.File("out-" + std::to_string(++Outputs) + "-" + std::to_string(mode.Threads) + extension);
    EXPECT_TRUE(engine->AddOutputFile(path)) << engine->LastError();
    engine->Start(false);
    EXPECT_EQ(terminations, 1);
    result.Finished = engine->Finished();
    result.Failed = engine->Failed();
    result.Error = engine->ErrorMessage();
    result.Path = path;
    result.Report = fixtures::InspectMedia(path);
    EXPECT_TRUE(result.Report.Opened) << result.Report.Error << "\n" << log.All();
    return result;
  }

  // Same streams with the same picture and sample counts (audio only
  // longer in two when videoOnly), every picture decodable.
  static void ExpectSameCounts(const TResult& one, const TResult& two, bool videoOnly) {
    ASSERT_EQ(one.Report.Streams.size(), two.Report.Streams.size());
    for (size_t s = 0; s < one.Report.Streams.size(); ++s) {
      const auto &a = one.Report.Streams[s], &b = two.Report.Streams[s];
      EXPECT_EQ(a.Type, b.Type);
      EXPECT_EQ(b.DecodeErrors, 0) << b.Type;
      if (videoOnly && a.Type == "audio") {
        EXPECT_GE(b.DecodedSamples, a.DecodedSamples);
        continue;
      }
      EXPECT_EQ(a.DecodedFrames, b.DecodedFrames) << a.Type;
      EXPECT_EQ(a.DecodedSamples, b.DecodedSamples) << a.Type;
    }
  }

  // The muxer got as many packets of each stream, with the same first time
  // stamp and length. (Bytes are not compared: two runs of one job on two
  // codec threads may differ in a few bits, encoder threads or not.)
  static void ExpectSamePackets(const TResult& one, const TResult& two) {
    ASSERT_EQ(one.Report.Streams.size(), two.Report.Streams.size());
    for (size_t s = 0; s < one.Report.Streams.size(); ++s) {
      const auto &a = one.Report.Streams[s], &b = two.Report.Streams[s];
      EXPECT_EQ(a.Packets, b.Packets) << a.Type;
      EXPECT_DOUBLE_EQ(a.FirstPtsSeconds, b.FirstPtsSeconds) << a.Type;
      EXPECT_DOUBLE_EQ(a.DurationSeconds, b.DurationSeconds) << a.Type;
    }
  }

  fixtures::TTempFolder Folder;
  int Outputs = 0;
};

class EncoderThreadsJobTest : public EncoderThreadsTest, public ::testing::WithParamInterface<TJobCase> {};

TEST_P(EncoderThreadsJobTest, SameCountsOnOneThreadAndSamePacketsWithoutEncoderThreads) {
  const TJobCase& job = GetParam();
  const std::string& input = Inputs().*job.Input;
  const TResult one = Convert(input, job.Options, job.Extension, {1, true});
  const TResult staged = Convert(input, job.Options, job.Extension, {2, true});
  const TResult onJobThread = Convert(input, job.Options, job.Extension, {2, false});
  // Decoding on the job's thread, the video decoder threaded by frames.
  const TResult notAhead = Convert(input, job.Options, job.Extension, {2, true, false});
  for (const TResult* result : {&one, &staged, &onJobThread, &notAhead}) {
    EXPECT_TRUE(result->Finished);
    EXPECT_FALSE(result->Failed) << result->Error;
  }
  ASSERT_FALSE(one.Report.Streams.empty());
  ExpectSameCounts(one, staged, job.AudioFollowsDecoderDelay);
  ExpectSameCounts(onJobThread, staged, false);
  ExpectSamePackets(onJobThread, staged);
  ExpectSameCounts(one, notAhead, job.AudioFollowsDecoderDelay);
  // A single-threaded decoder ahead gives its pictures at the packets one
  // thread gives them at, so everything after it goes as on one thread.
  if (job.ReadsAhead) ExpectSamePackets(one, staged);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, EncoderThreadsJobTest,
    ::testing::Values(
        // Scaled MPEG-4 and resampled AAC from frame-threaded H.264 (the iPod shape).
        TJobCase{"Mpeg4AacScaled",
                 &TInputs::H264Aac,
                 {{"vcodec", "mpeg4"}, {"acodec", "aac"}, {"s", "176x144"}, {"ar", "44100"}},
                 ".mp4"},
        TJobCase{"Mpeg4Mp2", &TInputs::Mpeg4Mp2, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}}, ".avi"},
        // x264 with its own thread count, and AAC (the PS3 shape).
        TJobCase{"X264Aac", &TInputs::H264Aac, {{"vcodec", "libx264"}, {"acodec", "aac"}, {"s", "240x176"}}, ".mp4"},
        // Copied audio goes in between the encoded pictures.
        TJobCase{"AudioCopied", &TInputs::H264Aac, {{"vcodec", "libx264"}, {"acodec", "copy"}}, ".mp4"},
        // Audio only; PCM, whose encoder takes frames of any length.
        TJobCase{"AudioOnly", &TInputs::Tone, {{"acodec", "libmp3lame"}}, ".mp3"},
        TJobCase{"PcmAndX264", &TInputs::H264Aac, {{"vcodec", "libx264"}, {"acodec", "pcm_s16le"}}, ".mov"},
        // The limits the loop checks against what has been written.
        TJobCase{"FrameLimit",
                 &TInputs::H264Aac,
                 {{"vcodec", "libx264"}, {"acodec", "aac"}, {"vframes", "30"}},
                 ".mp4",
                 true,
                 false},
        TJobCase{"RecordingTime",
                 &TInputs::H264Aac,
                 {{"vcodec", "libx264"}, {"acodec", "mp2"}, {"t", "1.5"}},
                 ".mp4",
                 false,
                 false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(EncoderThreadsTest, StopInTheMiddleFlushesWhatWasQueuedAndWritesTheTrailer) {
  const TOptions options{{"vcodec", "libx264"}, {"acodec", "aac"}};
  const TResult staged = Convert(Inputs().H264Aac, options, ".mp4", {2, true}, 30);
  const TResult onJobThread = Convert(Inputs().H264Aac, options, ".mp4", {2, false}, 30);
  for (const TResult* result : {&staged, &onJobThread}) {
    EXPECT_FALSE(result->Finished);
    EXPECT_FALSE(result->Failed) << result->Error;
  }
  ASSERT_EQ(staged.Report.Streams.size(), 2u);
  const auto& video = staged.Report.Streams[0].Type == "video" ? staged.Report.Streams[0] : staged.Report.Streams[1];
  // The pictures before the stop are encoded and written (the one the
  // stop came with is not), then the trailer.
  EXPECT_EQ(video.DecodedFrames, 29);
  ExpectSameCounts(onJobThread, staged, false);
  ExpectSamePackets(onJobThread, staged);
}

// Reading ahead keeps the loop's sequence only where the loop reads straight
// through one input; a limit that cuts the input short, one codec thread or
// the engine's switch keeps the reading on the job's thread. Where the
// picture made is so much smaller than the input's that decoding is most of
// the work, the decoder there is threaded over the codec threads.
TEST_F(EncoderThreadsTest, ReadsAheadOnlyWhereTheLoopReadsStraightThrough) {
  struct TCase {
    const char* Name;
    TOptions Options;
    TRunMode Mode;
    bool ReadAhead;
    int DecoderThreads;  // of the video decoder on the reading thread
    std::string TInputs::*Input = &TInputs::H264Aac;
  };
  const TOptions mpeg4{{"vcodec", "mpeg4"}, {"acodec", "mp2"}};
  TOptions recordingTime = mpeg4, frameLimit = mpeg4, audioFrames = mpeg4, sizeLimit = mpeg4, third = mpeg4,
           quarter = mpeg4, sixteenth = mpeg4;
  recordingTime.emplace_back("t", "1.5");
  frameLimit.emplace_back("vframes", "30");
  audioFrames.emplace_back("aframes", "30");
  sizeLimit.emplace_back("fs", "100000000");
  // Output pictures a third, a quarter and a sixteenth of the input's 320x240.
  third.emplace_back("s", "160x160");
  quarter.emplace_back("s", "160x120");
  sixteenth.emplace_back("s", "80x60");
  // clang-format off
  const TCase cases[] = {
      {"two threads",       mpeg4,         {2, true},        true,  1},
      {"encoders on job",   mpeg4,         {2, false},       true,  1},
      {"one thread",        mpeg4,         {1, true},        false, 0},
      {"switched off",      mpeg4,         {2, true, false}, false, 0},
      {"recording time",    recordingTime, {2, true},        false, 0},
      {"frame limit",       frameLimit,    {2, true},        false, 0},
      {"audio frame limit", audioFrames,   {2, true},        false, 0},
      {"size limit",        sizeLimit,     {2, true},        false, 0},
      {"a third the size",  third,         {2, true},        true,  1},
      {"a quarter",         quarter,       {2, true},        true,  2},
      {"a sixteenth",       sixteenth,     {2, true},        true,  2},
      {"a sixteenth, encoders on job", sixteenth, {2, false}, true, 2},
      {"MPEG-2 at a sixteenth", sixteenth,  {2, true},        true,  1, &TInputs::Mpeg2},
  };
  // clang-format on
  for (const TCase& c : cases) {
    const TResult result = Convert(Inputs().*c.Input, c.Options, ".avi", c.Mode, 0, true);
    EXPECT_FALSE(result.Failed) << c.Name << ": " << result.Error;
    EXPECT_EQ(result.ReadAhead, c.ReadAhead) << c.Name;
    EXPECT_EQ(result.AheadDecoderThreads, c.DecoderThreads) << c.Name;
  }
}

// Decoding on the reading thread, with one decoder thread or threaded, and
// encoding on the encoder threads give the muxer the very packets one codec
// thread gives it (the encoders here code one picture on one thread either
// way, so the bytes are the same too).
TEST_F(EncoderThreadsTest, OverlappedJobWritesThePacketsOfOneThread) {
  struct TCase {
    const char* Name;
    TOptions Options;
    int DecoderThreads;  // of the video decoder on the reading thread
  };
  // clang-format off
  const TCase cases[] = {
      // The iPod shape: a small MPEG-4 picture and AAC from H.264 and AAC.
      {"decoding dominates", {{"vcodec", "mpeg4"}, {"acodec", "aac"}, {"s", "96x80"}, {"ar", "44100"}}, 2},
      {"same size",          {{"vcodec", "mpeg4"}, {"acodec", "aac"}},                                  1},
  };
  // clang-format on
  for (const TCase& c : cases) {
    const TResult one = Convert(Inputs().H264Aac, c.Options, ".mp4", {1, true}, 0, true);
    const TResult two = Convert(Inputs().H264Aac, c.Options, ".mp4", {2, true}, 0, true);
    EXPECT_TRUE(one.Finished && two.Finished) << c.Name << ": " << one.Error << two.Error;
    EXPECT_FALSE(one.ReadAhead) << c.Name;
    EXPECT_TRUE(two.ReadAhead) << c.Name;
    EXPECT_EQ(two.AheadDecoderThreads, c.DecoderThreads) << c.Name;
    const auto sums = PacketChecksums(one.Path);
    ASSERT_EQ(sums.size(), 2u) << c.Name;
    for (const auto& [count, sum] : sums) EXPECT_GT(count, 0) << c.Name;
    EXPECT_EQ(sums, PacketChecksums(two.Path)) << c.Name;
  }
}

// ---- A failing encoder on its thread ---------------------------------------

// An MP2 encoder writing to the null muxer, as one output stream of a
// transcode's tables.
class TFailingEncoder {
 public:
  explicit TFailingEncoder(bool stages) {
    OptionsOf(*Engine).FThreadCount = 2;
    OptionsOf(*Engine).FEncoderStages = stages;
    AVFormatContext* output = nullptr;
    EXPECT_GE(av::avformat_alloc_output_context2(&output, nullptr, "null", nullptr), 0);
    StateOf(*Engine).FOutputFiles[0].reset(output);
    StateOf(*Engine).FOutputCount = 1;
    const AVCodec* codec = av::avcodec_find_encoder_by_name("mp2");
    Encoder.reset(av::avcodec_alloc_context3(codec));
    Encoder->sample_rate = 44100;
    Encoder->time_base = AVRational{1, 44100};
    av::av_channel_layout_default(&Encoder->ch_layout, 2);
    Encoder->sample_fmt = AV_SAMPLE_FMT_S16;
    Encoder->bit_rate = 128000;
    EXPECT_GE(av::avcodec_open2(Encoder.get(), codec, nullptr), 0);
    AVStream* stream = av::avformat_new_stream(output, nullptr);
    av::avcodec_parameters_from_context(stream->codecpar, Encoder.get());
    stream->time_base = Encoder->time_base;
    EXPECT_GE(av::avformat_write_header(output, nullptr), 0);
    Tables.OutputStreams.resize(1);
    Tables.FirstOutputStream = {0};
    TOutputStreamState& ost = Tables.OutputStreams[0];
    ost.Encoder = Encoder.get();
    ost.Stream = stream;
    ost.EncodingNeeded = true;
    StateOf(*Engine).FTables = &Tables;
    Tables.Stages = std::make_unique<TEncoderStages>(*Engine, Tables);
    Frame.reset(av::av_frame_alloc());
  }
  ~TFailingEncoder() {
    Tables.Stages.reset();
    StateOf(*Engine).FTables = nullptr;
  }

  // A frame of samples; more than the encoder's 1152 make it fail.
  void Encode(int samples) {
    av::av_frame_unref(Frame.get());
    Frame->format = AV_SAMPLE_FMT_S16;
    Frame->sample_rate = 44100;
    Frame->nb_samples = samples;
    av::av_channel_layout_default(&Frame->ch_layout, 2);
    ASSERT_GE(av::av_frame_get_buffer(Frame.get(), 0), 0);
    std::memset(Frame->data[0], 0, static_cast<size_t>(samples) * 4);
    Frame->pts = Position;
    Position += samples;
    EncodeAndWrite(*Engine, StateOf(*Engine).FOutputFiles[0].get(), Tables.OutputStreams[0], Frame.get());
  }
  void Finish() {
    if (Tables.Stages) Tables.Stages->WriteAll();
  }

  std::unique_ptr<TFFmpeg> Engine = NewEngine();
  TCodecContextPtr Encoder;
  TTranscodeTables Tables;
  TFramePtr Frame;
  int64_t Position = 0;
};

TEST(EncoderThreadFailureTest, EndsWithTheSameMessageAfterTheSamePackets) {
  std::string messages[2];
  int64_t packets[2] = {-1, -1};
  for (const bool stages : {false, true}) {
    TFailingEncoder job(stages);
    ASSERT_EQ(job.Tables.Stages != nullptr && !job.Tables.Stages->Empty(), stages);
    try {
      for (int i = 0; i < 3; ++i) job.Encode(1152);
      job.Encode(4000);
      // Whatever the encoder thread still owes comes out before the end.
      for (int i = 0; i < 3; ++i) job.Encode(1152);
      job.Finish();
    } catch (const FFMpegException& e) {
      messages[stages] = e.what();
    }
    packets[stages] = job.Tables.OutputStreams[0].MuxPackets;
  }
  EXPECT_EQ(messages[0], "Audio encoding failed");
  EXPECT_EQ(messages[1], messages[0]);
  EXPECT_EQ(packets[0], 3);
  EXPECT_EQ(packets[1], packets[0]);
}

}  // namespace
