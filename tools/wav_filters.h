// The filters tenvora-gate builds its graph from, on the framework's bases:
//
//   WavSourceFilter  reads the audio data of a WAV file on a thread of its own and delivers it
//                    in buffers of a fixed length (the gate decides per buffer);
//   WavWriterFilter  a renderer that hands every sample it receives to a WavWriter and
//                    reports EC_COMPLETE at the end of the stream.
//
// Samples carry their place in the audio as media times, in frames from the start of the
// data, so the writer knows how much the gate dropped before the first sample it gets.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "framework/input_pin_base.h"
#include "framework/output_pin_base.h"
#include "tools/wav_file.h"

namespace tenvora::tools {

class WavSourceFilter;

class WavSourcePin final : public OutputPinBase {
 public:
  WavSourcePin(WavSourceFilter* filter, CRITICAL_SECTION* lock);

  HRESULT MediaTypeAt(LONG index, MediaType* type) override;
  HRESULT ValidateMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  // Commits the allocator and starts the streaming thread.
  HRESULT OnActive() override;
  // Stops the streaming thread: decommitting wakes it if it waits for a buffer.
  HRESULT OnInactive() override;
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter*, Quality) override { return S_OK; }

 private:
  void Stream();

  WavSourceFilter* const source;
  std::thread streaming;
  std::atomic<bool> stopping{false};
};

class WavSourceFilter final : public FilterBase {
 public:
  // `reader` has read the header; `bufferBytes` is a whole number of frames.
  WavSourceFilter(WavReader* reader, uint32_t bufferBytes);
  ~WavSourceFilter() override;

  LONG PinCount() override { return 1; }
  PinBase* PinAt(LONG index) override { return index == 0 ? pin : nullptr; }
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;

  WavReader& Reader() { return *reader; }
  uint32_t BufferBytes() const { return bufferBytes; }
  const MediaType& Type() const { return type; }
  IPin* OutputPin() { return pin->PinFace(); }
  // The failure that ended the stream early, if any.
  HRESULT StreamResult() const { return streamResult.load(); }
  void SetStreamResult(HRESULT hr) { streamResult.store(hr); }

 private:
  CRITICAL_SECTION section;
  WavReader* const reader;
  const uint32_t bufferBytes;
  MediaType type;
  WavSourcePin* pin = nullptr;
  std::atomic<HRESULT> streamResult{S_OK};
};

class WavWriterFilter;

class WavWriterPin final : public InputPinBase {
 public:
  WavWriterPin(WavWriterFilter* filter, CRITICAL_SECTION* lock);

  HRESULT ValidateMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return BeginFlushPart(); }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return EndFlushPart(); }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;

 private:
  WavWriterFilter* const writer;
};

class WavWriterFilter final : public FilterBase,
                              public ForwardingFace<IAMFilterMiscFlags, WavWriterFilter> {
 public:
  // `blockAlign` is the length of a frame of the stream's format.
  WavWriterFilter(WavWriter* output, uint16_t blockAlign);
  ~WavWriterFilter() override;

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;
  LONG PinCount() override { return 1; }
  PinBase* PinAt(LONG index) override { return index == 0 ? pin : nullptr; }
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;
  // A renderer: the graph waits for its end of stream.
  ULONG STDMETHODCALLTYPE GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  WavWriter& Output() { return *output; }
  uint16_t BlockAlign() const { return blockAlign; }
  IPin* InputPin() { return pin->PinFace(); }
  bool WriteFailed() const { return writeFailed.load(); }
  void SetWriteFailed() { writeFailed = true; }

 private:
  CRITICAL_SECTION section;
  WavWriter* const output;
  const uint16_t blockAlign;
  WavWriterPin* pin = nullptr;
  std::atomic<bool> writeFailed{false};
};

}  // namespace tenvora::tools
