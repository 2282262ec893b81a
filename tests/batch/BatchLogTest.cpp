// The batch log file both front ends write.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "BatchLog.h"
#include "Fixtures.h"

namespace {

// Splits the file at newlines with the newlines removed; a missing file gives no lines.
std::vector<std::string> LinesOf(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

TEST(BatchLogTest, WritesTimeStampedLinesUpToTheChosenLevelAndAppends) {
  fixtures::TTempFolder folder;
  const std::string path = folder.File("batch.log");
  // A line written before Open shows that Open appends rather than truncates.
  std::ofstream(path) << "an earlier batch\n";
  TBatchLog log;
  std::string error;
  ASSERT_TRUE(log.Open(path, llInfo, error)) << error;
  log.Write(llError, "clip.avi", "Output file is empty");
  log.Write(llInfo, "", "two files");
  // Debug lies above the chosen llInfo level, so this line must not appear.
  log.Write(llDebug, "clip.avi", "left out at this level");
  // Note writes under the word "note", and its inner newline becomes a space so that the entry
  // stays on one line.
  log.Note("clip.avi", "Fail: two\nlines");
  log.Close();
  // Writes after Close go nowhere; the total of four lines proves it.
  log.Write(llError, "", "after the close: nowhere");
  const auto lines = LinesOf(path);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "an earlier batch");
  // Each entry starts with a date, a time to milliseconds and a space; match_continuous pins the
  // stamp to the start of the line.
  const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
  // With an empty file label, the bracketed part is left out altogether.
  const char* rest[] = {"error [clip.avi] Output file is empty", "info two files", "note [clip.avi] Fail: two lines"};
  for (int i = 0; i < 3; ++i) {
    // The offset of one skips the earlier batch's line.
    const std::string& line = lines[static_cast<size_t>(i) + 1];
    std::smatch match;
    ASSERT_TRUE(std::regex_search(line, match, stamp, std::regex_constants::match_continuous)) << line;
    EXPECT_EQ(line.substr(static_cast<size_t>(match.length())), rest[i]);
  }
}

TEST(BatchLogTest, LinesFromSeveralThreadsNeverMix) {
  fixtures::TTempFolder folder;
  TBatchLog log;
  std::string error;
  ASSERT_TRUE(log.Open(folder.File("threads.log"), llAll, error)) << error;
  const std::string message(300, 'x');
  std::vector<std::thread> writers;
  // Four threads write 200 lines each, 800 in all, each carrying a 300-character message, so any
  // interleaving would show up as wrong lengths.
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) log.Write(llDebug, "file" + std::to_string(t), message);
    });
  for (auto& writer : writers) writer.join();
  const auto lines = LinesOf(log.Path());
  ASSERT_EQ(lines.size(), 800u);
  // Stamp, level word, file label and message: each line whole, alone.
  const size_t whole = std::string("2026-12-13 07:30:01.123 debug [file0] ").size() + message.size();
  // A line of exactly that length that ends with the whole message cannot hold pieces of another
  // line.
  for (const auto& line : lines) EXPECT_TRUE(line.size() == whole && line.ends_with("] " + message)) << line;
}

TEST(BatchLogTest, AnUnwritablePathSaysWhy) {
  TBatchLog log;
  std::string error;
  EXPECT_FALSE(log.Open("/nonexistent-folder/batch.log", llInfo, error));
  // The error quotes the path and gives the system's reason text.
  EXPECT_EQ(error, "Cannot write the log file '/nonexistent-folder/batch.log': No such file or directory");
  EXPECT_FALSE(log.IsOpen());
}

TEST(BatchLogTest, FolderFollowsXdgStateHomeAndNamesNeverRepeat) {
  fixtures::TTempFolder folder;
  // The variable is restored right after BatchLogFolder, and one that was unset is unset again
  // rather than set empty, so the rest of the process keeps its environment.
  const char* saved = std::getenv("XDG_STATE_HOME");
  const std::string keep = saved ? saved : "";
  setenv("XDG_STATE_HOME", folder.Path().c_str(), 1);
  const std::string logs = BatchLogFolder();
  if (saved)
    setenv("XDG_STATE_HOME", keep.c_str(), 1);
  else
    unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(logs, folder.Path() + "/kestrova");
  const std::string first = NewBatchLogPath(logs);
  // NewBatchLogPath creates the folder when it is missing.
  ASSERT_TRUE(std::filesystem::is_directory(logs));
  // Creating the first file takes its name, so the second call must choose another; the pattern
  // allows a numeric -N suffix.
  std::ofstream(first) << "";
  const std::string second = NewBatchLogPath(logs);
  EXPECT_NE(first, second);
  EXPECT_TRUE(std::regex_match(first, std::regex(".*/batch-\\d{8}-\\d{6}(-\\d+)?\\.log"))) << first;
}

// The newest 20 logs stay whatever their age, and every log of the last 30
// days stays; older ones go. Nothing else in the folder is touched.
TEST(BatchLogTest, OldBatchLogsGoTheNewestAndRecentOnesStay) {
  namespace fs = std::filesystem;
  const auto now = fs::file_time_type::clock::now();
  // Gives a time the given number of whole 24-hour days before now.
  const auto daysAgo = [now](int days) { return now - std::chrono::hours(24) * days; };
  const struct {
    const char* Case;
    int Old, Recent;  // logs of 40 to 40+N days ago, and of the last days
    int Left;         // logs left
  } cases[] = {
      {"few old logs", 5, 0, 5},
      {"many old logs", 25, 0, 20},
      {"many old and a few recent", 25, 3, 20},
      {"many recent", 0, 30, 30},
      {"many recent and old ones", 10, 25, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    fixtures::TTempFolder folder;
    std::vector<std::string> old;
    for (int i = 0; i < c.Old; ++i) {
      // Named by the hour, so that name order and age order agree.
      char name[64];
      // Hours come from i % 24, and from the 25th log on a -2 suffix keeps the names distinct.
      std::snprintf(name, sizeof name, "batch-20200101-%02d0000%s.log", i % 24, i >= 24 ? "-2" : "");
      const std::string path = folder.File(name);
      std::ofstream(path) << "old\n";
      // Old log i is 40 + Old − i days old, so index 0 is the oldest and the last index is 41 days
      // old, all beyond the 30-day limit.
      fs::last_write_time(path, daysAgo(40 + c.Old - i));
      old.push_back(path);
    }
    for (int i = 0; i < c.Recent; ++i) {
      // Starting at 100000 gives every recent name six time digits.
      const std::string path = folder.File("batch-20990101-" + std::to_string(100000 + i) + ".log");
      std::ofstream(path) << "recent\n";
      // Ages run from 29 days down to 1 and wrap at the 30th log, all within 30 days.
      fs::last_write_time(path, daysAgo(29 - i % 29));
    }
    // Not the program's logs, however old.
    for (const char* other : {"notes.txt", "batch-old.log", "batch-20200101-000000.log.1"}) {
      std::ofstream(folder.File(other)) << "kept\n";
      fs::last_write_time(folder.File(other), daysAgo(400));
    }
    // A directory with a log's name must be left alone, like the files whose names do not fit the
    // pattern.
    fs::create_directory(folder.File("batch-20191231-230000.log"));
    fs::last_write_time(folder.File("batch-20191231-230000.log"), daysAgo(400));

    // Returns the count removed. With 25 old and 3 recent logs, the newest 20 stay (3 recent and
    // 17 old), so 8 go. With 10 old and 25 recent logs, the 25 recent ones already exceed 20, so
    // only the 10 old ones go.
    EXPECT_EQ(RemoveOldBatchLogs(folder.Path()), c.Old + c.Recent - c.Left);
    int left = 0;
    // Counts regular .log files; the directory is excluded by its type, batch-old.log by its name,
    // and the ".log.1" file by its extension.
    for (const auto& entry : fs::directory_iterator(folder.Path()))
      left +=
          entry.is_regular_file() && entry.path().extension() == ".log" && entry.path().filename() != "batch-old.log";
    EXPECT_EQ(left, c.Left);
    // The oldest went first.
    for (int i = 0; i < c.Old; ++i)
      EXPECT_EQ(fs::exists(old[static_cast<size_t>(i)]), i >= c.Old + c.Recent - c.Left) << old[static_cast<size_t>(i)];
    for (const char* other : {"notes.txt", "batch-old.log", "batch-20200101-000000.log.1", "batch-20191231-230000.log"})
      EXPECT_TRUE(fs::exists(folder.File(other))) << other;
  }
  // A folder that is not there: nothing to do.
  EXPECT_EQ(RemoveOldBatchLogs("/nonexistent-folder"), 0);
}

}  // namespace
