// Finds where the sound of a WAV file starts: streams the file through the Tenvora Filter in a
// DirectShow graph and prints when the gate opened (in ms from the start), the peaks of the
// buffer that opened it (in sample units and dBFS) and the seconds of audio it passed.
//
//   gate_example FILE.wav [THRESHOLD]      (a peak in the file's sample units; default 1000)
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/media.h"
#include "platform/win32.h"
#include "tenvora/silence_gate.h"

// The platform's null renderer (qedit.dll) takes the samples and discards them. To hear the
// gated audio instead, let the graph render the gate's output: graph->Render(gateOut).
static const CLSID CLSID_NullRenderer = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// The first pin of `filter` in direction `wanted`, with a reference; null when there is none.
static IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  IEnumPins* pins = nullptr;
  IPin* pin = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) break;
    pin->Release();
    pin = nullptr;
  }
  pins->Release();
  return pin;
}

struct Graph {
  IGraphBuilder* builder = nullptr;
  IBaseFilter *source = nullptr, *gate = nullptr, *renderer = nullptr;
  IPin *gateIn = nullptr, *gateOut = nullptr, *rendererIn = nullptr;
  ISilenceGateControl* control = nullptr;
  ISilenceGateSettings* settings = nullptr;
  IMediaControl* media = nullptr;
  IMediaEvent* events = nullptr;
  ~Graph() {
    IUnknown* all[] = {events, media,    settings, control, rendererIn, gateOut,
                       gateIn, renderer, gate,     source,  builder};
    for (IUnknown* object : all) {
      if (object != nullptr) object->Release();
    }
  }
};

static int Fail(const char* step, HRESULT hr) {
  std::fprintf(stderr, "gate_example: %s failed (0x%08lX)\n", step, (unsigned long)hr);
  return 1;
}
#define CHECK(call) \
  if (FAILED(hr = (call))) return Fail(#call, hr)

// A peak of `bits`-bit audio in dB below full scale.
static double Dbfs(long peak, long bits) {
  return peak <= 0 ? -HUGE_VAL : 20 * std::log10(double(peak) / double(1L << (bits - 1)));
}

static int Run(const WCHAR* file, LONG threshold) {
  Graph g;
  HRESULT hr;
  CHECK(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         (void**)&g.builder));
  // The filter by its class, as regsvr32 Tenvora.ax registered it.
  CHECK(CoCreateInstance(CLSID_TenvoraFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                         (void**)&g.gate));
  CHECK(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                         (void**)&g.renderer));
  CHECK(g.builder->AddSourceFilter(file, u"Source", &g.source));
  CHECK(g.builder->AddFilter(g.gate, u"Tenvora Filter"));
  CHECK(g.builder->AddFilter(g.renderer, u"Renderer"));
  g.gateIn = FindPin(g.gate, PINDIR_INPUT);
  g.gateOut = FindPin(g.gate, PINDIR_OUTPUT);
  g.rendererIn = FindPin(g.renderer, PINDIR_INPUT);
  IPin* sourceOut = FindPin(g.source, PINDIR_OUTPUT);
  if (!g.gateIn || !g.gateOut || !g.rendererIn || !sourceOut) return Fail("finding pins", E_FAIL);
  // The graph puts the WAVE parser between the file source and the gate.
  hr = g.builder->Connect(sourceOut, g.gateIn);
  sourceOut->Release();
  if (FAILED(hr)) return Fail("connecting the source to the gate", hr);
  CHECK(g.builder->Connect(g.gateOut, g.rendererIn));

  CHECK(g.gate->QueryInterface(IID_ISilenceGateControl, (void**)&g.control));
  CHECK(g.gate->QueryInterface(IID_ISilenceGateSettings, (void**)&g.settings));
  CHECK(g.control->SetThreshold(&threshold));  // S_FALSE: closed until a sample reaches it
  // No reference clock: the file streams as fast as it can be read, not in real time.
  IMediaFilter* timing = nullptr;
  CHECK(g.builder->QueryInterface(IID_IMediaFilter, (void**)&timing));
  hr = timing->SetSyncSource(nullptr);
  timing->Release();
  if (FAILED(hr)) return Fail("SetSyncSource", hr);
  CHECK(g.builder->QueryInterface(IID_IMediaControl, (void**)&g.media));
  CHECK(g.builder->QueryInterface(IID_IMediaEvent, (void**)&g.events));
  CHECK(g.media->Run());

  // The graph's events until the stream is complete; E_ABORT only says none came in time.
  bool opened = false;
  long peaks[2] = {0, 0};
  for (int waited = 0;;) {
    LONG code;
    LONG_PTR first, second;
    hr = g.events->GetEvent(&code, &first, &second, 100);
    if (hr == E_ABORT && (waited += 100) < 60000) continue;
    if (FAILED(hr)) return Fail("waiting for the end of the stream", hr);
    g.events->FreeEventParams(code, first, second);
    if (code == EC_GATE_OPENED) {
      peaks[0] = (long)first, peaks[1] = (long)second;
      opened = true;
    } else if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) {
      break;
    }
  }
  g.media->Stop();
  // The seconds passed with their fractions, from the bytes and the format the gate measured;
  // the gate passes everything from its opening on, so it opened where the rest began.
  LONG rate = 0, channels = 0, bits = 0;
  ULONGLONG bytes = 0;
  CHECK(g.settings->GetFormat(&rate, &channels, &bits));
  CHECK(g.settings->GetPassedBytes(&bytes));
  const double bytesPerSecond = double(rate) * channels * (bits / 8);
  const double passed = bytesPerSecond > 0 ? double(bytes) / bytesPerSecond : 0;
  if (opened) {
    IMediaSeeking* seeking = nullptr;
    LONGLONG duration = 0;  // in 100 ns units
    CHECK(g.builder->QueryInterface(IID_IMediaSeeking, (void**)&seeking));
    hr = seeking->GetDuration(&duration);
    seeking->Release();
    if (FAILED(hr)) return Fail("GetDuration", hr);
    std::printf("the gate opened at %.1f ms, at peaks %ld (%.1f dBFS) and %ld (%.1f dBFS)\n",
                double(duration) / 1e4 - passed * 1e3, peaks[0], Dbfs(peaks[0], bits), peaks[1],
                Dbfs(peaks[1], bits));
  } else {
    std::printf("the gate never opened: no sample reached %ld\n", (long)threshold);
  }
  std::printf("%.3f s of audio passed\n", passed);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: gate_example FILE.wav [THRESHOLD]\n");
    return 2;
  }
  WCHAR file[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, argv[1], -1, file, MAX_PATH) == 0) return 2;
  const LONG threshold = argc == 3 ? std::atol(argv[2]) : 1000;
  if (FAILED(CoInitialize(nullptr))) return Fail("CoInitialize", E_FAIL);
  const int status = Run(file, threshold);
  CoUninitialize();
  return status;
}
