// Codec lookup by name and the copying of generic options from a carrier
// into a real context, shared by the input and output set-up.
#include <algorithm>
#include <cstring>

#include "EngineHelpers.h"
#include "EngineState.h"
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

// Whether some class below parent knows name as an encoding option of one
// of the kinds (all when kinds names none).
bool AnyChildClassKnowsFor(const AVClass* parent, const char* name, int kinds) {
  if (!(kinds & kEncoderKinds)) return AnyChildClassKnows(parent, name, AV_OPT_FLAG_ENCODING_PARAM);
  for (const int kind : {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, AV_OPT_FLAG_SUBTITLE_PARAM})
    if ((kinds & kind) && AnyChildClassKnows(parent, name, AV_OPT_FLAG_ENCODING_PARAM | kind)) return true;
  return false;
}

}  // namespace

int EncoderKindsNaming(const std::string& value, const char* unit) {
  if (!unit || value.empty()) return 0;
  int kinds = 0;
  void* iterator = nullptr;
  while (const AVCodec* codec = av::av_codec_iterate(&iterator)) {
    if (!av::av_codec_is_encoder(codec) || !codec->priv_class) continue;
    const AVClass* own = codec->priv_class;
    if (!av::av_opt_find(&own, value.c_str(), unit, 0, AV_OPT_SEARCH_FAKE_OBJ)) continue;
    if (codec->type == AVMEDIA_TYPE_VIDEO) kinds |= AV_OPT_FLAG_VIDEO_PARAM;
    if (codec->type == AVMEDIA_TYPE_AUDIO) kinds |= AV_OPT_FLAG_AUDIO_PARAM;
    if (codec->type == AVMEDIA_TYPE_SUBTITLE) kinds |= AV_OPT_FLAG_SUBTITLE_PARAM;
  }
  return kinds;
}

bool OptionTakes(void* object, const AVOption* option, const std::string& value, int searchFlags) {
  switch (option->type) {
    case AV_OPT_TYPE_INT:
    case AV_OPT_TYPE_INT64:
    case AV_OPT_TYPE_UINT64:
    case AV_OPT_TYPE_FLAGS:
    case AV_OPT_TYPE_DOUBLE:
    case AV_OPT_TYPE_FLOAT:
    case AV_OPT_TYPE_BOOL: break;
    default: return true;  // texts, sizes, rates, formats: the option itself decides
  }
  // A number, or an expression the library evaluates, starts like one.
  const char first = value.empty() ? '\0' : value[0];
  if ((first >= '0' && first <= '9') || first == '.' ||
      ((first == '-' || first == '+') && value.size() > 1 && ((value[1] >= '0' && value[1] <= '9') || value[1] == '.')))
    return true;
  if (option->type == AV_OPT_TYPE_BOOL)
    for (const char* word : {"true", "false", "yes", "no", "on", "off", "auto", "y", "n"})
      if (value == word) return true;
  // Otherwise each word (flags join theirs with '+' and '-') must be one of
  // the option's named values.
  if (!option->unit) return false;
  size_t at = 0;
  while (at < value.size()) {
    if (value[at] == '+' || value[at] == '-') ++at;
    const size_t end = value.find_first_of("+-", at);
    const std::string word = value.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const AVOption* constant = av::av_opt_find(object, word.c_str(), option->unit, 0, searchFlags);
    if (word.empty() || !constant || constant->type != AV_OPT_TYPE_CONST) return false;
    at = end == std::string::npos ? value.size() : end;
  }
  return true;
}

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
  const AVCodecContext* carrier = type >= 0 && type < static_cast<int>(Opt(*this).FCodecOptions.size())
                                      ? Opt(*this).FCodecOptions[type].get()
                                      : nullptr;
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
    FState->FLastError = Fmt("Unknown %s '%s'", role, name);
    return nullptr;
  }
  if (codec->type != type) {
    FState->FLastError = Fmt("Invalid %s type '%s'", role, name);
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
  const int kind = mask & kEncoderKinds;
  for (size_t i = 0; i < Opt(*this).FOptionNames.size(); ++i) {
    // A line meant for another kind of encoder leaves this one alone.
    if (kind && i < Opt(*this).FOptionKinds.size() && !(Opt(*this).FOptionKinds[i] & kind)) continue;
    const std::string& name = Opt(*this).FOptionNames[i];
    const AVOption* option = av::av_opt_find(carrier, name.c_str(), nullptr, 0, 0);
    if (!option || (option->flags & mask) != mask) continue;
    uint8_t* value = nullptr;
    if (av::av_opt_get(carrier, name.c_str(), 0, &value) < 0 || !value) continue;
    const TAvString text(reinterpret_cast<char*>(value));
    av::av_opt_set(target, name.c_str(), text.get(), 0);
  }
}

bool TCustomFFmpeg::KeepPrivateOption(const std::string& name, const std::string& value, int kinds) {
  const char* text = name.c_str();
  const bool muxer = !(kinds & kEncoderKinds) || kinds == kEncoderKinds;
  if (!(muxer && AnyChildClassKnows(av::avformat_get_class(), text, AV_OPT_FLAG_ENCODING_PARAM)) &&
      !AnyChildClassKnowsFor(av::avcodec_get_class(), text, kinds)) {
    // A generic option whose value only some encoders name ("profile" of
    // AAC: "aac_he") is for those encoders.
    const AVClass* generic = av::avcodec_get_class();
    const AVOption* option = av::av_opt_find(&generic, text, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
    kinds &= option ? EncoderKindsNaming(value, option->unit) : 0;
    if (!kinds) return false;
  }
  Opt(*this).FPrivateOptions.emplace_back(name, value, kinds);
  return true;
}

void TCustomFFmpeg::ApplyPrivateOptions(void* target, int mask, bool encoder) const {
  // Private data without an option set of its own starts with no class and
  // is passed over by the lookup.
  if (!target) return;
  const int kind = mask & kEncoderKinds;
  // An encoder context is searched with its own options first, so that its
  // own "profile" or named values ("aac_he" of AAC) are found.
  const int search = encoder ? AV_OPT_SEARCH_CHILDREN : 0;
  for (const TPrivateOption& kept : Opt(*this).FPrivateOptions) {
    if (kind && !(kept.Kinds & kind)) continue;
    // An encoder whose option of that name cannot take the value (an audio
    // encoder's "profile" given a video profile) is left alone.
    const AVOption* option = av::av_opt_find(target, kept.first.c_str(), nullptr, mask, search);
    if (option && OptionTakes(target, option, kept.second, search) &&
        av::av_opt_set(target, kept.first.c_str(), kept.second.c_str(), search) >= 0)
      kept.Used = true;
  }
}

std::vector<TPrivateOption> TCustomFFmpeg::UnusedPrivateOptions() const {
  std::vector<TPrivateOption> unused;
  for (const TPrivateOption& kept : Opt(*this).FPrivateOptions) {
    if (kept.Used) continue;
    // The kinds of encoder that have such an option at all.
    int kinds = 0;
    for (const int kind : {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, AV_OPT_FLAG_SUBTITLE_PARAM})
      if ((kept.Kinds & kind) &&
          AnyChildClassKnows(av::avcodec_get_class(), kept.first.c_str(), AV_OPT_FLAG_ENCODING_PARAM | kind))
        kinds |= kind;
    unused.emplace_back(kept.first, kept.second, kinds);
  }
  return unused;
}

std::vector<std::string> TCustomFFmpeg::OutputEncoderNames(int kinds) const {
  std::vector<std::string> names;
  for (int file = 0; file < std::min<int>(FState->FOutputCount, MAX_FILES); ++file)
    for (const AVCodec* encoder : FState->FOutputEncoders[static_cast<size_t>(file)]) {
      if (!encoder) continue;
      const int kind = encoder->type == AVMEDIA_TYPE_VIDEO      ? AV_OPT_FLAG_VIDEO_PARAM
                       : encoder->type == AVMEDIA_TYPE_AUDIO    ? AV_OPT_FLAG_AUDIO_PARAM
                       : encoder->type == AVMEDIA_TYPE_SUBTITLE ? AV_OPT_FLAG_SUBTITLE_PARAM
                                                                : 0;
      if (kinds != 0 && !(kinds & kind)) continue;
      if (std::find(names.begin(), names.end(), encoder->name) == names.end()) names.emplace_back(encoder->name);
    }
  return names;
}
