// What the engines of a process share: the loaded library set, the codec
// lock, the library log level and the log owner of a thread. Callers get it
// with engine/FFmpeg.h.
#pragma once

#include <string>

#include "Mutex.h"

class TCustomFFmpeg;

// The helpers only the engine's units use are in internal/EngineHelpers.h.

// The message for a failed open, with the file name.
std::string OpenErrorText(const std::string& fileName, int code);

// Loads the library set (the folder, when given, is searched first).
bool LoadFFmpegLibraries(const std::string& folder, bool versioned);
void UnloadFFmpegLibraries();
std::string LastLoadError();
bool LibrariesLoaded();

// Held during every codec probe, open and close of every engine.
TMutex& CodecLock();

// The engine whose job the calling thread works for (null: none), so that a
// library line logged on it can be given to that job. An engine's own
// threads take it for their whole run; a caller doing a job's work on its
// own thread (opening its input) sets it for that while.
const TCustomFFmpeg* LogOwnerOfThread();
class TLogOwnerScope {
 public:
  explicit TLogOwnerScope(const TCustomFFmpeg* owner);
  ~TLogOwnerScope();
  TLogOwnerScope(const TLogOwnerScope&) = delete;
  TLogOwnerScope& operator=(const TLogOwnerScope&) = delete;

 private:
  const TCustomFFmpeg* FSaved;
};

// The engine's verbosity scale (-1 quiet, 0 errors, 1 information, 2 debug,
// 3 everything) against the libraries' log levels.
int AvLogLevelFromVerbosity(int verbosity);
int VerbosityFromAvLogLevel(int avLevel);
// The current library log level on the verbosity scale (process-wide).
int CurrentLibraryLogLevel();
void SetCurrentLibraryLogLevel(int verbosity);
