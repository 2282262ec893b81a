// How a file's conversion ended, in the words both front ends use.
#include "FileOutcome.h"

#include <regex>

#include "OutputFiles.h"

// Below 0 means nothing was written; the expected length is added only when it is above 0.
std::string StoppedText(double writtenSeconds, double expectedSeconds) {
  if (writtenSeconds < 0) return "Stopped before anything was written";
  std::string text = "Stopped at " + ShortClockText(writtenSeconds);
  if (expectedSeconds > 0) text += " of " + ShortClockText(expectedSeconds);
  return text;
}

std::string EnvironmentStopText(const std::string& reason) {
  return "The batch stopped: the files not begun would fail the same way.\n" + reason;
}

std::string DamageSummary(const std::string& line) {
  // A quick search skips most lines. The regex must match the whole line: a quoted name, then "N
  // damaged …" parts joined by ", ". Group 1 keeps those parts without trailing blanks.
  if (line.find(" damaged ") == std::string::npos) return {};
  static const std::regex pattern(R"(^'.*': (\d+ damaged [a-z ]+(, \d+ damaged [a-z ]+)*)\s*$)");
  std::smatch match;
  return std::regex_match(line, match, pattern) ? match[1].str() : std::string();
}

std::string DamageNote(const std::string& summary) { return "Damaged input: " + summary; }
