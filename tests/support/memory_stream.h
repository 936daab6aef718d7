// A stream over bytes in memory, for the settings record that the filter and the transform
// save and load; it can fail as a real stream does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kit/com_class.h"
#include "platform/persist.h"
#include "tests/support/leak_check.h"

namespace tenvora::testing_support {

// A stream over bytes in memory that can fail: reads end after `readable` bytes, writes take
// at most `writable` bytes and then answer `writeFailure` (or S_OK, having taken fewer).
class MemoryStream : public CountingFake<Face<IStream, IID_IStream, IID_ISequentialStream>> {
 public:
  explicit MemoryStream(std::vector<uint8_t> bytes = {}) : bytes(std::move(bytes)) {}
  HRESULT STDMETHODCALLTYPE Read(void* data, ULONG size, ULONG* read) override {
    if (FAILED(readFailure)) return readFailure;
    const size_t left = bytes.size() - position;
    const ULONG count = ULONG(std::min<size_t>(size, left));
    std::copy(bytes.begin() + long(position), bytes.begin() + long(position + count),
              static_cast<uint8_t*>(data));
    position += count;
    if (read != nullptr) *read = count;
    return count == size ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size, ULONG* written) override {
    const ULONG count = std::min<ULONG>(size, writable);
    const auto* from = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), from, from + count);
    writable -= count;
    if (written != nullptr) *written = count;
    return count < size ? writeFailure : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                   ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

  std::vector<uint8_t> bytes;
  size_t position = 0;
  ULONG writable = ~ULONG(0);
  HRESULT writeFailure = STG_E_MEDIUMFULL;
  HRESULT readFailure = S_OK;
};

}  // namespace tenvora::testing_support
