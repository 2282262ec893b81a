// The transcode's working records: one per input file, input stream and
// output stream. They live only while Transcode runs.
#pragma once

#include <cstdint>
#include <vector>

#include "FFmpeg.h"

struct TInputFileState {
  bool EofReached = false;
  int32_t FirstStream = 0;   // index in the input-stream table of the file's first stream
  int32_t StreamCount = 0;
};

struct TInputStreamState {
  int32_t FileIndex = 0;
  int32_t StreamIndex = 0;
  AVStream* Stream = nullptr;
  AVCodecContext* Decoder = nullptr;   // owned by the engine's FInputCodecs
  bool Discard = true;
  bool DecodingNeeded = false;
  int64_t WallStart = 0;               // microseconds; rate emulation only
  uint32_t FramesRead = 0;
  int64_t NextPts = AV_NOPTS_VALUE;    // microseconds
  int64_t Pts = 0;                     // microseconds
  bool IsStart = true;
};

struct TOutputStreamState {
  int32_t FileIndex = 0;
  int32_t StreamIndex = 0;
  int32_t SourceIndex = -1;
  AVStream* Stream = nullptr;
  AVCodecContext* Encoder = nullptr;   // owned by the engine's FOutputCodecs
  bool EncodingNeeded = false;
  int32_t FrameNumber = 0;
  TInputStreamState* SyncInput = nullptr;
  int64_t SyncOpts = 0;
  bool VideoResample = false;
  TFramePtr PictTmp;
  TSwsContextPtr Scaler;
  int32_t ResampleHeight = 0;
  bool VideoCrop = false;
  int32_t CropTop = 0, CropLeft = 0;
  bool VideoPad = false;
  int32_t PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;
  bool AudioResample = false;
  TSwrContextPtr AudioResampler;
  TAudioFifoPtr SampleFifo;
  TFilePtr PassLogFile;
};

// Push / remove a record of the engine's open-codec lists. Removing a record
// that is not listed does nothing.
void RegisterOpenEncoder(TCustomFFmpeg& engine, TOutputStreamState* record);
void UnregisterOpenEncoder(TCustomFFmpeg& engine, TOutputStreamState* record);
void RegisterOpenDecoder(TCustomFFmpeg& engine, TInputStreamState* record);
void UnregisterOpenDecoder(TCustomFFmpeg& engine, TInputStreamState* record);
// Close every listed codec under CodecLock and empty the lists.
void CloseOpenEncoders(TCustomFFmpeg& engine);
void CloseOpenDecoders(TCustomFFmpeg& engine);
