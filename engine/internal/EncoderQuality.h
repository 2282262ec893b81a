// Encoder decisions that buy picture quality per bit for the MPEG-4 visual
// and H.263 encoders, and a watch on the video bit rate while it is coded.
#pragma once

#include "TranscodeTables.h"

// Sets, in a video encoder not opened yet, the decisions measured to give
// better pictures for the same size (key frame interval, rate-distortion
// macroblock decision, better motion comparison, four motion vectors where
// the syntax allows them) and a rate tolerance taken
// from the bit rate, so that the file lands near the asked rate. Each is left
// alone when an option line named it (the user's or the profile's), and for
// encoders other than mpeg4, h263, h263p and libxvid nothing changes.
void ApplyQualityDefaults(const TCustomFFmpeg& engine, AVCodecContext* codec, const AVCodec* encoder);

// Counts a coded video packet of the stream: its bits and whether it was
// coded at the encoder's coarsest quantiser.
void WatchVideoRate(TOutputStreamState& ost, const AVPacket& packet);

// At the end of a video stream: when it came out more than 5 % over the asked
// bit rate with most pictures at the coarsest quantiser, the picture could
// not fit the rate, and the log says so (once).
void TellUnreachableRate(const TCustomFFmpeg& engine, TOutputStreamState& ost);
