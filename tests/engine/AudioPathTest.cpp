// The audio and subtitle paths on their own: volume scaling, the
// synchronisation rules of the three sync methods, resampling, the sample
// fifo in encoder frames, the PCM packet sizes, the short last frame, and the
// subtitle packets. Each test feeds the path directly with a real encoder
// writing to a muxer of its own; no transcode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include "EncoderOutput.h"
#include "EngineState.h"
#include "EngineTestAccess.h"
#include "EngineTestSupport.h"
#include "Fixtures.h"
#include "MediaPaths.h"

namespace {

// ---- Volume -----------------------------------------------------------------

struct TVolumeCase {
  // On this scale 256 leaves a sample unchanged, 128 halves it and 512 doubles it.
  int Volume;
  int16_t Sample;
  int16_t Expected;
};

class VolumeTest : public ::testing::TestWithParam<TVolumeCase> {};

// Expected values follow (sample x volume + 128) >> 8, clipped to the 16-bit range. Example at
// 128: -3 x 128 + 128 = -256, and -256 >> 8 = -1; 3 x 128 + 128 = 512, and 512 >> 8 = 2.
TEST_P(VolumeTest, ScalesRoundsAndClips) {
  const TVolumeCase c = GetParam();
  int16_t sample = c.Sample;
  ScaleAudioVolume(&sample, 1, c.Volume);
  EXPECT_EQ(sample, c.Expected) << c.Sample << " at volume " << c.Volume;
}

// At 1 << 20 the product is far above 16 bits: 1 x 1048576 + 128 = 1048704 >> 8 = 4096, and -9
// gives -36864, which clips to -32768.
INSTANTIATE_TEST_SUITE_P(Samples, VolumeTest,
                         ::testing::Values(
                             // 512 doubles and clips at both ends.
                             TVolumeCase{512, 1000, 2000}, TVolumeCase{512, -1000, -2000},
                             TVolumeCase{512, 20000, 32767}, TVolumeCase{512, -20000, -32768},
                             // 128 halves: add 128, then floor: -3 becomes -1, 3 becomes 2.
                             TVolumeCase{128, -3, -1}, TVolumeCase{128, 3, 2}, TVolumeCase{128, -32768, -16384},
                             TVolumeCase{128, 32767, 16384},
                             // 256 is unchanged; very large volumes do not overflow on the way.
                             TVolumeCase{256, -32768, -32768}, TVolumeCase{256, 12345, 12345},
                             TVolumeCase{1 << 20, 1, 4096}, TVolumeCase{1 << 20, -9, -32768}, TVolumeCase{0, 5000, 0}));

// Volume 384 is 1.5x. 100 x 384 + 128 = 38528 >> 8 = 150, while ±30000 would become ±45000 and
// clips to 32767 and -32768.
TEST(VolumeBufferTest, ScalesEverySampleOfTheBuffer) {
  std::vector<int16_t> samples{100, -100, 30000, -30000, 0};
  ScaleAudioVolume(samples.data(), static_cast<int>(samples.size()), 384);
  EXPECT_EQ(samples, (std::vector<int16_t>{150, -150, 32767, -32768, 0}));
}

// ---- OutputAudio ------------------------------------------------------------

struct TAudioFormat {
  // The defaults make both sides 44100 Hz stereo 16-bit PCM, so a default path needs no rate or
  // channel conversion.
  std::string Encoder = "pcm_s16le";
  int EncoderRate = 44100, EncoderChannels = 2;
  int DecoderRate = 44100, DecoderChannels = 2;
};

// An engine with one encoded audio output stream fed by one input stream.
class TAudioPath {
 public:
  // Builds the output side through to a written header: an encoder opened with the format's rate
  // and channels, and one stream on a "null" muxer. The decoder side is a codec-less context
  // carrying only rate and channel layout, which is all the input stream offers the path.
  // AudioResample is preset only for a rate difference; a channel difference is found by
  // OutputAudio itself.
  explicit TAudioPath(const TAudioFormat& format) {
    Log.Attach(*Engine);
    AVFormatContext* output = nullptr;
    EXPECT_GE(av::avformat_alloc_output_context2(&output, nullptr, "null", nullptr), 0);
    Output.reset(output);
    const AVCodec* codec = av::avcodec_find_encoder_by_name(format.Encoder.c_str());
    EXPECT_NE(codec, nullptr) << format.Encoder;
    Encoder.reset(av::avcodec_alloc_context3(codec));
    Encoder->sample_rate = format.EncoderRate;
    Encoder->time_base = AVRational{1, format.EncoderRate};
    av::av_channel_layout_default(&Encoder->ch_layout, format.EncoderChannels);
    // Takes the first sample format the encoder lists, or 16-bit when it lists none.
    Encoder->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    Encoder->bit_rate = 128000;
    EXPECT_GE(av::avcodec_open2(Encoder.get(), codec, nullptr), 0) << format.Encoder;
    AVStream* stream = av::avformat_new_stream(output, nullptr);
    av::avcodec_parameters_from_context(stream->codecpar, Encoder.get());
    stream->time_base = Encoder->time_base;
    EXPECT_GE(av::avformat_write_header(output, nullptr), 0);

    Decoder.reset(av::avcodec_alloc_context3(nullptr));
    Decoder->sample_rate = format.DecoderRate;
    av::av_channel_layout_default(&Decoder->ch_layout, format.DecoderChannels);
    Input.Decoder = Decoder.get();
    Out.Encoder = Encoder.get();
    Out.Stream = stream;
    Out.EncodingNeeded = true;
    Out.SyncInput = &Input;
    Out.AudioResample = format.EncoderRate != format.DecoderRate;
    // The fifo holds 16-bit samples in the encoder's channel count. Its capacity of one sample is
    // a starting size that av_audio_fifo_write grows.
    Out.SampleFifo.reset(av::av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, format.EncoderChannels, 1));
    // Ownership of the muxer moves to the engine state, which writes packets through
    // FOutputFiles[0].
    StateOf(*Engine).FOutputFiles[0].reset(Output.release());
    StateOf(*Engine).FOutputCount = 1;
    DecoderChannels = format.DecoderChannels;
  }
  ~TAudioPath() {
    // The trailer is written only while the engine still holds the muxer.
    if (StateOf(*Engine).FOutputFiles[0]) av::av_write_trailer(StateOf(*Engine).FOutputFiles[0].get());
  }

  // count samples per channel of a quiet tone, time-stamped at seconds.
  void Feed(int count, double seconds) {
    // The input time stamp is in microseconds: 0.5 s becomes 500000.
    Input.Pts = std::llround(seconds * 1000000.0);
    std::vector<int16_t> samples(static_cast<size_t>(count) * DecoderChannels);
    // A ramp from 0 to 4900 in steps of 100, repeating every 50 samples.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i % 50) * 100);
    // The byte count passed is the sample count x 2, for 16-bit samples across all decoder
    // channels.
    OutputAudio(*Engine, StateOf(*Engine).FOutputFiles[0].get(), &Out, &Input,
                reinterpret_cast<const uint8_t*>(samples.data()), static_cast<int>(samples.size() * 2));
  }
  // Samples per channel still waiting in the fifo for a whole encoder frame.
  int FifoSamples() const { return av::av_audio_fifo_size(Out.SampleFifo.get()); }

  TLogCapture Log;
  std::unique_ptr<TFFmpeg> Engine = NewEngine();
  TFormatContextPtr Output;
  TCodecContextPtr Encoder, Decoder;
  TInputStreamState Input;
  TOutputStreamState Out;
  int DecoderChannels = 2;
};

// 1152 is the mp2 frame size the fifo tests rely on. For PCM it is just the packet length fed; at
// 16-bit stereo it is 4608 bytes.
constexpr int kFrame = 1152;
constexpr int kFrameBytes = kFrame * 4;  // 16-bit stereo

// A first packet stamped 0.5 s under sync method 1 gets 22050 samples (0.5 s at 44100 Hz) of
// silence first. Written bytes are 22050 x 4 + 4608, and SyncOpts counts samples out, 23202.
TEST(AudioSyncTest, LateStartPadsHalfASecondOfSilenceThenIgnoresSmallDrift) {
  TAudioPath path({});
  OptionsOf(*path.Engine).FAudioSyncMethod = 1;
  OptionsOf(*path.Engine).FVerbose = 3;
  path.Feed(kFrame, 0.5);
  EXPECT_TRUE(path.Log.Contains("adding 22050 audio samples of silence", 1)) << path.Log.All();
  EXPECT_EQ(StateOf(*path.Engine).FAudioSize, 22050 * 4 + kFrameBytes);
  EXPECT_EQ(path.Out.SyncOpts, 22050 + kFrame);
  EXPECT_FALSE(path.Input.IsStart);

  // 60 samples of drift: above 50 but below the 0.1 s threshold.
  const double next = (22050 + kFrame + 60) / 44100.0;
  path.Feed(kFrame, next);
  EXPECT_EQ(StateOf(*path.Engine).FAudioSize, 22050 * 4 + 2 * kFrameBytes);
  EXPECT_EQ(path.Log.Lines().size(), 1u) << path.Log.All();
}

// A gap longer than one packet buffer goes out as pieces of silence before
// the packet in the same call: the packet's own samples come after all of
// it, where a container without audio time stamps (AVI) plays them.
TEST(AudioSyncTest, SilenceLongerThanThePacketLimitGoesOutBeforeThePacket) {
  // 2.0 s needs 88200 samples, 352800 bytes of silence, more than one packet buffer. It is written
  // in pieces before the packet's own 4608 bytes, all in this one call.
  TAudioPath path({});
  OptionsOf(*path.Engine).FAudioSyncMethod = 1;
  path.Feed(kFrame, 2.0);
  EXPECT_EQ(StateOf(*path.Engine).FAudioSize, 88200 * 4 + kFrameBytes);
  EXPECT_EQ(path.Out.SyncOpts, 88200 + kFrame) << "the output caught up with the input at once";
  EXPECT_FALSE(path.Input.IsStart);
  // The next packet follows without more silence.
  path.Feed(kFrame, 2.0 + kFrame / 44100.0);
  EXPECT_EQ(StateOf(*path.Engine).FAudioSize, 88200 * 4 + 2 * kFrameBytes);
}

TEST(AudioSyncTest, SilenceIsMadeOfWholeSamples) {
  // Six channels: 12-byte samples, and the 131072-byte pieces are no multiple of 12.
  TAudioPath path({.EncoderChannels = 6, .DecoderChannels = 6});
  OptionsOf(*path.Engine).FAudioSyncMethod = 1;
  path.Feed(kFrame, 2.0);
  const int frameBytes = kFrame * 12;
  EXPECT_EQ(StateOf(*path.Engine).FAudioSize, 88200 * 12 + frameBytes);
  EXPECT_EQ(StateOf(*path.Engine).FAudioSize % 12, 0);
  EXPECT_EQ(path.Out.SyncOpts, 88200 + kFrame);
}

// The output is set 44100 samples ahead of an input starting at 0. The first packet's 1152 samples
// are all discarded, nothing is written, and the start state holds.
TEST(AudioSyncTest, EarlyAudioIsCutUntilTheInputCatchesUp) {
  TAudioPath path({});
  OptionsOf(*path.Engine).FAudioSyncMethod = 1;
  OptionsOf(*path.Engine).FVerbose = 3;
  path.Out.SyncOpts = 44100;  // the output is 1 s ahead
  path.Feed(kFrame, 0.0);
  EXPECT_TRUE(path.Log.Contains("discarding 44100 audio samples", 1)) << path.Log.All();
  EXPECT_EQ(StateOf(*path.Engine).FAudioSize, 0);
  EXPECT_TRUE(path.Input.IsStart) << "a call cut completely leaves the start state";
  // 100 samples short of the position: those 100 are cut, the rest encoded.
  path.Feed(kFrame, (44100 - 100) / 44100.0);
  EXPECT_EQ(StateOf(*path.Engine).FAudioSize, (kFrame - 100) * 4);
  EXPECT_FALSE(path.Input.IsStart);
}

// Method 100 with a drift of 882 samples (0.02 s), under the 4410-sample threshold. The drift is
// not padded; the log reports compensation 100 over 44100 samples and a resampler is created to
// stretch the output.
TEST(AudioSyncTest, ModerateDriftIsHandedToTheResamplerAsCompensation) {
  TAudioPath path({});
  OptionsOf(*path.Engine).FAudioSyncMethod = 100;
  OptionsOf(*path.Engine).FVerbose = 3;
  path.Out.AudioResample = true;  // as the set-up sets it for such streams
  path.Input.IsStart = false;
  path.Feed(kFrame, 0.02);  // 882 samples behind: below the 4410 of the threshold
  EXPECT_TRUE(path.Log.Contains("compensating audio timestamp drift:882.00 compensation:100 in:44100", 1))
      << path.Log.All();
  ASSERT_TRUE(path.Out.AudioResampler);
  // Still behind on every call: the output grows by 100 samples a second
  // (of 44100), less what the resampler's filter holds back.
  for (int i = 1; i < 40; ++i) path.Feed(kFrame, 0.02 + i * kFrame / 44100.0);
  // The extra samples after 40 frames are bounded by 40 x 1152 x 100 / 44100 = 104 (integer
  // division), plus one.
  const int64_t stretched = path.Out.SyncOpts - 40 * kFrame;
  EXPECT_GT(stretched, 50);
  EXPECT_LE(stretched, 40 * kFrame * 100 / 44100 + 1);
  // Sync method 1 never compensates.
  TAudioPath plain({});
  OptionsOf(*plain.Engine).FAudioSyncMethod = 1;
  OptionsOf(*plain.Engine).FVerbose = 3;
  plain.Input.IsStart = false;
  plain.Feed(kFrame, 0.02);
  EXPECT_TRUE(plain.Log.Lines().empty()) << plain.Log.All();
}

// Method 0 with mp2. The first packet at 2.0 s sets SyncOpts to 88200 while its 1000 samples wait
// in the fifo. The jump to 3.0 s re-bases to 132300 minus those 1000 waiting samples, then one
// 1152-sample frame is encoded, leaving 848.
TEST(AudioSyncTest, MethodZeroFollowsTheInputTime) {
  TAudioPath path({.Encoder = "mp2"});
  path.Feed(1000, 2.0);
  EXPECT_EQ(path.Out.SyncOpts, 88200);
  EXPECT_EQ(path.FifoSamples(), 1000);
  path.Feed(1000, 3.0);  // a jump: re-based, less what still waits in the fifo
  EXPECT_EQ(path.FifoSamples(), 2000 - kFrame);
  EXPECT_EQ(path.Out.SyncOpts, 132300 - 1000 + kFrame);
}

// A 44100 to 48000 Hz path has the resample flag from set-up but creates the resampler only on the
// first call.
TEST(AudioResampleTest, RateConversionCreatesTheResamplerOnTheFirstCall) {
  TAudioPath path({.EncoderRate = 48000});
  EXPECT_TRUE(path.Out.AudioResample);
  EXPECT_FALSE(path.Out.AudioResampler);
  // Sync method 1 counts what reaches the encoder; the resampler's own
  // delay stays well inside the 50 samples it ignores.
  OptionsOf(*path.Engine).FAudioSyncMethod = 1;
  path.Input.IsStart = false;
  for (int i = 0; i < 10; ++i) path.Feed(kFrame, i * kFrame / 44100.0);
  ASSERT_TRUE(path.Out.AudioResampler);
  // 1152 samples at 44100 Hz are about 1254 at 48000 Hz; the resampler's
  // filter holds back a few.
  const double expected = 10 * kFrame * 48000.0 / 44100.0;
  EXPECT_LE(path.Out.SyncOpts, std::llround(expected));
  EXPECT_GE(path.Out.SyncOpts, std::llround(expected) - 64);
  // Stereo 16-bit PCM makes the written bytes exactly four per output sample.
  EXPECT_EQ(StateOf(*path.Engine).FAudioSize, path.Out.SyncOpts * 4);
}

// The set-up does not flag mono-to-stereo. The first call notices the channel difference, turns
// resampling on and creates the resampler, so 1152 samples come out as 4608 bytes.
TEST(AudioResampleTest, MonoInputToAStereoEncoderSwitchesResamplingOn) {
  TAudioPath path({.DecoderChannels = 1});
  EXPECT_FALSE(path.Out.AudioResample);
  path.Feed(kFrame, 0.0);
  EXPECT_TRUE(path.Out.AudioResample);
  EXPECT_TRUE(path.Out.AudioResampler);
  EXPECT_EQ(path.Out.SyncOpts, kFrame);
  EXPECT_EQ(StateOf(*path.Engine).FAudioSize, kFrame * 4) << "two channels of 16 bits out of one";
}

// mp2 takes whole 1152-sample frames only. 1000 samples encode nothing; 2000 encode one frame and
// leave 848; 3000 more make 3848, encode three more frames and leave 392, giving 4 x 1152.
TEST(AudioFifoTest, EncoderSeesWholeFramesOnly) {
  TAudioPath path({.Encoder = "mp2"});
  OptionsOf(*path.Engine).FAudioSyncMethod = 1;
  path.Input.IsStart = false;
  path.Feed(1000, 0.0);
  EXPECT_EQ(path.Out.SyncOpts, 0);
  EXPECT_EQ(path.FifoSamples(), 1000);
  path.Feed(1000, 1000 / 44100.0);
  EXPECT_EQ(path.Out.SyncOpts, kFrame);
  EXPECT_EQ(path.FifoSamples(), 2000 - kFrame);
  EXPECT_EQ(path.Out.EncoderFrames.size(), 1u);
  path.Feed(3000, 2000 / 44100.0);
  EXPECT_EQ(path.Out.SyncOpts, 4 * kFrame);
  EXPECT_LE(path.Out.EncoderFrames.size(), 2u) << "frames are reused";
}

// Kept tells whether the encoder accepts a frame shorter than its frame size at the end.
struct TRemainderCase {
  const char* Encoder;
  bool Kept;  // the encoder accepts a short last frame
};

class AudioRemainderTest : public ::testing::TestWithParam<TRemainderCase> {};

// Feeds one full frame plus 300 samples, so 300 wait in the fifo. Draining empties the fifo either
// way, but only an encoder that accepts a short frame moves SyncOpts by those 300.
TEST_P(AudioRemainderTest, ShortLastFrameOnlyForEncodersThatAcceptIt) {
  TAudioPath path({.Encoder = GetParam().Encoder});
  // The remainder arithmetic needs an encoder with a fixed frame size above one sample.
  const int frameSize = path.Encoder->frame_size;
  ASSERT_GT(frameSize, 1);
  path.Feed(frameSize + 300, 0.0);
  EXPECT_EQ(path.FifoSamples(), 300);
  const int64_t before = path.Out.SyncOpts;
  DrainEncoder(*path.Engine, path.Out);
  EXPECT_EQ(path.FifoSamples(), 0);
  EXPECT_EQ(path.Out.SyncOpts - before, GetParam().Kept ? 300 : 0);
  EXPECT_GT(StateOf(*path.Engine).FAudioSize, 0);
}

INSTANTIATE_TEST_SUITE_P(Encoders, AudioRemainderTest,
                         ::testing::Values(TRemainderCase{"aac", true}, TRemainderCase{"mp2", false},
                                           TRemainderCase{"ac3", false}),
                         [](const auto& info) { return std::string(info.param.Encoder); });

// BytesPerInputByte is the output packet's bytes per byte of 16-bit input: 24-bit is 1.5, 32-bit
// is 2, and the 8-bit forms are 0.5.
struct TPcmCase {
  const char* Encoder;
  double BytesPerInputByte;
};

class PcmSizeTest : public ::testing::TestWithParam<TPcmCase> {};

// One 4608-byte frame gives 6912 bytes for 24-bit and 2304 for the 8-bit encoders, while SyncOpts
// counts 1152 samples whatever the width.
TEST_P(PcmSizeTest, PacketSizeFollowsTheSampleWidth) {
  TAudioPath path({.Encoder = GetParam().Encoder});
  path.Feed(kFrame, 0.0);
  EXPECT_EQ(StateOf(*path.Engine).FAudioSize, std::llround(kFrameBytes * GetParam().BytesPerInputByte));
  EXPECT_EQ(path.Out.SyncOpts, kFrame);
}

INSTANTIATE_TEST_SUITE_P(Widths, PcmSizeTest,
                         ::testing::Values(TPcmCase{"pcm_s16le", 1.0}, TPcmCase{"pcm_s16be", 1.0},
                                           TPcmCase{"pcm_u16le", 1.0}, TPcmCase{"pcm_s24le", 1.5},
                                           TPcmCase{"pcm_s24be", 1.5}, TPcmCase{"pcm_s32le", 2.0},
                                           TPcmCase{"pcm_f32be", 2.0}, TPcmCase{"pcm_u8", 0.5},
                                           TPcmCase{"pcm_mulaw", 0.5}, TPcmCase{"pcm_alaw", 0.5}),
                         [](const auto& info) { return std::string(info.param.Encoder); });

// ---- OutputSubtitle -----------------------------------------------------------

// A subtitle encoder writing to a "framecrc" file, whose lines give each
// packet's time stamps, and an input stream in 90 kHz ticks.
class TSubtitlePath {
 public:
  // The encoder gets a 720x576 size, a millisecond time base and an ASS header. The output stream
  // asks for 90 kHz, but avformat_write_header may choose another time base, so tests read it back
  // through OutputTimeBase. The input stream lives in a context of its own that is never opened.
  TSubtitlePath(const char* encoderName, const std::string& path) : FPath(path) {
    Log.Attach(*Engine);
    AVFormatContext* output = nullptr;
    EXPECT_GE(av::avformat_alloc_output_context2(&output, nullptr, "framecrc", path.c_str()), 0);
    StateOf(*Engine).FOutputFiles[0].reset(output);
    StateOf(*Engine).FOutputCount = 1;
    EXPECT_GE(av::avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    const AVCodec* codec = av::avcodec_find_encoder_by_name(encoderName);
    EXPECT_NE(codec, nullptr) << encoderName;
    Encoder.reset(av::avcodec_alloc_context3(codec));
    Encoder->width = 720;
    Encoder->height = 576;
    Encoder->time_base = AVRational{1, 1000};
    static const char header[] =
        "[Script Info]\r\nScriptType: v4.00+\r\n\r\n[V4+ Styles]\r\nFormat: Name, Fontname\r\n"
        "Style: Default,Arial\r\n\r\n[Events]\r\nFormat: Layer, Start, End, Style, Text\r\n";
    // The header is copied into av_malloc'd memory because the codec context takes ownership of
    // subtitle_header.
    Encoder->subtitle_header = reinterpret_cast<uint8_t*>(av::av_strdup(header));
    Encoder->subtitle_header_size = static_cast<int>(sizeof header - 1);
    EXPECT_GE(av::avcodec_open2(Encoder.get(), codec, nullptr), 0) << encoderName;
    AVStream* stream = av::avformat_new_stream(output, nullptr);
    av::avcodec_parameters_from_context(stream->codecpar, Encoder.get());
    stream->time_base = AVRational{1, 90000};
    EXPECT_GE(av::avformat_write_header(output, nullptr), 0);

    FInputFormat.reset(av::avformat_alloc_context());
    Input.Stream = av::avformat_new_stream(FInputFormat.get(), nullptr);
    Input.Stream->time_base = AVRational{1, 90000};
    Out.Encoder = Encoder.get();
    Out.Stream = stream;
    Out.EncodingNeeded = true;
  }

  // One framecrc line: decode and presentation times, duration and size, in the output stream's
  // time base.
  struct TPacketLine {
    int64_t Dts, Pts, Duration, Size;
  };
  // Ends the file and reads its packet lines (times in the output stream's
  // time base).
  std::vector<TPacketLine> Finish() {
    AVFormatContext* output = StateOf(*Engine).FOutputFiles[0].get();
    av::av_write_trailer(output);
    av::avio_closep(&output->pb);
    std::vector<TPacketLine> packets;
    std::ifstream file(FPath);
    for (std::string line; std::getline(file, line);) {
      if (line.empty() || line[0] == '#') continue;
      long long dts, pts, duration, size;
      if (std::sscanf(line.c_str(), "%*d, %lld, %lld, %lld, %lld", &dts, &pts, &duration, &size) == 4)
        packets.push_back({dts, pts, duration, size});
    }
    return packets;
  }
  AVRational OutputTimeBase() const { return Out.Stream->time_base; }
  // Converts milliseconds to output ticks: 2000 ms at 1/90000 is 180000.
  int64_t Ticks(int64_t milliseconds) const {
    return av::av_rescale_q(milliseconds, AVRational{1, 1000}, OutputTimeBase());
  }

  TLogCapture Log;
  std::unique_ptr<TFFmpeg> Engine = NewEngine();
  TCodecContextPtr Encoder;
  TInputStreamState Input;
  TOutputStreamState Out;

 private:
  // The input context was only allocated, never opened, so it is freed with avformat_free_context.
  struct TInputFree {
    void operator()(AVFormatContext* p) const { av::avformat_free_context(p); }
  };
  std::unique_ptr<AVFormatContext, TInputFree> FInputFormat;
  std::string FPath;
};

// One bitmap subtitle at 90000 input ticks (1 s) gives two packets: one shows the bitmap, and a
// smaller one clears it at end_display_time, 2000 ms later.
TEST(SubtitlePathTest, DvbSubtitleIsShownByOnePacketAndClearedByASecond) {
  fixtures::TTempFolder folder;
  TSubtitlePath path("dvbsub", folder.File("dvb.crc"));
  std::vector<uint8_t> bitmap(16 * 8, 1);
  uint32_t palette[4] = {0x00000000, 0xFFFFFFFF, 0xFF000000, 0xFF808080};
  AVSubtitleRect rect{};
  rect.x = 100;
  rect.y = 400;
  rect.w = 16;
  rect.h = 8;
  rect.nb_colors = 4;
  rect.type = SUBTITLE_BITMAP;
  rect.data[0] = bitmap.data();
  rect.linesize[0] = 16;
  rect.data[1] = reinterpret_cast<uint8_t*>(palette);
  AVSubtitleRect* rects[] = {&rect};
  AVSubtitle subtitle{};
  subtitle.num_rects = 1;
  subtitle.rects = rects;
  subtitle.end_display_time = 2000;
  OutputSubtitle(*path.Engine, StateOf(*path.Engine).FOutputFiles[0].get(), &path.Out, &path.Input, &subtitle, 90000);
  // OutputSubtitle may change the subtitle while writing the clearing packet, but the caller gets
  // back the rect count and end time it passed in.
  EXPECT_EQ(subtitle.num_rects, 1u) << "the caller's subtitle is given back as it was";
  EXPECT_EQ(subtitle.end_display_time, 2000u);
  const auto packets = path.Finish();
  ASSERT_EQ(packets.size(), 2u);
  const int64_t start = av::av_rescale_q(90000, AVRational{1, 90000}, path.OutputTimeBase());
  EXPECT_EQ(packets[0].Pts, start);
  EXPECT_EQ(packets[1].Pts, start + path.Ticks(2000)) << "cleared at the end display time";
  EXPECT_GT(packets[0].Size, packets[1].Size) << "the second packet shows nothing";
}

// The packet starts at the input time plus start_display_time: 1 s + 500 ms = 1500 ms. Its
// duration is end minus start, 2500 - 500 = 2000 ms.
TEST(SubtitlePathTest, TextSubtitleStartsAtItsDisplayTime) {
  fixtures::TTempFolder folder;
  TSubtitlePath path("subrip", folder.File("text.crc"));
  char text[] = "0,0,Default,,0,0,0,,Hello";
  AVSubtitleRect rect{};
  rect.type = SUBTITLE_ASS;
  rect.ass = text;
  AVSubtitleRect* rects[] = {&rect};
  AVSubtitle subtitle{};
  subtitle.num_rects = 1;
  subtitle.rects = rects;
  subtitle.start_display_time = 500;
  subtitle.end_display_time = 2500;
  OutputSubtitle(*path.Engine, StateOf(*path.Engine).FOutputFiles[0].get(), &path.Out, &path.Input, &subtitle, 90000);
  EXPECT_EQ(subtitle.start_display_time, 500u);
  const auto packets = path.Finish();
  ASSERT_EQ(packets.size(), 1u) << path.Log.All();
  EXPECT_EQ(packets[0].Pts, path.Ticks(1500));
  EXPECT_EQ(packets[0].Duration, path.Ticks(2000));
  EXPECT_GT(packets[0].Size, 0);
}

// A subtitle stamped AV_NOPTS_VALUE is logged and writes no packet.
TEST(SubtitlePathTest, SubtitleWithoutATimeStampIsSkipped) {
  fixtures::TTempFolder folder;
  TSubtitlePath path("dvbsub", folder.File("none.crc"));
  AVSubtitle subtitle{};
  OutputSubtitle(*path.Engine, StateOf(*path.Engine).FOutputFiles[0].get(), &path.Out, &path.Input, &subtitle,
                 AV_NOPTS_VALUE);
  EXPECT_TRUE(path.Log.Contains("Subtitle packets must have a pts", 0));
  EXPECT_TRUE(path.Finish().empty());
}

}  // namespace
