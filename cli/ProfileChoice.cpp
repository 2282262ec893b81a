// The window's format and setting boxes in memory, driven by --profile and --set.
#include "ProfileChoice.h"

#include <charconv>

#include "BatchRules.h"
#include "OptionBuilders.h"

namespace {

// Wraps the text in double quotes as it stands, with no escaping, for error messages.
std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string QuotedList(const std::vector<std::string>& items) {
  std::string list;
  // Joins the quoted items with ", ": {"a", "b"} gives "a", "b" in quotes, and an empty list gives
  // an empty string.
  for (const auto& item : items) list += (list.empty() ? "" : ", ") + Quoted(item);
  return list;
}

std::string BoxNames() {
  std::string names;
  // Lists every name in SettingBoxNames, so the error for an unknown box shows what --set accepts.
  for (auto name : SettingBoxNames) names += (names.empty() ? "" : ", ") + std::string(name);
  return names;
}

}  // namespace

std::vector<TOfferedProfile> OfferedProfiles() {
  std::vector<TOfferedProfile> offered;
  // Positions count the separators too, so each Position is the index into OfferedOutputFormats
  // that --profile takes; FileType is empty when FindOutputFormat finds no row.
  for (int position = 0; position < OfferedFormatCount; ++position) {
    const std::string_view name = OfferedOutputFormats[position];
    if (IsSeparatorText(name)) continue;
    const TheAVCodec* row = FindOutputFormat(name);
    offered.push_back({position, name, row ? row->FileType : std::string_view()});
  }
  return offered;
}

// FProfiles works on references to FBoxes' boxes, which works because FBoxes is declared first and
// so is built first. Filling the format list and then running its change handler leaves the
// setting boxes filled for whatever entry the format box selects after filling.
TProfileChoice::TProfileChoice() : FProfiles(FBoxes.OutputFormat, FBoxes.Settings(), FBoxes.FileList) {
  FProfiles.FillOutputFormatList();
  FProfiles.ComboOutputFormatChange();
}

void TProfileChoice::SelectProfile(std::string_view positionOrText) {
  int position = -1;
  const char* end = positionOrText.data() + positionOrText.size();
  // from_chars skips no blanks and takes no trailing text: "3" is a position, while "3x", " 3" and
  // "" are looked up by name.
  const auto [stop, error] = std::from_chars(positionOrText.data(), end, position);
  const bool numeric = !positionOrText.empty() && error == std::errc() && stop == end;
  if (!numeric) position = FindOfferedPosition(positionOrText);
  // A number out of range, such as "-1" or "999", and a name lookup that gives no position in
  // range both end here.
  if (position < 0 || position >= OfferedFormatCount)
    throw TChoiceError("Unknown profile " + Quoted(positionOrText) +
                       "; give a position or an exact name from --list-profiles");
  if (IsSeparatorText(OfferedOutputFormats[position]))
    throw TChoiceError("Position " + std::to_string(position) + " is a separator, not a profile; see --list-profiles");
  // Selecting and then calling the change handler is what the window does on a pick; it refills
  // the setting boxes, so --set entries must come after the profile is chosen.
  FBoxes.OutputFormat.SetSelectedIndex(position);
  FProfiles.ComboOutputFormatChange();
}

void TProfileChoice::SetBox(std::string_view assignment) {
  // The split is at the first '=', so the entry may itself hold '='; "ComboVideoCodec=" looks for
  // an empty entry.
  const auto equals = assignment.find('=');
  if (equals == std::string_view::npos) throw TChoiceError("--set needs BOX=ENTRY, not " + Quoted(assignment));
  const std::string_view boxName = assignment.substr(0, equals);
  const std::string_view entry = assignment.substr(equals + 1);
  TChoiceList* box = FBoxes.Find(boxName);
  if (!box) throw TChoiceError("Unknown setting box " + Quoted(boxName) + "; the boxes are " + BoxNames());
  // An empty box gets its own message, because listing its entries would show nothing.
  if (box->Items().empty())
    throw TChoiceError("The profile " + Quoted(SelectedProfile()) + " offers no entries in " + std::string(boxName));
  if (!box->SelectText(entry))
    throw TChoiceError("Unknown entry " + Quoted(entry) + " for " + std::string(boxName) + "; the profile " +
                       Quoted(SelectedProfile()) + " offers " + QuotedList(box->Items()));
}

void TProfileChoice::SetAspect(std::string_view aspect) {
  // Each enumerator is used directly as the aspect box's index. The match is exact and
  // case-sensitive, so "16:9 " or "Original" throws.
  static constexpr std::pair<std::string_view, TAspectChoice> choices[] = {
      {"original", acOriginal}, {"4:3", acStandard}, {"16:9", acWideScreen}};
  for (const auto& [text, choice] : choices) {
    if (aspect != text) continue;
    FBoxes[sbAspectRatio].SetSelectedIndex(choice);
    return;
  }
  throw TChoiceError("--aspect takes original, 4:3 or 16:9, not " + Quoted(aspect));
}

TOutputOptions TProfileChoice::BuildOutputOptions() const {
  TOutputOptions options;
  // The record is reset first, so the profile's builder writes onto default values rather than
  // onto whatever the record held.
  InitOutputOptions(options);
  FProfiles.BuildOutputOptions(options);
  return options;
}

int TProfileChoice::AspectChoice() const { return FBoxes[sbAspectRatio].SelectedIndex(); }
