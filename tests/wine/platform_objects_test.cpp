// Drives the platform's own objects under Wine through our declarations. A wrong slot
// order, calling convention or record layout in platform/ shows up here as a wrong answer
// or a crash.
#include <gtest/gtest.h>

#include <cstring>

#include "kit/com_ptr.h"
#include "platform/media.h"
#include "platform/win32.h"

namespace {

using tenvora::ComPtr;

// COM is opened on the test's thread before each body and closed after it. The ComPtr locals of a
// body are gone before TearDown runs; a ComPtr kept as a member would outlive CoUninitialize.
class PlatformObjects : public testing::Test {
 protected:
  // SUCCEEDED and not S_OK, because CoInitialize answers S_FALSE where the thread has COM already,
  // and that answer needs its CoUninitialize too.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }

  // A failure is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
  // value. The result is then null, so callers assert on it before the first call through it.
  template <typename T>
  ComPtr<T> Create(REFCLSID clsid, REFIID iid) {
    ComPtr<T> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object.put_void()), S_OK);
    return object;
  }
};

TEST_F(PlatformObjects, MemoryAllocatorHandsOutSamples) {
  auto allocator = Create<IMemAllocator>(CLSID_MemoryAllocator, IID_IMemAllocator);
  ASSERT_TRUE(allocator);
  // Count, size, alignment and prefix, in that order. The values all differ, so fields swapped in
  // our declaration would come back in the wrong place.
  ALLOCATOR_PROPERTIES request = {2, 4096, 16, 0}, actual = {};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  EXPECT_EQ(actual.cBuffers, 2);
  // An allocator may round the size up, so only the lower bound is checked.
  EXPECT_GE(actual.cbBuffer, 4096);
  EXPECT_EQ(actual.cbAlign, 16);
  ALLOCATOR_PROPERTIES read = {};
  ASSERT_EQ(allocator->GetProperties(&read), S_OK);
  EXPECT_EQ(read.cBuffers, actual.cBuffers);

  ComPtr<IMediaSample> early;
  EXPECT_TRUE(FAILED(allocator->GetBuffer(early.put(), nullptr, nullptr, 0)))
      << "no buffers before Commit";
  ASSERT_EQ(allocator->Commit(), S_OK);

  ComPtr<IMediaSample> sample;
  ASSERT_EQ(allocator->GetBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
  BYTE* buffer = nullptr;
  ASSERT_EQ(sample->GetPointer(&buffer), S_OK);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 16, 0u);
  EXPECT_GE(sample->GetSize(), 4096);
  // Writing the whole size asked for shows that the pointer leads to real memory, not just to a
  // plausible address.
  std::memset(buffer, 0x5A, 4096);

  EXPECT_EQ(sample->SetActualDataLength(100), S_OK);
  EXPECT_EQ(sample->GetActualDataLength(), 100);
  // The two outputs start at values that differ from what is set, so an output left unwritten
  // fails the test.
  REFERENCE_TIME start = 10, stop = 20, gotStart = 0, gotStop = 0;
  EXPECT_EQ(sample->SetTime(&start, &stop), S_OK);
  EXPECT_EQ(sample->GetTime(&gotStart, &gotStop), S_OK);
  EXPECT_EQ(gotStart, 10);
  EXPECT_EQ(gotStop, 20);
  EXPECT_EQ(sample->SetSyncPoint(TRUE), S_OK);
  // These questions answer S_OK for yes and S_FALSE for no. Both count as success, so the exact
  // code has to be compared.
  EXPECT_EQ(sample->IsSyncPoint(), S_OK);
  EXPECT_EQ(sample->SetPreroll(FALSE), S_OK);
  EXPECT_EQ(sample->IsPreroll(), S_FALSE);
  EXPECT_EQ(sample->SetDiscontinuity(TRUE), S_OK);
  EXPECT_EQ(sample->IsDiscontinuity(), S_OK);
  LONGLONG mediaStart = 3, mediaStop = 4;
  EXPECT_EQ(sample->SetMediaTime(&mediaStart, &mediaStop), S_OK);
  mediaStart = mediaStop = 0;
  EXPECT_EQ(sample->GetMediaTime(&mediaStart, &mediaStop), S_OK);
  EXPECT_EQ(mediaStart, 3);
  EXPECT_EQ(mediaStop, 4);

  AM_MEDIA_TYPE* none = nullptr;
  EXPECT_EQ(sample->GetMediaType(&none), S_FALSE) << "a new sample carries no type";
  AM_MEDIA_TYPE type = {};
  type.majortype = MEDIATYPE_Audio;
  type.formattype = FORMAT_WaveFormatEx;
  // The derived fields must agree: 2 channels of 16 bits make a frame of 4 bytes, and 44100 frames
  // of 4 bytes make 176400 bytes a second.
  WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  type.cbFormat = sizeof format;
  type.pbFormat = reinterpret_cast<BYTE*>(&format);
  EXPECT_EQ(sample->SetMediaType(&type), S_OK);
  AM_MEDIA_TYPE* carried = nullptr;
  ASSERT_EQ(sample->GetMediaType(&carried), S_OK);
  ASSERT_NE(carried, nullptr);
  EXPECT_TRUE(carried->majortype == MEDIATYPE_Audio);
  ASSERT_EQ(carried->cbFormat, sizeof format);
  EXPECT_EQ(std::memcmp(carried->pbFormat, &format, sizeof format), 0);
  // GetMediaType hands out a copy that the caller owns, in two blocks. The format goes first,
  // because its pointer lies inside the record freed next.
  CoTaskMemFree(carried->pbFormat);
  CoTaskMemFree(carried);

  ComPtr<IMediaSample2> sample2;
  ASSERT_EQ(sample.As(IID_IMediaSample2, &sample2), S_OK);
  // The same sample seen as one record: what the single setters stored above must appear in the
  // matching fields, which pins down the record's layout.
  AM_SAMPLE2_PROPERTIES props = {};
  ASSERT_EQ(sample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)), S_OK);
  EXPECT_EQ(props.cbData, sizeof props);
  EXPECT_EQ(props.lActual, 100);
  EXPECT_EQ(props.tStart, 10);
  EXPECT_EQ(props.tStop, 20);
  EXPECT_EQ(props.dwStreamId, AM_STREAM_MEDIA);
  EXPECT_EQ(props.pbBuffer, buffer);
  EXPECT_EQ(props.cbBuffer, sample->GetSize());
  EXPECT_TRUE(props.dwSampleFlags & AM_SAMPLE_SPLICEPOINT);
  EXPECT_TRUE(props.dwSampleFlags & AM_SAMPLE_TIMEVALID);

  // The prefix before pbBuffer: 40 bytes on 32-bit Windows, 48 on 64-bit.
  props.lActual = 64;
  // tStop keeps the 20 read above; only the new start is checked afterwards.
  props.tStart = 1000;
  // The flags replace the old ones as a whole. Leaving out AM_SAMPLE_SPLICEPOINT therefore clears
  // the sync point set earlier, as IsSyncPoint confirms below.
  props.dwSampleFlags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
  props.pMediaType = nullptr;
  // The length stops short of the buffer's address and size, which a caller may not change. Four
  // 4-byte fields, two 8-byte times and the stream id make 36 bytes; the type pointer brings that
  // to 40, or with 4 bytes of padding to 48 where pointers have 8.
  ASSERT_EQ(sample2->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer),
                                   reinterpret_cast<BYTE*>(&props)),
            S_OK);
  EXPECT_EQ(sample->GetActualDataLength(), 64);
  EXPECT_EQ(sample->GetTime(&gotStart, &gotStop), S_OK);
  EXPECT_EQ(gotStart, 1000);
  EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);

  // Both pointers hold the same sample, so both must go before it returns to the allocator and
  // Decommit finds every buffer home.
  sample2.reset();
  sample.reset();
  ASSERT_EQ(allocator->Decommit(), S_OK);
  ComPtr<IMediaSample> late;
  EXPECT_EQ(allocator->GetBuffer(late.put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
}

// Unlike the runtime's, the platform's samples hold no reference on their allocator (seen
// under Wine 8): whoever hands out samples keeps the allocator alive until they are home.
// The in-place filter's large-sample allocators are kept until the output disconnects.
TEST_F(PlatformObjects, ASampleOutDoesNotHoldItsAllocator) {
  auto allocator = Create<IMemAllocator>(CLSID_MemoryAllocator, IID_IMemAllocator);
  ASSERT_TRUE(allocator);
  // Reads the reference count from what AddRef returns, then takes the extra reference back: with
  // one holder AddRef answers 2 and the result is 1.
  auto count = [&] {
    const ULONG raised = allocator->AddRef();
    allocator->Release();
    return raised - 1;
  };
  ALLOCATOR_PROPERTIES request = {2, 64, 1, 0}, actual;
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  // Taken after Commit, so that a reference Commit itself might take is not blamed on the sample.
  const ULONG before = count();
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(allocator->GetBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(count(), before);
  ASSERT_EQ(allocator->Decommit(), S_OK);
  EXPECT_EQ(count(), before);
  // The allocator is already decommitted here, so this covers a sample that comes home late.
  sample.reset();
  EXPECT_EQ(count(), before);
}

TEST_F(PlatformObjects, FilterGraphAnswersItsInterfacesAndQueuesEvents) {
  auto graph = Create<IFilterGraph>(CLSID_FilterGraph, IID_IFilterGraph);
  ASSERT_TRUE(graph);
  ComPtr<IFilterGraph2> graph2;
  ComPtr<IGraphBuilder> builder;
  ComPtr<IMediaEventSink> sink;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  ASSERT_EQ(graph.As(IID_IFilterGraph2, &graph2), S_OK);
  ASSERT_EQ(graph.As(IID_IGraphBuilder, &builder), S_OK);
  ASSERT_EQ(graph.As(IID_IMediaEventSink, &sink), S_OK);
  ASSERT_EQ(graph.As(IID_IMediaControl, &control), S_OK);
  ASSERT_EQ(graph.As(IID_IMediaEvent, &events), S_OK);

  ComPtr<IEnumFilters> filters;
  ASSERT_EQ(graph->EnumFilters(filters.put()), S_OK);
  IBaseFilter* first = nullptr;
  // Starts at a value that is not the answer, so Next must write the zero itself.
  ULONG fetched = 7;
  EXPECT_EQ(filters->Next(1, &first, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);

  OAFilterState state = -1;
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);

  // The second parameter fills a whole pointer-sized word: on 64-bit Windows its upper half
  // must survive the graph's queue.
  const LONG_PTR wide = static_cast<LONG_PTR>(~uintptr_t(0) / 3);
  // The value is 0x55 in every byte, so a lost or sign-extended upper half would differ. Codes
  // from EC_USER on belong to applications, so the graph queues the event without handling it
  // itself.
  EXPECT_EQ(sink->Notify(EC_USER + 2, 123, wide), S_OK);
  LONG code = 0;
  LONG_PTR first_param = 0, second_param = 0;
  ASSERT_EQ(events->GetEvent(&code, &first_param, &second_param, 1000), S_OK);
  EXPECT_EQ(code, EC_USER + 2);
  EXPECT_EQ(first_param, 123);
  EXPECT_EQ(second_param, wide);
  EXPECT_EQ(events->FreeEventParams(code, first_param, second_param), S_OK);
  EXPECT_EQ(events->GetEvent(&code, &first_param, &second_param, 0), E_ABORT) << "no event left";
}

TEST_F(PlatformObjects, FilterMapper2AnswersForAnUnregisteredFilter) {
  auto mapper = Create<IFilterMapper2>(CLSID_FilterMapper2, IID_IFilterMapper2);
  ASSERT_TRUE(mapper);
  const CLSID unknown = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
  // This exact code shows that the call reached the right method with the class id intact; a wrong
  // slot would hardly answer it.
  EXPECT_EQ(mapper->UnregisterFilter(nullptr, nullptr, unknown),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(PlatformObjects, SeekingPassThruAnswersSeekingAndPosition) {
  auto passThru = Create<IUnknown>(CLSID_SeekingPassThru, IID_IUnknown);
  ASSERT_TRUE(passThru);
  ComPtr<ISeekingPassThru> init;
  ComPtr<IMediaSeeking> seeking;
  ComPtr<IMediaPosition> position;
  EXPECT_EQ(passThru.As(IID_ISeekingPassThru, &init), S_OK);
  EXPECT_EQ(passThru.As(IID_IMediaSeeking, &seeking), S_OK);
  EXPECT_EQ(passThru.As(IID_IMediaPosition, &position), S_OK);
  UINT typeInfoCount = 99;
  ASSERT_TRUE(position);
  // IMediaPosition derives from IDispatch, and this is the first method after IUnknown's three. A
  // declaration without the IDispatch methods would land in another slot.
  EXPECT_EQ(position->GetTypeInfoCount(&typeInfoCount), S_OK);
}

// Imported from kernel32 on 32-bit Windows, the compiler's own on 64-bit.
TEST(PlatformFunctions, InterlockedArithmeticAnswersTheNewValue) {
  LONG volatile count = 0x7FFFFFFE;
  // An exchange-and-add that answered the old value would give 0x7FFFFFFE here.
  EXPECT_EQ(InterlockedIncrement(&count), 0x7FFFFFFF);
  EXPECT_EQ(InterlockedDecrement(&count), 0x7FFFFFFE);
  count = 0;
  EXPECT_EQ(InterlockedDecrement(&count), -1);
}

TEST_F(PlatformObjects, SystemClockRuns) {
  auto clock = Create<IReferenceClock>(CLSID_SystemClock, IID_IReferenceClock);
  ASSERT_TRUE(clock);
  REFERENCE_TIME first = 0, second = 0;
  ASSERT_TRUE(SUCCEEDED(clock->GetTime(&first)));
  // 20 ms are 200000 of the clock's 100 ns units. Only an increase is required, since a busy
  // machine may sleep longer.
  Sleep(20);
  ASSERT_TRUE(SUCCEEDED(clock->GetTime(&second)));
  EXPECT_GT(second, first);
}

}  // namespace
