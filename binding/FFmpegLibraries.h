// The bindings of the five FFmpeg libraries (and the trivial helper one).
#pragma once

#include <string>

#include "LibraryBinding.h"

// FFmpeg of this generation registers its codecs and formats by itself, so
// Register asks for nothing more than loading and resolving.
bool LoadAVCodec(std::string& errorText, bool versioned, bool reg);
bool LoadAVFormat(std::string& errorText, bool versioned, bool reg);
bool LoadAVUtil(std::string& errorText, bool versioned);
bool LoadSwScale(std::string& errorText, bool versioned);
bool LoadSwResample(std::string& errorText, bool versioned);
// The program shares the C library with the FFmpeg libraries, whose own
// routines stand in for the helper library: nothing to load.
bool LoadMyUtil(std::string& errorText);

void UnloadAVCodec();
void UnloadAVFormat();
void UnloadAVUtil();
void UnloadSwScale();
void UnloadSwResample();
void UnloadMyUtil();

bool AVCodecLoaded();
bool AVFormatLoaded();
bool AVUtilLoaded();
bool SwScaleLoaded();
bool SwResampleLoaded();

// The binding records themselves, for reporting names and versions.
TLibraryBinding& AVCodecBinding();
TLibraryBinding& AVFormatBinding();
TLibraryBinding& AVUtilBinding();
TLibraryBinding& SwScaleBinding();
TLibraryBinding& SwResampleBinding();
