// Where a task's output lives while it is written, and how it gets its final
// name: an output is written under a hidden partial name in its folder and
// renamed into place only when its job ends, so that no broken or shorter
// file ever stands under the final name. Needs no toolkit (the batch rules
// share the free-name search).
#pragma once

#include <chrono>
#include <string>
#include <vector>

// Base followed by Ext when no such file exists, otherwise the first free
// Base-N.Ext for N = 1, 2, ...
std::string FreeFileName(const std::string& base, const std::string& ext);

// The hidden partial name of Output in its folder: "dir/.NAME.kestrova-partial.EXT"
// (or with -N before .EXT when that is taken). The extension stays, so that
// the file says what it holds.
std::string PartialNameFor(const std::string& output);
// Whether a file name (without its folder) has the form PartialNameFor gives.
bool IsPartialName(const std::string& fileName);

// Whole seconds (cut) as "0:47", "12:05" or "1:02:03".
std::string ShortClockText(double seconds);
// The name a stopped output keeps: "dir/NAME (stopped at 0:47).EXT" for
// Output "dir/NAME.EXT" and 47.x seconds written. Never Output itself, so a
// cut-short file never passes for a finished one.
std::string StoppedName(const std::string& output, double writtenSeconds);

// An open file held with an exclusive advisory lock for as long as this
// lives: a live job's partial file, which another run's clean-up leaves
// alone.
class TFileLock {
 public:
  TFileLock() = default;
  explicit TFileLock(int fd) : FFd(fd) {}
  TFileLock(TFileLock&& other) noexcept : FFd(other.FFd) { other.FFd = -1; }
  TFileLock& operator=(TFileLock&& other) noexcept;
  ~TFileLock() { Release(); }
  explicit operator bool() const { return FFd >= 0; }
  void Release();

 private:
  int FFd = -1;
};

// Creates Path exclusively (it must not exist) and locks it: the lock, or
// an empty one with the system's reason in Error ("Could not open 'Shown':
// Permission denied") and its code in Code.
TFileLock ReserveFile(const std::string& path, const std::string& shown, std::string& error, int* code = nullptr);

// Renames From to To. With Replace an existing To is replaced; without, an
// existing To is never touched and From takes the first free "-N" name
// beside it. The name written on success, empty with the system's reason in
// Error (and its code in Code) on failure.
std::string MoveIntoPlace(const std::string& from, const std::string& to, bool replace, std::string& error,
                          int* code = nullptr);

// Removes the partial files a run that was killed left in Folder: regular
// files whose name IsPartialName, last written before Before, and that no
// live job holds locked (another program converting into the same folder
// keeps its own). The paths removed.
std::vector<std::string> RemoveStalePartials(const std::string& folder, std::chrono::system_clock::time_point before);

// Whether the system error Code, met while writing an output into Folder,
// is the machine's fault rather than the file's: no space or quota left, a
// read-only file system, an I/O error, the folder gone or not writable. The
// next file into that folder would meet it too.
bool IsEnvironmentError(int code, const std::string& folder);
