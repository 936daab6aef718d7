// Checks run under Wine between regsvr32 calls: what `regsvr32 Tenvora.ax` left in the
// registry and the filter mapper, that the filter created by class works in the platform's
// graph, and that `regsvr32 /u` took all of it away again.
//
// TENVORA_MODULE names (as a Windows path) the module the registry must lead this program to:
// in a 64-bit prefix a 64-bit and a 32-bit checker each see their own view of the registry.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

#include "framework/graph_harness.h"
#include "tests/support/graph_filters.h"
#include "tests/support/probe.h"
#include "tests/support/registration_checks.h"

constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;
extern "C" PLATFORM_IMPORT BOOL WINAPI GetModuleHandleExA(DWORD flags, LPCSTR name,
                                                          HMODULE* module);

namespace tenvora {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The module the registry must lead to, lower case ("" when the caller named none).
std::string ExpectedModule() {
  const char* path = std::getenv("TENVORA_MODULE");
  return path != nullptr ? Lower(path) : std::string();
}

// The file of the module whose code serves `object`: the one its method table lies in.
std::string ModuleOf(IUnknown* object) {
  const void* methods = *reinterpret_cast<void* const*>(object);
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(methods), &module)) {
    return "<no module>";
  }
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  return Lower(std::string(path, length));
}

using testing_support::filterClassKey;
using testing_support::FoundByAudioInput;
using testing_support::KeyExists;
using testing_support::StringValue;

class RegistryCheck : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }
};

using Registered = RegistryCheck;
using Unregistered = RegistryCheck;

TEST_F(Registered, ClassKeysNameTheModule) {
  const std::string server = std::string(filterClassKey) + "\\InprocServer32";
  EXPECT_EQ(StringValue(filterClassKey, nullptr), "Tenvora Filter");
  const std::string path = StringValue(server, nullptr);
  ASSERT_GE(path.size(), 10u);
  EXPECT_EQ(path.substr(path.size() - 10), "Tenvora.ax");
  EXPECT_EQ(StringValue(server, "ThreadingModel"), "Both");
  if (!ExpectedModule().empty()) {
    EXPECT_EQ(Lower(path), ExpectedModule());
  }
  // The property page is a class of the same module, with keys of its own.
  const std::string pageServer = std::string(testing_support::pageClassKey) + "\\InprocServer32";
  EXPECT_EQ(StringValue(testing_support::pageClassKey, nullptr), "Tenvora Filter Properties");
  EXPECT_EQ(StringValue(pageServer, nullptr), path);
  EXPECT_EQ(StringValue(pageServer, "ThreadingModel"), "Both");
}

TEST_F(Registered, TheMapperFindsTheFilterByAnAudioInput) { EXPECT_EQ(FoundByAudioInput(), 1); }

// The filter mapper's record of the filter, as the platform's regsvr32 had it written: a
// header (version, merit, pin count, a reserved word), then each pin ("0pi3" for the first,
// its flags, instances, media type and medium counts, a category offset), its media types
// (16 bytes each) and its mediums (4 bytes each). Each pin has its own direction: only the
// output pin has REG_PINFLAG_B_OUTPUT.
TEST_F(Registered, EachPinHasItsOwnDirectionInTheFilterData) {
  constexpr char instanceKey[] =
      "CLSID\\{083863F1-70DE-11d0-BD40-00A0C911CE86}\\Instance\\"
      "{865D7F6C-8E60-4A0D-B940-5F3A08874EBA}";
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, instanceKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  BYTE data[1024];
  DWORD size = sizeof data, type = 0;
  const LSTATUS status = RegQueryValueExA(key, "FilterData", nullptr, &type, data, &size);
  RegCloseKey(key);
  ASSERT_EQ(status, ERROR_SUCCESS);
  constexpr DWORD binaryValue = 3;  // REG_BINARY
  ASSERT_EQ(type, binaryValue);
  auto word = [&](DWORD at) {
    return at + 4 <= size ? DWORD(data[at] | data[at + 1] << 8 | data[at + 2] << 16 |
                                  DWORD(data[at + 3]) << 24)
                          : ~DWORD(0);
  };
  ASSERT_EQ(word(0), 2u) << "version";
  ASSERT_EQ(word(8), 2u) << "pins";
  constexpr DWORD outputFlag = 0x8;  // REG_PINFLAG_B_OUTPUT
  DWORD at = 16;
  for (DWORD pin = 0; pin < 2; ++pin) {
    SCOPED_TRACE(pin == 0 ? "the input pin" : "the output pin");
    ASSERT_LE(at + 24, size);
    EXPECT_EQ(data[at], BYTE('0' + pin));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data + at + 1), 3), "pi3");
    EXPECT_EQ(word(at + 4) & outputFlag, pin == 0 ? 0u : outputFlag);
    EXPECT_EQ(word(at + 12), 1u) << "one media type";
    at += 24 + word(at + 12) * 16 + word(at + 16) * 4;
  }
}

TEST_F(Registered, ApplicationsCreateItPlainAndAggregated) {
  tenvora::ComPtr<IBaseFilter> filter;
  ASSERT_EQ(CoCreateInstance(CLSID_TenvoraFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             filter.put_void()),
            S_OK);
  filter.reset();
  testing_support::Outer outer;
  IUnknown* inner = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TenvoraFilter, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&inner)),
            S_OK);
  ISilenceGateControl* control = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_ISilenceGateControl, reinterpret_cast<void**>(&control)),
            S_OK);
  EXPECT_EQ(outer.RefCount(), 1);
  control->Release();
  EXPECT_EQ(inner->Release(), 0u);
}

constexpr auto Frames = testing_support::StereoFrames;

// What an application does: creates the filter by its class, puts it in the platform's own
// graph between a source and a renderer, and streams a quiet lead-in and then sound.
TEST_F(Registered, TheFilterMadeByClassGatesAStreamInThePlatformsGraph) {
  ComPtr<IBaseFilter> gate;
  ASSERT_EQ(CoCreateInstance(CLSID_TenvoraFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             gate.put_void()),
            S_OK);
  if (!ExpectedModule().empty()) {
    EXPECT_EQ(ModuleOf(gate.get()), ExpectedModule()) << "created from this program's own module";
  }
  ComPtr<ISilenceGateControl> control;
  ASSERT_EQ(gate.As(IID_ISilenceGateControl, &control), S_OK);
  GraphHarness harness;
  MediaType type;
  testing_support::MakeWaveType(&type, 16, 2);
  auto* sourceFilter = new testing_support::SourceFilter(type);
  ComPtr<IBaseFilter> source(sourceFilter->FilterFace());
  auto* sinkFilter = new testing_support::SinkFilter;
  ComPtr<IBaseFilter> sink(sinkFilter->FilterFace());
  ASSERT_EQ(harness.Build(source.get(), sourceFilter->pin->PinFace(), gate.get(), sink.get(),
                          sinkFilter->InputPin()->PinFace(), &type),
            S_OK);

  LONG threshold = 1000;
  ASSERT_EQ(control->SetThreshold(&threshold), S_FALSE);
  const std::vector<std::vector<BYTE>> buffers = {Frames(256, 10, -20), Frames(256, 999, -999),
                                                  Frames(256, -1500, 700), Frames(256, 0, 0)};
  std::vector<testing_support::ScriptedBuffer> script;
  for (const auto& data : buffers) script.push_back({data, REFERENCE_TIME(100 * script.size())});
  sourceFilter->pin->Script(std::move(script), nullptr);
  LONG code = 0;
  EXPECT_EQ(harness.RunToCompletion(30000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);

  ASSERT_EQ(sinkFilter->received.size(), 2u) << "the quiet lead-in was dropped";
  EXPECT_EQ(sinkFilter->received[0].data, buffers[2]);
  EXPECT_EQ(sinkFilter->received[1].data, buffers[3]);
  bool opened = false;
  for (const GraphEvent& event : harness.DrainEvents()) {
    if (event.code == EC_GATE_OPENED) {
      EXPECT_FALSE(opened) << "the gate opens once";
      opened = true;
      EXPECT_EQ(event.first, 1500);
      EXPECT_EQ(event.second, 700);
    }
  }
  EXPECT_TRUE(opened) << "EC_GATE_OPENED reached the graph";
  source.reset();
  sink.reset();
  EXPECT_EQ(harness.TearDown(), 0) << "the source and the renderer are gone";
}

TEST_F(Unregistered, NothingIsLeft) {
  EXPECT_FALSE(KeyExists(filterClassKey));
  EXPECT_FALSE(KeyExists(testing_support::pageClassKey));
  EXPECT_EQ(FoundByAudioInput(), 0);
  IBaseFilter* filter = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TenvoraFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            REGDB_E_CLASSNOTREG);
}

}  // namespace
}  // namespace tenvora
