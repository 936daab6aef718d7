#include "tools/graph/wav_filters.h"

#include <algorithm>
#include <new>

#include "kit/com_ptr.h"
#include "kit/result.h"
#include "tools/system/mapped_source.h"

namespace tenvora::tools {

namespace {

constexpr CLSID CLSID_WavSource = {
    0x9a1f3c20, 0x5e1d, 0x4b6e, {0x8a, 0x01, 0x54, 0x76, 0x47, 0x61, 0x74, 0x65}};
constexpr CLSID CLSID_WavWriter = {
    0x9a1f3c21, 0x5e1d, 0x4b6e, {0x8a, 0x01, 0x54, 0x76, 0x47, 0x61, 0x74, 0x65}};
constexpr LONG sourceBuffers = 4;
// A mapped input's samples cost no memory of their own: enough of them that the writer can
// hold a run of this many bytes, written at once from the mapping.
constexpr size_t runTarget = 1 << 20;
constexpr LONG mostLentBuffers = 1024;

// Runs what the stream thread asks of the tool's code: memory the system refuses there
// (ulimit -v) ends the stream with E_OUTOFMEMORY, `refused` raised, rather than the process.
template <typename Body>
HRESULT RefusedMemoryEndsTheStream(std::atomic<bool>* refused, Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    refused->store(true);
    return E_OUTOFMEMORY;
  }
}

// What the source lends at a time once the gate is open: whole buffers, about one run.
size_t OpenLendBytes(uint32_t bufferBytes) {
  return std::max<size_t>(1, runTarget / bufferBytes) * bufferBytes;
}

// The media type of a wave format: its "fmt " chunk, with the cbSize field a 16-byte one lacks;
// E_OUTOFMEMORY where its format block could not be copied.
HRESULT AssignWaveType(const WavFormat& format, MediaType* type) {
  AM_MEDIA_TYPE record;
  InitMediaTypeRecord(&record);
  record.majortype = MEDIATYPE_Audio;
  record.subtype = MEDIASUBTYPE_PCM;
  record.formattype = FORMAT_WaveFormatEx;
  record.lSampleSize = format.blockAlign;
  std::vector<uint8_t> block(format.fmt);
  if (block.size() < sizeof(WAVEFORMATEX)) block.resize(sizeof(WAVEFORMATEX), 0);
  record.cbFormat = ULONG(block.size());
  record.pbFormat = block.data();
  return type->Assign(record);
}

}  // namespace

// WavSourcePin ----------------------------------------------------------------------------

WavSourcePin::WavSourcePin(WavSourceFilter* filter, CRITICAL_SECTION* lock)
    : SourceOutputPin(filter, lock, u"Output", u"Out"), source(filter) {}

HRESULT WavSourcePin::MediaTypeAt(LONG index, MediaType* type) {
  if (index != 0) return VFW_S_NO_MORE_ITEMS;
  return type->Assign(source->Type());
}

HRESULT WavSourcePin::ValidateMediaType(const AM_MEDIA_TYPE* type) {
  return SameMediaType(*type, source->Type()) ? S_OK : S_FALSE;
}

HRESULT WavSourcePin::SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES wanted = {std::max(sourceBuffers, request->cBuffers),
                                 std::max(LONG(source->SampleBytes()), request->cbBuffer),
                                 std::max<LONG>(request->cbAlign, 1), request->cbPrefix};
  ALLOCATOR_PROPERTIES actual;
  RETURN_IF_FAILED(allocator->SetProperties(&wanted, &actual));
  return actual.cbBuffer >= LONG(source->SampleBytes()) ? S_OK : E_FAIL;
}

HRESULT WavSourcePin::ChooseAllocator(IMemInputPin* downstream, IMemAllocator** slot) {
  *slot = nullptr;
  lender = nullptr;
  if (source->Reader().CanBorrow()) {
    ComPtr<MappedAllocator> own(new (std::nothrow) MappedAllocator);
    ALLOCATOR_PROPERTIES request = {
        LONG(std::min<size_t>(mostLentBuffers, 4 + 2 * runTarget / source->BufferBytes())),
        LONG(OpenLendBytes(source->BufferBytes())), 1, 0};
    if (own && SUCCEEDED(SizeBuffers(own.get(), &request)) &&
        SUCCEEDED(downstream->NotifyAllocator(own.get(), FALSE))) {
      lender = own.get();
      *slot = own.detach();
      return S_OK;
    }
  }
  return SourceOutputPin::ChooseAllocator(downstream, slot);
}

bool WavSourcePin::Lends() const {
  return lender != nullptr && Allocator() == static_cast<IMemAllocator*>(lender);
}

HRESULT WavSourcePin::FillBuffer(IMediaSample* sample) {
  return RefusedMemoryEndsTheStream(&source->outOfMemory, [&] { return Fill(sample); });
}

HRESULT WavSourcePin::Fill(IMediaSample* sample) {
  WavReader& reader = source->Reader();
  const WavFormat& format = reader.Format();
  const uint64_t position = reader.AudioBytesRead();
  size_t length = 0, gateLength = 0;
  const uint8_t* audio = nullptr;      // the original bytes
  const uint8_t* gateAudio = nullptr;  // what the gate gets: the original or its stand-in
  const bool opened = source->GateOpened();
  // Once the gate is open and nothing measures the levels, a stand-in has done its work: the
  // original is lent as PCM is.
  StandIn* const standIn = source->standIn;
  if (Lends() && (standIn == nullptr || (opened && source->levels == nullptr))) {
    // The sample came from the own allocator (the base takes it from Allocator()).
    const uint8_t* bytes = nullptr;
    MappedView* view = nullptr;
    if (opened && source->unreadOnceOpen != nullptr) {
      source->unreadOnceOpen->LeaveUnread();
      source->unreadOnceOpen = nullptr;
    }
    const size_t wanted = opened ? OpenLendBytes(source->BufferBytes()) : source->BufferBytes();
    length = reader.BorrowAudio(wanted, &bytes, &view);
    if (length > 0)
      static_cast<MappedSample*>(sample)->Lend(bytes, length, view);
    else
      ReleaseView(view);
    audio = bytes;
    if (standIn != nullptr && length > 0) {
      if (!source->lendingOriginals) source->originals->LendFrom(position);
      source->lendingOriginals = true;
      standIn->CountNonFinite(audio, length);
    }
  } else if (standIn != nullptr) {
    BYTE* buffer = nullptr;
    if (Lends()) {
      // The stand-in in memory of the sample's own; the original stays in the mapping.
      buffer = static_cast<MappedSample*>(sample)->Own(source->SampleBytes());
      if (buffer == nullptr) {
        source->outOfMemory = true;
        return E_OUTOFMEMORY;
      }
    } else {
      RETURN_IF_FAILED(sample->GetPointer(&buffer));
    }
    if (sample->GetSize() < LONG(source->SampleBytes())) return E_FAIL;
    // The original lent from a mapped input where it can, else read.
    MappedView* view = nullptr;
    length = reader.CanBorrow() ? reader.BorrowAudio(source->BufferBytes(), &audio, &view) : 0;
    if (length == 0) {
      ReleaseView(view);
      view = nullptr;
      source->original.resize(source->BufferBytes());
      length = reader.ReadAudio(source->original.data(), source->BufferBytes());
      audio = source->original.data();
    }
    if (length == 0) return S_FALSE;
    gateLength = standIn->Convert(audio, length, buffer, true);
    gateAudio = buffer;
    source->originals->Put(buffer, position, audio, length, view);
  } else {
    BYTE* buffer = nullptr;
    RETURN_IF_FAILED(sample->GetPointer(&buffer));
    length = reader.ReadAudio(
        buffer, size_t(std::min<LONG>(sample->GetSize(), LONG(source->BufferBytes()))));
    audio = buffer;
  }
  // The end of the audio, or a read that failed: the reader keeps which for the report.
  if (length == 0) return S_FALSE;
  if (gateAudio == nullptr) gateAudio = audio, gateLength = length;
  AudioRecall* recall = source->Recall();
  if (recall != nullptr && !source->GateOpened()) recall->Feed(audio, length, position);
  if (LevelWatch* levels = source->Levels()) {
    // Buffer by buffer, as the gate would have seen them, however much was lent at once.
    const size_t step = source->SampleBytes();
    for (size_t at = 0; at < gateLength; at += step) {
      levels->Measure(gateAudio + at, uint32_t(std::min<size_t>(step, gateLength - at)));
    }
  }
  REFERENCE_TIME start = AudioTime(position, format);
  REFERENCE_TIME stop = AudioTime(position + length, format);
  LONGLONG firstFrame = LONGLONG(position / format.blockAlign);
  LONGLONG endFrame = LONGLONG((position + length) / format.blockAlign);
  sample->SetActualDataLength(LONG(gateLength));
  sample->SetTime(&start, &stop);
  sample->SetMediaTime(&firstFrame, &endFrame);
  sample->SetSyncPoint(TRUE);
  source->delivered.store(position + length, std::memory_order_relaxed);
  return S_OK;
}

// WavSourceFilter -------------------------------------------------------------------------

WavSourceFilter::WavSourceFilter(WavReader* reader, uint32_t bufferBytes)
    : SourceFilterBase(nullptr, CLSID_WavSource), reader(reader), bufferBytes(bufferBytes) {
  typeMade = SUCCEEDED(AssignWaveType(reader->Format(), &type));
  AdoptPin(new (std::nothrow) WavSourcePin(this, &section));
}

void WavSourceFilter::MeasureThrough(StandIn* through, OriginalAudio* table) {
  standIn = through;
  originals = table;
  AssignWaveType(through->Gate(), &type);
}

// WavWriterFilter -------------------------------------------------------------------------

WavWriterFilter::WavWriterFilter(TrimStage* output, uint16_t blockAlign)
    : RendererFilterBase(nullptr, CLSID_WavWriter), output(output), blockAlign(blockAlign) {}

HRESULT WavWriterFilter::ValidateInputType(const AM_MEDIA_TYPE* type) {
  return type->majortype == MEDIATYPE_Audio && type->formattype == FORMAT_WaveFormatEx ? S_OK
                                                                                       : S_FALSE;
}

HRESULT WavWriterFilter::RenderSample(IMediaSample* sample) {
  return RefusedMemoryEndsTheStream(&outOfMemory, [&] { return Render(sample); });
}

HRESULT WavWriterFilter::Render(IMediaSample* sample) {
  BYTE* data = nullptr;
  const LONG length = std::min(sample->GetActualDataLength(), sample->GetSize());
  if (sample->GetPointer(&data) != S_OK || length <= 0) return S_OK;
  LONGLONG firstFrame = 0, endFrame = 0;
  const uint64_t position = sample->GetMediaTime(&firstFrame, &endFrame) == S_OK
                                ? uint64_t(firstFrame) * blockAlign
                                : unknownSize;
  std::lock_guard<std::mutex> guard(runLock);
  if (originals != nullptr && !originals->Lent(position)) {
    // A stand-in: its original bytes are written, buffer by buffer.
    const uint8_t* bytes = nullptr;
    size_t originalLength = 0;
    if (!originals->Find(data, position, &bytes, &originalLength, &original)) {
      originalLost = true;
      return E_FAIL;
    }
    const bool taken = output->Take(bytes, originalLength, position);
    if (output->Settled()) audioArrived.store(true, std::memory_order_release);
    if (taken) return S_OK;
    writeFailed = true;
    return E_FAIL;
  }
  if (output->WantsEachBuffer()) {
    // Until the stage has settled (a sound may still prove too short) it sees each buffer as
    // the gate passes it.
    if (!run.empty() && !WriteRun()) return E_FAIL;
    const bool taken = output->Take(data, size_t(length), position);
    if (output->Settled()) audioArrived.store(true, std::memory_order_release);
    if (taken) return S_OK;
    writeFailed = true;
    return E_FAIL;
  }
  if (output->Settled()) audioArrived.store(true, std::memory_order_release);
  if (holdLimit < 0) {
    // Upstream keeps a few buffers to fill while the run holds the rest.
    ALLOCATOR_PROPERTIES properties = {0, 0, 0, 0};
    IMemAllocator* pool = InputPin()->Allocator();
    holdLimit = pool != nullptr && SUCCEEDED(pool->GetProperties(&properties))
                    ? std::max<LONG>(0, properties.cBuffers - 4)
                    : 0;
  }
  const bool follows = !run.empty() && data == runBytes + runLength;
  if (!run.empty() && (!follows || LONG(run.size()) >= holdLimit) && !WriteRun()) return E_FAIL;
  if (holdLimit < 2) {
    if (output->Take(data, size_t(length), position)) return S_OK;
    writeFailed = true;
    return E_FAIL;
  }
  if (run.empty()) runBytes = data, runLength = 0, runPosition = position;
  sample->AddRef();
  run.push_back(sample);
  runLength += size_t(length);
  return runLength >= runTarget && !WriteRun() ? E_FAIL : S_OK;
}

bool WavWriterFilter::WriteRun() {
  const bool written = output->Take(runBytes, runLength, runPosition);
  DropRun();
  if (!written) writeFailed = true;
  return written;
}

void WavWriterFilter::DropRun() {
  for (IMediaSample* sample : run) sample->Release();
  run.clear();
  runBytes = nullptr;
  runLength = 0;
}

void WavWriterFilter::OnEndOfStream() {
  std::lock_guard<std::mutex> guard(runLock);
  if (!run.empty()) WriteRun();
}

void WavWriterFilter::OnFlush(bool beginning) {
  std::lock_guard<std::mutex> guard(runLock);
  if (beginning) DropRun();
}

HRESULT WavWriterFilter::Stop() {
  {
    std::lock_guard<std::mutex> guard(runLock);
    DropRun();
    holdLimit = -1;
  }
  return RendererFilterBase::Stop();
}

}  // namespace tenvora::tools
