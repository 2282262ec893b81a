/*
 * Shared engine-test helpers. A global test environment loads the library set once, before any
 * test runs, and silences library logging. The TLogCapture queries search a locked copy of the
 * captured lines. NewEngine builds and resets an engine, and TEngineTest::Fresh rebuilds the
 * fixture around a new one. MeasuredVideoBitRate reads a file's video packets and computes a bit
 * rate from them.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

namespace {

class TLibraryEnvironment : public ::testing::Environment {
 public:
  // Runs once before the first test of the program; a load failure reports the loader's own
  // reason.
  void SetUp() override {
    ASSERT_TRUE(LoadFFmpegLibraries("", true)) << LastLoadError();
    SetCurrentLibraryLogLevel(-1);
    av::av_log_set_level(AV_LOG_QUIET);
  }
};

// Registering during static initialisation gives every program that links this file the
// environment, with no work in main; gtest owns the object afterwards.
const auto* const Registered = ::testing::AddGlobalTestEnvironment(new TLibraryEnvironment);

}  // namespace

bool TLogCapture::Contains(const std::string& text, int level) const {
  // Lines() returns a copy, so the search runs without holding the capture's lock. A match needs
  // both the exact level and the substring.
  for (const auto& line : Lines())
    if (line.Level == level && line.Text.find(text) != std::string::npos) return true;
  return false;
}

bool TLogCapture::Contains(const std::string& text) const {
  for (const auto& line : Lines())
    if (line.Text.find(text) != std::string::npos) return true;
  return false;
}

std::string TLogCapture::All() const {
  std::string all;
  // One "level: text" row per captured line, e.g. "1: Encoder ...".
  for (const auto& line : Lines()) all += std::to_string(line.Level) + ": " + line.Text + "\n";
  return all;
}

std::unique_ptr<TFFmpeg> NewEngine() {
  auto engine = std::make_unique<TFFmpeg>();
  engine->ResetJob();
  return engine;
}

void TEngineTest::Fresh() {
  Engine = NewEngine();
  Log.Clear();
  Log.Attach(*Engine);
  Terminations = 0;
  // Terminations starts from zero for each new engine, because only callbacks of the engine made
  // here are counted.
  Engine->SetOnTerminate([this](TCustomFFmpeg*) { ++Terminations; });
}

std::string TEngineTest::Output(const std::string& name) {
  const std::string path = Folder.File(name);
  EXPECT_TRUE(Engine->AddOutputFile(path)) << Engine->LastError();
  return path;
}

double MeasuredVideoBitRate(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (av::avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return -1;
  TInputContextPtr input(raw);
  if (av::avformat_find_stream_info(input.get(), nullptr) < 0) return -1;
  int video = -1;
  // Stops at the first video stream; any later video streams are ignored.
  for (unsigned i = 0; i < input->nb_streams && video < 0; ++i)
    if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) video = static_cast<int>(i);
  if (video < 0) return -1;
  const AVRational rate = input->streams[video]->avg_frame_rate;
  TPacketPtr packet(av::av_packet_alloc());
  int64_t bytes = 0, pictures = 0;
  while (av::av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == video) {
      bytes += packet->size;
      ++pictures;
    }
    av::av_packet_unref(packet.get());
  }
  if (pictures == 0 || rate.num <= 0) return -1;
  // Bits divided by the pictures' duration, where one picture lasts den/num seconds: 50000 bytes
  // over 100 pictures at 25/1 gives 400000 bits / 4 s = 100000 bit/s.
  return double(bytes) * 8 / (double(pictures) * rate.den / rate.num);
}
