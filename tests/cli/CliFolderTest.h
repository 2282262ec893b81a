// A command-line test with an input and an output folder: short clips made
// in the input folder, command lines that convert into the output folder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Fixtures.h"

inline const std::string kMp4Profile = "MP4 - MPEG4 Video (*.mp4)";

class TCliFolderTest : public testing::Test {
 protected:
  // A clip with sound (a 320x240 picture) named Name in the input folder.
  std::string Clip(const std::string& name, double seconds = 1.0) {
    fixtures::TClipSpec spec;
    spec.FileName = name;
    spec.DurationSeconds = seconds;
    return fixtures::MakeClip(in.Path(), spec);
  }

  // The MP4 profile into the output folder, then Extra.
  std::vector<std::string> Convert(std::vector<std::string> extra) const {
    std::vector<std::string> args{"-p", kMp4Profile, "-o", out.Path()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  fixtures::TTempFolder in, out;
};
