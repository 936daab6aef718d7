/*
 * A request sleeps on the condition variable until the serving thread has run its callback and
 * cleared the flag, or until cancellation.
 */
#include "tools/graph/gate_re_arm.h"

namespace tenvora::tools {

bool GateReArm::Request() {
  std::unique_lock<std::mutex> guard(lock);
  if (cancelled) return false;
  asked = true;
  changed.wait(guard, [&] { return !asked || cancelled; });
  // A close served just before Cancel still counts.
  return !asked;
}

void GateReArm::Serve(const std::function<void()>& close) {
  std::lock_guard<std::mutex> guard(lock);
  if (!asked || cancelled) return;
  close();
  asked = false;
  changed.notify_all();
}

void GateReArm::Cancel() {
  std::lock_guard<std::mutex> guard(lock);
  cancelled = true;
  changed.notify_all();
}

}  // namespace tenvora::tools
