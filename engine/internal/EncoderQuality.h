// Encoder decisions that buy picture quality per bit for the MPEG-4 visual
// and H.263 encoders, and a watch on the video bit rate while it is coded.
#pragma once

#include "TranscodeTables.h"

// Sets, in a video encoder not opened yet whose picture size, rate and bit
// rate are known, the choices of EncoderChoices.h for this job (key frame
// interval, motion search, macroblock decision, four motion vectors where
// the syntax allows them, noise reduction, rate tolerance, B-pictures).
// Each is left alone when an option line named it (the user's or the
// profile's). The library's other encoders of the MPEG family get the rate
// tolerance and B-pictures only; others nothing.
void ApplyQualityDefaults(const TCustomFFmpeg& engine, AVCodecContext* codec, const AVCodec* encoder);

// For an opened video encoder whose rate tolerance follows the rest of the
// file (no option line names it, one pass, a bit rate and no ceiling, a
// known length): starts ost.Window.
void StartRateWindow(const TCustomFFmpeg& engine, TOutputStreamState& ost);
// Before each picture sent to the encoder: sets its rate tolerance from the
// part of the job still to come. Nothing when the window is not active.
void SteerRateWindow(AVCodecContext* encoder, TRateWindow& window);

// Whether the encoder's slices pay for threads of their own on this
// picture (an MPEG-4 or H.263 picture larger than CIF).
bool SliceThreadsPay(const AVCodecContext* codec, const AVCodec* encoder);

// Counts a coded video packet of the stream: its bits and whether it was
// coded at the encoder's coarsest quantiser.
void WatchVideoRate(TOutputStreamState& ost, const AVPacket& packet);

// At the end of a video stream: when it came out more than 5 % over the asked
// bit rate with most pictures at the coarsest quantiser, the picture could
// not fit the rate, and the log says so (once).
void TellUnreachableRate(const TCustomFFmpeg& engine, TOutputStreamState& ost);
