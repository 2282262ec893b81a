// How option values are read: whole-text integers and decimals that refuse
// anything else, and prefix numbers read the way strtol and strtod read them.
// Shared by the option parser and the option setters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The text without blanks and control characters at both ends.
std::string TrimText(std::string_view text);

// Decimal, or hexadecimal after "$" or "0x", with optional leading blanks
// and sign; nothing may follow. Hexadecimal takes the full width of the type
// ("$FFFFFFFF" is -1), decimal must lie in its range.
bool TryTextToInt(std::string_view text, int32_t& value);
bool TryTextToInt64(std::string_view text, int64_t& value);
// A finite decimal number with "." as the separator and an optional
// exponent; blanks around it are allowed.
bool TryTextToFloat(std::string_view text, double& value);

// As above, raising the conversion error (an FFMpegException:
// "'abc' is not a valid integer value", "... floating point value").
int32_t TextToInt(const std::string& text);
int64_t TextToInt64(const std::string& text);
double TextToFloat(const std::string& text);

// The longest number strtol (base 0 unless given) or strtod reads at text;
// text moves past it. Reading stops at the first character that does not
// belong to the number; no number gives 0. Integers are clamped to 32 bits.
int32_t ReadPrefixInt(const char*& text, int base = 0);
double ReadPrefixFloat(const char*& text);
