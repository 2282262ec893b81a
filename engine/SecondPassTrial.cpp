// The second pass's encoder open, tried in a child process first.
#include "SecondPassTrial.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <thread>

namespace {

// A second pass's open reads its statistics and fits a curve to them: well
// under a second even for a film. A child that takes longer is caught in a
// lock another thread held when it was made; the open is then left to the
// job itself.
constexpr auto kTrialTime = std::chrono::seconds(20);

void Silent(void*, int, const char*, va_list) {}

}  // namespace

bool SecondPassOpens(AVCodecContext* enc, const AVCodec* codec) {
  if (!(enc->flags & AV_CODEC_FLAG_PASS2) || codec->wrapper_name) return true;
  const pid_t child = fork();
  if (child < 0) return true;
  if (child == 0) {
    // The child only answers: its library lines would reach the parent's
    // log receivers, whose locks it does not own, and the C library's
    // words on the fault it may meet are not the user's business.
    av::av_log_set_callback(Silent);
    const int nowhere = open("/dev/null", O_WRONLY);
    if (nowhere >= 0) dup2(nowhere, STDERR_FILENO);
    _exit(av::avcodec_open2(enc, codec, nullptr) >= 0 ? 0 : 1);
  }
  const auto deadline = std::chrono::steady_clock::now() + kTrialTime;
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (ended < 0) return true;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
