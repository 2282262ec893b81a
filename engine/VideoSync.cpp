// Frame-slot placement of each picture when input and output frame rates differ.

#include "VideoSync.h"

#include <cmath>

namespace {
constexpr double kSlotTolerance = 0.52;  // half a frame and a fiftieth
}

TVideoPlacement PlaceVideoPicture(double pictureSlot, int64_t nextSlot, bool hasPrevious) {
  TVideoPlacement placement;
  const double offset = pictureSlot - static_cast<double>(nextSlot);
  if (offset < -kSlotTolerance) {
    placement.Copies = 0;
    return placement;
  }
  const int64_t gap = offset <= kSlotTolerance ? 0 : std::llround(pictureSlot) - nextSlot;
  if (hasPrevious)
    placement.Previous = gap;
  else
    placement.Copies = gap + 1;
  return placement;
}
