// Shared by the libFuzzer targets: the loaded libraries and the files of
// one execution.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ConverterComponent.h"

namespace fuzzing {

// One component for the whole fuzzing process: libraries loaded, library
// lines off, one codec thread so that an input runs the same way each time.
TConverterComponent& FuzzComponent();

// Writes Data into the process's own temporary folder as Name; its path.
std::string WriteFuzzInput(const uint8_t* data, size_t size, const std::string& name);
// A path in that folder.
std::string FuzzFile(const std::string& name);

// KESTROVA_FUZZ_STRICT=1: a broken promise of a run (no message, an output
// left after a failure, an empty output called done) counts as a crash too.
bool StrictFuzzing();

}  // namespace fuzzing
