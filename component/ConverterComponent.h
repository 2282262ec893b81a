// The conversion component: a list of conversion tasks, each one engine with
// one input and one output, run on worker threads and reported through five
// events. It also loads the libraries and offers a media probe.
//
// Typical use:
//   TConverterComponent converter;
//   converter.LoadLibraries("", true);
//   converter.OnTerminate = [](int index, bool finished, bool failed, const std::string& message) {...};
//   TInputOptions in;   TOutputOptions out;   // reset records
//   out.VideoCodec = "mpeg4";
//   int task = converter.AddTask("in.avi", &in);           // -1: see LastError()
//   if (task < 0 || !converter.SetTaskOutput(task, "out.mp4", &out)) ...
//   converter.StartTasks(1);
//
// Events arrive on the thread that produces them (a worker, never the
// caller's thread); the last OnTerminate of a batch has AIndex -1. A handler
// must not remove or clear tasks; it may call StopAll, PauseAll and ResumeAll.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AVProbe.h"
#include "FFmpeg.h"
#include "OutputCheck.h"
#include "OutputFiles.h"
#include "TaskOptions.h"
#include "TaskOptionsApply.h"
#include "Mutex.h"

enum TLogLevel { llQuiet, llError, llInfo, llDebug, llAll };
using TConvertPriority = TThreadPriority;

// How often a running task reports its progress, unless told otherwise: the
// engine's own default of half a second. Reports never come more often than
// the shortest interval.
constexpr int DefaultProgressIntervalMs = 500;
constexpr int ShortestProgressIntervalMs = 100;

// A whole file of at most Bytes (-1: none), made in two passes.
struct TTargetSize {
  int64_t Bytes = -1;
  // The option lines of the video encoder's coarsest constant quality
  // (empty: it has none, and what the picture takes at least is not
  // measured).
  std::string CoarsestQuality;
  // The refusal of the size in words, naming the smallest size that works.
  std::function<std::string(int64_t smallestBytes)> TooSmall;
};

// One task: an engine with its own copies of the task's two records.
class TConverterTask : public TFFmpeg {
 public:
  TInputOptions FInputOptions;
  TOutputOptions FOutputOptions;
  // Set by StopAll. A task that gets to run after it stops at once.
  std::atomic<bool> FStopAsked{false};
  // Its log, progress and termination events pass this gate. A task that
  // does not end within the stop grace after a stop (an encoder that no
  // longer answers) is given up: its gate closes, so that its thread, should
  // it ever come back, reaches nothing of the component; its output is
  // removed, and the task is never freed (its thread may still use it).
  struct TEventGate {
    // Recursive: the termination passes the gate and then logs through it
    // on the same thread (the output's end).
    TRecursiveMutex Lock;
    bool Open GUARDED_BY(Lock) = true;
    bool Ended GUARDED_BY(Lock) = false;  // its termination has been delivered
  };
  const std::shared_ptr<TEventGate> FGate = std::make_shared<TEventGate>();
  std::atomic<bool> FGivenUp{false};

  // The output: written under FPartialName (hidden, in the output's folder)
  // and given its final name FOutputName when the job ends. FWrittenName is
  // the name it has after the end (a free "-N" name when an existing file
  // had to be kept), empty when no output was kept. FCheck: the check of a
  // finished output (Passed false when it was not checked).
  std::string FOutputName;
  std::string FPartialName;
  std::string FWrittenName;
  TOutputCheck FCheck;
  // Held on the partial file while it is ours: another run's clean-up of
  // left-over partial files passes over it.
  TFileLock FPartialLock;
  // The lengths the input declares in its headers (seconds; -1 unknown):
  // the whole file's, and the longest of its video and of its audio
  // streams. Estimates (from time stamps or the bit rate) do not count.
  double FDeclaredSeconds = -1;
  double FDeclaredVideoSeconds = -1;
  double FDeclaredAudioSeconds = -1;
  double FStartSeconds = 0;  // where in the input the job starts
  // After the end: the length written (seconds, -1 when nothing was) and
  // the length the input declares for it (-1 unknown).
  double FWrittenSeconds = -1;
  double FExpectedSeconds = -1;
  // The system's error code when writing the output failed (0: none or
  // not a system call's), and whether that is the machine's fault (see
  // IsEnvironmentError) rather than the file's.
  int FSystemError = 0;
  bool FEnvironmentFault = false;
  // The option lines the engine refused with an error; the task was set up
  // without them.
  std::vector<TRefusedOptionLine> FRefusedLines;

  // Stops the job while this class still exists: its worker calls the
  // Transcode override below. An output that never ran leaves no file.
  ~TConverterTask() override;

  // A job in two passes (its options ask for the second) runs the first
  // itself before: the same input and options into a scratch file beside
  // the output, whose statistics the second pass reads (for a target size
  // with an encoder that misses its rate, a trial second pass too); the
  // passes share the task's progress and its stop.
  void Transcode() override;
  // Asks the job to stop, its first pass included.
  void AskStop();
  // A two-pass job's whole file at most: the first pass shows what the
  // sound and the container take, and the second pass's picture gets the
  // rest.
  TTargetSize FTarget;

  // At the end of the job, before its termination is reported: a finished
  // output is checked (Verify) and renamed into place (an existing file is
  // replaced only with Replace), a stopped one that holds media is kept
  // under its StoppedName without ever replacing a file, anything else is
  // removed. A finished output shorter than its input declares gets a
  // warning, or with Strict fails. A failure here turns the job into a
  // failed one with the reason as its error message.
  void FinishOutput(bool replace, bool verify, bool strict);

  // Takes the lengths the opened input declares (after AddInputFile, with
  // the start position, microseconds, the open was given).
  void NoteDeclaredLengths(int64_t startTime);

  // What a pass into a scratch file wrote: the file's bytes, its video's,
  // its key pictures', and the video's length in seconds.
  struct TScratchPass {
    int64_t Bytes = 0, VideoBytes = 0, KeyBytes = 0;
    double Seconds = 0;
    // The share of the pictures coded at the coarsest quantiser (-1: the
    // encoder does not tell).
    double CoarsestShare = -1;
  };

 private:
  // One pass of Options (the job's with "pass=1" for statistics, "pass=2"
  // for a trial at VideoRate, -1: the options' own) into a scratch file
  // beside the output, as share Part (of Parts) of the progress.
  TScratchPass RunScratchPass(const TOutputOptions& options, int64_t videoRate, int part, int parts);
  TScratchPass RunScratchPass(int pass, int64_t videoRate, int part, int parts);
  // What a pass wrote that is not picture (sound, container; bytes) in a
  // file of Bytes, and how much more of it a byte more of file brings.
  struct TOtherBytes {
    double Bytes = 0, Other = 0, Slope = 0;
    double At(double bytes) const { return Other + Slope * (bytes - Bytes); }
  };
  // Measures what the picture takes at the encoder's coarsest quality (bits
  // per second; 0 when it cannot be measured) in a first pass whose
  // statistics replace the job's (Statistics), else in one pass without. Refuses the size when what a file of Aim bytes
  // leaves the picture is under that; Other is what the first pass wrote that is not picture, its Slope then measured
  // by the two passes.
  double CheckPictureFloor(bool statistics, double aim, TOtherBytes& other, double seconds);
  // Fails the job in the words of a too-small size, naming one that leaves
  // the picture room over FloorRate, proven by passes at it; returns only
  // when a stop came meanwhile.
  void RefuseSize(double floorRate, const TOtherBytes& other, double seconds);
  // The passes before the job's own; with a target size they set its
  // video rate. False when a stop ended them.
  bool RunEarlierPasses();
  // A scratch pass while it runs, under its lock, so that a stop reaches it.
  TMutex FScratchPassLock;
  TCustomFFmpeg* FScratchPass GUARDED_BY(FScratchPassLock) = nullptr;
  int FScratchParts = 2;  // the passes of the job, its own included
  // The length the input declares for what the job wrote: -1 when unknown
  // or when the job was told to stop early (a frame or size limit).
  double ExpectedSeconds() const;
  void NoteSystemError(int code);
};

// The task list; owns its tasks. Changes take the registry lock, because the
// log router searches the lists of all components from other threads.
class TFFmpegList {
 public:
  TFFmpegList() = default;
  TFFmpegList(const TFFmpegList&) = delete;
  TFFmpegList& operator=(const TFFmpegList&) = delete;
  ~TFFmpegList() { Clear(); }

  int Count() const;
  // Throws std::out_of_range "List index out of bounds (%d)".
  TConverterTask* Items(int index) const;
  // Appends; the new position becomes the task's Index and is returned.
  int Add(std::unique_ptr<TConverterTask> task);
  // Destroys every task, first to last (each stops and is waited for).
  void Clear();
  // Destroys task Index; the tasks after it move up and are renumbered.
  void Delete(int index);
  // The first task whose ThreadId is ThreadId, or none.
  TConverterTask* FindByThread(uint64_t threadId) const;

 private:
  std::vector<std::unique_ptr<TConverterTask>> FItems;
};

class TTaskSequencer;

class TCustomConverterComponent {
 public:
  using TBeforeHookEvent = std::function<void(int AIndex, int64_t APTS, THookAction& AHookAction)>;
  using TCustomHookEvent = std::function<void(int AIndex, TBitmap& ABitmap, int32_t AFrameNumber, int64_t APTS,
                                              bool& AUpdate, bool& AStopHook)>;
  using TLogEvent = std::function<void(int AIndex, TLogLevel ALogLevel, const std::string& AMsg)>;
  using TProgressEvent =
      std::function<void(int AIndex, int32_t AFrameNumber, int32_t AFPS, int32_t ACurrentDuration, float AQuality,
                         float ABitRate, int64_t ACurrentSize, int32_t ATotalOutputDuration)>;
  using TTerminateEvent = std::function<void(int AIndex, bool AFinished, bool AException, const std::string& AMessage)>;

  TCustomConverterComponent();
  virtual ~TCustomConverterComponent();
  TCustomConverterComponent(const TCustomConverterComponent&) = delete;
  TCustomConverterComponent& operator=(const TCustomConverterComponent&) = delete;

  // Loads the library set and installs the log router. False with LastError.
  bool LoadLibraries(const std::string& folder, bool versioned);
  // A task with its input opened: its index, or -1 with LastError. With
  // Options, an empty FileName in the caller's record receives InputFile.
  int AddTask(const std::string& inputFile, TInputOptions* options);
  // The output of task Index; false with LastError (the task stays in the
  // list). A bad index throws std::out_of_range.
  bool SetTaskOutput(int index, const std::string& outputFile, TOutputOptions* options);
  void RemoveTask(int index);
  void ClearTaskList();
  // Starts the tasks, ParallelCount at a time on worker threads; with 0 or
  // less, one after another on a single worker thread, 100 ms apart.
  void StartTasks(int parallelCount);
  // Stops every task, and the probe and an AddTask open in progress on
  // another thread (that AddTask then fails with "Stopped while opening").
  void StopAll();
  // A flag that stops opens and conversions when it turns non-zero, for a
  // caller whose stop comes from a signal handler while its own thread is
  // inside AddTask. Set before tasks are added; it must outlive them.
  void SetStopSignal(const std::atomic<int>* signal) { FStopSignal = signal; }
  void PauseAll();
  void ResumeAll();

  const std::string& LastError() const { return FLastError; }
  // After a failed AddTask or SetTaskOutput: the cause is the machine's
  // (the library set gone, the output folder gone, full or not writable),
  // so the next file would fail the same way.
  bool LastErrorIsEnvironmentFault() const { return FLastErrorIsEnvironmentFault; }
  // Inside OnTerminate: what became of the ending task's output.
  struct TEndedOutput {
    std::string Written;  // the name written; empty when none was kept
    TOutputCheck Check;   // the check of a finished output
    // Seconds written (-1: nothing) and the length the input declares for
    // it (-1: unknown); a stopped output was stopped at WrittenSeconds.
    double WrittenSeconds = -1;
    double ExpectedSeconds = -1;
    // What the file's job had to say that did not stop it, one sentence
    // each: the front end's own set-up warnings given with the task
    // (AddTaskWarning), the engine's, a short output's.
    std::vector<std::string> Warnings;
    // A failure whose cause is the machine's: no file after it can succeed.
    bool EnvironmentFault = false;
  };
  // A warning about task Index known before it runs (an option line it
  // goes without); it comes back with the task's EndedOutput.
  void AddTaskWarning(int index, const std::string& warning);
  // A task in two passes made that size at most.
  void SetTaskTargetSize(int index, TTargetSize target);
  // Read inside OnTerminate, which is raised under FLock; the analysis
  // cannot see through the event into the handler.
  const TEndedOutput& EndedOutput() const NO_THREAD_SAFETY_ANALYSIS { return FEndedOutput; }
  TAVProbe& Probe() { return FProbe; }
  TFFmpegList& Tasks() { return FTasks; }
  // The task of this component that Engine is, also while AddTask opens
  // its input; none when Engine is not this component's. For the log
  // router, under the registry lock.
  TConverterTask* TaskOf(const TCustomFFmpeg* engine);
  std::string Version() const { return "2.0b"; }

  // Receivers of the engines' callback slots.
  virtual void HandleBeforeHook(TCustomFFmpeg* sender, int64_t pts, THookAction& action);
  virtual void HandleCustomHook(TCustomFFmpeg* sender, TBitmap& bitmap, int32_t frameNumber, int64_t pts, bool& update,
                                bool& stopHook);
  // Level on the engine's scale (-1 quiet, 0 errors, 1 information, ...).
  virtual void HandleLog(TCustomFFmpeg* sender, int level, const std::string& message);
  virtual void HandleProgress(TCustomFFmpeg* sender, int32_t frameNumber, int32_t fps, int32_t currentDuration,
                              float quality, float bitRate, int64_t currentSize, int32_t totalOutputDuration);
  virtual void HandleTerminate(TCustomFFmpeg* sender);

 protected:
  // Properties and events; TConverterComponent makes them public.
  TLogLevel LogLevel() const { return FLogLevel; }
  void SetLogLevel(TLogLevel level);
  int ProgressInterval() const { return FProgressInterval; }
  // ShortestProgressIntervalMs or less stores that.
  void SetProgressInterval(int milliseconds) { FProgressInterval = std::max(milliseconds, ShortestProgressIntervalMs); }
  TConvertPriority ThreadPriority() const { return FThreadPriority; }
  void SetThreadPriority(TConvertPriority priority) { FThreadPriority = priority; }
  // Codec threads of each task's decoders and encoders, written into the
  // task's engine when it is added: 0 or less is one per online processor,
  // 1 the engine's own single-threaded way.
  int CodecThreads() const { return FCodecThreads; }
  void SetCodecThreads(int threads) { FCodecThreads = threads; }
  // A finished output may replace an existing file of its name; without,
  // it takes the first free "-N" name instead. Off by default.
  bool OverwriteOutputs() const { return FOverwriteOutputs; }
  void SetOverwriteOutputs(bool overwrite) { FOverwriteOutputs = overwrite; }
  // A finished output is opened again and checked before it takes its name
  // (see OutputCheck.h); one that fails the check fails its task. On by
  // default.
  bool VerifyOutputs() const { return FVerifyOutputs; }
  void SetVerifyOutputs(bool verify) { FVerifyOutputs = verify; }
  // How long a stopped task may take to end before it is given up (its
  // output removed, its termination reported as a stop); 5 s by default.
  int StopGrace() const { return FStopGrace; }
  void SetStopGrace(int milliseconds) { FStopGrace = milliseconds; }
  // A finished output shorter than its input declares (by more than
  // max(1 s, 2 %)) fails instead of passing with a warning. Off by default.
  bool StrictOutputs() const { return FStrictOutputs; }
  void SetStrictOutputs(bool strict) { FStrictOutputs = strict; }

  TBeforeHookEvent OnBeforeHook;
  TCustomHookEvent OnCustomHook;
  TLogEvent OnLog;
  TProgressEvent OnProgress;
  TTerminateEvent OnTerminate;

  void StartNextTask();
  void RunTask(int index);

  // Leaves the registry, stops every task and waits for every thread that
  // could still raise an event. The destructor of the most derived class
  // calls it first: the workers call the virtual receivers, which must not
  // meet an object that is half taken apart. Later calls do nothing.
  void Shutdown();

 private:
  friend class TTaskSequencer;
  // A run the sequencer's delay has released.
  void RunDelayedTask(int index);
  void ApplyLibraryLogLevel();
  void FireAllDone();
  // The stop watch: once StopAll has asked, the tasks that have not ended
  // after the grace are given up (on a thread of its own).
  void ArmStopWatch();
  void DisarmStopWatch();
  void WatchStop();
  // Waits up to the grace for the running tasks in Tasks to end, then gives
  // up the others; Report: each given-up task's termination is raised.
  void GiveUpStuckTasks(const std::vector<TConverterTask*>& tasks, bool report);

  // Locks: FLock guards the run state below; FOpeningLock guards only
  // FOpeningTask. Lock order: FLock before FOpeningLock (Shutdown stops an
  // open while it holds FLock); nothing takes FLock while it holds
  // FOpeningLock.
  // What is marked "caller's thread" is touched only by the thread that
  // owns the component (the window's user-interface thread, or the command
  // line's main thread), never by a worker.
  std::string FLastError;              // caller's thread
  // Recursive: the component's events are raised under it, and their
  // handlers may call the component again (a stop from a termination).
  TRecursiveMutex FLock;
  TEndedOutput FEndedOutput GUARDED_BY(FLock);
  int FNextTaskIndex GUARDED_BY(FLock) = -1;
  std::atomic<int> FParallelCount{0};  // atomic
  TAVProbe FProbe;                     // caller's thread, while no task runs (it shares the codec lock)
  // Added to, removed from and cleared on the caller's thread only; workers
  // read it under FLock.
  TFFmpegList FTasks;
  int FFinishedCount GUARDED_BY(FLock) = 0;
  int FPendingCount GUARDED_BY(FLock) = 0;

  // Settings: atomic, read by workers as a task starts.
  std::atomic<TLogLevel> FLogLevel{llInfo};
  std::atomic<int> FProgressInterval{DefaultProgressIntervalMs};
  std::atomic<TConvertPriority> FThreadPriority{tpNormal};
  std::atomic<int> FCodecThreads{0};
  std::atomic<bool> FOverwriteOutputs{false};
  std::atomic<bool> FVerifyOutputs{true};
  std::atomic<bool> FStrictOutputs{false};
  bool FLastErrorIsEnvironmentFault = false;  // caller's thread
  // Set while the component is being destroyed: events are no longer raised.
  std::atomic<bool> FDestroying{false};
  // The task the sequencer is about to run or runs (under FLock).
  TConverterTask* FSequencedTask GUARDED_BY(FLock) = nullptr;
  // Made and taken apart on the caller's thread; posted to under FLock.
  std::unique_ptr<TTaskSequencer> FSequencer;
  // The task whose input AddTask is opening (under FOpeningLock), so that a
  // stop reaches an open in progress.
  TMutex FOpeningLock ACQUIRED_AFTER(FLock);
  TConverterTask* FOpeningTask GUARDED_BY(FOpeningLock) = nullptr;
  std::atomic<const std::atomic<int>*> FStopSignal{nullptr};  // atomic
  void StopOpening();
  std::atomic<int> FStopGrace{5000};
  TMutex FWatchLock;  // guards the watch's state; taken before nothing else
  std::condition_variable FWatchWake;
  std::thread FWatch GUARDED_BY(FWatchLock);  // StopAll may come from an event handler
  bool FWatchArmed GUARDED_BY(FWatchLock) = false, FWatchQuit GUARDED_BY(FWatchLock) = false;
  std::chrono::steady_clock::time_point FWatchDue GUARDED_BY(FWatchLock);
};

class TConverterComponent : public TCustomConverterComponent {
 public:
  TConverterComponent() = default;
  ~TConverterComponent() override { Shutdown(); }

  using TCustomConverterComponent::CodecThreads;
  using TCustomConverterComponent::LogLevel;
  using TCustomConverterComponent::OnBeforeHook;
  using TCustomConverterComponent::OnCustomHook;
  using TCustomConverterComponent::OnLog;
  using TCustomConverterComponent::OnProgress;
  using TCustomConverterComponent::OnTerminate;
  using TCustomConverterComponent::OverwriteOutputs;
  using TCustomConverterComponent::ProgressInterval;
  using TCustomConverterComponent::SetCodecThreads;
  using TCustomConverterComponent::SetLogLevel;
  using TCustomConverterComponent::SetOverwriteOutputs;
  using TCustomConverterComponent::SetProgressInterval;
  using TCustomConverterComponent::SetStopGrace;
  using TCustomConverterComponent::SetStrictOutputs;
  using TCustomConverterComponent::SetThreadPriority;
  using TCustomConverterComponent::SetVerifyOutputs;
  using TCustomConverterComponent::StopGrace;
  using TCustomConverterComponent::StrictOutputs;
  using TCustomConverterComponent::ThreadPriority;
  using TCustomConverterComponent::VerifyOutputs;
};
