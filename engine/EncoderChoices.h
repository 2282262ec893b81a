// What the engine chooses for an MPEG-4 visual, H.263 or Xvid encoder, per
// job: from the picture size, the bit rate and the length of the job, not
// per codec. Plain values, no library calls, so that the benchmark's bare
// pipeline takes the very same choices.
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

}  // namespace encoder_choices

inline TEncoderChoices ChooseEncoderSettings(const TEncoderJob& job) {
  using namespace encoder_choices;
  TEncoderChoices c;
  const bool mpeg4 = job.Encoder == "mpeg4", h263 = job.Encoder == "h263", h263p = job.Encoder == "h263p";
  const bool xvid = job.Encoder == "libxvid";
  if (!mpeg4 && !h263 && !h263p && !xvid) return c;
  c.Known = true;
  if (job.FrameRate > 0) c.GopSize = std::max(1, static_cast<int>(std::lround(job.FrameRate * KeyFrameSeconds)));
  const int macroblocks = ((job.Width + 15) / 16) * ((job.Height + 15) / 16);
  const bool small = macroblocks <= SmallPictureMacroblocks;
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
  if (job.BitRate > 0) {
    const double seconds = std::clamp(job.Seconds * DriftShare, MinDriftSeconds, MaxDriftSeconds);
    c.RateTolerance = std::min<int64_t>(static_cast<int64_t>(seconds * double(job.BitRate)), INT32_MAX);
  }
  return c;
}
