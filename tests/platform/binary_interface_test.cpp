// Pins the binary interface: record layouts, identifier values and code values as the
// platform publishes them. The layouts are checked at their 32-bit values on the i686 build
// and at their 64-bit values on the x86-64 build.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/media.h"
#include "platform/win32.h"

namespace {

std::string Text(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                unsigned(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

TEST(BinaryInterface, IdentifiersHaveTheirPublishedValues) {
  const struct {
    const GUID& id;
    const char* text;
  } ids[] = {
      {IID_IUnknown, "00000000-0000-0000-C000-000000000046"},
      {IID_IClassFactory, "00000001-0000-0000-C000-000000000046"},
      {IID_IPersist, "0000010C-0000-0000-C000-000000000046"},
      {IID_IBaseFilter, "56A86895-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IMediaFilter, "56A86899-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IPin, "56A86891-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IEnumPins, "56A86892-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IEnumMediaTypes, "89C31040-846B-11CE-97D3-00AA0055595A"},
      {IID_IMemInputPin, "56A8689D-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IMemAllocator, "56A8689C-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IMediaSample, "56A8689A-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IMediaSample2, "36B73884-C2C8-11CF-8B46-00805F6CEF60"},
      {IID_IReferenceClock, "56A86897-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IQualityControl, "56A868A5-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IFilterGraph, "56A8689F-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IFilterGraph2, "36B73882-C2C8-11CF-8B46-00805F6CEF60"},
      {IID_IMediaEventSink, "56A868A2-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_ISeekingPassThru, "36B73883-C2C8-11CF-8B46-00805F6CEF60"},
      {IID_IMediaSeeking, "36B73880-C2C8-11CF-8B46-00805F6CEF60"},
      {IID_IMediaPosition, "56A868B2-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IFilterMapper, "56A868A3-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IFilterMapper2, "B79BB0B0-33C1-11D1-ABE1-00A0C905F375"},
      {IID_IAMovieSetup, "A3D8CEC0-7E5A-11CF-BBC5-00805F6CEF20"},
      {IID_IMediaControl, "56A868B1-0AD4-11CE-B03A-0020AF0BA770"},
      {IID_IMediaEvent, "56A868B6-0AD4-11CE-B03A-0020AF0BA770"},
      {CLSID_FilterGraph, "E436EBB3-524F-11CE-9F53-0020AF0BA770"},
      {CLSID_FilterMapper, "E436EBB2-524F-11CE-9F53-0020AF0BA770"},
      {CLSID_FilterMapper2, "CDA42200-BD88-11D0-BD4E-00A0C911CE86"},
      {CLSID_MemoryAllocator, "1E651CC0-B199-11D0-8212-00C04FC32C45"},
      {CLSID_SeekingPassThru, "060AF76C-68DD-11D0-8FC1-00C04FD9189D"},
      {CLSID_SystemClock, "E436EBB1-524F-11CE-9F53-0020AF0BA770"},
      {MEDIATYPE_Audio, "73647561-0000-0010-8000-00AA00389B71"},
      {FORMAT_WaveFormatEx, "05589F81-C356-11CE-BF01-00AA0055595A"},
      {MEDIASUBTYPE_PCM, "00000001-0000-0010-8000-00AA00389B71"},
  };
  for (const auto& entry : ids) EXPECT_EQ(Text(entry.id), entry.text);
}

TEST(BinaryInterface, IdentifiersCompareAsRawBytes) {
  GUID copy = IID_IPin;
  EXPECT_TRUE(IsEqualGUID(copy, IID_IPin));
  copy.Data4[7] ^= 1;
  EXPECT_FALSE(IsEqualGUID(copy, IID_IPin));
  EXPECT_TRUE(GUID_NULL == GUID{});
}

TEST(BinaryInterface, CodesHaveTheirPublishedValues) {
  const struct {
    HRESULT code;
    uint32_t value;
  } codes[] = {
      {S_FALSE, 1},
      {E_NOTIMPL, 0x80004001},
      {E_NOINTERFACE, 0x80004002},
      {E_POINTER, 0x80004003},
      {E_FAIL, 0x80004005},
      {E_UNEXPECTED, 0x8000FFFF},
      {E_OUTOFMEMORY, 0x8007000E},
      {E_INVALIDARG, 0x80070057},
      {CLASS_E_CLASSNOTAVAILABLE, 0x80040111},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 0x80070002},
      {VFW_S_NO_MORE_ITEMS, 0x00040103},
      {VFW_E_INVALIDMEDIATYPE, 0x80040200},
      {VFW_E_ENUM_OUT_OF_SYNC, 0x80040203},
      {VFW_E_ALREADY_CONNECTED, 0x80040204},
      {VFW_E_NO_ACCEPTABLE_TYPES, 0x80040207},
      {VFW_E_INVALID_DIRECTION, 0x80040208},
      {VFW_E_NOT_CONNECTED, 0x80040209},
      {VFW_E_NO_ALLOCATOR, 0x8004020A},
      {VFW_E_RUNTIME_ERROR, 0x8004020B},
      {VFW_E_NO_CLOCK, 0x80040213},
      {VFW_E_NOT_FOUND, 0x80040216},
      {VFW_E_NOT_STOPPED, 0x80040224},
      {VFW_E_WRONG_STATE, 0x80040227},
      {VFW_E_TYPE_NOT_ACCEPTED, 0x8004022A},
      {VFW_E_NOT_IN_GRAPH, 0x8004025F},
  };
  for (const auto& c : codes) EXPECT_EQ(uint32_t(c.code), c.value) << std::hex << c.value;
  EXPECT_EQ(EC_COMPLETE, 1);
  EXPECT_EQ(EC_ERRORABORT, 3);
  EXPECT_EQ(EC_QUALITY_CHANGE, 0x0B);
  EXPECT_EQ(EC_USER, 0x8000);
}

// Each record fact as the platform publishes it for 32-bit and for 64-bit Windows. The other
// builds hold the same declarations at their own pointer size, so the column for that size
// applies to them too.
TEST(BinaryInterface, RecordsKeepTheirLayout) {
  const struct {
    const char* fact;
    size_t actual;
    size_t win32;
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
  ASSERT_TRUE(sizeof(void*) == 4 || sizeof(void*) == 8);
  for (const auto& f : facts) {
    SCOPED_TRACE(f.fact);
    EXPECT_EQ(f.actual, sizeof(void*) == 8 ? f.win64 : f.win32);
  }
}

// The platform's own sign extension: the predefined keys are negative 32-bit values widened
// to a pointer, so on 64-bit Windows their upper half is all ones.
TEST(BinaryInterface, PredefinedKeysAreSignExtended) {
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(HKEY_CLASSES_ROOT), LONG_PTR(-0x7FFFFFFF - 1));
  EXPECT_EQ(sizeof(LONG), 4u) << "LONG stays 32 bits on 64-bit Windows";
}

}  // namespace
