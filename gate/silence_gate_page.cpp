/*
 * Lets a user edit a gate's threshold and drop-all in a small Win32 window and watch the gate's
 * state. SetObjects must come first: it reads the current settings, and Activate refuses to build
 * the window without them. Typing reaches WindowProcedure, which hands it to one of two change
 * handlers; each parses its own field, stores the result in the shared threshold and rewrites the
 * other field. Nothing goes to the gate until Apply, while a timer keeps the status line on the
 * live values rather than on the pending ones.
 */
#include "gate/silence_gate_page.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "com/module.h"
#include "gate/levels.h"

namespace tenvora {

namespace {

constexpr UINT_PTR refreshTimer = 1;
constexpr UINT refreshMilliseconds = 250;
// Without a connected format the threshold is bounded by the widest format the filter takes.
constexpr LONG widestFullScale = LONG(1) << 23;

// The page's text is ASCII; anything else typed makes a field unreadable.
bool ReadAscii(HWND field, char* text, int capacity) {
  WCHAR wide[64];
  const int length = GetWindowTextW(field, wide, 64);
  // Leaves room for the terminator written after the loop.
  if (length < 0 || length >= capacity) return false;
  for (int i = 0; i < length; ++i) {
    if (wide[i] > 0x7E) return false;
    text[i] = char(wide[i]);
  }
  text[length] = 0;
  return true;
}

void WriteAscii(HWND field, const char* text) {
  WCHAR wide[160];
  // Stops at 159 characters so that the terminator fits into the 160 of the buffer; longer text is
  // cut.
  int i = 0;
  for (; text[i] != 0 && i < 159; ++i) wide[i] = WCHAR(static_cast<unsigned char>(text[i]));
  wide[i] = 0;
  SetWindowTextW(field, wide);
}

// A whole number from 0 to `limit`, nothing else around it but spaces.
bool ParseUnits(const char* text, LONG limit, LONG* units) {
  while (*text == ' ') ++text;
  // The first character must be a digit, because strtoll itself would take a sign or other white
  // space. An empty field is refused here too.
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  // A number too large for long long comes back as its largest value, which the limit check below
  // then refuses.
  const long long value = std::strtoll(text, &end, 10);
  while (*end == ' ') ++end;
  if (*end != 0 || value < 0 || value > limit) return false;
  *units = LONG(value);
  return true;
}

// A level in dBFS at or below full scale, "-inf" for silence (a threshold of 0).
bool ParseDecibels(const char* text, double* decibels) {
  while (*text == ' ') ++text;
  char* end = nullptr;
  // strtod reads "-inf" by itself. NaN needs its own check, as it would pass the comparison with
  // 0; "inf" fails that comparison.
  const double value = std::strtod(text, &end);
  if (end == text) return false;
  while (*end == ' ') ++end;
  if (*end != 0 || std::isnan(value) || value > 0) return false;
  *decibels = value;
  return true;
}

// As the tool reads a level: the smallest sample value at or above it, never looser.
LONG UnitsOf(double decibels, LONG bits) {
  // Only minus infinity gets this far, since ParseDecibels refuses anything above 0.
  if (std::isinf(decibels)) return 0;
  const double units = PeakAtDbfs(decibels, bits);
  const double fullScale = FullScale(bits);
  // Capped so that a converted level cannot give a threshold above full scale.
  return units > fullScale ? LONG(fullScale) : LONG(units);
}

}  // namespace

ComObject* SilenceGatePage::Create(IUnknown* outer, HRESULT* hr) {
  if (outer != nullptr) {
    *hr = CLASS_E_NOAGGREGATION;
    return nullptr;
  }
  auto* page = new (std::nothrow) SilenceGatePage(outer);
  // `hr` is written only on failure; on success it stays as the caller set it.
  if (page == nullptr) *hr = E_OUTOFMEMORY;
  return page;
}

void SilenceGatePage::Init(BOOL loading, const CLSID*) {
  // A window class registered by a DLL outlives its unloading, and its window procedure would then
  // point at code that is gone. The call merely fails when the page was never activated.
  if (!loading) UnregisterClassW(windowClass, moduleHandle);
}

SilenceGatePage::~SilenceGatePage() {
  // The window keeps a plain pointer to this page and its timer reads `settings`, so it is
  // destroyed before the references are given up.
  if (window != nullptr) Deactivate();
  Release(reinterpret_cast<IUnknown**>(&site));
  Release(reinterpret_cast<IUnknown**>(&settings));
  Release(reinterpret_cast<IUnknown**>(&control));
  Release(reinterpret_cast<IUnknown**>(&opening));
}

// Clears the pointer as well, so releasing the same member twice does nothing the second time.
void SilenceGatePage::Release(IUnknown** held) {
  if (*held != nullptr) (*held)->Release();
  *held = nullptr;
}

HRESULT SilenceGatePage::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IPropertyPage) return ReturnInterface(static_cast<IPropertyPage*>(this), out);
  return ComObject::NonDelegatingQueryInterface(iid, out);
}

HRESULT SilenceGatePage::SetPageSite(IPropertyPageSite* newSite) {
  // The new site is referenced before the old one is released: when both are the same object, the
  // other order could destroy it in between.
  if (newSite != nullptr) newSite->AddRef();
  Release(reinterpret_cast<IUnknown**>(&site));
  site = newSite;
  return S_OK;
}

HRESULT SilenceGatePage::SetObjects(ULONG count, IUnknown** objects) {
  // The former objects go first, whatever follows, so a failed call or a count of 0 leaves the
  // page without settings and Activate then answers E_UNEXPECTED. Only the first object is used.
  Release(reinterpret_cast<IUnknown**>(&settings));
  Release(reinterpret_cast<IUnknown**>(&control));
  Release(reinterpret_cast<IUnknown**>(&opening));
  dirty = false;
  if (count == 0) return S_OK;
  if (objects == nullptr || objects[0] == nullptr) return E_POINTER;
  if (FAILED(objects[0]->QueryInterface(IID_ISilenceGateSettings,
                                        reinterpret_cast<void**>(&settings))) ||
      FAILED(objects[0]->QueryInterface(IID_ISilenceGateControl,
                                        reinterpret_cast<void**>(&control)))) {
    // The first query may have succeeded before the second failed, so both are released to keep
    // the two pointers either set together or null together.
    Release(reinterpret_cast<IUnknown**>(&settings));
    Release(reinterpret_cast<IUnknown**>(&control));
    return E_NOINTERFACE;
  }
  // Where the gate opened, where the object tells it (the page works without it).
  if (FAILED(objects[0]->QueryInterface(IID_ISilenceGateOpening,
                                        reinterpret_cast<void**>(&opening)))) {
    opening = nullptr;
  }
  LONG value = 0;
  settings->GetThreshold(&threshold);
  settings->GetDropAll(&value);
  dropAll = value == 1;
  valid = true;
  return S_OK;
}

HRESULT SilenceGatePage::Activate(HWND parent, LPCRECT rect, BOOL) {
  if (rect == nullptr) return E_POINTER;
  if (settings == nullptr || window != nullptr) return E_UNEXPECTED;
  WNDCLASSW windowClassRecord = {};
  windowClassRecord.lpfnWndProc = WindowProcedure;
  windowClassRecord.hInstance = moduleHandle;
  windowClassRecord.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  windowClassRecord.lpszClassName = windowClass;
  // The class stays registered after Deactivate, so a later activation finds it there; that is not
  // an error.
  if (RegisterClassW(&windowClassRecord) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  LONG rate = 0, channels = 0;
  // A bit depth of 0 stands for "no format": FullScale then gives 0, the dBFS field is disabled
  // and units are bounded by 8388608. The value is kept until the next activation, even if the
  // format changes meanwhile.
  if (settings->GetFormat(&rate, &channels, &bits) != S_OK) bits = 0;
  // The window starts hidden, without WS_VISIBLE, until Show. The last argument carries this page
  // to WindowProcedure, which picks it up in WM_NCCREATE.
  window = CreateWindowExW(WS_EX_CONTROLPARENT, windowClass, u"", WS_CHILD, rect->left, rect->top,
                           rect->right - rect->left, rect->bottom - rect->top, parent, nullptr,
                           moduleHandle, this);
  if (window == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  MakeControls();
  SetTimer(window, refreshTimer, refreshMilliseconds, nullptr);
  return S_OK;
}

HRESULT SilenceGatePage::Deactivate() {
  if (window == nullptr) return E_UNEXPECTED;
  KillTimer(window, refreshTimer);
  DestroyWindow(window);
  window = nullptr;
  return S_OK;
}

HRESULT SilenceGatePage::GetPageInfo(PROPPAGEINFO* info) {
  if (info == nullptr) return E_POINTER;
  static constexpr WCHAR title[] = u"Tenvora Filter";
  // The frame frees the title with CoTaskMemFree, hence the copy. The size is in bytes and
  // includes the terminator: 15 characters, 30 bytes.
  auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc(sizeof title));
  if (copy == nullptr) return E_OUTOFMEMORY;
  for (size_t i = 0; i < sizeof title / sizeof title[0]; ++i) copy[i] = title[i];
  info->cb = sizeof *info;
  info->pszTitle = copy;
  info->size = {width, height};
  info->pszDocString = nullptr;
  info->pszHelpFile = nullptr;
  info->dwHelpContext = 0;
  return S_OK;
}

HRESULT SilenceGatePage::Show(UINT show) {
  if (window == nullptr) return E_UNEXPECTED;
  ShowWindow(window, int(show));
  return S_OK;
}

HRESULT SilenceGatePage::Move(LPCRECT rect) {
  if (rect == nullptr) return E_POINTER;
  if (window == nullptr) return E_UNEXPECTED;
  MoveWindow(window, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
             TRUE);
  return S_OK;
}

HRESULT SilenceGatePage::IsPageDirty() { return dirty ? S_OK : S_FALSE; }

HRESULT SilenceGatePage::Apply() {
  // Checked before `dirty`, so a refused entry is reported rather than passed over as nothing to
  // do.
  if (!valid) return E_INVALIDARG;
  if (!dirty) return S_OK;
  if (control == nullptr || settings == nullptr) return E_UNEXPECTED;
  // Setting a threshold re-arms the gate, so only a changed one is set.
  LONG current = 0;
  // Compared with the object's present threshold, not with the one read in SetObjects, since
  // another client may have changed it meanwhile. If it cannot be read, the threshold is set
  // anyway.
  if (FAILED(settings->GetThreshold(&current)) || current != threshold) {
    control->SetThreshold(&threshold);
  }
  control->SetDropAll(dropAll ? 1 : 0);
  dirty = false;
  ShowStatus();
  return S_OK;
}

HRESULT SilenceGatePage::Help(LPCOLESTR) { return E_NOTIMPL; }

HRESULT SilenceGatePage::TranslateAccelerator(MSG* message) {
  if (message == nullptr) return E_POINTER;
  // Gives Tab and the other dialog keys to the page's controls; S_FALSE tells the frame that the
  // message was not used.
  return window != nullptr && IsDialogMessageW(window, message) ? S_OK : S_FALSE;
}

LONG SilenceGatePage::FullScale() const {
  // The magnitude of the most negative signed sample: 128 at 8 bits, 32768 at 16, 8388608 at 24.
  return bits >= 8 && bits <= 24 ? LONG(1) << (bits - 1) : 0;
}

void SilenceGatePage::MakeControls() {
  // The frame's own font, so the page reads like the dialog around it.
  const auto font = WPARAM(SendMessageW(GetParent(window), WM_GETFONT, 0, 0));
  struct Item {
    const WCHAR* type;
    const WCHAR* text;
    DWORD style;
    DWORD exStyle;
    int id;
    int x, y, w, h;
  };
  const Item items[] = {
      {u"STATIC", u"Threshold:", SS_LEFT, 0, 0, 12, 15, 84, 18},
      {u"EDIT", u"", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, unitsEdit, 100, 12, 96, 22},
      {u"STATIC", u"sample units (peak)", SS_LEFT, 0, 0, 204, 15, 220, 18},
      {u"EDIT", u"", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, decibelsEdit, 100, 40, 96, 22},
      {u"STATIC", u"dBFS", SS_LEFT, 0, 0, 204, 43, 220, 18},
      {u"BUTTON", u"Drop every sample", WS_TABSTOP | BS_AUTOCHECKBOX, 0, dropAllCheck, 12, 72, 416,
       20},
      {u"STATIC", u"Passes nothing until cleared, whatever the threshold.", SS_LEFT, 0, dropAllNote,
       30, 92, 398, 18},
      {u"STATIC", u"", SS_LEFT, 0, statusText, 12, 114, 416, 34},
      {u"STATIC", u"", SS_LEFT, 0, messageText, 12, 152, 416, 44},
  };
  for (const Item& item : items) {
    // For a child window the menu argument is its identifier, which GetDlgItem and WM_COMMAND use
    // later. The labels with 0 are never looked up.
    HWND child = CreateWindowExW(
        item.exStyle, item.type, item.text, WS_CHILD | WS_VISIBLE | item.style, item.x, item.y,
        item.w, item.h, window, reinterpret_cast<HMENU>(LONG_PTR(item.id)), moduleHandle, nullptr);
    if (child != nullptr && font != 0) SendMessageW(child, WM_SETFONT, font, TRUE);
  }
  // Writing an edit field sends EN_CHANGE at once, before SetText returns; the flag makes the
  // change handlers ignore it.
  updating = true;
  char text[32];
  std::snprintf(text, sizeof text, "%ld", long(threshold));
  SetText(unitsEdit, text);
  SendMessageW(GetDlgItem(window, dropAllCheck), BM_SETCHECK, dropAll ? BST_CHECKED : BST_UNCHECKED,
               0);
  updating = false;
  EnableWindow(GetDlgItem(window, decibelsEdit), FullScale() != 0);
  // Called directly, now that the flag is down, to fill the dBFS field and the range line from the
  // units just written. The threshold is unchanged by this, so a value within range does not mark
  // the page dirty.
  OnUnitsChanged();
  ShowStatus();
}

void SilenceGatePage::SetText(int id, const char* text) {
  WriteAscii(GetDlgItem(window, id), text);
}

void SilenceGatePage::MarkDirty() {
  dirty = true;
  if (site != nullptr) site->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

void SilenceGatePage::ShowRange() {
  char text[160];
  const LONG fullScale = FullScale();
  if (fullScale == 0) {
    std::snprintf(text, sizeof text,
                  "A peak from 0 to %ld; 0 opens the gate at once. Connect the filter to set "
                  "the threshold in dBFS.",
                  long(widestFullScale));
  } else {
    std::snprintf(text, sizeof text,
                  "A peak from 0 to %ld at %ld bits (full scale, 0 dBFS); 0 opens the gate at "
                  "once.",
                  long(fullScale), long(bits));
  }
  SetText(messageText, text);
}

// Takes the units field as the source: parses it, stores the threshold and derives the dBFS text
// from it.
void SilenceGatePage::OnUnitsChanged() {
  if (updating) return;
  const LONG fullScale = FullScale();
  const LONG limit = fullScale != 0 ? fullScale : widestFullScale;
  char text[64];
  LONG units = 0;
  if (!ReadAscii(GetDlgItem(window, unitsEdit), text, sizeof text) ||
      !ParseUnits(text, limit, &units)) {
    // `threshold` keeps the last accepted value; `valid` alone stops Apply until either field is
    // typed correctly again.
    valid = false;
    char message[160];
    std::snprintf(message, sizeof message,
                  "Refused: the threshold in sample units is a whole number from 0 to %ld.",
                  long(limit));
    SetText(messageText, message);
    MarkDirty();
    return;
  }
  valid = true;
  // Compared before the old value is overwritten, and with the last accepted entry rather than the
  // gate's own setting.
  const bool changed = units != threshold;
  threshold = units;
  // Without the flag, the dBFS text, rounded to one decimal, would be parsed in turn and its units
  // would replace the number just typed.
  updating = true;
  if (fullScale == 0) {
    SetText(decibelsEdit, "");
  } else if (units == 0) {
    // Zero has no finite level; ParseDecibels and UnitsOf turn this text back into 0.
    SetText(decibelsEdit, "-inf");
  } else {
    std::snprintf(text, sizeof text, "%.1f", PeakDbfs(units, bits));
    SetText(decibelsEdit, text);
  }
  updating = false;
  ShowRange();
  if (changed) MarkDirty();
}

// The reverse of OnUnitsChanged: the level is converted to whole units, and only the units field
// is rewritten, so the typed text stays as it is.
void SilenceGatePage::OnDecibelsChanged() {
  if (updating) return;
  const LONG fullScale = FullScale();
  char text[64];
  double decibels = 0;
  if (fullScale == 0 || !ReadAscii(GetDlgItem(window, decibelsEdit), text, sizeof text) ||
      !ParseDecibels(text, &decibels)) {
    valid = false;
    SetText(messageText, fullScale == 0
                             ? "Refused: a level in dBFS needs a connected format."
                             : "Refused: the level in dBFS is a number at or below 0 (or -inf).");
    MarkDirty();
    return;
  }
  valid = true;
  // `bits` lies between 8 and 24 here, because a full scale of 0 was refused above.
  const LONG units = UnitsOf(decibels, bits);
  const bool changed = units != threshold;
  threshold = units;
  updating = true;
  std::snprintf(text, sizeof text, "%ld", long(units));
  SetText(unitsEdit, text);
  updating = false;
  ShowRange();
  if (changed) MarkDirty();
}

// Reads everything afresh from the object, so after typing and before Apply the line still shows
// the threshold in force.
void SilenceGatePage::ShowStatus() {
  if (window == nullptr || settings == nullptr) return;
  LONG open = 0, dropping = 0, first = 0, second = 0, limit = 0;
  ULONGLONG seconds = 0;
  settings->GetGateOpen(&open);
  settings->GetDropAll(&dropping);
  settings->GetThreshold(&limit);
  settings->GetPassedSeconds(&seconds);
  const bool opened = settings->GetOpeningPeaks(&first, &second) == S_OK;
  // The seconds with their fractions, from the bytes and the format; whole ones without it.
  LONG rate = 0, channels = 0, formatBits = 0;
  ULONGLONG bytes = 0;
  settings->GetFormat(&rate, &channels, &formatBits);
  settings->GetPassedBytes(&bytes);
  // At 48000 Hz, two channels and 16 bits this is 48000 x 2 x 2 = 192000, so 96000 passed bytes
  // show as 0.500 s. An unknown format gives 0 and the whole seconds are used, which also avoids
  // dividing by zero.
  const double bytesPerSecond = double(rate) * channels * (formatBits / 8);
  const double passed = bytesPerSecond > 0 ? double(bytes) / bytesPerSecond : double(seconds);
  char text[200];
  // Drop-all is tested first because it overrides the gate: an open gate passes nothing while it
  // is set.
  if (dropping == 1) {
    std::snprintf(text, sizeof text, "Dropping every sample; %.3f s passed before.", passed);
  } else if (open == 0) {
    std::snprintf(text, sizeof text, "Gate closed: waiting for a peak of %ld.", long(limit));
  } else if (opened && formatBits >= 8 && formatBits <= 24) {
    // The time of the opening from the start of the stream, where the object tells it.
    ULONGLONG at = 0;
    char when[40] = "";
    if (opening != nullptr && bytesPerSecond > 0 && opening->GetOpeningOffset(&at) == S_OK) {
      // The offset is in bytes: 19200 at 192000 bytes per second gives 100 ms.
      std::snprintf(when, sizeof when, " at %.0f ms", double(at) * 1000 / bytesPerSecond);
    }
    std::snprintf(text, sizeof text,
                  "Gate open: opened%s at peaks %ld (%.1f dBFS) / %ld (%.1f dBFS); %.3f s passed.",
                  when, long(first), PeakDbfs(first, formatBits), long(second),
                  PeakDbfs(second, formatBits), passed);
  } else if (opened) {
    // Without a usable bit depth the peaks have no full scale to be measured against, so the
    // levels in dBFS are left out.
    std::snprintf(text, sizeof text, "Gate open: opened at peaks %ld / %ld; %.3f s passed.",
                  long(first), long(second), passed);
  } else {
    std::snprintf(text, sizeof text, "Gate open (threshold 0): %.3f s passed.", passed);
  }
  SetText(statusText, text);
}

LRESULT CALLBACK SilenceGatePage::WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                                  LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    // Later messages carry no creation data, so the page is stored with the window for them.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* page = reinterpret_cast<SilenceGatePage*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // `page->window` is set only once CreateWindowExW has returned, so messages sent during creation
  // go to the default procedure instead of a page not yet ready.
  if (page != nullptr && page->window == window) {
    if (message == WM_COMMAND) {
      // The low word is the control's identifier, the high word its notification code.
      const int id = int(wParam & 0xFFFF);
      const UINT code = UINT((wParam >> 16) & 0xFFFF);
      if (code == EN_CHANGE && id == unitsEdit) page->OnUnitsChanged();
      if (code == EN_CHANGE && id == decibelsEdit) page->OnDecibelsChanged();
      if (code == BN_CLICKED && id == dropAllCheck) {
        // An automatic check box has already toggled itself when it reports the click, so the
        // state read here is the new one.
        page->dropAll =
            SendMessageW(reinterpret_cast<HWND>(lParam), BM_GETCHECK, 0, 0) == LRESULT(BST_CHECKED);
        page->MarkDirty();
      }
      return 0;
    }
    if (message == WM_TIMER && wParam == refreshTimer) {
      page->ShowStatus();
      return 0;
    }
  }
  // WM_NCCREATE must come here as well: answering it with 0 would make the window's creation fail.
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace tenvora
