// The engine object's life: reset, start on a worker thread, pause, stop, termination and destruction.

#include "FFmpeg.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "EngineHelpers.h"
#include "EngineState.h"
#include "FFmpegLibraries.h"
#include "TranscodeTables.h"

namespace {

// Set only once every library of the set has loaded, and cleared first on unload; ResetJob and
// FreeJobResources do nothing while it is false.
std::atomic<bool> LibrarySetLoaded{false};
// Guards LoadError: the start-up writes it, any thread may ask for it.
TMutex LoadErrorLock;
// Empty after a successful load; after a failure it holds the reason from the first library that
// failed to load.
std::string LoadError GUARDED_BY(LoadErrorLock);
// The library log level on the engine's verbosity scale, shared by every engine of the process; it
// is 1 (information) until a successful load reads the libraries' own level.
std::atomic<int> LibraryLogLevel{1};

// Runs on the new thread itself, before its body. tpIdle moves it to the SCHED_IDLE policy;
// tpLowest and tpLower set that one thread's nice value to 15 or 5; tpNormal keeps what it
// inherited. The calls' results are not checked.
void ApplyThreadPriority(TThreadPriority priority) {
  switch (priority) {
    case tpIdle: {
      sched_param param{};
      pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
      break;
    }
    case tpLowest: setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 15); break;
    case tpLower: setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 5); break;
    case tpNormal: break;
  }
}

}  // namespace

// ---- Worker thread ------------------------------------------------------

void TFFmpegThread::Resume() { FEngine->Resume(); }

// ---- Life cycle -----------------------------------------------------------

TCustomFFmpeg::TCustomFFmpeg()
    : FOptions(std::make_unique<TEngineOptions>()),
      FState(std::make_unique<TEngineState>()),
      FControl(std::make_shared<TRunControl>()) {
  // Only the option values are reset here; the codec, format and scaler option carriers are
  // allocated by ResetJob.
  ResetOptions();
}

// FDestroyed makes this call a no-op when a subclass's destructor has already called Destroy.
TCustomFFmpeg::~TCustomFFmpeg() { Destroy(); }

// FreeJobResources must run before ResetOptions: ResetOptions sets the input and output counts to
// 0, and after that the freeing loops would skip the open files.
void TCustomFFmpeg::ResetJob() {
  if (!LibrariesLoaded()) return;
  FreeJobResources();
  ResetOptions();
  FState->FRunning = false;
  FState->FStopRequested = false;
  FState->FFinished = false;
  FState->FTerminated = false;
  FTerminateQueued = false;
  FState->FTotalDuration = -1;
  FState->FOutputSummary.clear();
  FState->FWarnings.clear();
  // One carrier per media type. codec_type records which type's options it holds. A failed
  // allocation leaves that slot null, and the next line checks for that.
  for (int t = 0; t < OptionCarrierCount; ++t) {
    Opt(*this).FCodecOptions[t].reset(av::avcodec_alloc_context3(nullptr));
    if (Opt(*this).FCodecOptions[t]) Opt(*this).FCodecOptions[t]->codec_type = static_cast<AVMediaType>(t);
  }
  Opt(*this).FFormatOptions.reset(av::avformat_alloc_context());
  // Carries scaler options only.
  Opt(*this).FScalerOptions.reset(av::sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_YUV420P,
                                                     Opt(*this).FSwsFlags, nullptr, nullptr, nullptr));
}

// Only returns counts, tables and option values to their defaults; it closes nothing. Any open
// files must first go through FreeJobResources, whose loops run to the counts zeroed here.
void TCustomFFmpeg::ResetOptions() {
  FState->FInputTimeScales = {};
  FState->FInputCount = 0;
  FState->FOutputCount = 0;
  FState->FStreamMapCount = 0;
  FState->FMetaDataMapCount = 0;
  FState->FOutputSources = {};
  FState->FSideInputs = {};
  FState->FSubtitleFileInputs.clear();

  // Only the TOptionValues part of the record is assigned, so the fields TEngineOptions adds
  // beyond it keep their values, such as the event receivers.
  static_cast<TOptionValues&>(*FOptions) = TOptionValues{};

  FState->FVideoSize = FState->FAudioSize = FState->FExtraSize = 0;
  FState->FOutputMediaPackets = {};
  FState->FFramesDup = FState->FFramesDrop = 0;
  FState->FTimerStart = 0;
  // The default bit buffer size: 262144 bytes, which is 256 KiB.
  FState->FBitBufferSize = 262144;

  FState->FFrameHooks = TFrameHookEntry{};
  FState->FHookPictureBufferSize = 0;
  FState->FHookRgbPixFmt = AV_PIX_FMT_BGR24;
  FState->FHookBitmapPixelFormat = 24;
  FState->FHookRgbBufferSize = 0;
  FState->FHookFrameNumber = 0;
  FState->FHookAction = haContinue;
  Opt(*this).FTimeRanges.clear();
  FState->FTimeRangeIndex = 0;
  FState->FTimeRangeCount = 0;

  FState->FErrorMessage.clear();
  FState->FLastError.clear();
  FState->FFailed = false;
  FState->FThread = nullptr;
  FState->FTotalDuration = -1;
}

// Closes and frees the outputs and inputs, then drops the option texts and hook buffers. It does
// nothing while the libraries are not loaded, because every step goes through their entry points.
void TCustomFFmpeg::FreeJobResources() {
  if (!LibrariesLoaded()) return;
  for (auto& carrier : Opt(*this).FCodecOptions) carrier.reset();
  Opt(*this).FFormatOptions.reset();
  Opt(*this).FScalerOptions.reset();

  for (int i = 0; i < FState->FOutputCount; ++i) {
    AVFormatContext* output = FState->FOutputFiles[i].get();
    std::string fileName;
    if (output) {
      if (output->url) fileName = output->url;
      // Only a format that writes its own file has a pb opened for it; avio_closep also sets pb
      // back to null.
      if (output->oformat && !(output->oformat->flags & AVFMT_NOFILE)) av::avio_closep(&output->pb);
    }
    for (auto& codec : FState->FOutputCodecs[i]) codec.reset();
    for (auto& filter : FState->FBitstreamFilters[i]) filter.reset();
    // An output that never received a byte, or no audio or video frame, is
    // no file worth keeping (only a file output has a size: a pipe has none).
    const bool nothingWritten =
        FState->FOutputMediaPackets[i] == 0 && output && output->oformat && !(output->oformat->flags & AVFMT_NOFILE);
    // Example: a file of 0 bytes is always removed. A file that holds a header but no media packet
    // is removed only if stat shows it is a regular file, so a device path is left alone.
    // FileSizeOf returns -1 when stat fails, so a missing file never counts as empty.
    if (!fileName.empty() && (FileSizeOf(fileName) == 0 || (nothingWritten && IsRegularFile(fileName)))) {
      std::error_code ec;
      std::filesystem::remove(fileName, ec);
    }
    FState->FOutputFiles[i].reset();
  }
  // With the count at 0, a second call finds no outputs to close.
  FState->FOutputCount = 0;

  for (int i = 0; i < FState->FInputCount; ++i) {
    for (auto& codec : FState->FInputCodecs[i]) codec.reset();
    FState->FInputFiles[i].reset();
  }
  FState->FInputCount = 0;

  Opt(*this).FIntraMatrix.reset();
  Opt(*this).FInterMatrix.reset();
  Opt(*this).FVStatsFile.reset();
  Opt(*this).FVStatsFileName.reset();
  Opt(*this).FOptionNames.clear();
  Opt(*this).FOptionKinds.clear();
  Opt(*this).FOptionNameCount = 0;
  Opt(*this).FVideoCodecName.reset();
  Opt(*this).FAudioCodecName.reset();
  Opt(*this).FSubtitleCodecName.reset();
  Opt(*this).FVideoStandard.reset();
  Opt(*this).FRcOverride.reset();
  Opt(*this).FAudioLanguage.clear();
  Opt(*this).FSubtitleLanguage.clear();
  FState->FBitBuffer.reset();

  // The hook entries are released before the picture and RGB buffers they may use are dropped.
  ReleaseFrameHooks(&FState->FFrameHooks);
  FState->FHookArgumentTexts.clear();
  FState->FHookPictureBuffer.reset();
  FState->FHookBitmap.reset();
  FState->FHookRgbBuffer.reset();
  FState->FToRgbScaler.reset();
  FState->FFromRgbScaler.reset();
}

// Order: ask for a stop and wake a paused thread; give the termination up to 1 s to clear FThread;
// then block until no engine thread remains; only then free the job.
void TCustomFFmpeg::Destroy() {
  if (FDestroyed) return;
  FDestroyed = true;
  RequestStop();
  // Polls 10 times at 100 ms each for DoTerminate to set FThread to null.
  for (int i = 0; i < 10 && FState->FThread.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    // Freeing the job while a thread still uses it is not acceptable: wait
    // for it, unless we are that thread (a receiver freeing its own engine
    // from inside the termination cannot wait for itself).
    TLock lock(FControl->Lock);
    // Waits until no thread is active, or until exactly one is and it is the caller. Example: a
    // terminate receiver on the worker deletes the engine; ActiveThreads is 1 and WorkerId
    // matches, so there is no wait. WorkerId keeps only the most recently started thread.
    while (FControl->ActiveThreads != 0 &&
           (FControl->ActiveThreads != 1 || FControl->WorkerId != std::this_thread::get_id()))
      lock.Wait(FControl->Changed);
  }
  // Safe to free here: no other engine thread still runs.
  FreeJobResources();
  FState->FDecodedSamples = {};
  FState->FDecodedSamplesSize = 0;
  FState->FAudioResampleBuffer = {};
  FState->FSilenceBuffer = {};
  FState->FSubtitleBuffer = {};
  Opt(*this).FTimeRanges = {};
  FState->FErrorMessage.clear();
  FState->FLastError.clear();
}

// ---- Running a job --------------------------------------------------------

void TCustomFFmpeg::StartEngineThread(std::function<void()> body, TThreadPriority priority) {
  {
    // The thread is counted before it exists, so a Destroy that runs while the thread is starting
    // still waits for it.
    TLock lock(FControl->Lock);
    ++FControl->ActiveThreads;
  }
  // The thread signs off through its own reference to the control block:
  // after body() the engine may already be gone.
  std::thread([control = FControl, body = std::move(body), priority] {
    {
      TLock lock(control->Lock);
      // Read by Destroy to recognise a call made on this thread.
      control->WorkerId = std::this_thread::get_id();
    }
    ApplyThreadPriority(priority);
    // The body may destroy the engine, so after it only the control block held by this lambda is
    // touched.
    body();
    TLock lock(control->Lock);
    --control->ActiveThreads;
    // Wakes Destroy's wait so it can check the count again.
    control->Changed.notify_all();
  }).detach();
}

// Returns the thread object only when a worker thread was started. It returns nullptr for a
// refused start, for a failed check and for a run on the caller's thread.
TFFmpegThread* TCustomFFmpeg::Start(bool inThread, TThreadPriority priority) {
  // A Stop before the start has a termination on its way: the job is over.
  if (FState->FRunning || FState->FTerminated || FTerminateQueued) return nullptr;
  // The output check comes first, so a job with neither input nor output reports the missing
  // output.
  std::string failure;
  if (FState->FOutputCount <= 0)
    failure = "Must supply at least one output file";
  else if (FState->FInputCount == 0)
    failure = "Must supply at least one input file";
  if (!failure.empty()) {
    // A failed start terminates synchronously: OnTerminate fires on the caller's thread before
    // Start returns.
    FreeJobResources();
    Log(-1, failure);
    FState->FFailed = true;
    FState->FErrorMessage = failure;
    DoTerminate();
    return nullptr;
  }

  // The flags are set before any thread exists, so Running answers true as soon as Start returns.
  FState->FRunning = true;
  FState->FStopRequested = false;
  FState->FFinished = false;
  FState->FTerminated = false;
  // Runs the whole job and its termination on the caller's thread.
  if (!inThread) {
    Run();
    return nullptr;
  }

  {
    TLock lock(FControl->Lock);
    // Set before the thread starts, so its first PausePoint blocks until TFFmpegThread::Resume or
    // a stop request releases it.
    FControl->Suspended = true;  // created suspended: the caller resumes it
  }
  FThreadObject.reset(new TFFmpegThread(this));
  FState->FThread = FThreadObject.get();
  StartEngineThread(
      [this] {
        // Holds the thread until the caller resumes it or a stop is requested.
        PausePoint();
        Run();
      },
      priority);
  return FThreadObject.get();
}

// Everything below runs after both success and failure. DoTerminate comes last because its
// receiver may destroy the engine.
void TCustomFFmpeg::Run() {
  const TLogOwnerScope owner(this);
  // Cleared at the start of every run, so a value left by an earlier run is not reported.
  FState->FFinished = false;
  try {
    Transcode();
  } catch (const std::exception& e) {
    Log(-1, e.what());
    FState->FFailed = true;
    FState->FErrorMessage = e.what();
  } catch (...) {
    const std::string message = "Unknown error";
    Log(-1, message);
    FState->FFailed = true;
    FState->FErrorMessage = message;
  }
  CloseOpenEncoders(*this);
  CloseOpenDecoders(*this);
  FreeJobResources();
  DoTerminate();
}

// The flags are set before the receiver is called, so the receiver sees Terminated true and
// Running false. The receiver is called last because it may free the engine.
void TCustomFFmpeg::DoTerminate() {
  // What the receivers log (the component's end of the output) is the job's.
  const TLogOwnerScope owner(this);
  FState->FRunning = false;
  FState->FTerminated = true;
  // Clearing FThread ends the polling at the start of Destroy.
  FState->FThread = nullptr;
  if (Opt(*this).FOnTerminate) Opt(*this).FOnTerminate(this);
}

// Resume is needed so that a paused thread leaves PausePoint; that wait ends on FStopRequested.
void TCustomFFmpeg::RequestStop() {
  FState->FStopRequested = true;
  Resume();
}

// When the job is not running, exchange(true) lets only the first Stop queue a termination; Start
// refuses to run once one is queued.
void TCustomFFmpeg::Stop() {
  if (FState->FRunning) {
    RequestStop();
  } else if (!FState->FTerminated && !FTerminateQueued.exchange(true)) {
    // A task that never started still delivers its termination, on a
    // short-lived thread of its own.
    StartEngineThread([this] { DoTerminate(); }, tpIdle);
  }
}

// Only a running job on a worker thread, with no stop requested, is paused. The pause takes effect
// at the transcode's next PausePoint.
void TCustomFFmpeg::Pause() {
  TLock lock(FControl->Lock);
  if (FState->FThread.load() && FState->FRunning && !FState->FStopRequested) FControl->Suspended = true;
}

// Notifies only when something was suspended; otherwise the call changes nothing.
void TCustomFFmpeg::Resume() {
  TLock lock(FControl->Lock);
  if (FControl->Suspended) {
    FControl->Suspended = false;
    FControl->Changed.notify_all();
  }
}

bool TCustomFFmpeg::Paused() const {
  TLock lock(FControl->Lock);
  return FControl->Suspended;
}

// The condition is checked again after each wake-up; a stop request ends the wait even while the
// job is still suspended.
void TCustomFFmpeg::PausePoint() {
  TLock lock(FControl->Lock);
  while (FControl->Suspended && !FState->FStopRequested) lock.Wait(FControl->Changed);
}

// ---- What a caller may ask of a job ----------------------------------------

bool TCustomFFmpeg::Running() const { return FState->FRunning; }
bool TCustomFFmpeg::StopRequested() const { return FState->FStopRequested; }
bool TCustomFFmpeg::Finished() const { return FState->FFinished; }
bool TCustomFFmpeg::Terminated() const { return FState->FTerminated; }
bool TCustomFFmpeg::Failed() const { return FState->FFailed; }
const std::string& TCustomFFmpeg::ErrorMessage() const { return FState->FErrorMessage; }
const std::string& TCustomFFmpeg::LastError() const { return FState->FLastError; }
int32_t TCustomFFmpeg::TotalDuration() const { return FState->FTotalDuration; }
const std::vector<std::string>& TCustomFFmpeg::Warnings() const { return FState->FWarnings; }
void TCustomFFmpeg::AddWarning(std::string text) { FState->FWarnings.push_back(std::move(text)); }

// Finished is cleared so that the failure, not a completed run, is what the caller reads.
void TCustomFFmpeg::FailAfterEnd(std::string message) {
  FState->FFinished = false;
  FState->FFailed = true;
  FState->FErrorMessage = std::move(message);
}

const std::vector<TCustomFFmpeg::TOutputStreamSummary>& TCustomFFmpeg::OutputSummary() const {
  return FState->FOutputSummary;
}

// Changes only encoder contexts that already exist, so the outputs must already be added. Video
// streams that are copied rather than encoded keep their rate.
void TCustomFFmpeg::SetOutputVideoBitRate(int64_t bitsPerSecond) {
  for (int file = 0; file < FState->FOutputCount; ++file)
    for (size_t s = 0; s < FState->FOutputCodecs[file].size(); ++s) {
      AVCodecContext* codec = FState->FOutputCodecs[file][s].get();
      if (codec && codec->codec_type == AVMEDIA_TYPE_VIDEO && !FState->FOutputStreamCopy[file][s])
        codec->bit_rate = bitsPerSecond;
    }
}

const AVFormatContext* TCustomFFmpeg::OpenedInput(int index) const {
  // Any index outside 0 to FInputCount-1 gives nullptr.
  return index >= 0 && index < FState->FInputCount ? FState->FInputFiles[index].get() : nullptr;
}

// Flushing first makes the buffered bytes meet their write, so pb->error includes its failure.
// Only the first output is checked.
int TCustomFFmpeg::OutputWriteError() const {
  AVFormatContext* output = FState->FOutputCount > 0 ? FState->FOutputFiles[0].get() : nullptr;
  // A missing output, or one without an I/O context, answers 0.
  if (!output || !output->pb) return 0;
  av::avio_flush(output->pb);
  return output->pb->error;
}

// ---- Log path -------------------------------------------------------------

void TCustomFFmpeg::SetVerbosity(int level) {
  Opt(*this).FVerbose = level;
  // The library's level is process-wide and applies to every engine. The call is made only when
  // that entry point is present.
  if (av::av_log_set_level) av::av_log_set_level(AvLogLevelFromVerbosity(level));
  // Keeps the shared verbosity in step with the level set in the library.
  SetCurrentLibraryLogLevel(level);
}

// Unlike SetVerbosity, this leaves the library log level and the shared verbosity untouched.
void TCustomFFmpeg::SetOwnVerbosity(int level) { Opt(*this).FVerbose = level; }

void TCustomFFmpeg::Log(int level, const std::string& message) const {
  // The event takes a non-const sender, hence the const_cast.
  if (FOptions->FOnLog) FOptions->FOnLog(const_cast<TCustomFFmpeg*>(this), level, message);
}

bool TCustomFFmpeg::Logs() const { return static_cast<bool>(FOptions->FOnLog); }

// The logged text is the stored copy, because text has been moved into the list; level 1 is
// information on the verbosity scale.
void TCustomFFmpeg::Warn(std::string text) const {
  FState->FWarnings.push_back(std::move(text));
  Log(1, FState->FWarnings.back());
}

// ---- Unit functions -------------------------------------------------------

namespace {
// Each thread has its own owner, null until a TLogOwnerScope sets it.
thread_local const TCustomFFmpeg* GLogOwner = nullptr;
}  // namespace

const TCustomFFmpeg* LogOwnerOfThread() { return GLogOwner; }

// The previous owner is saved and restored, so scopes nest. Example: Run sets this, DoTerminate
// sets this again and restores this when it ends, and the end of Run restores null.
TLogOwnerScope::TLogOwnerScope(const TCustomFFmpeg* owner) : FSaved(GLogOwner) { GLogOwner = owner; }

TLogOwnerScope::~TLogOwnerScope() { GLogOwner = FSaved; }

std::string OpenErrorText(const std::string& fileName, int code) {
  // The 2008 library reported these codes; their counterparts of this
  // generation share the messages.
  switch (code) {
    case -42:
    case AVERROR(EILSEQ): return Fmt("%s: Unknown format", fileName);
    case AVERROR(EDOM):
      return Fmt(
          "%s: Incorrect image filename syntax.\r\n"
          "Use '%%d' to specify the image number:\r\n"
          "  for img1.jpg, img2.jpg, ..., use 'img%%d.jpg';\r\n"
          "  for img001.jpg, img002.jpg, ..., use 'img%%03d.jpg'.",
          fileName);
    case AVERROR(EINVAL):
    // Some demuxers refuse damaged data with a bare -1, which is also the
    // system's code for "Operation not permitted": no permission is involved.
    case AVERROR(EPERM):
    case AVERROR_INVALIDDATA: return Fmt("%s: Error while parsing header", fileName);
    case AVERROR(ENOMEM): return Fmt("%s: memory allocation error occurred", fileName);
    case AVERROR(EIO):
      return Fmt(
          "%s: I/O error occurred\r\n"
          "Usually that means that input file is truncated and/or corrupted.",
          fileName);
    case AVERROR(ENOENT): return Fmt("%s: no such file or directory", fileName);
    case AVERROR_EXIT: return Fmt("%s: Stopped while opening", fileName);
    default:
      // Any other system error says why in the system's words; a code
      // without such a text keeps the general message.
      if (code < 0 && code > -4096) {
        const std::string reason = SystemErrorText(code);
        if (!reason.empty() && !reason.starts_with("Error number") && !reason.starts_with("Unknown error"))
          return Fmt("%s: %s", fileName, reason);
      }
      return Fmt("%s: Error while opening file", fileName);
  }
}

std::string SystemErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // Falls back to "error N" only when av_strerror fails and has written nothing; text it wrote on
  // failure is still used.
  if (av::av_strerror(code, text, sizeof text) < 0 && text[0] == 0) return Fmt("error %d", code);
  return text;
}

bool IsRegularFile(const std::string& fileName) {
  struct stat info {};
  return stat(fileName.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int64_t FileSizeOf(const std::string& fileName) {
  struct stat info {};
  // Returns -1 when stat fails, so a missing file is never taken for an empty one.
  if (stat(fileName.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

// Once the set is loaded, later calls return true and ignore folder. The && chain stops at the
// first library that fails, so error holds that library's reason.
bool LoadFFmpegLibraries(const std::string& folder, bool versioned) {
  if (LibrarySetLoaded) return true;
  std::string error;
  const std::string previousFolder = LibraryFolder();
  // The folder is set only for this load; the previous one is restored afterwards.
  if (!folder.empty()) SetLibraryFolder(folder);
  bool loaded = LoadAVCodec(error, versioned, true) && LoadAVFormat(error, versioned, true) &&
                LoadAVUtil(error, versioned) && LoadSwScale(error, versioned) && LoadSwResample(error, versioned) &&
                LoadMyUtil(error);
  if (!folder.empty()) SetLibraryFolder(previousFolder);
  {
    TLock lock(LoadErrorLock);
    LoadError = loaded ? std::string() : error;
  }
  if (loaded) {
    // Starts the shared verbosity from the level the library currently has.
    LibraryLogLevel = VerbosityFromAvLogLevel(av::av_log_get_level());
    LibrarySetLoaded = true;
  } else {
    // Unloads the libraries a failed load had already opened.
    UnloadFFmpegLibraries();
  }
  return loaded;
}

void UnloadFFmpegLibraries() {
  // Cleared first, so LibrariesLoaded answers false before the entry points are removed.
  LibrarySetLoaded = false;
  UnloadAVCodec();
  UnloadAVFormat();
  UnloadAVUtil();
  UnloadSwScale();
  UnloadSwResample();
  UnloadMyUtil();
}

std::string LastLoadError() {
  TLock lock(LoadErrorLock);
  return LoadError;
}

bool LibrariesLoaded() { return LibrarySetLoaded; }

TMutex& CodecLock() {
  // One mutex for the whole process, created on the first call.
  static TMutex lock;
  return lock;
}

// Values outside the scale are clamped. Example: -3 gives AV_LOG_QUIET and 5 gives AV_LOG_TRACE.
int AvLogLevelFromVerbosity(int verbosity) {
  if (verbosity < 0) return AV_LOG_QUIET;
  if (verbosity == 0) return AV_LOG_ERROR;
  if (verbosity == 1) return AV_LOG_INFO;
  if (verbosity == 2) return AV_LOG_DEBUG;
  return AV_LOG_TRACE;
}

// Each library level falls into the first band whose bound it does not exceed. Example:
// AV_LOG_WARNING (24) lies between ERROR (16) and INFO (32), so it gives 1. Verbosity 2 maps to
// DEBUG and back to 2.
int VerbosityFromAvLogLevel(int avLevel) {
  if (avLevel <= AV_LOG_QUIET) return -1;
  if (avLevel <= AV_LOG_ERROR) return 0;
  if (avLevel <= AV_LOG_INFO) return 1;
  if (avLevel <= AV_LOG_DEBUG) return 2;
  return 3;
}

// Process-wide: any engine's SetVerbosity changes what every engine reads here.
int CurrentLibraryLogLevel() { return LibraryLogLevel; }
void SetCurrentLibraryLogLevel(int verbosity) { LibraryLogLevel = verbosity; }
