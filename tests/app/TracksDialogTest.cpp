// The "Audio and subtitles…" dialog: remembered preferences from the
// Options menu, a file's own choice from the list's pop-up menu with its
// tracks listed, and the batch converting each row with its choice.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <filesystem>

#include "AppHarness.h"
#include "FilmClip.h"
#include "TracksDialog.h"

namespace {

namespace fs = std::filesystem;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// English at 440 Hz, German at 880 Hz (the default), an English SRT track.
const std::string& Film() {
  static const std::string film = [] {
    fixtures::TFilmSpec spec;
    spec.FileName = "film.mkv";
    spec.VideoCodec = "mpeg4";
    spec.DurationSeconds = 1.0;
    spec.Audio = {fixtures::AudioTrack("eng", 440, "English"), fixtures::AudioTrack("ger", 880, "Deutsch", true)};
    spec.Subtitles = {fixtures::SubtitleTrack("srt", "eng", {{0.2, 0.6, "Hello"}})};
    return fixtures::MakeFilm(TAppClips::Get().Folder().Path(), spec);
  }();
  return film;
}

class TracksDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(app.Start(), nullptr);
    app.FolderToChoose = Q(output.Path());
    app.Click("ButtonBrowseForFolder");
  }
  TFormTracks& Dialog() { return app.Form().FormTracks(); }
  template <class T>
  T* In(const char* name) {
    T* widget = Dialog().findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  void Ok() { In<QPushButton>("ButtonOk")->click(); }
  // Converts the list with the Matroska profile; the output of row 0.
  std::string Convert() {
    app.Choose("ComboOutputFormat", app.Find<QComboBox>("ComboOutputFormat")->findText("MKV - Matroska Video (*.mkv)"));
    app.Click("ButtonConvert");
    EXPECT_TRUE(TAppHarness::WaitFor([this] { return app.Completions() > 0; }));
    EXPECT_EQ(app.Cell(0, lcProgress), "Done");
    for (const auto& entry : fs::directory_iterator(output.Path())) return entry.path().string();
    return {};
  }

  TAppHarness app;
  fixtures::TTempFolder output;
};

TEST_F(TracksDialogTest, ThePreferencesAreRememberedAndRefuseUnknownLanguages) {
  app.Trigger("AudioSubtitles1");
  ASSERT_TRUE(Dialog().isVisible());
  EXPECT_FALSE(In<QListWidget>("ListTracks")->isVisible()) << "no file's tracks for every file";
  In<QLineEdit>("EditAudioLanguages")->setText("klingonish");
  Ok();
  EXPECT_TRUE(Dialog().isVisible());
  EXPECT_NE(In<QLabel>("LabelProblem")->text().indexOf("klingonish"), -1);
  In<QLineEdit>("EditAudioLanguages")->setText("de, en");
  In<QComboBox>("ComboSubtitles")->setCurrentIndex(static_cast<int>(TSubtitleMode::Burn));
  In<QLineEdit>("EditSubtitleLanguages")->setText("fra");
  Ok();
  EXPECT_FALSE(Dialog().isVisible());
  EXPECT_EQ(Dialog().Preferences().AudioLanguages, (std::vector<std::string>{"ger", "eng"}));
  EXPECT_EQ(Dialog().Preferences().Subtitles, TSubtitleMode::Burn);

  const QSettings store(Q(app.SettingsFile()), QSettings::IniFormat);
  EXPECT_EQ(store.value("Audio Languages").toString(), "ger,eng");
  EXPECT_EQ(store.value("Subtitles").toInt(), static_cast<int>(TSubtitleMode::Burn));
  EXPECT_EQ(store.value("Subtitle Languages").toString(), "fre");
  // The next start reads them back.
  app.Discard();
  ASSERT_NE(app.Start(), nullptr);
  EXPECT_EQ(Dialog().Preferences().AudioLanguages, (std::vector<std::string>{"ger", "eng"}));
  EXPECT_EQ(Dialog().Preferences().SubtitleLanguages, std::vector<std::string>{"fre"});
}

// Without a choice of its own a row takes the preferences: English here.
TEST_F(TracksDialogTest, ARowWithoutItsOwnChoiceTakesThePreferences) {
  app.Trigger("AudioSubtitles1");
  In<QLineEdit>("EditAudioLanguages")->setText("eng");
  Ok();
  app.AddFiles({Q(Film())});
  // The file's details show its tracks.
  EXPECT_NE(app.List()->item(0, lcDuration)->toolTip().indexOf("2 audio and 1 subtitle track"), -1)
      << app.List()->item(0, lcDuration)->toolTip().toStdString();
  const std::string converted = Convert();
  EXPECT_NEAR(fixtures::AudioTrackFrequency(converted, 0), 440, 5);
}

// The pop-up menu's choice for one file lists its tracks; the German track
// chosen there wins over English preferences, and subtitles "None" leave the
// kept track out.
TEST_F(TracksDialogTest, ARowsOwnChoiceListsItsTracksAndWins) {
  app.Trigger("AudioSubtitles1");
  In<QLineEdit>("EditAudioLanguages")->setText("eng");
  Ok();
  app.AddFiles({Q(Film())});
  app.List()->setCurrentCell(0, lcFileName);
  app.Trigger("RowTracks1");
  ASSERT_TRUE(Dialog().isVisible());
  EXPECT_EQ(In<QListWidget>("ListTracks")->count(), 4);
  auto* audio = In<QComboBox>("ComboAudioTrack");
  ASSERT_EQ(audio->count(), 3);
  EXPECT_EQ(audio->itemText(2), "#0.2 audio vorbis ger \"Deutsch\" 2 ch default");
  audio->setCurrentIndex(2);
  In<QComboBox>("ComboSubtitles")->setCurrentIndex(static_cast<int>(TSubtitleMode::None));
  Ok();
  const std::string converted = Convert();
  EXPECT_NEAR(fixtures::AudioTrackFrequency(converted, 0), 880, 5);
  EXPECT_TRUE(fixtures::InspectFilm(converted).Of("subtitle").empty());
  // The preferences themselves are unchanged.
  EXPECT_EQ(Dialog().Preferences().AudioLanguages, std::vector<std::string>{"eng"});
}

}  // namespace
