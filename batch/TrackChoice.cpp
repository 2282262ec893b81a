// The track rule both front ends share: audio by language, subtitles none, kept or drawn in.

#include "TrackChoice.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "Mutex.h"

namespace {

// Languages by their two-letter code, the three-letter code Matroska writes
// (the bibliographic one) and the terminology code MP4 writes where that
// differs, and their English name.
struct TLanguage {
  // An empty Other never matches anything, because LanguageCode returns before the lookup when the
  // text is empty.
  std::string_view Short, Code, Other, Name;
};
// LanguageCode scans this table in order and returns the Code column for a match in any of the
// four columns; for example "de", "deu", "ger" and "german" all give "ger".
constexpr TLanguage kLanguages[] = {
    {"af", "afr", "", "afrikaans"},
    {"sq", "alb", "sqi", "albanian"},
    {"am", "amh", "", "amharic"},
    {"ar", "ara", "", "arabic"},
    {"hy", "arm", "hye", "armenian"},
    {"az", "aze", "", "azerbaijani"},
    {"eu", "baq", "eus", "basque"},
    {"be", "bel", "", "belarusian"},
    {"bn", "ben", "", "bengali"},
    {"bs", "bos", "", "bosnian"},
    {"bg", "bul", "", "bulgarian"},
    {"my", "bur", "mya", "burmese"},
    {"ca", "cat", "", "catalan"},
    {"zh", "chi", "zho", "chinese"},
    {"hr", "hrv", "", "croatian"},
    {"cs", "cze", "ces", "czech"},
    {"da", "dan", "", "danish"},
    {"nl", "dut", "nld", "dutch"},
    {"en", "eng", "", "english"},
    {"eo", "epo", "", "esperanto"},
    {"et", "est", "", "estonian"},
    {"fi", "fin", "", "finnish"},
    {"fr", "fre", "fra", "french"},
    {"gl", "glg", "", "galician"},
    {"ka", "geo", "kat", "georgian"},
    {"de", "ger", "deu", "german"},
    {"el", "gre", "ell", "greek"},
    {"gu", "guj", "", "gujarati"},
    {"he", "heb", "", "hebrew"},
    {"hi", "hin", "", "hindi"},
    {"hu", "hun", "", "hungarian"},
    {"is", "ice", "isl", "icelandic"},
    {"id", "ind", "", "indonesian"},
    {"ga", "gle", "", "irish"},
    {"it", "ita", "", "italian"},
    {"ja", "jpn", "", "japanese"},
    {"kn", "kan", "", "kannada"},
    {"kk", "kaz", "", "kazakh"},
    {"km", "khm", "", "khmer"},
    {"ko", "kor", "", "korean"},
    {"ku", "kur", "", "kurdish"},
    {"lo", "lao", "", "lao"},
    {"la", "lat", "", "latin"},
    {"lv", "lav", "", "latvian"},
    {"lt", "lit", "", "lithuanian"},
    {"lb", "ltz", "", "luxembourgish"},
    {"mk", "mac", "mkd", "macedonian"},
    {"ms", "may", "msa", "malay"},
    {"ml", "mal", "", "malayalam"},
    {"mt", "mlt", "", "maltese"},
    {"mi", "mao", "mri", "maori"},
    {"mr", "mar", "", "marathi"},
    {"mn", "mon", "", "mongolian"},
    {"ne", "nep", "", "nepali"},
    {"no", "nor", "", "norwegian"},
    {"nb", "nob", "", "norwegian bokmal"},
    {"nn", "nno", "", "norwegian nynorsk"},
    {"fa", "per", "fas", "persian"},
    {"pl", "pol", "", "polish"},
    {"pt", "por", "", "portuguese"},
    {"pa", "pan", "", "punjabi"},
    {"ro", "rum", "ron", "romanian"},
    {"ru", "rus", "", "russian"},
    {"sr", "srp", "", "serbian"},
    {"si", "sin", "", "sinhala"},
    {"sk", "slo", "slk", "slovak"},
    {"sl", "slv", "", "slovenian"},
    {"so", "som", "", "somali"},
    {"es", "spa", "", "spanish"},
    {"sw", "swa", "", "swahili"},
    {"sv", "swe", "", "swedish"},
    {"tl", "tgl", "", "tagalog"},
    {"ta", "tam", "", "tamil"},
    {"te", "tel", "", "telugu"},
    {"th", "tha", "", "thai"},
    {"bo", "tib", "bod", "tibetan"},
    {"tr", "tur", "", "turkish"},
    {"uk", "ukr", "", "ukrainian"},
    {"ur", "urd", "", "urdu"},
    {"uz", "uzb", "", "uzbek"},
    {"vi", "vie", "", "vietnamese"},
    {"cy", "wel", "cym", "welsh"},
    {"yi", "yid", "", "yiddish"},
    {"zu", "zul", "", "zulu"},
};

// Each byte goes through unsigned char before tolower, so bytes above 127 are not passed as
// negative values; the text is lowered byte by byte.
std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

// Returns a view into the caller's text with the white space at both ends removed; nothing is
// copied, so the text must outlive the result.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Both sides are normalised first. Two texts that are both empty or unknown give the same empty
// code, so an untagged track matches an empty language.
bool SameLanguage(const std::string& a, const std::string& b) { return LanguageCode(a) == LanguageCode(b); }

// Keeps the tracks' order and takes them from every file, the input's (File 0) and the ones beside
// it.
std::vector<TTrackInfo> OfKind(const std::vector<TTrackInfo>& tracks, TTrackInfo::TKind kind) {
  std::vector<TTrackInfo> found;
  for (const TTrackInfo& track : tracks)
    if (track.Kind == kind) found.push_back(track);
  return found;
}

// The first track of the first language of the list that any track has; of
// several tracks of that language, the default one.
std::optional<TTrackInfo> ByLanguage(const std::vector<TTrackInfo>& tracks, const std::vector<std::string>& languages) {
  // The order of the list wins over the order of the tracks. For example, with {ger, eng} and the
  // tracks eng (default), ger, ger (default), the third track is taken.
  for (const std::string& language : languages) {
    std::optional<TTrackInfo> first;
    for (const TTrackInfo& track : tracks) {
      if (!SameLanguage(track.Language, language)) continue;
      // A default track of the wanted language ends the search at once; otherwise the first track
      // of that language is kept as a fallback.
      if (track.Default) return track;
      if (!first) first = track;
    }
    if (first) return first;
  }
  return std::nullopt;
}

// Returns the first track flagged default, else the first track; returns nothing for an empty
// list.
std::optional<TTrackInfo> DefaultOrFirst(const std::vector<TTrackInfo>& tracks) {
  for (const TTrackInfo& track : tracks)
    if (track.Default) return track;
  if (tracks.empty()) return std::nullopt;
  return tracks.front();
}

// Writes "file:stream" pairs joined by commas, for example "0:1,0:3"; an empty list gives an empty
// string.
std::string Refs(const std::vector<TTrackInfo>& tracks) {
  std::string text;
  for (const TTrackInfo& track : tracks)
    text += (text.empty() ? "" : ",") + std::to_string(track.File) + ":" + std::to_string(track.Stream);
  return text;
}

}  // namespace

std::string LanguageCode(std::string_view text) {
  const std::string lower = Lower(Trim(text));
  // "und" (undetermined) counts as no language, the same as an empty text.
  if (lower.empty() || lower == "und") return {};
  for (const TLanguage& language : kLanguages)
    if (lower == language.Short || lower == language.Code || lower == language.Other || lower == language.Name)
      return std::string(language.Code);
  // Any other code of three letters is taken as it is.
  if (lower.size() == 3 && std::all_of(lower.begin(), lower.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
    return lower;
  // Anything else, such as "klingon" or "x1z", is unknown and gives an empty code.
  return {};
}

// Example: "German, eng,, de, xx" gives {"ger", "eng"}. "de" is dropped as a duplicate of
// "German", and "xx" goes into Unknown.
std::vector<std::string> ParseLanguageList(std::string_view text, std::vector<std::string>* unknown) {
  std::vector<std::string> codes;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = Trim(text.substr(0, comma));
    // When no comma is left, the item was the rest of the text and the loop ends after it.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // Empty items from ",," or a trailing comma are skipped without being reported as unknown.
    if (item.empty()) continue;
    const std::string code = LanguageCode(item);
    if (code.empty()) {
      if (unknown) unknown->emplace_back(item);
    } else if (std::find(codes.begin(), codes.end(), code) == codes.end()) {
      codes.push_back(code);
    }
  }
  return codes;
}

// SeveralAudio depends only on the extension, compared in lower case, so ".MKV" counts. Pictures
// is false only when the built record has NoVideo set.
TOutputKind OutputKindOf(const std::string& extension, bool device, const TOutputOptions& built) {
  static const std::string_view several[] = {".mkv", ".mp4", ".mov", ".ts", ".webm", ".m4v"};
  const std::string lower = Lower(extension);
  TOutputKind kind;
  kind.Device = device;
  kind.SeveralAudio = std::find(std::begin(several), std::end(several), lower) != std::end(several);
  kind.Pictures = !built.NoVideo;
  return kind;
}

TTrackChoice ChooseTracks(const std::vector<TTrackInfo>& tracks, const TTrackPreferences& preferences,
                          const TOutputKind& output) {
  TTrackChoice choice;
  // Only the input's own audio counts; the files beside it are subtitles.
  std::vector<TTrackInfo> audio;
  for (const TTrackInfo& track : tracks)
    if (track.Kind == TTrackInfo::tkAudio && track.File == 0) audio.push_back(track);
  std::optional<TTrackInfo> chosen;
  // AudioTrack counts only the input's audio tracks. A number out of range falls through silently
  // to the language rule; MissingAudioTrack reports that case separately.
  if (preferences.AudioTrack >= 0 && preferences.AudioTrack < static_cast<int>(audio.size()))
    chosen = audio[static_cast<size_t>(preferences.AudioTrack)];
  if (!chosen) chosen = ByLanguage(audio, preferences.AudioLanguages);
  if (!chosen) chosen = DefaultOrFirst(audio);
  if (chosen) {
    choice.Audio.push_back(*chosen);
    // The remaining tracks follow the chosen one in file order and are matched by Stream. With a
    // single-track container only the chosen track is taken, which AudioLeftOutWarning then
    // reports.
    if (preferences.AllAudio && output.SeveralAudio)
      for (const TTrackInfo& track : audio)
        if (track.Stream != chosen->Stream) choice.Audio.push_back(track);
  }

  // The list gets one slot for each File number up to the highest; each slot is then filled by a
  // track of that file.
  for (const TTrackInfo& track : tracks)
    if (track.File > 0 && (choice.SubtitleFiles.size() < static_cast<size_t>(track.File)))
      choice.SubtitleFiles.resize(static_cast<size_t>(track.File));
  // A file beside the input holds one track: its language and forced flag
  // (from its name) go with its path.
  for (const TTrackInfo& track : tracks)
    if (track.File > 0)
      choice.SubtitleFiles[static_cast<size_t>(track.File - 1)] =
          track.Path + (track.Language.empty() && !track.Forced ? "" : "\t" + track.Language) +
          (track.Forced ? "\tforced" : "");

  // Without video nothing is kept or drawn in, but the audio choice and SubtitleFiles are still
  // returned.
  if (!output.Pictures) return choice;
  const std::vector<TTrackInfo> subtitles = OfKind(tracks, TTrackInfo::tkSubtitle);
  TSubtitleMode mode = preferences.Subtitles;
  // forcedOnly holds only for the profile's default on a device. It then limits drawing in to the
  // forced track of the heard language and ignores SubtitleTrack.
  const bool forcedOnly = mode == TSubtitleMode::ProfileDefault && output.Device;
  if (mode == TSubtitleMode::ProfileDefault) mode = output.Device ? TSubtitleMode::Burn : TSubtitleMode::Keep;
  // Keep takes every subtitle track, the input's and those beside it. The None mode falls through
  // to the return below with no subtitles.
  if (mode == TSubtitleMode::Keep) choice.Subtitles = subtitles;
  if (mode != TSubtitleMode::Burn) return choice;
  // SubtitleTrack indexes the subtitles in the order of tracks: the input's own first, then the
  // files beside it.
  if (preferences.SubtitleTrack >= 0 && preferences.SubtitleTrack < static_cast<int>(subtitles.size()) && !forcedOnly) {
    choice.Burn = subtitles[static_cast<size_t>(preferences.SubtitleTrack)];
    return choice;
  }
  // The forced track of the language heard, else (unless only that was
  // asked for) the preferred language's, the default one, the first.
  const std::string heard = chosen ? chosen->Language : std::string();
  for (const TTrackInfo& track : subtitles)
    if (track.Forced && SameLanguage(track.Language, heard)) {
      choice.Burn = track;
      return choice;
    }
  // A device's default draws in nothing when no forced track of the heard language exists.
  if (forcedOnly) return choice;
  choice.Burn = ByLanguage(subtitles, preferences.SubtitleLanguages);
  if (!choice.Burn) choice.Burn = DefaultOrFirst(subtitles);
  return choice;
}

void ApplyTrackChoice(const TTrackChoice& choice, TOutputOptions& options) {
  options.SubtitleFiles.clear();
  // Only the files a track is taken from are opened; the others keep their
  // place, so that the numbers of the tracks stay.
  size_t used = 0;
  for (const TTrackInfo& track : choice.Subtitles) used = std::max(used, static_cast<size_t>(track.File));
  if (choice.Burn) used = std::max(used, static_cast<size_t>(choice.Burn->File));
  // Lines are joined with "\n", and the loop also stops at the size of SubtitleFiles.
  for (size_t i = 0; i < used && i < choice.SubtitleFiles.size(); ++i)
    options.SubtitleFiles += (i ? "\n" : "") + choice.SubtitleFiles[i];
  options.AudioStreams = Refs(choice.Audio);
  options.SubtitleStreams = Refs(choice.Subtitles);
  options.BurnSubtitles = choice.Burn ? Refs({*choice.Burn}) : std::string();
  // NoSubtitle is only ever set here, never cleared. A choice that only draws a track in also sets
  // it, because Subtitles is then empty.
  if (choice.Subtitles.empty()) options.NoSubtitle = true;
}

// Builds "#File.Stream kind codec" and then appends only the parts present. Example: File 0,
// Stream 2, vorbis, ger, title "Deutsch", 2 channels, default gives "#0.2 audio vorbis ger
// "Deutsch" 2 ch default".
std::string DescribeTrack(const TTrackInfo& track) {
  std::string text = "#" + std::to_string(track.File) + "." + std::to_string(track.Stream) + " " +
                     TrackKindName(track.Kind) + " " + track.Codec;
  if (!track.Language.empty()) text += " " + track.Language;
  if (!track.Title.empty()) text += " \"" + track.Title + "\"";
  if (!track.FileName.empty()) text += " '" + track.FileName + "'";
  if (track.Channels > 0) text += " " + std::to_string(track.Channels) + " ch";
  if (track.Default) text += " default";
  if (track.Forced) text += " forced";
  if (track.CoverArt) text += " cover";
  // Only the last path component is shown, in parentheses.
  if (!track.Path.empty()) text += " (" + std::filesystem::path(track.Path).filename().string() + ")";
  return text;
}

std::string AudioLeftOutWarning(const std::vector<TTrackInfo>& tracks, const TTrackPreferences& preferences,
                                const TTrackChoice& choice) {
  // Without AllAudio, leaving tracks out was asked for, so there is nothing to warn about.
  if (!preferences.AllAudio) return {};
  std::string left;
  int count = 0;
  for (const TTrackInfo& track : tracks) {
    if (track.Kind != TTrackInfo::tkAudio || track.File != 0) continue;
    // Tracks are matched by Stream alone, which is enough because only File 0 tracks reach this
    // point.
    const bool taken = std::any_of(choice.Audio.begin(), choice.Audio.end(),
                                   [&track](const TTrackInfo& chosen) { return chosen.Stream == track.Stream; });
    if (taken) continue;
    left += (left.empty() ? "" : ", ") + DescribeTrack(track);
    ++count;
  }
  if (left.empty()) return {};
  // count only picks "is" or "are".
  return "The output holds one audio track: " + left + (count == 1 ? " is" : " are") + " left out";
}

std::string MissingAudioTrack(const std::vector<TTrackInfo>& tracks, const TTrackPreferences& preferences) {
  const auto count = static_cast<int>(std::count_if(tracks.begin(), tracks.end(), [](const TTrackInfo& track) {
    return track.Kind == TTrackInfo::tkAudio && track.File == 0;
  }));
  // AudioTrack -1 (by language) is always below the count, so it never produces a message.
  // Example: AudioTrack 3 on 2 tracks gives "The file has 2 audio tracks (tracks 0 to 1), so there
  // is no audio track 3 to take".
  if (preferences.AudioTrack < count) return {};
  const std::string has = count == 0   ? "no audio track"
                          : count == 1 ? "1 audio track (track 0)"
                                       : std::to_string(count) + " audio tracks (tracks 0 to " +
                                             std::to_string(count - 1) + ")";
  return "The file has " + has + ", so there is no audio track " + std::to_string(preferences.AudioTrack) +
         " to take";
}

std::string DescribeTrackChoice(const TTrackChoice& choice) {
  // An empty list is shown as "none".
  const auto list = [](const std::vector<TTrackInfo>& tracks) {
    std::string text;
    for (const TTrackInfo& track : tracks) text += (text.empty() ? "" : ", ") + DescribeTrack(track);
    return text.empty() ? std::string("none") : text;
  };
  return "audio: " + list(choice.Audio) + "; subtitles kept: " + list(choice.Subtitles) +
         "; drawn in: " + (choice.Burn ? DescribeTrack(*choice.Burn) : std::string("none"));
}

namespace {

// The subtitle files of a folder. A batch of a thousand files from one
// folder asks for each file: the listing is kept while the folder does not
// change.
std::vector<std::filesystem::path> SubtitleFilesIn(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  // One cached folder: its modification time when it was listed, and the subtitle files found in
  // it.
  struct TListing {
    fs::file_time_type Changed;
    std::vector<fs::path> Files;
  };
  // The lock and the map are shared by every caller, so batches running on several threads share
  // one cache.
  static TMutex lock;
  static std::map<fs::path, TListing> listings GUARDED_BY(lock);
  std::error_code error;
  // The time is read before the lock is taken. A folder that cannot be read gives an empty list
  // and nothing is cached.
  const fs::file_time_type changed = fs::last_write_time(folder, error);
  if (error) return {};
  TLock guard(lock);
  // A cached listing is used only when the folder's time equals the stored one exactly.
  if (const auto kept = listings.find(folder); kept != listings.end() && kept->second.Changed == changed)
    return kept->second.Files;
  TListing listing{changed, {}};
  // The listing stops at the first error, and whatever was found until then is cached.
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const std::string extension = Lower(entry->path().extension().string());
    // Extensions are compared in lower case, so ".SRT" counts. Directories named like subtitle
    // files are skipped.
    if ((extension == ".srt" || extension == ".ass" || extension == ".ssa" || extension == ".vtt") &&
        entry->is_regular_file(error))
      listing.Files.push_back(entry->path());
  }
  // Once more than 64 folders are cached, the whole cache is dropped; this bounds its size.
  if (listings.size() > 64) listings.clear();
  // The comma operator stores the listing first and then returns a copy of the stored files, made
  // while the lock is still held.
  return listings[folder] = std::move(listing), listings[folder].Files;
}

}  // namespace

std::vector<TFileBeside> SubtitleFilesBeside(const std::string& input) {
  namespace fs = std::filesystem;
  std::vector<TFileBeside> files;
  const fs::path path(input);
  const std::string base = path.stem().string();
  // A bare file name is looked for in the current folder.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  for (const fs::path& candidate : SubtitleFilesIn(folder)) {
    const std::string stem = candidate.stem().string();
    // The comparison is case-sensitive. "film.srt" (stem "film") and "film.eng.srt" (stem starting
    // with "film.") match, while "filmx.srt" does not.
    if (stem != base && !stem.starts_with(base + ".")) continue;
    TFileBeside file{candidate.string(), {}, false};
    // "film.eng.srt", "film.en.forced.srt": the parts between the names.
    bool understood = true;
    // rest starts at a dot each round, and remove_prefix drops it. Trace of "film.en.forced": the
    // part "en" gives Language "ger"? No: it gives "eng"; then ".forced" sets Forced. A second
    // language part, or an empty one as in "film..srt", makes the name not understood.
    for (std::string_view rest = std::string_view(stem).substr(base.size()); !rest.empty();) {
      rest.remove_prefix(1);
      const size_t dot = rest.find('.');
      const std::string part = Lower(rest.substr(0, dot));
      rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot);
      if (part == "forced")
        file.Forced = true;
      else if (const std::string code = LanguageCode(part); !code.empty() && file.Language.empty())
        file.Language = code;
      else
        understood = false;
    }
    // "film.part2.srt" belongs to another file.
    if (understood) files.push_back(file);
  }
  // Sorting by path keeps the file numbers the same from call to call, whatever order the folder
  // listing had.
  std::sort(files.begin(), files.end(), [](const TFileBeside& a, const TFileBeside& b) { return a.Path < b.Path; });
  return files;
}

std::vector<TTrackInfo> TracksOfInput(const AVFormatContext* opened, const std::string& input) {
  std::vector<TTrackInfo> tracks = DescribeTracks(opened);
  // Only a file that holds subtitles gets a number: the numbers are the
  // places of the files the record lists.
  int number = 0;
  for (const TFileBeside& file : SubtitleFilesBeside(input)) {
    TAVProbe probe;
    // A file that cannot be opened is skipped and takes no number.
    if (!probe.LoadFile(file.Path)) continue;
    bool any = false;
    // The tracks are given the number this file will hold if any of its tracks is a subtitle.
    for (TTrackInfo& track : DescribeTracks(probe.FormatContext(), number + 1)) {
      if (track.Kind != TTrackInfo::tkSubtitle) continue;
      track.Path = file.Path;
      // A language named by the track itself wins over the one in the file's name; forced comes
      // from either.
      if (track.Language.empty()) track.Language = file.Language;
      track.Forced = track.Forced || file.Forced;
      tracks.push_back(std::move(track));
      any = true;
    }
    // The number advances only for files that gave a subtitle track. This keeps File N equal to
    // the Nth line that ApplyTrackChoice writes.
    if (any) ++number;
  }
  return tracks;
}
