// The paths a decoded picture, sound or subtitle takes to its outputs, and
// the writing of one packet: the packet dispatch and the encoder output call
// them; the engine's tests drive the audio and subtitle paths and
// WritePacket. Video path in VideoPath.cpp, audio in AudioPath.cpp,
// subtitles in SubtitlePath.cpp, WritePacket in TranscodeLoop.cpp.
#pragma once

#include "FFmpeg.h"

// Deinterlaces, turns upright and runs the frame hooks on a decoded picture,
// in the engine's own buffers; the picture then points into them.
void PreprocessVideoFrame(TCustomFFmpeg& engine, TInputStreamState* ist, AVFrame* picture);
// frameSize: byte size of the last packet the encoder produced, 0 if none.
void OutputVideo(TCustomFFmpeg& engine, AVFormatContext* output, TOutputStreamState* ost, TInputStreamState* ist,
                 AVFrame* picture, int& frameSize);
// One line of the video statistics file ("vstats") for the packet just coded.
void WriteVideoStats(TCustomFFmpeg& engine, TOutputStreamState* ost, int frameSize);
// data: signed 16-bit interleaved samples of the decoder's channel count.
void OutputAudio(TCustomFFmpeg& engine, AVFormatContext* output, TOutputStreamState* ost, TInputStreamState* ist,
                 const uint8_t* data, int size);
void OutputSubtitle(TCustomFFmpeg& engine, AVFormatContext* output, TOutputStreamState* ost, TInputStreamState* ist,
                    AVSubtitle* subtitle, int64_t pts);
// Writes one packet of a stream through its bitstream filter chain.
void WritePacket(TCustomFFmpeg& engine, AVFormatContext* output, AVPacket* packet, AVCodecContext* codec,
                 AVBSFContext* filters);
