// The times a file is cut at and the rectangle of its picture kept.
#include "TrimCrop.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {

// A whole number of digits only.
std::optional<int64_t> WholeNumber(std::string_view text) {
  // Past 12 digits the text is refused, which keeps the later multiplications into milliseconds
  // within int64_t. A leading "-" is caught by the value < 0 test, and trailing characters such as
  // in "12a" by the end test.
  if (text.empty() || text.size() > 12) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Seconds with up to three decimals, in milliseconds.
std::optional<int64_t> SecondsText(std::string_view text) {
  // With no dot, substr(0, npos) takes the whole text as the whole seconds.
  const size_t dot = text.find('.');
  const auto whole = WholeNumber(text.substr(0, dot));
  if (!whole) return std::nullopt;
  int64_t fraction = 0;
  if (dot != std::string_view::npos) {
    std::string digits(text.substr(dot + 1));
    // One to three decimals are padded on the right: "1.5" becomes "500", giving 1500 ms, and
    // "1.25" gives 1250. "1." and "1.2345" are refused, and ".5" fails because its whole part is
    // empty.
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    digits.resize(3, '0');
    const auto value = WholeNumber(digits);
    if (!value) return std::nullopt;
    fraction = *value;
  }
  return *whole * 1000 + fraction;
}

// Empty parts are kept: "1::2" gives {"1", "", "2"}, and an empty text gives {""}.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    const size_t next = text.find(separator, at);
    parts.push_back(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) return parts;
    at = next + 1;
  }
}

// The smallest picture a crop may leave.
constexpr int kSmallestSide = 16;

// A luma at or under this is black: video black is 16, and a bar carries
// some noise from the encoder.
constexpr int kBlackLuma = 32;

bool RowBlack(const TLumaView& p, int y) {
  // Rows are Stride bytes apart, and only Width bytes of each row are read.
  const uint8_t* row = p.Luma + ptrdiff_t(y) * p.Stride;
  return std::all_of(row, row + p.Width, [](uint8_t v) { return v <= kBlackLuma; });
}

// Only the rows between the top and bottom bars are checked, so a column counts as black when it
// is black within the picture's remaining height.
bool ColumnBlack(const TLumaView& p, int x, int top, int bottom) {
  for (int y = top; y < bottom; ++y)
    if (p.Luma[ptrdiff_t(y) * p.Stride + x] > kBlackLuma) return false;
  return true;
}

// The bars of one picture; nothing for a picture black all over (a fade
// says nothing about where the film's picture is).
std::optional<TCropRect> BarsOf(const TLumaView& p) {
  TCropRect bars;
  while (bars.Top < p.Height && RowBlack(p, bars.Top)) ++bars.Top;
  if (bars.Top == p.Height) return std::nullopt;
  while (RowBlack(p, p.Height - 1 - bars.Bottom)) ++bars.Bottom;
  const int top = bars.Top, bottom = p.Height - bars.Bottom;
  while (ColumnBlack(p, bars.Left, top, bottom)) ++bars.Left;
  while (ColumnBlack(p, p.Width - 1 - bars.Right, top, bottom)) ++bars.Right;
  return bars;
}

// The depth that more than half of the pictures reach.
int MostlyReached(std::vector<int> depths, size_t pictures) {
  // Pictures with no bars found, such as all-black ones, are padded in as depth 0. The index picks
  // a depth that more than half of the pictures reach. Example: 5 pictures sorted {0, 0, 8, 8, 10}
  // give index 2, so 8, which three pictures reach.
  depths.resize(pictures, 0);  // a picture black all over reaches none
  std::sort(depths.begin(), depths.end());
  return depths[pictures - (pictures / 2 + 1)];
}

}  // namespace

std::optional<int64_t> ParseClockTime(std::string_view text) {
  const auto parts = Split(text, ':');
  // An empty text gives {""}, which SecondsText refuses.
  if (parts.size() > 3) return std::nullopt;
  const auto seconds = SecondsText(parts.back());
  if (!seconds) return std::nullopt;
  if (parts.size() == 1) return seconds;
  // Minutes and seconds under an hour and a minute are written as clocks are.
  if (*seconds >= 60000) return std::nullopt;
  const auto minutes = WholeNumber(parts[parts.size() - 2]);
  if (!minutes || (parts.size() == 3 && *minutes >= 60)) return std::nullopt;
  int64_t total = *minutes * 60000 + *seconds;
  if (parts.size() == 3) {
    const auto hours = WholeNumber(parts[0]);
    if (!hours) return std::nullopt;
    total += *hours * 3600000;
  }
  return total;
}

// Negative values print as zero, and hours are not padded. Example: 3,723,004 ms gives
// "1:02:03.004".
std::string ClockTimeText(int64_t milliseconds) {
  milliseconds = std::max<int64_t>(0, milliseconds);
  char text[40];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", static_cast<long long>(milliseconds / 3600000),
                static_cast<long long>(milliseconds / 60000 % 60), static_cast<long long>(milliseconds / 1000 % 60),
                static_cast<long long>(milliseconds % 1000));
  return text;
}

std::string TrimRequestProblem(const TTrimRequest& request) {
  // A value of -1 leaves End or Length unset. A negative Start counts as 0, so an End of 0 is
  // never after the start.
  if (request.End >= 0 && request.Length >= 0) return "Give the end or the length of the part kept, not both";
  if (request.Length == 0) return "The part kept lasts no time";
  if (request.End >= 0 && request.End <= std::max<int64_t>(0, request.Start))
    return "The end " + ClockTimeText(request.End) + " is not after the start " +
           ClockTimeText(std::max<int64_t>(0, request.Start));
  return {};
}

TTrim ResolveTrim(const TTrimRequest& request, int64_t inputLength, std::string& problem) {
  problem = TrimRequestProblem(request);
  TTrim trim;
  if (!problem.empty()) return trim;
  trim.Start = std::max<int64_t>(0, request.Start);
  // A start of 0 is allowed even on a file of zero length. A negative inputLength means the length
  // is unknown, and then nothing is checked.
  if (inputLength >= 0 && trim.Start >= inputLength && trim.Start > 0) {
    problem = "The start " + ClockTimeText(trim.Start) + " is past the end of the file, which lasts " +
              ClockTimeText(inputLength);
    return trim;
  }
  const int64_t end = request.End >= 0 ? request.End : request.Length >= 0 ? trim.Start + request.Length : -1;
  // Past the input's end the rest of it is kept: the output check then
  // expects what the input has.
  if (end >= 0 && (inputLength < 0 || end < inputLength)) trim.Length = end - trim.Start;
  return trim;
}

std::optional<TCropRequest> ParseCropText(std::string_view text) {
  // Only the exact lower-case words "none" and "auto" are taken.
  if (text == "none") return TCropRequest{};
  if (text == "auto") return TCropRequest{TCropRequest::crAuto, {}};
  const auto parts = Split(text, ':');
  // Four sides in the order Top:Bottom:Left:Right, each at most 100000; CropRequestText writes the
  // same order back.
  if (parts.size() != 4) return std::nullopt;
  int sides[4] = {};
  for (size_t i = 0; i < 4; ++i) {
    const auto value = WholeNumber(parts[i]);
    if (!value || *value > 100000) return std::nullopt;
    sides[i] = static_cast<int>(*value);
  }
  return TCropRequest{TCropRequest::crManual, {sides[0], sides[1], sides[2], sides[3]}};
}

std::string CropRequestText(const TCropRequest& request) {
  switch (request.Mode) {
    case TCropRequest::crNone: return "none";
    case TCropRequest::crAuto: return "auto";
    case TCropRequest::crManual: break;
  }
  const TCropRect& r = request.Rect;
  return std::to_string(r.Top) + ":" + std::to_string(r.Bottom) + ":" + std::to_string(r.Left) + ":" +
         std::to_string(r.Right);
}

TCropRect FitCrop(const TCropRect& rect, int width, int height, std::string& problem) {
  problem.clear();
  // Sides are rounded down to even values and negatives become 0; for example 7 gives 6.
  const auto even = [](int side) { return std::max(0, side) / 2 * 2; };
  TCropRect fitted{even(rect.Top), even(rect.Bottom), even(rect.Left), even(rect.Right)};
  if (width - fitted.Left - fitted.Right < kSmallestSide || height - fitted.Top - fitted.Bottom < kSmallestSide) {
    problem = "The crop " + CropRequestText({TCropRequest::crManual, rect}) + " leaves less than " +
              std::to_string(kSmallestSide) + " x " + std::to_string(kSmallestSide) + " pixels of the " +
              std::to_string(width) + "x" + std::to_string(height) + " picture";
    // On failure the rectangle is empty, and the message quotes the request as given rather than
    // as rounded.
    return {};
  }
  return fitted;
}

TCropRect DetectBlackBars(const std::vector<TLumaView>& pictures) {
  if (pictures.empty()) return {};
  // The size comes from the first picture. Pictures of another size are skipped and not counted,
  // and a first picture with no area means every picture is skipped.
  const int width = pictures.front().Width, height = pictures.front().Height;
  std::vector<int> top, bottom, left, right;
  size_t counted = 0;
  for (const TLumaView& picture : pictures) {
    if (picture.Width != width || picture.Height != height || width <= 0 || height <= 0) continue;
    ++counted;
    if (const auto bars = BarsOf(picture)) {
      top.push_back(bars->Top);
      bottom.push_back(bars->Bottom);
      left.push_back(bars->Left);
      right.push_back(bars->Right);
    }
  }
  // The sides found are returned as they are, not rounded to even values as FitCrop does.
  if (counted == 0) return {};
  return {MostlyReached(top, counted), MostlyReached(bottom, counted), MostlyReached(left, counted),
          MostlyReached(right, counted)};
}
