// The audio path: volume, synchronisation with the input time stamps
// (cutting, silence, resampler compensation), conversion of rate and
// channel count, and the sample fifo cut into encoder frames.
// Samples stay signed 16-bit interleaved until each encoder frame is
// converted to the encoder's own sample format.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "EncoderOutput.h"
#include "EngineState.h"
#include "MediaPaths.h"

namespace {

constexpr int kResampleBufferSize = 262144;
constexpr int kMaxAudioPacketSize = 131072;

int ChannelsOf(const AVCodecContext* codec) { return codec->ch_layout.nb_channels; }

template <typename T, typename Convert>
void WriteSamples(const int16_t* samples, int count, int channels, bool planar, AVFrame& frame, Convert convert) {
  for (int c = 0; c < channels; ++c) {
    T* out = reinterpret_cast<T*>(frame.extended_data[planar ? c : 0]);
    const int step = planar ? 1 : channels;
    if (!planar) out += c;
    for (int s = 0; s < count; ++s) out[s * step] = convert(samples[s * channels + c]);
  }
}

// Signed 16-bit interleaved samples into the frame's own sample format.
bool ConvertSamples(const int16_t* samples, int count, int channels, AVFrame& frame) {
  const bool planar = av::av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame.format)) != 0;
  switch (frame.format) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
      WriteSamples<uint8_t>(samples, count, channels, planar, frame,
                            [](int16_t s) { return static_cast<uint8_t>((s >> 8) + 128); });
      return true;
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
      WriteSamples<int16_t>(samples, count, channels, planar, frame, [](int16_t s) { return s; });
      return true;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
      WriteSamples<int32_t>(samples, count, channels, planar, frame,
                            [](int16_t s) { return static_cast<int32_t>(s) * 65536; });
      return true;
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_S64P:
      WriteSamples<int64_t>(samples, count, channels, planar, frame,
                            [](int16_t s) { return static_cast<int64_t>(s) * (int64_t{1} << 48); });
      return true;
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
      WriteSamples<float>(samples, count, channels, planar, frame,
                          [](int16_t s) { return static_cast<float>(s) / 32768.0f; });
      return true;
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP:
      WriteSamples<double>(samples, count, channels, planar, frame,
                           [](int16_t s) { return static_cast<double>(s) / 32768.0; });
      return true;
    default: return false;
  }
}

// How many samples a frame's buffers hold.
int SampleCapacity(const AVFrame& frame) {
  const AVSampleFormat format = static_cast<AVSampleFormat>(frame.format);
  const int bytes = av::av_get_bytes_per_sample(format);
  const int channels = frame.ch_layout.nb_channels;
  if (bytes <= 0 || channels <= 0) return 0;
  return frame.linesize[0] / (av::av_sample_fmt_is_planar(format) ? bytes : bytes * channels);
}

// One encoder frame of count samples (signed 16-bit interleaved, the
// encoder's channel count) starting at sample position position.
void EncodeSamples(TCustomFFmpeg& engine, AVFormatContext* output, TOutputStreamState& ost, const uint8_t* samples,
                   int count, int64_t position) {
  const AVCodecContext* encoder = ost.Encoder;
  AVFrame* frame = TakeEncoderFrame(
      ost, [&](const AVFrame& f) { return f.format == encoder->sample_fmt && SampleCapacity(f) >= count; },
      [&](AVFrame& f) {
        f.format = encoder->sample_fmt;
        f.sample_rate = encoder->sample_rate;
        if (av::av_channel_layout_copy(&f.ch_layout, &encoder->ch_layout) < 0) return false;
        f.nb_samples = std::max(count, encoder->frame_size);
        return av::av_frame_get_buffer(&f, 0) >= 0;
      });
  if (!frame) throw FFMpegException("av_mallocz fail");
  frame->nb_samples = count;
  if (!ConvertSamples(reinterpret_cast<const int16_t*>(samples), count, ChannelsOf(encoder), *frame))
    throw FFMpegException("Audio encoding failed");
  frame->pts = av::av_rescale_q(position, AVRational{1, encoder->sample_rate}, encoder->time_base);
  EncodeAndWrite(engine, output, ost, frame);
}

// Reads count samples of the fifo into the resample buffer (grown to fit).
const uint8_t* ReadFifo(TCustomFFmpeg& engine, TOutputStreamState& ost, int count) {
  const size_t bytes = static_cast<size_t>(count) * 2 * ChannelsOf(ost.Encoder);
  if (State(engine).FAudioResampleBuffer.size() < bytes) State(engine).FAudioResampleBuffer.resize(bytes);
  void* planes[1] = {State(engine).FAudioResampleBuffer.data()};
  av::av_audio_fifo_read(ost.SampleFifo.get(), planes, count);
  return State(engine).FAudioResampleBuffer.data();
}

// A resampler from the decoded sound (rate and channel count of the frames
// the decoder gives now) to the encoder's.
void CreateResampler(TOutputStreamState& ost, const AVCodecContext* decoder, int rate, int channels) {
  const AVCodecContext* encoder = ost.Encoder;
  AVChannelLayout input{}, outputLayout{};
  if (decoder->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && ChannelsOf(decoder) == channels)
    av::av_channel_layout_copy(&input, &decoder->ch_layout);
  else
    av::av_channel_layout_default(&input, channels);
  if (encoder->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
    av::av_channel_layout_copy(&outputLayout, &encoder->ch_layout);
  else
    av::av_channel_layout_default(&outputLayout, ChannelsOf(encoder));
  SwrContext* resampler = nullptr;
  av::swr_alloc_set_opts2(&resampler, &outputLayout, AV_SAMPLE_FMT_S16, encoder->sample_rate, &input, AV_SAMPLE_FMT_S16,
                          rate, 0, nullptr);
  av::av_channel_layout_uninit(&input);
  av::av_channel_layout_uninit(&outputLayout);
  ost.AudioResampler.reset(resampler);
  // Mono reaches every output channel at full level, as a copy of the one
  // channel (the resampler's own matrix lowers it by 3 dB).
  if (resampler && channels == 1) {
    const std::vector<double> copies(static_cast<size_t>(ChannelsOf(encoder)), 1.0);
    av::swr_set_matrix(resampler, copies.data(), 1);
  }
  if (!resampler || av::swr_init(resampler) < 0) {
    ost.AudioResampler.reset();
    throw FFMpegException(Fmt("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", channels, rate,
                              ChannelsOf(encoder), encoder->sample_rate));
  }
  ost.ResamplerRate = rate;
  ost.ResamplerChannels = channels;
}

// The channel counts and rates between one decoded frame and its encoder.
struct TAudioShape {
  int EncoderChannels = 0, DecoderChannels = 0;
  int EncoderRate = 0, DecoderRate = 0;
  int DecoderFrameBytes() const { return 2 * DecoderChannels; }
};

// Buffers, resampler and sample queue for the last decoded frame; false when
// there is nothing to convert (no memory, or a rate or channel count of 0).
bool PrepareAudioOutput(TCustomFFmpeg& engine, TOutputStreamState& ost, const TInputStreamState& ist,
                        TAudioShape& shape) {
  // Encoded packets come in the encoder's own buffers, so no buffer for
  // encoded audio is kept here.
  try {
    if (State(engine).FAudioResampleBuffer.empty()) State(engine).FAudioResampleBuffer.resize(kResampleBufferSize);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const AVCodecContext* encoder = ost.Encoder;
  const AVCodecContext* decoder = ist.Decoder;
  // The samples are those of the last decoded frame, whose rate and channel
  // count may differ from the stream's first (a capture that crosses a
  // programme boundary): the resampler is built anew for them.
  shape.EncoderChannels = ChannelsOf(encoder);
  shape.DecoderChannels = ist.ConverterChannels > 0 ? ist.ConverterChannels : ChannelsOf(decoder);
  shape.EncoderRate = encoder->sample_rate;
  shape.DecoderRate = ist.ConverterRate > 0 ? ist.ConverterRate : decoder->sample_rate;
  if (shape.EncoderChannels <= 0 || shape.DecoderChannels <= 0 || shape.EncoderRate <= 0 || shape.DecoderRate <= 0)
    return false;

  if (shape.EncoderChannels != shape.DecoderChannels || shape.EncoderRate != shape.DecoderRate)
    ost.AudioResample = true;
  if (ost.AudioResample && (!ost.AudioResampler || ost.ResamplerRate != shape.DecoderRate ||
                            ost.ResamplerChannels != shape.DecoderChannels)) {
    if (ost.AudioResampler && Opt(engine).FVerbose > 0)
      engine.LogFmt(1, "audio changes to %d channels @ %d Hz", shape.DecoderChannels, shape.DecoderRate);
    CreateResampler(ost, decoder, shape.DecoderRate, shape.DecoderChannels);
  }
  if (!ost.SampleFifo) ost.SampleFifo.reset(av::av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, shape.EncoderChannels, 1));
  if (!ost.SampleFifo) throw FFMpegException("av_fifo_init fail");
  return true;
}

// Rate and channel count, then the encoder, in frames of its size.
void ResampleAndEncode(TCustomFFmpeg& engine, AVFormatContext* output, TOutputStreamState& ost,
                       const TAudioShape& shape, const uint8_t* input, int inputBytes) {
  AVCodecContext* encoder = ost.Encoder;
  const uint8_t* samples = input;
  int outputSamples = inputBytes / (2 * shape.EncoderChannels);
  if (ost.AudioResample) {
    const int inputSamples = inputBytes / shape.DecoderFrameBytes();
    // Room for everything the resampler can give, so that nothing waits
    // inside it for lack of space.
    const int room = std::max(av::swr_get_out_samples(ost.AudioResampler.get(), inputSamples), 0);
    std::vector<uint8_t>& buffer = State(engine).FAudioResampleBuffer;
    const size_t bytes = static_cast<size_t>(room) * 2 * shape.EncoderChannels;
    if (buffer.size() < bytes) buffer.resize(bytes);
    uint8_t* out = buffer.data();
    const int capacity = static_cast<int>(buffer.size() / (2 * shape.EncoderChannels));
    outputSamples = av::swr_convert(ost.AudioResampler.get(), &out, capacity, &input, inputSamples);
    if (outputSamples < 0)
      throw FFMpegException(Fmt("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", shape.DecoderChannels,
                                shape.DecoderRate, shape.EncoderChannels, shape.EncoderRate));
    samples = buffer.data();
  }
  if (outputSamples <= 0) return;

  if (encoder->frame_size > 1) {
    void* planes[1] = {const_cast<uint8_t*>(samples)};
    if (av::av_audio_fifo_write(ost.SampleFifo.get(), planes, outputSamples) < outputSamples)
      throw FFMpegException("av_fifo_realloc2() failed");
    while (av::av_audio_fifo_size(ost.SampleFifo.get()) >= encoder->frame_size) {
      const uint8_t* frame = ReadFifo(engine, ost, encoder->frame_size);
      EncodeSamples(engine, output, ost, frame, encoder->frame_size, ost.SyncOpts);
      ost.SyncOpts += encoder->frame_size;
    }
  } else {
    // PCM: everything in one frame; the encoder sizes the packet by its
    // sample width (16-bit: the bytes given, 24-bit: 1.5 times, ...).
    const int64_t position = ost.SyncOpts;
    ost.SyncOpts += outputSamples;
    EncodeSamples(engine, output, ost, samples, outputSamples, position);
  }
}

// Holds the sound to its input's clock: samples before the output's
// position are dropped, a gap is filled with silence (a long one sent
// ahead in pieces), a small drift is given to the resampler to even out.
// Without a sync method the output's position follows the input's time.
// data and size are moved onto what remains; false when nothing does.
bool SyncAudioToInput(TCustomFFmpeg& engine, AVFormatContext* output, TOutputStreamState& ost, TInputStreamState& ist,
                      const TAudioShape& shape, const uint8_t*& data, int& size) {
  const TInputStreamState* syncInput = ost.SyncInput ? ost.SyncInput : &ist;
  // The fifo counts samples; one sample is 2 x channels bytes.
  const int64_t fill = av::av_audio_fifo_size(ost.SampleFifo.get());
  const double inputTime =
      SyncedInputTime(engine, ost, static_cast<double>(syncInput->Pts - Opt(engine).FStartTime) / MicrosecondsPerSecond,
                      static_cast<double>(ost.SyncOpts + fill) / shape.EncoderRate);
  if (Opt(engine).FAudioSyncMethod == 0) {
    ost.SyncOpts = std::llround(inputTime * shape.EncoderRate) - fill;
    return true;
  }
  const int frameBytes = shape.DecoderFrameBytes();
  const double delta = inputTime * shape.EncoderRate - static_cast<double>(ost.SyncOpts) - static_cast<double>(fill);
  const double inputDelta = delta * shape.DecoderRate / shape.EncoderRate;
  int64_t byteDelta = static_cast<int64_t>(inputDelta) * frameBytes;
  if (std::fabs(delta) <= 50) return true;
  if (ist.IsStart || std::fabs(delta) > Opt(engine).FAudioDriftThreshold * shape.EncoderRate) {
    if (byteDelta < 0) {
      byteDelta = std::max<int64_t>(byteDelta, -size);
      size += static_cast<int>(byteDelta);
      data -= byteDelta;
      if (Opt(engine).FVerbose > 2) engine.LogFmt(1, "discarding %d audio samples", static_cast<int64_t>(-delta));
      if (size <= 0) return false;
      ist.IsStart = false;
      return true;
    }
    // A gap longer than one buffer goes out as pieces of silence first, so
    // that this packet's own samples still come after all of it (a late
    // start in a container without time stamps for audio). Whole samples
    // only, or the channels of everything after would be swapped.
    std::vector<uint8_t>& silence = State(engine).FSilenceBuffer;
    while (byteDelta + size > kMaxAudioPacketSize) {
      const int64_t piece = std::min<int64_t>(byteDelta, kMaxAudioPacketSize) / frameBytes * frameBytes;
      if (piece <= 0) break;
      if (silence.size() < static_cast<size_t>(piece)) silence.resize(static_cast<size_t>(piece));
      std::memset(silence.data(), 0, static_cast<size_t>(piece));
      ResampleAndEncode(engine, output, ost, shape, silence.data(), static_cast<int>(piece));
      byteDelta -= piece;
    }
    ist.IsStart = false;
    const int64_t gap = std::max<int64_t>(0, byteDelta);
    if (gap > 0) {
      const size_t total = static_cast<size_t>(gap + size);
      if (silence.size() < total) silence.resize(total);
      std::memset(silence.data(), 0, static_cast<size_t>(gap));
      std::memmove(silence.data() + gap, data, static_cast<size_t>(size));
      data = silence.data();
      size += static_cast<int>(gap);
    }
    if (Opt(engine).FVerbose > 2) engine.LogFmt(1, "adding %d audio samples of silence", static_cast<int64_t>(delta));
  } else if (Opt(engine).FAudioSyncMethod > 1) {
    const int compensation = static_cast<int>(
        std::clamp<int64_t>(static_cast<int64_t>(delta), -Opt(engine).FAudioSyncMethod, Opt(engine).FAudioSyncMethod));
    if (Opt(engine).FVerbose > 2)
      engine.LogFmt(1, "compensating audio timestamp drift:%f compensation:%d in:%d", delta, compensation,
                    shape.EncoderRate);
    if (ost.AudioResampler) av::swr_set_compensation(ost.AudioResampler.get(), compensation, shape.EncoderRate);
  }
  return true;
}

}  // namespace

void ScaleAudioVolume(int16_t* samples, int count, int volume) {
  for (int i = 0; i < count; ++i) {
    const int64_t scaled = (static_cast<int64_t>(samples[i]) * volume + 128) >> 8;
    samples[i] = static_cast<int16_t>(std::clamp<int64_t>(scaled, -32768, 32767));
  }
}

void OutputAudio(TCustomFFmpeg& engine, AVFormatContext* output, TOutputStreamState* ost, TInputStreamState* ist,
                 const uint8_t* data, int size) {
  TAudioShape shape;
  if (!PrepareAudioOutput(engine, *ost, *ist, shape)) return;
  if (!SyncAudioToInput(engine, output, *ost, *ist, shape, data, size)) return;
  ResampleAndEncode(engine, output, *ost, shape, data, size);
}

void EncodeAudioRemainder(TCustomFFmpeg& engine, AVFormatContext* output, TOutputStreamState& ost) {
  AVCodecContext* encoder = ost.Encoder;
  if (!ost.SampleFifo || encoder->frame_size <= 1) return;
  const int fill = av::av_audio_fifo_size(ost.SampleFifo.get());
  if (fill <= 0) return;
  const int accepts = AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
  if (!encoder->codec || !(encoder->codec->capabilities & accepts)) {
    av::av_audio_fifo_drain(ost.SampleFifo.get(), fill);
    return;
  }
  const uint8_t* samples = ReadFifo(engine, ost, fill);
  EncodeSamples(engine, output, ost, samples, fill, ost.SyncOpts);
  ost.SyncOpts += fill;
}
