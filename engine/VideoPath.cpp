// The video path: pre-processing of each decoded picture (deinterlacing,
// the custom hook and the frame-hook modules), and per output stream the
// frame-rate synchronisation, crop, scale, pad and encoding, plus the video
// statistics file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Colour.h"
#include "EncoderOutput.h"
#include "EngineState.h"
#include "MediaPaths.h"
#include "PictureRoutines.h"
#include "SubtitleBurn.h"
#include "VideoSync.h"

namespace {

constexpr int kBicubic = SWS_BICUBIC;

// Grows a library buffer to at least size bytes (contents are not kept).
bool GrowBuffer(TAvBuffer<uint8_t>& buffer, int32_t& capacity, int size) {
  if (size <= 0) return false;
  if (buffer && capacity >= size) return true;
  buffer.reset();
  capacity = 0;
  buffer.reset(static_cast<uint8_t*>(av::av_malloc(static_cast<size_t>(size))));
  if (!buffer) return false;
  capacity = size;
  return true;
}

// A picture laid over a buffer of av_image_get_buffer_size bytes.
TPicture PictureOver(uint8_t* buffer, int pixFmt, int width, int height) {
  TPicture picture;
  av::av_image_fill_arrays(picture.Data, picture.LineSize, buffer, static_cast<AVPixelFormat>(pixFmt), width, height,
                           1);
  return picture;
}

int BufferSizeOf(int pixFmt, int width, int height) {
  return av::av_image_get_buffer_size(static_cast<AVPixelFormat>(pixFmt), width, height, 1);
}

void CopyAnyPicture(TPicture& target, const TPicture& source, int pixFmt, int width, int height) {
  if (CopyPicture(target, source, pixFmt, width, height)) return;
  const uint8_t* planes[4] = {source.Data[0], source.Data[1], source.Data[2], source.Data[3]};
  av::av_image_copy(target.Data, target.LineSize, planes, source.LineSize, static_cast<AVPixelFormat>(pixFmt), width,
                    height);
}

// The scaler takes the full-range YUV formats as their plain twins plus a
// range: a context remembers only the plain format, so a cached context
// asked for the full-range one would be made anew for every picture.
int PlainFormat(int pixFmt, int& fullRange) {
  fullRange = 1;
  switch (pixFmt) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: fullRange = 0; return pixFmt;
  }
}

// The cached scaler for these sizes and formats (reused while they stay the
// same, else made anew); nullptr when the library cannot convert them.
SwsContext* CachedScaler(TSwsContextPtr& cache, int sourceWidth, int sourceHeight, int sourceFormat, int targetWidth,
                         int targetHeight, int targetFormat, int flags) {
  int sourceFull = 0, targetFull = 0;
  const int source = PlainFormat(sourceFormat, sourceFull);
  const int target = PlainFormat(targetFormat, targetFull);
  cache.reset(av::sws_getCachedContext(cache.release(), sourceWidth, sourceHeight, static_cast<AVPixelFormat>(source),
                                       targetWidth, targetHeight, static_cast<AVPixelFormat>(target), flags, nullptr,
                                       nullptr, nullptr));
  SwsContext* scaler = cache.get();
  if (scaler && (sourceFull || targetFull)) {
    int *inverse = nullptr, *table = nullptr;
    int sourceRange = 0, targetRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (av::sws_getColorspaceDetails(scaler, &inverse, &sourceRange, &table, &targetRange, &brightness, &contrast,
                                     &saturation) >= 0 &&
        (sourceRange != sourceFull || targetRange != targetFull))
      av::sws_setColorspaceDetails(scaler, inverse, sourceFull, table, targetFull, brightness, contrast, saturation);
  }
  return scaler;
}

void Scale(SwsContext* scaler, const TPicture& source, int rows, TPicture& target) {
  av::sws_scale(scaler, source.Data, source.LineSize, 0, rows, target.Data, target.LineSize);
}

std::unique_ptr<TBitmap> CreateHookBitmap(int width, int height, int /*pixelFormat*/) {
  // The bitmap type holds 24-bit pixels only, the one format the hook uses.
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetSize(width, height);
  return bitmap;
}

class SCOPED_CAPABILITY TBitmapLock {
 public:
  explicit TBitmapLock(TBitmap& bitmap) ACQUIRE(bitmap) : FBitmap(bitmap) { FBitmap.Lock(); }
  ~TBitmapLock() RELEASE() { FBitmap.Unlock(); }
  TBitmapLock(const TBitmapLock&) = delete;
  TBitmapLock& operator=(const TBitmapLock&) = delete;

 private:
  TBitmap& FBitmap;
};

void CopyIntoBitmap(TBitmap& bitmap, const TPicture& source) {
  const size_t bytes = static_cast<size_t>(std::min(bitmap.RowBytes(), source.LineSize[0]));
  for (int y = 0; y < bitmap.Height(); ++y)
    std::memcpy(bitmap.ScanLine(y), source.Data[0] + static_cast<ptrdiff_t>(y) * source.LineSize[0], bytes);
}

void CopyFromBitmap(TPicture& target, const TBitmap& bitmap) {
  const size_t bytes = static_cast<size_t>(std::min(bitmap.RowBytes(), target.LineSize[0]));
  for (int y = 0; y < bitmap.Height(); ++y)
    std::memcpy(target.Data[0] + static_cast<ptrdiff_t>(y) * target.LineSize[0], bitmap.ScanLine(y), bytes);
}

// Module steering by the before-hook or by the time ranges.
void SteerHookModules(TCustomFFmpeg& engine, int64_t pts) {
  if (Opt(engine).FOnBeforeHook) {
    try {
      Opt(engine).FOnBeforeHook(&engine, pts, State(engine).FHookAction);
    } catch (const std::exception& e) {
      engine.Log(0, std::string("Error occurs OnBeforeHook: ") + e.what());
      State(engine).FHookAction = haStop;
    } catch (...) {
      engine.Log(0, "Error occurs OnBeforeHook: ");
      State(engine).FHookAction = haStop;
    }
    if (State(engine).FHookAction == haStop) Opt(engine).FUsingVHook = false;
    return;
  }
  const int count = std::min<int>(State(engine).FTimeRangeCount, static_cast<int>(Opt(engine).FTimeRanges.size()));
  if (count <= 0) return;
  State(engine).FHookAction = haIgnore;
  for (int i = std::max(State(engine).FTimeRangeIndex, 0); i < count; ++i) {
    const TTimeRange& range = Opt(engine).FTimeRanges[i];
    if (range.RangeStart <= pts && pts <= range.RangeStop) {
      State(engine).FTimeRangeIndex = i;
      State(engine).FHookAction = haContinue;
      return;
    }
    if (i == count - 1 && range.RangeStop < pts) {
      State(engine).FHookAction = haStop;
      Opt(engine).FUsingVHook = false;
    }
  }
}

// The custom hook on the working picture, through the 24-bit bitmap.
void RunCustomHook(TCustomFFmpeg& engine, TPicture& working, int pixFmt, int width, int height, int64_t pts) {
  if (!State(engine).FHookBitmap)
    State(engine).FHookBitmap = CreateHookBitmap(width, height, State(engine).FHookBitmapPixelFormat);
  TBitmap& bitmap = *State(engine).FHookBitmap;
  if (bitmap.Width() != width || bitmap.Height() != height) bitmap.SetSize(width, height);

  bool update = true, stopHook = false;
  const bool viaRgb = State(engine).FHookRgbPixFmt != pixFmt;
  TPicture rgb;
  TPicture* source = &working;
  if (viaRgb) {
    if (!GrowBuffer(State(engine).FHookRgbBuffer, State(engine).FHookRgbBufferSize,
                    BufferSizeOf(State(engine).FHookRgbPixFmt, width, height))) {
      engine.Log(0, "hook buf malloc error.");
      return;
    }
    rgb = PictureOver(State(engine).FHookRgbBuffer.get(), State(engine).FHookRgbPixFmt, width, height);
    source = &rgb;
    SwsContext* toRgb = CachedScaler(State(engine).FToRgbScaler, width, height, pixFmt, width, height,
                                     State(engine).FHookRgbPixFmt, kBicubic);
    if (!toRgb) {
      engine.Log(0, "Cannot initialize the toRGB conversion context");
      stopHook = true;
    } else {
      Scale(toRgb, working, height, rgb);
    }
  }

  // A hook that was not called has changed nothing: the bitmap is only
  // copied back after a call.
  bool called = false;
  if (!stopHook) {
    CopyIntoBitmap(bitmap, *source);
    TBitmapLock lock(bitmap);
    called = true;
    try {
      Opt(engine).FOnCustomHook(&engine, bitmap, State(engine).FHookFrameNumber, pts, update, stopHook);
    } catch (const std::exception& e) {
      engine.Log(0, std::string("Error occurs OnCustomHook: ") + e.what());
      update = false;
    } catch (...) {
      engine.Log(0, "Error occurs OnCustomHook: ");
      update = false;
    }
  }

  if (called && update) {
    CopyFromBitmap(*source, bitmap);
    if (viaRgb) {
      SwsContext* fromRgb = CachedScaler(State(engine).FFromRgbScaler, width, height, State(engine).FHookRgbPixFmt,
                                         width, height, pixFmt, kBicubic);
      if (!fromRgb) {
        engine.Log(0, "Cannot initialize the fromRGB conversion context");
        stopHook = true;
      } else {
        Scale(fromRgb, rgb, height, working);
      }
    }
  }

  if (stopHook) {
    Opt(engine).FOnCustomHook = nullptr;
    State(engine).FHookAction = haStop;
    Opt(engine).FUsingVHook = false;
  }
}

// Whether every plane of the frame lies in the frame's own reference-counted
// buffers, so that the encoder may keep a reference to it.
bool BackedByOwnBuffers(const AVFrame& frame) {
  for (int plane = 0; plane < AV_NUM_DATA_POINTERS && frame.data[plane]; ++plane) {
    bool inside = false;
    for (int i = 0; i < AV_NUM_DATA_POINTERS && frame.buf[i] && !inside; ++i)
      inside = frame.data[plane] >= frame.buf[i]->data && frame.data[plane] < frame.buf[i]->data + frame.buf[i]->size;
    if (!inside) return false;
  }
  return frame.data[0] != nullptr;
}

bool FitsEncoder(const AVFrame& frame, const AVCodecContext* encoder) {
  return frame.format == encoder->pix_fmt && frame.width == encoder->width && frame.height == encoder->height;
}

// A picture in the encoder's size and format to write into: the stream's
// temporary picture while the encoder holds no reference to it, else one of
// the stream's reused frames.
AVFrame* EncoderPicture(TOutputStreamState& ost) {
  const AVCodecContext* encoder = ost.Encoder;
  AVFrame* temporary = ost.PictTmp.get();
  if (temporary && temporary->buf[0] && av::av_frame_is_writable(temporary) && FitsEncoder(*temporary, encoder))
    return temporary;
  return TakeEncoderFrame(
      ost, [encoder](const AVFrame& frame) { return FitsEncoder(frame, encoder); },
      [encoder](AVFrame& frame) {
        frame.format = encoder->pix_fmt;
        frame.width = encoder->width;
        frame.height = encoder->height;
        return av::av_frame_get_buffer(&frame, 0) >= 0;
      });
}

AVFrame* EncoderPictureOrFail(TOutputStreamState& ost) {
  AVFrame* picture = EncoderPicture(ost);
  if (!picture) throw FFMpegException("Cannot allocate temp picture, check pix fmt");
  return picture;
}

// How many times a picture is written, and how many slots before it repeat
// the previous picture.
struct TVideoSlots {
  int64_t Copies = 1;
  int64_t Previous = 0;
};

// Synchronisation: the slots the picture takes on the output's clock, within
// the frame limit left.
TVideoSlots PlaceInSlots(TCustomFFmpeg& engine, TOutputStreamState& ost, const TInputStreamState& ist) {
  TVideoSlots slots;
  const double timeBase = av_q2d(ost.Encoder->time_base);
  const TInputStreamState* syncInput = ost.SyncInput ? ost.SyncInput : &ist;
  const double inputTime =
      SyncedInputTime(engine, ost, static_cast<double>(syncInput->Pts - Opt(engine).FStartTime) / MicrosecondsPerSecond,
                      static_cast<double>(ost.SyncOpts) * timeBase);
  const bool syncActive = Opt(engine).FVideoSyncMethod > 0 || (Opt(engine).FVideoSyncMethod < 0 && timeBase > 0.001);
  if (syncActive) {
    const double delta = inputTime / timeBase - static_cast<double>(ost.SyncOpts);
    if (Opt(engine).FVideoSyncMethod == 2) {
      if (delta < -1.1)
        slots.Copies = 0;
      else
        ost.SyncOpts = std::llround(inputTime / timeBase);
    } else {
      const bool hasPrevious = ost.LastPicture && ost.LastPicture->buf[0];
      const TVideoPlacement placement = PlaceVideoPicture(inputTime / timeBase, ost.SyncOpts, hasPrevious);
      slots.Copies = placement.Copies;
      slots.Previous = placement.Previous;
    }
    if (slots.Copies == 0) {
      ++State(engine).FFramesDrop;
      if (Opt(engine).FVerbose > 2) engine.Log(1, "*** drop!");
    } else if (slots.Copies - 1 + slots.Previous > 0) {
      State(engine).FFramesDup += static_cast<int32_t>(slots.Copies - 1 + slots.Previous);
      if (Opt(engine).FVerbose > 2) engine.LogFmt(1, "*** %d dup!", slots.Copies - 1 + slots.Previous);
    }
  } else {
    ost.SyncOpts = std::llround(inputTime / timeBase);
  }
  const int64_t room = static_cast<int64_t>(Opt(engine).FMaxFrames[AVMEDIA_TYPE_VIDEO]) - ost.FrameNumber;
  slots.Previous = std::min(slots.Previous, room);
  slots.Copies = std::min<int64_t>(slots.Copies, room - slots.Previous);
  return slots;
}

// Writes frame into count slots from the output's position on; frameSize
// becomes the size of the last packet the encoder gave.
void EncodeInSlots(TCustomFFmpeg& engine, AVFormatContext* output, TOutputStreamState& ost, AVFrame* frame,
                   int64_t count, int& frameSize) {
  for (int64_t copy = 0; copy < count && !State(engine).FStopRequested; ++copy) {
    frame->pts = ost.SyncOpts;
    const int size = EncodeAndWrite(engine, output, ost, frame);
    if (size > 0) frameSize = size;
    ost.SyncOpts += 1;
    ost.FrameNumber += 1;
  }
}

// Where the picture goes in the encoder's frame: the bands around it and
// the size it is scaled to.
struct TFramePlace {
  int Top = 0, Bottom = 0, Left = 0, Right = 0;
  int Width = 0, Height = 0;
  bool Padded() const { return Top + Bottom + Left + Right > 0; }
};

// The stream's bands, and more where a picture's shape differs from the
// stream's first (a capture that switches from 4:3 to 16:9 keeps its shape
// inside the frame with bands).
TFramePlace PlaceInFrame(TOutputStreamState& ost, const AVFrame& picture, int sourceWidth, int sourceHeight) {
  const AVCodecContext* encoder = ost.Encoder;
  const AVRational sar = picture.sample_aspect_ratio;
  const double pictureAspect = sourceWidth * (sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0) / sourceHeight;
  if (ost.ShapeAspect <= 0) ost.ShapeAspect = pictureAspect;
  TFramePlace place{ost.PadTop, ost.PadBottom, ost.PadLeft, ost.PadRight, 0, 0};
  place.Width = encoder->width - place.Left - place.Right;
  place.Height = encoder->height - place.Top - place.Bottom;
  TBands bands;
  if (std::fabs(pictureAspect / ost.ShapeAspect - 1.0) > 0.01 &&
      FitBands(place.Width, place.Height, ost.ShapeAspect, pictureAspect, bands)) {
    place.Top += bands.Top;
    place.Bottom += bands.Bottom;
    place.Left += bands.Left;
    place.Right += bands.Right;
    place.Width -= bands.Left + bands.Right;
    place.Height -= bands.Top + bands.Bottom;
  }
  return place;
}

// The picture's colour: what it states, else what its stream states, else
// what players take a picture of its coded size to be.
TColour PictureColour(const TOutputStreamState& ost, const TInputStreamState& ist, const AVFrame& picture) {
  const int codedHeight = ist.QuarterTurns % 2 ? picture.width : picture.height;
  return CompleteColour(OverColour(StatedColour(picture), ost.InputColour), picture.format, codedHeight);
}

// One of the stream's working pictures, of that format and size, made anew
// only when the size changes.
AVFrame* RgbPicture(TFramePtr& slot, AVPixelFormat format, int width, int height) {
  AVFrame* rgb = slot.get();
  if (rgb && rgb->width == width && rgb->height == height) return rgb;
  slot.reset(av::av_frame_alloc());
  rgb = slot.get();
  if (!rgb) throw FFMpegException("Cannot allocate temp picture, check pix fmt");
  rgb->format = format;
  rgb->width = width;
  rgb->height = height;
  if (av::av_frame_get_buffer(rgb, 0) < 0) {
    slot.reset();
    throw FFMpegException("Cannot allocate temp picture, check pix fmt");
  }
  return rgb;
}

// A picture whose matrix changes, or an HDR one made SDR: taken into 16-bit
// R'G'B' with its own matrix, tone-mapped there when asked, and converted
// to the encoder's format with the output's matrix and range. The R'G'B'
// picture has the smaller of the two sizes, so that the work per pixel is
// done on the fewest. (The scaler's own one-step change of matrix between
// YUV formats loses up to 3 steps of luma on the way: 180 became 177 from
// 1280x720 to 176x100.)
void ScaleThroughRgb(const TCustomFFmpeg& engine, TOutputStreamState& ost, const AVFrame& picture,
                     const TColour& colour, bool toneMap, const TPicture& formatted, int sourceWidth, int sourceHeight,
                     const TFramePlace& place, TPicture& target) {
  const bool shrinks = int64_t{place.Width} * place.Height <= int64_t{sourceWidth} * sourceHeight;
  const int rgbWidth = shrinks ? place.Width : sourceWidth, rgbHeight = shrinks ? place.Height : sourceHeight;
  AVFrame* rgb = RgbPicture(ost.RgbPicture, AV_PIX_FMT_GBRP16, rgbWidth, rgbHeight);
  const auto encoderFormat = static_cast<AVPixelFormat>(ost.Encoder->pix_fmt);
  const AVPixFmtDescriptor* encoderLayout = av::av_pix_fmt_desc_get(encoderFormat);
  const bool narrow = encoderLayout && encoderLayout->comp[0].depth <= 8;
  const AVPixelFormat fromRgb = narrow ? AV_PIX_FMT_YUV444P16 : encoderFormat;
  SwsContext* toRgb = CachedScaler(ost.Scaler, sourceWidth, sourceHeight, picture.format, rgbWidth, rgbHeight,
                                   AV_PIX_FMT_GBRP16, Opt(engine).FSwsFlags);
  SwsContext* outOfRgb = CachedScaler(ost.RgbScaler, rgbWidth, rgbHeight, AV_PIX_FMT_GBRP16, place.Width, place.Height,
                                      fromRgb, Opt(engine).FSwsFlags);
  if (!toRgb || !outOfRgb) throw FFMpegException("Cannot get resampling context");
  const TColour rgbColour = CompleteColour({}, AV_PIX_FMT_GBRP16, rgbHeight);
  SetScalerColours(toRgb, colour, picture.format, rgbColour, AV_PIX_FMT_GBRP16);
  SetScalerColours(outOfRgb, rgbColour, AV_PIX_FMT_GBRP16, ost.OutputColour, fromRgb);
  TPicture rgbPicture = PictureOf(*rgb);
  ost.ResampleHeight = sourceHeight;
  Scale(toRgb, formatted, sourceHeight, rgbPicture);
  if (toneMap && ost.ToneMapper.Prepare(colour.Transfer, colour.Primaries)) ost.ToneMapper.Apply(*rgb);
  if (!narrow) {
    Scale(outOfRgb, rgbPicture, rgbHeight, target);
    return;
  }
  AVFrame* wide = RgbPicture(ost.WideYuvPicture, AV_PIX_FMT_YUV444P16, place.Width, place.Height);
  AVFrame* yuv = RgbPicture(ost.NarrowYuvPicture, AV_PIX_FMT_YUV444P, place.Width, place.Height);
  TPicture widePicture = PictureOf(*wide);
  Scale(outOfRgb, rgbPicture, rgbHeight, widePicture);
  NarrowPlanes(*wide, *yuv);
  SwsContext* subsample = CachedScaler(ost.NarrowScaler, place.Width, place.Height, AV_PIX_FMT_YUV444P, place.Width,
                                       place.Height, encoderFormat, Opt(engine).FSwsFlags);
  if (!subsample) throw FFMpegException("Cannot get resampling context");
  SetScalerColours(subsample, ost.OutputColour, AV_PIX_FMT_YUV444P, ost.OutputColour, encoderFormat);
  Scale(subsample, PictureOf(*yuv), place.Height, target);
}

// Scales and pads the picture into one of the encoder's size; a picture that
// needs neither goes to the encoder as it is (a reference to the decoder's
// buffers, or a copy of a hook's temporary picture). nullptr when the
// picture could not be placed (logged).
AVFrame* FramePicture(TCustomFFmpeg& engine, TOutputStreamState& ost, const TInputStreamState& ist,
                      const AVFrame& picture, const TPicture& formatted, int sourceWidth, int sourceHeight,
                      const TFramePlace& place) {
  const AVCodecContext* encoder = ost.Encoder;
  const bool pad = place.Padded();
  const TColour colour = PictureColour(ost, ist, picture);
  const bool toneMap = !ost.KeepsHdr && IsHdrTransfer(colour.Transfer);
  const bool throughRgb = toneMap || ChangesMatrix(colour, ost.OutputColour);
  const bool scale = ost.VideoResample || sourceWidth != place.Width || sourceHeight != place.Height ||
                     picture.format != encoder->pix_fmt || throughRgb || ChangesNumbers(colour, ost.OutputColour);
  if (scale || pad) {
    AVFrame* frame = EncoderPictureOrFail(ost);
    TPicture framePicture = PictureOf(*frame);
    TPicture scaleTarget = framePicture;
    const TPicture* padSource = &formatted;
    if (pad && scale && !CropPicture(scaleTarget, framePicture, encoder->pix_fmt, place.Top, place.Left)) {
      engine.Log(0, "error padding picture");
      return nullptr;
    }
    if (throughRgb) {
      padSource = nullptr;
      ScaleThroughRgb(engine, ost, picture, colour, toneMap, formatted, sourceWidth, sourceHeight, place, scaleTarget);
    } else if (scale) {
      padSource = nullptr;
      SwsContext* scaler = CachedScaler(ost.Scaler, sourceWidth, sourceHeight, picture.format, place.Width,
                                        place.Height, encoder->pix_fmt, Opt(engine).FSwsFlags);
      if (!scaler) throw FFMpegException("Cannot get resampling context");
      SetScalerColours(scaler, colour, picture.format, ost.OutputColour, encoder->pix_fmt);
      ost.ResampleHeight = sourceHeight;
      Scale(scaler, formatted, ost.ResampleHeight, scaleTarget);
    }
    if (pad && !PadPicture(framePicture, padSource, encoder->height, encoder->width, encoder->pix_fmt, place.Top,
                           place.Bottom, place.Left, place.Right, Opt(engine).FPadColor)) {
      engine.Log(0, "error padding picture");
      return nullptr;
    }
    return frame;
  }
  if (BackedByOwnBuffers(picture)) {
    // The decoder's own buffers, or a window into them: the encoder takes a
    // reference, no copy is made.
    if (!ost.EncoderInput) ost.EncoderInput.reset(av::av_frame_alloc());
    AVFrame* frame = ost.EncoderInput.get();
    if (!frame || av::av_frame_ref(frame, &picture) < 0)
      throw FFMpegException("Cannot allocate temp picture, check pix fmt");
    SetFramePlanes(*frame, formatted);
    frame->width = encoder->width;
    frame->height = encoder->height;
    return frame;
  }
  // The hook's temporary picture is written again for the next picture, so
  // the encoder gets a copy it may keep.
  AVFrame* frame = EncoderPictureOrFail(ost);
  TPicture copy = PictureOf(*frame);
  CopyAnyPicture(copy, formatted, encoder->pix_fmt, encoder->width, encoder->height);
  return frame;
}

// Subtitles drawn into the picture area, after scaling. A picture that is
// still the decoder's is copied before anything is drawn on it.
void DrawSubtitles(TCustomFFmpeg& engine, TOutputStreamState& ost, const TInputStreamState& ist,
                   const TPicture& formatted, const TFramePlace& place, AVFrame*& frame) {
  if (!State(engine).FTables || !State(engine).FTables->Burner) return;
  const AVCodecContext* encoder = ost.Encoder;
  const auto writable = [&]() -> AVFrame& {
    TagFrame(*frame, ost.OutputColour);
    if (frame != ost.EncoderInput.get()) return *frame;
    AVFrame* copy = EncoderPictureOrFail(ost);
    TagFrame(*copy, ost.OutputColour);
    TPicture copied = PictureOf(*copy);
    CopyAnyPicture(copied, formatted, encoder->pix_fmt, encoder->width, encoder->height);
    av::av_frame_unref(ost.EncoderInput.get());
    frame = copy;
    return *frame;
  };
  State(engine).FTables->Burner->Draw(ist.Pts, *frame, place.Left, place.Top, place.Width, place.Height,
                                      encoder->sample_aspect_ratio, writable);
}

// The fields the encoder reads besides the pixels: fields order, quality,
// picture type and shape.
void SetEncoderPictureFields(const TCustomFFmpeg& engine, const TOutputStreamState& ost, const TInputStreamState& ist,
                             const AVFrame& picture, AVFrame& frame) {
  const AVCodecContext* encoder = ost.Encoder;
  frame.interlaced_frame = picture.interlaced_frame;
  frame.top_field_first = picture.top_field_first;
  const AVCodecContext* videoOptions = Opt(engine).FCodecOptions[AVMEDIA_TYPE_VIDEO].get();
  if (videoOptions && (videoOptions->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)) &&
      Opt(engine).FTopFieldFirst != -1)
    frame.top_field_first = Opt(engine).FTopFieldFirst;
  frame.quality = Opt(engine).FSameQuality ? static_cast<int>(std::lround(ist.Quality)) : encoder->global_quality;
  frame.pict_type = Opt(engine).FMeThreshold ? picture.pict_type : AV_PICTURE_TYPE_NONE;
  frame.sample_aspect_ratio = encoder->sample_aspect_ratio;
  TagFrame(frame, ost.OutputColour);
}

// Kept for the slots a later picture leaves empty before itself.
void KeepAsLastPicture(TOutputStreamState& ost, AVFrame* frame) {
  if (!ost.LastPicture) ost.LastPicture.reset(av::av_frame_alloc());
  if (ost.LastPicture) {
    av::av_frame_unref(ost.LastPicture.get());
    if (av::av_frame_ref(ost.LastPicture.get(), frame) < 0) av::av_frame_unref(ost.LastPicture.get());
  }
  if (frame == ost.EncoderInput.get()) av::av_frame_unref(frame);
}

}  // namespace

void PreprocessVideoFrame(TCustomFFmpeg& engine, TInputStreamState* ist, AVFrame* picture) {
  const int64_t pts = ist->Pts;
  int width = picture->width, height = picture->height;
  const int pixFmt = picture->format;
  const int turns = ist->QuarterTurns & 3;
  ++State(engine).FHookFrameNumber;

  if (!Opt(engine).FOnCustomHook && Opt(engine).FUsingVHook) SteerHookModules(engine, pts);
  const bool hooks = Opt(engine).FOnCustomHook || (Opt(engine).FUsingVHook && State(engine).FHookAction == haContinue);
  if (!Opt(engine).FDeinterlace && !hooks && !turns) return;

  // Fields are rows of the coded picture: deinterlacing comes before the turn.
  TPicture current = PictureOf(*picture);
  bool owned = false;  // current lies in one of the engine's own buffers
  if (Opt(engine).FDeinterlace || hooks) {
    if (!GrowBuffer(State(engine).FHookPictureBuffer, State(engine).FHookPictureBufferSize,
                    BufferSizeOf(pixFmt, width, height))) {
      engine.Log(0, "hook buf malloc error.");
      return;
    }
    TPicture working = PictureOver(State(engine).FHookPictureBuffer.get(), pixFmt, width, height);
    const bool deinterlaced = Opt(engine).FDeinterlace && DeinterlacePicture(working, current, pixFmt, width, height);
    if (Opt(engine).FDeinterlace && !deinterlaced) engine.Log(0, "deinterlace error.");
    // Without deinterlacing the hooks still work on a copy: the decoded
    // picture belongs to the decoder, which may predict later pictures from it.
    if (!deinterlaced) CopyAnyPicture(working, current, pixFmt, width, height);
    current = working;
    owned = true;
  }
  if (turns) {
    const int uprightWidth = turns % 2 ? height : width, uprightHeight = turns % 2 ? width : height;
    if (!GrowBuffer(State(engine).FRotatePictureBuffer, State(engine).FRotatePictureBufferSize,
                    BufferSizeOf(pixFmt, uprightWidth, uprightHeight))) {
      engine.Log(0, "rotation buf malloc error.");
      return;
    }
    TPicture upright = PictureOver(State(engine).FRotatePictureBuffer.get(), pixFmt, uprightWidth, uprightHeight);
    if (RotatePicture(upright, current, pixFmt, width, height, turns)) {
      current = upright;
      owned = true;
      width = uprightWidth;
      height = uprightHeight;
      // Pixels turned a quarter are as tall as they were wide.
      const AVRational sar = picture->sample_aspect_ratio;
      if (turns % 2 && sar.num > 0 && sar.den > 0) picture->sample_aspect_ratio = AVRational{sar.den, sar.num};
    } else {
      engine.Log(0, "rotation error.");
    }
  }
  if (!owned) return;

  if (Opt(engine).FOnCustomHook) RunCustomHook(engine, current, pixFmt, width, height, pts);
  if (!Opt(engine).FOnCustomHook && Opt(engine).FUsingVHook && State(engine).FHookAction == haContinue) {
    THookPicture modulePicture{};
    for (int i = 0; i < 4; ++i) {
      modulePicture.data[i] = current.Data[i];
      modulePicture.linesize[i] = current.LineSize[i];
    }
    ProcessFrameHooks(State(engine).FFrameHooks.Next, &modulePicture, pixFmt, pts, height, width);
  }
  SetFramePlanes(*picture, current);
  picture->width = width;
  picture->height = height;
}

void OutputVideo(TCustomFFmpeg& engine, AVFormatContext* output, TOutputStreamState* ost, TInputStreamState* ist,
                 AVFrame* picture, int& frameSize) {
  frameSize = 0;
  const TVideoSlots slots = PlaceInSlots(engine, *ost, *ist);
  EncodeInSlots(engine, output, *ost, ost->LastPicture.get(), slots.Previous, frameSize);
  if (slots.Copies <= 0) return;

  // Crop: a window into the input picture.
  const int sourceWidth = picture->width - (ost->VideoCrop ? Opt(engine).FCropLeft + Opt(engine).FCropRight : 0);
  const int sourceHeight = picture->height - (ost->VideoCrop ? Opt(engine).FCropTop + Opt(engine).FCropBottom : 0);
  TPicture formatted = PictureOf(*picture);
  if (sourceWidth <= 0 || sourceHeight <= 0 ||
      (ost->VideoCrop && !CropPicture(formatted, formatted, picture->format, ost->CropTop, ost->CropLeft))) {
    engine.Log(0, "error cropping picture");
    return;
  }

  // A decoder may change the picture size within a stream; the scaler then
  // follows it instead of reading past the smaller picture.
  const TFramePlace place = PlaceInFrame(*ost, *picture, sourceWidth, sourceHeight);
  AVFrame* frame = FramePicture(engine, *ost, *ist, *picture, formatted, sourceWidth, sourceHeight, place);
  if (!frame) return;
  DrawSubtitles(engine, *ost, *ist, formatted, place, frame);
  // Output formats that took raw pictures instead of encoded data no longer
  // exist in this library generation: every picture is encoded.
  SetEncoderPictureFields(engine, *ost, *ist, *picture, *frame);
  EncodeInSlots(engine, output, *ost, frame, slots.Copies, frameSize);
  KeepAsLastPicture(*ost, frame);
}

void WriteVideoStats(TCustomFFmpeg& engine, TOutputStreamState* ost, int frameSize) {
  if (!Opt(engine).FVStatsFile) {
    const std::string name = Opt(engine).FVStatsFileName ? Opt(engine).FVStatsFileName.get() : "";
    Opt(engine).FVStatsFile.reset(std::fopen(name.c_str(), "w"));
    if (!Opt(engine).FVStatsFile) throw FFMpegException("fopen fail: " + name);
  }
  const AVCodecContext* encoder = ost->Encoder;
  if (encoder->codec_type != AVMEDIA_TYPE_VIDEO) return;
  std::FILE* file = Opt(engine).FVStatsFile.get();
  std::fprintf(file, "frame= %5d q= %2.1f ", ost->FrameNumber, static_cast<double>(ost->Coded.Quality) / FF_QP2LAMBDA);
  if (encoder->flags & AV_CODEC_FLAG_PSNR) {
    const double error = static_cast<double>(ost->Coded.Error[0]) /
                         (static_cast<double>(encoder->width) * encoder->height * 255.0 * 255.0);
    std::fprintf(file, "PSNR= %6.2f ", -10.0 * std::log(error) / std::log(10.0));
  }
  std::fprintf(file, "f_size= %6d ", frameSize);
  const double timeBase = av_q2d(encoder->time_base);
  const double time = std::max(static_cast<double>(ost->SyncOpts) * timeBase, 0.01);
  const double bitRate = frameSize * 8.0 / timeBase / 1000.0;
  const double averageBitRate = static_cast<double>(State(engine).FVideoSize) * 8.0 / time / 1000.0;
  std::fprintf(file, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
               static_cast<double>(State(engine).FVideoSize) / 1024.0, time, bitRate, averageBitRate);
  std::fprintf(file, "type= %c\n", av::av_get_picture_type_char(static_cast<AVPictureType>(ost->Coded.PictType)));
}
