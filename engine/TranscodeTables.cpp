// The transcode's working records and the lists of open coders closed when a job ends.

#include "TranscodeTables.h"

#include <algorithm>
#include <cstring>

#include "DecodeAhead.h"
#include "EncoderStages.h"
#include "EngineState.h"
#include "SubtitleBurn.h"

TTranscodeTables::TTranscodeTables() = default;
TTranscodeTables::~TTranscodeTables() = default;

namespace {
template <typename T>
void Unlist(std::vector<T*>& list, T* record) {
  auto it = std::find(list.begin(), list.end(), record);
  if (it != list.end()) list.erase(it);
}
}  // namespace

void RegisterOpenEncoder(TCustomFFmpeg& engine, TOutputStreamState* record) {
  State(engine).FOpenEncoders.insert(State(engine).FOpenEncoders.begin(), record);
}
void UnregisterOpenEncoder(TCustomFFmpeg& engine, TOutputStreamState* record) {
  Unlist(State(engine).FOpenEncoders, record);
}
void RegisterOpenDecoder(TCustomFFmpeg& engine, TInputStreamState* record) {
  State(engine).FOpenDecoders.insert(State(engine).FOpenDecoders.begin(), record);
}
void UnregisterOpenDecoder(TCustomFFmpeg& engine, TInputStreamState* record) {
  Unlist(State(engine).FOpenDecoders, record);
}

bool NeedsAPictureToEnd(const TOutputStreamState& ost) {
  const AVCodecContext* encoder = ost.Encoder;
  return encoder && encoder->codec_type == AVMEDIA_TYPE_VIDEO && ost.FrameNumber == 0 && encoder->codec &&
         std::strcmp(encoder->codec->name, "libsvtav1") == 0;
}

void EndWithoutPictures(AVCodecContext* encoder) {
  TFramePtr blank(av::av_frame_alloc());
  TPacketPtr packet(av::av_packet_alloc());
  if (!blank || !packet) return;
  blank->format = encoder->pix_fmt;
  blank->width = encoder->width;
  blank->height = encoder->height;
  if (av::av_frame_get_buffer(blank.get(), 0) < 0) return;
  for (int plane = 0; plane < AV_NUM_DATA_POINTERS && blank->buf[plane]; ++plane)
    std::memset(blank->buf[plane]->data, 0, blank->buf[plane]->size);
  blank->pts = 0;
  if (av::avcodec_send_frame(encoder, blank.get()) < 0) return;
  av::avcodec_send_frame(encoder, nullptr);
  while (av::avcodec_receive_packet(encoder, packet.get()) >= 0) av::av_packet_unref(packet.get());
}

namespace {

// A job that fails after its encoders opened never told them their streams
// ended, and an encoder may wait in its close for that end (SVT-AV1 does):
// each video and audio encoder is told and emptied first; what it still
// gives is not written.
void EndStream(const TOutputStreamState& ost) {
  AVCodecContext* encoder = ost.Encoder;
  if (encoder->codec_type != AVMEDIA_TYPE_VIDEO && encoder->codec_type != AVMEDIA_TYPE_AUDIO) return;
  if (NeedsAPictureToEnd(ost)) return EndWithoutPictures(encoder);
  TPacketPtr packet(av::av_packet_alloc());
  if (!packet) return;
  av::avcodec_send_frame(encoder, nullptr);
  // Each packet the encoder still holds comes out; the end comes after them.
  while (av::avcodec_receive_packet(encoder, packet.get()) >= 0) av::av_packet_unref(packet.get());
}

}  // namespace

void CloseOpenEncoders(TCustomFFmpeg& engine) {
  for (TOutputStreamState* record : State(engine).FOpenEncoders) {
    if (!record->EncodingNeeded || !record->Encoder) continue;
    EndStream(*record);
    av::av_freep(&record->Encoder->stats_in);
    TLock lock(CodecLock());
    av::avcodec_close(record->Encoder);
  }
  State(engine).FOpenEncoders.clear();
}

void CloseOpenDecoders(TCustomFFmpeg& engine) {
  for (TInputStreamState* record : State(engine).FOpenDecoders) {
    if (!record->DecodingNeeded || !record->Decoder) continue;
    TLock lock(CodecLock());
    av::avcodec_close(record->Decoder);
  }
  State(engine).FOpenDecoders.clear();
}
