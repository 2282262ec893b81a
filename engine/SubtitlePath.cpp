// The subtitle path: decoded subtitles encoded again and written with the
// time stamps of the output.
#include "EncoderOutput.h"
#include "EngineState.h"
#include "MediaPaths.h"

constexpr int kSubtitleBufferSize = 65536;

void OutputSubtitle(TCustomFFmpeg& engine, AVFormatContext* output, TOutputStreamState* ost, TInputStreamState* ist,
                    AVSubtitle* subtitle, int64_t pts) {
  if (pts == AV_NOPTS_VALUE) {
    engine.Log(0, "Subtitle packets must have a pts");
    return;
  }
  if (State(engine).FSubtitleBuffer.empty()) State(engine).FSubtitleBuffer.resize(kSubtitleBufferSize);
  AVCodecContext* encoder = ost->Encoder;
  const bool dvb = encoder->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
  const AVRational target = ost->Stream->time_base;
  const int64_t base = av::av_rescale_q(pts, ist->Stream->time_base, target);
  auto displayTime = [target](uint32_t milliseconds) {
    return av::av_rescale_q(milliseconds, AVRational{1, 1000}, target);
  };

  // The encoder takes display times relative to the packet, starting at 0:
  // the start moves into the packet's time stamp. Restored for the caller,
  // which frees the subtitle.
  const uint32_t start = subtitle->start_display_time, end = subtitle->end_display_time;
  const unsigned rectangles = subtitle->num_rects;
  subtitle->start_display_time = 0;
  subtitle->end_display_time = end >= start ? end - start : 0;
  struct TRestore {
    AVSubtitle* Subtitle;
    uint32_t Start, End;
    unsigned Rectangles;
    ~TRestore() {
      Subtitle->start_display_time = Start;
      Subtitle->end_display_time = End;
      Subtitle->num_rects = Rectangles;
    }
  } restore{subtitle, start, end, rectangles};

  if (!ost->EncodedPacket) ost->EncodedPacket.reset(av::av_packet_alloc());
  AVPacket* packet = ost->EncodedPacket.get();
  if (!packet) throw FFMpegException("av_mallocz fail");
  // A DVB subtitle is shown by one packet and cleared by a second, empty one.
  const int packets = dvb ? 2 : 1;
  for (int i = 0; i < packets; ++i) {
    if (i == 1) subtitle->num_rects = 0;
    const int size = av::avcodec_encode_subtitle(encoder, State(engine).FSubtitleBuffer.data(),
                                                 static_cast<int>(State(engine).FSubtitleBuffer.size()), subtitle);
    if (size < 0) {
      engine.Log(0, "Subtitle encoding failed");
      return;
    }
    av::av_packet_unref(packet);
    packet->data = State(engine).FSubtitleBuffer.data();
    packet->size = size;
    packet->stream_index = ost->StreamIndex;
    packet->pts = base + displayTime(i == 0 ? start : end);
    packet->dts = packet->pts;
    if (!dvb) packet->duration = displayTime(subtitle->end_display_time);
    WritePacket(engine, output, packet, encoder,
                State(engine).FBitstreamFilters[ost->FileIndex][ost->StreamIndex].get());
    av::av_packet_unref(packet);
  }
}
