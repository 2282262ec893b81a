// The kept file list: written whole or not at all, read whole or not at all,
// a dead program's converting row recovered, and the order of a folder's files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BatchList.h"
#include "FileOutcome.h"
#include "Fixtures.h"
#include "OutputFiles.h"

namespace {

namespace fs = std::filesystem;

// Reads the file in binary mode so that the damaged cases and the set-aside check compare exact
// bytes; a file that cannot be opened gives an empty string.
std::string Text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// Builds one row of each kind: a finished row whose note spans two lines, a failed row whose path
// holds quotes and a backslash, a stopped row with a non-ASCII name, a row in kConvertingState
// pointing at a hidden partial file, and a row left at its defaults. Unfinished is set so that the
// round trip covers that flag as well.
TSavedList SampleList(const fixtures::TTempFolder& folder) {
  TSavedList list;
  list.Unfinished = true;
  list.Rows.push_back({.File = "/media/a b/clip 1.avi", .State = "Done", .Written = "/out/clip 1.mp4",
                       .Note = "Written: /out/clip 1.mp4\nVerified: video", .Marked = true});
  list.Rows.push_back({.File = "/media/\"quoted\"\\name.mkv", .Checked = false, .State = "Fail",
                       .Reason = "Could not open: no such file", .Tracks = "audio=ger;subtitles=2"});
  list.Rows.push_back({.File = "/media/ünïcode.mov", .State = "Abort", .Stopped = "/out/x (stopped at 0:03).mp4"});
  // The partial file lies inside the test's own folder, so the recovery test can create it there
  // and watch it go.
  list.Rows.push_back({.File = "/media/next.avi", .State = kConvertingState,
                       .Partial = folder.File(".next.kestrova-partial.mp4")});
  list.Rows.push_back({.File = "/media/later.avi"});
  return list;
}

TEST(BatchListTest, AListComesBackAsItWasSaved) {
  fixtures::TTempFolder folder;
  const std::string path = folder.File("state/kestrova/list.json");
  const TSavedList saved = SampleList(folder);
  std::string error;
  ASSERT_TRUE(SaveBatchList(path, saved, error)) << error;
  // Nothing but the list is left beside it.
  EXPECT_FALSE(fs::exists(path + ".new"));
  TSavedList read;
  // Loading into a fresh list and comparing with operator== checks every field of every row, the
  // escaped and non-ASCII names included.
  ASSERT_EQ(LoadBatchList(path, read, error), TListLoad::Loaded) << error;
  EXPECT_EQ(read, saved);
  // A save replaces the whole list.
  TSavedList shorter;
  // The second save has a single row and no Unfinished flag, so equality after loading shows that
  // nothing of the five earlier rows was kept or merged in.
  shorter.Rows.push_back({.File = "/only.avi"});
  ASSERT_TRUE(SaveBatchList(path, shorter, error)) << error;
  ASSERT_EQ(LoadBatchList(path, read, error), TListLoad::Loaded) << error;
  EXPECT_EQ(read, shorter);
  // A path that does not exist is reported as Missing, kept apart from Damaged.
  EXPECT_EQ(LoadBatchList(folder.File("none.json"), read, error), TListLoad::Missing);
}

// Whatever harm the file took, nothing of it is taken: no list that lost
// rows is passed off as whole, and the list handed in stays as it was.
TEST(BatchListTest, ADamagedListIsRefusedWholeAndSetAside) {
  fixtures::TTempFolder folder;
  const std::string path = folder.File("list.json");
  std::string error;
  ASSERT_TRUE(SaveBatchList(path, SampleList(folder), error)) << error;
  // Holds the bytes of a valid saved list; the two truncated cases are cut from it.
  const std::string good = Text(path);
  // The cases cover truncation at two points, empty and non-JSON content, a version other than 1,
  // rows that are not a list, and rows lacking a file, carrying an unknown state or holding a
  // field of another type.
  const struct {
    const char* What;
    std::string Content;
  } cases[] = {
      {"cut in half", good.substr(0, good.size() / 2)},
      {"cut before its last row ends", good.substr(0, good.rfind("later.avi"))},
      {"empty", ""},
      {"not JSON", "\x01\x02 binary"},
      {"another version", R"({"version": 7, "unfinished": false, "rows": []})"},
      {"rows not a list", R"({"version": 1, "unfinished": false, "rows": {}})"},
      {"a row without its file", R"({"version": 1, "unfinished": false, "rows": [{"checked": true, "state": ""}]})"},
      {"an unknown state", R"({"version": 1, "unfinished": false, "rows": [{"file": "/a", "checked": true, "state": "50%"}]})"},
      {"a field of another type", R"({"version": 1, "unfinished": false, "rows": [{"file": "/a", "checked": 1, "state": ""}]})"},
  };
  for (const auto& harm : cases) {
    SCOPED_TRACE(harm.What);
    // Each case truncates the file first, so no case sees the previous one's content.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << harm.Content;
    TSavedList kept;
    // The list already holds a row, so a load that cleared or partly filled it before failing
    // would no longer equal before.
    kept.Rows.push_back({.File = "/kept.avi"});
    const TSavedList before = kept;
    EXPECT_EQ(LoadBatchList(path, kept, error), TListLoad::Damaged);
    // Every refusal must also give a reason through error.
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(kept, before);
  }
  // Set aside under a name of its own, never over an earlier one.
  const std::string first = SetAsideBatchList(path);
  EXPECT_EQ(first, path + ".damaged");
  std::ofstream(path) << "again";
  const std::string second = SetAsideBatchList(path);
  EXPECT_EQ(second, path + ".damaged-2");
  // The list path is gone afterwards, and the content "again" shows that the second name holds the
  // newer file, not the earlier one.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(Text(second), "again");
}

// A program killed while a file converted: the row is stopped, the hidden
// file it wrote is removed; a file of any other name is never touched.
TEST(BatchListTest, AConvertingRowOfADeadProgramIsStoppedAndItsHiddenFileRemoved) {
  fixtures::TTempFolder folder;
  TSavedList list = SampleList(folder);
  // Starts false so that the test can see recovery raise the flag.
  list.Unfinished = false;
  // Row 3 of SampleList is the converting row, whose Partial path has the hidden name.
  const std::string partial = list.Rows[3].Partial;
  // Makes sure IsPartialName accepts the sample name; otherwise the removal check below would
  // prove nothing.
  ASSERT_TRUE(IsPartialName(fs::path(partial).filename().string()));
  std::ofstream(partial) << "no index";
  const std::string ordinary = folder.File("next.mp4");
  std::ofstream(ordinary) << "a finished file";
  // This second converting row points at an ordinary name: the row must still become Abort, but
  // its file must survive.
  list.Rows.push_back({.File = "/media/other.avi", .State = kConvertingState, .Partial = ordinary});
  // The returned list names only the files actually removed, here just the hidden one.
  EXPECT_EQ(RecoverInterruptedRows(list), std::vector<std::string>{partial});
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_TRUE(fs::exists(ordinary));
  EXPECT_EQ(list.Rows[3].State, "Abort");
  EXPECT_EQ(list.Rows[3].Partial, "");
  EXPECT_EQ(list.Rows[5].State, "Abort");
  EXPECT_TRUE(list.Unfinished);
  // The others keep their states.
  EXPECT_EQ(list.Rows[0].State, "Done");
  EXPECT_EQ(list.Rows[4].State, "");
}

TEST(BatchListTest, ABatchTakenUpAgainConvertsTheCheckedRowsNotDone) {
  const struct {
    bool Checked;
    const char* State;
    bool Converts;
  } rows[] = {{true, "Done", false}, {true, "Fail", true},   {true, "Abort", true}, {true, "", true},
              {true, "Error", true}, {false, "Abort", false}, {false, "", false}};
  // Per the table, only checked rows convert on resume, and among them every state except Done
  // does, an unlisted one such as Error included.
  for (const auto& row : rows) EXPECT_EQ(ConvertsOnResume(row.Checked, row.State), row.Converts) << row.State;
  TSavedList list;
  list.Rows.push_back({.File = "/a", .State = "Done"});
  list.Rows.push_back({.File = "/b", .Checked = false});
  // A Done row and an unchecked row leave nothing to resume.
  EXPECT_FALSE(HasRowsToResume(list));
  list.Rows.push_back({.File = "/c", .State = "Abort"});
  EXPECT_TRUE(HasRowsToResume(list));
  EXPECT_TRUE(ResumeDiffers(list));  // "/a" is left alone
  // Nothing done and nothing stopped half-way: both ways convert the same.
  TSavedList fresh;
  fresh.Rows.push_back({.File = "/a", .State = "Abort"});
  fresh.Rows.push_back({.File = "/b"});
  // Both rows would convert either way and nothing was half-written, so resuming and starting over
  // agree.
  EXPECT_FALSE(ResumeDiffers(fresh));
  // A written file on the stopped row is enough to make resuming differ from starting over.
  fresh.Rows[0].Written = "/out/a (stopped at 0:03).mp4";
  EXPECT_TRUE(ResumeDiffers(fresh));
}

TEST(BatchListTest, FolderFilesComeInNaturalOrder) {
  std::vector<std::string> names = {"/v/clip10.avi", "/v/Clip2.avi", "/v/clip1.avi", "/v/b/clip3.avi",
                                    "/v/clip02b.avi", "/v/clip2a.avi", "/v/a.avi", "/v/clip 9.avi"};
  // Digit runs compare by their value and letters compare without case. The whole path is
  // compared, so /v/b/clip3 sorts before /v/clip..., and "clip 9" comes before "clip1". Equal
  // numbers such as 2 and 02 are decided by what follows them, putting clip2a before clip02b.
  std::sort(names.begin(), names.end(), NaturalLess);
  EXPECT_EQ(names, (std::vector<std::string>{"/v/a.avi", "/v/b/clip3.avi", "/v/clip 9.avi", "/v/clip1.avi",
                                             "/v/Clip2.avi", "/v/clip2a.avi", "/v/clip02b.avi", "/v/clip10.avi"}));
  // Equal strings are not less than each other, as std::sort requires of its comparison.
  EXPECT_FALSE(NaturalLess("x", "x"));
  EXPECT_TRUE(NaturalLess("file2", "file10"));
  EXPECT_FALSE(NaturalLess("file10", "file2"));
  // A prefix sorts before any longer string that starts with it.
  EXPECT_TRUE(NaturalLess("file", "file1"));
}

TEST(BatchListTest, TheDamageLineOfAFileBecomesItsSummary) {
  const struct {
    const char* Line;
    const char* Summary;
  } lines[] = {
      {"'/in/clip.avi': 3 damaged pictures concealed", "3 damaged pictures concealed"},
      {"'/in/it''s.avi': 12 damaged audio frames skipped, 1 damaged picture concealed\n",
       "12 damaged audio frames skipped, 1 damaged picture concealed"},
      {"[mpeg4 @ 0x1] error while decoding MB 3 4", ""},
      {"The file is damaged or incomplete.", ""},
  };
  // Only the text after the quoted file name and its colon is kept, without a trailing newline; a
  // doubled quote stays part of the name. Lines of any other form give an empty summary.
  for (const auto& line : lines) EXPECT_EQ(DamageSummary(line.Line), line.Summary) << line.Line;
  EXPECT_EQ(DamageNote("3 damaged pictures concealed"), "Damaged input: 3 damaged pictures concealed");
}

}  // namespace
