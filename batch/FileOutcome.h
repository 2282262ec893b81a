// How a file's conversion ended, in the words both front ends use for it:
// a stopped output, a batch that a fault of the machine stopped.
#pragma once

#include <string>

// "Stopped at 0:47 of 1:00" (the length the input declares, when known;
// seconds below 0 are unknown), or "Stopped before anything was written".
std::string StoppedText(double writtenSeconds, double expectedSeconds);

// The one message of a batch that a fault of the machine (no space, the
// output folder gone or not writable, the library set broken) stopped, with
// the failure that showed it.
std::string EnvironmentStopText(const std::string& reason);

// What a file gets that such a stop left alone.
inline constexpr const char* kNotBegunReason = "Not begun: the batch stopped";

// The damage an input's conversion met, from the line the engine logs once
// at a file's end ("'in.mp4': 3 damaged pictures concealed"): "3 damaged
// pictures concealed", or empty when Line is no such line.
std::string DamageSummary(const std::string& line);
// What a done file shows of it: "Damaged input: 3 damaged pictures concealed".
std::string DamageNote(const std::string& summary);
