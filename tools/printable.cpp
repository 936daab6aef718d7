/*
 * Escapes control bytes and backslashes, so that text prints on one line.
 */
#include "tools/printable.h"

#include <cstdio>

namespace tenvora::tools {

std::string Printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 whole; backslashes are doubled to tell
    // them from escapes.
    if (byte >= 0x20 && byte != 0x7F && c != '\\') {
      out += c;
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    }
  }
  return out;
}

}  // namespace tenvora::tools
