// Streaming test pins on the framework's input and output pin bases, and a sample double:
// TestOutputPin sizes buffers by script; TestInputPin records what it receives and can refuse
// allocators; GrantingAllocator grants by script; PlainSample is a media sample without
// IMediaSample2.
#pragma once

#include <vector>

#include "framework/input_pin_base.h"
#include "framework/output_pin_base.h"
#include "tests/support/test_filter.h"

namespace tenvora::testing_support {

// Puts scripted doubles at the points where two pins meet: the pin that sizes buffers, the pin
// that receives them, the allocator that grants them and the sample that carries data. A test sets
// public fields first, lets the pin bases run their usual connection and streaming code, then
// reads the recorded requests, flags and counters. Most overrides note the call or check for a
// scripted failure, then hand over to the base or answer from a field. The records are plain
// members without a lock of their own, so a test should read them once the calls that fill them
// have returned.
class TestOutputPin : public OutputPinBase {
 public:
  TestOutputPin(TestFilter* filter, const WCHAR* name = u"out")
      : OutputPinBase(filter, filter->Lock(), name) {}

  HRESULT sizeBuffers = S_OK;  // a failure is answered before SetProperties
  // Count and size that SizeBuffers insists on whatever was requested; the alignment and prefix
  // here are overwritten by the request's.
  ALLOCATOR_PROPERTIES wanted = {2, 4096, 1, 0};
  std::vector<ALLOCATOR_PROPERTIES> sizeRequests;

  HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    // Logged ahead of the scripted failure, so refused attempts are counted too.
    sizeRequests.push_back(*request);
    if (FAILED(sizeBuffers)) return sizeBuffers;
    ALLOCATOR_PROPERTIES props = wanted, actual;
    // Only alignment and prefix follow the request: asked for {8, 100, 16, 4}, the pin sets {2,
    // 4096, 16, 4} with the default `wanted`.
    props.cbAlign = request->cbAlign;
    props.cbPrefix = request->cbPrefix;
    return allocator->SetProperties(&props, &actual);
  }
  HRESULT ValidateMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
  // The id is fixed, so a different name given to the constructor does not change it.
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override { return WideDuplicate(u"out", id); }
  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter*, Quality) override {
    ++qualityMessages;
    return S_OK;
  }
  int qualityMessages = 0;
  using OutputPinBase::allocator;
};

// An input pin that keeps the base's receipt checks and flush handling but lets a test override
// single answers.
class TestInputPin : public InputPinBase {
 public:
  TestInputPin(TestFilter* filter, const WCHAR* name = u"in")
      : InputPinBase(filter, filter->Lock(), name) {}

  // The first two cut in only when they hold a failure; a success code such as S_FALSE still leads
  // to the base's answer. `canBlock` is returned as it stands.
  HRESULT getAllocator = S_OK, notifyAllocator = S_OK, canBlock = S_OK;
  ALLOCATOR_PROPERTIES requirements = {0, 0, 0, 0};
  bool hasRequirements = false;
  std::function<HRESULT(const AM_MEDIA_TYPE*)> validate = [](const AM_MEDIA_TYPE*) { return S_OK; };
  HRESULT receiveAnswer = S_OK;
  // Bare addresses without a reference: good for comparing identity, not for reading a sample
  // after its delivery.
  std::vector<IMediaSample*> received;
  std::vector<AM_SAMPLE2_PROPERTIES> receivedProps;
  std::vector<BOOL> notifiedReadOnly;
  int endOfStreams = 0;

  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** out) override {
    if (FAILED(getAllocator)) return getAllocator;
    return InputPinBase::GetAllocator(out);
  }
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override {
    // Noted before the scripted refusal, so the list holds one entry per offer, accepted or not.
    notifiedReadOnly.push_back(readOnly);
    if (FAILED(notifyAllocator)) return notifyAllocator;
    return InputPinBase::NotifyAllocator(allocator, readOnly);
  }
  HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override {
    if (!hasRequirements) return InputPinBase::GetAllocatorRequirements(props);
    *props = requirements;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
    HRESULT hr = CheckReceipt(sample);
    // Anything but S_OK, S_FALSE included, goes back to the caller unrecorded, and `receiveAnswer`
    // is not consulted.
    if (hr == S_OK) {
      received.push_back(sample);
      // Copies the properties the base holds for the current sample, since the next receipt may
      // replace them; pointers inside the copy are not duplicated.
      receivedProps.push_back(sampleProps);
      hr = receiveAnswer;
    }
    // Runs on every path, also after a rejected sample, to pair with CheckReceipt above.
    EndReceipt();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return canBlock; }
  HRESULT ValidateMediaType(const AM_MEDIA_TYPE* type) override { return validate(type); }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override { return WideDuplicate(u"in", id); }
  HRESULT STDMETHODCALLTYPE EndOfStream() override {
    // Counted before the state check, so an end of stream that the pin then refuses still shows
    // up.
    ++endOfStreams;
    return CheckCanStream();
  }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return BeginFlushPart(); }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return EndFlushPart(); }

  using InputPinBase::flushing;
  using InputPinBase::streamFault;
};

// An allocator double that grants what it is asked for, changed by a scripted amount, or
// refuses; counts its references (and notes when they reach 0) and never frees itself.
// Commit and Decommit succeed; it hands out no buffers.
class GrantingAllocator : public CountingFake<Face<IMemAllocator, IID_IMemAllocator>> {
 public:
  HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request,
                                          ALLOCATOR_PROPERTIES* actual) override {
    // Kept even when the call is about to be refused, in which case `actual` stays unwritten.
    asked = *request;
    if (FAILED(answer)) return answer;
    *actual = {request->cBuffers + more.cBuffers, request->cbBuffer + more.cbBuffer,
               request->cbAlign + more.cbAlign, request->cbPrefix};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Commit() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Decommit() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*,
                                      DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }

  // With {-1, -96, 0, 0}, a request for {4, 4096, 1, 0} is granted as {3, 4000, 1, 0}. The prefix
  // is granted as requested, so `more.cbPrefix` has no effect.
  ALLOCATOR_PROPERTIES more = {0, 0, 0, 0};  // added to the request (negative: less)
  HRESULT answer = S_OK;
  ALLOCATOR_PROPERTIES asked = {};
  int releasedToZero = 0;

 protected:
  // Replaces destruction with a count, so the object stays readable after its last release.
  void LastReleased() override { ++releasedToZero; }
};

// A media sample with IMediaSample only, over its own buffer; each property scripted.
class PlainSample : public CountingFake<Face<IMediaSample, IID_IMediaSample>> {
 public:
  explicit PlainSample(LONG size = 64) : data(size_t(size)) {}
  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** out) override {
    *out = data.data();
    return S_OK;
  }
  LONG STDMETHODCALLTYPE GetSize() override { return LONG(data.size()); }
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    if (!timeValid) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = 100;
    *stop = 200;
    return S_OK;
  }
  // Like most setters here, accepts the call and drops the value; tests script the sample through
  // its fields instead.
  HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return syncPoint ? S_OK : S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsPreroll() override { return preroll ? S_OK : S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) override { return S_OK; }
  LONG STDMETHODCALLTYPE GetActualDataLength() override { return actual; }
  HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override {
    actual = length;
    return S_OK;
  }
  // Hands out a fresh task-allocator copy of `type` when set.
  HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** out) override {
    *out = nullptr;
    // S_FALSE with a null record means the type is unchanged. Otherwise the caller owns the copy
    // and has to free it, as CarriedBits does with DeleteMediaTypeRecord.
    if (type == nullptr) return S_FALSE;
    *out = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    CopyMediaTypeRecord(*out, type);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return discontinuity ? S_OK : S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG*, LONGLONG*) override {
    return VFW_E_MEDIA_TIME_NOT_SET;
  }
  HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

  std::vector<BYTE> data;
  // Independent of the buffer's size: a new 64-byte sample reports 0 valid bytes until this is
  // set.
  LONG actual = 0;
  bool timeValid = false, syncPoint = false, preroll = false, discontinuity = false;
  // Borrowed, not owned: the record must outlive its use by the sample.
  const AM_MEDIA_TYPE* type = nullptr;
};

}  // namespace tenvora::testing_support
