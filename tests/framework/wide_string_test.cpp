/*
 * Checks the wide-string helpers on literal inputs, with no state shared between tests. The copy
 * cases use guard units to catch stray writes, and the duplicate cases run in a leak-checking
 * fixture, so each successful copy must go back through CoTaskMemFree.
 */
#include "framework/wide_string.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/leak_check.h"

namespace tenvora {
namespace {

TEST(WideString, CopyBoundedAlwaysTerminatesAndCuts) {
  const std::u16string longName(200, u'x');
  const struct {
    const char* name;
    std::u16string source;
    size_t capacity;
    std::u16string expected;
  } cases[] = {
      {"fits", u"Input", 128, u"Input"},
      {"cut to capacity - 1", longName, 128, std::u16string(127, u'x')},
      {"exactly capacity - 1", u"abc", 4, u"abc"},
      {"one too long", u"abcd", 4, u"abc"},
      {"capacity 1", u"abc", 1, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One unit more than the largest capacity, 128, so that the guard at buffer[c.capacity] stays
    // inside the array.
    WCHAR buffer[129];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(WideCopyBounded(buffer, c.source.c_str(), c.capacity), buffer);
    EXPECT_EQ(std::u16string(buffer), c.expected);
    EXPECT_EQ(buffer[c.capacity], u'#') << "nothing written past the capacity";
  }
  WCHAR untouched[2] = {u'#', u'#'};
  // Capacity 0 leaves no room even for the terminator, so the first unit must keep its '#'.
  WideCopyBounded(untouched, u"abc", 0);
  EXPECT_EQ(untouched[0], u'#');
}

TEST(WideString, CompareAndLength) {
  EXPECT_EQ(WideCompare(u"In", u"In"), 0);
  EXPECT_NE(WideCompare(u"In", u"Out"), 0);
  EXPECT_LT(WideCompare(u"In", u"in"), 0);
  EXPECT_LT(WideCompare(u"In", u"Input"), 0);
  // As a signed 16-bit value 0xFFFF would be -1 and sort before 'a' (0x61).
  EXPECT_GT(WideCompare(u"\xFFFF", u"a"), 0) << "units compare unsigned";
  EXPECT_EQ(WideLength(u""), 0u);
  EXPECT_EQ(WideLength(u"Output"), 6u);
}

class WideDuplicateTest : public testing_support::LeakCheckedTest {};

TEST_F(WideDuplicateTest, CopiesIntoATaskAllocatorBlock) {
  WCHAR* copy = nullptr;
  ASSERT_EQ(WideDuplicate(u"", &copy), S_OK);
  EXPECT_EQ(copy[0], 0);
  CoTaskMemFree(copy);
  ASSERT_EQ(WideDuplicate(u"Out", &copy), S_OK);
  EXPECT_EQ(std::u16string(copy), u"Out");
  CoTaskMemFree(copy);
  EXPECT_EQ(WideDuplicate(u"Out", nullptr), E_POINTER);
#if !defined(_WIN32)
  runtime::FailNthTaskAllocation(1);
  // A non-null start value, so the null check below proves that the failed call cleared the
  // output.
  copy = reinterpret_cast<WCHAR*>(&copy);
  EXPECT_EQ(WideDuplicate(u"Out", &copy), E_OUTOFMEMORY);
  EXPECT_EQ(copy, nullptr);
#endif
}

}  // namespace
}  // namespace tenvora
