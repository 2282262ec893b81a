// One damaged input through the media probe and a whole conversion, with the
// promises every run must keep: each step ends with a definite result, a
// failure says what failed, a failed conversion leaves no output behind and
// a finished one leaves an output that holds something.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "ConverterComponent.h"

namespace fuzzing {

struct TCaseOutcome {
  bool ProbeOpened = false;
  std::string ProbeError;
  // The probe found a film's pictures (cover art is none): a "Done" output
  // must have them too.
  bool ProbedPictures = false;
  // The conversion: set up (input opened and output prepared), then run.
  bool SetUp = false;
  std::string SetUpError;
  bool Done = false;
  std::string FailureMessage;
  // Promises the run broke, in the order they were found.
  std::vector<std::string> Faults;

  // "probe ok, done" / "probe: <error>; set-up: <error>" ...
  std::string Summary() const;
};

// Probes Input with the component's probe and reads all it can tell of it.
TCaseOutcome ProbeOnly(TConverterComponent& component, const std::string& input);

// Probes Input with the component's probe, then converts it into Output (a
// small MP4, MPEG-4 video and AAC audio, at most a second) and waits at most
// Wait for the end. CheckOutput opens a finished output again to see that
// something is in it. The component's libraries must be loaded.
TCaseOutcome ProbeAndConvert(TConverterComponent& component, const std::string& input, const std::string& output,
                             bool checkOutput, std::chrono::milliseconds wait = std::chrono::seconds(30));

}  // namespace fuzzing
