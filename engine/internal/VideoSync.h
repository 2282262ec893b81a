// Where each picture goes among an output stream's frame slots when the
// input and output frame rates differ.
#pragma once

#include <cstdint>

// Starting at the next free slot: Previous slots repeat the previous
// picture, then the picture itself fills Copies slots. A dropped picture
// fills none.
struct TVideoPlacement {
  int64_t Previous = 0;
  int64_t Copies = 1;
  bool Drop() const { return Copies == 0; }
  int64_t Duplicates() const { return Copies > 0 ? Previous + Copies - 1 : 0; }
};

// pictureSlot: the picture's time in output frames; nextSlot: the first slot
// not written yet; hasPrevious: a previous picture was written and can be
// repeated. A picture goes to the slot nearest its own time; pictures up to
// a fiftieth of a frame beyond half a frame either side of the next slot
// still take it, so that time stamps that wobble around a slot edge do not
// make drops and repeats. A picture whose slot is already taken is dropped.
// A gap before a picture is filled with the previous picture, or with the
// picture itself when it is the first.
TVideoPlacement PlaceVideoPicture(double pictureSlot, int64_t nextSlot, bool hasPrevious);
