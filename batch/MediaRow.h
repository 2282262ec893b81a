// What the window's file list shows of a file, from the component's probe:
// the "Video Size", "FrameRate" and "Duration" texts and the picture's
// display aspect that the letterbox needs.
#pragma once

#include <string>
#include <vector>

#include "AVProbe.h"

struct TMediaRow {
  bool Probed = false;
  std::string Error;         // why probing failed
  std::string VideoSize;     // "640x480"; a single blank without video
  std::string FrameRate;     // "25", "29.97"; a single blank without video
  std::string Duration;      // "00:01:02" or "Unknown"
  double DisplayAspect = 0;  // 0: square pixels or no video
  // The same as numbers, for scripts: 0 without video (or without a usable
  // rate), a negative duration when it is unknown.
  int32_t Width = 0, Height = 0;
  int32_t FrameRateNum = 0, FrameRateDen = 0;
  int64_t DurationMicroseconds = -1;
  // Every track, those of the subtitle files beside it included, and the
  // number of chapters.
  std::vector<TTrackInfo> Tracks;
  int Chapters = 0;
};

// Why Path cannot be an input at all (missing, a folder, unreadable), in a
// sentence that starts with the path; empty when it can be tried.
std::string InputFileProblem(const std::string& path);

// The probe's message for a file it could not open, saying it is no media.
std::string NotMediaMessage(const TMediaRow& row);
// The same words for the libraries' Error about an input they could not
// open, so that a conversion says what the probe says of the file.
std::string NotMediaMessage(const std::string& error);

// Probes Path as the window does when a file is added. One thread at a time
// uses Probe; the codec lock it takes lets it run beside conversions.
TMediaRow ProbeMediaRow(TAVProbe& probe, const std::string& path);
