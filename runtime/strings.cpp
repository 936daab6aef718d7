// String services: GUID formatting, the ANSI string functions and the thread's last error.
// The runtime's ANSI code page is UTF-8, the encoding of Linux paths.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/com.h"
#include "platform/win32.h"
#include "runtime/text.h"

namespace {

// Converts between UTF-8 and UTF-16 and builds the ANSI and GUID string functions on that.
// MultiByteToWideChar decodes through WideFromUtf8, and wsprintfA encodes its wide arguments
// through Utf8FromWide. Malformed input does not fail a conversion but becomes U+FFFD. The last
// error is kept per thread, and the functions here that set it do so on failure only.
thread_local DWORD lastError = ERROR_SUCCESS;

// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    // U+00E9 takes this branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

}  // namespace

namespace tenvora::runtime {

std::string Utf8FromWide(const WCHAR* text) {
  std::string out;
  for (size_t i = 0; text[i] != 0; ++i) {
    uint32_t unit = text[i];
    // Reading text[i + 1] stays inside the string: text[i] is not zero, so the next unit is the
    // terminator at the latest.
    if (unit >= 0xD800 && unit < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      unit = 0xFFFD;
    }
    AppendUtf8(out, unit);
  }
  return out;
}

std::u16string WideFromUtf8(const char* text, size_t length) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < length;) {
    uint32_t cp = p[i];
    int extra = cp < 0x80 ? 0 : (cp >> 5) == 6 ? 1 : (cp >> 4) == 14 ? 2 : (cp >> 3) == 30 ? 3 : -1;
    // A sequence cut off by the end of the input is invalid; the bytes after the lead are not read
    // then.
    bool valid = extra >= 0 && i + extra < length;
    if (valid && extra > 0) {
      // Keeps the lead byte's payload: 5 bits for one extra byte, 4 for two, 3 for three.
      cp &= 0x3F >> extra;
      for (int k = 1; k <= extra; ++k) {
        if ((p[i + k] & 0xC0) != 0x80) valid = false;
        cp = (cp << 6) | (p[i + k] & 0x3F);
      }
      // Refuses surrogates, values past U+10FFFF and overlong forms: C0 80 decodes to 0, which is
      // below the 0x80 that two bytes must reach.
      valid = valid && cp <= 0x10FFFF && !(cp >= 0xD800 && cp < 0xE000) &&
              cp >= (extra == 1   ? 0x80u
                     : extra == 2 ? 0x800u
                                  : 0x10000u);
    }
    if (!valid) {
      out += u'\uFFFD';
      // Steps over one byte only, so a good character after a broken one survives: E2 82 41
      // becomes U+FFFD, U+FFFD, "A".
      ++i;
      continue;
    }
    i += size_t(extra) + 1;
    if (cp >= 0x10000) {
      out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}

}  // namespace tenvora::runtime

using tenvora::runtime::Utf8FromWide;
using tenvora::runtime::WideFromUtf8;

extern "C" {

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int capacity) {
  // The text is always 38 characters; with the terminator, which the answer counts too, that makes
  // 39.
  if (buffer == nullptr || capacity < 39) return 0;
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                unsigned(guid.Data1), unsigned(guid.Data2), unsigned(guid.Data3), guid.Data4[0],
                guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  for (int i = 0; i < 39; ++i) buffer[i] = WCHAR(text[i]);
  return 39;
}

int lstrlenA(LPCSTR text) {
  return text == nullptr ? 0 : int(std::char_traits<char>::length(text));
}

int MultiByteToWideChar(UINT, DWORD, LPCSTR source, int sourceLength, LPWSTR target,
                        int targetCapacity) {
  if (source == nullptr || sourceLength == 0 || targetCapacity < 0) {
    SetLastError(87);  // ERROR_INVALID_PARAMETER
    return 0;
  }
  // A negative length includes the terminator: "abc" with -1 gives 4 units, with 3 it gives 3 and
  // no terminator is written.
  size_t length =
      sourceLength < 0 ? std::char_traits<char>::length(source) + 1 : size_t(sourceLength);
  std::u16string wide = WideFromUtf8(source, length);
  if (targetCapacity == 0) return int(wide.size());
  if (wide.size() > size_t(targetCapacity)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  wide.copy(target, wide.size());
  return int(wide.size());
}

// Supports the conversions the module and tools use: %s, %ls, %d, %u, %x and %%.
int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  // The buffer's size is not passed in, so it must have room for the longest result, 1023 bytes
  // and the terminator.
  constexpr size_t limit = 1024;
  std::string out;
  va_list args;
  va_start(args, format);
  for (const char* f = format; *f != 0 && out.size() < limit; ++f) {
    if (*f != '%') {
      out += *f;
      continue;
    }
    ++f;
    char number[32];
    if (f[0] == 'l' && f[1] == 's') {
      const WCHAR* wide = va_arg(args, const WCHAR*);
      out += wide != nullptr ? Utf8FromWide(wide) : "(null)";
      ++f;
    } else if (*f == 's') {
      const char* narrow = va_arg(args, const char*);
      out += narrow != nullptr ? narrow : "(null)";
    } else if (*f == 'd') {
      std::snprintf(number, sizeof number, "%d", va_arg(args, int));
      out += number;
    } else if (*f == 'u') {
      std::snprintf(number, sizeof number, "%u", va_arg(args, unsigned));
      out += number;
    } else if (*f == 'x') {
      std::snprintf(number, sizeof number, "%x", va_arg(args, unsigned));
      out += number;
    } else if (*f == '%') {
      out += '%';
    } else {
      // The argument's type is unknown here, so later ones could not be read correctly and
      // formatting ends. A "%" at the very end also stops here, before the loop can step past the
      // terminator.
      break;
    }
  }
  va_end(args);
  if (out.size() > limit - 1) out.resize(limit - 1);
  out.copy(buffer, out.size());
  buffer[out.size()] = 0;
  return int(out.size());
}
}
