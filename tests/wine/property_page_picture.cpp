// property_page_picture READY DONE: shows the Tenvora Filter's page in the platform's property
// frame as a graph editor would, for a screenshot: the filter in a platform graph that has
// played a WAV file with a quiet lead-in, so its format is known and its gate has opened. Once
// the frame is up it writes the frame's rectangle ("x y width height") to READY, and closes
// the frame when DONE exists.
#include <cstdio>

#include "tests/wine/page_support.h"

namespace tenvora {
namespace {

const char* readyPath = nullptr;
const char* donePath = nullptr;
HWND frame = nullptr;

BOOL CALLBACK FindFrame(HWND window, LPARAM) {
  WCHAR name[16];
  const int length = GetClassNameW(window, name, 16);
  if (std::u16string(name, size_t(length > 0 ? length : 0)) != u"#32770") return TRUE;
  frame = window;
  return FALSE;
}

void CALLBACK Watch(HWND, UINT, UINT_PTR, DWORD) {
  static int ticks = 0;
  ++ticks;
  if (frame == nullptr) {
    EnumThreadWindows(GetCurrentThreadId(), FindFrame, 0);
    if (frame == nullptr) return;
  }
  static bool told = false;
  // A few ticks for the page's first status refresh and for drawing.
  if (!told && ticks >= 8) {
    RECT rect = {};
    GetWindowRect(frame, &rect);
    if (FILE* ready = std::fopen(readyPath, "w")) {
      std::fprintf(ready, "%ld %ld %ld %ld\n", long(rect.left), long(rect.top),
                   long(rect.right - rect.left), long(rect.bottom - rect.top));
      std::fclose(ready);
      told = true;
    }
  }
  FILE* done = told ? std::fopen(donePath, "r") : nullptr;
  if (done != nullptr || ticks > 300) {
    if (done != nullptr) std::fclose(done);
    PostMessageW(frame, WM_COMMAND, WPARAM(IDCANCEL), 0);
  }
}

int Run() {
  if (FAILED(CoInitialize(nullptr))) return 1;
  int status = 1;
  {
    testing_support::RegisteredModule module;
    ComPtr<IBaseFilter> filter;
    CoCreateInstance(CLSID_TenvoraFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     filter.put_void());
    ComPtr<ISilenceGateControl> control;
    size_t loudStart = 0;
    const char* wav = "property_page_picture.wav";
    if (module.registered == S_OK && filter &&
        filter.As(IID_ISilenceGateControl, &control) == S_OK &&
        testing_support::WriteWav(wav, testing_support::LeadInAudio(&loudStart), 44100)) {
      testing_support::PlatformGraph graph(filter.get());
      LONG threshold = 328;  // -40 dBFS at 16 bits
      control->SetThreshold(&threshold);
      if (graph.Build(wav) == S_OK && !graph.Play().empty()) {
        const UINT_PTR timer = SetTimer(nullptr, 0, 100, Watch);
        IUnknown* objects[] = {filter.get()};
        CLSID page = CLSID_TenvoraFilterPage;
        const HRESULT hr = OleCreatePropertyFrame(nullptr, 40, 40, u"Tenvora Filter", 1, objects, 1,
                                                  &page, 0, 0, nullptr);
        KillTimer(nullptr, timer);
        status = hr == S_OK && frame != nullptr ? 0 : 1;
        if (status != 0) std::fprintf(stderr, "the property frame failed: 0x%08lx\n", long(hr));
      } else {
        std::fprintf(stderr, "the graph did not play\n");
      }
    } else {
      std::fprintf(stderr, "no filter\n");
    }
    std::remove(wav);
  }
  CoUninitialize();
  return status;
}

}  // namespace
}  // namespace tenvora

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: property_page_picture READY DONE\n");
    return 2;
  }
  tenvora::readyPath = argv[1];
  tenvora::donePath = argv[2];
  return tenvora::Run();
}
