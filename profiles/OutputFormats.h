// The fixed catalogue of output profiles and the list the output-format box
// offers. The display name is the only link between a box entry and its row;
// the profile id is the only key the settings and builders dispatch on.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

struct TheAVCodec {
  std::string_view DisplayName;  // compared exactly, case and blanks included
  std::string_view FileType;     // upper case; lower case it is the output extension
  int32_t ProfileId;             // equal to the row's position
};

constexpr int OutputFormatCount = 78;
extern const std::array<TheAVCodec, OutputFormatCount> OutputFormats;

// 14 blanks and 41 hyphens.
constexpr std::string_view OutputFormatSeparator = "              -----------------------------------------";
// What marks a box text as a separator row.
constexpr std::string_view SeparatorMark = "              ----";

constexpr int OfferedFormatCount = 54;
// The entries of the output-format box in order, separators included. The
// positions are what the settings store keeps, so this order is stored format.
extern const std::array<std::string_view, OfferedFormatCount> OfferedOutputFormats;

bool IsSeparatorText(std::string_view text);

// The first row in id order whose display name equals the text, or null.
const TheAVCodec* FindOutputFormat(std::string_view displayName);

// The position of an entry of the offered list, or -1.
int FindOfferedPosition(std::string_view displayName);
