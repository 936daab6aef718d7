// The registry: an in-memory tree of keys and values rooted at HKEY_CLASSES_ROOT, with the
// ANSI functions the module calls. Key names compare without regard to case and enumerate
// in sorted order; a key with subkeys cannot be deleted. Tests can make the n-th call fail
// and keep a key from being deleted.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "runtime/fault_counter.h"
#include "runtime/faults.h"
#include "runtime/no_throw.h"

namespace {

using tenvora::runtime::AnswerOutOfMemory;

// Keeps a tree of keys under one mutex and hands out HKEYs that point to small heap handles, each
// sharing ownership of its key. A key removed from the tree therefore lives on, marked deleted,
// until its last handle closes. The functions that work on the tree build a Call, which locks and
// may answer an injected failure, then turn the HKEY into a key with Resolve and walk any subkey
// path with Find or Create. Argument checks placed before the Call return without counting towards
// the injected failure.
constexpr LSTATUS keyDeleted = LSTATUS(ERROR_KEY_DELETED);
constexpr LSTATUS invalidHandle = LSTATUS(ERROR_INVALID_HANDLE);
constexpr LSTATUS invalidParameter = LSTATUS(ERROR_INVALID_PARAMETER);

// Gives the form used as map key, so "CLSID" and "clsid" both become "clsid". The cast matters
// because tolower is undefined for negative values, which bytes above 0x7F would be where char is
// signed.
std::string Folded(const std::string& name) {
  std::string folded(name);
  for (char& c : folded) c = char(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

struct Value {
  std::string name;
  DWORD type = REG_SZ;
  std::vector<BYTE> data;
};

struct Key {
  // The spelling from the key's creation, which RegEnumKeyExA answers; the folded form is just for
  // lookup.
  std::string name;
  // Not owning: the parent owns its children, and a shared pointer back would form a cycle that
  // never frees. Null for the root.
  Key* parent = nullptr;
  std::map<std::string, std::shared_ptr<Key>> children;  // by folded name
  std::map<std::string, Value> values;                   // by folded name
  // Set when the key leaves the tree while handles may still hold it, so that later calls through
  // them answer ERROR_KEY_DELETED.
  bool deleted = false;
  bool undeletable = false;
};

struct Registry {
  std::mutex lock;
  std::shared_ptr<Key> root = std::make_shared<Key>();
  tenvora::runtime::FaultCounter callFault;
  LSTATUS injectedError = ERROR_SUCCESS;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// An open key: what an HKEY other than the predefined root points to.
struct Handle {
  std::shared_ptr<Key> key;
};

// Null for a null HKEY, which callers answer with ERROR_INVALID_HANDLE. Any other value except the
// root must come from NewHandle and still be open, as it is dereferenced directly.
std::shared_ptr<Key> Resolve(Registry& registry, HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return registry.root;
  if (key == nullptr) return nullptr;
  return reinterpret_cast<Handle*>(key)->key;
}

// Atomic because RegCloseKey lowers it without taking the registry lock.
std::atomic<int64_t> openHandles{0};

// A new handle on `key`, or null without memory.
HKEY NewHandle(const std::shared_ptr<Key>& key) {
  auto* handle = new (std::nothrow) Handle{key};
  if (handle != nullptr) openHandles.fetch_add(1);
  return reinterpret_cast<HKEY>(handle);
}

// Empty parts are dropped, so "\A\\B\" gives A and B. A null or empty path gives no parts, and
// Find and Create then answer the key they started from.
std::vector<std::string> Split(const char* path) {
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = path; p != nullptr && *p != 0; ++p) {
    if (*p == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += *p;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

std::shared_ptr<Key> Find(std::shared_ptr<Key> from, const char* path) {
  for (const std::string& part : Split(path)) {
    auto it = from->children.find(Folded(part));
    if (it == from->children.end()) return nullptr;
    from = it->second;
  }
  return from;
}

// Walks the path and adds what is missing: with "CLSID" present, "clsid\Foo" enters it, leaves its
// spelling alone and adds just "Foo".
std::shared_ptr<Key> Create(std::shared_ptr<Key> from, const char* path) {
  for (const std::string& part : Split(path)) {
    auto& child = from->children[Folded(part)];
    if (!child) {
      child = std::make_shared<Key>();
      child->name = part;
      child->parent = from.get();
    }
    from = child;
  }
  return from;
}

// Takes the registry lock and answers an injected failure, if this call is the one.
struct Call {
  // The lock is held from here until the Call goes out of scope at the end of the caller's body,
  // so the check for a failure and the work after it are one step to other threads.
  explicit Call(Registry& registry) : registry(registry), guard(registry.lock) {
    if (registry.callFault.Strike()) failure = registry.injectedError;
  }
  Registry& registry;
  std::lock_guard<std::mutex> guard;
  LSTATUS failure = ERROR_SUCCESS;
};

// A null name and "" both mean the default value. Setting an existing value replaces its type, its
// data and the spelling of its name.
void SetValue(Key& key, const char* name, DWORD type, const BYTE* data, DWORD length) {
  Value& value = key.values[Folded(name != nullptr ? name : "")];
  value.name = name != nullptr ? name : "";
  value.type = type;
  value.data.assign(data, data + length);
}

}  // namespace

extern "C" {

LSTATUS RegCreateKeyA(HKEY parent, LPCSTR subkey, HKEY* result) {
  return AnswerOutOfMemory(LSTATUS(ERROR_OUTOFMEMORY), [&]() -> LSTATUS {
    if (result == nullptr) return invalidParameter;
    Call call(TheRegistry());
    if (call.failure) return call.failure;
    auto from = Resolve(call.registry, parent);
    if (!from) return invalidHandle;
    if (from->deleted) return keyDeleted;
    *result = NewHandle(Create(from, subkey));
    return *result != nullptr ? ERROR_SUCCESS : LSTATUS(ERROR_OUTOFMEMORY);
  });
}

LSTATUS RegOpenKeyExA(HKEY parent, LPCSTR subkey, DWORD, REGSAM, HKEY* result) {
  return AnswerOutOfMemory(LSTATUS(ERROR_OUTOFMEMORY), [&]() -> LSTATUS {
    if (result == nullptr) return invalidParameter;
    Call call(TheRegistry());
    if (call.failure) return call.failure;
    auto from = Resolve(call.registry, parent);
    if (!from) return invalidHandle;
    if (from->deleted) return keyDeleted;
    auto key = Find(from, subkey);
    if (!key) return LSTATUS(ERROR_FILE_NOT_FOUND);
    *result = NewHandle(key);
    return *result != nullptr ? ERROR_SUCCESS : LSTATUS(ERROR_OUTOFMEMORY);
  });
}

LSTATUS RegSetValueA(HKEY key, LPCSTR subkey, DWORD type, LPCSTR data, DWORD) {
  return AnswerOutOfMemory(LSTATUS(ERROR_OUTOFMEMORY), [&]() -> LSTATUS {
    if (type != REG_SZ || data == nullptr) return invalidParameter;
    Call call(TheRegistry());
    if (call.failure) return call.failure;
    auto target = Resolve(call.registry, key);
    if (!target) return invalidHandle;
    if (target->deleted) return keyDeleted;
    if (subkey != nullptr && subkey[0] != 0) target = Create(target, subkey);
    // As on the platform, the string's own length counts, not the length passed.
    SetValue(*target, "", REG_SZ, reinterpret_cast<const BYTE*>(data),
             DWORD(std::strlen(data) + 1));
    return ERROR_SUCCESS;
  });
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD length) {
  return AnswerOutOfMemory(LSTATUS(ERROR_OUTOFMEMORY), [&]() -> LSTATUS {
    // Null data with length 0 is accepted and stores an empty value.
    if (data == nullptr && length != 0) return invalidParameter;
    Call call(TheRegistry());
    if (call.failure) return call.failure;
    auto target = Resolve(call.registry, key);
    if (!target) return invalidHandle;
    if (target->deleted) return keyDeleted;
    SetValue(*target, name, type, data, length);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* length) {
  return AnswerOutOfMemory(LSTATUS(ERROR_OUTOFMEMORY), [&]() -> LSTATUS {
    Call call(TheRegistry());
    if (call.failure) return call.failure;
    auto target = Resolve(call.registry, key);
    if (!target) return invalidHandle;
    if (target->deleted) return keyDeleted;
    auto it = target->values.find(Folded(name != nullptr ? name : ""));
    if (it == target->values.end()) return LSTATUS(ERROR_FILE_NOT_FOUND);
    const Value& value = it->second;
    if (type != nullptr) *type = value.type;
    if (length == nullptr) return data == nullptr ? ERROR_SUCCESS : invalidParameter;
    // The capacity is saved first, since the next line overwrites it with the size needed. For
    // "abc" set by RegSetValueA that size is 4: a null `data` just learns it, a capacity of 3
    // answers ERROR_MORE_DATA with 4 in `length`, and 4 or more gets the bytes.
    const DWORD capacity = *length;
    *length = DWORD(value.data.size());
    if (data == nullptr) return ERROR_SUCCESS;
    if (capacity < value.data.size()) return LSTATUS(ERROR_MORE_DATA);
    std::copy(value.data.begin(), value.data.end(), data);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* nameLength, DWORD*, LPSTR, DWORD*,
                      FILETIME*) {
  return AnswerOutOfMemory(LSTATUS(ERROR_OUTOFMEMORY), [&]() -> LSTATUS {
    if (name == nullptr || nameLength == nullptr) return invalidParameter;
    Call call(TheRegistry());
    if (call.failure) return call.failure;
    auto target = Resolve(call.registry, key);
    if (!target) return invalidHandle;
    if (target->deleted) return keyDeleted;
    // The index counts positions in the current sorted map, so deleting a child moves the later
    // ones down. A caller that deletes while it enumerates has to ask for index 0 again.
    if (index >= target->children.size()) return LSTATUS(ERROR_NO_MORE_ITEMS);
    const std::string& childName = std::next(target->children.begin(), index)->second->name;
    // The length passed in counts the terminator and the one answered does not: "CLSID" needs 6
    // and reports 5.
    if (childName.size() + 1 > *nameLength) return LSTATUS(ERROR_MORE_DATA);
    std::memcpy(name, childName.c_str(), childName.size() + 1);
    *nameLength = DWORD(childName.size());
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteKeyA(HKEY parent, LPCSTR subkey) {
  return AnswerOutOfMemory(LSTATUS(ERROR_OUTOFMEMORY), [&]() -> LSTATUS {
    Call call(TheRegistry());
    if (call.failure) return call.failure;
    auto from = Resolve(call.registry, parent);
    if (!from) return invalidHandle;
    // Find answers the starting key for an empty path, so without this check the key behind the
    // handle would be deleted itself.
    if (subkey == nullptr || subkey[0] == 0) return invalidParameter;
    auto key = Find(from, subkey);
    if (!key) return LSTATUS(ERROR_FILE_NOT_FOUND);
    if (!key->children.empty() || key->undeletable) return LSTATUS(ERROR_ACCESS_DENIED);
    key->deleted = true;
    // The local `key` still shares ownership here. Without it, erasing the map entry could free
    // the key if no handle were open on it.
    key->parent->children.erase(Folded(key->name));
    return ERROR_SUCCESS;
  });
}

// The root constant is no heap handle and must not be deleted. This call builds no Call, so it
// neither takes the lock nor can be chosen for an injected failure.
LSTATUS RegCloseKey(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  if (key == nullptr) return invalidHandle;
  delete reinterpret_cast<Handle*>(key);
  openHandles.fetch_sub(1);
  return ERROR_SUCCESS;
}
}

namespace tenvora::runtime {

void FailNthRegistryCall(int32_t n, int32_t error) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  registry.callFault.Arm(n);
  registry.injectedError = error;
}

bool RegistryCallFailurePending() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  return registry.callFault.Pending();
}

int64_t OpenRegistryKeys() { return openHandles.load(); }

void KeepRegistryKey(const char* path, bool keep) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  // A path that is not found is ignored.
  if (auto key = Find(registry.root, path)) key->undeletable = keep;
}

// Keys marked undeletable go too, and an armed failure stays armed.
void ClearRegistry() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  for (auto& child : registry.root->children) child.second->deleted = true;
  registry.root->children.clear();
}

}  // namespace tenvora::runtime
