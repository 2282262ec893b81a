#include "FuzzSupport.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace fuzzing {

namespace {

struct TFolder {
  std::string Path;
  TFolder() {
    char name[] = "/tmp/kestrova-fuzz-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("Cannot create a temporary folder");
    Path = name;
  }
  ~TFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
};

const std::string& FolderPath() {
  static TFolder folder;
  return folder.Path;
}

}  // namespace

TConverterComponent& FuzzComponent() {
  static TConverterComponent* const component = [] {
    auto* made = new TConverterComponent;
    if (!made->LoadLibraries("", true)) {
      std::fprintf(stderr, "The libraries do not load: %s\n", made->LastError().c_str());
      std::abort();
    }
    made->SetLogLevel(llQuiet);
    made->SetCodecThreads(1);
    return made;
  }();
  return *component;
}

std::string FuzzFile(const std::string& name) { return FolderPath() + "/" + name; }

std::string WriteFuzzInput(const uint8_t* data, size_t size, const std::string& name) {
  const std::string path = FuzzFile(name);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file || std::fwrite(data, 1, size, file.get()) != size) {
    std::fprintf(stderr, "Cannot write %s\n", path.c_str());
    std::abort();
  }
  return path;
}

bool StrictFuzzing() {
  const char* value = std::getenv("KESTROVA_FUZZ_STRICT");
  return value && *value && std::string(value) != "0";
}

}  // namespace fuzzing
