// Which audio and subtitle tracks of a file a conversion takes: one rule for
// both front ends. Audio by a list of preferred languages, then the track the
// file marks as default, then the first; every audio track where the
// container holds several. Subtitles none, kept as tracks, or one drawn into
// the pictures (the forced track of the chosen audio language first); a
// subtitle file beside the input with its base name counts as one of its
// tracks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AVProbe.h"
#include "TaskOptions.h"

enum class TSubtitleMode {
  ProfileDefault,  // devices: the forced track of the audio's language drawn in; others: kept
  None,
  Keep,
  Burn,
};

struct TTrackPreferences {
  std::vector<std::string> AudioLanguages;  // language codes, most wanted first
  bool AllAudio = false;                    // every audio track, where the container holds several
  int AudioTrack = -1;                      // the Nth audio track of the file (0-based); -1: by language
  TSubtitleMode Subtitles = TSubtitleMode::ProfileDefault;
  std::vector<std::string> SubtitleLanguages;  // for the track drawn in
  int SubtitleTrack = -1;  // the Nth subtitle track (those beside the file last) drawn in; -1: by the rule
  friend bool operator==(const TTrackPreferences&, const TTrackPreferences&) = default;
};

// What the profile's output is.
struct TOutputKind {
  bool Device = false;        // a fixed-size player or a phone
  bool SeveralAudio = false;  // the container holds several audio tracks
  bool Pictures = true;       // the output has video
};
// The output kind of a profile's file type (".mkv") and record.
TOutputKind OutputKindOf(const std::string& extension, bool device, const TOutputOptions& built);

struct TTrackChoice {
  std::vector<TTrackInfo> Audio;      // in the output's order; the first is its default
  std::vector<TTrackInfo> Subtitles;  // kept as tracks
  std::optional<TTrackInfo> Burn;     // drawn into the pictures
  // Beside the input, as the record lists them: a track's File N is the Nth.
  std::vector<std::string> SubtitleFiles;
};

// Tracks: the input's (File 0) and those of the subtitle files beside it
// (File N, with their Path).
TTrackChoice ChooseTracks(const std::vector<TTrackInfo>& tracks, const TTrackPreferences& preferences,
                          const TOutputKind& output);
// Why the audio track Preferences name by its number (AudioTrack) cannot be
// taken: a sentence with how many audio tracks the input has; empty when
// it is there or none is named.
std::string MissingAudioTrack(const std::vector<TTrackInfo>& tracks, const TTrackPreferences& preferences);
// Writes the choice into the record's track fields; a choice without
// subtitles also switches the engine's own subtitle stream off.
void ApplyTrackChoice(const TTrackChoice& choice, TOutputOptions& options);
// With every audio track asked for, the input's audio tracks a container of
// one audio track leaves out: "The output holds one audio track: #0.2 audio
// ac3 ger 6 ch, #0.3 audio mp2 fra 2 ch are left out"; empty when none is.
std::string AudioLeftOutWarning(const std::vector<TTrackInfo>& tracks, const TTrackPreferences& preferences,
                                const TTrackChoice& choice);
// "audio #0.2 ger "Deutsch"; subtitles kept: #0.3 eng; drawn in: none", as
// a dry run and the window show the choice.
std::string DescribeTrackChoice(const TTrackChoice& choice);
// One track as the listings show it: "#0.2 audio vorbis ger "Deutsch" 2 ch default".
std::string DescribeTrack(const TTrackInfo& track);

// Subtitle files beside an input: its base name, a language or "forced"
// between it and the extension or neither ("film.srt", "film.eng.srt",
// "film.en.forced.srt"), and ".srt", ".ass", ".ssa" or ".vtt"; in name order.
struct TFileBeside {
  std::string Path;
  std::string Language;  // as a code of three letters; empty: not named
  bool Forced = false;
};
std::vector<TFileBeside> SubtitleFilesBeside(const std::string& input);

// The tracks of an opened input (File 0) and those of the subtitle files
// beside it with its name (File 1, 2, ...), as the track choice takes them.
std::vector<TTrackInfo> TracksOfInput(const AVFormatContext* opened, const std::string& input);

// A language as the three-letter code Matroska files carry ("de", "deu",
// "ger" and "German" are "ger"); empty for an empty or unknown text.
std::string LanguageCode(std::string_view text);
// "ger, eng" as codes; the unknown ones, for a message, in Unknown.
std::vector<std::string> ParseLanguageList(std::string_view text, std::vector<std::string>* unknown = nullptr);
