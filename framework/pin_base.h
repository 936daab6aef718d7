// PinBase: what every pin of the framework is. IPin and IQualityControl on a ComObject; the
// pin's name, direction and owning filter; its connection (peer and agreed media type); and
// the connection protocol: how a pin asked to connect finds a type both sides accept, which
// hooks of the derived pin it calls in which order, and how a half-made connection is undone.
//
// Lifetime belongs to the owning filter: AddRef and Release land on the filter's IBaseFilter,
// and the filter creates and deletes its pins.
//
// Locking: `lock` is the owning filter's lock. Connect, ReceiveConnection, Disconnect,
// ConnectionMediaType and SetSink take it, and every hook on the connection path runs under
// it. Connect keeps it while calling the receiving pin's ReceiveConnection: locks are taken
// connecting side first, receiving side second. ConnectedTo, QueryPinInfo, QueryDirection,
// QueryAccept, EnumMediaTypes, QueryInternalConnections and NewSegment take no lock.
#pragma once

#include "com/com_object.h"
#include "framework/filter_base.h"
#include "framework/media_type.h"

namespace tenvora {

class PinBase : public ComObject,
                public ForwardingFace<IPin, PinBase>,
                public ForwardingFace<IQualityControl, PinBase> {
 public:
  // `name` is copied (null: the pin has no name). `lock` is the filter's, not owned.
  PinBase(FilterBase* filter, CRITICAL_SECTION* lock, const WCHAR* name, PIN_DIRECTION direction);
  // Releases the peer a connection still holds (its peer disconnected only its own side).
  ~PinBase() override;

  // Adds IPin and IQualityControl.
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;
  // References land on the owning filter and answer its count.
  ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
  ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

  // Hooks, in slot order.
  virtual LONG TypeVersion() { return typeVersion; }
  // The filter leaves the stopped state; a failure stops the change.
  virtual HRESULT OnActive() { return S_OK; }
  // The filter stops.
  virtual HRESULT OnInactive() = 0;
  virtual HRESULT OnRun(REFERENCE_TIME) { return S_OK; }
  // S_OK: acceptable; anything else: not.
  virtual HRESULT ValidateMediaType(const AM_MEDIA_TYPE* type) = 0;
  // Stores the agreed type in connectionType.
  virtual HRESULT ApplyMediaType(const AM_MEDIA_TYPE* type);
  // Refuses a peer of this pin's own direction with VFW_E_INVALID_DIRECTION.
  virtual HRESULT CheckPeer(IPin* peer);
  // Undoes what an attempt did; called once per failed attempt and once more when Connect
  // fails, so repeating it must be harmless.
  virtual HRESULT ReleasePeer() = 0;
  // Answers S_OK for a completed connection; negotiation accepts only exactly S_OK.
  virtual HRESULT FinishConnect(IPin*) { return S_OK; }
  // Fills `type` and answers S_OK when the pin proposes a type at `index`.
  virtual HRESULT MediaTypeAt(LONG, MediaType*) { return E_UNEXPECTED; }

  // IPin. QueryId, EndOfStream, BeginFlush and EndFlush belong to the derived pins.
  HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE Disconnect() override;
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override;
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override;
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) override;
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                       double rate) override;
  // IQualityControl. Notify belongs to the derived pins.
  HRESULT STDMETHODCALLTYPE SetSink(IQualityControl* sink) override;

  IPin* PinFace() { return this; }
  bool IsConnected() const { return peer != nullptr; }
  IPin* Peer() const { return peer; }
  const MediaType& ConnectionType() const { return connectionType; }
  FilterBase* Filter() const { return filter; }
  PIN_DIRECTION Direction() const { return direction; }

 protected:
  // Breaks this side of the connection: S_FALSE when unconnected; a ReleasePeer failure
  // leaves the pin connected. Lock held.
  HRESULT DropConnection();

  WCHAR* pinName = nullptr;  // owned copy, or null
  IPin* peer = nullptr;      // counted
  const PIN_DIRECTION direction;
  CRITICAL_SECTION* const lock;
  std::atomic<bool> streamFault{false};  // checked on the streaming thread without a lock
  bool reconnectWhileActive = false;
  bool ownTypesFirst = false;
  FilterBase* const filter;                // not counted
  IQualityControl* qualitySink = nullptr;  // not counted
  LONG typeVersion = 1;
  MediaType connectionType;
  REFERENCE_TIME segmentStart = 0;
  REFERENCE_TIME segmentStop = 0x7FFFFFFFFFFFFFFF;
  double segmentRate = 1.0;

 private:
  HRESULT NegotiateConnection(IPin* receivePin, const AM_MEDIA_TYPE* type);
  HRESULT TryTypesFrom(IPin* receivePin, const AM_MEDIA_TYPE* pattern, IEnumMediaTypes* types);
  HRESULT TryConnectWith(IPin* receivePin, const AM_MEDIA_TYPE* type);
  bool ConnectionChangesRefused() const;
};

}  // namespace tenvora
