// Tiny clean clips in the containers and codecs people feed the converter:
// the starting points of the fuzzers' corpus and of the mutation test.
#pragma once

#include <string>
#include <vector>

#include "FilmClip.h"
#include "Fixtures.h"

namespace fuzzing {

// The specs of the seed clips: a fraction of a second, small pictures, so
// that one conversion of a damaged copy takes milliseconds.
std::vector<fixtures::TClipSpec> SeedClipSpecs();

// The seed films: several sound tracks and subtitles.
std::vector<fixtures::TFilmSpec> SeedFilmSpecs();

// Writes every seed clip, then every seed film, into Folder; their paths,
// in the order of the specs.
// Throws std::runtime_error when the libraries cannot make one.
std::vector<std::string> MakeSeedClips(const std::string& folder);

}  // namespace fuzzing
