// The check a finished output gets before it takes its final name: it is
// opened again with the libraries and must hold the streams its job wrote,
// last as long as what was encoded, and decode at its start and its end.
// Only the first packets and the last seconds of each stream are decoded, so
// the check costs about the same on a long file as on a short one (a
// container that cannot seek to its end is read through to it instead).
//
// What shows a broken file fails the check; what the check cannot settle
// (a duration the container states otherwise than its streams last) is a
// warning, and the output is kept.
#pragma once

#include <string>
#include <vector>

#include "FFmpeg.h"

using TWrittenStream = TCustomFFmpeg::TOutputStreamSummary;

struct TVerifiedStream {
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  std::string Codec;  // the library's codec name, "h264"
};

struct TOutputCheck {
  bool Passed = false;
  std::string Failure;  // which check failed, when it did
  // What the check could not settle about a file it passed, in words.
  std::vector<std::string> Warnings;
  std::vector<TVerifiedStream> Streams;
  double Duration = 0;  // seconds: as the file states it, else as its streams last
  // "video h264, audio aac; 5.00 s"
  std::string Summary() const;
};

// How far a duration may be from the encoded one: 0.5 s, or 2 % on files
// longer than 25 s.
double DurationTolerance(double encodedSeconds);

// Checks File against what its job wrote into it (the streams of output 0
// with at least one packet). Needs the library set.
TOutputCheck CheckOutputFile(const std::string& file, const std::vector<TWrittenStream>& written);
