// The rules of a batch that do not depend on any toolkit: the texts of the
// file list, output file names, the volume steps and the final touches the
// window adds to a built output record. The command line shares them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TaskOptions.h"

// ---- File list texts -----------------------------------------------------------

// Hours, minutes and seconds joined by Separator, each with at least two
// digits and a minus sign when negative: 3723 gives "01:02:03".
std::string FormatDuration(double seconds, char separator);
// The "Duration" column for a container duration in microseconds: whole
// seconds (truncated) as hh:mm:ss, or "Unknown".
std::string DurationText(int64_t durationMicroseconds);
// The "FrameRate" column: num/den rounded to two decimals (halves to even),
// shortest form with '.' ("25", "29.97"); "Unknown" when the stream reports
// no usable rate.
std::string FrameRateText(int32_t num, int32_t den);
// The "Video Size" column, e.g. "640x480".
std::string VideoSizeText(int32_t width, int32_t height);

// The open dialog's filter: description and pattern pairs joined with "|",
// ending with "|".
const std::string& OpenDialogFilter();
// The same pairs as name filters, "Description (*.a *.b)", in order.
std::vector<std::string> DialogNameFilters(std::string_view filter);

// ---- Volume -------------------------------------------------------------------

struct TVolumeStep {
  std::string_view Label;  // "100%"
  int32_t Value;           // the engine volume
};
constexpr int VolumeStepCount = 11;
// Positions 0 to 10 of the volume track bar. The values are a table, not a
// formula: 100% is 255 and 200% is 600.
extern const std::array<TVolumeStep, VolumeStepCount> VolumeSteps;
constexpr int DefaultVolumePosition = 5;
// The engine volume of the "100%" step, where the track bar starts.
constexpr int32_t DefaultVolume = 255;
// A position outside 0..10 is taken as the nearest end.
const TVolumeStep& VolumeStep(int position);

// ---- Output names -------------------------------------------------------------

// Folder, a path separator and FileName (no separator is doubled).
std::string JoinPath(std::string_view folder, std::string_view fileName);
// Path without its extension followed by Ext when no such file exists,
// otherwise the first free Base-N.Ext for N = 1, 2, ...
std::string UniqueOutputName(const std::string& path, const std::string& ext);
// The output file of Input in Folder with extension Ext. With Overwrite an
// existing file of that name is replaced, except the input itself: a
// conversion never writes over the file it reads.
std::string OutputFileName(const std::string& input, const std::string& folder, const std::string& ext, bool overwrite);
// The name a first run gives Input's output when nothing is in its way:
// Folder, its name with Ext, or the first "-N" name when that would be the
// input itself. What --skip-existing looks for.
std::string FirstRunOutputName(const std::string& input, const std::string& folder, const std::string& ext);

// The output names one batch has handed out, and its inputs: two files of a
// batch never get one output, and no output replaces a file the batch still
// has to read. An earlier file's output may still be under its partial name,
// so the disk alone does not show it.
class TOutputClaims {
 public:
  // Inputs of the batch, claimed before the first file is set up.
  void ClaimInput(const std::string& path);
  // True when Path was free; it is claimed either way.
  bool Claim(const std::string& path);
  bool Claimed(const std::string& path) const;
  void Clear() { FPaths.clear(); }

 private:
  std::set<std::string> FPaths;
};

// OutputFileName, and past a name Claims holds the first "-N" name that is
// neither claimed nor on the disk. Claims nothing itself.
std::string ClaimedOutputName(const std::string& input, const std::string& folder, const std::string& ext,
                              bool overwrite, const TOutputClaims& claims);

// ---- The controller's additions to a built record -----------------------------

// The aspect of a "Video Size" text: round(W / H, 4 decimals) in shortest
// form with '.', "1.3333" for an empty or unreadable text.
std::string AspectRatioFromSize(std::string_view videoSizeText);

// Entries of the aspect-ratio box.
enum TAspectChoice { acOriginal = 0, acStandard = 1, acWideScreen = 2 };

struct TRowPicture {
  std::string VideoSizeText;  // the row's "Video Size" text; " " or empty without video
  double DisplayAspect = 0;   // 0: square pixels
};

// The aspect "Original" stands for: the picture's display aspect (its
// pixels' shape included, so that 720x576 with 16:9 pixels gives 1.7778),
// else that of its stored size as AspectRatioFromSize gives it.
std::string OriginalAspectRatio(const TRowPicture& source);

// After the profile's builder: the volume, the aspect ratio of the chosen
// entry (-1: none selected, the builder's value stays) and, with LetterBox,
// pad bands that keep the source's display aspect inside the target frame.
// With "Original" and LetterBox, a fixed frame is shown with square pixels,
// and a disc's at the nearest aspect its code can say (VCD 4:3; SVCD and
// DVD 4:3 or 16:9); a frame of the input's own size keeps its aspect.
void CompleteOutputOptions(TOutputOptions& options, int32_t volume, int aspectChoice, bool letterBox,
                           const TRowPicture& source, bool disc = false);

// The warning for a channel box asking for more channels than the built
// record's encoder carries (AMR-NB is mono); empty when it carries them.
std::string ChannelCountWarning(const TOutputOptions& options, std::string_view channelBox);

// ---- When a batch ends --------------------------------------------------------

// What the window does once a batch has ended.
enum class TWhenDone { Nothing, Quit, Suspend, PowerOff };
// The entries of "When done", in this order.
inline constexpr std::array<std::string_view, 4> WhenDoneTexts = {"Do nothing", "Quit", "Suspend", "Power off"};
// An entry's index as stored; outside 0..3 is "Do nothing".
TWhenDone WhenDoneOf(int index);
// Whether Action follows a batch in which Failed files failed: never after a
// failure unless EvenIfFailed.
bool WhenDoneActs(TWhenDone action, int failed, bool evenIfFailed);
// The login manager's method (org.freedesktop.login1.Manager) that does
// Action; empty for the actions the program does itself.
std::string_view Login1Method(TWhenDone action);
// What the countdown says: "Kestrova suspends the computer in 30 s."
std::string WhenDoneCountdownText(TWhenDone action, int seconds);

// ---- Progress -----------------------------------------------------------------

// Current × 100 ÷ Total in whole percent, capped at 100; no value when the
// total duration is unknown or zero.
std::optional<int> ProgressPercent(int64_t currentDuration, int64_t totalDuration);
