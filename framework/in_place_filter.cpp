#include "framework/in_place_filter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>

#include "framework/auto_lock.h"
#include "kit/com_ptr.h"
#include "kit/result.h"

namespace tenvora {

// InPlaceFilterBase -----------------------------------------------------------------------

InPlaceFilterBase::InPlaceFilterBase(IUnknown* outer, REFCLSID clsid, bool modifiesData)
    : TransformFilterBase(outer, clsid), modifiesData(modifiesData) {}

InPlaceInputPin* InPlaceFilterBase::InPlaceInput() const {
  return static_cast<InPlaceInputPin*>(inputPin);
}
InPlaceOutputPin* InPlaceFilterBase::InPlaceOutput() const {
  return static_cast<InPlaceOutputPin*>(outputPin);
}

bool InPlaceFilterBase::SharesAllocator() const {
  return inputPin != nullptr && outputPin != nullptr &&
         inputPin->Allocator() == outputPin->Allocator();
}

PinBase* InPlaceFilterBase::PinAt(LONG index) {
  if (inputPin == nullptr) inputPin = new (std::nothrow) InPlaceInputPin(this, u"Input");
  if (inputPin != nullptr && outputPin == nullptr) {
    outputPin = new (std::nothrow) InPlaceOutputPin(this, u"Output");
    if (outputPin == nullptr) {
      delete inputPin;
      inputPin = nullptr;
    }
  }
  if (inputPin == nullptr) return nullptr;
  if (index == 0) return inputPin;
  if (index == 1) return outputPin;
  return nullptr;
}

namespace {

// Buffers for an input whose upstream never named its allocator: as many as downstream asks
// for (at least four), each as large as the type's fixed sample size or, for wave audio, a
// tenth of a second in whole blocks, but no smaller than 16 KiB and no larger than 4 MiB
// (larger samples take the output pin's large-sample allocator); aligned as downstream asks.
constexpr LONG typeBufferCount = 4;
constexpr LONG typeBufferMinimum = 16 * 1024;
constexpr LONG typeBufferMaximum = 4 * 1024 * 1024;

ALLOCATOR_PROPERTIES BuffersForType(const AM_MEDIA_TYPE& type,
                                    const ALLOCATOR_PROPERTIES& request) {
  LONGLONG bytes = 0;
  if (type.bFixedSizeSamples && type.lSampleSize > 0) bytes = type.lSampleSize;
  if (type.formattype == FORMAT_WaveFormatEx && type.pbFormat != nullptr &&
      type.cbFormat >= offsetof(WAVEFORMATEX, cbSize)) {
    WAVEFORMATEX format;
    std::memcpy(&format, type.pbFormat, offsetof(WAVEFORMATEX, cbSize));
    const LONGLONG block = format.nBlockAlign > 0 ? format.nBlockAlign : 1;
    const LONGLONG tenth = (LONGLONG(format.nAvgBytesPerSec) / 10 + block - 1) / block * block;
    bytes = std::max(bytes, tenth);
  }
  bytes = std::min<LONGLONG>(std::max<LONGLONG>(bytes, typeBufferMinimum), typeBufferMaximum);
  return {std::max(request.cBuffers, typeBufferCount), LONG(bytes), std::max(request.cbAlign, 1),
          0};
}

}  // namespace

HRESULT InPlaceFilterBase::SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES taken = {1, 1, 0, 0};
  if (inputPin != nullptr && inputPin->IsConnected()) {
    IMemAllocator* upstream = inputPin->Allocator();
    if (upstream != nullptr) RETURN_IF_FAILED(upstream->GetProperties(&taken));
    // An upstream that named no allocator (or one never sized) leaves the media type to go by.
    if (upstream == nullptr || taken.cbBuffer <= 0) {
      taken = BuffersForType(inputPin->ConnectionType(), *request);
    }
  }
  request->cBuffers = taken.cBuffers > 0 ? taken.cBuffers : 1;
  request->cbBuffer = taken.cbBuffer > 0 ? taken.cbBuffer : 1;
  request->cbAlign = taken.cbAlign;
  ALLOCATOR_PROPERTIES actual;
  RETURN_IF_FAILED(allocator->SetProperties(request, &actual));
  if (actual.cBuffers < taken.cBuffers || actual.cbBuffer < taken.cbBuffer ||
      actual.cbAlign < taken.cbAlign) {
    return E_FAIL;
  }
  return S_OK;
}

HRESULT InPlaceFilterBase::OnCompleteConnect(PIN_DIRECTION direction, IPin*) {
  if (graph == nullptr) return VFW_E_NOT_IN_GRAPH;
  if (direction == PINDIR_OUTPUT) {
    // Reconnecting an input whose connection is still being made would break it under the
    // upstream pin that is making it.
    if (inputPin == nullptr || !inputPin->IsConnected() || inputCompleting) return S_OK;
    return ReconnectPinVia(inputPin->PinFace(), &outputPin->ConnectionType());
  }
  if (outputPin == nullptr || !outputPin->IsConnected() ||
      SameMediaType(inputPin->ConnectionType(), outputPin->ConnectionType())) {
    return S_OK;
  }
  return ReconnectPinVia(outputPin->PinFace(), &inputPin->ConnectionType());
}

HRESULT InPlaceFilterBase::ReceiveSample(IMediaSample* sample) {
  if (inputPin->SampleProperties().dwStreamId != AM_STREAM_MEDIA) {
    return outputPin->DeliverSample(sample);
  }
  ComPtr<IMediaSample> copy;
  IMediaSample* working = sample;
  if (!SharesAllocator()) {
    copy = ComPtr<IMediaSample>::Adopt(CopySample(sample));
    if (!copy) return E_UNEXPECTED;
    working = copy.get();
  }
  HRESULT hr = TransformInPlace(working);
  RETURN_IF_FAILED(hr);
  if (hr == S_OK) {
    hr = outputPin->DeliverSample(working);
  } else if (hr == S_FALSE) {
    // Dropped here: upstream sees a successful receipt; the graph hears once per pause.
    sampleSkipped = true;
    if (!qualityChanged) {
      SendEvent(EC_QUALITY_CHANGE, 0, 0);
      qualityChanged = true;
    }
    hr = S_OK;
  }
  return hr;
}

IMediaSample* InPlaceFilterBase::CopySample(IMediaSample* source) {
  // The source must hold the data it claims; the copy gets a buffer that holds it too.
  const LONG length = source->GetActualDataLength();
  if (length < 0 || length > source->GetSize()) return nullptr;
  REFERENCE_TIME start = 0, stop = 0;
  const bool timesValid = source->GetTime(&start, &stop) == S_OK;
  ComPtr<IMediaSample> target;
  HRESULT hr = InPlaceOutput()->GetBufferFor(length, target.put(), timesValid ? &start : nullptr,
                                             timesValid ? &stop : nullptr,
                                             sampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0);
  if (FAILED(hr) || !target) return nullptr;

  // Both pointers must be had, or there is no copy.
  BYTE* from = nullptr;
  BYTE* to = nullptr;
  if (length > target->GetSize() || source->GetPointer(&from) != S_OK ||
      target->GetPointer(&to) != S_OK || (length > 0 && (from == nullptr || to == nullptr))) {
    return nullptr;
  }

  ComPtr<IMediaSample2> target2;
  if (SUCCEEDED(target->QueryInterface(IID_IMediaSample2, target2.put_void()))) {
    AM_SAMPLE2_PROPERTIES props = inputPin->SampleProperties();
    props.lActual = length;
    // A new type goes by SetMediaType, which copies it: the platform's samples keep a type
    // handed in with the properties as it is, and would free the upstream sample's record.
    const AM_MEDIA_TYPE* carried =
        (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) ? props.pMediaType : nullptr;
    props.dwSampleFlags &= ~DWORD(AM_SAMPLE_TYPECHANGED);
    props.pMediaType = nullptr;
    hr = target2->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer),
                                reinterpret_cast<const BYTE*>(&props));
    target2.reset();
    if (SUCCEEDED(hr) && carried != nullptr) {
      hr = target->SetMediaType(const_cast<AM_MEDIA_TYPE*>(carried));
    }
    if (FAILED(hr)) return nullptr;
  } else {
    if (timesValid) target->SetTime(&start, &stop);
    if (source->IsSyncPoint() == S_OK) target->SetSyncPoint(TRUE);
    if (source->IsDiscontinuity() == S_OK || sampleSkipped) target->SetDiscontinuity(TRUE);
    if (source->IsPreroll() == S_OK) target->SetPreroll(TRUE);
    AM_MEDIA_TYPE* type = nullptr;
    if (source->GetMediaType(&type) == S_OK) hr = target->SetMediaType(type);
    DeleteMediaTypeRecord(type);
    if (FAILED(hr)) return nullptr;
  }
  sampleSkipped = false;
  LONGLONG mediaStart = 0, mediaStop = 0;
  if (source->GetMediaTime(&mediaStart, &mediaStop) == S_OK) {
    target->SetMediaTime(&mediaStart, &mediaStop);
  }
  target->SetActualDataLength(length);
  if (length > 0) std::memcpy(to, from, size_t(length));
  return target.detach();
}

// InPlaceInputPin -------------------------------------------------------------------------

InPlaceInputPin::InPlaceInputPin(InPlaceFilterBase* filter, const WCHAR* name)
    : TransformInputPin(filter, name), inPlaceFilter(filter) {}

HRESULT InPlaceInputPin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (types == nullptr) return E_POINTER;
  *types = nullptr;
  InPlaceOutputPin* output = inPlaceFilter->InPlaceOutput();
  if (output == nullptr || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
  return output->Peer()->EnumMediaTypes(types);
}

HRESULT InPlaceInputPin::GetAllocator(IMemAllocator** out) {
  if (out == nullptr) return E_POINTER;
  AutoLock guard(lock);
  InPlaceOutputPin* output = inPlaceFilter->InPlaceOutput();
  if (output == nullptr || !output->IsConnected()) return InputPinBase::GetAllocator(out);
  const HRESULT hr = output->PeerInput()->GetAllocator(out);
  if (SUCCEEDED(hr)) output->ReplaceAllocator(*out);
  return hr;
}

HRESULT InPlaceInputPin::NotifyAllocator(IMemAllocator* given, BOOL isReadOnly) {
  if (given == nullptr) return E_POINTER;
  AutoLock guard(lock);
  InPlaceOutputPin* output = inPlaceFilter->InPlaceOutput();
  if (output == nullptr || !output->IsConnected()) {
    return InputPinBase::NotifyAllocator(given, isReadOnly);
  }
  HRESULT hr;
  if (isReadOnly && inPlaceFilter->ModifiesData()) {
    // The filter would write into buffers it may only read: downstream gets its own.
    IMemAllocator* own = output->Allocator();
    hr = S_OK;
    if (own == nullptr) {
      ComPtr<IMemAllocator> made;
      hr = output->PeerInput()->GetAllocator(made.put());
      if (FAILED(hr)) hr = CreateDefaultAllocator(made.put());
      if (SUCCEEDED(hr)) {
        output->ReplaceAllocator(made.get());
        own = made.get();
      }
    }
    if (own == given) return E_FAIL;
    if (own == nullptr) return hr;
    ALLOCATOR_PROPERTIES wanted, actual;
    hr = given->GetProperties(&wanted);
    if (SUCCEEDED(hr)) hr = own->SetProperties(&wanted, &actual);
    RETURN_IF_FAILED(hr);
    if (actual.cBuffers < wanted.cBuffers || actual.cbBuffer < wanted.cbBuffer ||
        actual.cbAlign < wanted.cbAlign) {
      return E_FAIL;
    }
    hr = output->PeerInput()->NotifyAllocator(own, FALSE);
  } else {
    hr = output->PeerInput()->NotifyAllocator(given, isReadOnly);
    if (SUCCEEDED(hr)) output->ReplaceAllocator(given);
  }
  if (SUCCEEDED(hr)) InputPinBase::NotifyAllocator(given, isReadOnly);
  return hr;
}

HRESULT InPlaceInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
  InPlaceOutputPin* output = inPlaceFilter->InPlaceOutput();
  if (output == nullptr || !output->IsConnected()) return E_NOTIMPL;
  return output->PeerInput()->GetAllocatorRequirements(props);
}

HRESULT InPlaceInputPin::ValidateMediaType(const AM_MEDIA_TYPE* type) {
  const HRESULT hr = inPlaceFilter->ValidateInputType(type);
  if (hr != S_OK) return hr;
  InPlaceOutputPin* output = inPlaceFilter->InPlaceOutput();
  if (output == nullptr || !output->IsConnected()) return S_OK;
  return output->Peer()->QueryAccept(type);
}

HRESULT InPlaceInputPin::FinishConnect(IPin* candidate) {
  RETURN_IF_FAILED(PinBase::FinishConnect(candidate));
  inPlaceFilter->inputCompleting = true;
  const HRESULT completed = inPlaceFilter->OnCompleteConnect(PINDIR_INPUT, candidate);
  inPlaceFilter->inputCompleting = false;
  return completed;
}

// InPlaceOutputPin ------------------------------------------------------------------------

InPlaceOutputPin::InPlaceOutputPin(InPlaceFilterBase* filter, const WCHAR* name)
    : TransformOutputPin(filter, name), inPlaceFilter(filter) {}

HRESULT InPlaceOutputPin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (types == nullptr) return E_POINTER;
  *types = nullptr;
  InPlaceInputPin* input = inPlaceFilter->InPlaceInput();
  if (input == nullptr || !input->IsConnected()) return VFW_E_NOT_CONNECTED;
  return input->Peer()->EnumMediaTypes(types);
}

HRESULT InPlaceOutputPin::ValidateMediaType(const AM_MEDIA_TYPE* type) {
  if (!inPlaceFilter->SharesAllocator() && inPlaceFilter->State() != State_Stopped) {
    return SameMediaType(*type, connectionType) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  const HRESULT hr = inPlaceFilter->ValidateInputType(type);
  if (hr != S_OK) return hr;
  InPlaceInputPin* input = inPlaceFilter->InPlaceInput();
  if (input == nullptr || !input->IsConnected()) return S_OK;
  return input->Peer()->QueryAccept(type);
}

HRESULT InPlaceOutputPin::FinishConnect(IPin* candidate) {
  RETURN_IF_FAILED(OutputPinBase::FinishConnect(candidate));
  return inPlaceFilter->OnCompleteConnect(PINDIR_OUTPUT, candidate);
}

HRESULT InPlaceOutputPin::OnActive() {
  const HRESULT hr = TransformOutputPin::OnActive();
  RETURN_IF_FAILED(hr);
  AutoLock streaming(inPlaceFilter->StreamingLock());
  return largeSamples ? largeSamples->Commit() : hr;
}

HRESULT InPlaceOutputPin::OnInactive() {
  const HRESULT hr = TransformOutputPin::OnInactive();
  if (largeSamples) largeSamples->Decommit();
  return hr;
}

HRESULT InPlaceOutputPin::ReleasePeer() {
  const HRESULT hr = TransformOutputPin::ReleasePeer();
  RETURN_IF_FAILED(hr);
  AutoLock streaming(inPlaceFilter->StreamingLock());
  if (largeSamples) largeSamples->Decommit();
  largeSamples.reset();
  for (auto& old : retiredLargeSamples) old.reset();
  retiredCount = 0;
  return S_OK;
}

HRESULT InPlaceOutputPin::GetBufferFor(LONG length, IMediaSample** sample, REFERENCE_TIME* start,
                                       REFERENCE_TIME* stop, DWORD flags) {
  *sample = nullptr;
  if (!allocator) return VFW_E_NO_ALLOCATOR;
  ALLOCATOR_PROPERTIES agreed;
  HRESULT hr = allocator->GetProperties(&agreed);
  RETURN_IF_FAILED(hr);
  if (length <= agreed.cbBuffer) {
    // An upstream that named no allocator may fill the agreed allocator's own buffers (the
    // input handed it out): waiting there could wait for the very sample being copied. Such a
    // copy takes a free buffer or else one of the large-sample allocator's.
    TransformInputPin* input = inPlaceFilter->InputPin();
    if (input == nullptr || input->Allocator() != nullptr) {
      return allocator->GetBuffer(sample, start, stop, flags);
    }
    hr = allocator->GetBuffer(sample, start, stop, flags | AM_GBF_NOWAIT);
    if (hr != VFW_E_TIMEOUT) return hr;
  }

  ALLOCATOR_PROPERTIES large = {0, 0, 0, 0};
  if (largeSamples) {
    hr = largeSamples->GetProperties(&large);
    RETURN_IF_FAILED(hr);
  }
  if (!largeSamples || length > large.cbBuffer) {
    // A new allocator at least twice as large in place of one too small for this sample.
    if (retiredCount == int(std::size(retiredLargeSamples))) return E_OUTOFMEMORY;
    ComPtr<IMemAllocator> made;
    hr = CreateDefaultAllocator(made.put());
    RETURN_IF_FAILED(hr);
    ALLOCATOR_PROPERTIES wanted = {
        std::max(agreed.cBuffers, 1),
        LONG(std::min<LONGLONG>(std::max<LONGLONG>(length, 2LL * large.cbBuffer), 0x7FFFFFFF)),
        std::max(agreed.cbAlign, 1), agreed.cbPrefix};
    hr = made->SetProperties(&wanted, &large);
    if (SUCCEEDED(hr) && large.cbBuffer < length) hr = VFW_E_BUFFER_OVERFLOW;
    if (SUCCEEDED(hr)) hr = made->Commit();
    RETURN_IF_FAILED(hr);
    if (largeSamples) {
      // Samples of the old one may still be downstream, and the platform's samples do not
      // hold their allocator: it is kept, decommitted, until the connection ends. Sizes at
      // least double (where allocators grant what is asked) and stay below 2^31, so the
      // array does not fill; an allocator that grants less finds it full and the sample
      // refused.
      largeSamples->Decommit();
      retiredLargeSamples[retiredCount++] = std::move(largeSamples);
    }
    largeSamples = std::move(made);
  }
  return largeSamples->GetBuffer(sample, start, stop, flags);
}

void InPlaceOutputPin::ReplaceAllocator(IMemAllocator* replacement) {
  allocator = ComPtr<IMemAllocator>(replacement);
}

}  // namespace tenvora
