// Compiled by the suite with clang's thread-safety analysis: without
// KESTROVA_HOLD_THE_LOCK it must be refused, with it accepted.
#include "Mutex.h"

class TCounter {
 public:
  void Add() {
    TLock lock(FLock);
    ++FCount;
  }
  int Count() {
#ifdef KESTROVA_HOLD_THE_LOCK
    TLock lock(FLock);
#endif
    return FCount;
  }

 private:
  TMutex FLock;
  int FCount GUARDED_BY(FLock) = 0;
};

int main() {
  TCounter counter;
  counter.Add();
  return counter.Count() == 1 ? 0 : 1;
}
