#include "FileOutcome.h"

#include "OutputFiles.h"

std::string StoppedText(double writtenSeconds, double expectedSeconds) {
  if (writtenSeconds < 0) return "Stopped before anything was written";
  std::string text = "Stopped at " + ShortClockText(writtenSeconds);
  if (expectedSeconds > 0) text += " of " + ShortClockText(expectedSeconds);
  return text;
}

std::string EnvironmentStopText(const std::string& reason) {
  return "The batch stopped: the files not begun would fail the same way.\n" + reason;
}
