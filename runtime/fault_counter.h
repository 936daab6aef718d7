// The one countdown behind every "make the n-th call fail" control of the runtime and the
// tests: Arm(n) makes the n-th Strike() from now answer true (1 = the next one), 0 disarms.
// Lock-free; any thread may strike, and exactly one strike answers true per arming.
#pragma once

#include <atomic>
#include <cstdint>

namespace tenvora::runtime {

class FaultCounter {
 public:
  void Arm(int32_t n) { left.store(n < 0 ? 0 : n); }
  // Whether an armed failure has yet to come.
  bool Pending() const { return left.load() > 0; }
  // Counts this call; true when it is the one to fail.
  bool Strike() {
    int32_t now = left.load();
    while (now > 0) {
      if (left.compare_exchange_weak(now, now - 1)) return now == 1;
    }
    return false;
  }

 private:
  std::atomic<int32_t> left{0};
};

}  // namespace tenvora::runtime
