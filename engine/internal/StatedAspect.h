// What an output can say about the shape of its pictures: the sample aspect
// a player shows an output stream at, given its codec and container.
#pragma once

#include "FFmpegApi.h"

// The sample aspect a player shows a Width x Height picture of Codec in the
// container Muxer (the muxer's short name) at, when Wanted was asked for:
// Wanted itself where the codec or the container can state it (MPEG-4, H.264
// and HEVC in their bitstream; MP4, MOV, 3GP, Matroska and WebM in the
// container); the nearest one the codec can state where its choice is a fixed
// set (MPEG-1: fourteen pixel shapes; MPEG-2: square pixels or a 4:3, 16:9 or
// 2.21:1 picture; H.263: 12:11 pixels); square pixels where nothing states
// one (RealVideo, Windows Media, FLV, MPEG-4 Part 2 variants in AVI...).
AVRational StatedSampleAspect(const char* muxer, AVCodecID codec, AVRational wanted, int width, int height);
