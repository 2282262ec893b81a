// Subtitles drawn into the pictures: reading the track, rendering text with
// libass (linked directly: it is no FFmpeg library) and laying picture cues
// over the scaled picture.
#include "SubtitleBurn.h"

#include <ass/ass.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "EngineHelpers.h"
#include "EngineState.h"
#include "StreamCarriage.h"

namespace {

// The file types of attached fonts, by MIME type or by name.
bool IsFont(const AVStream* stream) {
  // A MIME type containing "font", "truetype" or "opentype" is enough. Otherwise the file name
  // decides by the text after its last dot, lowercased, so "Arial.TTF" gives "ttf". A stream with
  // neither a matching MIME type nor a name is not a font.
  const AVDictionaryEntry* mime = av::av_dict_get(stream->metadata, "mimetype", nullptr, 0);
  const AVDictionaryEntry* name = av::av_dict_get(stream->metadata, "filename", nullptr, 0);
  if (mime && (std::strstr(mime->value, "font") || std::strstr(mime->value, "truetype") ||
               std::strstr(mime->value, "opentype")))
    return true;
  if (!name) return false;
  std::string extension = name->value;
  const size_t dot = extension.rfind('.');
  // A name without a dot gives an empty extension, which matches none of the three.
  extension = dot == std::string::npos ? std::string() : extension.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return extension == "ttf" || extension == "otf" || extension == "ttc";
}

// libass speaks through the engine's log: its errors and warnings as
// information, the rest as debugging lines.
void LibassMessage(int level, const char* format, va_list args, void* data) {
  // Data is the engine pointer passed to ass_set_message_cb in StartText.
  const auto* engine = static_cast<const TCustomFFmpeg*>(data);
  // libass levels 0 to 2 become engine level 1, all higher ones level 2; a message is dropped when
  // there is no log receiver or the verbosity is below that level.
  const int engineLevel = level <= 2 ? 1 : 2;
  if (!Opt(*engine).FOnLog || Opt(*engine).FVerbose < engineLevel) return;
  char text[1024];
  // Longer messages are cut to 1023 characters.
  std::vsnprintf(text, sizeof text, format, args);
  engine->Log(engineLevel, std::string("libass: ") + text);
}

// An RGB colour as the picture's Y, U and V, with the matrix the picture
// states (BT.709 or BT.2020; BT.601 otherwise) and its range (full for the
// JPEG formats and pictures that say so).
struct TYuv {
  int Y, U, V;
};
struct TMatrix {
  // Weights of red and blue in luma; green takes 1 - Kr - Kb.
  double Kr, Kb;
  bool FullRange;
};
TMatrix MatrixOf(const AVFrame& picture, bool fullRangeFormat) {
  const bool full = fullRangeFormat || picture.color_range == AVCOL_RANGE_JPEG;
  switch (picture.colorspace) {
    case AVCOL_SPC_BT709: return {0.2126, 0.0722, full};
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return {0.2627, 0.0593, full};
    default: return {0.299, 0.114, full};
  }
}
// For white (255,255,255): y = 255 and u = v = 0. Full range gives 255,128,128, while limited
// range scales luma into 16..235 and chroma into 16..240, giving 235,128,128.
TYuv ToYuv(int r, int g, int b, const TMatrix& m) {
  const double y = m.Kr * r + (1 - m.Kr - m.Kb) * g + m.Kb * b;
  const double u = (b - y) / (2 * (1 - m.Kb)), v = (r - y) / (2 * (1 - m.Kr));
  if (m.FullRange)
    return {std::clamp(int(std::lround(y)), 0, 255), std::clamp(int(std::lround(128 + u)), 0, 255),
            std::clamp(int(std::lround(128 + v)), 0, 255)};
  return {std::clamp(int(std::lround(16 + y * 219 / 255)), 16, 235),
          std::clamp(int(std::lround(128 + u * 224 / 255)), 16, 240),
          std::clamp(int(std::lround(128 + v * 224 / 255)), 16, 240)};
}

// Rounded blend of under and over by alpha out of 255: under 0, over 255 and alpha 128 give (32640
// + 127) / 255 = 128.
uint8_t Mix(uint8_t under, int over, int alpha) { return uint8_t((under * (255 - alpha) + over * alpha + 127) / 255); }

// Lays an RGBA block (straight alpha, 0xAARRGGBB) of width x height at
// (left, top) over an 8-bit planar YUV picture, clipped to the area.
void BlendRgba(AVFrame& picture, const uint32_t* rgba, int width, int height, int left, int top, int areaX, int areaY,
               int areaWidth, int areaHeight) {
  // The descriptor supplies the chroma subsampling shifts used below; this assumes it is found for
  // the picture's format.
  const AVPixFmtDescriptor* format = av::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture.format));
  // The YUVJ formats are full range whatever the frame's colour range says.
  const TMatrix matrix =
      MatrixOf(picture, picture.format == AV_PIX_FMT_YUVJ420P || picture.format == AV_PIX_FMT_YUVJ422P ||
                            picture.format == AV_PIX_FMT_YUVJ444P || picture.format == AV_PIX_FMT_YUVJ440P ||
                            picture.format == AV_PIX_FMT_YUVJ411P);
  // The part of the block that lies inside the area; if they do not overlap, nothing is drawn.
  const int x0 = std::max(left, areaX), y0 = std::max(top, areaY);
  const int x1 = std::min(left + width, areaX + areaWidth), y1 = std::min(top + height, areaY + areaHeight);
  if (x0 >= x1 || y0 >= y1) return;
  // Looks up the block by picture coordinates, so x and y must lie in the clipped rectangle.
  const auto at = [&](int x, int y) { return rgba[size_t(y - top) * width + (x - left)]; };
  for (int y = y0; y < y1; ++y) {
    uint8_t* row = picture.data[0] + ptrdiff_t(y) * picture.linesize[0];
    for (int x = x0; x < x1; ++x) {
      const uint32_t c = at(x, y);
      const int alpha = int(c >> 24);
      // Luma is blended per pixel, and only where the pixel has any alpha.
      if (alpha) row[x] = Mix(row[x], ToYuv((c >> 16) & 255, (c >> 8) & 255, c & 255, matrix).Y, alpha);
    }
  }
  // Each chroma sample takes the mean of the luma samples it covers.
  const int sw = format->log2_chroma_w, sh = format->log2_chroma_h;
  // Covers every chroma sample touched by the clipped rows and columns. In 4:2:0 (shift 1), luma
  // rows 3 to 6 give chroma rows 1 to 3, and row 1 covers only luma row 3 of the block.
  for (int cy = y0 >> sh; cy <= (y1 - 1) >> sh; ++cy) {
    uint8_t* u = picture.data[1] + ptrdiff_t(cy) * picture.linesize[1];
    uint8_t* v = picture.data[2] + ptrdiff_t(cy) * picture.linesize[2];
    for (int cx = x0 >> sw; cx <= (x1 - 1) >> sw; ++cx) {
      int alphaSum = 0, r = 0, g = 0, b = 0;
      // Only luma positions inside both this chroma sample and the clipped block count.
      for (int y = std::max(cy << sh, y0); y < std::min((cy + 1) << sh, y1); ++y)
        for (int x = std::max(cx << sw, x0); x < std::min((cx + 1) << sw, x1); ++x) {
          const uint32_t c = at(x, y);
          const int alpha = int(c >> 24);
          alphaSum += alpha;
          // Colours are weighted by alpha so that transparent pixels do not pull the mean toward
          // their colour.
          r += alpha * int((c >> 16) & 255);
          g += alpha * int((c >> 8) & 255);
          b += alpha * int(c & 255);
        }
      // A chroma sample under only transparent pixels keeps its value.
      if (!alphaSum) continue;
      const TYuv colour = ToYuv(r / alphaSum, g / alphaSum, b / alphaSum, matrix);
      // Alpha is averaged over every luma position a chroma sample covers, counting uncovered ones
      // as zero. Two of four covered at 255 give 510 / 4 = 127, so edges come out fainter.
      const int alpha = alphaSum / (1 << (sw + sh));
      u[cx] = Mix(u[cx], colour.U, alpha);
      v[cx] = Mix(v[cx], colour.V, alpha);
    }
  }
}

}  // namespace

// The shown cue is freed only while Valid, because DecodeUpTo already frees one without
// rectangles. The decoder is closed under the same codec lock used when it was opened.
TSubtitleBurner::~TSubtitleBurner() {
  if (FShown.Valid) av::avsubtitle_free(&FShown.Subtitle);
  if (FTrack) ass_free_track(FTrack);
  if (FRenderer) ass_renderer_done(FRenderer);
  if (FLibrary) ass_library_done(FLibrary);
  if (FDecoder && av::avcodec_is_open(FDecoder.get())) {
    TLock lock(CodecLock());
    av::avcodec_close(FDecoder.get());
  }
}

// Returns nullptr when the reference resolves to no stream, or when a stop was asked while the
// packets were read. The canvas falls back to the film size while the decoder knows none. Text
// tracks start libass at the film size with the fonts attached to the first input file.
std::unique_ptr<TSubtitleBurner> TSubtitleBurner::Open(TCustomFFmpeg& engine, TStreamRef source, int filmWidth,
                                                       int filmHeight) {
  const TStreamRef ref = ResolveStreamRef(engine, source, AVMEDIA_TYPE_SUBTITLE);
  if (!ref.Valid()) return nullptr;
  std::unique_ptr<TSubtitleBurner> burner(new TSubtitleBurner(engine));
  const AVFormatContext* input = State(engine).FInputFiles[ref.File].get();
  const char* url = input->url ? input->url : "";
  engine.LogFmt(1, "Reading the subtitles %s to draw them into the pictures",
                DescribeInputStream(input->streams[ref.Stream], source.File));
  // Each cue time is moved by the time offset of the file it comes from.
  burner->ReadPackets(url, ref.Stream, State(engine).FInputTimeOffsets[ref.File]);
  if (State(engine).FStopRequested) return nullptr;
  burner->FCanvasWidth = burner->FDecoder->width > 0 ? burner->FDecoder->width : filmWidth;
  burner->FCanvasHeight = burner->FDecoder->height > 0 ? burner->FDecoder->height : filmHeight;
  const AVCodecDescriptor* descriptor = av::avcodec_descriptor_get(burner->FDecoder->codec_id);
  burner->FText = descriptor && (descriptor->props & AV_CODEC_PROP_TEXT_SUB);
  if (burner->FText) {
    burner->FFrameWidth = filmWidth;
    burner->FFrameHeight = filmHeight;
    burner->StartText(State(engine).FInputFiles[0].get());
  }
  return burner;
}

// Reads the whole subtitle stream up front into FPackets, sorted by time in microseconds. Text
// burners hand them all to libass in StartText; picture burners decode them one by one in
// DecodeUpTo.
void TSubtitleBurner::ReadPackets(const std::string& fileName, int stream, int64_t offset) {
  // A reading of its own: the loop reads the film once, and a cue has to
  // be known before the picture it belongs to is read.
  TReadGuard guard;
  TInputContextPtr input;
  {
    AVFormatContext* opening = av::avformat_alloc_context();
    if (!opening) throw FFMpegException("av_mallocz fail");
    // Opening and each packet read get their own budget from the guard, which also watches the
    // engine's stop flag and the external stop.
    TReadGuard::CapAnalysis(opening);
    guard.SetStopSources(&State(FEngine).FStopRequested, Opt(FEngine).FExternalStop);
    guard.Install(opening, true);
    guard.Allow(kOpenReadBudget);
    const int opened = av::avformat_open_input(&opening, fileName.c_str(), nullptr, nullptr);
    if (opened < 0) throw FFMpegException(OpenErrorText(fileName, opened));
    input.reset(opening);
  }
  if (stream >= static_cast<int>(input->nb_streams))
    throw FFMpegException(Fmt("%s: the subtitle stream #%d is not there", fileName, stream));
  // Every other stream is discarded so that only the subtitles are demuxed.
  for (unsigned s = 0; s < input->nb_streams; ++s)
    input->streams[s]->discard = static_cast<int>(s) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  const AVStream* subtitles = input->streams[stream];
  const AVCodec* codec = av::avcodec_find_decoder(subtitles->codecpar->codec_id);
  FDecoder.reset(av::avcodec_alloc_context3(codec));
  if (!codec || !FDecoder || av::avcodec_parameters_to_context(FDecoder.get(), subtitles->codecpar) < 0)
    throw FFMpegException(
        Fmt("Unsupported codec (id=%d) for the subtitles to draw", static_cast<int>(subtitles->codecpar->codec_id)));
  // The decoder needs the stream's time base to read packet timestamps.
  FDecoder->pkt_timebase = subtitles->time_base;
  {
    // Opened under the codec lock, as the destructor's close is.
    TLock lock(CodecLock());
    if (av::avcodec_open2(FDecoder.get(), codec, nullptr) < 0)
      throw FFMpegException("Error while opening the decoder of the subtitles to draw");
  }
  for (;;) {
    guard.Allow(kPacketReadBudget);
    TPacketPtr packet(av::av_packet_alloc());
    if (!packet) throw FFMpegException("av_mallocz fail");
    if (av::av_read_frame(input.get(), packet.get()) < 0) break;
    // The pts is used, else the dts; packets with neither, or from another stream, are skipped.
    const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (packet->stream_index != stream || at == AV_NOPTS_VALUE) continue;
    TPacket& kept = FPackets.emplace_back();
    // Converted to microseconds (AV_TIME_BASE_Q) and moved by the file's offset.
    kept.Time = av::av_rescale_q(at, subtitles->time_base, AV_TIME_BASE_Q) + offset;
    kept.Duration = av::av_rescale_q(packet->duration, subtitles->time_base, AV_TIME_BASE_Q);
    kept.Packet = std::move(packet);
  }
  // A stop seen by the guard is passed on to the engine, and Open then returns nullptr.
  if (guard.StopAsked()) State(FEngine).FStopRequested = true;
  // The stable sort keeps packets with equal times in the order they were read.
  std::stable_sort(FPackets.begin(), FPackets.end(),
                   [](const TPacket& a, const TPacket& b) { return a.Time < b.Time; });
}

void TSubtitleBurner::StartText(const AVFormatContext* film) {
  FLibrary = ass_library_init();
  if (!FLibrary) throw FFMpegException("The text renderer (libass) could not be started");
  ass_set_message_cb(FLibrary, LibassMessage, &FEngine);
  // The fonts attached to the film (ASS tracks name fonts that are often
  // nowhere else) come before the system's.
  for (unsigned s = 0; film && s < film->nb_streams; ++s) {
    const AVStream* stream = film->streams[s];
    // Only attachments that count as fonts and carry data are handed to libass.
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT || !IsFont(stream) ||
        stream->codecpar->extradata_size <= 0)
      continue;
    const AVDictionaryEntry* name = av::av_dict_get(stream->metadata, "filename", nullptr, 0);
    ass_add_font(FLibrary, name ? name->value : "attached font",
                 reinterpret_cast<const char*>(stream->codecpar->extradata), stream->codecpar->extradata_size);
  }
  FRenderer = ass_renderer_init(FLibrary);
  FTrack = ass_new_track(FLibrary);
  if (!FRenderer || !FTrack) throw FFMpegException("The text renderer (libass) could not be started");
  // Both sizes start at the film size; DrawText changes the frame size whenever the drawn area
  // differs.
  ass_set_storage_size(FRenderer, FFrameWidth, FFrameHeight);
  ass_set_frame_size(FRenderer, FFrameWidth, FFrameHeight);
  ass_set_fonts(FRenderer, nullptr, "sans-serif", ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
  // The codec header, such as ASS styles, must reach the track before its events.
  if (FDecoder->subtitle_header && FDecoder->subtitle_header_size > 0)
    ass_process_codec_private(FTrack, reinterpret_cast<char*>(FDecoder->subtitle_header),
                              FDecoder->subtitle_header_size);
  // Every cue goes to the renderer now; each is drawn in its own time.
  for (TPacket& kept : FPackets) {
    AVSubtitle subtitle{};
    int got = 0;
    if (av::avcodec_decode_subtitle2(FDecoder.get(), &subtitle, &got, kept.Packet.get()) < 0 || !got) continue;
    // libass works in milliseconds: a packet at 5,000,000 µs with a start_display_time of 200
    // gives 5200 ms.
    const int64_t start = kept.Time / 1000 + subtitle.start_display_time;
    const bool knownEnd = subtitle.end_display_time != 0 && subtitle.end_display_time != UINT32_MAX &&
                          subtitle.end_display_time > subtitle.start_display_time;
    // End minus start when the cue states an end; otherwise the packet's duration in milliseconds.
    // Cues of zero or negative length are not passed on.
    const int64_t duration =
        knownEnd ? int64_t{subtitle.end_display_time} - subtitle.start_display_time : kept.Duration / 1000;
    for (unsigned r = 0; r < subtitle.num_rects; ++r)
      if (const char* line = subtitle.rects[r]->ass; line && duration > 0)
        ass_process_chunk(FTrack, const_cast<char*>(line), static_cast<int>(std::strlen(line)), start, duration);
    av::avsubtitle_free(&subtitle);
  }
  // The packets are all in libass now, so DecodeUpTo finds nothing left to decode for text.
  FPackets.clear();
}

// Accepts only planar YUV with 8-bit luma and U and V on planes 1 and 2. A refusal is logged once,
// and again only when the format changes.
bool TSubtitleBurner::CanDrawOn(const AVFrame& picture) {
  const AVPixFmtDescriptor* format = av::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture.format));
  const bool yuv = format && (format->flags & AV_PIX_FMT_FLAG_PLANAR) && !(format->flags & AV_PIX_FMT_FLAG_RGB) &&
                   format->nb_components >= 3 && format->comp[0].depth == 8 && format->comp[1].plane == 1 &&
                   format->comp[2].plane == 2;
  if (!yuv && FRefusedFormat != picture.format) {
    FRefusedFormat = picture.format;
    FEngine.LogFmt(0, "Subtitles cannot be drawn into pictures of the format %s; they are left out",
                   format ? format->name : "unknown");
  }
  return yuv;
}

// x, y, width and height are where the scaled film lies in the picture, and cues are clipped to
// that area. An empty area draws nothing, and writable is called only when something is about to
// be drawn.
void TSubtitleBurner::Draw(int64_t time, AVFrame& picture, int x, int y, int width, int height, AVRational pixelAspect,
                           const std::function<AVFrame&()>& writable) {
  if (width <= 0 || height <= 0) return;
  if (FText)
    DrawText(time, picture, x, y, width, height, pixelAspect, writable);
  else
    DrawPicture(time, picture, x, y, width, height, writable);
}

void TSubtitleBurner::DrawText(int64_t time, AVFrame& picture, int x, int y, int width, int height,
                               AVRational pixelAspect, const std::function<AVFrame&()>& writable) {
  if (width != FFrameWidth || height != FFrameHeight) {
    FFrameWidth = width;
    FFrameHeight = height;
    ass_set_frame_size(FRenderer, width, height);
  }
  // The pixel aspect passed to libass falls back to 1 when the rational is not positive.
  ass_set_pixel_aspect(FRenderer, pixelAspect.num > 0 && pixelAspect.den > 0 ? av_q2d(pixelAspect) : 1.0);
  int changed = 0;
  // Time arrives in microseconds; libass takes milliseconds.
  const ASS_Image* images = ass_render_frame(FRenderer, FTrack, time / 1000, &changed);
  if (!images || !CanDrawOn(picture)) return;
  AVFrame& target = writable();
  for (const ASS_Image* image = images; image; image = image->next) {
    if (image->w <= 0 || image->h <= 0) continue;
    const size_t size = size_t(image->w) * image->h;
    if (FRgba.size() < size) FRgba.resize(size);
    // libass gives a colour with its transparency in the low byte and a
    // coverage mask.
    const uint32_t rgb = image->color >> 8;
    // Opacity is 255 minus the transparency byte, and each pixel's alpha is coverage × opacity /
    // 255: full coverage with transparency 64 gives 191.
    const int opacity = 255 - int(image->color & 255);
    for (int row = 0; row < image->h; ++row)
      for (int column = 0; column < image->w; ++column) {
        const int alpha = image->bitmap[size_t(row) * image->stride + column] * opacity / 255;
        // Packed with alpha in the top byte, as BlendRgba reads it.
        FRgba[size_t(row) * image->w + column] = uint32_t(alpha) << 24 | rgb;
      }
    // dst_x and dst_y are relative to the drawn area, and the result is clipped to it.
    BlendRgba(target, FRgba.data(), image->w, image->h, x + image->dst_x, y + image->dst_y, x, y, width, height);
  }
}

// Decodes, in time order, every packet due by now, advancing FNext past each one and freeing its
// data at once, so each packet is decoded only once.
void TSubtitleBurner::DecodeUpTo(int64_t time) {
  while (FNext < FPackets.size() && FPackets[FNext].Time <= time) {
    TPacket& kept = FPackets[FNext++];
    AVSubtitle subtitle{};
    int got = 0;
    const int decoded = av::avcodec_decode_subtitle2(FDecoder.get(), &subtitle, &got, kept.Packet.get());
    kept.Packet.reset();
    if (decoded < 0 || !got) continue;
    // Each cue takes the place of the one before; one without pictures (a
    // DVB page cleared) ends it.
    if (FShown.Valid) av::avsubtitle_free(&FShown.Subtitle);
    FShown.Subtitle = subtitle;
    // A cue is kept only if it has rectangles; an empty one is freed at once, so nothing is shown
    // until the next cue.
    FShown.Valid = subtitle.num_rects > 0;
    if (!FShown.Valid) av::avsubtitle_free(&FShown.Subtitle);
    const bool knownEnd = subtitle.end_display_time != 0 && subtitle.end_display_time != UINT32_MAX &&
                          subtitle.end_display_time > subtitle.start_display_time;
    // Start and End are in microseconds: the packet time plus the display offsets in milliseconds
    // × 1000. Without a stated end, the cue stays until the next one replaces it.
    FShown.Start = kept.Time + int64_t{subtitle.start_display_time} * 1000;
    FShown.End = knownEnd ? kept.Time + int64_t{subtitle.end_display_time} * 1000 : INT64_MAX;
    // The canvas of Blu-ray cues becomes known with the first one.
    if (FDecoder->width > 0 && FDecoder->height > 0) {
      FCanvasWidth = FDecoder->width;
      FCanvasHeight = FDecoder->height;
    }
  }
}

void TSubtitleBurner::DrawPicture(int64_t time, AVFrame& picture, int x, int y, int width, int height,
                                  const std::function<AVFrame&()>& writable) {
  DecodeUpTo(time);
  // Nothing is drawn outside the cue's window, or while the canvas size is unknown.
  if (!FShown.Valid || time < FShown.Start || time >= FShown.End || FCanvasWidth <= 0 || FCanvasHeight <= 0) return;
  if (!CanDrawOn(picture)) return;
  // writable is fetched only for the first rectangle actually drawn.
  AVFrame* target = nullptr;
  // Scale from the canvas to the drawn area: a 1920x1080 canvas on a 1280x720 area gives 2/3 on
  // both axes.
  const double scaleX = double(width) / FCanvasWidth, scaleY = double(height) / FCanvasHeight;
  for (unsigned r = 0; r < FShown.Subtitle.num_rects; ++r) {
    const AVSubtitleRect* rect = FShown.Subtitle.rects[r];
    // Only bitmap rectangles with pixels and a palette are drawn.
    if (rect->type != SUBTITLE_BITMAP || rect->w <= 0 || rect->h <= 0 || !rect->data[0] || !rect->data[1]) continue;
    // Placed and sized on the canvas, then scaled as the picture was.
    const int left = x + int(std::lround(rect->x * scaleX)), top = y + int(std::lround(rect->y * scaleY));
    // A rectangle never shrinks below one pixel.
    const int w = std::max(1, int(std::lround(rect->w * scaleX))), h = std::max(1, int(std::lround(rect->h * scaleY)));
    const size_t size = size_t(w) * h;
    if (FRgba.size() < size) FRgba.resize(size);
    const auto* palette = reinterpret_cast<const uint32_t*>(rect->data[1]);
    for (int row = 0; row < h; ++row) {
      // Nearest neighbour: a target row maps back to row / scaleY, held inside the source
      // rectangle.
      const int sourceRow = std::min(rect->h - 1, int(row / scaleY));
      for (int column = 0; column < w; ++column) {
        const int sourceColumn = std::min(rect->w - 1, int(column / scaleX));
        const uint8_t index = rect->data[0][size_t(sourceRow) * rect->linesize[0] + sourceColumn];
        // Indices beyond the palette become fully transparent; entries are read as 0xAARRGGBB, the
        // layout BlendRgba expects.
        FRgba[size_t(row) * w + column] = index < rect->nb_colors ? palette[index] : 0;
      }
    }
    if (!target) target = &writable();
    BlendRgba(*target, FRgba.data(), w, h, left, top, x, y, width, height);
  }
}
