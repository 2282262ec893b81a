// How the offered profiles read in the names and messages of tests
// parameterised over them: "12 Zune Mpeg4 Video (*.mp4)" in a failure,
// "12_ZuneMpeg4Videomp4" as the case's name.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "ProfileChoice.h"

inline void PrintTo(const TOfferedProfile& profile, std::ostream* out) {
  *out << profile.Position << " " << profile.Name;
}

inline std::string ProfileName(const testing::TestParamInfo<TOfferedProfile>& info) {
  std::string name = std::to_string(info.param.Position) + "_";
  for (const char c : info.param.Name)
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name;
}
