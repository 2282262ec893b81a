// The letterbox rule: the source picture fitted into the target frame with bands.

#include "LetterBox.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace {

// A band pair totalling the gap, rounded to a multiple of 2, split into two
// even halves (the odd pair of rows goes to the second band).
void SplitGap(double gap, int& first, int& second) {
  const int total = 2 * static_cast<int>(std::lround(gap / 2));
  first = 2 * (total / 4);
  second = total - first;
}

bool ReadInt(std::string_view text, int& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value > 0;
}

bool ReadDecimal(std::string text, double& value) {
  for (char& c : text)
    if (c == ',') c = '.';  // written with the user's decimal separator
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value > 0;
}

bool ParseSize(std::string_view text, int& width, int& height) {
  const auto x = text.find('x');
  return x != std::string_view::npos && ReadInt(text.substr(0, x), width) && ReadInt(text.substr(x + 1), height);
}

// "4:3", "16:9" or "1.3333"; 0 when the text is empty or unreadable.
double ParseAspect(const std::string& text) {
  const auto colon = text.find(':');
  double value = 0, den = 0;
  if (colon == std::string::npos) return ReadDecimal(text, value) ? value : 0;
  if (ReadDecimal(text.substr(0, colon), value) && ReadDecimal(text.substr(colon + 1), den)) return value / den;
  return 0;
}

}  // namespace

TLetterBox LetterBox(int sourceWidth, int sourceHeight, double sourceAspect, int targetWidth, int targetHeight,
                     double targetAspect) {
  TLetterBox box{targetWidth, targetHeight};
  if (sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0) return box;
  // An unknown aspect (0, negative, or not a finite number) means square pixels.
  const auto known = [](double aspect) { return aspect > 0 && std::isfinite(aspect); };
  if (!known(sourceAspect)) sourceAspect = double(sourceWidth) / sourceHeight;
  if (!known(targetAspect)) targetAspect = double(targetWidth) / targetHeight;
  // How wide one target pixel shows; the inner picture must show sourceAspect.
  const double pixelAspect = targetAspect / (double(targetWidth) / targetHeight);
  const double innerWidth = targetHeight * sourceAspect / pixelAspect;
  if (innerWidth < targetWidth) {
    SplitGap(targetWidth - innerWidth, box.PadLeft, box.PadRight);
  } else {
    const double innerHeight = targetWidth * pixelAspect / sourceAspect;
    SplitGap(targetHeight - innerHeight, box.PadTop, box.PadBottom);
  }
  // An extreme aspect may not leave two rows or columns of picture.
  if (targetWidth - box.PadLeft - box.PadRight < 2 || targetHeight - box.PadTop - box.PadBottom < 2)
    return TLetterBox{targetWidth, targetHeight};
  box.Width = targetWidth - box.PadLeft - box.PadRight;
  box.Height = targetHeight - box.PadTop - box.PadBottom;
  // A frame a row or two off the picture's shape (720x406 for 16:9) is
  // closer to it whole than with a band of two rows.
  const auto off = [sourceAspect](double shown) { return std::fabs(std::log(shown / sourceAspect)); };
  if (off(pixelAspect * box.Width / box.Height) >= off(targetAspect)) return TLetterBox{targetWidth, targetHeight};
  return box;
}

bool ApplyLetterBox(TOutputOptions& options, int sourceWidth, int sourceHeight, double sourceAspect) {
  int width = sourceWidth, height = sourceHeight;
  if (!options.FrameSize.empty() && !ParseSize(options.FrameSize, width, height)) return false;
  const TLetterBox box =
      LetterBox(sourceWidth, sourceHeight, sourceAspect, width, height, ParseAspect(options.AspectRatio));
  if (box.PadTop + box.PadBottom + box.PadLeft + box.PadRight == 0) return false;
  options.FrameSize = std::to_string(box.Width) + "x" + std::to_string(box.Height);
  options.PadTop = box.PadTop;
  options.PadBottom = box.PadBottom;
  options.PadLeft = box.PadLeft;
  options.PadRight = box.PadRight;
  return true;
}
