// The runtime's memory allocator and samples, as the framework relies on them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "kit/com_ptr.h"
#include "platform/media.h"
#include "tests/support/leak_check.h"

namespace tenvora {
namespace {

// Gives each test a new allocator with no properties set and nothing committed. TearDown releases
// it before the base is torn down.
class MemoryAllocatorTest : public testing_support::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IMemAllocator, allocator.put_void()),
              S_OK);
  }
  void TearDown() override {
    allocator.reset();
    LeakCheckedTest::TearDown();
  }
  // Sets the properties that a test needs before Commit. A failed ASSERT in here marks the test as
  // failed but returns only from this helper, so the calling test goes on.
  void Configure(LONG buffers, LONG size, LONG align = 1, LONG prefix = 0) {
    ALLOCATOR_PROPERTIES request = {buffers, size, align, prefix}, actual;
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  }

  ComPtr<IMemAllocator> allocator;
};

TEST_F(MemoryAllocatorTest, GrantsAlignedBuffersWithTheirPrefix) {
  // The alignment applies to the start of the prefix, not to the data. With alignment 64 and
  // prefix 24, the data pointer lies 24 bytes past a multiple of 64.
  ALLOCATOR_PROPERTIES request = {3, 1000, 64, 24}, actual = {};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  EXPECT_EQ(actual.cBuffers, 3);
  EXPECT_EQ(actual.cbBuffer, 1000);
  EXPECT_EQ(actual.cbAlign, 64);
  EXPECT_EQ(actual.cbPrefix, 24);
  ASSERT_EQ(allocator->Commit(), S_OK);
  // The array keeps all three samples out at once, so three different buffers are checked instead
  // of one handed out three times.
  ComPtr<IMediaSample> samples[3];
  for (auto& sample : samples) {
    ASSERT_EQ(allocator->GetBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
    BYTE* data = nullptr;
    ASSERT_EQ(sample->GetPointer(&data), S_OK);
    EXPECT_EQ((reinterpret_cast<uintptr_t>(data) - 24) % 64, 0u) << "the prefix sits before";
    // Fills 1024 bytes from the start of the prefix, so a buffer without room for its prefix would
    // be overrun.
    std::memset(data - 24, 0xAB, 24 + 1000);  // the prefix and the buffer are ours
    EXPECT_EQ(sample->GetSize(), 1000);
    EXPECT_EQ(sample->GetActualDataLength(), 1000) << "a new sample is full length";
  }
  // The samples are still out as well, but the commit is what gets reported.
  // VFW_E_BUFFERS_OUTSTANDING is the answer after a Decommit.
  EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);
}

TEST_F(MemoryAllocatorTest, RefusesWhatCannotBeGranted) {
  ALLOCATOR_PROPERTIES request = {1, 100, 0, 0}, actual;
  EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_BADALIGN);
  request.cbAlign = 3;
  EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_BADALIGN);
  // The two refused requests have left nothing behind: the allocator still counts as having no
  // size set.
  EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
  ComPtr<IMediaSample> sample;
  EXPECT_EQ(allocator->GetBuffer(sample.put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(allocator->SetProperties(nullptr, &actual), E_POINTER);
}

TEST_F(MemoryAllocatorTest, SetPropertiesGrantsOrRefusesEachField) {
  // The cases share one allocator. It is never committed, so each request can replace the one
  // before. `actual` matters only where S_OK is expected.
  const struct {
    const char* name;
    ALLOCATOR_PROPERTIES request;
    HRESULT expected;
    ALLOCATOR_PROPERTIES actual;
  } cases[] = {
      {"as asked", {2, 100, 8, 4}, S_OK, {2, 100, 8, 4}},
      {"no buffers: one", {0, 100, 1, 0}, S_OK, {1, 100, 1, 0}},
      {"empty buffers", {1, 0, 1, 0}, S_OK, {1, 0, 1, 0}},
      {"a negative count", {-1, 100, 1, 0}, E_INVALIDARG, {}},
      {"a negative size", {1, -1, 1, 0}, E_INVALIDARG, {}},
      {"a negative prefix", {1, 100, 1, -1}, E_INVALIDARG, {}},
      {"alignment 0", {1, 100, 0, 0}, VFW_E_BADALIGN, {}},
      {"alignment not a power of two", {1, 100, 12, 0}, VFW_E_BADALIGN, {}},
      {"a negative alignment", {1, 100, -4, 0}, VFW_E_BADALIGN, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No case grants -7, so a field that SetProperties failed to fill in would show up in the
    // comparison.
    ALLOCATOR_PROPERTIES request = c.request, actual = {-7, -7, -7, -7};
    EXPECT_EQ(allocator->SetProperties(&request, &actual), c.expected);
    if (c.expected != S_OK) continue;
    EXPECT_EQ(actual.cBuffers, c.actual.cBuffers);
    EXPECT_EQ(actual.cbBuffer, c.actual.cbBuffer);
    EXPECT_EQ(actual.cbAlign, c.actual.cbAlign);
    EXPECT_EQ(actual.cbPrefix, c.actual.cbPrefix);
    ALLOCATOR_PROPERTIES read;
    ASSERT_EQ(allocator->GetProperties(&read), S_OK);
    EXPECT_EQ(read.cBuffers, c.actual.cBuffers) << "GetProperties reads what was granted";
  }
}

TEST_F(MemoryAllocatorTest, NewPropertiesWaitForEverySampleAndNoBufferAfterDecommit) {
  // Two buffers, so that one is still free while the other is out. The refusal after Decommit then
  // cannot come from having run out.
  Configure(2, 16);
  ASSERT_EQ(allocator->Commit(), S_OK);
  ComPtr<IMediaSample> out;
  ASSERT_EQ(allocator->GetBuffer(out.put(), nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(allocator->Decommit(), S_OK);
  ComPtr<IMediaSample> more;
  EXPECT_EQ(allocator->GetBuffer(more.put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED)
      << "a buffer is free, but the allocator is decommitted";
  ALLOCATOR_PROPERTIES request = {1, 32, 1, 0}, actual;
  // Decommitting is not enough: one sample is still out with a buffer of the old size, and new
  // properties have to wait for it.
  EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_BUFFERS_OUTSTANDING);
  out.reset();
  EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK) << "every sample is home";
  ASSERT_EQ(allocator->Commit(), S_OK);
  ASSERT_EQ(allocator->GetBuffer(more.put(), nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(more->GetSize(), 32) << "buffers of the new size";
  more.reset();
  allocator->Decommit();
}

TEST_F(MemoryAllocatorTest, BuffersAreReusedAndNoWaitAnswersAtOnce) {
  Configure(1, 16);
  ASSERT_EQ(allocator->Commit(), S_OK);
  BYTE* first = nullptr;
  {
    ComPtr<IMediaSample> sample;
    ASSERT_EQ(allocator->GetBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
    sample->GetPointer(&first);
    // Leaves marks on the sample, a length of 3 and a sync point, which must be gone when it is
    // handed out again.
    sample->SetActualDataLength(3);
    sample->SetSyncPoint(TRUE);
    ComPtr<IMediaSample> none;
    // The only buffer is held by this same thread. Without the flag, GetBuffer would wait for a
    // sample that nobody else can return.
    EXPECT_EQ(allocator->GetBuffer(none.put(), nullptr, nullptr, 4 /* AM_GBF_NOWAIT */),
              VFW_E_TIMEOUT);
  }
  ComPtr<IMediaSample> again;
  ASSERT_EQ(allocator->GetBuffer(again.put(), nullptr, nullptr, 0), S_OK);
  BYTE* second = nullptr;
  again->GetPointer(&second);
  // The same address shows that the buffer went back to the allocator and was not allocated anew.
  EXPECT_EQ(first, second);
  EXPECT_EQ(again->GetActualDataLength(), 16) << "handed out empty again";
  EXPECT_EQ(again->IsSyncPoint(), S_FALSE);
}

TEST_F(MemoryAllocatorTest, DecommitReleasesAWaitingGetBuffer) {
  Configure(1, 16);
  ASSERT_EQ(allocator->Commit(), S_OK);
  ComPtr<IMediaSample> held;
  ASSERT_EQ(allocator->GetBuffer(held.put(), nullptr, nullptr, 0), S_OK);
  // Starts as S_OK, so the error expected at the end must have come from the waiting thread.
  std::atomic<HRESULT> waited{S_OK};
  std::atomic<bool> started{false};
  std::thread waiter([&] {
    // Set before GetBuffer, so it shows only that the thread runs. The sleep below gives it time
    // to block. Should it be slower than that, GetBuffer finds the allocator decommitted and
    // returns the same error, so the test does not fail by chance.
    started = true;
    ComPtr<IMediaSample> sample;
    waited = allocator->GetBuffer(sample.put(), nullptr, nullptr, 0);
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(allocator->Decommit(), S_OK);
  // Returns only if Decommit has woken the waiter, since the one buffer is still held here.
  waiter.join();
  EXPECT_EQ(waited.load(), VFW_E_NOT_COMMITTED);
  BYTE* data = nullptr;
  EXPECT_EQ(held->GetPointer(&data), S_OK) << "an outstanding sample keeps its buffer";
  held.reset();
  EXPECT_EQ(runtime::OutstandingSamples(), 0);
}

TEST_F(MemoryAllocatorTest, BuffersAreFreedOnceDecommittedWithEverySampleHome) {
  enum Step { Commit, Take, Return, Decommit, NewProperties, Destroy };
  struct Expectation {
    Step step;
    int64_t blocksAfter;  // buffer memory blocks held, counted from before the case
  };
  // One Commit makes one block for both buffers, so taking samples does not change the count. The
  // block goes once the allocator is decommitted and no sample is out, whichever happens last. In
  // the second case Decommit leaves 1, the first Return leaves 1 and the second gives 0. A new
  // Commit before the sample is back calls off the pending release, so the third case ends with a
  // Decommit of its own.
  const struct {
    const char* name;
    std::vector<Expectation> steps;
  } cases[] = {
      {"nothing out", {{Commit, 1}, {Decommit, 0}}},
      {"two out: freed with the last one home",
       {{Commit, 1}, {Take, 1}, {Take, 1}, {Decommit, 1}, {Return, 1}, {Return, 0}}},
      {"committed again before the sample came home",
       {{Commit, 1}, {Take, 1}, {Decommit, 1}, {Commit, 1}, {Return, 1}, {Decommit, 0}}},
      {"home while committed, then decommitted",
       {{Commit, 1}, {Take, 1}, {Return, 1}, {Decommit, 0}}},
      {"new properties, a new commit, destroyed",
       {{Commit, 1}, {Decommit, 0}, {NewProperties, 0}, {Commit, 1}, {Destroy, 0}}},
      {"destroyed while committed", {{Commit, 1}, {Destroy, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IMemAllocator> fresh;
    ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IMemAllocator, fresh.put_void()),
              S_OK);
    ALLOCATOR_PROPERTIES request = {2, 512, 16, 0}, actual;
    ASSERT_EQ(fresh->SetProperties(&request, &actual), S_OK);
    // Read after SetProperties and before the first Commit, so `blocksAfter` counts only what the
    // steps themselves allocate.
    const int64_t before = runtime::AllocatorMemoryBlocks();
    // Holds the samples that are out. Return drops the one taken last, which sends it back to the
    // allocator.
    std::vector<ComPtr<IMediaSample>> out;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "step " << i);
      switch (c.steps[i].step) {
        case Commit: ASSERT_EQ(fresh->Commit(), S_OK); break;
        case Take:
          out.emplace_back();
          ASSERT_EQ(fresh->GetBuffer(out.back().put(), nullptr, nullptr, 0), S_OK);
          break;
        case Return: out.pop_back(); break;
        case Decommit: ASSERT_EQ(fresh->Decommit(), S_OK); break;
        case NewProperties:
          // A size other than the first 512, so the next Commit cannot make do with buffers of the
          // old size.
          request.cbBuffer = 2048;
          ASSERT_EQ(fresh->SetProperties(&request, &actual), S_OK);
          break;
        // Ends the allocator's life only because no sample is out in the cases that use it: a
        // sample would keep it alive.
        case Destroy: fresh.reset(); break;
      }
      EXPECT_EQ(runtime::AllocatorMemoryBlocks() - before, c.steps[i].blocksAfter);
    }
  }
}

TEST_F(MemoryAllocatorTest, ASampleKeepsItsAllocatorAlive) {
  Configure(1, 16);
  ASSERT_EQ(allocator->Commit(), S_OK);
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(allocator->GetBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
  allocator->Decommit();
  // From here on the sample alone keeps the allocator alive, and it must still answer. Resetting
  // the sample then lets go of both.
  allocator.reset();
  EXPECT_EQ(sample->GetSize(), 16);
  sample.reset();
}

TEST_F(MemoryAllocatorTest, SampleProperties) {
  Configure(1, 64);
  ASSERT_EQ(allocator->Commit(), S_OK);
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(allocator->GetBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
  REFERENCE_TIME start = 0, stop = 0;
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  start = 7;
  // With no stop time given, GetTime reports the start plus one, so 7 gives 8, and says so with
  // VFW_S_NO_STOP_TIME. At INT64_MAX there is no room for the one, and the stop equals the start.
  sample->SetTime(&start, nullptr);
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(stop, 8);
  start = INT64_MAX;  // found by fuzzing: the implied stop time must not overflow
  sample->SetTime(&start, nullptr);
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(stop, INT64_MAX);
  // The length may run from 0 to the buffer's size of 64. One past the end and a negative value
  // are refused with the same code.
  EXPECT_EQ(sample->SetActualDataLength(65), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(sample->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);

  AM_MEDIA_TYPE type = {};
  type.majortype = MEDIATYPE_Audio;
  BYTE format[4] = {1, 2, 3, 4};
  type.cbFormat = 4;
  type.pbFormat = format;
  ASSERT_EQ(sample->SetMediaType(&type), S_OK);
  ComPtr<IMediaSample2> sample2;
  ASSERT_EQ(sample.As(IID_IMediaSample2, &sample2), S_OK);
  AM_SAMPLE2_PROPERTIES props;
  ASSERT_EQ(sample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)), S_OK);
  // Setting a type raises this flag, which tells the receiver that the format changes with this
  // sample.
  EXPECT_TRUE(props.dwSampleFlags & AM_SAMPLE_TYPECHANGED);
  ASSERT_NE(props.pMediaType, nullptr);
  EXPECT_EQ(props.pMediaType->cbFormat, 4u);

  props.lActual = 32;
  props.dwSampleFlags = AM_SAMPLE_SPLICEPOINT;
  // The length ends the record just before pbBuffer, so the fields up to pMediaType are passed in,
  // while the buffer and its size are not offered for change.
  ASSERT_EQ(sample2->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer),
                                   reinterpret_cast<BYTE*>(&props)),
            S_OK);
  EXPECT_EQ(sample->GetActualDataLength(), 32);
  EXPECT_EQ(sample->IsSyncPoint(), S_OK);
  // Eight bytes hold no more than cbData and dwTypeSpecificFlags, and a record cut that short is
  // refused.
  EXPECT_EQ(sample2->SetProperties(8, reinterpret_cast<BYTE*>(&props)), E_INVALIDARG);
  AM_MEDIA_TYPE* carried = nullptr;
  EXPECT_EQ(sample->GetMediaType(&carried), S_OK) << "the type stays without the flag's change";
  // GetMediaType hands the caller a type in two blocks. The format goes first, because its pointer
  // is inside the other block.
  CoTaskMemFree(carried->pbFormat);
  CoTaskMemFree(carried);

  // The record read back whole into an aligned record, whole into unaligned memory, and in
  // part: the same fields, cbData saying how much was written, nothing written past it.
  AM_SAMPLE2_PROPERTIES whole;
  ASSERT_EQ(sample2->GetProperties(sizeof whole, reinterpret_cast<BYTE*>(&whole)), S_OK);
  EXPECT_EQ(whole.cbData, sizeof whole);
  EXPECT_EQ(whole.lActual, 32);
  EXPECT_EQ(whole.cbBuffer, 64);
  EXPECT_EQ(whole.tStart, INT64_MAX);
  // Compares the whole field, so the type-changed flag must be gone although the sample still
  // carries its type.
  EXPECT_EQ(whole.dwSampleFlags, DWORD(AM_SAMPLE_SPLICEPOINT));
  // Twelve bytes end right after dwSampleFlags, so cbData must read 12 while lActual is not
  // reached. A length of 0 must write nothing at all.
  for (const DWORD length : {DWORD(sizeof whole), DWORD(12), DWORD(0)}) {
    SCOPED_TRACE(length);
    // One spare byte on each side catches writes outside the record, and starting at offset 1
    // makes the address unaligned.
    std::vector<BYTE> memory(sizeof whole + 2, 0xEE);
    ASSERT_EQ(sample2->GetProperties(length, memory.data() + 1), S_OK);
    AM_SAMPLE2_PROPERTIES read;
    // Copied out because the record cannot be read in place at an unaligned address. After a
    // partial read the rest of `read` is just the 0xEE filling, hence the checks on `length`
    // below.
    std::memcpy(&read, memory.data() + 1, sizeof read);
    if (length >= sizeof(DWORD)) {
      EXPECT_EQ(read.cbData, length);
    }
    if (length >= offsetof(AM_SAMPLE2_PROPERTIES, tStart)) {
      EXPECT_EQ(read.lActual, 32);
    }
    if (length == sizeof whole) {
      EXPECT_EQ(read.pbBuffer, whole.pbBuffer);
    }
    EXPECT_EQ(memory[0], 0xEE);
    for (size_t i = 1 + length; i < memory.size(); ++i) ASSERT_EQ(memory[i], 0xEE) << i;
  }
}

TEST_F(MemoryAllocatorTest, InjectedFailures) {
  // SetProperties counts as the first call and Commit as the second, so Commit fails. The failure
  // strikes once and leaves the properties in place: the next Commit succeeds without setting them
  // again.
  runtime::FailNthAllocatorCall(2);
  ALLOCATOR_PROPERTIES request = {1, 16, 1, 0}, actual;
  EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  EXPECT_EQ(allocator->Commit(), E_OUTOFMEMORY);
  EXPECT_EQ(allocator->Commit(), S_OK);
  allocator->Decommit();
}

}  // namespace
}  // namespace tenvora
