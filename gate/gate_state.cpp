/*
 * Implements the gate's control operations, its format record and the decision for a closed gate.
 * A closed gate measures each non-empty buffer it can read, using the captured format; once one
 * reaches the threshold, the stored open flag lets later buffers take the header's inline path
 * unmeasured. The fields are separate relaxed atomics, so a reader may see a new threshold or
 * channel count beside older values of the others.
 */
#include "gate/gate_state.h"

#include <algorithm>

#include "gate/peak_meter.h"

namespace tenvora {

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
}

void GateState::SetThreshold(int32_t value) {
  threshold.store(value, relaxed);
  openingPeaks.store(noPeaks, relaxed);
  // A negative threshold also closes the gate, but peaks are never below it, so the next measured
  // buffer opens it.
  gateOpen.store(value == 0 ? 1 : 0, relaxed);
  RequestReset();
}

void GateState::SetDropAll(int32_t value) { dropAll.store(value == 1 ? 1 : 0, relaxed); }

uint64_t GateState::ElapsedSeconds() const {
  // Formed in 64 bits, so no captured format can overflow it; without a usable format the
  // playing time is unknown and reported as 0.
  const uint64_t bytesPerSecond =
      uint64_t(bitsPerSample.load(relaxed) / 8) * channels.load(relaxed) * sampleRate.load(relaxed);
  // 16-bit stereo at 48000 Hz plays 192000 bytes a second, so 480000 passed bytes give 2.
  return bytesPerSecond == 0 ? 0 : PassedBytes() / bytesPerSecond;
}

Decision GateState::DecideClosed(uint32_t length, GateBuffer& buffer, GateEvents& events) {
  if (length == 0) return Decision::drop;
  const uint8_t* data = nullptr;
  uint32_t readable = 0;
  if (!buffer.Data(&data, &readable) || data == nullptr) return Decision::drop;
  const Peaks peaks =
      MeasurePeaks(data, std::min(length, readable), int32_t(bitsPerSample.load(relaxed)),
                   int32_t(channels.load(relaxed)));
  const int32_t limit = threshold.load(relaxed);
  // One channel is enough: with a limit of 500, peaks of 20 and 500 open the gate.
  if (peaks.first < limit && peaks.second < limit) return Decision::drop;
  openingPeaks.store(uint64_t(uint32_t(peaks.first)) << 32 | uint32_t(peaks.second), relaxed);
  gateOpen.store(1, relaxed);
  // The peaks and the open flag are stored first, so a handler that queries the gate finds it
  // open.
  events.GateOpened(peaks.first, peaks.second);
  CountPassed(length);
  return Decision::pass;
}

void GateState::CaptureFormat(const PcmFormat& format) {
  channels.store(format.channels, relaxed);
  sampleRate.store(format.samplesPerSecond, relaxed);
  bitsPerSample.store(format.bitsPerSample, relaxed);
}

void GateState::ResetByteCount() { RequestReset(); }

PcmFormat GateState::Format() const {
  PcmFormat format;
  format.channels = channels.load(relaxed);
  format.samplesPerSecond = sampleRate.load(relaxed);
  format.bitsPerSample = bitsPerSample.load(relaxed);
  return format;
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

}  // namespace tenvora
