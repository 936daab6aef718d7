// What the property page's Wine programs share: the module registered in the prefix as
// regsvr32 would, a WAV file with a quiet lead-in, and a platform graph that plays it through
// a filter into a recording sink; the page's window found and its messages pumped.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gate/silence_gate_page.h"
#include "platform/persist.h"
#include "platform/win32_ui.h"
#include "tenvora/silence_gate.h"
#include "tests/support/graph_filters.h"
#include "tests/support/module_path.h"
#include "tests/support/wav_writer.h"
#include "tests/wine/platform_graph.h"

namespace tenvora::testing_support {

// The module loaded and registered for the program's lifetime, unregistered after.
class RegisteredModule {
 public:
  RegisteredModule() : module(LoadLibraryA(ModulePath().c_str())) {
    if (module == nullptr) return;
    auto registerServer = ProcAddress<DllRegisterServerFunction>(module, "DllRegisterServer");
    registered = registerServer != nullptr ? registerServer() : E_FAIL;
  }
  ~RegisteredModule() {
    if (module == nullptr) return;
    auto unregisterServer = ProcAddress<DllUnregisterServerFunction>(module, "DllUnregisterServer");
    if (unregisterServer != nullptr) unregisterServer();
    FreeLibrary(module);
  }
  HRESULT registered = E_FAIL;

 private:
  HMODULE module;
};

// 16-bit stereo at 44.1 kHz: a quiet second (peaks 48 and 44), then a loud one that peaks
// at 6000 in its first frame.
inline std::vector<BYTE> LeadInAudio(size_t* loudStart) {
  std::vector<BYTE> bytes;
  auto put = [&](int v) {
    bytes.push_back(BYTE(v));
    bytes.push_back(BYTE(uint16_t(int16_t(v)) >> 8));
  };
  for (int i = 0; i < 44100; ++i) {
    put(i % 97 - 48);
    put(i % 89 - 44);
  }
  *loudStart = bytes.size();
  for (int i = 0; i < 44100; ++i) {
    put(i == 0 ? 6000 : 2000 + i * 7919 % 3001);
    put(i == 0 ? -5000 : -2000 - i * 104729 % 2999);
  }
  return bytes;
}

// file source -> WAVE parser -> `gate` -> a recording sink, in the platform's graph.
class PlatformGraph {
 public:
  explicit PlatformGraph(IBaseFilter* gate) : gate(gate) {
    sinkFilter = new SinkFilter;
    sink = ComPtr<IBaseFilter>(sinkFilter->FilterFace());
  }
  ~PlatformGraph() {
    if (!graph) return;
    ComPtr<IMediaControl> media;
    if (graph.As(IID_IMediaControl, &media) == S_OK) media->Stop();
    for (IBaseFilter* filter : {reader.get(), parser.get(), gate, sink.get()}) {
      if (filter != nullptr) graph->RemoveFilter(filter);
    }
  }
  // S_OK once every link is made.
  HRESULT Build(const std::string& wavPath) {
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, graph.put_void());
    if (SUCCEEDED(hr)) {
      hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            reader.put_void());
    }
    if (SUCCEEDED(hr)) {
      hr = CoCreateInstance(CLSID_WAVEParser, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            parser.put_void());
    }
    if (SUCCEEDED(hr)) hr = graph->AddFilter(reader.get(), u"file source");
    ComPtr<IFileSourceFilter> file;
    if (SUCCEEDED(hr)) hr = reader.As(IID_IFileSourceFilter, &file);
    const std::string fullPath = std::filesystem::absolute(wavPath).string();
    const std::u16string widePath(fullPath.begin(), fullPath.end());
    if (SUCCEEDED(hr)) hr = file->Load(widePath.c_str(), nullptr);
    if (SUCCEEDED(hr)) hr = graph->AddFilter(parser.get(), u"wave parser");
    if (SUCCEEDED(hr)) hr = graph->AddFilter(gate, u"Tenvora Filter");
    if (SUCCEEDED(hr)) hr = graph->AddFilter(sink.get(), u"sink");
    IBaseFilter* chain[] = {reader.get(), parser.get(), gate, sink.get()};
    for (size_t i = 0; i + 1 < std::size(chain) && SUCCEEDED(hr); ++i) {
      ComPtr<IPin> out = FirstPin(chain[i], PINDIR_OUTPUT);
      ComPtr<IPin> in = FirstPin(chain[i + 1], PINDIR_INPUT);
      hr = out && in ? graph->ConnectDirect(out.get(), in.get(), nullptr) : E_FAIL;
    }
    return hr;
  }
  // Plays the file to its end and answers the bytes the sink received, in order.
  std::vector<BYTE> Play() {
    std::vector<BYTE> arrived;
    ComPtr<IMediaControl> media;
    ComPtr<IMediaEvent> events;
    if (graph.As(IID_IMediaControl, &media) != S_OK || graph.As(IID_IMediaEvent, &events) != S_OK) {
      return arrived;
    }
    if (FAILED(media->Run())) return arrived;
    LONG code = 0;
    events->WaitForCompletion(20000, &code);
    media->Stop();
    for (const auto& sample : sinkFilter->received) {
      arrived.insert(arrived.end(), sample.data.begin(), sample.data.end());
    }
    return arrived;
  }

  ComPtr<IGraphBuilder> graph;

 private:
  IBaseFilter* gate;
  ComPtr<IBaseFilter> reader, parser, sink;
  SinkFilter* sinkFilter = nullptr;
};

// Runs the thread's messages until none is waiting.
inline void PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

inline std::string WindowText(HWND window) {
  WCHAR text[256];
  const int length = GetWindowTextW(window, text, 256);
  std::string narrow;
  for (int i = 0; i < length; ++i) narrow.push_back(text[i] < 0x80 ? char(text[i]) : '?');
  return narrow;
}

struct PageSearch {
  HWND found = nullptr;
};
inline BOOL CALLBACK FindPageChild(HWND window, LPARAM context) {
  WCHAR name[64];
  const int length = GetClassNameW(window, name, 64);
  if (std::u16string(name, size_t(length > 0 ? length : 0)) == SilenceGatePage::windowClass) {
    reinterpret_cast<PageSearch*>(context)->found = window;
    return FALSE;
  }
  return TRUE;
}

// The first window below `top` (at any depth) whose class is the page's.
inline HWND FindPageWindow(HWND top) {
  PageSearch search;
  EnumChildWindows(top, FindPageChild, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace tenvora::testing_support
