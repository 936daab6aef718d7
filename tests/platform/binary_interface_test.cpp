// Pins the binary interface: record layouts, identifier values, result codes and constants as
// the platform publishes them, and the module's own identifiers. The layouts are checked at
// their 32-bit values on the i686 build and at their 64-bit values on the x86-64 build.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/media.h"
#include "platform/persist.h"
#include "platform/win32.h"
#include "tenvora/silence_gate.h"

namespace {

// Compares the declarations the code is built with against tables of literal values: identifiers,
// result codes, constants and record layouts. Each table test walks its rows and names the row in
// a trace, so a mismatch is reported by name and the remaining rows are still checked. Identifiers
// are checked in two ways, as text built from their fields by this function and as raw memory,
// with Bytes giving the actual image and BytesOf the expected one. Layout rows carry two expected
// values, and the build's pointer size picks between them. The tests share no state and can run in
// any order.
std::string Text(const GUID& g) {
  // The text takes 36 characters and a terminating null, 37 in all, so it fits.
  char text[40];
  // Zero padding and capital X matter, because the result is compared character by character with
  // the table's text. Data1 is cast because its declared type can be a long, which does not match
  // %X; the shorter fields are promoted to int by the call itself.
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                unsigned(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// The identifier as it lies in memory.
std::vector<uint8_t> Bytes(const GUID& g) {
  // Looking at an object through a byte pointer is allowed for any type, so this reads the real
  // storage without copying field by field.
  const auto* raw = reinterpret_cast<const uint8_t*>(&g);
  // Covers sizeof g bytes, so padding or an oversized field would make the vector longer than the
  // 16 bytes BytesOf returns, and the comparison would fail.
  return std::vector<uint8_t>(raw, raw + sizeof g);
}

// The memory image of "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" on a little-endian machine.
std::vector<uint8_t> BytesOf(const char* text) {
  // Full unsigned values even for the single bytes, because %x stores an unsigned int. They are
  // narrowed when they go into the vector.
  unsigned d1, d2, d3, b[8];
  // The widths split the digits that have no dash between them: "B03A" is read by %2x%2x as B0 and
  // 3A. The text has to have the complete dashed shape, since each of the eleven variables is
  // filled only if its digits are there.
  std::sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2],
              &b[3], &b[4], &b[5], &b[6], &b[7]);
  // Shifting puts the low byte first, whatever machine the test runs on. For IID_IPin, 56A86891
  // becomes 91 68 A8 56, 0AD4 becomes D4 0A and 11CE becomes CE 11.
  std::vector<uint8_t> bytes = {uint8_t(d1), uint8_t(d1 >> 8), uint8_t(d1 >> 16), uint8_t(d1 >> 24),
                                uint8_t(d2), uint8_t(d2 >> 8), uint8_t(d3),       uint8_t(d3 >> 8)};
  // The last eight bytes keep the order of the text. For IID_IPin they are B0 3A 00 20 AF 0B A7
  // 70, which brings the total to 4 + 2 + 2 + 8 = 16.
  for (unsigned byte : b) bytes.push_back(uint8_t(byte));
  return bytes;
}

// Every identifier the code uses, the module's own included: its published text, and the
// 16 bytes as they lie in memory (Data1, Data2 and Data3 little-endian, Data4 as written).
TEST(BinaryInterface, IdentifiersHaveTheirPublishedValues) {
  const struct {
    // A reference, so the bytes examined are those of the identifier itself and not of a copy made
    // for the table.
    const GUID& id;
    const char* name;
    // The only expected value in a row: it is compared as it stands with Text and, turned into
    // bytes by BytesOf, with the memory image. A new identifier therefore needs just this one
    // literal.
    const char* text;
  } ids[] = {
      {GUID_NULL, "GUID_NULL", "00000000-0000-0000-0000-000000000000"},
      {IID_IUnknown, "IID_IUnknown", "00000000-0000-0000-C000-000000000046"},
      {IID_IClassFactory, "IID_IClassFactory", "00000001-0000-0000-C000-000000000046"},
      {IID_IPersist, "IID_IPersist", "0000010C-0000-0000-C000-000000000046"},
      {IID_IDispatch, "IID_IDispatch", "00020400-0000-0000-C000-000000000046"},
      {IID_IBaseFilter, "IID_IBaseFilter", "56A86895-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IMediaFilter, "IID_IMediaFilter", "56A86899-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IPin, "IID_IPin", "56A86891-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IEnumPins, "IID_IEnumPins", "56A86892-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IEnumFilters, "IID_IEnumFilters", "56A86893-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IEnumMediaTypes, "IID_IEnumMediaTypes", "89C31040-846B-11CE-97D3-00AA0055595A"},
      {IID_IMemInputPin, "IID_IMemInputPin", "56A8689D-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IMemAllocator, "IID_IMemAllocator", "56A8689C-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IMediaSample, "IID_IMediaSample", "56A8689A-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IMediaSample2, "IID_IMediaSample2", "36B73884-C2C8-11CF-8B46-00805F6CEF60"},
      {IID_IReferenceClock, "IID_IReferenceClock", "56A86897-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IQualityControl, "IID_IQualityControl", "56A868A5-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IFilterGraph, "IID_IFilterGraph", "56A8689F-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IGraphBuilder, "IID_IGraphBuilder", "56A868A9-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IFilterGraph2, "IID_IFilterGraph2", "36B73882-C2C8-11CF-8B46-00805F6CEF60"},
      {IID_IMediaEventSink, "IID_IMediaEventSink", "56A868A2-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_ISeekingPassThru, "IID_ISeekingPassThru", "36B73883-C2C8-11CF-8B46-00805F6CEF60"},
      {IID_IMediaSeeking, "IID_IMediaSeeking", "36B73880-C2C8-11CF-8B46-00805F6CEF60"},
      {IID_IMediaPosition, "IID_IMediaPosition", "56A868B2-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IFilterMapper, "IID_IFilterMapper", "56A868A3-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IFilterMapper2, "IID_IFilterMapper2", "B79BB0B0-33C1-11D1-ABE1-00A0C905F375"},
      {IID_IEnumRegFilters, "IID_IEnumRegFilters", "56A868A4-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IEnumMoniker, "IID_IEnumMoniker", "00000102-0000-0000-C000-000000000046"},
      {IID_IAMovieSetup, "IID_IAMovieSetup", "A3D8CEC0-7E5A-11CF-BBC5-00805F6CEF20"},
      {IID_IAMFilterMiscFlags, "IID_IAMFilterMiscFlags", "2DD74950-A890-11D1-ABE8-00A0C905F375"},
      {IID_IMediaControl, "IID_IMediaControl", "56A868B1-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IMediaEvent, "IID_IMediaEvent", "56A868B6-0AD4-11CE-B03A-0020AF0BA770"},
      {CLSID_FilterGraph, "CLSID_FilterGraph", "E436EBB3-524F-11CE-9F53-0020AF0BA770"},
      {CLSID_SystemClock, "CLSID_SystemClock", "E436EBB1-524F-11CE-9F53-0020AF0BA770"},
      {CLSID_FilterMapper, "CLSID_FilterMapper", "E436EBB2-524F-11CE-9F53-0020AF0BA770"},
      {CLSID_FilterMapper2, "CLSID_FilterMapper2", "CDA42200-BD88-11D0-BD4E-00A0C911CE86"},
      {CLSID_MemoryAllocator, "CLSID_MemoryAllocator", "1E651CC0-B199-11D0-8212-00C04FC32C45"},
      {CLSID_SeekingPassThru, "CLSID_SeekingPassThru", "060AF76C-68DD-11D0-8FC1-00C04FD9189D"},
      {MEDIATYPE_Audio, "MEDIATYPE_Audio", "73647561-0000-0010-8000-00AA00389B71"},
      {MEDIATYPE_Video, "MEDIATYPE_Video", "73646976-0000-0010-8000-00AA00389B71"},
      {MEDIASUBTYPE_PCM, "MEDIASUBTYPE_PCM", "00000001-0000-0010-8000-00AA00389B71"},
      {MEDIASUBTYPE_IEEE_FLOAT, "MEDIASUBTYPE_IEEE_FLOAT", "00000003-0000-0010-8000-00AA00389B71"},
      {FORMAT_WaveFormatEx, "FORMAT_WaveFormatEx", "05589F81-C356-11CE-BF01-00AA0055595A"},
      {FORMAT_None, "FORMAT_None", "0F6417D6-C318-11D0-A43F-00A0C9223196"},
      {TIME_FORMAT_MEDIA_TIME, "TIME_FORMAT_MEDIA_TIME", "7B785574-8C82-11CF-BC0C-00AA00AC74F6"},
      {TIME_FORMAT_BYTE, "TIME_FORMAT_BYTE", "7B785571-8C82-11CF-BC0C-00AA00AC74F6"},
      {TIME_FORMAT_SAMPLE, "TIME_FORMAT_SAMPLE", "7B785572-8C82-11CF-BC0C-00AA00AC74F6"},
      {CLSID_TenvoraFilter, "CLSID_TenvoraFilter", "865D7F6C-8E60-4A0D-B940-5F3A08874EBA"},
      {IID_ISilenceGateControl, "IID_ISilenceGateControl", "45DE09C4-9E48-419C-A052-E6A6C9077609"},
      {IID_ISilenceGateSettings, "IID_ISilenceGateSettings",
       "CCE9564A-5DC0-4562-89CA-5287D57C1B5E"},
      {IID_ISilenceGateStatus, "IID_ISilenceGateStatus", "1E8E660F-6A5F-4BD2-A3A5-E5F0C937D081"},
      {CLSID_TenvoraFilterPage, "CLSID_TenvoraFilterPage", "7A8E21E8-B48F-4146-A1B0-DEBE2300B620"},
      {CLSID_TenvoraAudioTransform, "CLSID_TenvoraAudioTransform",
       "A7C3E5A6-8A21-4075-91A3-8EE48050B094"},
      {TENVORA_SAMPLE_GATE_OPENED, "TENVORA_SAMPLE_GATE_OPENED",
       "A110C850-1FD0-4929-B678-B1712F8672D0"},
      {TENVORA_TRANSFORM_THRESHOLD, "TENVORA_TRANSFORM_THRESHOLD",
       "B9D1DBAC-FF72-46E8-B44D-C39034B0F721"},
      {TENVORA_TRANSFORM_DROP_ALL, "TENVORA_TRANSFORM_DROP_ALL",
       "8E0ED278-F6B7-4447-9912-4748539DF8AA"},
      {IID_ISequentialStream, "IID_ISequentialStream", "0C733A30-2A1C-11CE-ADE5-00AA0044773D"},
      {IID_IStream, "IID_IStream", "0000000C-0000-0000-C000-000000000046"},
      {IID_IPersistStream, "IID_IPersistStream", "00000109-0000-0000-C000-000000000046"},
      {IID_IPropertyBag, "IID_IPropertyBag", "55272A00-42CB-11CE-8135-00AA004BB851"},
      {IID_IErrorLog, "IID_IErrorLog", "3127CA40-446E-11CE-8135-00AA004BB851"},
      {IID_IPersistPropertyBag, "IID_IPersistPropertyBag", "37D84F60-42CB-11CE-8135-00AA004BB851"},
  };
  for (const auto& entry : ids) {
    SCOPED_TRACE(entry.name);
    // Reads the identifier through its named fields, so it finds a wrong digit but could not
    // notice fields lying in the wrong place.
    EXPECT_EQ(Text(entry.id), entry.text);
    // Covers what the text cannot: field order, field width and byte order in memory, which is
    // what code in another binary sees when an identifier is passed by address.
    EXPECT_EQ(Bytes(entry.id), BytesOf(entry.text));
  }
}

TEST(BinaryInterface, IdentifiersCompareAsRawBytes) {
  // A copy in different storage, so equality has to come from the contents and not from the
  // address.
  GUID copy = IID_IPin;
  EXPECT_TRUE(IsEqualGUID(copy, IID_IPin));
  // Flips the lowest bit of the very last byte, 0x70 to 0x71. A comparison that stopped short of
  // all 16 bytes would still call the two equal.
  copy.Data4[7] ^= 1;
  EXPECT_FALSE(IsEqualGUID(copy, IID_IPin));
  // GUID{} sets every field to zero, so this checks GUID_NULL against a value made on the spot,
  // and exercises operator== as well as IsEqualGUID.
  EXPECT_TRUE(GUID_NULL == GUID{});
}

// Every result code and constant the code uses.
TEST(BinaryInterface, CodesHaveTheirPublishedValues) {
  // The last rows pin the mapping from Win32 errors: error 2 becomes 0x80070002 and 0x7E becomes
  // 0x8007007E, but 0 has to stay 0. A mapping that added the facility bits to 0 as well would
  // turn ERROR_SUCCESS into a failure.
  const struct {
    HRESULT code;
    const char* name;
    // Unsigned, because failure codes have the top bit set: 0x80004005 does not fit a signed
    // 32-bit value, and the braces would reject the narrowing.
    uint32_t value;
  } codes[] = {
      {S_OK, "S_OK", 0x00000000u},
      {S_FALSE, "S_FALSE", 0x00000001u},
      {E_NOTIMPL, "E_NOTIMPL", 0x80004001u},
      {E_NOINTERFACE, "E_NOINTERFACE", 0x80004002u},
      {E_POINTER, "E_POINTER", 0x80004003u},
      {E_ABORT, "E_ABORT", 0x80004004u},
      {E_FAIL, "E_FAIL", 0x80004005u},
      {E_UNEXPECTED, "E_UNEXPECTED", 0x8000FFFFu},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY", 0x8007000Eu},
      {E_INVALIDARG, "E_INVALIDARG", 0x80070057u},
      {STG_E_ACCESSDENIED, "STG_E_ACCESSDENIED", 0x80030005u},
      {STG_E_WRITEFAULT, "STG_E_WRITEFAULT", 0x8003001Du},
      {STG_E_READFAULT, "STG_E_READFAULT", 0x8003001Eu},
      {STG_E_MEDIUMFULL, "STG_E_MEDIUMFULL", 0x80030070u},
      {STG_E_INVALIDHEADER, "STG_E_INVALIDHEADER", 0x800300FBu},
      {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH", 0x80020005u},
      {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION", 0x80040110u},
      {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE", 0x80040111u},
      {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG", 0x80040154u},
      {CO_E_NOTINITIALIZED, "CO_E_NOTINITIALIZED", 0x800401F0u},
      {RPC_E_CHANGED_MODE, "RPC_E_CHANGED_MODE", 0x80010106u},
      {CO_E_ERRORINDLL, "CO_E_ERRORINDLL", 0x800401F9u},
      {VFW_S_NO_MORE_ITEMS, "VFW_S_NO_MORE_ITEMS", 0x00040103u},
      {VFW_E_INVALIDMEDIATYPE, "VFW_E_INVALIDMEDIATYPE", 0x80040200u},
      {VFW_E_ENUM_OUT_OF_SYNC, "VFW_E_ENUM_OUT_OF_SYNC", 0x80040203u},
      {VFW_E_ALREADY_CONNECTED, "VFW_E_ALREADY_CONNECTED", 0x80040204u},
      {VFW_E_NO_ACCEPTABLE_TYPES, "VFW_E_NO_ACCEPTABLE_TYPES", 0x80040207u},
      {VFW_E_INVALID_DIRECTION, "VFW_E_INVALID_DIRECTION", 0x80040208u},
      {VFW_E_NOT_CONNECTED, "VFW_E_NOT_CONNECTED", 0x80040209u},
      {VFW_E_NO_ALLOCATOR, "VFW_E_NO_ALLOCATOR", 0x8004020Au},
      {VFW_E_RUNTIME_ERROR, "VFW_E_RUNTIME_ERROR", 0x8004020Bu},
      {VFW_E_BUFFER_NOTSET, "VFW_E_BUFFER_NOTSET", 0x8004020Cu},
      {VFW_E_BUFFER_OVERFLOW, "VFW_E_BUFFER_OVERFLOW", 0x8004020Du},
      {VFW_E_BADALIGN, "VFW_E_BADALIGN", 0x8004020Eu},
      {VFW_E_ALREADY_COMMITTED, "VFW_E_ALREADY_COMMITTED", 0x8004020Fu},
      {VFW_E_BUFFERS_OUTSTANDING, "VFW_E_BUFFERS_OUTSTANDING", 0x80040210u},
      {VFW_E_NOT_COMMITTED, "VFW_E_NOT_COMMITTED", 0x80040211u},
      {VFW_E_SIZENOTSET, "VFW_E_SIZENOTSET", 0x80040212u},
      {VFW_E_NO_CLOCK, "VFW_E_NO_CLOCK", 0x80040213u},
      {VFW_E_NOT_FOUND, "VFW_E_NOT_FOUND", 0x80040216u},
      {VFW_E_CANNOT_CONNECT, "VFW_E_CANNOT_CONNECT", 0x80040217u},
      {VFW_E_NOT_STOPPED, "VFW_E_NOT_STOPPED", 0x80040224u},
      {VFW_E_WRONG_STATE, "VFW_E_WRONG_STATE", 0x80040227u},
      {VFW_E_TYPE_NOT_ACCEPTED, "VFW_E_TYPE_NOT_ACCEPTED", 0x8004022Au},
      {VFW_E_TIMEOUT, "VFW_E_TIMEOUT", 0x8004022Eu},
      {VFW_E_SAMPLE_TIME_NOT_SET, "VFW_E_SAMPLE_TIME_NOT_SET", 0x80040249u},
      {VFW_E_MEDIA_TIME_NOT_SET, "VFW_E_MEDIA_TIME_NOT_SET", 0x80040251u},
      {VFW_E_NOT_IN_GRAPH, "VFW_E_NOT_IN_GRAPH", 0x8004025Fu},
      {VFW_S_NO_STOP_TIME, "VFW_S_NO_STOP_TIME", 0x00040270u},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)",
       0x80070002u},
      {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)",
       0x8007007Eu},
      {HRESULT_FROM_WIN32(0), "HRESULT_FROM_WIN32(0)", 0u},
  };
  for (const auto& c : codes) {
    SCOPED_TRACE(c.name);
    // HRESULT is signed, so E_FAIL is held as -2147467259. The cast gives back 0x80004005 for the
    // comparison. std::hex affects only the value appended to the failure message.
    EXPECT_EQ(uint32_t(c.code), c.value) << std::hex << c.value;
  }
}

// The constants come from several families, so equal numbers in different rows are expected. The
// last row is the module's own event code: 0x8002 is EC_USER plus 2, within the range the platform
// leaves to applications.
TEST(BinaryInterface, ConstantsHaveTheirPublishedValues) {
  const struct {
    // Wide enough for signed and unsigned 32-bit constants alike, so one table holds them all. The
    // sign is kept as well: INFINITE_TIMEOUT must widen to -1, while an unsigned 0xFFFFFFFF would
    // widen to 4294967295 and fail its row.
    int64_t constant;
    const char* name;
    int64_t value;
  } constants[] = {
      {CLSCTX_INPROC_SERVER, "CLSCTX_INPROC_SERVER", 1},
      {EC_COMPLETE, "EC_COMPLETE", 1},
      {EC_USERABORT, "EC_USERABORT", 2},
      {EC_ERRORABORT, "EC_ERRORABORT", 3},
      {EC_QUALITY_CHANGE, "EC_QUALITY_CHANGE", 11},
      {EC_CLOCK_CHANGED, "EC_CLOCK_CHANGED", 13},
      {EC_USER, "EC_USER", 0x8000},
      {INFINITE_TIMEOUT, "INFINITE_TIMEOUT", -1},
      {WAVE_FORMAT_PCM, "WAVE_FORMAT_PCM", 1},
      {WAVE_FORMAT_EXTENSIBLE, "WAVE_FORMAT_EXTENSIBLE", 0xFFFE},
      {AM_SAMPLE_SPLICEPOINT, "AM_SAMPLE_SPLICEPOINT", 1},
      {AM_SAMPLE_PREROLL, "AM_SAMPLE_PREROLL", 2},
      {AM_SAMPLE_DATADISCONTINUITY, "AM_SAMPLE_DATADISCONTINUITY", 4},
      {AM_SAMPLE_TYPECHANGED, "AM_SAMPLE_TYPECHANGED", 8},
      {AM_SAMPLE_TIMEVALID, "AM_SAMPLE_TIMEVALID", 0x10},
      {AM_SAMPLE_STOPVALID, "AM_SAMPLE_STOPVALID", 0x100},
      {AM_STREAM_MEDIA, "AM_STREAM_MEDIA", 0},
      {AM_GBF_PREVFRAMESKIPPED, "AM_GBF_PREVFRAMESKIPPED", 1},
      {AM_GBF_NOWAIT, "AM_GBF_NOWAIT", 4},
      {MERIT_DO_NOT_USE, "MERIT_DO_NOT_USE", 0x200000},
      {MERIT_NORMAL, "MERIT_NORMAL", 0x600000},
      {AM_SEEKING_NoPositioning, "AM_SEEKING_NoPositioning", 0},
      {AM_SEEKING_AbsolutePositioning, "AM_SEEKING_AbsolutePositioning", 1},
      {AM_SEEKING_RelativePositioning, "AM_SEEKING_RelativePositioning", 2},
      {AM_SEEKING_CanSeekAbsolute, "AM_SEEKING_CanSeekAbsolute", 1},
      {AM_SEEKING_CanSeekForwards, "AM_SEEKING_CanSeekForwards", 2},
      {AM_SEEKING_CanSeekBackwards, "AM_SEEKING_CanSeekBackwards", 4},
      {AM_SEEKING_CanGetCurrentPos, "AM_SEEKING_CanGetCurrentPos", 8},
      {AM_SEEKING_CanGetStopPos, "AM_SEEKING_CanGetStopPos", 0x10},
      {AM_SEEKING_CanGetDuration, "AM_SEEKING_CanGetDuration", 0x20},
      {AM_FILTER_MISC_FLAGS_IS_RENDERER, "AM_FILTER_MISC_FLAGS_IS_RENDERER", 1},
      {DLL_PROCESS_DETACH, "DLL_PROCESS_DETACH", 0},
      {DLL_PROCESS_ATTACH, "DLL_PROCESS_ATTACH", 1},
      {DLL_THREAD_ATTACH, "DLL_THREAD_ATTACH", 2},
      {DLL_THREAD_DETACH, "DLL_THREAD_DETACH", 3},
      {CP_ACP, "CP_ACP", 0},
      {MAX_PATH, "MAX_PATH", 0x104},
      {ERROR_SUCCESS, "ERROR_SUCCESS", 0},
      {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND", 2},
      {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED", 5},
      {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE", 6},
      {ERROR_OUTOFMEMORY, "ERROR_OUTOFMEMORY", 14},
      {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER", 0x57},
      {ERROR_INSUFFICIENT_BUFFER, "ERROR_INSUFFICIENT_BUFFER", 0x7A},
      {ERROR_MOD_NOT_FOUND, "ERROR_MOD_NOT_FOUND", 0x7E},
      {ERROR_MORE_DATA, "ERROR_MORE_DATA", 0xEA},
      {ERROR_NO_MORE_ITEMS, "ERROR_NO_MORE_ITEMS", 0x103},
      {ERROR_KEY_DELETED, "ERROR_KEY_DELETED", 0x3FA},
      {REG_SZ, "REG_SZ", 1},
      {REG_DWORD, "REG_DWORD", 4},
      {KEY_READ, "KEY_READ", 0x20019},
      {MAXIMUM_ALLOWED, "MAXIMUM_ALLOWED", 0x2000000},
      {EC_GATE_OPENED, "EC_GATE_OPENED", 0x8002},
  };
  for (const auto& c : constants) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.constant, c.value);
  }
  // Compared as they are declared, without being widened to the table's int64_t first.
  EXPECT_EQ(TRUE, 1);
  EXPECT_EQ(FALSE, 0);
  // LONG(0x80000000u) is -2147483648. Widened to a 64-bit LONG_PTR it is 0xFFFFFFFF80000000, and
  // with 32-bit pointers it remains 0x80000000. Widening the unsigned value directly would leave
  // the upper half zero and give a different handle.
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(HKEY_CLASSES_ROOT), LONG_PTR(LONG(0x80000000u)))
      << "the predefined key is 0x80000000, sign-extended";
}

// Each record fact as the platform publishes it for 32-bit and for 64-bit Windows. The other
// builds hold the same declarations at their own pointer size, so the column for that size
// applies to them too.
TEST(BinaryInterface, RecordsKeepTheirLayout) {
  // Offsets stand beside sizes because a size alone can hide a moved field. In AM_MEDIA_TYPE,
  // formattype ends at 44 + 16 = 60. With 4-byte pointers pUnk, cbFormat and pbFormat follow at
  // 60, 64 and 68, ending at 72. With 8-byte pointers pUnk is aligned up to 64, cbFormat lies at
  // 72, pbFormat is aligned up to 80, and the record ends at 88.
  const struct {
    const char* fact;
    // Worked out by the compiler for the current build, so packing counts too. The fields of
    // WAVEFORMATEX add up to 18 bytes, and ordinary 4-byte alignment would round that up to 20 and
    // fail the row.
    size_t actual;
    // Expected with 4-byte pointers. PIN_INFO, for example, has a 4-byte pointer and a 4-byte
    // direction before achName, so the name starts at 8 and its 256 bytes end the record at 264.
    size_t win32;
    // Expected with 8-byte pointers. In PIN_INFO the name then starts at 12 and ends at 268, which
    // alignment rounds up to 272. Records without pointers, such as GUID or Quality, have the same
    // number in both columns.
    size_t win64;
  } facts[] = {
    {"sizeof GUID", sizeof(GUID), 16, 16},
    {"sizeof WAVEFORMATEX", sizeof(WAVEFORMATEX), 18, 18},
    {"WAVEFORMATEX.nSamplesPerSec", offsetof(WAVEFORMATEX, nSamplesPerSec), 4, 4},
    {"WAVEFORMATEX.wBitsPerSample", offsetof(WAVEFORMATEX, wBitsPerSample), 14, 14},
    {"sizeof WAVEFORMATEXTENSIBLE", sizeof(WAVEFORMATEXTENSIBLE), 40, 40},
    {"sizeof ALLOCATOR_PROPERTIES", sizeof(ALLOCATOR_PROPERTIES), 16, 16},
    {"sizeof AM_MEDIA_TYPE", sizeof(AM_MEDIA_TYPE), 72, 88},
    {"AM_MEDIA_TYPE.formattype", offsetof(AM_MEDIA_TYPE, formattype), 44, 44},
    {"AM_MEDIA_TYPE.pUnk", offsetof(AM_MEDIA_TYPE, pUnk), 60, 64},
    {"AM_MEDIA_TYPE.cbFormat", offsetof(AM_MEDIA_TYPE, cbFormat), 64, 72},
    {"AM_MEDIA_TYPE.pbFormat", offsetof(AM_MEDIA_TYPE, pbFormat), 68, 80},
    {"sizeof AM_SAMPLE2_PROPERTIES", sizeof(AM_SAMPLE2_PROPERTIES), 48, 64},
    {"AM_SAMPLE2_PROPERTIES.tStart", offsetof(AM_SAMPLE2_PROPERTIES, tStart), 16, 16},
    {"AM_SAMPLE2_PROPERTIES.pMediaType", offsetof(AM_SAMPLE2_PROPERTIES, pMediaType), 36, 40},
    {"AM_SAMPLE2_PROPERTIES.pbBuffer", offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer), 40, 48},
    {"AM_SAMPLE2_PROPERTIES.cbBuffer", offsetof(AM_SAMPLE2_PROPERTIES, cbBuffer), 44, 56},
    {"sizeof Quality", sizeof(Quality), 24, 24},
    {"sizeof TenvoraGateStatus", sizeof(TenvoraGateStatus), 40, 40},
    {"TenvoraGateStatus::passedBytes", offsetof(TenvoraGateStatus, passedBytes), 24, 24},
    {"FILTER_INFO.pGraph", offsetof(FILTER_INFO, pGraph), 256, 256},
    {"sizeof FILTER_INFO", sizeof(FILTER_INFO), 260, 264},
    {"PIN_INFO.achName", offsetof(PIN_INFO, achName), 8, 12},
    {"sizeof PIN_INFO", sizeof(PIN_INFO), 264, 272},
    {"sizeof REGPINTYPES", sizeof(REGPINTYPES), 8, 16},
    {"REGFILTERPINS.lpMediaType", offsetof(REGFILTERPINS, lpMediaType), 32, 48},
    {"sizeof REGFILTERPINS", sizeof(REGFILTERPINS), 36, 56},
    {"sizeof REGFILTERPINS2", sizeof(REGFILTERPINS2), 28, 48},
    {"REGFILTER2.rgPins", offsetof(REGFILTER2, rgPins), 12, 16},
    {"sizeof REGFILTER2", sizeof(REGFILTER2), 16, 24},
    {"sizeof REGFILTER", sizeof(REGFILTER), 20, 24},
#if defined(_WIN32)
    {"sizeof CRITICAL_SECTION", sizeof(CRITICAL_SECTION), 24, 40},
#endif
  };
  // The choice below knows only two columns, and any size other than 8 would fall into the 32-bit
  // one. This stops the test before a third pointer size could be measured against numbers that do
  // not describe it.
  ASSERT_TRUE(sizeof(void*) == 4 || sizeof(void*) == 8);
  for (const auto& f : facts) {
    SCOPED_TRACE(f.fact);
    // The pointer size decides, not the operating system: sizeof AM_MEDIA_TYPE has to be 88 where
    // pointers take 8 bytes and 72 where they take 4.
    EXPECT_EQ(f.actual, sizeof(void*) == 8 ? f.win64 : f.win32);
  }
}

// The platform's own sign extension: the predefined keys are negative 32-bit values widened
// to a pointer, so on 64-bit Windows their upper half is all ones.
TEST(BinaryInterface, PredefinedKeysAreSignExtended) {
  // Written as a subtraction because the literal 0x80000000 is unsigned where int has 32 bits, and
  // would widen with zeros. -0x7FFFFFFF - 1 is the int -2147483648, whose sign fills the upper
  // half of a 64-bit LONG_PTR.
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(HKEY_CLASSES_ROOT), LONG_PTR(-0x7FFFFFFF - 1));
  // The sign extension depends on this width: in an 8-byte LONG 0x80000000 would be a positive
  // number. On 64-bit systems where the native long has 8 bytes, LONG therefore cannot simply be
  // long.
  EXPECT_EQ(sizeof(LONG), 4u) << "LONG stays 32 bits on 64-bit Windows";
}

}  // namespace
