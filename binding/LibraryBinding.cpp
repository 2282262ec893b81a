// Run-time loading of one shared library and its functions.
#include "LibraryBinding.h"

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "Mutex.h"

namespace {

// Guards BundledFolder: set by the start-up (SetLibraryFolder), read by
// every thread that loads a library.
TMutex FolderMutex;
std::string BundledFolder GUARDED_BY(FolderMutex);  // empty: the default beside the executable

std::string DlErrorText() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// The DT_NEEDED names of a 64-bit ELF shared object; empty when the file
// cannot be read as one.
std::vector<std::string> NeededLibraries(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  const uint64_t fileSize = std::filesystem::file_size(path, ec);
  if (ec) return names;
  std::ifstream file(path, std::ios::binary);
  // A section reaching past the end of the file marks a damaged one.
  auto inFile = [fileSize](const Elf64_Shdr& section) {
    return section.sh_offset <= fileSize && section.sh_size <= fileSize - section.sh_offset;
  };
  auto readAt = [&file](uint64_t offset, void* target, size_t size) {
    file.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(file.read(static_cast<char*>(target), static_cast<std::streamsize>(size)));
  };
  Elf64_Ehdr header;
  if (!readAt(0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr))
    return names;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (sections.empty() || !readAt(header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return names;
  for (const Elf64_Shdr& dynamic : sections) {
    if (dynamic.sh_type != SHT_DYNAMIC || dynamic.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strings = sections[dynamic.sh_link];
    if (!inFile(dynamic) || !inFile(strings)) return names;
    std::vector<Elf64_Dyn> entries(dynamic.sh_size / sizeof(Elf64_Dyn));
    std::vector<char> text(strings.sh_size);
    if (!readAt(dynamic.sh_offset, entries.data(), entries.size() * sizeof(Elf64_Dyn)) ||
        !readAt(strings.sh_offset, text.data(), text.size()))
      return names;
    for (const Elf64_Dyn& entry : entries) {
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag != DT_NEEDED || entry.d_un.d_val >= text.size()) continue;
      const char* name = text.data() + entry.d_un.d_val;
      names.emplace_back(name, strnlen(name, text.size() - entry.d_un.d_val));
    }
  }
  return names;
}

// The loader looks for a library's own dependencies on the system path only,
// since the search path cannot be extended once the process runs. Loading
// the bundled copies of those dependencies first makes the loader match them
// by their soname, so a bundled library never pairs with a system copy of a
// sibling (two copies of libavutil would each keep their own log callback
// and allocator state). They stay loaded for the life of the process.
void LoadBundledDependencies(const std::string& folder, const std::string& path, std::set<std::string>& visited) {
  for (const std::string& name : NeededLibraries(path)) {
    const std::string dependency = folder + name;
    if (!visited.insert(name).second || !FileExists(dependency)) continue;
    LoadBundledDependencies(folder, dependency, visited);
    dlopen(dependency.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
}

// dlopen of a bare name searches the system path; of a path, that file only.
void* OpenLibrary(const std::string& fileName) {
  const std::string folder = LibraryFolder();
  const std::string bundled = folder + fileName;
  if (FileExists(bundled)) {
    std::set<std::string> visited{fileName};
    LoadBundledDependencies(folder, bundled, visited);
    return dlopen(bundled.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  return dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

std::string LibraryFileName(const TLibraryBinding& binding, bool versioned) {
  std::string name = std::string("lib") + binding.BaseName + ".so";
  if (versioned) name += "." + std::to_string(binding.MajorVersion);
  return name;
}

std::string ExecutableFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "./";
  std::string folder = exe.parent_path().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

void SetLibraryFolder(const std::string& folder) {
  TLock lock(FolderMutex);
  BundledFolder = folder;
  if (!BundledFolder.empty() && BundledFolder.back() != '/') BundledFolder += '/';
}

std::string LibraryFolder() {
  {
    TLock lock(FolderMutex);
    if (!BundledFolder.empty()) return BundledFolder;
  }
  return ExecutableFolder() + "Common Files/";
}

bool LoadBinding(TLibraryBinding& binding, std::string& errorText, bool versioned) {
  binding.Versioned = versioned;
  const std::string fileName = LibraryFileName(binding, versioned);
  bool result = true;
  if (!binding.Handle) {
    binding.Handle = OpenLibrary(fileName);
    if (!binding.Handle) {
      binding.LastError = "Load libraray " + fileName + " error: " + DlErrorText();
      result = false;
    }
  }
  if (result && !binding.FunctionsLoaded) {
    for (const TBindingFunction& function : binding.Functions) {
      dlerror();
      void* address = dlsym(binding.Handle, function.Name);
      if (!address) {
        // The names resolved so far stay resolved; the flag stays false.
        binding.LastError = std::string("Load function ") + function.Name + "@" + fileName + " error: " + DlErrorText();
        result = false;
        break;
      }
      function.Store(address);
    }
    if (result) binding.FunctionsLoaded = true;
  }
  if (!result) errorText = binding.LastError;
  return result;
}

void UnloadBinding(TLibraryBinding& binding) {
  if (binding.Handle) dlclose(binding.Handle);
  binding.Handle = nullptr;
  binding.FunctionsLoaded = false;
  for (const TBindingFunction& function : binding.Functions) function.Store(nullptr);
}
