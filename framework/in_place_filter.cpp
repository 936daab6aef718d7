#include "framework/in_place_filter.h"

#include <cstring>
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

HRESULT InPlaceFilterBase::SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES taken = {1, 1, 0, 0};
  if (inputPin != nullptr && inputPin->IsConnected()) {
    // A connected input pin that was never given an allocator has no sizes to pass on.
    if (inputPin->Allocator() == nullptr) return VFW_E_NO_ALLOCATOR;
    RETURN_IF_FAILED(inputPin->Allocator()->GetProperties(&taken));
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
    if (inputPin == nullptr || !inputPin->IsConnected()) return S_OK;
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
  REFERENCE_TIME start = 0, stop = 0;
  const bool timesValid = source->GetTime(&start, &stop) == S_OK;
  ComPtr<IMediaSample> target;
  HRESULT hr = outputPin->Allocator() != nullptr
                   ? outputPin->Allocator()->GetBuffer(target.put(), timesValid ? &start : nullptr,
                                                       timesValid ? &stop : nullptr,
                                                       sampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0)
                   : VFW_E_NO_ALLOCATOR;
  if (FAILED(hr) || !target) return nullptr;

  // The data must fit both buffers and both pointers must be had, or there is no copy.
  const LONG length = source->GetActualDataLength();
  BYTE* from = nullptr;
  BYTE* to = nullptr;
  if (length < 0 || length > source->GetSize() || length > target->GetSize() ||
      source->GetPointer(&from) != S_OK || target->GetPointer(&to) != S_OK ||
      (length > 0 && (from == nullptr || to == nullptr))) {
    return nullptr;
  }

  ComPtr<IMediaSample2> target2;
  if (SUCCEEDED(target->QueryInterface(IID_IMediaSample2, target2.put_void()))) {
    AM_SAMPLE2_PROPERTIES props = inputPin->SampleProperties();
    props.lActual = length;
    hr = target2->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer),
                                reinterpret_cast<const BYTE*>(&props));
    target2.reset();
    if (FAILED(hr)) return nullptr;
  } else {
    if (timesValid) target->SetTime(&start, &stop);
    if (source->IsSyncPoint() == S_OK) target->SetSyncPoint(TRUE);
    if (source->IsDiscontinuity() == S_OK || sampleSkipped) target->SetDiscontinuity(TRUE);
    if (source->IsPreroll() == S_OK) target->SetPreroll(TRUE);
    AM_MEDIA_TYPE* type = nullptr;
    if (source->GetMediaType(&type) == S_OK) target->SetMediaType(type);
    DeleteMediaTypeRecord(type);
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
    if (FAILED(hr)) return hr;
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
  return inPlaceFilter->OnCompleteConnect(PINDIR_INPUT, candidate);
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

void InPlaceOutputPin::ReplaceAllocator(IMemAllocator* replacement) {
  allocator = ComPtr<IMemAllocator>(replacement);
}

}  // namespace tenvora
