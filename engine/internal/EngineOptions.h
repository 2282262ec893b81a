// The engine's option record, held by the engine alone: what the options
// set, with their defaults (TOptionValues, which ResetOptions assigns
// afresh, so each default is written here only), and what the option resets
// leave (the generic option carriers, the settings and the event receivers).
// The engine's units reach it as Opt(engine); callers use the engine's
// setters and queries.
#pragma once

#include <array>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "FFmpeg.h"

struct TFileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

struct TOptionValues {
  const AVInputFormat* FInputFormat = nullptr;
  const AVOutputFormat* FOutputFormat = nullptr;
  int32_t FFrameWidth = 0, FFrameHeight = 0;
  int32_t FFitWidth = 0, FFitHeight = 0;  // the largest picture an output takes; 0: no limit
  int64_t FMaxMacroblockRate = 0;         // 16x16 blocks a second an output takes; 0: no limit
  int64_t FMaxMacroblocks = 0;            // 16x16 blocks a picture an output takes; 0: no limit
  float FFrameAspect = 0.0f;
  int32_t FFramePixFmt = -1;
  // The format a pix_fmt option asked for (-1: none); opening an input
  // replaces FFramePixFmt with its own, which is then no request.
  int32_t FAskedPixFmt = -1;
  // HDR inputs are tone-mapped to SDR even where the output could keep them.
  bool FToneMapHdr = false;
  int32_t FPadTop = 0, FPadBottom = 0, FPadLeft = 0, FPadRight = 0;
  std::array<int32_t, 3> FPadColor{16, 128, 128};
  int32_t FCropTop = 0, FCropBottom = 0, FCropLeft = 0, FCropRight = 0;
  // video, audio, data, subtitle; no limit unless an option sets one
  std::array<int32_t, 4> FMaxFrames{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
  AVRational FFrameRate{0, 0};
  float FVideoQScale = 0.0f;
  TAvBuffer<uint16_t> FIntraMatrix, FInterMatrix;
  TAvString FRcOverride;
  int32_t FVideoDisable = 0;
  int32_t FVideoDiscard = 0;
  TAvString FVideoCodecName;
  int32_t FVideoCodecTag = 0;
  int32_t FSameQuality = 0;
  int32_t FDeinterlace = 0;
  int32_t FTopFieldFirst = -1;
  int32_t FMeThreshold = 0;
  int32_t FIntraDcPrecision = 8;
  int32_t FLoopInput = 0;
  int32_t FLoopOutput = -1;
  int32_t FQpHist = 0;
  int32_t FIntraOnly = 0;
  int32_t FAudioSampleRate = 44100;
  float FAudioQScale = -99999.0f;
  int32_t FAudioDisable = 0;
  int32_t FAudioChannels = 2;
  // Whether an option, the record or a preset chose the channel count or
  // the sample rate; otherwise each audio output keeps its input stream's.
  bool FAudioChannelsChosen = false, FAudioSampleRateChosen = false;
  TAvString FAudioCodecName;
  int32_t FAudioCodecTag = 0;
  std::string FAudioLanguage;
  int32_t FSubtitleDisable = 0;
  TAvString FSubtitleCodecName;
  std::string FSubtitleLanguage;
  float FMuxPreload = 0.5f;
  float FMuxMaxDelay = 0.7f;
  int64_t FRecordingTime = INT64_MAX;
  int64_t FStartTime = 0;
  int64_t FRecTimestamp = 0;
  int64_t FInputTsOffset = 0;
  std::string FTitle, FAuthor, FCopyright, FComment, FGenre, FAlbum;
  int32_t FYear = 0, FTrack = 0;
  int32_t FHexDump = 0;
  int32_t FPacketDump = 0;
  int32_t FDoPsnr = 0;
  int32_t FPass = 0;
  std::string FPassLogFileName;
  int32_t FAudioStreamCopy = 0, FVideoStreamCopy = 0, FSubtitleStreamCopy = 0;
  int32_t FVideoSyncMethod = -1;
  int32_t FAudioSyncMethod = 0;
  float FAudioDriftThreshold = 0.1f;
  bool FCopyTs = false;
  int32_t FShortest = 0;
  int32_t FVideoGlobalHeader = 0;
  TAvString FVStatsFileName;
  TFilePtr FVStatsFile;
  int32_t FProgramId = 0;
  int32_t FRateEmu = 0;
  int32_t FVideoChannel = 0;
  TAvString FVideoStandard;
  int32_t FAudioVolume = UnchangedVolume;
  bool FUsingVHook = false;
  int32_t FVerbose = 1;
  int32_t FThreadCount = 1;
  int32_t FInputSync = 0;
  uint64_t FLimitFileSize = 0;
  int32_t FPgmYuvCompat = 0;
  float FDtsDeltaThreshold = 10.0f;
  int32_t FSwsFlags = SWS_BICUBIC;
  std::vector<std::string> FOptionNames;
  int32_t FOptionNameCount = 0;
  // Per entry of FOptionNames, the kinds of encoder it was set for
  // (AV_OPT_FLAG_VIDEO_PARAM, _AUDIO_PARAM, _SUBTITLE_PARAM bits); 0: a
  // format or scaler option.
  std::vector<int> FOptionKinds;
  // Name and value of each option KeepPrivateOption kept, in the order set,
  // with the kinds of encoder it is for (as FOptionKinds).
  std::vector<TPrivateOption> FPrivateOptions;
  // Name and value of each option line ParseOption could not use: a name
  // neither the engine nor the libraries know, or a value its option cannot
  // take. Front ends report them; the conversion goes on without them.
  std::vector<std::pair<std::string, std::string>> FRefusedOptions;
  // Input streams the outputs' audio and subtitle streams take, one output
  // stream each, in this order ("audio_streams", "subtitle_streams", as
  // "file:stream" lists; file 0 is the input, file N the Nth subtitle
  // file). Empty: one stream of each kind the container takes, fed by the
  // first input stream of that kind.
  std::vector<TStreamRef> FAudioSources, FSubtitleSources;
  // The subtitle stream drawn into the pictures ("burn_subtitles"); none
  // when not Valid.
  TStreamRef FBurnSource;
  // Bitstream filter chains (filter list text) handed to the next stream of
  // that type; no option sets them.
  std::string FVideoBitstreamFilters, FAudioBitstreamFilters, FSubtitleBitstreamFilters;
  // The frame hooks' time ranges (SetTimeRanges), sorted.
  std::vector<TTimeRange> FTimeRanges;
};

struct TEngineOptions : TOptionValues {
  // Option carriers: video, audio, data, subtitle, attachment.
  std::array<TCodecContextPtr, OptionCarrierCount> FCodecOptions;
  TFormatContextPtr FFormatOptions;
  TSwsContextPtr FScalerOptions;
  // Microseconds between progress reports.
  int64_t FProgressInterval = MicrosecondsPerSecond / 2;
  // A flag outside the engine that asks for a stop as well (a signal
  // handler's, non-zero: stop); set by the owner before the input opens.
  const std::atomic<int>* FExternalStop = nullptr;

  // ---- Encoder threads ----------------------------------------------------
  // With more than one codec thread, each encoded audio and video stream is
  // encoded on a thread of its own while the job's thread reads, decodes,
  // scales and resamples; the packets are written in the same order as on
  // one thread. false keeps every encoder on the job's thread.
  bool FEncoderStages = true;
  // With more than one codec thread, a job that reads straight through one
  // input reads it and decodes its video (single-threaded) on a thread of
  // its own, a few packets ahead of the job's thread. false: the job's
  // thread reads and decodes, the video decoder threaded by frames.
  bool FDecodeAhead = true;

  // ---- Event receivers ------------------------------------------------------
  TLogEvent FOnLog;
  TTerminateEvent FOnTerminate;
  TProgressEvent FOnProgress;
  TBeforeHookEvent FOnBeforeHook;
  TCustomHookEvent FOnCustomHook;
};

// The engine's units' way to its private record and state.
struct TEngineInternals {
  static TEngineOptions& Options(const TCustomFFmpeg& engine) { return *engine.FOptions; }
  static TEngineState* State(const TCustomFFmpeg& engine) { return engine.FState.get(); }
};

inline TEngineOptions& Opt(TCustomFFmpeg& engine) { return TEngineInternals::Options(engine); }
inline const TEngineOptions& Opt(const TCustomFFmpeg& engine) { return TEngineInternals::Options(engine); }
