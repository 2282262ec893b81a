// Reading and video decoding ahead of the job's thread. Decoding the video is
// most of a conversion's work. Here a thread of its own reads the input and
// decodes each video packet, a few packets ahead, while the job's thread
// scales, resamples and hands frames to the encoder threads. Usually its
// decoder is single-threaded: decoding by frames costs a little more
// processor time, for no time gained while the rest of the job keeps the
// other processors busy. Where decoding is most of the job's work (a picture
// made much smaller than the input's), one decoding thread would be the job's
// bound, so the decoder there threads by frames over the codec threads
// (MarkDecodeAhead decides).
//
// The job's thread takes the packets in the order read, each with what
// decoding it gave, and goes on exactly as if it had read and decoded them
// itself with that decoder: every later step sees the same sequence. Only
// jobs whose loop reads straight through one input use it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <thread>
#include <vector>

#include "FFmpeg.h"
#include "Mutex.h"
#include "ReadGuard.h"

class TDecodeAhead {
 public:
  // What decoding one packet gave: the frames the decoder handed out after
  // taking it, and whether taking it or handing them out failed.
  struct TDecoded {
    bool SendFailed = false;
    bool ReceiveFailed = false;
    size_t FrameCount = 0;
    std::vector<TFramePtr> Frames;  // grows to the most one packet gave, then reused
  };

  // decoders: per stream index of input, the decoder to run on this thread
  // (nullptr: the stream's packets are only read). The decoders belong to
  // this thread until the object goes; guard must outlive it.
  TDecodeAhead(AVFormatContext* input, TReadGuard& guard, std::vector<AVCodecContext*> decoders);
  // Asks the thread to end (interrupting a read) and waits for it.
  ~TDecodeAhead();
  TDecodeAhead(const TDecodeAhead&) = delete;
  TDecodeAhead& operator=(const TDecodeAhead&) = delete;

  // Lets go of the packet taken last, waits for the next one and moves it
  // into packet. False at the end of the input (and after it); StopAsked
  // and BudgetHit then say why the read ended, as the guard would have.
  bool Next(AVPacket* packet);
  bool StopAsked() const { return Taken().StopAsked; }
  bool BudgetHit() const { return Taken().BudgetHit; }
  // What decoding the packet taken last gave (nothing for a stream not
  // decoded here). Its frames are the caller's until the next Next.
  TDecoded& Decoded() { return Taken().Decoded; }

 private:
  struct TItem {
    TPacketPtr Packet;
    TDecoded Decoded;
    bool End = false;
    bool StopAsked = false;
    bool BudgetHit = false;
  };
  void Work();
  void Fill(TItem& item);  // reads one packet and decodes it (on the thread)
  // The item the job's thread took last. Only that thread moves FHead, and
  // the item is its own until it takes the next, so it reads both unlocked.
  TItem& Taken() NO_THREAD_SAFETY_ANALYSIS { return FItems[FHead]; }
  const TItem& Taken() const NO_THREAD_SAFETY_ANALYSIS { return FItems[FHead]; }

  AVFormatContext* const FInput;
  TReadGuard& FGuard;
  const std::vector<AVCodecContext*> FDecoders;
  std::atomic<bool> FQuit{false};  // also a stop source of the guard: ends a read in progress
  // Guards the ring's positions (FHead, FCount, FTaken); the reading thread
  // takes it to claim a free item and to publish a filled one, the job's
  // thread to take and return one. An item's contents belong to whichever
  // side the positions give it to, so filling and using one needs no lock.
  TMutex FLock;
  std::condition_variable FRoom, FReady;
  // A ring of items allocated once: FCount filled from FHead on; the item
  // at FHead is the job thread's once taken (FTaken).
  std::vector<TItem> FItems;
  size_t FHead GUARDED_BY(FLock) = 0, FCount GUARDED_BY(FLock) = 0;
  bool FTaken GUARDED_BY(FLock) = false;
  std::thread FThread;  // last: starts when everything above exists
};
