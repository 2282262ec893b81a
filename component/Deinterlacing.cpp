// Whether a task's pictures are deinterlaced.
#include "Deinterlacing.h"

#include <mutex>

#include "OptionValues.h"
#include "TaskOptionsApply.h"

namespace {

// The interlaced flag of the first picture of stream index, decoded from
// the file opened anew (the task's own input must stay where it is).
bool FirstPictureInterlaced(const AVFormatContext& taskInput, int index) {
  if (!taskInput.url) return false;
  AVFormatContext* opened = nullptr;
  if (av::avformat_open_input(&opened, taskInput.url, taskInput.iformat, nullptr) < 0) return false;
  TInputContextPtr input(opened);
  if (index >= static_cast<int>(input->nb_streams)) return false;
  const AVCodecParameters* parameters = input->streams[index]->codecpar;
  TCodecContextPtr decoder(av::avcodec_alloc_context3(av::avcodec_find_decoder(parameters->codec_id)));
  if (!decoder || av::avcodec_parameters_to_context(decoder.get(), parameters) < 0) return false;
  decoder->thread_count = 1;
  struct TClose {
    TCodecContextPtr& Decoder;
    ~TClose() {
      TLock lock(CodecLock());
      Decoder.reset();
    }
  } close{decoder};
  {
    TLock lock(CodecLock());
    if (av::avcodec_open2(decoder.get(), decoder->codec, nullptr) < 0) return false;
  }
  TPacketPtr packet(av::av_packet_alloc());
  TFramePtr frame(av::av_frame_alloc());
  if (!packet || !frame) return false;
  // A few hundred packets reach the first picture of any usual file.
  for (int read = 0; read < 500 && av::av_read_frame(input.get(), packet.get()) >= 0; ++read) {
    const bool ours = packet->stream_index == index;
    const int sent = ours ? av::avcodec_send_packet(decoder.get(), packet.get()) : -1;
    av::av_packet_unref(packet.get());
    if (sent < 0) continue;
    if (av::avcodec_receive_frame(decoder.get(), frame.get()) >= 0) return frame->interlaced_frame != 0;
  }
  return false;
}

}  // namespace

std::optional<TDeinterlaceChoice> DeinterlaceChoiceFromText(const std::string& text) {
  if (text == "auto") return dcAuto;
  if (text == "on") return dcOn;
  if (text == "off") return dcOff;
  return std::nullopt;
}

bool InputInterlaced(const TCustomFFmpeg& task) {
  const AVFormatContext* input = task.OpenedInput();
  if (!input) return false;
  for (unsigned s = 0; s < input->nb_streams; ++s) {
    const AVCodecParameters* parameters = input->streams[s]->codecpar;
    if (parameters->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    // Cover art is a still picture, not the video.
    if (input->streams[s]->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    const AVFieldOrder order = parameters->field_order;
    if (order == AV_FIELD_PROGRESSIVE) return false;
    if (order != AV_FIELD_UNKNOWN) return true;
    // Some decoders (DV among them) flag their pictures without giving the
    // stream a field order: the first picture says it.
    return FirstPictureInterlaced(*input, static_cast<int>(s));
  }
  return false;
}

bool OutputKeepsFields(const TOutputOptions& options) {
  // Target 2 is SVCD, 3 DVD; VCD (1) halves the picture and keeps one field.
  if (options.Target == 2 || options.Target == 3) return true;
  for (const auto& [name, value] : ParseExtraOptions(options.ExtraOptions)) {
    const std::string text = TrimText(value);
    if (TrimText(name) == "target" &&
        (text.ends_with("dvd") || text.ends_with("svcd") || text.ends_with("dv") || text.ends_with("dv50")))
      return true;
    if (TrimText(name) == "flags" &&
        (text.find("ildct") != std::string::npos || text.find("ilme") != std::string::npos))
      return true;
  }
  return false;
}

void DecideDeinterlacing(TOutputOptions& options, bool inputInterlaced, TDeinterlaceChoice choice) {
  // The line is applied with the record's own options; the field says what it does.
  for (const auto& [name, value] : ParseExtraOptions(options.ExtraOptions))
    if (TrimText(name) == "deinterlace") {
      options.Deinterlace = TrimText(value) != "0";
      return;
    }
  switch (choice) {
    case dcOn: options.Deinterlace = 1; return;
    case dcOff: options.Deinterlace = 0; return;
    case dcAuto: options.Deinterlace = inputInterlaced && !OutputKeepsFields(options) ? 1 : 0; return;
  }
}
