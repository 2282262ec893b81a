// The check a finished output gets before it takes its final name.
#include "OutputCheck.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "LogRouter.h"

namespace {

constexpr int kHeadPackets = 64;    // per stream, before the start counts as undecodable
constexpr double kTailSeconds = 1;  // decoded at each stream's end (from the key frame before)
// Read through to the end, a stream's packets are held from its last key
// packet on, at least the last kMinHeld (audio: every packet is a key) and
// at most kMaxHeld; the held ones are decoded at the end.
constexpr size_t kMinHeld = 8;
constexpr size_t kMaxHeld = 1000;
constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();

const char* TypeName(AVMediaType type) {
  const char* name = av::av_get_media_type_string(type);
  return name ? name : "unknown";
}

std::string ErrorText(int code) {
  // A demuxer's bare -1 is damaged data, not "Operation not permitted".
  if (code == AVERROR(EPERM)) code = AVERROR_INVALIDDATA;
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av::av_strerror(code, text, sizeof text);
  return text;
}

struct TStreamCheck {
  int Stream = -1;
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  std::string Codec;
  const TWrittenStream* Written = nullptr;
  TCodecContextPtr Decoder;
  double First = kUnknown;  // seconds: the earliest packet's time, the latest packet's end
  double LastEnd = kUnknown;
  int HeadPackets = 0;
  bool HeadDecoded = false;
  bool TailDecoded = false;
  void See(double start, double end) {
    if (!(start >= First)) First = start;
    if (!(end <= LastEnd)) LastEnd = end;
  }
  double Span() const { return LastEnd - First; }
};

// Feeds one packet (nullptr: drains) and takes every frame out; true when a
// frame came.
bool Decode(AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame) {
  if (av::avcodec_send_packet(decoder, packet) < 0 && packet) return false;
  bool got = false;
  while (av::avcodec_receive_frame(decoder, frame) >= 0) {
    got = true;
    av::av_frame_unref(frame);
  }
  return got;
}

double Seconds(int64_t value, AVRational base) { return static_cast<double>(value) * av_q2d(base); }

// The packet's time and end in seconds; false when it has no time.
bool PacketTime(const AVFormatContext& input, const AVPacket& p, double& start, double& end) {
  const int64_t at = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
  if (at == AV_NOPTS_VALUE) return false;
  const AVRational base = input.streams[p.stream_index]->time_base;
  start = Seconds(at, base);
  end = Seconds(at + std::max<int64_t>(0, p.duration), base);
  return true;
}

TStreamCheck* CheckOf(std::vector<TStreamCheck>& checks, int stream) {
  for (TStreamCheck& check : checks)
    if (check.Stream == stream) return &check;
  return nullptr;
}

bool Near(double value, double wanted) { return std::fabs(value - wanted) <= DurationTolerance(wanted); }

// Whether a span read back matches what was written: the span of the
// written packets' times, or, where the stream had gaps (its packets played
// less than that span), what the packets played: a container that keeps no
// time stamps (MP3, WAV) closes the gaps.
bool Lasts(double span, double written, double played) {
  return Near(span, written) || (played > 0 && played < written && Near(span, played));
}

class TChecker {
 public:
  TChecker(const std::string& file, TOutputCheck& result) : FFile(file), FResult(result) {}

  // Each false return has left the reason in the result.
  bool Open(const std::vector<TWrittenStream>& written);
  bool CheckStart();
  bool CheckEnd();
  bool CheckDurations();

 private:
  bool Fail(std::string failure) {
    FResult.Passed = false;
    FResult.Failure = std::move(failure);
    return false;
  }
  bool OpenInput(TInputContextPtr& input);
  // Each stream's end after a seek to its last seconds, further back for a
  // stream that ends early. false when the container cannot seek there or
  // cannot be read after the seek: ReadThrough decides then.
  bool EndsBySeeking();
  // Reads the file through to its end and decodes each stream's last packets.
  bool ReadThrough();

  const std::string& FFile;
  TOutputCheck& FResult;
  TInputContextPtr FInput;
  std::vector<TStreamCheck> FChecks;
  TPacketPtr FPacket{av::av_packet_alloc()};
  TFramePtr FFrame{av::av_frame_alloc()};
};

bool TChecker::OpenInput(TInputContextPtr& input) {
  AVFormatContext* opened = nullptr;
  int code = av::avformat_open_input(&opened, FFile.c_str(), nullptr, nullptr);
  if (code < 0) return Fail("the output does not open: " + ErrorText(code));
  input.reset(opened);
  code = av::avformat_find_stream_info(input.get(), nullptr);
  if (code < 0) return Fail("the output's streams cannot be read: " + ErrorText(code));
  return true;
}

bool TChecker::Open(const std::vector<TWrittenStream>& written) {
  if (!FPacket || !FFrame) return Fail("no memory to read the output");
  if (!OpenInput(FInput)) return false;
  // Each written stream must be there with its media type and codec.
  std::vector<bool> taken(FInput->nb_streams, false);
  for (const TWrittenStream& stream : written) {
    if (stream.FileIndex != 0 || stream.Packets <= 0) continue;
    TStreamCheck check;
    check.Type = stream.Type;
    check.Codec = av::avcodec_get_name(stream.Codec);
    check.Written = &stream;
    for (unsigned i = 0; i < FInput->nb_streams && check.Stream < 0; ++i) {
      const AVCodecParameters* parameters = FInput->streams[i]->codecpar;
      if (!taken[i] && parameters->codec_type == stream.Type && parameters->codec_id == stream.Codec) {
        taken[i] = true;
        check.Stream = static_cast<int>(i);
      }
    }
    if (check.Stream < 0) return Fail(Fmt("the output has no %s stream (%s)", TypeName(check.Type), check.Codec));
    // Subtitles come now and then and decode apart from the frame calls:
    // their stream being there is what is checked.
    if (check.Type != AVMEDIA_TYPE_AUDIO && check.Type != AVMEDIA_TYPE_VIDEO) {
      FResult.Streams.push_back({check.Type, check.Codec});
      continue;
    }
    const AVCodec* codec = av::avcodec_find_decoder(stream.Codec);
    check.Decoder.reset(av::avcodec_alloc_context3(codec));
    if (!codec || !check.Decoder)
      return Fail(Fmt("no decoder for the output's %s stream (%s)", TypeName(check.Type), check.Codec));
    av::avcodec_parameters_to_context(check.Decoder.get(), FInput->streams[check.Stream]->codecpar);
    int code = 0;
    {
      TLock lock(CodecLock());
      code = av::avcodec_open2(check.Decoder.get(), codec, nullptr);
    }
    if (code < 0)
      return Fail(
          Fmt("the output's %s stream (%s) cannot be decoded: %s", TypeName(check.Type), check.Codec, ErrorText(code)));
    FResult.Streams.push_back({check.Type, check.Codec});
    FChecks.push_back(std::move(check));
  }
  if (FChecks.empty()) return Fail("nothing was written into the output");
  return true;
}

bool TChecker::CheckStart() {
  const auto headDone = [this] {
    return std::all_of(FChecks.begin(), FChecks.end(),
                       [](const TStreamCheck& c) { return c.HeadDecoded || c.HeadPackets >= kHeadPackets; });
  };
  while (!headDone() && av::av_read_frame(FInput.get(), FPacket.get()) >= 0) {
    TStreamCheck* check = CheckOf(FChecks, FPacket->stream_index);
    double start = 0, end = 0;
    if (check && PacketTime(*FInput, *FPacket, start, end)) check->See(start, end);
    if (check && !check->HeadDecoded && check->HeadPackets < kHeadPackets) {
      ++check->HeadPackets;
      check->HeadDecoded = Decode(check->Decoder.get(), FPacket.get(), FFrame.get());
    }
    av::av_packet_unref(FPacket.get());
  }
  for (TStreamCheck& check : FChecks) {
    if (!check.HeadDecoded) check.HeadDecoded = Decode(check.Decoder.get(), nullptr, FFrame.get());
    if (!check.HeadDecoded)
      return Fail(Fmt("the start of the output's %s stream does not decode", TypeName(check.Type)));
  }
  return true;
}

bool TChecker::EndsBySeeking() {
  // A file that states no duration (one picture in a program stream) is
  // read from its start.
  const bool timed = FInput->duration != AV_NOPTS_VALUE && FInput->duration > 0;
  const double fileStart = FInput->start_time != AV_NOPTS_VALUE ? Seconds(FInput->start_time, AV_TIME_BASE_Q) : 0;
  const double fileEnd = timed ? fileStart + Seconds(FInput->duration, AV_TIME_BASE_Q) : fileStart;
  for (TStreamCheck& check : FChecks) {
    for (double back = kTailSeconds; !check.TailDecoded; back *= 4) {
      const double target = fileEnd - back;
      const bool fromStart = target <= fileStart;
      av::avcodec_flush_buffers(check.Decoder.get());
      const int64_t at = fromStart ? std::numeric_limits<int64_t>::min() : static_cast<int64_t>(target * AV_TIME_BASE);
      if (av::av_seek_frame(FInput.get(), -1, at, AVSEEK_FLAG_BACKWARD) < 0 &&
          av::avformat_seek_file(FInput.get(), -1, std::numeric_limits<int64_t>::min(), at, at, 0) < 0)
        return false;
      bool seen = false;
      int code = 0;
      while ((code = av::av_read_frame(FInput.get(), FPacket.get())) >= 0) {
        if (FPacket->stream_index == check.Stream) {
          seen = true;
          double start = 0, end = 0;
          if (PacketTime(*FInput, *FPacket, start, end)) check.See(start, end);
          if (Decode(check.Decoder.get(), FPacket.get(), FFrame.get())) check.TailDecoded = true;
        }
        av::av_packet_unref(FPacket.get());
      }
      if (code != AVERROR_EOF) return false;
      if (Decode(check.Decoder.get(), nullptr, FFrame.get())) check.TailDecoded = true;
      if (!check.TailDecoded && (seen || fromStart)) break;
    }
  }
  return true;
}

bool TChecker::ReadThrough() {
  // From a fresh open: a container that failed a seek may be left anywhere.
  TInputContextPtr input;
  if (!OpenInput(input)) return false;
  struct THeld {
    std::deque<TPacketPtr> Packets;
    size_t SinceKey = 0;  // held packets from the last key packet on
  };
  std::vector<THeld> held(FChecks.size());
  std::vector<TPacketPtr> spare;  // packets let go of, for the next ones held
  int code = 0;
  while ((code = av::av_read_frame(input.get(), FPacket.get())) >= 0) {
    for (size_t i = 0; i < FChecks.size(); ++i) {
      TStreamCheck& check = FChecks[i];
      if (FPacket->stream_index != check.Stream) continue;
      double start = 0, end = 0;
      if (PacketTime(*input, *FPacket, start, end)) check.See(start, end);
      THeld& stream = held[i];
      TPacketPtr copy;
      if (spare.empty()) {
        copy.reset(av::av_packet_alloc());
      } else {
        copy = std::move(spare.back());
        spare.pop_back();
      }
      if (!copy || av::av_packet_ref(copy.get(), FPacket.get()) < 0) return Fail("no memory to read the output");
      stream.Packets.push_back(std::move(copy));
      stream.SinceKey = (FPacket->flags & AV_PKT_FLAG_KEY) ? 1 : stream.SinceKey + 1;
      while (stream.Packets.size() > std::max(kMinHeld, stream.SinceKey) || stream.Packets.size() > kMaxHeld) {
        av::av_packet_unref(stream.Packets.front().get());
        spare.push_back(std::move(stream.Packets.front()));
        stream.Packets.pop_front();
      }
    }
    av::av_packet_unref(FPacket.get());
  }
  if (code != AVERROR_EOF) return Fail(Fmt("the end of the output cannot be read: %s", ErrorText(code)));
  for (size_t i = 0; i < FChecks.size(); ++i) {
    TStreamCheck& check = FChecks[i];
    av::avcodec_flush_buffers(check.Decoder.get());
    check.TailDecoded = false;
    for (const TPacketPtr& packet : held[i].Packets)
      if (Decode(check.Decoder.get(), packet.get(), FFrame.get())) check.TailDecoded = true;
    if (Decode(check.Decoder.get(), nullptr, FFrame.get())) check.TailDecoded = true;
  }
  return true;
}

bool TChecker::CheckEnd() {
  // RealMedia, for one, cannot always seek near its end ("read_timestamp()
  // failed in the middle"): such a file is read through instead.
  if (!EndsBySeeking()) {
    for (TStreamCheck& check : FChecks) check.TailDecoded = false;
    if (!ReadThrough()) return false;
  }
  for (const TStreamCheck& check : FChecks)
    if (!check.TailDecoded) return Fail(Fmt("the end of the output's %s stream does not decode", TypeName(check.Type)));
  return true;
}

bool TChecker::CheckDurations() {
  double first = kUnknown, lastEnd = kUnknown, start = kUnknown, end = kUnknown, played = 0;
  for (const TStreamCheck& check : FChecks) {
    if (!(check.First >= first)) first = check.First;
    if (!(check.LastEnd <= lastEnd)) lastEnd = check.LastEnd;
    if (!(check.Written->Start >= start)) start = check.Written->Start;
    if (!(check.Written->End <= end)) end = check.Written->End;
    played = std::max(played, check.Written->Played);
  }
  // All streams together, and each, last what was encoded from the first
  // packet's time to the last one's end: a stream's own start offset (late
  // audio) is no part of its length.
  const double span = lastEnd - first, encoded = end - start;
  if (!Lasts(span, encoded, played)) return Fail(Fmt("the output lasts %.2f s, %.2f s were encoded", span, encoded));
  for (const TStreamCheck& check : FChecks) {
    const double written = check.Written->End - check.Written->Start;
    if (!Lasts(check.Span(), written, check.Written->Played))
      return Fail(
          Fmt("the output's %s stream lasts %.2f s, %.2f s were encoded", TypeName(check.Type), check.Span(), written));
  }
  // The duration the container states is counted from its first packet or
  // from zero (an MP4 edit list, Ogg and ASF count a late start in), and
  // otherwise only a claim: a player shows it, but plays what is there.
  FResult.Duration = span;
  if (FInput->duration == AV_NOPTS_VALUE || FInput->duration <= 0) return true;
  FResult.Duration = Seconds(FInput->duration, AV_TIME_BASE_Q);
  if (!Near(FResult.Duration, span) && !Near(FResult.Duration, lastEnd))
    FResult.Warnings.push_back(
        Fmt("The output states a duration of %.2f s, but its streams last %.2f s: a player may show the wrong length",
            FResult.Duration, span));
  return true;
}

}  // namespace

double DurationTolerance(double encodedSeconds) { return std::max(0.5, 0.02 * encodedSeconds); }

std::string TOutputCheck::Summary() const {
  std::string text;
  for (const TVerifiedStream& stream : Streams) {
    if (!text.empty()) text += ", ";
    text += std::string(TypeName(stream.Type)) + " " + stream.Codec;
  }
  return text + Fmt("; %.2f s", Duration);
}

TOutputCheck CheckOutputFile(const std::string& file, const std::vector<TWrittenStream>& written) {
  // The check's own reading is no news about the conversion.
  const TQuietLibraryLines quiet;
  TOutputCheck result;
  TChecker checker(file, result);
  result.Passed = checker.Open(written) && checker.CheckStart() && checker.CheckEnd() && checker.CheckDurations();
  return result;
}
