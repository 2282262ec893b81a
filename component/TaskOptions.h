// The two option records that describe one conversion task: the input side
// and the output side. A caller resets a record, sets the fields it cares
// about and hands it to the conversion component, which takes its own copy.
//
// Every field has the value its reset procedure gives it as a default member
// initialiser, so a freshly constructed record is already reset.
#pragma once

#include <cstdint>
#include <string>

#include "MetadataTags.h"

struct TInputOptions {
  std::string FileName;
  std::string FormatName;      // forced input container; empty: probed
  int32_t StartPosition = -1;  // milliseconds; 0 or less: from the start
  int32_t ProgramId = -1;      // negative: not applied
  std::string ExtraOptions;    // one name=value pair per line

  friend bool operator==(const TInputOptions&, const TInputOptions&) = default;
};

// A tag's text (MetadataTags.h): ends at the first NUL or after the last character.
using TTagText = char[MetadataTextSize];
using TGenreText = char[GenreTextSize];

// Every field of the output record, written once: X(Type, Name, Default).
// The record and whatever walks its fields (its application to the engine,
// the report of a planned conversion) are made from this list.
#define KESTROVA_OUTPUT_OPTIONS(X)                                                              \
  X(std::string, FileName, {})                                                                  \
  X(std::string, FormatName, {}) /* forced output container; empty: guessed from the name */    \
  X(int32_t, PacketSize, -1)                                                                    \
  X(int32_t, MuxRate, -1)                                                                       \
  X(float, MuxDelay, -1.0f)   /* seconds */                                                     \
  X(float, MuxPreload, -1.0f) /* seconds */                                                     \
  X(std::string, AudioCodec, {})                                                                \
  X(bool, NoAudio, false)                                                                       \
  X(int32_t, Volume, -1) /* the engine volume: UnchangedVolume keeps the level; 0 is silence */ \
  X(int32_t, AudioChannels, -1)                                                                 \
  X(int32_t, SampleRate, -1)   /* Hz */                                                         \
  X(int32_t, AudioBitrate, -1) /* bits per second */                                            \
  X(int32_t, AudioBitrateTolerance, -1)                                                         \
  X(std::string, AudioLanguage, {})                                                             \
  X(int32_t, AudioSync, 0)                                                                      \
  X(std::string, AudioTag, {}) /* exactly 4 characters when set */                              \
  X(std::string, VideoCodec, {})                                                                \
  X(bool, NoVideo, false)                                                                       \
  X(std::string, FrameRate, {})   /* e.g. "25" or "30000/1001" */                               \
  X(std::string, FrameSize, {})   /* widthxheight, e.g. "640x480" */                            \
  X(std::string, AspectRatio, {}) /* w:h or a decimal number */                                 \
  X(int32_t, CropTop, -1)                                                                       \
  X(int32_t, CropBottom, -1)                                                                    \
  X(int32_t, CropLeft, -1)                                                                      \
  X(int32_t, CropRight, -1)                                                                     \
  X(int32_t, PadTop, -1)                                                                        \
  X(int32_t, PadBottom, -1)                                                                     \
  X(int32_t, PadLeft, -1)                                                                       \
  X(int32_t, PadRight, -1)                                                                      \
  X(int32_t, PadColor, 0) /* 0x00BBGGRR, red in the lowest byte */                              \
  X(int32_t, GopSize, -1)                                                                       \
  X(int32_t, VideoBitrate, -1) /* bits per second */                                            \
  X(int32_t, MaxRate, -1)                                                                       \
  X(int32_t, MinRate, -1)                                                                       \
  X(int32_t, VideoBitrateTolerance, -1)                                                         \
  X(int32_t, BufferSize, -1)                                                                    \
  X(int32_t, VideoSync, -1)    /* -1: the engine chooses */                                     \
  X(std::string, VideoTag, {}) /* exactly 4 characters when set */                              \
  X(bool, NoSubtitle, false)                                                                    \
  X(std::string, SubtitleLanguage, {})                                                          \
  X(bool, CopyTimestamps, false)                                                                \
  X(int32_t, Duration, -1)   /* milliseconds */                                                 \
  X(double, Timestamp, -1.0) /* days since 1899-12-30, local time; 0: now */                    \
  X(int32_t, Year, -1)                                                                          \
  X(int32_t, Track, -1)                                                                         \
  X(TTagText, Title, {})                                                                        \
  X(TTagText, Author, {})                                                                       \
  X(TTagText, Copyright, {})                                                                    \
  X(TTagText, Comment, {})                                                                      \
  X(TTagText, Album, {})                                                                        \
  X(TGenreText, Genre, {})                                                                      \
  X(int32_t, Target, 0)             /* 1 "vcd", 2 "svcd", 3 "dvd", other: none */               \
  X(int32_t, TargetNorm, 0)         /* 1 "pal", 2 "ntsc", other: "auto" */                      \
  X(int32_t, TargetFallbackNorm, 1) /* 1 "pal", other: "ntsc" */                                \
  X(bool, UseCustomHook, false)                                                                 \
  X(bool, UseBeforeHook, false)                                                                 \
  X(std::string, HookRanges, {}) /* "start-end, ..." in milliseconds */                         \
  X(std::string, ExtraOptions, {})                                                              \
  /* 1: the pictures are deinterlaced; 0: they are left as they are; -1: not */                 \
  /* decided (the engine's own default, or a "deinterlace" line, holds). */                     \
  X(int32_t, Deinterlace, -1)                                                                   \
  /* The tracks taken, as "file:stream" lists: file 0 is the input, file N */                   \
  /* the Nth of SubtitleFiles. Empty: the engine's own choice (or none). */                     \
  /* Subtitle files beside the input, one a line: the path, then optionally */                  \
  /* a tab and their language, then a tab and "forced". */                                      \
  X(std::string, SubtitleFiles, {})                                                             \
  X(std::string, AudioStreams, {})                                                              \
  X(std::string, SubtitleStreams, {}) /* kept as tracks */                                      \
  X(std::string, BurnSubtitles, {})   /* drawn into the pictures */

struct TOutputOptions {
#define KESTROVA_OUTPUT_FIELD(Type, Name, Default) Type Name = Default;
  KESTROVA_OUTPUT_OPTIONS(KESTROVA_OUTPUT_FIELD)
#undef KESTROVA_OUTPUT_FIELD

  friend bool operator==(const TOutputOptions&, const TOutputOptions&) = default;
};

// Reset a record to its defaults in place.
void InitInputOptions(TInputOptions& options);
void InitOutputOptions(TOutputOptions& options);
