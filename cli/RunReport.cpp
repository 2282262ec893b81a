// The command line's reports of a run: terminal bars, plain lines, JSON events and the log file's lines.
#include "RunReport.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "BatchRules.h"
#include "FailureReasons.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* LevelText(TLogLevel level) {
  switch (level) {
    // llQuiet carries the message that ends a job; it is named "failure" so a JSON reader can tell
    // it from ordinary errors.
    case llQuiet: return "failure";  // the job-ending message, also in the "done" event
    case llError: return "error";
    case llInfo: return "info";
    case llDebug: return "debug";
    case llAll: return "trace";
  }
  // Reached only for a value outside the listed levels.
  return "info";
}

// Writes all of Text with as few write() calls as the descriptor allows:
// one, unless a signal or a full pipe cuts it short. 0, or the errno of the
// write that failed.
int WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    // A signal that interrupts write() before it writes anything is retried rather than reported.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return errno;
    // A write that takes no bytes would otherwise loop forever, so it counts as an I/O error.
    if (wrote == 0) return EIO;
    done += static_cast<size_t>(wrote);
  }
  return 0;
}

// A report's own output: every line is written through at once, and the
// first write that fails is told.
class TOutput {
 public:
  // Failed is a callback that may be empty; it hears at most one errno for the life of this
  // output.
  TOutput(std::FILE* stream, TOutputFailure failed) : FStream(stream), FFailed(std::move(failed)) {}

  std::FILE* Stream() const { return FStream; }

  void Print(const std::string& line) {
    // errno is cleared so that a failure that sets no errno is told as EIO, and an errno left by
    // an earlier call is not reported.
    errno = 0;
    std::fprintf(FStream, "%s\n", line.c_str());
    if (std::fflush(FStream) != 0 || std::ferror(FStream)) Failed(errno != 0 ? errno : EIO);
  }

  // Past the stream's buffer, in one write where the descriptor allows.
  void Write(const std::string& text) {
    errno = 0;
    // The flush comes first so that text still in the stdio buffer reaches the descriptor before
    // the direct write; otherwise the two would appear out of order.
    if (std::fflush(FStream) != 0) Failed(errno != 0 ? errno : EIO);
    if (const int error = WriteAll(fileno(FStream), text)) Failed(error);
  }

 private:
  void Failed(int error) {
    // Only the first failure is told; later ones on the same stream are dropped so the caller
    // hears of a broken output once.
    if (FTold) return;
    FTold = true;
    if (FFailed) FFailed(error);
  }

  std::FILE* FStream;
  TOutputFailure FFailed;
  bool FTold = false;
};

std::string FileName(const std::string& path) {
  // Only '/' is a separator here; "a/b/c.mkv" gives "c.mkv", and a path ending in '/' gives an
  // empty name.
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FramesText(const TProgress& p) {
  // With no frame count (Frame -1), as for audio-only files, the frame and fps figures are left
  // out entirely.
  return p.Frame >= 0 ? "frame " + std::to_string(p.Frame) + "  " + std::to_string(p.Fps) + " fps" : std::string();
}

std::string TimesText(const TProgress& p) {
  return "elapsed " + ClockText(p.Elapsed) + "  remaining " + RemainingText(p);
}

// The figures of a progress line after the percentage.
std::string Figures(const TProgress& p) {
  const std::string frames = FramesText(p);
  // Two blanks separate the figures, and the frames text brings its own separator only when it is
  // present.
  return (frames.empty() ? std::string() : frames + "  ") + SizeText(p.Size) + "  " + TimesText(p);
}

// Screen columns: one a character (UTF-8 continuation bytes take none).
size_t Columns(const std::string& text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" in two bytes is one
  // column; wide characters still count as one.
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The byte where the character after the first Count begins.
size_t ByteOfColumn(const std::string& text, size_t count) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes are skipped so the index returned is always the lead byte of a character,
    // and a cut never splits one.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // With count 0 this returns the first character's byte; a count at or past the character total
    // falls through to the end of the text.
    if (characters++ == count) return i;
  }
  return text.size();
}

// Text within Room columns: its start and its end around an ellipsis, so
// that a name keeps the number and the extension it ends with.
std::string Shortened(const std::string& text, size_t room) {
  const size_t columns = Columns(text);
  if (columns <= room) return text;
  if (room == 0) return {};
  // The ellipsis takes one column, and the tail gets the larger half: "holiday-video-0042.mkv" in
  // 9 columns gives tail 4 and head 4, so "holi…" followed by ".mkv".
  const size_t tail = room / 2;
  const size_t head = room - 1 - tail;
  return text.substr(0, ByteOfColumn(text, head)) + "\u2026" + text.substr(ByteOfColumn(text, columns - tail));
}

// Cut to Room columns, for terminals too narrow for even the shortest line.
std::string Fit(const std::string& line, size_t room) { return line.substr(0, ByteOfColumn(line, room)); }

std::string PercentText(const TProgress& p) {
  const std::optional<int> percent = Percent(p);
  char text[8];
  // Percent is printed right-aligned in three columns, so " 42%" and "100%" line up; with no known
  // total the text becomes " --%" of the same width.
  std::snprintf(text, sizeof text, "%3d%%", percent.value_or(0));
  return percent ? text : " --%";
}

std::string FinalLine(const TFileRef& file, TResult result, const std::string& message) {
  std::string line = ResultText(result);
  // Every result word is padded to six columns, so the input names of all final lines start in the
  // same column.
  line.resize(6, ' ');
  line += file.Input;
  // A skip gives its reason, and the existing output in parentheses when one is known.
  if (result == TResult::Skip) {
    line += ": " + message + (file.Output.empty() ? std::string() : " (" + file.Output + ")");
  } else if (result == TResult::Fail || (file.Output.empty() && !message.empty())) {
    // Library messages often start with the file name already.
    const std::string prefix = file.Input + ": ";
    // Only an exact "input: " prefix is removed, and OneLine folds the rest onto one line.
    const std::string detail = OneLine(message.starts_with(prefix) ? message.substr(prefix.size()) : message);
    // A failure says why in the words the window uses, then the details.
    if (result == TResult::Fail)
      line += ": " + ExplainFailure(message, file.RecentLog) + (detail.empty() ? "" : " (" + detail + ")");
    else
      line += ": " + detail;
  } else if (!file.Output.empty()) {
    // A finished or stopped file shows where it was written, then why it stopped if it is an abort
    // with a message, then how many warnings it collected.
    line += " -> " + file.Output;
    if (result == TResult::Abort && !message.empty()) line += " (" + OneLine(message) + ")";
    if (!file.Warnings.empty())
      line += " (" + std::to_string(file.Warnings.size()) + (file.Warnings.size() == 1 ? " warning)" : " warnings)");
  }
  return line;
}

// The volume step of an engine volume ("100%"); the number itself when it is none.
std::string VolumeText(int32_t volume) {
  // The value is looked up among the volume steps the window offers; when no step matches, the raw
  // number is shown.
  for (const TVolumeStep& step : VolumeSteps)
    if (step.Value == volume) return std::string(step.Label);
  return std::to_string(volume);
}

std::optional<int> VolumePercent(int32_t volume) {
  const std::string text = VolumeText(volume);
  if (!text.ends_with('%')) return std::nullopt;
  // Only a label ending in '%' becomes a number; stoi reads the leading digits, so "100%" gives
  // 100.
  return std::stoi(text);
}

// The values used, as a line per file; the codecs are the encoders that
// would be opened, the volume its step.
std::string PlanLine(const TFileRef& file, const TPlan& plan) {
  const TOutputOptions& o = plan.Options;
  std::string line = file.Input + " -> " + file.Output;
  // A clash is noted rather than resolved here, since the real name is only chosen when the
  // conversion runs.
  if (plan.NameTaken) line += " (taken by an earlier file: the conversion adds the next free -N)";
  line += "\n ";
  // Empty values are dropped, so unset text fields add nothing to the line.
  auto add = [&line](const char* name, const std::string& value) {
    if (!value.empty()) line += std::string(" ") + name + "=" + value;
  };
  auto number = [&add](const char* name, int32_t value) {
    // Negative numbers mean unset in the record and are left out, so a VideoBitrate of -1 prints
    // nothing.
    if (value >= 0) add(name, std::to_string(value));
  };
  // The encoder that would actually be opened wins over the codec name in the record when the plan
  // knows one.
  add("VideoCodec", plan.VideoEncoder.empty() ? std::string(o.VideoCodec) : plan.VideoEncoder);
  add("FrameSize", o.FrameSize);
  add("FrameRate", o.FrameRate);
  number("VideoBitrate", o.VideoBitrate);
  add("AspectRatio", o.AspectRatio);
  number("PadTop", o.PadTop);
  number("PadBottom", o.PadBottom);
  number("PadLeft", o.PadLeft);
  number("PadRight", o.PadRight);
  if (o.NoVideo) add("NoVideo", "true");
  add("AudioCodec", plan.AudioEncoder.empty() ? std::string(o.AudioCodec) : plan.AudioEncoder);
  number("AudioBitrate", o.AudioBitrate);
  number("SampleRate", o.SampleRate);
  number("AudioChannels", o.AudioChannels);
  if (o.Volume >= 0) add("Volume", VolumeText(o.Volume));
  if (!o.ExtraOptions.empty()) add("ExtraOptions", OneLine(o.ExtraOptions));
  if (o.Deinterlace >= 0) add("Deinterlace", o.Deinterlace ? "yes" : "no");
  add("AudioStreams", o.AudioStreams);
  add("SubtitleStreams", o.SubtitleStreams);
  add("BurnSubtitles", o.BurnSubtitles);
  if (!o.SubtitleFiles.empty()) add("SubtitleFiles", OneLine(o.SubtitleFiles));
  // A thread count of zero or less means the codec picks one thread per processor, and the line
  // says so.
  add("CodecThreads", plan.CodecThreads > 0 ? std::to_string(plan.CodecThreads) : "one per processor");
  return line + "\n  Tracks: " + plan.Tracks;
}

// ---- JSON ------------------------------------------------------------------

nlohmann::ordered_json OrNull(bool known, nlohmann::ordered_json value) {
  // Gives JSON null when the value is not known, so readers see null rather than a placeholder
  // such as an empty string or -1.
  return known ? std::move(value) : nlohmann::ordered_json();
}

// The length of the well-formed UTF-8 character at Text[At] (no overlong
// form, no surrogate, nothing past U+10FFFF); 0 when there is none.
size_t Utf8Length(const std::string& text, size_t at) {
  // Reads past the end as 0, which no continuation byte can match, so a character cut short by the
  // end of the text has length 0.
  const auto byte = [&text](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned lead = byte(at);
  const auto follows = [&](size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
    return byte(i) >= low && byte(i) <= high;
  };
  if (lead < 0x80) return 1;
  // C0 and C1 never start a valid sequence, since they could only encode ASCII in an overlong
  // form.
  if (lead >= 0xC2 && lead <= 0xDF) return follows(at + 1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // E0 needs a second byte from A0 up to avoid overlong forms, and ED one of at most 9F to
    // exclude surrogates; "ED A0 80" has length 0.
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    return follows(at + 1, low, high) && follows(at + 2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // F0 needs 90 or above (not overlong), and F4 needs at most 8F, which keeps the code point at
    // or below U+10FFFF.
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return follows(at + 1, low, high) && follows(at + 2) && follows(at + 3) ? 4 : 0;
  }
  return 0;
}

// A JSON string. A byte that is not part of well-formed UTF-8 (a file name
// in another encoding) is written as the escape \udcXX of its value XX, as
// Python's "surrogateescape" does, so that the name can be found again.
void AppendJsonString(std::string& out, const std::string& text) {
  out += '"';
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    char escape[8];
    // Valid multi-byte characters are copied as they are, as is printable ASCII other than the
    // quote and the backslash; everything else falls through to be escaped.
    if (const size_t length = Utf8Length(text, at); length > 1 || (length == 1 && c >= 0x20 && c != '"' && c != '\\')) {
      out.append(text, at, length);
      at += length;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        std::snprintf(escape, sizeof escape, "\\u%04x", c < 0x80 ? c : 0xDC00u + c);
        out += escape;
    }
    ++at;
  }
  out += '"';
}

void AppendJson(std::string& out, const nlohmann::ordered_json& value) {
  if (value.is_string()) {
    AppendJsonString(out, value.get_ref<const std::string&>());
  } else if (value.is_object()) {
    out += '{';
    bool first = true;
    // Keys come out in their insertion order, which ordered_json keeps.
    for (const auto& [key, item] : value.items()) {
      if (!first) out += ',';
      first = false;
      AppendJsonString(out, key);
      out += ':';
      AppendJson(out, item);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ',';
      AppendJson(out, value[i]);
    }
    out += ']';
  } else {
    out += value.dump();
  }
}

std::string JsonLine(const nlohmann::ordered_json& object) {
  std::string line;
  AppendJson(line, object);
  return line;
}

void PrintJson(TOutput& out, const nlohmann::ordered_json& object) { out.Print(JsonLine(object)); }

class TJsonReport final : public TReport {
 public:
  // When quiet is set, only the progress events are left out; every other event is still printed.
  TJsonReport(std::FILE* out, bool quiet, TOutputFailure failed) : FOut(out, std::move(failed)), FQuiet(quiet) {}

  void Start(const TRunStart& start) override {
    PrintJson(FOut, {{"event", "start"},
                     {"version", start.Version},
                     {"files", start.Files},
                     {"profile", start.Profile},
                     {"output_folder", start.OutputFolder},
                     {"jobs", start.Jobs}});
  }

  void Progress(const TFileRef& file, const TProgress& p) override {
    if (FQuiet) return;
    nlohmann::ordered_json event = Head("progress", file);
    const std::optional<int> percent = Percent(p);
    const std::optional<double> left = RemainingSeconds(p);
    // Each unknown figure is written as null, so every progress event has the same keys in the
    // same order.
    event["percent"] = percent ? nlohmann::ordered_json(*percent) : nlohmann::ordered_json();
    event["frames"] = p.Frame >= 0 ? nlohmann::ordered_json(p.Frame) : nlohmann::ordered_json();
    // Negative fps values are shown as 0, and fps is null whenever frames are not counted.
    event["fps"] = p.Frame >= 0 ? nlohmann::ordered_json(std::max(0, p.Fps)) : nlohmann::ordered_json();
    event["size"] = p.Size;
    event["time_ms"] = p.CurrentMs;
    event["duration_ms"] = p.TotalMs >= 0 ? nlohmann::ordered_json(p.TotalMs) : nlohmann::ordered_json();
    event["elapsed"] = p.Elapsed;
    event["remaining"] = left ? nlohmann::ordered_json(*left) : nlohmann::ordered_json();
    PrintJson(FOut, event);
  }

  void Log(const TFileRef* file, TLogLevel level, const std::string& message) override {
    LogEvent(file, LevelText(level), message);
  }

  void Finished(const TFileRef& file, TResult result, const std::string& message) override {
    nlohmann::ordered_json event = Head("done", file);
    // Written is set only when an output file exists to show for the file: it is null for a fail,
    // a skip or an output name not yet known.
    event["written"] = OrNull(result != TResult::Fail && result != TResult::Skip && !file.Output.empty(), file.Output);
    event["result"] = ResultText(result);
    // The message is also a "reason" for every result except Done.
    event["reason"] = OrNull(result != TResult::Done, message);
    event["message"] = message;
    nlohmann::ordered_json verified;
    if (file.Verified) {
      nlohmann::ordered_json streams = nlohmann::ordered_json::array();
      for (const TVerifiedStream& stream : file.Verified->Streams)
        streams.push_back({{"type", av::av_get_media_type_string(stream.Type)}, {"codec", stream.Codec}});
      verified = {{"streams", streams}, {"duration", file.Verified->Duration}};
    }
    event["verified"] = verified;
    event["warnings"] = file.Warnings;
    // The stop position is given only for an abort that recorded one (StoppedAt 0 or more).
    event["stopped_at"] = OrNull(result == TResult::Abort && file.StoppedAt >= 0, file.StoppedAt);
    PrintJson(FOut, event);
  }

  void Plan(const TFileRef& file, const TPlan& plan) override {
    nlohmann::ordered_json event = Head("plan", file);
    event["name_taken"] = plan.NameTaken;
    event["codec_threads"] = plan.CodecThreads;
    event["options"] = OptionsJson(plan.Options);
    event["video_encoder"] = OrNull(!plan.VideoEncoder.empty(), plan.VideoEncoder);
    event["audio_encoder"] = OrNull(!plan.AudioEncoder.empty(), plan.AudioEncoder);
    const std::optional<int> volume = VolumePercent(plan.Options.Volume);
    // Volume_percent is null when the volume matches no percent step.
    event["volume_percent"] = OrNull(volume.has_value(), volume.value_or(0));
    event["tracks"] = plan.Tracks;
    if (!file.Result.empty()) event["result"] = file.Result;
    PrintJson(FOut, event);
  }

  void Note(const std::string& text) override { LogEvent(nullptr, "note", text); }

  void Warning(const TFileRef& file, const std::string& message) override { LogEvent(&file, "warning", message); }

  void Summary(const TRunSummary& s) override {
    PrintJson(FOut, {{"event", "summary"},
                     {"files", s.Files},
                     {"done", s.Done},
                     {"failed", s.Failed},
                     {"skipped", s.Skipped},
                     {"stopped", s.Stopped},
                     {"not_begun", s.NotBegun},
                     {"with_warnings", s.WithWarnings},
                     {"exit_code", s.ExitStatus}});
  }

 private:
  void LogEvent(const TFileRef* file, const char* level, const std::string& message) {
    // An event without a file carries the same keys as Head, set to null, so every log event has
    // one shape.
    nlohmann::ordered_json event =
        file ? Head("log", *file)
             : nlohmann::ordered_json{{"event", "log"}, {"file", nullptr}, {"input", nullptr}, {"output", nullptr}};
    event["level"] = level;
    event["message"] = message;
    PrintJson(FOut, event);
  }

  static nlohmann::ordered_json Head(const char* kind, const TFileRef& file) {
    return {{"event", kind},
            {"file", file.Index},
            {"input", file.Input},
            {"output", file.Output.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(file.Output)}};
  }

  TOutput FOut;
  bool FQuiet;
};

// ---- Plain lines -----------------------------------------------------------

class TPlainReport : public TReport {
 public:
  TPlainReport(std::FILE* out, bool quiet, TOutputFailure failed) : FOut(out, std::move(failed)), FQuiet(quiet) {}

  void Start(const TRunStart&) override {}
  void Progress(const TFileRef& file, const TProgress& p) override {
    if (FQuiet) return;
    // Progress lines go to the report's own stream; notes, log lines and warnings go to stderr, so
    // the main output holds only results.
    Line(FOut.Stream(), file.Input + ": " + PercentText(p) + "  " + Figures(p));
  }
  void Log(const TFileRef* file, TLogLevel level, const std::string& message) override {
    // The failure that ends a job is the message of its "Fail" line.
    if (level == llQuiet || (FQuiet && level > llError)) return;
    Line(stderr, (file ? file->Input + ": " : std::string()) + OneLine(message));
  }
  void Finished(const TFileRef& file, TResult result, const std::string& message) override {
    // When quiet is set, only failures are printed among the final lines.
    if (FQuiet && result != TResult::Fail) return;
    Line(FOut.Stream(), FinalLine(file, result, message));
  }
  void Plan(const TFileRef& file, const TPlan& plan) override {
    Line(FOut.Stream(), PlanLine(file, plan) + (file.Result.empty() ? std::string() : "\n  Result: " + file.Result));
  }
  void Note(const std::string& text) override {
    if (!FQuiet) Line(stderr, text);
  }
  void Warning(const TFileRef& file, const std::string& message) override {
    Line(stderr, file.Input + ": warning: " + OneLine(message));
  }
  void Summary(const TRunSummary& summary) override { Line(FOut.Stream(), SummaryLine(summary)); }

 protected:
  virtual void Line(std::FILE* stream, const std::string& text) {
    // Our own stream goes through TOutput so its failures are reported; any other stream is
    // written and flushed without a check.
    if (stream == FOut.Stream()) {
      FOut.Print(text);
      return;
    }
    std::fprintf(stream, "%s\n", text.c_str());
    std::fflush(stream);
  }

  TOutput FOut;
  bool FQuiet;
};

// ---- Terminal --------------------------------------------------------------

// Plain lines scroll above a block of bars, one per running file, that is
// redrawn in place.
class TTerminalReport final : public TPlainReport {
 public:
  using TPlainReport::TPlainReport;
  // Draws the block once more as it stands, which erases it if no bar is left.
  ~TTerminalReport() override { Redraw(); }

  void Progress(const TFileRef& file, const TProgress& p) override {
    if (FQuiet) return;
    // Bars are keyed by file index, so the block lists running files in argument order, and each
    // update replaces that file's last figures.
    FBars[file.Index] = {file.Input, p};
    FChanged = true;
    // Redraws are throttled to one per RedrawInterval; the last change waits for Tick or the next
    // event.
    if (Clock::now() - FLastDraw > RedrawInterval) Redraw();
  }
  void Finished(const TFileRef& file, TResult result, const std::string& message) override {
    // The bar is removed before the final line prints, so that line's redraw already leaves it
    // out; the check after catches the case where nothing was printed.
    FBars.erase(file.Index);
    FChanged = true;
    TPlainReport::Finished(file, result, message);
    if (FChanged) Redraw();
  }
  void Tick() override {
    if (FChanged) Redraw();
  }
  void Batch(const TBatchFigures& figures) override {
    if (FQuiet) return;
    // A change of pause state needs a redraw even if no bar moved.
    FChanged = FChanged || figures.Paused != FWhole.Paused;
    FWhole = figures;
    // A pause shows before the program stops itself.
    if (figures.Paused) Redraw();
  }

 private:
  struct TBar {
    std::string Input;
    TProgress Last;
  };

  // The bars go, the line is printed and the bars come back below it; on
  // our own stream all of it in one write, so the block never flickers.
  void Line(std::FILE* stream, const std::string& text) override {
    // The erase sequence is built first and FDrawn is reset, so Bars() then counts only the lines
    // it redraws.
    std::string chunk = TakeBarsAway();
    if (stream == FOut.Stream()) {
      chunk += text + "\n";
      chunk += Bars();
      Emit(chunk);
    } else {
      // For stderr the erase, the line and the redraw are three writes, because the two streams
      // cannot be combined into one.
      Emit(chunk);
      TPlainReport::Line(stream, text);
      Emit(Bars());
    }
    FChanged = false;
    FLastDraw = Clock::now();
  }

  // Cursor up over the drawn block and erase it; empty when none is drawn.
  std::string TakeBarsAway() {
    std::string text;
    // ESC[nF moves the cursor to the start of the line n lines up, and ESC[J clears from there to
    // the end of the screen.
    if (FDrawn > 0) text = "\x1b[" + std::to_string(FDrawn) + "F\x1b[J";
    FDrawn = 0;
    return text;
  }

  std::string Bars() {
    std::string text;
    const size_t width = Width();
    for (const auto& [index, bar] : FBars) {
      text += ProgressLine(FileName(bar.Input), bar.Last, width) + "\n";
      // FDrawn counts each line drawn, so the next TakeBarsAway moves up exactly over this block.
      ++FDrawn;
    }
    // The whole batch below its running files.
    if (!FBars.empty() || FWhole.Paused)
      if (const std::string whole = BatchProgressLine(FWhole, width); !whole.empty()) {
        text += whole + "\n";
        ++FDrawn;
      }
    return text;
  }

  void Redraw() {
    std::string chunk = TakeBarsAway();  // before Bars() counts the new block
    chunk += Bars();
    Emit(chunk);
    FChanged = false;
    FLastDraw = Clock::now();
  }

  void Emit(const std::string& text) {
    // Whatever the stream still holds goes first.
    if (!text.empty()) FOut.Write(text);
  }

  size_t Width() const {
    winsize size{};
    // The terminal's own width is used when the ioctl succeeds and reports more than 10 columns;
    // otherwise the width is 80.
    if (ioctl(fileno(FOut.Stream()), TIOCGWINSZ, &size) == 0 && size.ws_col > 10) return size.ws_col;
    return 80;
  }

  std::map<int, TBar> FBars;
  TBatchFigures FWhole;
  int FDrawn = 0;
  bool FChanged = false;
  Clock::time_point FLastDraw{};
};

}  // namespace

TOutputMode DetectOutputMode(bool json) {
  if (json) return TOutputMode::Json;
  const char* term = std::getenv("TERM");
  // An unset TERM still counts as a terminal; only a TERM of exactly "dumb" forces plain lines.
  if (isatty(STDOUT_FILENO) && !(term && std::strcmp(term, "dumb") == 0)) return TOutputMode::Terminal;
  return TOutputMode::Plain;
}

const char* ResultText(TResult result) {
  switch (result) {
    case TResult::Done: return "Done";
    case TResult::Fail: return "Fail";
    case TResult::Abort: return "Abort";
    case TResult::Skip: return "Skip";
  }
  // Reached only for a value outside the enumerators; an unknown result is reported as a failure.
  return "Fail";
}

std::unique_ptr<TReport> MakeReport(TOutputMode mode, std::FILE* out, bool quiet, TOutputFailure failed) {
  switch (mode) {
    case TOutputMode::Json: return std::make_unique<TJsonReport>(out, quiet, std::move(failed));
    case TOutputMode::Terminal: return std::make_unique<TTerminalReport>(out, quiet, std::move(failed));
    case TOutputMode::Plain: break;
  }
  // Plain is also what any mode not listed here gets.
  return std::make_unique<TPlainReport>(out, quiet, std::move(failed));
}

namespace {

// Every report also as lines of the log file, whatever the screen shows.
class TLoggedReport final : public TReport {
 public:
  TLoggedReport(std::unique_ptr<TReport> report, TBatchLog& log) : FReport(std::move(report)), FLog(log) {}

  void Start(const TRunStart& start) override {
    // The run's first log line sums up its settings: counts of files and jobs, with singular or
    // plural words.
    FLog.Note("", "kestrova-cli " + start.Version + ": " + std::to_string(start.Files) +
                      (start.Files == 1 ? " file" : " files") + ", profile \"" + start.Profile + "\", output folder " +
                      start.OutputFolder + ", " + std::to_string(start.Jobs) + (start.Jobs == 1 ? " job" : " jobs"));
    FReport->Start(start);
  }
  // Progress and Tick reach only the screen; the log file gets no progress lines.
  void Progress(const TFileRef& file, const TProgress& progress) override { FReport->Progress(file, progress); }
  void Log(const TFileRef* file, TLogLevel level, const std::string& message) override {
    // Library messages go to the log with an empty file name when no file is given, before the
    // screen report sees them.
    FLog.Write(level, file ? file->Input : std::string(), message);
    FReport->Log(file, level, message);
  }
  void Finished(const TFileRef& file, TResult result, const std::string& message) override {
    std::string text = ResultText(result);
    // A Done with output "b.mp4" and no message logs "Done -> b.mp4"; a Fail with message "no
    // stream" logs "Fail: no stream".
    if (result != TResult::Fail && result != TResult::Skip && !file.Output.empty()) text += " -> " + file.Output;
    if (!message.empty() && (result != TResult::Done || file.Output.empty())) text += ": " + message;
    if (result == TResult::Fail)
      FLog.Failure(file.Input, text);
    else
      FLog.Note(file.Input, text);
    FReport->Finished(file, result, message);
  }
  void Plan(const TFileRef& file, const TPlan& plan) override {
    FLog.Note(file.Input, "Plan -> " + file.Output);
    FReport->Plan(file, plan);
  }
  void Note(const std::string& text) override {
    FLog.Note("", text);
    FReport->Note(text);
  }
  void Warning(const TFileRef& file, const std::string& message) override {
    FLog.Warning(file.Input, "Warning: " + message);
    FReport->Warning(file, message);
  }
  void Summary(const TRunSummary& summary) override {
    FLog.Note("", SummaryLine(summary) + ", exit status " + std::to_string(summary.ExitStatus));
    FReport->Summary(summary);
  }
  void Tick() override { FReport->Tick(); }

 private:
  std::unique_ptr<TReport> FReport;
  TBatchLog& FLog;
};

}  // namespace

std::unique_ptr<TReport> WithLogFile(std::unique_ptr<TReport> report, TBatchLog& log) {
  return std::make_unique<TLoggedReport>(std::move(report), log);
}

std::string SummaryLine(const TRunSummary& s) {
  // The stopped files the run counts take in those never begun.
  TBatchCounts counts;
  counts.Done = s.Done;
  counts.Failed = s.Failed;
  counts.Skipped = s.Skipped;
  // Example: Stopped 5 with NotBegun 2 counts 3 stopped and 2 not begun, so no file is counted
  // twice.
  counts.Stopped = s.Stopped - s.NotBegun;
  counts.NotBegun = s.NotBegun;
  counts.WithWarnings = s.WithWarnings;
  return std::to_string(s.Files) + (s.Files == 1 ? " file: " : " files: ") + CountSentence(counts);
}

namespace {

template <typename T>
nlohmann::ordered_json FieldJson(const T& value) {
  // Any field type nlohmann::json can convert goes through here unchanged.
  return value;
}
template <size_t N>
nlohmann::ordered_json FieldJson(const char (&text)[N]) {
  // Fixed char arrays stop at the first NUL, or at N bytes when none is found, so no read goes
  // past the field.
  return std::string(text, strnlen(text, N));
}

}  // namespace

nlohmann::ordered_json OptionsJson(const TOutputOptions& o) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
// The macro is expanded once per field of the record, and each field's name becomes its key, in
// the order the list declares them.
#define KESTROVA_FIELD_JSON(Type, Name, Default) json[#Name] = FieldJson(o.Name);
  KESTROVA_OUTPUT_OPTIONS(KESTROVA_FIELD_JSON)
#undef KESTROVA_FIELD_JSON
  return json;
}

std::string OneLine(std::string text) {
  // Every CR and LF becomes one blank, and trailing blanks are then removed: "a\r\nb\n" gives "a
  // b".
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

int PrintJson(std::FILE* out, const nlohmann::ordered_json& object) {
  // This overload has no TOutput, so the fflush result is returned for the caller to check.
  std::fprintf(out, "%s\n", JsonLine(object).c_str());
  return std::fflush(out);
}

std::string BatchProgressLine(const TBatchFigures& figures, size_t columns) {
  // The last column is left free, as for the bars; a width of 0 gives room 0.
  const size_t room = columns > 0 ? columns - 1 : 0;
  const std::vector<std::string> wordings = BatchWordings(figures);
  // The first wording that fits wins, in the order BatchWordings returns them; if none fits, the
  // last one is cut to the room.
  for (const std::string& wording : wordings)
    if (Columns(wording) <= room) return wording;
  return wordings.empty() ? std::string() : Fit(wordings.back(), room);
}

std::vector<std::string> FitLineParts(const std::vector<TLinePart>& parts, const std::vector<size_t>& order,
                                      size_t room) {
  enum TStage { sWhole, sShortened, sShortForm, sGone };
  // A part without text is not shown at all.
  std::vector<TStage> stages(parts.size());
  // Parts with no text start out gone and are never counted, so they add no separator.
  for (size_t i = 0; i < parts.size(); ++i) stages[i] = parts[i].Text.empty() ? sGone : sWhole;
  const auto width = [&](size_t i) -> size_t {
    const TLinePart& part = parts[i];
    switch (stages[i]) {
      case sWhole: return Columns(part.Text);
      case sShortened: return std::min(Columns(part.Text), part.Least);
      case sShortForm: return Columns(part.Short);
      case sGone: return 0;
    }
    return 0;
  };
  const auto total = [&] {
    size_t columns = 0;
    bool first = true;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (stages[i] == sGone) continue;
      // The separator before a part counts only if a part before it is shown, so the first shown
      // part adds none.
      columns += (first ? 0 : Columns(parts[i].Before)) + width(i);
      first = false;
    }
    return columns;
  };
  // Each entry in the order takes one part one step further, and fitting stops as soon as the line
  // fits. A part listed twice, as the name is, can go from shortened to gone.
  for (const size_t i : order) {
    if (total() <= room) break;
    if (i >= parts.size()) continue;
    const TLinePart& part = parts[i];
    TStage& stage = stages[i];
    // Parts with a Least are shortened first, then parts with a Short form switch to it, and parts
    // not marked Kept are finally dropped. A Kept part without a Short form stays whole.
    if (stage == sWhole && part.Least > 0)
      stage = sShortened;
    else if (stage < sShortForm && !part.Short.empty())
      stage = sShortForm;
    else if (!part.Kept)
      stage = sGone;
  }
  // A shortened part takes back the room the line has left.
  const size_t used = total();
  // Room 60 with 55 used leaves 5 spare, and a 30-column name shortened to 12 widens to 17
  // columns.
  size_t spare = room > used ? room - used : 0;
  std::vector<std::string> texts(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    switch (stages[i]) {
      case sWhole: texts[i] = parts[i].Text; break;
      case sShortened: {
        const size_t least = width(i);
        const size_t columns = std::min(Columns(parts[i].Text), least + spare);
        // Spare room goes to shortened parts in line order, and each one takes only what it needs.
        spare -= columns - least;
        texts[i] = Shortened(parts[i].Text, columns);
        break;
      }
      case sShortForm: texts[i] = parts[i].Short; break;
      case sGone: break;
    }
  }
  return texts;
}

std::string ProgressLine(const std::string& name, const TProgress& progress, size_t columns) {
  // The name keeps 12 characters before the bar and the size give way.
  constexpr size_t kShortestName = 12;
  // The bar has between 10 and 24 cells.
  constexpr size_t kFewestCells = 10, kMostCells = 24;
  // The last column stays free: a line that fills it wraps on some terminals.
  const size_t room = columns > 0 ? columns - 1 : 0;
  // The parts in line order; the bar is drawn at its fewest cells first.
  constexpr size_t kBar = 0, kPercent = 1, kName = 2, kFrames = 3, kSize = 4, kElapsed = 5, kRemaining = 6;
  const std::string left = RemainingText(progress);
  std::vector<TLinePart> parts(7);
  parts[kBar].Text = "[" + std::string(kFewestCells, '.') + "] ";
  parts[kPercent].Text = PercentText(progress);  // " 42%": its own blank before it
  parts[kBar].Before = parts[kPercent].Before = "";
  // The percentage is not in the order, and the remaining time is Kept, so both always show; the
  // remaining time may switch to its short "left" form.
  parts[kPercent].Kept = parts[kRemaining].Kept = true;
  parts[kName].Text = name;
  parts[kName].Least = kShortestName;
  parts[kFrames].Text = FramesText(progress);
  parts[kSize].Text = SizeText(progress.Size);
  parts[kElapsed].Text = "elapsed " + ClockText(progress.Elapsed);
  parts[kRemaining].Text = "remaining " + left;
  parts[kRemaining].Short = left + " left";
  const std::vector<std::string> texts =
      FitLineParts(parts, {kFrames, kName, kBar, kSize, kElapsed, kRemaining, kName}, room);

  std::string line;
  for (size_t i = 0; i < texts.size(); ++i)
    if (!texts[i].empty()) line += (line.empty() ? std::string() : parts[i].Before) + texts[i];
  if (!texts[kBar].empty()) {
    // The bar widens into what room is left.
    const size_t cells = kFewestCells + std::min(kMostCells - kFewestCells, room - std::min(room, Columns(line)));
    const size_t filled = static_cast<size_t>(Percent(progress).value_or(0)) * cells / 100;
    // The fitted line starts with the narrow bar's text, which is plain ASCII, so cutting its byte
    // length removes exactly that text.
    line = "[" + std::string(filled, '#') + std::string(cells - filled, '.') + "] " + line.substr(texts[kBar].size());
  }
  // Cutting the line is the last resort, for terminals too narrow even once every part has been
  // shortened or dropped.
  return Fit(line, room);
}
