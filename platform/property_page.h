// Property pages: the interfaces through which an object names its pages and a frame drives
// one (ISpecifyPropertyPages, IPropertyPage, IPropertyPageSite), with the window records they
// pass. Declared for every target; only the Windows module has a page.
#pragma once

#include "platform/com.h"

inline constexpr IID IID_ISpecifyPropertyPages = {
    0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IPropertyPageSite = {
    0xB196B28C, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IPropertyPage = {
    0xB196B28D, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

struct HWND__;
using HWND = HWND__*;
using WPARAM = ULONG_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;

struct POINT {
  LONG x;
  LONG y;
};
struct SIZE {
  LONG cx;
  LONG cy;
};
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPCRECT = const RECT*;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

// A counted array of GUIDs whose elements the caller frees with CoTaskMemFree.
struct CAUUID {
  ULONG cElems;
  GUID* pElems;
};

struct PROPPAGEINFO {
  ULONG cb;
  LPOLESTR pszTitle;  // CoTaskMemAlloc'd; the frame frees it
  SIZE size;
  LPOLESTR pszDocString;
  LPOLESTR pszHelpFile;
  DWORD dwHelpContext;
};

// What a page tells its site in OnStatusChange.
constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;
constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x2;
constexpr DWORD PROPPAGESTATUS_CLEAN = 0x4;

struct ISpecifyPropertyPages : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) = 0;
};

struct IPropertyPageSite : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* locale) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** container) = 0;
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message) = 0;
};

struct IPropertyPage : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) = 0;
  virtual HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL modal) = 0;
  virtual HRESULT STDMETHODCALLTYPE Deactivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) = 0;
  virtual HRESULT STDMETHODCALLTYPE Show(UINT show) = 0;
  virtual HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsPageDirty() = 0;
  virtual HRESULT STDMETHODCALLTYPE Apply() = 0;
  virtual HRESULT STDMETHODCALLTYPE Help(LPCOLESTR helpFolder) = 0;
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message) = 0;
};

#if defined(_WIN32)
static_assert(sizeof(MSG) == (sizeof(void*) == 8 ? 48 : 28), "MSG's layout");
static_assert(sizeof(PROPPAGEINFO) == (sizeof(void*) == 8 ? 48 : 28), "PROPPAGEINFO's layout");
static_assert(sizeof(CAUUID) == (sizeof(void*) == 8 ? 16 : 8), "CAUUID's layout");
#endif
