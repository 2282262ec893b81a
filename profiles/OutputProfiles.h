// The output-format box and what choosing an entry does: fill the setting
// boxes with the profile's preset, make its file type the output type shown
// in the file list, and at conversion time build the output option record.
//
// The window (or the command line) owns the boxes and keeps one object of
// this class beside them; all calls come from the user-interface thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ChoiceBox.h"
#include "OutputFormats.h"
#include "TaskOptions.h"

// Reads the drop-down row count of the Additional Options dialog; no value
// when it cannot be read.
using TDropDownSetting = std::function<std::optional<int>()>;

constexpr int DefaultDropDownCount = 25;

class TOutputProfiles {
 public:
  TOutputProfiles(IChoiceBox& outputFormat, const TSettingBoxes& settings, IFileListOutput& fileList,
                  TDropDownSetting dropDownSetting = {});

  // Fills the output-format box with the offered list and selects its first entry.
  void FillOutputFormatList();
  // Applies the preset of the selected entry and takes its file type.
  void ApplyProfileSettings();
  // Runs the selected profile's builder on a record reset by the caller; a
  // reserved row or no selection leaves it untouched. Throws ConvertException
  // when a selected number cannot be read.
  void BuildOutputOptions(TOutputOptions& options) const;
  // The box's change event: refuses a separator, otherwise applies the
  // profile and shows its file type on every row of the file list.
  void ComboOutputFormatChange();
  // The box's drop-down event.
  void ComboOutputFormatDropDown();

  // The file type of the last applied profile, e.g. "MP4"; empty before the first.
  const std::string& OutputFileType() const { return FOutputFileType; }
  // "." and the file type in lower case, e.g. ".mp4".
  std::string OutputExtension() const;
  // The position of the last entry whose change was accepted.
  int LastOutputFormatIndex() const { return FLastOutputFormatIndex; }
  // Whether the selected profile is a fixed-size player's or a phone's.
  bool DeviceProfile() const;
  // Whether it is a disc's (VCD, SVCD, DVD), which keeps its fixed rates.
  bool DiscProfile() const;

 private:
  const TheAVCodec* SelectedRow() const;
  void SetDropDownCountFromSetting();

  IChoiceBox& FOutputFormat;
  TSettingBoxes FSettings;
  IFileListOutput& FFileList;
  TDropDownSetting FDropDownSetting;
  std::string FOutputFileType;
  int FLastOutputFormatIndex = 0;
};
