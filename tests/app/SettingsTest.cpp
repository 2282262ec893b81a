// The five stored values: written at close, restored at start-up, and
// rewritten when a read fails.
#include <signal.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <filesystem>
#include <functional>

#include "AppHarness.h"
#include "Dialogs.h"
#include "OutputFormats.h"

namespace {

// Tests the settings kept in an INI file: the output folder, the output format's position,
// overwrite, the drop-down item count and the letter box, plus "Keep HDR" on the side. Each
// SettingsTest holds one TAppHarness and a temporary output folder, and Store opens the harness's
// settings file so a test can write values before Start and read them after Close or Discard.
// Every test runs the same cycle: seed or change values, start the window, end it with Close, a
// quit path or Discard, and then check the window or the file. Each Start in a loop is paired with
// one of these endings before the next Start.
QString Q(const std::string& text) { return QString::fromStdString(text); }

class SettingsTest : public ::testing::Test {
 protected:
  // Each call returns a new QSettings on the file. A scoped store is destroyed before the window
  // reads the file, and that writes its values out.
  QSettings Store() { return QSettings(Q(app.SettingsFile()), QSettings::IniFormat); }
  TAppHarness app;
  fixtures::TTempFolder output;
};

TEST_F(SettingsTest, FirstRunWritesTheDefaults) {
  ASSERT_NE(app.Start(), nullptr);
  ASSERT_TRUE(std::filesystem::exists(app.SettingsFile()));
  QSettings store = Store();
  EXPECT_EQ(store.value("Output Folder").toString(), "");
  EXPECT_EQ(store.value("ComboOutputFormat").toInt(), 0);
  EXPECT_EQ(store.value("Overwrite").toString(), "0");
  EXPECT_EQ(store.value("DropDownItems").toInt(), 27);
  EXPECT_EQ(store.value("LetterBox").toInt(), 0);
}

// Every way of ending the program keeps the five values: the title bar's
// close, File > Exit and a signal from the desktop or a terminal.
TEST_F(SettingsTest, ValuesSurviveEveryWayOfQuitting) {
  // The position is looked up in the offered list rather than written as a number.
  const int wmv = FindOfferedPosition("WMV - Windows Media Video (*.wmv)");
  const struct {
    const char* Way;
    std::function<void()> Quit;
    int QuitStatus;  // -1: the program ends when its last window closes
  } ways[] = {
      {"the title bar's close", [this] { EXPECT_TRUE(app.Close()); }, -1},
      {"File > Exit", [this] { app.Trigger("Exit1"); }, 0},
      {"SIGTERM",
       [this] {
         // The form starts watching before the signal is sent to this same process. The wait then
         // needs the quit call the form makes in answer.
         app.Form().WatchStopSignals();
         kill(getpid(), SIGTERM);
         EXPECT_TRUE(TAppHarness::WaitFor([this] { return app.QuitCalls > 0; }));
       },
       128 + SIGTERM},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.Way);
    // Removing the file means each restart reads only what this way of quitting wrote.
    std::filesystem::remove(app.SettingsFile());
    app.QuitCalls = 0;
    // -1 is the title bar's case, which never calls quit, so stale values from the last way cannot
    // pass it.
    app.QuitStatus = -1;
    ASSERT_NE(app.Start(), nullptr);
    app.FolderToChoose = Q(output.Path());
    app.Click("ButtonBrowseForFolder");
    app.Choose("ComboOutputFormat", wmv);
    app.Form().Form4().CheckBoxOverWrite()->setChecked(true);
    app.Form().Form4().SpinEdit1()->setValue(40);
    app.Find<QComboBox>("ComboLetterBox")->setCurrentIndex(1);
    way.Quit();
    EXPECT_FALSE(app.Form().isVisible());
    // Only the title bar's close ends without a quit call. Each other way makes exactly one.
    EXPECT_EQ(app.QuitCalls, way.QuitStatus >= 0 ? 1 : 0);
    EXPECT_EQ(app.QuitStatus, way.QuitStatus);
    app.Discard();

    ASSERT_NE(app.Start(), nullptr);
    EXPECT_EQ(app.Find<QLineEdit>("EditOutputFolder")->text(), Q(output.Path()));
    EXPECT_EQ(app.Find<QComboBox>("ComboOutputFormat")->currentIndex(), wmv);
    EXPECT_TRUE(app.Form().Form4().CheckBoxOverWrite()->isChecked());
    EXPECT_EQ(app.Form().Form4().SpinEdit1()->value(), 40);
    // The spin box's value also sets how many entries the format list shows at once.
    EXPECT_EQ(app.Find<QComboBox>("ComboOutputFormat")->maxVisibleItems(), 40);
    EXPECT_EQ(app.Find<QComboBox>("ComboLetterBox")->currentIndex(), 1);
    // The first show applied the restored profile.
    EXPECT_EQ(app.Form().OutputFileType(), "WMV");
    // The codec comes from the restored profile being applied, not from the stored position alone.
    EXPECT_EQ(app.Find<QComboBox>("ComboVideoCodec")->currentText(), "WMV2");
    app.Discard();
  }
}

// A stored position in the modern group, after the 2008 entries, comes back
// with its profile applied; the older positions keep their meaning.
TEST_F(SettingsTest, APositionInTheModernGroupSurvivesARestart) {
  struct TCase {
    const char* Entry;
    const char* FileType;
    const char* AudioCodec;
  } cases[] = {{"WebM - VP9 Video (*.webm)", "WEBM", "opus"},
               {"FLAC - Free Lossless Audio (*.flac)", "FLAC", "flac"},
               {"iRiver PMP100 (*.avi)", "AVI", "mp3"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Entry);
    const int position = FindOfferedPosition(c.Entry);
    ASSERT_GE(position, 0);
    ASSERT_NE(app.Start(), nullptr);
    app.Choose("ComboOutputFormat", position);
    ASSERT_TRUE(app.Close());
    // The store keeps the raw position in the offered list.
    EXPECT_EQ(Store().value("ComboOutputFormat").toInt(), position);

    ASSERT_NE(app.Start(), nullptr);
    EXPECT_EQ(app.Find<QComboBox>("ComboOutputFormat")->currentIndex(), position);
    EXPECT_EQ(app.Find<QComboBox>("ComboOutputFormat")->currentText(), c.Entry);
    EXPECT_EQ(app.Form().OutputFileType(), c.FileType);
    EXPECT_EQ(app.Find<QComboBox>("ComboAudioCodec")->currentText(), c.AudioCodec);
    ASSERT_TRUE(app.Close());
  }
  // Pins an older entry's position, so stored values that pointed at it still select it.
  EXPECT_EQ(FindOfferedPosition("iRiver PMP100 (*.avi)"), 45);
}

TEST_F(SettingsTest, AMissingDropDownItemsStopsTheReadingAndEverythingIsWrittenBack) {
  {
    // The store lives only in this block, so its values reach the file before Start reads it.
    QSettings store = Store();
    store.setValue("Output Folder", Q(output.Path()));
    store.setValue("ComboOutputFormat", 8);
    store.setValue("Overwrite", 5);  // any non-zero value is true
    store.setValue("LetterBox", 1);
  }
  ASSERT_NE(app.Start(), nullptr);
  EXPECT_EQ(app.Find<QLineEdit>("EditOutputFolder")->text(), Q(output.Path()));
  EXPECT_EQ(app.Find<QComboBox>("ComboOutputFormat")->currentIndex(), 8);
  EXPECT_TRUE(app.Form().Form4().CheckBoxOverWrite()->isChecked());
  // With no DropDownItems, reading stops before LetterBox. The stored 1 is never read, and the
  // write-back stores the default 0.
  EXPECT_EQ(app.Find<QComboBox>("ComboLetterBox")->currentIndex(), 0);  // not read
  QSettings store = Store();
  EXPECT_EQ(store.value("Output Folder").toString(), Q(output.Path()));
  EXPECT_EQ(store.value("ComboOutputFormat").toInt(), 8);
  // The stored 5 comes back as 1 because every value is written again from the window.
  EXPECT_EQ(store.value("Overwrite").toInt(), 1);
  EXPECT_EQ(store.value("DropDownItems").toInt(), 27);
  EXPECT_EQ(store.value("LetterBox").toInt(), 0);
}

TEST_F(SettingsTest, StoredValuesOutsideTheirRanges) {
  int separator = 0;
  while (!IsSeparatorText(OfferedOutputFormats[separator])) ++separator;
  // Each case starts from the baseline written below (format 5, 30 items, letter box 1) and
  // replaces one key. The last three columns are the expected format position, spin-box value and
  // letter-box index. A rejected format position leaves position 0 but still reads the values
  // after it. A drop-down count is clamped: 99 becomes 47 and 3 becomes 26.
  struct {
    const char* Name;
    QVariant Value;
    int Format, DropDown, LetterBox;
  } cases[] = {
      {"ComboOutputFormat", -1, 0, 30, 1},         // -1 leaves the first entry
      {"ComboOutputFormat", 400, 0, 30, 1},        // past the list: ignored
      {"ComboOutputFormat", separator, 0, 30, 1},  // no profile to apply: ignored
      {"DropDownItems", 99, 5, 47, 1},             // the spin box keeps its range
      {"DropDownItems", 3, 5, 26, 1},
      {"LetterBox", 7, 5, 30, 0},
  };
  for (const auto& c : cases) {
    {
      QSettings store = Store();
      store.setValue("Output Folder", "");
      store.setValue("ComboOutputFormat", 5);
      store.setValue("Overwrite", 0);
      store.setValue("DropDownItems", 30);
      store.setValue("LetterBox", 1);
      // The same key written again replaces its baseline value.
      store.setValue(c.Name, c.Value);
    }
    ASSERT_NE(app.Start(), nullptr);
    EXPECT_EQ(app.Find<QComboBox>("ComboOutputFormat")->currentIndex(), c.Format) << c.Name;
    EXPECT_EQ(app.Form().Form4().SpinEdit1()->value(), c.DropDown) << c.Name;
    EXPECT_EQ(app.Find<QComboBox>("ComboLetterBox")->currentIndex(), c.LetterBox) << c.Name;
    // The entry shown is the profile applied.
    EXPECT_FALSE(app.Form().OutputFileType().empty()) << c.Name;
    // A filled codec list shows that a profile was applied even when the stored position was
    // rejected.
    EXPECT_GT(app.Find<QComboBox>("ComboAudioCodec")->count(), 0) << c.Name;
    app.Discard();
  }
}

// "Keep HDR" is kept beside the five values and read on its own: an
// unreadable value leaves the box checked and rewrites none of the five.
TEST_F(SettingsTest, KeepHdrIsKeptBesideTheFiveValues) {
  ASSERT_NE(app.Start(), nullptr);
  // The box starts checked when no value is stored.
  EXPECT_TRUE(app.Form().Form4().CheckBoxKeepHdr()->isChecked());
  app.Form().Form4().CheckBoxKeepHdr()->setChecked(false);
  app.Form().Form4().SpinEdit1()->setValue(40);
  ASSERT_TRUE(app.Close());
  EXPECT_EQ(Store().value("KeepHdr").toInt(), 0);
  ASSERT_NE(app.Start(), nullptr);
  EXPECT_FALSE(app.Form().Form4().CheckBoxKeepHdr()->isChecked());
  app.Discard();

  // A string list cannot be read as a flag. The box falls back to checked, and DropDownItems
  // staying 40 shows none of the five was rewritten.
  Store().setValue("KeepHdr", QStringList{"many"});
  ASSERT_NE(app.Start(), nullptr);
  EXPECT_TRUE(app.Form().Form4().CheckBoxKeepHdr()->isChecked());
  EXPECT_EQ(app.Form().Form4().SpinEdit1()->value(), 40);
  EXPECT_EQ(Store().value("DropDownItems").toInt(), 40);
  app.Discard();
}

TEST_F(SettingsTest, AValueOfAnotherTypeRewritesAllFive) {
  {
    QSettings store = Store();
    store.setValue("Output Folder", Q(output.Path()));
    // A text value where a number belongs stops the reading at the format. The folder read before
    // it is kept; everything after it, including the stored Overwrite 1, goes back to defaults and
    // is written back.
    store.setValue("ComboOutputFormat", "many");
    store.setValue("Overwrite", 1);
    store.setValue("DropDownItems", 40);
    store.setValue("LetterBox", 1);
  }
  ASSERT_NE(app.Start(), nullptr);
  EXPECT_FALSE(app.Form().Form4().CheckBoxOverWrite()->isChecked());
  QSettings store = Store();
  EXPECT_EQ(store.value("Output Folder").toString(), Q(output.Path()));
  EXPECT_EQ(store.value("ComboOutputFormat").toInt(), 0);
  EXPECT_EQ(store.value("Overwrite").toInt(), 0);
  EXPECT_EQ(store.value("DropDownItems").toInt(), 27);
  EXPECT_EQ(store.value("LetterBox").toInt(), 0);
}

}  // namespace
