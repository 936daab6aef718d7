// SilenceGatePage: the Tenvora Filter's property page, "Tenvora Filter Properties" (Windows
// only). It shows the threshold in sample units and in dBFS of the connected format (typing
// either updates the other; a value outside the format's range is refused with a message),
// drop-all with a line saying what it does, and a status (gate open or closed, the opening's
// time in ms and peaks in units and dBFS, the seconds passed with their fractions)
// refreshed while the page is open. Apply sets the filter through its control interface;
// until then the filter is left as it was. Built of plain Win32 controls made in code.
//
// Threads: a frame calls the page on the thread that owns its window, which is where the
// page's window and its timer run; nothing here locks.
#pragma once

#include "com/com_object.h"
#include "gate/gate_opening.h"
#include "platform/win32_ui.h"
#include "tenvora/silence_gate.h"

namespace tenvora {

class SilenceGatePage : public ComObject, public ForwardingFace<IPropertyPage, SilenceGatePage> {
 public:
  // The controls, for the frame's dialog navigation and for tests that type into them.
  enum Control : int {
    unitsEdit = 101,
    decibelsEdit = 102,
    dropAllCheck = 103,
    statusText = 104,
    messageText = 105,
    dropAllNote = 106,
  };
  // The page's size in pixels, as GetPageInfo tells the frame.
  static constexpr LONG width = 440;
  static constexpr LONG height = 204;
  static constexpr WCHAR windowClass[] = u"TenvoraGatePage";

  // The factory table's creation routine; a page cannot be aggregated.
  static ComObject* Create(IUnknown* outer, HRESULT* hr);
  // The factory table's init routine: the page's window class goes with the module.
  static void Init(BOOL loading, const CLSID* clsid);

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // IPropertyPage.
  HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override;
  HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL modal) override;
  HRESULT STDMETHODCALLTYPE Deactivate() override;
  HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override;
  HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override;
  HRESULT STDMETHODCALLTYPE Show(UINT show) override;
  HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) override;
  HRESULT STDMETHODCALLTYPE IsPageDirty() override;
  // E_INVALIDARG while a field holds a value that is refused; the filter is not touched.
  HRESULT STDMETHODCALLTYPE Apply() override;
  HRESULT STDMETHODCALLTYPE Help(LPCOLESTR helpFolder) override;
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message) override;

 private:
  explicit SilenceGatePage(IUnknown* outer) : ComObject(outer) {}
  ~SilenceGatePage() override;

  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void MakeControls();
  void OnUnitsChanged();
  void OnDecibelsChanged();
  void ShowStatus();
  void ShowRange();
  void SetText(int control, const char* text);
  void MarkDirty();
  void Release(IUnknown** held);
  // The largest peak of the connected format (0 without one).
  LONG FullScale() const;

  IPropertyPageSite* site = nullptr;
  ISilenceGateSettings* settings = nullptr;
  ISilenceGateControl* control = nullptr;
  ISilenceGateOpening* opening = nullptr;  // the module's own objects answer it; else null
  HWND window = nullptr;
  LONG bits = 0;  // of the connected format, when the page was activated
  LONG threshold = 0;
  bool dropAll = false;
  bool valid = true;      // both fields hold a value that can be applied
  bool dirty = false;     // changed since the last Apply
  bool updating = false;  // the page is writing a field itself
};

}  // namespace tenvora
