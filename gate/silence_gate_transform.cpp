/*
 * Runs PCM audio samples through the gate one at a time, handing each passed sample on as the same
 * object. SetType settles one format for both streams and gives it to the gate; ProcessInput then
 * asks the gate for a decision and parks a passed sample in the single slot `waiting`, which
 * ProcessOutput empties. That slot also drives the two status answers, refuses further input and
 * holds off format changes until it is emptied or flushed. Both types have to be set before
 * samples move. SampleBuffer and OpeningPeaks join the gate to Media Foundation: one lends it the
 * sample's bytes, the other collects what it reports on opening.
 */
#include "gate/silence_gate_transform.h"

#include <new>

#include "framework/auto_lock.h"
#include "gate/settings_record.h"

namespace tenvora {

namespace {

// What the gate reads of a media type.
struct PcmType {
  UINT32 channels = 0;
  UINT32 samplesPerSecond = 0;
  UINT32 bitsPerSample = 0;
};

// Only these three values count, so types that differ in other attributes still agree for SetType.
bool SamePcm(const PcmType& a, const PcmType& b) {
  return a.channels == b.channels && a.samplesPerSecond == b.samplesPerSecond &&
         a.bitsPerSample == b.bitsPerSample;
}

// S_OK and the format for a complete type the gate takes; MF_E_INVALIDMEDIATYPE otherwise.
HRESULT ReadPcmType(IMFMediaType* type, PcmType* pcm) {
  // A type that lacks either GUID is refused just like one that holds another value.
  GUID major = GUID_NULL, subtype = GUID_NULL;
  if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Audio ||
      FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFAudioFormat_PCM) {
    return MF_E_INVALIDMEDIATYPE;
  }
  // Filled as a local, so the caller's `pcm` stays untouched when a later check refuses the type.
  PcmType read;
  if (FAILED(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &read.channels)) ||
      FAILED(type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &read.samplesPerSecond)) ||
      FAILED(type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &read.bitsPerSample))) {
    return MF_E_INVALIDMEDIATYPE;
  }
  if (read.bitsPerSample != 8 && read.bitsPerSample != 16 && read.bitsPerSample != 24) {
    return MF_E_INVALIDMEDIATYPE;
  }
  if (read.channels != 1 && read.channels != 2) return MF_E_INVALIDMEDIATYPE;
  if (read.samplesPerSecond == 0) return MF_E_INVALIDMEDIATYPE;
  // A block alignment other than one frame would have the gate measure across frames.
  UINT32 blockAlignment = 0;
  // One frame of 16-bit stereo is 2 * 16 / 8 = 4 bytes, so an alignment of 2 is refused there. A
  // type that leaves the attribute out is accepted.
  if (SUCCEEDED(type->GetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, &blockAlignment)) &&
      blockAlignment != read.channels * read.bitsPerSample / 8) {
    return MF_E_INVALIDMEDIATYPE;
  }
  *pcm = read;
  return S_OK;
}

// The sample's data as the gate reads it: its whole length, its bytes from one contiguous
// buffer locked only when the gate must measure, and unlocked when the decision is made.
class SampleBuffer final : public GateBuffer {
 public:
  explicit SampleBuffer(IMFSample* sample) : sample(sample) {}
  // Unlock comes before Release because the lock belongs to the buffer being let go. The pointer
  // Data gave out is valid only until here, so the gate must be finished with it.
  ~SampleBuffer() {
    if (buffer == nullptr) return;
    if (locked) buffer->Unlock();
    buffer->Release();
  }
  SampleBuffer(const SampleBuffer&) = delete;
  SampleBuffer& operator=(const SampleBuffer&) = delete;

  // A length that cannot be read counts as 0, and one above INT32_MAX is cut to INT32_MAX rather
  // than turning negative in the cast.
  int32_t Length() override {
    DWORD length = 0;
    if (FAILED(sample->GetTotalLength(&length))) return 0;
    return length > DWORD(INT32_MAX) ? INT32_MAX : int32_t(length);
  }
  // The buffer comes with a reference, which stays in `buffer` for the destructor to release even
  // when Lock fails; `locked` is set only after a successful Lock, so Unlock is never called
  // without one. There is room for one buffer, so call this at most once per object.
  bool Data(const uint8_t** bytes, uint32_t* readable) override {
    if (FAILED(sample->ConvertToContiguousBuffer(&buffer)) || buffer == nullptr) return false;
    BYTE* data = nullptr;
    DWORD current = 0;
    if (FAILED(buffer->Lock(&data, nullptr, &current)) || data == nullptr) return false;
    locked = true;
    *bytes = data;
    *readable = current;
    return true;
  }

 private:
  IMFSample* const sample;
  IMFMediaBuffer* buffer = nullptr;
  bool locked = false;
};

// The opening as the application sees it: remembered, then written on the sample passed.
class OpeningPeaks final : public GateEvents {
 public:
  // Packs both peaks into one 64-bit attribute, the first in the high half: 3 and 5 give
  // 0x0000000300000005. The casts to uint32_t matter for a negative second peak, whose sign
  // extension would otherwise overwrite the high half with ones.
  void GateOpened(int32_t firstPeak, int32_t secondPeak) override {
    opened = true;
    peaks = (UINT64(uint32_t(firstPeak)) << 32) | uint32_t(secondPeak);
  }
  bool opened = false;
  UINT64 peaks = 0;
};

// The new type is counted before the old one is released, so putting a type back into the slot
// that already holds it cannot destroy it in between. Null empties the slot.
void Replace(IMFMediaType** slot, IMFMediaType* type) {
  if (type != nullptr) type->AddRef();
  if (*slot != nullptr) (*slot)->Release();
  *slot = type;
}

}  // namespace

SilenceGateTransform::SilenceGateTransform(IUnknown* outer, const MediaFoundationServices& services)
    : ComObject(outer), SettingsAttributes(services.createAttributes), services(services) {
  InitializeCriticalSection(&lock);
}

// A sample that was passed but never collected still has its reference here.
SilenceGateTransform::~SilenceGateTransform() {
  if (waiting != nullptr) waiting->Release();
  Replace(&inputType, nullptr);
  Replace(&outputType, nullptr);
  DeleteCriticalSection(&lock);
}

ComObject* SilenceGateTransform::Create(IUnknown* outer, HRESULT* hr) {
  return CreateWith(outer, PlatformMediaFoundation(), hr);
}

// `hr` is written only on failure; on success it keeps whatever the caller put there.
ComObject* SilenceGateTransform::CreateWith(IUnknown* outer,
                                            const MediaFoundationServices& services, HRESULT* hr) {
  auto* transform = new (std::nothrow) SilenceGateTransform(outer, services);
  if (transform == nullptr) *hr = E_OUTOFMEMORY;
  return transform;
}

HRESULT SilenceGateTransform::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IMFTransform) return ReturnInterface(static_cast<IMFTransform*>(this), out);
  // Only E_NOINTERFACE lets the search go on; any other answer from the gate's faces, failure
  // included, is final.
  const HRESULT face = QueryGateFace(iid, out);
  if (face != E_NOINTERFACE) return face;
  if (iid == IID_IPersist) return ReturnInterface(static_cast<IPersistStream*>(this), out);
  if (iid == IID_IMFAttributes && HasAttributes()) {
    return ReturnInterface(static_cast<IMFAttributes*>(this), out);
  }
  return ComObject::NonDelegatingQueryInterface(iid, out);
}

HRESULT SilenceGateTransform::GetStreamLimits(DWORD* inputMinimum, DWORD* inputMaximum,
                                              DWORD* outputMinimum, DWORD* outputMaximum) {
  if (inputMinimum == nullptr || inputMaximum == nullptr || outputMinimum == nullptr ||
      outputMaximum == nullptr) {
    return E_POINTER;
  }
  *inputMinimum = *inputMaximum = *outputMinimum = *outputMaximum = 1;
  return S_OK;
}

HRESULT SilenceGateTransform::GetStreamCount(DWORD* inputs, DWORD* outputs) {
  if (inputs == nullptr || outputs == nullptr) return E_POINTER;
  *inputs = *outputs = 1;
  return S_OK;
}

// Fixed streams numbered from 0: the contract lets such a transform answer E_NOTIMPL.
HRESULT SilenceGateTransform::GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) { return E_NOTIMPL; }

HRESULT SilenceGateTransform::GetInputStreamInfo(DWORD stream, MFT_INPUT_STREAM_INFO* info) {
  if (info == nullptr) return E_POINTER;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  *info = {};
  info->dwFlags = MFT_INPUT_STREAM_WHOLE_SAMPLES | MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER;
  return S_OK;
}

HRESULT SilenceGateTransform::GetOutputStreamInfo(DWORD stream, MFT_OUTPUT_STREAM_INFO* info) {
  if (info == nullptr) return E_POINTER;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  *info = {};
  // MFT_OUTPUT_STREAM_PROVIDES_SAMPLES tells the caller to leave pSample null, which ProcessOutput
  // insists on.
  info->dwFlags = MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                  MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
  return S_OK;
}

HRESULT SilenceGateTransform::GetAttributes(IMFAttributes** out) { return ReturnAttributes(out); }

HRESULT SilenceGateTransform::GetInputStreamAttributes(DWORD, IMFAttributes** out) {
  if (out != nullptr) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT SilenceGateTransform::GetOutputStreamAttributes(DWORD, IMFAttributes** out) {
  if (out != nullptr) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT SilenceGateTransform::DeleteInputStream(DWORD) { return E_NOTIMPL; }
HRESULT SilenceGateTransform::AddInputStreams(DWORD, DWORD*) { return E_NOTIMPL; }

// Gives the caller a type of its own, so changes made to it do not reach the one held here. A null
// source yields the partial type, audio and PCM with no format. `*copy` is written only on
// success, and a half-filled type is released.
HRESULT SilenceGateTransform::CopyType(IMFMediaType* source, IMFMediaType** copy) {
  if (services.createMediaType == nullptr) return E_NOTIMPL;
  IMFMediaType* type = nullptr;
  HRESULT hr = services.createMediaType(&type);
  if (FAILED(hr)) return hr;
  if (source != nullptr) {
    hr = source->CopyAllItems(type);
  } else {
    hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
  }
  if (FAILED(hr)) {
    type->Release();
    return hr;
  }
  *copy = type;
  return S_OK;
}

HRESULT SilenceGateTransform::GetInputAvailableType(DWORD stream, DWORD index,
                                                    IMFMediaType** type) {
  if (type == nullptr) return E_POINTER;
  *type = nullptr;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  if (index != 0) return MF_E_NO_MORE_TYPES;
  AutoLock guard(&lock);
  // With no output type set this passes null, which makes CopyType build the partial type.
  return CopyType(outputType, type);
}

HRESULT SilenceGateTransform::GetOutputAvailableType(DWORD stream, DWORD index,
                                                     IMFMediaType** type) {
  if (type == nullptr) return E_POINTER;
  *type = nullptr;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  AutoLock guard(&lock);
  // Checked before the index, so until an input type is set every index gets this answer rather
  // than MF_E_NO_MORE_TYPES.
  if (inputType == nullptr) return MF_E_TRANSFORM_TYPE_NOT_SET;
  if (index != 0) return MF_E_NO_MORE_TYPES;
  return CopyType(inputType, type);
}

// Serves both streams: the checks run first, and nothing changes until all have passed, so a
// refused type leaves the earlier one in force.
HRESULT SilenceGateTransform::SetType(Side side, DWORD stream, IMFMediaType* type, DWORD flags) {
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  if ((flags & ~MFT_SET_TYPE_TEST_ONLY) != 0) return E_INVALIDARG;
  const bool testOnly = (flags & MFT_SET_TYPE_TEST_ONLY) != 0;
  AutoLock guard(&lock);
  // `own` is the address of the slot because it may be replaced; `other` is only compared against.
  IMFMediaType** own = side == Side::input ? &inputType : &outputType;
  IMFMediaType* other = side == Side::input ? outputType : inputType;
  if (type == nullptr) {
    // Clearing is refused while a sample waits, even as a test, so a test gives the answer the
    // real call would.
    if (waiting != nullptr) return MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
    if (!testOnly) Replace(own, nullptr);
    return S_OK;
  }
  PcmType pcm;
  if (FAILED(ReadPcmType(type, &pcm))) return MF_E_INVALIDMEDIATYPE;
  PcmType otherPcm;
  // The slots hold the caller's own type objects rather than copies, so the other side's format is
  // read afresh each time.
  if (other != nullptr && (FAILED(ReadPcmType(other, &otherPcm)) || !SamePcm(pcm, otherPcm))) {
    return MF_E_INVALIDMEDIATYPE;
  }
  PcmType current;
  // Setting an equal format again is allowed here; an empty slot has nothing to match, so it is
  // refused.
  if (waiting != nullptr &&
      (*own == nullptr || FAILED(ReadPcmType(*own, &current)) || !SamePcm(pcm, current))) {
    return MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
  }
  if (testOnly) return S_OK;
  Replace(own, type);
  // Either side may supply the format, since the two must agree. Setting both types therefore
  // captures it twice, with the same values. Clearing a type does not reach this point and leaves
  // the gate's format as it was.
  gate.CaptureFormat({pcm.channels, pcm.samplesPerSecond, pcm.bitsPerSample});
  gate.ResetByteCount();
  return S_OK;
}

HRESULT SilenceGateTransform::SetInputType(DWORD stream, IMFMediaType* type, DWORD flags) {
  return SetType(Side::input, stream, type, flags);
}

HRESULT SilenceGateTransform::SetOutputType(DWORD stream, IMFMediaType* type, DWORD flags) {
  return SetType(Side::output, stream, type, flags);
}

HRESULT SilenceGateTransform::CurrentType(Side side, DWORD stream, IMFMediaType** type) {
  if (type == nullptr) return E_POINTER;
  *type = nullptr;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  AutoLock guard(&lock);
  IMFMediaType* own = side == Side::input ? inputType : outputType;
  if (own == nullptr) return MF_E_TRANSFORM_TYPE_NOT_SET;
  return CopyType(own, type);
}

HRESULT SilenceGateTransform::GetInputCurrentType(DWORD stream, IMFMediaType** type) {
  return CurrentType(Side::input, stream, type);
}

HRESULT SilenceGateTransform::GetOutputCurrentType(DWORD stream, IMFMediaType** type) {
  return CurrentType(Side::output, stream, type);
}

HRESULT SilenceGateTransform::GetInputStatus(DWORD stream, DWORD* flags) {
  if (flags == nullptr) return E_POINTER;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  AutoLock guard(&lock);
  if (inputType == nullptr) return MF_E_TRANSFORM_TYPE_NOT_SET;
  *flags = waiting == nullptr ? MFT_INPUT_STATUS_ACCEPT_DATA : 0;
  return S_OK;
}

HRESULT SilenceGateTransform::GetOutputStatus(DWORD* flags) {
  if (flags == nullptr) return E_POINTER;
  AutoLock guard(&lock);
  if (outputType == nullptr) return MF_E_TRANSFORM_TYPE_NOT_SET;
  *flags = waiting != nullptr ? MFT_OUTPUT_STATUS_SAMPLE_READY : 0;
  return S_OK;
}

HRESULT SilenceGateTransform::SetOutputBounds(LONGLONG, LONGLONG) { return E_NOTIMPL; }
HRESULT SilenceGateTransform::ProcessEvent(DWORD, IMFMediaEvent*) { return E_NOTIMPL; }

HRESULT SilenceGateTransform::ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) {
  switch (message) {
    case MFT_MESSAGE_COMMAND_FLUSH: {
      AutoLock guard(&lock);
      // Emptying the slot also lets ProcessInput accept samples again.
      if (waiting != nullptr) waiting->Release();
      waiting = nullptr;
      return S_OK;
    }
    case MFT_MESSAGE_SET_D3D_MANAGER:
    case MFT_MESSAGE_COMMAND_MARKER: return E_NOTIMPL;
    default: return S_OK;
  }
}

HRESULT SilenceGateTransform::ProcessInput(DWORD stream, IMFSample* sample, DWORD flags) {
  if (sample == nullptr) return E_POINTER;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  if (flags != 0) return E_INVALIDARG;
  AutoLock guard(&lock);
  if (inputType == nullptr || outputType == nullptr) return MF_E_TRANSFORM_TYPE_NOT_SET;
  if (waiting != nullptr) return MF_E_NOTACCEPTING;
  OpeningPeaks opening;
  Decision decision;
  {
    // The inner scope ends the buffer's lock as soon as the decision is made, before the sample is
    // marked or kept.
    SampleBuffer buffer(sample);
    decision = gate.DecideBuffer(buffer, opening);
  }
  if (decision == Decision::drop) {
    droppedSinceOutput = true;
    return S_OK;
  }
  // The sample goes on as it came, with what the application should know about it.
  if (opening.opened) sample->SetUINT64(TENVORA_SAMPLE_GATE_OPENED, opening.peaks);
  // Several drops in a row give one mark: with A passed, B and C dropped, D and E passed, only D
  // is marked here.
  if (droppedSinceOutput) sample->SetUINT32(MFSampleExtension_Discontinuity, TRUE);
  droppedSinceOutput = false;
  // This reference belongs to `waiting`; ProcessOutput, a flush or the destructor takes it over.
  sample->AddRef();
  waiting = sample;
  return S_OK;
}

HRESULT SilenceGateTransform::ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers,
                                            DWORD* status) {
  if (buffers == nullptr || status == nullptr) return E_POINTER;
  if (count != 1) return E_INVALIDARG;
  if (buffers[0].dwStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
  AutoLock guard(&lock);
  if (inputType == nullptr || outputType == nullptr) return MF_E_TRANSFORM_TYPE_NOT_SET;
  // Comes before the check on pSample, so a caller that supplies a sample while nothing waits is
  // asked for more input instead of getting E_INVALIDARG.
  if (waiting == nullptr) return MF_E_TRANSFORM_NEED_MORE_INPUT;
  if (buffers[0].pSample != nullptr) return E_INVALIDARG;
  // The reference moves to the caller, so there is no AddRef or Release here. Clearing `waiting`
  // afterwards keeps a flush or the destructor from releasing it a second time.
  buffers[0].pSample = waiting;
  buffers[0].dwStatus = 0;
  waiting = nullptr;
  *status = 0;
  return S_OK;
}

HRESULT SilenceGateTransform::GetClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = CLSID_TenvoraAudioTransform;
  return S_OK;
}

}  // namespace tenvora
