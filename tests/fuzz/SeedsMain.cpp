// kestrova-fuzz-seeds FOLDER: writes the seed clips of the fuzzers' corpus.

#include <cstdio>
#include <exception>
#include <filesystem>

#include "SeedClips.h"

// Exits 2 on a wrong argument count and 1 when the folder or a clip cannot be made, with a message
// on stderr. Otherwise it prints each written path, one per line, and exits 0.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrova-fuzz-seeds FOLDER\n");
    return 2;
  }
  try {
    std::filesystem::create_directories(argv[1]);
    for (const std::string& path : fuzzing::MakeSeedClips(argv[1])) std::printf("%s\n", path.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrova-fuzz-seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
