// Gate state: decides for each buffer of PCM audio whether it is passed on or dropped, and
// answers the three operations of the control interface.
//
// While the gate is closed, buffers whose peaks stay below the threshold on both measured
// channels are dropped; the first buffer with a peak at or above it opens the gate, is passed
// and announced through GateEvents::GateOpened. An open gate passes everything and counts the
// bytes it passes. A new gate is open with threshold 0; drop-all mode drops every buffer.
//
//   GateState gate;
//   gate.SetThreshold(500);                              // closes (re-arms) the gate
//   Decision decision = gate.DecideBuffer(buffer, events);  // pass or drop
//
// Plain C++, like the peak meter: no COM, no platform types. The filter maps these calls
// onto the control interface and the media samples.
// Threads: DecideBuffer runs on the streaming thread; CaptureFormat and ResetByteCount on the
// threads that negotiate media types; the control operations on any thread. Nothing here
// locks: every field is one atomic value, the 64-bit passed-byte count included, so an add,
// a reset and a read never interleave within it. The count has a single writer, the
// streaming thread, so adding to it takes no locked instruction: other threads reset it by
// raising a request that every read honours at once and the next counted buffer carries out.
#pragma once

#include <atomic>
#include <cstdint>

namespace tenvora {

// The buffer being decided. Length is asked for unless drop-all is on; Data only when a
// closed gate must measure a non-empty buffer.
class GateBuffer {
 public:
  // The buffer's actual data length in bytes; a negative length is treated as no data.
  virtual int32_t Length() = 0;
  // The data and how many bytes may be read there; false when no pointer can be had.
  virtual bool Data(const uint8_t** bytes, uint32_t* readable) = 0;

 protected:
  ~GateBuffer() = default;
};

// Told when a closed gate opens, with the opening buffer's two peaks; on the streaming
// thread, inside DecideBuffer.
class GateEvents {
 public:
  virtual void GateOpened(int32_t firstPeak, int32_t secondPeak) = 0;

 protected:
  ~GateEvents() = default;
};

// What the stream's format tells the gate: how to read samples and how long a byte plays.
struct PcmFormat {
  uint32_t channels = 0;
  uint32_t samplesPerSecond = 0;
  uint32_t bitsPerSample = 0;
};

enum class Decision { pass, drop };

class GateState {
 public:
  // Control operations. 0 opens the gate, any other threshold closes it; both restart the
  // passed-byte count.
  void SetThreshold(int32_t threshold);
  // 1 drops every buffer from now on; any other value ends that mode.
  void SetDropAll(int32_t value);
  // Whole seconds of audio passed at the captured format; 0 without a usable format.
  uint64_t ElapsedSeconds() const;

  // Whether the buffer goes on. Inline as far as the open gate's answer,
  // which nearly every buffer of a stream gets, so that a final buffer class is called
  // directly.
  Decision DecideBuffer(GateBuffer& buffer, GateEvents& events) {
    if (dropAll.load(std::memory_order_relaxed) != 0) return Decision::drop;
    const int32_t length = buffer.Length();
    const uint32_t counted = length > 0 ? uint32_t(length) : 0;
    if (gateOpen.load(std::memory_order_relaxed) == 0) return DecideClosed(counted, buffer, events);
    CountPassed(counted);
    return Decision::pass;
  }
  // Remembers channels, sample rate and bits per sample; nothing is validated here.
  void CaptureFormat(const PcmFormat& format);
  void ResetByteCount();

  // The format last captured (zeros before any).
  PcmFormat Format() const;
  // The two peaks of the buffer that opened the gate, read together; false while no buffer
  // has opened it since the threshold was last set (a threshold of 0 opens it without one).
  bool OpeningPeaks(int32_t* first, int32_t* second) const;

  bool IsOpen() const { return gateOpen.load(std::memory_order_relaxed) != 0; }
  bool IsDroppingAll() const { return dropAll.load(std::memory_order_relaxed) != 0; }
  int32_t Threshold() const { return threshold.load(std::memory_order_relaxed); }
  uint64_t PassedBytes() const {
    if (resetRequested.load(std::memory_order_acquire)) return 0;
    return passedBytes.load(std::memory_order_relaxed);
  }

 private:
  // Streaming thread only. The new count is stored before the request is cleared, so a reader
  // that finds no request finds the count that follows the reset. No reset is lost: one that
  // arrives while a buffer is being counted either stays raised for the next buffer or leaves
  // just that concurrent buffer counted.
  void CountPassed(uint32_t length) {
    uint64_t total = passedBytes.load(std::memory_order_relaxed);
    const bool reset = resetRequested.load(std::memory_order_acquire);
    if (reset) total = 0;
    passedBytes.store(total + length, std::memory_order_relaxed);
    if (reset) resetRequested.store(false, std::memory_order_release);
  }
  // Any thread: the count reads as 0 from now on, until buffers pass again.
  void RequestReset() { resetRequested.store(true, std::memory_order_release); }

  // DecideBuffer with the gate closed, for a buffer of `length` bytes.
  Decision DecideClosed(uint32_t length, GateBuffer& buffer, GateEvents& events);

  std::atomic<int32_t> dropAll{0};
  std::atomic<int32_t> gateOpen{1};
  std::atomic<int32_t> threshold{0};
  std::atomic<uint32_t> sampleRate{0};
  std::atomic<uint32_t> bitsPerSample{0};
  std::atomic<uint32_t> channels{0};
  std::atomic<uint64_t> passedBytes{0};
  std::atomic<bool> resetRequested{false};
  // Both opening peaks in one value, so a reader never sees one buffer's first peak with
  // another's second. Peaks are never negative, so all ones means none.
  static constexpr uint64_t noPeaks = ~uint64_t(0);
  std::atomic<uint64_t> openingPeaks{noPeaks};

  static_assert(std::atomic<uint64_t>::is_always_lock_free,
                "the passed-byte count must be a lock-free 64-bit atomic");
};

}  // namespace tenvora
