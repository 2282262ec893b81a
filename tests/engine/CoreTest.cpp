// The engine object: start checks, the one-termination rule, stop, pause,
// destroy, and the unit's open-error texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "EngineHelpers.h"
#include "EngineState.h"
#include "EngineTestAccess.h"
#include "EngineTestSupport.h"
#include "FFmpegLibraries.h"
#include "LibraryBinding.h"

using namespace std::chrono_literals;

namespace {

// A job that runs until it is asked to stop, passing the pause point the
// way the transcode loop does. It needs an input and an output to start, so
// the tests fake the counts; Run's clean-up must not touch the empty tables.
class TWaitingEngine : public TFFmpeg {
 public:
  std::atomic<int> Turns{0};
  std::atomic<bool> ThrowInside{false};
  ~TWaitingEngine() override { Destroy(); }
  void Transcode() override {
    if (ThrowInside) throw FFMpegException("Simulated failure");
    while (!StateOf(*this).FStopRequested) {
      PausePoint();
      ++Turns;
      std::this_thread::sleep_for(1ms);
    }
    StateOf(*this).FFinished = !StateOf(*this).FStopRequested;
  }
};

// Counts terminations and remembers the thread that delivered them.
struct TTerminations {
  std::mutex Lock;
  std::condition_variable Changed;
  int Count = 0;
  std::thread::id Thread;
  void Attach(TCustomFFmpeg& engine) {
    OptionsOf(engine).FOnTerminate = [this](TCustomFFmpeg*) {
      std::lock_guard lock(Lock);
      ++Count;
      Thread = std::this_thread::get_id();
      Changed.notify_all();
    };
  }
  bool WaitFor(int count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, limit, [&] { return Count >= count; });
  }
};

std::unique_ptr<TWaitingEngine> NewWaitingEngine() {
  auto engine = std::make_unique<TWaitingEngine>();
  engine->ResetJob();
  return engine;
}

// Start with counts of one over empty tables (the start checks look only at
// the counts); Run's clean-up must visit the null entries harmlessly.
TFFmpegThread* StartFake(TWaitingEngine& engine, bool inThread) {
  StateOf(engine).FInputCount = 1;
  StateOf(engine).FOutputCount = 1;
  return engine.Start(inThread);
}

}  // namespace

TEST(EngineStart, RefusesJobsWithoutFilesAndTerminatesOnce) {
  struct TCase {
    int Inputs, Outputs;
    const char* Message;
  } cases[] = {
      {0, 0, "Must supply at least one output file"},
      {1, 0, "Must supply at least one output file"},
      {0, 1, "Must supply at least one input file"},
  };
  for (const auto& c : cases) {
    auto engine = NewWaitingEngine();
    TLogCapture log;
    log.Attach(*engine);
    TTerminations terminations;
    terminations.Attach(*engine);
    StateOf(*engine).FInputCount = c.Inputs;
    StateOf(*engine).FOutputCount = c.Outputs;
    EXPECT_EQ(engine->Start(true), nullptr);
    EXPECT_EQ(terminations.Count, 1) << c.Message;
    EXPECT_TRUE(log.Contains(c.Message, -1)) << log.All();
    EXPECT_TRUE(engine->Failed());
    EXPECT_FALSE(engine->Finished());
    EXPECT_EQ(engine->ErrorMessage(), c.Message);
    EXPECT_EQ(StateOf(*engine).FThread.load(), nullptr);
    // A terminated engine does not start again.
    StateOf(*engine).FInputCount = StateOf(*engine).FOutputCount = 1;
    EXPECT_EQ(engine->Start(true), nullptr);
    engine->Stop();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(terminations.Count, 1);
  }
}

TEST(EngineStart, SynchronousRunEndsWithOneTermination) {
  auto engine = NewWaitingEngine();
  TTerminations terminations;
  terminations.Attach(*engine);
  StateOf(*engine).FStopRequested = false;
  // Without a thread the job runs inside Start; ask it to stop from outside.
  std::thread stopper([&] {
    while (engine->Turns < 5) std::this_thread::sleep_for(1ms);
    engine->RequestStop();
  });
  EXPECT_EQ(StartFake(*engine, false), nullptr);
  stopper.join();
  EXPECT_EQ(terminations.Count, 1);
  EXPECT_EQ(terminations.Thread, std::this_thread::get_id());
  EXPECT_FALSE(engine->Running());
  EXPECT_TRUE(engine->Terminated());
  EXPECT_FALSE(engine->Finished());
  EXPECT_FALSE(engine->Failed());
  EXPECT_EQ(StateOf(*engine).FInputCount, 0);  // the job was freed
}

TEST(EngineStart, WorkerIsCreatedSuspendedAndStopEndsIt) {
  auto engine = NewWaitingEngine();
  TTerminations terminations;
  terminations.Attach(*engine);
  TFFmpegThread* worker = StartFake(*engine, true);
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(StateOf(*engine).FThread.load(), worker);
  EXPECT_TRUE(engine->Running());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(engine->Turns, 0) << "the worker must wait for Resume";
  // A second start while running does nothing.
  EXPECT_EQ(engine->Start(true), nullptr);
  worker->Resume();
  while (engine->Turns < 3) std::this_thread::sleep_for(1ms);
  engine->Stop();
  ASSERT_TRUE(terminations.WaitFor(1));
  EXPECT_NE(terminations.Thread, std::this_thread::get_id());
  EXPECT_FALSE(engine->Finished());
  EXPECT_FALSE(engine->Failed());
  EXPECT_EQ(StateOf(*engine).FThread.load(), nullptr);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(terminations.Count, 1);
}

TEST(EngineStart, ExceptionInsideTheJobIsReportedNotRaised) {
  auto engine = NewWaitingEngine();
  TLogCapture log;
  log.Attach(*engine);
  TTerminations terminations;
  terminations.Attach(*engine);
  engine->ThrowInside = true;
  EXPECT_NO_THROW(StartFake(*engine, false));
  EXPECT_EQ(terminations.Count, 1);
  EXPECT_TRUE(engine->Failed());
  EXPECT_EQ(engine->ErrorMessage(), "Simulated failure");
  EXPECT_TRUE(log.Contains("Simulated failure", -1));
}

TEST(EngineStop, BeforeStartTerminatesOnceOnAnotherThread) {
  auto engine = NewWaitingEngine();
  TTerminations terminations;
  terminations.Attach(*engine);
  engine->Stop();
  engine->Stop();  // still one termination, even before the first arrived
  ASSERT_TRUE(terminations.WaitFor(1));
  EXPECT_NE(terminations.Thread, std::this_thread::get_id());
  EXPECT_FALSE(engine->Finished());
  EXPECT_FALSE(engine->Failed());
  engine->Stop();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(terminations.Count, 1);
  EXPECT_EQ(StartFake(*engine, true), nullptr) << "terminated engines do not start";
}

TEST(EngineStop, StartWhileTheTerminationIsOnItsWayDoesNothing) {
  auto engine = NewWaitingEngine();
  TTerminations terminations;
  terminations.Attach(*engine);
  engine->Stop();
  // The auxiliary thread runs at idle priority: it has most likely not
  // delivered yet, and the job must not start in between.
  EXPECT_EQ(StartFake(*engine, true), nullptr);
  ASSERT_TRUE(terminations.WaitFor(1));
  engine.reset();
  EXPECT_EQ(terminations.Count, 1);
}

// The application never does this, but nothing stops a receiver from
// freeing its engine from inside that engine's termination: the thread that
// delivered it must not touch the engine afterwards.
TEST(EngineDestroy, ReceiverMayFreeItsEngineInsideTheTermination) {
  for (bool started : {true, false}) {
    SCOPED_TRACE(started ? "worker" : "auxiliary thread");
    std::promise<std::thread::id> freedOn;
    auto* engine = NewWaitingEngine().release();
    OptionsOf(*engine).FOnTerminate = [&freedOn](TCustomFFmpeg* sender) {
      // This closure dies with the engine: keep what it needs on the stack.
      std::promise<std::thread::id>* freed = &freedOn;
      delete sender;
      freed->set_value(std::this_thread::get_id());
    };
    if (started) {
      StartFake(*engine, true)->Resume();
      while (engine->Turns < 2) std::this_thread::sleep_for(1ms);
    }
    engine->Stop();
    auto freed = freedOn.get_future();
    ASSERT_EQ(freed.wait_for(5s), std::future_status::ready);
    EXPECT_NE(freed.get(), std::this_thread::get_id());
    // Let the thread sign off (a sanitizer build reports a touch of the
    // freed engine here).
    std::this_thread::sleep_for(50ms);
  }
}

TEST(EnginePause, PausedJobMakesNoProgressUntilResumed) {
  auto engine = NewWaitingEngine();
  TTerminations terminations;
  terminations.Attach(*engine);
  StartFake(*engine, true)->Resume();
  while (engine->Turns < 3) std::this_thread::sleep_for(1ms);
  engine->Pause();
  EXPECT_TRUE(engine->Paused());
  std::this_thread::sleep_for(20ms);  // let the worker reach the pause point
  const int paused = engine->Turns;
  std::this_thread::sleep_for(60ms);
  EXPECT_LE(engine->Turns, paused + 1);
  engine->Resume();
  const int resumed = engine->Turns;
  while (engine->Turns < resumed + 3) std::this_thread::sleep_for(1ms);
  // A stop request frees a paused job too.
  engine->Pause();
  engine->RequestStop();
  ASSERT_TRUE(terminations.WaitFor(1));
}

TEST(EngineDestroy, IdleAndRunningEnginesAreFreedSafely) {
  {
    auto engine = NewWaitingEngine();
    const auto start = std::chrono::steady_clock::now();
    engine.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
  }
  {
    auto engine = NewWaitingEngine();
    TTerminations terminations;
    terminations.Attach(*engine);
    StartFake(*engine, true)->Resume();
    while (engine->Turns < 3) std::this_thread::sleep_for(1ms);
    engine.reset();  // stops the job and waits for the worker
    EXPECT_EQ(terminations.Count, 1);
  }
}

TEST(EngineDestroy, WaitsForAWorkerThatIgnoresTheStopRequest) {
  // A job slower than the one-second grace must still not be freed under
  // the worker's feet.
  static std::atomic<bool> done{false};
  class TSlowEngine : public TFFmpeg {
   public:
    ~TSlowEngine() override { Destroy(); }
    void Transcode() override {
      std::this_thread::sleep_for(1300ms);
      done = true;
    }
  };
  auto engine = std::make_unique<TSlowEngine>();
  engine->ResetJob();
  StateOf(*engine).FInputCount = StateOf(*engine).FOutputCount = 1;
  engine->Start(true)->Resume();
  const auto start = std::chrono::steady_clock::now();
  engine.reset();
  EXPECT_TRUE(done) << "the engine was freed while its worker still ran";
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1200ms);
}

TEST(EngineReset, ResetJobAllocatesTheOptionCarriers) {
  auto engine = NewEngine();
  for (int t = 0; t < 5; ++t) {
    ASSERT_TRUE(OptionsOf(*engine).FCodecOptions[t]);
    EXPECT_EQ(OptionsOf(*engine).FCodecOptions[t]->codec_type, t);
  }
  EXPECT_TRUE(OptionsOf(*engine).FFormatOptions);
  EXPECT_TRUE(OptionsOf(*engine).FScalerOptions);
  EXPECT_EQ(OptionsOf(*engine).FProgressInterval, 500000);
  EXPECT_EQ(engine->TotalDuration(), -1);
  EXPECT_EQ(OptionsOf(*engine).FMaxFrames[0], 2147483647);
  EXPECT_EQ(OptionsOf(*engine).FAudioSampleRate, 44100);
  EXPECT_EQ(OptionsOf(*engine).FRecordingTime, INT64_MAX);
  EXPECT_EQ(StateOf(*engine).FBitBufferSize, 262144);
  engine->FreeJobResources();
  EXPECT_FALSE(OptionsOf(*engine).FCodecOptions[0]);
}

TEST(EngineUnit, OpenErrorTextTable) {
  struct TCase {
    int Code;
    const char* Text;
  } cases[] = {
      {-42, "a.avi: Unknown format"},
      {AVERROR(EILSEQ), "a.avi: Unknown format"},
      {-33,
       "a.avi: Incorrect image filename syntax.\r\nUse '%d' to specify the image number:\r\n"
       "  for img1.jpg, img2.jpg, ..., use 'img%d.jpg';\r\n"
       "  for img001.jpg, img002.jpg, ..., use 'img%03d.jpg'."},
      {-22, "a.avi: Error while parsing header"},
      {AVERROR_INVALIDDATA, "a.avi: Error while parsing header"},
      {-12, "a.avi: memory allocation error occurred"},
      {-5,
       "a.avi: I/O error occurred\r\nUsually that means that input file is truncated and/or "
       "corrupted."},
      {-2, "a.avi: no such file or directory"},
      // A demuxer's bare -1 is damaged data, not a permission; a real
      // permission error keeps the system's words.
      {-1, "a.avi: Error while parsing header"},
      {AVERROR(EACCES), "a.avi: Permission denied"},
      {-9999, "a.avi: Error while opening file"},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenErrorText("a.avi", c.Code), c.Text) << c.Code;
}

TEST(EngineUnit, FileSizeOfAndLoadingTwice) {
  const std::string path = ::testing::TempDir() + "kestrova_size_probe.bin";
  { std::ofstream(path) << "12345"; }
  EXPECT_EQ(FileSizeOf(path), 5);
  std::remove(path.c_str());
  EXPECT_EQ(FileSizeOf(path), -1);
  EXPECT_TRUE(LibrariesLoaded());
  EXPECT_TRUE(LoadFFmpegLibraries("", true));  // a second load does nothing
  EXPECT_EQ(LastLoadError(), "");
}

#ifdef KESTROVA_STUB_LIBRARY
// One library of the set that lacks a function fails the whole set: every
// library is unloaded again and the text names the function and the file.
TEST(EngineUnit, LibrarySetFailsAsAWhole) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(::testing::TempDir()) / ("kestrova_set_" + std::to_string(getpid()));
  fs::create_directories(folder);
  const std::string fileName = LibraryFileName(SwScaleBinding(), true);
  fs::copy_file(KESTROVA_STUB_LIBRARY, folder / fileName, fs::copy_options::overwrite_existing);
  const std::string searched = LibraryFolder();

  UnloadFFmpegLibraries();
  EXPECT_FALSE(LoadFFmpegLibraries(folder.string(), true));
  EXPECT_FALSE(LibrariesLoaded());
  const std::string error = LastLoadError();
  EXPECT_TRUE(error.starts_with("Load function sws_")) << error;
  EXPECT_NE(error.find("@" + fileName + " error: "), std::string::npos) << error;
  for (bool (*loaded)() : {AVCodecLoaded, AVFormatLoaded, AVUtilLoaded, SwScaleLoaded, SwResampleLoaded})
    EXPECT_FALSE(loaded());
  EXPECT_EQ(av::avcodec_find_encoder_by_name, nullptr);
  EXPECT_EQ(LibraryFolder(), searched) << "the folder serves that call only";

  // Without the impostor the system's set loads again.
  fs::remove_all(folder);
  ASSERT_TRUE(LoadFFmpegLibraries("", true)) << LastLoadError();
  EXPECT_TRUE(LibrariesLoaded());
  EXPECT_EQ(LastLoadError(), "");
  av::av_log_set_level(AV_LOG_QUIET);
}
#endif

TEST(EngineUnit, MessageFormatter) {
  EXPECT_EQ(Fmt("%d and %d", 7, int64_t(1) << 40), "7 and 1099511627776");
  EXPECT_EQ(Fmt("%f|%.3f|%5.1f", 2.0, 1.0, 3.14159), "2.00|1.000|  3.1");
  EXPECT_EQ(Fmt("Unknown %s '%s'", "encoder", std::string("xyz")), "Unknown encoder 'xyz'");
  EXPECT_EQ(Fmt("100%% %s", "done"), "100% done");
  EXPECT_EQ(Fmt("#%d.%d", 0), "#0.");  // a missing argument prints nothing
}

TEST(EngineUnit, VerbosityScale) {
  auto engine = NewEngine();
  engine->SetVerbosity(2);
  EXPECT_EQ(OptionsOf(*engine).FVerbose, 2);
  EXPECT_EQ(CurrentLibraryLogLevel(), 2);
  EXPECT_EQ(av::av_log_get_level(), AV_LOG_DEBUG);
  engine->SetVerbosity(-1);
  EXPECT_EQ(av::av_log_get_level(), AV_LOG_QUIET);
  EXPECT_EQ(VerbosityFromAvLogLevel(AV_LOG_WARNING), 1);
  EXPECT_EQ(VerbosityFromAvLogLevel(AV_LOG_ERROR), 0);
}
