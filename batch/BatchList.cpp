// The kept file list: its file, its reading and the rules of a batch taken up again.
#include "BatchList.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "BatchLog.h"
#include "OutputFiles.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Written into every saved list; LoadBatchList treats any other value as Damaged.
constexpr int kListVersion = 1;

// The only states ReadRow accepts; a row saved with any other state makes the whole list
// unreadable.
const std::array<const char*, 6> kStates = {"", "Done", "Fail", "Abort", "Error", kConvertingState};

// Reads errno when called, so it must come right after the failing call, before anything else can
// change errno.
std::string SystemReason(const std::string& what, const std::string& path) {
  return "Could not " + what + " '" + path + "': " + std::strerror(errno);
}

// Writes all of Text to Fd; false on the first failure.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the loop goes on from where it stopped.
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    // A write interrupted by a signal is tried again.
    if (wrote < 0 && errno == EINTR) continue;
    // A write of zero bytes also counts as a failure, so the loop cannot spin forever.
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// A file descriptor closed when it goes.
class TFd {
 public:
  // Takes ownership of Fd. A negative value holds nothing, and the destructor then leaves it
  // alone.
  explicit TFd(int fd) : FFd(fd) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() {
    if (FFd >= 0) close(FFd);
  }
  int Get() const { return FFd; }
  // Closes now; false when closing reported a failure of the write.
  bool Close() { return close(std::exchange(FFd, -1)) == 0; }

 private:
  int FFd;
};

json RowJson(const TSavedRow& row) {
  json object = {{"file", row.File}, {"checked", row.Checked}, {"state", row.State}};
  // Only what the row has, so that the file stays readable by hand.
  const std::pair<const char*, const std::string*> texts[] = {{"written", &row.Written}, {"reason", &row.Reason},
                                                              {"note", &row.Note},       {"tracks", &row.Tracks},
                                                              {"partial", &row.Partial}, {"stopped", &row.Stopped}};
  // Empty texts are left out; ReadRow leaves a missing field at its empty default, so the row
  // reads back the same.
  for (const auto& [name, text] : texts)
    if (!text->empty()) object[name] = *text;
  // Written only when true; a missing key reads back as false.
  if (row.Marked) object["marked"] = true;
  return object;
}

// The row of Object; false when it is not one this program wrote.
bool ReadRow(const json& object, TSavedRow& row) {
  if (!object.is_object()) return false;
  const auto file = object.find("file");
  const auto checked = object.find("checked");
  const auto state = object.find("state");
  // The file, checked flag and state are required; the file must be a non-empty string.
  if (file == object.end() || !file->is_string() || file->get_ref<const std::string&>().empty()) return false;
  if (checked == object.end() || !checked->is_boolean()) return false;
  if (state == object.end() || !state->is_string()) return false;
  row.File = file->get<std::string>();
  row.Checked = checked->get<bool>();
  row.State = state->get<std::string>();
  if (std::find(kStates.begin(), kStates.end(), row.State) == kStates.end()) return false;
  const std::pair<const char*, std::string*> texts[] = {{"written", &row.Written}, {"reason", &row.Reason},
                                                        {"note", &row.Note},       {"tracks", &row.Tracks},
                                                        {"partial", &row.Partial}, {"stopped", &row.Stopped}};
  for (const auto& [name, text] : texts) {
    const auto value = object.find(name);
    if (value == object.end()) continue;
    // An optional text of the wrong type rejects the whole row, not just that field.
    if (!value->is_string()) return false;
    *text = value->get<std::string>();
  }
  if (const auto marked = object.find("marked"); marked != object.end()) {
    if (!marked->is_boolean()) return false;
    row.Marked = marked->get<bool>();
  }
  return true;
}

}  // namespace

std::string BatchListPath() {
  const std::string folder = BatchLogFolder();
  return folder.empty() ? std::string() : folder + "/list.json";
}

bool SaveBatchList(const std::string& path, const TSavedList& list, std::string& error) {
  json rows = json::array();
  for (const TSavedRow& row : list.Rows) rows.push_back(RowJson(row));
  const json whole = {{"version", kListVersion}, {"unfinished", list.Unfinished}, {"rows", std::move(rows)}};
  // Indented by one space per level, with a closing newline.
  const std::string text = whole.dump(1) + '\n';

  std::error_code failed;
  const fs::path folder = fs::path(path).parent_path();
  // A failure here is not reported on its own; open below then fails and gives the reason.
  fs::create_directories(folder, failed);
  // The temporary sits beside Path in the same folder, so rename moves it within one file system
  // and replaces the list in a single step.
  const std::string temporary = path + ".new";
  // O_TRUNC empties a ".new" left by an earlier failed save. 0600 makes the file readable and
  // writable by its owner only.
  TFd file(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (file.Get() < 0) {
    error = SystemReason("write", temporary);
    return false;
  }
  // fsync makes the contents reach the disk before the name points at them. Close is checked
  // because close can report a failed write.
  if (!WriteAll(file.Get(), text) || fsync(file.Get()) != 0 || !file.Close()) {
    error = SystemReason("write", temporary);
    unlink(temporary.c_str());
    return false;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    error = SystemReason("replace", path);
    unlink(temporary.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  if (TFd directory(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      directory.Get() >= 0)
    fsync(directory.Get());
  // A failed folder sync is not reported: the new list is already in place under its name.
  return true;
}

TListLoad LoadBatchList(const std::string& path, TSavedList& list, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // A list that does not exist is no error: Error stays untouched.
    if (errno == ENOENT) return TListLoad::Missing;
    error = SystemReason("read", path);
    return TListLoad::Damaged;
  }
  std::ostringstream text;
  text << file.rdbuf();
  // Parsed with exceptions off; text that is not JSON gives a discarded value instead of throwing.
  const json whole = json::parse(text.str(), nullptr, false);
  const auto damaged = [&](const std::string& why) {
    error = "'" + path + "' " + why;
    return TListLoad::Damaged;
  };
  if (whole.is_discarded()) return damaged("is no list this program wrote (it is cut short or damaged)");
  if (!whole.is_object() || !whole.contains("version") || whole["version"] != kListVersion)
    return damaged("is of another version or no list of this program");
  const auto rows = whole.find("rows");
  const auto unfinished = whole.find("unfinished");
  if (rows == whole.end() || !rows->is_array() || unfinished == whole.end() || !unfinished->is_boolean())
    return damaged("lacks its rows");
  // Rows are read into a local list, so List is changed only when every row is read.
  TSavedList read;
  read.Unfinished = unfinished->get<bool>();
  for (const json& object : *rows) {
    TSavedRow row;
    // Rows are counted from 1: a bad third row gives "row 3".
    if (!ReadRow(object, row)) return damaged("has a row that cannot be read (row " + std::to_string(read.Rows.size() + 1) + ")");
    read.Rows.push_back(std::move(row));
  }
  list = std::move(read);
  return TListLoad::Loaded;
}

std::string SetAsideBatchList(const std::string& path) {
  std::error_code failed;
  std::string aside = path + ".damaged";
  // Tries ".damaged", then ".damaged-2", "-3" and so on until a name is free. If exists itself
  // fails, it returns false and the loop stops at that name.
  for (int n = 2; fs::exists(aside, failed); ++n) aside = path + ".damaged-" + std::to_string(n);
  fs::rename(path, aside, failed);
  if (!failed) return aside;
  // The rename's error code is reused here; the result of the removal is not checked, and the name
  // returned is empty either way.
  fs::remove(path, failed);
  return {};
}

std::vector<std::string> RecoverInterruptedRows(TSavedList& list) {
  std::vector<std::string> removed;
  for (TSavedRow& row : list.Rows) {
    if (row.State != kConvertingState) continue;
    // Any row found converting marks the batch unfinished, so that it is offered again.
    list.Unfinished = true;
    row.State = "Abort";
    row.Note = "Stopped when the program ended before the file was converted";
    // Only a file named as this program names its unfinished outputs: it
    // has no index and may not play.
    const std::string partial = std::exchange(row.Partial, std::string());
    std::error_code failed;
    // fs::remove returns false for a file that no longer exists, so only files actually deleted
    // are listed.
    if (!partial.empty() && IsPartialName(fs::path(partial).filename().string()) && fs::remove(partial, failed))
      removed.push_back(partial);
  }
  return removed;
}

// A checked "Abort" row converts again, while an unchecked "Fail" row or a checked "Done" row does
// not.
bool ConvertsOnResume(bool checked, const std::string& state) { return checked && state != "Done"; }

bool HasRowsToResume(const TSavedList& list) {
  return std::any_of(list.Rows.begin(), list.Rows.end(),
                     [](const TSavedRow& row) { return ConvertsOnResume(row.Checked, row.State); });
}

bool ResumeDiffers(const TSavedList& list) {
  // This only matters when a resumed batch would convert something at all.
  return HasRowsToResume(list) && std::any_of(list.Rows.begin(), list.Rows.end(), [](const TSavedRow& row) {
           return row.Checked && (row.State == "Done" || !row.Stopped.empty() ||
                                  (row.State == "Abort" && !row.Written.empty()));
         });
}

bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    // Runs of digits are compared as numbers: "a2" against "a10" compares the runs "2" and "10".
    if (digit(a[i]) && digit(b[j])) {
      // Leading zeros aside, a longer run is the larger number.
      size_t ia = i, jb = j;
      while (ia < a.size() && a[ia] == '0') ++ia;
      while (jb < b.size() && b[jb] == '0') ++jb;
      size_t ea = ia, eb = jb;
      while (ea < a.size() && digit(a[ea])) ++ea;
      while (eb < b.size() && digit(b[eb])) ++eb;
      // A shorter run without its leading zeros is the smaller number: "2" (one digit) is less
      // than "10" (two), so "a2" comes first.
      if (ea - ia != eb - jb) return ea - ia < eb - jb;
      // Runs of the same length compare digit by digit, which for equal lengths is numeric order.
      if (const int order = a.compare(ia, ea - ia, b, jb, eb - jb); order != 0) return order < 0;
      i = ea;
      j = eb;
      continue;
    }
    // Other characters compare without regard to case, byte by byte after std::tolower, so "B" and
    // "b" tie here.
    const int ca = std::tolower(static_cast<unsigned char>(a[i]));
    const int cb = std::tolower(static_cast<unsigned char>(b[j]));
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  // When one name is a prefix of the other, the shorter comes first: "ab" sorts before "abc".
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  // Names that tie above, such as "file007" and "file7" or "A" and "a", fall back to plain
  // comparison. This keeps the order strict, so std::sort gets a consistent result.
  return a < b;
}
