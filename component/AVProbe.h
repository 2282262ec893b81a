// Media probe: opens one file at a time and describes its container and its
// video streams without decoding anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "AvPtr.h"
#include "MetadataTags.h"
#include "ReadGuard.h"

// Container information; every field holds its "absent" value when no file
// is open.
struct TFileInfo {
  int64_t StartTime = -1;  // microseconds
  int64_t Duration = -1;   // microseconds; AV_NOPTS_VALUE when the container does not know
  int32_t BitRate = -1;    // bits per second
  int64_t Timestamp = -1;  // recording date, seconds since 1970 (0: none)
  // The tags of MetadataTags.h.
  char Title[MetadataTextSize] = {};
  char Author[MetadataTextSize] = {};
  char Copyright[MetadataTextSize] = {};
  char Comment[MetadataTextSize] = {};
  char Album[MetadataTextSize] = {};
  int32_t Year = -1;
  int32_t Track = -1;
  char Genre[GenreTextSize] = {};
};

struct TVideoStreamInfo {
  char Language[LanguageTextSize] = {};
  char CodecName[32] = {};
  int32_t BitRate = -1;
  int32_t Height = -1;
  int32_t Width = -1;
  float DisplayAspect = -1.0f;  // 0 when the stream has no sample aspect
  int32_t PixelFormat = -1;
  int32_t FrameRateNum = -1;
  int32_t FrameRateDen = -1;
};

// One track of a file as the track choice and the listings see it.
struct TTrackInfo {
  enum TKind { tkVideo, tkAudio, tkSubtitle, tkAttachment, tkData };
  int File = 0;    // 0: the input; N: the Nth subtitle file beside it
  int Stream = 0;  // the stream's index in its file
  TKind Kind = tkData;
  std::string Codec;     // as the libraries name it ("h264", "subrip")
  std::string Language;  // as tagged ("eng", "ger"); empty: none
  std::string Title;
  int Channels = 0;  // audio
  bool Default = false, Forced = false;
  bool Picture = false;   // subtitles drawn as pictures (DVD, DVB, Blu-ray)
  bool CoverArt = false;  // a picture attached to the file, no film
  std::string FileName;   // attachments: the file's name
  std::string Path;       // a subtitle file beside the input: its path
};

// The tracks of an opened file, in stream order, each with File as given.
std::vector<TTrackInfo> DescribeTracks(const AVFormatContext* file, int fileNumber = 0);
// "audio", "subtitle", ... as the listings name a kind.
const char* TrackKindName(TTrackInfo::TKind kind);

// The message for the first library of the set that is not loaded, in the
// order codec, format, util, scale; empty when all are.
std::string MissingLibraryMessage();

class TAVProbe {
 public:
  TAVProbe() = default;
  ~TAVProbe() { Close(); }
  TAVProbe(const TAVProbe&) = delete;
  TAVProbe& operator=(const TAVProbe&) = delete;

  // Closes any open file, then opens FileName (with FormatName forced when
  // not empty) and counts its streams. False with LastError on failure, and
  // then no file is open. Throws FFMpegException when a library is missing.
  bool LoadFile(const std::string& fileName, const std::string& formatName = std::string());
  // Ends a LoadFile in progress on another thread soon (it then fails with
  // "Stopped while opening"). LoadFile forgets a Stop made before it began.
  void Stop() { FStopRequested = true; }
  void Close();

  void GetFileInfo(TFileInfo& info) const;
  // Video stream Index, or the first video stream when Index is negative.
  void GetVideoStreamInfo(int index, TVideoStreamInfo& info) const;
  void GetFirstVideoStreamInfo(TVideoStreamInfo& info) const { GetVideoStreamInfo(-1, info); }

  const AVFormatContext* FormatContext() const { return FFormatContext.get(); }
  const std::string& LastError() const { return FLastError; }
  const std::string& FormatName() const { return FFormatName; }
  int StreamCount() const { return FStreamCount; }
  int ProgramCount() const { return FProgramCount; }
  int AudioStreamCount() const { return FAudioStreamCount; }
  int VideoStreamCount() const { return FVideoStreamCount; }
  int SubtitleStreamCount() const { return FSubtitleStreamCount; }
  int FirstAudioStream() const { return FFirstAudioStream; }
  int FirstVideoStream() const { return FFirstVideoStream; }
  int FirstSubtitleStream() const { return FFirstSubtitleStream; }
  // Every track of the open file (none without one) and its chapters.
  std::vector<TTrackInfo> Tracks() const;
  int ChapterCount() const;

 private:
  void CountStreams();

  // Declared before the context it guards, so it outlives it.
  TReadGuard FGuard;
  std::atomic<bool> FStopRequested{false};
  TInputContextPtr FFormatContext;
  std::string FLastError;
  std::string FFormatName;
  int FStreamCount = -1;
  int FProgramCount = -1;
  int FAudioStreamCount = -1;
  int FVideoStreamCount = -1;
  int FSubtitleStreamCount = -1;
  int FFirstAudioStream = -1;
  int FFirstVideoStream = -1;
  int FFirstSubtitleStream = -1;
};
