// The transcoding engine: one object holds one conversion job, configured
// with the option vocabulary of a command-line transcoder and run once,
// on a worker thread of its own or on the caller's thread.
//
// Every variable of such a tool is a field of the engine, so several engines
// can run at the same time in one process. The option fields, settings and
// events are public: callers set them before Start. The run state, the job
// tables and the transcode's working state are the engine units' own
// (engine/internal/EngineState.h); callers read the run state through the
// queries below.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AvPtr.h"
#include "FFmpegApi.h"
#include "HookBitmap.h"
#include "Mutex.h"
#include "ReadGuard.h"
#include "EngineLibrary.h"
#include "EngineTypes.h"
#include "TextFormat.h"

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

// What the options set, with their defaults. ResetOptions assigns a fresh
// instance, so each default is written here only.
struct TEngineOptions {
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
  struct TPrivateOption : std::pair<std::string, std::string> {
    TPrivateOption(std::string name, std::string value, int kinds)
        : std::pair<std::string, std::string>(std::move(name), std::move(value)), Kinds(kinds) {}
    int Kinds;
    // An encoder or muxer of the outputs took it.
    mutable bool Used = false;
  };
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
};

class TCustomFFmpeg : public TEngineOptions {
 public:
  TCustomFFmpeg();
  virtual ~TCustomFFmpeg();
  TCustomFFmpeg(const TCustomFFmpeg&) = delete;
  TCustomFFmpeg& operator=(const TCustomFFmpeg&) = delete;

  // ---- Life cycle -------------------------------------------------------
  void ResetJob();
  void ResetOptions();
  void FreeJobResources();
  // Asks a running job to stop and waits until no thread uses the engine,
  // then frees the job. The destructor calls it.
  void Destroy();

  // ---- Running a job ----------------------------------------------------
  TFFmpegThread* Start(bool inThread, TThreadPriority priority = tpNormal);
  void Run();
  void DoTerminate();
  void RequestStop();
  void Stop();
  void Pause();
  void Resume();
  // Called by the transcode at points where it holds no lock: waits while
  // the job is paused. Returns at once when a stop has been requested.
  void PausePoint();
  bool Paused() const;

  // The transcode itself: converts the opened inputs into the prepared
  // outputs. Virtual so that a test can put a controllable job in its place;
  // such a subclass calls Destroy in its own destructor, so that a running
  // job is stopped while its override still exists.
  virtual void Transcode();

  // ---- Log path ---------------------------------------------------------
  void SetVerbosity(int level);
  void Log(int level, const std::string& message) const {
    if (FOnLog) FOnLog(const_cast<TCustomFFmpeg*>(this), level, message);
  }
  template <typename... A>
  void LogFmt(int level, std::string_view format, const A&... args) const {
    if (FOnLog) Log(level, Fmt(format, args...));
  }
  // A warning about the output: kept with the job's warnings and logged as
  // a notice (the file is written all the same, so it is no error line).
  void Warn(std::string text) const;
  template <typename... A>
  void WarnFmt(std::string_view format, const A&... args) const {
    Warn(Fmt(format, args...));
  }

  // ---- Option set and parser --------------------------------------------
  void ParseOption(const std::string& name, const std::string& value);
  // Whether one of the engine's option sets knows the name: a generic codec,
  // format or scaler option, or a codec option by its one-letter type prefix.
  bool KnowsOption(const std::string& name) const;
  // Once the outputs are added: the option lines kept for the encoders' and
  // muxers' own option sets that none of this job's took (an x264 "crf" on
  // an MPEG-4 job), in the order set, each with the kinds of encoder that
  // have such an option; and the names of the job's encoders of the kinds
  // (AV_OPT_FLAG_VIDEO_PARAM...; all with 0), without repeats.
  std::vector<TPrivateOption> UnusedPrivateOptions() const;
  std::vector<std::string> OutputEncoderNames(int kinds = 0) const;
  void SetInputFormat(const std::string& value);
  void SetOutputFormat(const std::string& value);
  void SetFormat(const std::string& value);
  void SetFrameRate(const std::string& value);
  void SetFrameSize(const std::string& value);
  // "fit_within=WxH": a larger picture is made smaller, its aspect kept.
  void SetFitWithin(const std::string& value);
  // "max_mb_rate=N": at most N macroblocks a second, by a lower picture rate.
  void SetMaxMacroblockRate(const std::string& value);
  // "max_mb=N": at most N macroblocks a picture; a larger picture is made
  // smaller, its aspect kept.
  void SetMaxMacroblocks(const std::string& value);
  void SetAspectRatio(const std::string& value);
  void SetPixelFormat(const std::string& value);
  void SetCropTop(int value);
  void SetCropBottom(int value);
  void SetCropLeft(int value);
  void SetCropRight(int value);
  void SetPadTop(int value);
  void SetPadBottom(int value);
  void SetPadLeft(int value);
  void SetPadRight(int value);
  void SetPadColor(int value);
  bool SetBitRate(const std::string& name, const std::string& value);
  void SetVideoQScale(double value);
  void SetTopFieldFirst(int value);
  void SetMeThreshold(int value);
  void SetRcOverride(const std::string& value);
  void SetAudioSampleRate(int value);
  void SetAudioChannels(int value);
  void SetAudioVolume(int value);
  void SetAudioSyncMethod(int value);
  void SetVideoSyncMethod(int value);
  void SetMuxMaxDelay(double value);
  void SetMuxPreload(double value);
  void SetVideoChannel(int value);
  void SetVideoStandard(const std::string& value);
  void SetVideoCodec(const std::string& value);
  void SetAudioCodec(const std::string& value);
  void SetSubtitleCodec(const std::string& value);
  void SetVideoTag(const std::string& value);
  void SetAudioTag(const std::string& value);
  void AddVideoHook(const std::string& value);
  void AddStreamMap(const std::string& value);
  void AddMetaDataMap(const std::string& value);
  void SetInputTimeScale(const std::string& value);
  void SetRecordingTimeText(const std::string& value);
  void SetRecordingTime(int32_t milliseconds);
  void SetStartTimeText(const std::string& value);
  void SetStartTime(int64_t microseconds);
  void SetInputTimeOffsetText(const std::string& value);
  void SetTimestampText(const std::string& value);
  void SetTitle(const std::string& value);
  void SetAuthor(const std::string& value);
  void SetCopyright(const std::string& value);
  void SetComment(const std::string& value);
  void SetGenre(const std::string& value);
  void SetAlbum(const std::string& value);
  void SetYear(int value);
  void SetTrack(int value);
  void SetPass(int value);
  void SetIntraMatrix(const std::string& value);
  void SetInterMatrix(const std::string& value);
  void SetVStatsFile(const std::string& value);
  void SetVStats(bool value);
  void SetProgramId(int value);
  void ParseTarget(const std::string& value);
  void AddVideoStream();
  void AddAudioStream();
  void AddSubtitleStream();
  void SetTimeRanges(const std::vector<TTimeRange>& ranges);
  // "0:1,0:2": the input streams of "audio_streams", "subtitle_streams";
  // "burn_subtitles" takes one. An empty text clears the choice.
  void SetAudioSources(const std::string& value);
  void SetSubtitleSources(const std::string& value);
  void SetBurnSource(const std::string& value);
  bool SetAVOption(const std::string& name, const std::string& value);
  void SetAVOptionStr(const std::string& name, const std::string& value);
  bool SetAVOptionInt(const std::string& name, int value);

  // Shared by the input and output set-up.
  bool FindCodecId(const char* name, AVMediaType type, bool encoder, AVCodecID& id);
  void CopyOptions(void* target, void* carrier, int mask);
  // Options this library generation keeps in a muxer's or encoder's own set
  // rather than in the generic contexts (the MPEG muxer's "muxrate", the
  // MPEG-2 encoder's "scan_offset"). KeepPrivateOption keeps one when some
  // muxer or encoder knows its name; ApplyPrivateOptions sets the kept ones
  // in one muxer's or encoder's own data (priv_data) where that knows them
  // with all bits of mask.
  bool KeepPrivateOption(const std::string& name, const std::string& value, int kinds = kEncoderKinds);
  // Encoder: Target is an encoder context, whose own options (priv_data)
  // are searched first; else a muxer's own data.
  void ApplyPrivateOptions(void* target, int mask, bool encoder = false) const;
  int64_t ParseTimeValue(const std::string& optionName, const std::string& value, bool duration);

  // ---- Inputs and outputs (filled by their units) -------------------------
  bool AddInputFile(const std::string& fileName);
  // A subtitle file beside the input ("subtitle_file"): opened as one more
  // input whose other streams are ignored. One that cannot be opened is
  // logged and left out; the conversion goes on without it. Entry: the
  // path, then optionally a tab and the language of its tracks, then a tab
  // and "forced" (what the file's name says: "film.eng.forced.srt").
  bool AddSubtitleFile(const std::string& entry);
  bool AddOutputFile(const std::string& fileName);
  // -- Input/output set-up and target presets (InputFile.cpp, OutputFile.cpp,
  //    CodecLookup.cpp, TargetPresets.cpp) --
  // The codec a name stands for, with the stand-in encoders for names this
  // library build lacks; nullptr with the reason in LastError().
  const AVCodec* FindCodec(const char* name, AVMediaType type, bool encoder);
  // Applies a target preset: type "vcd", "svcd", "dvd", "dv" or "dv50";
  // norm "pal", "ntsc", "film" or anything else to detect it.
  void SetTarget(const std::string& type, const std::string& norm, const std::string& fallback);

  // ---- Private state (engine/internal/EngineState.h) ---------------------
  // The run state, the job's files, the job tables, the transcode and hook
  // state and the working buffers: the engine units' and their tests' alone
  // (an incomplete type everywhere else).
  const std::unique_ptr<TEngineState> FState;

  // A flag outside the engine that asks for a stop as well (a signal
  // handler's, non-zero: stop); set by the owner before the input opens.
  const std::atomic<int>* FExternalStop = nullptr;

  // ---- Option state: the fields of TEngineOptions, plus ------------------
  // Option carriers: video, audio, data, subtitle, attachment.
  std::array<TCodecContextPtr, OptionCarrierCount> FCodecOptions;
  TFormatContextPtr FFormatOptions;
  TSwsContextPtr FScalerOptions;
  // Microseconds between progress reports; the option resets leave it.
  int64_t FProgressInterval = MicrosecondsPerSecond / 2;

  // The frame hooks' time ranges (SetTimeRanges), sorted.
  std::vector<TTimeRange> FTimeRanges;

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

  // ---- What a caller may ask of a job --------------------------------------
  // The run state lives in the private state; these read it. The flags may
  // be read from any thread. ErrorMessage, Warnings and OutputSummary are
  // written on the job's thread and read in the termination callback or
  // once Terminated is true, which orders the reads after the writes.
  // LastError and TotalDuration are written on the caller's thread before
  // Start.
  bool Running() const;
  bool StopRequested() const;
  bool Finished() const;
  bool Terminated() const;
  bool Failed() const;
  // Why the job failed (Failed), in the user's words.
  const std::string& ErrorMessage() const;
  // Why the last call that answers with false or nullptr failed.
  const std::string& LastError() const;
  // The input's length in milliseconds as the progress counts it; -1: unknown.
  int32_t TotalDuration() const;
  // What the job has to say about its output that did not stop it (a rate
  // it could not keep), one sentence each; the front ends show them with
  // the file's result.
  const std::vector<std::string>& Warnings() const;
  // Keeps a warning with the job's result without logging it.
  void AddWarning(std::string text);
  // What the transcode wrote into each stream of its outputs, filled when
  // it ends (also after a stop): the component checks the files with it.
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
  };
  const std::vector<TOutputStreamSummary>& OutputSummary() const;
  // Before the job starts: the bit rate (bits per second) of every video
  // stream the outputs encode.
  void SetOutputVideoBitRate(int64_t bitsPerSecond);
  // The opened input file (0: the film; later ones: subtitle files), as
  // the library opened it; nullptr when there is none at that place.
  const AVFormatContext* OpenedInput(int index = 0) const;
  // Writes out what the first output holds in its buffer and answers the
  // error its writes met (a library error code; 0: none or no output).
  int OutputWriteError() const;

  // ---- Callback slots -----------------------------------------------------
  TLogEvent FOnLog;
  TTerminateEvent FOnTerminate;
  TProgressEvent FOnProgress;
  TBeforeHookEvent FOnBeforeHook;
  TCustomHookEvent FOnCustomHook;

 protected:
  // For an owner that judges the job once the transcode has ended (its
  // output's check): the job counts as failed, with this message.
  void FailAfterEnd(std::string message);

 private:
  friend class TFFmpegThread;
  // Runs body on a new detached thread that counts as using the engine.
  void StartEngineThread(std::function<void()> body, TThreadPriority priority);

  // What the engine's threads share with it. A thread holds its own
  // reference, so that it can sign off after a termination receiver has
  // freed the engine from inside that termination.
  struct TRunControl {
    // Guards the fields below: the caller's thread takes it to pause,
    // resume and wait for the threads, each engine thread to wait in
    // PausePoint and to sign on and off.
    TMutex Lock;
    std::condition_variable Changed;
    bool Suspended GUARDED_BY(Lock) = false;  // pause is cooperative: the worker waits in PausePoint
    int ActiveThreads GUARDED_BY(Lock) = 0;   // threads that still use this engine
    std::thread::id WorkerId GUARDED_BY(Lock);
  };

  std::unique_ptr<TFFmpegThread> FThreadObject;
  std::atomic<bool> FTerminateQueued{false};
  bool FDestroyed = false;
  const std::shared_ptr<TRunControl> FControl = std::make_shared<TRunControl>();
};

// Per-task engine of the conversion component.
class TFFmpeg : public TCustomFFmpeg {
 public:
  int32_t FIndex = -1;     // task index in the component's list
  std::atomic<uint64_t> FThreadID{0};  // thread that runs the task; read by the log router on other threads
};

// ---- Unit functions -------------------------------------------------------
