// The COM runtime: apartment bookkeeping, and object creation for the runtime's own classes
// and for in-process servers registered under HKEY_CLASSES_ROOT\CLSID\{class}\InprocServer32.
// A server stays loaded until CoFreeUnusedLibraries finds that DllCanUnloadNow answers S_OK.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "kit/com_ptr.h"
#include "kit/result.h"
#include "platform/media.h"
#include "platform/win32.h"
#include "runtime/no_throw.h"
#include "runtime/runtime_classes.h"

namespace {

using Creator = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);

// The class id is held by reference, so an entry must be bound to an id that outlives the table.
struct RuntimeClass {
  const CLSID& clsid;
  Creator create;
};

// Searched before the registry, so an entry here wins over a registered server of the same class.
// Both mapper ids share one creator, and the requested iid selects the interface.
const RuntimeClass runtimeClasses[] = {
    {CLSID_FilterGraph, tenvora::runtime::CreateFilterGraph},
    {CLSID_SystemClock, tenvora::runtime::CreateSystemClock},
    {CLSID_MemoryAllocator, tenvora::runtime::CreateMemoryAllocator},
    {CLSID_SeekingPassThru, tenvora::runtime::CreateSeekingPassThru},
    {CLSID_FilterMapper, tenvora::runtime::CreateFilterMapper},
    {CLSID_FilterMapper2, tenvora::runtime::CreateFilterMapper},
};

// Counted per thread: CoInitialize on one thread changes nothing for another.
thread_local int initializations = 0;

std::mutex serversLock;
// Holds each module once, with one loader reference per entry. Callers hold serversLock while they
// use the vector.
std::vector<HMODULE>& LoadedServers() {
  static std::vector<HMODULE> servers;
  return servers;
}

// The registered server's path for `clsid`, or empty.
std::string ServerPath(REFCLSID clsid) {
  // A GUID in braces is 38 characters, and the terminator makes 39. The characters are all ASCII,
  // so the narrowing below keeps them.
  WCHAR wide[39];
  StringFromGUID2(clsid, wide, 39);
  std::string key = "CLSID\\";
  for (int i = 0; i < 38; ++i) key += char(wide[i]);
  key += "\\InprocServer32";
  HKEY server = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &server) != ERROR_SUCCESS)
    return {};
  char path[4096];
  DWORD size = sizeof path;
  const LSTATUS status =
      RegQueryValueExA(server, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size);
  RegCloseKey(server);
  // The size includes the terminator: "/a/b/c.so" is stored as 10 bytes and gives 9 characters.
  // The test for zero keeps size - 1 from wrapping around.
  return status == ERROR_SUCCESS && size > 0 ? std::string(path, size - 1) : std::string();
}

// A module stays listed even when a later step fails, so a repeated attempt doesn't add a second
// entry.
HRESULT CreateFromServer(REFCLSID clsid, IUnknown* outer, REFIID iid, void** out) {
  const std::string path = ServerPath(clsid);
  if (path.empty()) return REGDB_E_CLASSNOTREG;
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  {
    std::lock_guard<std::mutex> guard(serversLock);
    auto& servers = LoadedServers();
    if (std::find(servers.begin(), servers.end(), module) == servers.end()) {
      servers.push_back(module);
    } else {
      // The loader counts every LoadLibraryA, and the surplus count would keep the module loaded
      // after the single FreeLibrary in CoFreeUnusedLibraries.
      FreeLibrary(module);  // one load per server is kept
    }
  }
  // The lock is released by now, so a server that creates other objects from its own code can
  // enter this function again without deadlock.
  auto getClassObject = ProcAddress<DllGetClassObjectFunction>(module, "DllGetClassObject");
  if (getClassObject == nullptr) return CO_E_ERRORINDLL;
  tenvora::ComPtr<IClassFactory> factory;
  RETURN_IF_FAILED(getClassObject(clsid, IID_IClassFactory, factory.put_void()));
  return factory->CreateInstance(outer, iid, out);
}

}  // namespace

using tenvora::runtime::AnswerOutOfMemory;

extern "C" {

HRESULT CoInitialize(void*) { return initializations++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (initializations > 0) --initializations;
}

void CoFreeUnusedLibraries() {
  std::vector<HMODULE> unused;
  {
    std::lock_guard<std::mutex> guard(serversLock);
    auto& servers = LoadedServers();
    // Without the memory to list them, every server stays loaded for a later call.
    if (!AnswerOutOfMemory(false, [&] {
          // Reserving room for every server first means the push_back in the loop below cannot
          // throw halfway through the removals.
          unused.reserve(servers.size());
          return true;
        })) {
      return;
    }
    for (auto it = servers.begin(); it != servers.end();) {
      auto canUnloadNow = ProcAddress<DllCanUnloadNowFunction>(*it, "DllCanUnloadNow");
      if (canUnloadNow != nullptr && canUnloadNow() == S_OK) {
        unused.push_back(*it);
        it = servers.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Runs outside the lock because unloading executes the server's own cleanup code.
  for (HMODULE module : unused) FreeLibrary(module);
}

// The context argument is ignored. A non-null out is cleared before the search, so an unknown
// class leaves it null.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID iid, void** out) {
  return AnswerOutOfMemory(E_OUTOFMEMORY, [&]() -> HRESULT {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    for (const RuntimeClass& entry : runtimeClasses) {
      if (entry.clsid == clsid) return entry.create(outer, iid, out);
    }
    return CreateFromServer(clsid, outer, iid, out);
  });
}
}
