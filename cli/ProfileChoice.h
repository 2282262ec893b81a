// The output-format box and the nine setting boxes of the window, in memory,
// driven by the command line's --profile and --set the way the user drives
// the window: pick an entry of the format box, then pick entries in the
// setting boxes it filled.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ChoiceBox.h"
#include "OutputProfiles.h"
#include "TaskOptions.h"

// A choice the boxes do not offer; the text says what was wrong and what is
// offered instead.
class TChoiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TProfileChoice {
 public:
  TProfileChoice();
  TProfileChoice(const TProfileChoice&) = delete;
  TProfileChoice& operator=(const TProfileChoice&) = delete;

  // Selects an entry of the output-format box by its position (decimal) or
  // its exact text and applies its settings, as choosing it in the window
  // does. Throws TChoiceError for a separator or an entry that is not there.
  void SelectProfile(std::string_view positionOrText);
  // "ComboVideoCodec=H264": selects that entry of that setting box. Throws
  // TChoiceError for an unknown box or entry.
  void SetBox(std::string_view assignment);
  // Selects an entry of the aspect-ratio box: "original", "4:3" or "16:9".
  void SetAspect(std::string_view aspect);

  // The profile's builder on a reset record; ConvertException when a
  // selected number cannot be read.
  TOutputOptions BuildOutputOptions() const;
  // The selected aspect-ratio entry (-1: none).
  int AspectChoice() const;
  std::string SelectedProfile() const { return FBoxes.OutputFormat.SelectedText(); }
  const std::string& OutputFileType() const { return FProfiles.OutputFileType(); }
  std::string OutputExtension() const { return FProfiles.OutputExtension(); }
  bool DeviceProfile() const { return FProfiles.DeviceProfile(); }
  bool DiscProfile() const { return FProfiles.DiscProfile(); }
  const TChoiceList& Box(TSettingBox box) const { return FBoxes[box]; }

 private:
  TMemoryProfileBoxes FBoxes;
  TOutputProfiles FProfiles;
};

// The offered output formats without the separators: position and text.
struct TOfferedProfile {
  int Position;
  std::string_view Name;
  std::string_view FileType;
};
std::vector<TOfferedProfile> OfferedProfiles();
