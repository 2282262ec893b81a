#include "OutputFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "TextFormat.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPartialMark = ".kestrova-partial";

bool Exists(const std::string& path) {
  struct stat info {};
  // A dangling link still holds the name.
  return lstat(path.c_str(), &info) == 0;
}

// Renames without ever replacing To: EEXIST when it is there.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link fails on an existing name.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  unlink(from.c_str());
  return 0;
}

}  // namespace

std::string FreeFileName(const std::string& base, const std::string& ext) {
  if (!Exists(base + ext)) return base + ext;
  for (uint64_t n = 1;; ++n) {
    std::string candidate = base + "-" + std::to_string(n) + ext;
    if (!Exists(candidate)) return candidate;
  }
}

std::string PartialNameFor(const std::string& output) {
  const fs::path path(output);
  const fs::path hidden = path.parent_path() / ("." + path.stem().string() + std::string(kPartialMark));
  return FreeFileName(hidden.string(), path.extension().string());
}

bool IsPartialName(const std::string& fileName) {
  // "." NAME ".kestrova-partial" ["-" N] [".EXT"]
  const size_t mark = fileName.rfind(kPartialMark);
  if (fileName.size() < 2 || fileName[0] != '.' || mark == std::string::npos || mark < 2) return false;
  std::string_view rest = std::string_view(fileName).substr(mark + kPartialMark.size());
  if (rest.starts_with('-')) {
    size_t digits = 1;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 1) return false;
    rest.remove_prefix(digits);
  }
  return rest.empty() || (rest[0] == '.' && rest.find('.', 1) == std::string_view::npos);
}

std::string ShortClockText(double seconds) {
  const int64_t whole = std::isfinite(seconds) && seconds > 0 ? static_cast<int64_t>(seconds) : 0;
  const int64_t hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
  if (hours > 0) return Fmt("%d:%02d:%02d", hours, minutes, rest);
  return Fmt("%d:%02d", minutes, rest);
}

std::string StoppedName(const std::string& output, double writtenSeconds) {
  // No colon: the players' FAT-formatted drives do not take one in a name.
  const int64_t whole = std::isfinite(writtenSeconds) && writtenSeconds > 0 ? static_cast<int64_t>(writtenSeconds) : 0;
  const int64_t hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
  const std::string at = hours > 0     ? Fmt("%dh%02dm%02ds", hours, minutes, rest)
                         : minutes > 0 ? Fmt("%dm%02ds", minutes, rest)
                                       : Fmt("%ds", rest);
  const fs::path path(output);
  return (path.parent_path() / (path.stem().string() + " (stopped at " + at + ")" + path.extension().string()))
      .string();
}

TFileLock& TFileLock::operator=(TFileLock&& other) noexcept {
  if (this != &other) {
    Release();
    FFd = other.FFd;
    other.FFd = -1;
  }
  return *this;
}

void TFileLock::Release() {
  if (FFd >= 0) close(FFd);
  FFd = -1;
}

TFileLock ReserveFile(const std::string& path, const std::string& shown, std::string& error, int* code) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (code) *code = errno;
    error = Fmt("Could not open '%s': %s", shown, std::strerror(errno));
    return TFileLock();
  }
  // Nobody else has the new file open: the lock is ours at once. A file
  // system without locks still gives a usable file.
  flock(fd, LOCK_EX | LOCK_NB);
  return TFileLock(fd);
}

std::string MoveIntoPlace(const std::string& from, const std::string& to, bool replace, std::string& error, int* code) {
  if (replace) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return to;
    if (code) *code = errno;
    error = Fmt("Could not rename '%s' to '%s': %s", from, to, std::strerror(errno));
    return {};
  }
  const fs::path path(to);
  const std::string base = (path.parent_path() / path.stem()).string();
  const std::string ext = path.extension().string();
  std::string target = to;
  // Another program may take a free name between the search and the rename.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int result = RenameNoReplace(from, target);
    if (result == 0) return target;
    if (result != EEXIST) {
      if (code) *code = result;
      error = Fmt("Could not rename '%s' to '%s': %s", from, target, std::strerror(result));
      return {};
    }
    target = FreeFileName(base, ext);
  }
  if (code) *code = EEXIST;
  error = Fmt("Could not rename '%s' to '%s': %s", from, to, std::strerror(EEXIST));
  return {};
}

std::vector<std::string> RemoveStalePartials(const std::string& folder, std::chrono::system_clock::time_point before) {
  std::vector<std::string> removed;
  std::error_code failed;
  const int64_t limit = std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count();
  for (fs::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed)) {
    if (!IsPartialName(it->path().filename().string())) continue;
    const std::string path = it->path().string();
    // Not through a link, and without waiting on a pipe of that name.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    const TFileLock file(fd);
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec >= limit) continue;
    // A live job holds its partial file locked.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) continue;
    // Still the file that was looked at, not one made under its name since.
    struct stat named {};
    if (lstat(path.c_str(), &named) != 0 || named.st_ino != info.st_ino || named.st_dev != info.st_dev) continue;
    if (unlink(path.c_str()) == 0) removed.push_back(path);
  }
  return removed;
}

bool IsEnvironmentError(int code, const std::string& folder) {
  switch (code) {
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EIO: return true;
    case ENOENT:
    case ENOTDIR: {
      // The folder gone, not only the file in it.
      struct stat info {};
      return stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode);
    }
    case EACCES:
    case EPERM: return access(folder.c_str(), W_OK | X_OK) != 0;
    default: return false;
  }
}
