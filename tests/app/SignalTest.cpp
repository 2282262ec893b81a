// The real program, started as the desktop starts it with a file on its
// command line, ended by a signal: it ends with 128 + the signal and keeps
// its settings. The file named is a named pipe that nobody writes to: it
// must not hold up the window, or the signal would never be handled.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "AppHarness.h"
#include "ChildProcess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SignalTest, TheProgramEndsOnASignalWithTheCommandLinesStatus) {
  const std::string program = std::string(KESTROVA_APP_DIR) + "/kestrova";
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    fixtures::TTempFolder home;
    const std::string pipe = home.File("capture.ts");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string settings = home.File("config/Tessaly/Kestrova.conf");
    fixtures::TChildProcess child({program, pipe}, {.Out = {},
                                                    .Err = {},
                                                    .Environment = {{"QT_QPA_PLATFORM", "offscreen"},
                                                                    {"XDG_CONFIG_HOME", home.File("config")},
                                                                    {"XDG_STATE_HOME", home.File("state")},
                                                                    {"XDG_RUNTIME_DIR", home.Path()}}});
    ASSERT_EQ(child.Problem(), "");
    // The first start writes the settings before the window shows; the
    // file on the command line joins the list just after.
    const bool started = TAppHarness::WaitFor([&settings] { return fs::exists(settings); }, 20s);
    if (started) std::this_thread::sleep_for(500ms);
    child.Signal(signal);
    const fixtures::TChildEnd end = child.Finish(60s);
    ASSERT_TRUE(started);
    ASSERT_FALSE(end.TimedOut) << end.Problem;
    ASSERT_TRUE(end.Exited()) << end.Describe();
    EXPECT_EQ(end.ExitCode(), 128 + signal);
    const QSettings store(QString::fromStdString(settings), QSettings::IniFormat);
    EXPECT_EQ(store.value("DropDownItems").toInt(), 27);
    EXPECT_EQ(store.value("ComboOutputFormat").toInt(), 0);
  }
}

}  // namespace
