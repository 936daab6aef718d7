/*
 * Divides a copy range by remainders alone; the three parts always sum to `length`.
 */
#include "tools/system/block_clone.h"

#include <algorithm>

namespace tenvora::tools {

CloneSpan SplitForCloning(uint64_t sourceOffset, uint64_t targetOffset, uint64_t length,
                          uint32_t clusterBytes) {
  CloneSpan span;
  if (clusterBytes == 0 || sourceOffset % clusterBytes != targetOffset % clusterBytes) {
    span.head = length;
    return span;
  }
  // The outer remainder gives an aligned target no head; clusters of 4096, target 5096 and length
  // 10000 give 3096, 4096 and 2808.
  span.head =
      std::min<uint64_t>(length, (clusterBytes - targetOffset % clusterBytes) % clusterBytes);
  span.clone = (length - span.head) / clusterBytes * clusterBytes;
  span.tail = length - span.head - span.clone;
  return span;
}

}  // namespace tenvora::tools
