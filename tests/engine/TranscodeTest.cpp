// The transcode from set-up to the end of the job: stream mapping and its
// failures, stream copy, limits, stop requests, re-encoding, and the
// progress report with its statistics.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include "EncoderOutput.h"
#include "EngineState.h"
#include "EngineTestAccess.h"
#include "EngineTestSupport.h"
#include "Fixtures.h"
#include "MediaPaths.h"
#include "TranscodeTables.h"

namespace fs = std::filesystem;

namespace {

// Clips shared by every test of this program, made once.
struct TClips {
  // Temporary folder that holds every clip. The TClips made in Clips() is never deleted, so this
  // member's destructor never runs and the clips stay on disk for every test in the process.
  fixtures::TTempFolder Folder;
  std::string AudioVideo;   // MPEG-4 320x240 at 25/1 and MP2 stereo 44100 Hz, 2 s, MP4
  std::string Fast;         // MPEG-4 160x120 at 50/1 and MP2, 3 s (150 frames), MP4
  std::string NonKeyStart;  // like AudioVideo, video starts with non-key frames
  std::string Tone;         // MP2 only, 2 s, MP4
  std::string PcmMov;       // MPEG-4 and 16-bit PCM, 1 s, MOV
  std::string VideoOnly;    // MPEG-4 only, 1 s, MP4
  std::string Flv;          // FLV video only (millisecond time base), 25/1, 2 s
  std::string PairedAudio;  // Tone's MPEG audio in NUT, two frames in every packet
};

// Rewrites the audio of an input so that every packet carries two frames
// (a demuxer that does not split packets hands them on like that).
std::string PairPackets(const std::string& source, const std::string& path) {
  // The input is wrapped in TInputContextPtr right after a successful open, before any of the
  // later throws can happen.
  AVFormatContext* raw = nullptr;
  if (av::avformat_open_input(&raw, source.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("open " + source);
  TInputContextPtr input(raw);
  AVFormatContext* made = nullptr;
  // Only stream 0 of the input is carried over. For Tone, which has no video, that stream is its
  // MPEG audio.
  if (av::avformat_alloc_output_context2(&made, nullptr, "nut", path.c_str()) < 0) throw std::runtime_error("nut");
  TFormatContextPtr output(made);
  AVStream* stream = av::avformat_new_stream(output.get(), nullptr);
  if (!stream || av::avcodec_parameters_copy(stream->codecpar, input->streams[0]->codecpar) < 0)
    throw std::runtime_error("stream");
  // A tag taken from the MP4 input is cleared so the NUT muxer picks its own tag rather than being
  // handed one from another container.
  stream->codecpar->codec_tag = 0;
  // Packets below are written with the input's stamps and no rescaling, so the stream is declared
  // in the input's time base.
  stream->time_base = input->streams[0]->time_base;
  if (av::avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 ||
      av::avformat_write_header(output.get(), nullptr) < 0)
    throw std::runtime_error("header");
  // `packet` receives each read. `paired` carries the merged pair, and its data points into `data`
  // rather than into a buffer of its own.
  TPacketPtr packet(av::av_packet_alloc()), paired(av::av_packet_alloc());
  std::vector<uint8_t> data;
  // The flag flips after every read, so packets 1, 3, 5… open a pair and packets 2, 4, 6… complete
  // and write it. With an odd packet count, the last packet is never written.
  bool first = true;
  while (av::av_read_frame(input.get(), packet.get()) >= 0) {
    if (first) {
      // The first packet of a pair supplies the pair's bytes and its pts, dts and duration.
      data.assign(packet->data, packet->data + packet->size);
      paired->pts = packet->pts;
      paired->dts = packet->dts;
      paired->duration = packet->duration;
    } else {
      data.insert(data.end(), packet->data, packet->data + packet->size);
      // Zeroed padding is appended after the real bytes because readers of packet data may read up
      // to AV_INPUT_BUFFER_PADDING_SIZE bytes past the end. The size set on the next lines leaves
      // the padding out.
      data.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE);
      // The pointer is taken only after the resize, since growing the vector may move its storage.
      paired->data = data.data();
      paired->size = static_cast<int>(data.size() - AV_INPUT_BUFFER_PADDING_SIZE);
      // The pair lasts as long as both frames together, so the stream's total duration is
      // unchanged.
      paired->duration += packet->duration;
      // Each written pair is flagged as a key packet and placed in output stream 0, the only
      // stream of the NUT file.
      paired->flags = AV_PKT_FLAG_KEY;
      paired->stream_index = 0;
      // The muxer copies data that is not reference-counted.
      if (av::av_interleaved_write_frame(output.get(), paired.get()) < 0) throw std::runtime_error("write");
    }
    first = !first;
    // Only `packet` is unreferenced. `paired` points at the vector and owns no buffer.
    av::av_packet_unref(packet.get());
  }
  av::av_write_trailer(output.get());
  av::avio_closep(&output->pb);
  return path;
}

// Builds every clip on the first call and returns the same set afterwards. A function-local static
// is initialized once, even if several threads make the first call together.
TClips& Clips() {
  static TClips* clips = [] {
    auto* c = new TClips;
    const std::string& dir = c->Folder.Path();
    c->AudioVideo = fixtures::MakeClip(dir, {.FileName = "av.mp4"});
    c->Fast = fixtures::MakeClip(dir, {.FileName = "fast.mp4",
                                       .Width = 160,
                                       .Height = 120,
                                       .FrameRateNum = 50,
                                       .DurationSeconds = 3.0,
                                       .GopSize = 25});
    c->NonKeyStart = fixtures::MakeClip(dir, {.FileName = "nonkey.mp4", .DropFirstKeyFrame = true});
    c->Tone = fixtures::MakeClip(dir, {.FileName = "tone.mp4", .VideoCodec = ""});
    c->PcmMov = fixtures::MakeClip(
        dir, {.FileName = "pcm.mov", .AudioCodec = "pcm_s16le", .Width = 160, .Height = 120, .DurationSeconds = 1.0});
    c->VideoOnly = fixtures::MakeClip(
        dir, {.FileName = "video.mp4", .AudioCodec = "", .Width = 160, .Height = 120, .DurationSeconds = 1.0});
    c->Flv = fixtures::MakeClip(
        dir, {.FileName = "video.flv", .VideoCodec = "flv", .AudioCodec = "", .Width = 160, .Height = 120});
    // PairPackets reads the Tone file, so this step must come after Tone is made.
    c->PairedAudio = PairPackets(c->Tone, dir + "/paired.nut");
    return c;
  }();
  return *clips;
}

// One progress callback, with fields in argument order. Durations are in milliseconds (a 2 s clip
// ends near 2000). BitRate is in kbit/s: bytes × 8 / seconds / 1000.
struct TProgress {
  int32_t FrameNumber, Fps, CurrentDuration;
  float Quality, BitRate;
  int64_t CurrentSize;
  int32_t TotalDuration;
};

// Fixture for whole jobs. It wires the log and the termination handler to the engine, and it
// collects progress reports when asked.
class TranscodeTest : public TEngineTest {
 protected:
  void SetUp() override { Attach(*Engine); }

  void Attach(TCustomFFmpeg& engine) {
    Log.Attach(engine);
    // Counts terminations and fulfils the promise. std::promise::set_value throws if it is called
    // a second time, so an attached engine may terminate only once per test.
    OptionsOf(engine).FOnTerminate = [this](TCustomFFmpeg*) {
      ++Terminations;
      Terminated.set_value();
    };
  }
  // Replaces any progress handler with one that stores every report in order. Call it after the
  // last FProgressInterval change and before Run.
  void RecordProgress() {
    OptionsOf(*Engine).FOnProgress = [this](TCustomFFmpeg*, int32_t frame, int32_t fps, int32_t duration, float quality,
                                            float bitRate, int64_t size, int32_t total) {
      Reports.push_back({frame, fps, duration, quality, bitRate, size, total});
    };
  }
  // Runs the job on the caller's thread, as the component's synchronous mode.
  void Run() {
    // When Start(false) returns, the job is over, so exactly one termination must already have
    // been counted.
    Engine->Start(false);
    EXPECT_EQ(Terminations, 1);
  }
  // A finished job must not also be failed. On failure, the message and the captured log are
  // printed to help find the cause.
  void ExpectCompleted() {
    EXPECT_TRUE(Engine->Finished());
    EXPECT_FALSE(Engine->Failed()) << Engine->ErrorMessage() << "\n" << Log.All();
  }
  // The failure message must match exactly and must also appear in the captured log. A failed job
  // must not be marked finished.
  void ExpectFailure(const std::string& message) {
    EXPECT_TRUE(Engine->Failed());
    EXPECT_FALSE(Engine->Finished());
    EXPECT_EQ(Engine->ErrorMessage(), message);
    EXPECT_TRUE(Log.Contains(message, -1)) << Log.All();
  }

  // Fulfilled by the termination handler. Tests that run the job on another thread wait on its
  // future.
  std::promise<void> Terminated;
  std::vector<TProgress> Reports;
};

// Returns the nth stream of the given type, counting from 0. `nth` is decremented only when the
// type matches: with nth = 1 and two audio streams, the first audio stream turns 1 into 0 and the
// second one is returned. If none is found, a failure is recorded and a shared empty report is
// returned so the caller's reads still work.
const fixtures::TStreamReport& StreamOf(const fixtures::TMediaReport& report, const std::string& type, int nth = 0) {
  for (const auto& stream : report.Streams)
    if (stream.Type == type && nth-- == 0) return stream;
  static const fixtures::TStreamReport none;
  ADD_FAILURE() << "no " << type << " stream";
  return none;
}

// ---- Stream mapping ---------------------------------------------------------

TEST_F(TranscodeTest, MappingWithoutMapsPairsStreamsByTypeAndLogsIt) {
  Input(Clips().AudioVideo);
  Option("vcodec", "copy");
  Option("acodec", "copy");
  Output("mapped.mp4");
  Run();
  ExpectCompleted();
  // The mapping header and one line per output stream are logged even when no map option was
  // given.
  EXPECT_TRUE(Log.Contains("Stream mapping:", 1));
  // The output's video stream comes first; the input has video as stream 0.
  EXPECT_TRUE(Log.Contains("  Stream #0.0 -> #0.0", 1)) << Log.All();
  EXPECT_TRUE(Log.Contains("  Stream #0.1 -> #0.1", 1)) << Log.All();
  // Without a map that names a sync stream, no sync suffix appears.
  EXPECT_FALSE(Log.Contains(" [sync #"));
}

// Options given after the input, before the output; the job must fail with
// the message before a byte is written.
struct TSetupFailure {
  // Name and value pairs, applied in order after both codecs are set to copy.
  std::vector<std::pair<std::string, std::string>> Options;
  std::string Message;
};

class SetupFailureTest : public TranscodeTest, public ::testing::WithParamInterface<TSetupFailure> {};

TEST_P(SetupFailureTest, FailsBeforeAnythingIsWritten) {
  Input(Clips().AudioVideo);
  Option("vcodec", "copy");
  Option("acodec", "copy");
  // Every case lists at least one option, so Options[0] below always exists.
  for (const auto& [name, value] : GetParam().Options) Option(name, value);
  const std::string path = Output("refused.mp4");
  Run();
  ExpectFailure(GetParam().Message);
  // Stream maps are checked before the mapping is logged, metadata maps after.
  if (GetParam().Options[0].first == "map") {
    EXPECT_FALSE(Log.Contains("Stream mapping:"));
  }
  EXPECT_FALSE(fs::exists(path)) << "an output that never received a byte is removed";
}

// A map is "file.stream[:file.stream]" and a metadata map is "output:input". The cases are: one
// map for two output streams, three maps, stream #0.5 and file #1 that do not exist, sync stream
// #0.7 that does not exist, audio #0.1 put in the video slot, and out-of-range file indexes 3 and
// 2.
INSTANTIATE_TEST_SUITE_P(
    Maps, SetupFailureTest,
    ::testing::Values(TSetupFailure{{{"map", "0.0"}}, "Number of stream maps must match number of output streams"},
                      TSetupFailure{{{"map", "0.0"}, {"map", "0.1"}, {"map", "0.1"}},
                                    "Number of stream maps must match number of output streams"},
                      TSetupFailure{{{"map", "0.0"}, {"map", "0.5"}}, "Could not find input stream #0.5"},
                      TSetupFailure{{{"map", "0.0"}, {"map", "1.0"}}, "Could not find input stream #1.0"},
                      TSetupFailure{{{"map", "0.0"}, {"map", "0.1:0.7"}}, "Could not find sync stream #0.7"},
                      TSetupFailure{{{"map", "0.1"}, {"map", "0.0"}}, "Codec type mismatch for mapping #0.1 -> #0.0"},
                      TSetupFailure{{{"map_meta_data", "3:0"}}, "Invalid output file index 3 map_meta_data(3,0)"},
                      TSetupFailure{{{"map_meta_data", "0:2"}}, "Invalid input file index 2 map_meta_data(0,2)"}));

TEST_F(TranscodeTest, MapsWithASyncStreamLogTheSyncLine) {
  Input(Clips().AudioVideo);
  Option("vcodec", "copy");
  Option("acodec", "copy");
  Option("map", "0.0");
  // Maps input audio #0.1 with video #0.0 as its sync stream, which adds " [sync #0.0]" to its
  // mapping line.
  Option("map", "0.1:0.0");
  Output("synced.mp4");
  Run();
  ExpectCompleted();
  EXPECT_TRUE(Log.Contains("  Stream #0.1 -> #0.1", 1));
  EXPECT_TRUE(Log.Contains(" [sync #0.0]", 1)) << Log.All();
}

TEST_F(TranscodeTest, ProgramWithoutTheWantedStreamFindsNoInput) {
  Input(Clips().AudioVideo);
  // The program id is set on the options directly. No program of the clip has this number, so no
  // input stream matches the first output stream.
  OptionsOf(*Engine).FProgramId = 77;  // no such program: nothing may be reused either
  Option("vcodec", "copy");
  Option("acodec", "copy");
  Output("program.mp4");
  Run();
  ExpectFailure("Could not find input stream matching output stream #0.0");
}

TEST_F(TranscodeTest, AudioCopyRefusesAVolume) {
  Input(Clips().Tone);
  Option("acodec", "copy");
  Output("loud.mp4");
  // Any volume other than the default is refused together with audio copy, because copied audio is
  // never decoded.
  OptionsOf(*Engine).FAudioVolume = 512;
  Run();
  ExpectFailure("-acodec copy and -vol are incompatible (frames are not decoded)");
}

TEST_F(TranscodeTest, VideoCopyRefusesTheCustomHookBeforeFrameHooks) {
  Input(Clips().AudioVideo);
  Option("vcodec", "copy");
  Option("an");
  Output("hooked.mp4");
  // An empty hook is enough: once a hook is present and FUsingVHook is on, video copy is refused
  // before any frame is read.
  OptionsOf(*Engine).FOnCustomHook = [](TCustomFFmpeg*, TBitmap&, int32_t, int64_t, bool&, bool&) {};
  OptionsOf(*Engine).FUsingVHook = true;
  Run();
  ExpectFailure("-vcodec copy and CustomHook are incompatible (frames are not decoded)");
}

// ---- Stream copy ------------------------------------------------------------

// MP4 declares MPEG audio of any layer as "mp3"; other containers say
// what the parser found.
std::string Family(const std::string& codec) { return codec == "mp2" || codec == "mp3" ? "mpeg audio" : codec; }

class StreamCopyTest : public TranscodeTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(StreamCopyTest, KeepsEveryPacketAndTheDuration) {
  // The input's own packet counts and durations, used below as the reference for the copy.
  const auto in = fixtures::InspectMedia(Clips().AudioVideo, false);
  Input(Clips().AudioVideo);
  Option("vcodec", "copy");
  Option("acodec", "copy");
  const std::string path = Output("copy." + GetParam());
  Run();
  ExpectCompleted();
  const auto out = fixtures::InspectMedia(path);
  ASSERT_TRUE(out.Opened) << out.Error;
  // Each stream type is compared separately. The scoped trace names the type in any failure.
  for (const char* type : {"video", "audio"}) {
    SCOPED_TRACE(type);
    const auto& a = StreamOf(in, type);
    const auto& b = StreamOf(out, type);
    // Compared by family because the container may relabel an MPEG audio layer (see Family).
    EXPECT_EQ(Family(b.Codec), Family(a.Codec));
    // Stream copy keeps every packet and every key flag, and decoding it must give no errors.
    EXPECT_EQ(b.Packets, a.Packets);
    EXPECT_EQ(b.KeyPackets, a.KeyPackets);
    EXPECT_EQ(b.DecodeErrors, 0);
    EXPECT_NEAR(b.DurationSeconds, a.DurationSeconds, 0.05);
  }
  EXPECT_EQ(StreamOf(out, "video").Width, 320);
  EXPECT_NEAR(out.DurationSeconds, in.DurationSeconds, 0.1);
  // The engine's byte counters for copied video and audio must both have grown.
  EXPECT_GT(StateOf(*Engine).FVideoSize, 0);
  EXPECT_GT(StateOf(*Engine).FAudioSize, 0);
}

// The same copy is written to MP4, MOV and AVI; the parameter is the file extension.
INSTANTIATE_TEST_SUITE_P(Containers, StreamCopyTest, ::testing::Values("mp4", "mov", "avi"));

TEST_F(TranscodeTest, CopyDropsPacketsBeforeTheFirstKeyFrame) {
  const auto in = fixtures::InspectMedia(Clips().NonKeyStart, false);
  // The fixture itself is checked first, so that a clip which starts on a key frame would not make
  // this test pass vacuously.
  ASSERT_FALSE(StreamOf(in, "video").FirstPacketKey) << "the fixture must start with non-key frames";
  Input(Clips().NonKeyStart);
  Option("vcodec", "copy");
  Option("an");
  const std::string path = Output("keyed.mp4");
  Run();
  ExpectCompleted();
  const auto out = fixtures::InspectMedia(path);
  const auto& a = StreamOf(in, "video");
  const auto& b = StreamOf(out, "video");
  // The copy must start on a key frame and keep every key packet of the input.
  EXPECT_TRUE(b.FirstPacketKey);
  EXPECT_EQ(b.KeyPackets, a.KeyPackets);
  // Only the leading non-key packets are gone: less than one group of pictures.
  EXPECT_LT(b.Packets, a.Packets);
  // Up to 12 leading packets may be missing, but no more.
  EXPECT_GE(b.Packets, a.Packets - 12);
  EXPECT_EQ(b.DecodeErrors, 0);
  EXPECT_EQ(b.CorruptFrames, 0);
}

TEST_F(TranscodeTest, OneAudioInputFeedsTwoAudioOutputs) {
  const auto in = fixtures::InspectMedia(Clips().Tone, false);
  Input(Clips().Tone);
  Option("acodec", "copy");
  // The second acodec and newaudio come after Output, so they add a second audio stream to that
  // same file. Both streams are fed by input stream #0.0.
  const std::string path = Output("twice.mp4");
  Option("acodec", "copy");
  Option("newaudio");
  Run();
  ExpectCompleted();
  EXPECT_TRUE(Log.Contains("  Stream #0.0 -> #0.0", 1)) << Log.All();
  EXPECT_TRUE(Log.Contains("  Stream #0.0 -> #0.1", 1)) << Log.All();
  const auto out = fixtures::InspectMedia(path);
  ASSERT_EQ(out.Streams.size(), 2u);
  // Each of the two copies holds as many packets as the input's single audio stream.
  for (int n = 0; n < 2; ++n) EXPECT_EQ(StreamOf(out, "audio", n).Packets, StreamOf(in, "audio").Packets);
}

// ---- Limits -----------------------------------------------------------------

class LimitTest : public TranscodeTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Copy, or re-encode to MPEG-4 and MP2.
  void Codecs() {
    // A true parameter means stream copy. False means re-encoding with the named encoders.
    Option("vcodec", GetParam() ? "copy" : "mpeg4");
    Option("acodec", GetParam() ? "copy" : "mp2");
  }
};

// Fast runs at 50 frames a second, so 100 frames last 100 / 50 = 2.0 s out of its 3 s.
TEST_P(LimitTest, VideoFrameLimitWritesExactlyThatManyFrames) {
  Input(Clips().Fast);
  Option("vframes", "100");
  Codecs();
  const std::string path = Output("hundred.mp4");
  Run();
  ExpectCompleted();
  const auto out = fixtures::InspectMedia(path);
  EXPECT_EQ(StreamOf(out, "video").Packets, 100);
  // Every written packet must decode to exactly one frame, whether the packets were copied or
  // re-encoded.
  EXPECT_EQ(StreamOf(out, "video").DecodedFrames, 100);
  EXPECT_NEAR(StreamOf(out, "video").DurationSeconds, 2.0, 0.05);
}

// The 2 s limit must hold for copy and for re-encoding alike. Audio gets a wider margin than
// video.
TEST_P(LimitTest, RecordingTimeStopsAtThatTime) {
  Input(Clips().Fast);
  Codecs();
  Option("t", "2");
  const std::string path = Output("two-seconds.mp4");
  Run();
  ExpectCompleted();
  const auto out = fixtures::InspectMedia(path);
  ASSERT_TRUE(out.Opened) << out.Error;
  EXPECT_NEAR(StreamOf(out, "video").DurationSeconds, 2.0, 0.1);
  EXPECT_NEAR(StreamOf(out, "audio").DurationSeconds, 2.0, 0.15);
  EXPECT_NEAR(out.DurationSeconds, 2.0, 0.15);
}

// The name suffix becomes "Copy" or "Encode" instead of the parameter's index.
INSTANTIATE_TEST_SUITE_P(CopyOrEncode, LimitTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Copy" : "Encode"; });

TEST_F(TranscodeTest, RecordingTimeHoldsForCopiedVideoInAMillisecondTimeBase) {
  // FLV counts in milliseconds, a base the copy keeps: the written position
  // must still be measured in seconds, not in frames of a millisecond.
  Input(Clips().Flv);
  Option("vcodec", "copy");
  Option("t", "1");
  const std::string path = Output("second.flv");
  Run();
  ExpectCompleted();
  const auto out = fixtures::InspectMedia(path);
  // FLV video runs at 25 frames a second, so one second holds 25 packets, give or take one.
  EXPECT_NEAR(StreamOf(out, "video").Packets, 25, 1);
  EXPECT_NEAR(out.DurationSeconds, 1.0, 0.1);
}

TEST_F(TranscodeTest, FileSizeLimitEndsTheJob) {
  Input(Clips().Fast);
  Option("vcodec", "copy");
  Option("acodec", "copy");
  // The size limit is in bytes.
  Option("fs", "60000");
  const std::string path = Output("small.mp4");
  Run();
  ExpectCompleted();
  const auto out = fixtures::InspectMedia(path);
  ASSERT_TRUE(out.Opened) << out.Error;
  EXPECT_LT(StreamOf(out, "video").Packets, 150);
  // The bound is far above the 60000-byte limit, so it checks only that the job ended early, not
  // where it cut.
  EXPECT_LT(fs::file_size(path), 150000u);
}

TEST_F(TranscodeTest, StopRequestGivesAShorterPlayableFileAndAFinalReport) {
  Input(Clips().Fast);
  Option("vcodec", "mpeg4");
  Option("acodec", "mp2");
  const std::string path = Output("stopped.mp4");
  // An interval of 0 lets a report come with every step, so the stop request follows frame 40
  // closely.
  OptionsOf(*Engine).FProgressInterval = 0;
  OptionsOf(*Engine).FOnProgress = [this](TCustomFFmpeg* sender, int32_t frame, int32_t, int32_t, float, float, int64_t,
                                          int32_t) {
    Reports.push_back({frame, 0, 0, 0, 0, 0, 0});
    // The stop is requested from inside the progress callback. The loop must still write a
    // playable file and a final report.
    if (frame >= 40) sender->RequestStop();
  };
  // Start(true) returns the job's thread suspended. Nothing runs until Resume.
  TFFmpegThread* thread = Engine->Start(true);
  ASSERT_NE(thread, nullptr);
  thread->Resume();
  // The 60-second wait keeps a stuck job from hanging the test run. The promise's future can be
  // taken only once.
  ASSERT_EQ(Terminated.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // A job ended by a stop request counts neither as finished nor as failed.
  EXPECT_FALSE(Engine->Finished());
  EXPECT_FALSE(Engine->Failed()) << Engine->ErrorMessage();
  EXPECT_TRUE(Log.Contains("muxing overhead", 1)) << "final statistics line\n" << Log.All();
  ASSERT_FALSE(Reports.empty());
  const auto out = fixtures::InspectMedia(path);
  ASSERT_TRUE(out.Opened) << out.Error;
  EXPECT_EQ(StreamOf(out, "video").DecodeErrors, 0);
  // At least the 40 frames seen before the stop, and fewer than 100 of the 150 in the input.
  EXPECT_GE(StreamOf(out, "video").DecodedFrames, 40);
  EXPECT_LT(StreamOf(out, "video").DecodedFrames, 100);
  EXPECT_LT(out.DurationSeconds, 2.5);
}

TEST_F(TranscodeTest, PausedJobWaitsAndResumes) {
  Input(Clips().Tone);
  Option("acodec", "copy");
  const std::string path = Output("paused.mp4");
  TFFmpegThread* thread = Engine->Start(true);
  ASSERT_NE(thread, nullptr);
  auto done = Terminated.get_future();
  // Still suspended as created: nothing happens until the resume.
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  thread->Resume();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ExpectCompleted();
}

TEST_F(TranscodeTest, FramesBeforeTheStartTimeReachNoOutput) {
  Input(Clips().AudioVideo);
  // The value is in microseconds, so 1000000 is 1 s.
  OptionsOf(*Engine).FStartTime = 1000000;  // after the input was opened: the output side
  Option("vcodec", "mpeg4");
  Option("an");
  const std::string path = Output("late.mp4");
  Run();
  ExpectCompleted();
  const auto out = fixtures::InspectMedia(path);
  // Of the 2 s clip at 25 frames a second, the last 1 s remains: 25 frames lasting 1.0 s.
  EXPECT_NEAR(StreamOf(out, "video").DecodedFrames, 25, 1);
  EXPECT_NEAR(StreamOf(out, "video").DurationSeconds, 1.0, 0.1);
}

TEST_F(TranscodeTest, PacketWithTwoAudioFramesDecodesBoth) {
  // The reference is the paired file itself, as it decodes on its own.
  const auto in = fixtures::InspectMedia(Clips().PairedAudio);
  Input(Clips().PairedAudio);
  Option("acodec", "mp2");
  const std::string path = Output("unpaired.mp4");
  Run();
  ExpectCompleted();
  // The engine logs that it met a packet holding several frames.
  EXPECT_TRUE(Log.Contains("Multiple frames in a packet from stream 0", 0)) << Log.All();
  const auto out = fixtures::InspectMedia(path);
  const auto& audio = StreamOf(out, "audio");
  EXPECT_EQ(audio.DecodeErrors, 0);
  // The tolerance is 2 × 1152 samples, the length of one two-frame pair of MP2 audio.
  EXPECT_NEAR(static_cast<double>(audio.DecodedSamples), static_cast<double>(StreamOf(in, "audio").DecodedSamples),
              2 * 1152);
  // 2 s of audio at 44100 Hz is about 88200 samples.
  EXPECT_NEAR(static_cast<double>(audio.DecodedSamples) / 44100.0, 2.0, 0.1);
}

TEST_F(TranscodeTest, ShortestEndsWithTheShortestInput) {
  // Each round uses a fresh engine with no termination handler attached, so Start is called
  // directly instead of Run.
  for (const bool shortest : {false, true}) {
    SCOPED_TRACE(shortest ? "shortest" : "longest");
    Engine = NewEngine();
    Input(Clips().Tone);
    Input(Clips().VideoOnly);
    if (shortest) Option("shortest");
    Option("vcodec", "copy");
    Option("acodec", "copy");
    const std::string path = Output(shortest ? "short.mp4" : "long.mp4");
    Engine->Start(false);
    EXPECT_TRUE(Engine->Finished());
    const auto out = fixtures::InspectMedia(path);
    EXPECT_NEAR(StreamOf(out, "video").DurationSeconds, 1.0, 0.05);
    // Tone lasts 2 s and VideoOnly 1 s. With -shortest the audio stops near 1 s; without it, the
    // audio keeps its full 2 s.
    EXPECT_NEAR(StreamOf(out, "audio").DurationSeconds, shortest ? 1.0 : 2.0, 0.15);
  }
}

TEST_F(TranscodeTest, BitstreamFilterRunsOnEveryPacket) {
  const auto in = fixtures::InspectMedia(Clips().AudioVideo, false);
  Input(Clips().AudioVideo);
  Option("vcodec", "copy");
  Option("an");
  // Filters are given as a string of filter names with options. This one re-adds codec extradata
  // to key packets.
  OptionsOf(*Engine).FVideoBitstreamFilters = "dump_extra=freq=keyframe";
  const std::string path = Output("filtered.avi");
  Run();
  ExpectCompleted();
  EXPECT_FALSE(Log.Contains("failed for stream")) << Log.All();
  const auto out = fixtures::InspectMedia(path);
  // The filter changes packet contents but not their number, and the AVI result still decodes
  // cleanly.
  EXPECT_EQ(StreamOf(out, "video").Packets, StreamOf(in, "video").Packets);
  EXPECT_EQ(StreamOf(out, "video").DecodeErrors, 0);
}

TEST_F(TranscodeTest, BitstreamFilterThatCannotStartIsLoggedAndSkipped) {
  const auto in = fixtures::InspectMedia(Clips().AudioVideo, false);
  Input(Clips().AudioVideo);
  Option("vcodec", "copy");
  Option("an");
  OptionsOf(*Engine).FVideoBitstreamFilters = "h264_mp4toannexb";  // not for MPEG-4 part 2
  const std::string path = Output("unfiltered.mp4");
  Run();
  ExpectCompleted();
  // The start failure is logged with the filter name, the output stream and "codec copy", and the
  // job goes on unfiltered.
  EXPECT_TRUE(Log.Contains("h264_mp4toannexb failed for stream 0, codec copy", 0)) << Log.All();
  // Every packet is still written after the filter is dropped.
  EXPECT_EQ(StreamOf(fixtures::InspectMedia(path), "video").Packets, StreamOf(in, "video").Packets);
}

TEST_F(TranscodeTest, TwoPassEncodeWritesThenReadsItsStatistics) {
  const std::string prefix = Folder.File("stats");
  // Statistics are read from and written to the prefix followed by "-0.log".
  const std::string logFile = prefix + "-0.log";
  // The first pass 2 runs before any statistics exist and must fail to open them. Pass 1 then
  // writes the file, and the last pass 2 reads it.
  for (const char* pass : {"2", "1", "2"}) {
    SCOPED_TRACE(std::string("pass ") + pass);
    // Checked before the engine runs, because pass 1 creates the file that decides the following
    // rounds.
    const bool missing = std::string(pass) == "2" && !fs::exists(logFile);
    Engine = NewEngine();
    Log.Attach(*Engine);
    Input(Clips().AudioVideo);
    Option("an");
    Option("vcodec", "mpeg4");
    Option("pass", pass);
    Option("passlogfile", prefix);
    const std::string path = Output(std::string("pass") + pass + ".mp4");
    Engine->Start(false);
    if (missing) {
      // The missing file is reported with its full name after the fixed prefix.
      EXPECT_EQ(Engine->ErrorMessage(), "creat open fail: " + logFile) << Log.All();
      continue;
    }
    EXPECT_TRUE(Engine->Finished()) << Engine->ErrorMessage();
    EXPECT_GT(fs::file_size(logFile), 0u);
    // The 2 s clip at 25 frames a second gives 50 encoded pictures in each successful pass.
    EXPECT_EQ(StreamOf(fixtures::InspectMedia(path), "video").DecodedFrames, 50);
  }
}

TEST_F(TranscodeTest, RateEmulationReadsAtTheNativeRate) {
  for (const bool emulate : {false, true}) {
    SCOPED_TRACE(emulate ? "re" : "as fast as possible");
    Engine = NewEngine();
    // Given before the input, so it applies to that input.
    if (emulate) Option("re");
    Input(Clips().VideoOnly);  // 25 pictures, 1 s
    Option("vcodec", "copy");
    Output(emulate ? "paced.mp4" : "fast.mp4");
    const auto start = std::chrono::steady_clock::now();
    Engine->Start(false);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(Engine->Finished());
    // The last picture is due at 0.96 s, less the 50 ms allowance.
    if (emulate) {
      EXPECT_GT(seconds, 0.85);
    } else {
      // Without emulation, copying 1 s of video must take well under the clip's own length.
      EXPECT_LT(seconds, 0.5);
    }
  }
}

TEST_F(TranscodeTest, SdpIsLoggedOnlyWhenEveryOutputIsRtp) {
  for (const bool withFile : {false, true}) {
    SCOPED_TRACE(withFile ? "RTP and a file" : "RTP only");
    Engine = NewEngine();
    // A separate capture is used because the fixture's Log is attached to the engine that was just
    // replaced.
    TLogCapture log;
    log.Attach(*Engine);
    Input(Clips().Tone);
    Option("acodec", "copy");
    Option("f", "rtp");
    // The RTP output is added with its URL directly, in the rtp format chosen just before.
    ASSERT_TRUE(Engine->AddOutputFile("rtp://127.0.0.1:25004")) << Engine->LastError();
    if (withFile) {
      Option("acodec", "copy");
      Output("beside.mp4");
    }
    Engine->Start(false);
    EXPECT_TRUE(Engine->Finished()) << Engine->ErrorMessage();
    // The SDP text is expected only in the round where every output is RTP.
    EXPECT_EQ(log.Contains("SDP: v=0", 1), !withFile) << log.All();
  }
}

// ---- Failures that leave codecs open --------------------------------------

// Looks at the codecs right after the transcode gave up, before the run's
// own clean-up: nothing may still be open.
class TInspectingEngine : public TFFmpeg {
 public:
  ~TInspectingEngine() override { Destroy(); }
  // Catches whatever Transcode throws and scans every slot of both codec tables for a context that
  // is still open. It also records the sizes of the open-codec lists and FExtraSize, then rethrows
  // so the engine's own failure handling runs unchanged.
  void Transcode() override {
    try {
      TCustomFFmpeg::Transcode();
    } catch (...) {
      for (int f = 0; f < MAX_FILES; ++f)
        for (int s = 0; s < MAX_STREAMS; ++s) {
          if (StateOf(*this).FOutputCodecs[f][s] && av::avcodec_is_open(StateOf(*this).FOutputCodecs[f][s].get()))
            ++OpenAfterFailure;
          if (StateOf(*this).FInputCodecs[f][s] && av::avcodec_is_open(StateOf(*this).FInputCodecs[f][s].get()))
            ++OpenAfterFailure;
        }
      // Encoders and decoders still listed as open at the moment of failure.
      ListedAfterFailure = StateOf(*this).FOpenEncoders.size() + StateOf(*this).FOpenDecoders.size();
      ExtraSizeAtFailure = StateOf(*this).FExtraSize;
      throw;
    }
  }
  int OpenAfterFailure = 0;
  size_t ListedAfterFailure = 0;
  int64_t ExtraSizeAtFailure = 0;
};

TEST_F(TranscodeTest, FailingHeaderWriteLeavesNoCodecOpen) {
  // The inspecting engine is built and attached by hand, because the fixture's own engine is a
  // plain one.
  auto engine = std::make_unique<TInspectingEngine>();
  engine->ResetJob();
  Attach(*engine);
  ASSERT_TRUE(engine->AddInputFile(Clips().PcmMov)) << engine->LastError();
  engine->ParseOption("vcodec", "mpeg4");
  // MP4 of this library generation takes no PCM: the header is refused
  // after the video encoder and decoder were opened.
  engine->ParseOption("acodec", "copy");
  // The output must not exist afterwards, since the header write that would have filled it failed.
  const std::string path = Folder.File("refused.mp4");
  ASSERT_TRUE(engine->AddOutputFile(path)) << engine->LastError();
  engine->Start(false);
  EXPECT_EQ(Terminations, 1);
  EXPECT_TRUE(engine->Failed());
  EXPECT_EQ(engine->ErrorMessage(), "Could not write header for output file #0 (incorrect codec parameters ?)");
  // Global-header bytes prove the video encoder was open when the header write failed, so the
  // checks below are not vacuous.
  EXPECT_GT(engine->ExtraSizeAtFailure, 0) << "the video encoder had been opened";
  // No codec may be open at the moment of failure, none may be listed, and the lists must still be
  // empty after the run.
  EXPECT_EQ(engine->OpenAfterFailure, 0);
  EXPECT_EQ(engine->ListedAfterFailure, 0u);
  EXPECT_TRUE(StateOf(*engine).FOpenEncoders.empty());
  EXPECT_TRUE(StateOf(*engine).FOpenDecoders.empty());
  EXPECT_FALSE(fs::exists(path));
}

// ---- Re-encoding --------------------------------------------------------------

TEST_F(TranscodeTest, ReencodesToAnotherSizeAndCodecs) {
  const auto in = fixtures::InspectMedia(Clips().AudioVideo, false);
  Input(Clips().AudioVideo);
  Option("vcodec", "mpeg4");
  // The picture size is given as width x height.
  Option("s", "176x144");
  Option("acodec", "aac");
  const std::string path = Output("small.mp4");
  Run();
  ExpectCompleted();
  const auto out = fixtures::InspectMedia(path);
  ASSERT_TRUE(out.Opened) << out.Error;
  const auto& video = StreamOf(out, "video");
  const auto& audio = StreamOf(out, "audio");
  EXPECT_EQ(video.Codec, "mpeg4");
  EXPECT_EQ(video.Width, 176);
  EXPECT_EQ(video.Height, 144);
  EXPECT_EQ(video.DecodeErrors, 0);
  // Each input video packet becomes exactly one output picture.
  EXPECT_EQ(video.DecodedFrames, StreamOf(in, "video").Packets);
  EXPECT_EQ(audio.Codec, "aac");
  EXPECT_EQ(audio.DecodeErrors, 0);
  // The sample rate of the input is kept through the AAC re-encode.
  EXPECT_EQ(audio.SampleRate, 44100);
  EXPECT_NEAR(out.DurationSeconds, in.DurationSeconds, 0.15);
  EXPECT_NEAR(static_cast<double>(audio.DecodedSamples) / 44100.0, 2.0, 0.1);
  // MP4 takes codec headers globally, so the encoder's extradata is counted as extra size.
  EXPECT_GT(StateOf(*Engine).FExtraSize, 0) << "MP4 wants global headers";
}

// ---- Progress -----------------------------------------------------------------

TEST_F(TranscodeTest, SizeAndBitRateComeFromTheFirstOutput) {
  Input(Clips().AudioVideo);
  Option("vcodec", "copy");
  Option("acodec", "copy");
  const std::string first = Output("first.mp4");
  // The second output has audio only, so it is smaller than the first.
  Option("vn");
  Option("acodec", "copy");
  const std::string second = Output("second.mp4");
  OptionsOf(*Engine).FProgressInterval = 0;
  RecordProgress();
  Run();
  ExpectCompleted();
  ASSERT_GE(Reports.size(), 2u);
  // Every report carries the same total duration the engine reports.
  for (const TProgress& report : Reports) EXPECT_EQ(report.TotalDuration, Engine->TotalDuration());
  const TProgress& last = Reports.back();
  // Size comes from the first output only: it equals that file's size and exceeds the second
  // output's.
  EXPECT_EQ(last.CurrentSize, static_cast<int64_t>(fs::file_size(first)));
  EXPECT_GT(last.CurrentSize, static_cast<int64_t>(fs::file_size(second)));
  EXPECT_NEAR(last.CurrentDuration, 2000, 60);
  // Bit rate in kbit/s: for example, 500000 bytes over 2000 ms gives 500000 × 8 / 2 / 1000 = 2000.
  // The tolerance is 1 %.
  EXPECT_NEAR(last.BitRate, last.CurrentSize * 8.0 / (last.CurrentDuration / 1000.0) / 1000.0, 0.01 * last.BitRate);
}

TEST_F(TranscodeTest, AudioOnlyOutputHasFrameAndQualityMinusOne) {
  Input(Clips().Tone);
  Option("acodec", "mp2");
  Output("tone.mp4");
  OptionsOf(*Engine).FProgressInterval = 0;
  RecordProgress();
  Run();
  ExpectCompleted();
  ASSERT_GE(Reports.size(), 2u);
  // With no video output, frame, fps and quality are all -1 in every report.
  for (const TProgress& report : Reports) {
    EXPECT_EQ(report.FrameNumber, -1);
    EXPECT_EQ(report.Fps, -1);
    EXPECT_FLOAT_EQ(report.Quality, -1.0f);
  }
  EXPECT_NEAR(Reports.back().CurrentDuration, 2000, 60);
}

TEST_F(TranscodeTest, ReportsWaitForTheProgressInterval) {
  Input(Clips().AudioVideo);
  Option("vcodec", "copy");
  Option("acodec", "copy");
  Output("quiet.mp4");
  // One hour in microseconds: the interval never elapses during a 2 s job.
  OptionsOf(*Engine).FProgressInterval = 3600 * 1000000LL;
  RecordProgress();
  Run();
  ExpectCompleted();
  ASSERT_EQ(Reports.size(), 1u) << "only the final report within the hour";
  // The single report is the final one, after all 50 frames.
  EXPECT_EQ(Reports[0].FrameNumber, 50);
}

TEST_F(TranscodeTest, VideoCopyReportsQualityMinusOneAndGrowingFrames) {
  Input(Clips().AudioVideo);
  Option("vcodec", "copy");
  Option("an");
  const std::string path = Output("copied.mp4");
  OptionsOf(*Engine).FProgressInterval = 0;
  RecordProgress();
  Run();
  ExpectCompleted();
  ASSERT_GE(Reports.size(), 2u);
  for (size_t i = 0; i < Reports.size(); ++i) {
    // Copied video carries no encoder quality, so it is always -1. The frame count starts at 1 or
    // more and never goes down.
    EXPECT_FLOAT_EQ(Reports[i].Quality, -1.0f);
    EXPECT_GE(Reports[i].FrameNumber, 1);
    if (i) {
      EXPECT_GE(Reports[i].FrameNumber, Reports[i - 1].FrameNumber);
    }
  }
  EXPECT_EQ(Reports.back().FrameNumber, 50);
  // The final report's size equals the bytes of the written file.
  EXPECT_EQ(Reports.back().CurrentSize, static_cast<int64_t>(fs::file_size(path)));
}

TEST_F(TranscodeTest, FinalStatisticsLineShowsTheMuxingOverhead) {
  Input(Clips().AudioVideo);
  Option("vcodec", "copy");
  Option("acodec", "copy");
  const std::string path = Output("stats.mp4");
  Run();
  ExpectCompleted();
  const int64_t size = static_cast<int64_t>(fs::file_size(path));
  // The expected line is built from the engine's own counters and the real file size.
  const std::string expected =
      FinalStatisticsLine(StateOf(*Engine).FVideoSize, StateOf(*Engine).FAudioSize, StateOf(*Engine).FExtraSize, size);
  EXPECT_TRUE(Log.Contains(expected, 1)) << expected << "\n" << Log.All();
  // The file is larger than the payload counters, so the overhead is positive.
  EXPECT_LT(StateOf(*Engine).FVideoSize + StateOf(*Engine).FAudioSize, size) << "the container adds bytes of its own";
}

TEST(FinalStatisticsLine, FormatsWithTheEngineFormatter) {
  // kB divides by 1024. The overhead is the file size against video + audio + global headers: 1010
  // kB against 900 + 100 + 0 = 1000 kB gives 10 / 1000 = 1.00 %.
  EXPECT_EQ(FinalStatisticsLine(900 * 1024, 100 * 1024, 0, 1010 * 1024),
            "video:900kB audio:100kB global headers:0kB muxing overhead 1.00%\r\n");
  // 6 kB against 1 + 0 + 2 = 3 kB gives 3 / 3 = 100.00 %.
  EXPECT_EQ(FinalStatisticsLine(1024, 0, 2048, 6144),
            "video:1kB audio:0kB global headers:2kB muxing overhead 100.00%\r\n");
  // Nothing written: no division by zero in the line.
  EXPECT_EQ(FinalStatisticsLine(0, 0, 0, 4096), "video:0kB audio:0kB global headers:0kB muxing overhead 0.00%\r\n");
}

TEST(ReportArithmetic, FpsAndDuration) {
  struct {
    int32_t Frames;
    double Elapsed;
    int32_t Fps;
  } const cases[] = {{250, 10.2, 25}, {250, 0.9, 0}, {250, 1.0, 0}, {25, 2.0, 13}, {0, 5.0, 0}};
  for (const auto& c : cases) EXPECT_EQ(ReportFps(c.Frames, c.Elapsed), c.Fps) << c.Frames << " after " << c.Elapsed;
  // Seconds become milliseconds with the fraction dropped: 2.9999 gives 2999.
  EXPECT_EQ(ReportDurationMs(8.0), 8000);
  EXPECT_EQ(ReportDurationMs(0.01), 10);
  EXPECT_EQ(ReportDurationMs(2.9999), 2999);
  EXPECT_EQ(ReportDurationMs(1e10), 0) << "no position yet";
}

// PrintReport on hand-made tables: one video stream that has written 250
// frames, an 8 s position and a first output of 1,048,576 bytes.
class ReportTest : public ::testing::Test {
 protected:
  // Builds one output by hand. Its file holds exactly 1048576 bytes, its stream counts in
  // milliseconds, and its video encoder has written 250 frames at quantiser 5. The position is
  // 8000 ms, and the timer started 10.2 s before Now, giving 250 / 10.2 ≈ 25 frames a second.
  void SetUp() override {
    const std::string path = Folder.File("megabyte.bin");
    // The temporary stream is destroyed at the end of the statement, which flushes the bytes
    // before the file is opened below.
    std::ofstream(path, std::ios::binary) << std::string(1048576, 'x');
    AVFormatContext* output = nullptr;
    ASSERT_GE(av::avformat_alloc_output_context2(&output, nullptr, "mp4", path.c_str()), 0);
    // The context is handed to the engine state before its pb is opened. TearDown closes that pb
    // again.
    StateOf(*Engine).FOutputFiles[0].reset(output);
    StateOf(*Engine).FOutputCount = 1;
    // Opened for reading only, so the report can take the size of a file that already exists.
    ASSERT_GE(av::avio_open(&output->pb, path.c_str(), AVIO_FLAG_READ), 0);
    AVStream* stream = av::avformat_new_stream(output, nullptr);
    stream->time_base = AVRational{1, 1000};
    StateOf(*Engine).FOutputCodecs[0][0].reset(av::avcodec_alloc_context3(nullptr));
    AVCodecContext* encoder = StateOf(*Engine).FOutputCodecs[0][0].get();
    encoder->codec_type = AVMEDIA_TYPE_VIDEO;
    Tables.OutputStreams.resize(1);
    TOutputStreamState& ost = Tables.OutputStreams[0];
    ost.Stream = stream;
    ost.Encoder = encoder;
    ost.EncodingNeeded = true;
    ost.FrameNumber = 250;
    // 8000 in the stream's 1/1000 base is 8 s, shown as "time=8.00".
    ost.MuxPosition = 8000;
    // The quality is stored in lambda units, so 5 × FF_QP2LAMBDA is reported as 5.0.
    ost.Coded.Quality = 5 * FF_QP2LAMBDA;
    Now = av::av_gettime();
    // 10.2 s in microseconds. Passing the same Now to PrintReport keeps the elapsed time exact.
    StateOf(*Engine).FTimerStart = Now - 10200000;
    StateOf(*Engine).FTotalDuration = 12000;
    Log.Attach(*Engine);
  }
  void TearDown() override { av::avio_closep(&StateOf(*Engine).FOutputFiles[0]->pb); }

  fixtures::TTempFolder Folder;
  std::unique_ptr<TFFmpeg> Engine = NewEngine();
  TTranscodeTables Tables;
  TLogCapture Log;
  int64_t Now = 0;
};

TEST_F(ReportTest, ValuesForTheProgressCallback) {
  std::vector<TProgress> reports;
  OptionsOf(*Engine).FOnProgress = [&](TCustomFFmpeg*, int32_t frame, int32_t fps, int32_t duration, float quality,
                                       float bitRate, int64_t size, int32_t total) {
    reports.push_back({frame, fps, duration, quality, bitRate, size, total});
  };
  // The third argument is false for an intermediate report and true for the final one.
  PrintReport(*Engine, Tables, false, Now);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].FrameNumber, 250);
  EXPECT_EQ(reports[0].Fps, 25);
  EXPECT_EQ(reports[0].CurrentDuration, 8000);
  EXPECT_FLOAT_EQ(reports[0].Quality, 5.0f);
  // 1048576 bytes × 8 / 8 s / 1000 = 1048.576 kbit/s.
  EXPECT_FLOAT_EQ(reports[0].BitRate, 1048.576f);
  EXPECT_EQ(reports[0].CurrentSize, 1048576);
  EXPECT_EQ(reports[0].TotalDuration, 12000);
  // When a callback is set, the values go only to the callback.
  EXPECT_TRUE(Log.Lines().empty()) << "with a callback the line is not logged";
}

TEST_F(ReportTest, LoggedLineWithCountersAtVerbosityTwo) {
  // At verbosity 2 the duplicated and dropped frame counts are appended.
  OptionsOf(*Engine).FVerbose = 2;
  StateOf(*Engine).FFramesDup = 3;
  StateOf(*Engine).FFramesDrop = 1;
  PrintReport(*Engine, Tables, false, Now);
  ASSERT_EQ(Log.Lines().size(), 1u);
  EXPECT_EQ(Log.Lines()[0].Text,
            "frame=  250 fps= 25 q=5.0 size=    1024kB time=8.00 bitrate=1048.6kbits/s dup=3 drop=1");
  EXPECT_EQ(Log.Lines()[0].Level, 1);
}

TEST_F(ReportTest, FinalReportAddsTheStatistics) {
  StateOf(*Engine).FVideoSize = 1000 * 1024;
  PrintReport(*Engine, Tables, true, Now);
  ASSERT_EQ(Log.Lines().size(), 2u);
  // The final line says "Lsize". Its statistics line reports 1024 kB written against 1000 kB of
  // video: (1024 − 1000) / 1000 = 2.40 %.
  EXPECT_EQ(Log.Lines()[0].Text, "frame=  250 fps= 25 q=5.0 Lsize=    1024kB time=8.00 bitrate=1048.6kbits/s");
  EXPECT_EQ(Log.Lines()[1].Text, "video:1000kB audio:0kB global headers:0kB muxing overhead 2.40%\r\n");
}

TEST_F(ReportTest, QuantiserHistogramAndPsnrPieces) {
  // With the histogram on, 32 digits follow q. The one picture at quantiser 5 shows as a 1 in the
  // sixth place.
  OptionsOf(*Engine).FQpHist = 1;
  AVCodecContext* encoder = Tables.OutputStreams[0].Encoder;
  encoder->flags |= AV_CODEC_FLAG_PSNR;
  encoder->width = encoder->height = 40;
  // Squared errors of the last picture: 1/100 of the luma scale, 1/1000 of
  // each chroma scale.
  const uint64_t scale = 40 * 40 * 255 * 255;
  // PSNR is 10·log10 of scale over error. Luma: 100 gives 20.00. Each chroma plane is a quarter of
  // the luma size, so scale / 4000 is 1/1000 of its own scale and gives 30.00. The total is (1/100
  // + 2/4000) × 1600 / 2400 pixels = 0.007 of its scale, which gives 21.55.
  Tables.OutputStreams[0].Coded.Error = {scale / 100, scale / 4000, scale / 4000, 0};
  PrintReport(*Engine, Tables, false, Now);
  ASSERT_EQ(Log.Lines().size(), 1u);
  EXPECT_EQ(Log.Lines()[0].Text,
            "frame=  250 fps= 25 q=5.0 00000100000000000000000000000000"
            "PSNR=Y:20.00 U:30.00 V:30.00 *:21.55 size=    1024kB time=8.00 bitrate=1048.6kbits/s");
}

TEST_F(ReportTest, NothingBeforeTheFirstVideoFrame) {
  // No video frame written yet: neither the final report nor the callback may appear.
  Tables.OutputStreams[0].FrameNumber = 0;
  bool called = false;
  OptionsOf(*Engine).FOnProgress = [&](TCustomFFmpeg*, int32_t, int32_t, int32_t, float, float, int64_t, int32_t) {
    called = true;
  };
  PrintReport(*Engine, Tables, true, Now);
  EXPECT_FALSE(called);
  EXPECT_TRUE(Log.Lines().empty()) << Log.All();
}

TEST_F(ReportTest, NoPositionYetGivesZeroDuration) {
  // A missing position must be reported as 0 ms, and the initial -5 shows the callback really ran.
  Tables.OutputStreams[0].MuxPosition = AV_NOPTS_VALUE;
  int32_t duration = -5;
  OptionsOf(*Engine).FOnProgress = [&](TCustomFFmpeg*, int32_t, int32_t, int32_t d, float, float, int64_t, int32_t) {
    duration = d;
  };
  PrintReport(*Engine, Tables, false, Now);
  EXPECT_EQ(duration, 0);
}

// ---- The loop's rules on hand-made tables -------------------------------------

// Two input files of one stream each: file 0 feeds a video output (frame
// clock 1/25), file 1 an audio output (muxer clock in milliseconds).
class LoopTablesTest : public ::testing::Test {
 protected:
  // Holder only owns the streams. Inputs count in 1/90000, outputs in 1/1000. Output 0 is video on
  // a 1/25 frame clock; output 1 is audio on its muxer clock.
  void SetUp() override {
    Holder.reset(av::avformat_alloc_context());
    ASSERT_TRUE(Holder);
    Tables.InputFiles.resize(2);
    Tables.InputStreams.resize(2);
    Tables.OutputStreams.resize(2);
    for (int i = 0; i < 2; ++i) {
      Tables.InputFiles[i].FirstStream = i;
      Tables.InputFiles[i].StreamCount = 1;
      TInputStreamState& ist = Tables.InputStreams[i];
      ist.FileIndex = i;
      ist.Stream = av::avformat_new_stream(Holder.get(), nullptr);
      ist.Stream->time_base = AVRational{1, 90000};
      Encoders[i].reset(av::avcodec_alloc_context3(nullptr));
      TOutputStreamState& ost = Tables.OutputStreams[i];
      ost.StreamIndex = i;
      ost.SourceIndex = i;
      ost.Encoder = Encoders[i].get();
      ost.Stream = av::avformat_new_stream(Holder.get(), nullptr);
      ost.Stream->time_base = AVRational{1, 1000};
    }
    Encoders[0]->codec_type = AVMEDIA_TYPE_VIDEO;
    Encoders[0]->time_base = AVRational{1, 25};
    Encoders[1]->codec_type = AVMEDIA_TYPE_AUDIO;
    Log.Attach(*Engine);
  }

  TFormatContextPtr Holder;
  std::array<TCodecContextPtr, 2> Encoders;
  TTranscodeTables Tables;
  std::unique_ptr<TFFmpeg> Engine = NewEngine();
  TLogCapture Log;
};

// Video time is SyncOpts frames × 1/25, and audio time is MuxPosition in milliseconds. For
// example, 25 frames = 1.0 s against 500 ms makes audio (file 1) the one behind. A tie goes to the
// earlier output. With input sync, input pts decide, 3 s against 2 s picks file 1, yet opts still
// holds the smallest output time, 0.4 s. Finished files are skipped, and an output at its frame
// limit makes the choice -1.
TEST_F(LoopTablesTest, ChoosesTheInputFurthestBehind) {
  struct {
    const char* Name;
    int64_t VideoFrames, AudioMs, VideoPts, AudioPts;
    bool InputSync, VideoEof, AudioEof;
    int32_t AudioLimit;
    int Chosen;
    double Opts;
  } const cases[] = {
      {"audio behind", 25, 500, 0, 0, false, false, false, INT32_MAX, 1, 0.5},
      {"video behind", 10, 500, 0, 0, false, false, false, INT32_MAX, 0, 0.4},
      {"tie: the earlier output", 25, 1000, 0, 0, false, false, false, INT32_MAX, 0, 1.0},
      {"nothing written yet", 0, AV_NOPTS_VALUE, 0, 0, false, false, false, INT32_MAX, 0, 0.0},
      {"input time decides", 10, 500, 3000000, 2000000, true, false, false, INT32_MAX, 1, 0.4},
      {"finished input skipped", 10, 500, 0, 0, false, true, false, INT32_MAX, 1, 0.5},
      {"every input finished", 10, 500, 0, 0, false, true, true, INT32_MAX, -1, 1e100},
      {"frame limit reached", 10, 500, 0, 0, false, false, false, 7, -1, 0.4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Tables.OutputStreams[0].SyncOpts = c.VideoFrames;
    Tables.OutputStreams[1].MuxPosition = c.AudioMs;
    // Fixed at 7 frames, so the audio limit is reached only in the case whose limit is 7.
    Tables.OutputStreams[1].FrameNumber = 7;
    Tables.InputStreams[0].Pts = c.VideoPts;
    Tables.InputStreams[1].Pts = c.AudioPts;
    Tables.InputFiles[0].EofReached = c.VideoEof;
    Tables.InputFiles[1].EofReached = c.AudioEof;
    OptionsOf(*Engine).FInputSync = c.InputSync;
    OptionsOf(*Engine).FMaxFrames[AVMEDIA_TYPE_AUDIO] = c.AudioLimit;
    // Overwritten by ChooseInput. It is checked only when an input was chosen.
    double opts = -1.0;
    EXPECT_EQ(ChooseInput(*Engine, Tables, opts), c.Chosen);
    if (c.Chosen >= 0) {
      EXPECT_DOUBLE_EQ(opts, c.Opts);
    }
  }
}

TEST_F(LoopTablesTest, OffsetScaleAndDiscontinuity) {
  // A read dts is first shifted by the input's offset or multiplied by its scale, then compared
  // with the stream's expected 40 s. A gap moves the offset by the difference: 10 s read against
  // 40 s expected adds +30 s, and 70 s subtracts 30 s. Even a 1 s step back counts as a gap. With
  // copyts, stamps and offset stay as read.
  constexpr int64_t kTicks = 90000;  // a second of the input stream
  struct {
    const char* Name;
    int64_t Offset;  // microseconds
    double Scale;
    bool CopyTs;
    int64_t Dts;     // ticks, as read
    int64_t DtsOut;  // ticks, as handed on
    int64_t OffsetAfter;
    bool Logged;
  } const cases[] = {
      {"in step", 0, 0.0, false, 40 * kTicks, 40 * kTicks, 0, false},
      {"offset added", 2000000, 0.0, false, 38 * kTicks, 40 * kTicks, 2000000, false},
      {"scaled", 0, 2.0, false, 20 * kTicks, 40 * kTicks, 0, false},
      {"30 s back", 0, 0.0, false, 10 * kTicks, 40 * kTicks, 30000000, true},
      {"30 s ahead", 0, 0.0, false, 70 * kTicks, 40 * kTicks, -30000000, true},
      {"small step back", 0, 0.0, false, 39 * kTicks, 40 * kTicks, 1000000, true},
      {"kept with copyts", 0, 0.0, true, 10 * kTicks, 10 * kTicks, 0, false},
  };
  OptionsOf(*Engine).FVerbose = 3;
  TInputStreamState& ist = Tables.InputStreams[0];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The offset and copyts are reset every round, because the call can change the stored offset.
    StateOf(*Engine).FInputTimeOffsets[0] = c.Offset;
    StateOf(*Engine).FInputTimeScales[0][0] = c.Scale;
    OptionsOf(*Engine).FCopyTs = c.CopyTs;
    // The expected next time is 40 s and the current time 39.96 s, in microseconds, restored every
    // round.
    ist.NextPts = 40000000;
    ist.Pts = 39960000;
    TPacketPtr packet(av::av_packet_alloc());
    packet->stream_index = 0;
    packet->dts = c.Dts;
    packet->pts = c.Dts + 2 * 3600;  // a reordered picture, 80 ms later
    const size_t before = Log.Lines().size();
    CorrectTimestamps(*Engine, ist, packet.get());
    EXPECT_EQ(packet->dts, c.DtsOut);
    // The 7200-tick gap between pts and dts (80 ms) is kept, or scaled alike: 2.0 turns it into
    // 14400.
    EXPECT_EQ(packet->pts - packet->dts, c.Scale != 0.0 ? std::llround(2 * 3600 * c.Scale) : 2 * 3600)
        << "both stamps move alike";
    EXPECT_EQ(StateOf(*Engine).FInputTimeOffsets[0], c.OffsetAfter);
    EXPECT_EQ(Log.Lines().size(), before + (c.Logged ? 1 : 0)) << Log.All();
  }
  // The "30 s back" case logs its shift: a discontinuity of −30 s and a new offset of +30 s.
  EXPECT_TRUE(Log.Contains("timestamp discontinuity -30000000, new offset= 30000000", 1)) << Log.All();
  // Below verbosity 3 the shift is silent.
  OptionsOf(*Engine).FVerbose = 2;
  StateOf(*Engine).FInputTimeOffsets[0] = 0;
  OptionsOf(*Engine).FCopyTs = false;
  // The stream state left by the last case is reused. The same 10 s read is still moved to 40 s,
  // but nothing is logged.
  TPacketPtr packet(av::av_packet_alloc());
  packet->dts = 10 * kTicks;
  const size_t before = Log.Lines().size();
  CorrectTimestamps(*Engine, ist, packet.get());
  EXPECT_EQ(packet->dts, 40 * kTicks);
  EXPECT_EQ(Log.Lines().size(), before);
}

// An encoder's decoding time that no container takes (x265 gave the only
// packet of a one-picture stream -2^57, and MP4 refused it: the file was
// lost) follows the stream's last one, or is the presentation time; a
// reordered decoding time stays as the encoder gave it.
TEST(WritePacketTest, ImpossibleDecodingTimesAreRepaired) {
  struct TCase {
    int64_t Pts, Dts, Written;
  };
  // Encoder ticks of 1/25 s: ten seconds are 250.
  const std::vector<TCase> cases{
      {0, -(int64_t{1} << 57), 0},  // the first packet: its presentation time
      {4, 1, 1},                    // reordered: kept
      {2, 5, 2},                    // after its presentation: right after the last one
      {400, 100, 3},                // more than ten seconds before it: likewise
      {5, 4, 4},                    // kept
  };
  fixtures::TTempFolder folder;
  const std::string path = folder.File("packets.crc");
  auto engine = NewEngine();
  AVFormatContext* made = nullptr;
  ASSERT_GE(av::avformat_alloc_output_context2(&made, nullptr, "framecrc", path.c_str()), 0);
  TFormatContextPtr output(made);
  AVStream* stream = av::avformat_new_stream(output.get(), nullptr);
  // An HEVC video stream with a 1/25 base, matching the encoder's ticks, so written stamps equal
  // the given ones.
  stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  stream->codecpar->codec_id = AV_CODEC_ID_HEVC;
  stream->codecpar->width = 160;
  stream->codecpar->height = 120;
  stream->time_base = AVRational{1, 25};
  TCodecContextPtr encoder(av::avcodec_alloc_context3(nullptr));
  encoder->codec_type = AVMEDIA_TYPE_VIDEO;
  encoder->codec_id = AV_CODEC_ID_HEVC;
  encoder->time_base = AVRational{1, 25};
  TOutputStreamState ost;
  ost.Stream = stream;
  ost.Encoder = encoder.get();
  ASSERT_GE(av::avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
  ASSERT_GE(av::avformat_write_header(output.get(), nullptr), 0);
  TPacketPtr packet(av::av_packet_alloc());
  // 16 zero bytes followed by padding, reused for every packet.
  std::vector<uint8_t> data(16 + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  for (const TCase& c : cases) {
    packet->data = data.data();
    packet->size = 16;
    packet->pts = c.Pts;
    packet->dts = c.Dts;
    packet->duration = 1;
    // {2, 5}: a dts after its pts becomes the last dts 1 + 1 = 2. {400, 100}: a dts 300 ticks (12
    // s) before its pts becomes 2 + 1 = 3. {4, 1} and {5, 4} already follow the previous dts and
    // stay as given.
    WriteEncodedPacket(*engine, output.get(), ost, packet.get());
  }
  av::av_write_trailer(output.get());
  av::avio_closep(&output->pb);
  // framecrc: "stream, dts, pts, duration, size, crc" a packet.
  std::ifstream crc(path);
  size_t at = 0;
  for (std::string line; std::getline(crc, line);) {
    if (line.empty() || line[0] == '#') continue;
    ASSERT_LT(at, cases.size()) << line;
    const TCase& c = cases[at++];
    // A prefix check: each line must start with stream 0, the expected dts, then the given pts.
    EXPECT_EQ(line.rfind(Fmt("0, %10d, %10d,", c.Written, c.Pts), 0), 0u) << line;
  }
  // Exactly one line per packet: no packet may be dropped.
  EXPECT_EQ(at, cases.size());
}

// A bitstream filter that refuses packets: each refusal is logged and the
// packet is written as it came.
TEST(WritePacketTest, RefusedPacketsAreLoggedAndWrittenUnfiltered) {
  fixtures::TTempFolder folder;
  const std::string path = folder.File("packets.crc");
  auto engine = NewEngine();
  TLogCapture log;
  log.Attach(*engine);
  AVFormatContext* made = nullptr;
  ASSERT_GE(av::avformat_alloc_output_context2(&made, nullptr, "framecrc", path.c_str()), 0);
  TFormatContextPtr output(made);
  // Two streams, so the refusal message must name stream 1, not 0.
  for (int s = 0; s < 2; ++s) {
    AVStream* stream = av::avformat_new_stream(output.get(), nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    stream->codecpar->codec_id = AV_CODEC_ID_MP3;
    stream->codecpar->sample_rate = 44100;
    av::av_channel_layout_default(&stream->codecpar->ch_layout, 2);
    stream->time_base = AVRational{1, 44100};
  }
  // MP3 frames without a valid header are only taken from a compressed
  // stream, which this one is not.
  AVBSFContext* filter = nullptr;
  ASSERT_GE(av::av_bsf_list_parse_str("mp3decomp", &filter), 0);
  TBsfContextPtr chain(filter);
  // The filter is set up from stream 1's parameters and time base.
  ASSERT_GE(av::avcodec_parameters_copy(chain->par_in, output->streams[1]->codecpar), 0);
  chain->time_base_in = output->streams[1]->time_base;
  ASSERT_GE(av::av_bsf_init(chain.get()), 0);
  ASSERT_GE(av::avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
  ASSERT_GE(av::avformat_write_header(output.get(), nullptr), 0);

  TPacketPtr packet(av::av_packet_alloc());
  // 64 zero bytes carry no valid frame header, so the filter refuses every packet.
  std::vector<uint8_t> junk(64 + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  for (int i = 0; i < 3; ++i) {
    packet->data = junk.data();
    packet->size = 64;
    packet->stream_index = 1;
    packet->pts = packet->dts = i * 1152;
    packet->duration = 1152;
    WritePacket(*engine, output.get(), packet.get(), nullptr, chain.get());
    av::av_packet_unref(packet.get());
  }
  av::av_write_trailer(output.get());
  av::avio_closep(&output->pb);

  int failures = 0;
  // Each captured line must be a refusal at level 0. Any other log line fails the test.
  for (const TLogLine& line : log.Lines()) {
    EXPECT_EQ(line.Level, 0);
    EXPECT_EQ(line.Text.rfind("mp3decomp failed for stream 1, codec copy: ", 0), 0u) << line.Text;
    ++failures;
  }
  EXPECT_EQ(failures, 3);
  std::ifstream crc(path);
  int written = 0;
  for (std::string line; std::getline(crc, line);)
    if (!line.empty() && line[0] != '#') {
      // Each written line belongs to stream 1, and no packet is lost.
      EXPECT_EQ(line.rfind("1,", 0), 0u) << line;
      ++written;
    }
  EXPECT_EQ(written, 3) << "every refused packet still reaches the file";
}

// The MPEG-4 level an encoder is given: the lowest that covers the picture,
// its macroblock rate and its bit rate, for the Simple and the Advanced
// Simple profile; above every level, the profile's highest.
TEST(Mpeg4LevelTest, CoversPictureRateAndBitRate) {
  const auto engine = NewEngine();  // the libraries are loaded
  struct TCase {
    int Width, Height, Rate;
    int64_t BitRate;
    bool Advanced;
    int Level;
  } cases[] = {
      {176, 144, 15, 64000, false, 1},   {176, 144, 25, 64000, false, 2},    {176, 144, 15, 128000, false, 2},
      {352, 288, 25, 384000, false, 3},  {320, 240, 25, 512000, false, 4},   {640, 480, 30, 2000000, false, 4},
      {720, 576, 25, 6000000, false, 5}, {1280, 720, 30, 8000000, false, 6}, {1920, 1080, 30, 20000000, false, 6},
      {352, 288, 25, 768000, true, 3},   {640, 480, 25, 2000000, true, 5},   {176, 144, 25, 128000, true, 1}};
  for (const TCase& c : cases) {
    TCodecContextPtr encoder(av::avcodec_alloc_context3(nullptr));
    ASSERT_TRUE(encoder);
    encoder->width = c.Width;
    encoder->height = c.Height;
    // The frame rate is given as a time base of 1/Rate.
    encoder->time_base = AVRational{1, c.Rate};
    encoder->bit_rate = c.BitRate;
    EXPECT_EQ(Mpeg4Level(encoder.get(), c.Advanced), c.Level)
        << c.Width << "x" << c.Height << " at " << c.Rate << " fps, " << c.BitRate << " bit/s"
        << (c.Advanced ? " (Advanced Simple)" : "");
  }
}

}  // namespace
