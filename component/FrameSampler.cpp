// Decoding a few pictures of a file as luma.
#include "FrameSampler.h"

#include <algorithm>
#include <mutex>

#include "AvPtr.h"
#include "FFmpeg.h"
#include "ReadGuard.h"

namespace {

// The first film stream: video that is no attached picture.
int FilmStream(const AVFormatContext& input) {
  for (unsigned s = 0; s < input.nb_streams; ++s)
    if (input.streams[s]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(input.streams[s]->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return static_cast<int>(s);
  // -1 when the file has only audio or cover art; the sampler's constructor turns that into the
  // "has no video" error.
  return -1;
}

// Opens the file, picks the film stream and opens its decoder in the constructor; every failure
// writes the caller's error text and leaves FDecoder null, which is what Ready reports, so
// PictureAt must only be called once Ready is true.
class TSampler {
 public:
  TSampler(const std::string& file, std::string& error, const std::atomic<int>* stop) : FError(error) {
    AVFormatContext* opened = av::avformat_alloc_context();
    if (!opened) {
      FError = OpenErrorText(file, AVERROR(ENOMEM));
      return;
    }
    TReadGuard::CapAnalysis(opened);
    FGuard.SetStopSources(&FNever, stop);
    FGuard.Install(opened, true);
    FGuard.Allow(kOpenReadBudget);
    // avformat_open_input frees a caller-allocated context when it fails, so opened is handed to
    // FInput only after success.
    if (const int code = av::avformat_open_input(&opened, file.c_str(), nullptr, nullptr); code < 0) {
      FError = OpenErrorText(file, code);
      return;
    }
    FInput.reset(opened);
    {
      // avformat_find_stream_info may open decoders itself, so it takes the same codec lock as
      // avcodec_open2.
      TLock lock(CodecLock());
      if (av::avformat_find_stream_info(opened, nullptr) < 0) {
        FError = file + ": its streams cannot be read";
        return;
      }
    }
    FStream = FilmStream(*opened);
    if (FStream < 0) {
      FError = file + " has no video";
      return;
    }
    const AVStream* stream = opened->streams[FStream];
    const AVCodec* codec = av::avcodec_find_decoder(stream->codecpar->codec_id);
    FDecoder.reset(av::avcodec_alloc_context3(codec));
    // Held to the end of the constructor, so on failure the decoder context is also freed under
    // the lock.
    TLock lock(CodecLock());
    if (!codec || !FDecoder || av::avcodec_parameters_to_context(FDecoder.get(), stream->codecpar) < 0 ||
        av::avcodec_open2(FDecoder.get(), codec, nullptr) < 0) {
      FError = file + ": its video cannot be decoded";
      FDecoder.reset();
    }
  }

  bool Ready() const { return FDecoder != nullptr; }

  // 0 when the container states no length; SamplePictures then asks every picture at time 0, and
  // each is the file's first picture.
  int64_t Duration() const {
    return FInput->duration != AV_NOPTS_VALUE && FInput->duration > 0 ? FInput->duration : 0;
  }

  // The first picture at or after Time; the last one read when the file ends first.
  bool PictureAt(int64_t time, TSampledPicture& picture) {
    const AVStream* stream = FInput->streams[FStream];
    // Time is counted from the file's start_time. With start 1,000,000 µs, time 5,000,000 and a
    // stream base of 1/90000, the seek goes to 6,000,000 µs and wanted is 540000.
    const int64_t start = FInput->start_time != AV_NOPTS_VALUE ? FInput->start_time : 0;
    FGuard.Allow(kOpenReadBudget);
    av::av_seek_frame(FInput.get(), -1, start + time, AVSEEK_FLAG_BACKWARD);
    av::avcodec_flush_buffers(FDecoder.get());
    const int64_t wanted = av::av_rescale_q(start + time, AV_TIME_BASE_Q, stream->time_base);
    bool any = false;
    // Each decoded frame overwrites picture, so when nothing reaches wanted the last frame read is
    // what remains; a frame without a timestamp is taken as the answer.
    const auto take = [&](const AVFrame& frame) {
      any = Convert(frame, picture);
      const int64_t at = frame.best_effort_timestamp;
      picture.Time = at == AV_NOPTS_VALUE ? time : av::av_rescale_q(at, stream->time_base, AV_TIME_BASE_Q) - start;
      return at == AV_NOPTS_VALUE || at >= wanted;
    };
    // A bounded read: a damaged file never keeps the sampler forever.
    for (int packets = 0; packets < 5000; ++packets) {
      const int read = av::av_read_frame(FInput.get(), FPacket.get());
      if (read < 0) {
        // A null packet drains the decoder, so frames it still holds are converted before giving
        // up.
        av::avcodec_send_packet(FDecoder.get(), nullptr);
        while (av::avcodec_receive_frame(FDecoder.get(), FFrame.get()) >= 0) take(*FFrame);
        return any;
      }
      const bool ours = FPacket->stream_index == FStream;
      if (ours) av::avcodec_send_packet(FDecoder.get(), FPacket.get());
      av::av_packet_unref(FPacket.get());
      if (!ours) continue;
      while (av::avcodec_receive_frame(FDecoder.get(), FFrame.get()) >= 0)
        if (take(*FFrame)) return true;
    }
    return any;
  }

 private:
  bool Convert(const AVFrame& frame, TSampledPicture& picture) {
    if (frame.width <= 0 || frame.height <= 0) return false;
    // The cached context is reused while the frame's size and format stay the same. Because it
    // takes ownership of the old one, the pointer is released into the call.
    FScaler.reset(av::sws_getCachedContext(FScaler.release(), frame.width, frame.height,
                                           static_cast<AVPixelFormat>(frame.format), frame.width, frame.height,
                                           AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr));
    if (!FScaler) return false;
    picture.Width = frame.width;
    picture.Height = frame.height;
    picture.Luma.resize(size_t(frame.width) * frame.height);
    uint8_t* planes[4] = {picture.Luma.data(), nullptr, nullptr, nullptr};
    // A stride equal to the width keeps Luma packed as Width x Height bytes.
    int strides[4] = {frame.width, 0, 0, 0};
    return av::sws_scale(FScaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) > 0;
  }

  std::string& FError;
  // Never set, it is given to the guard as its first stop source beside the caller's.
  const std::atomic<bool> FNever{false};
  // Declared before the context it guards, so it outlives it.
  TReadGuard FGuard;
  TInputContextPtr FInput;
  TCodecContextPtr FDecoder;
  TSwsContextPtr FScaler;
  TPacketPtr FPacket{av::av_packet_alloc()};
  TFramePtr FFrame{av::av_frame_alloc()};
  int FStream = -1;
};

// The pictures at the times worked out from the file's length.
template <typename Times>
std::vector<TSampledPicture> Sample(const std::string& file, std::string& error, const std::atomic<int>* stop,
                                    Times times) {
  // Cleared first, so any text left afterwards belongs to this call.
  error.clear();
  TSampler sampler(file, error, stop);
  std::vector<TSampledPicture> pictures;
  if (!sampler.Ready()) return pictures;
  for (const int64_t time : times(sampler.Duration())) {
    // Stop is checked only between pictures; one PictureAt call runs to its end.
    if (stop && *stop != 0) break;
    TSampledPicture picture;
    if (sampler.PictureAt(time, picture)) pictures.push_back(std::move(picture));
  }
  // Left as is when the sampler already named a reason.
  if (pictures.empty() && error.empty()) error = file + ": no picture could be decoded";
  return pictures;
}

}  // namespace

std::vector<TSampledPicture> SamplePicturesAt(const std::string& file, const std::vector<int64_t>& times,
                                              std::string& error, const std::atomic<int>* stop) {
  // The asked times are used as they are; the file's length is ignored.
  return Sample(file, error, stop, [&times](int64_t) { return times; });
}

std::vector<TSampledPicture> SamplePictures(const std::string& file, int count, std::string& error,
                                            const std::atomic<int>* stop) {
  // Evenly inside the file: the ends of count + 1 equal parts.
  return Sample(file, error, stop, [count](int64_t duration) {
    std::vector<int64_t> times;
    // For count 3 and 10,000,000 µs: 2,500,000, 5,000,000 and 7,500,000. Multiplying before
    // dividing keeps the parts exact in 64 bits.
    for (int i = 0; i < count; ++i) times.push_back(duration * (i + 1) / (count + 1));
    return times;
  });
}
