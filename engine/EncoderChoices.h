// What the engine chooses for an MPEG-4 visual, H.263 or Xvid encoder, and
// the rate control of the library's other encoders of that family (MPEG-1
// and 2, the Windows Media and Flash ones, RealVideo, MJPEG), per job: from
// the picture size, the bit rate and the length of the job, not per codec.
// Plain values, no library calls, so that the benchmark's bare pipeline
// takes the very same choices.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

struct TEncoderJob {
  std::string_view Encoder;  // the library's encoder name
  int Width = 0, Height = 0;
  double FrameRate = 0;  // pictures per second
  int64_t BitRate = 0;   // bit/s; 0: none asked
  double Seconds = 0;    // expected length of the output; 0: unknown
  int64_t MaxRate = 0;   // bit/s; a rate ceiling asked (a disc's): the rate control is left alone
};

struct TEncoderChoices {
  bool Known = false;           // false: an encoder these choices are not for
  int GopSize = 0;              // pictures between key frames
  bool SatdMotion = false;      // the motion search and its refinement compare by SATD (else SAD)
  bool LastPredictors = false;  // two motion predictors from the previous picture
  bool RateDistortion = false;  // rate-distortion macroblock decision
  bool FourVectors = false;
  int NoiseReduction = 0;     // 0: off
  int64_t RateTolerance = 0;  // bits; 0: the encoder's own
  // The tolerance follows the rest of the file, picture by picture
  // (RateWindowBits); RateTolerance is its value at the start.
  bool SteeredRate = false;
  int BFrames = 0;  // B-pictures between the others; 0: none
  // The encoder's slices pay for threads of their own: each is real work.
  bool SliceThreads = false;
};

namespace encoder_choices {

// A key frame every 10 s: seeking stays close, and scene cuts get key
// frames of their own anyway.
constexpr double KeyFrameSeconds = 10.0;
// Pictures of up to 400 macroblocks (CIF) get the better motion search
// (SATD, two predictors from the last picture, four vectors): +0.4 to
// +1.0 dB on the 320x240 zone plate. On larger pictures it cost half as
// much again as the whole encoding (1280x720) for at most 0.1 to 0.2 dB,
// so they keep the library's search, as fast as its defaults.
constexpr int SmallPictureMacroblocks = 400;
// Below this many bits per pixel the grain of a picture cannot be coded
// anyway; noise reduction gives its bits to the picture.
constexpr double FewBitsPerPixel = 0.1;
constexpr int NoiseReductionStrength = 200;
// The rate control may drift this share of the whole file from the asked
// rate, so that a hard scene can borrow bits from the easy ones; at least
// one and at most ten seconds of the rate.
constexpr double DriftShare = 0.04;
constexpr double MinDriftSeconds = 1.0, MaxDriftSeconds = 10.0;
// When the length is known the tolerance is instead the bits still to come
// (down to one second of the rate at the end), set again before each
// picture. The library's one-pass rate control scales its rate by
// (tolerance - overdraft) / tolerance, so this spreads an overdraft or a
// saving evenly over the rest of the file instead of paying it back within
// one to ten seconds: a hard scene takes the bits the easy ones leave, and
// the file still ends near the rate. Half of it ended 6 to 12 % under on
// the photographs, twice of it 14 % over on WMV.
constexpr double WindowShare = 1.0;
// A shorter job has no scenes to trade bits between; it keeps the fixed
// tolerance above (a window of its whole length ran 5 to 7 % over on a 4 s
// hard clip).
constexpr double MinSteeredSeconds = 10.0;
// Two B-pictures for MPEG-1 and 2, which every player of those streams
// takes: +1.2 dB at equal size on the 720x480 photographs for no more
// processor time, the bidirectional refinement left out (it gave nothing).
// Not for MPEG-4: in AVI (DivX) above CIF they gave as much, but for 14 to
// 24 % more processor time, and they make the stream Advanced Simple.
constexpr int BFrameCount = 2;

// The library encoders whose one-pass rate control takes the tolerance.
inline bool SteerableEncoder(std::string_view name) {
  for (const std::string_view known : {"mpeg4", "h263", "h263p", "mpeg1video", "mpeg2video", "msmpeg4v2", "msmpeg4",
                                       "wmv1", "wmv2", "flv", "rv10", "rv20", "mjpeg"})
    if (name == known) return true;
  return false;
}

}  // namespace encoder_choices

// The rate tolerance, in bits, once doneSeconds of the job are coded.
inline int64_t RateWindowBits(const TEncoderJob& job, double doneSeconds) {
  using namespace encoder_choices;
  const double rate = double(job.BitRate);
  const double bits = std::max(WindowShare * std::max(0.0, job.Seconds - doneSeconds), MinDriftSeconds) * rate;
  return std::min<int64_t>(static_cast<int64_t>(bits), INT32_MAX);
}

inline TEncoderChoices ChooseEncoderSettings(const TEncoderJob& job) {
  using namespace encoder_choices;
  TEncoderChoices c;
  const bool mpeg4 = job.Encoder == "mpeg4", h263 = job.Encoder == "h263", h263p = job.Encoder == "h263p";
  const bool xvid = job.Encoder == "libxvid";
  const bool steerable = SteerableEncoder(job.Encoder) && job.BitRate > 0 && job.MaxRate <= 0;
  c.SteeredRate = steerable && job.Seconds >= MinSteeredSeconds;
  if (c.SteeredRate) c.RateTolerance = RateWindowBits(job, 0);
  const int macroblocks = ((job.Width + 15) / 16) * ((job.Height + 15) / 16);
  const bool small = macroblocks <= SmallPictureMacroblocks;
  if (steerable && (job.Encoder == "mpeg1video" || job.Encoder == "mpeg2video")) c.BFrames = BFrameCount;
  if (!mpeg4 && !h263 && !h263p && !xvid) {
    c.Known = c.SteeredRate || c.BFrames > 0;
    return c;
  }
  c.Known = true;
  if (job.FrameRate > 0) c.GopSize = std::max(1, static_cast<int>(std::lround(job.FrameRate * KeyFrameSeconds)));
  // Plain H.263 goes to phones that play the baseline only: no four
  // motion vectors, an optional annex there.
  c.FourVectors = !h263 && (small || xvid);
  // Xvid's own rate control and motion search are left as they are.
  if (xvid) return c;
  c.SatdMotion = small;
  c.LastPredictors = small;
  // The rate-distortion decision makes up on the phones' small H.263
  // pictures for the tools the baseline lacks.
  c.RateDistortion = (h263 || h263p) && small;
  c.SliceThreads = !small;
  const double pixelsPerSecond = double(job.Width) * job.Height * job.FrameRate;
  if (job.BitRate > 0 && pixelsPerSecond > 0 && job.BitRate / pixelsPerSecond < FewBitsPerPixel)
    c.NoiseReduction = NoiseReductionStrength;
  if (job.BitRate > 0 && !c.SteeredRate) {
    const double seconds = std::clamp(job.Seconds * DriftShare, MinDriftSeconds, MaxDriftSeconds);
    c.RateTolerance = std::min<int64_t>(static_cast<int64_t>(seconds * double(job.BitRate)), INT32_MAX);
  }
  return c;
}
