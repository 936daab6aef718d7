// Media Foundation: the attribute store, media types, samples and buffers, the synchronous
// transform interface the module's audio transform implements, and the few functions and codes
// around them. On Windows the functions live in mfplat.dll, which the module never imports: it
// looks them up when it needs them (their pointer types are here), so a module that no Media
// Foundation application loads needs nothing of it. On Linux nothing provides them.
#pragma once

#include "platform/com.h"

// Values and records appear only behind pointers in the methods the module uses.
struct PROPVARIANT;
struct IMFCollection;
struct IMFMediaEvent;

using UINT8 = uint8_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;

inline constexpr IID IID_IMFAttributes = {
    0x2CD2D921, 0xC447, 0x44A7, {0xA1, 0x3C, 0x4A, 0xDA, 0xBF, 0xC2, 0x47, 0xE3}};
inline constexpr IID IID_IMFMediaType = {
    0x44AE0FA8, 0xEA31, 0x4109, {0x8D, 0x2E, 0x4C, 0xAE, 0x49, 0x97, 0xC5, 0x55}};
inline constexpr IID IID_IMFMediaBuffer = {
    0x045FA593, 0x8799, 0x42B8, {0xBC, 0x8D, 0x89, 0x68, 0xC6, 0x45, 0x35, 0x07}};
inline constexpr IID IID_IMFSample = {
    0xC40A00F2, 0xB93A, 0x4D80, {0xAE, 0x8C, 0x5A, 0x1C, 0x63, 0x4F, 0x58, 0xE4}};
inline constexpr IID IID_IMFTransform = {
    0xBF94C121, 0x5B05, 0x4E6F, {0x80, 0x00, 0xBA, 0x59, 0x89, 0x61, 0x41, 0x4D}};

// Attribute keys of media types.
inline constexpr GUID MF_MT_MAJOR_TYPE = {
    0x48EBA18E, 0xF8C9, 0x4687, {0xBF, 0x11, 0x0A, 0x74, 0xC9, 0xF9, 0x6A, 0x8F}};
inline constexpr GUID MF_MT_SUBTYPE = {
    0xF7E34C9A, 0x42E8, 0x4714, {0xB7, 0x4B, 0xCB, 0x29, 0xD7, 0x2C, 0x35, 0xE5}};
inline constexpr GUID MF_MT_ALL_SAMPLES_INDEPENDENT = {
    0xC9173739, 0x5E56, 0x461C, {0xB7, 0x13, 0x46, 0xFB, 0x99, 0x5C, 0xB9, 0x5F}};
inline constexpr GUID MF_MT_AUDIO_NUM_CHANNELS = {
    0x37E48BF5, 0x645E, 0x4C5B, {0x89, 0xDE, 0xAD, 0xA9, 0xE2, 0x9B, 0x69, 0x6A}};
inline constexpr GUID MF_MT_AUDIO_SAMPLES_PER_SECOND = {
    0x5FAEEAE7, 0x0290, 0x4C31, {0x9E, 0x8A, 0xC5, 0x34, 0xF6, 0x8D, 0x9D, 0xBA}};
inline constexpr GUID MF_MT_AUDIO_AVG_BYTES_PER_SECOND = {
    0x1AAB75C8, 0xCFEF, 0x451C, {0xAB, 0x95, 0xAC, 0x03, 0x4B, 0x8E, 0x17, 0x31}};
inline constexpr GUID MF_MT_AUDIO_BLOCK_ALIGNMENT = {
    0x322DE230, 0x9EEB, 0x43BD, {0xAB, 0x7A, 0xFF, 0x41, 0x22, 0x51, 0x54, 0x1D}};
inline constexpr GUID MF_MT_AUDIO_BITS_PER_SAMPLE = {
    0xF2DEB57F, 0x40FA, 0x4764, {0xAA, 0x33, 0xED, 0x4F, 0x2D, 0x1F, 0xF6, 0x69}};

// Major types and audio subtypes (the audio ones are the wave format tag in the base GUID).
inline constexpr GUID MFMediaType_Audio = {
    0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MFMediaType_Video = {
    0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MFAudioFormat_PCM = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MFAudioFormat_Float = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Attribute keys of samples.
inline constexpr GUID MFSampleExtension_CleanPoint = {
    0x9CDF01D8, 0xA0F0, 0x43BA, {0xB0, 0x77, 0xEA, 0xA0, 0x6C, 0xBD, 0x72, 0x8A}};
inline constexpr GUID MFSampleExtension_Discontinuity = {
    0x9CDF01D9, 0xA0F0, 0x43BA, {0xB0, 0x77, 0xEA, 0xA0, 0x6C, 0xBD, 0x72, 0x8A}};

// The transform registry's category of audio effects, and the attributes it keeps.
inline constexpr GUID MFT_CATEGORY_AUDIO_EFFECT = {
    0x11064C48, 0x3648, 0x4ED0, {0x93, 0x2E, 0x05, 0xCE, 0x8A, 0xC8, 0x11, 0xB7}};
inline constexpr GUID MF_TRANSFORM_ASYNC = {
    0xF81A699A, 0x649A, 0x497D, {0x8C, 0x73, 0x29, 0xF8, 0xFE, 0xD6, 0xAD, 0x7A}};

constexpr HRESULT MF_E_BUFFERTOOSMALL = static_cast<HRESULT>(0xC00D36B1u);
constexpr HRESULT MF_E_INVALIDSTREAMNUMBER = static_cast<HRESULT>(0xC00D36B3u);
constexpr HRESULT MF_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0xC00D36B4u);
constexpr HRESULT MF_E_NOTACCEPTING = static_cast<HRESULT>(0xC00D36B5u);
constexpr HRESULT MF_E_NO_MORE_TYPES = static_cast<HRESULT>(0xC00D36B9u);
constexpr HRESULT MF_E_INVALIDTYPE = static_cast<HRESULT>(0xC00D36BDu);
constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = static_cast<HRESULT>(0xC00D36E6u);
constexpr HRESULT MF_E_TRANSFORM_TYPE_NOT_SET = static_cast<HRESULT>(0xC00D6D60u);
constexpr HRESULT MF_E_TRANSFORM_STREAM_CHANGE = static_cast<HRESULT>(0xC00D6D61u);
constexpr HRESULT MF_E_TRANSFORM_NEED_MORE_INPUT = static_cast<HRESULT>(0xC00D6D72u);
constexpr HRESULT MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING =
    static_cast<HRESULT>(0xC00D6D74u);

// MFStartup's version word: the SDK version (2, Windows 7 and later) over the API version.
constexpr ULONG MF_VERSION = (0x2u << 16) | 0x0070u;
constexpr DWORD MFSTARTUP_FULL = 0;

// Enumerations passed as 32-bit values.
using MF_ATTRIBUTE_TYPE = DWORD;
using MF_ATTRIBUTES_MATCH_TYPE = DWORD;
using MFT_MESSAGE_TYPE = DWORD;

constexpr MFT_MESSAGE_TYPE MFT_MESSAGE_COMMAND_FLUSH = 0x0;
constexpr MFT_MESSAGE_TYPE MFT_MESSAGE_COMMAND_DRAIN = 0x1;
constexpr MFT_MESSAGE_TYPE MFT_MESSAGE_SET_D3D_MANAGER = 0x2;
constexpr MFT_MESSAGE_TYPE MFT_MESSAGE_NOTIFY_BEGIN_STREAMING = 0x10000000;
constexpr MFT_MESSAGE_TYPE MFT_MESSAGE_NOTIFY_END_STREAMING = 0x10000001;
constexpr MFT_MESSAGE_TYPE MFT_MESSAGE_NOTIFY_END_OF_STREAM = 0x10000002;
constexpr MFT_MESSAGE_TYPE MFT_MESSAGE_NOTIFY_START_OF_STREAM = 0x10000003;
constexpr MFT_MESSAGE_TYPE MFT_MESSAGE_COMMAND_MARKER = 0x20000000;

constexpr DWORD MFT_INPUT_STATUS_ACCEPT_DATA = 0x1;
constexpr DWORD MFT_OUTPUT_STATUS_SAMPLE_READY = 0x1;
constexpr DWORD MFT_SET_TYPE_TEST_ONLY = 0x1;

constexpr DWORD MFT_INPUT_STREAM_WHOLE_SAMPLES = 0x1;
constexpr DWORD MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER = 0x2;
constexpr DWORD MFT_INPUT_STREAM_FIXED_SAMPLE_SIZE = 0x4;
constexpr DWORD MFT_INPUT_STREAM_HOLDS_BUFFERS = 0x8;
constexpr DWORD MFT_INPUT_STREAM_DOES_NOT_ADDREF = 0x100;
constexpr DWORD MFT_INPUT_STREAM_PROCESSES_IN_PLACE = 0x800;

constexpr DWORD MFT_OUTPUT_STREAM_WHOLE_SAMPLES = 0x1;
constexpr DWORD MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER = 0x2;
constexpr DWORD MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE = 0x4;
constexpr DWORD MFT_OUTPUT_STREAM_DISCARDABLE = 0x8;
constexpr DWORD MFT_OUTPUT_STREAM_OPTIONAL = 0x10;
constexpr DWORD MFT_OUTPUT_STREAM_PROVIDES_SAMPLES = 0x100;
constexpr DWORD MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES = 0x200;

constexpr DWORD MFT_OUTPUT_DATA_BUFFER_INCOMPLETE = 0x1000000;

// MFTEnumEx's flags.
constexpr UINT32 MFT_ENUM_FLAG_SYNCMFT = 0x1;
constexpr UINT32 MFT_ENUM_FLAG_ALL = 0x3F;

struct MFT_INPUT_STREAM_INFO {
  LONGLONG hnsMaxLatency;
  DWORD dwFlags;
  DWORD cbSize;
  DWORD cbMaxLookahead;
  DWORD cbAlignment;
};

struct MFT_OUTPUT_STREAM_INFO {
  DWORD dwFlags;
  DWORD cbSize;
  DWORD cbAlignment;
};

struct IMFSample;

struct MFT_OUTPUT_DATA_BUFFER {
  DWORD dwStreamID;
  IMFSample* pSample;
  DWORD dwStatus;
  IMFCollection* pEvents;
};

struct MFT_REGISTER_TYPE_INFO {
  GUID guidMajorType;
  GUID guidSubtype;
};

// A key-value store: every media type and sample is one.
struct IMFAttributes : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetItem(REFGUID key, PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareItem(REFGUID key, const PROPVARIANT& value,
                                                BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE type,
                                            BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDouble(REFGUID key, double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID key, UINT32* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetString(REFGUID key, LPWSTR value, UINT32 capacity,
                                              UINT32* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID key, LPWSTR* value,
                                                       UINT32* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID key, UINT32* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBlob(REFGUID key, UINT8* buffer, UINT32 capacity,
                                            UINT32* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID riid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetItem(REFGUID key, const PROPVARIANT& value) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteAllItems() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDouble(REFGUID key, double value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetString(REFGUID key, LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockStore() = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockStore() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* destination) = 0;
};

struct IMFMediaType : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetMajorType(GUID* majorType) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType* type, DWORD* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRepresentation(GUID representation, void** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE FreeRepresentation(GUID representation, void* value) = 0;
};

// A block of memory. Lock hands out the data until Unlock; either length pointer may be null.
struct IMFMediaBuffer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) = 0;
};

// Buffers with a time, a duration and attributes (the discontinuity flag among them).
struct IMFSample : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG time) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* duration) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG duration) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveBufferByIndex(DWORD index) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveAllBuffers() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyToBuffer(IMFMediaBuffer* buffer) = 0;
};

struct IMFTransform : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD* inputMinimum, DWORD* inputMaximum,
                                                    DWORD* outputMinimum, DWORD* outputMaximum) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* inputs, DWORD* outputs) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD inputCapacity, DWORD* inputIds,
                                                 DWORD outputCapacity, DWORD* outputIds) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD stream,
                                                       MFT_INPUT_STREAM_INFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD stream,
                                                        MFT_OUTPUT_STREAM_INFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** attributes) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD stream,
                                                             IMFAttributes** attributes) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD stream,
                                                              IMFAttributes** attributes) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD count, DWORD* ids) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD stream, DWORD index,
                                                          IMFMediaType** type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD stream, DWORD index,
                                                           IMFMediaType** type) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetInputType(DWORD stream, IMFMediaType* type, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOutputType(DWORD stream, IMFMediaType* type,
                                                  DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD stream, IMFMediaType** type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD stream, IMFMediaType** type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD stream, DWORD* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG lower, LONGLONG upper) = 0;
  virtual HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD stream, IMFMediaEvent* event) = 0;
  virtual HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) = 0;
  virtual HRESULT STDMETHODCALLTYPE ProcessInput(DWORD stream, IMFSample* sample, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD flags, DWORD count,
                                                  MFT_OUTPUT_DATA_BUFFER* buffers,
                                                  DWORD* status) = 0;
};

inline constexpr IID IID_IMFActivate = {
    0x7FEE9E9A, 0x4A89, 0x47A6, {0x89, 0x9C, 0xB6, 0xA5, 0x3A, 0x70, 0xFB, 0x67}};
// Attribute keys of the activation objects MFTEnumEx hands out.
inline constexpr GUID MFT_TRANSFORM_CLSID_Attribute = {
    0x6821C42B, 0x65A4, 0x4E82, {0x99, 0xBC, 0x9A, 0x88, 0x20, 0x5E, 0xCD, 0x0C}};
inline constexpr GUID MFT_FRIENDLY_NAME_Attribute = {
    0x314FFBAE, 0x5B41, 0x4C95, {0x9C, 0x19, 0x4E, 0x7D, 0x58, 0x6F, 0xAC, 0xE3}};

// Makes the object it stands for on demand.
struct IMFActivate : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE ActivateObject(REFIID riid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShutdownObject() = 0;
  virtual HRESULT STDMETHODCALLTYPE DetachObject() = 0;
};

// What applications (the Windows test programs) call in mfplat.dll; the module never does,
// so it does not import them.
extern "C" {
PLATFORM_IMPORT HRESULT WINAPI MFStartup(ULONG version, DWORD flags);
PLATFORM_IMPORT HRESULT WINAPI MFShutdown();
PLATFORM_IMPORT HRESULT WINAPI MFCreateSample(IMFSample** sample);
PLATFORM_IMPORT HRESULT WINAPI MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer);
PLATFORM_IMPORT HRESULT WINAPI MFCreateMediaType(IMFMediaType** type);
PLATFORM_IMPORT HRESULT WINAPI MFCreateAttributes(IMFAttributes** attributes, UINT32 initialSize);
PLATFORM_IMPORT HRESULT WINAPI MFTEnumEx(GUID category, UINT32 flags,
                                         const MFT_REGISTER_TYPE_INFO* inputType,
                                         const MFT_REGISTER_TYPE_INFO* outputType,
                                         IMFActivate*** activates, UINT32* count);
PLATFORM_IMPORT HRESULT WINAPI MFTGetInfo(CLSID clsid, LPWSTR* name,
                                          MFT_REGISTER_TYPE_INFO** inputTypes, UINT32* inputCount,
                                          MFT_REGISTER_TYPE_INFO** outputTypes, UINT32* outputCount,
                                          IMFAttributes** attributes);
}

// mfplat.dll's functions as the module looks them up (by these names).
using MFCreateMediaTypeFunction = HRESULT(WINAPI*)(IMFMediaType** type);
using MFCreateAttributesFunction = HRESULT(WINAPI*)(IMFAttributes** attributes, UINT32 initialSize);
using MFTRegisterFunction = HRESULT(WINAPI*)(CLSID clsid, GUID category, LPWSTR name, UINT32 flags,
                                             UINT32 inputCount, MFT_REGISTER_TYPE_INFO* inputTypes,
                                             UINT32 outputCount,
                                             MFT_REGISTER_TYPE_INFO* outputTypes,
                                             IMFAttributes* attributes);
using MFTUnregisterFunction = HRESULT(WINAPI*)(CLSID clsid);

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(MFT_INPUT_STREAM_INFO) == 24, "MFT_INPUT_STREAM_INFO layout");
static_assert(sizeof(MFT_OUTPUT_STREAM_INFO) == 12, "MFT_OUTPUT_STREAM_INFO layout");
static_assert(sizeof(MFT_OUTPUT_DATA_BUFFER) == 16, "MFT_OUTPUT_DATA_BUFFER layout");
#endif
static_assert(offsetof(MFT_OUTPUT_DATA_BUFFER, pSample) == sizeof(void*),
              "MFT_OUTPUT_DATA_BUFFER.pSample follows the stream id, padded to a pointer");
static_assert(sizeof(MFT_REGISTER_TYPE_INFO) == 32, "MFT_REGISTER_TYPE_INFO layout");
