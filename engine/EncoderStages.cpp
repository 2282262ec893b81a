// Encoder threads: each stage encodes one stream's frames, and the stages' packets are written back in queue order.

#include "EncoderStages.h"

#include <algorithm>
#include <new>

#include "EncoderOutput.h"
#include "EncoderQuality.h"
#include "EngineState.h"
#include "TranscodeTables.h"

namespace {

// Jobs queued ahead of the encoder: enough to ride out a slow picture, few
// enough that little memory waits (audio frames are smaller and come about
// twice as often as pictures).
constexpr int kVideoDepth = 3;
constexpr int kAudioDepth = 8;
// Jobs done but not yet written (behind a slower stream's job) after which
// the writer waits for that job instead of letting packets pile up.
constexpr size_t kMaxWaitingEntries = 64;

// A full ring of entries: the oldest moves to the front and the ring doubles.
template <typename T>
void GrowRing(std::vector<T>& ring, size_t& head) {
  std::rotate(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(head), ring.end());
  head = 0;
  ring.resize(std::max<size_t>(ring.size() * 2, 4));
}

// Runs a library call one function below its caller, so that the caller
// shows on the thread sanitizer's stacks of what the library does in it (the
// sanitizer records instrumented call sites only). The empty statement keeps
// the calls from becoming jumps.
template <typename Call>
[[gnu::noinline]] int InLibrary(Call call) {
  const int result = call();
  asm volatile("" ::: "memory");
  return result;
}

}  // namespace

// ---- One stage -----------------------------------------------------------

TEncoderStage::TEncoderStage(AVCodecContext* encoder, int depth, TRateWindow* window)
    : FEncoder(encoder),
      FWindow(window),
      FFailureText(encoder->codec_type == AVMEDIA_TYPE_VIDEO ? "Video encoding failed" : "Audio encoding failed") {
  for (int i = 0; i < depth; ++i) {
    FFrames.emplace_back(av::av_frame_alloc());
    if (!FFrames.back()) throw FFMpegException("av_mallocz fail");
  }
  FDrain.assign(FFrames.size(), false);
  for (int i = 0; i < 2 * depth; ++i) {
    FPackets.emplace_back(av::av_packet_alloc());
    if (!FPackets.back()) throw FFMpegException("av_mallocz fail");
  }
  FPacketJobs.assign(FPackets.size(), -1);
  FScratch.reset(av::av_packet_alloc());
  if (!FScratch) throw FFMpegException("av_mallocz fail");
  FThread = std::thread([this, owner = LogOwnerOfThread()] {
    const TLogOwnerScope scope(owner);
    Work();
  });
}

TEncoderStage::~TEncoderStage() {
  {
    TLock lock(FLock);
    FQuit = true;
  }
  FWorkArrived.notify_all();
  if (FThread.joinable()) FThread.join();
}

int64_t TEncoderStage::Queue(const AVFrame* frame) {
  TLock lock(FLock);
  while (FFrameCount >= FFrames.size()) lock.Wait(FProgress);
  const size_t tail = (FFrameHead + FFrameCount) % FFrames.size();
  // The tail slot is no job's: the stage thread touches the head job only.
  AVFrame* slot = FFrames[tail].get();
  lock.Unlock();
  if (frame && av::av_frame_ref(slot, frame) < 0) throw FFMpegException("av_mallocz fail");
  lock.Lock();
  FDrain[tail] = frame == nullptr;
  ++FFrameCount;
  const int64_t job = FQueued++;
  FWorkArrived.notify_one();
  return job;
}

TEncoderStage::TTake TEncoderStage::Take(int64_t job, AVPacket* packet, bool wait) {
  TLock lock(FLock);
  for (;;) {
    if (FPacketCount > 0 && FPacketJobs[FPacketHead] == job) {
      av::av_packet_move_ref(packet, FPackets[FPacketHead].get());
      FPacketHead = (FPacketHead + 1) % FPackets.size();
      --FPacketCount;
      return TTake::Packet;
    }
    if (FDone > job) return FFailedJob == job ? TTake::Failed : TTake::JobDone;
    if (!wait) return TTake::NotYet;
    lock.Wait(FProgress);
  }
}

void TEncoderStage::Work() {
  TLock lock(FLock);
  for (;;) {
    while (!FQuit && FFrameCount == 0) lock.Wait(FWorkArrived);
    if (FQuit) return;
    AVFrame* frame = FFrames[FFrameHead].get();
    const bool drain = FDrain[FFrameHead];
    // After a failure the jobs still queued are only let go: the writer
    // ends the job at the failed one.
    const bool skip = FFailedJob >= 0;
    lock.Unlock();
    const bool encoded = skip || Encode(drain ? nullptr : frame);
    av::av_frame_unref(frame);
    lock.Lock();
    if (!encoded) FFailedJob = FDone;
    FFrameHead = (FFrameHead + 1) % FFrames.size();
    --FFrameCount;
    ++FDone;
    FProgress.notify_all();
  }
}

bool TEncoderStage::Encode(AVFrame* frame) {
  if (frame && FWindow) SteerRateWindow(FEncoder, *FWindow);
  const int sent = SendToEncoder(frame);
  if (sent < 0 && sent != AVERROR_EOF) return false;
  for (;;) {
    const int received = ReceiveFromEncoder();
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
    if (received < 0 || !PushPacket()) return false;
  }
}

int TEncoderStage::SendToEncoder(AVFrame* frame) {
  return InLibrary([&] { return av::avcodec_send_frame(FEncoder, frame); });
}

int TEncoderStage::ReceiveFromEncoder() {
  return InLibrary([&] { return av::avcodec_receive_packet(FEncoder, FScratch.get()); });
}

bool TEncoderStage::PushPacket() {
  TLock lock(FLock);
  if (FPacketCount == FPackets.size()) {
    // Full: the oldest packet moves to the front and the ring doubles.
    std::rotate(FPackets.begin(), FPackets.begin() + static_cast<std::ptrdiff_t>(FPacketHead), FPackets.end());
    std::rotate(FPacketJobs.begin(), FPacketJobs.begin() + static_cast<std::ptrdiff_t>(FPacketHead), FPacketJobs.end());
    FPacketHead = 0;
    try {
      const size_t size = 2 * FPackets.size();
      FPackets.reserve(size);
      FPacketJobs.reserve(size);
      while (FPackets.size() < size) {
        TPacketPtr packet(av::av_packet_alloc());
        if (!packet) return false;
        FPackets.push_back(std::move(packet));
        FPacketJobs.push_back(-1);
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  const size_t tail = (FPacketHead + FPacketCount) % FPackets.size();
  av::av_packet_move_ref(FPackets[tail].get(), FScratch.get());
  // Jobs are done in order: the one under way is the next to count as done.
  FPacketJobs[tail] = FDone;
  ++FPacketCount;
  return true;
}

// ---- The stages of a transcode ---------------------------------------------

TEncoderStages::TEncoderStages(TCustomFFmpeg& engine, TTranscodeTables& tables) : FEngine(engine) {
  for (TOutputStreamState& ost : tables.OutputStreams) {
    if (!Fits(engine, ost)) continue;
    const AVMediaType type = ost.Encoder->codec_type;
    FStages.push_back(
        std::make_unique<TEncoderStage>(ost.Encoder, type == AVMEDIA_TYPE_VIDEO ? kVideoDepth : kAudioDepth,
                                        type == AVMEDIA_TYPE_VIDEO ? &ost.Window : nullptr));
    FStreams.push_back(&ost);
  }
  if (FStages.empty()) return;
  FPacket.reset(av::av_packet_alloc());
  if (!FPacket) throw FFMpegException("av_mallocz fail");
  FEntries.resize(4 * FStages.size() * kAudioDepth);
  // Only a complete set is handed out: a failure above leaves every stream
  // on the job's thread.
  for (size_t i = 0; i < FStages.size(); ++i) FStreams[i]->Stage = FStages[i].get();
}

bool TEncoderStages::Fits(const TCustomFFmpeg& engine, const TOutputStreamState& ost) {
  if (Opt(engine).FThreadCount <= 1 || !Opt(engine).FEncoderStages || !ost.EncodingNeeded || !ost.Encoder) return false;
  const AVMediaType type = ost.Encoder->codec_type;
  if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) return false;
  // The two-pass text and the video statistics are read right after each
  // packet, from the encoder: such a stream stays on the job's thread.
  return !ost.PassLogFile && !(type == AVMEDIA_TYPE_VIDEO && Opt(engine).FVStatsFileName);
}

TEncoderStages::~TEncoderStages() {
  for (TOutputStreamState* ost : FStreams) ost->Stage = nullptr;
  // Each stage ends its thread before its queues go.
  FStages.clear();
}

void TEncoderStages::Encode(AVFormatContext* output, TOutputStreamState& ost, AVFrame* frame) {
  const int64_t job = ost.Stage->Queue(frame);
  if (FEntryCount == FEntries.size()) GrowRing(FEntries, FEntryHead);
  FEntries[(FEntryHead + FEntryCount) % FEntries.size()] = TEntry{ost.Stage, &ost, output, job};
  ++FEntryCount;
  // The end of a stream: the drain's packets are all written before the
  // caller looks at what the stream wrote.
  Write(frame == nullptr);
}

void TEncoderStages::Write(bool wait) {
  if (FWriting) return;
  FWriting = true;
  struct TDone {
    bool& Writing;
    ~TDone() { Writing = false; }
  } done{FWriting};
  while (FEntryCount > 0) {
    const TEntry& entry = FEntries[FEntryHead];
    const bool block = wait || FEntryCount > kMaxWaitingEntries;
    TEncoderStage::TTake taken;
    while ((taken = entry.Stage->Take(entry.Job, FPacket.get(), block)) == TEncoderStage::TTake::Packet)
      WriteEncodedPacket(FEngine, entry.Output, *entry.Stream, FPacket.get());
    if (taken == TEncoderStage::TTake::NotYet) return;
    if (taken == TEncoderStage::TTake::Failed) throw FFMpegException(entry.Stage->FailureText());
    FEntryHead = (FEntryHead + 1) % FEntries.size();
    --FEntryCount;
  }
}
