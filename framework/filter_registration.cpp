/*
 * Writes and removes filter registrations through either generation of the platform's filter
 * mapper. The two public entry points run inside WithCom, create a mapper there and pass each
 * setup record to the routine for that interface. Both routines unregister first, so registering
 * replaces an earlier entry. IFilterMapper2 takes a filter with its pins in one call, while the
 * older mapper is told of the filter, each pin and each type separately.
 */
#include "framework/filter_registration.h"

#include "kit/com_ptr.h"
#include "platform/win32.h"

namespace tenvora {

namespace {

// The mapper's answer for a filter it does not know.
constexpr HRESULT filterNotRegistered = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// Runs `use` with COM initialised for the call, then lets the runtime unload what the
// mapper loaded.
template <typename Use>
HRESULT WithCom(Use use) {
  // S_FALSE, for a thread already initialised, is a success and needs its own CoUninitialize. A
  // failure, such as a thread in another apartment model, must not be balanced, but `use` still
  // runs.
  const HRESULT initialized = CoInitialize(nullptr);
  // The callers keep their mapper pointers inside `use`, so these are released before COM is
  // uninitialised below.
  const HRESULT hr = use();
  CoFreeUnusedLibraries();
  if (SUCCEEDED(initialized)) CoUninitialize();
  return hr;
}

}  // namespace

HRESULT RegisterWithMapper2(const FilterSetupRecord* setup, IFilterMapper2* mapper,
                            BOOL registering) {
  if (setup == nullptr) return S_FALSE;
  HRESULT hr = mapper->UnregisterFilter(nullptr, nullptr, *setup->clsid);
  if (registering) {
    REGFILTER2 registration = {};
    // Version 1 selects the REGFILTERPINS form of the pin list, which is what the setup record
    // holds.
    registration.dwVersion = 1;
    registration.dwMerit = setup->merit;
    registration.cPins = setup->pinCount;
    registration.rgPins = setup->pins;
    // Overwrites the result of unregistering, which matters only when nothing is registered
    // afterwards.
    hr = mapper->RegisterFilter(*setup->clsid, setup->name, nullptr, nullptr, nullptr,
                                &registration);
  }
  return hr == filterNotRegistered ? S_OK : hr;
}

HRESULT RegisterWithMapper(const FilterSetupRecord* setup, IFilterMapper* mapper,
                           BOOL registering) {
  if (setup == nullptr) return S_FALSE;
  HRESULT hr = mapper->UnregisterFilter(*setup->clsid);
  if (registering) {
    hr = mapper->RegisterFilter(*setup->clsid, setup->name, setup->merit);
    // The older mapper needs the filter before its pins and a pin before its types. Two pins with
    // one type each make five calls: filter, pin, type, pin, type. The first failure ends both
    // loops.
    for (ULONG p = 0; p < setup->pinCount && SUCCEEDED(hr); ++p) {
      const REGFILTERPINS& pin = setup->pins[p];
      const CLSID connectsTo =
          pin.clsConnectsToFilter != nullptr ? *pin.clsConnectsToFilter : GUID_NULL;
      hr = mapper->RegisterPin(*setup->clsid, pin.strName, pin.bRendered, pin.bOutput, pin.bZero,
                               pin.bMany, connectsTo, pin.strConnectsToPin);
      for (UINT t = 0; t < pin.nMediaTypes && SUCCEEDED(hr); ++t) {
        hr = mapper->RegisterPinType(*setup->clsid, pin.strName, *pin.lpMediaType[t].clsMajorType,
                                     *pin.lpMediaType[t].clsMinorType);
      }
    }
  }
  return hr == filterNotRegistered ? S_OK : hr;
}

HRESULT RegisterTableFilters(const FactoryTable& table, BOOL registering) {
  return WithCom([&] {
    ComPtr<IFilterMapper2> mapper2;
    ComPtr<IFilterMapper> mapper;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFilterMapper2, mapper2.put_void());
    if (FAILED(hr)) {
      hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                            mapper.put_void());
    }
    // When neither mapper could be created, hr is still a failure here, so the loop is skipped and
    // no null mapper is used.
    for (LONG i = 0; i < table.rowCount && SUCCEEDED(hr); ++i) {
      const FilterSetupRecord* setup = table.rows[i].setup;
      if (setup == nullptr) continue;
      hr = mapper2 ? RegisterWithMapper2(setup, mapper2.get(), registering)
                   : RegisterWithMapper(setup, mapper.get(), registering);
    }
    return hr;
  });
}

HRESULT RegisterSetupData(const FilterSetupRecord* setup, BOOL registering) {
  if (setup == nullptr) return S_FALSE;
  return WithCom([&] {
    ComPtr<IFilterMapper> mapper;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFilterMapper, mapper.put_void());
    if (SUCCEEDED(hr)) hr = RegisterWithMapper(setup, mapper.get(), registering);
    return hr;
  });
}

}  // namespace tenvora
