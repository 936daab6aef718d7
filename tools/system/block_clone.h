// Where a file system clones only whole clusters (block cloning on Windows: ReFS, Dev Drive,
// through FSCTL_DUPLICATE_EXTENTS_TO_FILE), a range copied from one file to another divides in
// three: the bytes up to the target's first cluster edge, copied; whole clusters, cloned; the
// rest, copied. Plain arithmetic, the same on every system, so it is tested everywhere.
#pragma once

#include <cstdint>

namespace tenvora::tools {

struct CloneSpan {
  uint64_t head = 0;   // copied, from the start of the range
  uint64_t clone = 0;  // cloned, a whole number of clusters, after the head
  uint64_t tail = 0;   // copied, after the clusters
};

// The division of `length` bytes from `sourceOffset` to `targetOffset`, with clusters of
// `clusterBytes` (a power of two; 0: no cloning). Nothing is cloned where the two offsets lie at
// different places within a cluster: those ranges share no cluster.
CloneSpan SplitForCloning(uint64_t sourceOffset, uint64_t targetOffset, uint64_t length,
                          uint32_t clusterBytes);

}  // namespace tenvora::tools
