// The window functions of user32.dll and oleaut32.dll that the property page and
// its tests call: windows of a class of our own, the standard controls, timers, messages and
// the platform's property frame. Windows only.
#pragma once

#if !defined(_WIN32)
#error "platform/win32_ui.h declares Windows' window functions; there is no page elsewhere"
#endif

#include "platform/property_page.h"
#include "platform/win32.h"

// Declares the part of the window API needed to register a window class, create controls, run
// timers and pump messages, with structures and values that must match the platform's binary
// interface exactly. RegisterClassW ties a class name to a window procedure, and CreateWindowExW
// makes windows that run it. A message loop takes messages with PeekMessageW and passes them
// through IsDialogMessageW, TranslateMessage and DispatchMessageW to that procedure, which leaves
// what it doesn't handle to DefWindowProcW. An object can be tied to its window by passing it as
// the creation parameter and keeping it in the GWLP_USERDATA slot.
#define CALLBACK __stdcall

// The tag is only declared, so HMENU is a pointer type of its own and the compiler rejects another
// handle type in its place. The void* handles below accept any object pointer.
struct HMENU__;
using HMENU = HMENU__*;
using HBRUSH = void*;
using HICON = void*;
using HCURSOR = void*;
using ATOM = WORD;
using UINT_PTR = ULONG_PTR;

using WNDPROC = LRESULT(CALLBACK*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
using TIMERPROC = void(CALLBACK*)(HWND window, UINT message, UINT_PTR id, DWORD time);
using WNDENUMPROC = BOOL(CALLBACK*)(HWND window, LPARAM context);

// RegisterClassW reads this record by offset, so the order and width of the fields must not
// change.
struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  // Takes a brush, or a system colour index plus one cast to HBRUSH: COLOR_BTNFACE (15) would be
  // passed as 16. GetSysColorBrush gives a real brush, which the system owns.
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};

// The lParam of WM_NCCREATE points to this record, which is valid only while the message is
// handled. The fields run in the reverse order of CreateWindowExW's parameters.
struct CREATESTRUCTW {
  void* lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

// A union of style bits, 0x00C00000 + 0x80000 + 0x40000 + 0x20000 + 0x10000. The lowest of them is
// also WS_TABSTOP: it gives a top-level window a maximize box and makes a child control a tab
// stop.
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
// Has the same value as WS_TABSTOP but belongs in the exStyle argument, where it lets Tab
// navigation enter the window's children.
constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD BS_AUTOCHECKBOX = 0x0003;
constexpr DWORD SS_LEFT = 0x0000;
constexpr DWORD SS_RIGHT = 0x0002;
constexpr int CW_USEDEFAULT = int(0x80000000u);

constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
// Sent while CreateWindowExW is still running; answering FALSE makes the creation fail with a null
// handle.
constexpr UINT WM_NCCREATE = 0x0081;
// For a control's notification, the low word of wParam is the control id and the high word the
// code: EN_CHANGE from control 5 arrives as 0x03000005.
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_CLICK = 0x00F5;
constexpr WPARAM BST_UNCHECKED = 0;
constexpr WPARAM BST_CHECKED = 1;
constexpr UINT EN_CHANGE = 0x0300;
constexpr UINT BN_CLICKED = 0;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;
constexpr int GWLP_USERDATA = -21;
constexpr int COLOR_BTNFACE = 15;
constexpr UINT PM_REMOVE = 0x0001;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;

extern "C" {
PLATFORM_IMPORT ATOM WINAPI RegisterClassW(const WNDCLASSW* windowClass);
PLATFORM_IMPORT BOOL WINAPI UnregisterClassW(LPCWSTR name, HINSTANCE instance);
// For a WS_CHILD window, menuOrId carries the control id cast to HMENU, the same id that
// GetDlgItem looks up.
PLATFORM_IMPORT HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title,
                                            DWORD style, int x, int y, int width, int height,
                                            HWND parent, HMENU menuOrId, HINSTANCE instance,
                                            void* param);
PLATFORM_IMPORT BOOL WINAPI DestroyWindow(HWND window);
PLATFORM_IMPORT LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam);
PLATFORM_IMPORT BOOL WINAPI SetWindowTextW(HWND window, LPCWSTR text);
PLATFORM_IMPORT int WINAPI GetWindowTextW(HWND window, LPWSTR text, int capacity);
PLATFORM_IMPORT LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
PLATFORM_IMPORT BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// With a null callback the timer arrives as WM_TIMER. With a null window the id is ignored, and
// KillTimer needs the returned one.
PLATFORM_IMPORT UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT milliseconds,
                                         TIMERPROC callback);
PLATFORM_IMPORT BOOL WINAPI KillTimer(HWND window, UINT_PTR id);
PLATFORM_IMPORT BOOL WINAPI ShowWindow(HWND window, int show);
PLATFORM_IMPORT BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height,
                                       BOOL repaint);
PLATFORM_IMPORT HWND WINAPI GetDlgItem(HWND window, int id);
// A message answered with TRUE has already been processed and must not go on to TranslateMessage
// or DispatchMessageW.
PLATFORM_IMPORT BOOL WINAPI IsDialogMessageW(HWND dialog, MSG* message);
PLATFORM_IMPORT BOOL WINAPI IsWindow(HWND window);
PLATFORM_IMPORT HWND WINAPI GetParent(HWND window);
PLATFORM_IMPORT BOOL WINAPI EnableWindow(HWND window, BOOL enable);
PLATFORM_IMPORT BOOL WINAPI IsWindowEnabled(HWND window);
PLATFORM_IMPORT BOOL WINAPI IsWindowVisible(HWND window);
PLATFORM_IMPORT BOOL WINAPI GetWindowRect(HWND window, RECT* rect);
PLATFORM_IMPORT HWND WINAPI FindWindowExW(HWND parent, HWND after, LPCWSTR className,
                                          LPCWSTR title);
PLATFORM_IMPORT int WINAPI GetClassNameW(HWND window, LPWSTR name, int capacity);
PLATFORM_IMPORT BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM context);
PLATFORM_IMPORT BOOL WINAPI EnumThreadWindows(DWORD thread, WNDENUMPROC callback, LPARAM context);
PLATFORM_IMPORT BOOL WINAPI PeekMessageW(MSG* message, HWND window, UINT first, UINT last,
                                         UINT remove);
PLATFORM_IMPORT BOOL WINAPI TranslateMessage(const MSG* message);
PLATFORM_IMPORT LRESULT WINAPI DispatchMessageW(const MSG* message);
PLATFORM_IMPORT HBRUSH WINAPI GetSysColorBrush(int index);
PLATFORM_IMPORT DWORD WINAPI GetCurrentThreadId();
#if defined(_WIN64)
PLATFORM_IMPORT LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
PLATFORM_IMPORT LONG_PTR WINAPI GetWindowLongPtrW(HWND window, int index);
#else
// 32-bit user32 has no ...Ptr functions: a pointer fits the LONG of the older ones.
PLATFORM_IMPORT LONG WINAPI SetWindowLongW(HWND window, int index, LONG value);
PLATFORM_IMPORT LONG WINAPI GetWindowLongW(HWND window, int index);
// Gives 32-bit callers the same name as on 64-bit; LONG_PTR is 32 bits wide here, so the cast
// loses nothing.
inline LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  return SetWindowLongW(window, index, LONG(value));
}
inline LONG_PTR GetWindowLongPtrW(HWND window, int index) { return GetWindowLongW(window, index); }
#endif

// The platform's modal property frame over `objects`, showing `pages`.
PLATFORM_IMPORT HRESULT WINAPI OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption,
                                                      ULONG objectCount, IUnknown** objects,
                                                      ULONG pageCount, CLSID* pages, LCID locale,
                                                      DWORD reserved, void* reserved2);
}
