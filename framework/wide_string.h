// Zero-terminated 16-bit strings: pin and filter names and pin identifiers.
#pragma once

#include "platform/base.h"

namespace tenvora {

// Copies at most capacity - 1 code units of `source` and always terminates (capacity 1: an
// empty string; capacity 0: nothing written). Answers `target`.
WCHAR* WideCopyBounded(WCHAR* target, const WCHAR* source, size_t capacity);
// 0 when equal; otherwise the first differing unit of `a` minus that of `b`, unsigned.
int WideCompare(const WCHAR* a, const WCHAR* b);
// Code units before the terminator.
size_t WideLength(const WCHAR* text);
// A task-allocator copy of `source` through `out`, which the caller frees with
// CoTaskMemFree. E_POINTER when `out` is null, E_OUTOFMEMORY (null in `out`) without memory.
HRESULT WideDuplicate(const WCHAR* source, WCHAR** out);

}  // namespace tenvora
