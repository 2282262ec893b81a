// The reading of added files' details on a thread of its own.
#include "FileProber.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>

#include "AVProbe.h"
#include "FailureReasons.h"
#include "Mutex.h"

namespace {

// How long the destructor waits for a read in progress to stop.
constexpr std::chrono::seconds kStopWait{2};

// On a prober's thread while it reads a file: where that file's lines go.
thread_local std::vector<std::string>* tReadingLog = nullptr;
thread_local bool tProberThread = false;

}  // namespace

// Shared with the thread, so that a thread left behind never meets freed state.
struct TFileProber::TState {
  TMutex Lock;
  std::condition_variable Changed;
  std::deque<std::pair<uint64_t, std::string>> Waiting GUARDED_BY(Lock);
  uint64_t Current GUARDED_BY(Lock) = 0;  // the file being read; 0: none
  bool CurrentWanted GUARDED_BY(Lock) = false;
  bool Quit GUARDED_BY(Lock) = false;
  bool Ended GUARDED_BY(Lock) = false;  // the thread has ended
  std::function<void(TResult)> Done GUARDED_BY(Lock);  // called under Lock
  TAVProbe Probe;                                        // the thread's own; other threads only call Stop
};

TFileProber::TFileProber(std::function<void(TResult)> done) : FState(std::make_shared<TState>()) {
  FState->Done = std::move(done);
  FThread = std::thread([state = FState] { Run(state); });
}

TFileProber::~TFileProber() {
  TLock lock(FState->Lock);
  FState->Quit = true;
  FState->Waiting.clear();
  FState->CurrentWanted = false;
  FState->Done = nullptr;
  FState->Probe.Stop();
  FState->Changed.notify_all();
  const auto due = std::chrono::steady_clock::now() + kStopWait;
  while (!FState->Ended && std::chrono::steady_clock::now() < due) lock.WaitUntil(FState->Changed, due);
  if (FState->Ended) {
    lock.Unlock();
    FThread.join();
  } else {
    // An open the system does not return from (a share that went away):
    // the window must still close. The thread holds its own state.
    lock.Unlock();
    FThread.detach();
  }
}

bool TFileProber::NoteLogLine(const std::string& line) {
  if (!tProberThread) return false;
  if (tReadingLog) {
    if (tReadingLog->size() == RecentLogLines) tReadingLog->erase(tReadingLog->begin());
    tReadingLog->push_back(line);
  }
  return true;
}

void TFileProber::Add(uint64_t id, std::string path) {
  TLock lock(FState->Lock);
  FState->Waiting.emplace_back(id, std::move(path));
  FState->Changed.notify_all();
}

void TFileProber::Forget(uint64_t id) {
  TLock lock(FState->Lock);
  std::erase_if(FState->Waiting, [id](const auto& file) { return file.first == id; });
  if (FState->Current == id && FState->CurrentWanted) {
    FState->CurrentWanted = false;
    FState->Probe.Stop();
  }
}

void TFileProber::ForgetAll() {
  TLock lock(FState->Lock);
  FState->Waiting.clear();
  if (FState->Current != 0 && FState->CurrentWanted) {
    FState->CurrentWanted = false;
    FState->Probe.Stop();
  }
}

void TFileProber::Run(const std::shared_ptr<TState>& state) {
  tProberThread = true;
  TLock lock(state->Lock);
  for (;;) {
    while (!state->Quit && state->Waiting.empty()) lock.Wait(state->Changed);
    if (state->Quit) break;
    auto [id, path] = std::move(state->Waiting.front());
    state->Waiting.pop_front();
    state->Current = id;
    state->CurrentWanted = true;
    lock.Unlock();
    TResult result;
    result.Id = id;
    try {
      result.Problem = InputFileProblem(path);
      bool wanted = true;
      {
        TLock check(state->Lock);
        wanted = state->CurrentWanted;
      }
      if (result.Problem.empty() && wanted) {
        tReadingLog = &result.LogLines;
        result.Media = ProbeMediaRow(state->Probe, path);
        tReadingLog = nullptr;
      }
    } catch (const std::exception& error) {
      tReadingLog = nullptr;
      // The library set is broken: the row says so like any failed read.
      result.Media = TMediaRow{};
      result.Media.Error = error.what();
    }
    lock.Lock();
    if (state->CurrentWanted && state->Done) state->Done(std::move(result));
    state->Current = 0;
    state->CurrentWanted = false;
  }
  state->Ended = true;
  state->Changed.notify_all();
}
