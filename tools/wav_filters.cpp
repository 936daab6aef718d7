/*
 * Wraps a WavReader as a source filter and a WavWriter as a renderer, so WAV audio can pass
 * through a DirectShow graph. When the source pin becomes active it starts a thread that takes
 * free buffers, fills them from the reader, stamps them with stream and frame positions and
 * delivers them downstream. The writer pin receives samples on the delivering thread and signals
 * completion at end of stream. Both filters use the reader or writer through a pointer they never
 * delete, so it must outlive them. Stopping the source joins its thread, after which nothing here
 * touches the reader.
 */
#include "tools/wav_filters.h"

#include <algorithm>
#include <cstring>

#include "com/com_ptr.h"
#include "framework/auto_lock.h"
#include "framework/wide_string.h"

namespace tenvora::tools {

namespace {

constexpr CLSID CLSID_WavSource = {
    0x9a1f3c20, 0x5e1d, 0x4b6e, {0x8a, 0x01, 0x54, 0x76, 0x47, 0x61, 0x74, 0x65}};
constexpr CLSID CLSID_WavWriter = {
    0x9a1f3c21, 0x5e1d, 0x4b6e, {0x8a, 0x01, 0x54, 0x76, 0x47, 0x61, 0x74, 0x65}};
// The least number of buffers the source asks for; SizeBuffers raises it if the downstream request
// is larger.
constexpr LONG sourceBuffers = 4;

// Shared lookup for filters with a single pin. On success the caller receives a reference it must
// release; on an unknown or null id the output is null.
HRESULT FindOnlyPin(PinBase* pin, const WCHAR* ownId, LPCWSTR id, IPin** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (id == nullptr || WideCompare(id, ownId) != 0) return VFW_E_NOT_FOUND;
  *out = pin->PinFace();
  (*out)->AddRef();
  return S_OK;
}

}  // namespace

// WavSourcePin ----------------------------------------------------------------------------

WavSourcePin::WavSourcePin(WavSourceFilter* filter, CRITICAL_SECTION* lock)
    : OutputPinBase(filter, lock, u"Output"), source(filter) {}

HRESULT WavSourcePin::MediaTypeAt(LONG index, MediaType* type) {
  if (index != 0) return VFW_S_NO_MORE_ITEMS;
  return type->Assign(source->Type());
}

HRESULT WavSourcePin::ValidateMediaType(const AM_MEDIA_TYPE* type) {
  // Only the file's own format is accepted, because Stream delivers the bytes unconverted. S_FALSE
  // means refused, as opposed to a failed call.
  return SameMediaType(*type, source->Type()) ? S_OK : S_FALSE;
}

HRESULT WavSourcePin::SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // Takes the larger of each side's wishes, so a downstream request can enlarge the buffers but
  // not shrink them. An alignment of 0 is raised to 1.
  ALLOCATOR_PROPERTIES wanted = {std::max(sourceBuffers, request->cBuffers),
                                 std::max(LONG(source->BufferBytes()), request->cbBuffer),
                                 std::max<LONG>(request->cbAlign, 1), request->cbPrefix};
  ALLOCATOR_PROPERTIES actual;
  const HRESULT hr = allocator->SetProperties(&wanted, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may grant something other than what was asked. Smaller buffers are refused
  // because Stream would then cut the audio into shorter pieces than BufferBytes.
  return actual.cbBuffer >= LONG(source->BufferBytes()) ? S_OK : E_FAIL;
}

HRESULT WavSourcePin::OnActive() {
  const HRESULT hr = OutputPinBase::OnActive();
  if (FAILED(hr)) return hr;
  // A thread that has finished by itself stays joinable until OnInactive joins it, so a repeated
  // activation does not start a second reader. Clearing stopping must come before the start, or
  // the new thread could leave at once.
  if (!streaming.joinable()) {
    stopping = false;
    streaming = std::thread([this] { Stream(); });
  }
  return S_OK;
}

// The order matters: the flag keeps the loop from going on, the base call releases a thread
// waiting for a buffer, and only then can the join return. Stop calls this with the filter lock
// held, so the thread must not wait for that lock.
HRESULT WavSourcePin::OnInactive() {
  stopping = true;
  const HRESULT hr = OutputPinBase::OnInactive();
  if (streaming.joinable()) streaming.join();
  return hr;
}

// FindPin compares with this same string, not with the pin's name "Output", so the two must be
// changed together.
HRESULT WavSourcePin::QueryId(LPWSTR* id) { return WideDuplicate(u"Out", id); }

// Body of the streaming thread. The reader is not rewound, so a run after a stop goes on from the
// position reached.
void WavSourcePin::Stream() {
  WavReader& reader = source->Reader();
  const WavFormat& format = reader.Format();
  while (!stopping) {
    ComPtr<IMediaSample> sample;
    if (FAILED(GetOutputBuffer(sample.put(), nullptr, nullptr, 0))) return;  // decommitted
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    // Taken before the read, since ReadAudio advances the count.
    const uint64_t position = reader.AudioBytesRead();
    // Capped at BufferBytes even when the allocator granted more, so only the last piece of the
    // audio is normally shorter.
    const size_t length = reader.ReadAudio(
        buffer, size_t(std::min<LONG>(sample->GetSize(), LONG(source->BufferBytes()))));
    if (length == 0) break;
    // Both times come from absolute positions, so rounding does not add up over buffers. With
    // 4-byte frames, 4096 bytes read from position 4096 cover frames 1024 to 2048, the end being
    // exclusive.
    REFERENCE_TIME start = AudioTime(position, format);
    REFERENCE_TIME stop = AudioTime(position + length, format);
    LONGLONG firstFrame = LONGLONG(position / format.blockAlign);
    LONGLONG endFrame = LONGLONG((position + length) / format.blockAlign);
    sample->SetActualDataLength(LONG(length));
    sample->SetTime(&start, &stop);
    sample->SetMediaTime(&firstFrame, &endFrame);
    sample->SetSyncPoint(TRUE);
    const HRESULT hr = DeliverSample(sample.get());
    // S_FALSE also ends the loop, but without an error event. In neither case is an end of stream
    // sent.
    if (hr != S_OK) {
      // Downstream stopped taking samples: a failure ends the stream for good.
      if (FAILED(hr)) {
        // The result is stored before the event goes out, so whoever reacts to the event finds it
        // in StreamResult.
        source->SetStreamResult(hr);
        source->SendEvent(EC_ERRORABORT, hr, 0);
      }
      return;
    }
  }
  // Reached after the last audio byte or when stopping; a stop must not look like the end of the
  // audio.
  if (!stopping) SendEndOfStream();
}

// WavSourceFilter -------------------------------------------------------------------------

WavSourceFilter::WavSourceFilter(WavReader* reader, uint32_t bufferBytes)
    : FilterBase(nullptr, &section, CLSID_WavSource), reader(reader), bufferBytes(bufferBytes) {
  // Must come before the pin is created, which is given the same section.
  InitializeCriticalSection(&section);
  const WavFormat& format = reader->Format();
  AM_MEDIA_TYPE record;
  InitMediaTypeRecord(&record);
  record.majortype = MEDIATYPE_Audio;
  record.subtype = MEDIASUBTYPE_PCM;
  record.formattype = FORMAT_WaveFormatEx;
  record.lSampleSize = format.blockAlign;
  // The format block as the file has it, with the cbSize field a 16-byte one lacks.
  std::vector<uint8_t> block(format.fmt);
  // A plain 16-byte PCM block grows to the 18 bytes of WAVEFORMATEX, with cbSize 0. Longer blocks,
  // such as the extensible one, keep their extra fields.
  if (block.size() < sizeof(WAVEFORMATEX)) block.resize(sizeof(WAVEFORMATEX), 0);
  record.cbFormat = ULONG(block.size());
  record.pbFormat = block.data();
  type.Assign(record);
  pin = new (std::nothrow) WavSourcePin(this, &section);
}

WavSourceFilter::~WavSourceFilter() {
  // The pin holds a pointer to the section, so it goes first.
  delete pin;
  DeleteCriticalSection(&section);
}

HRESULT WavSourceFilter::Stop() {
  AutoLock guard(&section);
  // An unconnected pin is skipped, and a second Stop does nothing more.
  if (state != State_Stopped && pin->IsConnected()) pin->OnInactive();
  state = State_Stopped;
  return S_OK;
}

HRESULT WavSourceFilter::FindPin(LPCWSTR id, IPin** out) {
  return FindOnlyPin(pin, u"Out", id, out);
}

// WavWriterPin ----------------------------------------------------------------------------

WavWriterPin::WavWriterPin(WavWriterFilter* filter, CRITICAL_SECTION* lock)
    : InputPinBase(filter, lock, u"Input"), writer(filter) {}

HRESULT WavWriterPin::ValidateMediaType(const AM_MEDIA_TYPE* type) {
  // The subtype and the sample layout are not compared here; the frame length comes from the
  // filter's constructor instead.
  return type->majortype == MEDIATYPE_Audio && type->formattype == FORMAT_WaveFormatEx ? S_OK
                                                                                       : S_FALSE;
}

// EndReceipt is called whatever CheckReceipt returned, so this method must not return early
// between them.
HRESULT WavWriterPin::Receive(IMediaSample* sample) {
  HRESULT hr = CheckReceipt(sample);
  if (hr == S_OK) {
    BYTE* data = nullptr;
    // Limits the length to the buffer's capacity in case a sample claims more data than it can
    // hold.
    const LONG length = std::min(sample->GetActualDataLength(), sample->GetSize());
    LONGLONG firstFrame = 0, endFrame = 0;
    const uint64_t position = sample->GetMediaTime(&firstFrame, &endFrame) == S_OK
                                  ? uint64_t(firstFrame) * writer->BlockAlign()
                                  : unknownSize;
    if (sample->GetPointer(&data) == S_OK && length > 0 &&
        !writer->Output().WriteAudio(data, size_t(length), position)) {
      // The flag lets the owner learn of the failure afterwards through WriteFailed, while the
      // returned code tells the upstream filter.
      writer->SetWriteFailed();
      hr = E_FAIL;
    }
  }
  EndReceipt();
  return hr;
}

HRESULT WavWriterPin::EndOfStream() {
  const HRESULT hr = CheckCanStream();
  if (hr != S_OK) return hr;
  // Samples are written inside Receive, so nothing is queued here that would have to drain before
  // completion is reported.
  return filter->SendEvent(EC_COMPLETE, S_OK, 0);
}

HRESULT WavWriterPin::QueryId(LPWSTR* id) { return WideDuplicate(u"In", id); }

// WavWriterFilter -------------------------------------------------------------------------

WavWriterFilter::WavWriterFilter(WavWriter* output, uint16_t blockAlign)
    : FilterBase(nullptr, &section, CLSID_WavWriter), output(output), blockAlign(blockAlign) {
  InitializeCriticalSection(&section);
  pin = new (std::nothrow) WavWriterPin(this, &section);
}

WavWriterFilter::~WavWriterFilter() {
  delete pin;
  DeleteCriticalSection(&section);
}

HRESULT WavWriterFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
  // Makes GetMiscFlags reachable for the graph, which asks for this interface to recognise a
  // renderer.
  if (iid == IID_IAMFilterMiscFlags)
    return ReturnInterface(static_cast<IAMFilterMiscFlags*>(this), out);
  return FilterBase::NonDelegatingQueryInterface(iid, out);
}

HRESULT WavWriterFilter::Stop() {
  AutoLock guard(&section);
  if (state != State_Stopped && pin->IsConnected()) pin->OnInactive();
  state = State_Stopped;
  return S_OK;
}

HRESULT WavWriterFilter::FindPin(LPCWSTR id, IPin** out) {
  return FindOnlyPin(pin, u"In", id, out);
}

}  // namespace tenvora::tools
