// The transcode loop: picks the input furthest behind, reads one packet,
// corrects its time stamps and hands it to the dispatch; then the sequence
// that ends a job (flush, trailers, final report, closing the codecs).
// Every packet reaches a file through WritePacket.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "DecodeAhead.h"
#include "EncoderStages.h"
#include "EngineHelpers.h"
#include "EngineState.h"
#include "MediaPaths.h"
#include "StreamCarriage.h"
#include "TranscodeTables.h"

namespace {

// A cue beside the film is kept when it starts before the film's last
// packet, or within this much after it (the last picture lasts a while).
constexpr int64_t kSideCuesAfterFilm = MicrosecondsPerSecond;

// Seconds of output written so far on this stream.
double OutputTime(const TOutputStreamState& ost) {
  if (ost.Encoder->codec_type == AVMEDIA_TYPE_VIDEO)
    return static_cast<double>(ost.SyncOpts) * av_q2d(ost.Encoder->time_base);
  if (ost.MuxPosition == AV_NOPTS_VALUE) return 0.0;
  return static_cast<double>(ost.MuxPosition) * av_q2d(ost.Stream->time_base);
}

}  // namespace

double SyncedInputTime(const TCustomFFmpeg& engine, TOutputStreamState& ost, double inputTime, double outputTime) {
  const double gap = inputTime - ost.SyncShift - outputTime;
  if (std::fabs(gap) > Opt(engine).FDtsDeltaThreshold) {
    ost.SyncShift += gap;
    if (Opt(engine).FVerbose > 2)
      engine.LogFmt(1, "time stamp discontinuity of %.3f s on output stream #%d.%d", gap, ost.FileIndex,
                    ost.StreamIndex);
  }
  return inputTime - ost.SyncShift;
}

int LoopInputCount(const TCustomFFmpeg& engine) {
  int count = 0;
  for (int i = 0; i < State(engine).FInputCount; ++i)
    if (!State(engine).FSideInputs[i]) ++count;
  return count;
}

void ReadSideInputs(TCustomFFmpeg& engine, TTranscodeTables& tables) {
  // A subtitle file holds a few thousand cues; more than this is no subtitle file.
  constexpr size_t kMostSidePackets = 200000;
  for (int file = 0; file < State(engine).FInputCount; ++file) {
    if (!State(engine).FSideInputs[file]) continue;
    TInputFileState& input = tables.InputFiles[file];
    input.EofReached = true;  // the loop never reads it
    AVFormatContext* context = State(engine).FInputFiles[file].get();
    TReadGuard& guard = State(engine).FInputGuards[file];
    for (;;) {
      guard.Allow(kPacketReadBudget);
      TPacketPtr packet(av::av_packet_alloc());
      if (!packet) throw FFMpegException("av_mallocz fail");
      if (av::av_read_frame(context, packet.get()) < 0) break;
      if (packet->stream_index >= input.StreamCount) continue;
      const int index = input.FirstStream + packet->stream_index;
      const TInputStreamState& ist = tables.InputStreams[index];
      const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (ist.Discard || at == AV_NOPTS_VALUE) continue;
      const int64_t time =
          av::av_rescale_q(at, ist.Stream->time_base, AV_TIME_BASE_Q) + State(engine).FInputTimeOffsets[file];
      tables.SidePackets.push_back({index, time, std::move(packet)});
      if (tables.SidePackets.size() >= kMostSidePackets) break;
    }
    if (guard.StopAsked()) {
      State(engine).FStopRequested = true;
      return;
    }
  }
  std::stable_sort(tables.SidePackets.begin(), tables.SidePackets.end(),
                   [](const auto& a, const auto& b) { return a.Time < b.Time; });
}

void DeliverSidePackets(TCustomFFmpeg& engine, TTranscodeTables& tables, int64_t filmTime) {
  tables.FilmTime = std::max(tables.FilmTime, filmTime);
  while (tables.NextSidePacket < tables.SidePackets.size() &&
         tables.SidePackets[tables.NextSidePacket].Time <= tables.FilmTime) {
    auto& side = tables.SidePackets[tables.NextSidePacket++];
    TInputStreamState& ist = tables.InputStreams[side.Stream];
    CorrectTimestamps(engine, ist, side.Packet.get());
    if (ProcessInputPacket(engine, tables, ist, side.Stream, side.Packet.get()) < 0 && Opt(engine).FVerbose >= 0)
      engine.LogFmt(1, "Error while decoding stream #%d.%d", ist.FileIndex, ist.StreamIndex);
    side.Packet.reset();
  }
}

int ChooseInput(const TCustomFFmpeg& engine, const TTranscodeTables& tables, double& opts) {
  double ipts = 1e100;
  opts = 1e100;
  int chosen = -1;
  // Subtitles come now and then: the choice and the limits go by the sound
  // and the pictures, unless an output has nothing else.
  const bool media = std::any_of(tables.OutputStreams.begin(), tables.OutputStreams.end(), [](const auto& ost) {
    return ost.Encoder->codec_type == AVMEDIA_TYPE_AUDIO || ost.Encoder->codec_type == AVMEDIA_TYPE_VIDEO;
  });
  for (const TOutputStreamState& ost : tables.OutputStreams) {
    if (media && ost.Encoder->codec_type != AVMEDIA_TYPE_AUDIO && ost.Encoder->codec_type != AVMEDIA_TYPE_VIDEO)
      continue;
    const TInputStreamState& ist = tables.InputStreams[ost.SourceIndex];
    const double outputTime = OutputTime(ost);
    const double inputTime = static_cast<double>(ist.Pts);
    if (!tables.InputFiles[ist.FileIndex].EofReached) {
      if (inputTime < ipts) {
        ipts = inputTime;
        if (Opt(engine).FInputSync) chosen = ist.FileIndex;
      }
      if (outputTime < opts) {
        opts = outputTime;
        if (!Opt(engine).FInputSync) chosen = ist.FileIndex;
      }
    }
    const int type = ost.Encoder->codec_type;
    if (type >= 0 && type < static_cast<int>(Opt(engine).FMaxFrames.size()) &&
        ost.FrameNumber >= Opt(engine).FMaxFrames[type])
      return -1;
  }
  return chosen;
}

void CorrectTimestamps(TCustomFFmpeg& engine, TInputStreamState& ist, AVPacket* packet) {
  const AVRational base = ist.Stream->time_base;
  const int file = ist.FileIndex;
  const int64_t offset = av::av_rescale_q(State(engine).FInputTimeOffsets[file], AV_TIME_BASE_Q, base);
  if (packet->dts != AV_NOPTS_VALUE) packet->dts += offset;
  if (packet->pts != AV_NOPTS_VALUE) packet->pts += offset;
  const double scale = State(engine).FInputTimeScales[file][packet->stream_index];
  if (scale != 0.0) {
    if (packet->dts != AV_NOPTS_VALUE) packet->dts = std::llround(static_cast<double>(packet->dts) * scale);
    if (packet->pts != AV_NOPTS_VALUE) packet->pts = std::llround(static_cast<double>(packet->pts) * scale);
  }
  if (packet->dts == AV_NOPTS_VALUE || ist.NextPts == AV_NOPTS_VALUE || Opt(engine).FCopyTs) return;
  const int64_t packetTime = av::av_rescale_q(packet->dts, base, AV_TIME_BASE_Q);
  const int64_t delta = packetTime - ist.NextPts;
  if (static_cast<double>(std::llabs(delta)) >
          Opt(engine).FDtsDeltaThreshold * static_cast<double>(MicrosecondsPerSecond) ||
      packetTime + 1 < ist.Pts) {
    State(engine).FInputTimeOffsets[file] -= delta;
    if (Opt(engine).FVerbose > 2)
      engine.LogFmt(1, "timestamp discontinuity %d, new offset= %d", delta, State(engine).FInputTimeOffsets[file]);
    const int64_t shift = av::av_rescale_q(delta, AV_TIME_BASE_Q, base);
    packet->dts -= shift;
    if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
  }
}

namespace {

// A failed write in the system's words ("No space left on device").
std::string WriteErrorText(const AVFormatContext* output, int code) {
  return Fmt("Could not write '%s': %s", output->url ? output->url : "", SystemErrorText(code));
}

int64_t BytesWritten(AVIOContext* pb) { return pb ? av::avio_seek(pb, 0, SEEK_CUR) : 0; }

uint64_t ReadLE(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

void LogFilterFailure(const TCustomFFmpeg& engine, const AVBSFContext* filters, const AVPacket* packet,
                      const AVCodecContext* codec, int code) {
  if (!Opt(engine).FOnLog) return;
  const std::string subject = Fmt("%s failed for stream %d, codec %s", filters->filter->name, packet->stream_index,
                                  codec && codec->codec ? codec->codec->name : "copy");
  engine.Log(0, OpenErrorText(subject, code));
}

void Mux(TCustomFFmpeg& engine, AVFormatContext* output, AVPacket* packet) {
  if (State(engine).FTables)
    if (TOutputStreamState* ost = State(engine).FTables->Find(engine, output, packet->stream_index)) {
      const int64_t start = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (start != AV_NOPTS_VALUE) {
        const int64_t end = start + std::max<int64_t>(0, packet->duration);
        if (ost->MuxPosition == AV_NOPTS_VALUE || end > ost->MuxPosition) ost->MuxPosition = end;
        if (ost->MuxStart == AV_NOPTS_VALUE || start < ost->MuxStart) ost->MuxStart = start;
        if (ost->MuxLastPts == AV_NOPTS_VALUE || start > ost->MuxLastPts) ost->MuxLastPts = start;
      }
      ost->MuxPlayed += std::max<int64_t>(0, packet->duration);
      ++ost->MuxPackets;
    }
  const bool media = packet->stream_index >= 0 && packet->stream_index < static_cast<int>(output->nb_streams) &&
                     (output->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ||
                      output->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO);
  const int result = av::av_interleaved_write_frame(output, packet);
  if (result < 0) throw FFMpegException(WriteErrorText(output, result));
  if (media)
    for (int i = 0; i < State(engine).FOutputCount; ++i)
      if (State(engine).FOutputFiles[i].get() == output) ++State(engine).FOutputMediaPackets[i];
}

// ---- The end of an MPEG program stream ----

// The first video packet of a program stream: its stream id, its
// presentation time (90 kHz) and whether its header is MPEG-2's. Id 0
// where the file's start holds none with a time.
struct TFirstVideoPes {
  uint8_t Id = 0;
  int64_t Pts = 0;
  bool Mpeg2 = false;
};

int64_t ReadPesTime(const uint8_t* p) {
  return (int64_t(p[0] >> 1 & 7) << 30) | (int64_t(p[1]) << 22) | (int64_t(p[2] >> 1) << 15) | (int64_t(p[3]) << 7) |
         (p[4] >> 1);
}

TFirstVideoPes FindFirstVideoPes(const char* path) {
  std::vector<uint8_t> bytes(64 * 1024);
  const TFilePtr file(path ? std::fopen(path, "rb") : nullptr);
  if (!file) return {};
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
  for (size_t at = 0; at + 14 <= bytes.size();) {
    const uint8_t* p = bytes.data() + at;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] < 0xBA || p[3] == 0xB9) return {};
    if (p[3] == 0xBA) {  // a pack header, MPEG-2's or MPEG-1's
      at += (p[4] >> 6) == 1 ? 14 + (p[13] & 7) : 12;
      continue;
    }
    const size_t length = size_t(p[4]) << 8 | p[5];
    if ((p[3] & 0xF0) == 0xE0 && at + 6 + std::min<size_t>(length, 19) <= bytes.size()) {
      const uint8_t* header = p + 6;
      if ((header[0] >> 6) == 2)
        return (header[1] & 0x80) ? TFirstVideoPes{p[3], ReadPesTime(header + 3), true} : TFirstVideoPes{};
      while (*header == 0xFF && header < p + 6 + 16) ++header;  // stuffing
      if ((*header >> 6) == 1) header += 2;                     // buffer size
      return (*header >> 5) == 1 ? TFirstVideoPes{p[3], ReadPesTime(header), false} : TFirstVideoPes{};
    }
    at += 6 + length;
  }
  return {};
}

// The encoder ends an MPEG-1/2 stream without its sequence end code, and
// the muxer puts a time only on the first picture that starts in each
// packet: readers that take a program stream's length from its last time
// then state it a picture or more short (two of three pictures). A last
// video packet holding the end code and the last picture's time mends
// both. Its time is counted from the first video packet's, as written.
void WriteClosingVideoPacket(const TTranscodeTables& tables, int file, AVFormatContext* output) {
  for (const TOutputStreamState& ost : tables.OutputStreams) {
    if (ost.FileIndex != file || !ost.Stream || ost.MuxStart == AV_NOPTS_VALUE ||
        (ost.Stream->codecpar->codec_id != AV_CODEC_ID_MPEG1VIDEO &&
         ost.Stream->codecpar->codec_id != AV_CODEC_ID_MPEG2VIDEO))
      continue;
    av::avio_flush(output->pb);
    const TFirstVideoPes first = FindFirstVideoPes(output->url);
    if (first.Id == 0) return;
    const int64_t pts =
        (first.Pts + av::av_rescale_q(ost.MuxLastPts - ost.MuxStart, ost.Stream->time_base, AVRational{1, 90000})) &
        ((int64_t(1) << 33) - 1);
    const uint8_t time[5] = {uint8_t(0x21 | (pts >> 29 & 0x0E)), uint8_t(pts >> 22), uint8_t(pts >> 14 | 1),
                             uint8_t(pts >> 7), uint8_t(pts << 1 | 1)};
    std::vector<uint8_t> packet{0, 0, 1, first.Id, 0, 0};
    if (first.Mpeg2) packet.insert(packet.end(), {0x80, 0x80, 5});
    packet.insert(packet.end(), std::begin(time), std::end(time));
    packet.insert(packet.end(), {0, 0, 1, 0xB7});
    packet[5] = static_cast<uint8_t>(packet.size() - 6);
    av::avio_write(output->pb, packet.data(), static_cast<int>(packet.size()));
    return;
  }
}

// The damage met in audio or video, in words ("12 damaged audio frames
// skipped, 3 damaged pictures concealed"); empty when there was none.
std::string DamageWords(const int64_t (&skipped)[2], const int64_t (&damaged)[2]) {
  std::string text;
  const auto add = [&text](int64_t count, const char* what) {
    if (count == 0) return;
    text += (text.empty() ? "" : ", ") + Fmt("%d %s", count, what);
  };
  add(skipped[0], skipped[0] == 1 ? "damaged audio frame skipped" : "damaged audio frames skipped");
  add(damaged[0], damaged[0] == 1 ? "damaged audio frame kept" : "damaged audio frames kept");
  add(skipped[1], skipped[1] == 1 ? "damaged picture skipped" : "damaged pictures skipped");
  add(damaged[1], damaged[1] == 1 ? "damaged picture concealed" : "damaged pictures concealed");
  return text;
}

AVMediaType TypeOf(const AVStream* stream) { return stream ? stream->codecpar->codec_type : AVMEDIA_TYPE_UNKNOWN; }

// Said once for each input that had damage, at the end instead of a line per frame.
void LogInputDamage(const TCustomFFmpeg& engine, const TTranscodeTables& tables) {
  for (int file = 0; file < State(engine).FInputCount && file < static_cast<int>(tables.InputFiles.size()); ++file) {
    int64_t skipped[2] = {}, damaged[2] = {};  // audio, video
    for (const TInputStreamState& ist : tables.InputStreams) {
      const AVMediaType type = TypeOf(ist.Stream);
      if (ist.FileIndex != file || (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO)) continue;
      skipped[type == AVMEDIA_TYPE_VIDEO] += ist.FailedPackets;
      damaged[type == AVMEDIA_TYPE_VIDEO] += ist.DamagedFrames;
    }
    const std::string text = DamageWords(skipped, damaged);
    const AVFormatContext* input = State(engine).FInputFiles[file].get();
    if (!text.empty() && Opt(engine).FVerbose >= 0)
      engine.LogFmt(0, "'%s': %s", input && input->url ? input->url : "", text);
  }
}

// The media an output is for: a film's pictures where it has them (cover
// art is none), else its sound.
AVMediaType MainMedia(const TTranscodeTables& tables, int file) {
  for (const TOutputStreamState& ost : tables.OutputStreams)
    if (ost.FileIndex == file && TypeOf(ost.Stream) == AVMEDIA_TYPE_VIDEO &&
        !(tables.InputStreams[ost.SourceIndex].Stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return AVMEDIA_TYPE_VIDEO;
  return AVMEDIA_TYPE_AUDIO;
}

// An audio or video stream the input declares of which nothing whole
// reached the output: the output's main media fails the job, naming it;
// another track (a film's broken sound) is a warning, and the rest of the
// output stands.
void CheckStreamsDecoded(const TCustomFFmpeg& engine, const TTranscodeTables& tables) {
  for (int file = 0; file < State(engine).FOutputCount; ++file) {
    const AVMediaType main = MainMedia(tables, file);
    for (const TOutputStreamState& ost : tables.OutputStreams) {
      const AVMediaType type = TypeOf(ost.Stream);
      if (ost.FileIndex != file || (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO)) continue;
      if (ost.InputFrames > 0) continue;
      const TInputStreamState& ist = tables.InputStreams[ost.SourceIndex];
      const bool video = type == AVMEDIA_TYPE_VIDEO;
      const char* unit = video ? "picture" : "audio frame";
      const int64_t skipped[2] = {video ? 0 : ist.FailedPackets, video ? ist.FailedPackets : 0};
      const int64_t damaged[2] = {video ? 0 : ist.DamagedFrames, video ? ist.DamagedFrames : 0};
      std::string why = DamageWords(skipped, damaged);
      // Whole frames whose times lie outside the part converted (damaged
      // time stamps, or a part with none of this stream).
      if (ist.CleanFrames > 0)
        why = Fmt("%d %s%s decoded whole, but none lies within the time converted", ist.CleanFrames, unit,
                  ist.CleanFrames == 1 ? "" : "s");
      else
        why += why.empty() ? Fmt("the file holds no %s that decodes", unit)
                           : Fmt(", and not one %s decoded whole", unit);
      if (type == main) throw FFMpegException(UndecodableText(engine, ist, why));
      engine.WarnFmt("Stream %s is left out: %s", DescribeInputStream(ist.Stream, ist.FileIndex), why);
    }
  }
}

// Whether the output File holds media taken from the inputs: an audio or video
// stream that was written and got at least one frame decoded without damage.
bool HoldsInputMedia(const TTranscodeTables& tables, int file) {
  for (const TOutputStreamState& ost : tables.OutputStreams) {
    const AVMediaType type = ost.Stream ? ost.Stream->codecpar->codec_type : AVMEDIA_TYPE_UNKNOWN;
    if (ost.FileIndex == file && (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) && ost.InputFrames > 0 &&
        ost.MuxPackets > 0)
      return true;
  }
  return false;
}

}  // namespace

std::string UndecodableText(const TCustomFFmpeg& engine, const TInputStreamState& ist, const std::string& why) {
  const AVFormatContext* input = State(engine).FInputFiles[ist.FileIndex].get();
  const char* type = av::av_get_media_type_string(TypeOf(ist.Stream));
  return Fmt("%s: its %s could not be decoded: %s", input && input->url ? input->url : "", type ? type : "data", why);
}

std::string InputNames(const TCustomFFmpeg& engine) {
  std::string names;
  for (int i = 0; i < State(engine).FInputCount; ++i) {
    if (i > 0) names += "', '";
    if (State(engine).FInputFiles[i] && State(engine).FInputFiles[i]->url) names += State(engine).FInputFiles[i]->url;
  }
  return names;
}

TOutputStreamState* TTranscodeTables::Find(const TCustomFFmpeg& engine, const AVFormatContext* output,
                                           int streamIndex) {
  const int files = std::min<int>(State(engine).FOutputCount, static_cast<int>(FirstOutputStream.size()));
  for (int i = 0; i < files; ++i) {
    if (State(engine).FOutputFiles[i].get() != output) continue;
    if (streamIndex < 0 || streamIndex >= static_cast<int>(output->nb_streams)) return nullptr;
    const size_t index = static_cast<size_t>(FirstOutputStream[i] + streamIndex);
    return index < OutputStreams.size() ? &OutputStreams[index] : nullptr;
  }
  return nullptr;
}

// Copies the quality statistics of an encoder packet into ost.Coded.
static void NoteCodedPacket(TOutputStreamState& ost, const AVPacket& packet) {
  ost.Coded.KeyFrame = (packet.flags & AV_PKT_FLAG_KEY) != 0;
  size_t size = 0;
  const uint8_t* stats = av::av_packet_get_side_data(&packet, AV_PKT_DATA_QUALITY_STATS, &size);
  // quality (32 bits), picture type, error count, 2 reserved bytes, then
  // the errors (64 bits each), all little-endian.
  if (!stats || size < 6) return;
  ost.Coded.Quality = static_cast<int32_t>(ReadLE(stats, 4));
  ost.Coded.PictType = stats[4];
  const size_t errors = std::min<size_t>({stats[5], ost.Coded.Error.size(), (size - 8) / 8});
  for (size_t i = 0; size >= 8 && i < errors; ++i) ost.Coded.Error[i] = ReadLE(stats + 8 + 8 * i, 8);
}

void WritePacket(TCustomFFmpeg& engine, AVFormatContext* output, AVPacket* packet, AVCodecContext* codec,
                 AVBSFContext* filters) {
  // A copied stream or a subtitle comes after every packet the encoder
  // threads still owe for the frames queued before it.
  if (State(engine).FTables && State(engine).FTables->Stages && !State(engine).FTables->Stages->Writing())
    State(engine).FTables->Stages->WriteAll();
  if (State(engine).FTables)
    if (TOutputStreamState* ost = State(engine).FTables->Find(engine, output, packet->stream_index))
      NoteCodedPacket(*ost, *packet);
  if (!filters) {
    Mux(engine, output, packet);
    return;
  }
  // The chain takes the packet; a second reference keeps it, so that a
  // packet the chain refuses still reaches the file, unfiltered.
  TPacketPtr local;
  TPacketPtr& keptSlot = State(engine).FTables ? State(engine).FTables->UnfilteredPacket : local;
  if (!keptSlot) keptSlot.reset(av::av_packet_alloc());
  AVPacket* kept = keptSlot.get();
  if (!kept || av::av_packet_ref(kept, packet) < 0) throw FFMpegException("av_mallocz fail");
  int result = av::av_bsf_send_packet(filters, packet);
  if (result >= 0) {
    while ((result = av::av_bsf_receive_packet(filters, packet)) >= 0) Mux(engine, output, packet);
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) result = 0;
  }
  if (result < 0) {
    LogFilterFailure(engine, filters, kept, codec, result);
    Mux(engine, output, kept);
  }
  av::av_packet_unref(kept);
}

void RunTranscodeLoop(TCustomFFmpeg& engine, TTranscodeTables& tables) {
  int64_t lastReport = State(engine).FTimerStart;
  AVPacket* packet = tables.ReadPacket.get();
  while (!State(engine).FStopRequested) {
    // A paused job waits here, holding nothing.
    engine.PausePoint();
    if (State(engine).FStopRequested) break;

    // The choice between inputs, the recording time and the size limit look
    // at what has been written: everything queued is written first.
    if (tables.Stages &&
        (LoopInputCount(engine) > 1 || Opt(engine).FRecordingTime != INT64_MAX || Opt(engine).FLimitFileSize != 0))
      tables.Stages->WriteAll();
    double opts = 0.0;
    const int file = ChooseInput(engine, tables, opts);
    if (file < 0) break;
    if (static_cast<double>(Opt(engine).FRecordingTime) / MicrosecondsPerSecond <= opts) break;
    if (Opt(engine).FLimitFileSize != 0 &&
        BytesWritten(State(engine).FOutputFiles[0]->pb) > static_cast<int64_t>(Opt(engine).FLimitFileSize))
      break;

    TInputFileState& input = tables.InputFiles[file];
    AVFormatContext* context = State(engine).FInputFiles[file].get();
    // One packet may not read without end (a parser looking for a frame in
    // gigabytes of garbage); past the budget the input counts as ended.
    TReadGuard& guard = State(engine).FInputGuards[file];
    TDecodeAhead* ahead = tables.Ahead.get();
    if (!ahead) guard.Allow(kPacketReadBudget);
    if (ahead ? !ahead->Next(packet) : av::av_read_frame(context, packet) < 0) {
      // The outside flag ended the read: the job stops, it has not ended.
      if (ahead ? ahead->StopAsked() : guard.StopAsked()) {
        State(engine).FStopRequested = true;
        break;
      }
      if ((ahead ? ahead->BudgetHit() : guard.BudgetHit()) && Opt(engine).FVerbose >= 0)
        engine.LogFmt(0, "Input #%d: no packet found in %d MB; the rest of the file is skipped", file,
                      static_cast<int>(kPacketReadBudget >> 20));
      input.EofReached = true;
      if (Opt(engine).FShortest) break;
      continue;
    }
    if (Opt(engine).FPacketDump)
      av::av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, packet, Opt(engine).FHexDump, context->streams[packet->stream_index]);

    // A stream that appeared after opening, or one no output takes.
    const bool known = packet->stream_index < input.StreamCount;
    const int index = input.FirstStream + packet->stream_index;
    if (known && !tables.InputStreams[index].Discard) {
      TInputStreamState& ist = tables.InputStreams[index];
      CorrectTimestamps(engine, ist, packet);
      if (ProcessInputPacket(engine, tables, ist, index, packet) < 0) {
        ++ist.FailedPackets;
        if (Opt(engine).FVerbose >= 0)
          engine.LogFmt(1, "Error while decoding stream #%d.%d", ist.FileIndex, ist.StreamIndex);
        av::av_packet_unref(packet);
        continue;
      }
      if (!tables.SidePackets.empty()) DeliverSidePackets(engine, tables, ist.Pts);
    }
    av::av_packet_unref(packet);
    if (tables.Stages) tables.Stages->WriteReady();
    const int64_t now = av::av_gettime();
    if (now - lastReport > Opt(engine).FProgressInterval) {
      lastReport = now;
      PrintReport(engine, tables, false, now);
    }
  }
}

void FinishTranscode(TCustomFFmpeg& engine, TTranscodeTables& tables) {
  // The decoders are the job thread's again for their drain.
  tables.Ahead.reset();
  // The cues beside the film up to its end (a recording time ends it sooner).
  if (!State(engine).FStopRequested && !tables.SidePackets.empty())
    DeliverSidePackets(
        engine, tables,
        Opt(engine).FRecordingTime == INT64_MAX ? tables.FilmTime + kSideCuesAfterFilm : Opt(engine).FRecordingTime);
  for (size_t k = 0; k < tables.InputStreams.size(); ++k)
    if (tables.InputStreams[k].DecodingNeeded)
      ProcessInputPacket(engine, tables, tables.InputStreams[k], static_cast<int>(k), nullptr);
  if (tables.Stages) tables.Stages->WriteAll();
  // A first pass's statistics are complete: on the disk before the job
  // ends, for a second pass that may follow at once.
  for (TOutputStreamState& ost : tables.OutputStreams) ost.PassLogFile.reset();
  for (int i = 0; i < State(engine).FOutputCount; ++i) {
    AVFormatContext* output = State(engine).FOutputFiles[i].get();
    const int written = av::av_write_trailer(output);
    if (written < 0) throw FFMpegException(WriteErrorText(output, written));
    // An MPEG program stream ends with its end code, which the muxer leaves
    // out; some readers take a stream without it for an unfinished one.
    if (output->pb && IsProgramStreamMuxer(output->oformat->name)) {
      WriteClosingVideoPacket(tables, i, output);
      av::avio_wb32(output->pb, 0x000001B9);
    }
  }
  PrintReport(engine, tables, true, av::av_gettime());
  LogInputDamage(engine, tables);
  // An output without a single audio or video frame from the input holds
  // nothing: that is no conversion, whatever the encoders wrote of nothing
  // (a stop before anything was encoded stays a stop; the empty output is
  // removed either way when the job's resources go).
  if (!State(engine).FStopRequested)
    for (int i = 0; i < State(engine).FOutputCount; ++i)
      if (!HoldsInputMedia(tables, i))
        throw FFMpegException(Fmt("No audio or video could be decoded from '%s'", InputNames(engine)));
  if (!State(engine).FStopRequested) CheckStreamsDecoded(engine, tables);

  // The encoder threads end before their encoders close.
  tables.Stages.reset();
  for (TOutputStreamState& ost : tables.OutputStreams) {
    if (!ost.EncodingNeeded) continue;
    av::av_freep(&ost.Encoder->stats_in);
    TLock lock(CodecLock());
    av::avcodec_close(ost.Encoder);
    UnregisterOpenEncoder(engine, &ost);
  }
  for (TInputStreamState& ist : tables.InputStreams) {
    if (!ist.DecodingNeeded) continue;
    TLock lock(CodecLock());
    av::avcodec_close(ist.Decoder);
    UnregisterOpenDecoder(engine, &ist);
  }
  State(engine).FFinished = !State(engine).FStopRequested;
  State(engine).FOutputSummary.clear();
  for (const TOutputStreamState& ost : tables.OutputStreams) {
    TCustomFFmpeg::TOutputStreamSummary summary;
    summary.FileIndex = ost.FileIndex;
    summary.Type = ost.Stream ? ost.Stream->codecpar->codec_type : AVMEDIA_TYPE_UNKNOWN;
    summary.Codec = ost.Stream ? ost.Stream->codecpar->codec_id : AV_CODEC_ID_NONE;
    summary.Packets = ost.MuxPackets;
    if (ost.Encoder && ost.Encoder->qmax > 0 && ost.Rate.Frames > 0) summary.CoarsestPictures = ost.Rate.CoarsestFrames;
    if (ost.Stream && ost.MuxStart != AV_NOPTS_VALUE) {
      summary.Start = static_cast<double>(ost.MuxStart) * av_q2d(ost.Stream->time_base);
      summary.End = static_cast<double>(ost.MuxPosition) * av_q2d(ost.Stream->time_base);
      summary.Played = static_cast<double>(ost.MuxPlayed) * av_q2d(ost.Stream->time_base);
    }
    State(engine).FOutputSummary.push_back(summary);
  }
  FreeTranscodeTables(engine, tables);
}

void FlushEncoder(TCustomFFmpeg& engine, TOutputStreamState& ost) {
  AVCodecContext* enc = ost.Encoder;
  const AVMediaType type = enc->codec_type;
  if (!ost.EncodingNeeded) return;
  if (type == AVMEDIA_TYPE_AUDIO && enc->frame_size <= 1) return;
  // Output formats that took raw pictures instead of encoded data no longer
  // exist in this library generation, so every video encoder is drained.
  if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) return;
  // No picture reached it (a stop before the first one): its thread has
  // nothing queued, and there is nothing to write.
  if (NeedsAPictureToEnd(ost)) return EndWithoutPictures(enc);
  DrainEncoder(engine, ost);
}
