// The encoder side shared by the video and audio paths and the end-of-input
// drain: frames that are reused once the encoder lets go of them, and the
// send/receive round that writes every packet an encoder gives.
#pragma once

#include "EngineState.h"
#include "TranscodeTables.h"

// Sends frame to the stream's encoder (nullptr: drain it) and writes each
// packet it gives through WriteEncodedPacket. Frames reach the encoder with
// rising time stamps. Returns the size of the last packet written, 0 when
// the encoder gave none. An encoder failure raises. A stream with a stage
// (EncoderStages.h) queues the frame for its encoder thread instead: its
// packets are written later, in the same order, and 0 is returned; a drain
// returns once all of them are written.
int EncodeAndWrite(TCustomFFmpeg& engine, AVFormatContext* output, TOutputStreamState& ost, AVFrame* frame);

// Writes one packet the stream's encoder gave through WritePacket, counting
// it in FState->FVideoSize or FState->FAudioSize and, for video, appending the encoder's
// two-pass text; the packet is unreferenced. Returns its size.
int WriteEncodedPacket(TCustomFFmpeg& engine, AVFormatContext* output, TOutputStreamState& ost, AVPacket* packet);

// The lowest MPEG-4 visual level of the Simple (or Advanced Simple) profile
// that covers the encoder's picture size, macroblock rate and bit rate; the
// profile's highest when none does.
int Mpeg4Level(const AVCodecContext* encoder, bool advancedSimple);

// An MPEG-4 encoder that ignores the level it is given (Xvid writes its own
// Simple@L3 whatever the picture): the level of a visual object sequence
// header at the start of data is set to the one for the encoder's picture.
// Other encoders and data without that header are left alone.
void SignalMpeg4Level(const AVCodecContext* encoder, uint8_t* data, int size);

// A frame of the stream's set that the encoder no longer refers to and that
// fits (fits(frame)); a free frame that does not fit, or a new one, is
// unreferenced and handed to make, which gives it its shape and buffers.
// nullptr when make fails or no frame can be allocated.
template <typename Fits, typename Make>
AVFrame* TakeEncoderFrame(TOutputStreamState& ost, Fits fits, Make make) {
  AVFrame* spare = nullptr;
  for (TFramePtr& frame : ost.EncoderFrames) {
    if (frame->buf[0] && !av::av_frame_is_writable(frame.get())) continue;
    if (frame->buf[0] && fits(*frame)) return frame.get();
    if (!spare) spare = frame.get();
  }
  if (!spare) {
    TFramePtr frame(av::av_frame_alloc());
    if (!frame) return nullptr;
    spare = frame.get();
    ost.EncoderFrames.push_back(std::move(frame));
  }
  av::av_frame_unref(spare);
  return make(*spare) ? spare : nullptr;
}

// The audio half of DrainEncoder: the samples left in the stream's fifo
// become a short last frame when the encoder accepts one; otherwise they
// are dropped (AudioPath.cpp).
void EncodeAudioRemainder(TCustomFFmpeg& engine, AVFormatContext* output, TOutputStreamState& ost);
