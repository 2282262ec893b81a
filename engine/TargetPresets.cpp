// Target presets: everything a video disc or DV camcorder format needs, set
// in one call for the 625-line (PAL) or 525-line (NTSC, film) norm.
#include <cmath>
#include <optional>

#include "EngineState.h"
#include "FFmpeg.h"
#include "OptionValues.h"

namespace {

// Film shares the 525-line frame sizes and group-of-pictures size with NTSC and differs from it
// only in frame rate.
enum class TNorm { Pal, Ntsc, Film };

// The norm a frame rate stands for; 23.976 is taken as NTSC too.
std::optional<TNorm> NormOfRate(int64_t num, int64_t den) {
  if (den == 0) return std::nullopt;
  // The rate is rounded to thousandths of a frame per second, so 30000/1001 (29.97003) becomes
  // 29970 and 25/1 becomes 25000; any other rate, such as 30/1, names no norm.
  const long long rate = std::llround(1000.0 * static_cast<double>(num) / static_cast<double>(den));
  if (rate == 25000) return TNorm::Pal;
  if (rate == 29970 || rate == 23976) return TNorm::Ntsc;
  return std::nullopt;
}

// The rate a video stream is read at; the average when none is known.
AVRational StreamFrameRate(const AVStream* stream) {
  // A zero numerator in r_frame_rate means it is unknown. The average may itself be 0/0, and
  // NormOfRate then gives no norm because of its zero denominator.
  return stream->r_frame_rate.num != 0 ? stream->r_frame_rate : stream->avg_frame_rate;
}

}  // namespace

// An explicit norm of "pal", "ntsc" or "film" is used as given. Any other value detects the norm
// from, in order: the frame-rate option, the first video stream of any input whose rate names a
// norm, and finally the fallback.
void TCustomFFmpeg::SetTarget(const std::string& type, const std::string& norm, const std::string& fallback) {
  TNorm chosen;
  if (norm == "pal") {
    chosen = TNorm::Pal;
  } else if (norm == "ntsc") {
    chosen = TNorm::Ntsc;
  } else if (norm == "film") {
    chosen = TNorm::Film;
  } else {
    // A zero denominator in the frame-rate option is refused here instead of letting detection go
    // on to the inputs.
    if (Opt(*this).FFrameRate.den == 0) throw FFMpegException("frame_rate is invalid.");
    std::optional<TNorm> detected = NormOfRate(Opt(*this).FFrameRate.num, Opt(*this).FFrameRate.den);
    // Both loops stop at the first stream whose rate names a norm, taking files and streams in
    // order.
    for (int i = 0; i < FState->FInputCount && !detected; ++i) {
      const AVFormatContext* input = FState->FInputFiles[i].get();
      for (unsigned s = 0; s < input->nb_streams && !detected; ++s) {
        const AVStream* stream = input->streams[s];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        const AVRational rate = StreamFrameRate(stream);
        detected = NormOfRate(rate.num, rate.den);
      }
    }
    // A fallback of "film" or "ntsc" is used as named; any other text gives PAL.
    chosen = detected ? *detected : fallback == "film" ? TNorm::Film : fallback == "ntsc" ? TNorm::Ntsc : TNorm::Pal;
    // Film is reported as NTSC here, since it uses the 525-line norm too.
    if (Opt(*this).FVerbose > 0) LogFmt(1, "Assuming %s for target.", chosen == TNorm::Pal ? "PAL" : "NTSC");
  }

  const bool lines525 = chosen != TNorm::Pal;
  const char* rate = chosen == TNorm::Pal ? "25" : chosen == TNorm::Ntsc ? "30000/1001" : "24000/1001";
  // Group-of-pictures size, set through the option the library calls "g".
  const char* gop = lines525 ? "18" : "15";
  // Only a mono setting is raised to stereo, so other channel counts stay as they are. The vcd and
  // dv branches instead set two channels in every case.
  const auto raiseMonoToStereo = [this] {
    if (Opt(*this).FAudioChannels == 1) Opt(*this).FAudioChannels = 2;
  };

  if (type == "vcd") {
    SetVideoCodec("mpeg1video");
    SetAudioCodec("mp2");
    SetOutputFormat("vcd");
    SetFrameSize(lines525 ? "352x240" : "352x288");
    SetFrameRate(rate);
    SetAVOptionStr("g", gop);
    SetAVOptionStr("b", "1150000");
    SetAVOptionStr("maxrate", "1150000");
    SetAVOptionStr("minrate", "1150000");
    SetAVOptionStr("bufsize", "327680");
    SetAVOptionStr("ab", "224000");
    Opt(*this).FAudioSampleRate = 44100;
    Opt(*this).FAudioChannels = 2;
    SetAVOptionStr("packetsize", "2324");
    SetAVOptionStr("muxrate", "1411200");
    Opt(*this).FMuxPreload = 0.44f;
    // The aspect ratio is set only when none was chosen (zero).
    if (Opt(*this).FFrameAspect == 0) SetAspectRatio("4:3");
  } else if (type == "svcd") {
    SetVideoCodec("mpeg2video");
    SetAudioCodec("mp2");
    SetOutputFormat("svcd");
    SetFrameSize(lines525 ? "480x480" : "480x576");
    SetFrameRate(rate);
    SetAVOptionStr("g", gop);
    SetAVOptionStr("b", "2040000");
    SetAVOptionStr("maxrate", "2516000");
    SetAVOptionStr("minrate", "0");
    SetAVOptionStr("bufsize", "1835008");
    // The scan offset is the MPEG-2 encoder's own option in this library
    // generation, no longer a generic flag.
    SetAVOptionStr("scan_offset", "1");
    SetAVOptionStr("ab", "224000");
    Opt(*this).FAudioSampleRate = 44100;
    SetAVOptionStr("packetsize", "2324");
    raiseMonoToStereo();
    if (Opt(*this).FFrameAspect == 0) SetAspectRatio("4:3");
  } else if (type == "dvd") {
    SetVideoCodec("mpeg2video");
    SetAudioCodec("ac3");
    SetOutputFormat("dvd");
    SetFrameSize(lines525 ? "720x480" : "720x576");
    SetFrameRate(rate);
    SetAVOptionStr("g", gop);
    SetAVOptionStr("b", "6000000");
    SetAVOptionStr("maxrate", "9000000");
    SetAVOptionStr("minrate", "0");
    SetAVOptionStr("bufsize", "1835008");
    SetAVOptionStr("packetsize", "2048");
    SetAVOptionStr("muxrate", "10080000");
    SetAVOptionStr("ab", "448000");
    Opt(*this).FAudioSampleRate = 48000;
    raiseMonoToStereo();
    if (Opt(*this).FFrameAspect == 0) SetAspectRatio("16:9");
  } else if (type == "dv" || type == "dv50") {
    SetOutputFormat("dv");
    SetFrameSize(lines525 ? "720x480" : "720x576");
    // dv50 takes 4:2:2 in both norms. Plain DV takes 4:1:1 at 525 lines and 4:2:0 at 625 lines.
    SetPixelFormat(type == "dv50" ? "yuv422p" : lines525 ? "yuv411p" : "yuv420p");
    SetFrameRate(rate);
    Opt(*this).FAudioSampleRate = 48000;
    Opt(*this).FAudioChannels = 2;
  } else {
    // This is reached before any option is set, so an unknown type leaves the options untouched.
    throw FFMpegException("Unknown target type");
  }
  // A disc's sound is the preset's for every audio stream.
  Opt(*this).FAudioSampleRateChosen = Opt(*this).FAudioChannelsChosen = true;
}

// For example, "pal-dvd" gives norm "pal" and type "dvd". A bare "dvd" is detected, with NTSC as
// the fallback.
void TCustomFFmpeg::ParseTarget(const std::string& value) {
  const std::string text = TrimText(value);
  std::string norm = "auto";
  std::string type = text;
  for (const char* prefix : {"pal-", "ntsc-", "film-"}) {
    const std::string_view start(prefix);
    if (text.starts_with(start)) {
      // This keeps the prefix without its trailing '-', so "ntsc-" becomes "ntsc".
      norm = std::string(start.substr(0, start.size() - 1));
      type = text.substr(start.size());
      break;
    }
  }
  SetTarget(type, norm, "ntsc");
}
