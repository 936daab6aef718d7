// Finds where the sound of a WAV file starts through Media Foundation: the Source Reader reads
// the file, the Tenvora Audio Transform (found by MFTEnumEx among the audio effects, its
// threshold set in its attribute store) gates it, and the program prints the time of the first
// sample the transform passes and the peaks it opened at.
//
//   transform_example FILE.wav [THRESHOLD]  (a peak in the file's sample units; default 1000)
#include <cstdio>
#include <cstdlib>

#include "platform/media_foundation.h"
#include "platform/media_foundation_pipeline.h"
#include "platform/win32.h"
#include "tenvora/silence_gate.h"

static bool Failed(HRESULT hr, const char* step) {
  if (SUCCEEDED(hr)) return false;
  std::fprintf(stderr, "transform_example: %s failed (0x%08lX)\n", step, (unsigned long)hr);
  return true;
}

// The Tenvora Audio Transform, made by the activation object MFTEnumEx lists for PCM.
static HRESULT FindTransform(IMFTransform** transform) {
  const MFT_REGISTER_TYPE_INFO pcm = {MFMediaType_Audio, MFAudioFormat_PCM};
  IMFActivate** activates = nullptr;
  UINT32 count = 0;
  HRESULT hr =
      MFTEnumEx(MFT_CATEGORY_AUDIO_EFFECT, MFT_ENUM_FLAG_ALL, &pcm, nullptr, &activates, &count);
  if (FAILED(hr)) return hr;
  hr = REGDB_E_CLASSNOTREG;
  for (UINT32 i = 0; i < count; ++i) {
    GUID clsid = GUID_NULL;
    if (FAILED(hr) && SUCCEEDED(activates[i]->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid)) &&
        clsid == CLSID_TenvoraAudioTransform) {
      hr = activates[i]->ActivateObject(IID_IMFTransform, reinterpret_cast<void**>(transform));
    }
    activates[i]->Release();
  }
  CoTaskMemFree(activates);
  return hr;
}

// Reads `reader` through `transform` until the first sample comes out or the file ends.
static HRESULT FindOpening(IMFSourceReader* reader, IMFTransform* transform, LONG threshold) {
  IMFMediaType* type = nullptr;
  HRESULT hr = reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, &type);
  if (Failed(hr, "reading the file's type")) return hr;
  hr = transform->SetInputType(0, type, 0);  // refused unless PCM of 8/16/24 bits, 1 or 2 channels
  if (SUCCEEDED(hr)) hr = transform->SetOutputType(0, type, 0);
  type->Release();
  if (Failed(hr, "setting the transform's types")) return hr;
  // The threshold is one of the transform's attributes, where Media Foundation tools set an
  // effect's settings (ISilenceGateControl::SetThreshold sets the same one). It closes the
  // gate until a sample reaches it.
  IMFAttributes* settings = nullptr;
  hr = transform->GetAttributes(&settings);
  if (Failed(hr, "asking for the transform's attributes")) return hr;
  hr = settings->SetUINT32(TENVORA_TRANSFORM_THRESHOLD, UINT32(threshold));
  settings->Release();
  if (Failed(hr, "setting the threshold")) return hr;
  for (;;) {
    DWORD stream = 0, flags = 0;
    LONGLONG time = 0;
    IMFSample* sample = nullptr;
    hr =
        reader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, &stream, &flags, &time, &sample);
    if (Failed(hr, "reading a sample")) return hr;
    if (sample != nullptr) {
      hr = transform->ProcessInput(0, sample, 0);
      sample->Release();
      if (Failed(hr, "ProcessInput")) return hr;
      // The transform hands back the samples it passes; it drops the lead-in.
      MFT_OUTPUT_DATA_BUFFER output = {0, nullptr, 0, nullptr};
      DWORD status = 0;
      if (transform->ProcessOutput(0, 1, &output, &status) == S_OK) {
        LONGLONG start = 0;
        UINT64 peaks = 0;
        output.pSample->GetSampleTime(&start);
        output.pSample->GetUINT64(TENVORA_SAMPLE_GATE_OPENED, &peaks);
        output.pSample->Release();
        std::printf("the gate opened at %.3f s, at peaks %lu and %lu\n", start / 1e7,
                    (unsigned long)(peaks >> 32), (unsigned long)(peaks & 0xFFFFFFFFu));
        return S_OK;
      }
    }
    if (flags & MF_SOURCE_READERF_ENDOFSTREAM) break;
  }
  std::printf("the gate never opened: no sample reached %ld\n", (long)threshold);
  return S_OK;
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: transform_example FILE.wav [THRESHOLD]\n");
    return 2;
  }
  const LONG threshold = argc == 3 ? std::atol(argv[2]) : 1000;
  WCHAR path[1024];
  if (MultiByteToWideChar(CP_ACP, 0, argv[1], -1, path, 1024) == 0) return 2;
  if (Failed(CoInitialize(nullptr), "CoInitialize")) return 1;
  HRESULT hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
  if (!Failed(hr, "MFStartup")) {
    IMFTransform* transform = nullptr;
    hr = FindTransform(&transform);
    if (!Failed(hr, "finding the Tenvora Audio Transform (is Tenvora.ax registered?)")) {
      IMFSourceReader* reader = nullptr;
      hr = MFCreateSourceReaderFromURL(path, nullptr, &reader);
      if (!Failed(hr, "opening the file")) {
        hr = FindOpening(reader, transform, threshold);
        reader->Release();
      }
      transform->Release();
    }
    MFShutdown();
  }
  CoUninitialize();
  return FAILED(hr) ? 1 : 0;
}
