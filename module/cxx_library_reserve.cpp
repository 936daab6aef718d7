// Built into the Linux module where it carries its own copy of the C++ library (CMakeLists.txt):
// that copy takes a reserve for exceptions as the module loads, which must go with the module,
// or every load after an unload would take another.
//
// The copy's thread-local data (its exception globals) would otherwise be made by the loader
// on each thread's first use, with malloc, and a refusal there aborts the process (ulimit -v).
// One initial-exec access marks the module as using static TLS: the loader places the module's
// whole thread-local block in every thread's static block as it loads it, or refuses the load.
namespace __gnu_cxx {
void __freeres();
}

namespace {

__attribute__((tls_model("initial-exec"))) thread_local volatile char threadLocalsAtLoad;

__attribute__((destructor)) void FreeTheLibrarysReserve() {
  threadLocalsAtLoad = 0;
  __gnu_cxx::__freeres();
}

}  // namespace
