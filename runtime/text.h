// Text conversions between the runtime's ANSI code page (UTF-8) and 16-bit wide strings.
#pragma once

#include <string>

#include "platform/base.h"

namespace tenvora::runtime {

std::string Utf8FromWide(const WCHAR* text);
// Malformed bytes become U+FFFD.
std::u16string WideFromUtf8(const char* text, size_t length);
inline std::u16string WideFromUtf8(const char* text) {
  return WideFromUtf8(text, std::char_traits<char>::length(text));
}

}  // namespace tenvora::runtime
