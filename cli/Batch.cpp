#include "Batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "BatchRules.h"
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
  bool Failed = false;
  std::string Message;
  std::string Written;                // the name the output got at the end; empty: none kept
  std::optional<TOutputCheck> Check;  // what the check of a finished output found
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
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TEvent> FEvents;
};

struct TJob {
  TFileRef File;
  std::optional<Clock::time_point> Began;  // the first event of its task
  TProgress Shown;                         // the last progress reported
};

// One of the --jobs places a file converts in: a component of its own that
// runs one task at a time. A slot takes the next file as soon as its last
// one has ended, so a long file never holds the short ones back.
struct TSlot {
  TConverterComponent* Component = nullptr;
  std::unique_ptr<TConverterComponent> Owned;  // every slot's but the first
  std::optional<TJob> Job;                     // the file converting here
  std::atomic<int> Turn{0};                    // counts the files given to the slot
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
        std::string output = PlainOutputName(file, settings.OutputFolder, profile.OutputExtension());
        std::error_code error;
        FExisting.push_back(std::filesystem::exists(output, error) ? std::move(output) : std::string());
      }
  }

  int Run(const std::atomic<int>& stopSignal) {
    const int count = static_cast<int>(FSettings.Files.size());
    if (FSettings.DryRun) {
      for (int i = 0; i < count; ++i) Prepare(FComponent, i);
      return FCounts.Failed > 0 ? kExitFailed : kExitDone;
    }
    FReport.Start({FSettings.Version, count, FSettings.ProfileName, FSettings.OutputFolder, FSettings.Jobs});
    FStopSignal = &stopSignal;
    if (std::string error; !OpenSlots(error)) {
      CloseSlots();
      for (int i = 0; i < count; ++i)
        Report({i, FSettings.Files[static_cast<size_t>(i)], {}, {}}, TResult::Fail, error);
      return Summarise(kExitBroken);
    }
    int next = 0;
    int running = 0;
    std::optional<Clock::time_point> stopAt;
    for (;;) {
      if (!stopAt && stopSignal != 0) {
        stopAt = Clock::now();
        if (running > 0) FReport.Note("Stopping every conversion; the outputs are being finalised ...");
        for (TSlot& slot : FSlots) slot.Component->StopAll();
      }
      for (TSlot& slot : FSlots)
        while (!slot.Job && !stopAt && next < count)
          if (Begin(slot, next++)) ++running;
      if (running == 0) break;
      for (TEvent& event : FQueue.Take(std::chrono::milliseconds(100)))
        if (Handle(event, stopAt)) --running;
      FReport.Tick();
    }
    CloseSlots();
    for (; next < count; ++next) {
      TFileRef file{next, FSettings.Files[static_cast<size_t>(next)], {}, {}};
      Report(file, TResult::Abort, "Stopped before it began");
    }
    if (stopAt) return Summarise(128 + stopSignal);
    return Summarise(FCounts.Failed > 0 ? kExitFailed : kExitDone);
  }

 private:
  // The final word on a file, counted for the summary.
  void Report(const TFileRef& file, TResult result, const std::string& message) {
    ++FCounts.Files;
    switch (result) {
      case TResult::Done: ++FCounts.Done; break;
      case TResult::Fail: ++FCounts.Failed; break;
      case TResult::Abort: ++FCounts.Stopped; break;
      case TResult::Skip: ++FCounts.Skipped; break;
    }
    FReport.Finished(file, result, message);
  }

  int Summarise(int status) {
    FCounts.ExitStatus = status;
    FReport.Summary(FCounts);
    return status;
  }

  // Always false: a file that fails has no task.
  bool Fail(const TFileRef& file, const std::string& message) {
    Report(file, TResult::Fail, message);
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
    std::optional<TJob> job = Prepare(*slot.Component, index);
    if (!job) return false;
    slot.Job = std::move(job);
    slot.Component->StartTasks(1);
    return true;
  }

  // The shared set-up of a file up to its start; a file that cannot be set
  // up is reported as failed at once. The job when a task was added as the
  // component's only task.
  std::optional<TJob> Prepare(TConverterComponent& component, int index) {
    TJob job;
    TFileRef& file = job.File;
    file.Index = index;
    file.Input = FSettings.Files[static_cast<size_t>(index)];
    if (!FExisting.empty() && !FExisting[static_cast<size_t>(index)].empty()) {
      file.Output = FExisting[static_cast<size_t>(index)];
      Report(file, TResult::Skip, "The output already exists");
      return std::nullopt;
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
    selections.DeviceProfile = FProfile.DeviceProfile();
    selections.Build = [this](TOutputOptions& options) { options = FProfile.BuildOutputOptions(); };
    selections.StopSignal = FStopSignal;
    const TTaskSetup setup = SetUpTask(component, file.Input, selections, FClaims, FSettings.DryRun);
    file.Output = setup.Output;
    switch (setup.Outcome) {
      case TTaskSetup::tsReady:
        for (const std::string& refused : setup.RefusedOptions) FReport.Warning(file, refused);
        return job;
      case TTaskSetup::tsPlanned:
        FReport.Plan(file, setup.Options, FSettings.CodecThreads, setup.NameTaken, DescribeTrackChoice(setup.Choice));
        return std::nullopt;
      case TTaskSetup::tsStopped: Report(file, TResult::Abort, "Stopped before it began"); return std::nullopt;
      default: Fail(file, setup.Error); return std::nullopt;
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
    component.OnLog = [this, index, &turn](int, TLogLevel level, const std::string& message) {
      TEvent event(TEvent::evLog, index, turn);
      event.Level = level;
      event.Message = message;
      FQueue.Push(std::move(event));
    };
    component.OnTerminate = [this, index, &turn, &component](int task, bool, bool failed, const std::string& message) {
      if (task < 0) return;  // the slot's all-done signal; its task has reported by then
      TEvent event(TEvent::evTerminate, index, turn);
      event.Failed = failed;
      event.Message = message;
      const auto& ended = component.EndedOutput();
      event.Written = ended.Written;
      if (ended.Check.Passed) event.Check = ended.Check;
      FQueue.Push(std::move(event));
    };
  }

  // True when the event ends its task.
  bool Handle(TEvent& event, std::optional<Clock::time_point> stopAt) {
    TSlot& slot = FSlots[static_cast<size_t>(event.Slot)];
    // What a slot's earlier file said after its end belongs to no file.
    TJob* job = slot.Job && event.Turn == slot.Turn ? &*slot.Job : nullptr;
    if (job && !job->Began) job->Began = event.When;
    switch (event.Kind) {
      case TEvent::evProgress:
        if (!job) return false;
        event.Progress.Elapsed = std::chrono::duration<double>(event.When - *job->Began).count();
        // The engine's own figures may step back (a stream that joins late
        // starts at its own time); what is shown never does.
        job->Shown = ForwardProgress(job->Shown, event.Progress);
        FReport.Progress(job->File, job->Shown);
        return false;
      case TEvent::evLog:
        if (event.Level > FSettings.LogLevel) return false;
        FReport.Log(job ? &job->File : nullptr, event.Level, event.Message);
        return false;
      case TEvent::evTerminate:
        if (!job) return false;
        Finish(*job, event, stopAt);
        slot.Job.reset();
        // The ended task is freed here, never inside its own event.
        slot.Component->ClearTaskList();
        return true;
    }
    return false;
  }

  void Finish(TJob& job, const TEvent& event, std::optional<Clock::time_point> stopAt) {
    if (event.Failed) {
      Fail(job.File, event.Message.empty() ? "The conversion failed" : event.Message);
      return;
    }
    // The name the output really got: a free -N one when a stopped output
    // met an existing file, none when nothing was written.
    job.File.Output = event.Written;
    // As in the window: after a stop, a task that ends has been aborted.
    if (stopAt && event.When >= *stopAt) {
      const std::string message = event.Written.empty() ? "Stopped before anything was written" : event.Message;
      Report(job.File, TResult::Abort, message);
      return;
    }
    job.File.Verified = event.Check;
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
};

}  // namespace

std::string PlainOutputName(const std::string& input, const std::string& folder, const std::string& ext) {
  const std::filesystem::path named =
      std::filesystem::path(JoinPath(folder, std::filesystem::path(input).filename().string()));
  const std::string base = std::filesystem::path(named).replace_extension().string();
  std::error_code error;
  if (std::filesystem::equivalent(input, base + ext, error)) return base + "-1" + ext;
  return base + ext;
}

int TaskCodecThreads(int requested, int jobs, int onlineProcessors) {
  if (requested > 0 || jobs <= 1) return requested;
  return std::max(1, onlineProcessors / jobs);
}

int ConvertFiles(TConverterComponent& component, const TProfileChoice& profile, const TBatchSettings& settings,
                 TReport& report, const std::atomic<int>& stopSignal) {
  TBatch batch(component, profile, settings, report);
  return batch.Run(stopSignal);
}
