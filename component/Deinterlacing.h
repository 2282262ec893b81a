// Whether a task's pictures are deinterlaced: decided once per task, by the
// window and the command line alike, from the opened input and the output's
// option record.
#pragma once

#include <optional>
#include <string>

#include "FFmpeg.h"
#include "TaskOptions.h"

enum TDeinterlaceChoice { dcAuto, dcOn, dcOff };

// "auto", "on" or "off"; nothing for another text.
std::optional<TDeinterlaceChoice> DeinterlaceChoiceFromText(const std::string& text);

// The first video stream of the task's first input codes interlaced
// pictures: its field order, as the stream information read it, or where
// that is unknown the first picture decoded from the file.
bool InputInterlaced(const TCustomFFmpeg& task);

// The output keeps the fields: the DVD, SVCD and DV presets (the record's
// target or a "target" line) and outputs coded as fields (a "flags" line
// with ildct or ilme).
bool OutputKeepsFields(const TOutputOptions& options);

// Sets options.Deinterlace. A "deinterlace" line of the record's own
// options wins; then an explicit choice; on auto an interlaced input is
// deinterlaced for an output that does not keep the fields, anything else
// is left alone.
void DecideDeinterlacing(TOutputOptions& options, bool inputInterlaced, TDeinterlaceChoice choice);
