// What the profile code needs of the window: drop-down choice boxes and the
// "Output" column of the file list. The application binds these to its
// widgets; the command line and the tests use the in-memory lists below.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

class IChoiceBox {
 public:
  virtual ~IChoiceBox() = default;
  virtual void Clear() = 0;
  virtual void Append(std::string_view text) = 0;
  // A position below 0, or at or past the entry count, leaves no entry
  // selected and the text empty.
  virtual void SetSelectedIndex(int position) = 0;
  virtual int SelectedIndex() const = 0;         // -1: none
  virtual std::string SelectedText() const = 0;  // empty: none
  virtual void SetDropDownCount(int rows) = 0;
};

class IFileListOutput {
 public:
  virtual ~IFileListOutput() = default;
  virtual int RowCount() const = 0;
  virtual void SetOutputText(int row, std::string_view fileType) = 0;
};

// The nine setting boxes of the window, in this order.
enum TSettingBox {
  sbVideoCodec,
  sbVideoSize,
  sbVideoBitrate,
  sbVideoFramerate,
  sbAudioCodec,
  sbAudioBitrate,
  sbAudioChannels,
  sbSamplingRate,
  sbAspectRatio,
};
constexpr int SettingBoxCount = 9;

// The control name of each setting box, e.g. "ComboVideoCodec".
extern const std::array<std::string_view, SettingBoxCount> SettingBoxNames;

// Non-owning references to the nine boxes; the window or the in-memory set
// owns them and outlives every user of this record.
class TSettingBoxes {
 public:
  explicit TSettingBoxes(const std::array<IChoiceBox*, SettingBoxCount>& boxes);
  IChoiceBox& operator[](TSettingBox box) const { return *FBoxes[box]; }

 private:
  std::array<IChoiceBox*, SettingBoxCount> FBoxes;
};

class TChoiceList final : public IChoiceBox {
 public:
  void Clear() override;
  void Append(std::string_view text) override;
  void SetSelectedIndex(int position) override;
  int SelectedIndex() const override { return FSelected; }
  std::string SelectedText() const override;
  void SetDropDownCount(int rows) override { FDropDownCount = rows; }

  const std::vector<std::string>& Items() const { return FItems; }
  int DropDownCount() const { return FDropDownCount; }
  // Selects the entry with exactly this text; false (and nothing changes)
  // when the box has no such entry.
  bool SelectText(std::string_view text);

 private:
  std::vector<std::string> FItems;
  int FSelected = -1;
  int FDropDownCount = 8;
};

class TFileListOutputs final : public IFileListOutput {
 public:
  int RowCount() const override { return static_cast<int>(Rows.size()); }
  void SetOutputText(int row, std::string_view fileType) override { Rows.at(row) = fileType; }

  std::vector<std::string> Rows;  // the "Output" column, one text per file
};

// The output-format box, the nine setting boxes and the file list's "Output"
// column, in memory, in their start-up state.
class TMemoryProfileBoxes {
 public:
  TMemoryProfileBoxes();
  TMemoryProfileBoxes(const TMemoryProfileBoxes&) = delete;
  TMemoryProfileBoxes& operator=(const TMemoryProfileBoxes&) = delete;

  TChoiceList& operator[](TSettingBox box) { return FSettings[box]; }
  const TChoiceList& operator[](TSettingBox box) const { return FSettings[box]; }
  // The setting box of that control name, or null.
  TChoiceList* Find(std::string_view controlName);
  TSettingBoxes Settings();

  TChoiceList OutputFormat;
  TFileListOutputs FileList;

 private:
  std::array<TChoiceList, SettingBoxCount> FSettings;
};
