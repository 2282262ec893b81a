// A batch's log file, one time-stamped line per message.
#include "BatchLog.h"

#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The word each line carries for its level; any value other than error, info and debug, llQuiet
// included, is written as "trace".
const char* LevelWord(TLogLevel level) {
  switch (level) {
    case llError: return "error";
    case llInfo: return "info";
    case llDebug: return "debug";
    default: return "trace";
  }
}

// Local time with milliseconds: "2026-12-13 07:30:01.123".
std::string TimeStamp() {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[32];
  // strftime returns how many characters it wrote, so the milliseconds go right after the date and
  // time. tv_usec / 1000 is 0 to 999, so "%03d" always gives three digits.
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(now.tv_usec / 1000));
  return text;
}

}  // namespace

// The lock covers the swap, so a line being written finishes on the old file first. A failed open
// still drops any file already open and clears the path, but keeps the level.
bool TBatchLog::Open(const std::string& path, TLogLevel level, std::string& error) {
  TLock hold(FLock);
  FFile.reset(std::fopen(path.c_str(), "a"));
  if (!FFile) {
    error = "Cannot write the log file '" + path + "': " + std::strerror(errno);
    FPath.clear();
    return false;
  }
  FPath = path;
  FLevel = level;
  return true;
}

bool TBatchLog::IsOpen() const {
  TLock hold(FLock);
  return FFile != nullptr;
}

void TBatchLog::Close() {
  TLock hold(FLock);
  FFile.reset();
}

void TBatchLog::Write(TLogLevel level, const std::string& file, const std::string& message) {
  // Higher levels are more verbose: a line is kept only while its level is at most the chosen one.
  // FLevel is atomic, so this check takes no lock.
  if (level == llQuiet || level > FLevel) return;
  Line(LevelWord(level), file, message);
}

void TBatchLog::Note(const std::string& file, const std::string& message) { Line("note", file, message); }

void TBatchLog::Warning(const std::string& file, const std::string& message) { Line("warning", file, message); }

void TBatchLog::Failure(const std::string& file, const std::string& message) { Line("failure", file, message); }

void TBatchLog::Line(const char* kind, const std::string& file, const std::string& message) {
  // The whole line is built before the lock is taken, so formatting never holds other writers
  // back.
  std::string line = TimeStamp() + ' ' + kind + ' ';
  if (!file.empty()) line += '[' + file + "] ";
  // One message, one line: a multi-line library message keeps its parts.
  for (char c : message) line += c == '\n' || c == '\r' ? ' ' : c;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  // Trailing blanks, including those a final newline in the message left, are gone before the one
  // newline is added.
  line += '\n';
  TLock hold(FLock);
  // While the log is closed, lines are dropped without an error; Note, Warning and Failure still
  // format them.
  if (!FFile) return;
  std::fwrite(line.data(), 1, line.size(), FFile.get());
  std::fflush(FFile.get());
}

std::string BatchLogFolder() {
  // XDG_STATE_HOME counts only as an absolute path; an empty or relative value falls through to
  // HOME.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
    return std::string(state) + "/kestrova";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/state/kestrova";
  return {};
}

std::string NewBatchLogPath(const std::string& folder) {
  if (folder.empty()) return {};
  std::error_code failed;
  fs::create_directories(folder, failed);
  if (failed) return {};
  const time_t now = std::time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = folder + "/batch-" + stamp;
  std::string path = base + ".log";
  // With batch-STAMP.log taken, batch-STAMP-2.log, then -3 and so on are tried until one is free;
  // an error from exists counts as free and ends the loop.
  for (int n = 2; fs::exists(path, failed); ++n) path = base + '-' + std::to_string(n) + ".log";
  return path;
}

namespace {

// "batch-20261213-073001.log" or "batch-20261213-073001-2.log".
bool IsBatchLogName(const std::string& name) {
  static const std::regex pattern(R"(batch-\d{8}-\d{6}(-\d+)?\.log)");
  return std::regex_match(name, pattern);
}

}  // namespace

int RemoveOldBatchLogs(const std::string& folder, int kept, int days) {
  std::error_code failed;
  std::vector<std::pair<fs::file_time_type, fs::path>> logs;
  // A missing or unreadable folder, or an error while stepping, ends the scan, so what was
  // collected so far is all that is considered.
  for (fs::directory_iterator entry(folder, failed), end; !failed && entry != end; entry.increment(failed)) {
    std::error_code unreadable;  // such an entry is left alone
    if (!entry->is_regular_file(unreadable) || !IsBatchLogName(entry->path().filename().string())) continue;
    if (const fs::file_time_type written = entry->last_write_time(unreadable); !unreadable)
      logs.emplace_back(written, entry->path());
  }
  // Newest first; of two written in the same instant the later name.
  std::sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) { return a > b; });
  const fs::file_time_type limit = fs::file_time_type::clock::now() - std::chrono::hours(24) * days;
  int removed = 0;
  // The kept newest are never looked at; a negative kept counts as 0. With days 30 the limit lies
  // 720 hours back.
  for (size_t i = static_cast<size_t>(std::max(0, kept)); i < logs.size(); ++i)
    if (std::error_code stays; logs[i].first < limit && fs::remove(logs[i].second, stays)) ++removed;
  return removed;
}
