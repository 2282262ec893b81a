// Translation of a task's option records into engine options.
//
// Each field reaches the engine through the setter of its option, in record
// order, only when it differs from its "not set" value; a few fields are
// always assigned, so that they override whatever the free option text said.
// The rule of each field is in TaskOptionsApply.cpp, named after the field.
// The first setter that raises stops the translation (FFMpegException).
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
// Each pair given to ParseOption, in line order.
void ApplyExtraOptions(TCustomFFmpeg& engine, const std::string& text);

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
// text, the fields, the target preset, then the hook routing.
void ApplyOutputOptions(TCustomFFmpeg& engine, const TOutputOptions& options, const THookReceivers& hooks);
