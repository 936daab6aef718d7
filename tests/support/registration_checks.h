// Reading back what registration left: class keys, values and the filter mapper's view.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kit/com_ptr.h"
#include "platform/media.h"
#include "platform/win32.h"
#include "tenvora/silence_gate.h"

namespace tenvora::testing_support {

constexpr char filterClassKey[] = "CLSID\\{865D7F6C-8E60-4A0D-B940-5F3A08874EBA}";
// The filter's property page, a class of the Windows module only.
constexpr char pageClassKey[] = "CLSID\\{7A8E21E8-B48F-4146-A1B0-DEBE2300B620}";

inline bool KeyExists(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// A string value (null name: the default value), or "<missing>".
inline std::string StringValue(const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return "<missing>";
  }
  char data[1024];
  DWORD size = sizeof data, type = 0;
  const LSTATUS status =
      RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ || size == 0) return "<missing>";
  return std::string(data, size - 1);
}

// How many times the filter mapper lists the Tenvora Filter among filters taking audio.
inline int FoundByAudioInput() {
  ComPtr<IFilterMapper> mapper;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                             mapper.put_void()),
            S_OK);
  if (!mapper) return -1;
  ComPtr<IEnumRegFilters> filters;
  EXPECT_EQ(mapper->EnumMatchingFilters(filters.put(), 0, TRUE, MEDIATYPE_Audio, GUID_NULL, FALSE,
                                        FALSE, GUID_NULL, GUID_NULL),
            S_OK);
  if (!filters) return -1;
  int found = 0;
  REGFILTER* filter = nullptr;
  ULONG fetched = 0;
  while (filters->Next(1, &filter, &fetched) == S_OK && fetched == 1) {
    if (filter->Clsid == CLSID_TenvoraFilter) {
      ++found;
      EXPECT_EQ(std::u16string(filter->Name), u"Tenvora Filter");
    }
    CoTaskMemFree(filter);
  }
  return found;
}

}  // namespace tenvora::testing_support
