// Turning a file and the current selections into a ready task: the one way
// both the window and the command line do it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BatchRules.h"
#include "ConverterComponent.h"
#include "Deinterlacing.h"
#include "TaskOptions.h"
#include "SoundKept.h"
#include "TargetSize.h"
#include "TrackChoice.h"
#include "TrimCrop.h"

// The selections a file is set up with.
struct TTaskSelections {
  std::string OutputFolder;
  std::string Extension;  // the output type's, with its dot
  bool Overwrite = false;
  int32_t Volume = DefaultVolume;  // the engine volume of the chosen step
  int AspectChoice = -1;           // the aspect-ratio entry; -1: none
  bool LetterBox = false;
  TDeinterlaceChoice Deinterlace = dcAuto;
  // HDR inputs stay HDR where the output can keep them; false: made SDR.
  bool KeepHdr = true;
  std::string ExtraOptions;    // one NAME=VALUE per line, after the profile's own
  TTrackPreferences Tracks;    // which audio and subtitle tracks are taken
  bool DeviceProfile = false;  // a fixed-size player's or a phone's profile
  bool DiscProfile = false;    // Video CD, Super Video CD or DVD
  std::string AudioChannels;   // the channel box's text ("Stereo", "Mono")
  // The part of the file kept, and how the picture's bits are spent: a
  // constant quality (the encoder's own number, -1: the profile's rate) or
  // a whole file of TargetBytes (-1: none), in two passes.
  TTrimRequest Trim;
  TCropRequest Crop;
  int Quality = -1;
  int64_t TargetBytes = -1;
  // The profile's builder on a reset record; may throw ConvertException.
  std::function<void(TOutputOptions&)> Build;
  // A non-zero value ends an input open in progress (may be null).
  const std::atomic<int>* StopSignal = nullptr;
};

struct TTaskSetup {
  enum TOutcome {
    tsReady,      // the task is the component's, with its output set
    tsPlanned,    // dry run: everything decided, the task removed again
    tsStopped,    // the stop signal ended the input's open: not begun
    tsNotOpened,  // the input cannot be read
    tsNotBuilt,   // the profile's builder refused the selections
    tsNoTrack,    // the audio track asked for by its number is not in the file
    tsNoOutput,   // the output could not be set
  };
  TOutcome Outcome = tsNotOpened;
  int Task = -1;           // the task's index when ready
  std::string Output;      // the output name chosen
  bool NameTaken = false;  // dry run: an earlier file of the batch has that name
  // Dry run: the encoders the record's codec names come to (a stand-in
  // where this library build lacks the one named); empty where it names none.
  std::string VideoEncoder, AudioEncoder;
  TOutputOptions Options;  // the record the task gets
  std::string Error;       // why it failed, in the system's words
  // The failure is the machine's (the library set gone, the output folder
  // gone, full or not writable): the files after it would fail the same way.
  bool EnvironmentFault = false;
  // Why each line of the selections' ExtraOptions the engine could not use
  // was left out (an unknown name, a value its option cannot take, an
  // option it never takes), one sentence each; the task is ready without
  // them, and has them as warnings (see TEndedOutput::Warnings).
  std::vector<std::string> RefusedOptions;
  // Every track of the input and of the subtitle files beside it, and the
  // ones taken (also in the record's track fields).
  std::vector<TTrackInfo> Tracks;
  TTrackChoice Choice;
  // What was worked out for the file: the part kept (milliseconds), the
  // picture cut off each side, and the picture's rate for a target size
  // (-1: none) with the length it was worked out over (seconds).
  TTrim Trim;
  TCropRect Crop;
  int32_t TargetVideoBitrate = -1;
  double TargetSeconds = 0;
  // Why sound asked to be passed through is encoded (empty: it is not);
  // also one of the task's warnings.
  std::string SoundWarning;
};

// The times, the rectangle and the rate of a set-up in words, for a dry
// run; empty when the file is converted whole, uncropped, at the
// profile's rate.
std::string DescribeResult(const TTaskSetup& setup);

// Where a two-pass output's statistics are kept while it is made: beside
// it, hidden.
std::string PassLogPrefix(const std::string& output);

// Opens Input as a task of Component, builds its record, completes volume,
// aspect and letterbox from the opened input's picture (the engine's view,
// which knows the container's sample aspect), decides deinterlacing,
// chooses and claims the output name and sets the output. With PlanOnly the
// task is removed again once everything is decided and nothing is created.
// Only a ready task stays on the component. An option line of the profile's
// own that the engine refuses with an error fails the file, naming the line.
TTaskSetup SetUpTask(TConverterComponent& component, const std::string& input, const TTaskSelections& selections,
                     TOutputClaims& claims, bool planOnly = false);
