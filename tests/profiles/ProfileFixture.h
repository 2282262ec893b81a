// In-memory window state for the profile tests: the output-format box, the
// nine setting boxes and a file list, in their start-up state, with the
// first entry applied as the window does when it is shown.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "ChoiceBox.h"
#include "OutputFormats.h"
#include "OutputProfiles.h"
#include "TaskOptions.h"

class ProfileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Profiles.FillOutputFormatList();
    Profiles.ComboOutputFormatChange();
  }

  // Chooses an offered entry by its text, as a user would.
  void Choose(std::string_view entry) {
    const int position = FindOfferedPosition(entry);
    ASSERT_GE(position, 0) << "not offered: " << entry;
    ChoosePosition(position);
  }

  void ChoosePosition(int position) {
    Boxes.OutputFormat.SetSelectedIndex(position);
    Profiles.ComboOutputFormatChange();
  }

  // Reaches a complete profile the offered list does not show by putting its
  // display name into the box.
  void ChooseHiddenRow(int profileId) {
    Boxes.OutputFormat.Append(OutputFormats.at(profileId).DisplayName);
    ChoosePosition(static_cast<int>(Boxes.OutputFormat.Items().size()) - 1);
  }

  void Select(TSettingBox box, std::string_view entry) {
    ASSERT_TRUE(Boxes[box].SelectText(entry)) << SettingBoxNames[box] << " has no entry '" << entry << "'";
  }

  TOutputOptions Build() {
    TOutputOptions options;
    InitOutputOptions(options);
    Profiles.BuildOutputOptions(options);
    return options;
  }

  std::string Selected(TSettingBox box) const { return Boxes[box].SelectedText(); }

  TMemoryProfileBoxes Boxes;
  std::optional<int> DropDownItems = 27;
  TOutputProfiles Profiles{Boxes.OutputFormat, Boxes.Settings(), Boxes.FileList, [this] { return DropDownItems; }};
};
