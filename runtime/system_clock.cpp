// The reference clock: a monotonic time in 100 ns units.
#include <chrono>

#include "kit/com_class.h"
#include "platform/media.h"
#include "runtime/runtime_classes.h"

namespace tenvora::runtime {
namespace {

// Answers the current time from the steady clock, which setting the system's date does not move.
// The methods for timed notifications answer E_NOTIMPL, so the clock can be read but not waited
// on. It keeps no state of its own, and CreateSystemClock makes it.
class SystemClock final : public ComClass<Face<IReferenceClock, IID_IReferenceClock>> {
 public:
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) override {
    if (time == nullptr) return E_POINTER;
    // The epoch is arbitrary, so just differences mean something; one second apart is
    // 1,000,000,000 ns / 100 = 10,000,000 units.
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    *time = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
    return S_OK;
  }
  // Nothing in this system waits on the clock.
  HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HANDLE,
                                       DWORD_PTR*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HANDLE,
                                           DWORD_PTR*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR) override { return E_NOTIMPL; }
};

}  // namespace

HRESULT CreateSystemClock(IUnknown* outer, REFIID iid, void** out) {
  return CreateUnaggregated<SystemClock>(outer, iid, out);
}

}  // namespace tenvora::runtime
