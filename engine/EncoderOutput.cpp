#include "EncoderOutput.h"

#include <cstdio>

namespace {

[[noreturn]] void EncodingFailed(const AVCodecContext* encoder) {
  throw FFMpegException(encoder->codec_type == AVMEDIA_TYPE_VIDEO ? "Video encoding failed"
                                                                   : "Audio encoding failed");
}

// One tick for a picture, the frame's samples for audio, in the encoder's
// time base.
int64_t FrameTicks(const AVCodecContext* encoder, const AVFrame* frame) {
  if (encoder->codec_type == AVMEDIA_TYPE_VIDEO || encoder->sample_rate <= 0) return 1;
  return av::av_rescale_q(frame->nb_samples, AVRational{1, encoder->sample_rate}, encoder->time_base);
}

}  // namespace

int EncodeAndWrite(TCustomFFmpeg& engine, AVFormatContext* output, TOutputStreamState& ost,
                   AVFrame* frame) {
  AVCodecContext* encoder = ost.Encoder;
  const bool video = encoder->codec_type == AVMEDIA_TYPE_VIDEO;
  if (frame) {
    // A time stamp at or below the previous one (duplicate input time
    // stamps, a re-based sync position) would make the encoder or the muxer
    // refuse the stream; such a frame follows right after the previous one.
    if (ost.NextEncoderPts != AV_NOPTS_VALUE && frame->pts < ost.NextEncoderPts)
      frame->pts = ost.NextEncoderPts;
    ost.NextEncoderPts = frame->pts + FrameTicks(encoder, frame);
  }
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
    const int size = packet->size;
    packet->stream_index = ost.StreamIndex;
    av::av_packet_rescale_ts(packet, encoder->time_base, ost.Stream->time_base);
    if (!video) packet->flags |= AV_PKT_FLAG_KEY;
    engine.WritePacket(output, packet, encoder,
                       engine.FBitstreamFilters[ost.FileIndex][ost.StreamIndex].get());
    av::av_packet_unref(packet);
    lastSize = size;
    if (video) {
      engine.FVideoSize += size;
      if (ost.PassLogFile && encoder->stats_out)
        std::fprintf(ost.PassLogFile.get(), "%s", encoder->stats_out);
    } else {
      engine.FAudioSize += size;
    }
  }
  return lastSize;
}

void DrainEncoder(TCustomFFmpeg& engine, TOutputStreamState& ost) {
  if (!ost.EncodingNeeded || !ost.Encoder) return;
  const AVMediaType type = ost.Encoder->codec_type;
  if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) return;
  AVFormatContext* output = engine.FOutputFiles[ost.FileIndex].get();
  if (type == AVMEDIA_TYPE_AUDIO) EncodeAudioRemainder(engine, output, ost);
  EncodeAndWrite(engine, output, ost, nullptr);
}
