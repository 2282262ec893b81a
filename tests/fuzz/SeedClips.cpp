// Tiny clean clips that seed the fuzzers and the mutation test.
#include "SeedClips.h"

namespace fuzzing {

namespace {

fixtures::TClipSpec Clip(const char* name, const char* video, const char* audio, int sampleRate, int width = 64,
                         int height = 48) {
  fixtures::TClipSpec spec;
  spec.FileName = name;
  spec.VideoCodec = video;
  spec.AudioCodec = audio;
  spec.Width = width;
  spec.Height = height;
  spec.DurationSeconds = 0.3;
  spec.SampleRate = sampleRate;
  spec.Channels = 1;
  spec.VideoBitRate = 100000;
  spec.AudioBitRate = 32000;
  // Several key frames, so that damage can fall between two of them.
  spec.GopSize = 4;
  return spec;
}

}  // namespace

std::vector<fixtures::TClipSpec> SeedClipSpecs() {
  // Shapes other tools write: audio that starts late, and an interlaced
  // stream that begins between two key frames.
  fixtures::TClipSpec lateAudio = Clip("late-audio.mp4", "mpeg4", "aac", 22050);
  lateAudio.AudioStartSeconds = 0.1;
  fixtures::TClipSpec interlaced = Clip("interlaced.ts", "mpeg2video", "mp2", 22050, 64, 48);
  interlaced.Interlaced = true;
  interlaced.DropFirstKeyFrame = true;
  interlaced.DurationSeconds = 0.4;
  fixtures::TClipSpec fast = Clip("fast.mkv", "libx264", "libopus", 48000);
  fast.FrameRateNum = 300;
  return {
      Clip("clip.avi", "mpeg4", "mp2", 22050),
      Clip("clip.mp4", "mpeg4", "aac", 22050),
      Clip("clip.mkv", "libx264", "ac3", 48000),
      Clip("clip.ts", "mpeg2video", "mp2", 22050),
      Clip("clip.mpg", "mpeg1video", "mp2", 22050),
      Clip("clip.wmv", "wmv2", "wmav2", 22050),
      // H.263 takes the standard picture sizes only.
      Clip("clip.3gp", "h263", "libopencore_amrnb", 8000, 128, 96),
      Clip("clip.flv", "flv", "libmp3lame", 22050),
      Clip("clip.mov", "mjpeg", "pcm_s16le", 8000),
      Clip("clip.mp3", "", "libmp3lame", 22050),
      Clip("clip.wav", "", "pcm_s16le", 8000),
      Clip("clip.ogg", "", "libvorbis", 44100),
      lateAudio,
      interlaced,
      // A camera's high rate, past what some encoders take.
      fast,
  };
}

std::vector<fixtures::TFilmSpec> SeedFilmSpecs() {
  // Films: two sound tracks in two languages and subtitles, in the two
  // containers films come in (text subtitles as each keeps them).
  const auto film = [](const char* name, const char* audio, const char* text) {
    fixtures::TFilmSpec spec;
    spec.FileName = name;
    spec.Width = 64;
    spec.Height = 48;
    spec.DurationSeconds = 0.4;
    spec.Audio = {fixtures::AudioTrack("eng", 440, "English", true, 1, audio),
                  fixtures::AudioTrack("ger", 880, "Deutsch", false, 1, audio)};
    for (auto& track : spec.Audio) track.SampleRate = 22050;
    spec.Subtitles = {fixtures::SubtitleTrack(text, "eng", {{0.1, 0.3, "Hello"}})};
    return spec;
  };
  fixtures::TFilmSpec matroska = film("film.mkv", "libvorbis", "srt");
  matroska.Subtitles.push_back(fixtures::SubtitleTrack("ssa", "ger", {{0.2, 0.4, "Hallo"}}, "", true));
  return {matroska, film("film.mp4", "aac", "mov_text")};
}

std::vector<std::string> MakeSeedClips(const std::string& folder) {
  std::vector<std::string> paths;
  for (const fixtures::TClipSpec& spec : SeedClipSpecs()) paths.push_back(fixtures::MakeClip(folder, spec));
  for (const fixtures::TFilmSpec& spec : SeedFilmSpecs()) paths.push_back(fixtures::MakeFilm(folder, spec));
  return paths;
}

}  // namespace fuzzing
