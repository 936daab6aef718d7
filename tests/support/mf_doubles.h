// Small stand-ins for the Media Foundation objects a transform meets, for native unit tests
// where no Media Foundation exists: an attribute store that keeps 32-bit, 64-bit and GUID
// items (what media types and samples carry for audio), a media type, a memory buffer and a
// sample with one buffer. Every double counts itself in `liveMfDoubles`, so a test sees a
// type or sample left alive; those on a test's stack (CountingFake) never destroy themselves.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <vector>

#include "gate/media_foundation_services.h"
#include "kit/com_class.h"
#include "kit/com_ptr.h"
#include "platform/media_foundation.h"
#include "tests/support/leak_check.h"

namespace tenvora::testing_support {

// Keys and typed values live in one GUID-keyed map, and the attribute, media type and sample
// doubles are all built on it, so each answers IMFAttributes in the same way. A setter records the
// kind of the value beside it, and a getter answers only when that kind matches. The transform can
// create its own types and stores through testServices, while tests build types with MakePcmType
// and samples straight from bytes. The store's constructor and destructor keep this count for
// every class derived from it; the buffer is no store and keeps the count itself.
inline std::atomic<int> liveMfDoubles{0};

// std::map needs a strict order, which GUID lacks. The 16 bytes of a GUID hold no padding, so
// equal GUIDs compare equal under memcmp. The order is that of the bytes in memory, not of the
// numeric fields, and matters only in being consistent.
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const {
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
  }
};

// IMFAttributes over a map, for any interface derived from it.
template <typename Base>
class AttributeStore : public Base {
 public:
  AttributeStore() { ++liveMfDoubles; }
  // A copy constructor made by the compiler would skip the increment while the copy's destructor
  // still decremented, so liveMfDoubles would drift below the true number.
  AttributeStore(const AttributeStore&) = delete;
  AttributeStore& operator=(const AttributeStore&) = delete;
  ~AttributeStore() override { --liveMfDoubles; }

  HRESULT STDMETHODCALLTYPE GetItem(REFGUID, PROPVARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetItemType(REFGUID, MF_ATTRIBUTE_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CompareItem(REFGUID, const PROPVARIANT&, BOOL*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Compare(IMFAttributes*, MF_ATTRIBUTES_MATCH_TYPE, BOOL*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) override {
    auto it = items.find(key);
    if (it == items.end()) return MF_E_ATTRIBUTENOTFOUND;
    // Kinds are not converted: a 5 stored with SetUINT64 answers MF_E_INVALIDTYPE here, although
    // it would fit. On either failure `value` is left untouched.
    if (it->second.kind != Kind::u32) return MF_E_INVALIDTYPE;
    *value = UINT32(it->second.number);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) override {
    auto it = items.find(key);
    if (it == items.end()) return MF_E_ATTRIBUTENOTFOUND;
    if (it->second.kind != Kind::u64) return MF_E_INVALIDTYPE;
    *value = it->second.number;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDouble(REFGUID, double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) override {
    auto it = items.find(key);
    if (it == items.end()) return MF_E_ATTRIBUTENOTFOUND;
    if (it->second.kind != Kind::guid) return MF_E_INVALIDTYPE;
    *value = it->second.guid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID, UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetString(REFGUID, LPWSTR, UINT32, UINT32*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID, LPWSTR*, UINT32*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID, UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetBlob(REFGUID, UINT8*, UINT32, UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID, UINT8**, UINT32*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetItem(REFGUID, const PROPVARIANT&) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) override {
    // Erasing an absent key does nothing, so deleting twice still answers S_OK.
    items.erase(key);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DeleteAllItems() override {
    items.clear();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) override {
    // Replaces the whole item, kind included: after SetUINT64 and then SetUINT32 on one key,
    // GetUINT64 answers MF_E_INVALIDTYPE.
    items[key] = {Kind::u32, value, GUID_NULL};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) override {
    items[key] = {Kind::u64, value, GUID_NULL};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetDouble(REFGUID, double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) override {
    items[key] = {Kind::guid, 0, value};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetString(REFGUID, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBlob(REFGUID, const UINT8*, UINT32) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID, IUnknown*) override { return E_NOTIMPL; }
  // Succeeds without taking a lock, so the pair gives threads no exclusion over the map.
  HRESULT STDMETHODCALLTYPE LockStore() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UnlockStore() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) override {
    *count = UINT32(items.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32, GUID*, PROPVARIANT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* destination) override {
    // Clearing first makes the result an exact copy: keys that only the destination had do not
    // survive.
    destination->DeleteAllItems();
    for (const auto& [key, item] : items) {
      // Goes through the interface's setters, so the destination may be any IMFAttributes, and
      // each item keeps its kind there.
      switch (item.kind) {
        case Kind::u32: destination->SetUINT32(key, UINT32(item.number)); break;
        case Kind::u64: destination->SetUINT64(key, item.number); break;
        case Kind::guid: destination->SetGUID(key, item.guid); break;
      }
    }
    return S_OK;
  }

  // True for a key of any kind, even one that the getter a caller has in mind would refuse.
  bool Has(REFGUID key) const { return items.count(key) != 0; }
  size_t ItemCount() const { return items.size(); }

 private:
  enum class Kind { u32, u64, guid };
  struct Item {
    Kind kind;
    // Holds both u32 and u64 values and is 0 for a guid item; `guid` is GUID_NULL for the two
    // number kinds.
    UINT64 number;
    GUID guid;
  };
  std::map<GUID, Item, GuidLess> items;
};

class TestAttributes final
    : public AttributeStore<ComClass<Face<IMFAttributes, IID_IMFAttributes>>> {};

class TestMediaType final
    : public AttributeStore<ComClass<Face<IMFMediaType, IID_IMFMediaType, IID_IMFAttributes>>> {
 public:
  HRESULT STDMETHODCALLTYPE GetMajorType(GUID* major) override {
    // Reads the same item that SetGUID stores, so a type given no major type answers
    // MF_E_ATTRIBUTENOTFOUND.
    return GetGUID(MF_MT_MAJOR_TYPE, major);
  }
  HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRepresentation(GUID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FreeRepresentation(GUID, void*) override { return E_NOTIMPL; }
};

// A PCM type as an application describes it; 0 leaves an item out.
inline ComPtr<TestMediaType> MakePcmType(UINT32 bits, UINT32 channels, UINT32 rate = 44100,
                                         GUID major = MFMediaType_Audio,
                                         GUID subtype = MFAudioFormat_PCM,
                                         UINT32 blockAlignment = ~0u) {
  ComPtr<TestMediaType> type(new TestMediaType);
  // The two GUIDs are stored whatever their value; only the numeric items can be left out.
  type->SetGUID(MF_MT_MAJOR_TYPE, major);
  type->SetGUID(MF_MT_SUBTYPE, subtype);
  if (bits != 0) type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits);
  if (channels != 0) type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
  if (rate != 0) type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
  // ~0u asks for the matching alignment: 2 channels of 16 bits give 2 * 16 / 8 = 4. Multiplying
  // first matters for odd sizes: 3 channels of 12 bits give 36 / 8 = 4, not 3. With 0 bits or
  // channels the result is 0 and the item is left out. A value passed explicitly is stored even
  // when it contradicts the rest, which lets a test describe an inconsistent type.
  if (blockAlignment == ~0u) blockAlignment = channels * bits / 8;
  if (blockAlignment != 0) type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, blockAlignment);
  return type;
}

// The services a transform looks up in mfplat.dll, over these doubles.
inline HRESULT WINAPI CreateTestMediaType(IMFMediaType** type) {
  *type = new TestMediaType;
  (*type)->AddRef();
  return S_OK;
}
// The caller owns the reference added here and must release it. The size argument is ignored, as
// the map grows on demand.
inline HRESULT WINAPI CreateTestAttributes(IMFAttributes** attributes, UINT32) {
  *attributes = new TestAttributes;
  (*attributes)->AddRef();
  return S_OK;
}
inline const MediaFoundationServices testServices = {CreateTestMediaType, CreateTestAttributes,
                                                     nullptr, nullptr};

// Bytes in memory; counts its locks.
class TestBuffer final : public CountingFake<Face<IMFMediaBuffer, IID_IMFMediaBuffer>> {
 public:
  explicit TestBuffer(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) { ++liveMfDoubles; }
  ~TestBuffer() override { --liveMfDoubles; }
  // Hands out the vector's own memory, so writes through `data` change `bytes`, and the pointer
  // holds only until the vector reallocates. Set lockAnswer to a failure code to have the call
  // refused with no output written.
  HRESULT STDMETHODCALLTYPE Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) override {
    if (FAILED(lockAnswer)) return lockAnswer;
    // Counted only on success, so a caller that unlocks just what it locked brings `locks` back to
    // 0.
    ++locks;
    *data = bytes.data();
    // Maximum and current length are both the vector's size: the buffer is full from the start,
    // with no spare room to report.
    if (maxLength != nullptr) *maxLength = DWORD(bytes.size());
    if (currentLength != nullptr) *currentLength = DWORD(bytes.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock() override {
    --locks;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) override {
    *length = DWORD(bytes.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override {
    return GetCurrentLength(length);
  }

  std::vector<uint8_t> bytes;
  int locks = 0;
  HRESULT lockAnswer = S_OK;
};

// A sample of one buffer, with a time and a duration.
class TestSample final
    : public AttributeStore<CountingFake<Face<IMFSample, IID_IMFSample, IID_IMFAttributes>>> {
 public:
  // Raises liveMfDoubles by two, once for the attribute store and once for the buffer member.
  TestSample(std::vector<uint8_t> bytes, LONGLONG time, LONGLONG duration)
      : buffer(std::move(bytes)), time(time), duration(duration) {}
  HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* flags) override {
    *flags = 0;
    return S_OK;
  }
  // Accepts the flags and drops them; GetSampleFlags goes on answering 0.
  HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* value) override {
    *value = time;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG value) override {
    time = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* value) override {
    *value = duration;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG value) override {
    duration = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* count) override {
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD index, IMFMediaBuffer** out) override {
    if (index != 0) return E_INVALIDARG;
    return ConvertToContiguousBuffer(out);
  }
  HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** out) override {
    // The single buffer is already contiguous, so it is handed out itself, not a copy, and the
    // caller must release this reference. The buffer is a member of the sample, so holding the
    // reference does not keep it alive once the sample is gone.
    buffer.AddRef();
    *out = &buffer;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveBufferByIndex(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveAllBuffers() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* length) override {
    return buffer.GetCurrentLength(length);
  }
  HRESULT STDMETHODCALLTYPE CopyToBuffer(IMFMediaBuffer*) override { return E_NOTIMPL; }

  // Public, so a test can reach its bytes, its lock count and its lockAnswer directly.
  TestBuffer buffer;
  LONGLONG time;
  LONGLONG duration;
};

}  // namespace tenvora::testing_support
