// The media streaming platform's records, identifiers, codes and interfaces: filters, pins,
// enumerators, allocators and samples, clocks, quality, the filter graph and its event
// interfaces, seeking, the filter mappers and the setup interface.
//
// Methods stand in the platform's published slot order; records keep the platform's layouts
// on both Windows targets, 32-bit and 64-bit (checked at the end of this file).
#pragma once

#include "platform/com.h"

// ---------------------------------------------------------------------------------------
// Identifiers.

inline constexpr IID IID_IBaseFilter = {
    0x56a86895, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
// Identifiers are compared as 16 raw bytes, and many in this block differ in Data1 alone:
// 0x56a86899 here, 0x56a86891 for IPin. A wrong digit still compiles and may name a neighbouring
// interface, whose pointer would then be called through the wrong slots.
inline constexpr IID IID_IMediaFilter = {
    0x56a86899, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr IID IID_IPin = {
    0x56a86891, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr IID IID_IEnumPins = {
    0x56a86892, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr IID IID_IEnumFilters = {
    0x56a86893, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr IID IID_IEnumMediaTypes = {
    0x89c31040, 0x846b, 0x11ce, {0x97, 0xd3, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a}};
inline constexpr IID IID_IMemInputPin = {
    0x56a8689d, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr IID IID_IMemAllocator = {
    0x56a8689c, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr IID IID_IMediaSample = {
    0x56a8689a, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr IID IID_IMediaSample2 = {
    0x36b73884, 0xc2c8, 0x11cf, {0x8b, 0x46, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x60}};
inline constexpr IID IID_IReferenceClock = {
    0x56a86897, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr IID IID_IQualityControl = {
    0x56a868a5, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr IID IID_IFilterGraph = {
    0x56a8689f, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr IID IID_IGraphBuilder = {
    0x56a868a9, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr IID IID_IFilterGraph2 = {
    0x36b73882, 0xc2c8, 0x11cf, {0x8b, 0x46, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x60}};
inline constexpr IID IID_IMediaEventSink = {
    0x56a868a2, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr IID IID_ISeekingPassThru = {
    0x36b73883, 0xc2c8, 0x11cf, {0x8b, 0x46, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x60}};
inline constexpr IID IID_IMediaSeeking = {
    0x36b73880, 0xc2c8, 0x11cf, {0x8b, 0x46, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x60}};
inline constexpr IID IID_IMediaPosition = {
    0x56a868b2, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr IID IID_IFilterMapper = {
    0x56a868a3, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr IID IID_IFilterMapper2 = {
    0xb79bb0b0, 0x33c1, 0x11d1, {0xab, 0xe1, 0x00, 0xa0, 0xc9, 0x05, 0xf3, 0x75}};
inline constexpr IID IID_IEnumRegFilters = {
    0x56a868a4, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr IID IID_IEnumMoniker = {
    0x00000102, 0x0000, 0x0000, {0xc0, 0, 0, 0, 0, 0, 0, 0x46}};
// The last byte is 0x20, although the 0x36b7388x identifiers above end in 0x60 after the same
// bytes 80 5f 6c ef. The difference is real and must not be evened out.
inline constexpr IID IID_IAMovieSetup = {
    0xa3d8cec0, 0x7e5a, 0x11cf, {0xbb, 0xc5, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x20}};
inline constexpr IID IID_IAMFilterMiscFlags = {
    0x2dd74950, 0xa890, 0x11d1, {0xab, 0xe8, 0x00, 0xa0, 0xc9, 0x05, 0xf3, 0x75}};
inline constexpr IID IID_IMediaControl = {
    0x56a868b1, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr IID IID_IMediaEvent = {
    0x56a868b6, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};

inline constexpr CLSID CLSID_FilterGraph = {
    0xe436ebb3, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr CLSID CLSID_SystemClock = {
    0xe436ebb1, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr CLSID CLSID_FilterMapper = {
    0xe436ebb2, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr CLSID CLSID_FilterMapper2 = {
    0xcda42200, 0xbd88, 0x11d0, {0xbd, 0x4e, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86}};
inline constexpr CLSID CLSID_MemoryAllocator = {
    0x1e651cc0, 0xb199, 0x11d0, {0x82, 0x12, 0x00, 0xc0, 0x4f, 0xc3, 0x2c, 0x45}};
inline constexpr CLSID CLSID_SeekingPassThru = {
    0x060af76c, 0x68dd, 0x11d0, {0x8f, 0xc1, 0x00, 0xc0, 0x4f, 0xd9, 0x18, 0x9d}};

inline constexpr GUID MEDIATYPE_Audio = {
    0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
inline constexpr GUID MEDIATYPE_Video = {
    0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
// Data1 is the wave format tag (1, as in WAVE_FORMAT_PCM) and the rest is the tail shared with the
// media types above. A plain tag can therefore be turned into a subtype by putting it in Data1, as
// MEDIASUBTYPE_IEEE_FLOAT does with 3.
inline constexpr GUID MEDIASUBTYPE_PCM = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
inline constexpr GUID MEDIASUBTYPE_IEEE_FLOAT = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
inline constexpr GUID FORMAT_WaveFormatEx = {
    0x05589f81, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a}};
inline constexpr GUID FORMAT_None = {
    0x0F6417D6, 0xc318, 0x11d0, {0xa4, 0x3f, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}};
// Positions in this format count 100 ns units, so 10,000 make a millisecond. It is a graph's
// default time format, which gate_example relies on when it divides GetDuration by 1e4 without
// setting a format first.
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = {
    0x7b785574, 0x8c82, 0x11cf, {0xbc, 0x0c, 0x00, 0xaa, 0x00, 0xac, 0x74, 0xf6}};
inline constexpr GUID TIME_FORMAT_BYTE = {
    0x7b785571, 0x8c82, 0x11cf, {0xbc, 0x0c, 0x00, 0xaa, 0x00, 0xac, 0x74, 0xf6}};
inline constexpr GUID TIME_FORMAT_SAMPLE = {
    0x7b785572, 0x8c82, 0x11cf, {0xbc, 0x0c, 0x00, 0xaa, 0x00, 0xac, 0x74, 0xf6}};

// ---------------------------------------------------------------------------------------
// Result and event codes.

constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;
// The cast makes the wrap to a negative number explicit: 0x80040200 does not fit a positive
// int32_t, and FAILED tests nothing but the sign.
constexpr HRESULT VFW_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0x80040200u);
// An enumerator answers this when the collection it walks has changed since it was made. The
// caller has to Reset it and drop what it gathered so far, since earlier items may be stale.
constexpr HRESULT VFW_E_ENUM_OUT_OF_SYNC = static_cast<HRESULT>(0x80040203u);
constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204u);
constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = static_cast<HRESULT>(0x80040207u);
constexpr HRESULT VFW_E_INVALID_DIRECTION = static_cast<HRESULT>(0x80040208u);
constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
constexpr HRESULT VFW_E_NO_ALLOCATOR = static_cast<HRESULT>(0x8004020Au);
constexpr HRESULT VFW_E_RUNTIME_ERROR = static_cast<HRESULT>(0x8004020Bu);
constexpr HRESULT VFW_E_BUFFER_NOTSET = static_cast<HRESULT>(0x8004020Cu);
constexpr HRESULT VFW_E_BUFFER_OVERFLOW = static_cast<HRESULT>(0x8004020Du);
constexpr HRESULT VFW_E_BADALIGN = static_cast<HRESULT>(0x8004020Eu);
constexpr HRESULT VFW_E_ALREADY_COMMITTED = static_cast<HRESULT>(0x8004020Fu);
constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = static_cast<HRESULT>(0x80040210u);
constexpr HRESULT VFW_E_NOT_COMMITTED = static_cast<HRESULT>(0x80040211u);
constexpr HRESULT VFW_E_SIZENOTSET = static_cast<HRESULT>(0x80040212u);
constexpr HRESULT VFW_E_NO_CLOCK = static_cast<HRESULT>(0x80040213u);
constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216u);
constexpr HRESULT VFW_E_CANNOT_CONNECT = static_cast<HRESULT>(0x80040217u);
constexpr HRESULT VFW_E_NOT_STOPPED = static_cast<HRESULT>(0x80040224u);
constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227u);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022Au);
constexpr HRESULT VFW_E_TIMEOUT = static_cast<HRESULT>(0x8004022Eu);
constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = static_cast<HRESULT>(0x80040249u);
constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = static_cast<HRESULT>(0x80040251u);
constexpr HRESULT VFW_E_NOT_IN_GRAPH = static_cast<HRESULT>(0x8004025Fu);
// A success code for a sample that has a start time but no stop time. Its top bit is clear, so
// SUCCEEDED accepts it; code that depends on a real stop time has to compare with this value.
constexpr HRESULT VFW_S_NO_STOP_TIME = 0x00040270;

constexpr LONG EC_COMPLETE = 0x01;
constexpr LONG EC_USERABORT = 0x02;
constexpr LONG EC_ERRORABORT = 0x03;
constexpr LONG EC_QUALITY_CHANGE = 0x0B;
constexpr LONG EC_CLOCK_CHANGED = 0x0D;
// Codes from here up are left to applications and filters. A private event numbered below it could
// be taken for one of the system's own.
constexpr LONG EC_USER = 0x8000;

// Fits the LONG timeouts of GetEvent and WaitForCompletion directly. Passed to
// IMediaFilter::GetState, whose timeout is a DWORD, it converts to 0xFFFFFFFF, which means no
// limit there too.
constexpr LONG INFINITE_TIMEOUT = -1;

// ---------------------------------------------------------------------------------------
// Records.

enum FILTER_STATE : int32_t { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
// The fixed int32_t base keeps the enum at 4 bytes on every target. PIN_INFO depends on it:
// achName follows dir directly, at 4 + 4 = 8 on 32-bit and 8 + 4 = 12 on 64-bit Windows.
enum PIN_DIRECTION : int32_t { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
using OAFilterState = LONG;
using OAEVENT = LONG_PTR;

// Describes a stream's format, with a variable block behind pbFormat. The record owns that block,
// which comes from the task allocator, and a reference on pUnk when it is set. Plain assignment
// therefore makes two owners of one block; a real copy has to duplicate the block and AddRef pUnk.
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  // Has a meaning when bFixedSizeSamples is true; for PCM audio it is then the block alignment,
  // such as 4 bytes for 16-bit stereo.
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  // Check this and formattype before casting pbFormat: reading a WAVEFORMATEX needs at least 18
  // bytes, a WAVEFORMATEXTENSIBLE 40. A short block would otherwise be read past its end.
  ULONG cbFormat;
  BYTE* pbFormat;
};

constexpr WORD WAVE_FORMAT_PCM = 1;
// The tag says that the encoding is named by SubFormat instead, so a test for WAVE_FORMAT_PCM
// alone does not recognise PCM described in the extensible form.
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

#pragma pack(push, 1)
// The fields add up to 18 bytes and are naturally aligned within them. Packing just removes the 2
// bytes of tail padding that the DWORD fields would bring, which would make the size 20.
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  // For PCM this is nSamplesPerSec times nBlockAlign: 44100 * 4 = 176400 for 16-bit stereo.
  DWORD nAvgBytesPerSec;
  // For PCM, channels times bytes per sample: 2 * 16 / 8 = 4, or 3 for 24-bit mono. Buffers should
  // hold whole multiples of it, or the samples of different channels get mixed up.
  WORD nBlockAlign;
  WORD wBitsPerSample;
  // Counts the bytes that follow this structure, not the structure itself. The extensible form
  // adds 40 - 18 = 22.
  WORD cbSize;
};
// Packing matters inside this record: wValidBitsPerSample sits at 18, dwChannelMask at 20 and
// SubFormat at 24. With default alignment Format would take 20 bytes, SubFormat would move to 28
// and the size would grow to 44.
struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  // May be smaller than the container in Format.wBitsPerSample, as with 24 valid bits in 32. Step
  // through the data by the container size, not by this value.
  WORD wValidBitsPerSample;
  DWORD dwChannelMask;
  GUID SubFormat;
};
#pragma pack(pop)

// Used both as a request and as an answer: SetProperties takes what is wanted and reports what was
// granted in a second record, so the caller has to check the second one before relying on a size.
struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  // Bytes reserved in front of the buffer; they are not counted in cbBuffer, and GetPointer
  // answers the address after them.
  LONG cbPrefix;
};

// Gathers a sample's state in one record, so that one GetProperties call replaces several calls on
// IMediaSample. The presence of the times is told by dwSampleFlags, not by the time fields: tStart
// counts with AM_SAMPLE_TIMEVALID, tStop with AM_SAMPLE_STOPVALID.
struct AM_SAMPLE2_PROPERTIES {
  DWORD cbData;
  DWORD dwTypeSpecificFlags;
  DWORD dwSampleFlags;
  LONG lActual;
  REFERENCE_TIME tStart;
  REFERENCE_TIME tStop;
  DWORD dwStreamId;
  // Belongs to the sample and is borrowed by the reader, who must not free it. This differs from
  // IMediaSample::GetMediaType, which hands the caller a copy to free.
  AM_MEDIA_TYPE* pMediaType;
  BYTE* pbBuffer;
  LONG cbBuffer;
};

constexpr DWORD AM_SAMPLE_SPLICEPOINT = 0x1;
constexpr DWORD AM_SAMPLE_PREROLL = 0x2;
constexpr DWORD AM_SAMPLE_DATADISCONTINUITY = 0x4;
constexpr DWORD AM_SAMPLE_TYPECHANGED = 0x8;
constexpr DWORD AM_SAMPLE_TIMEVALID = 0x10;
constexpr DWORD AM_SAMPLE_STOPVALID = 0x100;
constexpr DWORD AM_STREAM_MEDIA = 0;
// The AM_GBF values are flags for IMemAllocator::GetBuffer, a separate set from the sample flags
// above: 1 means AM_SAMPLE_SPLICEPOINT there and a skipped previous frame here.
constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
constexpr DWORD AM_GBF_NOWAIT = 4;

enum QualityMessageType : int32_t { Famine = 0, Flood = 1 };

// A renderer's report to the filters upstream. Proportion is in thousandths of the current rate,
// so 1000 asks for no change and 500 for half the data. Late is in 100 ns units and is negative
// when samples come early.
struct Quality {
  QualityMessageType Type;
  LONG Proportion;
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
};

// Declared ahead because the records below hold pointers to these interfaces, for which an
// incomplete type is enough.
struct IBaseFilter;
struct IFilterGraph;
struct IPin;
struct IMediaSample;

// QueryFilterInfo returns pGraph with a reference when it is not null, so whoever asks just for
// the name still has to release it. PIN_INFO::pFilter follows the same rule.
struct FILTER_INFO {
  WCHAR achName[128];
  IFilterGraph* pGraph;
};

struct PIN_INFO {
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  WCHAR achName[128];
};

struct REGPINTYPES {
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
};

// A version 1 pin description. The pointers refer to tables kept by the caller, and nMediaTypes
// has to match the length of the array at lpMediaType, since nothing in the record marks its end.
struct REGFILTERPINS {
  LPWSTR strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const WCHAR* strConnectsToPin;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
};

struct REGPINMEDIUM {
  CLSID clsMedium;
  DWORD dw1;
  DWORD dw2;
};

struct REGFILTERPINS2 {
  DWORD dwFlags;
  UINT cInstances;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
  UINT nMediums;
  const REGPINMEDIUM* lpMedium;
  const CLSID* clsPinCategory;
};

// Version 1 describes its pins with REGFILTERPINS, version 2 with REGFILTERPINS2.
struct REGFILTER2 {
  // Selects the union member to read, and must be set to match the array supplied.
  DWORD dwVersion;
  DWORD dwMerit;
  union {
    struct {
      ULONG cPins;
      const REGFILTERPINS* rgPins;
    };
    struct {
      // Shares its offset with cPins, so a wrong dwVersion still yields a plausible count. The
      // rows would then be walked with the wrong stride: 28 bytes instead of 36 on 32-bit Windows,
      // 48 instead of 56 on 64-bit.
      ULONG cPins2;
      const REGFILTERPINS2* rgPins2;
    };
  };
};

// Automatic graph building considers filters with a merit above this value, so one registered at
// exactly 0x200000 is used when asked for by name or class, while MERIT_NORMAL makes it a
// candidate.
constexpr DWORD MERIT_DO_NOT_USE = 0x200000;
constexpr DWORD MERIT_NORMAL = 0x600000;

constexpr DWORD AM_SEEKING_NoPositioning = 0x0;
constexpr DWORD AM_SEEKING_AbsolutePositioning = 0x1;
constexpr DWORD AM_SEEKING_RelativePositioning = 0x2;
// Capability bits for GetCapabilities and CheckCapabilities. Their values overlap the positioning
// flags above, which belong to SetPositions: 0x1 is absolute positioning there and the ability to
// seek absolutely here.
constexpr DWORD AM_SEEKING_CanSeekAbsolute = 0x1;
constexpr DWORD AM_SEEKING_CanSeekForwards = 0x2;
constexpr DWORD AM_SEEKING_CanSeekBackwards = 0x4;
constexpr DWORD AM_SEEKING_CanGetCurrentPos = 0x8;
constexpr DWORD AM_SEEKING_CanGetStopPos = 0x10;
constexpr DWORD AM_SEEKING_CanGetDuration = 0x20;

// ---------------------------------------------------------------------------------------
// Interfaces.

struct IEnumPins;
struct IEnumMediaTypes;
struct IEnumFilters;
struct IEnumRegFilters;
struct IReferenceClock;

// Slot order is the binary contract: three slots from IUnknown and one from IPersist put Stop at
// index 4. Inserting, removing or reordering a method would send callers built against the
// published interface to the wrong function.
struct IMediaFilter : IPersist {
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  // The argument is the clock time at which stream time is zero. With start = 5,000,000, a sample
  // stamped 1,000,000 is due when the clock shows 6,000,000.
  virtual HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(DWORD timeoutMs, FILTER_STATE* state) = 0;
  // Null is a valid argument and means running without a clock: renderers then do not wait for a
  // sample's time. gate_example uses this to read a file faster than real time.
  virtual HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) = 0;
};

struct IBaseFilter : IMediaFilter {
  virtual HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) = 0;
  // The filter has to keep the graph pointer without a reference. The graph already holds the
  // filter, so counting both ways would keep the two alive for good. A null graph tells the filter
  // that it is leaving.
  virtual HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* vendorInfo) = 0;
};

struct IPin : IUnknown {
  // Called on the output pin, which negotiates and then calls ReceiveConnection on the input pin.
  // The type may be null or partly filled, leaving the pins to settle the rest.
  virtual HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector,
                                                      const AM_MEDIA_TYPE* type) = 0;
  // Breaks this pin's end of the connection alone, so the graph has to call it on both pins.
  virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
  virtual HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) = 0;
  virtual HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) = 0;
  // Answers the direction without handing out a reference, unlike QueryPinInfo. That is why
  // FindPin in gate_example has nothing but the pin itself to release.
  virtual HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) = 0;
  // A refusal is S_FALSE, which SUCCEEDED counts as success; compare with S_OK.
  virtual HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndOfStream() = 0;
  // Arrives from outside the streaming thread and has to free a Receive that is blocked. Waiting
  // here for the lock that Receive holds would deadlock; that waiting belongs in EndFlush.
  virtual HRESULT STDMETHODCALLTYPE BeginFlush() = 0;
  virtual HRESULT STDMETHODCALLTYPE EndFlush() = 0;
  virtual HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                               double rate) = 0;
};

struct IEnumPins : IUnknown {
  // S_OK means the full count was delivered and S_FALSE means fewer were, so a loop tests for S_OK
  // rather than SUCCEEDED. The fetched pointer may be null when count is 1, as FindPin has it. The
  // pins come with references for the caller to release.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumPins** copy) = 0;
};

struct IEnumMediaTypes : IUnknown {
  // Hands out task-allocator blocks, not references: the receiver frees the format block, releases
  // pUnk if set, and then frees the record.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** copy) = 0;
};

struct IEnumFilters : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumFilters** copy) = 0;
};

// Expected order: SetProperties, Commit, GetBuffer as often as needed, Decommit. The sizes cannot
// be changed while the allocator is committed or buffers are still out.
struct IMemAllocator : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request,
                                                  ALLOCATOR_PROPERTIES* actual) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* properties) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
  // Also wakes threads waiting in GetBuffer, which then fail with VFW_E_NOT_COMMITTED. Stopping a
  // filter depends on this, because a streaming thread may be blocked there.
  virtual HRESULT STDMETHODCALLTYPE Decommit() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                              REFERENCE_TIME* stop, DWORD flags) = 0;
  // Called by the sample when its last reference goes. Users of a sample call Release on it, not
  // this method.
  virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) = 0;
};

struct IMediaSample : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) = 0;
  virtual LONG STDMETHODCALLTYPE GetSize() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
  // Takes pointers so that null can mean something: null for both clears the times, and a null
  // stop leaves just a start.
  virtual HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
  // Yes is S_OK and no is S_FALSE, as for IsPreroll and IsDiscontinuity, so SUCCEEDED cannot tell
  // them apart.
  virtual HRESULT STDMETHODCALLTYPE IsSyncPoint() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL syncPoint) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsPreroll() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPreroll(BOOL preroll) = 0;
  virtual LONG STDMETHODCALLTYPE GetActualDataLength() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) = 0;
  // S_FALSE with a null type means that the format has not changed since the previous sample.
  virtual HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsDiscontinuity() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL discontinuity) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* stop) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start, LONGLONG* stop) = 0;
};

struct IMediaSample2 : IMediaSample {
  virtual HRESULT STDMETHODCALLTYPE GetProperties(DWORD size, BYTE* properties) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProperties(DWORD size, const BYTE* properties) = 0;
};

struct IMemInputPin : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) = 0;
  // With readOnly true the receiver must not write into the samples, as others may read the same
  // buffers; a filter that alters data then has to copy it.
  virtual HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
  // S_FALSE tells the sender to stop sending, although it passes SUCCEEDED. A sender that tests
  // just for failure would keep delivering data.
  virtual HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, LONG count,
                                                    LONG* processed) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReceiveCanBlock() = 0;
};

struct IReferenceClock : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) = 0;
  // Signals the event once, at base + stream. AdvisePeriodic takes a semaphore instead, so that
  // ticks missed by a slow waiter are counted rather than merged.
  virtual HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME base, REFERENCE_TIME stream,
                                               HANDLE event, DWORD_PTR* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period,
                                                   HANDLE semaphore, DWORD_PTR* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR cookie) = 0;
};

struct IQualityControl : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality quality) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSink(IQualityControl* sink) = 0;
};

struct IFilterGraph : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** filters) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
  // Joins the two pins as they are, without adding filters. IGraphBuilder::Connect may put others
  // in between, as gate_example needs for the WAVE parser.
  virtual HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* output, IPin* input,
                                                  const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reconnect(IPin* pin) = 0;
  virtual HRESULT STDMETHODCALLTYPE Disconnect(IPin* pin) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() = 0;
};

struct IGraphBuilder : IFilterGraph {
  virtual HRESULT STDMETHODCALLTYPE Connect(IPin* output, IPin* input) = 0;
  virtual HRESULT STDMETHODCALLTYPE Render(IPin* output) = 0;
  virtual HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR file, LPCWSTR playList) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR file, LPCWSTR filterName,
                                                    IBaseFilter** filter) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR file) = 0;
  virtual HRESULT STDMETHODCALLTYPE Abort() = 0;
  virtual HRESULT STDMETHODCALLTYPE ShouldOperationContinue() = 0;
};

struct IFilterGraph2 : IGraphBuilder {
  virtual HRESULT STDMETHODCALLTYPE AddSourceFilterForMoniker(IMoniker* moniker, IBindCtx* context,
                                                              LPCWSTR filterName,
                                                              IBaseFilter** filter) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE RenderEx(IPin* output, DWORD flags, DWORD* context) = 0;
};

struct IMediaEventSink : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct ISeekingPassThru : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Init(BOOL renderer, IPin* pin) = 0;
};

struct IMediaSeeking : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* capabilities) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* duration) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* stop) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* current) = 0;
  virtual HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                                      LONGLONG source,
                                                      const GUID* sourceFormat) = 0;
  // Both positions are in and out parameters in the current time format. The flags say how to read
  // them; AM_SEEKING_NoPositioning leaves a position as it was.
  virtual HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD currentFlags,
                                                 LONGLONG* stop, DWORD stopFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* current, LONGLONG* stop) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* earliest, LONGLONG* latest) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRate(double rate) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRate(double* rate) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* preroll) = 0;
};

struct IMediaPosition : IDispatch {
  // REFTIME is a double in seconds, whereas IMediaSeeking counts 100 ns units in its default
  // format: 1.5 here is 15,000,000 there.
  virtual HRESULT STDMETHODCALLTYPE get_Duration(REFTIME* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_CurrentPosition(REFTIME time) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPosition(REFTIME* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StopTime(REFTIME* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StopTime(REFTIME time) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PrerollTime(REFTIME* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_PrerollTime(REFTIME time) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Rate(double rate) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Rate(double* rate) = 0;
  virtual HRESULT STDMETHODCALLTYPE CanSeekForward(LONG* canSeek) = 0;
  virtual HRESULT STDMETHODCALLTYPE CanSeekBackward(LONG* canSeek) = 0;
};

struct IFilterMapper : IUnknown {
  // The class identifier goes by value, 16 bytes as an argument, while IFilterMapper2 takes a
  // reference. Making the two alike would change the binary interface.
  virtual HRESULT STDMETHODCALLTYPE RegisterFilter(CLSID clsid, LPCWSTR name, DWORD merit) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterFilterInstance(CLSID clsid, LPCWSTR name,
                                                           CLSID* instance) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterPin(CLSID filter, LPCWSTR name, BOOL rendered,
                                                BOOL output, BOOL zero, BOOL many,
                                                CLSID connectsToFilter, LPCWSTR connectsToPin) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterPinType(CLSID filter, LPCWSTR pinName, CLSID majorType,
                                                    CLSID subType) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterFilter(CLSID filter) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterFilterInstance(CLSID instance) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterPin(CLSID filter, LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumMatchingFilters(IEnumRegFilters** filters, DWORD merit,
                                                        BOOL inputNeeded, CLSID inMajor,
                                                        CLSID inSub, BOOL render, BOOL outputNeeded,
                                                        CLSID outMajor, CLSID outSub) = 0;
};

struct IFilterMapper2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateCategory(REFCLSID category, DWORD merit,
                                                   LPCWSTR description) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterFilter(const CLSID* category, LPCOLESTR instance,
                                                     REFCLSID filter) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterFilter(REFCLSID filter, LPCWSTR name,
                                                   IMoniker** moniker, const CLSID* category,
                                                   LPCOLESTR instance,
                                                   const REGFILTER2* registration) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumMatchingFilters(
      IEnumMoniker** filters, DWORD flags, BOOL exactMatch, DWORD merit, BOOL inputNeeded,
      DWORD inputTypeCount, const GUID* inputTypes, const REGPINMEDIUM* inputMedium,
      const CLSID* inputCategory, BOOL render, BOOL outputNeeded, DWORD outputTypeCount,
      const GUID* outputTypes, const REGPINMEDIUM* outputMedium, const CLSID* outputCategory) = 0;
};

// One filter found by IFilterMapper::EnumMatchingFilters: a task-allocator block the receiver
// frees, the name within it.
struct REGFILTER {
  CLSID Clsid;
  LPWSTR Name;
};

struct IEnumRegFilters : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, REGFILTER** filters, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumRegFilters** copy) = 0;
};

struct IEnumMoniker : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker** copy) = 0;
};

constexpr ULONG AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1;

// Tells the graph which filters render, so it knows how many EC_COMPLETE events to wait for.
struct IAMFilterMiscFlags : IUnknown {
  // Answers a bit mask, not an HRESULT, so SUCCEEDED and FAILED do not apply.
  virtual ULONG STDMETHODCALLTYPE GetMiscFlags() = 0;
};

struct IAMovieSetup : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Register() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unregister() = 0;
};

struct IMediaControl : IDispatch {
  // Unlike IMediaFilter::Run it takes no start time, since the graph chooses one for its filters.
  // It may return S_FALSE while filters are still changing state, so test it with FAILED, as
  // gate_example does.
  virtual HRESULT STDMETHODCALLTYPE Run() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(LONG timeoutMs, OAFilterState* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE RenderFile(BSTR file) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddSourceFilter(BSTR file, IDispatch** filter) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FilterCollection(IDispatch** collection) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RegFilterCollection(IDispatch** collection) = 0;
  virtual HRESULT STDMETHODCALLTYPE StopWhenReady() = 0;
};

struct IMediaEvent : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT* event) = 0;
  // A successful call has to be followed by FreeEventParams with the same three values, because
  // some events carry strings or references in them. E_ABORT means that the wait ran out:
  // gate_example waits 100 ms at a time and gives up at its 600th timeout, 60 s in all.
  virtual HRESULT STDMETHODCALLTYPE GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2,
                                             LONG timeoutMs) = 0;
  virtual HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG timeoutMs, LONG* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE CancelDefaultHandling(LONG code) = 0;
  virtual HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(LONG code) = 0;
  virtual HRESULT STDMETHODCALLTYPE FreeEventParams(LONG code, LONG_PTR param1,
                                                    LONG_PTR param2) = 0;
};

// ---------------------------------------------------------------------------------------
// The platform's published layouts on its two Windows targets, each fact given as its
// 32-bit and its 64-bit value. Elsewhere the sizes follow from the same declarations.

#if defined(_WIN32)
#define PLATFORM_LAYOUT(fact, win32, win64) \
  static_assert((fact) == (sizeof(void*) == 8 ? (win64) : (win32)), #fact)
PLATFORM_LAYOUT(sizeof(GUID), 16, 16);
// The fields before formattype take 16 + 16 + 3 * 4 = 44 bytes, and formattype ends at 60. A
// 4-byte pointer fits there; an 8-byte one moves to 64, which puts cbFormat at 72, pbFormat at 80
// and the end at 88.
PLATFORM_LAYOUT(sizeof(AM_MEDIA_TYPE), 72, 88);
PLATFORM_LAYOUT(offsetof(AM_MEDIA_TYPE, formattype), 44, 44);
PLATFORM_LAYOUT(offsetof(AM_MEDIA_TYPE, pUnk), 60, 64);
PLATFORM_LAYOUT(offsetof(AM_MEDIA_TYPE, cbFormat), 64, 72);
PLATFORM_LAYOUT(offsetof(AM_MEDIA_TYPE, pbFormat), 68, 80);
PLATFORM_LAYOUT(sizeof(AM_SAMPLE2_PROPERTIES), 48, 64);
PLATFORM_LAYOUT(offsetof(AM_SAMPLE2_PROPERTIES, tStart), 16, 16);
PLATFORM_LAYOUT(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId), 32, 32);
PLATFORM_LAYOUT(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType), 36, 40);
PLATFORM_LAYOUT(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer), 40, 48);
PLATFORM_LAYOUT(offsetof(AM_SAMPLE2_PROPERTIES, cbBuffer), 44, 56);
PLATFORM_LAYOUT(sizeof(ALLOCATOR_PROPERTIES), 16, 16);
PLATFORM_LAYOUT(sizeof(Quality), 24, 24);
PLATFORM_LAYOUT(offsetof(Quality, Late), 8, 8);
PLATFORM_LAYOUT(sizeof(FILTER_INFO), 260, 264);
PLATFORM_LAYOUT(offsetof(FILTER_INFO, pGraph), 256, 256);
// 4 + 4 + 256 = 264 on 32-bit Windows. On 64-bit, 8 + 4 + 256 = 268 is rounded up to 272 for the
// pointer's alignment.
PLATFORM_LAYOUT(sizeof(PIN_INFO), 264, 272);
PLATFORM_LAYOUT(offsetof(PIN_INFO, dir), 4, 8);
PLATFORM_LAYOUT(offsetof(PIN_INFO, achName), 8, 12);
PLATFORM_LAYOUT(sizeof(REGPINTYPES), 8, 16);
PLATFORM_LAYOUT(sizeof(REGFILTERPINS), 36, 56);
PLATFORM_LAYOUT(offsetof(REGFILTERPINS, bRendered), 4, 8);
PLATFORM_LAYOUT(offsetof(REGFILTERPINS, clsConnectsToFilter), 20, 24);
PLATFORM_LAYOUT(offsetof(REGFILTERPINS, nMediaTypes), 28, 40);
PLATFORM_LAYOUT(offsetof(REGFILTERPINS, lpMediaType), 32, 48);
PLATFORM_LAYOUT(sizeof(REGPINMEDIUM), 24, 24);
PLATFORM_LAYOUT(sizeof(REGFILTERPINS2), 28, 48);
PLATFORM_LAYOUT(offsetof(REGFILTERPINS2, lpMediaType), 12, 16);
PLATFORM_LAYOUT(offsetof(REGFILTERPINS2, nMediums), 16, 24);
PLATFORM_LAYOUT(offsetof(REGFILTERPINS2, lpMedium), 20, 32);
PLATFORM_LAYOUT(offsetof(REGFILTERPINS2, clsPinCategory), 24, 40);
PLATFORM_LAYOUT(sizeof(REGFILTER2), 16, 24);
PLATFORM_LAYOUT(offsetof(REGFILTER2, cPins), 8, 8);
PLATFORM_LAYOUT(offsetof(REGFILTER2, rgPins), 12, 16);
// Equal to the offset of rgPins by design, as the two structures overlay each other in the union.
// On 64-bit Windows the 4-byte count at 8 is followed by 4 bytes of padding.
PLATFORM_LAYOUT(offsetof(REGFILTER2, rgPins2), 12, 16);
PLATFORM_LAYOUT(sizeof(REGFILTER), 20, 24);
#undef PLATFORM_LAYOUT
#endif
// Stands outside the Windows condition because packing fixes these sizes on every target, with no
// pointer in either record.
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is packed");
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "WAVEFORMATEXTENSIBLE is packed");
