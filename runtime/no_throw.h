// The runtime is C++ behind C functions and COM methods, and no exception may leave those:
// the callers are C, or the module, built without exceptions. Running out of memory is the
// one failure the standard library reports by throwing here, so each entry point that uses
// it runs its body through AnswerOutOfMemory.
#pragma once

#include <new>
#include <stdexcept>

namespace tenvora::runtime {

// `body`'s answer, or `outOfMemory` when the memory for it ran out on the way.
template <typename Result, typename Body>
Result AnswerOutOfMemory(Result outOfMemory, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return outOfMemory;
  } catch (const std::length_error&) {
    return outOfMemory;
  }
}

}  // namespace tenvora::runtime
