#include "OutputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "TextFormat.h"

namespace fs = std::filesystem;

namespace {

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
  const fs::path hidden = path.parent_path() / ("." + path.stem().string() + ".kestrova-partial");
  return FreeFileName(hidden.string(), path.extension().string());
}

bool ReserveFile(const std::string& path, const std::string& shown, std::string& error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = Fmt("Could not open '%s': %s", shown, std::strerror(errno));
    return false;
  }
  close(fd);
  return true;
}

std::string MoveIntoPlace(const std::string& from, const std::string& to, bool replace, std::string& error) {
  if (replace) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return to;
    error = Fmt("Could not rename '%s' to '%s': %s", from, to, std::strerror(errno));
    return {};
  }
  const fs::path path(to);
  const std::string base = (path.parent_path() / path.stem()).string();
  const std::string ext = path.extension().string();
  std::string target = to;
  // Another program may take a free name between the search and the rename.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int code = RenameNoReplace(from, target);
    if (code == 0) return target;
    if (code != EEXIST) {
      error = Fmt("Could not rename '%s' to '%s': %s", from, target, std::strerror(code));
      return {};
    }
    target = FreeFileName(base, ext);
  }
  error = Fmt("Could not rename '%s' to '%s': %s", from, to, std::strerror(EEXIST));
  return {};
}
