// libFuzzer target: a whole conversion of a file of arbitrary bytes into a
// small MP4 of at most a second.

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ConversionCase.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::FuzzComponent();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzzing::WriteFuzzInput(data, size, "input");
  const std::string output = fuzzing::FuzzFile("output.mp4");
  const bool strict = fuzzing::StrictFuzzing();
  // libFuzzer's own -timeout catches a run that does not end.
  const fuzzing::TCaseOutcome outcome =
      fuzzing::ProbeAndConvert(fuzzing::FuzzComponent(), input, output, strict, std::chrono::hours(1));
  if (strict && !outcome.Faults.empty()) {
    std::fprintf(stderr, "Broken promise: %s\n", outcome.Faults.front().c_str());
    std::abort();
  }
  std::error_code ignored;
  std::filesystem::remove(output, ignored);
  return 0;
}
