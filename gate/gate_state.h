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
// Threads: DecideBuffer runs on the streaming thread, one call at a time; CaptureFormat and
// ResetByteCount on the threads that negotiate media types; the control operations on any
// thread. Every field is one atomic value, the 64-bit byte counts included. The fields a
// status reads together (threshold, drop-all, open, peaks, count) change only inside a write
// section: a sequence number, odd while a section is open, that lets one writer in at a time
// and tells a reader of all of them (Status) to read again when a change came between. These
// accesses are sequentially consistent, which orders them without fences (which
// ThreadSanitizer cannot follow). Readers never wait on a writer; a writer waits only for
// another writer's few stores. The one exception is the open gate's count of a passed buffer,
// which nearly every buffer makes: it needs no section and no atomic read-modify-write (each
// of which costs a pipeline flush per buffer), because the passed-byte count is two values, a
// total that only the streaming thread moves, forward, and the total at the last reset, which
// only sections write; the count is their difference.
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

// The gate at one moment: what Status reads.
struct GateStatus {
  int32_t threshold = 0;
  bool droppingAll = false;
  bool open = false;
  bool peaksKnown = false;  // a buffer opened the gate since the threshold was set
  int32_t firstPeak = 0;
  int32_t secondPeak = 0;
  uint64_t passedBytes = 0;
};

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
  // Where the buffer that opened the gate began: the bytes the closed gate dropped before it
  // since the threshold was set (or the stream restarted while it was closed); false while
  // none has opened it, as OpeningPeaks.
  bool OpeningOffset(uint64_t* bytes) const;
  // Every field of one moment: no change that came between their reads is half seen.
  GateStatus Status() const;
  // Whole seconds that `bytes` play at the captured format; 0 without a usable format.
  uint64_t SecondsOf(uint64_t bytes) const;

  bool IsOpen() const { return gateOpen.load(std::memory_order_acquire) != 0; }
  bool IsDroppingAll() const { return dropAll.load(std::memory_order_relaxed) != 0; }
  int32_t Threshold() const { return threshold.load(std::memory_order_relaxed); }
  // The bytes passed since the last reset.
  uint64_t PassedBytes() const;

 private:
  // Opens a write section once no other writer holds one; answers the sequence number to
  // close it with.
  uint32_t BeginWrite();
  void EndWrite(uint32_t closing) { sequence.store(closing); }

  // Streaming thread, the total's one writer: a plain store, released, so every reader that
  // sees the buffer's other effects sees it counted too. A reset that reads the total just
  // before this store counts the buffer after it, as a buffer passed after the reset.
  void CountPassed(uint32_t length) {
    passedTotal.store(passedTotal.load(std::memory_order_relaxed) + length,
                      std::memory_order_release);
  }
  // Inside a write section: the count starts again from 0.
  void RestartCount() { passedBase.store(passedTotal.load()); }

  // DecideBuffer with the gate closed, for a buffer of `length` bytes.
  Decision DecideClosed(uint32_t length, GateBuffer& buffer, GateEvents& events);

  std::atomic<int32_t> dropAll{0};
  std::atomic<int32_t> gateOpen{1};
  std::atomic<int32_t> threshold{0};
  std::atomic<uint32_t> sampleRate{0};
  std::atomic<uint32_t> bitsPerSample{0};
  std::atomic<uint32_t> channels{0};
  std::atomic<uint64_t> passedTotal{0};  // since the gate was made; the streaming thread's
  std::atomic<uint64_t> passedBase{0};   // passedTotal at the last reset
  std::atomic<uint32_t> sequence{0};
  // Both opening peaks in one value, so a reader never sees one buffer's first peak with
  // another's second. Peaks are never negative, so all ones means none.
  static constexpr uint64_t noPeaks = ~uint64_t(0);
  std::atomic<uint64_t> openingPeaks{noPeaks};
  std::atomic<uint64_t> droppedBytes{0};  // by the closed gate
  std::atomic<uint64_t> openingOffset{noPeaks};

  static_assert(std::atomic<uint64_t>::is_always_lock_free,
                "the passed-byte counts must be lock-free 64-bit atomics");
};

}  // namespace tenvora
