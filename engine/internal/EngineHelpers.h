// Free helpers the engine's own units share: error texts, file checks and
// the frame rate an encoder takes. Consumers do not need them.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "FFmpeg.h"

// The system's own text for a library error code ("No space left on
// device", "Permission denied").
std::string SystemErrorText(int code);
// -1 when the file does not exist, else its size in bytes.
int64_t FileSizeOf(const std::string& fileName);
bool IsRegularFile(const std::string& fileName);

// Of an encoder's supported frame rates (ended by a rate with denominator
// 0), the first one nearest to wanted; wanted itself without a list.
AVRational NearestFrameRate(AVRational wanted, const AVRational* supported);

// Whether Name is one of Names (a muxer's or codec's short name).
inline bool IsOneOf(const char* name, std::initializer_list<const char*> names) {
  for (const char* one : names)
    if (name && std::strcmp(name, one) == 0) return true;
  return false;
}
