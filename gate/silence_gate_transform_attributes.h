// SettingsAttributes: the audio transform's attribute store (IMFTransform::GetAttributes) as a
// face of the transform, so the store lives as long as the transform and is the same COM
// object. It keeps every item in a store from mfplat.dll, except the gate's two settings,
// TENVORA_TRANSFORM_THRESHOLD and TENVORA_TRANSFORM_DROP_ALL: those are the gate's own values,
// read through the owner's ISilenceGateSettings when any item is read and written through its
// ISilenceGateControl, so the store and the interfaces never disagree. Writable, because a
// write means what the control interface's call means, which is allowed at any time from any
// thread; a write of the value the setting already holds changes nothing (a store is a value,
// and a tool that copies a store back must not re-arm the gate).
//
// Owner: a ComObject with GateFaces. No lock of the owner's: mfplat.dll's store locks itself
// and the gate's settings are atomic.
#pragma once

#include <atomic>

#include "com/com_object.h"
#include "gate/settings_record.h"
#include "platform/media_foundation.h"
#include "tenvora/silence_gate.h"

namespace tenvora {

template <class Owner>
class SettingsAttributes : public ForwardingFace<IMFAttributes, Owner> {
 public:
  // `create` makes the store on first use; null where there is no Media Foundation.
  explicit SettingsAttributes(MFCreateAttributesFunction create) : create(create) {}
  ~SettingsAttributes() {
    if (IMFAttributes* made = store.load()) made->Release();
  }
  SettingsAttributes(const SettingsAttributes&) = delete;
  SettingsAttributes& operator=(const SettingsAttributes&) = delete;

  // Whether the store can exist at all (the owner answers IID_IMFAttributes only then).
  bool HasAttributes() const { return create != nullptr; }
  // The face, with a reference; E_NOTIMPL without Media Foundation, the store's failure.
  HRESULT ReturnAttributes(IMFAttributes** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (create == nullptr) return E_NOTIMPL;
    IMFAttributes* inner = nullptr;
    const HRESULT hr = Fresh(&inner);
    if (FAILED(hr)) return hr;
    *out = this;
    this->AddRef();
    return S_OK;
  }

  // Reads: the settings written into the store first, then the store answers.
  HRESULT STDMETHODCALLTYPE GetItem(REFGUID key, PROPVARIANT* value) override {
    return Read([&](IMFAttributes* s) { return s->GetItem(key, value); });
  }
  HRESULT STDMETHODCALLTYPE GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override {
    return Read([&](IMFAttributes* s) { return s->GetItemType(key, type); });
  }
  HRESULT STDMETHODCALLTYPE CompareItem(REFGUID key, const PROPVARIANT& value,
                                        BOOL* result) override {
    return Read([&](IMFAttributes* s) { return s->CompareItem(key, value, result); });
  }
  HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE type,
                                    BOOL* result) override {
    return Read([&](IMFAttributes* s) { return s->Compare(theirs, type, result); });
  }
  HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) override {
    return Read([&](IMFAttributes* s) { return s->GetUINT32(key, value); });
  }
  HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) override {
    return Read([&](IMFAttributes* s) { return s->GetUINT64(key, value); });
  }
  HRESULT STDMETHODCALLTYPE GetDouble(REFGUID key, double* value) override {
    return Read([&](IMFAttributes* s) { return s->GetDouble(key, value); });
  }
  HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) override {
    return Read([&](IMFAttributes* s) { return s->GetGUID(key, value); });
  }
  HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID key, UINT32* length) override {
    return Read([&](IMFAttributes* s) { return s->GetStringLength(key, length); });
  }
  HRESULT STDMETHODCALLTYPE GetString(REFGUID key, LPWSTR value, UINT32 capacity,
                                      UINT32* length) override {
    return Read([&](IMFAttributes* s) { return s->GetString(key, value, capacity, length); });
  }
  HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID key, LPWSTR* value,
                                               UINT32* length) override {
    return Read([&](IMFAttributes* s) { return s->GetAllocatedString(key, value, length); });
  }
  HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID key, UINT32* size) override {
    return Read([&](IMFAttributes* s) { return s->GetBlobSize(key, size); });
  }
  HRESULT STDMETHODCALLTYPE GetBlob(REFGUID key, UINT8* buffer, UINT32 capacity,
                                    UINT32* size) override {
    return Read([&](IMFAttributes* s) { return s->GetBlob(key, buffer, capacity, size); });
  }
  HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) override {
    return Read([&](IMFAttributes* s) { return s->GetAllocatedBlob(key, buffer, size); });
  }
  HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID riid, void** object) override {
    return Read([&](IMFAttributes* s) { return s->GetUnknown(key, riid, object); });
  }
  HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) override {
    return Read([&](IMFAttributes* s) { return s->GetCount(count); });
  }
  HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) override {
    return Read([&](IMFAttributes* s) { return s->GetItemByIndex(index, key, value); });
  }
  HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* destination) override {
    return Read([&](IMFAttributes* s) { return s->CopyAllItems(destination); });
  }

  // Writes. A setting takes a UINT32 alone (MF_E_INVALIDTYPE for any other kind, and nothing
  // changes), a drop-all 0 or 1 (E_INVALIDARG); it cannot be deleted (E_INVALIDARG), and
  // DeleteAllItems deletes every other item.
  HRESULT STDMETHODCALLTYPE SetItem(REFGUID key, const PROPVARIANT& value) override {
    return Stored([&](IMFAttributes* s) {
      if (!IsSetting(key)) return s->SetItem(key, value);
      // The store reads the variant (the next read writes the setting over what it leaves).
      UINT32 number = 0;
      HRESULT hr = s->SetItem(key, value);
      if (SUCCEEDED(hr) && FAILED(s->GetUINT32(key, &number))) hr = MF_E_INVALIDTYPE;
      return SUCCEEDED(hr) ? Apply(key, number) : hr;
    });
  }
  HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) override {
    return Stored([&](IMFAttributes* s) {
      return IsSetting(key) ? Apply(key, value) : s->SetUINT32(key, value);
    });
  }
  HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) override {
    return Stored([&](IMFAttributes* s) {
      return IsSetting(key) ? MF_E_INVALIDTYPE : s->SetUINT64(key, value);
    });
  }
  HRESULT STDMETHODCALLTYPE SetDouble(REFGUID key, double value) override {
    return Stored([&](IMFAttributes* s) {
      return IsSetting(key) ? MF_E_INVALIDTYPE : s->SetDouble(key, value);
    });
  }
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) override {
    return Stored([&](IMFAttributes* s) {
      return IsSetting(key) ? MF_E_INVALIDTYPE : s->SetGUID(key, value);
    });
  }
  HRESULT STDMETHODCALLTYPE SetString(REFGUID key, LPCWSTR value) override {
    return Stored([&](IMFAttributes* s) {
      return IsSetting(key) ? MF_E_INVALIDTYPE : s->SetString(key, value);
    });
  }
  HRESULT STDMETHODCALLTYPE SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) override {
    return Stored([&](IMFAttributes* s) {
      return IsSetting(key) ? MF_E_INVALIDTYPE : s->SetBlob(key, buffer, size);
    });
  }
  HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* object) override {
    return Stored([&](IMFAttributes* s) {
      return IsSetting(key) ? MF_E_INVALIDTYPE : s->SetUnknown(key, object);
    });
  }
  HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) override {
    return Stored(
        [&](IMFAttributes* s) { return IsSetting(key) ? E_INVALIDARG : s->DeleteItem(key); });
  }
  HRESULT STDMETHODCALLTYPE DeleteAllItems() override {
    return Stored([](IMFAttributes* s) { return s->DeleteAllItems(); });
  }
  HRESULT STDMETHODCALLTYPE LockStore() override {
    return Stored([](IMFAttributes* s) { return s->LockStore(); });
  }
  HRESULT STDMETHODCALLTYPE UnlockStore() override {
    return Stored([](IMFAttributes* s) { return s->UnlockStore(); });
  }

 private:
  static bool IsSetting(REFGUID key) {
    return key == TENVORA_TRANSFORM_THRESHOLD || key == TENVORA_TRANSFORM_DROP_ALL;
  }

  // The store, made at the first call by whichever thread gets there first.
  HRESULT Made(IMFAttributes** out) {
    IMFAttributes* now = store.load();
    if (now == nullptr) {
      if (create == nullptr) return E_NOTIMPL;
      IMFAttributes* made = nullptr;
      const HRESULT hr = create(&made, 2);
      if (FAILED(hr)) return hr;
      if (made == nullptr) return E_OUTOFMEMORY;
      if (store.compare_exchange_strong(now, made)) {
        now = made;
      } else {
        made->Release();
      }
    }
    *out = now;
    return S_OK;
  }
  // The store holding the gate's settings of this moment: written before every read, so what
  // a write leaves in the store never shows.
  HRESULT Fresh(IMFAttributes** out) {
    const HRESULT hr = Made(out);
    return FAILED(hr) ? hr : Write(*out);
  }
  HRESULT Write(IMFAttributes* s) {
    Owner* owner = static_cast<Owner*>(this);
    LONG threshold = 0, dropAll = 0;
    owner->GetThreshold(&threshold);
    owner->GetDropAll(&dropAll);
    HRESULT hr = s->SetUINT32(TENVORA_TRANSFORM_THRESHOLD, UINT32(threshold));
    if (SUCCEEDED(hr)) hr = s->SetUINT32(TENVORA_TRANSFORM_DROP_ALL, UINT32(dropAll));
    return hr;
  }
  // The setting `key` names takes `value`, when it holds another one.
  HRESULT Apply(REFGUID key, UINT32 value) {
    Owner* owner = static_cast<Owner*>(this);
    if (key == TENVORA_TRANSFORM_THRESHOLD) {
      LONG now = 0;
      owner->GetThreshold(&now);
      LONG threshold = LONG(value);
      if (now != threshold) owner->SetThreshold(&threshold);
      return S_OK;
    }
    if (!IsSavedDropAll(value)) return E_INVALIDARG;
    LONG now = 0;
    owner->GetDropAll(&now);
    if (UINT32(now) != value) owner->SetDropAll(LONG(value));
    return S_OK;
  }
  // `call` on the store with the settings written in, for a read.
  template <typename Call>
  HRESULT Read(Call call) {
    IMFAttributes* s = nullptr;
    const HRESULT hr = Fresh(&s);
    return FAILED(hr) ? hr : call(s);
  }
  // `call` on the store as it is, for a write.
  template <typename Call>
  HRESULT Stored(Call call) {
    IMFAttributes* s = nullptr;
    const HRESULT hr = Made(&s);
    return FAILED(hr) ? hr : call(s);
  }

  const MFCreateAttributesFunction create;
  // Counted once made; released with the owner.
  std::atomic<IMFAttributes*> store{nullptr};
};

}  // namespace tenvora
