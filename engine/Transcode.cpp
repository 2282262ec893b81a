// Transcode set-up: the working tables, the choice of the input stream that
// feeds each output stream, the preparation of every output stream for
// stream copy or re-encoding, the codecs, the headers and the mapping log.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>

#include "Colour.h"
#include "DecodeAhead.h"
#include "EncoderOutput.h"
#include "EncoderQuality.h"
#include "EncoderStages.h"
#include "EngineState.h"
#include "PictureRoutines.h"
#include "SecondPassTrial.h"
#include "StatedAspect.h"
#include "StreamCarriage.h"
#include "SubtitleBurn.h"
#include "TranscodeTables.h"

namespace {

[[noreturn]] void Fail(const std::string& message) { throw FFMpegException(message); }

double ToReal(AVRational r) { return r.den ? static_cast<double>(r.num) / r.den : 0.0; }

// The time base the decoder of the 2008 library had: one frame per tick for
// video (from the stream's frame rate), one sample per tick for audio.
AVRational DecoderTimeBase(const TInputStreamState& ist) {
  const AVCodecParameters* par = ist.Stream->codecpar;
  if (par->codec_type == AVMEDIA_TYPE_VIDEO && ist.FrameRate.num > 0 && ist.FrameRate.den > 0)
    return AVRational{ist.FrameRate.den, ist.FrameRate.num};
  if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0) return AVRational{1, par->sample_rate};
  return ist.Decoder ? ist.Decoder->time_base : AVRational{0, 1};
}

void DumpOutput(TCustomFFmpeg& engine, int index) {
  AVFormatContext* output = State(engine).FOutputFiles[index].get();
  av::av_dump_format(output, index, output->url ? output->url : "", 1);
}

// One record per input file and per input stream.
void BuildInputTables(TCustomFFmpeg& engine, TTranscodeTables& tables) {
  tables.InputFiles.resize(State(engine).FInputCount);
  int total = 0;
  for (int i = 0; i < State(engine).FInputCount; ++i) {
    tables.InputFiles[i].FirstStream = total;
    // The tables hold MAX_STREAMS streams a file; packets of any later
    // stream are dropped by the loop like those of a stream that appeared
    // after opening.
    tables.InputFiles[i].StreamCount =
        std::min<int>(static_cast<int>(State(engine).FInputFiles[i]->nb_streams), MAX_STREAMS);
    total += tables.InputFiles[i].StreamCount;
  }
  tables.InputStreams.resize(total);
  for (int i = 0; i < State(engine).FInputCount; ++i) {
    AVFormatContext* input = State(engine).FInputFiles[i].get();
    for (int s = 0; s < tables.InputFiles[i].StreamCount; ++s) {
      TInputStreamState& ist = tables.InputStreams[tables.InputFiles[i].FirstStream + s];
      ist.FileIndex = i;
      ist.StreamIndex = s;
      ist.Stream = input->streams[s];
      ist.Decoder = State(engine).FInputCodecs[i][s].get();
      ist.Discard = true;
      if (ist.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        ist.FrameRate = av::av_guess_frame_rate(input, ist.Stream, nullptr);
      ist.RateEmu = State(engine).FInputRateEmu[i][s] != 0;
      ist.QuarterTurns = State(engine).FInputQuarterTurns[i][s];
      if (ist.RateEmu) {
        ist.WallStart = av::av_gettime();
        ist.FramesRead = 0;
      }
    }
  }
}

// Why an output got no stream at all, in words: the inputs have none of the
// media its container takes ("'x.mp4' has no audio to convert to MP3").
std::string EmptyOutputText(const TCustomFFmpeg& engine, int file) {
  const AVFormatContext* output = State(engine).FOutputFiles[file].get();
  const AVOutputFormat* format = output->oformat;
  const bool audio =
      !Opt(engine).FAudioDisable && (format->audio_codec != AV_CODEC_ID_NONE || Opt(engine).FAudioCodecName);
  const bool video =
      !Opt(engine).FVideoDisable && (format->video_codec != AV_CODEC_ID_NONE || Opt(engine).FVideoCodecName);
  if (!audio && !video) return "Output file does not contain any stream";
  std::string type = output->url ? std::filesystem::path(output->url).extension().string() : std::string();
  type = type.size() > 1 ? type.substr(1) : std::string(format->name);
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::toupper(c); });
  return Fmt("'%s' has no %s to convert to %s", InputNames(engine),
             audio && video ? "audio or video" : (audio ? "audio" : "video"), type);
}

// Stream counts, map checks and one record per output stream.
void BuildOutputTables(TCustomFFmpeg& engine, TTranscodeTables& tables, const TStreamMap* maps, int mapCount) {
  int total = 0;
  tables.FirstOutputStream.resize(State(engine).FOutputCount);
  for (int i = 0; i < State(engine).FOutputCount; ++i) {
    const int count = static_cast<int>(State(engine).FOutputFiles[i]->nb_streams);
    if (count == 0) Fail(EmptyOutputText(engine, i));
    if (count > MAX_STREAMS) Fail("Could not alloc stream");
    tables.FirstOutputStream[i] = total;
    total += count;
  }
  if (mapCount > 0 && mapCount != total) Fail("Number of stream maps must match number of output streams");
  auto validStream = [&](int file, int stream) {
    return file >= 0 && file < State(engine).FInputCount && stream >= 0 && stream < tables.InputFiles[file].StreamCount;
  };
  for (int m = 0; m < mapCount; ++m) {
    if (!validStream(maps[m].FileIndex, maps[m].StreamIndex))
      Fail(Fmt("Could not find input stream #%d.%d", maps[m].FileIndex, maps[m].StreamIndex));
    if (!validStream(maps[m].SyncFileIndex, maps[m].SyncStreamIndex))
      Fail(Fmt("Could not find sync stream #%d.%d", maps[m].SyncFileIndex, maps[m].SyncStreamIndex));
  }
  tables.OutputStreams.resize(total);
  for (int i = 0; i < State(engine).FOutputCount; ++i) {
    AVFormatContext* output = State(engine).FOutputFiles[i].get();
    for (int s = 0; s < static_cast<int>(output->nb_streams); ++s) {
      TOutputStreamState& ost = tables.OutputStreams[tables.FirstOutputStream[i] + s];
      ost.FileIndex = i;
      ost.StreamIndex = s;
      ost.Stream = output->streams[s];
      auto& encoder = State(engine).FOutputCodecs[i][s];
      if (!encoder) {
        // Every stream the output set-up creates has its context; one added
        // behind its back still gets a carrier of its type.
        encoder.reset(av::avcodec_alloc_context3(nullptr));
        if (!encoder) Fail("av_mallocz fail");
      }
      if (encoder->codec_type == AVMEDIA_TYPE_UNKNOWN) encoder->codec_type = ost.Stream->codecpar->codec_type;
      ost.Encoder = encoder.get();
    }
  }
}

// The first input stream of the program with that id that is still
// discarded and has the type asked for; -1 when there is none.
int FindProgramStream(TCustomFFmpeg& engine, TTranscodeTables& tables, int programId, AVMediaType type) {
  for (int i = 0; i < State(engine).FInputCount; ++i) {
    AVFormatContext* input = State(engine).FInputFiles[i].get();
    for (unsigned p = 0; p < input->nb_programs; ++p) {
      const AVProgram* program = input->programs[p];
      if (program->id != programId) continue;
      for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
        const int s = static_cast<int>(program->stream_index[k]);
        if (s >= tables.InputFiles[i].StreamCount) continue;
        const int index = tables.InputFiles[i].FirstStream + s;
        const TInputStreamState& ist = tables.InputStreams[index];
        if (ist.Discard && ist.Stream->codecpar->codec_type == type) return index;
      }
    }
  }
  return -1;
}

// Which input stream feeds each output stream.
void ChooseSources(TCustomFFmpeg& engine, TTranscodeTables& tables, const TStreamMap* maps, int mapCount) {
  const int inputTotal = static_cast<int>(tables.InputStreams.size());
  for (size_t n = 0; n < tables.OutputStreams.size(); ++n) {
    TOutputStreamState& ost = tables.OutputStreams[n];
    const AVMediaType type = ost.Encoder->codec_type;
    int source = -1;
    if (mapCount > 0) {
      const TStreamMap& map = maps[n];
      source = tables.InputFiles[map.FileIndex].FirstStream + map.StreamIndex;
      if (tables.InputStreams[source].Stream->codecpar->codec_type != type) {
        DumpOutput(engine, ost.FileIndex);
        Fail(Fmt("Codec type mismatch for mapping #%d.%d -> #%d.%d", map.FileIndex, map.StreamIndex, ost.FileIndex,
                 ost.StreamIndex));
      }
    } else if (Opt(engine).FProgramId != 0) {
      source = FindProgramStream(engine, tables, Opt(engine).FProgramId, type);
    } else if (const TStreamRef chosen = State(engine).FOutputSources[ost.FileIndex][ost.StreamIndex]; chosen.Valid()) {
      // The output set-up chose its input stream.
      if (chosen.File < State(engine).FInputCount && chosen.Stream < tables.InputFiles[chosen.File].StreamCount)
        source = tables.InputFiles[chosen.File].FirstStream + chosen.Stream;
    } else {
      for (int k = 0; k < inputTotal && source < 0; ++k) {
        const TInputStreamState& ist = tables.InputStreams[k];
        if (ist.Discard && ist.Stream->codecpar->codec_type == type) source = k;
      }
      // Several outputs may share one input: take the last of that type.
      if (source < 0)
        for (int k = 0; k < inputTotal; ++k)
          if (tables.InputStreams[k].Stream->codecpar->codec_type == type) source = k;
    }
    if (source < 0) {
      DumpOutput(engine, ost.FileIndex);
      Fail(Fmt("Could not find input stream matching output stream #%d.%d", ost.FileIndex, ost.StreamIndex));
    }
    ost.SourceIndex = source;
    tables.InputStreams[source].Discard = false;
    if (mapCount > 0) {
      const TStreamMap& map = maps[n];
      ost.SyncInput = &tables.InputStreams[tables.InputFiles[map.SyncFileIndex].FirstStream + map.SyncStreamIndex];
    } else {
      ost.SyncInput = &tables.InputStreams[source];
    }
  }
}

// The output stream takes the input's packets as they are.
void PrepareStreamCopy(TCustomFFmpeg& engine, TOutputStreamState& ost, TInputStreamState& ist) {
  AVCodecParameters* par = ost.Stream->codecpar;
  const AVCodecParameters* in = ist.Stream->codecpar;
  const AVMediaType type = in->codec_type;
  if (type == AVMEDIA_TYPE_AUDIO) {
    if (Opt(engine).FAudioVolume != UnchangedVolume)
      Fail("-acodec copy and -vol are incompatible (frames are not decoded)");
  } else if (type == AVMEDIA_TYPE_VIDEO) {
    if (Opt(engine).FOnCustomHook) Fail("-vcodec copy and CustomHook are incompatible (frames are not decoded)");
    if (Opt(engine).FUsingVHook) Fail("-vcodec copy and -vhook are incompatible (frames are not decoded)");
  } else if (type != AVMEDIA_TYPE_SUBTITLE) {
    Fail("invalid codec_type of output stream");
  }
  const uint32_t askedTag = ost.Encoder->codec_tag;
  // Codec id, type, bit rate, the header bytes and the type's own values
  // (rate, channels, frame size, block alignment; pixel format, size and
  // delay). The header bytes are copied: each side frees its own.
  if (av::avcodec_parameters_copy(par, in) < 0) Fail("av_mallocz fail");
  par->codec_tag = 0;
  if (askedTag) {
    par->codec_tag = askedTag;
  } else {
    // The input's tag is kept when the container knows it for this very
    // codec (a tag it knows for another codec, such as "mp4a" of MPEG audio
    // in MOV, is refused by the muxer), or has no tag of its own for it.
    const AVCodecTag* const* tags = State(engine).FOutputFiles[ost.FileIndex]->oformat->codec_tag;
    if (!tags || av::av_codec_get_id(tags, in->codec_tag) == in->codec_id ||
        av::av_codec_get_tag(tags, in->codec_id) == 0)
      par->codec_tag = in->codec_tag;
  }
  if (type == AVMEDIA_TYPE_AUDIO &&
      ((par->block_align == 1 && par->codec_id == AV_CODEC_ID_MP3) || par->codec_id == AV_CODEC_ID_AC3))
    par->block_align = 0;

  const AVRational decoderBase = DecoderTimeBase(ist);
  const AVRational streamBase = ist.Stream->time_base;
  const AVRational base =
      (ToReal(decoderBase) > ToReal(streamBase) && ToReal(streamBase) < 0.001) ? decoderBase : streamBase;

  // The context mirrors the stream, so that the report and the filters see
  // what is written; it is never opened.
  const int flags = ost.Encoder->flags, flags2 = ost.Encoder->flags2;
  if (av::avcodec_parameters_to_context(ost.Encoder, par) < 0) Fail("av_mallocz fail");
  ost.Encoder->flags = flags;
  ost.Encoder->flags2 = flags2;
  ost.Encoder->time_base = base;
  ost.Stream->time_base = base;
  if (type == AVMEDIA_TYPE_VIDEO) ost.Stream->avg_frame_rate = ist.Stream->avg_frame_rate;
}

// Picture size and format as the decoder delivers them.
struct TSourcePicture {
  int Width, Height;
  AVPixelFormat Format;
};

// The picture the video path hands on: upright when the input is turned.
TSourcePicture SourcePicture(const TInputStreamState& ist) {
  const AVCodecParameters* par = ist.Stream->codecpar;
  TSourcePicture source{par->width, par->height, static_cast<AVPixelFormat>(par->format)};
  if (ist.Decoder && ist.Decoder->width > 0) source = {ist.Decoder->width, ist.Decoder->height, ist.Decoder->pix_fmt};
  if (ist.QuarterTurns % 2) std::swap(source.Width, source.Height);
  return source;
}

TFramePtr AllocPicture(const AVCodecContext* encoder) {
  TFramePtr picture(av::av_frame_alloc());
  if (!picture) return picture;
  picture->format = encoder->pix_fmt;
  picture->width = encoder->width;
  picture->height = encoder->height;
  if (encoder->pix_fmt < 0 || encoder->width <= 0 || encoder->height <= 0 ||
      av::av_frame_get_buffer(picture.get(), 0) < 0)
    picture.reset();
  return picture;
}

// A damaged input can leave the decoder's picture or sound values unknown
// or absurd; the scaler, the resampler and the encoders are not handed such
// values (the scaler aborts the process on an unknown pixel format).
[[noreturn]] void FailInput(const TCustomFFmpeg& engine, const TInputStreamState& ist, const char* what,
                            const std::string& problem) {
  const AVFormatContext* input = State(engine).FInputFiles[ist.FileIndex].get();
  Fail(Fmt("The %s of '%s' cannot be converted: %s (the file may be damaged)", what,
           input && input->url ? input->url : "", problem));
}


void CheckVideoSource(const TCustomFFmpeg& engine, const TInputStreamState& ist, const TSourcePicture& src) {
  if (src.Width <= 0 || src.Height <= 0) FailInput(engine, ist, "video", "its picture size is unknown");
  if (av::av_image_check_size(static_cast<unsigned>(src.Width), static_cast<unsigned>(src.Height), 0, nullptr) < 0)
    FailInput(engine, ist, "video", Fmt("its picture size %dx%d is not valid", src.Width, src.Height));
  if (!av::av_pix_fmt_desc_get(src.Format)) FailInput(engine, ist, "video", "its pixel format is unknown");
  if (!av::sws_isSupportedInput(src.Format))
    FailInput(engine, ist, "video",
              Fmt("its pixel format %s cannot be converted", av::av_get_pix_fmt_name(src.Format)));
}

void CheckAudioSource(const TCustomFFmpeg& engine, const TInputStreamState& ist) {
  const AVCodecContext* decoder = ist.Decoder;
  const std::string problem =
      AudioSourceProblem(decoder ? decoder->sample_rate : 0, decoder ? decoder->ch_layout.nb_channels : 0);
  if (!problem.empty()) FailInput(engine, ist, "audio", problem);
}

// The encoder of an output stream: the one asked for, else the default for
// its codec id.
const AVCodec* EncoderOf(const TCustomFFmpeg& engine, const TOutputStreamState& ost) {
  const AVCodec* codec = State(engine).FOutputEncoders[ost.FileIndex][ost.StreamIndex];
  return codec ? codec : av::avcodec_find_encoder(ost.Encoder->codec_id);
}

void CompleteEncoderSettings(AVCodecContext* enc, const AVCodec* codec);

// Where the output cannot state the sample aspect asked for (RealVideo,
// MPEG-1 and MPEG-2 for most shapes, H.263 in AVI), it states the nearest one
// it can, and the picture is fitted into the frame as that shows it, with
// bands in the pad colour, instead of being shown squeezed or stretched.
// Bands asked for (a letterbox at the shape asked for) are replaced by
// those the whole frame needs at the shape stated, so that a picture the
// frame shows right as it is gets none.
void KeepShapeStated(const TCustomFFmpeg& engine, TOutputStreamState& ost) {
  AVCodecContext* enc = ost.Encoder;
  const AVRational wanted = enc->sample_aspect_ratio;
  if (wanted.num <= 0 || wanted.den <= 0) return;
  const AVFormatContext* output = State(engine).FOutputFiles[ost.FileIndex].get();
  const AVRational stated = StatedSampleAspect(output->oformat->name, enc->codec_id, wanted, enc->width, enc->height);
  if (std::fabs(av_q2d(stated) / av_q2d(wanted) - 1.0) <= 0.01) return;
  enc->sample_aspect_ratio = stated;
  const int innerWidth = enc->width - ost.PadLeft - ost.PadRight;
  const int innerHeight = enc->height - ost.PadTop - ost.PadBottom;
  if (innerWidth <= 0 || innerHeight <= 0) return;
  const double picture = innerWidth * av_q2d(wanted) / innerHeight;
  const double shown = enc->width * av_q2d(stated) / enc->height;
  TBands bands;
  if (std::fabs(shown / picture - 1.0) > 0.01 && !FitBands(enc->width, enc->height, shown, picture, bands)) return;
  ost.PadTop = bands.Top;
  ost.PadBottom = bands.Bottom;
  ost.PadLeft = bands.Left;
  ost.PadRight = bands.Right;
  if (Opt(engine).FVerbose > 0)
    engine.LogFmt(1, "Output stream #%d.%d states a sample aspect of %d:%d, not %d:%d: the picture gets bands",
                  ost.FileIndex, ost.StreamIndex, stated.num, stated.den, wanted.num, wanted.den);
}

// The mastering display and light levels of an HDR input, for an output
// that keeps it HDR: the container states them, and x265 writes them into
// the stream as well.
void CarryHdrMetadata(TOutputStreamState& ost, const TInputStreamState& ist) {
  size_t size = 0;
  const auto* mastering = reinterpret_cast<const AVMasteringDisplayMetadata*>(
      av::av_stream_get_side_data(ist.Stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size));
  if (mastering && size >= sizeof *mastering)
    if (uint8_t* copy = av::av_stream_new_side_data(ost.Stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, size))
      std::memcpy(copy, mastering, size);
  const auto* light = reinterpret_cast<const AVContentLightMetadata*>(
      av::av_stream_get_side_data(ist.Stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size));
  if (light && size >= sizeof *light)
    if (uint8_t* copy = av::av_stream_new_side_data(ost.Stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, size))
      std::memcpy(copy, light, size);
  AVCodecContext* enc = ost.Encoder;
  if (!enc->codec || std::strcmp(enc->codec->name, "libx265") != 0 || !enc->priv_data || (!mastering && !light)) return;
  uint8_t* value = nullptr;
  av::av_opt_get(enc->priv_data, "x265-params", 0, &value);
  std::string params(value ? reinterpret_cast<char*>(value) : "");
  av::av_free(value);
  // x265 counts chromaticity in 1/50000 and luminance in 1/10000 cd/m2.
  const auto at = [](AVRational value, double unit) { return static_cast<long>(std::lround(av_q2d(value) * unit)); };
  if (mastering && mastering->has_primaries && mastering->has_luminance) {
    const auto& p = mastering->display_primaries;  // red, green, blue
    params += Fmt("%smaster-display=G(%ld,%ld)B(%ld,%ld)R(%ld,%ld)WP(%ld,%ld)L(%ld,%ld)", params.empty() ? "" : ":",
                  at(p[1][0], 50000), at(p[1][1], 50000), at(p[2][0], 50000), at(p[2][1], 50000), at(p[0][0], 50000),
                  at(p[0][1], 50000), at(mastering->white_point[0], 50000), at(mastering->white_point[1], 50000),
                  at(mastering->max_luminance, 10000), at(mastering->min_luminance, 10000));
  }
  if (light) params += Fmt("%smax-cll=%u,%u", params.empty() ? "" : ":", light->MaxCLL, light->MaxFALL);
  av::av_opt_set(enc->priv_data, "x265-params", params.c_str(), 0);
}

// What the output's pixels mean: an HDR input stays HDR where its encoder
// was given a 10-bit format for it, anything else becomes SDR as players
// read the output's size. The encoder states it, and the container with it.
// Gives the input's description, completed.
TColour SetUpColour(const TCustomFFmpeg& engine, TOutputStreamState& ost, const TInputStreamState& ist,
                    const TSourcePicture& src) {
  AVCodecContext* enc = ost.Encoder;
  ost.InputColour = StatedColour(*ist.Stream->codecpar);
  const TColour input = CompleteColour(ost.InputColour, src.Format, ist.QuarterTurns % 2 ? src.Width : src.Height);
  const bool hdr = IsHdrTransfer(input.Transfer);
  const AVPixFmtDescriptor* format = av::av_pix_fmt_desc_get(enc->pix_fmt);
  ost.KeepsHdr = hdr && !Opt(engine).FToneMapHdr && CodecKeepsHdr(enc->codec_id) && format && format->comp[0].depth > 8;
  ost.OutputColour = ost.KeepsHdr ? CompleteColour(input, enc->pix_fmt, enc->height)
                                  : SdrOutputColour(input, enc->pix_fmt, enc->height, hdr);
  TagEncoder(*enc, ost.OutputColour);
  if (ost.KeepsHdr)
    CarryHdrMetadata(ost, ist);
  else if (hdr)
    engine.LogFmt(1, "Output stream #%d.%d: the HDR (%s) pictures are tone-mapped to SDR BT.709", ost.FileIndex,
                  ost.StreamIndex, input.Transfer == AVCOL_TRC_SMPTE2084 ? "PQ" : "HLG");
  return input;
}

void PrepareVideoEncode(TCustomFFmpeg& engine, TOutputStreamState& ost, const TInputStreamState& ist) {
  AVCodecContext* enc = ost.Encoder;
  const TSourcePicture src = SourcePicture(ist);
  CheckVideoSource(engine, ist, src);
  // The encoder's own pixel format, when none was asked for, is known before
  // the scaler is made for it.
  if (const AVCodec* codec = EncoderOf(engine, ost)) CompleteEncoderSettings(enc, codec);
  if (enc->width <= 0 || enc->height <= 0 ||
      av::av_image_check_size(static_cast<unsigned>(enc->width), static_cast<unsigned>(enc->height), 0, nullptr) < 0)
    Fail(Fmt("Invalid output picture size %dx%d for output stream #%d.%d", enc->width, enc->height, ost.FileIndex,
             ost.StreamIndex));
  if (!av::av_pix_fmt_desc_get(enc->pix_fmt) || !av::sws_isSupportedOutput(enc->pix_fmt))
    Fail(Fmt("No usable pixel format for output stream #%d.%d", ost.FileIndex, ost.StreamIndex));
  const int cropX = Opt(engine).FCropLeft + Opt(engine).FCropRight,
            cropY = Opt(engine).FCropTop + Opt(engine).FCropBottom;
  ost.PadTop = Opt(engine).FPadTop;
  ost.PadBottom = Opt(engine).FPadBottom;
  ost.PadLeft = Opt(engine).FPadLeft;
  ost.PadRight = Opt(engine).FPadRight;
  KeepShapeStated(engine, ost);
  const int padX = ost.PadLeft + ost.PadRight, padY = ost.PadTop + ost.PadBottom;
  ost.VideoCrop = cropX + cropY != 0;
  ost.VideoPad = padX + padY != 0;
  const TColour input = SetUpColour(engine, ost, ist, src);
  ost.VideoResample = src.Width - cropX + padX != enc->width || src.Height - cropY + padY != enc->height ||
                      src.Format != enc->pix_fmt || ChangesNumbers(input, ost.OutputColour) ||
                      (IsHdrTransfer(input.Transfer) && !ost.KeepsHdr);
  if (ost.VideoCrop) {
    ost.CropTop = Opt(engine).FCropTop;
    ost.CropLeft = Opt(engine).FCropLeft;
  }
  if (ost.VideoPad) {
    if (!ost.VideoResample) {
      ost.PictTmp = AllocPicture(enc);
      if (!ost.PictTmp) Fail("avpicture_alloc fail");
    }
  }
  if (ost.VideoResample) {
    ost.PictTmp = AllocPicture(enc);
    if (!ost.PictTmp) Fail("Cannot allocate temp picture, check pix fmt");
    int64_t flags = Opt(engine).FSwsFlags;
    if (Opt(engine).FScalerOptions && av::av_opt_get_int(Opt(engine).FScalerOptions.get(), "sws_flags", 0, &flags) >= 0)
      Opt(engine).FSwsFlags = static_cast<int32_t>(flags);
    ost.Scaler.reset(av::sws_getContext(src.Width - cropX, src.Height - cropY, src.Format, enc->width - padX,
                                        enc->height - padY, enc->pix_fmt, Opt(engine).FSwsFlags, nullptr, nullptr,
                                        nullptr));
    if (!ost.Scaler) Fail("Cannot get resampling context");
    ost.ResampleHeight = src.Height - cropY;
  }
}

// The output stream decodes and re-encodes its input.
void PrepareEncode(TCustomFFmpeg& engine, TOutputStreamState& ost, TInputStreamState& ist) {
  switch (ost.Encoder->codec_type) {
    case AVMEDIA_TYPE_AUDIO: {
      CheckAudioSource(engine, ist);
      if (ost.Encoder->sample_rate <= 0 || ost.Encoder->sample_rate > kMaxSampleRate ||
          ost.Encoder->ch_layout.nb_channels <= 0 || ost.Encoder->ch_layout.nb_channels > kMaxChannels)
        Fail(Fmt("Invalid sample rate %d Hz or channel count %d for output stream #%d.%d", ost.Encoder->sample_rate,
                 ost.Encoder->ch_layout.nb_channels, ost.FileIndex, ost.StreamIndex));
      const int channels = std::max(1, ost.Encoder->ch_layout.nb_channels);
      ost.SampleFifo.reset(av::av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, channels, std::max(1, 1024 / (2 * channels))));
      if (!ost.SampleFifo) Fail("av_fifo_init fail");
      ost.AudioResample =
          ost.Encoder->sample_rate != ist.Stream->codecpar->sample_rate || Opt(engine).FAudioSyncMethod > 1;
      // The decoder keeps its own channel count: the audio path converts it
      // to the encoder's (this library generation has no reliable request
      // for a decoder-side downmix).
      break;
    }
    case AVMEDIA_TYPE_VIDEO: PrepareVideoEncode(engine, ost, ist); break;
    case AVMEDIA_TYPE_SUBTITLE: break;
    default: Fail("invalid codec_type of output stream");
  }
  ost.EncodingNeeded = true;
  ist.DecodingNeeded = true;
}

// The statistics file of a two-pass encode.
void OpenPassLog(TCustomFFmpeg& engine, TOutputStreamState& ost, int position) {
  AVCodecContext* enc = ost.Encoder;
  if (!(enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2))) return;
  std::string name =
      (Opt(engine).FPassLogFileName.empty() ? std::string("ffmpeg2pass") : Opt(engine).FPassLogFileName) + "-" +
      std::to_string(position) + ".log";
  if (name.size() > 1023) name.resize(1023);
  if (enc->flags & AV_CODEC_FLAG_PASS1) {
    ost.PassLogFile.reset(std::fopen(name.c_str(), "w"));
    if (!ost.PassLogFile) Fail("creat file fail: " + name);
    return;
  }
  TFilePtr file(std::fopen(name.c_str(), "r"));
  if (!file) Fail("creat open fail: " + name);
  std::fseek(file.get(), 0, SEEK_END);
  const long size = std::max(0L, std::ftell(file.get()));
  std::fseek(file.get(), 0, SEEK_SET);
  char* text = static_cast<char*>(av::av_malloc(static_cast<size_t>(size) + 1));
  if (!text) Fail("Could not allocate log buffer");
  const size_t read = std::fread(text, 1, static_cast<size_t>(size), file.get());
  text[read] = 0;
  av::av_freep(&enc->stats_in);
  enc->stats_in = text;  // freed with the encoder
}

// The flags a track keeps: default, forced, and what the track is for.
constexpr int kCarriedDisposition = AV_DISPOSITION_DEFAULT | AV_DISPOSITION_FORCED | AV_DISPOSITION_COMMENT |
                                    AV_DISPOSITION_HEARING_IMPAIRED | AV_DISPOSITION_VISUAL_IMPAIRED |
                                    AV_DISPOSITION_CAPTIONS | AV_DISPOSITION_DESCRIPTIONS | AV_DISPOSITION_ORIGINAL |
                                    AV_DISPOSITION_DUB | AV_DISPOSITION_KARAOKE | AV_DISPOSITION_LYRICS;

// An output's first audio track is the one chosen to be heard (the
// preferred language comes first): it is the default, the others are not.
void MarkDefaultAudio(TTranscodeTables& tables) {
  std::vector<bool> seen;
  for (TOutputStreamState& ost : tables.OutputStreams) {
    if (ost.Stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (seen.size() <= static_cast<size_t>(ost.FileIndex)) seen.resize(static_cast<size_t>(ost.FileIndex) + 1);
    if (seen[ost.FileIndex])
      ost.Stream->disposition &= ~AV_DISPOSITION_DEFAULT;
    else
      ost.Stream->disposition |= AV_DISPOSITION_DEFAULT;
    seen[ost.FileIndex] = true;
  }
}

void PrepareStreams(TCustomFFmpeg& engine, TTranscodeTables& tables) {
  for (size_t n = 0; n < tables.OutputStreams.size(); ++n) {
    TOutputStreamState& ost = tables.OutputStreams[n];
    TInputStreamState& ist = tables.InputStreams[ost.SourceIndex];
    if (!av::av_dict_get(ost.Stream->metadata, "language", nullptr, 0)) {
      if (const AVDictionaryEntry* lang = av::av_dict_get(ist.Stream->metadata, "language", nullptr, 0)) {
        char code[4];
        av::av_strlcpy(code, lang->value, sizeof code);
        av::av_dict_set(&ost.Stream->metadata, "language",
                        MuxerLanguage(State(engine).FOutputFiles[ost.FileIndex]->oformat->name, code).c_str(), 0);
      }
    }
    // The track's name ("Director's commentary") goes with it.
    if (!av::av_dict_get(ost.Stream->metadata, "title", nullptr, 0))
      if (const AVDictionaryEntry* title = av::av_dict_get(ist.Stream->metadata, "title", nullptr, 0))
        av::av_dict_set(&ost.Stream->metadata, "title", title->value, 0);
    ost.Stream->disposition = ist.Stream->disposition & kCarriedDisposition;
    // An attached file went in whole with the output's header.
    if (ost.Stream->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT) continue;
    if (State(engine).FOutputStreamCopy[ost.FileIndex][ost.StreamIndex]) {
      PrepareStreamCopy(engine, ost, ist);
    } else {
      PrepareEncode(engine, ost, ist);
      OpenPassLog(engine, ost, static_cast<int>(n));
    }
    if (ost.Encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
      const int64_t need = static_cast<int64_t>(ost.Encoder->width) * ost.Encoder->height * 4;
      if (need > State(engine).FBitBufferSize && need <= INT32_MAX)
        State(engine).FBitBufferSize = static_cast<int32_t>(need);
    }
  }
}

void LogStreamMapping(TCustomFFmpeg& engine, TTranscodeTables& tables) {
  if (Opt(engine).FVerbose < 0 || !Opt(engine).FOnLog) return;
  engine.Log(1, "Stream mapping:");
  for (const TOutputStreamState& ost : tables.OutputStreams) {
    const TInputStreamState& source = tables.InputStreams[ost.SourceIndex];
    engine.LogFmt(1, "  Stream #%d.%d -> #%d.%d", source.FileIndex, source.StreamIndex, ost.FileIndex, ost.StreamIndex);
    if (ost.SyncInput != &source)
      engine.LogFmt(1, " [sync #%d.%d]", ost.SyncInput->FileIndex, ost.SyncInput->StreamIndex);
  }
}

bool ListsRate(const int* rates, int rate) {
  for (; rates && *rates; ++rates)
    if (*rates == rate) return true;
  return false;
}

// Why an encoder most likely refused to open, in words; empty when none of
// the known limits is broken.
std::string RefusalCause(const AVCodecContext* enc, const AVCodec* codec) {
  if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
    const std::string size = Fmt("%dx%d", enc->width, enc->height);
    if (enc->width <= 0 || enc->height <= 0) return "the picture has no size";
    if (const AVPixFmtDescriptor* format = av::av_pix_fmt_desc_get(enc->pix_fmt);
        format && (enc->width % (1 << format->log2_chroma_w) || enc->height % (1 << format->log2_chroma_h)))
      return "the picture size " + size + " is odd; the encoder needs an even width and height";
    if (enc->codec_id == AV_CODEC_ID_H263) {
      static const int sizes[][2] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
      bool allowed = false;
      for (const auto& s : sizes) allowed = allowed || (enc->width == s[0] && enc->height == s[1]);
      if (!allowed)
        return "the picture size " + size + " is not one H.263 allows (128x96, 176x144, 352x288, 704x576 or 1408x1152)";
    }
    if ((enc->codec_id == AV_CODEC_ID_MPEG1VIDEO && (enc->width > 4095 || enc->height > 4095)) ||
        (enc->codec_id == AV_CODEC_ID_H263P && (enc->width > 2048 || enc->height > 1152)) ||
        ((enc->codec_id == AV_CODEC_ID_RV10 || enc->codec_id == AV_CODEC_ID_RV20) &&
         (enc->width > 4095 || enc->height > 4095)))
      return "the picture size " + size + " is larger than the encoder allows";
    if (enc->codec_id == AV_CODEC_ID_MPEG4 && enc->time_base.den > 65535)
      return Fmt("the frame rate %d/%d is finer than MPEG-4 can code", enc->time_base.den, enc->time_base.num);
    if (enc->bit_rate > 0 && enc->rc_max_rate > 0 && enc->rc_max_rate < enc->bit_rate)
      return Fmt("the bit rate %d bit/s is above the highest rate %d bit/s", enc->bit_rate, enc->rc_max_rate);
    if (enc->bit_rate > 0 && enc->bit_rate < 1000)
      return Fmt("the bit rate %d bit/s is too low for a picture", enc->bit_rate);
  } else if (enc->codec_type == AVMEDIA_TYPE_AUDIO) {
    if (codec->supported_samplerates && !ListsRate(codec->supported_samplerates, enc->sample_rate))
      return Fmt("the sample rate %d Hz is not one the encoder takes", enc->sample_rate);
    if (codec->ch_layouts) {
      bool allowed = false;
      for (const AVChannelLayout* layout = codec->ch_layouts; layout->nb_channels; ++layout)
        allowed = allowed || layout->nb_channels == enc->ch_layout.nb_channels;
      if (!allowed) return Fmt("the encoder cannot code %d channels", enc->ch_layout.nb_channels);
    }
    if (enc->bit_rate > 0 && enc->sample_rate > 0 && enc->bit_rate > int64_t(enc->sample_rate) * 16 * 8)
      return Fmt("the bit rate %d bit/s is too high for %d Hz", enc->bit_rate, enc->sample_rate);
  }
  return {};
}

// Values an encoder of this library generation needs before it opens that
// the option set may leave open.
void CompleteEncoderSettings(AVCodecContext* enc, const AVCodec* codec) {
  if (enc->codec_type == AVMEDIA_TYPE_AUDIO) {
    if (enc->sample_fmt == AV_SAMPLE_FMT_NONE && codec->sample_fmts) enc->sample_fmt = codec->sample_fmts[0];
    if (enc->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      const int channels = std::max(1, enc->ch_layout.nb_channels);
      av::av_channel_layout_uninit(&enc->ch_layout);
      av::av_channel_layout_default(&enc->ch_layout, channels);
    }
    if (enc->time_base.num <= 0 && enc->sample_rate > 0) enc->time_base = AVRational{1, enc->sample_rate};
  } else if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (enc->pix_fmt == AV_PIX_FMT_NONE && codec->pix_fmts) enc->pix_fmt = codec->pix_fmts[0];
    // The encoder signals Simple (or Advanced Simple with B-frames or
    // quarter-pixel motion) at level 1 unless told the level, which makes
    // players refuse a VGA picture.
    if (enc->codec_id == AV_CODEC_ID_MPEG4 && enc->level == FF_LEVEL_UNKNOWN)
      enc->level = Mpeg4Level(enc, enc->profile == FF_PROFILE_MPEG4_ADVANCED_SIMPLE || enc->max_b_frames > 0 ||
                                       (enc->flags & AV_CODEC_FLAG_QPEL));
  }
}

void TakeSubtitleHeader(TCustomFFmpeg& engine, TTranscodeTables& tables, TOutputStreamState& ost);

// An audio encoder starts with priming samples (its start-up delay: 1105
// for MP3, 256 for AC-3) and gives its packets times that count them in,
// which MP4, MOV, Ogg and Matroska with AAC keep, so that players skip them.
// Elsewhere the first sound would come that much late:
// - AVI and RealMedia place audio by its sample count, not by time stamps:
//   the sound starts that many samples sooner (less silence before a late
//   start, or its first samples left out);
// - Matroska and WebM count Opus's delay in once more: its packets keep
//   their times from before the delay was taken off.
void TakeOffStartupDelay(const TCustomFFmpeg& engine, TOutputStreamState& ost) {
  const AVCodecContext* enc = ost.Encoder;
  const char* muxer = State(engine).FOutputFiles[ost.FileIndex]->oformat->name;
  if (IsOneOf(muxer, {"avi", "rm"}) && Opt(engine).FAudioSyncMethod != 0)
    ost.SyncOpts = enc->initial_padding;
  else if (IsOneOf(muxer, {"matroska", "webm"}) && enc->codec_id == AV_CODEC_ID_OPUS)
    ost.PacketShift = av::av_rescale_q(enc->initial_padding, AVRational{1, enc->sample_rate}, enc->time_base);
}

void OpenEncoders(TCustomFFmpeg& engine, TTranscodeTables& tables) {
  for (TOutputStreamState& ost : tables.OutputStreams) {
    if (!ost.EncodingNeeded) continue;
    AVCodecContext* enc = ost.Encoder;
    const AVCodec* codec = EncoderOf(engine, ost);
    if (!codec) Fail(Fmt("Unsupported codec for output stream #%d.%d", ost.FileIndex, ost.StreamIndex));
    if (enc->codec_type == AVMEDIA_TYPE_SUBTITLE) TakeSubtitleHeader(engine, tables, ost);
    CompleteEncoderSettings(enc, codec);
    // x264's frame threads each wait on the rows of the picture before; its
    // own count (one and a half per processor) leaves a processor idle
    // while the reading, scaling and audio threads of the job come and go.
    // Three pictures more in flight keep both busy (PS3 480P: 15 % sooner,
    // less processor time, the same PSNR within 0.01 dB).
    if (Opt(engine).FThreadCount > 1 && std::strcmp(codec->name, "libx264") == 0)
      enc->thread_count = Opt(engine).FThreadCount * 3 / 2 + 3;
    // An encoder on a thread of its own already runs beside the decoding and
    // the other encoders; slices of a small picture on further threads cost
    // more processor time there than they save (a fifth of the job's on the
    // benchmark's 320x240 MPEG-4 job, and no time gained). A large MPEG-4
    // picture's slices are real work each: at 1280x720 they made the AVI
    // job a sixth sooner for the same processor time.
    if (TEncoderStages::Fits(engine, ost) &&
        !(codec->capabilities & (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_OTHER_THREADS)))
      enc->thread_count = SliceThreadsPay(enc, codec) ? Opt(engine).FThreadCount : 1;
    {
      TLock lock(CodecLock());
      if (!SecondPassOpens(enc, codec))
        Fail(
            Fmt("Error while opening codec for output stream #%d.%d - the encoder '%s' refused it: the "
                "statistics of the first pass do not fit this second pass (make the first pass again "
                "with the same settings)",
                ost.FileIndex, ost.StreamIndex, codec->name));
      if (av::avcodec_open2(enc, codec, nullptr) < 0) {
        const std::string cause = RefusalCause(enc, codec);
        if (!cause.empty())
          Fail(Fmt("Error while opening codec for output stream #%d.%d - the encoder '%s' refused it: %s",
                   ost.FileIndex, ost.StreamIndex, codec->name, cause));
        Fail(
            Fmt("Error while opening codec for output stream #%d.%d - maybe incorrect parameters such as "
                "bit_rate, rate, width or height",
                ost.FileIndex, ost.StreamIndex));
      }
      RegisterOpenEncoder(engine, &ost);
    }
    StartRateWindow(engine, ost);
    SignalMpeg4Level(enc, enc->extradata, enc->extradata_size);
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO) StateMpeg4Colour(*enc, ost.OutputColour);
    if (enc->codec_type == AVMEDIA_TYPE_AUDIO) TakeOffStartupDelay(engine, ost);
    State(engine).FExtraSize += enc->extradata_size;
    if (av::avcodec_parameters_from_context(ost.Stream->codecpar, enc) < 0) Fail("av_mallocz fail");
    ost.Stream->time_base = enc->time_base;
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
      ost.Stream->avg_frame_rate = AVRational{enc->time_base.den, enc->time_base.num};
      // Matroska and AVI write the stream's pixel shape, not the codec's:
      // VP9 and AV1 have no other place for it.
      ost.Stream->sample_aspect_ratio = enc->sample_aspect_ratio;
    }
  }
}

void OpenDecoder(TCustomFFmpeg& engine, TInputStreamState& ist) {
  if (ist.Decoder && av::avcodec_is_open(ist.Decoder)) return;
  const AVCodecID id = ist.Decoder ? ist.Decoder->codec_id : ist.Stream->codecpar->codec_id;
  const AVCodec* codec = ist.Decoder ? av::avcodec_find_decoder(id) : nullptr;
  if (!codec)
    Fail(
        Fmt("Unsupported codec (id=%d) for input stream #%d.%d", static_cast<int>(id), ist.FileIndex, ist.StreamIndex));
  ist.Decoder->pkt_timebase = ist.Stream->time_base;
  TLock lock(CodecLock());
  // Only the output's main media gets here with a decoder that refuses to
  // open: a film's other tracks were tried when the output was set up.
  if (const int opened = av::avcodec_open2(ist.Decoder, codec, nullptr); opened < 0)
    Fail(UndecodableText(engine, ist,
                         Fmt("its decoder '%s' cannot open stream #%d.%d (%s)", codec->name, ist.FileIndex,
                             ist.StreamIndex, SystemErrorText(opened))));
  RegisterOpenDecoder(engine, &ist);
}

void OpenDecoders(TCustomFFmpeg& engine, TTranscodeTables& tables) {
  for (TInputStreamState& ist : tables.InputStreams)
    if (ist.DecodingNeeded) OpenDecoder(engine, ist);
}

// A subtitle encoder styles its text as the decoder's script header says
// (the fonts and sizes of an ASS track); the decoder makes that header when
// it opens, so it opens first.
void TakeSubtitleHeader(TCustomFFmpeg& engine, TTranscodeTables& tables, TOutputStreamState& ost) {
  TInputStreamState& ist = tables.InputStreams[ost.SourceIndex];
  OpenDecoder(engine, ist);
  const AVCodecContext* decoder = ist.Decoder;
  if (!decoder->subtitle_header || decoder->subtitle_header_size <= 0) return;
  av::av_freep(&ost.Encoder->subtitle_header);
  ost.Encoder->subtitle_header = static_cast<uint8_t*>(av::av_mallocz(decoder->subtitle_header_size + 1));
  if (!ost.Encoder->subtitle_header) Fail("av_mallocz fail");
  std::memcpy(ost.Encoder->subtitle_header, decoder->subtitle_header, decoder->subtitle_header_size);
  ost.Encoder->subtitle_header_size = decoder->subtitle_header_size;
}

// The subtitles to draw into the pictures, when an encoded video output
// takes them. A track that cannot be read is left out, said in the log.
void StartBurning(TCustomFFmpeg& engine, TTranscodeTables& tables) {
  if (!Opt(engine).FBurnSource.Valid()) return;
  const bool pictures = std::any_of(tables.OutputStreams.begin(), tables.OutputStreams.end(), [](const auto& ost) {
    return ost.EncodingNeeded && ost.Encoder->codec_type == AVMEDIA_TYPE_VIDEO;
  });
  if (!pictures) return;
  try {
    tables.Burner =
        TSubtitleBurner::Open(engine, Opt(engine).FBurnSource, Opt(engine).FFrameWidth, Opt(engine).FFrameHeight);
  } catch (const FFMpegException& error) {
    engine.LogFmt(0, "The subtitles to draw into the pictures are left out: %s", error.what());
  }
}

// A filter chain starts from what the stream carries; what it puts out is
// what the muxer is told.
void InitBitstreamFilters(TCustomFFmpeg& engine, TTranscodeTables& tables) {
  for (TOutputStreamState& ost : tables.OutputStreams) {
    auto& filter = State(engine).FBitstreamFilters[ost.FileIndex][ost.StreamIndex];
    if (!filter) continue;
    int result = av::avcodec_parameters_copy(filter->par_in, ost.Stream->codecpar);
    filter->time_base_in = ost.Stream->time_base;
    if (result >= 0) result = av::av_bsf_init(filter.get());
    if (result < 0) {
      if (Opt(engine).FOnLog)
        engine.Log(0, OpenErrorText(Fmt("%s failed for stream %d, codec %s", filter->filter->name, ost.StreamIndex,
                                        ost.Encoder->codec ? ost.Encoder->codec->name : "copy"),
                                    result));
      filter.reset();  // the packets go on unfiltered
      continue;
    }
    av::avcodec_parameters_copy(ost.Stream->codecpar, filter->par_out);
    ost.Stream->time_base = filter->time_base_out;
  }
}

void CopyMetadata(AVDictionary* from, AVDictionary** to) {
  // The fixed fields of the 2008 containers; the demuxers of this
  // generation name the author "artist" and the year "date".
  struct TField {
    const char* Key;
    const char* Alias;
    size_t Size;
  };
  static const TField fields[] = {{"title", nullptr, 512},   {"author", "artist", 512}, {"copyright", nullptr, 512},
                                  {"comment", nullptr, 512}, {"album", nullptr, 512},   {"year", "date", 32},
                                  {"track", nullptr, 32},    {"genre", nullptr, 32}};
  for (const TField& field : fields) {
    const AVDictionaryEntry* entry = av::av_dict_get(from, field.Key, nullptr, 0);
    if (!entry && field.Alias) entry = av::av_dict_get(from, field.Alias, nullptr, 0);
    if (!entry) continue;
    std::string value(entry->value);
    if (value.size() > field.Size - 1) value.resize(field.Size - 1);
    av::av_dict_set(to, field.Key, value.c_str(), 0);
  }
}

void ApplyMetaDataMaps(TCustomFFmpeg& engine) {
  for (int m = 0; m < State(engine).FMetaDataMapCount; ++m) {
    const TMetaDataMap& map = State(engine).FMetaDataMaps[m];
    if (map.OutFile < 0 || map.OutFile >= State(engine).FOutputCount)
      Fail(Fmt("Invalid output file index %d map_meta_data(%d,%d)", map.OutFile, map.OutFile, map.InFile));
    if (map.InFile < 0 || map.InFile >= State(engine).FInputCount)
      Fail(Fmt("Invalid input file index %d map_meta_data(%d,%d)", map.InFile, map.OutFile, map.InFile));
    CopyMetadata(State(engine).FInputFiles[map.InFile]->metadata, &State(engine).FOutputFiles[map.OutFile]->metadata);
  }
}

// Headers; an RTP-only job also gets its session description logged.
void WriteHeaders(TCustomFFmpeg& engine) {
  bool allRtp = true;
  for (int i = 0; i < State(engine).FOutputCount; ++i) {
    AVFormatContext* output = State(engine).FOutputFiles[i].get();
    if (av::avformat_write_header(output, nullptr) < 0)
      Fail(Fmt("Could not write header for output file #%d (incorrect codec parameters ?)", i));
    if (std::strcmp(output->oformat->name, "rtp") != 0) allRtp = false;
  }
  if (!allRtp || !Opt(engine).FOnLog) return;
  std::array<AVFormatContext*, MAX_FILES> outputs{};
  for (int i = 0; i < State(engine).FOutputCount; ++i) outputs[i] = State(engine).FOutputFiles[i].get();
  char sdp[2048] = {};
  av::av_sdp_create(outputs.data(), State(engine).FOutputCount, sdp, sizeof sdp);
  std::string text(sdp);
  const size_t first = text.find_first_not_of(" \t\r\n");
  const size_t last = text.find_last_not_of(" \t\r\n");
  text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  engine.Log(1, "SDP: " + text);
}

}  // namespace

// Set-up: builds the tables, opens codecs, writes the headers.
static void SetupTranscode(TCustomFFmpeg& engine, TTranscodeTables& tables) {
  try {
    BuildInputTables(engine, tables);
    BuildOutputTables(engine, tables, State(engine).FStreamMaps.data(), State(engine).FStreamMapCount);
    tables.Frame.reset(av::av_frame_alloc());
    tables.ReadPacket.reset(av::av_packet_alloc());
    tables.WorkPacket.reset(av::av_packet_alloc());
    if (!tables.Frame || !tables.ReadPacket || !tables.WorkPacket) Fail("av_mallocz fail");
  } catch (const std::bad_alloc&) {
    Fail("av_mallocz fail");
  }
  ChooseSources(engine, tables, State(engine).FStreamMaps.data(), State(engine).FStreamMapCount);
  PrepareStreams(engine, tables);
  MarkDefaultAudio(tables);

  if (!State(engine).FBitBuffer) {
    State(engine).FBitBuffer.reset(static_cast<uint8_t*>(av::av_malloc(State(engine).FBitBufferSize)));
    if (!State(engine).FBitBuffer) Fail("av_malloc fail");
  }
  // The description shows what each encoder was set up with.
  for (TOutputStreamState& ost : tables.OutputStreams)
    if (ost.EncodingNeeded) av::avcodec_parameters_from_context(ost.Stream->codecpar, ost.Encoder);
  for (int i = 0; i < State(engine).FOutputCount; ++i) DumpOutput(engine, i);
  LogStreamMapping(engine, tables);

  OpenEncoders(engine, tables);
  MarkDecodeAhead(engine, tables);
  OpenDecoders(engine, tables);
  for (TInputStreamState& ist : tables.InputStreams) {
    ist.Pts = 0;
    ist.NextPts = AV_NOPTS_VALUE;
    ist.IsStart = true;
  }
  StartBurning(engine, tables);
  ApplyMetaDataMaps(engine);
  InitBitstreamFilters(engine, tables);
  WriteHeaders(engine);
  State(engine).FTimerStart = av::av_gettime();
}

void FreeTranscodeTables(TCustomFFmpeg& engine, TTranscodeTables& tables) {
  // The threads end before anything they use goes.
  tables.Ahead.reset();
  tables.Stages.reset();
  State(engine).FBitBuffer.reset();
  // Codecs a failure left open are closed while their records still exist
  // (Run's own clean-up then finds the lists empty).
  CloseOpenEncoders(engine);
  CloseOpenDecoders(engine);
  // Two-pass text of an encoder that never opened.
  for (TOutputStreamState& ost : tables.OutputStreams)
    if (ost.Encoder) av::av_freep(&ost.Encoder->stats_in);
  tables.InputFiles.clear();
  tables.InputStreams.clear();
  // Each record releases its statistics file, fifo, picture, scaler and
  // resampler with it.
  tables.OutputStreams.clear();
  tables.FirstOutputStream.clear();
  tables.Frame.reset();
  tables.ReadPacket.reset();
  tables.WorkPacket.reset();
  tables.UnfilteredPacket.reset();
}

void TCustomFFmpeg::Transcode() {
  TTranscodeTables tables;
  struct TRelease {
    TCustomFFmpeg& Engine;
    TTranscodeTables& Tables;
    ~TRelease() {
      FreeTranscodeTables(Engine, Tables);
      State(Engine).FTables = nullptr;
    }
  } release{*this, tables};
  FState->FTables = &tables;
  SetupTranscode(*this, tables);
  ReadSideInputs(*this, tables);
  tables.Stages = std::make_unique<TEncoderStages>(*this, tables);
  if (tables.Stages->Empty()) tables.Stages.reset();
  StartDecodeAhead(*this, tables);
  RunTranscodeLoop(*this, tables);
  FinishTranscode(*this, tables);
}
