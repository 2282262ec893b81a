// kestrova-bench-measure [-o FILE] COMMAND [ARG...]: runs the command and
// prints its wall time, processor time (user + system, all its threads) and
// peak resident size, so that the benchmark needs no external timing tool:
//   wall_seconds=12.345 cpu_seconds=23.456 max_rss_kb=81234 status=0
// The line goes to FILE when given (the command's own output then stays
// apart from it), else to standard output. The exit status is the
// command's (127 when it could not be started).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  int first = 1;
  const char* report = nullptr;
  if (argc > 2 && std::strcmp(argv[1], "-o") == 0) {
    report = argv[2];
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: %s [-o FILE] COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  std::FILE* out = report ? std::fopen(report, "w") : stdout;
  if (!out) {
    std::perror(report);
    return 127;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 127;
  }
  if (child == 0) {
    execvp(argv[first], argv + first);
    std::perror(argv[first]);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) < 0) {
    std::perror("wait4");
    return 127;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  const double cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  std::fprintf(out, "wall_seconds=%.3f cpu_seconds=%.3f max_rss_kb=%ld status=%d\n", wall, cpu, usage.ru_maxrss, code);
  if (out != stdout) std::fclose(out);
  return code;
}
