// The presets of every output profile and the named choice lists they use (data).

#include "ProfileSettings.h"

#include <algorithm>

#include "QualityLevels.h"

// clang-format off
const TChoices StandardSizes{
    "Original Video Size", "128 x 96 (SQCIF)", "160 x 120 (QVGA)", "176 x 120", "176 x 144 (QCIF)",
    "192 x 144", "208 x 176", "220 x 176", "240 x 180", "320 x 200", "320 x 240 (VGA)", "352 x 240",
    "352 x 288 (CIF)", "480 x 272", "480 x 360", "480 x 480", "480 x 576", "624 x 352", "640 x 352",
    "640 x 480", "704 x 576 (4CIF)", "720 x 480", "720 x 576"};
// Choice list for disc profiles: the Video CD row's default "352 x 240" is entry 2, and the Super
// Video CD row's "480 x 480" is entry 5.
const TChoices DiscSizes{"128 x 96 (SQCIF)", "176 x 144 (QCIF)", "352 x 240", "352 x 288 (CIF)",
                         "480 x 272", "480 x 480", "640 x 480", "704 x 576 (4CIF)"};
// The DVD row's default "724 x 480" is entry 8. ApplyProfilePreset finds a default by exact text,
// so the row's default must be spelled the same as here.
const TChoices DVDSizes{"128 x 96 (SQCIF)", "176 x 144 (QCIF)", "352 x 240", "352 x 288 (CIF)", "480 x 272",
                        "480 x 480", "640 x 480", "704 x 576 (4CIF)", "724 x 480", "724 x 576"};
// The phone rows select "176 x 144 (QCIF)", entry 2.
const TChoices MobileSizes{"128 x 96 (SQCIF)", "160 x 120 (QVGA)", "176 x 144 (QCIF)", "208 x 176",
                           "220 x 176", "320 x 240 (VGA)", "352 x 288 (CIF)"};
// "Auto" comes first. The three player rows select entries 3, 4 and 5 ("480 x 272", "720 x 480",
// "640 x 480").
const TChoices PortablePlayerSizes{"Auto", "160 x 120", "320 x 240", "480 x 272", "720 x 480", "640 x 480"};
// "320 x 240" (entry 2) and "176 x 144" (entry 0) are the defaults the rows that use this list
// select.
const TChoices BlackBerrySizes{"176 x 144", "240 x 180", "320 x 240"};
// Default "368 x 208", entry 2, or "160 x 112", entry 0, depending on the row.
const TChoices PSPSizes{"160 x 112", "320 x 240", "368 x 208", "480 x 272"};
// The rows using this list give "320 x 240 " with the same trailing blank as their default.
// PositionOf compares whole texts, so the default without the blank would not be found.
const TChoices ZuneSizes{"320 x 240 ", "640 x 480"};
// The rows using this list select "720 x 480", entry 1.
const TChoices PS3Sizes{"640 x 480", "720 x 480", "720 x 576"};

// Defaults taken from this list by the rows: "200 Kbps" is entry 1, "1200 Kbps" entry 8, "1600
// Kbps" entry 10 and "2000 Kbps" entry 11.
const TChoices StandardVideoRates{"192 Kbps",  "200 Kbps",  "216 Kbps",  "384 Kbps",  "512 Kbps",
                                  "640 Kbps",  "768 Kbps",  "1000 Kbps", "1200 Kbps", "1500 Kbps",
                                  "1600 Kbps", "2000 Kbps", "2500 Kbps"};
// The same as StandardVideoRates without 1600 and 2000 Kbps. The shared aviRates preset selects
// "1200 Kbps", entry 8.
const TChoices AVIVideoRates{"192 Kbps", "200 Kbps",  "216 Kbps",  "384 Kbps",  "512 Kbps", "640 Kbps",
                             "768 Kbps", "1000 Kbps", "1200 Kbps", "1500 Kbps", "2500 Kbps"};
// "512 Kbps", "1200 Kbps" and "1500 Kbps" are entries 0, 2 and 3, the defaults of the rows that
// use this list.
const TChoices AppleVideoRates{"512 Kbps", "800 Kbps", "1200 Kbps", "1500 Kbps", "2500 Kbps"};
// Extends AppleVideoRates with 2000, 4000 and 7000 Kbps. The rows select entries 2, 4 and 5 (1200,
// 2000, 2500 Kbps).
const TChoices AppleHDVideoRates{"512 Kbps",  "800 Kbps",  "1200 Kbps", "1500 Kbps",
                                 "2000 Kbps", "2500 Kbps", "4000 Kbps", "7000 Kbps"};
// The phone rows select "128 Kbps", entry 3.
const TChoices MobileVideoRates{"48 Kbps", "64 Kbps", "96 Kbps", "128 Kbps", "256 Kbps", "512 Kbps"};
// The rows using this list select "300 Kbps", entry 4.
const TChoices BlackBerryVideoRates{"80 Kbps", "120 Kbps", "200 Kbps", "256 Kbps", "300 Kbps", "512 Kbps"};
// The row using this list selects "120 Kbps", entry 3.
const TChoices BlackBerry3GPVideoRates{"48 Kbps",  "64 Kbps",  "96 Kbps", "120 Kbps",
                                       "128 Kbps", "256 Kbps", "512 Kbps"};
// "1200 Kbps" (entry 0) and "2000 Kbps" (entry 2) are the defaults used.
const TChoices HighVideoRates{"1200 Kbps", "1500 Kbps", "2000 Kbps", "2500 Kbps", "3000 Kbps"};
// "1200 Kbps" is entry 3 and "1500 Kbps" is entry 4.
const TChoices ZuneVideoRates{"256 Kbps", "512 Kbps", "768 Kbps", "1200 Kbps", "1500 Kbps", "2000 Kbps"};
// The first two texts hold two blanks before "Kbps". The row that selects "384  Kbps" spells it
// the same way and so gets entry 0.
const TChoices RealVideoRates{"384  Kbps", "400  Kbps", "600  Kbps", "1200 Kbps",
                              "1800 Kbps", "2200 Kbps", "2600 Kbps", "3000 Kbps"};
// The row using this list selects "2000 Kbps", entry 3.
const TChoices ArchosAV700VideoRates{"1000 Kbps", "1200 Kbps", "1500 Kbps", "2000 Kbps", "2500 Kbps"};

// The shared autoRate preset selects "Auto", entry 0. Other rows pick "15.0 fps" (2), "23.975 fps"
// (3), "25.0 fps" (4) or "29.97 fps" (5).
const TChoices StandardFrameRates{"Auto",     "14.985 fps", "15.0 fps", "23.975 fps",
                                  "25.0 fps", "29.97 fps",  "30.0 fps"};
// The shared ntscDisc preset selects "29.97 fps [NTSC]", entry 3, for all three disc rows.
const TChoices DiscFrameRates{"23.976 fps [NTSC]", "24 fps", "25 fps [PAL]", "29.97 fps [NTSC]",
                              "30.0 fps",          "50 fps", "59.94 fps"};
// The phone rows select "Auto", entry 0.
const TChoices MobileFrameRates{"Auto", "11 fps", "14.985 fps", "15 fps"};
// The rows using this list select "24 fps", entry 3.
const TChoices BlackBerryFrameRates{"11 fps", "15 fps", "20 fps", "24 fps", "25 fps"};

// audioRates128 selects entry 7. Counting 32, 40, 48, 64, 80, 96, 112, 128 gives "128 Kbps" index
// 7; "64 Kbps" is 3 and "192 Kbps" is 9.
const TChoices StandardAudioRates{"32 Kbps",  "40 Kbps",  "48 Kbps",  "64 Kbps",  "80 Kbps",
                                  "96 Kbps",  "112 Kbps", "128 Kbps", "160 Kbps", "192 Kbps",
                                  "224 Kbps", "256 Kbps", "320 Kbps"};
// "7400 bps" is entry 4 and "4750 bps" entry 0, the defaults of the two rows that use this list.
const TChoices AMRAudioRates{"4750 bps", "5150 bps", "5900 bps",  "6700 bps",
                             "7400 bps", "7950 bps", "10200 bps", "12200 bps"};
// The audio-only row selects "5900 bps", entry 1.
const TChoices BlackBerryAMRAudioRates{"5150 bps", "5900 bps",  "6700 bps", "7400 bps",
                                       "7950 bps", "10200 bps", "12200 bps"};
// The rows using this list select "64 Kbps", entry 2.
const TChoices PSPAudioRates{"32 Kbps", "48 Kbps", "64 Kbps", "96 Kbps", "128 Kbps", "160 Kbps"};
// The rows using this list select "80 Kbps", entry 3.
const TChoices BlackBerryAudioRates{"40 Kbps", "48 Kbps", "64 Kbps", "80 Kbps", "96 Kbps", "112 Kbps"};

// samples441 selects "44100 Hz", entry 4; samples48 selects "48000 Hz", entry 5.
const TChoices StandardSampleRates{"8000 Hz",  "16000 Hz", "22050 Hz", "32000 Hz",
                                   "44100 Hz", "48000 Hz", "54000 Hz", "96000 Hz"};
// Differs from StandardSampleRates only in the first text, which holds two blanks. samples2_48
// selects entry 5 and the "44100 Hz" rows entry 4.
const TChoices StandardSampleRates2{"8000  Hz", "16000 Hz", "22050 Hz", "32000 Hz",
                                    "44100 Hz", "48000 Hz", "54000 Hz", "96000 Hz"};
// The phone rows select "8000  bps" with the same two blanks, entry 0.
const TChoices MobileSampleRates{"8000  bps", "16000 bps"};
// "8000  Hz" has two blanks; the rows using this list give the same text and get entry 0.
const TChoices AMRSampleRates{"8000  Hz", "16000 Hz"};
// The row using this list selects "44100 Hz", entry 2.
const TChoices FlashSampleRates{"11025 Hz", "22050 Hz", "44100 Hz"};
// The DVD row selects "48000 Hz", entry 1.
const TChoices DVDSampleRates{"44100 Hz", "48000 Hz", "54000 Hz", "96000 Hz"};

// modernSizes selects "Original", entry 0.
const TChoices ModernSizes{"Original", "1920 x 1080 (1080p)", "1280 x 720 (720p)", "854 x 480 (480p)"};
// The bit rates, then the quality levels in words after them.
const TChoices ModernVideoRates{"1000 Kbps", "1500 Kbps", "2500 Kbps", "4000 Kbps", "6000 Kbps", "8000 Kbps",
                                QualityLevelTexts[0], QualityLevelTexts[1], QualityLevelTexts[2]};
// modernRates selects "Auto", entry 0.
const TChoices ModernFrameRates{"Auto", "23.976 fps", "24 fps", "25 fps", "29.97 fps", "30 fps"};
// opusRates selects "128 Kbps", entry 3.
const TChoices OpusAudioRates{"48 Kbps", "64 Kbps", "96 Kbps", "128 Kbps", "160 Kbps", "192 Kbps", "256 Kbps"};
// The lossless row selects "Original", entry 0.
const TChoices LosslessSampleRates{"Original", "44100 Hz", "48000 Hz", "96000 Hz"};
// clang-format on

const TChoices AudioChannelEntries{"Stereo", "Mono"};
// Filled by the modern video rows through baFill, so "Original" becomes entry 2 of the channel
// box. A later preset using baSelect on that box puts the two fixed entries back.
const TChoices ModernChannelEntries{"Stereo", "Mono", OriginalChannelsEntry};
// The fixed entries of the aspect ratio box. Pick("Original") and ResetFixedSettingLists both
// select entry 0.
const TChoices AspectRatioEntries{"Original", "4:3 (Standard", "16:9 (Wide Screen)"};

namespace {

// A value-initialised preset: Action defaults to baKeep, so the box is left as the previous preset
// left it.
TBoxPreset Keep() { return {}; }
// Clears the box and selects nothing. Used for the video columns of audio-only rows and the audio
// bit rate of the lossless row.
TBoxPreset Empty() { return {baEmpty, {}, {}}; }
// Entries are copied into the preset. The views refer to string literals, which have static
// storage, so they remain valid.
TBoxPreset List(const TChoices& entries, std::string_view defaultEntry) { return {baFill, entries, defaultEntry}; }
// A one-entry list with that entry selected, e.g. One("1150 Kbps") yields a single entry at index
// 0.
TBoxPreset One(std::string_view entry) { return {baFill, {entry}, entry}; }
// Carries only the default text. ApplyProfilePreset takes the entries from FixedEntries for the
// box, so Pick is only meaningful on the channel and aspect ratio boxes.
TBoxPreset Pick(std::string_view entry) { return {baSelect, {}, entry}; }

// Index of the first exact match, or -1. Blanks count, so "320 x 240" is not found in ZuneSizes,
// whose text ends in a blank.
int PositionOf(const TChoices& entries, std::string_view entry) {
  auto found = std::ranges::find(entries, entry);
  return found == entries.end() ? -1 : static_cast<int>(found - entries.begin());
}

// The encoders' speed settings are the slowest (best per bit) that still
// convert a grainy 720p input in real time on two processors (at most about
// 1.6 processor seconds a second at their quality levels). The largest
// picture and block rate
// (1080p at 30 fps) keep H.264 within level 4.1; the other codecs get the
// same largest picture, what the players of today show.
constexpr std::string_view ModernH264 = "preset=faster\nmovflags=+faststart\nfit_within=1920x1080\nmax_mb_rate=245760";
// Names no level or block rate, only the same 1920 x 1080 limit as H.264.
constexpr std::string_view ModernHEVC =
    "profile=main\npreset=superfast\nx265-params=log-level=error\nvtag=hvc1\nmovflags=+faststart\n"
    "fit_within=1920x1080";
// Newline-separated key=value option lines, like the other strings here; no level is set.
constexpr std::string_view ModernVP9 = "deadline=realtime\ncpu-used=4\nrow-mt=1\ntile-columns=2\nfit_within=1920x1080";
// Gives only the speed preset and the picture limit.
constexpr std::string_view ModernAV1 = "preset=10\nfit_within=1920x1080";
// The ModernH264 lines without movflags=+faststart. Used by the row with id 75, whose audio may
// also be opus.
constexpr std::string_view MatroskaH264 = "preset=faster\nfit_within=1920x1080\nmax_mb_rate=245760";

// Each row holds its ids, its builder and nine presets in the column order listed below; the
// modern video rows add empty H264Options and their OutputOptions. Named presets are copied into
// each row that uses them. FindProfileSettings returns the first row listing an id, so an id
// placed in two rows would always resolve to the earlier one.
std::vector<TProfileSettings> MakeTable() {
  // Presets shared by several rows, built once here and copied into each row.
  const auto mpeg4H264 = List({"MPEG4", "H264"}, "MPEG4");
  const auto pspCodecs = List({"MPEG4", "H264", "XVID"}, "MPEG4");
  // Selects the second entry, "29.97 fps".
  const auto pspFrameRates = List({"14.985 fps", "29.97 fps"}, "29.97 fps");
  const auto autoRate = List(StandardFrameRates, "Auto");
  // Selects entry 3, "29.97 fps [NTSC]".
  const auto ntscDisc = List(DiscFrameRates, "29.97 fps [NTSC]");
  const auto aviSizes = List(StandardSizes, "Original Video Size");
  // Selects "320 x 240 (VGA)", entry 10 of StandardSizes.
  const auto vga = List(StandardSizes, "320 x 240 (VGA)");
  const auto aviRates = List(AVIVideoRates, "1200 Kbps");
  // Selects "pcm_s16le", entry 0.
  const auto aviAudioCodecs = List({"pcm_s16le", "mp3", "mp2", "ac3"}, "pcm_s16le");
  const auto audioRates128 = List(StandardAudioRates, "128 Kbps");
  const auto samples441 = List(StandardSampleRates, "44100 Hz");
  const auto samples48 = List(StandardSampleRates, "48000 Hz");
  const auto samples2_48 = List(StandardSampleRates2, "48000 Hz");
  // A codec box holding only "mpeg4aac".
  const auto aac = One("mpeg4aac");
  // Restores the fixed channel list and selects "Stereo", entry 0; Pick("Mono") in the phone row
  // selects entry 1.
  const auto stereo = Pick("Stereo");
  const auto original = Pick("Original");
  // Also applied to the audio bit rate box of the lossless row, which has no bit rate.
  const auto noVideo = Empty();
  const auto modernSizes = List(ModernSizes, "Original");
  const auto modernRates = List(ModernFrameRates, "Auto");
  // Selects "160 Kbps", entry 8 of StandardAudioRates.
  const auto aacRates = List(StandardAudioRates, "160 Kbps");
  // Selects "48000 Hz", entry 1.
  const auto aacSamples = List({"44100 Hz", "48000 Hz"}, "48000 Hz");
  const auto opusRates = List(OpusAudioRates, "128 Kbps");
  const auto opusSamples = One("48000 Hz");  // the rate Opus codes at
  // The film's own sound: passed through, or encoded with its channels.
  const auto modernChannels = List(ModernChannelEntries, "Stereo");
  // Appends CopyAudioEntry after the given codecs and selects the first codec. For example,
  // {"mpeg4aac", "opus"} gives "mpeg4aac", "opus", "Copy (keep as is)" with index 0 selected. The
  // list must hold at least one codec, since its first element is read.
  const auto withCopy = [](std::initializer_list<std::string_view> codecs) {
    TChoices entries(codecs);
    entries.push_back(CopyAudioEntry);
    return List(entries, *codecs.begin());
  };

  // Columns: video codec, size, video bit rate, frame rate, audio codec,
  // audio bit rate, channels, sample rate, aspect ratio.
  // clang-format off
  return {
      // iPod, iPod Touch, iPhone
      {{3}, pbAacDevice, {mpeg4H264, One("320 x 240"), List(AppleVideoRates, "512 Kbps"), autoRate,
                          aac, List(StandardAudioRates, "64 Kbps"), Keep(), samples441, Keep()}},
      {{4, 6}, pbAacDevice, {mpeg4H264, One("640 x 480"), List(AppleVideoRates, "1500 Kbps"), autoRate,
                             aac, List(StandardAudioRates, "64 Kbps"), Keep(), samples441, Keep()}},
      {{5}, pbAacDevice, {mpeg4H264, One("720 x 406"), List(AppleVideoRates, "1500 Kbps"), autoRate,
                          aac, audioRates128, stereo, samples441, original}},
      {{13}, pbAacDevice, {mpeg4H264, One("480 x 320"), List(AppleVideoRates, "1200 Kbps"), autoRate,
                           aac, List(StandardAudioRates, "80 Kbps"), Keep(), samples441, Keep()}},
      {{14}, pbAacDevice, {mpeg4H264, One("640 x 480"), List(AppleVideoRates, "1500 Kbps"), autoRate,
                           aac, List(StandardAudioRates, "80 Kbps"), Keep(), samples441, Keep()}},
      {{15}, pbAacDevice, {mpeg4H264, One("720 x 406"), List(AppleVideoRates, "1500 Kbps"), autoRate,
                           aac, audioRates128, stereo, samples441, original}},
      {{18}, pbGeneral, {mpeg4H264, One("480 x 320"), List(AppleVideoRates, "1200 Kbps"), autoRate,
                         aac, List(StandardAudioRates, "80 Kbps"), stereo, samples441, original}},
      {{19}, pbGeneral, {mpeg4H264, One("640 x 480"), List(AppleVideoRates, "1500 Kbps"), autoRate,
                         aac, audioRates128, stereo, samples441, original}},
      {{20}, pbGeneral, {mpeg4H264, One("720 x 480"), List(AppleVideoRates, "1500 Kbps"), autoRate,
                         aac, audioRates128, stereo, samples441, original}},
      // Apple TV
      {{10, 12}, pbAacDevice, {One("MPEG4"), One("640 x 480"), List(AppleVideoRates, "1500 Kbps"), autoRate,
                               aac, audioRates128, stereo, samples441, original}},
      {{11}, pbAacDevice, {One("MPEG4"), One("640 x 480"), List(AppleVideoRates, "1200 Kbps"), autoRate,
                           aac, List(StandardAudioRates, "96 Kbps"), stereo, samples441, original}},
      {{7}, pbAacDevice, {One("H264"), One("320 x 240"), List(AppleHDVideoRates, "1200 Kbps"),
                          List(StandardFrameRates, "29.97 fps"), aac, List(StandardAudioRates, "64 Kbps"), stereo,
                          List(StandardSampleRates, "48000 Hz"), original}},
      {{8}, pbAacDevice, {One("H264"), One("640 x 480"), List(AppleHDVideoRates, "2000 Kbps"),
                          List(StandardFrameRates, "29.97 fps"), aac, List(StandardAudioRates, "64 Kbps"), stereo,
                          List(StandardSampleRates, "48000 Hz"), original}},
      {{9}, pbAacDevice, {One("H264"), One("1280 x 720"), List(AppleHDVideoRates, "2500 Kbps"),
                          List(StandardFrameRates, "23.975 fps"), aac, List(StandardAudioRates, "64 Kbps"), stereo,
                          List(StandardSampleRates, "48000 Hz"), original}},
      // Zune
      {{49}, pbGeneral, {mpeg4H264, List(ZuneSizes, "320 x 240 "), List(ZuneVideoRates, "1500 Kbps"),
                         One("29.97 fps"), aac, audioRates128, stereo, List(StandardSampleRates2, "44100 Hz"),
                         original}},
      {{50}, pbGeneral, {One("WMV2"), List(ZuneSizes, "320 x 240 "), List(ZuneVideoRates, "1200 Kbps"), autoRate,
                         One("wmav2"), audioRates128, stereo, samples2_48, original}},
      {{51}, pbGeneral, {One("H264"), List(ZuneSizes, "320 x 240 "), List(ZuneVideoRates, "1500 Kbps"),
                         One("29.97 fps"), aac, audioRates128, stereo, List(StandardSampleRates2, "44100 Hz"),
                         original}},
      // PSP
      {{53, 54}, pbGeneral, {pspCodecs, List(PSPSizes, "368 x 208"), One("768 Kbps"), pspFrameRates,
                             aac, List(PSPAudioRates, "64 Kbps"), stereo, One("24000 Hz"), original}},
      {{55}, pbGeneral, {pspCodecs, List(PSPSizes, "368 x 208"), One("512 Kbps"), pspFrameRates,
                         aac, List(PSPAudioRates, "64 Kbps"), stereo, One("24000 Hz"), original}},
      {{56}, pbGeneral, {pspCodecs, List(PSPSizes, "160 x 112"), One("216 Kbps"), pspFrameRates,
                         aac, List(PSPAudioRates, "64 Kbps"), stereo, One("24000 Hz"), original}},
      // PS3
      {{58, 59}, pbGeneral, {One("H264"), List(PS3Sizes, "720 x 480"), List(HighVideoRates, "1200 Kbps"),
                             One("29.97 fps"), aac, List(StandardAudioRates, "96 Kbps"), stereo,
                             List(StandardSampleRates2, "44100 Hz"), original}},
      {{60}, pbGeneral, {One("H264"), One("1280 x 720"), List(HighVideoRates, "2000 Kbps"), One("29.97 fps"),
                         aac, List(StandardAudioRates, "96 Kbps"), stereo, List(StandardSampleRates2, "44100 Hz"),
                         original}},
      {{61}, pbGeneral, {One("H264"), One("1920 x 1072"), List(HighVideoRates, "2000 Kbps"), One("29.97 fps"),
                         aac, List(StandardAudioRates, "96 Kbps"), stereo, List(StandardSampleRates2, "44100 Hz"),
                         original}},
      // 3GP and 3G2 phones
      {{0, 1}, pbAmrPhone, {List({"MPEG4", "H263", "H264"}, "MPEG4"), List(MobileSizes, "176 x 144 (QCIF)"),
                            List(MobileVideoRates, "128 Kbps"), List(MobileFrameRates, "Auto"),
                            List({"amr_nb", "mpeg4aac"}, "amr_nb"), List(AMRAudioRates, "7400 bps"), Pick("Mono"),
                            List(MobileSampleRates, "8000  bps"), Keep()}},
      // Archos, Creative Zen, iRiver
      {{63}, pbGeneral, {One("MPEG4"), List(PortablePlayerSizes, "480 x 272"), List(StandardVideoRates, "1200 Kbps"),
                         autoRate, List({"mp3", "mp2"}, "mp3"), audioRates128, Keep(), samples48, Keep()}},
      {{64}, pbGeneral, {One("MPEG4"), List(PortablePlayerSizes, "720 x 480"),
                         List(ArchosAV700VideoRates, "2000 Kbps"), autoRate, List({"mp3", "mp2"}, "mp3"),
                         audioRates128, Keep(), samples48, Keep()}},
      {{65, 66}, pbGeneral, {One("MPEG4"), List(PortablePlayerSizes, "640 x 480"),
                             List(StandardVideoRates, "1200 Kbps"), autoRate, List({"mp3", "mp2"}, "mp3"),
                             audioRates128, Keep(), samples48, Keep()}},
      // BlackBerry
      {{67}, pbGeneral, {One("MPEG4"), List(BlackBerrySizes, "320 x 240"), List(BlackBerryVideoRates, "300 Kbps"),
                         List(BlackBerryFrameRates, "24 fps"), aac, List(BlackBerryAudioRates, "80 Kbps"), Keep(),
                         samples441, Keep()}},
      {{68}, pbGeneral, {One("H263"), One("176 x 144"), List(BlackBerryVideoRates, "300 Kbps"),
                         List(BlackBerryFrameRates, "24 fps"), List({"mp3", "pcm_s16le"}, "mp3"),
                         List(BlackBerryAudioRates, "80 Kbps"), Keep(), samples441, Keep()}},
      {{69}, pbGeneral, {List({"MPEG4", "H263"}, "MPEG4"), List(BlackBerrySizes, "176 x 144"),
                         List(BlackBerry3GPVideoRates, "120 Kbps"),
                         List({"Auto", "11 fps", "15 fps", "20 fps", "24 fps", "25 fps"}, "15 fps"),
                         List({"amr_nb", "mpeg4aac"}, "amr_nb"), List(AMRAudioRates, "4750 bps"), Keep(),
                         List(AMRSampleRates, "8000  Hz"), Keep()}},
      {{70}, pbGeneral, {noVideo, noVideo, noVideo, noVideo, One("amr_nb"),
                         List(BlackBerryAMRAudioRates, "5900 bps"), Keep(), List(AMRSampleRates, "8000  Hz"), Keep()}},
      // Generic video formats
      {{22}, pbGeneral, {mpeg4H264, aviSizes, aviRates, autoRate, aviAudioCodecs, audioRates128, stereo,
                         samples48, original}},
      {{25}, pbGeneral, {One("RAWVIDEO"), aviSizes, aviRates, autoRate, aviAudioCodecs, audioRates128, stereo,
                         samples48, original}},
      {{23}, pbGeneral, {One("MPEG4"), aviSizes, aviRates, autoRate, One("mp3"), audioRates128, stereo, samples48,
                         original}},
      {{24}, pbGeneral, {One("XVID"), aviSizes, aviRates, autoRate, One("mp3"), audioRates128, stereo, samples48,
                         original}},
      {{26}, pbGeneral, {One("MPEG4"), aviSizes, List(StandardVideoRates, "1200 Kbps"), autoRate, aac,
                         audioRates128, stereo, samples441, original}},
      {{27}, pbGeneral, {List({"MPEG4", "H264", "XVid"}, "MPEG4"), aviSizes, List(StandardVideoRates, "1200 Kbps"),
                         autoRate, aac, audioRates128, stereo, samples441, original}},
      {{28}, pbGeneral, {One("MPEG1VIDEO"), vga, List(StandardVideoRates, "1600 Kbps"),
                         List(StandardFrameRates, "25.0 fps"), One("mp2"), List(StandardAudioRates, "192 Kbps"),
                         stereo, samples441, original}},
      {{29}, pbGeneral, {One("MPEG2VIDEO"), vga, List(StandardVideoRates, "2000 Kbps"),
                         List(StandardFrameRates, "25.0 fps"), List({"mp2", "ac3"}, "mp2"),
                         List(StandardAudioRates, "192 Kbps"), stereo, samples441, original}},
      {{30}, pbGeneral, {List({"RV10", "RV20"}, "RV10"), vga, List(RealVideoRates, "384  Kbps"), autoRate,
                         One("ac3"), audioRates128, stereo, samples2_48, original}},
      {{31}, pbGeneral, {One("WMV2"), vga, List(StandardVideoRates, "1200 Kbps"), autoRate, One("wmav2"),
                         audioRates128, stereo, samples48, original}},
      {{32, 33}, pbGeneral, {One("FLV"), aviSizes, List(StandardVideoRates, "200 Kbps"),
                             List(StandardFrameRates, "15.0 fps"), One("mp3"), List(StandardAudioRates, "64 Kbps"),
                             stereo, List(FlashSampleRates, "44100 Hz"), original}},
      // Discs
      {{34}, pbGeneral, {One("MPEG1VIDEO"), List(DiscSizes, "352 x 240"), One("1150 Kbps"), ntscDisc, One("mp2"),
                         List(StandardAudioRates, "224 Kbps"), Keep(), One("44100 Hz"), Keep()}},
      {{35}, pbGeneral, {One("MPEG2VIDEO"), List(DiscSizes, "480 x 480"), One("2040 Kbps"), ntscDisc, One("mp2"),
                         List(StandardAudioRates, "224 Kbps"), Keep(), One("44100 Hz"), Keep()}},
      // The first of the two DVD sizes: a DVD needs a frame size of its own.
      {{36}, pbGeneral, {One("MPEG2VIDEO"), List(DVDSizes, "724 x 480"), One("6000 Kbps"), ntscDisc,
                         List({"ac3", "mp2"}, "ac3"), List(StandardAudioRates, "224 Kbps"), Keep(),
                         List(DVDSampleRates, "48000 Hz"), Keep()}},
      {{38}, pbGeneral, {One("MSMPEG4"), aviSizes, List(HighVideoRates, "1200 Kbps"), autoRate, One("mp3"),
                         audioRates128, stereo, samples48, original}},
      // Audio formats: no video choices
      {{37}, pbGeneral, {noVideo, noVideo, noVideo, noVideo, One("aac"), audioRates128, stereo, samples48,
                         original}},
      {{39}, pbGeneral, {noVideo, noVideo, noVideo, noVideo, One("pcm_s16be"), audioRates128, stereo, samples48,
                         original}},
      {{40}, pbGeneral, {noVideo, noVideo, noVideo, noVideo, aac, audioRates128, stereo, samples48, original}},
      {{41}, pbGeneral, {noVideo, noVideo, noVideo, noVideo, One("mp3"), List(StandardAudioRates, "192 Kbps"),
                         stereo, samples48, original}},
      {{46}, pbGeneral, {noVideo, noVideo, noVideo, noVideo, One("mp2"), List(StandardAudioRates, "224 Kbps"),
                         stereo, samples48, original}},
      {{42}, pbGeneral, {noVideo, noVideo, noVideo, noVideo, One("vorbis"), List(StandardAudioRates, "160 Kbps"),
                         stereo, samples48, original}},
      {{43}, pbGeneral, {noVideo, noVideo, noVideo, noVideo, One("ac3"), audioRates128, stereo, samples2_48,
                         original}},
      {{44}, pbGeneral, {noVideo, noVideo, noVideo, noVideo, One("pcm_s16le"), audioRates128, stereo,
                         List(StandardSampleRates2, "44100 Hz"), original}},
      {{45}, pbGeneral, {noVideo, noVideo, noVideo, noVideo, One("wmav2"), audioRates128, stereo, samples2_48,
                         original}},
      // Today's phones, tablets, TVs and web pages
      {{71}, pbModern, {One("H264"), modernSizes, List(ModernVideoRates, DefaultQualityLevel), modernRates,
                        withCopy({"mpeg4aac"}), aacRates, modernChannels, aacSamples, original}, {}, ModernH264},
      {{72}, pbModern, {One("HEVC"), modernSizes, List(ModernVideoRates, DefaultQualityLevel), modernRates,
                        withCopy({"mpeg4aac"}), aacRates, modernChannels, aacSamples, original}, {}, ModernHEVC},
      {{73}, pbModern, {One("VP9"), modernSizes, List(ModernVideoRates, DefaultQualityLevel), modernRates,
                        withCopy({"opus"}), opusRates, modernChannels, opusSamples, original}, {}, ModernVP9},
      {{74}, pbModern, {One("AV1"), modernSizes, List(ModernVideoRates, DefaultQualityLevel), modernRates,
                        withCopy({"opus"}), opusRates, modernChannels, opusSamples, original}, {}, ModernAV1},
      {{75}, pbModern, {One("H264"), modernSizes, List(ModernVideoRates, DefaultQualityLevel), modernRates,
                        withCopy({"mpeg4aac", "opus"}), aacRates, modernChannels, aacSamples, original},
                        {}, MatroskaH264},
      {{76}, pbModern, {noVideo, noVideo, noVideo, noVideo, One("flac"), noVideo, stereo,
                        List(LosslessSampleRates, "Original"), original}},
      {{77}, pbModern, {noVideo, noVideo, noVideo, noVideo, One("opus"), opusRates, stereo, opusSamples,
                        original}},
  };
  // clang-format on
}

// The H.264 profile and highest level each device family decodes. The
// encoder is told the level, so it keeps its reference frames and buffer
// within it.
struct TDeviceH264 {
  // Profile ids matched against the first id of each table row.
  std::vector<int> Ids;
  // Copied into TProfileSettings::H264Options of every matching row.
  std::string_view Options;
};
// A row whose first id appears in none of these lists, such as 22, keeps empty H264Options.
const TDeviceH264 DeviceH264[] = {
    // iPod, iPod Touch, iPhone, Zune: Baseline (no CABAC, no B-frames)
    {{3, 4, 5, 6, 13, 14, 15, 16, 17, 18, 19, 20, 21, 49, 51, 52}, "profile=baseline\nlevel=30"},
    {{53, 54, 55, 56, 57}, "profile=main\nlevel=30"},   // PSP
    {{58, 59, 60, 61, 62}, "profile=high\nlevel=41"},   // PS3
    {{7, 8, 9, 10, 11, 12}, "profile=main\nlevel=31"},  // Apple TV
    {{71, 75}, "profile=high\nlevel=41"},               // phones and tablets, TVs
};

// Attaches the device H.264 options after the table is built, so the row literals need not repeat
// them.
std::vector<TProfileSettings> MakeTableWithDeviceOptions() {
  std::vector<TProfileSettings> table = MakeTable();
  // Compares only Ids.front() of each row, so a row must list at least one id. For example, row
  // {4, 6} matches through 4 and gets "profile=baseline\nlevel=30", and row {53, 54} gets
  // "profile=main\nlevel=30". If an id appeared in two lists, the later one would win.
  for (auto& settings : table)
    for (const auto& device : DeviceH264)
      if (std::ranges::find(device.Ids, settings.Ids.front()) != device.Ids.end())
        settings.H264Options = device.Options;
  // Returned by value; the caller keeps the only copy.
  return table;
}

}  // namespace

// The table is built on the first call and lives for the rest of the program. C++ runs the
// initialisation of a function-local static once, even if several threads call at the same time.
// The reference and pointers into the table stay valid.
const std::vector<TProfileSettings>& ProfileSettingsTable() {
  static const std::vector<TProfileSettings> table = MakeTableWithDeviceOptions();
  return table;
}

// A linear search over the rows, returning the first one whose ids contain profileId. An id with
// no row, e.g. 2, gives nullptr, which callers must check.
const TProfileSettings* FindProfileSettings(int profileId) {
  for (const auto& settings : ProfileSettingsTable())
    if (std::ranges::find(settings.Ids, profileId) != settings.Ids.end()) return &settings;
  return nullptr;
}

const TChoices& FixedEntries(TSettingBox box) {
  // Static so the returned reference outlives the call.
  static const TChoices none;
  // Only the channel and aspect ratio boxes have fixed entries; every other box gets the empty
  // list.
  return box == sbAudioChannels ? AudioChannelEntries : box == sbAspectRatio ? AspectRatioEntries : none;
}

// Visits the boxes in TSettingBox order; Boxes[i] is the preset for box i. A box whose preset is
// baKeep shows whatever the previous preset or ResetFixedSettingLists left there, so the result
// depends on what was applied before.
void ApplyProfilePreset(const TProfileSettings& settings, const TSettingBoxes& boxes) {
  for (int i = 0; i < SettingBoxCount; ++i) {
    const auto box = static_cast<TSettingBox>(i);
    const TBoxPreset& preset = settings.Boxes[i];
    IChoiceBox& target = boxes[box];
    // The switch has no default case, so an action outside TBoxAction changes nothing.
    switch (preset.Action) {
      case baKeep: break;
      case baEmpty: target.Clear(); break;
      case baFill:
        // Clears before appending so the previous profile's entries do not remain. With
        // List(AppleVideoRates, "1500 Kbps") the box ends with five entries and index 3 selected.
        target.Clear();
        for (auto entry : preset.Entries) target.Append(entry);
        target.SetSelectedIndex(PositionOf(preset.Entries, preset.Default));
        break;
      case baSelect:
        // The fixed list again: a profile before may have filled the box
        // with entries of its own.
        target.Clear();
        for (auto entry : FixedEntries(box)) target.Append(entry);
        // If the box has no fixed entries, the box is left empty and PositionOf yields -1.
        target.SetSelectedIndex(PositionOf(FixedEntries(box), preset.Default));
        break;
    }
  }
}

// Puts the start-up state back: "Stereo" and "Original" are selected, both at index 0 of their
// lists.
void ResetFixedSettingLists(const TSettingBoxes& boxes) {
  // Only the two boxes that FixedEntries serves; the other boxes are not touched.
  for (auto box : {sbAudioChannels, sbAspectRatio}) {
    boxes[box].Clear();
    for (auto entry : FixedEntries(box)) boxes[box].Append(entry);
    boxes[box].SetSelectedIndex(0);
  }
}

// Ids 34, 35 and 36 inclusive; for example, 37 and 33 give false.
bool IsDiscProfile(int profileId) { return profileId >= 34 && profileId <= 36; }

// Two closed ranges: 0 to 21 and 49 to 70. For example, 18 and 70 give true, while 22, 34 and 71
// give false.
bool IsDeviceProfile(int profileId) {
  return (profileId >= 0 && profileId <= 21) || (profileId >= 49 && profileId <= 70);
}
