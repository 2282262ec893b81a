// Owning handles for FFmpeg objects, freed through the binding.
#pragma once

#include <memory>

#include "FFmpegApi.h"

// Frees memory that came from the library's own allocators, such as av_malloc, av_mallocz or
// av_strdup; memory from new or malloc must not be put in a handle that uses this deleter.
struct TAvFreeDeleter {
  void operator()(void* p) const {
    if (p) av::av_free(p);
  }
};
struct TCodecContextDeleter {
  void operator()(AVCodecContext* p) const {
    // The free function takes the address of the pointer and nulls it. Only the local copy p is
    // nulled, which is enough because the handle never uses its pointer after the deleter runs.
    if (p) av::avcodec_free_context(&p);
  }
};
struct TFrameDeleter {
  void operator()(AVFrame* p) const {
    if (p) av::av_frame_free(&p);
  }
};
struct TPacketDeleter {
  void operator()(AVPacket* p) const {
    if (p) av::av_packet_free(&p);
  }
};
struct TInputContextDeleter {
  void operator()(AVFormatContext* p) const {
    // avformat_close_input is for contexts opened by avformat_open_input and also closes their
    // input I/O. A context from avformat_alloc_output_context2 goes in TFormatContextPtr instead,
    // whose avformat_free_context leaves pb open, so an output's avio is closed with avio_closep
    // separately.
    if (p) av::avformat_close_input(&p);
  }
};
struct TFormatContextDeleter {
  void operator()(AVFormatContext* p) const {
    if (p) av::avformat_free_context(p);
  }
};
struct TSwsContextDeleter {
  void operator()(SwsContext* p) const {
    if (p) av::sws_freeContext(p);
  }
};
struct TSwrContextDeleter {
  void operator()(SwrContext* p) const {
    if (p) av::swr_free(&p);
  }
};
struct TAudioFifoDeleter {
  void operator()(AVAudioFifo* p) const {
    if (p) av::av_audio_fifo_free(p);
  }
};
struct TBsfContextDeleter {
  void operator()(AVBSFContext* p) const {
    if (p) av::av_bsf_free(&p);
  }
};
struct TDictionaryDeleter {
  void operator()(AVDictionary* p) const {
    if (p) av::av_dict_free(&p);
  }
};

// Each alias binds a type to its matching free function, so a handle is move-only and frees
// through the av:: pointers. The library must therefore still be loaded when a handle is
// destroyed.
template <typename T>
using TAvBuffer = std::unique_ptr<T, TAvFreeDeleter>;
using TAvString = std::unique_ptr<char, TAvFreeDeleter>;
using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextDeleter>;
using TFramePtr = std::unique_ptr<AVFrame, TFrameDeleter>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketDeleter>;
using TInputContextPtr = std::unique_ptr<AVFormatContext, TInputContextDeleter>;
using TFormatContextPtr = std::unique_ptr<AVFormatContext, TFormatContextDeleter>;
using TSwsContextPtr = std::unique_ptr<SwsContext, TSwsContextDeleter>;
using TSwrContextPtr = std::unique_ptr<SwrContext, TSwrContextDeleter>;
using TAudioFifoPtr = std::unique_ptr<AVAudioFifo, TAudioFifoDeleter>;
using TBsfContextPtr = std::unique_ptr<AVBSFContext, TBsfContextDeleter>;

// A library copy of a text (av_strdup), or none for nullptr.
inline TAvString AvStrDup(const char* text) { return TAvString(text ? av::av_strdup(text) : nullptr); }
