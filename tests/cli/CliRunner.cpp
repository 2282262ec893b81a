// Running kestrova-cli as a script would, for the tests.
#include "CliRunner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

std::vector<char*> Argv(const std::vector<std::string>& args, std::string& program) {
  program = KESTROVA_CLI;
  std::vector<char*> argv{program.data()};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

int WaitStatus(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads the descriptors until both end or the time runs out; returns false
// on the time limit.
bool Drain(int outFd, int errFd, TCliRun& run, const TLineWatcher& watcher, pid_t child, int timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  size_t watched = 0;  // bytes of Out already given to the watcher
  // A negative descriptor is one not read; poll passes over it.
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = (outFd >= 0 ? 1 : 0) + (errFd >= 0 ? 1 : 0);
  while (open > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? run.Out : run.Err).append(buffer, static_cast<size_t>(got));
    }
    for (size_t end; watcher && (end = run.Out.find('\n', watched)) != std::string::npos; watched = end + 1)
      watcher(run.Out.substr(watched, end - watched), child);
  }
  return true;
}

}  // namespace

std::vector<nlohmann::json> TCliRun::Events() const {
  std::vector<nlohmann::json> events;
  size_t start = 0;
  for (size_t end; (end = Out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = Out.substr(start, end - start);
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    EXPECT_TRUE(event.is_object()) << "not a JSON object: " << line;
    if (event.is_object()) events.push_back(event);
  }
  EXPECT_EQ(start, Out.size()) << "unfinished last line: " << Out.substr(start);
  return events;
}

std::vector<nlohmann::json> TCliRun::Done() const {
  std::vector<nlohmann::json> done;
  for (const auto& event : Events())
    if (event.value("event", "") == "done") done.push_back(event);
  return done;
}

namespace {

// Standard output goes to a pipe read back, or to Output when it is a
// descriptor (not read back).
TCliRun Run(std::vector<char*> argv, const std::string* input, const std::string& dir, const TLineWatcher& watcher,
            int timeoutSeconds, int output = -1) {
  TCliRun run;
  int out[2] = {-1, -1}, err[2], in[2] = {-1, -1};
  if ((output < 0 && pipe2(out, O_CLOEXEC) != 0) || pipe2(err, O_CLOEXEC) != 0 ||
      (input && pipe2(in, O_CLOEXEC) != 0)) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return run;
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(output >= 0 ? output : out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (input) dup2(in[0], STDIN_FILENO);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (out[1] >= 0) close(out[1]);
  close(err[1]);
  if (input) {
    close(in[0]);
    // Small inputs only: the pipe holds them before the program reads.
    if (write(in[1], input->data(), input->size()) != static_cast<ssize_t>(input->size()))
      ADD_FAILURE() << "could not give the program its input";
    close(in[1]);
  }
  const bool finished = Drain(out[0], err[0], run, watcher, child, timeoutSeconds);
  if (!finished) kill(child, SIGKILL);
  if (out[0] >= 0) close(out[0]);
  close(err[0]);
  run.Status = WaitStatus(child);
  if (!finished) {
    ADD_FAILURE() << argv[0] << " did not end within " << timeoutSeconds << " s";
    run.Status = -1;
  }
  return run;
}

}  // namespace

TCliRun RunCli(const std::vector<std::string>& args, const TLineWatcher& watcher, int timeoutSeconds) {
  std::string program;
  return Run(Argv(args, program), nullptr, {}, watcher, timeoutSeconds);
}

TCliRun RunCliWithOutputOn(int output, const std::vector<std::string>& args, int timeoutSeconds) {
  std::string program;
  return Run(Argv(args, program), nullptr, {}, {}, timeoutSeconds, output);
}

TCliRun RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                   const std::string& dir, int timeoutSeconds) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return Run(argv, &input, dir, {}, timeoutSeconds);
}

TCliRun RunCliOnTerminal(const std::vector<std::string>& args, int timeoutSeconds, int columns) {
  TCliRun run;
  std::string program;
  std::vector<char*> argv = Argv(args, program);
  int terminal = -1;
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 40;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
  if (child < 0) {
    ADD_FAILURE() << "forkpty: " << std::strerror(errno);
    return run;
  }
  if (child == 0) {
    setenv("TERM", "xterm", 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The terminal side reports an error instead of an end of file once the
  // program has gone; both end the reading.
  const bool finished = Drain(terminal, -1, run, {}, child, timeoutSeconds);
  if (!finished) kill(child, SIGKILL);
  close(terminal);
  run.Status = WaitStatus(child);
  if (!finished) {
    ADD_FAILURE() << "kestrova-cli did not end within " << timeoutSeconds << " s";
    run.Status = -1;
  }
  return run;
}

int RunInterrupted(const std::vector<std::string>& args, const std::string& dir, const std::function<bool()>& ready) {
  std::vector<std::string> all = args;
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    if (chdir(dir.c_str()) != 0) _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  setpgid(child, child);
  bool interrupted = false;
  for (int turn = 0; turn < 6000 && !interrupted; ++turn) {
    if (waitpid(child, nullptr, WNOHANG) == child) return -1;  // ended before it could be interrupted
    if (ready()) {
      kill(-child, SIGINT);
      interrupted = true;
    } else {
      usleep(20000);
    }
  }
  if (!interrupted) kill(-child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  return interrupted && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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
    if (columns.size() != 9) {
      ADD_FAILURE() << "job log line: " << line;
      continue;
    }
    lines.push_back({std::stoi(columns[0]), columns[1], std::stoi(columns[6]), std::stoi(columns[7]), columns[8]});
  }
  return lines;
}
