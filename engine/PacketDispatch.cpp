// Packet decoding and dispatch: one packet of one input stream is decoded
// into as many frames as it holds and each frame goes to the output streams
// fed by that input; stream-copy outputs get the packet itself. Without a
// packet (end of input) the decoder and then the encoders are drained.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "DecodeAhead.h"
#include "EngineState.h"
#include "MediaPaths.h"
#include "TranscodeTables.h"

namespace {

// One frame of the stream in microseconds (the stream's frame rate).
int64_t FrameDuration(const TInputStreamState& ist) {
  if (ist.FrameRate.num <= 0 || ist.FrameRate.den <= 0) return 0;
  return av::av_rescale(MicrosecondsPerSecond, ist.FrameRate.den, ist.FrameRate.num);
}

void StreamCopy(TCustomFFmpeg& engine, TTranscodeTables& tables, TOutputStreamState& ost, const TInputStreamState& ist,
                const AVPacket* packet) {
  const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
  const AVMediaType type = ist.Stream->codecpar->codec_type;
  // Nothing before the first key frame can be decoded; every cue stands alone.
  if (ost.FrameNumber == 0 && !key && type != AVMEDIA_TYPE_SUBTITLE) return;
  ost.Coded = TCodedFrameInfo{};
  ost.Coded.KeyFrame = key;
  if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) ++ost.InputFrames;
  if (type == AVMEDIA_TYPE_AUDIO) {
    State(engine).FAudioSize += packet->size;
  } else if (type == AVMEDIA_TYPE_VIDEO) {
    State(engine).FVideoSize += packet->size;
    // The position counts ticks of the stream's time base: one a frame when
    // that base is the frame rate, more when the input's own, finer base is
    // kept (FLV's milliseconds), so that the loop's limits still see seconds.
    ost.SyncOpts += std::max<int64_t>(1, av::av_rescale_q(FrameDuration(ist), AV_TIME_BASE_Q, ost.Encoder->time_base));
  }
  AVPacket* copy = tables.WorkPacket.get();
  if (av::av_packet_ref(copy, packet) < 0) throw FFMpegException("av_mallocz fail");
  const AVRational from = ist.Stream->time_base, to = ost.Stream->time_base;
  copy->stream_index = ost.StreamIndex;
  copy->pts = packet->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av::av_rescale_q(packet->pts, from, to);
  copy->dts = packet->dts == AV_NOPTS_VALUE ? av::av_rescale_q(ist.Pts, AV_TIME_BASE_Q, to)
                                            : av::av_rescale_q(packet->dts, from, to);
  copy->duration = av::av_rescale_q(packet->duration, from, to);
  copy->pos = -1;
  // The parser-change call that could add global headers to key frames no
  // longer exists; the "dump_extra" bitstream filter does that job.
  WritePacket(engine, State(engine).FOutputFiles[ost.FileIndex].get(), copy, ost.Encoder,
              State(engine).FBitstreamFilters[ost.FileIndex][ost.StreamIndex].get());
  ost.Encoder->frame_number += 1;
  ost.FrameNumber += 1;
  av::av_packet_unref(copy);
}

bool StartReached(const TCustomFFmpeg& engine, const TInputStreamState& ist) {
  // After a seek to the start the times begin at 0: the sound (and a copied
  // stream's packets) from before it is cut. Decoded pictures are cut by
  // their own time (HandleFrame): a packet's time is its decoding time.
  if (State(engine).FCutBeforeStart && ist.Pts < 0 && ist.Stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
    return false;
  return Opt(engine).FStartTime == 0 || ist.Pts >= Opt(engine).FStartTime;
}

// Sound decoded from before the start: the samples before it go, so that
// the sound begins where the picture does. False when nothing is left.
bool CutSoundBeforeStart(const TCustomFFmpeg& engine, TInputStreamState& ist, int sampleRate, int channels,
                         int& audioSize) {
  if (!State(engine).FCutBeforeStart || ist.Pts >= 0 || sampleRate <= 0 || channels <= 0) return true;
  const int frameBytes = channels * 2;
  const int64_t early = av::av_rescale(-ist.Pts, sampleRate, MicrosecondsPerSecond) * frameBytes;
  if (early >= audioSize) return false;
  uint8_t* samples = State(engine).FDecodedSamples.data();
  std::memmove(samples, samples + early, static_cast<size_t>(audioSize - early));
  audioSize -= static_cast<int>(early);
  ist.Pts = 0;
  return true;
}

void CopyToOutputs(TCustomFFmpeg& engine, TTranscodeTables& tables, const TInputStreamState& ist, int istIndex,
                   const AVPacket* packet) {
  if (!StartReached(engine, ist)) return;
  for (TOutputStreamState& ost : tables.OutputStreams)
    if (ost.SourceIndex == istIndex && !ost.EncodingNeeded) StreamCopy(engine, tables, ost, ist, packet);
}

// Sleeps while the stream is read faster than its native rate.
void EmulateRate(TInputStreamState& ist) {
  if (!ist.RateEmu) return;
  const int64_t duration = FrameDuration(ist);
  const int64_t target = static_cast<int64_t>(ist.FramesRead) * duration;
  const int64_t ahead = target - (av::av_gettime() - ist.WallStart);
  if (ahead > 50000) std::this_thread::sleep_for(std::chrono::milliseconds(ahead / 1000));
  ist.FramesRead += 1;
}

// Converts a decoded audio frame into signed 16-bit interleaved samples of
// the decoder's channel count and rate in FState->FDecodedSamples. Returns the size
// in bytes, -1 on failure.
int ConvertAudio(TCustomFFmpeg& engine, TInputStreamState& ist, AVFrame* frame, int packetSize) {
  const int channels = frame->ch_layout.nb_channels;
  if (channels <= 0 || frame->sample_rate <= 0) return -1;
  if (!ist.SampleConverter || ist.ConverterFormat != frame->format || ist.ConverterRate != frame->sample_rate ||
      ist.ConverterChannels != channels) {
    SwrContext* converter = nullptr;
    av::swr_alloc_set_opts2(&converter, &frame->ch_layout, AV_SAMPLE_FMT_S16, frame->sample_rate, &frame->ch_layout,
                            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    ist.SampleConverter.reset(converter);
    if (!converter || av::swr_init(converter) < 0) {
      ist.SampleConverter.reset();
      return -1;
    }
    ist.ConverterFormat = frame->format;
    ist.ConverterRate = frame->sample_rate;
    ist.ConverterChannels = channels;
  }
  const size_t bytes = static_cast<size_t>(frame->nb_samples) * channels * 2;
  const size_t want = std::max({bytes, static_cast<size_t>(2) * std::max(packetSize, 0), static_cast<size_t>(192000)});
  if (State(engine).FDecodedSamples.size() < want) State(engine).FDecodedSamples.resize(want);
  State(engine).FDecodedSamplesSize = static_cast<int32_t>(State(engine).FDecodedSamples.size());
  uint8_t* out = State(engine).FDecodedSamples.data();
  const int converted = av::swr_convert(ist.SampleConverter.get(), &out, frame->nb_samples,
                                        const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (converted < 0) return -1;
  return converted * channels * 2;
}

// The loop ends once every output has reached the recording time, but a
// decoder that keeps frames in flight (frame threads, reordering) still
// holds frames read before that; they lie beyond the limit and are not
// encoded, so the output has the length asked for however many codec
// threads decoded it.
bool RecordingTimeLeft(const TCustomFFmpeg& engine, const TInputStreamState& ist) {
  return Opt(engine).FRecordingTime == INT64_MAX || ist.Pts - Opt(engine).FStartTime < Opt(engine).FRecordingTime;
}

// Hands one decoded frame (or subtitle) to the encoded outputs of the stream.
// clean: the frame decoded without damage.
void DispatchDecoded(TCustomFFmpeg& engine, TTranscodeTables& tables, TInputStreamState& ist, int istIndex,
                     AVFrame* picture, int audioSize, AVSubtitle* subtitle, int64_t subtitlePts, bool clean) {
  if (!StartReached(engine, ist) || !RecordingTimeLeft(engine, ist)) return;
  for (TOutputStreamState& ost : tables.OutputStreams) {
    if (ost.SourceIndex != istIndex || !ost.EncodingNeeded) continue;
    AVFormatContext* output = State(engine).FOutputFiles[ost.FileIndex].get();
    switch (ost.Encoder->codec_type) {
      case AVMEDIA_TYPE_AUDIO:
        if (audioSize < 0) break;
        ost.InputFrames += clean;
        OutputAudio(engine, output, &ost, &ist, State(engine).FDecodedSamples.data(), audioSize);
        break;
      case AVMEDIA_TYPE_VIDEO: {
        if (!picture) break;
        ost.InputFrames += clean;
        int frameSize = 0;
        OutputVideo(engine, output, &ost, &ist, picture, frameSize);
        if (Opt(engine).FVStatsFileName && frameSize) WriteVideoStats(engine, &ost, frameSize);
        break;
      }
      case AVMEDIA_TYPE_SUBTITLE:
        if (subtitle) OutputSubtitle(engine, output, &ost, &ist, subtitle, subtitlePts);
        break;
      default: throw FFMpegException("invalid codec_type");
    }
  }
}

// One decoded frame: time stamps, pre-processing, rate, dispatch.
int HandleFrame(TCustomFFmpeg& engine, TTranscodeTables& tables, TInputStreamState& ist, int istIndex, AVFrame* frame,
                int packetSize) {
  ist.Pts = ist.NextPts;
  // Concealment patches a damaged picture from its neighbours; a picture
  // concealed with nothing good around it shows no picture at all.
  const bool clean = frame->decode_error_flags == 0 && !(frame->flags & AV_FRAME_FLAG_CORRUPT);
  ++(clean ? ist.CleanFrames : ist.DamagedFrames);
  // A frame-threaded decoder hands its frames out some packets late, so the
  // packet just read no longer tells this frame's time; the frame's own time
  // stamp does (it comes from the same corrected packet times).
  if ((ist.Decoder->active_thread_type & FF_THREAD_FRAME) && frame->best_effort_timestamp != AV_NOPTS_VALUE)
    ist.Pts = ist.NextPts = av::av_rescale_q(frame->best_effort_timestamp, ist.Stream->time_base, AV_TIME_BASE_Q);
  int audioSize = -1;
  if (ist.Decoder->codec_type == AVMEDIA_TYPE_AUDIO) {
    audioSize = ConvertAudio(engine, ist, frame, packetSize);
    if (audioSize < 0) return -1;
    ist.NextPts += av::av_rescale(frame->nb_samples, MicrosecondsPerSecond, frame->sample_rate);
    if (!CutSoundBeforeStart(engine, ist, frame->sample_rate, frame->ch_layout.nb_channels, audioSize)) return 0;
    if (Opt(engine).FAudioVolume != UnchangedVolume)
      ScaleAudioVolume(reinterpret_cast<int16_t*>(State(engine).FDecodedSamples.data()), audioSize / 2,
                       Opt(engine).FAudioVolume);
  } else {
    ist.Quality = static_cast<float>(frame->quality);
    ist.NextPts += FrameDuration(ist);
    // A picture decoded from before the start (the seek lands on a key
    // picture before it) is cut; one within half its duration of it is the
    // first one kept.
    if (State(engine).FCutBeforeStart && frame->best_effort_timestamp != AV_NOPTS_VALUE &&
        av::av_rescale_q(frame->best_effort_timestamp, ist.Stream->time_base, AV_TIME_BASE_Q) <=
            -FrameDuration(ist) / 2)
      return 0;
    PreprocessVideoFrame(engine, &ist, frame);
  }
  EmulateRate(ist);
  DispatchDecoded(engine, tables, ist, istIndex, audioSize >= 0 ? nullptr : frame, audioSize, nullptr, AV_NOPTS_VALUE,
                  clean);
  return 0;
}

// Audio and video through the send/receive calls: one packet may give
// several frames, or none while the decoder fills up.
int DecodeFrames(TCustomFFmpeg& engine, TTranscodeTables& tables, TInputStreamState& ist, int istIndex,
                 const AVPacket* packet) {
  int frames = 0;
  const auto handle = [&](AVFrame* frame) {
    if (packet && ++frames > 1 && Opt(engine).FVerbose > 0)
      engine.LogFmt(0, "Multiple frames in a packet from stream %d", packet->stream_index);
    const int handled = HandleFrame(engine, tables, ist, istIndex, frame, packet ? packet->size : 0);
    av::av_frame_unref(frame);
    return handled;
  };
  if (packet && ist.DecodedAhead && tables.Ahead) {
    // Decoded on the reading thread already: the same frames, in order.
    TDecodeAhead::TDecoded& decoded = tables.Ahead->Decoded();
    if (decoded.SendFailed) return -1;
    for (size_t i = 0; i < decoded.FrameCount; ++i)
      if (handle(decoded.Frames[i].get()) < 0) return -1;
    return decoded.ReceiveFailed ? -1 : 0;
  }
  if (av::avcodec_send_packet(ist.Decoder, packet) < 0 && packet) return -1;
  AVFrame* frame = tables.Frame.get();
  for (;;) {
    const int result = av::avcodec_receive_frame(ist.Decoder, frame);
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return 0;
    if (result < 0) return -1;
    if (handle(frame) < 0) return -1;
  }
}

int DecodeSubtitle(TCustomFFmpeg& engine, TTranscodeTables& tables, TInputStreamState& ist, int istIndex,
                   const AVPacket* packet) {
  AVSubtitle subtitle{};
  int got = 0;
  ist.Pts = ist.NextPts;
  if (av::avcodec_decode_subtitle2(ist.Decoder, &subtitle, &got, const_cast<AVPacket*>(packet)) < 0) return -1;
  if (!got) return 0;
  struct TRelease {
    AVSubtitle& Subtitle;
    ~TRelease() { av::avsubtitle_free(&Subtitle); }
  } release{subtitle};
  EmulateRate(ist);
  DispatchDecoded(engine, tables, ist, istIndex, nullptr, -1, &subtitle, packet->pts, true);
  return 0;
}

}  // namespace

int ProcessInputPacket(TCustomFFmpeg& engine, TTranscodeTables& tables, TInputStreamState& ist, int istIndex,
                       const AVPacket* packet) {
  if (ist.NextPts == AV_NOPTS_VALUE) ist.NextPts = ist.Pts;
  const AVMediaType type = ist.Stream->codecpar->codec_type;
  if (!packet) {
    // End of input: what the decoder still holds, then the encoders.
    if (ist.DecodingNeeded && (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) &&
        DecodeFrames(engine, tables, ist, istIndex, nullptr) < 0)
      return -1;
    for (TOutputStreamState& ost : tables.OutputStreams)
      if (ost.SourceIndex == istIndex) FlushEncoder(engine, ost);
    return 0;
  }
  if (packet->dts != AV_NOPTS_VALUE)
    ist.Pts = ist.NextPts = av::av_rescale_q(packet->dts, ist.Stream->time_base, AV_TIME_BASE_Q);

  if (!ist.DecodingNeeded) {
    ist.Pts = ist.NextPts;
    if (type == AVMEDIA_TYPE_AUDIO) {
      const int frameSize = ist.Stream->codecpar->frame_size, rate = ist.Stream->codecpar->sample_rate;
      if (frameSize > 0 && rate > 0)
        ist.NextPts += av::av_rescale(frameSize, MicrosecondsPerSecond, rate);
      else if (packet->duration > 0)
        ist.NextPts += av::av_rescale_q(packet->duration, ist.Stream->time_base, AV_TIME_BASE_Q);
    } else if (type == AVMEDIA_TYPE_VIDEO) {
      ist.NextPts += FrameDuration(ist);
    }
    EmulateRate(ist);
    CopyToOutputs(engine, tables, ist, istIndex, packet);
    return 0;
  }

  // Outputs that copy a stream others re-encode get the packet once.
  CopyToOutputs(engine, tables, ist, istIndex, packet);
  switch (type) {
    case AVMEDIA_TYPE_AUDIO:
    case AVMEDIA_TYPE_VIDEO: return DecodeFrames(engine, tables, ist, istIndex, packet);
    case AVMEDIA_TYPE_SUBTITLE: return DecodeSubtitle(engine, tables, ist, istIndex, packet);
    default: return -1;
  }
}
