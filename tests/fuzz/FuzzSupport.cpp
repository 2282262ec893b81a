// The fuzz targets' loaded libraries and per-run files.
#include "FuzzSupport.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace fuzzing {

namespace {

// Each process's folder name is this prefix followed by the process id, and RemoveStaleFolders
// reads the id back from whatever follows the prefix.
constexpr char kPrefix[] = "kestrova-fuzz-";

// A process that crashed (the point of fuzzing) could not remove its
// folder: the folders of processes that no longer run are removed here.
void RemoveStaleFolders(const std::filesystem::path& parent) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(parent, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kPrefix)) continue;
    // sizeof counts the terminating NUL, hence the minus one; a name with no digits after the
    // prefix parses as 0 and is kept.
    const long pid = std::strtol(name.c_str() + sizeof kPrefix - 1, nullptr, 10);
    // Signal 0 only checks whether the process exists. ESRCH means it is gone; EPERM, a process
    // run by another user, leaves its folder alone.
    if (pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
      std::error_code ignored;
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }
}

struct TFolder {
  std::string Path;
  TFolder() {
    const std::filesystem::path parent = std::filesystem::temp_directory_path();
    RemoveStaleFolders(parent);
    // The process id keeps parallel fuzzing processes out of one another's files.
    Path = (parent / (kPrefix + std::to_string(getpid()))).string();
    std::error_code error;
    std::filesystem::create_directories(Path, error);
    if (error) throw std::runtime_error("Cannot create " + Path + ": " + error.message());
  }
  ~TFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
};

const std::string& FolderPath() {
  // Made on first use and removed by its destructor at normal exit.
  static TFolder folder;
  return folder.Path;
}

}  // namespace

TConverterComponent& FuzzComponent() {
  // Built once under static initialization and never deleted; a load failure aborts before any
  // input runs.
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
  // A failed open or a short write aborts, so no input is ever run from a partial file.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file || std::fwrite(data, 1, size, file.get()) != size) {
    std::fprintf(stderr, "Cannot write %s\n", path.c_str());
    std::abort();
  }
  return path;
}

bool StrictFuzzing() {
  // Unset, empty or "0" leaves strict mode off; any other text turns it on.
  const char* value = std::getenv("KESTROVA_FUZZ_STRICT");
  return value && *value && std::string(value) != "0";
}

}  // namespace fuzzing
