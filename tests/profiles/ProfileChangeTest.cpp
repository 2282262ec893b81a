// Choosing entries of the output-format box: what the setting boxes, the
// output type, the file list and the drop-down count show afterwards.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "ProfileFixture.h"
#include "ProfileSettings.h"

namespace {

using ProfileChange = ProfileFixture;

TEST_F(ProfileChange, FillingTheListSelectsTheFirstEntryAndShowsAllRows) {
  // SetUp has already filled the list and applied the first entry, so before any choice the box
  // holds 54 rows with the iPod entry selected, and the file type and extension come from that
  // entry.
  EXPECT_EQ(Boxes.OutputFormat.Items().size(), 54u);
  EXPECT_EQ(Boxes.OutputFormat.SelectedText(), "iPod (*.mp4)");
  EXPECT_EQ(Profiles.OutputFileType(), "MP4");
  EXPECT_EQ(Profiles.OutputExtension(), ".mp4");
  // Refilling the list sets the drop-down count to the full row count, 54, not to the 27 that the
  // fixture's setting returns.
  Profiles.FillOutputFormatList();
  EXPECT_EQ(Boxes.OutputFormat.DropDownCount(), 54);
}

// A separator is refused: the selection goes back to the last accepted position. At start-up that
// is 0, so choosing position 3 lands on 0. After Zune WMV is accepted at 13, choosing 14 lands on
// 13.
TEST_F(ProfileChange, SeparatorReturnsToTheLastAcceptedEntryAndChangesNothing) {
  Boxes.FileList.Rows = {"MP4", "MP4"};
  ChoosePosition(3);  // a separator right after start-up
  // The refused separator moves neither the selection nor the remembered last accepted position.
  EXPECT_EQ(Boxes.OutputFormat.SelectedIndex(), 0);
  EXPECT_EQ(Profiles.LastOutputFormatIndex(), 0);

  // Accepting Zune WMV records 13 as the last accepted position. It also reads the drop-down
  // setting, which is 27 at this point.
  Choose("Zune WMV Windows Media Video (*.wmv)");
  Select(sbAudioBitrate, "64 Kbps");  // a user choice the refusal must not undo
  Boxes.FileList.Rows = {"done", "done"};
  // The setting is raised to 40 and the rows are relabelled only after the accepted change. If the
  // refusal reapplied anything, the count would read 40 or the rows would show "WMV", so the final
  // checks expose it.
  DropDownItems = 40;
  ChoosePosition(14);
  EXPECT_EQ(Boxes.OutputFormat.SelectedIndex(), 13);
  EXPECT_EQ(Profiles.LastOutputFormatIndex(), 13);
  EXPECT_EQ(Profiles.OutputFileType(), "WMV");
  EXPECT_EQ(Selected(sbAudioBitrate), "64 Kbps");
  EXPECT_EQ(Boxes.FileList.Rows, (std::vector<std::string>{"done", "done"}));
  EXPECT_EQ(Boxes.OutputFormat.DropDownCount(), 27);  // from the accepted change
}

// An accepted change overwrites every file-list row with the new file type: an old type, a "Done"
// status and an empty row alike.
TEST_F(ProfileChange, AcceptedChangeShowsTheFileTypeOnEveryRow) {
  Boxes.FileList.Rows = {"MP4", "Done", ""};
  Choose("MP3 - Mpeg Layer3 Audio (*.mp3)");
  EXPECT_EQ(Boxes.FileList.Rows, (std::vector<std::string>{"MP3", "MP3", "MP3"}));
  // The MP3 entry sits at position 35 of the offered list, and that position becomes the last
  // accepted one.
  EXPECT_EQ(Profiles.LastOutputFormatIndex(), 35);
  EXPECT_EQ(Profiles.OutputExtension(), ".mp3");
}

// The drop-down count follows the setting's provider. It is 30 while the provider returns 30, and
// an accepted change keeps it at 30. Once the provider returns nothing, the count falls back to
// 25.
TEST_F(ProfileChange, DropDownCountComesFromTheSettingOr25) {
  DropDownItems = 30;
  Profiles.ComboOutputFormatDropDown();
  EXPECT_EQ(Boxes.OutputFormat.DropDownCount(), 30);
  Choose("MP3 - Mpeg Layer3 Audio (*.mp3)");
  EXPECT_EQ(Boxes.OutputFormat.DropDownCount(), 30);
  DropDownItems.reset();
  Profiles.ComboOutputFormatDropDown();
  EXPECT_EQ(Boxes.OutputFormat.DropDownCount(), 25);

  // A second TOutputProfiles over the same boxes has a provider that throws. The exception is
  // absorbed, and the count falls back to 25 rather than staying at the 47 set directly on the
  // box.
  TOutputProfiles throwing(Boxes.OutputFormat, Boxes.Settings(), Boxes.FileList,
                           []() -> std::optional<int> { throw std::runtime_error("no dialog"); });
  Boxes.OutputFormat.SetDropDownCount(47);
  throwing.ComboOutputFormatDropDown();
  EXPECT_EQ(Boxes.OutputFormat.DropDownCount(), 25);
  // Built without any provider, the object also writes 25 over the preset 47.
  TOutputProfiles unset(Boxes.OutputFormat, Boxes.Settings(), Boxes.FileList);
  Boxes.OutputFormat.SetDropDownCount(47);
  unset.ComboOutputFormatDropDown();
  EXPECT_EQ(Boxes.OutputFormat.DropDownCount(), 25);
}

// Position 60 lies past the end, so the box reports -1 and no entry is applied. The DivX file type
// and its "mp3" audio codec stay. The file list is still rewritten with the unchanged type, so the
// "x" row reads "AVI".
TEST_F(ProfileChange, NoSelectionChangesNothingAndBuildsNothing) {
  Choose("AVI - DivX Video (*.avi)");
  Boxes.FileList.Rows = {"x"};
  ChoosePosition(60);  // a restored position past the end of the list
  EXPECT_EQ(Boxes.OutputFormat.SelectedIndex(), -1);
  EXPECT_EQ(Profiles.OutputFileType(), "AVI");
  EXPECT_EQ(Selected(sbAudioCodec), "mp3");
  EXPECT_EQ(Boxes.FileList.Rows, std::vector<std::string>{"AVI"});
  // With no selection, building adds nothing to the initialised record, which equals a
  // default-constructed one.
  EXPECT_TRUE(Build() == TOutputOptions{});
  // Nothing was accepted: a separator still returns to the DivX entry.
  ChoosePosition(22);
  // Position 22 is refused as a separator and returns to the DivX entry. This proves the failed
  // choice at 60 did not replace the last accepted position.
  EXPECT_EQ(Boxes.OutputFormat.SelectedText(), "AVI - DivX Video (*.avi)");
}

// Row 52 has no settings. Its file type is still taken, so 3GP becomes MP4, but the setting boxes
// keep the 3GP lists and the build writes nothing.
TEST_F(ProfileChange, ReservedRowsHaveNoSettingsAndNoBuilder) {
  Choose("3GP - Mobile Video Format (*.3gp)");
  const auto codecs = Boxes[sbVideoCodec].Items();
  ChooseHiddenRow(52);  // "Zune - Future Version"
  EXPECT_EQ(Profiles.OutputFileType(), "MP4");
  EXPECT_EQ(Boxes[sbVideoCodec].Items(), codecs);
  EXPECT_TRUE(Build() == TOutputOptions{});
}

// 3GP selects Mono, and the user sets the aspect box to index 2, "16:9 (Wide Screen)". The iPod
// and Video CD entries keep both choices. The iPhone entry selects its own Stereo and Original.
TEST_F(ProfileChange, KeepCellsCarryTheUserChoiceAcrossAChange) {
  Choose("3GP - Mobile Video Format (*.3gp)");
  EXPECT_EQ(Selected(sbAudioChannels), "Mono");
  Boxes[sbAspectRatio].SetSelectedIndex(2);
  Choose("iPod (*.mp4)");
  EXPECT_EQ(Selected(sbAudioChannels), "Mono");
  EXPECT_EQ(Selected(sbAspectRatio), "16:9 (Wide Screen)");
  Choose("Video CD (*.mpg)");
  EXPECT_EQ(Selected(sbAudioChannels), "Mono");
  EXPECT_EQ(Selected(sbAspectRatio), "16:9 (Wide Screen)");
  // The kept "Mono" text is built as 1 audio channel.
  EXPECT_EQ(Build().AudioChannels, 1);
  Choose("iPhone (*.mp4)");
  EXPECT_EQ(Selected(sbAudioChannels), "Stereo");
  EXPECT_EQ(Selected(sbAspectRatio), "Original");
}

// Every profile with settings, reached after the user picked "Mono" and
// "16:9": the presets that keep a box leave those choices, the others select
// their own entry.
TEST_F(ProfileChange, EveryPresetKeepsOrSelectsChannelsAndAspectAsItsRowSays) {
  // Profile ids whose rows keep the user's channel or aspect choice. Rows 0 and 1 keep the aspect
  // but are in mono because they select Mono themselves, so they end on "Mono" either way.
  const std::set<int> keepChannels{3, 4, 6, 13, 14, 34, 35, 36, 63, 64, 65, 66, 67, 68, 69, 70};
  const std::set<int> keepAspect{0, 1, 3, 4, 6, 13, 14, 34, 35, 36, 63, 64, 65, 66, 67, 68, 69, 70};
  const std::set<int> mono{0, 1};
  for (const auto& row : OutputFormats) {
    // Rows without settings apply nothing and are skipped.
    if (!FindProfileSettings(row.ProfileId)) continue;
    SCOPED_TRACE(row.DisplayName);
    // Both choices are set again before each row, since the previous row may have replaced them.
    Select(sbAudioChannels, "Mono");
    Select(sbAspectRatio, "16:9 (Wide Screen)");
    // Every row, offered or not, is reached by appending its display name. The assertion below
    // checks that the appended name is what the box then shows.
    ChooseHiddenRow(row.ProfileId);
    ASSERT_EQ(Boxes.OutputFormat.SelectedText(), row.DisplayName);
    EXPECT_EQ(Selected(sbAudioChannels),
              keepChannels.contains(row.ProfileId) || mono.contains(row.ProfileId) ? "Mono" : "Stereo");
    EXPECT_EQ(Selected(sbAspectRatio), keepAspect.contains(row.ProfileId) ? "16:9 (Wide Screen)" : "Original");
    // The modern video profiles add "Original"; every other profile has the two.
    const bool modernVideo = row.ProfileId >= 71 && row.ProfileId <= 75;
    EXPECT_EQ(Boxes[sbAudioChannels].Items().size(), modernVideo ? 3u : 2u);
    EXPECT_EQ(Boxes[sbAspectRatio].Items().size(), 3u);
  }
}

// The audio codec is not a kept box. The user's "ac3" is lost once another AVI profile is applied,
// and returning to the plain AVI entry selects its own "pcm_s16le".
TEST_F(ProfileChange, ApplyingAProfileReplacesTheUsersChoicesInTheBoxesItOwns) {
  Choose("AVI - Audio Video Interleave (*.avi)");
  Select(sbAudioCodec, "ac3");
  Choose("AVI - DivX Video (*.avi)");
  Choose("AVI - Audio Video Interleave (*.avi)");
  EXPECT_EQ(Selected(sbAudioCodec), "pcm_s16le");
}

// An audio-only profile leaves each video box with no items and a selection of -1. The AVI entry
// then restores the full standard size list and its own selections.
TEST_F(ProfileChange, AudioProfileEmptiesTheVideoBoxesAndAviFillsThemAgain) {
  Choose("MP3 - Mpeg Layer3 Audio (*.mp3)");
  for (auto box : {sbVideoCodec, sbVideoSize, sbVideoBitrate, sbVideoFramerate}) {
    EXPECT_TRUE(Boxes[box].Items().empty()) << SettingBoxNames[box];
    EXPECT_EQ(Boxes[box].SelectedIndex(), -1);
  }
  Choose("AVI - Audio Video Interleave (*.avi)");
  EXPECT_EQ(Selected(sbVideoSize), "Original Video Size");
  EXPECT_EQ(Boxes[sbVideoSize].Items().size(), StandardSizes.size());
  EXPECT_EQ(Selected(sbVideoCodec), "MPEG4");
}

TEST_F(ProfileChange, BlackBerryAmrAudioEmptiesTheVideoBoxes) {
  Choose("BlackBerry 3GP Video (*.3gp)");
  // Row 70 empties the video boxes, writes a 7-entry audio bitrate list selecting "5900 bps", and
  // gives the ".amr" extension.
  ChooseHiddenRow(70);
  for (auto box : {sbVideoCodec, sbVideoSize, sbVideoBitrate, sbVideoFramerate})
    EXPECT_TRUE(Boxes[box].Items().empty()) << SettingBoxNames[box];
  EXPECT_EQ(Selected(sbAudioBitrate), "5900 bps");
  EXPECT_EQ(Boxes[sbAudioBitrate].Items().size(), 7u);
  EXPECT_EQ(Profiles.OutputExtension(), ".amr");
}

// Zune Mpeg4 narrows the frame-rate box to one entry. Applying Zune WMV twice must leave exactly
// the standard list, so a second application must not append a second copy.
TEST_F(ProfileChange, ZuneWmvTwiceShowsTheStandardFrameRatesOnce) {
  Choose("Zune Mpeg4 Video (*.mp4)");
  EXPECT_EQ(Boxes[sbVideoFramerate].Items(), std::vector<std::string>{"29.97 fps"});
  EXPECT_EQ(Selected(sbVideoFramerate), "29.97 fps");
  Choose("Zune WMV Windows Media Video (*.wmv)");
  Choose("Zune WMV Windows Media Video (*.wmv)");
  EXPECT_EQ(Boxes[sbVideoFramerate].Items(),
            std::vector<std::string>(StandardFrameRates.begin(), StandardFrameRates.end()));
  EXPECT_EQ(Selected(sbVideoFramerate), "Auto");
}

TEST_F(ProfileChange, ZuneSizeKeepsItsTrailingBlankInTheBox) {
  Choose("Zune Mpeg4 Video (*.mp4)");
  // The box keeps the trailing blank, but the built size drops blanks and the " x ": "320 x 240 "
  // becomes "320x240".
  EXPECT_EQ(Selected(sbVideoSize), "320 x 240 ");
  EXPECT_EQ(Build().FrameSize, "320x240");
}

TEST_F(ProfileChange, RealVideoSelectsTheRateWithTwoBlanks) {
  Choose("RM - Real Video (*.rm)");
  // The two blanks in "384  Kbps" must match the preset text. The built value is Kbps times 1000,
  // so 384 becomes 384000.
  EXPECT_EQ(Selected(sbVideoBitrate), "384  Kbps");
  EXPECT_EQ(Build().VideoBitrate, 384000);
}

// Every box's items and selected index are recorded after iPod Extra. Going through 3GP, with its
// shorter lists, and then to iPod Video For TV must reproduce that snapshot exactly.
TEST_F(ProfileChange, IpodVideoForTvGivesExactlyTheIpodExtraSettings) {
  Choose("iPod Extra (640 x 480) (*.mp4)");
  std::vector<std::vector<std::string>> extra;
  std::vector<int> extraSelected;
  for (int i = 0; i < SettingBoxCount; ++i) {
    extra.push_back(Boxes[static_cast<TSettingBox>(i)].Items());
    extraSelected.push_back(Boxes[static_cast<TSettingBox>(i)].SelectedIndex());
  }
  Choose("3GP - Mobile Video Format (*.3gp)");
  Boxes[sbAudioChannels].SetSelectedIndex(0);  // the kept boxes as they were
  Choose("iPod Video For TV (*.mp4)");
  for (int i = 0; i < SettingBoxCount; ++i) {
    EXPECT_EQ(Boxes[static_cast<TSettingBox>(i)].Items(), extra[i]) << SettingBoxNames[i];
    EXPECT_EQ(Boxes[static_cast<TSettingBox>(i)].SelectedIndex(), extraSelected[i]) << SettingBoxNames[i];
  }
}

// Row 37 brings back the full standard audio bitrate list and selects 128 Kbps, 48000 Hz and
// Stereo, whatever the 3GP lists and Mono were.
TEST_F(ProfileChange, AacOffersItsOwnAudioListsWhateverCameBefore) {
  Choose("3GP - Mobile Video Format (*.3gp)");  // short sample-rate list
  ChooseHiddenRow(37);
  EXPECT_EQ(Selected(sbAudioBitrate), "128 Kbps");
  EXPECT_EQ(Boxes[sbAudioBitrate].Items().size(), StandardAudioRates.size());
  EXPECT_EQ(Selected(sbSamplingRate), "48000 Hz");
  EXPECT_EQ(Selected(sbAudioChannels), "Stereo");
}

// Row 36 selects the first of its sizes, "724 x 480", which builds as "724x480".
TEST_F(ProfileChange, DvdSelectsTheFirstDvdSize) {
  ChooseHiddenRow(36);
  EXPECT_EQ(Selected(sbVideoSize), "724 x 480");
  EXPECT_EQ(Build().FrameSize, "724x480");
}

TEST_F(ProfileChange, MemoryBoxesAreFoundByControlName) {
  // Find looks up a setting box by control name. The output-format box is not a setting box, so it
  // gives nullptr.
  ASSERT_NE(Boxes.Find("ComboSamplingRate"), nullptr);
  EXPECT_EQ(Boxes.Find("ComboSamplingRate"), &Boxes[sbSamplingRate]);
  EXPECT_EQ(Boxes.Find("ComboOutputFormat"), nullptr);
  // A missing entry makes SelectText return false and leaves the selection alone. The box keeps
  // "mpeg4aac" from the start-up iPod entry, although that entry builds "libfaac" as its codec.
  EXPECT_FALSE(Boxes[sbAudioCodec].SelectText("no such codec"));
  EXPECT_EQ(Selected(sbAudioCodec), "mpeg4aac");
}

}  // namespace
