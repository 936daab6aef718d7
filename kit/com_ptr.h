// ComPtr<T>: one counted reference on a COM interface, released when the ComPtr goes.
//
//   ComPtr<IMemAllocator> allocator;
//   HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
//                                 IID_IMemAllocator, allocator.put_void());
//
// Copying adds a reference, moving steals it. put() releases the old reference before it
// hands out the address, so an out-parameter never leaks; detach() gives the reference away.
// For every layer: the module, runtime/, tools and tests; interface methods keep raw T**.
// It is exactly one raw pointer, so an array of them or a record holding one keeps its layout.
#pragma once

#include <utility>

#include "platform/com.h"

namespace tenvora {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // Adds a reference to `p`.
  explicit ComPtr(T* p) : ptr(p) {
    if (ptr) ptr->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.ptr) {}
  ComPtr(ComPtr&& other) noexcept : ptr(std::exchange(other.ptr, nullptr)) {}
  ~ComPtr() { reset(); }

  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(ptr, other.ptr);
    return *this;
  }

  // Takes over a reference the caller already owns.
  static ComPtr Adopt(T* p) {
    ComPtr result;
    result.ptr = p;
    return result;
  }

  T* get() const { return ptr; }
  T* operator->() const { return ptr; }
  explicit operator bool() const { return ptr != nullptr; }

  // Releases the held reference and answers the slot for a new one.
  T** put() {
    reset();
    return &ptr;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

  // Gives up the reference without releasing it; the caller now owns it.
  [[nodiscard]] T* detach() { return std::exchange(ptr, nullptr); }

  void reset() {
    if (T* old = std::exchange(ptr, nullptr)) old->Release();
  }

  // Asks the held object for another interface.
  template <typename U>
  HRESULT As(REFIID iid, ComPtr<U>* out) const {
    return ptr ? ptr->QueryInterface(iid, out->put_void()) : E_POINTER;
  }

 private:
  T* ptr = nullptr;
};

static_assert(sizeof(ComPtr<IUnknown>) == sizeof(IUnknown*), "a ComPtr is one raw pointer");

}  // namespace tenvora
