#include "tools/io/printable.h"

#include <cstdio>

#include "tools/system/file_system.h"

namespace tenvora::tools {

std::string Printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A backslash starts the escapes, so one in the text is doubled; where it separates a
    // path's parts (Windows, whose names cannot hold control characters) it shows as it is.
    if (c == '\\' && !PathSeparator(c)) {
      out += "\\\\";
    } else if (byte >= 0x20 && byte != 0x7F) {
      out += c;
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
