// Free helpers the engine's own units share: error texts, file checks and
// the frame rate an encoder takes. Consumers do not need them.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "FFmpeg.h"

// The system's own text for a library error code ("No space left on
// device", "Permission denied").
std::string SystemErrorText(int code);
// -1 when the file does not exist, else its size in bytes.
int64_t FileSizeOf(const std::string& fileName);
bool IsRegularFile(const std::string& fileName);

// Of an encoder's supported frame rates (ended by a rate with denominator
// 0), the first one nearest to wanted; wanted itself without a list.
AVRational NearestFrameRate(AVRational wanted, const AVRational* supported);

// Whether Option (of Object, or of a class with AV_OPT_SEARCH_FAKE_OBJ in
// searchFlags) can take the text Value: a number or expression for the
// numeric types, else named values of its own. Asked before setting, so
// that a value meant for another encoder's option of the same name is not
// tried (the library logs every refusal).
bool OptionTakes(void* object, const AVOption* option, const std::string& value, int searchFlags);

// The kinds of encoder (option flags) whose own options name Value in Unit
// ("aac_he" in "avctx.profile": AAC, an audio encoder); 0 for none.
int EncoderKindsNaming(const std::string& value, const char* unit);

// A stream's language code as the muxer keeps it (QuickTime knows only
// one spelling of some codes).
std::string MuxerLanguage(const char* muxer, const std::string& code);

// Whether Name is one of Names (a muxer's or codec's short name).
inline bool IsOneOf(const char* name, std::initializer_list<const char*> names) {
  for (const char* one : names)
    if (name && std::strcmp(name, one) == 0) return true;
  return false;
}

// Whether a muxer writes an MPEG program stream.
inline bool IsProgramStreamMuxer(const char* name) { return IsOneOf(name, {"mpeg", "vcd", "svcd", "vob", "dvd"}); }
