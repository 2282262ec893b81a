// The modern profiles' quality levels in words: constant quality under a bit-rate ceiling.

#include "QualityLevels.h"

#include <algorithm>
#include <string>

#include "OptionBuilders.h"

namespace {

// How an encoder is held under the ceiling.
enum TCeiling {
  cePeak,       // a peak rate over a buffer (the record's MaxRate and BufferSize)
  ceMean,       // the largest mean rate: VP9's constrained quality takes the bit rate so
  ceSvtMaximum  // SVT-AV1's own maximum rate: the library's wrapper does not pass MaxRate on
};

// Per encoder, the constant-quality value of each level (smaller file,
// balanced, better picture; a lower value is a better picture) and the
// ceilings in kbit/s. Measured with `bench/run modern` at the profiles'
// speed settings: "Balanced" gives about today's picture (mean luma PSNR)
// on the benchmark's grainy 720p input and on its filmed photographs, in a
// file no larger than the profile's former default rate gave; the
// photographs take a quarter to three quarters of the bits there. The other
// two are four steps of quality either side.
struct TEncoderLevels {
  std::string_view Encoder;
  std::array<int, 3> Crf;
  std::array<int, 3> CeilingKbps;
  TCeiling Ceiling;
};
constexpr TEncoderLevels Levels[] = {
    {"libx264", {21, 17, 13}, {2500, 3500, 6000}, cePeak},
    {"libx265", {22, 18, 14}, {1500, 2300, 4000}, cePeak},
    {"libvpx-vp9", {20, 12, 6}, {1500, 2500, 4000}, ceMean},
    {"libsvtav1", {24, 16, 10}, {1200, 1800, 3000}, ceSvtMaximum},
};

// A peak ceiling holds over two seconds: short peaks pass, a long hard
// scene does not.
constexpr int BufferSeconds = 2;

}  // namespace

bool IsQualityLevel(std::string_view entry) {
  return std::ranges::find(QualityLevelTexts, entry) != QualityLevelTexts.end();
}

void ApplyQualityLevel(std::string_view entry, TOutputOptions& options) {
  const auto level = std::ranges::find(QualityLevelTexts, entry);
  if (level == QualityLevelTexts.end()) return;
  const auto index = static_cast<size_t>(level - QualityLevelTexts.begin());
  const auto found = std::ranges::find(Levels, std::string_view(options.VideoCodec), &TEncoderLevels::Encoder);
  if (found == std::end(Levels)) {
    // An encoder without a quality mode here: the ceiling as its rate.
    options.VideoBitrate = Levels[0].CeilingKbps[index] * 1000;
    return;
  }
  const int32_t kbps = found->CeilingKbps[index];
  AddOptionLines("crf=" + std::to_string(found->Crf[index]), options);
  switch (found->Ceiling) {
    case cePeak:
      options.MaxRate = kbps * 1000;
      options.BufferSize = kbps * 1000 * BufferSeconds;
      break;
    case ceMean: options.VideoBitrate = kbps * 1000; break;
    case ceSvtMaximum: AddOptionLines("svtav1-params=mbr=" + std::to_string(kbps), options); break;
  }
}
