// Damaged and hostile inputs: values a decoder cannot give are refused
// before the scaler and the encoders see them, opens and reads are bounded
// and stoppable, an output with nothing in it is a failure and is removed,
// time-stamp jumps are not filled, and failures carry the system's reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <thread>

#include "Damage.h"
#include "DecodeAhead.h"
#include "EngineState.h"
#include "EngineTestAccess.h"
#include "EngineTestSupport.h"
#include "Fixtures.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using TParamsChange = std::function<void(AVCodecParameters&)>;
using TPacketChange = std::function<void(AVPacket&, const AVStream&)>;

// Copies every packet of source into a new file of format, after changing
// each stream's parameters and each packet as asked: the damaged files other
// tools and broken disks leave behind.
std::string Remux(const std::string& source, const std::string& path, const char* format, const TParamsChange& params,
                  const TPacketChange& packets) {
  AVFormatContext* raw = nullptr;
  if (av::avformat_open_input(&raw, source.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("open " + source);
  TInputContextPtr input(raw);
  if (av::avformat_find_stream_info(input.get(), nullptr) < 0) throw std::runtime_error("info " + source);
  AVFormatContext* made = nullptr;
  if (av::avformat_alloc_output_context2(&made, nullptr, format, path.c_str()) < 0) throw std::runtime_error(format);
  TFormatContextPtr output(made);
  for (unsigned s = 0; s < input->nb_streams; ++s) {
    AVStream* stream = av::avformat_new_stream(output.get(), nullptr);
    if (!stream || av::avcodec_parameters_copy(stream->codecpar, input->streams[s]->codecpar) < 0)
      throw std::runtime_error("stream");
    stream->codecpar->codec_tag = 0;
    stream->time_base = input->streams[s]->time_base;
    if (params) params(*stream->codecpar);
  }
  if (av::avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 ||
      av::avformat_write_header(output.get(), nullptr) < 0)
    throw std::runtime_error("header " + path);
  TPacketPtr packet(av::av_packet_alloc());
  while (av::av_read_frame(input.get(), packet.get()) >= 0) {
    const AVStream* in = input->streams[packet->stream_index];
    av::av_packet_rescale_ts(packet.get(), in->time_base, output->streams[packet->stream_index]->time_base);
    if (packets) packets(*packet, *output->streams[packet->stream_index]);
    if (av::av_interleaved_write_frame(output.get(), packet.get()) < 0) throw std::runtime_error("write " + path);
  }
  av::av_write_trailer(output.get());
  av::avio_closep(&output->pb);
  return path;
}

// Clips shared by the tests of this program, made once.
struct TClips {
  fixtures::TTempFolder Folder;
  std::string Avi;   // MPEG-4 320x240 and MP2, 2 s
  std::string Tone;  // MP2 only, 2 s, MP4
};

TClips& Clips() {
  static TClips* clips = [] {
    auto* c = new TClips;
    c->Avi = fixtures::MakeClip(c->Folder.Path(), {.FileName = "clip.avi"});
    c->Tone = fixtures::MakeClip(c->Folder.Path(), {.FileName = "tone.mp4", .VideoCodec = ""});
    return c;
  }();
  return *clips;
}

// A sparse file of zeros: no bytes on disk however large.
std::string MakeZeros(const std::string& path, int64_t size) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, size) != 0) throw std::runtime_error("zeros " + path);
  ::close(fd);
  return path;
}

std::string MakeRandomBytes(const std::string& path, size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

class RobustTest : public TEngineTest {
 protected:
  // The FIFO tests' writers outlive the engine's read end: a write then must
  // fail with EPIPE and end the writer, not kill the test process.
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
  // A phone-profile-like job: MPEG-4 at 640x480 (the scaler is needed) and AAC.
  std::string ConvertTo(const std::string& input, const std::string& name) {
    if (!Engine->AddInputFile(input)) return {};
    Option("vcodec", "mpeg4");
    Option("s", "640x480");
    Option("acodec", "aac");
    Option("ar", "44100");
    Option("ac", "2");
    const std::string path = Output(name);
    Engine->Start(false);
    EXPECT_EQ(Terminations, 1);
    return path;
  }
  // An MPEG-4 and AAC job from input into name, started on its own thread
  // and not yet resumed (nullptr: it could not start); Ended is ready when
  // it terminates.
  TFFmpegThread* StartOnItsThread(const std::string& input, const std::string& name) {
    if (!Engine->AddInputFile(input)) {
      ADD_FAILURE() << Engine->LastError();
      return nullptr;
    }
    Option("vcodec", "mpeg4");
    Option("acodec", "aac");
    Output(name);
    OptionsOf(*Engine).FOnTerminate = [this](TCustomFFmpeg*) { FEnded.set_value(); };
    return Engine->Start(true);
  }
  std::future<void> Ended() { return FEnded.get_future(); }
  void ExpectFailedWithout(const std::string& output, const std::string& message) {
    EXPECT_TRUE(Engine->Failed());
    EXPECT_FALSE(Engine->Finished());
    EXPECT_EQ(Engine->ErrorMessage(), message) << Log.All();
    EXPECT_FALSE(fs::exists(output)) << "a failed job leaves no output";
  }

 private:
  std::promise<void> FEnded;
};

// ---- Values a damaged input gives -----------------------------------------

// The stream header names a codec the data is not in (H.264 over MPEG-4
// pictures): no picture decodes while the streams are read, so the pixel
// format stays unknown. Such a file used to abort the whole process in the
// scaler's set-up ("Assertion desc failed").
struct TMislabelled {
  std::string Name;
  std::string Source;
  const char* Format;
};

class MislabelledVideoTest : public RobustTest, public ::testing::WithParamInterface<TMislabelled> {};

TEST_P(MislabelledVideoTest, FailsWithTheReasonInsteadOfAborting) {
  const TMislabelled& c = GetParam();
  const std::string input = Remux(
      Clips().Avi, Folder.File(c.Name), c.Format,
      [](AVCodecParameters& par) {
        if (par.codec_type != AVMEDIA_TYPE_VIDEO) return;
        par.codec_id = AV_CODEC_ID_H264;
        par.format = -1;
        av::av_freep(&par.extradata);
        par.extradata_size = 0;
      },
      nullptr);
  const std::string output = ConvertTo(input, c.Name + ".mp4");
  ExpectFailedWithout(output, "The video of '" + input +
                                  "' cannot be converted: its pixel format is unknown (the file may be damaged)");
  // The engine is still usable for the next file.
  auto next = NewEngine();
  ASSERT_TRUE(next->AddInputFile(Clips().Avi)) << next->LastError();
}

INSTANTIATE_TEST_SUITE_P(Containers, MislabelledVideoTest,
                         ::testing::Values(TMislabelled{"h264label.avi", "avi", "avi"},
                                           TMislabelled{"h264label.wmv", "asf", "asf"}),
                         [](const auto& info) { return info.param.Source; });

// ---- Bounded and stoppable opens ------------------------------------------

// A gigabyte of zeros named .mp3 (sparse): the MP3 reader piles the zeros up
// looking for a frame. Opening and the conversion attempt stay within a few
// seconds and a bounded amount of memory, measured in a child process.
TEST_F(RobustTest, GigabyteOfZerosIsOpenedAndRefusedWithinBounds) {
  const std::string input = MakeZeros(Folder.File("zeros.mp3"), int64_t{1} << 30);
  const std::string output = Folder.File("zeros.mp4");
  // Processor time, not wall time: a loaded machine stretches the latter.
  const fixtures::TChildEnd child = fixtures::RunInChild([&] {
    auto engine = NewEngine();
    if (!engine->AddInputFile(input)) return "open: " + engine->LastError();
    engine->ParseOption("acodec", "aac");
    engine->AddOutputFile(output);
    engine->Start(false);
    return (engine->Failed() ? "failed: " : "done: ") + engine->ErrorMessage();
  });
  ASSERT_TRUE(child.ExitedCleanly()) << child.Describe();
  EXPECT_EQ(child.Out, "failed: The audio of '" + input +
                           "' cannot be converted: its sample rate is unknown (the file may be damaged)");
  EXPECT_LT(child.ProcessorSeconds, 2.0) << "processor seconds";
  EXPECT_LT(child.PeakKilobytes, 150 * 1024) << "peak kB";
  EXPECT_FALSE(fs::exists(output));
}

// A pipe that delivers a byte now and then keeps an open waiting; a stop
// request, or the outside flag a signal handler sets, ends it within a second.
class StopDuringOpenTest : public RobustTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StopDuringOpenTest, EndsTheOpenAtOnce) {
  const bool viaFlag = GetParam();
  const std::string fifo = Folder.File("slow.mpg");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    const char zero = 0;
    while (feeding && fd >= 0 && write(fd, &zero, 1) == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (fd >= 0) ::close(fd);
  });
  std::atomic<int> signal{0};
  OptionsOf(*Engine).FExternalStop = &signal;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    if (viaFlag)
      signal = SIGTERM;
    else
      Engine->RequestStop();
  });
  const auto started = Clock::now();
  const bool opened = Engine->AddInputFile(fifo);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  stopper.join();
  feeding = false;
  feeder.join();
  EXPECT_FALSE(opened);
  EXPECT_EQ(Engine->LastError(), fifo + ": Stopped while opening");
  // The trickle never ends by itself, so any bound tells a stop from a wait;
  // a loose one leaves room for a loaded machine.
  EXPECT_LT(seconds, 5.0);
}

// Video with damaged packets (a bad sector, a broken capture): the pictures
// that decode come at the same packets whether the job's thread decodes them
// or the thread that reads ahead does, so both write the same file.
TEST_F(RobustTest, DamagedVideoConvertsTheSameWhenReadAhead) {
  const std::string clip = fixtures::MakeClip(Folder.Path(), {.FileName = "h264.mp4",
                                                              .VideoCodec = "libx264",
                                                              .AudioCodec = "aac",
                                                              .DurationSeconds = 3.0,
                                                              .SampleRate = 48000,
                                                              .GopSize = 25});
  int videoPackets = 0;
  const std::string damaged =
      Remux(clip, Folder.File("damaged.mp4"), "mp4", nullptr, [&](AVPacket& packet, const AVStream& stream) {
        if (stream.codecpar->codec_type != AVMEDIA_TYPE_VIDEO || ++videoPackets % 6 != 3 || packet.size < 64) return;
        if (av::av_packet_make_writable(&packet) >= 0)
          std::fill(packet.data + packet.size / 3, packet.data + packet.size, 0xA5);
      });
  std::string bytes[2];
  for (const int threads : {1, 2}) {
    auto engine = NewEngine();
    OptionsOf(*engine).FThreadCount = threads;
    ASSERT_TRUE(engine->AddInputFile(damaged)) << engine->LastError();
    engine->ParseOption("vcodec", "mpeg4");
    engine->ParseOption("s", "176x144");
    engine->ParseOption("acodec", "aac");
    const std::string output = Folder.File("converted-" + std::to_string(threads) + ".mp4");
    ASSERT_TRUE(engine->AddOutputFile(output)) << engine->LastError();
    engine->Start(false);
    EXPECT_TRUE(engine->Finished()) << engine->ErrorMessage();
    const fixtures::TMediaReport report = fixtures::InspectMedia(output);
    ASSERT_NE(report.Video(), nullptr);
    EXPECT_GT(report.Video()->DecodedFrames, 50);
    EXPECT_EQ(report.Video()->DecodeErrors, 0);
    std::ifstream file(output, std::ios::binary);
    bytes[threads - 1].assign(std::istreambuf_iterator<char>(file), {});
  }
  EXPECT_FALSE(bytes[0].empty());
  EXPECT_TRUE(bytes[0] == bytes[1]) << "the two files differ";
}

// A FIFO that gives the first half of a file's bytes, then a zero byte now
// and then until it is let go: a source that hangs half-way.
class TTricklingFifo {
 public:
  TTricklingFifo(const std::string& source, std::string path) : Path(std::move(path)) {
    std::ifstream file(source, std::ios::binary);
    FBytes.assign(std::istreambuf_iterator<char>(file), {});
    if (mkfifo(Path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + Path);
    FWriter = std::thread([this] {
      const int fd = ::open(Path.c_str(), O_WRONLY);
      if (fd < 0) return;
      const size_t half = FBytes.size() / 2;
      for (size_t done = 0; done < half;) {
        const ssize_t n = write(fd, FBytes.data() + done, half - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      const char zero = 0;
      while (FHolding && write(fd, &zero, 1) == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::close(fd);
    });
  }
  ~TTricklingFifo() { LetGo(); }
  void LetGo() {
    FHolding = false;
    if (FWriter.joinable()) FWriter.join();
  }
  size_t HalfBytes() const { return FBytes.size() / 2; }

  const std::string Path;

 private:
  std::string FBytes;
  std::atomic<bool> FHolding{true};
  std::thread FWriter;
};

// A stream that slows to a trickle half-way (a source that hangs and sends a
// byte now and then): the read in the conversion -- on the job's thread, or
// with two codec threads on the thread that reads ahead -- waits on it until
// the outside flag is raised, and the job then ends as a stop within a
// second, keeping what it converted. (A read blocked in the system with no
// byte at all is beyond the callback's reach; the front ends only take
// regular files.)
class StalledReadTest : public RobustTest, public ::testing::WithParamInterface<int> {};

TEST_P(StalledReadTest, OutsideFlagEndsItAsAStop) {
  const std::string clip =
      fixtures::MakeClip(Folder.Path(), {.FileName = "long.ts", .Width = 160, .Height = 120, .DurationSeconds = 20.0});
  TTricklingFifo fifo(clip, Folder.File("stalled.ts"));
  std::atomic<int> signal{0};
  OptionsOf(*Engine).FExternalStop = &signal;
  OptionsOf(*Engine).FThreadCount = GetParam();
  TFFmpegThread* worker = StartOnItsThread(fifo.Path, "stalled.mp4");
  ASSERT_NE(worker, nullptr);
  const std::string output = Folder.File("stalled.mp4");
  worker->Resume();
  auto done = Ended();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(2)), std::future_status::timeout) << "the read waits on the trickle";
  const auto raised = Clock::now();
  signal = SIGTERM;
  // The trickle lasts until it is let go, so a loose bound still tells a stop
  // from a wait, and leaves room for a loaded machine.
  const bool stopped = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const double seconds = std::chrono::duration<double>(Clock::now() - raised).count();
  fifo.LetGo();
  ASSERT_TRUE(stopped);
  EXPECT_LT(seconds, 5.0);
  EXPECT_FALSE(Engine->Failed()) << Engine->ErrorMessage();
  EXPECT_FALSE(Engine->Finished()) << "a stop, not an end";
  const fixtures::TMediaReport report = fixtures::InspectMedia(output);
  ASSERT_TRUE(report.Opened) << report.Error;
  EXPECT_GT(report.DurationSeconds, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Threads, StalledReadTest, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? "OnTheJobsThread" : "ReadAhead"; });

// A job that ends for any reason (a failed write, say) while its reading
// thread waits in a read of a source that hangs: the thread is let go at
// once, and the input's guard no longer answers to it.
TEST_F(RobustTest, ReadingThreadLetsGoOfAStalledReadWhenItEnds) {
  const std::string clip =
      fixtures::MakeClip(Folder.Path(), {.FileName = "long.ts", .Width = 160, .Height = 120, .DurationSeconds = 20.0});
  // The packets in the first half of the file: taking all but a few of them
  // leaves the reading thread room to read on into the trickle.
  const std::string half = Folder.File("half.ts");
  fs::copy_file(clip, half);
  TTricklingFifo fifo(clip, Folder.File("stalled.ts"));
  fixtures::TruncateFile(half, static_cast<double>(fifo.HalfBytes()) / static_cast<double>(fs::file_size(clip)));
  int64_t packets = 0;
  for (const auto& stream : fixtures::InspectMedia(half, false).Streams) packets += stream.Packets;
  ASSERT_GT(packets, 40);
  ASSERT_TRUE(Engine->AddInputFile(fifo.Path)) << Engine->LastError();
  TReadGuard& guard = StateOf(*Engine).FInputGuards[0];
  auto ahead =
      std::make_unique<TDecodeAhead>(StateOf(*Engine).FInputFiles[0].get(), guard, std::vector<AVCodecContext*>{});
  // Over the FIFO the last packet of each stream is only known complete
  // when the next one starts, so a few fewer come than the cut file holds.
  auto taking = std::async(std::launch::async, [&] {
    TPacketPtr packet(av::av_packet_alloc());
    for (int64_t taken = 0; taken < packets - 8; ++taken)
      if (!ahead->Next(packet.get())) return false;
    return true;
  });
  if (taking.wait_for(std::chrono::seconds(10)) != std::future_status::ready) fifo.LetGo();
  ASSERT_TRUE(taking.get());
  // The thread reads on into the trickle meanwhile.
  const AVIOContext* io = StateOf(*Engine).FInputFiles[0]->pb;
  for (int i = 0; i < 300 && io->bytes_read <= static_cast<int64_t>(fifo.HalfBytes()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(io->bytes_read, static_cast<int64_t>(fifo.HalfBytes())) << "the reading thread waits on the trickle";
  const auto start = Clock::now();
  auto ended = std::async(std::launch::async, [&] { ahead.reset(); });
  // As above: the trickle lasts until it is let go; the bound is loose.
  const bool letGo = ended.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  fifo.LetGo();
  ended.wait();
  EXPECT_TRUE(letGo);
  EXPECT_LT(seconds, 5.0);
  EXPECT_FALSE(guard.StopAsked());
}

INSTANTIATE_TEST_SUITE_P(Sources, StopDuringOpenTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OutsideFlag" : "StopRequest"; });

// ---- Nothing converted is no success -----------------------------------------

struct TEmptyResult {
  std::string Name;
  std::function<std::string(const std::string& folder)> Make;
  std::string Problem;  // what the failure message says after the file name
};

class EmptyResultTest : public RobustTest, public ::testing::WithParamInterface<TEmptyResult> {};

TEST_P(EmptyResultTest, FailsAndLeavesNoOutput) {
  const std::string input = GetParam().Make(Folder.Path());
  // Quiet, as the command line runs: a failed stream analysis is not fatal then.
  Engine->SetVerbosity(-1);
  ASSERT_TRUE(Engine->AddInputFile(input)) << Engine->LastError();
  Option("acodec", "aac");
  const std::string output = Folder.File("empty.mp4");
  ASSERT_TRUE(Engine->AddOutputFile(output)) << Engine->LastError();
  Engine->Start(false);
  ExpectFailedWithout(output, GetParam().Problem == "nothing"
                                  ? "No audio or video could be decoded from '" + input + "'"
                                  : "The audio of '" + input + "' cannot be converted: " + GetParam().Problem +
                                        " (the file may be damaged)");
}

INSTANTIATE_TEST_SUITE_P(Inputs, EmptyResultTest,
                         ::testing::Values(
                             // Every audio packet blanked: the container knows the stream, no frame decodes.
                             TEmptyResult{"BlankedPackets",
                                          [](const std::string& folder) {
                                            return Remux(Clips().Tone, folder + "/blank.mp4", "mp4", nullptr,
                                                         [](AVPacket& packet, const AVStream&) {
                                                           if (av::av_packet_make_writable(&packet) >= 0)
                                                             std::fill(packet.data, packet.data + packet.size, 0);
                                                         });
                                          },
                                          "nothing"},
                             TEmptyResult{"RandomBytesNamedAac",
                                          [](const std::string& folder) {
                                            return MakeRandomBytes(folder + "/noise.aac", 65536);
                                          },
                                          "its sample rate is unknown"}),
                         [](const auto& info) { return info.param.Name; });

TEST_F(RobustTest, StopBeforeAnythingIsEncodedLeavesNoOutputAndIsNoFailure) {
  TFFmpegThread* worker = StartOnItsThread(Clips().Avi, "stopped.mp4");
  ASSERT_NE(worker, nullptr);
  const std::string output = Folder.File("stopped.mp4");
  Engine->RequestStop();
  worker->Resume();
  ASSERT_EQ(Ended().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(Engine->Failed()) << Engine->ErrorMessage();
  EXPECT_FALSE(Engine->Finished());
  EXPECT_FALSE(fs::exists(output));
}

// ---- Time-stamp jumps -------------------------------------------------------

// An ASF whose time stamps jump 1000 hours forward half-way (a damaged
// index or clock): the conversion is as long as the media, not 1000 hours
// of copies of one picture.
class TimeStampJumpTest : public RobustTest, public ::testing::WithParamInterface<std::tuple<const char*, int>> {};

TEST_P(TimeStampJumpTest, IsNotFilledWithCopies) {
  // Single-threaded and frame-threaded decoding take their times from
  // different places (the packet, the frame).
  const auto [format, threads] = GetParam();
  OptionsOf(*Engine).FThreadCount = threads;
  const std::string input =
      Remux(Clips().Avi, Folder.File(std::string("jump.") + format), format, nullptr,
            [](AVPacket& packet, const AVStream& stream) {
              const int64_t half = av::av_rescale_q(1000000, AV_TIME_BASE_Q, stream.time_base);
              const int64_t jump = av::av_rescale_q(int64_t{1000} * 3600 * 1000000, AV_TIME_BASE_Q, stream.time_base);
              if (packet.pts != AV_NOPTS_VALUE && packet.pts >= half) packet.pts += jump;
              if (packet.dts != AV_NOPTS_VALUE && packet.dts >= half) packet.dts += jump;
            });
  ASSERT_GT(fixtures::InspectMedia(input, false).DurationSeconds, 3600.0) << "the fixture has its jump";
  Option("r", "25");
  const std::string output = ConvertTo(input, "jump.mp4");
  ASSERT_FALSE(Engine->Failed()) << Engine->ErrorMessage() << Log.All();
  const fixtures::TMediaReport report = fixtures::InspectMedia(output);
  ASSERT_TRUE(report.Opened) << report.Error;
  EXPECT_LT(report.DurationSeconds, 3.0);
  ASSERT_NE(report.Video(), nullptr);
  EXPECT_LE(report.Video()->DecodedFrames, 60);
  EXPECT_GE(report.Video()->DecodedFrames, 40);
}

INSTANTIATE_TEST_SUITE_P(Threads, TimeStampJumpTest,
                         ::testing::Combine(::testing::Values("asf", "matroska"), ::testing::Values(1, 3)));

// The video of an ASF starts 1000 hours after its sound (damaged stamps from
// the first packet on, so no jump between two packets of one stream shows
// it): the sync used to fill the hours with copies of the first picture
// without end.
class LateStreamTest : public RobustTest, public ::testing::WithParamInterface<int> {};

TEST_P(LateStreamTest, IsNotFilledWithCopies) {
  OptionsOf(*Engine).FThreadCount = GetParam();
  const std::string input =
      Remux(Clips().Avi, Folder.File("late.asf"), "asf", nullptr, [](AVPacket& packet, const AVStream& stream) {
        if (stream.codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return;
        const int64_t jump = av::av_rescale_q(int64_t{1000} * 3600 * 1000000, AV_TIME_BASE_Q, stream.time_base);
        if (packet.pts != AV_NOPTS_VALUE) packet.pts += jump;
        if (packet.dts != AV_NOPTS_VALUE) packet.dts += jump;
      });
  Option("r", "25");
  // Processor time: an hour of padding pictures would take far more.
  const auto processorSeconds = [] {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
  };
  const double started = processorSeconds();
  const std::string output = ConvertTo(input, "late.mp4");
  EXPECT_LT(processorSeconds() - started, 20.0);
  ASSERT_FALSE(Engine->Failed()) << Engine->ErrorMessage() << Log.All();
  const fixtures::TMediaReport report = fixtures::InspectMedia(output);
  ASSERT_TRUE(report.Opened) << report.Error;
  EXPECT_LT(report.DurationSeconds, 3.0);
  ASSERT_NE(report.Video(), nullptr);
  EXPECT_LE(report.Video()->DecodedFrames, 60);
  EXPECT_GE(report.Video()->DecodedFrames, 40);
  ASSERT_NE(report.Audio(), nullptr);
  EXPECT_NEAR(report.Audio()->DurationSeconds, 2.0, 0.2);
}

INSTANTIATE_TEST_SUITE_P(Threads, LateStreamTest, ::testing::Values(1, 3));

// ---- The system's reason -------------------------------------------------------

struct TOpenFailure {
  std::string Name;
  std::function<std::string(const std::string& folder)> Path;
  std::string Reason;
};

class OutputOpenFailureTest : public RobustTest, public ::testing::WithParamInterface<TOpenFailure> {};

TEST_P(OutputOpenFailureTest, SaysWhyInTheSystemsWords) {
  ASSERT_TRUE(Engine->AddInputFile(Clips().Avi));
  const std::string path = GetParam().Path(Folder.Path());
  EXPECT_FALSE(Engine->AddOutputFile(path));
  EXPECT_EQ(Engine->LastError(), "Could not open '" + path + "': " + GetParam().Reason);
}

INSTANTIATE_TEST_SUITE_P(Paths, OutputOpenFailureTest,
                         ::testing::Values(TOpenFailure{"MissingFolder",
                                                        [](const std::string& f) { return f + "/no/such/out.mp4"; },
                                                        "No such file or directory"},
                                           TOpenFailure{"FileAsFolder",
                                                        [](const std::string& f) {
                                                          fixtures::MakeTextFile(f, "plain.txt");
                                                          return f + "/plain.txt/out.mp4";
                                                        },
                                                        "Not a directory"},
                                           // The superuser passes any folder's mode, but no one creates files in sysfs.
                                           TOpenFailure{"NoPermission",
                                                        [](const std::string& f) {
                                                          if (geteuid() == 0)
                                                            return std::string("/sys/kernel/kestrova-out.mp4");
                                                          fs::create_directory(f + "/locked");
                                                          fs::permissions(f + "/locked", fs::perms::owner_read |
                                                                                             fs::perms::owner_exec);
                                                          return f + "/locked/out.mp4";
                                                        },
                                                        "Permission denied"}),
                         [](const auto& info) { return info.param.Name; });

// A full disk, in a child process: a small tmpfs when this user may mount
// one, and a file-size limit (the write fails with EFBIG once SIGXFSZ is
// ignored). The job fails with the system's reason.
struct TFullDisk {
  std::string Name;
  bool Tmpfs;
  std::string Reason;
};

class FullDiskTest : public RobustTest, public ::testing::WithParamInterface<TFullDisk> {};

TEST_P(FullDiskTest, FailsWithTheSystemsReason) {
  std::string folder = Folder.Path();
  if (GetParam().Tmpfs) {
    folder = Folder.File("small");
    fs::create_directory(folder);
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16k") != 0) GTEST_SKIP() << "no tmpfs: " << strerror(errno);
  }
  const std::string output = folder + "/full.mp4";
  // Made here: the child's file-size limit would cut the clip too.
  const std::string source = Clips().Avi;
  const auto convert = [&]() -> std::string {
    if (!GetParam().Tmpfs) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{16 * 1024, 16 * 1024};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    auto engine = NewEngine();
    if (!engine->AddInputFile(source)) return "setup";
    engine->ParseOption("vcodec", "mpeg4");
    engine->ParseOption("b", "2000k");
    engine->ParseOption("acodec", "aac");
    if (!engine->AddOutputFile(output)) return "setup";
    engine->Start(false);
    return (engine->Failed() ? "failed: " : "done: ") + engine->ErrorMessage();
  };
  const std::string result = fixtures::RunInChild(convert).Out;
  if (GetParam().Tmpfs) umount(folder.c_str());
  EXPECT_EQ(result, "failed: Could not write '" + output + "': " + GetParam().Reason);
}

INSTANTIATE_TEST_SUITE_P(Limits, FullDiskTest,
                         ::testing::Values(TFullDisk{"Tmpfs", true, "No space left on device"},
                                           TFullDisk{"FileSizeLimit", false, "File too large"}),
                         [](const auto& info) { return info.param.Name; });

// ---- Two passes -----------------------------------------------------------

// A second pass given the statistics of a first pass made with other
// settings (no motion search): the MPEG-4 encoder refuses them ("bitrate too
// low"), and the library then frees its rate-control expression twice,
// which aborted the whole program. The job fails instead, and a second pass
// with fitting statistics still converts.
TEST_F(RobustTest, SecondPassWithStatisticsThatDoNotFitFailsAlone) {
  const std::string source = fixtures::MakeClip(Folder.Path(), {.FileName = "photos.mkv",
                                                                .AudioCodec = "",
                                                                .Width = 1280,
                                                                .Height = 720,
                                                                .DurationSeconds = 4,
                                                                .VideoBitRate = 20000000,
                                                                .Grain = 4,
                                                                .SceneSeconds = 1});
  const auto pass = [&](int number, const std::string& stats, bool searchMotion) {
    return [=, this]() -> std::string {
      auto engine = NewEngine();
      if (!engine->AddInputFile(source)) return "setup";
      engine->ParseOption("vcodec", "mpeg4");
      engine->ParseOption("b", "1200k");
      engine->ParseOption("pass", std::to_string(number));
      engine->ParseOption("passlogfile", Folder.File(stats));
      if (!searchMotion) engine->ParseOption("motion_est", "zero");
      const std::string output = Folder.File(stats + "-pass" + std::to_string(number) + ".avi");
      if (!engine->AddOutputFile(output)) return "setup";
      engine->Start(false);
      return (engine->Failed() ? "failed: " : "done: ") + engine->ErrorMessage();
    };
  };
  for (const char* stats : {"still", "searched"}) {
    const fixtures::TChildEnd first = fixtures::RunInChild(pass(1, stats, std::string(stats) == "searched"));
    ASSERT_EQ(first.Out, "done: ") << stats;
  }
  const fixtures::TChildEnd refused = fixtures::RunInChild(pass(2, "still", true));
  ASSERT_TRUE(refused.Exited()) << "the second pass ended the process: " << refused.Describe();
  EXPECT_EQ(refused.Out,
            "failed: Error while opening codec for output stream #0.0 - the encoder 'mpeg4' refused it: the statistics "
            "of the first pass do not fit this second pass (make the first pass again with the same settings)");
  EXPECT_EQ(fixtures::RunInChild(pass(2, "searched", true)).Out, "done: ");
}

TEST(RobustUnit, OpenErrorsCarryTheSystemsText) {
  EXPECT_EQ(OpenErrorText("a.avi", AVERROR(EACCES)), "a.avi: Permission denied");
  EXPECT_EQ(OpenErrorText("a.avi", AVERROR(ENOSPC)), "a.avi: No space left on device");
  EXPECT_EQ(OpenErrorText("a.avi", AVERROR_EXIT), "a.avi: Stopped while opening");
  const std::string missing = ::testing::TempDir() + "kestrova-missing/a.avi";
  auto engine = NewEngine();
  EXPECT_FALSE(engine->AddInputFile(missing));
  EXPECT_EQ(engine->LastError(), missing + ": no such file or directory");
}

}  // namespace
