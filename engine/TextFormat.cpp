// The engine's printf-like message formatter.

#include "TextFormat.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace {

// Formats one argument with a printf conversion built from the spec text.
std::string FormatOne(std::string spec, char conversion, const TFormatArg* arg) {
  // printf writes first into a 512-byte stack buffer. When its return value shows the text was
  // longer, it is printed again into a heap buffer of exactly that size plus the terminator.
  char buffer[512];
  std::string out;
  auto print = [&](auto value) {
    int n = std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
    // A negative return (an encoding error) leaves the result empty.
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof buffer) {
      out.assign(buffer, n);
    } else {
      std::vector<char> big(n + 1);
      std::snprintf(big.data(), big.size(), spec.c_str(), value);
      out.assign(big.data(), n);
    }
  };
  // When there are more conversions than arguments, the extra ones produce empty text.
  if (!arg) return out;
  const auto& v = arg->Value();
  switch (conversion) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      int64_t i = 0;
      if (auto p = std::get_if<int64_t>(&v))
        i = *p;
      else if (auto q = std::get_if<double>(&v))
        i = static_cast<int64_t>(*q);
      // "ll" is inserted before the conversion letter to match the long long passed, so "%5d"
      // becomes "%5lld".
      spec.insert(spec.size() - 1, "ll");
      print(static_cast<long long>(i));
      break;
    }
    case 'c': {
      int64_t i = 0;
      if (auto p = std::get_if<int64_t>(&v)) i = *p;
      // A double given for %c prints as character zero, because only integers are read here.
      print(static_cast<int>(i));
      break;
    }
    case 'f':
    case 'g':
    case 'e':
    case 'G':
    case 'E': {
      double d = 0.0;
      if (auto p = std::get_if<double>(&v))
        d = *p;
      else if (auto q = std::get_if<int64_t>(&v))
        d = static_cast<double>(*q);
      print(d);
      break;
    }
    case 's':
    // Any conversion letter not listed above prints as text. Numbers are turned into text first,
    // and a double gets six decimals from std::to_string.
    default: {
      if (auto p = std::get_if<std::string>(&v))
        print(p->c_str());
      else if (auto q = std::get_if<int64_t>(&v))
        print(std::to_string(*q).c_str());
      else
        print(std::to_string(std::get<double>(v)).c_str());
      break;
    }
  }
  return out;
}

}  // namespace

std::string FormatText(std::string_view format, std::initializer_list<TFormatArg> args) {
  std::string out;
  out.reserve(format.size() + 32);
  const TFormatArg* next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // A doubled percent sign prints as a single '%' and takes no argument.
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < format.size() && std::string_view("-+ #0").find(format[j]) != std::string_view::npos) ++j;
    while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) ++j;
    bool precision = false;
    if (j < format.size() && format[j] == '.') {
      precision = true;
      ++j;
      while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) ++j;
    }
    // Length modifiers are accepted and ignored: the argument carries its type.
    size_t flagsEnd = j;
    while (j < format.size() && std::string_view("hlLqjzt").find(format[j]) != std::string_view::npos) ++j;
    // A spec that reaches the end of the format without a conversion letter is copied literally.
    if (j >= format.size()) {
      out.append(format.substr(i));
      break;
    }
    char conversion = format[j];
    // The spec keeps the flags, width and precision but stops at flagsEnd, which drops any length
    // modifiers.
    std::string spec(format.substr(i, flagsEnd - i));
    // For example, "%8f" becomes "%8.2f", while "%.4f" stays as it is.
    if (conversion == 'f' && !precision) spec += ".2";
    spec += conversion;
    // Arguments beyond the last conversion are ignored.
    const TFormatArg* arg = next != args.end() ? next++ : nullptr;
    out += FormatOne(spec, conversion, arg);
    // The loop's ++i then moves past the conversion letter.
    i = j;
  }
  return out;
}
