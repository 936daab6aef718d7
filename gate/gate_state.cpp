#include "gate/gate_state.h"

#include <algorithm>

#include "gate/peak_meter.h"

namespace tenvora {

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
}

HRESULT GateState::SetThreshold(const LONG* value) {
  if (value == nullptr) return E_POINTER;
  const LONG t = *value;
  threshold.store(t, relaxed);
  gateOpen.store(t == 0 ? 1 : 0, relaxed);
  passedBytes.store(0, relaxed);
  return S_FALSE;
}

HRESULT GateState::SetDropAll(LONG value) {
  dropAll.store(value == 1 ? 1 : 0, relaxed);
  return S_FALSE;
}

HRESULT GateState::GetElapsedSeconds(ULONGLONG* seconds) const {
  if (seconds == nullptr) return E_POINTER;
  // Formed in 64 bits, so no captured format can overflow it; without a usable format the
  // playing time is unknown and reported as 0.
  const uint64_t bytesPerSecond =
      uint64_t(bitsPerSample.load(relaxed) / 8) * channels.load(relaxed) * sampleRate.load(relaxed);
  *seconds = bytesPerSecond == 0 ? 0 : passedBytes.load(relaxed) / bytesPerSecond;
  return S_FALSE;
}

HRESULT GateState::DecideClosed(uint32_t length, GateBuffer& buffer, GateEvents& events) {
  if (length == 0) return S_FALSE;
  const BYTE* data = nullptr;
  uint32_t readable = 0;
  if (!buffer.Data(&data, &readable) || data == nullptr) return S_FALSE;
  const Peaks peaks =
      MeasurePeaks(data, std::min(length, readable), int32_t(bitsPerSample.load(relaxed)),
                   int32_t(channels.load(relaxed)));
  const LONG limit = threshold.load(relaxed);
  if (peaks.first < limit && peaks.second < limit) return S_FALSE;
  gateOpen.store(1, relaxed);
  events.SendEvent(EC_GATE_OPENED, peaks.first, peaks.second);
  passedBytes.fetch_add(length, relaxed);
  return S_OK;
}

void GateState::CaptureFormat(const WAVEFORMATEX& format) {
  channels.store(format.nChannels, relaxed);
  sampleRate.store(format.nSamplesPerSec, relaxed);
  bitsPerSample.store(format.wBitsPerSample, relaxed);
}

void GateState::ResetByteCount() { passedBytes.store(0, relaxed); }

}  // namespace tenvora
