// Converting the files of the command line through the conversion
// component, each exactly as the window's batch controller converts a row.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "BatchRules.h"
#include "ConverterComponent.h"
#include "Deinterlacing.h"
#include "ProfileChoice.h"
#include "RunReport.h"
#include "TrackChoice.h"
#include "TrimCrop.h"

// The exit statuses of the program; a stop by signal N exits with 128 + N.
constexpr int kExitDone = 0;    // every file done (or skipped)
constexpr int kExitFailed = 1;  // a file failed
constexpr int kExitUsage = 2;   // the command line was wrong
constexpr int kExitBroken = 3;  // the library set could not be loaded, or the environment is broken

struct TBatchSettings {
  std::vector<std::string> Files;
  std::string OutputFolder = ".";
  bool Overwrite = false;
  int32_t Volume = DefaultVolume;  // the engine volume of the chosen step
  bool LetterBox = false;
  std::string ExtraOptions;  // one NAME=VALUE per line
  TDeinterlaceChoice Deinterlace = dcAuto;
  bool KeepHdr = true;  // --hdr keep (the default) or tonemap
  int Jobs = 1;
  int CodecThreads = 0;          // the component's CodecThreads, see TaskCodecThreads
  bool Verify = true;            // each finished output is checked before it takes its name
  bool Strict = false;           // an output shorter than its input declares fails instead of a warning
  bool DryRun = false;           // report what would be converted, convert nothing
  TLogLevel LogLevel = llError;  // log lines above it are not reported
  // A file whose output is already there (under the name a first run gives
  // it) is skipped, not converted.
  bool SkipExisting = false;
  std::string Version;       // the program's, for the start of the report
  std::string ProfileName;   // the profile chosen, for the start of the report
  TTrackPreferences Tracks;  // --audio-lang, --audio-track, --subtitles, --subtitle-lang
  // Raised by SIGTSTP (Ctrl-Z): the conversions are held, the program stops
  // itself and carries on when it is continued (fg). May be null.
  std::atomic<int>* PauseSignal = nullptr;
  TTrimRequest Trim;         // --start, --end, --duration
  TCropRequest Crop;         // --crop
  int Quality = -1;          // --quality; -1: the profile's rate
  int64_t TargetBytes = -1;  // --target-size; -1: none
};

// The codec threads of each task: the count asked for, or with 0 (one per
// processor) and several jobs the processors shared out among the jobs, so
// that a batch does not run more threads than there are processors.
int TaskCodecThreads(int requested, int jobs, int onlineProcessors);

// Converts every file, Jobs at a time, and reports the run's start, each
// file and a summary; returns the exit status (kExitDone, kExitFailed,
// kExitBroken when a job's component cannot load the library set or a fault
// of the machine stopped the batch, 128 + the signal after a stop). A
// non-zero StopSignal (set by a signal handler) stops every task the way
// "Stop Convert" does: the outputs are finalised, and files not begun are
// left alone. A fault of the machine (no space, the output folder gone or
// not writable, the library set broken) fails its file and begins no other;
// files already running end by themselves. Partial files a killed run left
// in the output folder are removed first.
int ConvertFiles(TConverterComponent& component, const TProfileChoice& profile, const TBatchSettings& settings,
                 TReport& report, const std::atomic<int>& stopSignal);
