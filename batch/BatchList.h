// The window's file list as it is kept between runs, so that a batch left by
// a quit, a crash or a power cut can be taken up again: the files, their own
// track choices and each row's state. Also the rules a batch taken up again
// follows, and the order files of a folder join a list. Needs no toolkit.
#pragma once

#include <string>
#include <vector>

// The state a row is saved with while its file converts. A list that comes
// back with it was left by a program that died: the row is "Abort".
inline constexpr const char* kConvertingState = "Converting";

struct TSavedRow {
  std::string File{};
  bool Checked = true;
  // "", "Done", "Fail", "Abort", "Error" or kConvertingState.
  std::string State{};
  std::string Written{};  // the output its last conversion kept
  std::string Reason{};   // why it failed or was not read
  std::string Note{};     // what its state cell's tooltip said
  bool Marked = false;  // a "Done" with a warning
  std::string Tracks{};   // its own audio and subtitle choice, encoded; empty: the preferences
  // While it converts: the hidden file being written.
  std::string Partial{};
  // The file a stop left under a name that says so, removed once the row is
  // converted to its end.
  std::string Stopped{};
  friend bool operator==(const TSavedRow&, const TSavedRow&) = default;
};

struct TSavedList {
  std::vector<TSavedRow> Rows;
  // A batch was stopped or was running: "Convert Now !" offers to go on.
  bool Unfinished = false;
  friend bool operator==(const TSavedList&, const TSavedList&) = default;
};

// Where the window keeps its list: beside its batch logs.
std::string BatchListPath();

// Writes List to Path so that Path holds either the old list or the whole
// new one at any moment (a temporary file beside it, flushed to the disk,
// then renamed over it). False with the system's reason in Error.
bool SaveBatchList(const std::string& path, const TSavedList& list, std::string& error);

enum class TListLoad {
  Missing,  // no list was kept
  Loaded,
  Damaged,  // unreadable or not a whole list: nothing of it is taken
};
// Reads Path into List; List is changed only when it is Loaded.
TListLoad LoadBatchList(const std::string& path, TSavedList& list, std::string& error);
// Moves a damaged list out of the way ("list.json.damaged", "-2"...), so the
// next save does not write over what may still be read by hand. The new
// name, empty when it could not be moved (it is removed then).
std::string SetAsideBatchList(const std::string& path);

// After a program that died: rows saved converting become "Abort" and the
// hidden files they were writing are removed. The files removed.
std::vector<std::string> RecoverInterruptedRows(TSavedList& list);

// Whether a batch taken up again converts the row: every checked row that
// is not "Done".
bool ConvertsOnResume(bool checked, const std::string& state);
// Whether any row of the list would be converted by a batch taken up again.
bool HasRowsToResume(const TSavedList& list);
// Whether taking the batch up again differs from converting every checked
// row: a checked row is done (it is left alone) or was stopped with a part
// written (that part goes once it is converted whole).
bool ResumeDiffers(const TSavedList& list);

// Natural order of file names: digit runs compare as numbers ("2" before
// "10"), the rest by characters.
bool NaturalLess(const std::string& a, const std::string& b);
