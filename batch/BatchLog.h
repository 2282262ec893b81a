// A batch's log file, written the same way by the window and the command
// line: one time-stamped line per message, at the level the user chose.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "ConverterComponent.h"
#include "Mutex.h"

class TBatchLog {
 public:
  // Opens Path for appending (an earlier batch's lines stay); lines above
  // Level are left out. False, with the system's reason in Error, when the
  // file cannot be opened; the log then stays closed.
  bool Open(const std::string& path, TLogLevel level, std::string& error);
  bool IsOpen() const;
  const std::string& Path() const { return FPath; }
  TLogLevel Level() const { return FLevel; }
  void Close();

  // "2026-12-13 07:30:01.123 error [clip.avi] the message": File names the
  // file the line belongs to (empty: the batch). Lines above the chosen
  // level are skipped. Each line is flushed, so a crash loses none, and
  // lines from several threads never mix. Safe from any thread.
  void Write(TLogLevel level, const std::string& file, const std::string& message);
  // A file's result or a batch note, written at every level.
  void Note(const std::string& file, const std::string& message);
  // What did not stop a file, and why a file failed: at every level, under
  // their own words ("warning", "failure"), so a search by level finds them.
  void Warning(const std::string& file, const std::string& message);
  void Failure(const std::string& file, const std::string& message);

 private:
  void Line(const char* kind, const std::string& file, const std::string& message);

  struct TCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  mutable TMutex FLock;
  std::unique_ptr<std::FILE, TCloser> FFile GUARDED_BY(FLock);
  std::string FPath GUARDED_BY(FLock);
  std::atomic<TLogLevel> FLevel{llInfo};  // read unlocked by every writer
};

// Where the window keeps its batch logs: $XDG_STATE_HOME/kestrova, or
// ~/.local/state/kestrova. Empty when neither variable is set.
std::string BatchLogFolder();
// A log name in Folder for a batch starting now ("batch-20261213-073001.log";
// "-2", "-3"... when one batch a second is not enough). The folder is made
// when missing; empty when it cannot be.
std::string NewBatchLogPath(const std::string& folder);

// How many batch logs stay whatever their age, and how long every log stays.
constexpr int kKeptBatchLogs = 20;
constexpr int kKeptBatchLogDays = 30;
// Removes the batch logs of Folder (only files named as NewBatchLogPath
// names them) that are older than Days days and not among the Kept newest.
// Returns how many were removed; what cannot be removed stays.
int RemoveOldBatchLogs(const std::string& folder, int kept = kKeptBatchLogs, int days = kKeptBatchLogDays);
