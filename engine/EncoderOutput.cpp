// Sending frames to an encoder and writing every packet it gives (video, audio and the final drain).

#include "EncoderOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "EncoderQuality.h"
#include "EncoderStages.h"
#include "EngineState.h"
#include "MediaPaths.h"

namespace {

// An MPEG-4 visual level: the most macroblocks a picture, macroblocks a
// second and bits a second it allows.
struct TMpeg4Level {
  int Level;
  int64_t Macroblocks, MacroblockRate, BitRate;
};
constexpr TMpeg4Level SimpleLevels[] = {{1, 99, 1485, 64000},      {2, 396, 5940, 128000},
                                        {3, 396, 11880, 384000},   {4, 1200, 36000, 4000000},
                                        {5, 1620, 40500, 8000000}, {6, 3600, 108000, 12000000}};
constexpr TMpeg4Level AdvancedSimpleLevels[] = {{1, 99, 2970, 128000},
                                                {2, 396, 5940, 384000},
                                                {3, 396, 11880, 768000},
                                                {4, 792, 23760, 3000000},
                                                {5, 1620, 48600, 8000000}};

[[noreturn]] void EncodingFailed(const AVCodecContext* encoder) {
  throw FFMpegException(encoder->codec_type == AVMEDIA_TYPE_VIDEO ? "Video encoding failed" : "Audio encoding failed");
}

// One tick for a picture, the frame's samples for audio, in the encoder's
// time base.
int64_t FrameTicks(const AVCodecContext* encoder, const AVFrame* frame) {
  if (encoder->codec_type == AVMEDIA_TYPE_VIDEO || encoder->sample_rate <= 0) return 1;
  return av::av_rescale_q(frame->nb_samples, AVRational{1, encoder->sample_rate}, encoder->time_base);
}

// No encoder holds a picture back this long before it is shown.
constexpr int64_t kLongestReorderSeconds = 10;

// x265 now and then gives the only packet of a one-picture stream a decoding
// time of -2^57, which no container takes (MP4: "pts/dts pair unsupported",
// and the file was lost). A decoding time after the packet's presentation,
// or further before it than any encoder reorders, is replaced: right after
// the stream's last one where that is not later than the presentation,
// else the presentation time itself.
void RepairDecodingTime(const AVCodecContext* encoder, TOutputStreamState& ost, AVPacket& packet) {
  if (packet.pts != AV_NOPTS_VALUE && packet.dts != AV_NOPTS_VALUE && encoder->time_base.num > 0) {
    const int64_t longest = av::av_rescale_q(kLongestReorderSeconds, AVRational{1, 1}, encoder->time_base);
    if (packet.dts > packet.pts || packet.dts < packet.pts - longest)
      packet.dts =
          ost.LastEncodedDts != AV_NOPTS_VALUE && ost.LastEncodedDts < packet.pts ? ost.LastEncodedDts + 1 : packet.pts;
  }
  if (packet.dts != AV_NOPTS_VALUE) ost.LastEncodedDts = packet.dts;
}

// An MPEG-1/2 encoder that is not low-delay decodes each stream's first
// picture a frame before showing it, as its sequence header promises; a
// lone picture comes out with both times the same, and program stream
// readers then find no start for an MPEG-2 stream and state no length.
void DelayLonePicture(const AVFormatContext* output, const AVCodecContext* encoder, const TOutputStreamState& ost,
                      AVPacket& packet) {
  if (ost.LastEncodedDts != AV_NOPTS_VALUE || (encoder->flags & AV_CODEC_FLAG_LOW_DELAY) ||
      packet.pts == AV_NOPTS_VALUE || packet.dts != packet.pts || !IsProgramStreamMuxer(output->oformat->name) ||
      (encoder->codec_id != AV_CODEC_ID_MPEG1VIDEO && encoder->codec_id != AV_CODEC_ID_MPEG2VIDEO))
    return;
  const int64_t frame = encoder->framerate.num > 0 && encoder->framerate.den > 0
                            ? av::av_rescale_q(1, av_inv_q(encoder->framerate), encoder->time_base)
                            : 1;
  packet.dts -= std::max<int64_t>(1, frame);
}

}  // namespace

int Mpeg4Level(const AVCodecContext* encoder, bool advancedSimple) {
  const int64_t macroblocks = int64_t((encoder->width + 15) / 16) * ((encoder->height + 15) / 16);
  const double rate = encoder->time_base.num > 0 ? double(encoder->time_base.den) / encoder->time_base.num : 25.0;
  const auto macroblockRate = static_cast<int64_t>(std::ceil(double(macroblocks) * rate - 1e-6));
  const int64_t bitRate = std::max<int64_t>(encoder->bit_rate, encoder->rc_max_rate);
  const auto pick = [&](const auto& levels) {
    for (const TMpeg4Level& level : levels)
      if (macroblocks <= level.Macroblocks && macroblockRate <= level.MacroblockRate && bitRate <= level.BitRate)
        return level.Level;
    return std::rbegin(levels)->Level;
  };
  return advancedSimple ? pick(AdvancedSimpleLevels) : pick(SimpleLevels);
}

void SignalMpeg4Level(const AVCodecContext* encoder, uint8_t* data, int size) {
  if (!data || encoder->codec_id != AV_CODEC_ID_MPEG4 || !encoder->codec ||
      std::strcmp(encoder->codec->name, "libxvid") != 0)
    return;
  // The header comes first when it is there at all.
  static constexpr uint8_t start[] = {0, 0, 1, 0xB0};
  const int limit = std::min(size - 4, 16);
  for (int i = 0; i < limit; ++i) {
    if (std::memcmp(data + i, start, sizeof start) != 0) continue;
    uint8_t& indication = data[i + 4];
    const bool advanced = (indication & 0xF0) == 0xF0;
    if ((indication & 0xF0) != 0 && !advanced) return;  // a profile without these levels
    indication = static_cast<uint8_t>((indication & 0xF0) | Mpeg4Level(encoder, advanced));
    return;
  }
}

int WriteEncodedPacket(TCustomFFmpeg& engine, AVFormatContext* output, TOutputStreamState& ost, AVPacket* packet) {
  AVCodecContext* encoder = ost.Encoder;
  const bool video = encoder->codec_type == AVMEDIA_TYPE_VIDEO;
  const int size = packet->size;
  if (video && encoder->codec_id == AV_CODEC_ID_MPEG4 && (packet->flags & AV_PKT_FLAG_KEY) &&
      av::av_packet_make_writable(packet) >= 0) {
    SignalMpeg4Level(encoder, packet->data, packet->size);
    StateMpeg4Colour(*packet, ost.OutputColour);
  }
  if (video) WatchVideoRate(ost, *packet);
  packet->stream_index = ost.StreamIndex;
  if (video) DelayLonePicture(output, encoder, ost, *packet);
  RepairDecodingTime(encoder, ost, *packet);
  if (ost.PacketShift != 0) {
    if (packet->pts != AV_NOPTS_VALUE) packet->pts += ost.PacketShift;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += ost.PacketShift;
  }
  av::av_packet_rescale_ts(packet, encoder->time_base, ost.Stream->time_base);
  if (!video) packet->flags |= AV_PKT_FLAG_KEY;
  WritePacket(engine, output, packet, encoder, State(engine).FBitstreamFilters[ost.FileIndex][ost.StreamIndex].get());
  av::av_packet_unref(packet);
  if (video) {
    State(engine).FVideoSize += size;
    if (ost.PassLogFile && encoder->stats_out) std::fprintf(ost.PassLogFile.get(), "%s", encoder->stats_out);
  } else {
    State(engine).FAudioSize += size;
  }
  return size;
}

int EncodeAndWrite(TCustomFFmpeg& engine, AVFormatContext* output, TOutputStreamState& ost, AVFrame* frame) {
  AVCodecContext* encoder = ost.Encoder;
  if (frame) {
    // A time stamp at or below the previous one (duplicate input time
    // stamps, a re-based sync position) would make the encoder or the muxer
    // refuse the stream; such a frame follows right after the previous one.
    if (ost.NextEncoderPts != AV_NOPTS_VALUE && frame->pts < ost.NextEncoderPts) frame->pts = ost.NextEncoderPts;
    ost.NextEncoderPts = frame->pts + FrameTicks(encoder, frame);
  }
  if (ost.Stage && State(engine).FTables && State(engine).FTables->Stages) {
    State(engine).FTables->Stages->Encode(output, ost, frame);
    return 0;
  }
  if (frame) SteerRateWindow(encoder, ost.Window);
  const int sent = av::avcodec_send_frame(encoder, frame);
  if (sent < 0 && sent != AVERROR_EOF) EncodingFailed(encoder);

  if (!ost.EncodedPacket) ost.EncodedPacket.reset(av::av_packet_alloc());
  AVPacket* packet = ost.EncodedPacket.get();
  if (!packet) throw FFMpegException("av_mallocz fail");
  int lastSize = 0;
  for (;;) {
    const int received = av::avcodec_receive_packet(encoder, packet);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
    if (received < 0) EncodingFailed(encoder);
    lastSize = WriteEncodedPacket(engine, output, ost, packet);
  }
  return lastSize;
}

void DrainEncoder(TCustomFFmpeg& engine, TOutputStreamState& ost) {
  if (!ost.EncodingNeeded || !ost.Encoder) return;
  const AVMediaType type = ost.Encoder->codec_type;
  if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) return;
  AVFormatContext* output = State(engine).FOutputFiles[ost.FileIndex].get();
  if (type == AVMEDIA_TYPE_AUDIO) EncodeAudioRemainder(engine, output, ost);
  EncodeAndWrite(engine, output, ost, nullptr);
  if (type == AVMEDIA_TYPE_VIDEO) TellUnreachableRate(engine, ost);
  // libvpx and libaom give a first pass's statistics once, all together,
  // when they are drained (the others with each picture, written there).
  const std::string_view name = ost.Encoder->codec ? ost.Encoder->codec->name : "";
  if (ost.PassLogFile && ost.Encoder->stats_out && (name.starts_with("libvpx") || name == "libaom-av1"))
    std::fprintf(ost.PassLogFile.get(), "%s", ost.Encoder->stats_out);
}
