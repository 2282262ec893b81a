// What the window does once a batch has ended: nothing, quit, or suspend or
// power off the computer through the desktop's login manager, after a
// countdown any key cancels.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLabel>

#include "Dialogs.h"
#include "MainWindow.h"

void TForm1::SetWhenDoneTimes(int countdownSeconds, int messageWaitMilliseconds) {
  FCountdownSeconds = std::max(1, countdownSeconds);
  FMessageWaitMs = std::max(0, messageWaitMilliseconds);
}

void TForm1::StartWhenDone(TWhenDone action) {
  FFormCountdown->OnElapsed = [this, action] { DoWhenDone(action); };
  FFormCountdown->Start([action](int seconds) { return QString::fromStdString(WhenDoneCountdownText(action, seconds)); },
                        FCountdownSeconds);
}

void TForm1::DoWhenDone(TWhenDone action) {
  // A batch started during the countdown keeps the computer on.
  if (BatchRunning()) return;
  if (action == TWhenDone::Quit) {
    FQuitStatus = 0;
    if (!close()) FQuitStatus.reset();
    return;
  }
  const std::string_view method = Login1Method(action);
  if (method.empty()) return;
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                     "org.freedesktop.login1.Manager",
                                                     QString::fromUtf8(method.data(), static_cast<qsizetype>(method.size())));
  // Not interactive: the login manager decides by its own rules, asking nobody.
  call << false;
  // Not waited for: the answer may come only as the computer wakes up.
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call), this);
  const QString what = action == TWhenDone::Suspend ? "suspend" : "power off";
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, what] {
    watcher->deleteLater();
    const QDBusPendingReply<> reply = *watcher;
    if (reply.isError())
      SetFittingText(FStatusBatch, {"Could not " + what + " the computer: " + reply.error().message(),
                                    "Could not " + what + " the computer"});
  });
}
