// The transcode's working records and the lists of open coders closed when a job ends.

#include "TranscodeTables.h"

#include <algorithm>

namespace {
template <typename T>
void Unlist(std::vector<T*>& list, T* record) {
  auto it = std::find(list.begin(), list.end(), record);
  if (it != list.end()) list.erase(it);
}
}  // namespace

void RegisterOpenEncoder(TCustomFFmpeg& engine, TOutputStreamState* record) {
  engine.FOpenEncoders.insert(engine.FOpenEncoders.begin(), record);
}
void UnregisterOpenEncoder(TCustomFFmpeg& engine, TOutputStreamState* record) { Unlist(engine.FOpenEncoders, record); }
void RegisterOpenDecoder(TCustomFFmpeg& engine, TInputStreamState* record) {
  engine.FOpenDecoders.insert(engine.FOpenDecoders.begin(), record);
}
void UnregisterOpenDecoder(TCustomFFmpeg& engine, TInputStreamState* record) { Unlist(engine.FOpenDecoders, record); }

void CloseOpenEncoders(TCustomFFmpeg& engine) {
  for (TOutputStreamState* record : engine.FOpenEncoders) {
    if (!record->EncodingNeeded || !record->Encoder) continue;
    av::av_freep(&record->Encoder->stats_in);
    std::lock_guard lock(CodecLock());
    av::avcodec_close(record->Encoder);
  }
  engine.FOpenEncoders.clear();
}

void CloseOpenDecoders(TCustomFFmpeg& engine) {
  for (TInputStreamState* record : engine.FOpenDecoders) {
    if (!record->DecodingNeeded || !record->Decoder) continue;
    std::lock_guard lock(CodecLock());
    av::avcodec_close(record->Decoder);
  }
  engine.FOpenDecoders.clear();
}
