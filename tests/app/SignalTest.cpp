// The real program, started as the desktop starts it with a file on its
// command line, ended by a signal: it ends with 128 + the signal and keeps
// its settings. The file named is a named pipe that nobody writes to: it
// must not hold up the window, or the signal would never be handled.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSettings>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "AppHarness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits up to Timeout for the child to end; its wait status, or -1.
int WaitForExit(pid_t child, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

TEST(SignalTest, TheProgramEndsOnASignalWithTheCommandLinesStatus) {
  const std::string program = std::string(KESTROVA_APP_DIR) + "/kestrova";
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    fixtures::TTempFolder home;
    const std::string pipe = home.File("capture.ts");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string settings = home.File("config/Tessaly/Kestrova.conf");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      setenv("XDG_CONFIG_HOME", home.File("config").c_str(), 1);
      setenv("XDG_STATE_HOME", home.File("state").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", home.Path().c_str(), 1);
      execl(program.c_str(), program.c_str(), pipe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The first start writes the settings before the window shows; the
    // file on the command line joins the list just after.
    const bool started = TAppHarness::WaitFor([&settings] { return fs::exists(settings); }, 20s);
    if (started) std::this_thread::sleep_for(500ms);
    kill(child, signal);
    const int status = WaitForExit(child, 10s);
    if (status == -1) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    ASSERT_TRUE(started);
    ASSERT_NE(status, -1) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    const QSettings store(QString::fromStdString(settings), QSettings::IniFormat);
    EXPECT_EQ(store.value("DropDownItems").toInt(), 27);
    EXPECT_EQ(store.value("ComboOutputFormat").toInt(), 0);
  }
}

}  // namespace
