// How a copy divides where the file system clones whole clusters only (block cloning on
// Windows): the arithmetic the Windows file layer relies on, which no test system can show
// (Wine has no such volume), on both systems.
#include "tools/system/block_clone.h"

#include <gtest/gtest.h>

namespace tenvora::tools {
namespace {

TEST(BlockCloneTest, ARangeDividesIntoHeadWholeClustersAndTail) {
  struct Case {
    const char* name;
    uint64_t source, target, length;
    uint32_t cluster;
    CloneSpan span;
  } cases[] = {
      {"aligned, whole clusters", 8192, 4096, 3 * 4096, 4096, {0, 3 * 4096, 0}},
      {"aligned, a tail", 4096, 0, 2 * 4096 + 100, 4096, {0, 2 * 4096, 100}},
      {"a head up to the first edge", 4096 + 44, 44, 3 * 4096, 4096, {4096 - 44, 2 * 4096, 44}},
      {"head and tail, no whole cluster", 100, 100, 5000, 4096, {3996, 0, 1004}},
      {"shorter than the head", 100, 100, 50, 4096, {50, 0, 0}},
      {"one byte before an edge", 4095, 8191, 4097, 4096, {1, 4096, 0}},
      {"different places in a cluster", 4096 + 44, 46, 100000, 4096, {100000, 0, 0}},
      {"64 KiB clusters", 65536 * 5 + 10, 65536 + 10, 65536 * 3, 65536, {65526, 65536 * 2, 10}},
      {"no cloning", 0, 0, 8192, 0, {8192, 0, 0}},
      {"nothing", 4096, 4096, 0, 4096, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CloneSpan span = SplitForCloning(c.source, c.target, c.length, c.cluster);
    EXPECT_EQ(span.head, c.span.head);
    EXPECT_EQ(span.clone, c.span.clone);
    EXPECT_EQ(span.tail, c.span.tail);
    EXPECT_EQ(span.head + span.clone + span.tail, c.length) << "every byte once";
    if (span.clone > 0) {
      EXPECT_EQ((c.target + span.head) % c.cluster, 0u) << "the clone starts on an edge";
      EXPECT_EQ((c.source + span.head) % c.cluster, 0u);
      EXPECT_EQ(span.clone % c.cluster, 0u);
    }
  }
}

}  // namespace
}  // namespace tenvora::tools
