// Run-time binding of one shared library: load it by name and resolve a
// fixed list of functions into typed pointers.
#pragma once

#include <span>
#include <string>

// One function of a binding's list: its exported name and how to store the
// address dlsym found (nullptr clears it).
struct TBindingFunction {
  const char* Name;
  void (*Store)(void* address);
};

// Process-wide state of one library binding.
struct TLibraryBinding {
  TLibraryBinding(const char* baseName, int majorVersion, std::span<const TBindingFunction> functions)
      : BaseName(baseName), MajorVersion(majorVersion), Functions(functions) {}

  const char* BaseName;  // "avcodec" gives libavcodec.so[.MAJOR]
  int MajorVersion;      // the major version the headers declare
  std::span<const TBindingFunction> Functions;

  void* Handle = nullptr;
  bool FunctionsLoaded = false;
  bool Versioned = false;
  std::string LastError;
};

// "libNAME.so.MAJOR" when versioned, else "libNAME.so".
std::string LibraryFileName(const TLibraryBinding& binding, bool versioned);

// Folder searched before the system's library path. Defaults to
// "Common Files" beside the executable; an empty text restores that default.
void SetLibraryFolder(const std::string& folder);
std::string LibraryFolder();

// The folder that holds the running executable, ending in '/'.
std::string ExecutableFolder();

// Loads the library (bundled folder first, then the system search path) and
// resolves every function of its list in order. A bundled library's own
// dependencies are taken from the bundled folder where it holds them. A second call after success
// returns true at once. On failure ErrorText receives the binding's last
// error: "Load libraray %s error: %s" or "Load function %s@%s error: %s".
bool LoadBinding(TLibraryBinding& binding, std::string& errorText, bool versioned);

// Releases the library and clears the handle, the resolved functions and the
// functions-loaded flag.
void UnloadBinding(TLibraryBinding& binding);
