// The engine's shared vocabulary: its limits and units, its error, the
// stream and time references its options take and the events it fires.
// Callers get it with engine/FFmpeg.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "AvPtr.h"
#include "FFmpegApi.h"
#include "HookBitmap.h"

class TCustomFFmpeg;
struct TInputFileState;
struct TInputStreamState;
struct TOutputStreamState;
struct TTranscodeTables;
struct TEngineState;

constexpr int MAX_FILES = 20;
constexpr int MAX_STREAMS = 20;
constexpr int MAX_STREAM_MAPS = 20;
constexpr int MAX_META_DATA_MAPS = 20;

// The engine's own times are microseconds (fields, options, ranges).
constexpr int64_t MicrosecondsPerSecond = 1000000;
// The audio volume that leaves the samples as they are; 0 is silence.
constexpr int32_t UnchangedVolume = 256;
// Codec option carriers: one per media type, indexed by AVMediaType.
constexpr int OptionCarrierCount = AVMEDIA_TYPE_NB;
// The option flags of the three kinds of encoder.
constexpr int kEncoderKinds = AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_SUBTITLE_PARAM;

// The engine's error convention. Inside the engine a failure is thrown as
// an FFMpegException whose text is the message the user sees. Where the
// exception leaves the engine depends on who called:
// - the job's thread (Run) catches it, logs it at error level and keeps it
//   as the error message with the job marked failed; the termination reports it;
// - the calls a caller makes before Start that answer with a bool or a
//   pointer (AddInputFile, AddOutputFile, the codec lookups) catch it and
//   return false or nullptr with the message in LastError();
// - option setters (ParseOption, the Set* calls) let it reach the caller.
class FFMpegException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum THookAction { haContinue, haIgnore, haStop };

// Scheduling of a job's worker thread.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal };

struct TStreamMap {
  int32_t FileIndex = 0;
  int32_t StreamIndex = 0;
  int32_t SyncFileIndex = 0;
  int32_t SyncStreamIndex = 0;
};

struct TMetaDataMap {
  int32_t OutFile = 0;
  int32_t InFile = 0;
};

// One stream of an input: the input's position and the stream's index in it.
struct TStreamRef {
  int32_t File = -1;
  int32_t Stream = -1;
  bool Valid() const { return File >= 0 && Stream >= 0; }
  friend bool operator==(const TStreamRef&, const TStreamRef&) = default;
};

struct TTimeRange {
  int64_t RangeStart = 0;  // microseconds
  int64_t RangeStop = 0;
};

using TLogEvent = std::function<void(TCustomFFmpeg* sender, int level, const std::string& message)>;
using TTerminateEvent = std::function<void(TCustomFFmpeg* sender)>;
using TProgressEvent =
    std::function<void(TCustomFFmpeg* sender, int32_t frameNumber, int32_t fps, int32_t currentDuration, float quality,
                       float bitRate, int64_t currentSize, int32_t totalOutputDuration)>;
using TBeforeHookEvent = std::function<void(TCustomFFmpeg* sender, int64_t pts, THookAction& action)>;
using TCustomHookEvent = std::function<void(TCustomFFmpeg* sender, TBitmap& bitmap, int32_t frameNumber, int64_t pts,
                                            bool& update, bool& stopHook)>;

// An option line kept for the encoders' and muxers' own option sets: name
// and value, with the kinds of encoder it is for (AV_OPT_FLAG_VIDEO_PARAM,
// _AUDIO_PARAM, _SUBTITLE_PARAM bits; 0: a format or scaler option).
struct TPrivateOption : std::pair<std::string, std::string> {
  TPrivateOption(std::string name, std::string value, int kinds)
      : std::pair<std::string, std::string>(std::move(name), std::move(value)), Kinds(kinds) {}
  int Kinds;
  // An encoder or muxer of the outputs took it.
  mutable bool Used = false;
};

// What the transcode wrote into one stream of its outputs.
struct TOutputStreamSummary {
  int32_t FileIndex = 0;
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  AVCodecID Codec = AV_CODEC_ID_NONE;
  int64_t Packets = 0;  // packets handed to the muxer
  double Start = 0;     // seconds: first packet's time and last packet's end
  double End = 0;
  // Seconds the packets last together: less than End - Start where the
  // stream has gaps, which a container without time stamps closes.
  double Played = 0;
  // Pictures coded at the encoder's coarsest quantiser (-1: the encoder
  // sets none, or tells no picture's quantiser).
  int64_t CoarsestPictures = -1;
};

// Worker thread of a job. It is created suspended; Resume lets it run the
// engine's Run. The object frees itself when Run has returned.
class TFFmpegThread {
 public:
  void Resume();

 private:
  friend class TCustomFFmpeg;
  explicit TFFmpegThread(TCustomFFmpeg* engine) : FEngine(engine) {}
  TCustomFFmpeg* FEngine;
};
