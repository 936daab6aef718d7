// Owners of the platform's handles and blocks that must be given back on every path:
//
//   RegistryKey key;                                  // closed when `key` goes
//   if (RegOpenKeyExA(parent, name, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return ...;
//
//   TaskMemory<AM_MEDIA_TYPE> record(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
//   ... *out = record.release();                      // else freed with CoTaskMemFree
#pragma once

#include <utility>

#include "platform/win32.h"

namespace tenvora {

class RegistryKey {
 public:
  RegistryKey() = default;
  explicit RegistryKey(HKEY key) : key(key) {}
  RegistryKey(RegistryKey&& other) noexcept : key(std::exchange(other.key, nullptr)) {}
  RegistryKey& operator=(RegistryKey&& other) noexcept {
    if (this != &other) reset(std::exchange(other.key, nullptr));
    return *this;
  }
  ~RegistryKey() { reset(); }

  HKEY get() const { return key; }
  explicit operator bool() const { return key != nullptr; }
  // Closes the held key and answers the slot for a new one.
  HKEY* put() {
    reset();
    return &key;
  }
  void reset(HKEY replacement = nullptr) {
    if (key != nullptr) RegCloseKey(key);
    key = replacement;
  }

 private:
  HKEY key = nullptr;
};

template <typename T>
class TaskMemory {
 public:
  TaskMemory() = default;
  // Takes over `block`, a task-allocator block (or null).
  explicit TaskMemory(void* block) : block(static_cast<T*>(block)) {}
  TaskMemory(TaskMemory&& other) noexcept : block(std::exchange(other.block, nullptr)) {}
  TaskMemory& operator=(TaskMemory&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~TaskMemory() { reset(); }

  T* get() const { return block; }
  T* operator->() const { return block; }
  explicit operator bool() const { return block != nullptr; }
  // Frees the held block and answers the slot for a new one.
  T** put() {
    reset();
    return &block;
  }
  // Gives the block away; the caller frees it.
  [[nodiscard]] T* release() { return std::exchange(block, nullptr); }
  void reset(T* replacement = nullptr) {
    if (block != nullptr) CoTaskMemFree(block);
    block = replacement;
  }

 private:
  T* block = nullptr;
};

}  // namespace tenvora
