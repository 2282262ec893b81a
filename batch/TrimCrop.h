// The part of a file that is converted: the times it is cut at and the
// rectangle of the picture kept. The window and the command line both ask
// through these; the task set-up applies them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---- Trim ----------------------------------------------------------------------

// A time as a user writes it: seconds ("90", "2.5"), minutes and seconds
// ("1:30") or hours, minutes and seconds ("01:02:03.250"), in milliseconds.
// Nothing for any other text (a negative time, letters, minutes of 60).
std::optional<int64_t> ParseClockTime(std::string_view text);
// Milliseconds as "h:mm:ss.mmm".
std::string ClockTimeText(int64_t milliseconds);

// What was asked: each time in milliseconds, -1 where not given. End and
// Length are two ways of saying where the output stops.
struct TTrimRequest {
  int64_t Start = -1;
  int64_t End = -1;
  int64_t Length = -1;
  bool Asked() const { return Start > 0 || End >= 0 || Length >= 0; }
  bool operator==(const TTrimRequest&) const = default;
};

// A request that cannot hold for any file (an end before the start, a
// length of nothing, both an end and a length), in words; empty when it can.
std::string TrimRequestProblem(const TTrimRequest& request);

// The cut of one file: from Start for Length milliseconds (-1: to the end).
struct TTrim {
  int64_t Start = 0;
  int64_t Length = -1;
  bool operator==(const TTrim&) const = default;
};
// The cut of a file InputLength milliseconds long (-1: unknown). A start at
// or past the input's end is refused in words (Problem); an end past it
// keeps the rest of the file.
TTrim ResolveTrim(const TTrimRequest& request, int64_t inputLength, std::string& problem);

// ---- Crop ----------------------------------------------------------------------

// Pixels taken off each side of the picture.
struct TCropRect {
  int Top = 0, Bottom = 0, Left = 0, Right = 0;
  bool Empty() const { return Top == 0 && Bottom == 0 && Left == 0 && Right == 0; }
  bool operator==(const TCropRect&) const = default;
};

struct TCropRequest {
  enum TMode { crNone, crAuto, crManual };
  TMode Mode = crNone;
  TCropRect Rect;  // crManual
  bool operator==(const TCropRequest&) const = default;
};

// "none", "auto" or "T:B:L:R" (four pixel counts); nothing for any other text.
std::optional<TCropRequest> ParseCropText(std::string_view text);
// "none", "auto" or "T:B:L:R".
std::string CropRequestText(const TCropRequest& request);

// The rectangle as the encoders take it on a Width x Height picture: each
// side an even count (rounded down, so that no picture is lost), and at
// least 16 x 16 pixels left. Problem says in words why a rectangle leaves
// no picture.
TCropRect FitCrop(const TCropRect& rect, int width, int height, std::string& problem);

// One sampled picture's luma, Width x Height bytes.
struct TLumaView {
  int Width = 0, Height = 0;
  const uint8_t* Luma = nullptr;
  int Stride = 0;
};
// The black bars of a film from pictures sampled over its length: a row or
// column counts as bar where it is black in a picture, and a side is cut
// as far as it is bar in most of the pictures (so a dark scene, a fade or
// a night shot alone never crops). Pictures of another size than the first
// are left out. The result is not yet fitted to an encoder (FitCrop).
TCropRect DetectBlackBars(const std::vector<TLumaView>& pictures);
