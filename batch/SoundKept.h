// A film's sound kept as it is: which codecs a container takes unchanged,
// and what a file gets when one of its tracks cannot be passed through.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "AVProbe.h"
#include "TaskOptions.h"

// Whether an output of that extension (".mkv", ".mp4", ".webm") carries a
// track of the codec (as the libraries name it: "ac3", "dts") unchanged.
bool ContainerKeepsAudio(std::string_view extension, std::string_view codec);

// For a record that asks to pass the sound through ("copy"): the tracks
// kept are passed through when the container takes every one of them;
// otherwise they are all encoded (one codec for every track) with the
// container's usual encoder, and the warning says why. Empty when nothing
// changed.
std::string DecideSoundCopy(const std::vector<TTrackInfo>& kept, std::string_view extension,
                            TOutputOptions& options);
