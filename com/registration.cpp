#include "com/registration.h"

#include <cstring>

#include "kit/com_ptr.h"
#include "kit/result.h"
#include "platform/win32.h"

namespace tenvora {

namespace {

// The thread's last Win32 error as a result code; a failure even when no error was recorded.
HRESULT LastErrorFailure() {
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// Key names and string values are formatted into one buffer as large as wsprintfA can ever
// write, so no value overruns it; anything longer than the 259 bytes the registry keys of
// this module may hold is refused.
constexpr int formatCapacity = 1024;
constexpr int longestValue = MAX_PATH - 1;

bool Format(char (&buffer)[formatCapacity], const char* format, const WCHAR* value) {
  return wsprintfA(buffer, format, value) <= longestValue;
}

bool ClassKeyName(REFCLSID clsid, char (&buffer)[formatCapacity]) {
  WCHAR text[39];
  if (StringFromGUID2(clsid, text, 39) == 0) return false;
  return Format(buffer, "CLSID\\%ls", text);
}

}  // namespace

HRESULT UpdateRegistration(const FactoryTable& table, HMODULE module, BOOL registering) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  if (length == 0) return LastErrorFailure();
  // A path that filled the buffer was cut short: registering it would name another file.
  if (length >= DWORD(MAX_PATH)) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  WCHAR widePath[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, path, int(length) + 1, widePath, MAX_PATH) == 0) {
    return LastErrorFailure();
  }

  if (registering) RETURN_IF_FAILED(UpdateAllClassKeys(table, widePath, TRUE));

  const HRESULT hr =
      table.registerFilters != nullptr ? table.registerFilters(table, registering) : S_OK;
  if (FAILED(hr) || registering) return hr;
  return UpdateAllClassKeys(table, widePath, FALSE);
}

HRESULT UpdateAllClassKeys(const FactoryTable& table, const WCHAR* modulePath, BOOL registering) {
  HRESULT hr = S_OK;
  for (LONG i = 0; i < table.rowCount && SUCCEEDED(hr); ++i) {
    const FactoryEntry& row = table.rows[i];
    hr = registering ? WriteClassKeys(*row.clsid, row.name, modulePath, u"Both", u"InprocServer32")
                     : RemoveClassKeys(*row.clsid);
  }
  return hr;
}

HRESULT WriteClassKeys(REFCLSID clsid, const WCHAR* name, const WCHAR* modulePath,
                       const WCHAR* threadingModel, const WCHAR* serverKeyName) {
  char buffer[formatCapacity];
  if (!ClassKeyName(clsid, buffer)) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  HKEY classKey = nullptr;
  LSTATUS status = RegCreateKeyA(HKEY_CLASSES_ROOT, buffer, &classKey);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(DWORD(status));

  if (!Format(buffer, "%ls", name)) {
    RegCloseKey(classKey);
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  }
  status = RegSetValueA(classKey, nullptr, REG_SZ, buffer, DWORD(lstrlenA(buffer) + 1));
  if (status != ERROR_SUCCESS) {
    RegCloseKey(classKey);
    return HRESULT_FROM_WIN32(DWORD(status));
  }

  HKEY serverKey = nullptr;
  if (!Format(buffer, "%ls", serverKeyName)) {
    RegCloseKey(classKey);
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  }
  status = RegCreateKeyA(classKey, buffer, &serverKey);
  if (status != ERROR_SUCCESS) {
    RegCloseKey(classKey);
    return HRESULT_FROM_WIN32(DWORD(status));
  }

  if (!Format(buffer, "%ls", modulePath)) {
    status = LSTATUS(ERROR_INSUFFICIENT_BUFFER);
  } else {
    status = RegSetValueA(serverKey, nullptr, REG_SZ, buffer, DWORD(lstrlenA(buffer) + 1));
  }
  if (status != ERROR_SUCCESS) {
    RegCloseKey(classKey);
    RegCloseKey(serverKey);
    return HRESULT_FROM_WIN32(DWORD(status));
  }

  if (!Format(buffer, "%ls", threadingModel)) {
    status = LSTATUS(ERROR_INSUFFICIENT_BUFFER);
  } else {
    status = RegSetValueExA(serverKey, "ThreadingModel", 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(buffer), DWORD(lstrlenA(buffer) + 1));
  }
  RegCloseKey(classKey);
  RegCloseKey(serverKey);
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(DWORD(status));
}

HRESULT RemoveClassKeys(REFCLSID clsid) {
  char name[formatCapacity];
  if (ClassKeyName(clsid, name)) DeleteKeyTree(HKEY_CLASSES_ROOT, name);
  return S_OK;
}

HRESULT DeleteKeyTree(HKEY parent, const char* name) {
  if (name == nullptr || name[0] == 0) return E_FAIL;
  HKEY key = nullptr;
  if (RegOpenKeyExA(parent, name, 0, MAXIMUM_ALLOWED, &key) != ERROR_SUCCESS) return S_OK;
  char child[MAX_PATH];
  char previous[MAX_PATH] = "";
  for (;;) {
    DWORD size = MAX_PATH;
    if (RegEnumKeyExA(key, 0, child, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      break;
    }
    // The walk always asks for the first subkey; finding the same one again means it could
    // not be removed, and asking again would never end.
    if (std::strcmp(child, previous) == 0) break;
    DeleteKeyTree(key, child);
    std::memcpy(previous, child, sizeof child);
  }
  RegCloseKey(key);
  RegDeleteKeyA(parent, name);
  return S_OK;
}

}  // namespace tenvora
