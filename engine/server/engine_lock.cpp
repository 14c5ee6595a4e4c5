#include "engine/server/engine_lock.h"

#include <condition_variable>

namespace kor {

std::mutex& EngineLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

namespace {

class TEngineLockWaiter final : public TSyncWaiter {
 public:
  void LetGo() override { EngineLock().unlock(); }
  void TakeBack() override { EngineLock().lock(); }
  void Sleep() override {
    // The caller holds EngineLock through its own guard: lend it to the
    // wait and hand it back held.
    std::unique_lock held(EngineLock(), std::adopt_lock);
    Wakeup.wait(held);
    held.release();
  }
  void WakeAll() override { Wakeup.notify_all(); }

 private:
  std::condition_variable Wakeup;
};

}  // namespace

TSyncWaiter& EngineSyncWaiter() {
  static auto* waiter = new TEngineLockWaiter;
  return *waiter;
}

}  // namespace kor
