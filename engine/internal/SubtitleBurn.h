// Subtitles drawn into the pictures ("burn_subtitles"): the chosen track is
// read whole when the transcode starts (from a reading of its file of its
// own, so every cue is known before its picture comes); text cues are
// rendered by libass with the fonts attached to the film, picture cues
// (DVD, DVB, Blu-ray) are laid over as they are. Both are fitted into the
// picture area of the output after scaling, so they stay inside the frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FFmpeg.h"

struct ass_library;
struct ass_renderer;
struct ass_track;

class TSubtitleBurner {
 public:
  ~TSubtitleBurner();
  TSubtitleBurner(const TSubtitleBurner&) = delete;
  TSubtitleBurner& operator=(const TSubtitleBurner&) = delete;

  // Reads stream Source (engine input and stream) of the engine's inputs;
  // the film's size (before scaling) places the cues. Throws FFMpegException
  // when the track cannot be read or decoded; returns nullptr after a stop.
  static std::unique_ptr<TSubtitleBurner> Open(TCustomFFmpeg& engine, TStreamRef source, int filmWidth, int filmHeight);

  // Draws the cues shown at Time (microseconds on the film's time line)
  // into the area (x, y, width, height) of Picture; Writable makes the
  // picture the caller's own first (it is called only when a cue shows).
  // Area: the picture inside the frame's bands.
  void Draw(int64_t time, AVFrame& picture, int x, int y, int width, int height, AVRational pixelAspect,
            const std::function<AVFrame&()>& writable);

 private:
  explicit TSubtitleBurner(TCustomFFmpeg& engine) : FEngine(engine) {}
  void ReadPackets(const std::string& fileName, int stream, int64_t offset);
  void StartText(const AVFormatContext* film);
  void DecodeUpTo(int64_t time);
  void DrawText(int64_t time, AVFrame& picture, int x, int y, int width, int height, AVRational pixelAspect,
                const std::function<AVFrame&()>& writable);
  void DrawPicture(int64_t time, AVFrame& picture, int x, int y, int width, int height,
                   const std::function<AVFrame&()>& writable);
  bool CanDrawOn(const AVFrame& picture);

  TCustomFFmpeg& FEngine;
  TCodecContextPtr FDecoder;
  bool FText = false;
  int FCanvasWidth = 0, FCanvasHeight = 0;  // what picture cues are placed on
  // The track's packets and their times (microseconds on the film's line).
  struct TPacket {
    int64_t Time = 0;
    int64_t Duration = 0;
    TPacketPtr Packet;
  };
  std::vector<TPacket> FPackets;
  size_t FNext = 0;
  // Picture cues: the one shown, from Start until End.
  struct TShown {
    AVSubtitle Subtitle{};
    int64_t Start = 0, End = INT64_MAX;
    bool Valid = false;
  };
  TShown FShown;
  // Text cues: libass's library, renderer and track.
  ass_library* FLibrary = nullptr;
  ass_renderer* FRenderer = nullptr;
  ass_track* FTrack = nullptr;
  int FFrameWidth = 0, FFrameHeight = 0;
  // One cue as RGBA (straight alpha) at the area's scale, grown only.
  std::vector<uint32_t> FRgba;
  int FRefusedFormat = -1;  // a picture format said once to take no subtitles
};
