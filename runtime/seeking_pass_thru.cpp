// The seeking pass-through: aggregated into a filter's output pin, it answers IMediaSeeking and
// IMediaPosition by asking the upstream peer of the input pin it was given. Init does not add
// a reference to that pin, as the platform's does not: the pin's filter owns both.
#include <new>

#include "kit/com_class.h"
#include "kit/com_ptr.h"
#include "platform/media.h"
#include "runtime/runtime_classes.h"

namespace tenvora::runtime {
namespace {

// Forwards seeking and position requests to whatever is connected to the input pin given to Init.
// Each request is wrapped in a lambda and passed through Seek or Position to Upstream, which finds
// the connected peer, asks it for the matching interface and runs the lambda on it. The peer is
// looked up anew for each request, so a reconnected pin takes effect at the next one. Init has to
// succeed first; until then requests answer E_UNEXPECTED. CreateSeekingPassThru builds the object,
// alone or as part of an outer one.
class SeekingPassThru final
    : public AggregatableComClass<
          Face<ISeekingPassThru, IID_ISeekingPassThru>, Face<IMediaSeeking, IID_IMediaSeeking>,
          Face<WithoutAutomation<IMediaPosition>, IID_IMediaPosition, IID_IDispatch>> {
 public:
  explicit SeekingPassThru(IUnknown* outer) : AggregatableComClass(outer) {}

  HRESULT STDMETHODCALLTYPE Init(BOOL renderer, IPin* input) override {
    // A second Init fails even with the same pin. One refused for a null input leaves `pin` null,
    // so it may be tried again.
    if (pin != nullptr) return E_FAIL;  // told once
    if (input == nullptr) return E_POINTER;
    isRenderer = renderer != FALSE;
    // Stored without AddRef, so the pin has to outlive every request made through this object.
    pin = input;
    return S_OK;
  }

  // IMediaSeeking: each request goes to the upstream pin.
  HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* c) override {
    return Seek([&](IMediaSeeking* s) { return s->GetCapabilities(c); });
  }
  HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* c) override {
    return Seek([&](IMediaSeeking* s) { return s->CheckCapabilities(c); });
  }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* f) override {
    // S_FALSE is a success code that means "not supported" here, so the upstream's HRESULT has to
    // come back unchanged rather than be reduced to success or failure.
    return Seek([&](IMediaSeeking* s) { return s->IsFormatSupported(f); });
  }
  HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* f) override {
    return Seek([&](IMediaSeeking* s) { return s->QueryPreferredFormat(f); });
  }
  HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* f) override {
    return Seek([&](IMediaSeeking* s) { return s->GetTimeFormat(f); });
  }
  HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* f) override {
    return Seek([&](IMediaSeeking* s) { return s->IsUsingTimeFormat(f); });
  }
  HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* f) override {
    // The format is kept by the upstream and not here, so the positions passed through the other
    // methods are in the units it now uses.
    return Seek([&](IMediaSeeking* s) { return s->SetTimeFormat(f); });
  }
  HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* d) override {
    return Seek([&](IMediaSeeking* s) { return s->GetDuration(d); });
  }
  HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* p) override {
    return Seek([&](IMediaSeeking* s) { return s->GetStopPosition(p); });
  }
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* p) override {
    return Seek([&](IMediaSeeking* s) { return s->GetCurrentPosition(p); });
  }
  HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                              LONGLONG source, const GUID* sourceFormat) override {
    return Seek([&](IMediaSeeking* s) {
      return s->ConvertTimeFormat(target, targetFormat, source, sourceFormat);
    });
  }
  HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                         DWORD stopFlags) override {
    // The pointers go on as they are, so anything the upstream writes back through them lands
    // directly in the caller's variables.
    return Seek(
        [&](IMediaSeeking* s) { return s->SetPositions(current, currentFlags, stop, stopFlags); });
  }
  HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* current, LONGLONG* stop) override {
    return Seek([&](IMediaSeeking* s) { return s->GetPositions(current, stop); });
  }
  HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* earliest, LONGLONG* latest) override {
    return Seek([&](IMediaSeeking* s) { return s->GetAvailable(earliest, latest); });
  }
  HRESULT STDMETHODCALLTYPE SetRate(double rate) override {
    return Seek([&](IMediaSeeking* s) { return s->SetRate(rate); });
  }
  HRESULT STDMETHODCALLTYPE GetRate(double* rate) override {
    return Seek([&](IMediaSeeking* s) { return s->GetRate(rate); });
  }
  HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* preroll) override {
    return Seek([&](IMediaSeeking* s) { return s->GetPreroll(preroll); });
  }

  // IMediaPosition, in seconds, through the upstream pin's IMediaPosition.
  HRESULT STDMETHODCALLTYPE get_Duration(REFTIME* t) override {
    return Position([&](IMediaPosition* p) { return p->get_Duration(t); });
  }
  HRESULT STDMETHODCALLTYPE put_CurrentPosition(REFTIME t) override {
    return Position([&](IMediaPosition* p) { return p->put_CurrentPosition(t); });
  }
  HRESULT STDMETHODCALLTYPE get_CurrentPosition(REFTIME* t) override {
    return Position([&](IMediaPosition* p) { return p->get_CurrentPosition(t); });
  }
  HRESULT STDMETHODCALLTYPE get_StopTime(REFTIME* t) override {
    return Position([&](IMediaPosition* p) { return p->get_StopTime(t); });
  }
  HRESULT STDMETHODCALLTYPE put_StopTime(REFTIME t) override {
    return Position([&](IMediaPosition* p) { return p->put_StopTime(t); });
  }
  HRESULT STDMETHODCALLTYPE get_PrerollTime(REFTIME* t) override {
    return Position([&](IMediaPosition* p) { return p->get_PrerollTime(t); });
  }
  HRESULT STDMETHODCALLTYPE put_PrerollTime(REFTIME t) override {
    return Position([&](IMediaPosition* p) { return p->put_PrerollTime(t); });
  }
  HRESULT STDMETHODCALLTYPE put_Rate(double r) override {
    return Position([&](IMediaPosition* p) { return p->put_Rate(r); });
  }
  HRESULT STDMETHODCALLTYPE get_Rate(double* r) override {
    return Position([&](IMediaPosition* p) { return p->get_Rate(r); });
  }
  HRESULT STDMETHODCALLTYPE CanSeekForward(LONG* can) override {
    return Position([&](IMediaPosition* p) { return p->CanSeekForward(can); });
  }
  HRESULT STDMETHODCALLTYPE CanSeekBackward(LONG* can) override {
    return Position([&](IMediaPosition* p) { return p->CanSeekBackward(can); });
  }

 private:
  // For GetDuration, Seek names IMediaSeeking, this finds the peer pin and queries it, and the
  // lambda then calls the peer's own GetDuration. `peer` and `target` are locals that stay in
  // scope until that call has returned.
  template <typename Interface, typename Call>
  HRESULT Upstream(REFIID iid, Call call) {
    if (pin == nullptr) return E_UNEXPECTED;
    ComPtr<IPin> peer;
    // Any failure of ConnectedTo is answered as "not connected", whatever its own code was.
    if (FAILED(pin->ConnectedTo(peer.put()))) return VFW_E_NOT_CONNECTED;
    ComPtr<Interface> target;
    // A peer without the interface gives E_NOTIMPL: this object does expose the interface, so
    // E_NOINTERFACE from one of its methods would mislead the caller.
    if (FAILED(peer->QueryInterface(iid, target.put_void()))) return E_NOTIMPL;
    return call(target.get());
  }
  template <typename Call>
  HRESULT Seek(Call call) {
    return Upstream<IMediaSeeking>(IID_IMediaSeeking, call);
  }
  // Does not fall back on IMediaSeeking or convert units: with a peer that offers just
  // IMediaSeeking, Seek works and this answers E_NOTIMPL.
  template <typename Call>
  HRESULT Position(Call call) {
    return Upstream<IMediaPosition>(IID_IMediaPosition, call);
  }

  IPin* pin = nullptr;  // not counted
  bool isRenderer = false;
};

}  // namespace

HRESULT CreateSeekingPassThru(IUnknown* outer, REFIID iid, void** out) {
  // COM's aggregation rule: an outer object must ask for IUnknown, because it needs the inner
  // object's own IUnknown to control its lifetime.
  if (outer != nullptr && iid != IID_IUnknown) return E_NOINTERFACE;
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  auto* passThru = new (std::nothrow) SeekingPassThru(outer);
  if (passThru == nullptr) return E_OUTOFMEMORY;
  // In an aggregate the ordinary IUnknown methods belong to the outer object, so creation has to
  // count on the inner one.
  IUnknown* inner = passThru->InnerUnknown();
  // This reference holds the object during the query. After the Release a success leaves just the
  // caller's reference, and a failure leaves none behind.
  inner->AddRef();
  const HRESULT hr = inner->QueryInterface(iid, out);
  inner->Release();
  return hr;
}

}  // namespace tenvora::runtime
