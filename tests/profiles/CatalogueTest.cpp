/*
 * Tests the output-format catalogue and its preset data. OutputFormats is the table of rows, and
 * OfferedOutputFormats is the user-facing list of display names broken up by separator texts.
 * ProfileSettingsTable maps groups of row ids to per-box presets, and the named choice lists feed
 * those presets. The tests check that these agree: ids match positions, every offered name
 * resolves to one row, every non-reserved id has one settings entry, and every preset default is
 * among its entries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "OutputFormats.h"
#include "ProfileSettings.h"

TEST(Catalogue, HasSeventyEightRowsWhoseIdsAreTheirPositions) {
  ASSERT_EQ(OutputFormats.size(), 78u);
  // Row i must carry ProfileId i, so id 70 is OutputFormats[70]. The later tests address rows 71
  // to 77 by position.
  for (size_t i = 0; i < OutputFormats.size(); ++i) EXPECT_EQ(OutputFormats[i].ProfileId, static_cast<int>(i));
}

TEST(Catalogue, FileTypesAreUpperCaseTagsOfTheKnownSet) {
  const std::set<std::string_view> known{"3GP", "3G2", "MP4", "AVI", "MOV",  "MPG", "RM",   "WMV", "SWF",
                                         "FLV", "VOB", "AAC", "ASF", "AU",   "M4A", "MP3",  "OGG", "RA",
                                         "WAV", "WMA", "MP2", "AMR", "WEBM", "MKV", "FLAC", "OPUS"};
  // FileType is compared with exact case, so "mp4" would fail. The display name is streamed to say
  // which row failed.
  for (const auto& row : OutputFormats) EXPECT_TRUE(known.contains(row.FileType)) << row.DisplayName;
}

TEST(Catalogue, OfferedListHas45EntriesAnd9SeparatorsEachEntryNamingExactlyOneRow) {
  ASSERT_EQ(OfferedOutputFormats.size(), 54u);
  // The separator is 14 spaces followed by 41 hyphens, 55 characters in all.
  EXPECT_EQ(OutputFormatSeparator, std::string(14, ' ') + std::string(41, '-'));
  int separators = 0;
  std::set<std::string_view> seen;
  for (auto entry : OfferedOutputFormats) {
    if (IsSeparatorText(entry)) {
      EXPECT_EQ(entry, OutputFormatSeparator);
      ++separators;
      continue;
    }
    // set::insert returns second == false on a duplicate, which catches a name offered twice.
    EXPECT_TRUE(seen.insert(entry).second) << "offered twice: " << entry;
    // The DisplayName projection counts matching rows. A count of 0 means an offered text with no
    // row, and 2 means an ambiguous name.
    EXPECT_EQ(std::ranges::count(OutputFormats, entry, &TheAVCodec::DisplayName), 1) << entry;
  }
  EXPECT_EQ(separators, 9);
  // 45 names plus 9 separators accounts for all 54 entries.
  EXPECT_EQ(seen.size(), 45u);
  // Stored positions depend on these anchors.
  EXPECT_EQ(OfferedOutputFormats[0], "iPod (*.mp4)");
  EXPECT_EQ(OfferedOutputFormats[20], "3GP - Mobile Video Format (*.3gp)");
  EXPECT_EQ(OfferedOutputFormats[45], "iRiver PMP100 (*.avi)");
  // The modern group comes after them, behind a separator of its own.
  EXPECT_EQ(OfferedOutputFormats[46], OutputFormatSeparator);
  EXPECT_EQ(OfferedOutputFormats[47], "Phone and Tablet - H264 High (*.mp4)");
  EXPECT_EQ(OfferedOutputFormats[53], "Opus - Opus Audio (*.opus)");
}

// The rows of the 2008 catalogue keep their names, types and ids; the new
// rows follow them.
TEST(Catalogue, ModernRowsFollowTheOldOnes) {
  // Row 70 closes the old rows, so the seven modern ones fill positions 71 to 77, the end of the
  // 78-row table.
  EXPECT_EQ(OutputFormats[70].DisplayName, "BlackBerry AMR Audio");
  const std::pair<std::string_view, std::string_view> modern[] = {
      {"Phone and Tablet - H264 High (*.mp4)", "MP4"}, {"HEVC - H265 Video (*.mp4)", "MP4"},
      {"WebM - VP9 Video (*.webm)", "WEBM"},           {"AV1 - AV1 Video (*.mkv)", "MKV"},
      {"MKV - Matroska Video (*.mkv)", "MKV"},         {"FLAC - Free Lossless Audio (*.flac)", "FLAC"},
      {"Opus - Opus Audio (*.opus)", "OPUS"}};
  for (size_t i = 0; i < std::size(modern); ++i) {
    const TheAVCodec& row = OutputFormats[71 + i];
    EXPECT_EQ(row.DisplayName, modern[i].first);
    EXPECT_EQ(row.FileType, modern[i].second);
    // The display name ends with the extension the file type gives.
    const std::string extension = "(*." + std::string(row.FileType) + ")";
    std::string lower;
    // The cast to unsigned char keeps tolower defined for negative char values.
    for (char c : extension) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(row.DisplayName.ends_with(lower)) << row.DisplayName;
  }
}

TEST(Catalogue, ReservedRowsAloneHaveNoSettingsAndEveryOtherRowHasExactlyOne) {
  // These ids must appear in no settings entry's Ids.
  const std::set<int> reserved{2, 16, 17, 21, 47, 48, 52, 57, 62};
  for (const auto& row : OutputFormats) {
    int owners = 0;
    for (const auto& settings : ProfileSettingsTable())
      owners += static_cast<int>(std::ranges::count(settings.Ids, row.ProfileId));
    EXPECT_EQ(owners, reserved.contains(row.ProfileId) ? 0 : 1) << row.DisplayName;
  }
}

TEST(Catalogue, EveryPresetDefaultIsOneOfItsEntries) {
  for (const auto& settings : ProfileSettingsTable()) {
    for (int i = 0; i < SettingBoxCount; ++i) {
      const TBoxPreset& preset = settings.Boxes[i];
      const TChoices& fixed = FixedEntries(static_cast<TSettingBox>(i));
      SCOPED_TRACE(::testing::Message() << "profile " << settings.Ids.front() << ", " << SettingBoxNames[i]);
      // The two fixed boxes are only selected in or kept (the modern video
      // profiles fill the channel box with "Original" besides); the others
      // are never selected in alone.
      if (fixed.empty()) {
        EXPECT_NE(preset.Action, baSelect);
      } else if (preset.Action == baFill) {
        EXPECT_EQ(i, sbAudioChannels);
        EXPECT_EQ(preset.Entries, ModernChannelEntries);
      } else {
        EXPECT_TRUE(preset.Action == baKeep || preset.Action == baSelect);
      }
      // A baSelect preset is checked against the box's fixed list; baFill uses the preset's own
      // Entries.
      const TChoices& entries = preset.Action == baSelect ? fixed : preset.Entries;
      if (preset.Action == baFill || preset.Action == baSelect) {
        // The default must occur exactly once, so a duplicated entry also fails.
        EXPECT_EQ(std::ranges::count(entries, preset.Default), 1) << "'" << preset.Default << "'";
      }
    }
  }
}

TEST(Catalogue, NamedListsKeepTheirDoubledAndTrailingBlanks) {
  EXPECT_EQ(ZuneSizes.front(), "320 x 240 ");
  EXPECT_EQ(RealVideoRates.front(), "384  Kbps");
  EXPECT_EQ(StandardSampleRates2.front(), "8000  Hz");
  EXPECT_EQ(MobileSampleRates.front(), "8000  bps");
  EXPECT_EQ(AMRSampleRates.front(), "8000  Hz");
  // The derived lists are what their names say of the base lists.
  EXPECT_TRUE(std::ranges::equal(DiscSizes, std::span(DVDSizes).first(8)));
  // BlackBerryAMRAudioRates must be the last 7 of AMRAudioRates.
  EXPECT_TRUE(std::ranges::equal(std::span(AMRAudioRates).last(7), BlackBerryAMRAudioRates));
  EXPECT_TRUE(
      std::ranges::equal(std::span(StandardSampleRates).subspan(1), std::span(StandardSampleRates2).subspan(1)));
  TChoices aviRates = StandardVideoRates;
  // Removing the two rates, order kept, must leave exactly AVIVideoRates.
  std::erase_if(aviRates, [](auto rate) { return rate == "1600 Kbps" || rate == "2000 Kbps"; });
  EXPECT_EQ(aviRates, AVIVideoRates);
}
