// Typed entry points of the FFmpeg libraries, resolved at run time.
//
// The program never links libavcodec and friends: each function below is a
// pointer in namespace `av`, typed from the header's own declaration (so a
// wrong signature does not compile), filled by the binding when the library
// set is loaded. Call them as av::avcodec_open2(...).
//
// Each list is written once and expanded for declarations, definitions and
// the resolver table. A function the engine starts to use is added here; a
// direct call of the real symbol fails to link, which keeps us honest.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// Each list is an X-macro: it applies X to every function name, one per line, and is expanded with
// three different X macros, for the extern declarations below, the pointer definitions and the
// name-to-setter table in FFmpegLibraries.cpp. Every line but the last ends in a backslash, so an
// entry appended at the end needs one added to the line before it. Each list becomes the function
// table of the one binding created with that library's name, so a function goes in the list of the
// library that exports it.
#define KESTROVA_AVCODEC_FUNCTIONS(X) \
  X(avcodec_version)                  \
  X(avcodec_find_encoder_by_name)     \
  X(avcodec_find_decoder_by_name)     \
  X(avcodec_find_encoder)             \
  X(avcodec_find_decoder)             \
  X(avcodec_alloc_context3)           \
  X(avcodec_free_context)             \
  X(avcodec_get_class)                \
  X(avcodec_parameters_copy)          \
  X(avcodec_parameters_to_context)    \
  X(avcodec_parameters_from_context)  \
  X(avcodec_open2)                    \
  X(avcodec_close)                    \
  X(avcodec_is_open)                  \
  X(avcodec_send_packet)              \
  X(avcodec_receive_frame)            \
  X(avcodec_send_frame)               \
  X(avcodec_receive_packet)           \
  X(avcodec_flush_buffers)            \
  X(avcodec_decode_subtitle2)         \
  X(avcodec_encode_subtitle)          \
  X(avsubtitle_free)                  \
  X(avcodec_get_name)                 \
  X(avcodec_descriptor_get)           \
  X(av_codec_iterate)                 \
  X(av_codec_is_encoder)              \
  X(av_packet_alloc)                  \
  X(av_packet_free)                   \
  X(av_packet_ref)                    \
  X(av_packet_make_writable)          \
  X(av_packet_unref)                  \
  X(av_grow_packet)                   \
  X(av_shrink_packet)                 \
  X(av_packet_move_ref)               \
  X(av_packet_rescale_ts)             \
  X(av_packet_get_side_data)          \
  X(av_bsf_list_parse_str)            \
  X(av_bsf_init)                      \
  X(av_bsf_send_packet)               \
  X(av_bsf_receive_packet)            \
  X(av_bsf_free)

// The avio_* I/O functions are exported by libavformat, not libavutil, which is why they sit in
// this list. av_codec_get_id and av_codec_get_tag likewise belong to libavformat, even though
// their names suggest libavcodec.
#define KESTROVA_AVFORMAT_FUNCTIONS(X) \
  X(avformat_version)                  \
  X(avformat_alloc_context)            \
  X(avformat_free_context)             \
  X(avformat_get_class)                \
  X(avformat_open_input)               \
  X(avformat_close_input)              \
  X(avformat_find_stream_info)         \
  X(av_find_input_format)              \
  X(av_guess_format)                   \
  X(av_guess_codec)                    \
  X(av_guess_frame_rate)               \
  X(avformat_alloc_output_context2)    \
  X(avformat_new_stream)               \
  X(av_filename_number_test)           \
  X(avio_open)                         \
  X(avio_open2)                        \
  X(avio_closep)                       \
  X(avio_flush)                        \
  X(avio_wb32)                         \
  X(avio_write)                        \
  X(avio_size)                         \
  X(avio_seek)                         \
  X(avformat_write_header)             \
  X(av_write_trailer)                  \
  X(av_interleaved_write_frame)        \
  X(av_write_frame)                    \
  X(av_read_frame)                     \
  X(av_seek_frame)                     \
  X(avformat_seek_file)                \
  X(av_dump_format)                    \
  X(av_sdp_create)                     \
  X(av_pkt_dump_log2)                  \
  X(av_codec_get_id)                   \
  X(avformat_query_codec)              \
  X(av_codec_get_tag)                  \
  X(av_stream_get_side_data)           \
  X(av_stream_new_side_data)

// av_log is variadic, and decltype keeps the ellipsis, so av::av_log(ctx, level, fmt, ...) calls
// through the pointer just like the real function. av_free and av_strdup here are what
// TAvFreeDeleter and AvStrDup in AvPtr.h call, so this library must be resolved before such
// handles are made or released.
#define KESTROVA_AVUTIL_FUNCTIONS(X) \
  X(avutil_version)                  \
  X(av_log)                          \
  X(av_log_set_callback)             \
  X(av_log_get_level)                \
  X(av_log_set_level)                \
  X(av_strerror)                     \
  X(av_strlcpy)                      \
  X(av_strdup)                       \
  X(av_malloc)                       \
  X(av_mallocz)                      \
  X(av_realloc)                      \
  X(av_free)                         \
  X(av_freep)                        \
  X(av_reduce)                       \
  X(av_rescale)                      \
  X(av_rescale_q)                    \
  X(av_d2q)                          \
  X(av_gettime)                      \
  X(av_opt_find)                     \
  X(av_opt_set)                      \
  X(av_opt_set_int)                  \
  X(av_opt_get)                      \
  X(av_opt_get_int)                  \
  X(av_opt_next)                     \
  X(av_dict_get)                     \
  X(av_dict_set)                     \
  X(av_dict_set_int)                 \
  X(av_dict_copy)                    \
  X(av_dict_free)                    \
  X(av_parse_video_rate)             \
  X(av_parse_video_size)             \
  X(av_parse_time)                   \
  X(av_get_pix_fmt)                  \
  X(av_get_pix_fmt_name)             \
  X(av_get_pix_fmt_string)           \
  X(av_pix_fmt_desc_get)             \
  X(av_get_bytes_per_sample)         \
  X(av_sample_fmt_is_planar)         \
  X(av_get_media_type_string)        \
  X(av_get_picture_type_char)        \
  X(av_frame_alloc)                  \
  X(av_frame_free)                   \
  X(av_frame_unref)                  \
  X(av_frame_ref)                    \
  X(av_frame_is_writable)            \
  X(av_frame_get_buffer)             \
  X(av_image_get_buffer_size)        \
  X(av_image_fill_arrays)            \
  X(av_image_copy)                   \
  X(av_image_check_size)             \
  X(av_audio_fifo_alloc)             \
  X(av_audio_fifo_free)              \
  X(av_audio_fifo_write)             \
  X(av_audio_fifo_read)              \
  X(av_audio_fifo_size)              \
  X(av_audio_fifo_drain)             \
  X(av_channel_layout_default)       \
  X(av_channel_layout_copy)          \
  X(av_channel_layout_uninit)        \
  X(av_display_rotation_get)

// Contexts from sws_getContext are released with sws_freeContext, the call TSwsContextDeleter
// makes. It takes the pointer itself, unlike swr_free in the next list, which takes its address.
#define KESTROVA_SWSCALE_FUNCTIONS(X) \
  X(swscale_version)                  \
  X(sws_getContext)                   \
  X(sws_getCachedContext)             \
  X(sws_freeContext)                  \
  X(sws_getColorspaceDetails)         \
  X(sws_setColorspaceDetails)         \
  X(sws_getCoefficients)              \
  X(sws_scale)                        \
  X(sws_isSupportedInput)             \
  X(sws_isSupportedOutput)

// swr_alloc_set_opts2 takes AVChannelLayout arguments, so this list compiles only against headers
// that declare it. The same holds for every entry, since each pointer type is taken from the
// header's declaration.
#define KESTROVA_SWRESAMPLE_FUNCTIONS(X) \
  X(swresample_version)                  \
  X(swr_alloc_set_opts2)                 \
  X(swr_init)                            \
  X(swr_free)                            \
  X(swr_convert)                         \
  X(swr_set_compensation)                \
  X(swr_set_matrix)                      \
  X(swr_get_out_samples)

namespace av {
// The :: is needed. Inside namespace av, a plain &name would find the av:: pointer itself once it
// is declared, as it is in FFmpegLibraries.cpp, which includes this header before defining it.
// That would give a pointer-to-pointer type that clashes. With ::, the type is the C prototype's
// function pointer type. extern makes this a declaration only; the one definition of each pointer
// is in FFmpegLibraries.cpp.
#define KESTROVA_DECLARE_ENTRY(name) extern decltype(&::name) name;
// For example, X(avcodec_open2) expands to extern decltype(&::avcodec_open2) avcodec_open2; which
// declares av::avcodec_open2 as int (*)(AVCodecContext*, const AVCodec*, AVDictionary**). A name
// listed twice, in one list or two, repeats this declaration, which is allowed, but it fails as a
// redefinition at the definition step.
KESTROVA_AVCODEC_FUNCTIONS(KESTROVA_DECLARE_ENTRY)
KESTROVA_AVFORMAT_FUNCTIONS(KESTROVA_DECLARE_ENTRY)
KESTROVA_AVUTIL_FUNCTIONS(KESTROVA_DECLARE_ENTRY)
KESTROVA_SWSCALE_FUNCTIONS(KESTROVA_DECLARE_ENTRY)
KESTROVA_SWRESAMPLE_FUNCTIONS(KESTROVA_DECLARE_ENTRY)
#undef KESTROVA_DECLARE_ENTRY
}  // namespace av
