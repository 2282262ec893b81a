// Bounds on reading files nobody vouches for, and the interrupt callback
// through which a stop request ends a library call that opens or reads.
//
// A damaged file can keep a demuxer or parser reading without end (a file
// of zeros named .mp3 is read whole, its bytes piled up in one buffer). The
// guard counts the bytes a call has read and interrupts it past a budget,
// and interrupts any call at once when a stop is asked for.
#pragma once

#include <atomic>
#include <cstdint>

#include "FFmpegApi.h"

// What an open with its stream analysis may read, and what one packet read
// may read; both far above any sound file's need (the analysis itself stops
// at kProbeSize).
constexpr int64_t kOpenReadBudget = int64_t{32} << 20;
constexpr int64_t kPacketReadBudget = int64_t{64} << 20;
// The most bytes and media time stream analysis may take; smaller values a
// job sets stay.
constexpr int64_t kProbeSize = 5000000;
constexpr int64_t kMaxAnalyzeDuration = int64_t{10} * AV_TIME_BASE;

class TReadGuard {
 public:
  TReadGuard() = default;
  TReadGuard(const TReadGuard&) = delete;
  TReadGuard& operator=(const TReadGuard&) = delete;

  // Stop sources: the owner's stop request and an optional outside flag
  // (a signal handler's), both read from whatever thread calls the library.
  void SetStopSources(const std::atomic<bool>* stop, const std::atomic<int>* external) {
    FStop = stop;
    FExternal = external;
  }
  // A third source while a thread of the job reads through the guard: its
  // owner's flag to end it (nullptr: none).
  void SetQuitSource(const std::atomic<bool>* quit) { FQuit = quit; }
  // Hooks the guard into a format context; it must outlive the context.
  // watchReads: count this context's bytes against the budget.
  void Install(AVFormatContext* context, bool watchReads);
  // The next call may read budget more bytes (from now on).
  void Allow(int64_t budget);
  // Caps stream analysis of an input context not yet opened.
  static void CapAnalysis(AVFormatContext* context);

  bool StopAsked() const {
    return (FStop && FStop->load()) || (FExternal && FExternal->load() != 0) || (FQuit && FQuit->load());
  }
  // The last interruption came from the budget (not from a stop).
  bool BudgetHit() const { return FBudgetHit; }

 private:
  static int Interrupt(void* opaque);
  int64_t BytesRead() const;

  const std::atomic<bool>* FStop = nullptr;
  const std::atomic<int>* FExternal = nullptr;
  const std::atomic<bool>* FQuit = nullptr;
  AVFormatContext* FContext = nullptr;
  int64_t FBudgetEnd = INT64_MAX;
  bool FBudgetHit = false;
};
