#include "StopSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

constexpr std::array<int, 3> kStopSignals = {SIGINT, SIGTERM, SIGHUP};

// The pipe the handler writes the signal's number into; the handler may do
// nothing else.
std::atomic<int> GWriteEnd{-1};
std::array<struct sigaction, kStopSignals.size()> GEarlier{};

void OnStopSignal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  if (const int end = GWriteEnd; end >= 0 && write(end, &number, 1) < 0) {
    // a full pipe already holds a signal to handle
  }
  errno = saved;
}

}  // namespace

TStopSignals::TStopSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), FOnSignal(std::move(onSignal)) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  GWriteEnd = ends[1];
  FNotifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, [this] {
    unsigned char number = 0;
    while (read(static_cast<int>(FNotifier->socket()), &number, 1) == 1)
      if (FOnSignal) FOnSignal(number);
  });
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // The handler is taken away as it runs: a second signal ends the program.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (size_t i = 0; i < kStopSignals.size(); ++i) sigaction(kStopSignals[i], &action, &GEarlier[i]);
}

TStopSignals::~TStopSignals() {
  if (!FNotifier) return;
  for (size_t i = 0; i < kStopSignals.size(); ++i) sigaction(kStopSignals[i], &GEarlier[i], nullptr);
  const int readEnd = static_cast<int>(FNotifier->socket());
  delete FNotifier;
  close(GWriteEnd.exchange(-1));
  close(readEnd);
}
