// The "LetterBox" choice: fit the source picture into the target frame
// without changing its display aspect, filling the rest with pad bands.
#pragma once

#include "TaskOptions.h"

struct TLetterBox {
  int Width = 0;  // the scaled picture inside the bands
  int Height = 0;
  int PadTop = 0;  // every band a multiple of 2, as the engine requires
  int PadBottom = 0;
  int PadLeft = 0;
  int PadRight = 0;
};

// An aspect of 0 or less, or one that is not a finite number, means square
// pixels (width / height). The target's display aspect is the one the output
// is shown at. Bands go on the top and bottom for a wider source, on the left and right for a narrower one; a
// picture that already fits (or fits as well without bands as with the even
// bands it could get), or a size that is not positive, gets no bands.
TLetterBox LetterBox(int sourceWidth, int sourceHeight, double sourceAspect, int targetWidth, int targetHeight,
                     double targetAspect = 0);

// Applies LetterBox to a built record: the target is its FrameSize ("WxH"; an
// empty one means the source size) shown at its AspectRatio ("w:h" or a
// decimal; empty means square pixels). When bands are needed, FrameSize
// becomes the inner size and the four pad fields the bands, and the result is
// true; otherwise the record is left as it is. Call it after AspectRatio is set.
bool ApplyLetterBox(TOutputOptions& options, int sourceWidth, int sourceHeight, double sourceAspect);
