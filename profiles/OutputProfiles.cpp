// Choosing an output profile: its presets into the boxes, its record at conversion time.

#include "OutputProfiles.h"

#include <exception>
#include <utility>

#include "OptionBuilders.h"
#include "ProfileSettings.h"

// The boxes are only referenced, through FOutputFormat, FSettings and FFileList, so their owner
// must outlive this object.
TOutputProfiles::TOutputProfiles(IChoiceBox& outputFormat, const TSettingBoxes& settings, IFileListOutput& fileList,
                                 TDropDownSetting dropDownSetting)
    : FOutputFormat(outputFormat),
      FSettings(settings),
      FFileList(fileList),
      FDropDownSetting(std::move(dropDownSetting)) {}

// The lookup is by display text, so a separator, no selection or an unknown text gives null.
const TheAVCodec* TOutputProfiles::SelectedRow() const { return FindOutputFormat(FOutputFormat.SelectedText()); }

void TOutputProfiles::FillOutputFormatList() {
  FOutputFormat.Clear();
  for (auto entry : OfferedOutputFormats) FOutputFormat.Append(entry);
  FOutputFormat.SetDropDownCount(OfferedFormatCount);
  // This only selects the entry. The preset is applied by ApplyProfileSettings or by the change
  // event.
  FOutputFormat.SetSelectedIndex(0);
}

void TOutputProfiles::ApplyProfileSettings() {
  const TheAVCodec* row = SelectedRow();
  if (!row) return;
  // The file type is taken even when the row has no settings entry.
  FOutputFileType = row->FileType;
  if (const TProfileSettings* settings = FindProfileSettings(row->ProfileId)) ApplyProfilePreset(*settings, FSettings);
}

void TOutputProfiles::BuildOutputOptions(TOutputOptions& options) const {
  const TheAVCodec* row = SelectedRow();
  if (!row) return;
  if (const TProfileSettings* settings = FindProfileSettings(row->ProfileId)) {
    // FOutputFileType belongs to the last applied profile, which may differ from the selected row
    // if ApplyProfileSettings wasn't called.
    RunProfileBuilder(settings->Builder, ReadSelections(FSettings), FOutputFileType, options);
    AddDeviceVideoOptions(settings->H264Options, options);
    // The profile's own lines go after the builder's and the H.264 lines.
    AddOptionLines(settings->OutputOptions, options);
  }
}

bool TOutputProfiles::DiscProfile() const {
  const TheAVCodec* row = SelectedRow();
  return row && IsDiscProfile(row->ProfileId);
}

bool TOutputProfiles::DeviceProfile() const {
  const TheAVCodec* row = SelectedRow();
  return row && IsDeviceProfile(row->ProfileId);
}

void TOutputProfiles::ComboOutputFormatChange() {
  if (IsSeparatorText(FOutputFormat.SelectedText())) {
    // The separator is refused by going back to the last accepted entry. No profile is applied.
    FOutputFormat.SetSelectedIndex(FLastOutputFormatIndex);
    return;
  }
  ApplyProfileSettings();
  for (int row = 0; row < FFileList.RowCount(); ++row) FFileList.SetOutputText(row, FOutputFileType);
  SetDropDownCountFromSetting();
  // With nothing selected there is no entry to return to later.
  if (FOutputFormat.SelectedIndex() >= 0) FLastOutputFormatIndex = FOutputFormat.SelectedIndex();
}

void TOutputProfiles::ComboOutputFormatDropDown() { SetDropDownCountFromSetting(); }

void TOutputProfiles::SetDropDownCountFromSetting() {
  std::optional<int> rows;
  try {
    // With no function set, or one that returns no value or throws, the default of 25 is used.
    if (FDropDownSetting) rows = FDropDownSetting();
  } catch (const std::exception&) {
    // an unreadable setting falls back to the default count, silently
  }
  FOutputFormat.SetDropDownCount(rows.value_or(DefaultDropDownCount));
}

// An empty file type gives just ".".
std::string TOutputProfiles::OutputExtension() const { return "." + LowerCase(FOutputFileType); }
