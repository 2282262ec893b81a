// The picture handed to a custom hook: 24-bit BGR, top row first, with a
// lock the engine holds around the callback.
#pragma once

#include <cstdint>
#include <vector>

#include "Mutex.h"

// The bitmap is itself the capability its lock holders hold.
class CAPABILITY("mutex") TBitmap {
 public:
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int RowBytes() const { return FWidth * 3; }
  // Grows the pixel store only; the contents are not kept across a resize.
  void SetSize(int width, int height) {
    FWidth = width;
    FHeight = height;
    const size_t needed = static_cast<size_t>(width) * height * 3;
    if (FPixels.size() < needed) FPixels.resize(needed);
  }
  uint8_t* ScanLine(int row) { return FPixels.data() + static_cast<size_t>(row) * RowBytes(); }
  const uint8_t* ScanLine(int row) const { return FPixels.data() + static_cast<size_t>(row) * RowBytes(); }
  void Lock() ACQUIRE() { FLock.Lock(); }
  void Unlock() RELEASE() { FLock.Unlock(); }

 private:
  int FWidth = 0, FHeight = 0;
  std::vector<uint8_t> FPixels;
  // Held by the video path (TBitmapLock) while a frame hook's picture is
  // copied in, drawn on and copied out, so that a hook may share one bitmap
  // between jobs.
  TMutex FLock;
};
