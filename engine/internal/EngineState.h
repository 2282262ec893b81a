// The engine's transcode state: the job tables, the transcode's counters,
// the frame-hook state and the working buffers. Only the engine's units and
// its tests reach it (TCustomFFmpeg::FState); callers see FFmpeg.h alone.
#pragma once

#include <condition_variable>
#include <list>
#include <thread>

#include "EngineOptions.h"
#include "FFmpeg.h"
#include "FrameHook.h"
#include "ReadGuard.h"

// What the engine's threads share with it. A thread holds its own
// reference, so that it can sign off after a termination receiver has freed
// the engine from inside that termination.
struct TRunControl {
  // Guards the fields below: the caller's thread takes it to pause, resume
  // and wait for the threads, each engine thread to wait in PausePoint and
  // to sign on and off.
  TMutex Lock;
  std::condition_variable Changed;
  bool Suspended GUARDED_BY(Lock) = false;  // pause is cooperative: the worker waits in PausePoint
  int ActiveThreads GUARDED_BY(Lock) = 0;   // threads that still use this engine
  std::thread::id WorkerId GUARDED_BY(Lock);
};

struct TEngineState {
  // Per input, the interrupt callback's state: the stop request and the read
  // budget of the call in progress (declared first: it outlives the input).
  std::array<TReadGuard, MAX_FILES> FInputGuards;
  // The outputs' interrupt callback: a stop ends an open that blocks; the
  // writes after it are let finish, so that a stopped output is finalised.
  TReadGuard FOutputGuard;
  // Per input and stream, the decoder context built from the stream's
  // parameters; kept with the input for the transcode.
  std::array<std::array<TCodecContextPtr, MAX_STREAMS>, MAX_FILES> FInputCodecs;
  std::array<int64_t, MAX_FILES> FInputTimeOffsets{};
  std::array<std::array<double, MAX_STREAMS>, MAX_FILES> FInputTimeScales{};
  // Per output and stream, the encoder context; its parameters are copied
  // to the stream before the header is written.
  std::array<std::array<TCodecContextPtr, MAX_STREAMS>, MAX_FILES> FOutputCodecs;
  std::array<TStreamMap, MAX_STREAM_MAPS> FStreamMaps{};
  int32_t FStreamMapCount = 0;
  std::array<TMetaDataMap, MAX_META_DATA_MAPS> FMetaDataMaps{};
  int32_t FMetaDataMapCount = 0;
  // -- Written by the input and output set-up for the transcode --
  // Per input and stream: read at the stream's native rate (the "re" option
  // as it stood when the input was opened; video streams only).
  std::array<std::array<int32_t, MAX_STREAMS>, MAX_FILES> FInputRateEmu{};
  // Per input and stream: clockwise quarter turns that show the video
  // upright (its display matrix); the video path turns each picture.
  std::array<std::array<int32_t, MAX_STREAMS>, MAX_FILES> FInputQuarterTurns{};
  // Per output and stream: the stream copies its input's packets; its
  // encoder context then holds only the type and the header flags.
  std::array<std::array<bool, MAX_STREAMS>, MAX_FILES> FOutputStreamCopy{};
  // Per output and stream: the encoder to open (the one asked for by name,
  // else the library's default for the codec id); nullptr when none exists.
  std::array<std::array<const AVCodec*, MAX_STREAMS>, MAX_FILES> FOutputEncoders{};
  // Per output and stream: the input stream that feeds it, when its
  // creation chose one (as engine inputs); otherwise the set-up chooses.
  std::array<std::array<TStreamRef, MAX_STREAMS>, MAX_FILES> FOutputSources{};
  // Per input: a subtitle file beside the film, read whole when the
  // transcode starts and handed on in step with the film's own packets.
  std::array<bool, MAX_FILES> FSideInputs{};
  // Per subtitle file given ("subtitle_file"), in order: its engine input,
  // or -1 when it could not be opened (its streams are then left out).
  std::vector<int32_t> FSubtitleFileInputs;

  int64_t FVideoSize = 0, FAudioSize = 0, FExtraSize = 0;
  // Per output, audio and video packets written; an output that got none
  // holds nothing and is removed when the job ends.
  std::array<int64_t, MAX_FILES> FOutputMediaPackets{};
  int32_t FFramesDup = 0, FFramesDrop = 0;
  int64_t FTimerStart = 0;
  std::array<std::array<TBsfContextPtr, MAX_STREAMS>, MAX_FILES> FBitstreamFilters;
  int32_t FBitBufferSize = 262144;
  TAvBuffer<uint8_t> FBitBuffer;
  // Records whose codec is open, so that Run closes what a failed transcode
  // left open (set by the constructor only).
  std::vector<TOutputStreamState*> FOpenEncoders;
  std::vector<TInputStreamState*> FOpenDecoders;
  // The working tables of the running transcode (owned by Transcode), so
  // that WritePacket finds the record of a packet's stream; nullptr outside.
  TTranscodeTables* FTables = nullptr;

  TFrameHookEntry FFrameHooks{};
  std::list<std::string> FHookArgumentTexts;  // argument texts of the chain's modules
  TAvBuffer<uint8_t> FHookPictureBuffer;
  int32_t FHookPictureBufferSize = 0;
  int32_t FHookRgbPixFmt = AV_PIX_FMT_BGR24;
  int32_t FHookBitmapPixelFormat = 24;
  std::unique_ptr<TBitmap> FHookBitmap;
  TAvBuffer<uint8_t> FHookRgbBuffer;
  int32_t FHookRgbBufferSize = 0;
  TSwsContextPtr FToRgbScaler, FFromRgbScaler;
  // The upright picture of a turned input.
  TAvBuffer<uint8_t> FRotatePictureBuffer;
  int32_t FRotatePictureBufferSize = 0;
  int32_t FHookFrameNumber = 0;
  THookAction FHookAction = haContinue;
  int32_t FTimeRangeIndex = 0;
  int32_t FTimeRangeCount = 0;

  std::vector<uint8_t> FDecodedSamples;
  int32_t FDecodedSamplesSize = 0;
  std::vector<uint8_t> FAudioResampleBuffer;
  std::vector<uint8_t> FSilenceBuffer;
  std::vector<uint8_t> FSubtitleBuffer;
  std::array<int32_t, 52> FQpHistogram{};
  // ---- Run state (read by callers through the engine's queries) ----------
  // No lock: the flags are atomics any thread may read (RequestStop sets
  // FStopRequested from any thread). The plain fields take turns instead:
  // FLastError and FTotalDuration are written on the caller's thread before
  // Start; FErrorMessage, FWarnings and FOutputSummary on the job's thread,
  // and read in the termination callback or once FTerminated is true, which
  // orders the reads after the writes.
  // For a job started on its own thread: the thread object while it runs.
  std::atomic<TFFmpegThread*> FThread{nullptr};
  std::atomic<bool> FRunning{false};
  std::atomic<bool> FStopRequested{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFailed{false};
  std::string FErrorMessage;
  int32_t FTotalDuration = -1;  // milliseconds
  // The input was opened at a start position: its times begin there, and
  // what decodes before it (from the key picture the seek landed on) is cut.
  bool FCutBeforeStart = false;
  std::string FLastError;
  std::vector<std::string> FWarnings;
  std::vector<TCustomFFmpeg::TOutputStreamSummary> FOutputSummary;

  // ---- The job's files (declared last: freed before the decoders, the
  // encoders and the read guards above) -------------------------------------
  std::array<TInputContextPtr, MAX_FILES> FInputFiles;
  int32_t FInputCount = 0;
  std::array<TFormatContextPtr, MAX_FILES> FOutputFiles;
  int32_t FOutputCount = 0;
};

inline TEngineState& State(const TCustomFFmpeg& engine) { return *TEngineInternals::State(engine); }
