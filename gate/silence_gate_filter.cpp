#include "gate/silence_gate_filter.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "framework/input_pin_base.h"
#include "kit/com_ptr.h"

namespace tenvora {

namespace {

// The fields the gate reads (tag, channels, rate, bits) lie in the first 16 bytes of the
// format block; a block without them is read not at all. Copied, so a 16-byte block is
// never read as the 18 of a whole WAVEFORMATEX.
constexpr ULONG formatBytesRead = offsetof(WAVEFORMATEX, cbSize);

bool ReadWaveFormat(const AM_MEDIA_TYPE& type, WAVEFORMATEX* format) {
  if (type.cbFormat < formatBytesRead || type.pbFormat == nullptr) return false;
  *format = {};
  std::memcpy(format, type.pbFormat, formatBytesRead);
  return true;
}

// The gate measures and counts with the format of `type`, a type the filter accepted.
void CaptureFormat(GateState* gate, const AM_MEDIA_TYPE& type) {
  WAVEFORMATEX format;
  if (ReadWaveFormat(type, &format)) {
    gate->CaptureFormat({format.nChannels, format.nSamplesPerSec, format.wBitsPerSample});
  }
}

// The received sample as the gate sees it: its actual length, and its data bounded by the
// size of its buffer.
class SampleBuffer final : public GateBuffer {
 public:
  explicit SampleBuffer(IMediaSample* sample) : sample(sample) {}
  int32_t Length() override { return sample->GetActualDataLength(); }
  bool Data(const uint8_t** bytes, uint32_t* readable) override {
    BYTE* data = nullptr;
    if (sample->GetPointer(&data) != S_OK || data == nullptr) return false;
    const LONG size = sample->GetSize();
    *bytes = data;
    *readable = size > 0 ? uint32_t(size) : 0;
    return true;
  }

 private:
  IMediaSample* const sample;
};

// The gate's opening as the graph hears it: EC_GATE_OPENED with the two peaks. Whether the
// graph takes the event does not matter to the gate.
class FilterEvents final : public GateEvents {
 public:
  explicit FilterEvents(FilterBase* filter) : filter(filter) {}
  void GateOpened(int32_t firstPeak, int32_t secondPeak) override {
    filter->SendEvent(EC_GATE_OPENED, firstPeak, secondPeak);
  }

 private:
  FilterBase* const filter;
};

}  // namespace

// {865D7F6C-8E60-4A0D-B940-5F3A08874EBA}, the same identifier the public header gives.
SilenceGateFilter::SilenceGateFilter(IUnknown* outer)
    : InPlaceFilterBase(outer, CLSID_TenvoraFilter, /*modifiesData=*/true) {}

ComObject* SilenceGateFilter::Create(IUnknown* outer, HRESULT* hr) {
  auto* filter = new (std::nothrow) SilenceGateFilter(outer);
  if (filter == nullptr) *hr = E_OUTOFMEMORY;
  return filter;
}

HRESULT SilenceGateFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  const HRESULT face = QueryGateFace(iid, out);
  if (face != E_NOINTERFACE) return face;
  if (iid == IID_IPersistPropertyBag) {
    return ReturnInterface(static_cast<IPersistPropertyBag*>(this), out);
  }
#if defined(TENVORA_PROPERTY_PAGE)
  if (iid == IID_ISpecifyPropertyPages) {
    return ReturnInterface(static_cast<ISpecifyPropertyPages*>(this), out);
  }
#endif
  return InPlaceFilterBase::NonDelegatingQueryInterface(iid, out);
}

HRESULT SilenceGateFilter::ValidateInputType(const AM_MEDIA_TYPE* type) {
  if (type == nullptr || type->majortype != MEDIATYPE_Audio ||
      type->formattype != FORMAT_WaveFormatEx) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  WAVEFORMATEX format;
  if (!ReadWaveFormat(*type, &format)) return VFW_E_TYPE_NOT_ACCEPTED;
  if (format.wFormatTag != WAVE_FORMAT_PCM && format.wFormatTag != WAVE_FORMAT_EXTENSIBLE) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  const WORD bits = format.wBitsPerSample;
  if (bits != 8 && bits != 16 && bits != 24) return VFW_E_TYPE_NOT_ACCEPTED;
  if (format.nChannels != 1 && format.nChannels != 2) return VFW_E_TYPE_NOT_ACCEPTED;
  gate.ResetByteCount();
  return S_OK;
}

HRESULT SilenceGateFilter::OnSetMediaType(PIN_DIRECTION direction, const AM_MEDIA_TYPE* type) {
  CaptureFormat(&gate, *type);
  InPlaceFilterBase::OnSetMediaType(direction, type);
  if (inputPin != nullptr && inputPin->IsConnected() && outputPin != nullptr &&
      outputPin->IsConnected()) {
    FILTER_INFO info;
    if (SUCCEEDED(QueryFilterInfo(&info)) && info.pGraph != nullptr) {
      if (direction == PINDIR_OUTPUT && !SameMediaType(*type, inputPin->ConnectionType())) {
        info.pGraph->Reconnect(inputPin->PinFace());
      }
      info.pGraph->Release();
    }
  }
  gate.ResetByteCount();
  return S_OK;
}

HRESULT SilenceGateFilter::OnBreakConnect(PIN_DIRECTION direction) {
  // The format measured is the input's: without an input there is none to read.
  if (direction == PINDIR_INPUT) gate.CaptureFormat({});
  return S_OK;
}

void SilenceGateFilter::OnReceivedMediaType(const AM_MEDIA_TYPE* type) {
  CaptureFormat(&gate, *type);
}

HRESULT SilenceGateFilter::TransformInPlace(IMediaSample* sample) {
  SampleBuffer buffer(sample);
  FilterEvents events(this);
  return gate.DecideBuffer(buffer, events) == Decision::pass ? S_OK : S_FALSE;
}

// The control operations answer S_FALSE for success; a null pointer gets E_POINTER and
// changes nothing.
}  // namespace tenvora
