// The thread that reads and decodes a few packets ahead of the job's thread, and when a job uses it.

#include "DecodeAhead.h"

#include <algorithm>
#include <utility>

#include "EngineState.h"
#include "TranscodeTables.h"

namespace {

// Packets read ahead (audio ones included, which come about twice as often
// as pictures): enough to ride out a slow picture on either side, few
// enough that little memory waits (each holds at most one packet's frames).
constexpr size_t kDepth = 12;

}  // namespace

TDecodeAhead::TDecodeAhead(AVFormatContext* input, TReadGuard& guard, std::vector<AVCodecContext*> decoders)
    : FInput(input), FGuard(guard), FDecoders(std::move(decoders)), FItems(kDepth) {
  for (TItem& item : FItems) {
    item.Packet.reset(av::av_packet_alloc());
    if (!item.Packet) throw FFMpegException("av_mallocz fail");
  }
  FGuard.SetQuitSource(&FQuit);
  FThread = std::thread([this, owner = LogOwnerOfThread()] {
    const TLogOwnerScope scope(owner);
    Work();
  });
}

TDecodeAhead::~TDecodeAhead() {
  {
    TLock lock(FLock);
    FQuit = true;
  }
  FRoom.notify_all();
  if (FThread.joinable()) FThread.join();
  FGuard.SetQuitSource(nullptr);
}

bool TDecodeAhead::Next(AVPacket* packet) {
  TLock lock(FLock);
  if (FTaken && FItems[FHead].End) return false;
  if (FTaken) {
    FTaken = false;
    FHead = (FHead + 1) % FItems.size();
    --FCount;
    FRoom.notify_one();
  }
  while (FCount == 0) lock.Wait(FReady);
  FTaken = true;
  TItem& item = FItems[FHead];
  if (item.End) return false;
  av::av_packet_move_ref(packet, item.Packet.get());
  return true;
}

void TDecodeAhead::Work() {
  TLock lock(FLock);
  for (;;) {
    while (!FQuit && FCount >= FItems.size()) lock.Wait(FRoom);
    if (FQuit) return;
    // The slot after the filled ones is no one else's: the job's thread
    // touches only the items it has been given.
    TItem& item = FItems[(FHead + FCount) % FItems.size()];
    lock.Unlock();
    Fill(item);
    lock.Lock();
    ++FCount;
    FReady.notify_one();
    // Nothing follows the end of the input.
    if (item.End) {
      while (!FQuit) lock.Wait(FRoom);
      return;
    }
  }
}

void TDecodeAhead::Fill(TItem& item) {
  TDecoded& decoded = item.Decoded;
  decoded.SendFailed = decoded.ReceiveFailed = false;
  decoded.FrameCount = 0;
  // One packet may not read without end (a parser looking for a frame in
  // gigabytes of garbage); past the budget the input counts as ended.
  FGuard.Allow(kPacketReadBudget);
  if (av::av_read_frame(FInput, item.Packet.get()) < 0) {
    item.End = true;
    item.StopAsked = FGuard.StopAsked();
    item.BudgetHit = FGuard.BudgetHit();
    return;
  }
  const int stream = item.Packet->stream_index;
  AVCodecContext* decoder = stream >= 0 && static_cast<size_t>(stream) < FDecoders.size() ? FDecoders[stream] : nullptr;
  if (!decoder) return;
  // As on the job's thread: a refused packet is not followed by a receive.
  if (av::avcodec_send_packet(decoder, item.Packet.get()) < 0) {
    decoded.SendFailed = true;
    return;
  }
  for (;;) {
    if (decoded.FrameCount == decoded.Frames.size()) {
      decoded.Frames.emplace_back(av::av_frame_alloc());
      if (!decoded.Frames.back()) {
        decoded.Frames.pop_back();
        decoded.ReceiveFailed = true;
        return;
      }
    }
    const int result = av::avcodec_receive_frame(decoder, decoded.Frames[decoded.FrameCount].get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
    if (result < 0) {
      decoded.ReceiveFailed = true;
      return;
    }
    ++decoded.FrameCount;
  }
}

namespace {

// Whether decoding the stream's pictures is most of the job's work, so
// that one decoding thread would be the job's bound while the other
// processors wait on it: a decoder that threads by frames (each thread a
// picture of its own, at about the processor time of one thread), and the
// input picture at least 4 times the largest output picture made from it
// (720p to 320x240 is 12 times, 720x576 to it 5.4, 720p to 640x480 3).
// Measured on H.264 to the iPod's MPEG-4 and AAC: 11-14 % sooner from
// 720p, 13-17 % from 720x576, 4 % from 1080p (against decoding by frames on
// the job's thread, as before at 16 times and more); 720p to 640x480
// neither sooner nor later. MPEG-2 threads by slices only, which cost more
// than they gain on its cheap pictures (3 % later at 5.4 times).
bool DecodingDominates(const TTranscodeTables& tables, const TInputStreamState& ist, int istIndex) {
  if (!ist.Decoder->codec || !(ist.Decoder->codec->capabilities & AV_CODEC_CAP_FRAME_THREADS)) return false;
  int64_t outputArea = 0;
  for (const TOutputStreamState& ost : tables.OutputStreams)
    if (ost.SourceIndex == istIndex && ost.EncodingNeeded && ost.Encoder->codec_type == AVMEDIA_TYPE_VIDEO)
      outputArea = std::max<int64_t>(outputArea, int64_t{ost.Encoder->width} * ost.Encoder->height);
  const int64_t inputArea = int64_t{ist.Decoder->width} * ist.Decoder->height;
  return outputArea > 0 && inputArea >= 4 * outputArea;
}

}  // namespace

void MarkDecodeAhead(const TCustomFFmpeg& engine, TTranscodeTables& tables) {
  // Reading ahead keeps the loop's sequence only where the loop reads
  // straight through one input: nothing it decides looks at what has been
  // written, and no limit cuts the input short (whose last pictures the
  // decoder would then give from packets read past the cut).
  const bool fits = Opt(engine).FDecodeAhead && Opt(engine).FThreadCount > 1 && LoopInputCount(engine) == 1 &&
                    Opt(engine).FRecordingTime == INT64_MAX && Opt(engine).FLimitFileSize == 0 &&
                    std::all_of(Opt(engine).FMaxFrames.begin(), Opt(engine).FMaxFrames.end(),
                                [](int32_t frames) { return frames == INT32_MAX; });
  for (size_t k = 0; k < tables.InputStreams.size(); ++k) {
    TInputStreamState& ist = tables.InputStreams[k];
    ist.DecodedAhead = fits && ist.DecodingNeeded && !ist.Discard && ist.Decoder &&
                       ist.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    if (!ist.DecodedAhead) continue;
    // One thread: the frames come at the packets one codec thread gives
    // them at, so their times come from the corrected packets as there
    // (the decoder itself sees the packets before the loop corrects them).
    // Where decoding dominates, the codec threads decode by frames and the
    // reading thread only hands them packets; such frames come some packets
    // late and bring their own times, as from a frame-threaded decoder on
    // the job's thread.
    const bool threaded = DecodingDominates(tables, ist, static_cast<int>(k));
    ist.Decoder->thread_count = threaded ? Opt(engine).FThreadCount : 1;
    if (threaded) ist.Decoder->thread_type = FF_THREAD_FRAME;
  }
}

void StartDecodeAhead(TCustomFFmpeg& engine, TTranscodeTables& tables) {
  if (tables.InputFiles.empty()) return;
  const TInputFileState& input = tables.InputFiles[0];
  std::vector<AVCodecContext*> decoders(static_cast<size_t>(input.StreamCount), nullptr);
  bool any = false;
  for (int32_t s = 0; s < input.StreamCount; ++s) {
    const TInputStreamState& ist = tables.InputStreams[static_cast<size_t>(input.FirstStream + s)];
    if (!ist.DecodedAhead) continue;
    decoders[static_cast<size_t>(s)] = ist.Decoder;
    any = true;
  }
  if (any)
    tables.Ahead = std::make_unique<TDecodeAhead>(State(engine).FInputFiles[0].get(), State(engine).FInputGuards[0],
                                                  std::move(decoders));
}
