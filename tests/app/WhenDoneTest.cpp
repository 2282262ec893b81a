// "When done": after a batch, a countdown that one key cancels, then the
// window quits, or asks the login manager to suspend or power off. The login
// manager is a stand-in on a private message bus this test starts.
#include <QComboBox>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QLabel>
#include <QSettings>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <optional>

#include "AppHarness.h"
#include "ChildProcess.h"
#include "Dialogs.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// A message bus of the test's own: no system service is ever asked.
class TPrivateBus {
 public:
  explicit TPrivateBus(const fixtures::TTempFolder& folder) {
    const std::string config = folder.File("bus.conf");
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << folder.File("bus")
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    // It writes its address once it listens.
    const std::string printed = folder.File("bus.address");
    FDaemon.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"},
                    fixtures::TChildOptions{.Out = fixtures::TStream::ToFile(printed), .Err = {}});
    std::string text;
    TAppHarness::WaitFor(
        [&] {
          std::ifstream file(printed);
          text.assign(std::istreambuf_iterator<char>(file), {});
          return text.ends_with('\n') || !FDaemon->Running();
        },
        10s);
    if (text.ends_with('\n')) Address = Q(text.substr(0, text.size() - 1));
  }
  QString Address;

 private:
  std::optional<fixtures::TChildProcess> FDaemon;  // killed and reaped as the bus goes
};

// org.freedesktop.login1's manager, as far as the window uses it: each call
// is noted and answered.
class TLogin1StandIn : public QDBusVirtualObject {
 public:
  struct TCall {
    QString Method;
    QVariantList Arguments;
  };
  std::vector<TCall> Calls;

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != "org.freedesktop.login1.Manager") return false;
    Calls.push_back({message.member(), message.arguments()});
    connection.send(message.createReply());
    return true;
  }
  QString introspect(const QString&) const override { return {}; }
};

TEST(WhenDoneTest, TheLoginManagerIsAskedAfterTheCountdownAndNotAfterACancel) {
  if (fixtures::RunChild({"sh", "-c", "command -v dbus-daemon"}).ExitCode() != 0)
    GTEST_SKIP() << "dbus-daemon is not installed";
  fixtures::TTempFolder folder, input, output;
  TPrivateBus bus(folder);
  ASSERT_FALSE(bus.Address.isEmpty());
  // The window's "system bus" is this one.
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address.toUtf8());
  QDBusConnection standInBus = QDBusConnection::connectToBus(bus.Address, "login1-stand-in");
  ASSERT_TRUE(standInBus.isConnected()) << standInBus.lastError().message().toStdString();
  TLogin1StandIn login1;
  ASSERT_TRUE(standInBus.registerService("org.freedesktop.login1"));
  ASSERT_TRUE(standInBus.registerVirtualObject("/org/freedesktop/login1", &login1));

  TAppHarness app;
  ASSERT_NE(app.Start(), nullptr);
  app.Form().SetWhenDoneTimes(2, 0);
  app.FolderToChoose = Q(output.Path());
  app.Click("ButtonBrowseForFolder");
  const std::string clip = input.File("clip.avi");
  fs::copy_file(TAppClips::Get().Short(), clip);
  app.AddFiles({Q(clip)});
  auto* whenDone = app.Form().Form4().ComboWhenDone();
  auto* evenIfFailed = app.Form().Form4().CheckBoxWhenDoneFailed();
  QStringList entries;
  for (int i = 0; i < whenDone->count(); ++i) entries << whenDone->itemText(i);
  EXPECT_EQ(entries, QStringList({"Do nothing", "Quit", "Suspend", "Power off"}));
  EXPECT_EQ(whenDone->currentIndex(), 0);
  EXPECT_EQ(evenIfFailed->text(), "even if a file failed");
  TFormCountdown& countdown = app.Form().FormCountdown();
  const auto batch = [&] {
    const int before = app.Completions();
    app.Click("ButtonConvert");
    return TAppHarness::WaitFor([&] { return app.Completions() > before; });
  };

  // "Do nothing": no countdown.
  ASSERT_TRUE(batch());
  EXPECT_FALSE(countdown.isVisible());

  // "Suspend": after the countdown, one call of the manager's Suspend, not interactive.
  whenDone->setCurrentIndex(2);
  EXPECT_EQ(QSettings(Q(app.SettingsFile()), QSettings::IniFormat).value("When Done").toInt(), 2);
  ASSERT_TRUE(batch());
  ASSERT_TRUE(countdown.isVisible());
  EXPECT_EQ(countdown.findChild<QLabel*>("LabelCountdown")->text(), "Kestrova suspends the computer in 2 s.");
  ASSERT_TRUE(TAppHarness::WaitFor([&] { return !login1.Calls.empty(); }, 30s));
  EXPECT_FALSE(countdown.isVisible());
  ASSERT_EQ(login1.Calls.size(), 1u);
  EXPECT_EQ(login1.Calls[0].Method, "Suspend");
  EXPECT_EQ(login1.Calls[0].Arguments, QVariantList({false}));

  // "Power off", cancelled with a key: no call.
  whenDone->setCurrentIndex(3);
  ASSERT_TRUE(batch());
  ASSERT_TRUE(countdown.isVisible());
  QTest::keyClick(&countdown, Qt::Key_Space);
  EXPECT_FALSE(countdown.isVisible());
  TAppHarness::Pump(3s);
  EXPECT_EQ(login1.Calls.size(), 1u);

  // A failed file: nothing, unless "even if a file failed" is ticked.
  app.AddFiles({Q(input.File("missing.avi"))});
  ASSERT_TRUE(batch());
  EXPECT_FALSE(countdown.isVisible());
  evenIfFailed->setChecked(true);
  ASSERT_TRUE(batch());
  ASSERT_TRUE(countdown.isVisible());
  ASSERT_TRUE(TAppHarness::WaitFor([&] { return login1.Calls.size() == 2; }, 30s));
  EXPECT_EQ(login1.Calls[1].Method, "PowerOff");

  // "Quit": the window closes as "Exit" does, its settings stored.
  whenDone->setCurrentIndex(1);
  ASSERT_TRUE(batch());
  ASSERT_TRUE(TAppHarness::WaitFor([&] { return app.QuitCalls > 0; }, 30s));
  EXPECT_EQ(app.QuitStatus, 0);
  EXPECT_FALSE(app.Form().isVisible());
  EXPECT_EQ(login1.Calls.size(), 2u);
  standInBus.unregisterService("org.freedesktop.login1");
  QDBusConnection::disconnectFromBus("login1-stand-in");
}

}  // namespace
