// Routing of the libraries' log lines to the conversion components.
//
// The libraries log through one process-wide callback, in fragments, from
// any thread. The router keeps the unfinished line of every thread, and
// hands each finished line to the component of the job the logging thread
// works for (LogOwnerOfThread, else the task running on that thread), or,
// when it is no job's, to every live component as a line of no task.
//
// Lock order: the registry lock is taken before any component's own lock,
// never after it.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Mutex.h"

class TCustomConverterComponent;

// The id the router and the task list use for the calling thread (never 0).
uint32_t CurrentThreadId();

// One thread's unfinished line.
struct TLogItem {
  uint32_t ThreadId = 0;  // 0: the head item is free
  std::string PendingText;
  std::unique_ptr<TLogItem> Next;
};

class TLogList {
 public:
  TLogList() = default;
  TLogList(const TLogList&) = delete;
  TLogList& operator=(const TLogList&) = delete;
  ~TLogList();

  // The item of that thread, made when the thread has none.
  TLogItem& ItemFor(uint32_t threadId);
  // Forgets every pending text; the head stays, the chained items go.
  void Clear();

 private:
  TLogItem FHead;
};

// The registry of live components and the per-thread pending texts, both
// guarded by RegistryLock(). Re-entrant, so that a log handler that makes
// the libraries log again does not hang its own thread.
TRecursiveMutex& RegistryLock();
TLogList& LogList() REQUIRES(RegistryLock());
void RegisterComponent(TCustomConverterComponent* component);
void UnregisterComponent(TCustomConverterComponent* component);
// The live components, in the order they were created (under RegistryLock).
const std::vector<TCustomConverterComponent*>& RegisteredComponents() REQUIRES(RegistryLock());
// Asks for the pending texts to be forgotten. The list is cleared under the
// registry lock before the next library line is assembled; asking takes no
// lock, so a component may ask while it holds its own lock.
void ClearLogList();

// While one lives, the library lines of the calling thread count as debug
// lines: the output check's own reading meets seek points in mid-frame
// ("Header missing") and searches that say nothing about the file.
class TQuietLibraryLines {
 public:
  TQuietLibraryLines();
  ~TQuietLibraryLines();
  TQuietLibraryLines(const TQuietLibraryLines&) = delete;
  TQuietLibraryLines& operator=(const TQuietLibraryLines&) = delete;
};

// The callback given to av_log_set_callback.
void LibraryLogRouter(void* object, int level, const char* format, va_list arguments);

// Size of the buffer a library line is assembled in; longer lines are cut.
constexpr size_t kLogLineBufferSize = 2048;
