#include "OutputCheck.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kHeadPackets = 64;    // per stream, before the start counts as undecodable
constexpr double kTailSeconds = 1;  // decoded at each stream's end (from the key frame before)

const char* TypeName(AVMediaType type) {
  const char* name = av::av_get_media_type_string(type);
  return name ? name : "unknown";
}

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av::av_strerror(code, text, sizeof text);
  return text;
}

struct TStreamCheck {
  int Stream = -1;
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  std::string Codec;
  double Encoded = 0;  // seconds the job wrote into it
  TCodecContextPtr Decoder;
  double First = std::numeric_limits<double>::quiet_NaN();
  double LastEnd = std::numeric_limits<double>::quiet_NaN();
  int HeadPackets = 0;
  bool HeadDecoded = false;
  bool TailDecoded = false;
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
  TOutputCheck result;
  const auto fail = [&result](std::string failure) {
    result.Passed = false;
    result.Failure = std::move(failure);
    return result;
  };

  AVFormatContext* opened = nullptr;
  int code = av::avformat_open_input(&opened, file.c_str(), nullptr, nullptr);
  if (code < 0) return fail("the output does not open: " + ErrorText(code));
  const TInputContextPtr input(opened);
  code = av::avformat_find_stream_info(input.get(), nullptr);
  if (code < 0) return fail("the output's streams cannot be read: " + ErrorText(code));

  // Each written stream must be there with its media type and codec.
  std::vector<TStreamCheck> checks;
  std::vector<bool> taken(input->nb_streams, false);
  double encodedStart = std::numeric_limits<double>::infinity(), encodedEnd = -encodedStart;
  for (const TWrittenStream& stream : written) {
    if (stream.FileIndex != 0 || stream.Packets <= 0) continue;
    TStreamCheck check;
    check.Type = stream.Type;
    check.Codec = av::avcodec_get_name(stream.Codec);
    check.Encoded = stream.End - stream.Start;
    encodedStart = std::min(encodedStart, stream.Start);
    encodedEnd = std::max(encodedEnd, stream.End);
    for (unsigned i = 0; i < input->nb_streams && check.Stream < 0; ++i) {
      const AVCodecParameters* parameters = input->streams[i]->codecpar;
      if (!taken[i] && parameters->codec_type == stream.Type && parameters->codec_id == stream.Codec) {
        taken[i] = true;
        check.Stream = static_cast<int>(i);
      }
    }
    if (check.Stream < 0) return fail(Fmt("the output has no %s stream (%s)", TypeName(check.Type), check.Codec));
    // Subtitles come now and then and decode apart from the frame calls:
    // their stream being there is what is checked.
    if (check.Type != AVMEDIA_TYPE_AUDIO && check.Type != AVMEDIA_TYPE_VIDEO) {
      result.Streams.push_back({check.Type, check.Codec});
      continue;
    }
    const AVCodec* codec = av::avcodec_find_decoder(stream.Codec);
    check.Decoder.reset(av::avcodec_alloc_context3(codec));
    if (!codec || !check.Decoder)
      return fail(Fmt("no decoder for the output's %s stream (%s)", TypeName(check.Type), check.Codec));
    av::avcodec_parameters_to_context(check.Decoder.get(), input->streams[check.Stream]->codecpar);
    {
      std::lock_guard lock(CodecLock());
      code = av::avcodec_open2(check.Decoder.get(), codec, nullptr);
    }
    if (code < 0)
      return fail(
          Fmt("the output's %s stream (%s) cannot be decoded: %s", TypeName(check.Type), check.Codec, ErrorText(code)));
    result.Streams.push_back({check.Type, check.Codec});
    checks.push_back(std::move(check));
  }
  if (checks.empty()) return fail("nothing was written into the output");
  const double encoded = encodedEnd - encodedStart;

  const TPacketPtr packet(av::av_packet_alloc());
  const TFramePtr frame(av::av_frame_alloc());
  const auto checkOf = [&checks](int stream) -> TStreamCheck* {
    for (TStreamCheck& check : checks)
      if (check.Stream == stream) return &check;
    return nullptr;
  };
  const auto timeOf = [&input](const AVPacket& p, double& start, double& end) {
    const int64_t at = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
    if (at == AV_NOPTS_VALUE) return false;
    const AVRational base = input->streams[p.stream_index]->time_base;
    start = Seconds(at, base);
    end = Seconds(at + std::max<int64_t>(0, p.duration), base);
    return true;
  };

  // The start: the first packets of each stream decode.
  const auto headDone = [&checks] {
    return std::all_of(checks.begin(), checks.end(),
                       [](const TStreamCheck& c) { return c.HeadDecoded || c.HeadPackets >= kHeadPackets; });
  };
  while (!headDone() && av::av_read_frame(input.get(), packet.get()) >= 0) {
    TStreamCheck* check = checkOf(packet->stream_index);
    double start = 0, end = 0;
    if (check && timeOf(*packet, start, end) && !(start >= check->First)) check->First = start;
    if (check && !check->HeadDecoded && check->HeadPackets < kHeadPackets) {
      ++check->HeadPackets;
      check->HeadDecoded = Decode(check->Decoder.get(), packet.get(), frame.get());
    }
    av::av_packet_unref(packet.get());
  }
  for (TStreamCheck& check : checks) {
    if (!check.HeadDecoded) check.HeadDecoded = Decode(check.Decoder.get(), nullptr, frame.get());
    if (!check.HeadDecoded)
      return fail(Fmt("the start of the output's %s stream does not decode", TypeName(check.Type)));
  }

  // The end: each stream's last seconds decode. A stream that ends early
  // has no packets there: the seek goes further back until it has some.
  const double fileStart = input->start_time != AV_NOPTS_VALUE ? Seconds(input->start_time, AV_TIME_BASE_Q) : 0;
  if (input->duration == AV_NOPTS_VALUE || input->duration <= 0) return fail("the output reports no duration");
  result.Duration = Seconds(input->duration, AV_TIME_BASE_Q);
  for (TStreamCheck& check : checks) {
    for (double back = kTailSeconds; !check.TailDecoded; back *= 4) {
      const double target = fileStart + result.Duration - back;
      const bool fromStart = target <= fileStart;
      av::avcodec_flush_buffers(check.Decoder.get());
      const int64_t at = fromStart ? std::numeric_limits<int64_t>::min() : static_cast<int64_t>(target * AV_TIME_BASE);
      if (av::av_seek_frame(input.get(), -1, at, AVSEEK_FLAG_BACKWARD) < 0 &&
          av::avformat_seek_file(input.get(), -1, std::numeric_limits<int64_t>::min(), at, at, 0) < 0) {
        // A demuxer that cannot seek into a short file (RealMedia's) is read
        // from its start instead.
        if (!fromStart) {
          back = std::numeric_limits<double>::max() / 8;
          continue;
        }
        return fail(Fmt("the end of the output's %s stream cannot be reached", TypeName(check.Type)));
      }
      bool seen = false;
      while ((code = av::av_read_frame(input.get(), packet.get())) >= 0) {
        if (packet->stream_index == check.Stream) {
          seen = true;
          double start = 0, end = 0;
          if (timeOf(*packet, start, end) && !(end <= check.LastEnd)) check.LastEnd = end;
          if (Decode(check.Decoder.get(), packet.get(), frame.get())) check.TailDecoded = true;
        }
        av::av_packet_unref(packet.get());
      }
      if (code != AVERROR_EOF) return fail(Fmt("the end of the output cannot be read: %s", ErrorText(code)));
      if (Decode(check.Decoder.get(), nullptr, frame.get())) check.TailDecoded = true;
      if (!check.TailDecoded && (seen || fromStart))
        return fail(Fmt("the end of the output's %s stream does not decode", TypeName(check.Type)));
    }
  }

  // The durations: the file's own, and each stream's from its packets.
  const double tolerance = DurationTolerance(encoded);
  if (std::fabs(result.Duration - encoded) > tolerance)
    return fail(Fmt("the output lasts %.2f s, %.2f s were encoded", result.Duration, encoded));
  for (const TStreamCheck& check : checks) {
    const double span = check.LastEnd - check.First;
    if (!(std::fabs(span - check.Encoded) <= DurationTolerance(check.Encoded)))
      return fail(
          Fmt("the output's %s stream lasts %.2f s, %.2f s were encoded", TypeName(check.Type), span, check.Encoded));
  }
  result.Passed = true;
  return result;
}
