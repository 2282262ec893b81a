// The file list's texts of a probed file.
#include "MediaRow.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "BatchRules.h"
#include "TrackChoice.h"

namespace fs = std::filesystem;

std::string InputFileProblem(const std::string& path) {
  std::error_code error;
  // With the error code, a path whose status cannot be read counts as not existing, so it gets "No
  // such file".
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) return path + ": No such file";
  if (fs::is_directory(status)) return path + ": Is a folder, not a media file";
  // A pipe or device could be read once only, and the probe reads first.
  if (!fs::is_regular_file(status)) return path + ": Not a regular file";
  // Readability is tested only once the path is known to be a regular file.
  if (access(path.c_str(), R_OK) != 0) return path + ": Permission denied (the file cannot be read)";
  // On error, file_size returns the largest value rather than 0, so only a real zero size is
  // called empty.
  if (fs::file_size(path, error) == 0) return path + ": The file is empty";
  return {};
}

std::string NotMediaMessage(const std::string& error) {
  return error + " (the libraries cannot read it as a media file)";
}

std::string NotMediaMessage(const TMediaRow& row) { return NotMediaMessage(row.Error); }

TMediaRow ProbeMediaRow(TAVProbe& probe, const std::string& path) {
  TMediaRow row;
  row.Probed = probe.LoadFile(path, std::string());
  // A failed load returns with only Probed and Error set; every other field keeps its default.
  if (!row.Probed) {
    row.Error = probe.LastError();
    return row;
  }
  if (probe.VideoStreamCount() != 0) {
    TVideoStreamInfo video;
    probe.GetFirstVideoStreamInfo(video);
    row.VideoSize = VideoSizeText(video.Width, video.Height);
    row.FrameRate = FrameRateText(video.FrameRateNum, video.FrameRateDen);
    row.DisplayAspect = video.DisplayAspect;
    row.Width = video.Width;
    row.Height = video.Height;
    row.FrameRateNum = video.FrameRateNum;
    row.FrameRateDen = video.FrameRateDen;
  } else {
    row.VideoSize = row.FrameRate = " ";
  }
  TFileInfo info;
  probe.GetFileInfo(info);
  row.Duration = DurationText(info.Duration);
  // An unknown (negative) duration keeps DurationMicroseconds at -1, while DurationText still gets
  // the raw value.
  if (info.Duration >= 0) row.DurationMicroseconds = info.Duration;
  row.Tracks = TracksOfInput(probe.FormatContext(), path);
  row.Chapters = probe.ChapterCount();
  // The probe is closed only after TracksOfInput has read its format context.
  probe.Close();
  return row;
}
