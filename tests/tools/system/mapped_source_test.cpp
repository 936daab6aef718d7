// The tool's mapped input: a file read through a moving window of its mapping, byte for byte
// as the file holds it across window edges, with borrowed bytes that stay valid after the
// window has moved on (graph/mapped_allocator_test.cpp has its samples in the real graph).
#include "tools/system/mapped_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/support/riff_builder.h"
#include "tests/support/scratch_folder.h"
#include "tools/io/output_file.h"

namespace tenvora::tools {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
constexpr size_t window = MappedFileSource::granularity;  // the smallest window: many edges

using testing_support::Pattern;

class MappedFileTest : public testing_support::ScratchFolderTest {
 protected:
  const fs::path path = dir / "mapped.bin";
};

TEST_F(MappedFileTest, BorrowAndReadDeliverTheFileAcrossWindowEdges) {
  // Lengths around the window's and steps that do not divide it (odd frames of 6 bytes).
  constexpr struct {
    size_t length, step;
  } cases[] = {{0, 6},
               {1, 6},
               {window - 1, 6},
               {window, 6},
               {window + 1, 6},
               {window + 5, 4},
               {3 * window + 7, 6},
               {3 * window, 960},
               {2 * window, window}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes in steps of " << c.step);
    const Bytes file = Pattern(c.length);
    Write("mapped.bin", file);
    for (bool borrow : {true, false}) {
      SCOPED_TRACE(borrow ? "borrowed" : "read");
      MappedFileSource source(window);
      ASSERT_TRUE(source.Open(path.string()));
      EXPECT_EQ(source.Remaining(), c.length);
      Bytes got;
      std::vector<MappedView*> held;  // every view stays held to the end: still readable
      std::vector<std::pair<const uint8_t*, size_t>> pieces;
      for (;;) {
        size_t length = 0;
        if (borrow) {
          MappedView* view = nullptr;
          const uint8_t* bytes = source.Borrow(c.step, &length, &view);
          if (bytes == nullptr) break;
          ASSERT_NE(view, nullptr);
          held.push_back(view);
          pieces.emplace_back(bytes, length);
        } else {
          Bytes piece(c.step);
          length = source.Read(piece.data(), piece.size());
          got.insert(got.end(), piece.begin(), piece.begin() + long(length));
        }
        if (length == 0) break;
        ASSERT_LE(length, c.step);
      }
      // The borrowed bytes are read only now, after the source has moved past their windows.
      for (const auto& piece : pieces)
        got.insert(got.end(), piece.first, piece.first + piece.second);
      EXPECT_EQ(got, file);
      EXPECT_EQ(source.Remaining(), 0u);
      EXPECT_FALSE(source.Failed());
      source.Close();
      for (MappedView* view : held) ReleaseView(view);
    }
  }
}

#if !defined(_WIN32)  // Windows refuses to shorten a mapped file
// A file that shrinks while it is read: the pages past its new end read as zeros instead of
// ending the process with SIGBUS, and the source says the file changed. Truncated between
// two reads, so the order is certain.
TEST_F(MappedFileTest, AFileThatShrinksUnderTheMappingIsAChangeNotACrash) {
  const Bytes bytes = Pattern(4 * window);
  Write("mapped.bin", bytes);
  MappedFileSource source(window);
  ASSERT_TRUE(source.Open(path.string()));
  Bytes got(window);
  ASSERT_EQ(source.Read(got.data(), got.size()), got.size());
  EXPECT_FALSE(source.Changed());
  // Lent while the file was whole, read after it shrank (the gate open: the writer writes
  // these bytes straight to OUT).
  size_t lent = 0;
  MappedView* view = nullptr;
  const uint8_t* borrowed = source.Borrow(window, &lent, &view);
  ASSERT_NE(borrowed, nullptr);
  fs::resize_file(path, window / 2);
  // The writer's write(2) from the lost pages fails on its bytes, not on OUT.
  OutputFile out;
  const fs::path outPath = path.string() + ".out";
  ASSERT_TRUE(out.Open(outPath.string()));
  EXPECT_FALSE(out.Write(borrowed, lent));
  EXPECT_TRUE(out.BadBytes()) << out.Error();
  out.Abandon();
  EXPECT_FALSE(fs::exists(outPath));
  // A copy (the gate closed: the reader reads) meets zeros and a failure, never a signal.
  EXPECT_EQ(uint32_t(borrowed[lent - 1]) + borrowed[0], 0u) << "a missing page reads as zeros";
  EXPECT_LT(source.Read(got.data(), got.size()), got.size());
  EXPECT_TRUE(source.Failed());
  EXPECT_TRUE(source.Changed());
  ReleaseView(view);
}

// A file that shrinks while the gate is still closed (each buffer lent, then read as the gate
// measures it): the reading ends at the first buffer past the new end, not after faulting on
// every page of what the file was.
TEST_F(MappedFileTest, AFileThatShrinksEndsTheReadingAtItsFirstLostPage) {
  constexpr size_t step = window / 4;  // a buffer
  constexpr uint64_t whole = 64 * window, cut = 8 * window;
  Write("mapped.bin", Bytes());
  fs::resize_file(path, whole);  // a hole: read as zeros, no disk needed
  MappedFileSource source(window);
  ASSERT_TRUE(source.Open(path.string()));
  uint64_t at = 0, lentPastTheEnd = 0;
  for (;;) {
    size_t lent = 0;
    MappedView* view = nullptr;
    const uint8_t* bytes = source.Borrow(step, &lent, &view);
    if (bytes == nullptr) break;
    unsigned sum = 0;
    for (size_t i = 0; i < lent; i += 512) sum += bytes[i];  // the gate reads every sample
    EXPECT_EQ(sum, 0u);
    ReleaseView(view);
    if (at >= cut) lentPastTheEnd += lent;
    at += lent;
    if (at == step) fs::resize_file(path, cut);
  }
  EXPECT_LE(lentPastTheEnd, step) << "buffers lent past the new end";
  EXPECT_TRUE(source.Failed());
  EXPECT_TRUE(source.Changed());
}
#endif

TEST_F(MappedFileTest, AFileWrittenDuringTheRunIsAChange) {
  Write("mapped.bin", Pattern(window));
  MappedFileSource source(window);
  ASSERT_TRUE(source.Open(path.string()));
  EXPECT_FALSE(source.Changed());
  std::ofstream(path, std::ios::binary | std::ios::app) << "more";
  EXPECT_TRUE(source.Changed());
}

TEST_F(MappedFileTest, OnlyARegularFileIsMapped) {
  MappedFileSource source(window);
  EXPECT_FALSE(source.Open((path.parent_path() / "no-such-file.wav").string()));
  EXPECT_NE(source.ErrorCode(), 0);
  EXPECT_FALSE(source.Open(path.parent_path().string())) << "a folder";
}

}  // namespace
}  // namespace tenvora::tools
