// kestrova-cli: the converter without its window, for scripts and servers.
//
//   kestrova-cli --list-profiles
//   kestrova-cli --probe FILE...
//   kestrova-cli --profile P [--set BOX=ENTRY]... [--output-folder DIR] [--overwrite]
//                [--volume PERCENT] [--aspect original|4:3|16:9] [--letterbox]
//                [--audio-lang LIST|all] [--audio-track N] [--subtitles none|keep|burn] [--subtitle-lang LIST]
//                [--start TIME] [--end TIME|--duration TIME] [--crop auto|none|T:B:L:R]
//                [--quality N|--target-size SIZE] [--option NAME=VALUE]... [--jobs N] [--codec-threads N] [--no-verify] [--strict] [--json]
//                [--quiet] [-v|-vv] [--log-file FILE] [--skip-existing] [--files-from LIST|-]... [--] FILE...
//   kestrova-cli -V|--version
//
// Exit status: 0 all done (skipped files count as done), 1 a file failed, 2 a usage
// error, 3 the library set could not be loaded or the environment is broken (standard
// output cannot be written, for one), 128 + the signal after Ctrl-C (130), a hang-up
// (129) or SIGTERM (143), and 141 when standard output is a pipe its reader closed;
// the running files are finalised.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "Batch.h"
#include "BatchLog.h"
#include "BatchRules.h"
#include "ConverterComponent.h"
#include "Help.h"
#include "LibraryBinding.h"
#include "MediaRow.h"
#include "ProfileChoice.h"
#include "RunReport.h"
#include "TargetSize.h"
#include "TrackChoice.h"
#include "TrimCrop.h"

namespace {

std::atomic<int> GStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The errno of the first write to standard output that failed; 0 while none
// did. Only the main thread writes the report.
int GOutputError = 0;

// A report that cannot be written stops the batch the way a signal does:
// nobody can learn what it converts. The SIGPIPE stop stands for it, so a
// closed pipe ends as a program stopped by that signal would.
void OnOutputFailure(int error) {
  GOutputError = error;
  int none = 0;
  GStopSignal.compare_exchange_strong(none, SIGPIPE);
}

// For the listings: notes the first failed write (Result: what printf or
// fflush returned), with the errno the failure left.
void Listed(int result) {
  if (result < 0 && GOutputError == 0) GOutputError = errno != 0 ? errno : EIO;
}

std::string OutputFailureText() {
  return std::string("Cannot write to standard output: ") + std::strerror(GOutputError);
}

// The exit status once standard output has been flushed: a run a signal
// stopped keeps its status; a closed pipe ends quietly with 128 + SIGPIPE;
// any other failed write is the environment's fault (3) and is said.
int WithOutputChecked(int status) {
  errno = 0;
  if (GOutputError == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout))) GOutputError = errno != 0 ? errno : EIO;
  if (GOutputError == 0 || (GStopSignal != 0 && GStopSignal != SIGPIPE)) return status;
  if (GOutputError == EPIPE) return 128 + SIGPIPE;
  std::fprintf(stderr, "kestrova-cli: %s\n", OutputFailureText().c_str());
  return kExitBroken;
}

// ---- Stop signals ---------------------------------------------------------
// Installed as the very first thing main does, so that a stop at any moment
// (while the libraries load, while a file is set up) ends with 128 + the
// signal and, once a batch has begun, its summary.

void OnStopSignal(int signal) { GStopSignal = signal; }

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // The handler is taken away as it runs: a second Ctrl-C ends the program
  // at once, finalised or not.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed terminal or a dropped connection stops the batch the same way.
  sigaction(SIGHUP, &action, nullptr);
  // A closed pipe on the output must not kill a conversion half-way.
  std::signal(SIGPIPE, SIG_IGN);
}

// The status of a run that a signal stopped before it could tell one of its
// own. A batch's summary states its status, the signal's when one came before
// the summary was written; that status stands.
int WithStopSignal(int status, bool statusTold) {
  const int signal = GStopSignal;
  if (statusTold || signal == 0 || signal == SIGPIPE) return status;
  return 128 + signal;
}

// Whether the status Run returned is one a batch summary has told.
bool GStatusTold = false;

// Ctrl-Z: the batch holds its conversions, then stops the program itself.
std::atomic<int> GPauseSignal{0};

void OnPauseSignal(int) { GPauseSignal = 1; }

void InstallPauseHandler() {
  struct sigaction action {};
  action.sa_handler = OnPauseSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &action, nullptr);
}

struct TUsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct TArguments {
  bool ListProfiles = false;
  bool ListSettings = false;
  bool Probe = false;
  bool Json = false;
  bool Quiet = false;
  int Verbosity = 0;  // -v: information lines, -vv: debugging lines too
  std::vector<std::string> FilesFrom;
  bool NoVerify = false;
  std::string LogFile;
  std::string Profile;
  std::vector<std::string> Sets;
  std::string Aspect;
  std::string Deinterlace = "auto";
  std::string Hdr = "keep";
  std::vector<std::string> Options;
  std::string AudioLanguages, Subtitles, SubtitleLanguages;
  int AudioTrack = -1;
  std::string Start, End, Duration, Crop, TargetSize;
  int Quality = -1;
  int VolumePercent = 100;
  int CodecThreads = 0;
  TBatchSettings Batch;
};

// The engine volume of a step of the window's volume bar.
int32_t VolumeOfPercent(int percent) {
  std::string steps;
  for (const TVolumeStep& step : VolumeSteps) {
    if (step.Label == std::to_string(percent) + "%") return step.Value;
    steps += (steps.empty() ? "" : ", ") + std::string(step.Label.substr(0, step.Label.size() - 1));
  }
  throw TUsageError("--volume takes one of the volume steps " + steps + ", not " + std::to_string(percent));
}

// --audio-lang, --audio-track, --subtitles and --subtitle-lang as the track
// preferences every file is converted with.
TTrackPreferences TrackPreferences(const TArguments& args) {
  TTrackPreferences tracks;
  const auto languages = [](const std::string& option, const std::string& text) {
    std::vector<std::string> unknown;
    std::vector<std::string> codes = ParseLanguageList(text, &unknown);
    if (!unknown.empty())
      throw TUsageError(option + " takes language codes such as \"ger,eng\"; \"" + unknown.front() + "\" is not one");
    return codes;
  };
  if (args.AudioLanguages == "all")
    tracks.AllAudio = true;
  else if (!args.AudioLanguages.empty())
    tracks.AudioLanguages = languages("--audio-lang", args.AudioLanguages);
  tracks.AudioTrack = args.AudioTrack;
  if (!args.Subtitles.empty())
    tracks.Subtitles = args.Subtitles == "none"   ? TSubtitleMode::None
                       : args.Subtitles == "keep" ? TSubtitleMode::Keep
                                                  : TSubtitleMode::Burn;
  if (!args.SubtitleLanguages.empty()) tracks.SubtitleLanguages = languages("--subtitle-lang", args.SubtitleLanguages);
  return tracks;
}

// A time option's milliseconds; -1 when not given.
int64_t TimeOption(const char* option, const std::string& text) {
  if (text.empty()) return -1;
  const auto milliseconds = ParseClockTime(text);
  if (!milliseconds)
    throw TUsageError(std::string(option) + " takes seconds, mm:ss or hh:mm:ss.mmm, not \"" + text + "\"");
  return *milliseconds;
}

// --start, --end, --duration, --crop, --quality and --target-size, checked
// against the profile where it decides (its encoder's quality numbers).
void ReadResultOptions(const TArguments& args, const TProfileChoice& choice, TBatchSettings& batch) {
  batch.Trim = {TimeOption("--start", args.Start), TimeOption("--end", args.End),
                TimeOption("--duration", args.Duration)};
  if (const std::string problem = TrimRequestProblem(batch.Trim); !problem.empty()) throw TUsageError(problem);
  if (!args.Crop.empty()) {
    const auto crop = ParseCropText(args.Crop);
    if (!crop) throw TUsageError("--crop takes auto, none or T:B:L:R (pixels), not \"" + args.Crop + "\"");
    batch.Crop = *crop;
  }
  if (args.Quality >= 0 && !args.TargetSize.empty())
    throw TUsageError("--quality and --target-size cannot be used together: choose one");
  if (!args.TargetSize.empty()) {
    const auto bytes = ParseSizeText(args.TargetSize);
    if (!bytes)
      throw TUsageError("--target-size takes a size such as 25M, 700MB or 1.5GiB, not \"" + args.TargetSize + "\"");
    batch.TargetBytes = *bytes;
  }
  batch.Quality = args.Quality;
  if (args.Quality < 0 && batch.TargetBytes < 0) return;
  TOutputOptions built;
  try {
    built = choice.BuildOutputOptions();
  } catch (const std::exception&) {
    return;  // each file fails with the builder's own words
  }
  if (batch.TargetBytes > 0 && (built.NoVideo || choice.DiscProfile() || IsDiscTarget(built)))
    throw TUsageError(built.NoVideo ? "--target-size is for video profiles: this one makes sound only"
                                    : "--target-size does not apply to the disc profiles (VCD, SVCD, DVD), which keep "
                                      "their fixed rates");
  if (args.Quality < 0) return;
  std::string problem;
  ApplyConstantQuality(args.Quality, choice.DeviceProfile(), built, problem);
  if (!problem.empty()) throw TUsageError("--quality: " + problem);
}

std::string ExtraOptionLines(const std::vector<std::string>& options) {
  std::string lines;
  for (const std::string& option : options) {
    const auto equals = option.find('=');
    if (equals == std::string::npos || equals == 0)
      throw TUsageError("--option needs NAME=VALUE, not \"" + option + "\"");
    if (option.find_first_of("\r\n") != std::string::npos)
      throw TUsageError("--option takes a single line, not \"" + OneLine(option) + "\"");
    lines += (lines.empty() ? "" : "\n") + option;
  }
  return lines;
}

// The paths of a list file ("-": standard input), one a line; blank lines
// are left out, every other line is a path exactly as written. A line may
// end in CR LF (a list written on Windows): the CR is not part of the path.
void ReadFileList(const std::string& list, std::vector<std::string>& files) {
  std::ifstream file;
  if (list != "-") {
    file.open(list);
    if (!file) throw TUsageError("Cannot read the file list \"" + list + "\": " + std::strerror(errno));
  }
  std::istream& in = list == "-" ? std::cin : file;
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with('\r')) line.pop_back();
    if (line.find_first_not_of(" \t\r") != std::string::npos) files.push_back(line);
  }
  if (in.bad()) throw TUsageError("Cannot read the file list \"" + list + "\"");
}

TLogLevel LevelOfVerbosity(int verbosity) { return verbosity <= 0 ? llError : verbosity == 1 ? llInfo : llDebug; }

void CheckOutputFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(folder, error);
  if (!fs::exists(status))
    throw TUsageError("The output folder \"" + folder + "\" does not exist or has been deleted!");
  if (!fs::is_directory(status)) throw TUsageError("The output folder \"" + folder + "\" is not a folder");
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    throw TUsageError("The output folder \"" + folder + "\" is not writable");
}

void ListProfiles(TOutputMode mode) {
  for (const TOfferedProfile& profile : OfferedProfiles()) {
    if (mode == TOutputMode::Json)
      Listed(PrintJson(stdout, {{"event", "profile"},
                                {"position", profile.Position},
                                {"name", profile.Name},
                                {"file_type", profile.FileType}}));
    else
      Listed(std::printf("%3d  %s\n", profile.Position, std::string(profile.Name).c_str()));
  }
}

void ListSettings(const TProfileChoice& choice, TOutputMode mode) {
  for (int box = 0; box < SettingBoxCount; ++box) {
    const TChoiceList& list = choice.Box(static_cast<TSettingBox>(box));
    if (mode == TOutputMode::Json) {
      Listed(PrintJson(stdout, {{"event", "setting"},
                                {"box", SettingBoxNames[box]},
                                {"entries", list.Items()},
                                {"selected", list.SelectedIndex() < 0 ? nlohmann::ordered_json()
                                                                      : nlohmann::ordered_json(list.SelectedText())}}));
      continue;
    }
    Listed(std::printf("%s\n", std::string(SettingBoxNames[box]).c_str()));
    for (int i = 0; i < static_cast<int>(list.Items().size()); ++i)
      Listed(std::printf("  %c %s\n", i == list.SelectedIndex() ? '*' : ' ', list.Items()[i].c_str()));
  }
}

nlohmann::ordered_json TracksJson(const std::vector<TTrackInfo>& tracks) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  const auto text = [](const std::string& value) {
    return value.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(value);
  };
  for (const TTrackInfo& track : tracks) {
    nlohmann::ordered_json item{
        {"file", track.File},
        {"stream", track.Stream},
        {"kind", TrackKindName(track.Kind)},
        {"codec", track.Codec},
        {"language", text(track.Language)},
        {"title", text(track.Title)},
        {"channels", track.Channels > 0 ? nlohmann::ordered_json(track.Channels) : nlohmann::ordered_json()},
        {"default", track.Default},
        {"forced", track.Forced}};
    if (track.Kind == TTrackInfo::tkSubtitle) item["picture"] = track.Picture;
    if (track.CoverArt) item["cover"] = true;
    if (!track.FileName.empty()) item["file_name"] = track.FileName;
    if (!track.Path.empty()) item["path"] = track.Path;
    list.push_back(std::move(item));
  }
  return list;
}

int ProbeFiles(TConverterComponent& component, const std::vector<std::string>& files, TOutputMode mode) {
  int status = 0;
  int index = 0;
  if (mode != TOutputMode::Json)
    Listed(std::printf("%-40s %-11s %-10s %s\n", "Video File Name", "Video Size", "FrameRate", "Duration"));
  for (const std::string& file : files) {
    // A stop ends the listing after the file in hand.
    if (GStopSignal != 0) break;
    std::string problem = InputFileProblem(file);
    TMediaRow row;
    if (problem.empty()) row = ProbeMediaRow(component.Probe(), file);
    if (problem.empty() && !row.Probed) problem = NotMediaMessage(row);
    if (!problem.empty()) status = kExitFailed;
    if (mode == TOutputMode::Json) {
      nlohmann::ordered_json event{{"event", "probe"}, {"file", index++}, {"input", file}};
      const auto number = [](bool known, auto value) {
        return known ? nlohmann::ordered_json(value) : nlohmann::ordered_json();
      };
      if (problem.empty()) {
        const bool video = row.Width > 0 && row.Height > 0;
        const bool rate = video && row.FrameRateNum > 0 && row.FrameRateDen > 0;
        event.update({{"width", number(video, row.Width)},
                      {"height", number(video, row.Height)},
                      {"frame_rate", number(rate, double(row.FrameRateNum) / std::max(1, row.FrameRateDen))},
                      {"duration", number(row.DurationMicroseconds >= 0, row.DurationMicroseconds / 1e6)},
                      {"tracks", TracksJson(row.Tracks)},
                      {"chapters", row.Chapters}});
      } else {
        event["error"] = OneLine(problem);
      }
      Listed(PrintJson(stdout, event));
    } else if (problem.empty()) {
      Listed(std::printf("%-40s %-11s %-10s %s\n", file.c_str(), row.VideoSize.c_str(), row.FrameRate.c_str(),
                         row.Duration.c_str()));
      for (const TTrackInfo& track : row.Tracks) Listed(std::printf("  %s\n", DescribeTrack(track).c_str()));
      if (row.Chapters > 0) Listed(std::printf("  %d chapter%s\n", row.Chapters, row.Chapters == 1 ? "" : "s"));
    } else {
      Listed(std::printf("%-40s Error: %s\n", file.c_str(), OneLine(problem).c_str()));
    }
  }
  Listed(std::fflush(stdout));
  return status;
}

int Run(TArguments& args) {
  const TOutputMode mode = DetectOutputMode(args.Json);
  if (args.ListProfiles) {
    ListProfiles(mode);
    return 0;
  }

  TProfileChoice choice;
  const bool converting = !args.Probe;
  if (converting) {
    if (args.Profile.empty()) throw TUsageError("Choose a profile with --profile (see --list-profiles)");
    try {
      choice.SelectProfile(args.Profile);
      for (const std::string& set : args.Sets) choice.SetBox(set);
      if (!args.Aspect.empty()) choice.SetAspect(args.Aspect);
    } catch (const TChoiceError& error) {
      throw TUsageError(error.what());
    }
    if (args.ListSettings) {
      ListSettings(choice, mode);
      return 0;
    }
    args.Batch.ProfileName = choice.SelectedProfile();
    args.Batch.Volume = VolumeOfPercent(args.VolumePercent);
    args.Batch.ExtraOptions = ExtraOptionLines(args.Options);
    args.Batch.Tracks = TrackPreferences(args);
    ReadResultOptions(args, choice, args.Batch);
    args.Batch.Deinterlace = DeinterlaceChoiceFromText(args.Deinterlace).value_or(dcAuto);
    args.Batch.KeepHdr = args.Hdr == "keep";
    args.Batch.CodecThreads =
        TaskCodecThreads(args.CodecThreads, args.Batch.Jobs, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    CheckOutputFolder(args.Batch.OutputFolder);
  }
  // A FILE of "-" is where many programs read their input from.
  if (std::find(args.Batch.Files.begin(), args.Batch.Files.end(), "-") != args.Batch.Files.end())
    throw TUsageError("Media is not read from standard input: \"-\" is no FILE (--files-from - reads the names of "
                      "the files from it; write ./- for a file named -)");
  // An empty list is an empty batch (a find that found nothing); no FILE and
  // no list at all is a mistake. Several lists are read in the order given.
  if (std::count(args.FilesFrom.begin(), args.FilesFrom.end(), "-") > 1)
    throw TUsageError("--files-from - reads standard input once; give it only once");
  for (const std::string& list : args.FilesFrom) ReadFileList(list, args.Batch.Files);
  if (args.FilesFrom.empty() && args.Batch.Files.empty()) throw TUsageError("Give at least one FILE");
  args.Batch.LogLevel = LevelOfVerbosity(args.Verbosity);

  TBatchLog log;
  if (std::string error; !args.LogFile.empty() && !log.Open(args.LogFile, args.Batch.LogLevel, error))
    throw TUsageError(error);

  TConverterComponent component;
  if (!component.LoadLibraries(ExecutableFolder() + "Common Files", true)) {
    log.Note("", component.LastError());
    std::fprintf(stderr, "kestrova-cli: %s\nSome files are missing. Please re-install this software\n",
                 component.LastError().c_str());
    return kExitBroken;
  }
  component.SetLogLevel(args.Batch.LogLevel);
  if (args.Probe) return ProbeFiles(component, args.Batch.Files, mode);

  args.Batch.Version = KESTROVA_VERSION;
  InstallPauseHandler();
  args.Batch.PauseSignal = &GPauseSignal;
  std::unique_ptr<TReport> report = MakeReport(mode, stdout, args.Quiet, OnOutputFailure);
  if (log.IsOpen()) report = WithLogFile(std::move(report), log);
  const int status = ConvertFiles(component, choice, args.Batch, *report, GStopSignal);
  GStatusTold = !args.Batch.DryRun;
  if (GOutputError != 0 && GOutputError != EPIPE) log.Note("", OutputFailureText());
  return status;
}

// The settings of each file's conversion: sound, picture shape, tracks and
// free option lines.
void DeclareConversionOptions(CLI::App& app, TArguments& args) {
  app.add_option("--volume", args.VolumePercent, "Volume in percent, a step of 20 from 0 to 200 (default 100)")
      ->type_name("PERCENT");
  app.add_option("--aspect", args.Aspect, "Aspect ratio: original, 4:3 or 16:9 (default: as the profile sets)")
      ->type_name("ASPECT");
  app.add_flag("--letterbox", args.Batch.LetterBox, "Keep the picture's aspect inside the frame with bands");
  app.add_option("--deinterlace", args.Deinterlace,
                 "Deinterlace the pictures: auto (the default: interlaced inputs for progressive outputs), on or off")
      ->type_name("auto|on|off")
      ->check(CLI::IsMember({"auto", "on", "off"}));
  app.add_option("--hdr", args.Hdr,
                 "HDR inputs: keep (the default: HDR where the profile's codec can keep it, HEVC, VP9 or AV1) or "
                 "tonemap (always made SDR)")
      ->type_name("keep|tonemap")
      ->check(CLI::IsMember({"keep", "tonemap"}));
  app.add_option("--audio-lang", args.AudioLanguages,
                 "Audio track by preferred language, e.g. ger,eng (then the file's default, then the first); "
                 "all: every audio track where the container holds several")
      ->type_name("LIST|all");
  app.add_option("--audio-track", args.AudioTrack, "The Nth audio track of each file (0: the first)")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--subtitles", args.Subtitles,
                 "Subtitles: none, keep (as tracks where the container carries them) or burn (one drawn into the "
                 "picture); default: devices burn a forced track, other profiles keep")
      ->type_name("none|keep|burn")
      ->check(CLI::IsMember({"none", "keep", "burn"}));
  app.add_option("--subtitle-lang", args.SubtitleLanguages, "Preferred languages of the subtitles burned in")
      ->type_name("LIST");
  app.add_option("--start", args.Start, "Begin the output at TIME of the input: seconds, mm:ss or hh:mm:ss.mmm")
      ->type_name("TIME");
  auto* end = app.add_option("--end", args.End, "End the output at TIME of the input")->type_name("TIME");
  app.add_option("--duration", args.Duration, "Keep TIME from the start on")->type_name("TIME")->excludes(end);
  app.add_option("--crop", args.Crop,
                 "Cut the picture: auto (the black bars found over the film), none, or T:B:L:R pixels off the top, "
                 "bottom, left and right; before the profile's size")
      ->type_name("auto|none|T:B:L:R");
  auto* quality =
      app.add_option("--quality", args.Quality,
                     "Constant quality in the encoder's own numbers (x264/x265 CRF 0-51, VP9/AV1 CRF up to 63, "
                     "the quantiser 1-31 of MPEG-4, H.263, MPEG-1/2, WMV, FLV, RealVideo); lower is better")
          ->type_name("N")
          ->check(CLI::NonNegativeNumber);
  app.add_option("--target-size", args.TargetSize,
                 "Make each file SIZE at most (K, M, G: powers of 1000; KiB, MiB, GiB: of 1024), in two passes")
      ->type_name("SIZE")
      ->excludes(quality);
  app.add_option("--option", args.Options, "An engine option for the output (ExtraOptions line)")
      ->type_name("NAME=VALUE")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
}

// Every option, in the order --help lists them.
void DeclareOptions(CLI::App& app, TArguments& args) {
  auto* list = app.add_flag("--list-profiles", args.ListProfiles, "Print the offered profiles with their positions");
  auto* probe = app.add_flag("--probe", args.Probe,
                             "Print video size, frame rate and duration of each FILE, its tracks and chapters");
  auto* profile =
      app.add_option("-p,--profile", args.Profile, "The profile: its position or its exact name")->type_name("PROFILE");
  app.add_flag("--list-settings", args.ListSettings, "Print the nine setting boxes of the profile and exit")
      ->needs(profile);
  app.add_option("--set", args.Sets, "Select ENTRY in setting box BOX, e.g. ComboVideoCodec=H264")
      ->type_name("BOX=ENTRY")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
  app.add_option("-o,--output-folder", args.Batch.OutputFolder,
                 "Folder for the converted files (default: the current folder)")
      ->type_name("DIR");
  auto* overwrite =
      app.add_flag("--overwrite", args.Batch.Overwrite, "Replace an existing output instead of adding -N");
  app.add_flag("--skip-existing", args.Batch.SkipExisting,
               "Skip a file whose output is already there (reported as skipped, counted as done); not with "
               "--overwrite")
      ->excludes(overwrite);
  app.add_flag("--no-verify", args.NoVerify, "Do not open each finished output again to check it");
  app.add_flag("--strict", args.Batch.Strict,
               "Fail an output shorter than its input declares (by default it is Done with a warning)");
  DeclareConversionOptions(app, args);
  app.add_option("-j,--jobs", args.Batch.Jobs, "Convert N files at a time, 1 to 64 (default 1)")
      ->type_name("N")
      ->check(CLI::Range(1, 64));
  app.add_option("--codec-threads", args.CodecThreads,
                 "Codec threads of each file: 0 (the default) one per processor, shared out among the jobs; 1 "
                 "single-threaded")
      ->type_name("N")
      ->check(CLI::Range(0, 256));
  app.add_flag("--json", args.Json,
               "One JSON object per event (start, progress, log, done, summary) on standard output");
  app.add_flag("-q,--quiet", args.Quiet,
               "Print only failures, warnings, error lines and the summary (with --json: no progress events)");
  app.add_flag("--dry-run", args.Batch.DryRun, "Print each output name and option record; convert nothing");
  app.add_flag("-v,--verbose", args.Verbosity, "Show the engine's information lines too; -vv its debugging lines");
  app.add_option("--log-file", args.LogFile, "Append time-stamped lines at the -v/-vv level to FILE")
      ->type_name("FILE");
  app.add_option("--files-from", args.FilesFrom,
                 "Read more FILEs from LIST, one a line (-: standard input); an empty list is an empty batch; "
                 "may be given several times")
      ->type_name("LIST")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
  app.add_option("FILE", args.Batch.Files, "Media files to convert or probe");
  list->excludes(probe)->excludes(profile);
  probe->excludes(profile);
}

int Main(int argc, char** argv) {
  CLI::App app{"Kestrova: converts video and audio files with the output profiles of its window.", "kestrova-cli"};
  app.formatter(std::make_shared<THelpFormatter>());
  app.get_formatter()->column_width(30);
  app.footer(HelpFooter());
  app.failure_message(ParserFailure);
  app.set_version_flag("-V,--version", "kestrova-cli " KESTROVA_VERSION, "Print the version and exit");
  TArguments args;
  DeclareOptions(app, args);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help and --version write through std::cout, which flushes at the end.
    errno = 0;
    const int status = app.exit(error);
    if (!std::cout) Listed(-1);
    return status == 0 ? 0 : kExitUsage;
  }
  args.Batch.Verify = !args.NoVerify;
  try {
    return Run(args);
  } catch (const TUsageError& error) {
    std::fprintf(stderr, "kestrova-cli: %s\nRun with --help for more information.\n", error.what());
    return kExitUsage;
  } catch (const std::exception& error) {
    // Not a file's fault: out of memory, threads that cannot start.
    std::fprintf(stderr, "kestrova-cli: %s\n", error.what());
    return kExitBroken;
  }
}

}  // namespace

int main(int argc, char** argv) {
  InstallSignalHandlers();
  const int status = Main(argc, argv);
  return WithOutputChecked(WithStopSignal(status, GStatusTold));
}
