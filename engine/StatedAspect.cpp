// Which sample aspect an output can state through its codec or container, and the nearest one it can.

#include "StatedAspect.h"

#include <cmath>
#include <initializer_list>

#include "EngineHelpers.h"

namespace {

// Containers that keep a sample aspect of their own for any codec. ASF has
// a place for one too, but the players of Windows Media files show their
// pixels square whatever it says.
bool ContainerStatesAspect(const char* muxer) {
  return IsOneOf(muxer, {"mp4", "mov", "3gp", "3g2", "ipod", "psp", "matroska", "webm"});
}

// Of the candidates, the one nearest Wanted by ratio.
AVRational Nearest(double wanted, std::initializer_list<double> candidates) {
  double best = 1.0;
  for (double candidate : candidates)
    if (std::fabs(std::log(candidate / wanted)) < std::fabs(std::log(best / wanted))) best = candidate;
  return av::av_d2q(best, 255);
}

}  // namespace

AVRational StatedSampleAspect(const char* muxer, AVCodecID codec, AVRational wanted, int width, int height) {
  const AVRational square{1, 1};
  if (wanted.num <= 0 || wanted.den <= 0 || width <= 0 || height <= 0) return square;
  switch (codec) {
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC: return wanted;
    default: break;
  }
  if (ContainerStatesAspect(muxer)) return wanted;
  const double sample = av_q2d(wanted), shape = double(width) / height;
  switch (codec) {
    case AV_CODEC_ID_MPEG1VIDEO:
      // The pixel shapes of the MPEG-1 sequence header (height over width).
      return Nearest(sample, {1.0, 1 / 0.6735, 1 / 0.7031, 1 / 0.7615, 1 / 0.8055, 1 / 0.8437, 1 / 0.8935, 1 / 0.9157,
                              1 / 0.9815, 1 / 1.0255, 1 / 1.0695, 1 / 1.0950, 1 / 1.1575, 1 / 1.2015});
    case AV_CODEC_ID_MPEG2VIDEO:
      // Square pixels, or the whole picture 4:3, 16:9 or 2.21:1.
      return Nearest(sample, {1.0, 4.0 / 3 / shape, 16.0 / 9 / shape, 2.21 / shape});
    case AV_CODEC_ID_H263: return AVRational{12, 11};
    default: return square;
  }
}
