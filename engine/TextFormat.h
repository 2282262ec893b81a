// The engine's message formatter: printf-like, type-safe. "%d" takes 32- or
// 64-bit integers, "%s" text, and a bare "%f" prints two decimals; flags,
// width and precision are honoured as printf does.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

class TFormatArg {
 public:
  template <typename T>
  requires std::is_integral_v<T> TFormatArg(T v) : FValue(static_cast<int64_t>(v)) {}
  template <typename T>
  requires std::is_floating_point_v<T> TFormatArg(T v) : FValue(static_cast<double>(v)) {}
  TFormatArg(const char* v) : FValue(std::string(v ? v : "")) {}
  TFormatArg(std::string_view v) : FValue(std::string(v)) {}
  TFormatArg(const std::string& v) : FValue(v) {}

  const std::variant<int64_t, double, std::string>& Value() const { return FValue; }

 private:
  std::variant<int64_t, double, std::string> FValue;
};

std::string FormatText(std::string_view format, std::initializer_list<TFormatArg> args);

template <typename... A>
std::string Fmt(std::string_view format, const A&... args) {
  return FormatText(format, {TFormatArg(args)...});
}
