// The filter's type check and format capture with arbitrary media type records: any major
// and format type, any tag and sizes, a format block of any length or none at all.
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "gate/silence_gate_filter.h"

namespace {

GUID PickGuid(FuzzedDataProvider& data, const GUID& likely) {
  switch (data.ConsumeIntegralInRange(0, 2)) {
    case 0: return likely;
    case 1: return GUID_NULL;
    default: {
      GUID guid;
      auto bytes = data.ConsumeBytes<uint8_t>(sizeof guid);
      bytes.resize(sizeof guid);
      std::memcpy(&guid, bytes.data(), sizeof guid);
      return guid;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  using namespace tenvora;
  static ComObject* object = [] {
    CoInitialize(nullptr);
    HRESULT hr = S_OK;
    ComObject* made = SilenceGateFilter::Create(nullptr, &hr);
    made->NonDelegatingAddRef();
    return made;
  }();
  auto* filter = static_cast<SilenceGateFilter*>(object);

  FuzzedDataProvider data(input, size);
  AM_MEDIA_TYPE type;
  InitMediaTypeRecord(&type);
  type.majortype = PickGuid(data, MEDIATYPE_Audio);
  type.subtype = PickGuid(data, MEDIASUBTYPE_PCM);
  type.formattype = PickGuid(data, FORMAT_WaveFormatEx);
  const bool missingBlock = data.ConsumeBool();
  const ULONG claimed = data.ConsumeIntegral<ULONG>();
  // The block is exactly as long as it says, or absent with any length claimed.
  std::vector<uint8_t> block = data.ConsumeRemainingBytes<uint8_t>();
  type.cbFormat = missingBlock ? claimed : ULONG(block.size());
  type.pbFormat = missingBlock || block.empty() ? nullptr : block.data();

  const HRESULT verdict = filter->ValidateInputType(&type);
  if (verdict != S_OK && verdict != VFW_E_TYPE_NOT_ACCEPTED) __builtin_trap();
  filter->PinAt(0)->PinFace()->QueryAccept(&type);
  filter->PinAt(1)->PinFace()->QueryAccept(&type);
  filter->OnSetMediaType(PINDIR_INPUT, &type);
  filter->OnSetMediaType(PINDIR_OUTPUT, &type);
  ULONGLONG seconds = 0;
  filter->GetElapsedSeconds(&seconds);
  return 0;
}
