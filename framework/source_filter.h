// SourceFilterBase: a filter with one output pin whose buffers come from a FillBuffer hook
// on a streaming thread of the pin's own.
//
//   class ToneSource : public SourceFilterBase { ... };          // owns a ToneOutputPin
//   class ToneOutputPin : public SourceOutputPin {
//     HRESULT FillBuffer(IMediaSample* sample) override;         // S_FALSE: the end
//     HRESULT MediaTypeAt(LONG index, MediaType* type) override;
//     HRESULT ValidateMediaType(const AM_MEDIA_TYPE* type) override;
//     HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
//   };
//
// The thread starts when the filter leaves the stopped state with the pin connected (Pause,
// or Run from stopped) and is stopped and joined by Stop and by the filter's destruction.
// Each turn takes an empty buffer from the agreed allocator (waiting while all are in use),
// has FillBuffer fill it and delivers it downstream. FillBuffer answering S_FALSE ends the
// stream: EndOfStream goes downstream and the thread ends. A failure of FillBuffer, of the
// allocator or of the delivery ends it too, and the graph hears EC_ERRORABORT with the
// failure; a delivery answered S_FALSE (downstream flushing) ends it quietly, as a stop does,
// and so do VFW_E_WRONG_STATE, VFW_E_NOT_COMMITTED and VFW_E_TIMEOUT (downstream stopped
// first, decommitting the allocator).
// FlushAndRestart flushes downstream and starts the stream over (after a seek).
//
// Threads and locks: FillBuffer, OnThreadStart and OnThreadEnd run on the streaming thread,
// under no lock. StartStreaming and StopStreaming run on the thread that changes the state;
// StopStreaming holds no lock while it joins, so the streaming thread may take the filter lock.
// A pin lent a ThreadPool (StreamOn) streams on the pool's threads instead of its own.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/filter_base.h"
#include "framework/output_pin_base.h"
#include "framework/thread_pool.h"

namespace tenvora {

class SourceOutputPin : public OutputPinBase {
 public:
  // `id` is what QueryId and FindPin know the pin by; `name` its display name.
  SourceOutputPin(FilterBase* filter, CRITICAL_SECTION* lock, const WCHAR* name, const WCHAR* id);
  ~SourceOutputPin() override;

  // Hooks, on the streaming thread.
  // Fills `sample` (data, actual length, times): S_OK delivers it, S_FALSE ends the stream
  // without delivering it, a failure ends it with EC_ERRORABORT.
  virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
  // Before the first buffer of a stream: S_OK streams, S_FALSE ends the thread quietly (there
  // is nothing to stream), a failure ends it as FillBuffer's does.
  virtual HRESULT OnThreadStart() { return S_OK; }
  // After the last; `stopped` when a stop ended the stream (the filter's, or downstream's
  // before it), not its end, a flush or a failure.
  virtual void OnThreadEnd(bool stopped) { (void)stopped; }
  // On the stopping thread, after the stop is asked for and before the join: wakes anything
  // FillBuffer may be waiting for.
  virtual void OnStopRequested() {}

  // Starts the streaming thread unless it runs; E_OUTOFMEMORY when no thread can be had.
  HRESULT StartStreaming();
  // From the next start on, the stream runs on a thread of `pool` (null: a thread of the
  // pin's own), which must outlive the pin's streaming.
  void StreamOn(ThreadPool* pool) { this->pool = pool; }
  // Asks the thread to stop, decommits the allocator (which wakes a wait for a buffer) and
  // joins; harmless when no thread runs. The caller must not hold the filter lock.
  void StopStreaming();
  // Flushes downstream, stops the stream and, when the filter is not stopped, starts it
  // again. The caller must not hold the filter lock.
  HRESULT FlushAndRestart();
  // Whether the thread was asked to stop (FillBuffer may poll it).
  bool StopRequested() const { return stopRequested.load(); }

  const WCHAR* Id() const { return id; }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
  // Quality messages from downstream are taken and dropped.
  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality quality) override;

 private:
  void Stream();

  const WCHAR* const id;
  std::mutex threadLock;  // serialises starting and stopping the thread
  // The stream now running, or ended by itself and not yet joined: on a thread of the pin's
  // own, or as a task of `pool`.
  std::thread thread;
  std::shared_ptr<ThreadPool::Task> task;
  ThreadPool* pool = nullptr;
  std::atomic<bool> stopRequested{false};
};

class SourceFilterBase : public FilterBase {
 public:
  SourceFilterBase(IUnknown* outer, REFCLSID clsid);
  ~SourceFilterBase() override;

  // The pin, which the derived filter makes in its constructor and hands over with AdoptPin.
  SourceOutputPin* OutputPin() const { return pin; }

  LONG PinCount() override { return 1; }
  PinBase* PinAt(LONG index) override;
  // Leaves the stopped state as FilterBase does, then starts the stream.
  HRESULT STDMETHODCALLTYPE Pause() override;
  // Stops and joins the stream, then deactivates the pin.
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;

 protected:
  // Takes ownership of `outputPin`; called once, from the derived constructor.
  void AdoptPin(SourceOutputPin* outputPin) { pin = outputPin; }

  CRITICAL_SECTION section;  // the filter lock

 private:
  SourceOutputPin* pin = nullptr;
};

}  // namespace tenvora
