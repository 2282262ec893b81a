// SIGINT, SIGTERM and SIGHUP turned into a call on the user-interface thread,
// so that the window can stop its batch, keep what was written and store its
// settings before it ends. As for the command line, a second signal of the
// same kind ends the program at once.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

class TStopSignals : public QObject {
 public:
  // OnSignal gets the signal's number. One watcher at a time.
  TStopSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
  // The signals' earlier handling is back.
  ~TStopSignals() override;

 private:
  std::function<void(int)> FOnSignal;
  QSocketNotifier* FNotifier = nullptr;
};
