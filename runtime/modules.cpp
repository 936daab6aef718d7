// Loading in-process servers: shared objects stand in for DLLs. Loading a module the first
// time calls its DllMain with DLL_PROCESS_ATTACH, freeing it the last time with
// DLL_PROCESS_DETACH, as the platform's loader does.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/win32.h"
#include "runtime/no_throw.h"

namespace {

// Keeps a table of opened modules, keyed by their dlopen handle, so that DllMain runs just at the
// first load and the last free. Each successful LoadLibraryA holds one dlopen reference and one
// count in the table, and FreeLibrary gives both back. The table is read and changed under
// modulesLock, while DllMain runs outside it. GetModuleFileNameA answers from the path stored at
// the first load.
struct LoadedModule {
  std::string path;
  int loads = 0;
};

std::mutex modulesLock;
std::map<void*, LoadedModule>& Modules() {
  static std::map<void*, LoadedModule> modules;
  return modules;
}

void CallDllMain(void* handle, DWORD reason) {
  if (auto main = reinterpret_cast<DllMainFunction>(dlsym(handle, "DllMain"))) {
    main(static_cast<HINSTANCE>(handle), reason, nullptr);
  }
}

// Whether the loader's message says the memory for a module was refused (ulimit -v): its
// segments could not be mapped, or its memory, or a place in the static TLS block, was refused.
bool LoadRefusedMemory(const char* message) {
  return message != nullptr && (std::strstr(message, "failed to map segment") != nullptr ||
                                std::strstr(message, "cannot allocate memory") != nullptr);
}

}  // namespace

using tenvora::runtime::AnswerOutOfMemory;

extern "C" {

HMODULE LoadLibraryA(LPCSTR path) {
  if (path == nullptr) return nullptr;
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    SetLastError(LoadRefusedMemory(dlerror()) ? ERROR_OUTOFMEMORY : ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  enum Load { failed, again, first };
  const Load load = AnswerOutOfMemory(failed, [&] {
    std::lock_guard<std::mutex> guard(modulesLock);
    LoadedModule& module = Modules()[handle];
    if (module.loads != 0) {
      ++module.loads;
      return again;
    }
    char resolved[PATH_MAX];
    module.path = realpath(path, resolved) ? resolved : path;
    module.loads = 1;
    return first;
  });
  if (load == failed) {
    dlclose(handle);
    SetLastError(ERROR_OUTOFMEMORY);
    return nullptr;
  }
  if (load == first) CallDllMain(handle, DLL_PROCESS_ATTACH);
  return static_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<FARPROC>(dlsym(module, name));
}

BOOL FreeLibrary(HMODULE module) {
  bool last = false;
  {
    std::lock_guard<std::mutex> guard(modulesLock);
    auto it = Modules().find(module);
    if (it == Modules().end()) return FALSE;
    if (--it->second.loads == 0) {
      Modules().erase(it);
      last = true;
    }
  }
  if (last) CallDllMain(module, DLL_PROCESS_DETACH);
  // DllMain is code inside the module, so the dlclose that may unmap it comes after the detach
  // call.
  dlclose(module);
  return TRUE;
}

BOOL DisableThreadLibraryCalls(HMODULE) { return TRUE; }

// Copies the module's path, cut to capacity - 1 bytes and terminated when it does not fit
// (answering `capacity` with ERROR_INSUFFICIENT_BUFFER); a null module is the program.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD capacity) {
  return AnswerOutOfMemory(DWORD(0), [&]() -> DWORD {
    std::string path;
    if (module == nullptr) {
      char self[PATH_MAX];
      ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
      if (length > 0) path.assign(self, size_t(length));
    } else {
      std::lock_guard<std::mutex> guard(modulesLock);
      auto it = Modules().find(module);
      if (it != Modules().end()) path = it->second.path;
    }
    if (path.empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
    if (capacity == 0) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    // A path of 10 bytes needs a capacity of 11. With 10 it is cut to 9 bytes and a terminator,
    // and the answer is 10.
    if (path.size() >= capacity) {
      path.copy(buffer, capacity - 1);
      buffer[capacity - 1] = 0;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return capacity;
    }
    path.copy(buffer, path.size());
    buffer[path.size()] = 0;
    return DWORD(path.size());
  });
}
}
