// Converting the files of the command line through the conversion
// component, each exactly as the window's batch controller converts a row.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ConverterComponent.h"
#include "Deinterlacing.h"
#include "ProfileChoice.h"
#include "Report.h"

struct TBatchSettings {
  std::vector<std::string> Files;
  std::string OutputFolder = ".";
  bool Overwrite = false;
  int32_t Volume = 255;  // the engine volume of the chosen step
  bool LetterBox = false;
  std::string ExtraOptions;  // one NAME=VALUE per line
  TDeinterlaceChoice Deinterlace = dcAuto;
  int Jobs = 1;
  int CodecThreads = 0;  // the component's CodecThreads, see TaskCodecThreads
  bool Verify = true;  // each finished output is checked before it takes its name
  bool DryRun = false;  // report what would be converted, convert nothing
  TLogLevel LogLevel = llError;  // log lines above it are not reported
};

// The codec threads of each task: the count asked for, or with 0 (one per
// processor) and several jobs the processors shared out among the jobs, so
// that a batch does not run more threads than there are processors.
int TaskCodecThreads(int requested, int jobs, int onlineProcessors);

// Converts every file, Jobs at a time, and reports each; returns the exit
// status (0 all done, 1 any failed, 128 + the signal after a stop). A
// non-zero StopSignal (set by a signal handler) stops every task the way
// "Stop Convert" does: the outputs are finalised, and files not begun are
// left alone.
int ConvertFiles(TConverterComponent& component, const TProfileChoice& profile, const TBatchSettings& settings,
                 TReport& report, const std::atomic<int>& stopSignal);
