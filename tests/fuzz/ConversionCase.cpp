// One damaged input through the probe and a whole conversion, with its promises checked.
#include "ConversionCase.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "Fixtures.h"

namespace fuzzing {

namespace {

struct TTermination {
  // One OnTerminate call for one task: its index, whether it finished or failed, and its message.
  int Index;
  bool Finished, Failed;
  std::string Message;
};

// The terminations of one batch; shared with the handler, which may still
// run while the caller gives up waiting.
struct TTerminations {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<TTermination> List;
  // Set when the handler is called with a negative index, which marks the end of the batch.
  bool AllDone = false;
};

bool Exists(const std::string& path) {
  // The error_code overload turns an unreadable path into false instead of an exception.
  std::error_code error;
  return std::filesystem::exists(path, error);
}

std::string SizeText(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // Gives "size unknown" when the size cannot be read.
  return error ? std::string("size unknown") : std::to_string(size) + " bytes";
}

// Loads the input in the probe and reads everything it offers. A failure must carry a message.
// ProbedPictures becomes true if any video track is not cover art, and CheckFinishedOutput relies
// on that flag.
void Probe(TConverterComponent& component, const std::string& input, TCaseOutcome& outcome) {
  TAVProbe& probe = component.Probe();
  outcome.ProbeOpened = probe.LoadFile(input);
  if (!outcome.ProbeOpened) {
    outcome.ProbeError = probe.LastError();
    if (outcome.ProbeError.empty()) outcome.Faults.push_back("the probe failed without a message");
    return;
  }
  // Everything the window shows of a file.
  TFileInfo file;
  probe.GetFileInfo(file);
  TVideoStreamInfo video;
  probe.GetFirstVideoStreamInfo(video);
  // Each call overwrites video, which is not read afterwards; only the calls on each stream index
  // are exercised.
  for (int i = 0; i < probe.VideoStreamCount(); ++i) probe.GetVideoStreamInfo(i, video);
  for (const TTrackInfo& track : DescribeTracks(probe.FormatContext()))
    outcome.ProbedPictures = outcome.ProbedPictures || (track.Kind == TTrackInfo::tkVideo && !track.CoverArt);
  probe.Close();
}

// Sets the task up; false with the reason in the outcome.
bool SetUpTask(TConverterComponent& component, const std::string& input, const std::string& output,
               TCaseOutcome& outcome) {
  TInputOptions in;
  // A negative index means the input was not added, and LastError must say why.
  const int index = component.AddTask(input, &in);
  if (index < 0) {
    outcome.SetUpError = component.LastError();
    if (outcome.SetUpError.empty()) outcome.Faults.push_back("the input could not be added, without a message");
    return false;
  }
  // Fixed small output settings give every case the same conversion target.
  TOutputOptions out;
  out.VideoCodec = "mpeg4";
  out.AudioCodec = "aac";
  out.FrameSize = "64x48";
  out.SampleRate = 22050;
  out.AudioChannels = 1;
  out.VideoBitrate = 100000;
  out.AudioBitrate = 32000;
  out.Duration = 1000;
  if (!component.SetTaskOutput(index, output, &out)) {
    outcome.SetUpError = component.LastError();
    if (outcome.SetUpError.empty()) outcome.Faults.push_back("the output could not be set, without a message");
    return false;
  }
  return true;
}

void CheckFinishedOutput(const std::string& output, bool checkOutput, TCaseOutcome& outcome) {
  if (!Exists(output)) {
    outcome.Faults.push_back("done, but there is no output file");
    return;
  }
  if (!checkOutput) return;
  // The output must open, hold at least one packet and, when the input had pictures, hold video
  // packets.
  const fixtures::TMediaReport report = fixtures::InspectMedia(output, false);
  if (!report.Opened) {
    outcome.Faults.push_back("done, but the output does not open: " + report.Error);
    return;
  }
  int64_t packets = 0;
  // Packets are summed over all streams, so any stream with packets keeps the file from being
  // counted as empty.
  for (const fixtures::TStreamReport& stream : report.Streams) packets += stream.Packets;
  if (packets == 0) outcome.Faults.push_back("done, but the output holds no packets (" + SizeText(output) + ")");
  // The conversion is to a film: pictures that gave nothing fail it.
  if (outcome.ProbedPictures && packets > 0 && (!report.Video() || report.Video()->Packets == 0))
    outcome.Faults.push_back("done, but the output has no pictures although the input has");
}

}  // namespace

std::string TCaseOutcome::Summary() const {
  // Probe result first, then the set-up error if set-up failed, otherwise done or the failure
  // message.
  std::string text = ProbeOpened ? "probe ok" : "probe: " + ProbeError;
  if (!SetUp) return text + "; set-up: " + SetUpError;
  return text + (Done ? "; done" : "; failed: " + FailureMessage);
}

TCaseOutcome ProbeOnly(TConverterComponent& component, const std::string& input) {
  TCaseOutcome outcome;
  Probe(component, input, outcome);
  return outcome;
}

// Probes, installs the handler, sets up one task, starts it and waits up to the given time for the
// end of the batch. It then clears the task list and judges the single termination.
TCaseOutcome ProbeAndConvert(TConverterComponent& component, const std::string& input, const std::string& output,
                             bool checkOutput, std::chrono::milliseconds wait) {
  TCaseOutcome outcome;
  Probe(component, input, outcome);

  // The handler holds the shared state, so a call that comes after this function returns on a
  // timeout still writes to live memory.
  auto ends = std::make_shared<TTerminations>();
  component.OnTerminate = [ends](int index, bool finished, bool failed, const std::string& message) {
    std::lock_guard lock(ends->Lock);
    if (index < 0)
      ends->AllDone = true;
    else
      ends->List.push_back({index, finished, failed, message});
    // Notified under the lock, so the waiter cannot miss the change between testing AllDone and
    // going to sleep.
    ends->Changed.notify_all();
  };
  outcome.SetUp = SetUpTask(component, input, output, outcome);
  if (!outcome.SetUp) {
    component.ClearTaskList();
    // A set-up that failed must leave no output file behind.
    if (Exists(output)) outcome.Faults.push_back("a failed set-up left " + output + " (" + SizeText(output) + ")");
    return outcome;
  }

  component.StartTasks(1);
  std::vector<TTermination> ended;
  {
    std::unique_lock lock(ends->Lock);
    // The predicate covers spurious wakeups. The wait returns false only when the time ran out
    // with AllDone still unset.
    if (!ends->Changed.wait_for(lock, wait, [&] { return ends->AllDone; })) {
      outcome.Faults.push_back("no end after " + std::to_string(wait.count()) + " ms");
      // The lock is released first, so a handler call arriving during StopAll is not held on this
      // lock.
      lock.unlock();
      // Stops the task and waits for it: the run ends here either way.
      component.StopAll();
      component.ClearTaskList();
      return outcome;
    }
    // The list is copied while the lock is held, and the handler no longer touches this copy.
    ended = ends->List;
  }
  component.ClearTaskList();

  // Exactly one termination, for task 0, is expected from a batch of one task.
  if (ended.size() != 1 || ended[0].Index != 0) {
    outcome.Faults.push_back(std::to_string(ended.size()) + " terminations for one task");
    return outcome;
  }
  const TTermination& end = ended[0];
  // Done needs finished without failed; a failed run also keeps its message.
  outcome.Done = end.Finished && !end.Failed;
  outcome.FailureMessage = end.Message;
  // A failure must carry a message and must not leave an output file behind.
  if (end.Failed) {
    if (end.Message.empty()) outcome.Faults.push_back("failed without a message");
    if (Exists(output))
      outcome.Faults.push_back("failed (" + end.Message + "), but left " + output + " (" + SizeText(output) + ")");
  } else if (!end.Finished) {
    outcome.Faults.push_back("ended neither done nor failed, with no stop asked");
  } else {
    CheckFinishedOutput(output, checkOutput, outcome);
  }
  return outcome;
}

}  // namespace fuzzing
