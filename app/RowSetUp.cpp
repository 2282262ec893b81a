// The set-up of a batch row on a thread of its own.
#include "RowSetUp.h"

#include <exception>

void TRowSetUp::Start(std::function<TTaskSetup()> work, std::function<void(TResult)> done) {
  Wait();
  FThread = std::thread([work = std::move(work), done = std::move(done)] {
    TResult result;
    try {
      result.Setup = work();
    } catch (const std::exception& error) {
      result.HasThrown = true;
      result.Thrown = error.what();
    }
    done(std::move(result));
  });
}

void TRowSetUp::Wait() {
  if (FThread.joinable()) FThread.join();
}
