// Why a file could not be converted, in a user's words.
#include "FailureReasons.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>

namespace {

// Words that show a cause: every part of one clue must be in the text (case
// does not matter).
struct TClue {
  std::initializer_list<std::string_view> Parts;
};

struct TCauseEntry {
  TFailCause Cause;
  std::string_view Sentence;
  std::initializer_list<TClue> Clues;
};

// In the order they are tried: the first cause with a clue in the text is
// the cause. The system's own words come first (a full disk is a full disk
// whatever the engine was doing), the vague ones last.
const std::array<TCauseEntry, 18> Causes = {{
    {TFailCause::Libraries,
     "The program's FFmpeg libraries are missing or broken.",
     {{{"not loaded"}}, {{"library set"}}, {{"cannot load the librar"}}}},
    {TFailCause::Stopped, "It was stopped before it was done.", {{{"stopped while opening"}}, {{"stopped before"}}}},
    {TFailCause::NoSpace,
     "There is no space left on the output's disk.",
     {{{"no space left on device"}}, {{"disk quota exceeded"}}}},
    {TFailCause::TooLarge, "The output grew larger than its disk's file system allows.", {{{"file too large"}}}},
    {TFailCause::ReadOnly, "The output folder is on a disk that is mounted read-only.", {{{"read-only file system"}}}},
    // The output's name, not the input's, with the system's "no such file":
    // its folder went away while the file was written.
    {TFailCause::FolderGone,
     "The output folder is gone: it was removed, renamed or unmounted.",
     {{{"is gone"}},
      {{"could not open '", "no such file or directory"}},
      {{"could not write '", "no such file or directory"}},
      {{"could not rename '", "no such file or directory"}},
      {{"no such folder"}}}},
    {TFailCause::Permission,
     "Permission denied: the file cannot be read, or the output folder cannot be written.",
     {{{"permission denied"}}, {{"operation not permitted"}}}},
    {TFailCause::Missing, "The file is not there: it was moved, renamed or deleted.", {{{"no such file"}}}},
    {TFailCause::NotAFile,
     "This is a folder, a pipe or a device, not a regular file.",
     {{{"is a folder"}}, {{"not a regular file"}}, {{"is a directory"}}}},
    {TFailCause::Empty, "The file is empty.", {{{"the file is empty"}}}},
    {TFailCause::CheckFailed, "The converted file failed its check and was removed.", {{{"failed its check"}}}},
    {TFailCause::RefusedOption,
     "An option line given for the conversion was refused.",
     {{{"option line"}}, {{"unable to parse option"}}, {{"todo: option"}}, {{"refused option"}}}},
    {TFailCause::NoSuchTrack, "The file has no track of the number asked for.", {{{"so there is no audio track"}}}},
    {TFailCause::UnsupportedCodec,
     "The file's audio or video is in a format that cannot be decoded.",
     {{{"for input stream"}}, {{"no decoder"}}, {{"decoder not found"}}}},
    {TFailCause::EncoderRefused,
     "The output's encoder is missing, or it refused these settings.",
     {{{"for output stream"}}, {{"unknown encoder"}}, {{"the encoder '"}}, {{"incorrect codec parameters"}}}},
    {TFailCause::Damaged,
     "The file is damaged or incomplete.",
     {{{"moov atom not found"}},
      {{"truncated"}},
      {{"i/o error occurred"}},
      {{"partial file"}},
      {{"corrupt"}},
      {{"damaged"}},
      {{"invalid nal"}},
      {{"error while decoding"}},
      {{"no audio or video found in its first"}},
      {{"no audio or video could be decoded"}},
      {{"could not be decoded"}}}},
    {TFailCause::NotMedia,
     "The libraries cannot read this file as a media file.",
     {{{"unknown format"}},
      {{"error while parsing header"}},
      {{"invalid data found"}},
      {{"could not find codec parameters"}},
      {{"cannot read it as a media file"}}}},
    {TFailCause::Other, "The conversion failed.", {}},
}};

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

TFailCause CauseOf(std::string_view text) {
  const std::string lower = Lower(text);
  for (const TCauseEntry& entry : Causes)
    for (const TClue& clue : entry.Clues)
      if (std::all_of(clue.Parts.begin(), clue.Parts.end(),
                      [&lower](std::string_view part) { return lower.find(part) != std::string::npos; }))
        return entry.Cause;
  return TFailCause::Other;
}

// A cause the message names only vaguely: what was logged may say more.
bool Vague(TFailCause cause) { return cause == TFailCause::NotMedia || cause == TFailCause::Other; }

// What a logged line may tell about the file itself or the disk. Other
// lines (a refused option, a stream's mapping) are told along the way of
// many conversions that end well, so they explain nothing.
bool TellsOfTheMedia(TFailCause cause) {
  switch (cause) {
    case TFailCause::Damaged:
    case TFailCause::UnsupportedCodec:
    case TFailCause::NoSpace:
    case TFailCause::TooLarge:
    case TFailCause::ReadOnly:
    case TFailCause::Permission: return true;
    default: return false;
  }
}

}  // namespace

TFailCause FailCause(std::string_view message, const std::vector<std::string>& logLines) {
  const TFailCause cause = CauseOf(message);
  if (!Vague(cause)) return cause;
  // The newest line that names a clearer cause.
  for (auto line = logLines.rbegin(); line != logLines.rend(); ++line)
    if (const TFailCause logged = CauseOf(*line); TellsOfTheMedia(logged)) return logged;
  return cause;
}

std::string_view FailSentence(TFailCause cause) {
  for (const TCauseEntry& entry : Causes)
    if (entry.Cause == cause) return entry.Sentence;
  return Causes.back().Sentence;
}

std::string ExplainFailure(std::string_view message, const std::vector<std::string>& logLines) {
  return std::string(FailSentence(FailCause(message, logLines)));
}
