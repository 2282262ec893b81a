// Mutexes whose contracts the compiler checks. Clang's thread-safety
// analysis (-Wthread-safety) reads the attributes below: a field marked
// GUARDED_BY(m) that is read or written without m held, a call to a
// function marked REQUIRES(m) without it, or a lock taken twice, fails the
// clang build. Other compilers see plain std::mutex wrappers.
//
//   class TQueue {
//    public:
//     void Push(int value) {
//       TLock lock(FLock);
//       FItems.push_back(value);
//       FChanged.notify_one();
//     }
//     int Pop() {
//       TLock lock(FLock);
//       while (FItems.empty()) lock.Wait(FChanged);
//       ...
//     }
//    private:
//     TMutex FLock;
//     std::condition_variable FChanged;
//     std::vector<int> FItems GUARDED_BY(FLock);
//   };
//
// Wait loops are written out (while (!ready) lock.Wait(cv)) rather than
// given a predicate: the analysis checks a lambda as a function of its own,
// which holds no lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define KESTROVA_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define KESTROVA_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) KESTROVA_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY KESTROVA_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) KESTROVA_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) KESTROVA_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) KESTROVA_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) KESTROVA_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define REQUIRES(...) KESTROVA_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) KESTROVA_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KESTROVA_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define EXCLUDES(...) KESTROVA_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) KESTROVA_THREAD_ATTRIBUTE(lock_returned(x))
// For the few reads the analysis cannot follow; each use says why it is safe.
#define NO_THREAD_SAFETY_ANALYSIS KESTROVA_THREAD_ATTRIBUTE(no_thread_safety_analysis)

// A plain (non-recursive) mutex.
class CAPABILITY("mutex") TMutex {
 public:
  void Lock() ACQUIRE() { FMutex.lock(); }
  void Unlock() RELEASE() { FMutex.unlock(); }

 private:
  friend class TLock;
  std::mutex FMutex;
};

// Holds a TMutex for its scope; it can let go and take it again in between,
// and wait on a condition variable (the mutex is released while waiting
// and held again on return).
class SCOPED_CAPABILITY TLock {
 public:
  explicit TLock(TMutex& mutex) ACQUIRE(mutex) : FLock(mutex.FMutex) {}
  ~TLock() RELEASE() {}
  TLock(const TLock&) = delete;
  TLock& operator=(const TLock&) = delete;

  void Unlock() RELEASE() { FLock.unlock(); }
  void Lock() ACQUIRE() { FLock.lock(); }
  void Wait(std::condition_variable& changed) { changed.wait(FLock); }
  // False when the time passed before a notification.
  template <class Rep, class Period>
  bool WaitFor(std::condition_variable& changed, const std::chrono::duration<Rep, Period>& time) {
    return changed.wait_for(FLock, time) == std::cv_status::no_timeout;
  }
  template <class Clock, class Duration>
  bool WaitUntil(std::condition_variable& changed, const std::chrono::time_point<Clock, Duration>& due) {
    return changed.wait_until(FLock, due) == std::cv_status::no_timeout;
  }

 private:
  std::unique_lock<std::mutex> FLock;
};

// A mutex the holder may take again. Used only where a call under it can
// come back in (an event handler calling the object that raised it); each
// use says so beside it.
class CAPABILITY("mutex") TRecursiveMutex {
 public:
  void Lock() ACQUIRE() { FMutex.lock(); }
  void Unlock() RELEASE() { FMutex.unlock(); }

 private:
  friend class TRecursiveLock;
  std::recursive_mutex FMutex;
};

class SCOPED_CAPABILITY TRecursiveLock {
 public:
  explicit TRecursiveLock(TRecursiveMutex& mutex) ACQUIRE(mutex) : FMutex(mutex.FMutex) { FMutex.lock(); }
  ~TRecursiveLock() RELEASE() { FMutex.unlock(); }
  TRecursiveLock(const TRecursiveLock&) = delete;
  TRecursiveLock& operator=(const TRecursiveLock&) = delete;

 private:
  std::recursive_mutex& FMutex;
};
