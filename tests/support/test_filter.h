// Small filters and pins on the framework's bases for tests: TestPin answers its hooks from a
// script and logs every hook call ("in.Validate 3") and every incoming ReceiveConnection and
// Disconnect ("in.call Disconnect"); TestFilter owns a set of TestPins; RecordingGraph is a
// graph double that records events and reconnection requests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/filter_base.h"
#include "framework/pin_base.h"
#include "framework/wide_string.h"
#include "kit/com_ptr.h"
#include "tests/support/leak_check.h"

namespace tenvora::testing_support {

using Log = std::vector<std::string>;

// An audio, video or other type with a one-byte format block that tells candidates apart.
inline void MakeType(MediaType* type, const GUID& major, BYTE tag) {
  AM_MEDIA_TYPE record;
  InitMediaTypeRecord(&record);
  record.majortype = major;
  record.subtype = MEDIASUBTYPE_PCM;
  record.formattype = FORMAT_WaveFormatEx;
  record.cbFormat = 1;
  // pbFormat borrows the address of the by-value parameter `tag`, so the record and its one-byte
  // block are valid only until this function returns.
  record.pbFormat = &tag;
  type->Assign(record);
}

// Answers 0xFF for a null type and for a format block that is not exactly one byte long, so a real
// tag of 0xFF cannot be told from "no tag". In the log such a type shows as 255, as in
// "in.Validate 255".
inline BYTE TagOf(const AM_MEDIA_TYPE* type) {
  return type != nullptr && type->cbFormat == 1 ? type->pbFormat[0] : BYTE(0xFF);
}

class TestFilter;

class TestPin : public PinBase {
 public:
  TestPin(TestFilter* filter, const std::u16string& name, PIN_DIRECTION direction, Log* log);

  // Scripted answers.
  std::function<HRESULT(const AM_MEDIA_TYPE*)> validate = [](const AM_MEDIA_TYPE*) { return S_OK; };
  // Each of these is what the hook of the same name returns once its call is logged. They all
  // start as success, so a test sets only the step it wants to fail.
  HRESULT onActive = S_OK, onInactive = S_OK, onRun = S_OK, finish = S_OK, releasePeer = S_OK;
  HRESULT apply = S_OK;            // a failure here replaces PinBase's ApplyMediaType
  // Empty by default, which makes MediaTypeAt report the end at index 0.
  std::vector<BYTE> proposedTags;  // the types MediaTypeAt proposes, by tag
  GUID proposedMajor = MEDIATYPE_Audio;
  // Stays -1 until OnRun stores the start time it was given.
  REFERENCE_TIME runStart = -1;
  int releasePeerCalls = 0;

  HRESULT OnActive() override { return Note("OnActive", onActive); }
  HRESULT OnInactive() override { return Note("OnInactive", onInactive); }
  HRESULT OnRun(REFERENCE_TIME start) override {
    runStart = start;
    return Note("OnRun", onRun);
  }
  // The script runs while the arguments of Note are evaluated, so whatever `validate` itself logs
  // comes before the "Validate" line.
  HRESULT ValidateMediaType(const AM_MEDIA_TYPE* type) override {
    return Note("Validate " + std::to_string(TagOf(type)), validate(type));
  }
  // Only a failure code in `apply` takes over, and then the base is not called at all. A success
  // code such as S_FALSE is ignored and the base's own answer is returned.
  HRESULT ApplyMediaType(const AM_MEDIA_TYPE* type) override {
    if (FAILED(apply)) return Note("Apply", apply);
    return Note("Apply", PinBase::ApplyMediaType(type));
  }
  // The base does its check before Note writes the line, so lines logged during that check stand
  // above "CheckPeer".
  HRESULT CheckPeer(IPin* candidate) override {
    return Note("CheckPeer", PinBase::CheckPeer(candidate));
  }
  HRESULT ReleasePeer() override {
    ++releasePeerCalls;
    return Note("ReleasePeer", releasePeer);
  }
  HRESULT FinishConnect(IPin*) override { return Note("Finish", finish); }
  // Not logged, unlike the other hooks. With proposedTags {7, 9}, index 0 gives tag 7, index 1
  // gives tag 9 and index 2 ends the list. The end is a success code, so a caller cannot find it
  // with FAILED. The sign is tested first because the cast would turn a negative index into a huge
  // one.
  HRESULT MediaTypeAt(LONG index, MediaType* type) override {
    if (index < 0 || size_t(index) >= proposedTags.size()) return VFW_S_NO_MORE_ITEMS;
    MakeType(type, proposedMajor, proposedTags[size_t(index)]);
    return S_OK;
  }
  // Logged before the base runs, so the "call" line stands above the lines of the hooks that the
  // base calls while it handles the connection.
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override {
    Note("call ReceiveConnection " + std::to_string(TagOf(type)), S_OK);
    return PinBase::ReceiveConnection(connector, type);
  }
  HRESULT STDMETHODCALLTYPE Disconnect() override {
    Note("call Disconnect", S_OK);
    return PinBase::Disconnect();
  }

  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override { return WideDuplicate(pinName, id); }
  // The streaming calls succeed without doing or logging anything.
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter*, Quality) override { return S_OK; }

  using PinBase::connectionType;
  using PinBase::ownTypesFirst;
  using PinBase::qualitySink;
  using PinBase::reconnectWhileActive;
  using PinBase::segmentRate;
  using PinBase::segmentStart;
  using PinBase::segmentStop;
  using PinBase::typeVersion;

 private:
  // Hands `answer` back unchanged, so an override can log and return in one expression. A null log
  // drops the line but not the answer.
  HRESULT Note(const std::string& what, HRESULT answer) {
    if (log != nullptr) log->push_back(name + "." + what);
    return answer;
  }
  std::string name;
  // Not owned: the vector must outlive the pin.
  Log* log;
};

class TestFilter : public FilterBase, public ForwardingFace<IAMFilterMiscFlags, TestFilter> {
 public:
  static constexpr CLSID CLSID_TestFilter = {0x7e57f11e, 0x0001, 0x4000, {1, 1, 1, 1, 1, 1, 1, 1}};

  // The base gets the address of `section` before the critical section is initialized in the body,
  // so the base's constructor may keep the pointer but must not enter it.
  explicit TestFilter(Log* log = nullptr, IUnknown* outer = nullptr)
      : FilterBase(outer, &section, CLSID_TestFilter), log(log) {
    InitializeCriticalSection(&section);
  }
  ~TestFilter() override {
    // The pins were built with the filter's lock, so they go while it still exists. Left to member
    // destruction, they would die after the body, when the section is already deleted.
    pins.clear();
    DeleteCriticalSection(&section);
  }

  // The filter keeps ownership; the pointer is good only while the pin stays in `pins`. The pin
  // shares the filter's log.
  TestPin* AddPin(const std::u16string& name, PIN_DIRECTION direction) {
    return Add<TestPin>(this, name, direction, log);
  }
  // Adds a pin of any kind, made from `args`.
  template <typename Pin, typename... Args>
  Pin* Add(Args&&... args) {
    auto pin = std::make_unique<Pin>(std::forward<Args>(args)...);
    // Taken before the move, which leaves `pin` empty. Adding a pin does not change pinVersion.
    Pin* raw = pin.get();
    pins.push_back(std::move(pin));
    return raw;
  }

  LONG PinCount() override { return LONG(pins.size()); }
  PinBase* PinAt(LONG index) override {
    return index >= 0 && size_t(index) < pins.size() ? pins[size_t(index)].get() : nullptr;
  }
  LONG PinVersion() override { return pinVersion; }

  // Says whether the filter is a renderer, when `isRenderer` is set.
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override {
    // The interface is offered only while the flag is set, which is why GetMiscFlags can answer
    // "renderer" without looking at it.
    if (isRenderer && iid == IID_IAMFilterMiscFlags) {
      return ReturnInterface(static_cast<IAMFilterMiscFlags*>(this), out);
    }
    return FilterBase::NonDelegatingQueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
  bool isRenderer = false;

  // The registration data IAMovieSetup registers, when set.
  const FilterSetupRecord* SetupData() override { return setup; }
  const FilterSetupRecord* setup = nullptr;

  // Replaces the base's Stop and only sets the state: it calls no pin hook and logs nothing.
  HRESULT STDMETHODCALLTYPE Stop() override {
    state = State_Stopped;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Pause() override {
    // Written before the base's Pause, so it stands above the lines of any pin hooks that Pause
    // calls.
    if (log != nullptr) log->push_back("filter.Pause");
    return FilterBase::Pause();
  }
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }

  using FilterBase::pinVersion;
  using FilterBase::startTime;
  using FilterBase::state;

  // A pin's place here is its index in PinAt. Holding the base type lets Add mix pins of different
  // kinds.
  std::vector<std::unique_ptr<PinBase>> pins;
  Log* const log;

 private:
  CRITICAL_SECTION section;
};

// Defined down here because filter->Lock() needs the complete TestFilter. The log name narrows
// each UTF-16 unit to a char, so only ASCII pin names come out readable.
inline TestPin::TestPin(TestFilter* filter, const std::u16string& name, PIN_DIRECTION direction,
                        Log* log)
    : PinBase(filter, filter->Lock(), name.c_str(), direction),
      name(name.begin(), name.end()),
      log(log) {}

// A heap TestFilter and the reference that keeps it alive.
struct TestFilterHandle {
  // Not owning: it is valid only while a reference holds the filter.
  TestFilter* filter;
  ComPtr<IBaseFilter> reference;
  TestFilter* operator->() const { return filter; }
};

inline TestFilterHandle NewTestFilter(Log* log = nullptr) {
  auto* filter = new TestFilter(log);
  return {filter, ComPtr<IBaseFilter>(filter->FilterFace())};
}

// A graph double: records Notify calls and reconnection requests, and answers
// IFilterGraph2 only when asked to.
class RecordingGraph : public CountingFake<Face<IFilterGraph2>, Face<IMediaEventSink>> {
 public:
  struct Event {
    LONG code;
    LONG_PTR first, second;
  };
  explicit RecordingGraph(bool answersGraph2) : answersGraph2(answersGraph2) {}

  // IFilterGraph2 derives from IFilterGraph, so one pointer serves both ids. With answersGraph2
  // false, a query finds the plain graph but not IFilterGraph2, which leaves the caller Reconnect
  // and not ReconnectEx.
  IUnknown* FaceFor(REFIID iid) override {
    if (iid == IID_IFilterGraph || (answersGraph2 && iid == IID_IFilterGraph2)) {
      return static_cast<IFilterGraph2*>(this);
    }
    if (iid == IID_IMediaEventSink && answersEvents) return static_cast<IMediaEventSink*>(this);
    return nullptr;
  }

  HRESULT STDMETHODCALLTYPE Notify(LONG code, LONG_PTR first, LONG_PTR second) override {
    events.push_back({code, first, second});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reconnect(IPin* pin) override {
    // Reconnect carries no type, so null is stored; viaGraph2 tells this entry from a ReconnectEx
    // call that was passed a null type.
    reconnects.push_back({pin, nullptr, false});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* type) override {
    // Only the pointers are kept: no reference is taken on the pin and the type is not copied.
    // Read through `type` only while the caller's type still lives.
    reconnects.push_back({pin, type, true});
    return S_OK;
  }

  // The graph calls from here on are not played: each fails with E_NOTIMPL and records nothing.
  HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Connect(IPin*, IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Render(IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Abort() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ShouldOperationContinue() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddSourceFilterForMoniker(IMoniker*, IBindCtx*, LPCWSTR,
                                                      IBaseFilter**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RenderEx(IPin*, DWORD, DWORD*) override { return E_NOTIMPL; }

  struct ReconnectRequest {
    IPin* pin;
    const AM_MEDIA_TYPE* type;
    bool viaGraph2;
  };
  bool answersGraph2;
  // Set to false to play a graph without an event sink.
  bool answersEvents = true;
  std::vector<Event> events;
  std::vector<ReconnectRequest> reconnects;
};

}  // namespace tenvora::testing_support
