// The transcode's working records: one per input file, input stream and
// output stream. They live only while Transcode runs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Colour.h"
#include "EngineHelpers.h"
#include "EngineState.h"
#include "FFmpeg.h"

// The tables only point to these; the units that use them include their
// headers (DecodeAhead.h, EncoderStages.h, SubtitleBurn.h).
class TDecodeAhead;
class TEncoderStage;
class TEncoderStages;
class TSubtitleBurner;

struct TInputFileState {
  bool EofReached = false;
  int32_t FirstStream = 0;  // index in the input-stream table of the file's first stream
  int32_t StreamCount = 0;
};

struct TInputStreamState {
  int32_t FileIndex = 0;
  int32_t StreamIndex = 0;
  AVStream* Stream = nullptr;
  AVCodecContext* Decoder = nullptr;  // owned by the engine's FState->FInputCodecs
  bool Discard = true;
  bool DecodingNeeded = false;
  int64_t WallStart = 0;  // microseconds; rate emulation only
  uint32_t FramesRead = 0;
  int64_t NextPts = AV_NOPTS_VALUE;  // microseconds
  int64_t Pts = 0;                   // microseconds
  bool IsStart = true;
  float Quality = 0.0f;        // quality of the last decoded picture
  bool RateEmu = false;        // read at the stream's native rate
  AVRational FrameRate{0, 1};  // video: the stream's frame rate, one frame per tick
  int32_t QuarterTurns = 0;    // video: clockwise turns that make each picture upright
  bool DecodedAhead = false;   // video: read and decoded on the tables' Ahead thread
  // Damage met in the input: packets the decoder refused (skipped), and
  // frames it gave with damage patched up (concealed or flagged corrupt).
  int64_t FailedPackets = 0;
  int64_t DamagedFrames = 0;
  int64_t CleanFrames = 0;  // frames the decoder gave whole
  // Decoded audio is converted to signed 16-bit interleaved (same channel
  // count and rate) before the audio path sees it.
  TSwrContextPtr SampleConverter;
  int32_t ConverterFormat = -1, ConverterRate = 0, ConverterChannels = 0;
};

// What the encoder said about the last packet it produced (the packet's
// quality statistics); WritePacket fills it, the report and the video
// statistics read it. A stream copy only sets KeyFrame.
struct TCodedFrameInfo {
  int32_t Quality = 0;  // lambda: quantiser x FF_QP2LAMBDA
  int32_t PictType = AV_PICTURE_TYPE_NONE;
  bool KeyFrame = false;
  std::array<uint64_t, 4> Error{};  // per-plane squared error (PSNR flag)
};

// The video bits coded so far against the asked rate (EncoderQuality.cpp).
struct TRateWatch {
  int64_t Bits = 0;
  int64_t Frames = 0;
  int64_t CoarsestFrames = 0;  // pictures coded at the highest quantiser
  bool Told = false;           // the log said the picture cannot fit
};

// The rate control's tolerance, set before each picture from the share of
// the job still to come (EncoderQuality.cpp); only the thread that sends
// the stream's pictures to its encoder touches it.
struct TRateWindow {
  bool Active = false;
  int64_t BitRate = 0;      // bit/s
  double Seconds = 0;       // expected length of the output
  double FrameSeconds = 0;  // one picture's duration
  int64_t Pictures = 0;     // pictures sent so far
};

struct TOutputStreamState {
  int32_t FileIndex = 0;
  int32_t StreamIndex = 0;
  int32_t SourceIndex = -1;
  AVStream* Stream = nullptr;
  AVCodecContext* Encoder = nullptr;  // owned by the engine's FState->FOutputCodecs
  bool EncodingNeeded = false;
  int32_t FrameNumber = 0;
  TInputStreamState* SyncInput = nullptr;
  int64_t SyncOpts = 0;
  // Seconds of input time left out at time-stamp discontinuities (see
  // SyncDiscontinuity): the sync neither fills nor drops across them.
  double SyncShift = 0.0;
  bool VideoResample = false;
  TFramePtr PictTmp;
  TSwsContextPtr Scaler;
  int32_t ResampleHeight = 0;
  // Colour: the input stream's description as it states it (a picture may
  // state more), what the output's pixels mean and say, and whether HDR
  // pictures stay HDR. Pictures that change matrix or are tone-mapped go
  // from the scaler as 16-bit R'G'B' (RgbPicture) through the mapper, and
  // RgbScaler takes them to the encoder's format; for an 8-bit encoder by way
  // of 16-bit YUV 4:4:4 (WideYuvPicture) rounded to 8 bits (NarrowYuvPicture),
  // which NarrowScaler subsamples.
  TColour InputColour;
  TColour OutputColour;
  bool KeepsHdr = false;
  TToneMapper ToneMapper;
  TFramePtr RgbPicture, WideYuvPicture, NarrowYuvPicture;
  TSwsContextPtr RgbScaler, NarrowScaler;
  bool VideoCrop = false;
  int32_t CropTop = 0, CropLeft = 0;
  bool VideoPad = false;
  double ShapeAspect = 0;  // display aspect of the stream's first picture
  int32_t PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;
  bool AudioResample = false;
  TSwrContextPtr AudioResampler;
  int32_t ResamplerRate = 0, ResamplerChannels = 0;  // the input the resampler was built for
  // Signed 16-bit interleaved samples in the encoder's channel count.
  TAudioFifoPtr SampleFifo;
  TFilePtr PassLogFile;
  TCodedFrameInfo Coded;
  TRateWatch Rate;
  TRateWindow Window;
  // End (pts + duration) of the last packet written, in the stream's time
  // base: the muxer position of this stream.
  int64_t MuxPosition = AV_NOPTS_VALUE;
  int64_t MuxStart = AV_NOPTS_VALUE;  // time of the first packet written
  int64_t MuxLastPts = AV_NOPTS_VALUE;  // the latest presentation time written
  int64_t MuxPackets = 0;
  int64_t MuxPlayed = 0;  // the written packets' durations summed
  // Frames that decoded without damage from the input and reached this
  // stream (for a stream copy: the packets copied). Packets an encoder
  // makes of nothing (its flush, a picture concealed wholesale) are no media.
  int64_t InputFrames = 0;
  // -- Encoder side of the video and audio paths (EncoderOutput.cpp) --
  // Frames handed to the encoder. An encoder may hold on to frames it has
  // not coded yet, so a frame is written again only once the encoder has let
  // go of it; the set grows to the encoder's delay and is then reused.
  std::vector<TFramePtr> EncoderFrames;
  TFramePtr EncoderInput;                   // refers to a decoded picture that is encoded as it is
  TFramePtr LastPicture;                    // refers to the last picture encoded, to repeat it
  TPacketPtr EncodedPacket;                 // each packet the encoder gives
  int64_t NextEncoderPts = AV_NOPTS_VALUE;  // frames reach the encoder with rising pts
  int64_t LastEncodedDts = AV_NOPTS_VALUE;  // the encoder's last packet's decoding time (its time base)
  // Added to the time of each packet the encoder gives, in its time base:
  // where a container and its decoder count the encoder's start-up delay
  // otherwise than the encoder states it.
  int64_t PacketShift = 0;
  // The thread this stream's encoder runs on (owned by the tables' Stages);
  // nullptr: the encoder runs on the job's thread.
  TEncoderStage* Stage = nullptr;
};

// The working tables of one transcode, sized once at set-up (records never
// move, so pointers to them stay valid until FreeTranscodeTables).
struct TTranscodeTables {
  TTranscodeTables();
  ~TTranscodeTables();  // where the pointed-to types are complete
  TTranscodeTables(const TTranscodeTables&) = delete;
  TTranscodeTables& operator=(const TTranscodeTables&) = delete;

  std::vector<TInputFileState> InputFiles;
  std::vector<TInputStreamState> InputStreams;
  std::vector<TOutputStreamState> OutputStreams;
  std::vector<int32_t> FirstOutputStream;  // per output file
  TFramePtr Frame;                         // each decoded picture or audio frame
  TPacketPtr ReadPacket;                   // the packet read from an input
  TPacketPtr WorkPacket;                   // stream copy and encoder flush
  TPacketPtr UnfilteredPacket;             // a packet on its way through a bitstream filter chain
  // The encoder threads and the order their packets are written in; nullptr
  // when every encoder runs on the job's thread. Ended before any codec closes.
  std::unique_ptr<TEncoderStages> Stages;
  // The thread that reads the input and decodes its video ahead of the
  // loop; nullptr when the loop reads itself. Ended before any codec closes.
  std::unique_ptr<TDecodeAhead> Ahead;
  // The packets of the subtitle files beside the input (side inputs), read
  // whole before the loop, in time order; each goes on once the film's own
  // packets have passed its time.
  struct TSidePacket {
    int32_t Stream = 0;  // index in InputStreams
    int64_t Time = 0;    // microseconds, on the film's time line
    TPacketPtr Packet;
  };
  std::vector<TSidePacket> SidePackets;
  // Draws the chosen subtitles into every encoded picture; nullptr: none.
  std::unique_ptr<TSubtitleBurner> Burner;
  size_t NextSidePacket = 0;
  int64_t FilmTime = INT64_MIN;  // the latest time the film's packets reached
  // The record of stream streamIndex of that output, or nullptr.
  TOutputStreamState* Find(const TCustomFFmpeg& engine, const AVFormatContext* output, int streamIndex);
};

// Push / remove a record of the engine's open-codec lists. Removing a record
// that is not listed does nothing.
void RegisterOpenEncoder(TCustomFFmpeg& engine, TOutputStreamState* record);
void UnregisterOpenEncoder(TCustomFFmpeg& engine, TOutputStreamState* record);
void RegisterOpenDecoder(TCustomFFmpeg& engine, TInputStreamState* record);
void UnregisterOpenDecoder(TCustomFFmpeg& engine, TInputStreamState* record);
// SVT-AV1 never ends a stream in which it got no picture: its end of
// stream, and its close, wait for ever (a job stopped or failed before its
// first picture). Such an encoder gets one blank picture before its end,
// and what it makes of it is not written.
bool NeedsAPictureToEnd(const TOutputStreamState& ost);
void EndWithoutPictures(AVCodecContext* encoder);
// Close every listed codec under CodecLock and empty the lists.
void CloseOpenEncoders(TCustomFFmpeg& engine);
void CloseOpenDecoders(TCustomFFmpeg& engine);

// ---- Transcode units (Transcode.cpp, TranscodeLoop.cpp, PacketDispatch.cpp,
// Report.cpp) ------------------------------------------------------------
// Closes codecs still listed as open, then frees the tables' resources.
void FreeTranscodeTables(TCustomFFmpeg& engine, TTranscodeTables& tables);
// The packet loop and the after-loop sequence.
void RunTranscodeLoop(TCustomFFmpeg& engine, TTranscodeTables& tables);
// The input file whose turn it is, or -1 when the loop ends at a frame
// limit or with every input at its end. opts: the smallest output time in
// seconds.
int ChooseInput(const TCustomFFmpeg& engine, const TTranscodeTables& tables, double& opts);
// Offsets, scales and the discontinuity rule for a packet just read from
// the stream of ist.
void CorrectTimestamps(TCustomFFmpeg& engine, TInputStreamState& ist, AVPacket* packet);
void FinishTranscode(TCustomFFmpeg& engine, TTranscodeTables& tables);
// The inputs the loop reads packet by packet: every one but the subtitle
// files beside the film, which are read whole before it.
int LoopInputCount(const TCustomFFmpeg& engine);
// Reads the subtitle files beside the film into tables.SidePackets.
void ReadSideInputs(TCustomFFmpeg& engine, TTranscodeTables& tables);
// Hands on the side packets up to the film's time (INT64_MAX: all).
void DeliverSidePackets(TCustomFFmpeg& engine, TTranscodeTables& tables, int64_t filmTime);
// One packet of one input stream, or packet nullptr for the end of input.
// Returns 0, or -1 when decoding failed.
int ProcessInputPacket(TCustomFFmpeg& engine, TTranscodeTables& tables, TInputStreamState& ist, int istIndex,
                       const AVPacket* packet);
// The names of the inputs as opened, "a.mp4', 'b.mp4" (for messages that
// quote them).
std::string InputNames(const TCustomFFmpeg& engine);
// "x.mp4: its video could not be decoded: WHY", for a stream of the input
// that gave nothing whole.
std::string UndecodableText(const TCustomFFmpeg& engine, const TInputStreamState& ist, const std::string& why);
// Drains the encoder of one output stream at the end of its input.
void FlushEncoder(TCustomFFmpeg& engine, TOutputStreamState& ost);
// ---- Reading ahead (DecodeAhead.cpp) ----
// Before the decoders open: marks the video streams to decode on a thread
// of their own (single-threaded) when the job may read ahead and decoding
// is not most of its work.
void MarkDecodeAhead(const TCustomFFmpeg& engine, TTranscodeTables& tables);
// After set-up: starts that thread when a stream was marked.
void StartDecodeAhead(TCustomFFmpeg& engine, TTranscodeTables& tables);
// ---- Video and audio paths (AudioPath.cpp, EncoderOutput.cpp) ---
// Volume of decoded signed 16-bit samples (UnchangedVolume leaves them as
// they are), rounded and clipped to the sample range.
void ScaleAudioVolume(int16_t* samples, int count, int volume);
// For FlushEncoder, at the end of an encoded output stream's input: audio
// first encodes what is left in the sample fifo as a short last frame when
// the encoder accepts one (otherwise those samples are dropped); then the
// encoder is drained and each packet is written as the paths write theirs
// (sizes counted, two-pass text appended).
void DrainEncoder(TCustomFFmpeg& engine, TOutputStreamState& ost);

// Progress report. now: the wall clock (av_gettime) of the report.
void PrintReport(TCustomFFmpeg& engine, TTranscodeTables& tables, bool final, int64_t now);
// Frames per second after elapsed seconds: 0 until one second has passed.
int32_t ReportFps(int32_t frameNumber, double elapsedSeconds);
// The position for the progress callback, in milliseconds. Before any
// stream has a position the report time is 1e10 s, which does not fit:
// the callback then gets 0 (nothing written yet).
int32_t ReportDurationMs(double timeSeconds);
// The final statistics line (ends with CR LF).
std::string FinalStatisticsLine(int64_t videoSize, int64_t audioSize, int64_t extraSize, int64_t totalSize);

// Input time (seconds, from the job's start) less the stream's shift, after
// a time-stamp jump between this and the stream's output position of more
// than the engine's discontinuity threshold has been added to the shift: a
// jump of hours in damaged time stamps is not filled with copies or silence.
double SyncedInputTime(const TCustomFFmpeg& engine, TOutputStreamState& ost, double inputTime, double outputTime);
