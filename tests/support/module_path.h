// Where the test programs find the built module: beside themselves.
#pragma once

#include <string>

#include "platform/win32.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace tenvora::testing_support {

inline std::string ModulePath() {
#if defined(_WIN32)
  return "Tenvora.ax";  // the loader searches the program's own folder first
#else
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, length > 0 ? size_t(length) : 0);
  return path.substr(0, path.rfind('/') + 1) + "Tenvora.ax";
#endif
}

}  // namespace tenvora::testing_support
