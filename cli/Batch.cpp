// The command line's batch: files set up and converted in job slots, events printed on the main thread.
#include "Batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "BatchRules.h"
#include "FailureReasons.h"
#include "FileOutcome.h"
#include "OutputFiles.h"
#include "TaskSetup.h"

namespace {

using Clock = std::chrono::steady_clock;

// A component event, carried from the worker that raised it to the main
// thread, which does all the printing.
struct TEvent {
  enum TKind { evProgress, evLog, evTerminate };
  TEvent(TKind kind, int slot, int turn) : Kind(kind), Slot(slot), Turn(turn) {}
  TKind Kind;
  int Slot;  // the job slot whose component raised it
  int Turn;  // which of the slot's files it belongs to
  Clock::time_point When = Clock::now();
  TProgress Progress;
  TLogLevel Level = llInfo;
  bool OfTask = true;  // a log line of the slot's task, not one of no task
  bool Finished = false;
  bool Failed = false;
  std::string Message;
  TConverterComponent::TEndedOutput Ended;  // what became of the output
};

class TEventQueue {
 public:
  void Push(TEvent event) {
    {
      std::lock_guard lock(FLock);
      FEvents.push_back(std::move(event));
    }
    FChanged.notify_one();
  }
  // What arrived, waiting up to Timeout for the first.
  std::deque<TEvent> Take(std::chrono::milliseconds timeout) {
    std::unique_lock lock(FLock);
    FChanged.wait_for(lock, timeout, [this] { return !FEvents.empty(); });
    std::deque<TEvent> events;
    events.swap(FEvents);
    return events;
  }

 private:
  // Guards FEvents. Taken by each slot's worker threads as they push an
  // event and by the main thread as it takes them all.
  std::mutex FLock;
  std::condition_variable FChanged;  // told after each push, under no lock
  std::deque<TEvent> FEvents;
};

// The last few lines a file's task logged, for the reason of its failure.
void KeepLogLine(std::vector<std::string>& lines, const std::string& line) {
  if (lines.size() == RecentLogLines) lines.erase(lines.begin());
  lines.push_back(line);
}

struct TJob {
  TFileRef File;
  bool Began = false;             // its task has raised an event: the clock runs
  TFileProgress Progress;         // what is shown of its progress
  std::vector<std::string> Told;  // warnings reported at its set-up
};

// One of the --jobs places a file converts in: a component of its own that
// runs one task at a time. A slot takes the next file as soon as its last
// one has ended, so a long file never holds the short ones back.
struct TSlot {
  TConverterComponent* Component = nullptr;
  std::unique_ptr<TConverterComponent> Owned;  // every slot's but the first
  std::optional<TJob> Job;                     // the file converting here
  // Counts the files given to the slot: the main thread raises it, the
  // slot's workers read it as they raise events.
  std::atomic<int> Turn{0};
};

// As in the window, a file is named, opened and given its output only when
// its turn comes, so a stop leaves the files not begun untouched (an output
// opened for --overwrite is truncated at once), and a long batch does not
// hold every input and output open at the same time.
class TBatch {
 public:
  TBatch(TConverterComponent& component, const TProfileChoice& profile, const TBatchSettings& settings, TReport& report)
      : FComponent(component), FProfile(profile), FSettings(settings), FReport(report) {
    // No output may replace a file this run still has to read.
    for (const auto& file : settings.Files) FClaims.ClaimInput(file);
    // Decided before anything is written, so that a file of this run never
    // skips another one's fresh output.
    if (settings.SkipExisting)
      for (const auto& file : settings.Files) {
        std::string output = FirstRunOutputName(file, settings.OutputFolder, profile.OutputExtension());
        std::error_code error;
        FExisting.push_back(std::filesystem::exists(output, error) ? std::move(output) : std::string());
      }
  }

  int Run(const std::atomic<int>& stopSignal) {
    const int count = static_cast<int>(FSettings.Files.size());
    if (FSettings.DryRun) {
      for (int i = 0; i < count; ++i) {
        TJob job;
        Prepare(FComponent, i, job);
      }
      return FCounts.Failed > 0 ? kExitFailed : kExitDone;
    }
    FReport.Start({FSettings.Version, count, FSettings.ProfileName, FSettings.OutputFolder, FSettings.Jobs});
    FStopSignal = &stopSignal;
    // What a run killed outright left: no live job (another run into this
    // folder included) holds it, and it is older than this run.
    for (const std::string& left : RemoveStalePartials(FSettings.OutputFolder, std::chrono::system_clock::now()))
      FReport.Note("Removed '" + left + "', the unfinished output of an earlier run");
    if (std::string error; !OpenSlots(error)) {
      CloseSlots();
      for (int i = 0; i < count; ++i) Report({i, FSettings.Files[static_cast<size_t>(i)]}, TResult::Fail, error);
      return Summarise(kExitBroken);
    }
    int next = 0;
    for (;;) {
      if (!FStopped && stopSignal != 0) {
        FStopped = true;
        if (FRunning > 0) FReport.Note("Stopping every conversion; the outputs are being finalised ...");
        for (TSlot& slot : FSlots) slot.Component->StopAll();
      }
      for (TSlot& slot : FSlots)
        while (!slot.Job && !FStopped && FFault.empty() && next < count)
          if (Begin(slot, next++)) ++FRunning;
      if (FRunning == 0) break;
      HandleEvents(FQueue.Take(RedrawInterval));
      FReport.Tick();
    }
    CloseSlots();
    for (; next < count; ++next) NotBegun({next, FSettings.Files[static_cast<size_t>(next)]});
    if (FStopped) return Summarise(128 + stopSignal);
    if (!FFault.empty()) return Summarise(kExitBroken);
    return Summarise(FCounts.Failed > 0 ? kExitFailed : kExitDone);
  }

 private:
  // The final word on a file, counted for the summary.
  void Report(const TFileRef& file, TResult result, const std::string& message) {
    ++FCounts.Files;
    switch (result) {
      case TResult::Done:
        ++FCounts.Done;
        FCounts.WithWarnings += !file.Warnings.empty();
        break;
      case TResult::Fail: ++FCounts.Failed; break;
      case TResult::Abort: ++FCounts.Stopped; break;
      case TResult::Skip: ++FCounts.Skipped; break;
    }
    FReport.Finished(file, result, message);
  }

  // A file a stop signal or a fault of the machine left alone.
  void NotBegun(const TFileRef& file) {
    ++FCounts.NotBegun;
    Report(file, TResult::Abort, FStopped || FFault.empty() ? "Stopped before it began" : kNotBegunReason);
  }

  int Summarise(int status) {
    FCounts.ExitStatus = status;
    FReport.Summary(FCounts);
    return status;
  }

  // Always false: a file that fails has no task. A fault of the machine
  // stops the batch: no file is begun after it.
  bool Fail(const TFileRef& file, const std::string& message, bool environmentFault = false) {
    Report(file, TResult::Fail, message);
    if (environmentFault && FFault.empty()) {
      FFault = message;
      FReport.Note(OneLine(EnvironmentStopText(message)));
    }
    return false;
  }

  bool OpenSlots(std::string& error) {
    FSlots = std::vector<TSlot>(static_cast<size_t>(std::max(1, FSettings.Jobs)));
    for (size_t i = 0; i < FSlots.size(); ++i) {
      TSlot& slot = FSlots[i];
      if (i == 0) {
        slot.Component = &FComponent;
      } else {
        slot.Owned = std::make_unique<TConverterComponent>();
        slot.Component = slot.Owned.get();
        // The first slot has loaded the library set: this finds it loaded.
        if (!slot.Component->LoadLibraries(std::string(), true)) {
          error = slot.Component->LastError();
          return false;
        }
        slot.Component->SetLogLevel(FComponent.LogLevel());
        slot.Component->SetProgressInterval(FComponent.ProgressInterval());
      }
      slot.Component->SetCodecThreads(FSettings.CodecThreads);
      // Ctrl-C and SIGTERM end an input open in progress on this thread too.
      slot.Component->SetStopSignal(FStopSignal);
      slot.Component->SetOverwriteOutputs(FSettings.Overwrite);
      slot.Component->SetVerifyOutputs(FSettings.Verify);
      slot.Component->SetStrictOutputs(FSettings.Strict);
      Connect(slot, static_cast<int>(i));
    }
    return true;
  }

  void CloseSlots() {
    for (TSlot& slot : FSlots) {
      // Once its task is gone no worker raises an event any more.
      slot.Component->ClearTaskList();
      slot.Component->OnProgress = nullptr;
      slot.Component->OnLog = nullptr;
      slot.Component->OnTerminate = nullptr;
    }
    FSlots.clear();
  }

  // Prepares file Index on the slot and starts it; false when it failed
  // before it could start.
  bool Begin(TSlot& slot, int index) {
    ++slot.Turn;
    // The job is the slot's from its open on: what the open logs is its own.
    slot.Job.emplace();
    if (!Prepare(*slot.Component, index, *slot.Job)) {
      slot.Job.reset();
      return false;
    }
    slot.Component->StartTasks(1);
    return true;
  }

  // The shared set-up of file Index into Job up to its start; a file that
  // cannot be set up is reported as failed at once, after what its open
  // logged. True when a task was added as the component's only task.
  bool Prepare(TConverterComponent& component, int index, TJob& job) {
    TFileRef& file = job.File;
    file.Index = index;
    file.Input = FSettings.Files[static_cast<size_t>(index)];
    if (!FExisting.empty() && !FExisting[static_cast<size_t>(index)].empty()) {
      file.Output = FExisting[static_cast<size_t>(index)];
      Report(file, TResult::Skip, "The output already exists");
      return false;
    }
    TTaskSelections selections;
    selections.OutputFolder = FSettings.OutputFolder;
    selections.Extension = FProfile.OutputExtension();
    selections.Overwrite = FSettings.Overwrite;
    selections.Volume = FSettings.Volume;
    selections.AspectChoice = FProfile.AspectChoice();
    selections.LetterBox = FSettings.LetterBox;
    selections.Deinterlace = FSettings.Deinterlace;
    selections.ExtraOptions = FSettings.ExtraOptions;
    selections.Tracks = FSettings.Tracks;
    selections.Trim = FSettings.Trim;
    selections.Crop = FSettings.Crop;
    selections.Quality = FSettings.Quality;
    selections.TargetBytes = FSettings.TargetBytes;
    selections.DeviceProfile = FProfile.DeviceProfile();
    selections.DiscProfile = FProfile.DiscProfile();
    selections.Build = [this](TOutputOptions& options) { options = FProfile.BuildOutputOptions(); };
    selections.StopSignal = FStopSignal;
    // What opening the input logs on this thread explains a failure to open it.
    FOpeningLog = &file.RecentLog;
    const TTaskSetup setup = SetUpTask(component, file.Input, selections, FClaims, FSettings.DryRun);
    FOpeningLog = nullptr;
    file.Output = setup.Output;
    if (setup.Outcome != TTaskSetup::tsReady) HandleEvents(FQueue.Take(std::chrono::milliseconds(0)));
    switch (setup.Outcome) {
      case TTaskSetup::tsReady:
        for (const std::string& refused : setup.RefusedOptions) FReport.Warning(file, refused);
        job.Told = setup.RefusedOptions;
        return true;
      case TTaskSetup::tsPlanned:
        file.Result = DescribeResult(setup);
        FReport.Plan(file, setup.Options, FSettings.CodecThreads, setup.NameTaken, DescribeTrackChoice(setup.Choice));
        return false;
      case TTaskSetup::tsStopped: NotBegun(file); return false;
      default: return Fail(file, setup.Error, setup.EnvironmentFault);
    }
  }

  void Connect(TSlot& slot, int index) {
    TConverterComponent& component = *slot.Component;
    std::atomic<int>& turn = slot.Turn;
    component.OnProgress = [this, index, &turn](int, int32_t frame, int32_t fps, int32_t current, float, float,
                                                int64_t size, int32_t total) {
      TEvent event(TEvent::evProgress, index, turn);
      event.Progress = TProgress{frame, fps, current, total, size, 0};
      FQueue.Push(std::move(event));
    };
    component.OnLog = [this, index, &turn](int task, TLogLevel level, const std::string& message) {
      // A line of no task reaches every slot's component: the first slot
      // alone tells it.
      if (std::this_thread::get_id() == FMainThread && FOpeningLog) KeepLogLine(*FOpeningLog, message);
      if (task < 0 && index != 0) return;
      TEvent event(TEvent::evLog, index, turn);
      event.OfTask = task >= 0;
      event.Level = level;
      event.Message = message;
      FQueue.Push(std::move(event));
    };
    component.OnTerminate = [this, index, &turn, &component](int task, bool finished, bool failed,
                                                             const std::string& message) {
      if (task < 0) return;  // the slot's all-done signal; its task has reported by then
      TEvent event(TEvent::evTerminate, index, turn);
      event.Finished = finished;
      event.Failed = failed;
      event.Message = message;
      event.Ended = component.EndedOutput();
      FQueue.Push(std::move(event));
    };
  }

  void HandleEvents(std::deque<TEvent> events) {
    for (TEvent& event : events)
      if (Handle(event)) --FRunning;
  }

  // True when the event ends its task.
  bool Handle(TEvent& event) {
    TSlot& slot = FSlots[static_cast<size_t>(event.Slot)];
    // What a slot's earlier file said after its end belongs to no file, and
    // so does a line of no task.
    TJob* job =
        slot.Job && event.Turn == slot.Turn && (event.Kind != TEvent::evLog || event.OfTask) ? &*slot.Job : nullptr;
    if (job && !job->Began) {
      job->Began = true;
      job->Progress.Begin(event.When);
    }
    switch (event.Kind) {
      case TEvent::evProgress:
        if (!job) return false;
        // The engine's own figures may step back (a stream that joins late
        // starts at its own time); what is shown never does.
        FReport.Progress(job->File, job->Progress.Report(event.Progress, event.When));
        return false;
      case TEvent::evLog:
        if (job) KeepLogLine(job->File.RecentLog, event.Message);
        if (event.Level > FSettings.LogLevel) return false;
        FReport.Log(job ? &job->File : nullptr, event.Level, event.Message);
        return false;
      case TEvent::evTerminate:
        if (!job) return false;
        Finish(*job, event);
        slot.Job.reset();
        // The ended task is freed here, never inside its own event.
        slot.Component->ClearTaskList();
        return true;
    }
    return false;
  }

  void Finish(TJob& job, const TEvent& event) {
    const auto& ended = event.Ended;
    // The warnings not told at the set-up come before the file's last word.
    job.File.Warnings = ended.Warnings;
    for (const std::string& warning : ended.Warnings)
      if (std::find(job.Told.begin(), job.Told.end(), warning) == job.Told.end()) FReport.Warning(job.File, warning);
    if (event.Failed) {
      Fail(job.File, event.Message.empty() ? "The conversion failed" : event.Message, ended.EnvironmentFault);
      return;
    }
    // The name the output really got: a stopped output's says where it
    // stopped; none when nothing was written.
    job.File.Output = ended.Written;
    // A task that ends unfinished has been stopped; one that reached its
    // end before the stop took hold is done.
    if (!event.Finished) {
      if (!ended.Written.empty()) job.File.StoppedAt = ended.WrittenSeconds;
      Report(job.File, TResult::Abort,
             StoppedText(ended.Written.empty() ? -1 : ended.WrittenSeconds, ended.ExpectedSeconds));
      return;
    }
    if (ended.Check.Passed) job.File.Verified = ended.Check;
    Report(job.File, TResult::Done, event.Message);
  }

  TConverterComponent& FComponent;
  const TProfileChoice& FProfile;
  const TBatchSettings& FSettings;
  TReport& FReport;
  TEventQueue FQueue;
  std::vector<TSlot> FSlots;
  TOutputClaims FClaims;
  std::vector<std::string> FExisting;  // per file with --skip-existing: its output found, or empty
  TRunSummary FCounts;
  const std::atomic<int>* FStopSignal = nullptr;
  // While a file is being set up on the main thread: where its lines go.
  const std::thread::id FMainThread = std::this_thread::get_id();
  std::vector<std::string>* FOpeningLog = nullptr;
  int FRunning = 0;       // files started and not ended
  bool FStopped = false;  // a stop signal came
  std::string FFault;     // the failure that showed a fault of the machine
};

}  // namespace

int TaskCodecThreads(int requested, int jobs, int onlineProcessors) {
  if (requested > 0 || jobs <= 1) return requested;
  return std::max(1, onlineProcessors / jobs);
}

int ConvertFiles(TConverterComponent& component, const TProfileChoice& profile, const TBatchSettings& settings,
                 TReport& report, const std::atomic<int>& stopSignal) {
  TBatch batch(component, profile, settings, report);
  return batch.Run(stopSignal);
}
