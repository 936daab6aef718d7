#include "gate/gate_state.h"

#include <algorithm>
#include <thread>

#include "gate/peak_meter.h"

namespace tenvora {

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
}

uint32_t GateState::BeginWrite() {
  uint32_t current = sequence.load(relaxed);
  for (;;) {
    if ((current & 1) != 0) {
      std::this_thread::yield();
      current = sequence.load(relaxed);
    } else if (sequence.compare_exchange_weak(current, current + 1)) {
      return current + 2;
    }
  }
}

void GateState::SetThreshold(int32_t value) {
  const uint32_t closing = BeginWrite();
  threshold.store(value);
  openingPeaks.store(noPeaks);
  openingOffset.store(noPeaks);
  droppedBytes.store(0);
  RestartCount();
  gateOpen.store(value == 0 ? 1 : 0);
  EndWrite(closing);
}

void GateState::SetDropAll(int32_t value) {
  const uint32_t closing = BeginWrite();
  dropAll.store(value == 1 ? 1 : 0);
  EndWrite(closing);
}

uint64_t GateState::SecondsOf(uint64_t bytes) const {
  // Formed in 64 bits, so no captured format can overflow it; without a usable format the
  // playing time is unknown and reported as 0.
  const uint64_t bytesPerSecond =
      uint64_t(bitsPerSample.load(relaxed) / 8) * channels.load(relaxed) * sampleRate.load(relaxed);
  return bytesPerSecond == 0 ? 0 : bytes / bytesPerSecond;
}

// Read as the status is: a reset between the reads of the total and its base would pair one
// count's base with the next one's total.
uint64_t GateState::PassedBytes() const { return Status().passedBytes; }

uint64_t GateState::ElapsedSeconds() const { return SecondsOf(PassedBytes()); }

Decision GateState::DecideClosed(uint32_t length, GateBuffer& buffer, GateEvents& events) {
  if (length == 0) return Decision::drop;
  const uint8_t* data = nullptr;
  uint32_t readable = 0;
  if (!buffer.Data(&data, &readable) || data == nullptr) {
    droppedBytes.fetch_add(length, relaxed);
    return Decision::drop;
  }
  const Peaks peaks =
      MeasurePeaks(data, std::min(length, readable), int32_t(bitsPerSample.load(relaxed)),
                   int32_t(channels.load(relaxed)));
  const int32_t limit = threshold.load(relaxed);
  if (peaks.first < limit && peaks.second < limit) {
    droppedBytes.fetch_add(length, relaxed);
    return Decision::drop;
  }
  // Opened and counted in one section before the graph hears of it, so that no reader sees
  // the gate open with the opening buffer not yet counted.
  const uint32_t closing = BeginWrite();
  passedTotal.store(passedTotal.load(relaxed) + length);
  openingPeaks.store(uint64_t(uint32_t(peaks.first)) << 32 | uint32_t(peaks.second));
  openingOffset.store(droppedBytes.load(relaxed));
  gateOpen.store(1);
  EndWrite(closing);
  events.GateOpened(peaks.first, peaks.second);
  return Decision::pass;
}

void GateState::CaptureFormat(const PcmFormat& format) {
  channels.store(format.channels, relaxed);
  sampleRate.store(format.samplesPerSecond, relaxed);
  bitsPerSample.store(format.bitsPerSample, relaxed);
}

void GateState::ResetByteCount() {
  const uint32_t closing = BeginWrite();
  RestartCount();
  // A stream that starts again before the gate opened starts its lead-in again.
  if (gateOpen.load() == 0) droppedBytes.store(0);
  EndWrite(closing);
}

PcmFormat GateState::Format() const {
  PcmFormat format;
  format.channels = channels.load(relaxed);
  format.samplesPerSecond = sampleRate.load(relaxed);
  format.bitsPerSample = bitsPerSample.load(relaxed);
  return format;
}

bool GateState::OpeningOffset(uint64_t* bytes) const {
  const uint64_t at = openingOffset.load(std::memory_order_acquire);
  *bytes = at == noPeaks ? 0 : at;
  return at != noPeaks;
}

bool GateState::OpeningPeaks(int32_t* first, int32_t* second) const {
  const uint64_t both = openingPeaks.load(relaxed);
  if (both == noPeaks) {
    *first = *second = 0;
    return false;
  }
  *first = int32_t(uint32_t(both >> 32));
  *second = int32_t(uint32_t(both));
  return true;
}

GateStatus GateState::Status() const {
  GateStatus status;
  for (;;) {
    const uint32_t before = sequence.load();
    if ((before & 1) != 0) {
      std::this_thread::yield();
      continue;
    }
    status.threshold = threshold.load();
    status.droppingAll = dropAll.load() != 0;
    status.open = gateOpen.load() != 0;
    const uint64_t both = openingPeaks.load();
    status.peaksKnown = both != noPeaks;
    status.firstPeak = status.peaksKnown ? int32_t(uint32_t(both >> 32)) : 0;
    status.secondPeak = status.peaksKnown ? int32_t(uint32_t(both)) : 0;
    status.passedBytes = passedTotal.load() - passedBase.load();
    if (sequence.load() == before) return status;
  }
}

}  // namespace tenvora
