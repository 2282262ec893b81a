// libFuzzer target: the media probe on a file of arbitrary bytes.

#include <cstdio>
#include <cstdlib>

#include "ConversionCase.h"
#include "FuzzSupport.h"

// Loads the libraries before the first input arrives.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::FuzzComponent();
  return 0;
}

// Only in strict mode does a broken promise abort, so that libFuzzer records it as a crash along
// with its input; otherwise every run passes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzzing::WriteFuzzInput(data, size, "input");
  const fuzzing::TCaseOutcome outcome = fuzzing::ProbeOnly(fuzzing::FuzzComponent(), input);
  if (fuzzing::StrictFuzzing() && !outcome.Faults.empty()) {
    std::fprintf(stderr, "Broken promise: %s\n", outcome.Faults.front().c_str());
    std::abort();
  }
  return 0;
}
