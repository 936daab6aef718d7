/*
 * Connects a pin to another pin, trying media types until both sides agree, and answers questions
 * about the result. Connect goes through NegotiateConnection and TryTypesFrom to TryConnectWith,
 * which calls the other pin's ReceiveConnection; both sides run the hooks CheckPeer,
 * ValidateMediaType, ApplyMediaType and FinishConnect in that order. A non-null `peer` marks the
 * pin as connected and holds a reference. The helpers rely on the lock their entry points take.
 * One failed attempt can call ReleasePeer more than once, also before anything was acquired, so
 * overrides must cope with that.
 */
#include "framework/pin_base.h"

#include <cstring>
#include <new>

#include "framework/auto_lock.h"
#include "framework/enumerators.h"
#include "framework/wide_string.h"
#include "kit/com_ptr.h"
#include "kit/result.h"

namespace tenvora {

namespace {

// Failures that say only "not this type"; they never decide a negotiation's answer.
bool IsUntellingFailure(HRESULT hr) {
  return hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_TYPE_NOT_ACCEPTED;
}

// No memory for a step of a negotiation says nothing about the types: it ends the negotiation
// at once with that answer, so the caller learns the connection met a limit of the moment.
bool IsShortOfMemory(HRESULT hr) { return hr == E_OUTOFMEMORY; }

// A refusal by ValidateMediaType as the connection reports it.
HRESULT AsTypeRefusal(HRESULT hr) {
  // Success codes land here too, because callers accept nothing but S_OK: S_FALSE becomes
  // VFW_E_TYPE_NOT_ACCEPTED, while E_OUTOFMEMORY passes unchanged and can end the negotiation.
  return SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG ? VFW_E_TYPE_NOT_ACCEPTED : hr;
}

}  // namespace

PinBase::PinBase(FilterBase* filter, CRITICAL_SECTION* lock, const WCHAR* name,
                 PIN_DIRECTION direction)
    : ComObject(nullptr), direction(direction), lock(lock), filter(filter) {
  if (name != nullptr) {
    // Counts the terminator, at two bytes a unit: "Input" takes 6 units, 12 bytes. If the
    // allocation fails the pin still works, and QueryPinInfo reports an empty name.
    const size_t units = WideLength(name) + 1;
    pinName = new (std::nothrow) WCHAR[units];
    if (pinName != nullptr) std::memcpy(pinName, name, 2 * units);
  }
}

// A pin is destroyed connected only when its peer dropped its own side first (a one-sided
// Disconnect): the reference on the peer goes with it.
PinBase::~PinBase() {
  if (peer != nullptr) peer->Release();
  delete[] pinName;
}

HRESULT PinBase::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IPin) return ReturnInterface(PinFace(), out);
  if (iid == IID_IQualityControl) {
    return ReturnInterface(static_cast<IQualityControl*>(this), out);
  }
  return ComObject::NonDelegatingQueryInterface(iid, out);
}

// References on the pin are counted on the filter, so whoever holds a pin keeps its whole filter
// alive.
ULONG PinBase::NonDelegatingAddRef() { return filter->FilterFace()->AddRef(); }
ULONG PinBase::NonDelegatingRelease() { return filter->FilterFace()->Release(); }

HRESULT PinBase::ApplyMediaType(const AM_MEDIA_TYPE* type) { return connectionType.Assign(*type); }

HRESULT PinBase::CheckPeer(IPin* candidate) {
  PIN_DIRECTION theirs;
  // A candidate that fails to tell its direction is let through; only a known equal direction is
  // refused.
  if (SUCCEEDED(candidate->QueryDirection(&theirs)) && theirs == direction) {
    return VFW_E_INVALID_DIRECTION;
  }
  return S_OK;
}

bool PinBase::ConnectionChangesRefused() const {
  return filter->State() != State_Stopped && !reconnectWhileActive;
}

HRESULT PinBase::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  if (receivePin == nullptr) return E_POINTER;
  AutoLock guard(lock);
  if (peer != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (ConnectionChangesRefused()) return VFW_E_NOT_STOPPED;
  const HRESULT hr = NegotiateConnection(receivePin, type);
  if (FAILED(hr)) {
    ReleasePeer();
    return hr;
  }
  return S_OK;
}

HRESULT PinBase::NegotiateConnection(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  // A complete type is the caller's final word: it is tried alone and nothing is enumerated. A
  // partial one serves below as a pattern.
  if (type != nullptr && !IsIncompleteType(*type)) return TryConnectWith(receivePin, type);
  HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int pass = 0; pass < 2; ++pass) {
    // With ownTypesFirst false, pass 0 gives true != false, so the peer's types come first and
    // pass 1 takes this pin's own; with it true the order flips.
    const bool peerTypes = (pass == 0) != ownTypesFirst;
    IPin* proposer = peerTypes ? receivePin : PinFace();
    ComPtr<IEnumMediaTypes> types;
    const HRESULT listed = proposer->EnumMediaTypes(types.put());
    if (IsShortOfMemory(listed)) return listed;
    if (FAILED(listed) || !types) continue;
    const HRESULT hr = TryTypesFrom(receivePin, type, types.get());
    if (SUCCEEDED(hr)) return S_OK;
    if (IsShortOfMemory(hr)) return hr;
    if (!IsUntellingFailure(hr)) result = hr;
  }
  return result;
}

HRESULT PinBase::TryTypesFrom(IPin* receivePin, const AM_MEDIA_TYPE* pattern,
                              IEnumMediaTypes* types) {
  RETURN_IF_FAILED(types->Reset());
  HRESULT recorded = S_OK;
  AM_MEDIA_TYPE* candidate = nullptr;
  ULONG fetched = 0;
  HRESULT next = types->Next(1, &candidate, &fetched);
  if (next != S_OK) {
    DeleteMediaTypeRecord(candidate);
    return IsShortOfMemory(next) ? next : VFW_E_NO_ACCEPTABLE_TYPES;
  }
  while (candidate != nullptr) {
    HRESULT hr;
    if (pattern != nullptr && !TypeMatchesPattern(*candidate, *pattern)) {
      hr = VFW_E_NO_ACCEPTABLE_TYPES;
    } else {
      hr = TryConnectWith(receivePin, candidate);
      // Keeps the first telling failure, so later refusals of other types don't hide it.
      if (FAILED(hr) && recorded == S_OK && !IsUntellingFailure(hr)) recorded = hr;
    }
    DeleteMediaTypeRecord(candidate);
    // Next may fail without writing the pointer; a stale value would then be freed a second time
    // after the loop.
    candidate = nullptr;
    if (hr == S_OK) return S_OK;
    if (IsShortOfMemory(hr)) return hr;
    next = types->Next(1, &candidate, &fetched);
    if (IsShortOfMemory(next)) {
      DeleteMediaTypeRecord(candidate);
      return next;
    }
    if (next != S_OK) break;
  }
  DeleteMediaTypeRecord(candidate);
  return FAILED(recorded) ? recorded : VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT PinBase::TryConnectWith(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  HRESULT hr = CheckPeer(receivePin);
  if (FAILED(hr)) {
    ReleasePeer();
    return hr;
  }
  hr = ValidateMediaType(type);
  if (hr != S_OK) {
    hr = AsTypeRefusal(hr);
    ReleasePeer();
    if (peer != nullptr) {
      peer->Release();
      peer = nullptr;
    }
    return hr;
  }
  // Peer and type are set before the call to the other pin, which may query this pin from inside
  // ReceiveConnection and must find it connected.
  peer = receivePin;
  peer->AddRef();
  hr = ApplyMediaType(type);
  if (SUCCEEDED(hr)) hr = receivePin->ReceiveConnection(PinFace(), type);
  if (SUCCEEDED(hr)) {
    hr = FinishConnect(receivePin);
    if (SUCCEEDED(hr)) return hr;
    // The other pin has already accepted, so it has to be told to let go; had its
    // ReceiveConnection failed, there would be nothing to undo there.
    receivePin->Disconnect();
  }
  ReleasePeer();
  // The receiving pin may have had this pin disconnected from inside its ReceiveConnection.
  if (peer != nullptr) {
    peer->Release();
    peer = nullptr;
  }
  return hr;
}

HRESULT PinBase::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (connector == nullptr || type == nullptr) return E_POINTER;
  AutoLock guard(lock);
  if (peer != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (ConnectionChangesRefused()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckPeer(connector);
  if (FAILED(hr)) {
    ReleasePeer();
    return hr;
  }
  // The type is checked again on this side, since the connecting pin has only applied its own
  // rules.
  hr = ValidateMediaType(type);
  if (hr != S_OK) {
    ReleasePeer();
    return AsTypeRefusal(hr);
  }
  peer = connector;
  peer->AddRef();
  hr = ApplyMediaType(type);
  if (SUCCEEDED(hr)) hr = FinishConnect(connector);
  if (SUCCEEDED(hr)) return S_OK;
  // A reconnection from inside FinishConnect may have dropped the peer already.
  if (peer != nullptr) {
    peer->Release();
    peer = nullptr;
  }
  ReleasePeer();
  return hr;
}

HRESULT PinBase::Disconnect() {
  AutoLock guard(lock);
  // Stricter than ConnectionChangesRefused: reconnectWhileActive doesn't help here. DropConnection
  // itself checks no state and takes no lock, so its callers must see to both.
  if (filter->State() != State_Stopped) return VFW_E_NOT_STOPPED;
  return DropConnection();
}

HRESULT PinBase::DropConnection() {
  if (peer == nullptr) return S_FALSE;
  // On failure, such as an allocator that won't decommit, `peer` stays set and the pin still
  // counts as connected, so the call can be repeated.
  RETURN_IF_FAILED(ReleasePeer());
  peer->Release();
  peer = nullptr;
  return S_OK;
}

HRESULT PinBase::ConnectedTo(IPin** out) {
  if (out == nullptr) return E_POINTER;
  // Read once, as no lock is held: the pointer handed out, tested and referenced is then the same
  // one.
  IPin* connected = peer;
  *out = connected;
  if (connected == nullptr) return VFW_E_NOT_CONNECTED;
  connected->AddRef();
  return S_OK;
}

HRESULT PinBase::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  AutoLock guard(lock);
  if (peer == nullptr) {
    // The caller gets a valid empty record even on failure and can clear it normally.
    InitMediaTypeRecord(type);
    return VFW_E_NOT_CONNECTED;
  }
  // A deep copy: the caller owns its format block and pUnk reference and must clear them.
  return CopyMediaTypeRecord(type, &connectionType);
}

HRESULT PinBase::QueryPinInfo(PIN_INFO* info) {
  if (info == nullptr) return E_POINTER;
  info->pFilter = filter != nullptr ? filter->FilterFace() : nullptr;
  // The caller receives this reference and must release it.
  if (info->pFilter != nullptr) info->pFilter->AddRef();
  WideCopyBounded(info->achName, pinName != nullptr ? pinName : u"", 128);
  info->dir = direction;
  return S_OK;
}

HRESULT PinBase::QueryDirection(PIN_DIRECTION* out) {
  if (out == nullptr) return E_POINTER;
  *out = direction;
  return S_OK;
}

HRESULT PinBase::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  const HRESULT hr = ValidateMediaType(type);
  // A refusal is an answer, not an error, so each failure turns into S_FALSE, even E_OUTOFMEMORY.
  return FAILED(hr) ? S_FALSE : hr;
}

HRESULT PinBase::EnumMediaTypes(IEnumMediaTypes** out) {
  if (out == nullptr) return E_POINTER;
  *out = new (std::nothrow) MediaTypeEnumerator(this, nullptr);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// DirectShow reads E_NOTIMPL as every input pin feeding every output pin.
HRESULT PinBase::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

// Only records the segment, without a lock; passing it downstream is left to others.
HRESULT PinBase::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  segmentStart = start;
  segmentStop = stop;
  segmentRate = rate;
  return S_OK;
}

HRESULT PinBase::SetSink(IQualityControl* sink) {
  AutoLock guard(lock);
  qualitySink = sink;
  return S_OK;
}

}  // namespace tenvora
