// Codec lookup by name and the copying of generic options from a carrier
// into a real context, shared by the input and output set-up.
#include <cstring>

#include "FFmpeg.h"

namespace {

// Encoders the output profiles name that this library build may lack, with
// the encoder that stands in. The second stand-in is taken when the first
// is missing too. Channel count and sample rate are left as the profile set
// them (an AMR profile stays mono 8000 Hz with AAC).
struct TStandIn {
  const char* Asked;
  const char* First;
  const char* Second;
};
constexpr TStandIn StandIns[] = {
    {"libfaac", "aac", nullptr},
    {"mpeg4aac", "aac", nullptr},
    {"mpeg4aac_qt", "aac", nullptr},
    {"libamr_nb", "libopencore_amrnb", "aac"},
};

// Whether one of the classes below parent (every muxer, demuxer and the
// byte stream below the format class; every codec below the codec class)
// has an option of that name with all bits of mask.
bool AnyChildClassKnows(const AVClass* parent, const char* name, int mask) {
  if (!parent || !parent->child_class_iterate) return false;
  void* iterator = nullptr;
  while (const AVClass* child = parent->child_class_iterate(&iterator))
    if (av::av_opt_find(&child, name, nullptr, mask, AV_OPT_SEARCH_FAKE_OBJ)) return true;
  return false;
}

}  // namespace

const AVCodec* TCustomFFmpeg::FindCodec(const char* name, AVMediaType type, bool encoder) {
  const AVCodec* codec = encoder ? av::avcodec_find_encoder_by_name(name) : av::avcodec_find_decoder_by_name(name);
  if (!codec && encoder) {
    for (const TStandIn& standIn : StandIns) {
      if (std::strcmp(standIn.Asked, name) != 0) continue;
      codec = av::avcodec_find_encoder_by_name(standIn.First);
      if (!codec && standIn.Second) codec = av::avcodec_find_encoder_by_name(standIn.Second);
      if (codec) LogFmt(1, "Encoder '%s' is not available; using '%s' in its place", name, codec->name);
      break;
    }
  }
  // An encoder this library build marks experimental does not open unless
  // the job allows experimental encoders ("strict -2"); a stable encoder of
  // the same codec takes its place (the native Vorbis encoder: libvorbis).
  const AVCodecContext* carrier =
      type >= 0 && type < static_cast<int>(FCodecOptions.size()) ? FCodecOptions[type].get() : nullptr;
  if (codec && encoder && (codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) &&
      !(carrier && carrier->strict_std_compliance <= FF_COMPLIANCE_EXPERIMENTAL)) {
    const AVCodec* stable = av::avcodec_find_encoder(codec->id);
    if (stable && stable != codec && !(stable->capabilities & AV_CODEC_CAP_EXPERIMENTAL)) {
      LogFmt(1, "Encoder '%s' is experimental in this library build; using '%s' in its place", name, stable->name);
      codec = stable;
    }
  }
  const char* role = encoder ? "encoder" : "decoder";
  if (!codec) {
    FLastError = Fmt("Unknown %s '%s'", role, name);
    return nullptr;
  }
  if (codec->type != type) {
    FLastError = Fmt("Invalid %s type '%s'", role, name);
    return nullptr;
  }
  return codec;
}

bool TCustomFFmpeg::FindCodecId(const char* name, AVMediaType type, bool encoder, AVCodecID& id) {
  id = AV_CODEC_ID_NONE;
  if (!name || !*name) return true;
  const AVCodec* codec = FindCodec(name, type, encoder);
  if (!codec) return false;
  id = codec->id;
  return true;
}

void TCustomFFmpeg::CopyOptions(void* target, void* carrier, int mask) {
  if (!target || !carrier) return;
  for (const std::string& name : FOptionNames) {
    const AVOption* option = av::av_opt_find(carrier, name.c_str(), nullptr, 0, 0);
    if (!option || (option->flags & mask) != mask) continue;
    uint8_t* value = nullptr;
    if (av::av_opt_get(carrier, name.c_str(), 0, &value) < 0 || !value) continue;
    const TAvString text(reinterpret_cast<char*>(value));
    av::av_opt_set(target, name.c_str(), text.get(), 0);
  }
}

bool TCustomFFmpeg::KeepPrivateOption(const std::string& name, const std::string& value) {
  const char* text = name.c_str();
  if (!AnyChildClassKnows(av::avformat_get_class(), text, AV_OPT_FLAG_ENCODING_PARAM) &&
      !AnyChildClassKnows(av::avcodec_get_class(), text, AV_OPT_FLAG_ENCODING_PARAM))
    return false;
  FPrivateOptions.emplace_back(name, value);
  return true;
}

void TCustomFFmpeg::ApplyPrivateOptions(void* privateData, int mask) const {
  // Private data without an option set of its own starts with no class and
  // is passed over by the lookup.
  if (!privateData) return;
  for (const auto& [name, value] : FPrivateOptions)
    if (av::av_opt_find(privateData, name.c_str(), nullptr, mask, 0))
      av::av_opt_set(privateData, name.c_str(), value.c_str(), 0);
}
