// Small helpers of the binding tests: a scratch folder to lay library files
// in, and a capture of the libraries' log lines.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A fresh folder under the system's temporary folder, removed with its
// contents on destruction. Path() ends in '/', as SetLibraryFolder keeps it.
class TScratchFolder {
 public:
  TScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-binding-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = pattern + "/";
  }
  ~TScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  const std::string& Path() const { return FPath; }

  // Copies source into the folder under name; returns the new file's path.
  std::string CopyIn(const std::string& source, const std::string& name) const {
    const std::string target = FPath + name;
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    return target;
  }

 private:
  std::string FPath;
};

// Whether the loader holds the library file at path (without loading it).
inline bool LibraryIsLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// What dlopen says about a file it cannot load.
inline std::string LoaderErrorFor(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle) {
    dlclose(handle);
    return "";
  }
  return dlerror();
}

struct TLogLine {
  int Level;
  std::string Text;
};

// Lines the libraries' av_log hands to the installed callback.
class TLogCapture {
 public:
  static void Callback(void*, int level, const char* format, va_list arguments) {
    char text[2048];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::lock_guard lock(Mutex());
    Lines().push_back({level, text});
  }
  static std::vector<TLogLine> Take() {
    std::lock_guard lock(Mutex());
    return std::exchange(Lines(), {});
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<TLogLine>& Lines() {
    static std::vector<TLogLine> lines;
    return lines;
  }
};
