// The one rule both front ends choose tracks by: audio by preferred
// language, then the file's default, then the first; every audio track
// where the container holds several; subtitles none, kept or one drawn in
// (the forced track of the language heard first); subtitle files beside the
// input; language codes in their several spellings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FilmClip.h"
#include "Fixtures.h"
#include "TaskSetup.h"
#include "TrackChoice.h"

namespace {

TTrackInfo Track(int stream, TTrackInfo::TKind kind, const std::string& language, bool isDefault = false,
                 bool forced = false, int file = 0) {
  TTrackInfo track;
  track.File = file;
  track.Stream = stream;
  track.Kind = kind;
  track.Language = language;
  track.Default = isDefault;
  track.Forced = forced;
  if (file > 0) track.Path = "film." + language + ".srt";
  return track;
}

// A film as the problem reports shaped it: English 5.1 and a German track
// marked default, an English commentary; English and German subtitles, the
// German ones forced; a French subtitle file beside it.
std::vector<TTrackInfo> Film() {
  return {Track(0, TTrackInfo::tkVideo, ""),          Track(1, TTrackInfo::tkAudio, "eng"),
          Track(2, TTrackInfo::tkAudio, "ger", true), Track(3, TTrackInfo::tkAudio, "eng"),
          Track(4, TTrackInfo::tkSubtitle, "eng"),    Track(5, TTrackInfo::tkSubtitle, "ger", false, true),
          Track(6, TTrackInfo::tkAttachment, ""),     Track(0, TTrackInfo::tkSubtitle, "fre", false, false, 1)};
}

std::string Refs(const std::vector<TTrackInfo>& tracks) {
  std::string text;
  for (const TTrackInfo& track : tracks)
    text += (text.empty() ? "" : ",") + std::to_string(track.File) + ":" + std::to_string(track.Stream);
  return text;
}

TEST(TrackChoice, AudioByLanguageThenDefaultThenFirst) {
  struct TCase {
    std::vector<std::string> Languages;
    bool All;
    int Track;
    bool Several;
    std::string Audio;
  } cases[] = {
      {{}, false, -1, true, "0:2"},                     // the file's default
      {{"eng"}, false, -1, true, "0:1"},                // the first English, not the commentary
      {{"fre", "eng"}, false, -1, true, "0:1"},         // no French: the next language
      {{"spa"}, false, -1, true, "0:2"},                // none of them: the default
      {{"ger", "eng"}, true, -1, true, "0:2,0:1,0:3"},  // all: the preferred first
      {{"eng"}, true, -1, true, "0:1,0:2,0:3"},         //
      {{"eng"}, true, -1, false, "0:1"},                // a container of one audio track
      {{"ger"}, false, 2, true, "0:3"},                 // the Nth track wins over the language
      {{}, false, 7, true, "0:2"},                      // past the last: by the rule
  };
  for (const TCase& c : cases) {
    TTrackPreferences preferences;
    preferences.AudioLanguages = c.Languages;
    preferences.AllAudio = c.All;
    preferences.AudioTrack = c.Track;
    TOutputKind output;
    output.SeveralAudio = c.Several;
    EXPECT_EQ(Refs(ChooseTracks(Film(), preferences, output).Audio), c.Audio) << c.Audio;
  }
  // Without a default track: the first; without audio: none.
  std::vector<TTrackInfo> plain = {Track(0, TTrackInfo::tkAudio, "fre"), Track(1, TTrackInfo::tkAudio, "ita")};
  EXPECT_EQ(Refs(ChooseTracks(plain, {}, {}).Audio), "0:0");
  EXPECT_EQ(Refs(ChooseTracks({Track(0, TTrackInfo::tkVideo, "")}, {}, {}).Audio), "");
}

TEST(TrackChoice, SubtitlesNoneKeptOrOneDrawnIn) {
  struct TCase {
    TSubtitleMode Mode;
    bool Device;
    std::vector<std::string> Audio, Subtitles;
    std::string Kept, Burned;
  } cases[] = {
      // Devices draw in the forced track of the language heard, and nothing else.
      {TSubtitleMode::ProfileDefault, true, {}, {}, "", "0:5"},
      {TSubtitleMode::ProfileDefault, true, {"eng"}, {}, "", ""},
      // The others keep every track, the files beside included.
      {TSubtitleMode::ProfileDefault, false, {}, {}, "0:4,0:5,1:0", ""},
      {TSubtitleMode::None, false, {}, {}, "", ""},
      {TSubtitleMode::Keep, true, {}, {}, "0:4,0:5,1:0", ""},
      // Asked to draw: the forced track of the language heard first, then
      // the preferred subtitle language, then the first.
      {TSubtitleMode::Burn, false, {}, {"eng"}, "", "0:5"},
      {TSubtitleMode::Burn, false, {"eng"}, {"fre", "eng"}, "", "1:0"},
      {TSubtitleMode::Burn, false, {"eng"}, {}, "", "0:4"},
  };
  // A track named by its place wins when drawing in was asked for.
  TTrackPreferences named;
  named.Subtitles = TSubtitleMode::Burn;
  named.SubtitleTrack = 2;
  EXPECT_EQ(ChooseTracks(Film(), named, {}).Burn->File, 1);
  for (const TCase& c : cases) {
    TTrackPreferences preferences;
    preferences.Subtitles = c.Mode;
    preferences.AudioLanguages = c.Audio;
    preferences.SubtitleLanguages = c.Subtitles;
    TOutputKind output;
    output.Device = c.Device;
    const TTrackChoice choice = ChooseTracks(Film(), preferences, output);
    SCOPED_TRACE(DescribeTrackChoice(choice));
    EXPECT_EQ(Refs(choice.Subtitles), c.Kept);
    EXPECT_EQ(choice.Burn ? Refs({*choice.Burn}) : "", c.Burned);
  }
  // A sound-only output takes no subtitles at all.
  TOutputKind sound;
  sound.Pictures = false;
  const TTrackChoice none = ChooseTracks(Film(), {}, sound);
  EXPECT_TRUE(none.Subtitles.empty());
  EXPECT_FALSE(none.Burn);
}

TEST(TrackChoice, TheRecordTakesTheChoiceAndOnlyTheFilesItNeeds) {
  TOutputOptions options;
  TTrackChoice choice = ChooseTracks(Film(), {}, {});
  ApplyTrackChoice(choice, options);
  EXPECT_EQ(options.AudioStreams, "0:2");
  EXPECT_EQ(options.SubtitleStreams, "0:4,0:5,1:0");
  EXPECT_EQ(options.SubtitleFiles, "film.fre.srt\tfre");
  EXPECT_EQ(options.BurnSubtitles, "");
  EXPECT_FALSE(options.NoSubtitle);

  TTrackPreferences none;
  none.Subtitles = TSubtitleMode::None;
  options = TOutputOptions{};
  ApplyTrackChoice(ChooseTracks(Film(), none, {}), options);
  EXPECT_EQ(options.SubtitleFiles, "");
  EXPECT_EQ(options.SubtitleStreams, "");
  EXPECT_TRUE(options.NoSubtitle) << "not even the engine's own subtitle stream";
}

TEST(TrackChoice, LanguageCodesInTheirSeveralSpellings) {
  struct TCase {
    const char* Text;
    const char* Code;
  } cases[] = {{"ger", "ger"}, {"deu", "ger"}, {"de", "ger"},  {"German", "ger"}, {" FRA ", "fre"},
               {"fr", "fre"},  {"en", "eng"},  {"zho", "chi"}, {"tlh", "tlh"},    {"und", ""},
               {"", ""},       {"xx", ""},     {"e1g", ""}};
  for (const TCase& c : cases) EXPECT_EQ(LanguageCode(c.Text), c.Code) << c.Text;
  std::vector<std::string> unknown;
  EXPECT_EQ(ParseLanguageList("de, eng,,deu,qq1", &unknown), (std::vector<std::string>{"ger", "eng"}));
  EXPECT_EQ(unknown, std::vector<std::string>{"qq1"});
}

TEST(TrackChoice, SubtitleFilesBesideTheInputWithItsName) {
  fixtures::TTempFolder folder;
  for (const char* name : {"film.mkv", "film.srt", "film.eng.srt", "film.en.forced.ass", "film.de.vtt",
                           "film.part2.srt", "filmography.srt", "other.srt", "film.txt", "FILM.SRT"})
    std::ofstream(folder.File(name)) << "x";
  std::string listed;
  for (const TFileBeside& file : SubtitleFilesBeside(folder.File("film.mkv")))
    listed += std::filesystem::path(file.Path).filename().string() + "=" + file.Language +
              (file.Forced ? "+forced" : "") + " ";
  EXPECT_EQ(listed, "film.de.vtt=ger film.en.forced.ass=eng+forced film.eng.srt=eng film.srt= ");
}

// The files beside an input are tracks of it, by their own streams, with the
// language their name gives; a damaged one is passed over.
TEST(TrackChoice, TheTracksOfAnInputIncludeTheFilesBesideIt) {
  TConverterComponent component;
  ASSERT_TRUE(component.LoadLibraries("", true)) << component.LastError();
  fixtures::TTempFolder folder;
  fixtures::TFilmSpec spec;
  spec.FileName = "film.mkv";
  spec.VideoCodec = "mpeg4";
  spec.DurationSeconds = 0.5;
  spec.Audio = {fixtures::AudioTrack("eng", 440, "Main", false, 2, "mp2")};
  const std::string film = fixtures::MakeFilm(folder.Path(), spec);
  fixtures::WriteSubtitleFile(folder.Path(), "film.ger.srt", {{0.1, 0.3, "Hallo"}});
  std::ofstream(folder.File("film.srt")) << "no subtitles in here";
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(film));
  const std::vector<TTrackInfo> tracks = TracksOfInput(probe.FormatContext(), film);
  std::string listed;
  for (const TTrackInfo& track : tracks) listed += DescribeTrack(track) + "\n";
  EXPECT_EQ(listed,
            "#0.0 video mpeg4\n"
            "#0.1 audio mp2 eng \"Main\" 2 ch\n"
            "#1.0 subtitle subrip ger (film.ger.srt)\n");
}

}  // namespace
