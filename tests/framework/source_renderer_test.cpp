// The framework's source and renderer bases in a real graph (the runtime's natively, the
// platform's under Wine), through the graph harness: the source's streaming thread from
// start to end of stream, a failure, a stop in the middle and while waiting for a buffer, a
// flush and restart; the renderer's flags, pin and stream checks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "framework/graph_harness.h"
#include "framework/renderer_filter.h"
#include "framework/source_filter.h"
#include "framework/thread_pool.h"
#include "tests/support/graph_filters.h"
#include "tests/support/leak_check.h"

namespace tenvora {
namespace {

using testing_support::MakeWaveType;
using testing_support::SinkFilter;

constexpr CLSID CLSID_CountingSource = {0x7e57f11e, 0x0004, 0x4000, {4, 4, 4, 4, 4, 4, 4, 4}};

// Counts its buffers: buffer i holds i in every byte. Ends after `length` buffers (never when
// negative) or fails at buffer `failAt`; one buffer of 64 bytes unless told otherwise.
class CountingPin : public SourceOutputPin {
 public:
  CountingPin(FilterBase* filter, CRITICAL_SECTION* lock, const AM_MEDIA_TYPE& offered)
      : SourceOutputPin(filter, lock, u"Output", u"Out") {
    type.Assign(offered);
  }

  int length = 3;
  int failAt = -1;
  HRESULT failure = E_OUTOFMEMORY;
  LONG buffers = 1;
  std::atomic<int> filled{0};
  std::atomic<int> starts{0};
  std::atomic<int> stoppedEnds{0}, finishedEnds{0};

  HRESULT MediaTypeAt(LONG index, MediaType* out) override {
    return index == 0 ? out->Assign(type) : VFW_S_NO_MORE_ITEMS;
  }
  HRESULT ValidateMediaType(const AM_MEDIA_TYPE* candidate) override {
    return SameMediaType(*candidate, type) ? S_OK : S_FALSE;
  }
  HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    ALLOCATOR_PROPERTIES props = {buffers, 64, std::max<LONG>(request->cbAlign, 1), 0}, actual;
    return allocator->SetProperties(&props, &actual);
  }
  HRESULT OnThreadStart() override {
    ++starts;
    position = 0;
    return S_OK;
  }
  HRESULT FillBuffer(IMediaSample* sample) override {
    if (position == failAt) return failure;
    if (length >= 0 && position == length) return S_FALSE;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::memset(data, position, 64);
    sample->SetActualDataLength(64);
    REFERENCE_TIME start = position, stop = position + 1;
    sample->SetTime(&start, &stop);
    ++position;
    ++filled;
    return S_OK;
  }
  void OnThreadEnd(bool stopped) override { ++(stopped ? stoppedEnds : finishedEnds); }

 private:
  MediaType type;
  int position = 0;  // the streaming thread's
};

class CountingSource : public SourceFilterBase {
 public:
  explicit CountingSource(const AM_MEDIA_TYPE& offered)
      : SourceFilterBase(nullptr, CLSID_CountingSource),
        pin(new CountingPin(this, &section, offered)) {
    AdoptPin(pin);
  }
  CountingPin* const pin;
};

// A renderer that keeps every sample it is given until told to let them go, and lets a test
// wait for a number of them.
class HoldingSink : public SinkFilter {
 public:
  HRESULT RenderSample(IMediaSample* sample) override {
    SinkFilter::RenderSample(sample);
    std::lock_guard<std::mutex> guard(heldLock);
    if (holding) held.push_back(ComPtr<IMediaSample>(sample));
    ++count;
    arrived.notify_all();
    return S_OK;
  }
  bool WaitFor(int samples) {
    std::unique_lock<std::mutex> guard(heldLock);
    return arrived.wait_for(guard, std::chrono::seconds(5), [&] { return count >= samples; });
  }
  int Count() {
    std::lock_guard<std::mutex> guard(heldLock);
    return count;
  }
  void LetGo() {
    std::vector<ComPtr<IMediaSample>> going;
    {
      std::lock_guard<std::mutex> guard(heldLock);
      going.swap(held);
      holding = false;
    }
  }

  bool holding = false;  // set before streaming; LetGo clears it

 private:
  std::mutex heldLock;
  std::condition_variable arrived;
  std::vector<ComPtr<IMediaSample>> held;
  int count = 0;
};

class SourceRendererTest : public testing_support::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    MakeWaveType(&type, 16, 2);
    source = new CountingSource(type);
    sourceRef = ComPtr<IBaseFilter>(source->FilterFace());
    sink = new HoldingSink;
    sinkRef = ComPtr<IBaseFilter>(sink->FilterFace());
  }
  void TearDown() override {
    sink->LetGo();
    sourceRef.reset();
    sinkRef.reset();
    EXPECT_EQ(harness.TearDown(), 0) << "both filters are gone";
    ClearMediaTypeRecord(&type);
    LeakCheckedTest::TearDown();
  }
  void Build() {
    ASSERT_EQ(harness.Build(sourceRef.get(), source->pin->PinFace(), nullptr, sinkRef.get(),
                            sink->InputPin()->PinFace(), &type),
              S_OK);
  }

  GraphHarness harness;  // made first: it counts the filters made after it
  MediaType type;
  CountingSource* source = nullptr;
  HoldingSink* sink = nullptr;
  ComPtr<IBaseFilter> sourceRef, sinkRef;
};

TEST_F(SourceRendererTest, StreamsFillBuffersUntilTheEndAndTheGraphCompletes) {
  Build();
  LONG code = 0;
  ASSERT_EQ(harness.RunToCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  ASSERT_EQ(sink->received.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sink->received[i].data, std::vector<BYTE>(64, BYTE(i))) << "in order, whole";
    EXPECT_EQ(sink->received[i].start, REFERENCE_TIME(i));
  }
  EXPECT_EQ(sink->endOfStreams, 1);
  EXPECT_EQ(source->pin->finishedEnds.load(), 1) << "the thread ended by itself";

  // Stopped and run again, the stream starts over on a new thread.
  ASSERT_EQ(harness.RunToCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(sink->received.size(), 6u);
  EXPECT_EQ(source->pin->starts.load(), 2);
}

// Lent a pool, the pin streams on the pool's thread, one thread for run after run, and a stop
// still wakes and ends a stream that waits for a buffer there.
TEST_F(SourceRendererTest, APinLentAPoolStreamsOnItsThreadRunAfterRun) {
  ThreadPool pool;
  source->pin->StreamOn(&pool);
  Build();
  LONG code = 0;
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(harness.RunToCompletion(5000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
  }
  EXPECT_EQ(sink->received.size(), 6u);
  EXPECT_EQ(source->pin->finishedEnds.load(), 2);
  EXPECT_EQ(pool.Threads(), 1u) << "one thread served both streams";

  source->pin->length = -1;
  sink->holding = true;  // keeps the one buffer: the stream then waits for it
  ASSERT_EQ(harness.Run(), S_OK);
  ASSERT_TRUE(sink->WaitFor(7));
  EXPECT_EQ(harness.Stop(), S_OK) << "returns: the waiting stream was woken and ended";
  EXPECT_EQ(source->pin->stoppedEnds.load(), 1);
  EXPECT_EQ(pool.Threads(), 1u);
  sink->LetGo();
}

TEST_F(SourceRendererTest, AFillFailureEndsTheStreamWithAnErrorEvent) {
  source->pin->failAt = 2;
  source->pin->failure = E_OUTOFMEMORY;
  Build();
  LONG code = 0;
  ASSERT_EQ(harness.RunToCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  EXPECT_EQ(harness.DrainEvents().back().first, LONG_PTR(E_OUTOFMEMORY)) << "the failure told";
  EXPECT_EQ(sink->received.size(), 2u) << "what was filled before was delivered";
  EXPECT_EQ(sink->endOfStreams, 0) << "no end of stream after a failure";
}

TEST_F(SourceRendererTest, StopEndsAnEndlessStreamEvenWhileItWaitsForABuffer) {
  source->pin->length = -1;  // never ends by itself
  source->pin->buffers = 2;
  sink->holding = true;  // keeps both buffers: the thread then waits for a free one
  Build();
  ASSERT_EQ(harness.Run(), S_OK);
  ASSERT_TRUE(sink->WaitFor(2));
  EXPECT_EQ(harness.Stop(), S_OK) << "returns: the waiting thread was woken and joined";
  EXPECT_EQ(source->pin->stoppedEnds + source->pin->finishedEnds, 1) << "one thread, ended";
  EXPECT_EQ(sink->endOfStreams, 0);
  for (const GraphEvent& event : harness.DrainEvents()) {
    EXPECT_NE(event.code, EC_ERRORABORT) << "a stop is no failure: 0x" << std::hex << event.first;
  }
  sink->LetGo();
}

// The source stopped or restarted on its own, not through the graph: no renderer decommits the
// allocator, so the source itself must wake its thread waiting for a buffer while downstream
// holds them all. Each is done on another thread, so a wait fails the test instead of
// hanging it; letting the samples go releases such a wait.
TEST_F(SourceRendererTest, TheSourceAloneStopsOrRestartsWhileDownstreamHoldsEveryBuffer) {
  source->pin->length = -1;
  source->pin->buffers = 2;
  sink->holding = true;
  Build();
  ASSERT_EQ(harness.Run(), S_OK);
  ASSERT_TRUE(sink->WaitFor(2));
  auto returns = [&](const char* what, const std::function<HRESULT()>& call) {
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << what << " waits with the thread, which waits for a buffer";
      sink->LetGo();
    }
    EXPECT_EQ(done.get(), S_OK) << what;
  };

  returns("FlushAndRestart", [&] { return source->pin->FlushAndRestart(); });
  EXPECT_EQ(source->pin->stoppedEnds + source->pin->finishedEnds, 1) << "the first one ended";
  returns("Stop", [&] { return sourceRef->Stop(); });
  EXPECT_EQ(source->pin->stoppedEnds.load(), 2) << "the restarted one too, ended by the stop";
  for (const GraphEvent& event : harness.DrainEvents()) {
    EXPECT_NE(event.code, EC_ERRORABORT) << "a stop is no failure: 0x" << std::hex << event.first;
  }
  sink->LetGo();
  EXPECT_EQ(harness.Stop(), S_OK);
}

TEST_F(SourceRendererTest, FlushAndRestartFlushesDownstreamAndStartsOver) {
  source->pin->length = -1;
  source->pin->buffers = 1;
  sink->holding = true;
  Build();
  ASSERT_EQ(harness.Run(), S_OK);
  ASSERT_TRUE(sink->WaitFor(1));
  sink->LetGo();  // the thread goes on once its one buffer is back
  ASSERT_EQ(source->pin->FlushAndRestart(), S_OK);
  EXPECT_TRUE(sink->flushed);
  EXPECT_FALSE(sink->InputPin()->IsFlushing()) << "the flush ended";
  EXPECT_EQ(source->pin->stoppedEnds + source->pin->finishedEnds, 1) << "the first one ended";
  ASSERT_TRUE(sink->WaitFor(sink->Count() + 1)) << "streaming again";
  EXPECT_EQ(source->pin->starts.load(), 2) << "a new stream from the start";
  EXPECT_EQ(harness.Stop(), S_OK);
}

TEST_F(SourceRendererTest, AnEndOfStreamWhilePausedCompletesOnlyOnceTheGraphRuns) {
  // A short stream ends before the graph runs: the renderer holds its completion for Run,
  // when the graph starts counting its renderers' completions.
  Build();
  ASSERT_EQ(harness.Pause(), S_OK);
  for (int wait = 0; wait < 500 && sink->endOfStreams == 0; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(sink->endOfStreams, 1);
  for (const GraphEvent& event : harness.DrainEvents()) {
    EXPECT_NE(event.code, EC_COMPLETE) << "posted while paused";
  }
  LONG code = 0;
  EXPECT_EQ(harness.RunToCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  harness.DrainEvents();

  // Stopped and paused again, the held completion of that pause is not posted by a later run
  // of a stream that never ends.
  source->pin->length = -1;
  ASSERT_EQ(harness.Pause(), S_OK);
  ASSERT_EQ(harness.Stop(), S_OK);
  EXPECT_EQ(harness.Run(), S_OK);
  ASSERT_TRUE(sink->WaitFor(4));
  EXPECT_EQ(harness.Stop(), S_OK);
  for (const GraphEvent& event : harness.DrainEvents()) {
    EXPECT_NE(event.code, EC_COMPLETE) << "an endless stream never completes";
  }
}

TEST_F(SourceRendererTest, AFlushCancelsTheEndOfStreamAPausedRendererHolds) {
  Build();
  ASSERT_EQ(harness.Pause(), S_OK);
  for (int wait = 0; wait < 500 && sink->endOfStreams == 0; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(sink->endOfStreams, 1) << "held, not posted: the graph is paused";
  IPin* in = sink->InputPin()->PinFace();
  ASSERT_EQ(in->BeginFlush(), S_OK);
  ASSERT_EQ(in->EndFlush(), S_OK);
  // Run posts a held completion at once, on this thread; a flushed one is gone.
  ASSERT_EQ(harness.Run(), S_OK);
  for (const GraphEvent& event : harness.DrainEvents()) {
    EXPECT_NE(event.code, EC_COMPLETE) << "the flush took the end of stream back";
  }
  EXPECT_EQ(harness.Stop(), S_OK);
}

// The hook is where a writer writes what it still holds: the graph, and so the application,
// must not hear of the end before it is done. The hook reads the graph's events itself (the
// harness is this thread's), and the test waits for the completion only once the hook is done.
TEST_F(SourceRendererTest, TheGraphHearsTheEndOnlyAfterTheEndOfStreamHookIsDone) {
  class LookingSink : public HoldingSink {
   public:
    void OnEndOfStream() override {
      HoldingSink::OnEndOfStream();
      ComPtr<IMediaEvent> events;
      if (graph != nullptr && graph->QueryInterface(IID_IMediaEvent, events.put_void()) == S_OK) {
        LONG code;
        LONG_PTR first, second;
        while (events->GetEvent(&code, &first, &second, 0) == S_OK) {
          events->FreeEventParams(code, first, second);
          if (code == EC_COMPLETE) completedInHook = true;
        }
      }
      hookDone = true;
    }
    std::atomic<bool> completedInHook{false}, hookDone{false};
  };
  sink->LetGo();
  sinkRef.reset();
  auto* looking = new LookingSink;
  sink = looking;
  sinkRef = ComPtr<IBaseFilter>(sink->FilterFace());
  Build();
  ASSERT_EQ(harness.Run(), S_OK);
  for (int wait = 0; wait < 500 && !looking->hookDone; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(looking->hookDone);
  EXPECT_FALSE(looking->completedInHook) << "EC_COMPLETE was posted before the hook ended";
  LONG code = 0;
  EXPECT_EQ(harness.WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE) << "and after it";
  EXPECT_EQ(harness.Stop(), S_OK);
}

TEST_F(SourceRendererTest, TheRendererSaysSoAndChecksItsStream) {
  ComPtr<IAMFilterMiscFlags> flags;
  ASSERT_EQ(sinkRef.As(IID_IAMFilterMiscFlags, &flags), S_OK);
  EXPECT_EQ(flags->GetMiscFlags(), AM_FILTER_MISC_FLAGS_IS_RENDERER);
  ComPtr<IPin> in, none;
  EXPECT_EQ(sinkRef->FindPin(u"In", in.put()), S_OK);
  EXPECT_EQ(in.get(), sink->InputPin()->PinFace());
  EXPECT_EQ(sinkRef->FindPin(u"Out", none.put()), VFW_E_NOT_FOUND);
  EXPECT_EQ(source->FindPin(u"Out", none.put()), S_OK);
  EXPECT_EQ(none.get(), source->pin->PinFace());
  none.reset();
  EXPECT_EQ(source->FindPin(nullptr, none.put()), E_POINTER);

  // Once paused, the source delivers one buffer, which the sink keeps: no end of stream comes.
  source->pin->length = -1;
  sink->holding = true;
  Build();
  EXPECT_EQ(in->EndOfStream(), VFW_E_WRONG_STATE) << "stopped";
  ASSERT_EQ(harness.Pause(), S_OK);
  ASSERT_TRUE(sink->WaitFor(1));
  EXPECT_EQ(in->BeginFlush(), S_OK);
  EXPECT_EQ(in->EndOfStream(), S_FALSE) << "flushing";
  EXPECT_EQ(in->EndFlush(), S_OK);
  EXPECT_EQ(sink->endOfStreams, 0);
  EXPECT_EQ(harness.Stop(), S_OK);
}

}  // namespace
}  // namespace tenvora
