// The subtitle codecs each container takes, and the attached files.
#include "StreamCarriage.h"

#include <cstring>
#include <mutex>

#include "EngineHelpers.h"
#include "EngineState.h"

namespace {

bool HasProperty(AVCodecID id, int property) {
  const AVCodecDescriptor* descriptor = av::avcodec_descriptor_get(id);
  return descriptor && (descriptor->props & property);
}

// Whether the muxer takes the codec. Muxers without a codec list of their
// own answer "unknown"; of those, the transport stream is known to carry
// DVB subtitles and the DVD program stream DVD subtitles.
bool Takes(const AVOutputFormat* format, AVCodecID id) {
  const int answer = av::avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL);
  if (answer >= 0) return answer == 1;
  if (std::strcmp(format->name, "mpegts") == 0) return id == AV_CODEC_ID_DVB_SUBTITLE;
  if (std::strcmp(format->name, "dvd") == 0 || std::strcmp(format->name, "vob") == 0)
    return id == AV_CODEC_ID_DVD_SUBTITLE;
  return false;
}

// The subtitle codecs tried for a stream that cannot go in as it is, in
// order: the container's own first. Pictures are coded again only as DVB
// subtitles, which take any palette; the DVD encoder takes four colours,
// so DVB and Blu-ray pictures would come out empty.
constexpr AVCodecID TextCodecs[] = {AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_WEBVTT, AV_CODEC_ID_SUBRIP, AV_CODEC_ID_ASS};
constexpr AVCodecID PictureCodecs[] = {AV_CODEC_ID_DVB_SUBTITLE};

const AVCodec* EncoderFor(const AVOutputFormat* format, AVCodecID id) {
  return Takes(format, id) ? av::avcodec_find_encoder(id) : nullptr;
}

}  // namespace

TSubtitlePlan PlanSubtitle(const AVOutputFormat* format, const AVCodecParameters* input, const AVCodec* asked) {
  TSubtitlePlan plan;
  const bool text = HasProperty(input->codec_id, AV_CODEC_PROP_TEXT_SUB);
  const bool picture = HasProperty(input->codec_id, AV_CODEC_PROP_BITMAP_SUB);
  const char* container = format->name;
  if (asked) {
    // Text and pictures cannot be coded as each other.
    const bool askedText = HasProperty(asked->id, AV_CODEC_PROP_TEXT_SUB);
    if ((text && askedText) || (picture && !askedText))
      plan.Encoder = asked;
    else
      plan.Refusal = Fmt("the encoder '%s' cannot code %s subtitles", asked->name, text ? "text" : "picture");
    return plan;
  }
  if (Takes(format, input->codec_id)) {
    plan.Copy = true;
    return plan;
  }
  if (!text && !picture) {
    plan.Refusal = Fmt("the '%s' container cannot carry %s", container, av::avcodec_get_name(input->codec_id));
    return plan;
  }
  const AVCodecID own = format->subtitle_codec;
  if (text && own != AV_CODEC_ID_NONE && HasProperty(own, AV_CODEC_PROP_TEXT_SUB))
    plan.Encoder = EncoderFor(format, own);
  if (text)
    for (const AVCodecID id : TextCodecs)
      if (!plan.Encoder) plan.Encoder = EncoderFor(format, id);
  if (picture)
    for (const AVCodecID id : PictureCodecs)
      if (!plan.Encoder) plan.Encoder = EncoderFor(format, id);
  if (plan.Encoder) return plan;
  // A container that carries other pictures is told apart from one that carries none.
  const bool somePictures = Takes(format, AV_CODEC_ID_DVD_SUBTITLE) || Takes(format, AV_CODEC_ID_DVB_SUBTITLE) ||
                            Takes(format, AV_CODEC_ID_HDMV_PGS_SUBTITLE);
  if (picture && somePictures)
    plan.Refusal = Fmt("the '%s' container cannot carry %s", container, av::avcodec_get_name(input->codec_id));
  else
    plan.Refusal = Fmt("the '%s' container cannot carry %s subtitles", container, text ? "text" : "picture");
  return plan;
}

bool CarriesAttachments(const AVOutputFormat* format) { return std::strcmp(format->name, "matroska") == 0; }

std::string AudioSourceProblem(int sampleRate, int channels) {
  if (sampleRate <= 0) return "its sample rate is unknown";
  if (sampleRate > kMaxSampleRate) return Fmt("its sample rate %d Hz is not valid", sampleRate);
  if (channels <= 0) return "its channel count is unknown";
  if (channels > kMaxChannels) return Fmt("it has %d channels, more than %d", channels, kMaxChannels);
  return {};
}

std::string DecoderRefusal(const AVCodecParameters* stream) {
  const AVCodec* decoder = av::avcodec_find_decoder(stream->codec_id);
  if (!decoder) return Fmt("no decoder of this library set reads %s", av::avcodec_get_name(stream->codec_id));
  TCodecContextPtr trial(av::avcodec_alloc_context3(decoder));
  if (!trial || av::avcodec_parameters_to_context(trial.get(), stream) < 0) throw FFMpegException("av_mallocz fail");
  TLock lock(CodecLock());
  const int opened = av::avcodec_open2(trial.get(), decoder, nullptr);
  if (opened < 0) return Fmt("its decoder '%s' cannot open it (%s)", decoder->name, SystemErrorText(opened));
  // The values the job goes by are the stream's, as it states them.
  if (stream->codec_type == AVMEDIA_TYPE_AUDIO)
    return AudioSourceProblem(stream->sample_rate, stream->ch_layout.nb_channels);
  return {};
}

std::string DescribeInputStream(const AVStream* stream, int file) {
  const AVCodecParameters* par = stream->codecpar;
  const char* type = av::av_get_media_type_string(par->codec_type);
  std::string text =
      Fmt("#%d.%d (%s, %s", file, stream->index, type ? type : "data", av::avcodec_get_name(par->codec_id));
  if (const AVDictionaryEntry* language = av::av_dict_get(stream->metadata, "language", nullptr, 0))
    text += Fmt(", %s", language->value);
  if (const AVDictionaryEntry* name = av::av_dict_get(stream->metadata, "filename", nullptr, 0))
    text += Fmt(", '%s'", name->value);
  return text + ")";
}

TStreamRef ResolveStreamRef(const TCustomFFmpeg& e, TStreamRef asked, AVMediaType type) {
  TStreamRef ref = asked;
  if (asked.File > 0)
    ref.File = asked.File <= static_cast<int>(State(e).FSubtitleFileInputs.size())
                   ? State(e).FSubtitleFileInputs[asked.File - 1]
                   : -2;
  if (ref.File == -1) return TStreamRef{};
  const char* kind = av::av_get_media_type_string(type);
  if (ref.File < 0 || ref.File >= State(e).FInputCount || asked.Stream < 0 ||
      asked.Stream >= static_cast<int>(State(e).FInputFiles[ref.File]->nb_streams))
    throw FFMpegException(Fmt("There is no input stream #%d.%d", asked.File, asked.Stream));
  if (State(e).FInputFiles[ref.File]->streams[ref.Stream]->codecpar->codec_type != type)
    throw FFMpegException(Fmt("Input stream #%d.%d is not %s %s stream", asked.File, asked.Stream,
                              type == AVMEDIA_TYPE_AUDIO ? "an" : "a", kind ? kind : "media"));
  return ref;
}
