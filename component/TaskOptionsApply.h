// Translation of a task's option records into engine options.
//
// Each field reaches the engine through the setter of its option, in record
// order, only when it differs from its "not set" value; a few fields are
// always assigned, so that they override whatever the free option text said.
// The rule of each field is in TaskOptionsApply.cpp, named after the field.
// The first setter that raises stops the translation (FFMpegException),
// unless the caller collects the option lines the engine refuses.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "FFmpeg.h"
#include "TaskOptions.h"

// The free option text as (name, value) pairs: trimmed, line breaks
// normalised, one pair per line, split at the first "=".
std::vector<std::pair<std::string, std::string>> ParseExtraOptions(const std::string& text);
// An option line ParseOption refused with an error ("Incorrect frame size").
struct TRefusedOptionLine {
  std::string Name, Value, Error;
  bool operator==(const TRefusedOptionLine&) const = default;
};
// Each pair given to ParseOption, in line order. With Refused, a line whose
// option raises is left out and kept there, and the lines after it are
// still applied; without, the error ends the translation.
void ApplyExtraOptions(TCustomFFmpeg& engine, const std::string& text,
                       std::vector<TRefusedOptionLine>* refused = nullptr);
// Whether a refused line's error says the engine never takes that option
// (whatever its value), rather than that its value is unreadable.
bool IsUnsupportedOptionError(const TRefusedOptionLine& line);

// "start-end, ..." in milliseconds to the kept ranges in microseconds, in
// their order of appearance. A part that is no integer reads as -1 ms; a
// range is kept when end >= start and end >= 0.
std::vector<TTimeRange> ParseHookRanges(const std::string& text);

// Minutes to add to local standard time to get UTC (daylight saving time
// is not counted).
int StandardTimeZoneBias();
// The current local date-time as days since 1899-12-30.
double LocalNowAsDateTime();
// A local date-time (days since 1899-12-30) as seconds since 1970 UTC,
// rounded to the nearest second, halves to even.
int64_t DateTimeToUnixSeconds(double dateTime, int biasMinutes);

// The translation of TInputOptions (before the input is opened).
void ApplyInputOptions(TCustomFFmpeg& engine, const TInputOptions& options);

// Where the two hook fields connect a task's frames.
struct THookReceivers {
  TBeforeHookEvent BeforeHook;
  TCustomHookEvent CustomHook;
};
// The translation of TOutputOptions (before the output is added): the free
// text (its refused lines collected in Refused when given), the fields, the
// target preset, then the hook routing.
void ApplyOutputOptions(TCustomFFmpeg& engine, const TOutputOptions& options, const THookReceivers& hooks,
                        std::vector<TRefusedOptionLine>* refused = nullptr);
