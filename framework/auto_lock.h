// AutoLock: holds a critical section for the lifetime of the guard.
#pragma once

#include "platform/win32.h"

namespace tenvora {

class AutoLock {
 public:
  explicit AutoLock(CRITICAL_SECTION* section) : section(section) { EnterCriticalSection(section); }
  ~AutoLock() { LeaveCriticalSection(section); }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  CRITICAL_SECTION* const section;
};

}  // namespace tenvora
