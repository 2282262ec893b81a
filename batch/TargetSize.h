// How the picture's bits are spent when the user asks: a constant quality
// in the encoder's own numbers, or a whole file of a given size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "TaskOptions.h"

// ---- Constant quality ------------------------------------------------------------

// The quality numbers an encoder takes: its option, the best (lowest) and
// the worst value it documents.
struct TQualityScale {
  std::string_view Option;  // "crf" or "qscale"
  int Best = 0, Worst = 0;
};
// The scale of a record's video encoder; nothing for an encoder without a
// quality mode (or a record without video).
std::optional<TQualityScale> QualityScaleOf(const TOutputOptions& options);

// Sets a built record to constant quality Quality. A fixed player's profile
// (Device) keeps the bit rate it was built with as a ceiling where the
// encoder can hold one. Problem says in words why it cannot be done (no
// quality mode, a number out of the encoder's range); the record is then
// left as it was.
void ApplyConstantQuality(int quality, bool device, TOutputOptions& options, std::string& problem);

// ---- Target size ----------------------------------------------------------------

// "25M", "700 MB", "1.5GiB", "800K", or a plain byte count: K, M and G are
// powers of 1000, KiB, MiB and GiB powers of 1024 (a trailing "B" is
// optional). Nothing for any other text or a size of nothing.
std::optional<int64_t> ParseSizeText(std::string_view text);
// Bytes in the largest unit that keeps one decimal ("24.8 MB").
std::string TargetSizeText(int64_t bytes);

// Whether a record's output keeps its fixed disc rates (VCD, SVCD, DVD).
bool IsDiscTarget(const TOutputOptions& options);

// What the size leaves for the picture.
struct TTargetRate {
  int32_t VideoBitrate = -1;  // bits per second
  int64_t SmallestBytes = 0;  // the smallest size that could work
  std::string Problem;        // in words, when the size cannot work
};
// The picture's rate for a file of TargetBytes lasting Seconds, with
// AudioTracks sound tracks of AudioBitrate bits per second each (0 tracks:
// no sound) in the record's container. Sizes under what the sound and the
// container take, or leaving the picture less than a rate that still shows
// anything, are refused with the smallest size that can work.
TTargetRate TargetVideoRate(int64_t targetBytes, double seconds, int audioTracks, int32_t audioBitrate,
                            const TOutputOptions& options, std::string_view extension);

// The refusal of a size: too small for the sound alone, or to show a
// picture too, of a file lasting Seconds, naming the smallest size that works.
std::string TooSmallText(int64_t targetBytes, double seconds, int64_t smallestBytes, bool soundAlone);

// The option lines that set a record's video encoder to its coarsest
// constant quality (nothing for an encoder without a quality mode).
std::string CoarsestQualityLines(const TOutputOptions& options);

// The sound's rate a target size counts with: the record's own, else the
// rate its encoder uses when none is given.
int32_t CountedAudioBitrate(const TOutputOptions& options, int channels);

// Sets a built record to the rate in two passes for a film of that many
// seconds: the bit rate replaced, any constant-quality mode of the profile
// taken out, nothing else changed.
void ApplyTargetRate(int32_t videoBitrate, double seconds, TOutputOptions& options);
