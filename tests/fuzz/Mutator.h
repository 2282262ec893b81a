// Damage done to a file's bytes from a fixed seed: the same clip, index and
// kind give the same damage every time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>

namespace fuzzing {

// Mixed with the clip and the case index into each mutator's seed; changing it changes the damage
// of every numbered case.
constexpr uint32_t kMutationSeed = 20261213;

// KindCount is the number of kinds, not a kind. Callers cycle with index % KindCount, so case 9
// gets 9 % 7 = 2, HeaderField.
enum TKind { BitFlips, HeaderBytes, HeaderField, Truncate, ZeroRange, DuplicateRange, JunkRange, KindCount };

struct TMutation {
  std::string Description;
  std::string Bytes;
};

class TMutator {
 public:
  // std::seed_seq and std::mt19937 are fully specified by the standard, so the same three values
  // give the same draws on every platform.
  TMutator(uint32_t clip, uint32_t index) {
    std::seed_seq seed{kMutationSeed, clip, index};
    FRandom.seed(seed);
  }
  // 0 <= result < limit (limit > 0); the modulo's bias does not matter here.
  size_t Below(size_t limit) { return limit ? FRandom() % limit : 0; }
  // The low eight bits of the next draw, which may equal the byte it replaces.
  uint8_t Byte() { return uint8_t(FRandom()); }

  // Every kind draws from FRandom in a fixed order, so moving or adding a draw changes the damage
  // behind every existing case name.
  TMutation Apply(TKind kind, std::string bytes) {
    const size_t size = bytes.size();
    std::ostringstream what;
    switch (kind) {
      case BitFlips: {
        // One to eight flips; two of them may hit the same bit and cancel.
        const size_t flips = 1 + Below(8);
        what << flips << " bit flips at";
        for (size_t i = 0; i < flips; ++i) {
          const size_t at = Below(size);
          bytes[at] = char(uint8_t(bytes[at]) ^ (1u << Below(8)));
          what << ' ' << at;
        }
        break;
      }
      case HeaderBytes: {
        // The first bytes hold the container's header: sizes, counts, codec tags.
        const size_t count = 1 + Below(4);
        what << count << " header bytes at";
        for (size_t i = 0; i < count; ++i) {
          // Positions fall in the first 256 bytes, or anywhere in a shorter file.
          const size_t at = Below(std::min<size_t>(size, 256));
          bytes[at] = char(Byte());
          what << ' ' << at;
        }
        break;
      }
      case HeaderField: {
        // Boundary values: zero, one, and both sides of the signed and unsigned limits of 8, 16
        // and 32 bits.
        static const uint32_t Values[] = {0,      1,      0x7f,       0x80,       0xff,      0x7fff,
                                          0x8000, 0xffff, 0x7fffffff, 0x80000000, 0xffffffff};
        const uint32_t value = Values[Below(std::size(Values))];
        const bool wide = Below(2);
        const bool bigEndian = Below(2);
        const size_t width = wide ? 4 : 2;
        const size_t at = Below(std::min<size_t>(size, 512) - width);
        for (size_t i = 0; i < width; ++i) {
          // Example: 0x8000 as a 16-bit big-endian field at 10 takes shifts 8 then 0, writing 0x80
          // at 10 and 0x00 at 11.
          const size_t shift = 8 * (bigEndian ? width - 1 - i : i);
          bytes[at + i] = char(uint8_t(value >> shift));
        }
        what << (wide ? "32" : "16") << "-bit " << (bigEndian ? "big" : "little") << "-endian field 0x" << std::hex
             << value << std::dec << " at " << at;
        break;
      }
      case Truncate: {
        // Keeps 0 to size - 1 bytes, so at least the last byte is always lost.
        const size_t keep = Below(size);
        bytes.resize(keep);
        what << "cut to " << keep << " bytes";
        break;
      }
      case ZeroRange:
      case JunkRange: {
        // For a 100-byte file the range is 1 to 25 bytes long and starts below 100 minus its
        // length, so it ends inside the file.
        const size_t length = 1 + Below(size / 4);
        const size_t at = Below(size - length);
        for (size_t i = 0; i < length; ++i) bytes[at + i] = kind == ZeroRange ? '\0' : char(Byte());
        what << (kind == ZeroRange ? "zeroed " : "junk over ") << at << '+' << length;
        break;
      }
      case DuplicateRange: {
        const size_t length = 1 + Below(size / 4);
        const size_t from = Below(size - length);
        // The copy goes in before an existing byte, so the file grows by exactly length bytes.
        const size_t to = Below(size);
        bytes.insert(to, bytes.substr(from, length));
        what << from << '+' << length << " repeated at " << to;
        break;
      }
      case KindCount: break;
    }
    return {what.str(), std::move(bytes)};
  }

 private:
  std::mt19937 FRandom;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace fuzzing
