// Passing a film's sound through, or encoding it where the container cannot take it.
#include "SoundKept.h"

#include <algorithm>
#include <array>

#include "BatchRules.h"
#include "FFmpeg.h"
#include "OptionBuilders.h"

namespace {

struct TContainerSound {
  std::string_view Extension;
  std::vector<std::string_view> Kept;  // the codecs carried unchanged
  std::string_view Encoder;            // what the others become
  std::string_view EncoderText;        // in words
  int32_t StereoBitrate;               // its rate for two channels
};

const std::array<TContainerSound, 3>& Containers() {
  static const std::array<TContainerSound, 3> containers{{
      {".mkv", {"ac3", "eac3", "dts", "aac", "mp3", "opus", "flac"}, "libfaac", "AAC", 160000},
      {".mp4", {"ac3", "eac3", "aac", "mp3"}, "libfaac", "AAC", 160000},
      {".webm", {"opus", "vorbis"}, "libopus", "Opus", 128000},
  }};
  return containers;
}

const TContainerSound* ContainerOf(std::string_view extension) {
  const std::string lower = LowerCase(extension);
  for (const TContainerSound& container : Containers())
    if (container.Extension == lower) return &container;
  return nullptr;
}

}  // namespace

bool ContainerKeepsAudio(std::string_view extension, std::string_view codec) {
  const TContainerSound* container = ContainerOf(extension);
  return container && std::ranges::find(container->Kept, codec) != container->Kept.end();
}

std::string DecideSoundCopy(const std::vector<TTrackInfo>& kept, std::string_view extension,
                            TOutputOptions& options) {
  if (options.AudioCodec != "copy" || options.NoAudio) return {};
  const auto refused = std::ranges::find_if(
      kept, [extension](const TTrackInfo& track) { return !ContainerKeepsAudio(extension, track.Codec); });
  // Passed through, the sound keeps its level: the volume at its 100 % step
  // is no change; another step needs the sound decoded.
  const bool louder = options.Volume >= 0 && options.Volume != DefaultVolume && options.Volume != UnchangedVolume;
  if (refused == kept.end() && !louder) {
    if (options.Volume == DefaultVolume) options.Volume = UnchangedVolume;
    return {};
  }
  const TContainerSound* container = ContainerOf(extension);
  int channels = 0;
  for (const TTrackInfo& track : kept) channels = std::max(channels, track.Channels);
  // Every track gets the same codec: the container's usual one, each with
  // its own channels.
  options.AudioCodec = container ? container->Encoder : "libfaac";
  const int32_t stereo = container ? container->StereoBitrate : 160000;
  options.AudioBitrate = channels > 2 ? stereo * channels / 2 : stereo;
  std::string type = LowerCase(extension);
  if (!type.empty() && type.front() == '.') type.erase(0, 1);
  std::ranges::transform(type, type.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const std::string encoder(container ? container->EncoderText : "AAC");
  if (refused == kept.end()) return "The sound is encoded as " + encoder + " so that its volume can change";
  return "The sound \"" + refused->Codec + "\" cannot be kept as it is in " + type + ": the sound is encoded as " +
         encoder;
}
