// The transcoding engine: one object holds one conversion job, configured
// with the option vocabulary of a command-line transcoder and run once,
// on a worker thread of its own or on the caller's thread.
//
// Every variable of such a tool is a field of the engine's option record,
// so several engines can run at the same time in one process. Callers reach
// the record through the typed setters and queries below, before Start; the
// record, the run state, the job tables and the transcode's working state
// are the engine units' own (engine/internal/EngineOptions.h,
// EngineState.h).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EngineLibrary.h"
#include "EngineTypes.h"
#include "OptionSetters.h"
#include "TextFormat.h"

struct TEngineOptions;
struct TEngineState;
struct TRunControl;

class TCustomFFmpeg {
 public:
  TCustomFFmpeg();
  virtual ~TCustomFFmpeg();
  TCustomFFmpeg(const TCustomFFmpeg&) = delete;
  TCustomFFmpeg& operator=(const TCustomFFmpeg&) = delete;

  // ---- Life cycle -------------------------------------------------------
  void ResetJob();
  void ResetOptions();
  void FreeJobResources();
  // Asks a running job to stop and waits until no thread uses the engine,
  // then frees the job. The destructor calls it.
  void Destroy();

  // ---- Running a job ----------------------------------------------------
  TFFmpegThread* Start(bool inThread, TThreadPriority priority = tpNormal);
  void Run();
  void DoTerminate();
  void RequestStop();
  void Stop();
  void Pause();
  void Resume();
  // Called by the transcode at points where it holds no lock: waits while
  // the job is paused. Returns at once when a stop has been requested.
  void PausePoint();
  bool Paused() const;

  // The transcode itself: converts the opened inputs into the prepared
  // outputs. Virtual so that a test can put a controllable job in its place;
  // such a subclass calls Destroy in its own destructor, so that a running
  // job is stopped while its override still exists.
  virtual void Transcode();

  // ---- Log path ---------------------------------------------------------
  void SetVerbosity(int level);
  void Log(int level, const std::string& message) const;
  // Whether a log receiver is set (a line nobody reads is not formatted).
  bool Logs() const;
  template <typename... A>
  void LogFmt(int level, std::string_view format, const A&... args) const {
    if (Logs()) Log(level, Fmt(format, args...));
  }
  // A warning about the output: kept with the job's warnings and logged as
  // a notice (the file is written all the same, so it is no error line).
  void Warn(std::string text) const;
  template <typename... A>
  void WarnFmt(std::string_view format, const A&... args) const {
    Warn(Fmt(format, args...));
  }

  // ---- Option set and parser --------------------------------------------
  void ParseOption(const std::string& name, const std::string& value);
  // Whether one of the engine's option sets knows the name: a generic codec,
  // format or scaler option, or a codec option by its one-letter type prefix.
  bool KnowsOption(const std::string& name) const;
  // Once the outputs are added: the option lines kept for the encoders' and
  // muxers' own option sets that none of this job's took (an x264 "crf" on
  // an MPEG-4 job), in the order set, each with the kinds of encoder that
  // have such an option; and the names of the job's encoders of the kinds
  // (AV_OPT_FLAG_VIDEO_PARAM...; all with 0), without repeats.
  std::vector<TPrivateOption> UnusedPrivateOptions() const;
  std::vector<std::string> OutputEncoderNames(int kinds = 0) const;
  // The setters of OptionSetters.h.
  KESTROVA_DECLARE_ENGINE_SETTERS
  bool SetBitRate(const std::string& name, const std::string& value);
  void SetRecordingTime(int32_t milliseconds);
  void SetStartTime(int64_t microseconds);
  void SetVStats(bool value);
  void SetTimeRanges(const std::vector<TTimeRange>& ranges);
  bool SetAVOption(const std::string& name, const std::string& value);
  void SetAVOptionStr(const std::string& name, const std::string& value);
  bool SetAVOptionInt(const std::string& name, int value);

  // Shared by the input and output set-up.
  bool FindCodecId(const char* name, AVMediaType type, bool encoder, AVCodecID& id);
  void CopyOptions(void* target, void* carrier, int mask);
  // Options this library generation keeps in a muxer's or encoder's own set
  // rather than in the generic contexts (the MPEG muxer's "muxrate", the
  // MPEG-2 encoder's "scan_offset"). KeepPrivateOption keeps one when some
  // muxer or encoder knows its name; ApplyPrivateOptions sets the kept ones
  // in one muxer's or encoder's own data (priv_data) where that knows them
  // with all bits of mask.
  bool KeepPrivateOption(const std::string& name, const std::string& value, int kinds = kEncoderKinds);
  // Encoder: Target is an encoder context, whose own options (priv_data)
  // are searched first; else a muxer's own data.
  void ApplyPrivateOptions(void* target, int mask, bool encoder = false) const;
  int64_t ParseTimeValue(const std::string& optionName, const std::string& value, bool duration);

  // ---- Inputs and outputs (filled by their units) -------------------------
  bool AddInputFile(const std::string& fileName);
  // A subtitle file beside the input ("subtitle_file"): opened as one more
  // input whose other streams are ignored. One that cannot be opened is
  // logged and left out; the conversion goes on without it. Entry: the
  // path, then optionally a tab and the language of its tracks, then a tab
  // and "forced" (what the file's name says: "film.eng.forced.srt").
  bool AddSubtitleFile(const std::string& entry);
  bool AddOutputFile(const std::string& fileName);
  // The codec a name stands for, with the stand-in encoders for names this
  // library build lacks; nullptr with the reason in LastError().
  const AVCodec* FindCodec(const char* name, AVMediaType type, bool encoder);
  // Applies a target preset: type "vcd", "svcd", "dvd", "dv" or "dv50";
  // norm "pal", "ntsc", "film" or anything else to detect it.
  void SetTarget(const std::string& type, const std::string& norm, const std::string& fallback);

  // ---- Settings, events and what the front ends read back ---------------
  // The input's values, once AddInputFile has read them: its picture size,
  // display aspect (0: not known), pixel format, picture rate and sound.
  int32_t FrameWidth() const;
  int32_t FrameHeight() const;
  float FrameAspect() const;
  int32_t FramePixelFormat() const;
  AVRational FrameRate() const;
  int32_t AudioChannels() const;
  int32_t AudioSampleRate() const;
  // Name and value of each option line ParseOption could not use: a name
  // neither the engine nor the libraries know, or a value its option cannot
  // take. Front ends report them; the conversion goes on without them.
  const std::vector<std::pair<std::string, std::string>>& RefusedOptions() const;
  // Task record values that no option line carries.
  void SetCopyTimestamps(bool value);
  void SetRecordingTimestamp(int64_t unixSeconds);
  // The container of the next output (nullptr: its name's); SetOutputFormat
  // takes its name.
  const AVOutputFormat* OutputFormat() const;
  void SetOutputContainer(const AVOutputFormat* format);
  int32_t ThreadCount() const;
  int32_t Verbosity() const;
  int32_t Pass() const;
  const std::string& PassLogFileName() const;
  int64_t StartTime() const;      // microseconds
  int64_t RecordingTime() const;  // microseconds; INT64_MAX: no limit
  // Whether a frame count or a file size ends the job early.
  bool HasOutputLimit() const;
  // Microseconds between progress reports; the option resets leave it.
  void SetProgressInterval(int64_t microseconds);
  // A flag outside the engine that asks for a stop as well (a signal
  // handler's, non-zero: stop); set by the owner before the input opens.
  const std::atomic<int>* ExternalStop() const;
  void SetExternalStop(const std::atomic<int>* flag);
  // The event receivers (none by default); the option resets leave them.
  void SetOnLog(TLogEvent receiver);
  void SetOnTerminate(TTerminateEvent receiver);
  const TProgressEvent& OnProgress() const;
  void SetOnProgress(TProgressEvent receiver);
  void SetOnBeforeHook(TBeforeHookEvent receiver);
  void SetOnCustomHook(TCustomHookEvent receiver);

  // ---- What a caller may ask of a job --------------------------------------
  // The run state lives in the private state; these read it. The flags may
  // be read from any thread. ErrorMessage, Warnings and OutputSummary are
  // written on the job's thread and read in the termination callback or
  // once Terminated is true, which orders the reads after the writes.
  // LastError and TotalDuration are written on the caller's thread before
  // Start.
  bool Running() const;
  bool StopRequested() const;
  bool Finished() const;
  bool Terminated() const;
  bool Failed() const;
  // Why the job failed (Failed), in the user's words.
  const std::string& ErrorMessage() const;
  // Why the last call that answers with false or nullptr failed.
  const std::string& LastError() const;
  // The input's length in milliseconds as the progress counts it; -1: unknown.
  int32_t TotalDuration() const;
  // What the job has to say about its output that did not stop it (a rate
  // it could not keep), one sentence each; the front ends show them with
  // the file's result.
  const std::vector<std::string>& Warnings() const;
  // Keeps a warning with the job's result without logging it.
  void AddWarning(std::string text);
  // What the transcode wrote into each stream of its outputs, filled when
  // it ends (also after a stop): the component checks the files with it.
  using TOutputStreamSummary = ::TOutputStreamSummary;
  const std::vector<TOutputStreamSummary>& OutputSummary() const;
  // Before the job starts: the bit rate (bits per second) of every video
  // stream the outputs encode.
  void SetOutputVideoBitRate(int64_t bitsPerSecond);
  // The opened input file (0: the film; later ones: subtitle files), as
  // the library opened it; nullptr when there is none at that place.
  const AVFormatContext* OpenedInput(int index = 0) const;
  // Writes out what the first output holds in its buffer and answers the
  // error its writes met (a library error code; 0: none or no output).
  int OutputWriteError() const;

 protected:
  // For an owner that judges the job once the transcode has ended (its
  // output's check): the job counts as failed, with this message.
  void FailAfterEnd(std::string message);

 private:
  friend class TFFmpegThread;
  // Runs body on a new detached thread that counts as using the engine.
  void StartEngineThread(std::function<void()> body, TThreadPriority priority);

  friend struct TEngineInternals;
  friend struct TEngineTestAccess;
  // The option record and the run state (engine/internal).
  const std::unique_ptr<TEngineOptions> FOptions;
  const std::unique_ptr<TEngineState> FState;
  std::unique_ptr<TFFmpegThread> FThreadObject;
  std::atomic<bool> FTerminateQueued{false};
  bool FDestroyed = false;
  // What the engine's threads share with it (engine/internal/EngineState.h).
  const std::shared_ptr<TRunControl> FControl;
};

// Per-task engine of the conversion component.
class TFFmpeg : public TCustomFFmpeg {
 public:
  // The task's place in the component's list.
  int32_t Index() const { return FIndex; }
  void SetIndex(int32_t index) { FIndex = index; }
  // The thread that runs the task; read by the log router on other threads.
  uint64_t ThreadId() const { return FThreadID.load(); }
  void SetThreadId(uint64_t id) { FThreadID.store(id); }

 private:
  int32_t FIndex = -1;
  std::atomic<uint64_t> FThreadID{0};
};
