// The hand-off that closes the gate again when a sound proves too short (--min-sound): the
// writer's streaming thread asks and waits, and the tool's own thread closes the gate through
// the filter's control interface, as any application may. While the streaming thread waits,
// the gate decides nothing, so every buffer after the short sound meets the closed gate.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace tenvora::tools {

class GateReArm {
 public:
  // The streaming thread: asks for the gate to be closed and waits until it is. False when
  // the run was stopped meanwhile (Cancel).
  bool Request();
  // The tool's thread, now and then while the graph runs: closes the gate with `close` when
  // asked, and lets the waiting thread go on.
  void Serve(const std::function<void()>& close);
  // The graph is stopping: no request waits any more, now or later.
  void Cancel();

 private:
  std::mutex lock;
  std::condition_variable changed;
  bool asked = false;
  bool cancelled = false;
};

}  // namespace tenvora::tools
