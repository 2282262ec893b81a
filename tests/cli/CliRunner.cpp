// Running kestrova-cli as a script would, for the tests.
#include "CliRunner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "ChildProcess.h"

// Splits standard output at each newline and parses every complete line with exceptions turned
// off, so a line that is no JSON object records a test failure and is skipped instead of throwing.
std::vector<nlohmann::json> TCliRun::Events() const {
  std::vector<nlohmann::json> events;
  size_t start = 0;
  for (size_t end; (end = Out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = Out.substr(start, end - start);
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    EXPECT_TRUE(event.is_object()) << "not a JSON object: " << line;
    if (event.is_object()) events.push_back(event);
  }
  // After the loop start points just past the last newline; output "a\nb" leaves start at 2,
  // failing with the unfinished "b".
  EXPECT_EQ(start, Out.size()) << "unfinished last line: " << Out.substr(start);
  return events;
}

std::vector<nlohmann::json> TCliRun::Done() const {
  std::vector<nlohmann::json> done;
  // value() falls back to "" when an event has no "event" key, so such events are never counted as
  // done.
  for (const auto& event : Events())
    if (event.value("event", "") == "done") done.push_back(event);
  return done;
}

std::vector<std::string> CliCommand(const std::vector<std::string>& args) {
  std::vector<std::string> argv{KESTROVA_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

TCliRun Finished(const fixtures::TChildEnd& end) {
  // A start or time-limit problem is recorded as a failure, but what was read is still returned so
  // the caller's own checks run.
  if (!end.Problem.empty()) ADD_FAILURE() << end.Problem;
  return {end.ShellStatus(), end.Out, end.Err};
}

namespace {

// The program to its end, what it said read back.
TCliRun Run(const std::vector<std::string>& argv, const fixtures::TChildOptions& options, int timeoutSeconds,
            const TLineWatcher& watcher = {}) {
  fixtures::TChildProcess program(argv, options);
  // The watcher is given the child's pid so it can signal the program while it runs; the lambda
  // refers to program, which lives until Finish returns.
  return Finished(program.Finish(std::chrono::seconds(timeoutSeconds), [&](const std::string& line) {
    if (watcher) watcher(line, program.Pid());
  }));
}

}  // namespace

TCliRun RunCli(const std::vector<std::string>& args, const TLineWatcher& watcher, int timeoutSeconds) {
  return Run(CliCommand(args), {}, timeoutSeconds, watcher);
}

TCliRun RunCliWithOutputOn(int output, const std::vector<std::string>& args, int timeoutSeconds) {
  return Run(CliCommand(args), {.Out = fixtures::TStream::Into(output)}, timeoutSeconds);
}

TCliRun RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                   const std::string& dir, int timeoutSeconds) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, {.Input = input, .Dir = dir}, timeoutSeconds);
}

TCliRun RunCliOnTerminal(const std::vector<std::string>& args, int timeoutSeconds, int columns) {
  return Run(CliCommand(args), {.Environment = {{"TERM", "xterm"}}, .TerminalColumns = columns}, timeoutSeconds);
}

int RunInterrupted(const std::vector<std::string>& args, const std::string& dir, const std::function<bool()>& ready) {
  // Both output streams are discarded and the child leads its own process group, so the SIGINT
  // below reaches the whole group.
  fixtures::TChildProcess program(
      args, {.Out = fixtures::TStream::Discard(), .Err = fixtures::TStream::Discard(), .Dir = dir, .OwnGroup = true});
  // Up to 6000 turns of 20 ms each, about 120 seconds, before giving up.
  for (int turn = 0; turn < 6000; ++turn) {
    if (!program.Running()) return -1;  // ended before it could be interrupted
    if (ready()) {
      program.Signal(SIGINT);
      const fixtures::TChildEnd end = program.Finish();
      // Called only so that a problem fails the test; the value returned is the child's exit code.
      Finished(end);
      return end.ExitCode();
    }
    usleep(20000);
  }
  return -1;  // never ready: the program and its group are killed as it goes
}

// "command -v" exits with status 0 only when the shell finds the name.
bool OnPath(const std::string& program) { return RunProgram("sh", {"-c", "command -v " + program}).Status == 0; }

std::vector<TJobLogLine> ReadJobLog(const std::string& path) {
  std::ifstream log(path);
  std::vector<TJobLogLine> lines;
  std::string line;
  std::getline(log, line);  // the column names
  EXPECT_TRUE(line.starts_with("Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand")) << line;
  while (std::getline(log, line)) {
    std::vector<std::string> columns;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) columns.push_back(field);
    // A line that does not split into exactly nine tab-separated fields is reported and skipped.
    if (columns.size() != 9) {
      ADD_FAILURE() << "job log line: " << line;
      continue;
    }
    // Keeps columns 0, 1, 6, 7 and 8 (Seq, Host, Exitval, Signal, Command); std::stoi throws if
    // any of the numeric ones is not a number.
    lines.push_back({std::stoi(columns[0]), columns[1], std::stoi(columns[6]), std::stoi(columns[7]), columns[8]});
  }
  return lines;
}
