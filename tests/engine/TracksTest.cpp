// The tracks of films and series in the engine: option lines reach the
// encoders of their kind only; audio and subtitle streams are taken as the
// options choose them; subtitles go into each container as it carries them
// or are left out with a line in the log; attached fonts go with ASS into
// Matroska; a subtitle file beside the film is a track of it; subtitles are
// drawn into the pictures; a job failing after an AV1 encoder opened ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>

#include "EngineState.h"
#include "EngineTestAccess.h"
#include "EngineTestSupport.h"
#include "FilmClip.h"
#include "Fixtures.h"
#include "SyntheticClip.h"

namespace {

using fixtures::TCue;

// English at 440 Hz (stereo), German at 880 Hz (mono, default flagged);
// text subtitles as SRT (English) and ASS (German, forced), a DVD picture
// track, an attached font, chapters and tags.
const std::vector<TCue> kEnglishCues = {{0.4, 0.9, "Hello there"}, {1.2, 1.7, "Second line"}};
const std::vector<TCue> kGermanCues = {{0.6, 1.1, "Guten Tag"}};
const std::vector<TCue> kPictureCues = {{0.8, 1.4, ""}};

struct TFilms {
  fixtures::TTempFolder Folder;
  std::string Matroska;
  std::string Srt;        // beside a film: English, by the film's clock
  std::string Transport;  // MPEG-TS: two audio PIDs, a DVB picture track, a late start
};

fixtures::TFilmSpec MatroskaSpec(const std::string& name) {
  fixtures::TFilmSpec film;
  film.FileName = name;
  film.Audio = {fixtures::AudioTrack("eng", 440, "English"), fixtures::AudioTrack("ger", 880, "Deutsch", true, 1)};
  film.Subtitles = {fixtures::SubtitleTrack("srt", "eng", kEnglishCues, "English"),
                    fixtures::SubtitleTrack("ssa", "ger", kGermanCues, "Deutsch (forced)", true),
                    fixtures::SubtitleTrack("dvdsub", "fre", kPictureCues)};
  film.Attachments = {{"KestrovaTe.ttf", "application/x-truetype-font", fixtures::RenamedFont("Kestrova Te")}};
  film.Chapters = {{0, 1, "Opening"}, {1, 2, "Ending"}};
  film.Tags = {{"title", "A film"}, {"date", "2001"}};
  return film;
}

TFilms& Films() {
  static TFilms* films = [] {
    auto* f = new TFilms;
    const std::string& dir = f->Folder.Path();
    f->Matroska = fixtures::MakeFilm(dir, MatroskaSpec("film.mkv"));
    f->Srt = fixtures::WriteSubtitleFile(dir, "beside.eng.srt", kEnglishCues);
    fixtures::TFilmSpec ts;
    ts.FileName = "capture.ts";
    ts.VideoCodec = "mpeg2video";
    ts.Audio = {fixtures::AudioTrack("eng", 440, "", false, 2, "mp2"),
                fixtures::AudioTrack("ger", 880, "", false, 2, "mp2")};
    ts.Subtitles = {fixtures::SubtitleTrack("dvbsub", "ger", kPictureCues)};
    f->Transport = fixtures::MakeFilm(dir, ts);
    return f;
  }();
  return *films;
}

// Library lines, collected while a test holds the capture.
class TLibraryLines {
 public:
  TLibraryLines() {
    std::lock_guard lock(Lock());
    Lines().clear();
    av::av_log_set_level(AV_LOG_ERROR);
    av::av_log_set_callback(Collect);
  }
  ~TLibraryLines() {
    av::av_log_set_level(AV_LOG_QUIET);
    av::av_log_set_callback(av_log_default_callback);
  }
  std::string All() const {
    std::lock_guard lock(Lock());
    std::string all;
    for (const std::string& line : Lines()) all += line;
    return all;
  }

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Collect(void*, int level, const char* format, va_list args) {
    if (level > AV_LOG_ERROR) return;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard lock(Lock());
    Lines().push_back(text);
  }
};

class TracksTest : public TEngineTest {
 protected:
  void Run() {
    Engine->Start(false);
    ASSERT_EQ(Terminations, 1);
    ASSERT_FALSE(Engine->Failed()) << Engine->ErrorMessage() << "\n" << Log.All();
  }
  AVCodecContext* Encoder(int stream) const { return StateOf(*Engine).FOutputCodecs[0][stream].get(); }
  std::string PrivateOption(int stream, const char* name) const {
    uint8_t* value = nullptr;
    if (av::av_opt_get(Encoder(stream)->priv_data, name, 0, &value) < 0 || !value) return "(no such option)";
    const TAvString text(reinterpret_cast<char*>(value));
    return text.get();
  }
};

// ---- Option lines by kind -----------------------------------------------------

// A device profile's H.264 lines reach the video encoder alone, an audio
// profile the audio encoder alone, and no encoder is tried with a value it
// cannot take (the library logs each refusal: four lines of "Unable to
// parse option value" for one line of the profile).
TEST_F(TracksTest, OptionLinesReachOnlyTheEncodersOfTheirKind) {
  struct TCase {
    std::vector<std::pair<std::string, std::string>> Lines;
    std::string VideoProfile;  // libx264's own option
    int VideoLevel;
    std::string VideoPreset;
    int AudioProfile;
    int AudioLevel;
  } cases[] = {
      {{{"profile", "high"}, {"level", "41"}}, "high", 41, "medium", FF_PROFILE_UNKNOWN, FF_LEVEL_UNKNOWN},
      {{{"profile", "baseline"}, {"preset", "veryfast"}},
       "baseline",
       FF_LEVEL_UNKNOWN,
       "veryfast",
       FF_PROFILE_UNKNOWN,
       FF_LEVEL_UNKNOWN},
      {{{"profile", "aac_he"}}, "", FF_LEVEL_UNKNOWN, "medium", FF_PROFILE_AAC_HE, FF_LEVEL_UNKNOWN},
      {{{"profile:a", "aac_low"}, {"level:v", "30"}}, "", 30, "medium", FF_PROFILE_AAC_LOW, FF_LEVEL_UNKNOWN},
      {{{"preset:v", "fast"}}, "", FF_LEVEL_UNKNOWN, "fast", FF_PROFILE_UNKNOWN, FF_LEVEL_UNKNOWN},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Lines.front().first + "=" + c.Lines.front().second);
    const TLibraryLines library;
    Fresh();
    Input(Films().Matroska);
    Option("vcodec", "libx264");
    Option("acodec", "aac");
    for (const auto& [name, value] : c.Lines) Option(name, value);
    EXPECT_TRUE(OptionsOf(*Engine).FRefusedOptions.empty());
    Output("routed.mp4");
    ASSERT_EQ(Encoder(0)->codec_type, AVMEDIA_TYPE_VIDEO);
    ASSERT_EQ(Encoder(1)->codec_type, AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(PrivateOption(0, "profile"), c.VideoProfile);
    EXPECT_EQ(PrivateOption(0, "preset"), c.VideoPreset);
    EXPECT_EQ(Encoder(0)->level, c.VideoLevel);
    EXPECT_EQ(Encoder(1)->profile, c.AudioProfile);
    EXPECT_EQ(Encoder(1)->level, c.AudioLevel);
    EXPECT_EQ(library.All(), "");
  }
}

TEST_F(TracksTest, LinesNoEncoderOfTheirKindTakesAreRefused) {
  const TLibraryLines library;
  Option("profile:x", "high");     // no such kind
  Option("preset:a", "veryfast");  // no audio encoder has a preset
  Option("level:a", "aac_he");     // a name of another option's values
  ASSERT_EQ(OptionsOf(*Engine).FRefusedOptions.size(), 3u);
  EXPECT_EQ(library.All(), "");
}

// ---- Subtitles as each container carries them -----------------------------------

// The film's SRT, ASS and DVD picture tracks into each container: kept as
// they are, coded as the container's own text (timed text, WebVTT) or
// picture codec, or left out with a line in the log; the output opens
// again with the same words at the same times.
TEST_F(TracksTest, SubtitlesGoIntoEachContainerAsItCarriesThem) {
  struct TCase {
    std::string Extension;
    std::string AudioCodec;
    std::vector<std::string> Codecs;  // of the output's subtitle tracks, in order
    int LeftOut;                      // subtitle tracks said to be left out
  } cases[] = {
      {"mkv", "mp2", {"subrip", "ass", "dvd_subtitle"}, 0},
      {"mp4", "mp2", {"mov_text", "mov_text", "dvd_subtitle"}, 0},
      {"mov", "mp2", {"mov_text", "mov_text"}, 1},
      {"webm", "libvorbis", {"webvtt", "webvtt"}, 1},
      {"ts", "mp2", {"dvb_subtitle"}, 2},
      {"avi", "mp2", {}, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Extension);
    Fresh();
    Input(Films().Matroska);
    Option("vcodec", c.Extension == "webm" ? "libvpx" : "mpeg4");
    Option("acodec", c.AudioCodec);
    Option("subtitle_streams", "0:3,0:4,0:5");
    const std::string path = Output("kept." + c.Extension);
    Run();
    const std::vector<std::string> lines = [&] {
      std::vector<std::string> found;
      for (const TLogLine& line : Log.Lines())
        if (line.Text.find("(subtitle, ") != std::string::npos && line.Text.find(" is left out: ") != std::string::npos)
          found.push_back(line.Text);
      return found;
    }();
    EXPECT_EQ(static_cast<int>(lines.size()), c.LeftOut) << Log.All();
    const fixtures::TFilmReport report = fixtures::InspectFilm(path);
    const auto subtitles = report.Of("subtitle");
    ASSERT_EQ(subtitles.size(), c.Codecs.size());
    // A transport stream's clock starts late.
    const double start = fixtures::InspectMedia(path, false).Video()->FirstPtsSeconds;
    for (size_t i = 0; i < subtitles.size(); ++i) {
      EXPECT_EQ(subtitles[i].Codec, c.Codecs[i]);
      const std::vector<TCue> cues = fixtures::ReadCues(path, static_cast<int>(i));
      const bool picture = c.Codecs[i].find("_subtitle") != std::string::npos;
      const std::vector<TCue>& asked = picture ? kPictureCues : i == 0 ? kEnglishCues : kGermanCues;
      ASSERT_EQ(cues.size(), asked.size()) << c.Codecs[i];
      for (size_t k = 0; k < cues.size(); ++k) {
        EXPECT_NEAR(cues[k].Start - start, asked[k].Start, 0.05) << c.Codecs[i];
        EXPECT_NEAR(cues[k].End - start, asked[k].End, 0.05) << c.Codecs[i];
        if (!picture) {
          EXPECT_EQ(cues[k].Text, asked[k].Text);
        }
      }
    }
    // The forced German track stays forced, and named, wherever it went.
    for (const auto& track : subtitles)
      if (track.Language == "ger" && c.Extension == "mkv") {
        EXPECT_TRUE(track.Forced);
        EXPECT_EQ(track.Title, "Deutsch (forced)");
      }
  }
}

// Without a choice, the engine's own rule still never fails a file: the
// container's own subtitle codec takes the first subtitle stream where it
// can, and an AV1 job no longer hangs on the way.
TEST_F(TracksTest, TheFirstSubtitleStreamGoesIntoMatroskaWithoutAChoice) {
  Input(Films().Matroska);
  Option("vcodec", "mpeg4");
  Option("acodec", "mp2");
  const std::string path = Output("default.mkv");
  Run();
  const auto subtitles = fixtures::InspectFilm(path).Of("subtitle");
  ASSERT_EQ(subtitles.size(), 1u);
  EXPECT_EQ(subtitles[0].Codec, "subrip");
}

// ---- Audio streams as chosen -------------------------------------------------------

// The preferred track first, the default of the output; each keeps its own
// channels and its name unless the job chose a channel count.
TEST_F(TracksTest, AudioStreamsComeInTheOrderChosenWithTheirOwnChannels) {
  struct TCase {
    std::string Sources;
    std::string Channels;  // "ac" value, empty: none
    std::vector<double> Tones;
    std::vector<int> ChannelCounts;
  } cases[] = {
      {"0:2,0:1", "", {880, 440}, {1, 2}},
      {"0:1", "", {440}, {2}},
      {"0:2,0:1", "2", {880, 440}, {2, 2}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sources + " ac=" + c.Channels);
    Fresh();
    Input(Films().Matroska);
    Option("vcodec", "mpeg4");
    Option("acodec", "libvorbis");
    Option("sn");
    Option("audio_streams", c.Sources);
    if (!c.Channels.empty()) Option("ac", c.Channels);
    const std::string path = Output("audio.mkv");
    Run();
    const auto audio = fixtures::InspectFilm(path).Of("audio");
    ASSERT_EQ(audio.size(), c.Tones.size());
    for (size_t i = 0; i < audio.size(); ++i) {
      EXPECT_NEAR(fixtures::AudioTrackFrequency(path, static_cast<int>(i)), c.Tones[i], 5);
      EXPECT_EQ(audio[i].Channels, c.ChannelCounts[i]);
      EXPECT_EQ(audio[i].Default, i == 0);
      EXPECT_EQ(audio[i].Title, c.Tones[i] == 880 ? "Deutsch" : "English");
      EXPECT_EQ(audio[i].Language, c.Tones[i] == 880 ? "ger" : "eng");
    }
  }
}

// QuickTime keeps a language in one spelling only, bibliographic for most
// and terminology for French: each track keeps its language, in that
// spelling; a code of either spelling reaches MP4 and Matroska unchanged.
TEST_F(TracksTest, EachContainerKeepsTheTracksLanguages) {
  fixtures::TFilmSpec spec;
  spec.FileName = "spellings.mkv";
  spec.VideoCodec = "mpeg4";
  spec.DurationSeconds = 0.6;
  spec.Audio = {fixtures::AudioTrack("fre", 440), fixtures::AudioTrack("deu", 880)};
  spec.Subtitles = {fixtures::SubtitleTrack("srt", "cze", {{0.1, 0.4, "Ahoj"}})};
  const std::string film = fixtures::MakeFilm(Folder.Path(), spec);
  struct TCase {
    std::string Extension;
    std::vector<std::string> Languages;  // audio, audio, subtitle
  } cases[] = {
      {"mov", {"fra", "ger", "ces"}},
      {"mp4", {"fre", "deu", "cze"}},
      {"mkv", {"fre", "deu", "cze"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Extension);
    Fresh();
    Input(film);
    Option("vcodec", "mpeg4");
    Option("acodec", "aac");
    Option("audio_streams", "0:1,0:2");
    Option("subtitle_streams", "0:3");
    const std::string path = Output("spelled." + c.Extension);
    Run();
    const fixtures::TFilmReport report = fixtures::InspectFilm(path);
    const auto audio = report.Of("audio");
    const auto subtitles = report.Of("subtitle");
    ASSERT_EQ(audio.size(), 2u);
    ASSERT_EQ(subtitles.size(), 1u);
    EXPECT_EQ(audio[0].Language, c.Languages[0]);
    EXPECT_EQ(audio[1].Language, c.Languages[1]);
    EXPECT_EQ(subtitles[0].Language, c.Languages[2]);
  }
}

TEST_F(TracksTest, AStreamListNamingAMissingOrWrongStreamFailsTheOutput) {
  Input(Films().Matroska);
  Option("audio_streams", "0:9");
  EXPECT_FALSE(Engine->AddOutputFile(Folder.File("missing.mkv")));
  EXPECT_EQ(Engine->LastError(), "new_audio_stream fail: There is no input stream #0.9");
  Option("audio_streams", "0:0");
  EXPECT_FALSE(Engine->AddOutputFile(Folder.File("wrong.mkv")));
  EXPECT_EQ(Engine->LastError(), "new_audio_stream fail: Input stream #0.0 is not an audio stream");
  EXPECT_THROW(Option("audio_streams", "0:x"), FFMpegException);
}

// ---- Cover art ----------------------------------------------------------------------

// A picture attached as cover art (phones' and taggers' MP4 "covr", a
// Matroska cover) is no film: the output keeps the film's own picture size.
TEST_F(TracksTest, CoverArtIsNoFilm) {
  for (const std::string extension : {"mp4", "mkv"}) {
    SCOPED_TRACE(extension);
    fixtures::TFilmSpec spec;
    spec.FileName = "covered." + extension;
    spec.VideoCodec = "mpeg4";
    spec.DurationSeconds = 0.6;
    spec.Audio = {fixtures::AudioTrack("eng", 440, "", false, 2, extension == "mp4" ? "aac" : "libvorbis")};
    spec.CoverArt = true;
    const std::string film = fixtures::MakeFilm(Folder.Path(), spec);
    ASSERT_EQ(fixtures::InspectFilm(film).Of("video").size(), 2u) << "the cover reads back as a picture";
    Fresh();
    Input(film);
    Option("vcodec", "mpeg4");
    Option("acodec", "mp2");
    const std::string path = Output("uncovered.avi");
    Run();
    const fixtures::TMediaReport report = fixtures::InspectMedia(path);
    ASSERT_NE(report.Video(), nullptr);
    EXPECT_EQ(report.Video()->Width, 160);
    EXPECT_EQ(report.Video()->Height, 120);
    EXPECT_GT(report.Video()->DecodedFrames, 10);
  }
}

// ---- Attached files ---------------------------------------------------------------

TEST_F(TracksTest, AttachedFontsGoIntoMatroskaAndAreLeftOutElsewhere) {
  Input(Films().Matroska);
  Option("vcodec", "mpeg4");
  Option("acodec", "mp2");
  Option("subtitle_streams", "0:4");
  const std::string kept = Output("fonts.mkv");
  Run();
  const auto attachments = fixtures::InspectFilm(kept).Of("attachment");
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0].FileName, "KestrovaTe.ttf");

  Fresh();
  Input(Films().Matroska);
  Option("vcodec", "mpeg4");
  Output("fonts.mp4");
  // A warning about the output, kept with the job's.
  const std::string leftOut =
      "Stream #0.6 (attachment, ttf, 'KestrovaTe.ttf') is left out: the 'mp4' container cannot carry attached files";
  EXPECT_TRUE(Log.Contains(leftOut, 1)) << Log.All();
  EXPECT_NE(std::find(Engine->Warnings().begin(), Engine->Warnings().end(), leftOut), Engine->Warnings().end());
}

// ---- A subtitle file beside the film ---------------------------------------------

// Its cues count from the film's first picture, also when the film's own
// clock starts late (a transport stream starts at 1.4 s).
TEST_F(TracksTest, ASubtitleFileBesideTheFilmIsATrackInStepWithIt) {
  for (const std::string& film : {Films().Matroska, Films().Transport}) {
    SCOPED_TRACE(film);
    Fresh();
    Input(film);
    Option("vcodec", "mpeg4");
    Option("acodec", "mp2");
    Option("subtitle_file", Films().Srt);
    Option("subtitle_streams", "1:0");
    const std::string path = Output("beside.mkv");
    Run();
    const auto subtitles = fixtures::InspectFilm(path).Of("subtitle");
    ASSERT_EQ(subtitles.size(), 1u);
    EXPECT_EQ(subtitles[0].Codec, "subrip");
    const std::vector<TCue> cues = fixtures::ReadCues(path);
    ASSERT_EQ(cues.size(), kEnglishCues.size());
    const double filmStart = fixtures::InspectMedia(path, false).Video()->FirstPtsSeconds;
    for (size_t k = 0; k < cues.size(); ++k) {
      EXPECT_NEAR(cues[k].Start - filmStart, kEnglishCues[k].Start, 0.05);
      EXPECT_EQ(cues[k].Text, kEnglishCues[k].Text);
    }
  }
}

// Two cues that start together (two speakers) are both kept, as text coded
// again (MP4) and as they are (Matroska).
TEST_F(TracksTest, CuesThatStartTogetherAreAllKept) {
  const std::string srt =
      fixtures::WriteSubtitleFile(Folder.Path(), "together.srt", {{0.3, 0.8, "One"}, {0.3, 0.8, "Two"}});
  for (const std::string extension : {"mp4", "mkv"}) {
    SCOPED_TRACE(extension);
    Fresh();
    Input(Films().Matroska);
    Option("vcodec", "mpeg4");
    Option("acodec", "aac");
    Option("subtitle_file", srt);
    Option("subtitle_streams", "1:0");
    const std::string path = Output("together." + extension);
    Run();
    const std::vector<TCue> cues = fixtures::ReadCues(path);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].Text + cues[1].Text, "OneTwo");
    EXPECT_NEAR(cues[1].Start, cues[0].Start, 0.01);
  }
}

TEST_F(TracksTest, ASubtitleFileThatCannotBeReadIsLeftOut) {
  Input(Films().Matroska);
  Option("vcodec", "mpeg4");
  Option("acodec", "mp2");
  Option("subtitle_file", Folder.File("missing.srt"));
  Option("subtitle_streams", "1:0,0:3");
  EXPECT_TRUE(Log.Contains("The subtitle file '" + Folder.File("missing.srt") + "' is left out", 1)) << Log.All();
  ASSERT_EQ(Engine->Warnings().size(), 1u);
  EXPECT_TRUE(Engine->Warnings()[0].starts_with("The subtitle file '" + Folder.File("missing.srt") + "' is left out"));
  const std::string path = Output("without.mkv");
  Run();
  EXPECT_EQ(fixtures::InspectFilm(path).Of("subtitle").size(), 1u);
}

// ---- Chapters and tags ------------------------------------------------------------

// On the output's clock: a start position moves them, a recording time cuts
// them short; a title given for the output wins over the film's.
TEST_F(TracksTest, ChaptersAndTagsGoWithTheFilm) {
  struct TCase {
    std::string Extension;
    std::vector<std::pair<std::string, std::string>> Before, After;  // options before the input, after it
    std::vector<fixtures::TFilmChapter> Chapters;
    std::string Title;
  } cases[] = {
      {"mkv", {}, {}, {{0, 1, "Opening"}, {1, 2, "Ending"}}, "A film"},
      {"mp4", {}, {{"t", "0.8"}}, {{0, 0.8, "Opening"}}, "A film"},
      {"mov", {{"ss", "1"}}, {{"title", "Mine"}}, {{0, 1, "Ending"}}, "Mine"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Extension);
    Fresh();
    for (const auto& [name, value] : c.Before) Option(name, value);
    Input(Films().Matroska);
    Option("vcodec", "mpeg4");
    Option("acodec", "aac");
    Option("sn");
    for (const auto& [name, value] : c.After) Option(name, value);
    const std::string path = Output("chapters." + c.Extension);
    Run();
    const fixtures::TFilmReport report = fixtures::InspectFilm(path);
    ASSERT_EQ(report.Chapters.size(), c.Chapters.size());
    for (size_t i = 0; i < c.Chapters.size(); ++i) {
      EXPECT_NEAR(report.Chapters[i].Start, c.Chapters[i].Start, 0.01);
      EXPECT_NEAR(report.Chapters[i].End, c.Chapters[i].End, 0.01);
      EXPECT_EQ(report.Chapters[i].Title, c.Chapters[i].Title);
    }
    EXPECT_EQ(report.Tag("title"), c.Title);
    EXPECT_EQ(report.Tag("date"), "2001");
  }
}

// ---- Subtitles drawn into the pictures ------------------------------------------

// Bright pixels in the lowest quarter of a picture, where cues are drawn
// (the test picture is darker than 112 there).
int BrightBelow(const fixtures::TLumaPicture& picture) {
  int bright = 0;
  for (int y = picture.Height * 3 / 4; y < picture.Height; ++y)
    for (int x = 0; x < picture.Width; ++x) bright += picture.At(x, y) > 200;
  return bright;
}

// Text (SRT, ASS) and picture (DVD, DVB) tracks drawn into a picture scaled to
// twice the film's size: the cue is there at its time, inside the picture,
// and not before it.
TEST_F(TracksTest, SubtitlesAreDrawnAtTheirTimeAndNotBefore) {
  struct TCase {
    std::string Film, Source;
    double Before, During;  // seconds
  } cases[] = {{Films().Matroska, "0:3", 0.2, 0.64},
               {Films().Matroska, "0:4", 0.3, 0.84},
               {Films().Matroska, "0:5", 0.5, 1.1},
               {Films().Transport, "0:3", 0.5, 1.1}};  // DVB pictures, on a clock that starts late
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Film + " " + c.Source);
    Fresh();
    Input(c.Film);
    Option("vcodec", "mpeg4");
    Option("qscale", "2");
    Option("s", "320x240");
    Option("an");
    Option("sn");
    Option("burn_subtitles", c.Source);
    const std::string path = Output("burned.mp4");
    Run();
    const auto pictures = fixtures::DecodeLuma(path, 50);
    ASSERT_EQ(pictures[0].Width, 320);
    const auto at = [&](double seconds) { return pictures[static_cast<size_t>(std::lround(seconds * 25))]; };
    EXPECT_EQ(BrightBelow(at(c.Before)), 0);
    EXPECT_GT(BrightBelow(at(c.During)), 100);
    EXPECT_EQ(BrightBelow(pictures.back()), 0) << "the cue ends";
  }
}

// A font that only the film has (attached to it, named in the ASS style)
// is used: with no font on the system at all, the cue still shows; the
// same film without the attachment draws nothing.
TEST_F(TracksTest, FontsAttachedToTheFilmAreUsed) {
  const std::string config = Folder.File("no-fonts.conf");
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                        << "<fontconfig><cachedir>" << Folder.File("cache") << "</cachedir></fontconfig>\n";
  fixtures::TFilmSpec spec = MatroskaSpec("own-font.mkv");
  spec.Subtitles[1].FontName = "Kestrova Te";
  const std::string withFont = fixtures::MakeFilm(Folder.Path(), spec);
  spec.FileName = "no-font.mkv";
  spec.Attachments.clear();
  const std::string withoutFont = fixtures::MakeFilm(Folder.Path(), spec);
  for (const auto& [film, drawn] : {std::pair{withFont, true}, std::pair{withoutFont, false}}) {
    SCOPED_TRACE(film);
    const std::string name = drawn ? "font.mp4" : "nofont.mp4";
    const fixtures::TChildEnd end = fixtures::RunInChild(
        [&] {
          setenv("FONTCONFIG_FILE", config.c_str(), 1);
          Fresh();
          Input(film);
          Option("vcodec", "mpeg4");
          Option("an");
          Option("sn");
          Option("burn_subtitles", "0:4");
          Output(name);
          Engine->Start(false);
          return Engine->ErrorMessage();
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(end.ExitedCleanly()) << end.Describe();
    ASSERT_EQ(end.Out, "");
    const auto pictures = fixtures::DecodeLuma(Folder.File(name), 50);
    EXPECT_EQ(BrightBelow(pictures[21]) > 20, drawn);
  }
}

// ---- The end of a job whose encoders opened ------------------------------------

// SVT-AV1 waits in its close for an end of stream it was never sent when a
// job fails after its encoder opened (here the audio encoder refuses six
// channels): the job used to hang there for ever.
TEST_F(TracksTest, AJobFailingAfterTheAv1EncoderOpenedEnds) {
  const fixtures::TChildEnd end = fixtures::RunInChild(
      [this] {
        Input(Films().Matroska);
        Option("vcodec", "libsvtav1");
        Option("preset", "12");
        Option("acodec", "mp2");
        Option("ac", "6");
        Option("sn");
        Output("refused.mkv");
        Engine->Start(false);
        return Engine->ErrorMessage();
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(end.ExitedCleanly()) << end.Describe();
  EXPECT_NE(end.Out.find("Error while opening codec for output stream #0.1"), std::string::npos) << end.Out;
}

// The same wait came at the end of a job stopped before its first picture.
TEST_F(TracksTest, AnAv1JobStoppedBeforeItsFirstPictureEnds) {
  // Stopped as its transcode begins: the encoders open, no packet is read.
  struct TStoppedAtOnce : TFFmpeg {
    void Transcode() override {
      RequestStop();
      TFFmpeg::Transcode();
    }
  };
  const fixtures::TChildEnd end = fixtures::RunInChild(
      [this] {
        auto engine = std::make_unique<TStoppedAtOnce>();
        engine->ResetJob();
        Engine = std::move(engine);
        Input(Films().Matroska);
        Option("vcodec", "libsvtav1");
        Option("preset", "12");
        Option("an");
        Option("sn");
        Output("stopped.mkv");
        Engine->Start(false);
        return std::string(Engine->Finished() ? "finished" : Engine->Failed() ? Engine->ErrorMessage() : "stopped");
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(end.ExitedCleanly()) << end.Describe();
  EXPECT_EQ(end.Out, "stopped");
}

}  // namespace
