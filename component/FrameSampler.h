// Pictures sampled over a file's length as 8-bit luma: what finding black
// bars and showing a cut's first and last pictures read.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct TSampledPicture {
  int64_t Time = 0;  // microseconds from the file's start
  int Width = 0, Height = 0;
  std::vector<uint8_t> Luma;  // Width x Height
};

// The first picture at or after each time (microseconds from the start) of
// the file's first video stream (cover art left out), in the order asked; a
// time past the end gives the last picture. Nothing, with Error, when the
// file has no video or cannot be read; a non-zero Stop ends it early.
std::vector<TSampledPicture> SamplePicturesAt(const std::string& file, const std::vector<int64_t>& times,
                                              std::string& error, const std::atomic<int>* stop = nullptr);

// Count pictures spread evenly over the file (none at its very start or
// end, where titles and fades are).
std::vector<TSampledPicture> SamplePictures(const std::string& file, int count, std::string& error,
                                            const std::atomic<int>* stop = nullptr);
