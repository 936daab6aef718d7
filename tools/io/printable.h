// Text for a terminal: what a file name or a message holds, with its control characters
// written as escapes (\n, \t, \x1b), so that no name can move the cursor, clear the screen or
// fake a line of the report. A backslash is doubled, except where it separates the parts of a
// path.
#pragma once

#include <string>

namespace tenvora::tools {

std::string Printable(const std::string& text);

}  // namespace tenvora::tools
