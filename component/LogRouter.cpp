// The libraries' log lines, gathered per thread and routed to the task that logged them.
#include "LogRouter.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string_view>

#include "ConverterComponent.h"

uint32_t CurrentThreadId() { return static_cast<uint32_t>(gettid()); }

// ---- TLogList ---------------------------------------------------------------

TLogList::~TLogList() { Clear(); }

TLogItem& TLogList::ItemFor(uint32_t threadId) {
  if (FHead.ThreadId == 0 || FHead.ThreadId == threadId) {
    FHead.ThreadId = threadId;
    return FHead;
  }
  for (TLogItem* item = FHead.Next.get(); item; item = item->Next.get())
    if (item->ThreadId == threadId) return *item;
  auto item = std::make_unique<TLogItem>();
  item->ThreadId = threadId;
  item->Next = std::move(FHead.Next);
  FHead.Next = std::move(item);
  return *FHead.Next;
}

void TLogList::Clear() {
  FHead.ThreadId = 0;
  FHead.PendingText.clear();
  // Unchain one by one: a long chain must not free itself recursively.
  std::unique_ptr<TLogItem> item = std::move(FHead.Next);
  while (item) item = std::move(item->Next);
}

// ---- Registry -----------------------------------------------------------------

namespace {

struct TRegistry {
  // Guards Components, Items and every component's task list. Taken by any
  // thread the libraries log on (the router), by a component's own thread as
  // it registers, unregisters or changes its task list (recursive, so that
  // a thread holding it may take it again).
  TRecursiveMutex Lock;
  // Set by ClearLogList on any thread without the lock; the router clears
  // Items the next time it holds the lock.
  std::atomic<bool> ClearRequested{false};
  std::vector<TCustomConverterComponent*> Components GUARDED_BY(RegistryLock());
  TLogList Items GUARDED_BY(RegistryLock());
};

TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

}  // namespace

TRecursiveMutex& RegistryLock() { return Registry().Lock; }
TLogList& LogList() { return Registry().Items; }

void RegisterComponent(TCustomConverterComponent* component) {
  TRecursiveLock lock(RegistryLock());
  Registry().Components.push_back(component);
}

void UnregisterComponent(TCustomConverterComponent* component) {
  TRecursiveLock lock(RegistryLock());
  auto& components = Registry().Components;
  components.erase(std::remove(components.begin(), components.end(), component), components.end());
}

const std::vector<TCustomConverterComponent*>& RegisteredComponents() { return Registry().Components; }

void ClearLogList() { Registry().ClearRequested = true; }

// ---- The router -------------------------------------------------------------

namespace {
thread_local int tQuietDepth = 0;
}  // namespace

TQuietLibraryLines::TQuietLibraryLines() { ++tQuietDepth; }
TQuietLibraryLines::~TQuietLibraryLines() { --tQuietDepth; }

void LibraryLogRouter(void* object, int level, const char* format, va_list arguments) {
  // The upper byte of a non-negative level is a colour hint, not detail.
  if (level >= 0) level &= 0xff;
  constexpr int kDebug = 2;
  const int verbosity =
      tQuietDepth > 0 ? std::max(VerbosityFromAvLogLevel(level), kDebug) : VerbosityFromAvLogLevel(level);
  if (verbosity > CurrentLibraryLogLevel()) return;

  TRecursiveLock lock(RegistryLock());
  if (Registry().ClearRequested.exchange(false)) LogList().Clear();
  const uint32_t threadId = CurrentThreadId();
  TLogItem& item = LogList().ItemFor(threadId);

  char buffer[kLogLineBufferSize] = {};
  size_t length = 0;
  const AVClass* objectClass = object ? *static_cast<const AVClass* const*>(object) : nullptr;
  if (objectClass && item.PendingText.empty()) {
    const char* name = objectClass->item_name ? objectClass->item_name(object) : objectClass->class_name;
    // The low half of the class address serves as the class's stable tag.
    const int written = std::snprintf(buffer, sizeof buffer, "[%s @ %08X]", name ? name : "",
                                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(objectClass)));
    length = written > 0 ? static_cast<size_t>(written) : 0;
  } else {
    length = item.PendingText.copy(buffer, sizeof buffer - 1);
  }
  length = std::min(length, sizeof buffer - 1);
  // vsnprintf never writes past the buffer: a longer line is cut. The cut
  // text counts as finished; kept pending, it would fill the buffer and
  // swallow every later line of this thread.
  const int needed = std::vsnprintf(buffer + length, sizeof buffer - length, format, arguments);
  const bool cut = needed < 0 || length + static_cast<size_t>(needed) >= sizeof buffer;

  std::string_view text(buffer);
  const TCustomFFmpeg* const owner = LogOwnerOfThread();
  auto deliver = [&](std::string_view part) REQUIRES(RegistryLock()) {
    const std::string line(part);
    // By position: a handler may create a component and so grow the registry.
    const auto& components = RegisteredComponents();
    // A line of a job goes to that job's component only, once: the job the
    // thread works for (its own threads, and the caller's while it opens
    // the job's input), else the task running on the thread.
    for (size_t i = 0; i < components.size(); ++i)
      if (TConverterTask* task = components[i]->TaskOf(owner)) return components[i]->HandleLog(task, verbosity, line);
    for (size_t i = 0; i < components.size(); ++i)
      if (TConverterTask* task = components[i]->Tasks().FindByThread(threadId))
        return components[i]->HandleLog(task, verbosity, line);
    // No job's: every component hears it, as a line of no task.
    for (size_t i = 0; i < components.size(); ++i) components[i]->HandleLog(nullptr, verbosity, line);
  };
  for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
    deliver(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (cut && !text.empty()) {
    deliver(text);
    text = std::string_view();
  }
  // Looked up again: a handler that logged in turn may have cleared the list.
  LogList().ItemFor(threadId).PendingText.assign(text);
}
