// Films and series through the command line: the probe lists every track,
// the audio is chosen by language or position, subtitles are kept, drawn in
// or left out as asked and as each profile says, subtitle files beside the
// film are its tracks, chapters and tags go with it; and the film with
// subtitles converts on every offered profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "CliRunner.h"
#include "FilmClip.h"
#include "Fixtures.h"
#include "OfferedProfileNames.h"
#include "ProfileChoice.h"
#include "SyntheticClip.h"

namespace fs = std::filesystem;

namespace {

using fixtures::TCue;

const std::vector<TCue> kEnglishCues = {{0.2, 0.6, "Hello there"}};
const std::vector<TCue> kGermanCues = {{0.7, 1.1, "Guten Tag"}};
const std::vector<TCue> kPictureCues = {{0.3, 0.9, ""}};

// The film of the problem reports: H.264, English (440 Hz) and German
// (880 Hz, the default) audio with titles, SRT English, forced ASS German
// with a font attached, a DVD picture track, chapters and tags; and the
// shapes other tools write: MP4 with timed text and chapters, a transport
// stream with two audio PIDs.
struct TFilms {
  fixtures::TTempFolder Folder;
  std::string Matroska, Mp4, Transport;
};

TFilms& Films() {
  static TFilms* films = [] {
    auto* f = new TFilms;
    fixtures::TFilmSpec film;
    film.FileName = "film.mkv";
    film.DurationSeconds = 1.2;
    film.Audio = {fixtures::AudioTrack("eng", 440, "English"), fixtures::AudioTrack("ger", 880, "Deutsch", true)};
    film.Subtitles = {fixtures::SubtitleTrack("srt", "eng", kEnglishCues, "English"),
                      fixtures::SubtitleTrack("ssa", "ger", kGermanCues, "Deutsch (forced)", true),
                      fixtures::SubtitleTrack("dvdsub", "fre", kPictureCues)};
    film.Attachments = {{"KestrovaTe.ttf", "application/x-truetype-font", fixtures::RenamedFont("Kestrova Te")}};
    film.Chapters = {{0, 0.6, "Opening"}, {0.6, 1.2, "Ending"}};
    film.Tags = {{"title", "A film"}, {"date", "2001"}};
    f->Matroska = fixtures::MakeFilm(f->Folder.Path(), film);

    fixtures::TFilmSpec phone;
    phone.FileName = "phone.mp4";
    phone.DurationSeconds = 1.2;
    phone.Audio = {fixtures::AudioTrack("eng", 440, "", true, 2, "aac")};
    phone.Subtitles = {fixtures::SubtitleTrack("mov_text", "eng", kEnglishCues)};
    phone.Chapters = {{0, 0.5, "One"}, {0.5, 1.2, "Two"}};
    f->Mp4 = fixtures::MakeFilm(f->Folder.Path(), phone);

    fixtures::TFilmSpec capture;
    capture.FileName = "capture.ts";
    capture.VideoCodec = "mpeg2video";
    capture.DurationSeconds = 1.2;
    capture.Audio = {fixtures::AudioTrack("eng", 440, "", false, 2, "mp2"),
                     fixtures::AudioTrack("ger", 880, "", false, 2, "mp2")};
    f->Transport = fixtures::MakeFilm(f->Folder.Path(), capture);
    return f;
  }();
  return *films;
}

class TracksTest : public testing::Test {
 protected:
  // Converts Input with the profile and the extra arguments; the output.
  std::string Convert(const std::string& input, const std::string& profile, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--profile", profile, "-o", out.Path(), "--overwrite", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(input);
    Last = RunCli(args);
    EXPECT_EQ(Last.Status, 0) << Last.Out << Last.Err;
    const auto done = Last.Done();
    if (done.size() != 1) {
      ADD_FAILURE() << "no done event: " << Last.Out << Last.Err;
      return {};
    }
    EXPECT_EQ(done[0].value("result", ""), "Done") << done[0].dump();
    return done[0].value("output", "");
  }
  // The log lines of the last run that say a subtitle stream was left out.
  // Each is a warning, also among the file's warnings in its "done" event.
  std::vector<std::string> LeftOut() const {
    std::vector<std::string> lines;
    const auto done = Last.Done();
    const nlohmann::json warnings =
        done.empty() ? nlohmann::json::array() : done[0].value("warnings", nlohmann::json::array());
    for (const auto& event : Last.Events()) {
      const std::string message = event.value("message", "");
      if (event.value("event", "") != "log" || message.find("(subtitle, ") == std::string::npos ||
          message.find(" is left out: ") == std::string::npos)
        continue;
      EXPECT_EQ(event.value("level", ""), "warning") << message;
      EXPECT_NE(std::find(warnings.begin(), warnings.end(), message), warnings.end()) << message;
      lines.push_back(message);
    }
    return lines;
  }

  fixtures::TTempFolder out;
  TCliRun Last;
};

const std::string kMatroska = "MKV - Matroska Video (*.mkv)";
const std::string kMp4 = "MP4 - MPEG4 Video (*.mp4)";
const std::string kIpod = "iPod (*.mp4)";

TEST_F(TracksTest, TheProbeListsEveryTrackAndTheChapters) {
  fixtures::WriteSubtitleFile(fs::path(Films().Matroska).parent_path(), "film.eng.forced.srt", kEnglishCues);
  const TCliRun text = RunCli({"--probe", Films().Matroska});
  EXPECT_EQ(text.Status, 0) << text.Err;
  for (const char* line :
       {"  #0.0 video h264\n", "  #0.1 audio vorbis eng \"English\" 2 ch\n",
        "  #0.2 audio vorbis ger \"Deutsch\" 2 ch default\n", "  #0.3 subtitle subrip eng \"English\"\n",
        "  #0.4 subtitle ass ger \"Deutsch (forced)\" forced\n", "  #0.5 subtitle dvd_subtitle fre\n",
        "  #0.6 attachment ttf 'KestrovaTe.ttf'\n", "  #1.0 subtitle subrip eng forced (film.eng.forced.srt)\n",
        "  2 chapters\n"})
    EXPECT_NE(text.Out.find(line), std::string::npos) << line << "in\n" << text.Out;

  const TCliRun json = RunCli({"--probe", "--json", Films().Matroska});
  const auto events = json.Events();
  ASSERT_EQ(events.size(), 1u);
  const auto& tracks = events[0]["tracks"];
  ASSERT_EQ(tracks.size(), 8u) << events[0].dump();
  EXPECT_EQ(tracks[2], nlohmann::json::parse(R"({"file":0,"stream":2,"kind":"audio","codec":"vorbis","language":"ger",
      "title":"Deutsch","channels":2,"default":true,"forced":false})"));
  EXPECT_EQ(tracks[5]["picture"], true);
  EXPECT_EQ(tracks[7]["path"], (fs::path(Films().Matroska).parent_path() / "film.eng.forced.srt").string());
  EXPECT_EQ(events[0]["chapters"], 2);
  fs::remove(fs::path(Films().Matroska).parent_path() / "film.eng.forced.srt");
}

// By language, by position, every track; the chosen one first and the
// output's default, with its name and language.
TEST_F(TracksTest, TheAudioIsChosenByLanguageOrPosition) {
  struct TCase {
    std::vector<std::string> Args;
    std::vector<double> Tones;
  } cases[] = {
      {{}, {880}},  // the file's default
      {{"--audio-lang", "en"}, {440}},
      {{"--audio-lang", "spa,eng"}, {440}},
      {{"--audio-track", "0"}, {440}},
      {{"--audio-lang", "all"}, {880, 440}},
      {{"--audio-lang", "eng,ger", "--audio-track", "1"}, {880}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    std::vector<std::string> args = c.Args;
    args.insert(args.end(), {"--subtitles", "none"});
    const std::string output = Convert(Films().Matroska, kMatroska, args);
    const auto audio = fixtures::InspectFilm(output).Of("audio");
    ASSERT_EQ(audio.size(), c.Tones.size());
    for (size_t i = 0; i < audio.size(); ++i) {
      EXPECT_NEAR(fixtures::AudioTrackFrequency(output, static_cast<int>(i)), c.Tones[i], 5);
      EXPECT_EQ(audio[i].Language, c.Tones[i] == 880 ? "ger" : "eng");
      EXPECT_EQ(audio[i].Title, c.Tones[i] == 880 ? "Deutsch" : "English");
      EXPECT_EQ(audio[i].Default, i == 0);
    }
    EXPECT_TRUE(fixtures::InspectFilm(output).Of("subtitle").empty());
  }
  // A transport stream's audio PIDs carry their languages too.
  const std::string output = Convert(Films().Transport, kMp4, {"--audio-lang", "ger"});
  EXPECT_NEAR(fixtures::AudioTrackFrequency(output, 0), 880, 5);
  EXPECT_EQ(fixtures::InspectFilm(output).Of("audio")[0].Language, "ger");
}

// What the output cannot hold of what was asked for is a warning of the
// file: the audio tracks a container of one audio track leaves out of
// "all", and the second channel of "Stereo" where the codec is mono (AMR-NB).
TEST_F(TracksTest, WhatTheOutputCannotHoldIsAWarning) {
  const std::string german = "#0.2 audio mp2 ger 2 ch";
  struct TCase {
    std::string Profile;
    std::vector<std::string> Args;
    std::string Warning;  // a part of the one warning expected; empty: none
  } cases[] = {
      {"AVI - XviD Video (*.avi)",
       {"--audio-lang", "all"},
       "The output holds one audio track: " + german + " is left out"},
      {"MPEG-1 Movie (*.mpg)", {"--audio-lang", "all"}, german + " is left out"},
      {kMatroska, {"--audio-lang", "all"}, ""},
      {"AVI - XviD Video (*.avi)", {"--audio-lang", "eng"}, ""},
      {"BlackBerry 3GP Video (*.3gp)", {}, "The sound is mono, not Stereo as chosen: AMR-NB holds one channel only"},
      {"BlackBerry 3GP Video (*.3gp)", {"--set", "ComboAudioChannels=Mono"}, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Profile + " " + testing::PrintToString(c.Args));
    std::vector<std::string> args = c.Args;
    args.insert(args.end(), {"--subtitles", "none"});
    Convert(Films().Transport, c.Profile, args);
    const auto done = Last.Done();
    ASSERT_EQ(done.size(), 1u);
    const nlohmann::json warnings = done[0].value("warnings", nlohmann::json::array());
    if (c.Warning.empty()) {
      EXPECT_EQ(warnings, nlohmann::json::array());
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u) << warnings.dump();
    EXPECT_NE(warnings[0].get<std::string>().find(c.Warning), std::string::npos) << warnings.dump();
  }
}

// A track number past the file's last fails that file with a sentence that
// says how many audio tracks it has; a dry run says the same; nothing is
// written.
TEST_F(TracksTest, AnAudioTrackPastTheLastFailsTheFile) {
  fixtures::TTempFolder silentFolder;
  const std::string silent =
      fixtures::MakeClip(silentFolder.Path(), {.FileName = "silent.avi", .AudioCodec = "", .DurationSeconds = 1.0});
  const struct {
    std::string Input, Track, Says;
  } cases[] = {
      {Films().Matroska, "2", "The file has 2 audio tracks (tracks 0 to 1), so there is no audio track 2 to take"},
      {Films().Matroska, "5", "The file has 2 audio tracks (tracks 0 to 1), so there is no audio track 5 to take"},
      {Films().Mp4, "1", "The file has 1 audio track (track 0), so there is no audio track 1 to take"},
      {silent, "0", "The file has no audio track, so there is no audio track 0 to take"},
  };
  for (const auto& c : cases) {
    for (const bool dryRun : {false, true}) {
      SCOPED_TRACE(c.Input + " --audio-track " + c.Track + (dryRun ? " --dry-run" : ""));
      std::vector<std::string> args{"--profile", kMp4, "-o", out.Path(), "--json", "--audio-track", c.Track, c.Input};
      if (dryRun) args.insert(args.begin(), "--dry-run");
      const TCliRun run = RunCli(args);
      EXPECT_EQ(run.Status, 1) << run.Out << run.Err;
      const auto done = run.Done();
      ASSERT_EQ(done.size(), 1u) << run.Out;
      EXPECT_EQ(done[0]["result"], "Fail");
      EXPECT_EQ(done[0]["reason"], c.Says);
      int failures = 0;
      for (const auto& event : run.Events()) {
        EXPECT_NE(event["event"], "plan");
        if (event["event"] != "log" || event["level"] != "failure") continue;
        EXPECT_EQ(event["message"], c.Says);
        ++failures;
      }
      EXPECT_EQ(failures, 1);
    }
  }
  // In plain words on the screen.
  const TCliRun plain = RunCli({"--profile", kMp4, "-o", out.Path(), "--audio-track", "2", Films().Matroska});
  EXPECT_EQ(plain.Status, 1);
  EXPECT_NE(plain.Out.find("Fail  " + Films().Matroska + ": The file has no track of the number asked for. (The file "
                           "has 2 audio tracks (tracks 0 to 1), so there is no audio track 2 to take)"),
            std::string::npos)
      << plain.Out;
  EXPECT_TRUE(fs::is_empty(out.Path()));
}

TEST_F(TracksTest, ABadLanguageOrSubtitleModeIsAUsageError) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--audio-lang", "ger,klingonish"}, std::vector<std::string>{"--subtitles", "some"},
        std::vector<std::string>{"--audio-track", "-1"}}) {
    std::vector<std::string> all = {"--profile", kMp4, "-o", out.Path()};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(Films().Matroska);
    const TCliRun run = RunCli(all);
    EXPECT_EQ(run.Status, 2) << run.Out << run.Err;
  }
}

// Kept: every text track as the container's text, with words, times,
// languages, names and flags; pictures where the container carries them
// (MP4 does, MOV does not: left out with a warning, still "Done").
TEST_F(TracksTest, SubtitlesAreKeptAsTheContainerCarriesThem) {
  const std::string kept = Convert(Films().Matroska, kMp4, {"--subtitles", "keep"});
  auto subtitles = fixtures::InspectFilm(kept).Of("subtitle");
  ASSERT_EQ(subtitles.size(), 3u);
  EXPECT_EQ(subtitles[0].Codec, "mov_text");
  EXPECT_EQ(subtitles[1].Codec, "mov_text");
  EXPECT_EQ(subtitles[2].Codec, "dvd_subtitle");
  EXPECT_EQ(subtitles[1].Language, "ger");
  EXPECT_EQ(fixtures::ReadCues(kept, 1).at(0).Text, "Guten Tag");
  EXPECT_TRUE(LeftOut().empty()) << testing::PrintToString(LeftOut());

  const std::string mov = Convert(Films().Matroska, "MOV - QuickTime Video (*.mov)", {"--subtitles", "keep"});
  EXPECT_EQ(fixtures::InspectFilm(mov).Of("subtitle").size(), 2u);
  ASSERT_EQ(LeftOut().size(), 1u) << testing::PrintToString(LeftOut());
  EXPECT_NE(LeftOut()[0].find("(subtitle, dvd_subtitle, fre) is left out: the 'mov' container cannot carry "
                              "picture subtitles"),
            std::string::npos)
      << LeftOut()[0];

  // Matroska keeps them as they are, the font with the ASS track.
  const std::string mkv = Convert(Films().Matroska, kMatroska);
  const fixtures::TFilmReport report = fixtures::InspectFilm(mkv);
  subtitles = report.Of("subtitle");
  ASSERT_EQ(subtitles.size(), 3u);
  EXPECT_EQ(subtitles[1].Codec, "ass");
  EXPECT_TRUE(subtitles[1].Forced);
  EXPECT_EQ(subtitles[1].Title, "Deutsch (forced)");
  ASSERT_EQ(report.Of("attachment").size(), 1u);
  EXPECT_EQ(report.Of("attachment")[0].FileName, "KestrovaTe.ttf");

  // An MP4 from a phone: its timed text goes into Matroska as text.
  const std::string fromPhone = Convert(Films().Mp4, kMatroska);
  ASSERT_EQ(fixtures::InspectFilm(fromPhone).Of("subtitle").size(), 1u);
  EXPECT_EQ(fixtures::ReadCues(fromPhone).at(0).Text, "Hello there");
}

// Bright pixels in the lowest quarter of picture Index.
int BrightBelow(const std::string& path, double seconds) {
  const auto pictures = fixtures::DecodeLuma(path, 100);
  const auto& picture = pictures.at(std::min(pictures.size() - 1, static_cast<size_t>(std::lround(seconds * 25))));
  int bright = 0;
  for (int y = picture.Height * 3 / 4; y < picture.Height; ++y)
    for (int x = 0; x < picture.Width; ++x) bright += picture.At(x, y) > 200;
  return bright;
}

// A device shows no subtitle track: it gets the forced track of the
// language heard drawn in, and nothing when that language has none.
TEST_F(TracksTest, DevicesGetTheForcedTrackOfTheLanguageHeardDrawnIn) {
  const std::string german = Convert(Films().Matroska, kIpod);
  EXPECT_TRUE(fixtures::InspectFilm(german).Of("subtitle").empty());
  EXPECT_EQ(BrightBelow(german, 0.4), 0);
  EXPECT_GT(BrightBelow(german, 0.9), 50) << "the forced German cue";

  const std::string english = Convert(Films().Matroska, kIpod, {"--audio-lang", "eng"});
  EXPECT_EQ(BrightBelow(english, 0.9), 0);
  EXPECT_EQ(BrightBelow(english, 0.4), 0);

  // Asked to draw, the English audio gets the English track; the DVD
  // pictures are drawn as they are.
  const std::string burned = Convert(Films().Matroska, kIpod, {"--audio-lang", "eng", "--subtitles", "burn"});
  EXPECT_GT(BrightBelow(burned, 0.4), 50);
  const std::string pictures =
      Convert(Films().Matroska, kIpod, {"--subtitles", "burn", "--subtitle-lang", "fre", "--audio-lang", "eng"});
  EXPECT_GT(BrightBelow(pictures, 0.6), 500) << "a white block";
  EXPECT_EQ(BrightBelow(pictures, 1.05), 0);
}

// A subtitle file beside the film with its name is one of its tracks: kept
// with the language its name gives, listed in the dry run.
TEST_F(TracksTest, ASubtitleFileBesideTheFilmIsOneOfItsTracks) {
  fixtures::TTempFolder in;
  const std::string film = in.File("holiday.ts");
  fs::copy_file(Films().Transport, film);
  fixtures::WriteSubtitleFile(in.Path(), "holiday.de.srt", kGermanCues);
  const TCliRun plan = RunCli({"--profile", kMatroska, "-o", out.Path(), "--dry-run", film});
  EXPECT_NE(plan.Out.find("subtitles kept: #1.0 subtitle subrip ger (holiday.de.srt)"), std::string::npos) << plan.Out;
  const std::string output = Convert(film, kMatroska);
  const auto subtitles = fixtures::InspectFilm(output).Of("subtitle");
  ASSERT_EQ(subtitles.size(), 1u);
  EXPECT_EQ(subtitles[0].Language, "ger");
  const auto cues = fixtures::ReadCues(output);
  ASSERT_EQ(cues.size(), 1u);
  const double start = fixtures::InspectMedia(output, false).Video()->FirstPtsSeconds;
  EXPECT_NEAR(cues[0].Start - start, kGermanCues[0].Start, 0.05);
}

TEST_F(TracksTest, ChaptersAndTagsGoIntoTheContainersThatHoldThem) {
  for (const std::string& profile : {kMatroska, kMp4, std::string("M4A - Mpeg4 Audio File (*.m4a)")}) {
    SCOPED_TRACE(profile);
    const fixtures::TFilmReport report = fixtures::InspectFilm(Convert(Films().Matroska, profile));
    ASSERT_EQ(report.Chapters.size(), 2u);
    EXPECT_EQ(report.Chapters[1].Title, "Ending");
    EXPECT_NEAR(report.Chapters[1].Start, 0.6, 0.01);
    EXPECT_EQ(report.Tag("title"), "A film");
  }
}

// The film with every kind of subtitle on every offered profile: "Done",
// each profile's default (devices: nothing kept; the others: what the
// container carries), never a failure for a stream.
class EveryProfileTest : public TracksTest, public testing::WithParamInterface<TOfferedProfile> {};

TEST_P(EveryProfileTest, TheFilmWithSubtitlesConverts) {
  const std::string output = Convert(Films().Matroska, std::to_string(GetParam().Position), {"--codec-threads", "1"});
  ASSERT_FALSE(output.empty());
  const fixtures::TMediaReport media = fixtures::InspectMedia(output);
  ASSERT_TRUE(media.Opened) << media.Error;
  ASSERT_NE(media.Audio(), nullptr);
  const fixtures::TFilmReport report = fixtures::InspectFilm(output);
  TProfileChoice choice;
  choice.SelectProfile(std::to_string(GetParam().Position));
  const int kept = static_cast<int>(report.Of("subtitle").size());
  if (choice.DeviceProfile() || !media.Video()) {
    EXPECT_EQ(kept, 0);
  } else {
    EXPECT_EQ(kept + static_cast<int>(LeftOut().size()), 3) << testing::PrintToString(LeftOut());
  }
  // The German audio, the film's default.
  EXPECT_NEAR(fixtures::AudioTrackFrequency(output, 0), 880, 10);
}


INSTANTIATE_TEST_SUITE_P(Offered, EveryProfileTest, testing::ValuesIn(OfferedProfiles()), ProfileName);

}  // namespace

