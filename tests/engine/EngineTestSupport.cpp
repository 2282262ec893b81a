#include "EngineTestSupport.h"

#include <gtest/gtest.h>

namespace {

class TLibraryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(LoadFFmpegLibraries("", true)) << LastLoadError();
    SetCurrentLibraryLogLevel(-1);
    av::av_log_set_level(AV_LOG_QUIET);
  }
};

const auto* const Registered = ::testing::AddGlobalTestEnvironment(new TLibraryEnvironment);

}  // namespace

bool TLogCapture::Contains(const std::string& text, int level) const {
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
  for (const auto& line : Lines()) all += std::to_string(line.Level) + ": " + line.Text + "\n";
  return all;
}

std::unique_ptr<TFFmpeg> NewEngine() {
  auto engine = std::make_unique<TFFmpeg>();
  engine->ResetJob();
  return engine;
}
