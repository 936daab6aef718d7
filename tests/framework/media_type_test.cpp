/*
 * Checks how a media type is compared, matched against a pattern, copied and released, with
 * ownership of the format block and of the pUnk reference as the recurring concern. Most tests
 * build their types through Fill, which goes through Assign, and then change raw fields by hand to
 * reach the state they need. CountingUnknown makes reference ownership visible: its count starts
 * at 0, so a test that stores it as an owned pUnk calls AddRef itself and expects 0 again at the
 * end.
 */
#include "framework/media_type.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/leak_check.h"

namespace tenvora {
namespace {

using testing_support::CountingUnknown;

constexpr GUID SUBTYPE_Other = {0x11111111, 0, 0x10, {0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71}};

// A type with an owned copy of `format` as its block.
void Fill(MediaType& type, const GUID& major, const GUID& sub, const GUID& formatType,
          std::vector<BYTE> format = {}) {
  // The record only borrows the vector's storage, which dies when Fill returns, so the type
  // depends on Assign making a copy. The record must not be cleared here, since that would free
  // memory the vector owns. A failed ASSERT leaves Fill only, and the calling test carries on.
  AM_MEDIA_TYPE record;
  InitMediaTypeRecord(&record);
  record.majortype = major;
  record.subtype = sub;
  record.formattype = formatType;
  record.cbFormat = ULONG(format.size());
  record.pbFormat = format.empty() ? nullptr : format.data();
  ASSERT_EQ(type.Assign(record), S_OK);
}

class MediaTypeTest : public testing_support::LeakCheckedTest {};

TEST_F(MediaTypeTest, NewTypeIsEmptyAndIncomplete) {
  MediaType type;
  EXPECT_TRUE(type.majortype == GUID_NULL);
  EXPECT_TRUE(type.subtype == GUID_NULL);
  EXPECT_TRUE(type.formattype == GUID_NULL);
  // The defaults are not all zero: a new type describes fixed-size samples of 1 byte.
  EXPECT_EQ(type.bFixedSizeSamples, TRUE);
  EXPECT_EQ(type.bTemporalCompression, FALSE);
  EXPECT_EQ(type.lSampleSize, 1u);
  EXPECT_EQ(type.cbFormat, 0u);
  EXPECT_EQ(type.pbFormat, nullptr);
  EXPECT_EQ(type.pUnk, nullptr);
  EXPECT_TRUE(type.IsIncomplete());
}

TEST_F(MediaTypeTest, IncompleteOnlyWithoutMajorOrFormatType) {
  MediaType type;
  // The same object is filled three times, so each Assign also has to replace what the previous
  // one left.
  Fill(type, MEDIATYPE_Audio, GUID_NULL, FORMAT_WaveFormatEx);
  EXPECT_FALSE(type.IsIncomplete()) << "the subtype does not matter";
  Fill(type, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, GUID_NULL);
  EXPECT_TRUE(type.IsIncomplete());
  Fill(type, GUID_NULL, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
  EXPECT_TRUE(type.IsIncomplete());
}

TEST_F(MediaTypeTest, EqualityComparesGuidsAndFormatBlockOnly) {
  MediaType a, b;
  Fill(a, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {1, 2, 3});
  Fill(b, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {1, 2, 3});
  CountingUnknown unknown;
  b.lSampleSize = 4096;
  b.bFixedSizeSamples = FALSE;
  b.bTemporalCompression = TRUE;
  // Borrowed without AddRef, so the pointer has to be taken out again before b is destroyed.
  b.pUnk = &unknown;
  EXPECT_TRUE(a == b) << "sample size, flags and pUnk take no part";
  b.pUnk = nullptr;

  b.pbFormat[2] = 9;
  EXPECT_TRUE(a != b) << "one differing format byte";
  b.pbFormat[2] = 3;

  const struct {
    const char* name;
    GUID major, sub, format;
  } differences[] = {
      {"major type", MEDIATYPE_Video, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx},
      {"subtype", MEDIATYPE_Audio, SUBTYPE_Other, FORMAT_WaveFormatEx},
      {"format type", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_None},
  };
  // Each row changes one GUID and keeps the block {1, 2, 3}, so a wrong result points to that
  // field.
  for (const auto& d : differences) {
    SCOPED_TRACE(d.name);
    MediaType c;
    Fill(c, d.major, d.sub, d.format, {1, 2, 3});
    EXPECT_FALSE(a == c);
  }
  // {1, 2} is a prefix of {1, 2, 3}, so only the length can tell the two apart.
  MediaType shorter;
  Fill(shorter, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {1, 2});
  EXPECT_FALSE(a == shorter);

  // Without format blocks the pointers are never looked at.
  MediaType x, y;
  Fill(x, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
  Fill(y, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
  // cbFormat stays 0 while x points at a stack byte and y at null. The pointer is reset afterwards
  // because x does not own that byte.
  BYTE junk = 7;
  x.pbFormat = &junk;
  EXPECT_TRUE(x == y);
  x.pbFormat = nullptr;
}

TEST_F(MediaTypeTest, PatternMatchingTreatsNullGuidsInThePatternAsWildcards) {
  MediaType candidate;
  Fill(candidate, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {5, 6});
  MediaType noSubtype;
  Fill(noSubtype, MEDIATYPE_Audio, GUID_NULL, FORMAT_WaveFormatEx);
  // The block counts only once the pattern names a format type: {9} matches {5, 6} under a null
  // format type, but {5, 7} fails under FORMAT_WaveFormatEx. An empty block is no wildcard then,
  // and matches only a candidate that has none. A null GUID in the candidate is no wildcard
  // either.
  const struct {
    const char* name;
    const MediaType& candidate;
    GUID major, sub, format;
    std::vector<BYTE> block;
    bool matches;
  } cases[] = {
      {"all wildcards", candidate, GUID_NULL, GUID_NULL, GUID_NULL, {9}, true},
      {"major type only", candidate, MEDIATYPE_Audio, GUID_NULL, GUID_NULL, {}, true},
      {"other major type", candidate, MEDIATYPE_Video, GUID_NULL, GUID_NULL, {}, false},
      {"subtype", candidate, GUID_NULL, MEDIASUBTYPE_PCM, GUID_NULL, {}, true},
      {"other subtype", candidate, GUID_NULL, SUBTYPE_Other, GUID_NULL, {}, false},
      {"candidate without subtype", noSubtype, GUID_NULL, MEDIASUBTYPE_PCM, GUID_NULL, {}, false},
      {"format type and same block",
       candidate,
       GUID_NULL,
       GUID_NULL,
       FORMAT_WaveFormatEx,
       {5, 6},
       true},
      {"format type and other block",
       candidate,
       GUID_NULL,
       GUID_NULL,
       FORMAT_WaveFormatEx,
       {5, 7},
       false},
      {"format type without block",
       candidate,
       GUID_NULL,
       GUID_NULL,
       FORMAT_WaveFormatEx,
       {},
       false},
      {"format type without block, candidate without block",
       noSubtype,
       GUID_NULL,
       GUID_NULL,
       FORMAT_WaveFormatEx,
       {},
       true},
      {"other format type", candidate, GUID_NULL, GUID_NULL, FORMAT_None, {5, 6}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MediaType pattern;
    Fill(pattern, c.major, c.sub, c.format, c.block);
    // The order matters: the candidate is the receiver and the pattern the argument, and only the
    // pattern's nulls are wildcards.
    EXPECT_EQ(c.candidate.MatchesPattern(pattern), c.matches);
  }
}

TEST_F(MediaTypeTest, CopyOwnsItsFormatBlockAndReference) {
  CountingUnknown unknown;
  MediaType source;
  Fill(source, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {1, 2, 3, 4});
  source.pUnk = &unknown;
  // This is the reference source owns, bringing the count to 1; the copy below raises it to 2.
  unknown.AddRef();

  // Left uninitialised on purpose of the call below, which must treat the destination as raw
  // memory and not release old contents. A plain record has no destructor, so it needs the
  // explicit clear.
  AM_MEDIA_TYPE copy;
  ASSERT_EQ(CopyMediaTypeRecord(&copy, &source), S_OK);
  EXPECT_NE(copy.pbFormat, source.pbFormat);
  EXPECT_EQ(std::memcmp(copy.pbFormat, source.pbFormat, 4), 0);
  EXPECT_EQ(unknown.RefCount(), 2);
  ClearMediaTypeRecord(&copy);
  EXPECT_EQ(copy.cbFormat, 0u);
  EXPECT_EQ(copy.pbFormat, nullptr);
  EXPECT_EQ(copy.pUnk, nullptr);
  EXPECT_TRUE(copy.majortype == MEDIATYPE_Audio) << "other fields are kept";
  EXPECT_EQ(unknown.RefCount(), 1);

  // Releasing the old contents before copying would destroy the very block being read.
  EXPECT_EQ(source.Assign(source), S_OK) << "assigning the own record changes nothing";
  EXPECT_EQ(source.cbFormat, 4u);
  EXPECT_EQ(unknown.RefCount(), 1);

  // DeleteMediaTypeRecord frees the record itself as well as its contents, so the record must come
  // from the task allocator and not from the stack.
  auto* handedOut = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  ASSERT_EQ(CopyMediaTypeRecord(handedOut, &source), S_OK);
  DeleteMediaTypeRecord(handedOut);
  DeleteMediaTypeRecord(nullptr);
  EXPECT_EQ(unknown.RefCount(), 1);
  // Cleared by hand so that the count can be checked while unknown is still alive.
  ClearMediaTypeRecord(&source);
  EXPECT_EQ(unknown.RefCount(), 0);
}

#if !defined(_WIN32)
TEST_F(MediaTypeTest, CopyWithoutMemoryForTheBlockIsStillAValidRecord) {
  CountingUnknown unknown;
  MediaType source;
  Fill(source, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {1, 2});
  source.pUnk = &unknown;
  unknown.AddRef();
  MediaType target;
  // Armed after Fill, whose own block allocation would otherwise be the one to fail.
  runtime::FailNthTaskAllocation(1);
  EXPECT_EQ(target.Assign(source), E_OUTOFMEMORY);
  EXPECT_TRUE(target.majortype == MEDIATYPE_Audio);
  // The size must drop to 0 together with the null pointer, or a later reader would trust a length
  // of 2 with nothing behind it.
  EXPECT_EQ(target.cbFormat, 0u);
  EXPECT_EQ(target.pbFormat, nullptr);
  EXPECT_EQ(target.pUnk, &unknown);
  EXPECT_EQ(unknown.RefCount(), 2) << "the copy owns its own reference";
  ClearMediaTypeRecord(&target);
  ClearMediaTypeRecord(&source);
  EXPECT_EQ(unknown.RefCount(), 0);
}

TEST_F(MediaTypeTest, RecordsWithoutBlockAllocateAndFreeNothing) {
  MediaType source;
  Fill(source, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
  // The baseline is taken with source already filled, and target is still alive at the comparison,
  // so a block allocated for an empty format would show as a higher count.
  const int64_t blocks = runtime::OutstandingTaskBlocks();
  MediaType target;
  EXPECT_EQ(target.Assign(source), S_OK);
  EXPECT_EQ(runtime::OutstandingTaskBlocks(), blocks);
}
#endif

}  // namespace
}  // namespace tenvora
