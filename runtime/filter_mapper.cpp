// The filter mapper: one object answering IFilterMapper2 and the older IFilterMapper, keeping
// each registration in the registry tree:
//
//   CLSID\{083863F1-70DE-11D0-BD40-00A0C911CE86}\Instance\{filter}
//       FriendlyName, CLSID, Merit (REG_DWORD)
//       Pins\<pin>            Direction ("Input" or "Output")
//       Pins\<pin>\Types\{major}\{minor}
//
// Unregistering a filter that is not registered answers HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
// as the platform's does.
// IFilterMapper::EnumMatchingFilters finds filters by merit and pin types.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kit/com_class.h"
#include "kit/com_ptr.h"
#include "platform/media.h"
#include "platform/win32.h"
#include "runtime/no_throw.h"
#include "runtime/runtime_classes.h"
#include "runtime/text.h"

namespace tenvora::runtime {
namespace {

// Keeps filter registrations as registry keys and answers queries by reading them back, so the
// mapper object itself holds no state between calls. Both registration interfaces funnel into the
// private WriteFilter, WritePin and WritePinType, which build their paths from FilterKey and
// create whatever keys are missing. A query walks the instance keys, tests merit and then pins
// through PinMatches, and copies the hits into a list. RegFilterEnumerator hands that list out, so
// registry changes made after the query do not show in it. Unregistering goes through DeleteTree,
// which removes children before their parent.
constexpr char instances[] = "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance";
constexpr HRESULT notRegistered = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

std::string GuidText(REFGUID guid) {
  // The braced text of a GUID is 38 characters, and the terminating null makes 39.
  WCHAR wide[39];
  StringFromGUID2(guid, wide, 39);
  return Utf8FromWide(wide);
}

bool GuidFromText(const std::string& text, GUID* guid) {
  unsigned d1, d2, d3, b[8];
  // All eleven fields must be read: three numbers and eight single bytes. For
  // {083863F1-70DE-11D0-BD40-00A0C911CE86}, d1 is 0x083863F1, b[0] is 0xBD, b[1] is 0x40 and b[7]
  // is 0x86. A subkey whose name does not parse this way is passed over by the callers, and the
  // output GUID is left untouched.
  if (std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0],
                  &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]) != 11) {
    return false;
  }
  *guid = {uint32_t(d1), uint16_t(d2), uint16_t(d3), {}};
  for (int i = 0; i < 8; ++i) guid->Data4[i] = uint8_t(b[i]);
  return true;
}

std::string FilterKey(REFCLSID filter) { return std::string(instances) + "\\" + GuidText(filter); }

// ERROR_SUCCESS is 0 and maps to S_OK, so a registry status can be returned directly as a method's
// result. ERROR_FILE_NOT_FOUND, which is 2, becomes 0x80070002, the same value as notRegistered.
HRESULT Status(LSTATUS status) { return HRESULT_FROM_WIN32(DWORD(status)); }

// The stored size counts the terminating null, as REG_SZ data requires: "Output" is written as 7
// bytes.
HRESULT SetString(HKEY key, const char* name, const std::string& text) {
  return Status(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                               DWORD(text.size() + 1)));
}

// Opens (creating) a key below HKEY_CLASSES_ROOT.
struct OwnedKey {
  // Null means nothing is open, and the destructor then does nothing. The registry calls fill this
  // member through its address. The struct owns the handle, so it must be passed by pointer: a
  // copy would close the same handle a second time.
  HKEY key = nullptr;
  ~OwnedKey() {
    if (key != nullptr) RegCloseKey(key);
  }
};

// RegCreateKeyA opens the key if it exists and also creates missing parents. Registering a filter
// again therefore overwrites its values but leaves pins from an earlier registration in place.
HRESULT CreateKey(const std::string& path, OwnedKey* out) {
  return Status(RegCreateKeyA(HKEY_CLASSES_ROOT, path.c_str(), &out->key));
}

// Collects the names up front instead of visiting keys during the enumeration. DeleteTree depends
// on this, because deleting a key while enumerating by index would shift the later ones and skip
// some.
std::vector<std::string> Subkeys(HKEY key) {
  std::vector<std::string> names;
  char name[MAX_PATH];
  for (DWORD i = 0;; ++i) {
    // RegEnumKeyExA overwrites the size with the length of the name it returned, so it has to be
    // set back to the buffer's capacity on each round.
    DWORD size = MAX_PATH;
    if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    names.push_back(name);
  }
  return names;
}

// Deletes the key and everything below it; the answer is that of deleting the key itself,
// which fails while anything below could not go.
LSTATUS DeleteTree(HKEY parent, const std::string& name) {
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExA(parent, name.c_str(), 0, MAXIMUM_ALLOWED, &key);
  if (status != ERROR_SUCCESS) return status;
  // Children go first because RegDeleteKeyA refuses a key that still has subkeys. A child's own
  // failure needs no check here, since it makes the final delete of this key fail.
  for (const std::string& child : Subkeys(key)) DeleteTree(key, child);
  RegCloseKey(key);
  return RegDeleteKeyA(parent, name.c_str());
}

// One matching filter as it was when the query ran. The name is held as UTF-16 so that Next can
// copy it into a REGFILTER without converting.
struct Found {
  CLSID clsid;
  std::u16string name;
};

class RegFilterEnumerator final : public ComClass<Face<IEnumRegFilters, IID_IEnumRegFilters>> {
 public:
  explicit RegFilterEnumerator(std::vector<Found> found) : found(std::move(found)) {}
  HRESULT STDMETHODCALLTYPE Next(ULONG wanted, REGFILTER** filters, ULONG* fetched) override {
    if (filters == nullptr) return E_POINTER;
    ULONG handedOut = 0;
    for (; handedOut < wanted && position < found.size(); ++handedOut, ++position) {
      const Found& f = found[position];
      // The record and its name share one block, so the caller frees both with a single
      // CoTaskMemFree. A name of 5 units adds 2 * (5 + 1) = 12 bytes, the terminator included.
      const size_t bytes = sizeof(REGFILTER) + 2 * (f.name.size() + 1);
      auto* record = static_cast<REGFILTER*>(CoTaskMemAlloc(bytes));
      // Running out of memory ends the batch early. The position has not moved past this entry, so
      // a later call starts with it, and the records already handed out are still counted in
      // fetched.
      if (record == nullptr) break;
      record->Clsid = f.clsid;
      // The name starts directly behind the structure, in the extra bytes allocated above.
      record->Name = reinterpret_cast<WCHAR*>(record + 1);
      std::memcpy(record->Name, f.name.c_str(), 2 * (f.name.size() + 1));
      filters[handedOut] = record;
    }
    if (fetched != nullptr) *fetched = handedOut;
    // Asking for 3 when 2 remain hands out 2, sets fetched to 2 and answers S_FALSE.
    return handedOut == wanted ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG skipped) override {
    position = std::min(found.size(), position + skipped);
    return position < found.size() ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumRegFilters** copy) override {
    return AnswerOutOfMemory(E_OUTOFMEMORY, [&]() -> HRESULT {
      if (copy == nullptr) return E_POINTER;
      *copy = nullptr;
      // The clone gets its own copy of the list, so the two enumerators advance independently.
      // std::nothrow covers only the object's own memory; copying the list can still throw, which
      // is why this runs inside AnswerOutOfMemory.
      auto* clone = new (std::nothrow) RegFilterEnumerator(found);
      if (clone == nullptr) return E_OUTOFMEMORY;
      clone->position = position;
      clone->AddRef();
      *copy = clone;
      return S_OK;
    });
  }

 private:
  std::vector<Found> found;
  // Index of the next entry to hand out; equal to the list's size once everything has been taken.
  size_t position = 0;
};

// Whether a pin key of a registered filter has the direction and a type matching the query.
bool PinMatches(HKEY pins, const std::string& pin, bool output, REFGUID major, REFGUID minor) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(pins, pin.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  char direction[16] = "";
  DWORD size = sizeof direction;
  RegQueryValueExA(key, "Direction", nullptr, nullptr, reinterpret_cast<BYTE*>(direction), &size);
  bool matches = false;
  // Anything other than "Output" counts as an input pin, including a pin with no Direction value,
  // for which the buffer stays empty.
  if ((std::strcmp(direction, "Output") == 0) == output) {
    HKEY types = nullptr;
    if (RegOpenKeyExA(key, "Types", 0, KEY_READ, &types) == ERROR_SUCCESS) {
      for (const std::string& majorText : Subkeys(types)) {
        GUID registeredMajor;
        if (!GuidFromText(majorText, &registeredMajor)) continue;
        // GUID_NULL in the query accepts any registered major type.
        if (major != GUID_NULL && registeredMajor != major) continue;
        HKEY minors = nullptr;
        if (RegOpenKeyExA(types, majorText.c_str(), 0, KEY_READ, &minors) != ERROR_SUCCESS)
          continue;
        for (const std::string& minorText : Subkeys(minors)) {
          GUID registeredMinor;
          // The minor type is a wildcard from either side: GUID_NULL in the query accepts any
          // registered minor, and a registered GUID_NULL accepts any queried one. A match needs at
          // least one registered major and minor pair, so a pin without types does not match.
          if (GuidFromText(minorText, &registeredMinor) &&
              (minor == GUID_NULL || registeredMinor == GUID_NULL || registeredMinor == minor)) {
            matches = true;
          }
        }
        RegCloseKey(minors);
      }
      RegCloseKey(types);
    }
  }
  RegCloseKey(key);
  return matches;
}

class FilterMapper final : public ComClass<Face<IFilterMapper2, IID_IFilterMapper2>,
                                           Face<IFilterMapper, IID_IFilterMapper>> {
 public:
  // IFilterMapper2.
  HRESULT STDMETHODCALLTYPE CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnregisterFilter(const CLSID*, LPCOLESTR, REFCLSID filter) override {
    return Unregister(filter);
  }
  HRESULT STDMETHODCALLTYPE RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker,
                                           const CLSID*, LPCOLESTR,
                                           const REGFILTER2* registration) override {
    return AnswerOutOfMemory(E_OUTOFMEMORY, [&]() -> HRESULT {
      if (name == nullptr || registration == nullptr) return E_POINTER;
      if (moniker != nullptr) *moniker = nullptr;
      // Version 1 is the layout whose cPins and rgPins are read below. Other versions are turned
      // away before anything is written.
      if (registration->dwVersion != 1) return E_NOTIMPL;
      HRESULT hr = WriteFilter(filter, name, registration->dwMerit);
      // The first failure ends both loops and becomes the result. Keys written before it are not
      // rolled back.
      for (ULONG p = 0; p < registration->cPins && SUCCEEDED(hr); ++p) {
        const REGFILTERPINS& pin = registration->rgPins[p];
        hr = WritePin(filter, pin.strName, pin.bOutput);
        for (UINT t = 0; t < pin.nMediaTypes && SUCCEEDED(hr); ++t) {
          hr = WritePinType(filter, pin.strName, *pin.lpMediaType[t].clsMajorType,
                            *pin.lpMediaType[t].clsMinorType);
        }
      }
      return hr;
    });
  }
  HRESULT STDMETHODCALLTYPE EnumMatchingFilters(IEnumMoniker**, DWORD, BOOL, DWORD, BOOL, DWORD,
                                                const GUID*, const REGPINMEDIUM*, const CLSID*,
                                                BOOL, BOOL, DWORD, const GUID*, const REGPINMEDIUM*,
                                                const CLSID*) override {
    return E_NOTIMPL;
  }

  // IFilterMapper.
  HRESULT STDMETHODCALLTYPE RegisterFilter(CLSID filter, LPCWSTR name, DWORD merit) override {
    return AnswerOutOfMemory(E_OUTOFMEMORY, [&]() -> HRESULT {
      if (name == nullptr) return E_POINTER;
      return WriteFilter(filter, name, merit);
    });
  }
  HRESULT STDMETHODCALLTYPE RegisterFilterInstance(CLSID, LPCWSTR, CLSID*) override {
    return E_NOTIMPL;
  }
  // Only the pin's name and direction are stored; the remaining arguments are accepted and
  // ignored.
  HRESULT STDMETHODCALLTYPE RegisterPin(CLSID filter, LPCWSTR name, BOOL, BOOL output, BOOL, BOOL,
                                        CLSID, LPCWSTR) override {
    return AnswerOutOfMemory(E_OUTOFMEMORY, [&]() -> HRESULT {
      if (name == nullptr) return E_POINTER;
      return WritePin(filter, name, output);
    });
  }
  HRESULT STDMETHODCALLTYPE RegisterPinType(CLSID filter, LPCWSTR pin, CLSID major,
                                            CLSID minor) override {
    return AnswerOutOfMemory(E_OUTOFMEMORY, [&]() -> HRESULT {
      if (pin == nullptr) return E_POINTER;
      return WritePinType(filter, pin, major, minor);
    });
  }
  HRESULT STDMETHODCALLTYPE UnregisterFilter(CLSID filter) override {
    return AnswerOutOfMemory(E_OUTOFMEMORY, [&] { return Unregister(filter); });
  }
  HRESULT STDMETHODCALLTYPE UnregisterFilterInstance(CLSID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnregisterPin(CLSID filter, LPCWSTR name) override {
    return AnswerOutOfMemory(E_OUTOFMEMORY, [&]() -> HRESULT {
      if (name == nullptr) return E_POINTER;
      OwnedKey pins;
      // A filter that has no Pins key gets the same answer as one that is not registered at all.
      if (RegOpenKeyExA(HKEY_CLASSES_ROOT, (FilterKey(filter) + "\\Pins").c_str(), 0,
                        MAXIMUM_ALLOWED, &pins.key) != ERROR_SUCCESS) {
        return notRegistered;
      }
      DeleteTree(pins.key, Utf8FromWide(name));
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE EnumMatchingFilters(IEnumRegFilters** out, DWORD merit,
                                                BOOL inputNeeded, CLSID inMajor, CLSID inMinor,
                                                BOOL, BOOL outputNeeded, CLSID outMajor,
                                                CLSID outMinor) override {
    return AnswerOutOfMemory(E_OUTOFMEMORY, [&]() -> HRESULT {
      if (out == nullptr) return E_POINTER;
      std::vector<Found> found;
      OwnedKey all;
      // If the Instance key cannot be opened, the list stays empty and the caller still receives
      // an enumerator with S_OK.
      if (RegOpenKeyExA(HKEY_CLASSES_ROOT, instances, 0, KEY_READ, &all.key) == ERROR_SUCCESS) {
        for (const std::string& instance : Subkeys(all.key)) {
          Found f;
          if (!GuidFromText(instance, &f.clsid)) continue;
          OwnedKey key;
          if (RegOpenKeyExA(all.key, instance.c_str(), 0, KEY_READ, &key.key) != ERROR_SUCCESS)
            continue;
          // A filter without a Merit value keeps 0 and passes only when the requested merit is 0.
          // The bound is inclusive: for a request of 100, a merit of 100 passes and 99 does not.
          DWORD filterMerit = 0, size = sizeof filterMerit;
          RegQueryValueExA(key.key, "Merit", nullptr, nullptr,
                           reinterpret_cast<BYTE*>(&filterMerit), &size);
          if (filterMerit < merit) continue;
          char name[MAX_PATH] = "";
          size = sizeof name;
          RegQueryValueExA(key.key, "FriendlyName", nullptr, nullptr, reinterpret_cast<BYTE*>(name),
                           &size);
          f.name = WideFromUtf8(name);
          OwnedKey pins;
          // The result is not checked because a failed open leaves the handle null, which is
          // tested below. A filter without pins can still match when neither direction is needed.
          RegOpenKeyExA(key.key, "Pins", 0, KEY_READ, &pins.key);
          // A direction that is not needed starts out satisfied, and the short-circuit below then
          // spares the registry reads for it. The input and the output may be satisfied by
          // different pins.
          bool input = !inputNeeded, output = !outputNeeded;
          if (pins.key != nullptr) {
            for (const std::string& pin : Subkeys(pins.key)) {
              input = input || PinMatches(pins.key, pin, false, inMajor, inMinor);
              output = output || PinMatches(pins.key, pin, true, outMajor, outMinor);
            }
          }
          if (input && output) found.push_back(f);
        }
      }
      *out = nullptr;
      auto* enumerator = new (std::nothrow) RegFilterEnumerator(std::move(found));
      if (enumerator == nullptr) return E_OUTOFMEMORY;
      enumerator->AddRef();
      *out = enumerator;
      return S_OK;
    });
  }

 private:
  HRESULT WriteFilter(REFCLSID filter, LPCWSTR name, DWORD merit) {
    OwnedKey key;
    HRESULT hr = CreateKey(FilterKey(filter), &key);
    if (SUCCEEDED(hr)) hr = SetString(key.key, "FriendlyName", Utf8FromWide(name));
    if (SUCCEEDED(hr)) hr = SetString(key.key, "CLSID", GuidText(filter));
    if (SUCCEEDED(hr)) {
      hr = Status(RegSetValueExA(key.key, "Merit", 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&merit), sizeof merit));
    }
    return hr;
  }
  // Creates the pin's key below the filter even if the filter was never registered, in which case
  // the filter's key exists without a name or merit.
  HRESULT WritePin(REFCLSID filter, LPCWSTR pin, BOOL output) {
    OwnedKey key;
    HRESULT hr = CreateKey(FilterKey(filter) + "\\Pins\\" + Utf8FromWide(pin), &key);
    if (SUCCEEDED(hr)) hr = SetString(key.key, "Direction", output ? "Output" : "Input");
    return hr;
  }
  // The key path itself is the record and no value is written, so registering the same pair twice
  // changes nothing. If WritePin has not run for this pin, its key has no Direction and PinMatches
  // treats it as an input.
  HRESULT WritePinType(REFCLSID filter, LPCWSTR pin, REFGUID major, REFGUID minor) {
    OwnedKey key;
    return CreateKey(FilterKey(filter) + "\\Pins\\" + Utf8FromWide(pin) + "\\Types\\" +
                         GuidText(major) + "\\" + GuidText(minor),
                     &key);
  }
  // A filter that is not registered is ERROR_FILE_NOT_FOUND as a result code; any other
  // registry failure is answered as what it is.
  HRESULT Unregister(REFCLSID filter) {
    OwnedKey all;
    LSTATUS status = RegOpenKeyExA(HKEY_CLASSES_ROOT, instances, 0, MAXIMUM_ALLOWED, &all.key);
    if (status != ERROR_SUCCESS) return Status(status);
    const std::string name = GuidText(filter);
    // Looks the filter up before deleting, so a missing registration is answered without touching
    // the tree.
    OwnedKey probe;
    status = RegOpenKeyExA(all.key, name.c_str(), 0, KEY_READ, &probe.key);
    if (status != ERROR_SUCCESS) return Status(status);
    return Status(DeleteTree(all.key, name));
  }
};

}  // namespace

HRESULT CreateFilterMapper(IUnknown* outer, REFIID iid, void** out) {
  return CreateUnaggregated<FilterMapper>(outer, iid, out);
}

}  // namespace tenvora::runtime
