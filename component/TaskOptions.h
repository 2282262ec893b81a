// The two option records that describe one conversion task: the input side
// and the output side. A caller resets a record, sets the fields it cares
// about and hands it to the conversion component, which takes its own copy.
//
// Every field has the value its reset procedure gives it as a default member
// initialiser, so a freshly constructed record is already reset.
#pragma once

#include <cstdint>
#include <string>

struct TInputOptions {
  std::string FileName;
  std::string FormatName;      // forced input container; empty: probed
  int32_t StartPosition = -1;  // milliseconds; 0 or less: from the start
  int32_t ProgramId = -1;      // negative: not applied
  std::string ExtraOptions;    // one name=value pair per line

  friend bool operator==(const TInputOptions&, const TInputOptions&) = default;
};

struct TOutputOptions {
  std::string FileName;
  std::string FormatName;  // forced output container; empty: guessed from the name
  int32_t PacketSize = -1;
  int32_t MuxRate = -1;
  float MuxDelay = -1.0f;    // seconds
  float MuxPreload = -1.0f;  // seconds
  std::string AudioCodec;
  bool NoAudio = false;
  int32_t Volume = -1;  // 256 leaves the level unchanged; 0 is silence
  int32_t AudioChannels = -1;
  int32_t SampleRate = -1;    // Hz
  int32_t AudioBitrate = -1;  // bits per second
  int32_t AudioBitrateTolerance = -1;
  std::string AudioLanguage;
  int32_t AudioSync = 0;
  std::string AudioTag;  // exactly 4 characters when set
  std::string VideoCodec;
  bool NoVideo = false;
  std::string FrameRate;    // e.g. "25" or "30000/1001"
  std::string FrameSize;    // widthxheight, e.g. "640x480"
  std::string AspectRatio;  // w:h or a decimal number
  int32_t CropTop = -1;
  int32_t CropBottom = -1;
  int32_t CropLeft = -1;
  int32_t CropRight = -1;
  int32_t PadTop = -1;
  int32_t PadBottom = -1;
  int32_t PadLeft = -1;
  int32_t PadRight = -1;
  int32_t PadColor = 0;  // 0x00BBGGRR, red in the lowest byte
  int32_t GopSize = -1;
  int32_t VideoBitrate = -1;  // bits per second
  int32_t MaxRate = -1;
  int32_t MinRate = -1;
  int32_t VideoBitrateTolerance = -1;
  int32_t BufferSize = -1;
  int32_t VideoSync = -1;  // -1: the engine chooses
  std::string VideoTag;    // exactly 4 characters when set
  bool NoSubtitle = false;
  std::string SubtitleLanguage;
  bool CopyTimestamps = false;
  int32_t Duration = -1;     // milliseconds
  double Timestamp = -1.0;   // days since 1899-12-30, local time; 0: now
  int32_t Year = -1;
  int32_t Track = -1;
  char Title[512] = {};      // text ends at the first NUL or after 512 characters
  char Author[512] = {};
  char Copyright[512] = {};
  char Comment[512] = {};
  char Album[512] = {};
  char Genre[32] = {};
  int32_t Target = 0;              // 1 "vcd", 2 "svcd", 3 "dvd", other: none
  int32_t TargetNorm = 0;          // 1 "pal", 2 "ntsc", other: "auto"
  int32_t TargetFallbackNorm = 1;  // 1 "pal", other: "ntsc"
  bool UseCustomHook = false;
  bool UseBeforeHook = false;
  std::string HookRanges;  // "start-end, ..." in milliseconds
  std::string ExtraOptions;
  // 1: the pictures are deinterlaced; 0: they are left as they are; -1: not
  // decided (the engine's own default, or a "deinterlace" line, holds).
  int32_t Deinterlace = -1;

  friend bool operator==(const TOutputOptions&, const TOutputOptions&) = default;
};

// Reset a record to its defaults in place.
void InitInputOptions(TInputOptions& options);
void InitOutputOptions(TOutputOptions& options);
