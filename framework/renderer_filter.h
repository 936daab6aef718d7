// RendererFilterBase: a filter with one input pin at the end of a stream. It says it is a
// renderer (IAMFilterMiscFlags), so the graph waits for it, and posts EC_COMPLETE when the
// stream ends while it runs; each received sample that passes the receipt checks goes to
// RenderSample. An end of stream that arrives while paused (a short stream from a source that
// starts streaming on pause) is held and posted when the filter runs: a graph starts counting
// its renderers' completions when it runs, and would lose an earlier one.
//
//   class Recorder : public RendererFilterBase {
//     HRESULT ValidateInputType(const AM_MEDIA_TYPE* type) override;   // S_OK or S_FALSE
//     HRESULT RenderSample(IMediaSample* sample) override;              // on the stream thread
//   };
//
// Threads: RenderSample, OnEndOfStream and OnFlush run on the upstream streaming thread (the
// flush hooks on the flushing thread) under no lock; the filter never blocks a Receive.
#pragma once

#include "framework/filter_base.h"
#include "framework/input_pin_base.h"

namespace tenvora {

class RendererFilterBase;

class RendererInputPin final : public InputPinBase {
 public:
  RendererInputPin(RendererFilterBase* renderer, const WCHAR* name, const WCHAR* id);

  const WCHAR* Id() const { return id; }
  HRESULT ValidateMediaType(const AM_MEDIA_TYPE* type) override;
  // The receipt checks, then RenderSample when they pass.
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return S_FALSE; }
  // OnEndOfStream, then EC_COMPLETE to the graph (now when running, else at Run); refused as
  // CheckCanStream says.
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  // Kept by the pin, then told to OnNewSegment.
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                       double rate) override;
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;

 private:
  RendererFilterBase* const renderer;
  const WCHAR* const id;
};

class RendererFilterBase : public FilterBase,
                           public ForwardingFace<IAMFilterMiscFlags, RendererFilterBase> {
 public:
  // The pin is named `pinName` and found by `pinId`.
  RendererFilterBase(IUnknown* outer, REFCLSID clsid, const WCHAR* pinName = u"Input",
                     const WCHAR* pinId = u"In");
  ~RendererFilterBase() override;

  // Hooks.
  // S_OK for a type the renderer takes, S_FALSE (or a failure) for one it does not.
  virtual HRESULT ValidateInputType(const AM_MEDIA_TYPE* type) = 0;
  // A received sample that passed the checks; its answer is Receive's.
  virtual HRESULT RenderSample(IMediaSample* sample) = 0;
  // The stream ended; before EC_COMPLETE is posted.
  virtual void OnEndOfStream() {}
  // A flush begins (true) or ends (false).
  virtual void OnFlush(bool beginning) { (void)beginning; }
  // A new segment begins: the times and rate of the samples that follow.
  virtual void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    (void)start, (void)stop, (void)rate;
  }

  RendererInputPin* InputPin() { return &pin; }

  // Adds IAMFilterMiscFlags.
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  LONG PinCount() override { return 1; }
  PinBase* PinAt(LONG index) override { return index == 0 ? &pin : nullptr; }
  // Pause from stopped and Stop forget a held end of stream; Run posts it.
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;

 protected:
  CRITICAL_SECTION section;  // the filter lock; constructed before the pin that shares it

 private:
  struct SectionOwner {
    explicit SectionOwner(CRITICAL_SECTION* section) : section(section) {
      InitializeCriticalSection(section);
    }
    ~SectionOwner() { DeleteCriticalSection(section); }
    CRITICAL_SECTION* section;
  } sectionOwner{&section};
  RendererInputPin pin;
  bool completionHeld = false;  // under the filter lock

  friend class RendererInputPin;
  // Posts EC_COMPLETE now when running, else holds it for Run; a flush (`ended` false)
  // forgets a held one.
  HRESULT StreamEnded(bool ended);
};

}  // namespace tenvora
