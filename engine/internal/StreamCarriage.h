// What a container can carry of an input's subtitle, attachment and data
// streams, and how: as they are, coded again, or not at all (then the log
// says why). Shared by the output set-up and its tests.
#pragma once

#include <string>

#include "FFmpeg.h"

// How one subtitle stream goes into a container.
struct TSubtitlePlan {
  bool Copy = false;                 // its packets go in as they are
  const AVCodec* Encoder = nullptr;  // else decoded and coded again with this
  std::string Refusal;               // neither: why it is left out
  bool Carried() const { return Copy || Encoder; }
};

// Text subtitles stay text: kept as they are where the container takes
// their codec, else coded as the container's own text codec (timed text in
// MP4, MOV and 3GP, WebVTT in WebM); picture subtitles likewise with the
// picture codecs. Asked: an encoder named by the job, which is then the
// only one tried.
TSubtitlePlan PlanSubtitle(const AVOutputFormat* format, const AVCodecParameters* input, const AVCodec* asked);

// Whether the container keeps attached files (fonts of ASS subtitles).
bool CarriesAttachments(const AVOutputFormat* format);

// The sound values the audio path and the encoders can take.
constexpr int kMaxSampleRate = 1536000;
constexpr int kMaxChannels = 64;  // the resampler's limit

// Why sound of that rate and channel count cannot be converted ("its sample
// rate is unknown"); empty when it can.
std::string AudioSourceProblem(int sampleRate, int channels);

// Why no decoder opens with the stream's parameters (none known for its
// codec, or a damaged decoder header), or why its sound cannot be
// converted, in words; empty when it can be decoded and converted.
std::string DecoderRefusal(const AVCodecParameters* stream);

// "#0.3 (subtitle, subrip, eng)": an input stream as the log names it.
std::string DescribeInputStream(const AVStream* stream, int file);

// The engine input stream a "file:stream" of the options stands for (file
// 0 the input, file N the Nth subtitle file), checked against the kind.
// Throws when the options name a stream that is not there or of another
// kind; a subtitle file that could not be opened gives an invalid ref.
TStreamRef ResolveStreamRef(const TCustomFFmpeg& engine, TStreamRef asked, AVMediaType type);
