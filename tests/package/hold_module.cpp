// hold_module MODULE...: loads each module the way an application using it does, says "held"
// and keeps them loaded until its standard input ends. The installer check runs it to have the
// files in use while the installer replaces or removes them.
#include <cstdio>

#include "platform/win32.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (LoadLibraryA(argv[i]) == nullptr) {
      std::fprintf(stderr, "hold_module: cannot load %s (error %lu)\n", argv[i],
                   static_cast<unsigned long>(GetLastError()));
      return 1;
    }
  }
  std::puts("held");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}
