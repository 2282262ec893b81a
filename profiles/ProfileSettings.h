// The presets every output profile puts into the nine setting boxes, and the
// named choice lists they are made of. Everything here is data; one routine
// applies any preset.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "ChoiceBox.h"

using TChoices = std::vector<std::string_view>;

// Named choice lists. The doubled and trailing blanks are part of the texts.
extern const TChoices StandardSizes, DiscSizes, DVDSizes, MobileSizes, PortablePlayerSizes, BlackBerrySizes, PSPSizes,
    ZuneSizes, PS3Sizes;
extern const TChoices StandardVideoRates, AVIVideoRates, AppleVideoRates, AppleHDVideoRates, MobileVideoRates,
    BlackBerryVideoRates, BlackBerry3GPVideoRates, HighVideoRates, ZuneVideoRates, RealVideoRates,
    ArchosAV700VideoRates;
extern const TChoices StandardFrameRates, DiscFrameRates, MobileFrameRates, BlackBerryFrameRates;
extern const TChoices StandardAudioRates, AMRAudioRates, BlackBerryAMRAudioRates, PSPAudioRates, BlackBerryAudioRates;
extern const TChoices StandardSampleRates, StandardSampleRates2, MobileSampleRates, AMRSampleRates, FlashSampleRates,
    DVDSampleRates;
// The modern group: "Original" keeps the input's size (at most 1920 x 1080)
// or sample rate.
extern const TChoices ModernSizes, ModernVideoRates, ModernFrameRates, OpusAudioRates, LosslessSampleRates;

// The two boxes whose entries never change; a preset only selects in them.
extern const TChoices AudioChannelEntries;  // "Stereo", "Mono"
// The modern video profiles' own entries: the audio tracks passed through
// as they are (where the container takes their codec), and the input's
// own channel count (5.1 and 7.1 in the encoder's standard layout).
constexpr std::string_view CopyAudioEntry = "Copy (keep as is)";
constexpr std::string_view OriginalChannelsEntry = "Original";
extern const TChoices ModernChannelEntries;  // "Stereo", "Mono", "Original"
extern const TChoices AspectRatioEntries;   // "Original", "4:3 (Standard", "16:9 (Wide Screen)"

// The fixed entries of a box, or an empty list for the boxes a preset fills.
const TChoices& FixedEntries(TSettingBox box);

// Fills the two fixed boxes and selects their first entries, as at start-up.
void ResetFixedSettingLists(const TSettingBoxes& boxes);

enum TBoxAction {
  baKeep,    // the box is not touched
  baEmpty,   // all entries removed, nothing selected
  baFill,    // entries replaced, the default selected
  baSelect,  // a fixed box: the default selected
};

struct TBoxPreset {
  TBoxAction Action = baKeep;
  TChoices Entries;  // baFill only
  std::string_view Default;
};

enum TProfileBuilder { pbGeneral, pbAmrPhone, pbAacDevice, pbModern };

// The settings of one or more catalogue rows that share them all.
struct TProfileSettings {
  std::vector<int> Ids;
  TProfileBuilder Builder;
  std::array<TBoxPreset, SettingBoxCount> Boxes;  // indexed by TSettingBox
  // Engine option lines for an H.264 output: the profile and level the
  // device plays ("profile=baseline\nlevel=30"); empty: the encoder chooses.
  std::string_view H264Options{};
  // Engine option lines the profile always gives: its encoder's speed,
  // profile and tag, the container's flags, the largest picture.
  std::string_view OutputOptions{};
};

// Every row that has settings and a builder; the reserved rows are absent.
const std::vector<TProfileSettings>& ProfileSettingsTable();

// The settings of a profile id, or null for a reserved or unknown id.
const TProfileSettings* FindProfileSettings(int profileId);

// The fixed-size players and phones (iPod, iPhone, Apple TV, Zune, PSP,
// PS3, Archos, Creative, iRiver, BlackBerry, 3GP and 3G2 phones), whose
// screens show no subtitle track: only a forced track is drawn in by default.
bool IsDeviceProfile(int profileId);
// The disc profiles (Video CD, Super Video CD, DVD), whose rates, frames and
// aspect codes are the disc's own whatever the picture.
bool IsDiscProfile(int profileId);

void ApplyProfilePreset(const TProfileSettings& settings, const TSettingBoxes& boxes);
