// Built into the Linux module where it carries its own copy of the C++ library (CMakeLists.txt):
// that copy takes a reserve for exceptions as the module loads, which must go with the module,
// or every load after an unload would take another.
namespace __gnu_cxx {
void __freeres();
}

namespace {

__attribute__((destructor)) void FreeTheLibrarysReserve() { __gnu_cxx::__freeres(); }

}  // namespace
