// Gate state: decides for each buffer of PCM audio whether it is passed on or dropped, and
// answers the three operations of the control interface.
//
// While the gate is closed, buffers whose peaks stay below the threshold on both measured
// channels are dropped; the first buffer with a peak at or above it opens the gate, is passed
// and announced with EC_GATE_OPENED. An open gate passes everything and counts the bytes it
// passes. A new gate is open with threshold 0; drop-all mode drops every buffer.
//
//   GateState gate;
//   LONG threshold = 500;
//   gate.SetThreshold(&threshold);                   // closes (re-arms) the gate
//   HRESULT pass = gate.DecideBuffer(buffer, events);  // S_OK pass, S_FALSE drop
//
// Threads: DecideBuffer runs on the streaming thread; CaptureFormat and ResetByteCount on the
// threads that negotiate media types; the control operations on any thread. Nothing here
// locks: every field is one atomic value, the 64-bit passed-byte count included, so an add,
// a reset and a read never interleave within it.
#pragma once

#include <atomic>

#include "platform/media.h"
#include "tenvora/silence_gate.h"

namespace tenvora {

// The buffer being decided. Length is asked for unless drop-all is on; Data only when a
// closed gate must measure a non-empty buffer.
class GateBuffer {
 public:
  // The buffer's actual data length in bytes; a negative length is treated as no data.
  virtual LONG Length() = 0;
  // The data and how many bytes may be read there; false when no pointer can be had.
  virtual bool Data(const BYTE** bytes, uint32_t* readable) = 0;

 protected:
  ~GateBuffer() = default;
};

// Where EC_GATE_OPENED goes; the answer does not matter to the gate.
class GateEvents {
 public:
  virtual HRESULT SendEvent(LONG code, LONG_PTR first, LONG_PTR second) = 0;

 protected:
  ~GateEvents() = default;
};

class GateState {
 public:
  // Control operations. Each answers S_FALSE for success; null pointers get E_POINTER and
  // change nothing.
  HRESULT SetThreshold(const LONG* threshold);
  HRESULT SetDropAll(LONG value);
  HRESULT GetElapsedSeconds(ULONGLONG* seconds) const;

  // S_OK to pass the buffer, S_FALSE to drop it. Inline as far as the open gate's answer,
  // which nearly every buffer of a stream gets, so that a final buffer class is called
  // directly.
  HRESULT DecideBuffer(GateBuffer& buffer, GateEvents& events) {
    if (dropAll.load(std::memory_order_relaxed) != 0) return S_FALSE;
    const LONG length = buffer.Length();
    const uint32_t counted = length > 0 ? uint32_t(length) : 0;
    if (gateOpen.load(std::memory_order_relaxed) == 0) return DecideClosed(counted, buffer, events);
    passedBytes.fetch_add(counted, std::memory_order_relaxed);
    return S_OK;
  }
  // Remembers channels, sample rate and bits per sample; nothing is validated here.
  void CaptureFormat(const WAVEFORMATEX& format);
  void ResetByteCount();

  bool IsOpen() const { return gateOpen.load(std::memory_order_relaxed) != 0; }
  bool IsDroppingAll() const { return dropAll.load(std::memory_order_relaxed) != 0; }
  LONG Threshold() const { return threshold.load(std::memory_order_relaxed); }
  ULONGLONG PassedBytes() const { return passedBytes.load(std::memory_order_relaxed); }

 private:
  // DecideBuffer with the gate closed, for a buffer of `length` bytes.
  HRESULT DecideClosed(uint32_t length, GateBuffer& buffer, GateEvents& events);

  std::atomic<int32_t> dropAll{0};
  std::atomic<int32_t> gateOpen{1};
  std::atomic<int32_t> threshold{0};
  std::atomic<uint32_t> sampleRate{0};
  std::atomic<uint32_t> bitsPerSample{0};
  std::atomic<uint32_t> channels{0};
  std::atomic<uint64_t> passedBytes{0};

  static_assert(std::atomic<uint64_t>::is_always_lock_free,
                "the passed-byte count must be a lock-free 64-bit atomic");
};

}  // namespace tenvora
