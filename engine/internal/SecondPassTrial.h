// The trial open of a second-pass encoder, so that statistics the encoder
// refuses fail one job instead of ending the whole program.
#pragma once

#include "FFmpeg.h"

// Whether enc opens as the second pass of codec with the statistics it
// holds (stats_in). libavcodec 5.1's own encoders free their rate-control
// expression twice when they refuse a first pass's statistics ("bitrate too
// low for this video with these parameters", a first pass made with other
// settings), which aborts the process; so the open is tried first in a
// child process, on its copy of enc. True also when it cannot be tried (no
// child, or none that answers within its time): the open goes on as usual.
// Other encoders (not the second pass, or a wrapped library that keeps its
// own statistics) are not tried. Called with the codec lock held.
bool SecondPassOpens(AVCodecContext* enc, const AVCodec* codec);
