// The quality levels the modern video profiles offer in words beside their
// bit rates: the encoder's constant-quality mode at a level of its own,
// held under a bit-rate ceiling.
#pragma once

#include <array>
#include <string_view>

#include "TaskOptions.h"

// The entries, in the order the bit-rate boxes list them after the rates.
constexpr std::array<std::string_view, 3> QualityLevelTexts{"Smaller file", "Balanced", "Better picture"};
constexpr std::string_view DefaultQualityLevel = "Balanced";

// Whether a bit-rate box entry is one of the quality levels.
bool IsQualityLevel(std::string_view entry);

// For a quality level entry and the record's video encoder: the encoder's
// constant-quality option line ("crf=N") and its ceiling: the record's
// MaxRate and BufferSize (x264, x265), its bit rate (VP9, whose
// constrained quality keeps that as the largest mean rate) or the
// encoder's own maximum-rate line (SVT-AV1). An encoder without a quality
// mode here gets the ceiling as its bit rate. Nothing for another entry.
void ApplyQualityLevel(std::string_view entry, TOutputOptions& options);
