// Encoders on threads of their own. With more than one codec thread, each
// encoded audio and video stream of a job gets a stage: a thread that runs
// the encoder, fed by a small bounded queue of frame references. The loop
// that reads, decodes, scales and resamples goes on with the next packet
// meanwhile. Packets come back to the loop's thread, which writes them in the
// order the frames were queued across all stages, so the muxer receives
// exactly what the single-threaded engine would write, in the same order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FFmpeg.h"
#include "Mutex.h"

struct TOutputStreamState;
struct TRateWindow;
struct TTranscodeTables;

// One encoder's thread. Jobs (a frame to encode, or the drain at the end)
// are numbered from 0 in the order queued and done in that order.
class TEncoderStage {
 public:
  // window: the stream's rate window, steered on this stage's thread before
  // each picture (nullptr: none).
  TEncoderStage(AVCodecContext* encoder, int depth, TRateWindow* window = nullptr);
  // Asks the thread to end after the job it is doing and waits for it.
  ~TEncoderStage();
  TEncoderStage(const TEncoderStage&) = delete;
  TEncoderStage& operator=(const TEncoderStage&) = delete;

  // Queues a reference to frame (nullptr: drain the encoder), waiting while
  // the queue is full. Returns the job's number.
  int64_t Queue(const AVFrame* frame);

  enum class TTake { Packet, JobDone, NotYet, Failed };
  // The next packet job gave, moved into packet (Packet); JobDone when the
  // job is done and gave no more; Failed when the encoder failed in it (its
  // earlier packets were taken first). Without wait, NotYet while the job
  // may still give packets. Jobs are taken in order.
  TTake Take(int64_t job, AVPacket* packet, bool wait);

  // "Video encoding failed" or "Audio encoding failed".
  const std::string& FailureText() const { return FFailureText; }

 private:
  void Work();
  // Sends frame (nullptr: the drain) and queues every packet the encoder
  // gives; false when the encoder failed.
  bool Encode(AVFrame* frame);
  // The encoder calls alone, kept apart so that the thread sanitizer's
  // suppressions can name the library's own work on this thread
  // (tests/engine/tsan-suppressions.txt).
  [[gnu::noinline]] int SendToEncoder(AVFrame* frame);
  [[gnu::noinline]] int ReceiveFromEncoder();
  bool PushPacket();  // moves FScratch into the packet queue; false: no memory

  AVCodecContext* const FEncoder;
  TRateWindow* const FWindow;
  const std::string FFailureText;
  // Guards both rings, the job counts (FQueued, FDone, FFailedJob) and
  // FQuit: the job's thread takes it to give frames and take packets, the
  // stage thread to take a frame and to queue what the encoder gave. The
  // encoder itself is called with the lock released.
  TMutex FLock;
  std::condition_variable FWorkArrived, FProgress;
  // Frame queue: a ring of references, allocated once.
  std::vector<TFramePtr> FFrames GUARDED_BY(FLock);
  std::vector<bool> FDrain GUARDED_BY(FLock);
  size_t FFrameHead GUARDED_BY(FLock) = 0, FFrameCount GUARDED_BY(FLock) = 0;
  int64_t FQueued GUARDED_BY(FLock) = 0, FDone GUARDED_BY(FLock) = 0;
  int64_t FFailedJob GUARDED_BY(FLock) = -1;
  bool FQuit GUARDED_BY(FLock) = false;
  // Packets waiting to be written, with the job that gave each: a ring that
  // grows when full and is reused after.
  std::vector<TPacketPtr> FPackets GUARDED_BY(FLock);
  std::vector<int64_t> FPacketJobs GUARDED_BY(FLock);
  size_t FPacketHead GUARDED_BY(FLock) = 0, FPacketCount GUARDED_BY(FLock) = 0;
  TPacketPtr FScratch;  // the stage thread's receiving packet
  std::thread FThread;  // last: starts when everything above exists
};

// The stages of one transcode and the order their packets are written in.
class TEncoderStages {
 public:
  // Gives a stage to each output stream that may encode on a thread of its
  // own; nothing when the job runs on one codec thread.
  TEncoderStages(TCustomFFmpeg& engine, TTranscodeTables& tables);
  ~TEncoderStages();
  TEncoderStages(const TEncoderStages&) = delete;
  TEncoderStages& operator=(const TEncoderStages&) = delete;

  bool Empty() const { return FStages.empty(); }
  // Whether ost gets a stage (known before its encoder opens).
  static bool Fits(const TCustomFFmpeg& engine, const TOutputStreamState& ost);

  // Queues frame (prepared by PrepareEncoderFrame; nullptr: drain) for the
  // stage of ost and writes what is ready. A drain waits until everything
  // the stream's encoder gave has been written.
  void Encode(AVFormatContext* output, TOutputStreamState& ost, AVFrame* frame);
  // Writes the packets that are ready, in order, without waiting.
  void WriteReady() { Write(false); }
  // Waits for every queued job and writes all its packets.
  void WriteAll() { Write(true); }
  // Whether a writer of this pipeline is running (its packets go straight
  // to the file; anything else waits for them first).
  bool Writing() const { return FWriting; }

 private:
  struct TEntry {
    TEncoderStage* Stage = nullptr;
    TOutputStreamState* Stream = nullptr;
    AVFormatContext* Output = nullptr;
    int64_t Job = 0;
  };
  // Writes entries from the oldest on; wait: until none is left, else while
  // the oldest is done (and while too many wait behind it).
  void Write(bool wait);

  TCustomFFmpeg& FEngine;
  std::vector<std::unique_ptr<TEncoderStage>> FStages;
  std::vector<TOutputStreamState*> FStreams;  // the streams given a stage
  // Jobs in the order queued: a ring that grows when full.
  std::vector<TEntry> FEntries;
  size_t FEntryHead = 0, FEntryCount = 0;
  TPacketPtr FPacket;  // each packet being written
  bool FWriting = false;
};
