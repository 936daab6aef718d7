// The platform's own Media Foundation objects an application builds a pipeline from, as the
// Windows test programs use them around the module's transform: the Source Reader
// (mfreadwrite.dll), byte streams on files, media sinks with their stream sinks, and the
// asynchronous callbacks a sink finalizes through. The module calls none of them.
#pragma once

#include "platform/media_foundation.h"

struct IMFMediaTypeHandler;
struct IMFPresentationClock;

inline constexpr IID IID_IMFSourceReader = {
    0x70AE66F2, 0xC809, 0x4E4F, {0x89, 0x15, 0xBD, 0xCB, 0x40, 0x6B, 0x79, 0x93}};
inline constexpr IID IID_IMFMediaSink = {
    0x6EF2A660, 0x47C0, 0x4666, {0xB1, 0x3D, 0xCB, 0xB7, 0x17, 0xF2, 0xFA, 0x2C}};
inline constexpr IID IID_IMFFinalizableMediaSink = {
    0xEAECB74A, 0x9A50, 0x42CE, {0x95, 0x41, 0x6A, 0x7F, 0x57, 0xAA, 0x4A, 0xD7}};
inline constexpr IID IID_IMFAsyncCallback = {
    0xA27003CF, 0x2354, 0x4F2A, {0x8D, 0x6A, 0xAB, 0x7C, 0xFF, 0x15, 0x43, 0x7E}};

constexpr DWORD MF_SOURCE_READER_FIRST_AUDIO_STREAM = 0xFFFFFFFD;
constexpr DWORD MF_SOURCE_READER_ALL_STREAMS = 0xFFFFFFFE;
constexpr DWORD MF_SOURCE_READERF_ERROR = 0x1;
constexpr DWORD MF_SOURCE_READERF_ENDOFSTREAM = 0x2;

using MF_FILE_ACCESSMODE = DWORD;
using MF_FILE_OPENMODE = DWORD;
using MF_FILE_FLAGS = DWORD;
constexpr MF_FILE_ACCESSMODE MF_ACCESSMODE_WRITE = 2;
constexpr MF_FILE_OPENMODE MF_OPENMODE_DELETE_IF_EXIST = 4;
constexpr MF_FILE_FLAGS MF_FILEFLAGS_NONE = 0;

struct IMFAsyncResult : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetState(IUnknown** state) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStatus() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStatus(HRESULT status) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObject(IUnknown** object) = 0;
  virtual IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() = 0;
};

// Called on one of the platform's work queue threads when an asynchronous operation ends.
struct IMFAsyncCallback : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetParameters(DWORD* flags, DWORD* queue) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) = 0;
};

// A file or other stream of bytes, as media sources read and media sinks write them.
struct IMFByteStream : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLength(ULONGLONG* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLength(ULONGLONG length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPosition(ULONGLONG* position) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCurrentPosition(ULONGLONG position) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsEndOfStream(BOOL* end) = 0;
  virtual HRESULT STDMETHODCALLTYPE Read(BYTE* bytes, ULONG size, ULONG* read) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginRead(BYTE* bytes, ULONG size, IMFAsyncCallback* callback,
                                              IUnknown* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndRead(IMFAsyncResult* result, ULONG* read) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(const BYTE* bytes, ULONG size, ULONG* written) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginWrite(const BYTE* bytes, ULONG size,
                                               IMFAsyncCallback* callback, IUnknown* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndWrite(IMFAsyncResult* result, ULONG* written) = 0;
  virtual HRESULT STDMETHODCALLTYPE Seek(DWORD origin, LONGLONG offset, DWORD flags,
                                         ULONGLONG* position) = 0;
  virtual HRESULT STDMETHODCALLTYPE Flush() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

struct IMFSourceReader : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetStreamSelection(DWORD stream, BOOL* selected) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStreamSelection(DWORD stream, BOOL selected) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNativeMediaType(DWORD stream, DWORD index,
                                                       IMFMediaType** type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentMediaType(DWORD stream, IMFMediaType** type) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD stream, DWORD* reserved,
                                                        IMFMediaType* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCurrentPosition(REFGUID format,
                                                       const PROPVARIANT& position) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadSample(DWORD stream, DWORD flags, DWORD* actualStream,
                                               DWORD* streamFlags, LONGLONG* timestamp,
                                               IMFSample** sample) = 0;
  virtual HRESULT STDMETHODCALLTYPE Flush(DWORD stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD stream, REFGUID service, REFIID riid,
                                                        void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPresentationAttribute(DWORD stream, REFGUID key,
                                                             PROPVARIANT* value) = 0;
};

struct IMFMediaEventGenerator : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueueEvent(DWORD type, REFGUID extendedType, HRESULT status,
                                               const PROPVARIANT* value) = 0;
};

struct IMFMediaSink;

struct IMFStreamSink : IMFMediaEventGenerator {
  virtual HRESULT STDMETHODCALLTYPE GetMediaSink(IMFMediaSink** sink) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIdentifier(DWORD* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE ProcessSample(IMFSample* sample) = 0;
  virtual HRESULT STDMETHODCALLTYPE PlaceMarker(DWORD type, const PROPVARIANT* value,
                                                const PROPVARIANT* context) = 0;
  virtual HRESULT STDMETHODCALLTYPE Flush() = 0;
};

struct IMFMediaSink : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddStreamSink(DWORD id, IMFMediaType* type,
                                                  IMFStreamSink** stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveStreamSink(DWORD id) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamSinkCount(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamSinkByIndex(DWORD index, IMFStreamSink** stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamSinkById(DWORD id, IMFStreamSink** stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPresentationClock(IMFPresentationClock* clock) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPresentationClock(IMFPresentationClock** clock) = 0;
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
};

struct IMFFinalizableMediaSink : IMFMediaSink {
  virtual HRESULT STDMETHODCALLTYPE BeginFinalize(IMFAsyncCallback* callback, IUnknown* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndFinalize(IMFAsyncResult* result) = 0;
};

extern "C" {
PLATFORM_IMPORT HRESULT WINAPI MFCreateSourceReaderFromURL(LPCWSTR url, IMFAttributes* attributes,
                                                           IMFSourceReader** reader);
PLATFORM_IMPORT HRESULT WINAPI MFCreateFile(MF_FILE_ACCESSMODE access, MF_FILE_OPENMODE open,
                                            MF_FILE_FLAGS flags, LPCWSTR url,
                                            IMFByteStream** stream);
}

// mfsrcsnk.dll's WAVE sink, which no import library names: looked up by this name.
using MFCreateWAVEMediaSinkFunction = HRESULT(WINAPI*)(IMFByteStream* stream, IMFMediaType* type,
                                                       IMFMediaSink** sink);
