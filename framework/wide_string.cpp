/*
 * Scans 16-bit strings up to their zero unit without checking them for null; the duplicate takes
 * its size from the length scan.
 */
#include "framework/wide_string.h"

#include <cstring>

#include "platform/com.h"

namespace tenvora {

WCHAR* WideCopyBounded(WCHAR* target, const WCHAR* source, size_t capacity) {
  if (capacity == 0) return target;
  size_t i = 0;
  // The last slot stays free for the zero: capacity 3 cuts "gate" to "ga".
  for (; i + 1 < capacity && source[i] != 0; ++i) target[i] = source[i];
  target[i] = 0;
  return target;
}

int WideCompare(const WCHAR* a, const WCHAR* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return int(uint16_t(*a)) - int(uint16_t(*b));
    // Both units are equal here, so one test ends both strings.
    if (*a == 0) return 0;
  }
}

size_t WideLength(const WCHAR* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

HRESULT WideDuplicate(const WCHAR* source, WCHAR** out) {
  if (out == nullptr) return E_POINTER;
  // Counts the terminator, so memcpy brings it along: "In" takes 2 * (2 + 1) = 6 bytes.
  const size_t bytes = 2 * (WideLength(source) + 1);
  *out = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, source, bytes);
  return S_OK;
}

}  // namespace tenvora
