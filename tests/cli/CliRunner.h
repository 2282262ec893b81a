// Runs the kestrova-cli binary as a script would and collects what it said.
#pragma once

#include <sys/types.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ChildProcess.h"

struct TCliRun {
  int Status = -1;  // exit status; 128 + N after signal N; -1 after the time limit
  std::string Out;  // standard output
  std::string Err;  // standard error
  // Standard output read as one JSON object per line; a line that is no
  // JSON object fails the calling test.
  std::vector<nlohmann::json> Events() const;
  // The "done" events.
  std::vector<nlohmann::json> Done() const;
};

// kestrova-cli's path followed by Args, as a child process takes them.
std::vector<std::string> CliCommand(const std::vector<std::string>& args);

// What a child that ran to its end said; one that could not be started or
// did not end in time fails the calling test.
TCliRun Finished(const fixtures::TChildEnd& end);

// Called with each complete line of standard output while the program runs.
using TLineWatcher = std::function<void(const std::string& line, pid_t program)>;

TCliRun RunCli(const std::vector<std::string>& args, const TLineWatcher& watcher = {}, int timeoutSeconds = 180);

// The same with standard output on Output, a descriptor the caller keeps
// (a full disk, a pipe no one reads); standard error is read back.
TCliRun RunCliWithOutputOn(int output, const std::vector<std::string>& args, int timeoutSeconds = 180);

// Any program (a path, or a name looked up on PATH) the same way, with
// Input on its standard input (closed after it), in folder Dir when given.
TCliRun RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input = {},
                   const std::string& dir = {}, int timeoutSeconds = 180);

// The same on a pseudo-terminal of that many columns (standard output and
// error both go to it).
TCliRun RunCliOnTerminal(const std::vector<std::string>& args, int timeoutSeconds = 180, int columns = 120);

// Runs Program with Args in a process group of its own, as a shell runs a
// command in the foreground, in folder Dir, and sends the group SIGINT
// (Ctrl-C) once Ready holds; its exit status, or -1 when Ready never held
// in time.
int RunInterrupted(const std::vector<std::string>& args, const std::string& dir, const std::function<bool()>& ready);

// Whether a program of that name is on the search path.
bool OnPath(const std::string& program);

// A line of GNU parallel's job log.
struct TJobLogLine {
  int Seq = 0;
  std::string Host;
  int Exit = -1;
  int Signal = -1;
  std::string Command;
};

// The lines of a job log after its column names; a line of another shape
// fails the calling test.
std::vector<TJobLogLine> ReadJobLog(const std::string& path);
