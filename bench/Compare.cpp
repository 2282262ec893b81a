// kestrova-bench-compare SOURCE OUTPUT [SCENE_SECONDS]: how close the first
// video stream of OUTPUT is to the first video stream of SOURCE, and what it
// cost:
//   psnr_y=37.12 frames=500 video_kbps=514.8 video_bytes=1287000
// With SCENE_SECONDS (a source made of scenes that long), also the mean
// luma PSNR of each scene and of the worst one:
//   scene_psnr_y=38.10/33.52/37.90/44.02 worst_scene_psnr_y=33.52
//   scene_kbps=610/1890/1402/301
// Always also the worst whole second's mean luma PSNR (by output time), a
// picture that decays inside a scene shows there:
//   worst_second_psnr_y=31.40
// psnr_y is the mean over the output's pictures of each picture's luma PSNR
// (a picture identical to its source counts as 99 dB) against the source
// picture shown at the same time from the start (so a converted frame rate
// compares repeated and dropped pictures fairly); the source picture is
// scaled to the output's size first (bicubic, as the engine scales) when
// the two differ. video_kbps is the video packets' bits over the output
// pictures' duration; a scene's rate takes its pictures' packets in the
// order read.
//
// Benchmark code: it calls the FFmpeg libraries directly.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace {

struct TCodecDeleter {
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct TFrameDeleter {
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct TPacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct TInputDeleter {
  void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
struct TSwsDeleter {
  void operator()(SwsContext* p) const { sws_freeContext(p); }
};

using TCodecPtr = std::unique_ptr<AVCodecContext, TCodecDeleter>;
using TFramePtr = std::unique_ptr<AVFrame, TFrameDeleter>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketDeleter>;
using TInputPtr = std::unique_ptr<AVFormatContext, TInputDeleter>;
using TSwsPtr = std::unique_ptr<SwsContext, TSwsDeleter>;

template <typename T>
T* Need(T* p, const std::string& what) {
  if (!p) throw std::runtime_error(what);
  return p;
}

void Check(int code, const std::string& what) {
  if (code < 0) throw std::runtime_error(what);
}

// The decoded pictures of a file's first video stream, one at a time.
class TPictures {
 public:
  explicit TPictures(const std::string& path) {
    AVFormatContext* input = nullptr;
    Check(avformat_open_input(&input, path.c_str(), nullptr, nullptr), "cannot open " + path);
    FInput.reset(input);
    Check(avformat_find_stream_info(FInput.get(), nullptr), "cannot read the streams of " + path);
    const AVCodec* codec = nullptr;
    FStream = av_find_best_stream(FInput.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    Check(FStream, path + " has no video stream");
    FDecoder.reset(Need(avcodec_alloc_context3(codec), "out of memory"));
    Check(avcodec_parameters_to_context(FDecoder.get(), FInput->streams[FStream]->codecpar), "decoder parameters");
    Check(avcodec_open2(FDecoder.get(), codec, nullptr), "cannot open the decoder of " + path);
    const AVRational rate = av_guess_frame_rate(FInput.get(), FInput->streams[FStream], nullptr);
    FFrameSeconds = rate.num > 0 ? av_q2d(av_inv_q(rate)) : 0.04;
  }

  // The next picture, nullptr at the end.
  AVFrame* Next() {
    for (;;) {
      if (avcodec_receive_frame(FDecoder.get(), FFrame.get()) == 0) return FFrame.get();
      if (FDrained) return nullptr;
      if (av_read_frame(FInput.get(), FPacket.get()) < 0) {
        FDrained = true;
        avcodec_send_packet(FDecoder.get(), nullptr);
        continue;
      }
      if (FPacket->stream_index == FStream) {
        FBytes += FPacket->size;
        FPacketSizes.push_back(FPacket->size);
        avcodec_send_packet(FDecoder.get(), FPacket.get());
      }
      av_packet_unref(FPacket.get());
    }
  }

  // Reads the rest of the stream, so that every packet is counted.
  int64_t Drain() {
    while (Next()) ++FRest;
    return FRest;
  }

  int64_t Bytes() const { return FBytes; }
  // Bytes of packets [from, to) in the order read (that of the pictures, for
  // streams without reordered pictures).
  int64_t Bytes(size_t from, size_t to) const {
    int64_t sum = 0;
    for (size_t i = from; i < to && i < FPacketSizes.size(); ++i) sum += FPacketSizes[i];
    return sum;
  }
  double FrameSeconds() const { return FFrameSeconds; }

  // Seconds of a picture Next gave after the stream's first picture.
  double Time(const AVFrame* frame) {
    const int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) return FLastTime += FFrameSeconds;
    if (FFirstPts == AV_NOPTS_VALUE) FFirstPts = pts;
    return FLastTime = double(pts - FFirstPts) * av_q2d(FInput->streams[FStream]->time_base);
  }

 private:
  TInputPtr FInput;
  TCodecPtr FDecoder;
  TFramePtr FFrame{Need(av_frame_alloc(), "out of memory")};
  TPacketPtr FPacket{Need(av_packet_alloc(), "out of memory")};
  int FStream = -1;
  bool FDrained = false;
  int64_t FBytes = 0, FRest = 0;
  std::vector<int> FPacketSizes;
  double FFrameSeconds = 0.04;
  int64_t FFirstPts = AV_NOPTS_VALUE;
  double FLastTime = 0;
};

double LumaPsnr(const AVFrame* a, const AVFrame* b) {
  double sum = 0;
  for (int y = 0; y < b->height; ++y) {
    const uint8_t* p = a->data[0] + ptrdiff_t(y) * a->linesize[0];
    const uint8_t* q = b->data[0] + ptrdiff_t(y) * b->linesize[0];
    for (int x = 0; x < b->width; ++x) {
      const int d = int(p[x]) - int(q[x]);
      sum += double(d) * d;
    }
  }
  const double mse = sum / (double(b->width) * b->height);
  return mse <= 0 ? 99.0 : std::min(99.0, 10.0 * std::log10(255.0 * 255.0 / mse));
}

// Each scene's mean PSNR and rate (by output time), and the worst scene's.
void PrintScenes(const std::vector<std::pair<double, int64_t>>& scenes, TPictures& output) {
  double worst = 99.0;
  std::string psnrs, rates;
  size_t first = 0;
  for (size_t scene = 0; scene < scenes.size(); ++scene) {
    const auto [sum, count] = scenes[scene];
    const char* separator = scene ? "/" : "";
    if (count == 0) continue;
    const double mean = sum / double(count);
    worst = std::min(worst, mean);
    char text[32];
    std::snprintf(text, sizeof text, "%s%.2f", separator, mean);
    psnrs += text;
    const double kbps =
        double(output.Bytes(first, first + size_t(count))) * 8 / (double(count) * output.FrameSeconds()) / 1000;
    rates += separator + std::to_string(std::lround(kbps));
    first += size_t(count);
  }
  std::printf(" scene_psnr_y=%s worst_scene_psnr_y=%.2f scene_kbps=%s", psnrs.c_str(), worst, rates.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s SOURCE OUTPUT [SCENE_SECONDS]\n", argv[0]);
    return 2;
  }
  try {
    TPictures source(argv[1]), output(argv[2]);
    const double sceneSeconds = argc == 4 ? std::atof(argv[3]) : 0.0;
    if (argc == 4 && !(sceneSeconds > 0)) throw std::runtime_error("the scene length must be a positive number");
    TFramePtr scaled(Need(av_frame_alloc(), "out of memory"));
    TSwsPtr scaler;
    // The source picture shown at an output picture's time: the last one
    // that started by then (a converted frame rate repeats or drops some).
    TFramePtr current(Need(av_frame_alloc(), "out of memory")), pending(Need(av_frame_alloc(), "out of memory"));
    double pendingTime = 0;
    const auto pull = [&] {
      AVFrame* next = source.Next();
      if (!next) return false;
      pendingTime = source.Time(next);
      av_frame_unref(pending.get());
      Check(av_frame_ref(pending.get(), next), "out of memory");
      return true;
    };
    if (!pull()) throw std::runtime_error("the source has no pictures");
    av_frame_move_ref(current.get(), pending.get());
    bool havePending = pull();
    double psnrSum = 0;
    int64_t frames = 0;
    // Per scene (by output time): PSNR sum and picture count.
    std::vector<std::pair<double, int64_t>> scenes;
    // Per whole second of output time: PSNR sum and picture count.
    std::vector<std::pair<double, int64_t>> seconds;
    // Same frame rate: picture for picture, in order (a container's start
    // offset must not shift the pairs); another rate: by time.
    const bool byTime = std::fabs(source.FrameSeconds() - output.FrameSeconds()) > 1e-6;
    const auto advance = [&] {
      av_frame_unref(current.get());
      av_frame_move_ref(current.get(), pending.get());
      havePending = pull();
    };
    while (AVFrame* coded = output.Next()) {
      const double time = byTime ? output.Time(coded) : double(frames) * output.FrameSeconds();
      if (byTime) {
        while (havePending && pendingTime <= time + source.FrameSeconds() / 2) advance();
      } else if (frames > 0) {
        if (!havePending) break;  // the source has no more pictures
        advance();
      }
      const AVFrame* original = current.get();
      const AVFrame* reference = original;
      if (original->width != coded->width || original->height != coded->height || original->format != coded->format) {
        if (!scaler) {
          scaler.reset(
              Need(sws_getContext(original->width, original->height, AVPixelFormat(original->format), coded->width,
                                  coded->height, AVPixelFormat(coded->format), SWS_BICUBIC, nullptr, nullptr, nullptr),
                   "cannot scale the source to the output's size"));
          scaled->width = coded->width;
          scaled->height = coded->height;
          scaled->format = coded->format;
          Check(av_frame_get_buffer(scaled.get(), 0), "out of memory");
        }
        sws_scale(scaler.get(), original->data, original->linesize, 0, original->height, scaled->data,
                  scaled->linesize);
        reference = scaled.get();
      }
      const double psnr = LumaPsnr(reference, coded);
      psnrSum += psnr;
      const auto second = static_cast<size_t>(std::max(0.0, time + 1e-6));
      if (seconds.size() <= second) seconds.resize(second + 1, {0.0, 0});
      seconds[second].first += psnr;
      ++seconds[second].second;
      if (sceneSeconds > 0) {
        const auto scene = static_cast<size_t>(std::max(0.0, time + 1e-6) / sceneSeconds);
        if (scenes.size() <= scene) scenes.resize(scene + 1, {0.0, 0});
        scenes[scene].first += psnr;
        ++scenes[scene].second;
      }
      ++frames;
    }
    if (frames == 0) throw std::runtime_error("no pictures to compare");
    const int64_t outputFrames = frames + output.Drain();
    const double duration = double(outputFrames) * output.FrameSeconds();
    std::printf("psnr_y=%.2f frames=%lld video_kbps=%.1f video_bytes=%lld", psnrSum / double(frames),
                static_cast<long long>(frames), double(output.Bytes()) * 8 / duration / 1000,
                static_cast<long long>(output.Bytes()));
    if (!scenes.empty()) PrintScenes(scenes, output);
    // A last second of less than half a second's pictures is no segment of its own.
    const double perSecond = 1.0 / output.FrameSeconds();
    double worstSecond = 99.0;
    for (const auto& [sum, count] : seconds)
      if (count > 0 && (double(count) >= perSecond / 2 || seconds.size() == 1))
        worstSecond = std::min(worstSecond, sum / double(count));
    std::printf(" worst_second_psnr_y=%.2f", worstSecond);
    if (std::getenv("KESTROVA_COMPARE_SECONDS")) {
      std::printf(" second_psnr_y=");
      for (size_t i = 0; i < seconds.size(); ++i)
        std::printf("%s%.1f", i ? "/" : "", seconds[i].second ? seconds[i].first / double(seconds[i].second) : 0.0);
    }
    std::printf("\n");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kestrova-bench-compare: %s\n", error.what());
    return 1;
  }
  return 0;
}
