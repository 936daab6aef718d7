// The filter graph: holds filters, connects and reconnects their pins, changes the state of
// every filter (downstream filters first), and queues the events filters send for the
// application to read.
//
// Reconnection is synchronous, as the platform's is when a filter asks for it from inside a
// connection: both sides are disconnected and the output pin connects again before
// Reconnect returns. EC_COMPLETE is held back until every renderer has sent it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "kit/com_class.h"
#include "kit/com_ptr.h"
#include "kit/result.h"
#include "platform/media.h"
#include "runtime/no_throw.h"
#include "runtime/runtime_classes.h"

namespace tenvora::runtime {
namespace {

// Keeps a set of named filters, connects their pins and moves them together between stopped,
// paused and running. Run on a stopped graph goes through Pause, which hands out the clock and
// counts the renderers; ChangeState then calls each filter in the order DownstreamFirst works out
// from the pin connections. Filters report back through Notify, which queues events and wakes
// callers waiting in GetEvent or WaitForCompletion. The queue, the renderer counts and the
// completion code are shared under eventsLock.
struct Event {
  LONG code;
  LONG_PTR first;
  LONG_PTR second;
};

// The reference keeps the filter alive while it is in the graph. The name is the one AddFilter
// settled on, which may differ from the one asked for.
struct Member {
  ComPtr<IBaseFilter> filter;
  std::u16string name;
};

// The filters an output pin of `filter` is connected to.
std::vector<IBaseFilter*> DownstreamOf(IBaseFilter* filter) {
  // The pointers in the result are borrowed: they stay valid only while the graph or a connection
  // keeps those filters alive. A filter reached through two pins is listed twice, which does no
  // harm to the membership test in DownstreamFirst.
  std::vector<IBaseFilter*> result;
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.put())) || !pins) return result;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    // Takes over the reference that Next handed out, so each continue below releases the pin.
    auto owned = ComPtr<IPin>::Adopt(pin);
    PIN_DIRECTION direction;
    ComPtr<IPin> peer;
    if (FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) continue;
    if (FAILED(pin->ConnectedTo(peer.put()))) continue;
    PIN_INFO info;
    if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter != nullptr) {
      result.push_back(info.pFilter);
      // QueryPinInfo returns the filter with a reference added, which has to be given back here.
      info.pFilter->Release();
    }
  }
  return result;
}

// A renderer says so through IAMFilterMiscFlags, or seeks and has no output pin.
bool IsRenderer(IBaseFilter* filter);

// Also false when the pins cannot be listed, so IsRenderer then counts a filter that seeks as a
// renderer.
bool HasOutputPins(IBaseFilter* filter) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.put())) || !pins) return false;
  IPin* pin = nullptr;
  bool found = false;
  while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    found = SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT;
    pin->Release();
  }
  return found;
}

bool IsRenderer(IBaseFilter* filter) {
  ComPtr<IAMFilterMiscFlags> flags;
  if (SUCCEEDED(filter->QueryInterface(IID_IAMFilterMiscFlags, flags.put_void()))) {
    // When the flags interface exists, it decides alone: a filter without the renderer bit is not
    // one, even if it seeks and has no output pin.
    return (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) != 0;
  }
  ComPtr<IMediaSeeking> seeking;
  return SUCCEEDED(filter->QueryInterface(IID_IMediaSeeking, seeking.put_void())) &&
         !HasOutputPins(filter);
}

// The members, the clock and the state are used without a lock, so callers must not overlap calls
// that build or control the graph. Notify, GetEvent and WaitForCompletion take eventsLock and may
// run on other threads.
class FilterGraph final
    : public ComClass<Face<IFilterGraph2, IID_IFilterGraph, IID_IGraphBuilder, IID_IFilterGraph2>,
                      Face<IMediaEventSink, IID_IMediaEventSink>,
                      Face<WithoutAutomation<IMediaControl>, IID_IMediaControl>,
                      Face<WithoutAutomation<IMediaEvent>, IID_IMediaEvent>> {
 public:
  ~FilterGraph() override {
    // Streaming has to end before the connections are broken below.
    Stop();
    for (Member& member : members) {
      DisconnectAll(member.filter.get());
      // The application may still hold the filter after the graph is gone, so the filter must be
      // told to drop its pointer to the graph.
      member.filter->JoinFilterGraph(nullptr, nullptr);
    }
  }

  // IFilterGraph.
  HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) override {
    return AnswerOutOfMemory(E_OUTOFMEMORY, [&]() -> HRESULT {
      if (filter == nullptr) return E_POINTER;
      // Names are made unique by repeated suffixes: three unnamed filters become "Filter", "Filter
      // 0001" and "Filter 0001 0001".
      std::u16string unique = name != nullptr ? std::u16string(name) : u"Filter";
      while (Find(unique) != nullptr) unique += u" 0001";
      // A filter that refuses to join is never listed.
      RETURN_IF_FAILED(filter->JoinFilterGraph(this, unique.c_str()));
      members.push_back({ComPtr<IBaseFilter>(filter), unique});
      return S_OK;
    });
  }
  // A filter leaves the graph unconnected. When one of its connections will not break, the
  // answer says so and the filter stays; the graph tries again when it is destroyed.
  HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* filter) override {
    return AnswerOutOfMemory(E_OUTOFMEMORY, [&]() -> HRESULT {
      auto it = std::find_if(members.begin(), members.end(),
                             [&](const Member& m) { return m.filter.get() == filter; });
      if (it == members.end()) return VFW_E_NOT_FOUND;
      RETURN_IF_FAILED(DisconnectAll(filter));
      // Has to come before the erase, which drops the graph's reference and may destroy the
      // filter.
      filter->JoinFilterGraph(nullptr, nullptr);
      members.erase(it);
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR name, IBaseFilter** filter) override {
    if (name == nullptr || filter == nullptr) return E_POINTER;
    *filter = Find(name);
    if (*filter == nullptr) return VFW_E_NOT_FOUND;
    (*filter)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* output, IPin* input,
                                          const AM_MEDIA_TYPE* type) override {
    if (output == nullptr || input == nullptr) return E_POINTER;
    return output->Connect(input, type);
  }
  HRESULT STDMETHODCALLTYPE Reconnect(IPin* pin) override { return ReconnectEx(pin, nullptr); }
  // Breaks only the side it is given; the peer needs a call of its own.
  HRESULT STDMETHODCALLTYPE Disconnect(IPin* pin) override {
    return pin != nullptr ? pin->Disconnect() : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override {
    // The clock is created once and reused. Pause comes here on every start from stopped, so
    // filters added since the last run get the clock too.
    if (!clock) {
      RETURN_IF_FAILED(CreateSystemClock(nullptr, IID_IReferenceClock, clock.put_void()));
    }
    for (Member& member : members) member.filter->SetSyncSource(clock.get());
    return S_OK;
  }

  // IGraphBuilder: only direct connection is offered.
  HRESULT STDMETHODCALLTYPE Connect(IPin* output, IPin* input) override {
    return ConnectDirect(output, input, nullptr);
  }
  HRESULT STDMETHODCALLTYPE Render(IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Abort() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ShouldOperationContinue() override { return S_OK; }

  // IFilterGraph2.
  HRESULT STDMETHODCALLTYPE AddSourceFilterForMoniker(IMoniker*, IBindCtx*, LPCWSTR,
                                                      IBaseFilter**) override {
    return E_NOTIMPL;
  }
  // Accepts either end of a connection and works out which is the output, since the output pin is
  // the one that must call Connect. A pin that isn't connected fails at ConnectedTo, before
  // anything changes.
  HRESULT STDMETHODCALLTYPE ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* type) override {
    if (pin == nullptr) return E_POINTER;
    ComPtr<IPin> peer;
    RETURN_IF_FAILED(pin->ConnectedTo(peer.put()));
    PIN_DIRECTION direction;
    RETURN_IF_FAILED(pin->QueryDirection(&direction));
    IPin* output = direction == PINDIR_OUTPUT ? pin : peer.get();
    IPin* input = direction == PINDIR_OUTPUT ? peer.get() : pin;
    // The two pins may hold the last references to each other, so both are kept alive across the
    // disconnects.
    ComPtr<IPin> keepOutput(output), keepInput(input);
    RETURN_IF_FAILED(output->Disconnect());
    RETURN_IF_FAILED(input->Disconnect());
    // If this fails, both pins stay unconnected; the former connection is not restored.
    return output->Connect(input, type);
  }
  HRESULT STDMETHODCALLTYPE RenderEx(IPin*, DWORD, DWORD*) override { return E_NOTIMPL; }

  // IMediaEventSink.
  HRESULT STDMETHODCALLTYPE Notify(LONG code, LONG_PTR first, LONG_PTR second) override {
    return AnswerOutOfMemory(E_OUTOFMEMORY, [&]() -> HRESULT {
      std::lock_guard<std::mutex> guard(eventsLock);
      if (code == EC_COMPLETE) {
        // With two renderers, the first EC_COMPLETE makes the count 1, which is below 2, and is
        // swallowed; the second makes it 2 and is queued. With no renderers counted, the first one
        // passes at once.
        if (++renderersComplete < renderers) return S_OK;
        // The event now speaks for the whole graph, so the parameter that would identify one
        // sender is cleared.
        second = 0;
      }
      if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) {
        completion = code;
      }
      events.push_back({code, first, second});
      // GetEvent and WaitForCompletion wait on the same condition for different things, so waking
      // just one thread could pick one that has nothing to do.
      eventArrived.notify_all();
      return S_OK;
    });
  }

  // IMediaControl.
  HRESULT STDMETHODCALLTYPE Run() override {
    return AnswerOutOfMemory(E_OUTOFMEMORY, [&]() -> HRESULT {
      if (state == State_Running) return S_OK;
      RETURN_IF_FAILED(state == State_Stopped ? Pause() : S_OK);
      REFERENCE_TIME now = 0;
      // Read once, after Pause has finished, so all filters get the same start time. Without a
      // clock it stays 0.
      if (clock) clock->GetTime(&now);
      return ChangeState(State_Running, [now](IBaseFilter* f) { return f->Run(now); });
    });
  }
  HRESULT STDMETHODCALLTYPE Pause() override {
    return AnswerOutOfMemory(E_OUTOFMEMORY, [&]() -> HRESULT {
      // Pausing a running graph skips this block, so renderers that have already completed remain
      // counted.
      if (state == State_Stopped) {
        RETURN_IF_FAILED(SetDefaultSyncSource());
        // The lock ends with this block. Holding it during ChangeState would deadlock if a filter
        // called Notify from its own Pause.
        std::lock_guard<std::mutex> guard(eventsLock);
        renderers = 0;
        for (Member& member : members) renderers += IsRenderer(member.filter.get()) ? 1 : 0;
        renderersComplete = 0;
        completion = 0;
      }
      return ChangeState(State_Paused, [](IBaseFilter* f) { return f->Pause(); });
    });
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    return AnswerOutOfMemory(E_OUTOFMEMORY, [&] {
      return ChangeState(State_Stopped, [](IBaseFilter* f) { return f->Stop(); });
    });
  }
  // The timeout is ignored: the answer is the last recorded state, without waiting for filters
  // still in transition.
  HRESULT STDMETHODCALLTYPE GetState(LONG, OAFilterState* out) override {
    if (out == nullptr) return E_POINTER;
    *out = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RenderFile(BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE StopWhenReady() override { return Stop(); }

  // IMediaEvent.
  HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT*) override { return E_NOTIMPL; }
  // A timeout of 0 polls and a negative one waits without limit. On E_ABORT the outputs are left
  // as they were.
  HRESULT STDMETHODCALLTYPE GetEvent(LONG* code, LONG_PTR* first, LONG_PTR* second,
                                     LONG timeoutMs) override {
    if (code == nullptr || first == nullptr || second == nullptr) return E_POINTER;
    std::unique_lock<std::mutex> guard(eventsLock);
    if (!WaitFor(guard, timeoutMs, [this] { return !events.empty(); })) return E_ABORT;
    *code = events.front().code;
    *first = events.front().first;
    *second = events.front().second;
    events.pop_front();
    return S_OK;
  }
  // Leaves the queue alone, so the completing event can still be read with GetEvent. The code
  // stays set until the next start from stopped, and later calls return at once.
  HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG timeoutMs, LONG* code) override {
    if (code == nullptr) return E_POINTER;
    std::unique_lock<std::mutex> guard(eventsLock);
    *code = 0;
    if (!WaitFor(guard, timeoutMs, [this] { return completion != 0; })) return E_ABORT;
    *code = completion;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CancelDefaultHandling(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }

 private:
  // Breaks both sides of every connection of `filter`; the first failure is answered. Pins
  // that cannot be listed may be connected: that is a failure too, or the filter would leave
  // the graph connected and be kept alive by its peers for ever.
  static HRESULT DisconnectAll(IBaseFilter* filter) {
    HRESULT result = S_OK;
    ComPtr<IEnumPins> pins;
    const HRESULT listed = filter->EnumPins(pins.put());
    if (FAILED(listed)) return listed;
    if (!pins) return E_POINTER;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
      auto owned = ComPtr<IPin>::Adopt(pin);
      ComPtr<IPin> peer;
      // An unconnected pin fails here, which is not an error for the caller.
      if (FAILED(pin->ConnectedTo(peer.put()))) continue;
      // The peer goes first, and this side is broken only if that worked. After a failure the loop
      // goes on to the remaining pins.
      HRESULT hr = peer->Disconnect();
      if (SUCCEEDED(hr)) hr = pin->Disconnect();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
  }

  // The returned pointer is borrowed; FindFilterByName adds the reference its caller receives.
  IBaseFilter* Find(const std::u16string& name) const {
    for (const Member& member : members) {
      if (member.name == name) return member.filter.get();
    }
    return nullptr;
  }

  template <typename Ready>
  bool WaitFor(std::unique_lock<std::mutex>& guard, LONG timeoutMs, Ready ready) {
    // The guard must be locked on entry. Waiting releases the lock so that Notify can get in, and
    // it is held again on return.
    if (timeoutMs < 0) {
      eventArrived.wait(guard, ready);
      return true;
    }
    // A look, not a wait: a wait until now still sleeps until its timer fires, some 50 us
    // later, which an application draining its events after each short stream pays each time.
    if (timeoutMs == 0) return ready();
    return eventArrived.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready);
  }

  // The filters, every filter after all filters downstream of it.
  std::vector<IBaseFilter*> DownstreamFirst() const {
    // For a source, a transform and a renderer in a row, the first pass finds the source blocked
    // by the transform and the transform by the renderer, so the renderer is taken. The transform
    // follows, then the source. A downstream filter outside the graph is never pending and so
    // blocks nothing.
    std::vector<IBaseFilter*> pending, ordered;
    for (const Member& member : members) pending.push_back(member.filter.get());
    while (!pending.empty()) {
      auto ready = std::find_if(pending.begin(), pending.end(), [&](IBaseFilter* f) {
        for (IBaseFilter* down : DownstreamOf(f)) {
          if (std::find(pending.begin(), pending.end(), down) != pending.end()) return false;
        }
        return true;
      });
      if (ready == pending.end()) ready = pending.begin();  // a cycle: take any
      ordered.push_back(*ready);
      pending.erase(ready);
    }
    return ordered;
  }

  template <typename Change>
  HRESULT ChangeState(FILTER_STATE target, Change change) {
    HRESULT result = S_OK;
    for (IBaseFilter* filter : DownstreamFirst()) {
      // Every filter is asked, even after one has failed, and the first failure is the answer.
      // Other success codes, such as S_FALSE, are reported as S_OK.
      const HRESULT hr = change(filter);
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    // A stop is recorded even when a filter fails it. A failed Pause from stopped leaves the state
    // stopped, so the next attempt sets the clock and counts the renderers again.
    if (SUCCEEDED(result) || target == State_Stopped) state = target;
    return result;
  }

  std::vector<Member> members;
  ComPtr<IReferenceClock> clock;
  FILTER_STATE state = State_Stopped;
  // Guards events, renderers, renderersComplete and completion, and is the mutex eventArrived
  // waits with.
  std::mutex eventsLock;
  std::condition_variable eventArrived;
  std::deque<Event> events;
  int renderers = 0;
  int renderersComplete = 0;
  // Zero means that no completing event has arrived since the last start from stopped;
  // WaitForCompletion relies on that.
  LONG completion = 0;
};

}  // namespace

HRESULT CreateFilterGraph(IUnknown* outer, REFIID iid, void** out) {
  return CreateUnaggregated<FilterGraph>(outer, iid, out);
}

}  // namespace tenvora::runtime
