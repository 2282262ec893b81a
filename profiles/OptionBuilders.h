// The builders that turn the texts selected in the setting boxes into the
// fields of an output option record: encoder names, frame size, frame rate,
// bit rates, sample rate, channel count and the no-video flag.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ChoiceBox.h"
#include "ProfileSettings.h"
#include "TaskOptions.h"

// A number text that is empty or not a decimal integer. The fields a builder
// wrote before it stay written.
class ConvertException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The selected text of every setting box the builders read; empty where a box
// has no selection.
struct TProfileSelections {
  std::string VideoCodec;
  std::string VideoSize;
  std::string VideoBitrate;
  std::string VideoFramerate;
  std::string AudioCodec;
  std::string AudioBitrate;
  std::string AudioChannels;
  std::string SamplingRate;
};

TProfileSelections ReadSelections(const TSettingBoxes& boxes);

std::string LowerCase(std::string_view text);  // ASCII letters only

// "320 x 240 (VGA)" -> "320x240", "Original Video Size" -> "original".
std::string ParseFrameSize(std::string_view sizeText);

// The record's frame size: empty (the input's size) for "Original Video
// Size", "Original" and "Auto", otherwise ParseFrameSize.
std::string OutputFrameSize(std::string_view sizeText);

// "Stereo" gives 2, any other text 1; the AMR-NB encoder always gets 1.
int32_t AudioChannelCount(std::string_view audioEncoder, std::string_view channelText);

// Appends option lines ("name=value", one a line) to ExtraOptions.
void AddOptionLines(std::string_view optionLines, TOutputOptions& options);

// Appends the profile's H.264 option lines ("profile=...", "level=...") to
// ExtraOptions when the record's video encoder is libx264.
void AddDeviceVideoOptions(std::string_view optionLines, TOutputOptions& options);

// Encoder names of the selected codec texts; unknown texts pass through in
// lower case.
std::string GeneralVideoCodecName(std::string_view codecText);
std::string DeviceVideoCodecName(std::string_view codecText);
std::string GeneralAudioCodecName(std::string_view codecText);

// The part before the first blank; empty when the text has no blank.
std::string_view NumberText(std::string_view text);
// A decimal integer, or ConvertException.
int32_t ConvertNumber(std::string_view numberText);

// The frame rate as the engine reads it: "Auto" and no selection give an
// empty text, the NTSC rates their exact fractions, others their number.
std::string FrameRateFromText(std::string_view frameRateText);

// The file types whose outputs carry no video ("mp3", "m4a", ...), any case.
bool IsNoVideoFileType(std::string_view fileType);

void BuildGeneralOptions(const TProfileSelections& selections, std::string_view outputFileType,
                         TOutputOptions& options);
void BuildAmrPhoneOptions(const TProfileSelections& selections, TOutputOptions& options);
void BuildAacDeviceOptions(const TProfileSelections& selections, TOutputOptions& options);
// As the general builder, except that a bit-rate or sample-rate box with no
// number ("Original", a lossless codec's empty box) leaves its field unset:
// the encoder's own rate, the input's sample rate.
void BuildModernOptions(const TProfileSelections& selections, std::string_view outputFileType, TOutputOptions& options);

// Runs the profile's builder, then applies the frame-rate selection.
void RunProfileBuilder(TProfileBuilder builder, const TProfileSelections& selections, std::string_view outputFileType,
                       TOutputOptions& options);
