#include "Batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

#include "BatchRules.h"
#include "MediaRow.h"
#include "OptionBuilders.h"

namespace {

using Clock = std::chrono::steady_clock;

// A component event, carried from the worker that raised it to the main
// thread, which does all the printing.
struct TEvent {
  enum TKind { evProgress, evLog, evTerminate };
  TEvent(TKind kind, int task, int wave) : Kind(kind), Task(task), Wave(wave) {}
  TKind Kind;
  int Task;
  int Wave;  // task indexes count again in every wave
  Clock::time_point When = Clock::now();
  TProgress Progress;
  TLogLevel Level = llInfo;
  bool Failed = false;
  std::string Message;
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
  bool Ended = false;
};

std::string Canonical(const std::string& path) {
  std::error_code error;
  const auto canonical = std::filesystem::weakly_canonical(path, error);
  return error ? path : canonical.string();
}

bool FileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// The files go to the component in waves of Jobs: each wave is prepared
// (named, opened) just before it starts and cleared when its last task has
// ended. As in the window, no file is named or opened long before it is
// converted, so a stop leaves the files not begun untouched (an output
// opened for --overwrite is truncated at once), and a long batch does not
// hold every input and output open at the same time.
class TBatch {
 public:
  TBatch(TConverterComponent& component, const TProfileChoice& profile, const TBatchSettings& settings,
         TReport& report)
      : FComponent(component), FProfile(profile), FSettings(settings), FReport(report) {
    // No output may replace a file this run still has to read.
    for (const auto& file : settings.Files) FClaimed.insert(Canonical(file));
  }

  int Run(const std::atomic<int>& stopSignal) {
    const size_t count = FSettings.Files.size();
    if (FSettings.DryRun) {
      for (size_t i = 0; i < count; ++i) Prepare(static_cast<int>(i));
      return FFailed ? 1 : 0;
    }
    FComponent.SetCodecThreads(FSettings.CodecThreads);
    Connect();
    size_t next = 0;
    while (next < count && stopSignal == 0) {
      FTaskJobs.clear();
      size_t prepared = 0;
      while (next < count && prepared < static_cast<size_t>(FSettings.Jobs) && stopSignal == 0)
        if (Prepare(static_cast<int>(next++))) ++prepared;
      if (prepared > 0) RunWave(prepared, stopSignal);
    }
    Disconnect();
    for (; next < count; ++next) {
      TFileRef file{static_cast<int>(next), FSettings.Files[next], {}};
      FReport.Finished(file, TResult::Abort, "Stopped before it began");
    }
    if (stopSignal != 0) return 128 + stopSignal;
    return FFailed ? 1 : 0;
  }

 private:
  // Always false: a file that fails has no task.
  bool Fail(TFileRef& file, const std::string& message) {
    FFailed = true;
    FReport.Finished(file, TResult::Fail, message);
    return false;
  }

  // Everything the controller does for a row up to its start; a row that
  // cannot be set up is reported as failed at once. True when a task was
  // added.
  bool Prepare(int index) {
    TJob job;
    TFileRef& file = job.File;
    file.Index = index;
    file.Input = FSettings.Files[index];
    if (const std::string problem = InputFileProblem(file.Input); !problem.empty())
      return Fail(file, problem);
    const TMediaRow row = ProbeMediaRow(FComponent.Probe(), file.Input);
    // The task would fail to open it the same way.
    if (!row.Probed) return Fail(file, NotMediaMessage(row));

    const std::string ext = FProfile.OutputExtension();
    file.Output = OutputFileName(file.Input, FSettings.OutputFolder, ext, FSettings.Overwrite);
    // Two files of one run never get one output.
    if (FSettings.Overwrite && FClaimed.count(Canonical(file.Output)))
      file.Output = OutputFileName(file.Input, FSettings.OutputFolder, ext, false);

    TOutputOptions options;
    try {
      options = FProfile.BuildOutputOptions();
    } catch (const ConvertException& error) {
      return Fail(file, error.what());
    }
    options.ExtraOptions = FSettings.ExtraOptions;
    CompleteOutputOptions(options, FSettings.Volume, FProfile.AspectChoice(), FSettings.LetterBox,
                          TRowPicture{row.VideoSize, row.DisplayAspect});
    if (FSettings.DryRun) {
      // Nothing is written, so an earlier file of the run does not hold
      // its name on the disk yet.
      const bool taken = !FClaimed.insert(Canonical(file.Output)).second;
      FReport.Plan(file, options, FSettings.CodecThreads, taken);
      return false;
    }

    TInputOptions input;
    InitInputOptions(input);
    input.FileName = file.Input;
    input.StartPosition = 0;
    const int task = FComponent.AddTask(file.Input, &input);
    if (task < 0) return Fail(file, FComponent.LastError());
    // The output is created here: the next file's name sees it.
    if (!FComponent.SetTaskOutput(task, file.Output, &options)) {
      const std::string message = FComponent.LastError();
      FComponent.RemoveTask(task);
      return Fail(file, message);
    }
    FClaimed.insert(Canonical(file.Output));
    FTaskJobs.resize(static_cast<size_t>(task) + 1, -1);
    FTaskJobs[static_cast<size_t>(task)] = static_cast<int>(FJobs.size());
    FJobs.push_back(std::move(job));
    return true;
  }

  void RunWave(size_t tasks, const std::atomic<int>& stopSignal) {
    FComponent.StartTasks(FSettings.Jobs);
    std::optional<Clock::time_point> stopAt;
    while (tasks > 0) {
      if (!stopAt && stopSignal != 0) {
        stopAt = Clock::now();
        FReport.Note("Stopping every conversion; the outputs are being finalised ...");
        FComponent.StopAll();
      }
      for (TEvent& event : FQueue.Take(std::chrono::milliseconds(100)))
        if (event.Wave == FWave && Handle(event, stopAt)) --tasks;
      FReport.Tick();
    }
    // Once the tasks are gone no worker raises an event any more; whatever
    // their clean-up said belongs to no file of the next wave.
    FComponent.ClearTaskList();
    ++FWave;
  }

  void Connect() {
    FComponent.OnProgress = [this](int task, int32_t frame, int32_t fps, int32_t current, float, float,
                                   int64_t size, int32_t total) {
      TEvent event(TEvent::evProgress, task, FWave);
      event.Progress = TProgress{frame, fps, current, total, size, 0};
      FQueue.Push(std::move(event));
    };
    FComponent.OnLog = [this](int task, TLogLevel level, const std::string& message) {
      TEvent event(TEvent::evLog, task, FWave);
      event.Level = level;
      event.Message = message;
      FQueue.Push(std::move(event));
    };
    FComponent.OnTerminate = [this](int task, bool, bool failed, const std::string& message) {
      if (task < 0) return;  // the batch's all-done signal; every task has reported by then
      TEvent event(TEvent::evTerminate, task, FWave);
      event.Failed = failed;
      event.Message = message;
      FQueue.Push(std::move(event));
    };
  }

  void Disconnect() {
    FComponent.OnProgress = nullptr;
    FComponent.OnLog = nullptr;
    FComponent.OnTerminate = nullptr;
  }

  TJob* JobOfTask(int task) {
    if (task < 0 || static_cast<size_t>(task) >= FTaskJobs.size() || FTaskJobs[task] < 0) return nullptr;
    return &FJobs[static_cast<size_t>(FTaskJobs[task])];
  }

  // True when the event ends its task.
  bool Handle(TEvent& event, std::optional<Clock::time_point> stopAt) {
    TJob* job = JobOfTask(event.Task);
    if (job && !job->Began) job->Began = event.When;
    switch (event.Kind) {
      case TEvent::evProgress:
        if (!job || job->Ended) return false;
        event.Progress.Elapsed = std::chrono::duration<double>(event.When - *job->Began).count();
        FReport.Progress(job->File, event.Progress);
        return false;
      case TEvent::evLog:
        if (event.Level > FSettings.LogLevel) return false;
        FReport.Log(job ? &job->File : nullptr, event.Level, event.Message);
        return false;
      case TEvent::evTerminate:
        if (!job || job->Ended) return false;
        job->Ended = true;
        if (event.Failed) {
          Fail(job->File, event.Message.empty() ? "The conversion failed" : event.Message);
          return true;
        }
        // As in the window: after a stop, a task that ends has been aborted.
        if (stopAt && event.When >= *stopAt) {
          std::string message = event.Message;
          // The engine removes an output that never received a byte.
          if (!FileExists(job->File.Output)) {
            job->File.Output.clear();
            message = "Stopped before anything was written";
          }
          FReport.Finished(job->File, TResult::Abort, message);
        } else {
          FReport.Finished(job->File, TResult::Done, event.Message);
        }
        return true;
    }
    return false;
  }

  TConverterComponent& FComponent;
  const TProfileChoice& FProfile;
  const TBatchSettings& FSettings;
  TReport& FReport;
  TEventQueue FQueue;
  std::atomic<int> FWave{0};
  std::vector<TJob> FJobs;
  std::vector<int> FTaskJobs;  // the job of each task index of the running wave
  std::set<std::string> FClaimed;
  bool FFailed = false;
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
