#include "Deinterlacing.h"

#include "OptionValues.h"
#include "TaskOptionsApply.h"

std::optional<TDeinterlaceChoice> DeinterlaceChoiceFromText(const std::string& text) {
  if (text == "auto") return dcAuto;
  if (text == "on") return dcOn;
  if (text == "off") return dcOff;
  return std::nullopt;
}

bool InputInterlaced(const TCustomFFmpeg& task) {
  if (task.FInputCount <= 0 || !task.FInputFiles[0]) return false;
  const AVFormatContext* input = task.FInputFiles[0].get();
  for (unsigned s = 0; s < input->nb_streams; ++s) {
    const AVCodecParameters* parameters = input->streams[s]->codecpar;
    if (parameters->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    // Cover art is a still picture, not the video.
    if (input->streams[s]->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    const AVFieldOrder order = parameters->field_order;
    return order == AV_FIELD_TT || order == AV_FIELD_BB || order == AV_FIELD_TB || order == AV_FIELD_BT;
  }
  return false;
}

bool OutputKeepsFields(const TOutputOptions& options) {
  // Target 2 is SVCD, 3 DVD; VCD (1) halves the picture and keeps one field.
  if (options.Target == 2 || options.Target == 3) return true;
  for (const auto& [name, value] : ParseExtraOptions(options.ExtraOptions)) {
    const std::string text = TrimText(value);
    if (TrimText(name) == "target" && (text.ends_with("dvd") || text.ends_with("svcd") ||
                                       text.ends_with("dv") || text.ends_with("dv50")))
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
    case dcOn:
      options.Deinterlace = 1;
      return;
    case dcOff:
      options.Deinterlace = 0;
      return;
    case dcAuto:
      options.Deinterlace = inputInterlaced && !OutputKeepsFields(options) ? 1 : 0;
      return;
  }
}
