// The record of the temporary files a stop removes: a name for each thread that writes an
// output. Everything RemoveRecordedTemporaries does is safe in a stop's handler: no lock, no
// allocation.
#include "tools/system/temporary_files.h"

#include <atomic>
#include <cstring>

namespace tenvora::tools {

namespace {

// A temporary file's name for each thread that writes an output (a slot taken once by a thread
// and kept), each written while the stop signals are held in that thread; the name counts only
// while `have` is set, which is cleared before a new name is written. All zero at the start,
// as static storage is, with no initialiser: the table's pages are touched only as slots are
// taken, not each one at every start.
struct StopTemporary {
  std::atomic<bool> taken;
  std::atomic<int> have;
  std::atomic<int> naming;  // an OutputBeingNamed of the slot's thread exists
  char path[4160];
};
constexpr int temporarySlots = 260;  // the most jobs at once and the main thread
StopTemporary temporaries[temporarySlots];
thread_local int ownSlot = -1;

// This thread's slot, taken the first time; null when every slot is taken.
StopTemporary* OwnSlot() {
  for (int i = 0; i < temporarySlots && ownSlot < 0; ++i) {
    bool free = false;
    if (temporaries[i].taken.compare_exchange_strong(free, true)) ownSlot = i;
  }
  return ownSlot < 0 ? nullptr : &temporaries[ownSlot];
}

}  // namespace

void RemoveRecordedTemporaries() {
  for (int i = 0; i < temporarySlots; ++i) {
    StopTemporary& slot = temporaries[i];
    // A name another thread is making is waited for: it takes a moment, and removed before
    // it is recorded it would be left.
    while (i != ownSlot && slot.naming.load() != 0) {
    }
    if (slot.have.load() != 0) RemoveOnStop(slot.path);
  }
}

OutputBeingNamed::OutputBeingNamed() {
  if (StopTemporary* slot = OwnSlot()) slot->naming.store(1);
}

OutputBeingNamed::~OutputBeingNamed() {
  if (ownSlot >= 0) temporaries[ownSlot].naming.store(0);
}

void SetStopTemporary(const std::string& path) {
  StopSignalsHeld held;
  if (ownSlot < 0 && path.empty()) return;
  if (OwnSlot() == nullptr) return;
  StopTemporary& slot = temporaries[ownSlot];
  slot.have.store(0);
  if (path.size() < sizeof slot.path) {
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.have.store(path.empty() ? 0 : 1);
  }
}

}  // namespace tenvora::tools
