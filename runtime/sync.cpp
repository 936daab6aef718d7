// Critical sections and interlocked arithmetic.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "platform/win32.h"

namespace {

// A critical section is a futex word with an owner and a recursion count. Taking a free section
// costs one compare-and-swap and leaving it one exchange; a thread that finds it held sleeps on
// the word until the owner leaves.
struct Section {
  // 0 free, 1 held, 2 held with a thread that may be sleeping on it.
  std::atomic<int> word{0};
  // The holding thread's marker, or null. A thread only ever finds its own marker here while it
  // holds the section, so a relaxed read answers "do I hold it?" correctly.
  std::atomic<const void*> owner{nullptr};
  // Touched by the holder only.
  long recursion = 0;
};

static_assert(sizeof(Section) <= sizeof(CRITICAL_SECTION::opaque),
              "a section fits into a critical section");
static_assert(alignof(Section) <= alignof(CRITICAL_SECTION),
              "a critical section is aligned for a section");
static_assert(std::atomic<int>::is_always_lock_free && sizeof(std::atomic<int>) == sizeof(int),
              "the futex word is a plain int");

Section* SectionOf(CRITICAL_SECTION* section) {
  return std::launder(reinterpret_cast<Section*>(section->opaque));
}

// Any address that is unique to the calling thread serves as its marker. The runtime is loaded
// with the program, so its thread-local block is reached directly, without a lookup call.
__attribute__((tls_model("initial-exec"))) thread_local const char threadMarker = 0;
const void* ThisThread() { return &threadMarker; }

void FutexWait(std::atomic<int>* word, int expected) {
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr,
          0);
}
void FutexWakeOne(std::atomic<int>* word) {
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// The section is held by another thread: mark it contended and sleep until it is free.
void TakeContended(Section* s) {
  int seen = s->word.exchange(2, std::memory_order_acquire);
  while (seen != 0) {
    FutexWait(&s->word, 2);
    seen = s->word.exchange(2, std::memory_order_acquire);
  }
}

void BecomeOwner(Section* s, const void* self) {
  s->owner.store(self, std::memory_order_relaxed);
  s->recursion = 1;
}

// Takes the section if this thread holds it already or nobody does; false if another holds it.
bool TryTake(Section* s, const void* self) {
  if (s->owner.load(std::memory_order_relaxed) == self) {
    ++s->recursion;
    return true;
  }
  int expected = 0;
  if (!s->word.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
    return false;
  }
  BecomeOwner(s, self);
  return true;
}

}  // namespace

extern "C" {

// Critical sections are re-entrant for the thread that holds them.
void InitializeCriticalSection(CRITICAL_SECTION* section) { new (section->opaque) Section; }

void EnterCriticalSection(CRITICAL_SECTION* section) {
  Section* s = SectionOf(section);
  const void* self = ThisThread();
  if (TryTake(s, self)) return;
  TakeContended(s);
  BecomeOwner(s, self);
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
  Section* s = SectionOf(section);
  if (--s->recursion > 0) return;
  s->owner.store(nullptr, std::memory_order_relaxed);
  if (s->word.exchange(0, std::memory_order_release) == 2) FutexWakeOne(&s->word);
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* section) {
  return TryTake(SectionOf(section), ThisThread()) ? TRUE : FALSE;
}

void DeleteCriticalSection(CRITICAL_SECTION* section) { SectionOf(section)->~Section(); }

LONG InterlockedIncrement(LONG volatile* value) {
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}
LONG InterlockedDecrement(LONG volatile* value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}
}

extern "C" void Sleep(DWORD milliseconds) {
  struct timespec delay = {time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
  nanosleep(&delay, nullptr);
}
