// The setting boxes' names, and the in-memory choice lists the command line and the tests use.

#include "ChoiceBox.h"

#include <algorithm>
#include <stdexcept>

#include "ProfileSettings.h"

// The order matches the TSettingBox enum, so a name's position here is the index of its box. Find
// depends on this.
const std::array<std::string_view, SettingBoxCount> SettingBoxNames{
    "ComboVideoCodec",   "ComboVideoSize",     "ComboVideoBitrate", "ComboVideoFramerate", "ComboAudioCodec",
    "ComboAudioBitrate", "ComboAudioChannels", "ComboSamplingRate", "ComboAspectRatio"};

TSettingBoxes::TSettingBoxes(const std::array<IChoiceBox*, SettingBoxCount>& boxes) : FBoxes(boxes) {
  // Every slot is checked here, so operator[] can dereference without a null test. The first
  // missing box names itself in the exception.
  for (int i = 0; i < SettingBoxCount; ++i)
    if (!FBoxes[i]) throw std::invalid_argument("No choice box for " + std::string(SettingBoxNames[i]));
}

void TChoiceList::Clear() {
  FItems.clear();
  // The old position could point past the now empty list, so the selection goes back to none.
  FSelected = -1;
}

void TChoiceList::Append(std::string_view text) { FItems.emplace_back(text); }

void TChoiceList::SetSelectedIndex(int position) {
  // With 3 entries, position 3 or -2 both give -1. FSelected therefore stays either -1 or a valid
  // index.
  FSelected = position >= 0 && position < static_cast<int>(FItems.size()) ? position : -1;
}

// This relies on FSelected being -1 or in range, which Clear, SetSelectedIndex and SelectText all
// keep.
std::string TChoiceList::SelectedText() const { return FSelected < 0 ? std::string() : FItems[FSelected]; }

bool TChoiceList::SelectText(std::string_view text) {
  auto found = std::ranges::find(FItems, text);
  if (found == FItems.end()) return false;
  // With duplicate texts, the first match is selected.
  FSelected = static_cast<int>(found - FItems.begin());
  return true;
}

TMemoryProfileBoxes::TMemoryProfileBoxes() { ResetFixedSettingLists(Settings()); }

TChoiceList* TMemoryProfileBoxes::Find(std::string_view controlName) {
  auto found = std::ranges::find(SettingBoxNames, controlName);
  // The position found in SettingBoxNames is also the position in FSettings. An unknown name gives
  // null.
  return found == SettingBoxNames.end() ? nullptr : &FSettings[found - SettingBoxNames.begin()];
}

TSettingBoxes TMemoryProfileBoxes::Settings() {
  std::array<IChoiceBox*, SettingBoxCount> boxes{};
  // These pointers into FSettings live as long as this object. Copying is deleted, so a copy can't
  // leave them pointing into a destroyed one.
  for (int i = 0; i < SettingBoxCount; ++i) boxes[i] = &FSettings[i];
  return TSettingBoxes(boxes);
}
