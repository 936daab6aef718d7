// The Tenvora Filter's property page under Wine, driven as a graph editor drives it: created
// by its class from the registry, given a site of the test's, set on a filter, activated on a
// real window; typing into its controls and Apply set the filter, Cancel leaves it. The
// filter's settings saved into a platform stream and loaded into a new filter trim the same
// way in the platform's graph; the platform's property frame opens the page.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/leak_check.h"
#include "tests/support/registration_checks.h"
#include "tests/wine/page_support.h"

namespace tenvora {
namespace {

using testing_support::CountingFake;
using testing_support::FindPageWindow;
using testing_support::PumpMessages;
using testing_support::WindowText;

// A page site that records what the page tells it.
class RecordingSite : public CountingFake<Face<IPropertyPageSite, IID_IPropertyPageSite>> {
 public:
  HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) override {
    // Kept in call order with all their bits; Dirtied looks through them.
    changes.push_back(flags);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* locale) override {
    *locale = 0x409;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  // S_FALSE tells the page that the site did not use the key.
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }
  std::vector<DWORD> changes;
};

// SetUp registers the module and makes a filter and a hidden parent window; a test then calls
// OpenPage when it wants the page. Tests act through the page's controls and read the result
// through `settings`, the filter's own interface, so the page is never its own witness.
class PropertyPageTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // On the heap, so that TearDown can delete it at the right moment: after the last COM object,
    // before CoUninitialize. A plain member would last until after TearDown.
    module = new testing_support::RegisteredModule;
    ASSERT_EQ(module->registered, S_OK);
    filter = NewFilter();
    ASSERT_TRUE(filter);
    ASSERT_EQ(filter.As(IID_ISilenceGateSettings, &settings), S_OK);
    parent = CreateWindowExW(0, u"STATIC", u"page test", WS_OVERLAPPEDWINDOW, 0, 0, 420, 260,
                             nullptr, nullptr, nullptr, nullptr);
    // A plain window refused is the platform's failure, not the page's (Wine once made none in
    // a fresh prefix under load): said so, run_test_program runs the program once more.
    if (parent == nullptr) {
      std::printf("platform failed: no window (error %lu)\n",
                  static_cast<unsigned long>(GetLastError()));
    }
    ASSERT_NE(parent, nullptr);
  }
  // Runs even when an ASSERT in SetUp failed, so any member may still be null here.
  void TearDown() override {
    if (page) {
      // Takes back what OpenPage handed over, so the page lets go of the filter and of `site`
      // while both still exist.
      page->SetObjects(0, nullptr);
      page->SetPageSite(nullptr);
    }
    page.reset();
    settings.reset();
    filter.reset();
    if (parent != nullptr) DestroyWindow(parent);
    // Delivers messages still queued for the windows before the module goes.
    PumpMessages();
    delete module;
    std::remove(wavPath.c_str());
    CoUninitialize();
  }
  // Answers null where the class cannot be created; SetUp asserts on that.
  static ComPtr<IBaseFilter> NewFilter() {
    ComPtr<IBaseFilter> made;
    CoCreateInstance(CLSID_TenvoraFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     made.put_void());
    return made;
  }
  // The page created by its class, on the test's site and the filter, shown in `parent`.
  void OpenPage() {
    ASSERT_EQ(CoCreateInstance(CLSID_TenvoraFilterPage, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IPropertyPage, page.put_void()),
              S_OK);
    // The order is that of a property frame: site, objects, Activate, Show. The page needs the
    // filter before Activate, because its controls are filled from it.
    ASSERT_EQ(page->SetPageSite(&site), S_OK);
    IUnknown* objects[] = {filter.get()};
    ASSERT_EQ(page->SetObjects(1, objects), S_OK);
    const RECT rect = {0, 0, SilenceGatePage::width, SilenceGatePage::height};
    ASSERT_EQ(page->Activate(parent, &rect, TRUE), S_OK);
    ASSERT_EQ(page->Show(SW_SHOW), S_OK);
    // Looked up only now, since Activate creates the window. Control and Type depend on it, so
    // they work only after OpenPage.
    pageWindow = FindPageWindow(parent);
    ASSERT_NE(pageWindow, nullptr);
  }
  HWND Control(int id) { return GetDlgItem(pageWindow, id); }
  void Type(int id, const char16_t* text) {
    // An edit control tells its parent about text set this way as it does about typing, so the
    // page takes it for the user's input. The pump then delivers whatever was posted.
    SetWindowTextW(Control(id), text);
    PumpMessages();
  }
  LONG Threshold() {
    // Stays -1 if the call fails, a value no test expects.
    LONG value = -1;
    settings->GetThreshold(&value);
    return value;
  }
  bool Dirtied() const {
    for (DWORD change : site.changes) {
      // One call may carry several status bits, so the bit is tested and not the whole value.
      if (change & PROPPAGESTATUS_DIRTY) return true;
    }
    return false;
  }

  testing_support::RegisteredModule* module = nullptr;
  ComPtr<IBaseFilter> filter;
  ComPtr<ISilenceGateSettings> settings;
  ComPtr<IPropertyPage> page;
  // A member whose address the page holds. It is destroyed before `page` would be, so TearDown
  // must clear the page's site first.
  RecordingSite site;
  HWND parent = nullptr;
  HWND pageWindow = nullptr;
  std::string wavPath = "property_page_test.wav";
};

TEST_F(PropertyPageTest, TheFilterNamesItsPageAndThePageIsRegisteredAsAClass) {
  ComPtr<ISpecifyPropertyPages> pages;
  ASSERT_EQ(filter.As(IID_ISpecifyPropertyPages, &pages), S_OK);
  CAUUID named = {};
  ASSERT_EQ(pages->GetPages(&named), S_OK);
  ASSERT_EQ(named.cElems, 1u);
  EXPECT_TRUE(named.pElems[0] == CLSID_TenvoraFilterPage);
  // GetPages allocates the array for the caller, who frees it; the same holds for the title from
  // GetPageInfo below.
  CoTaskMemFree(named.pElems);
  const std::string pageKey = testing_support::pageClassKey;
  EXPECT_EQ(testing_support::StringValue(pageKey, nullptr), "Tenvora Filter Properties");
  EXPECT_EQ(testing_support::StringValue(pageKey + "\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_EQ(testing_support::FoundByAudioInput(), 1) << "the mapper lists the filter alone";

  OpenPage();
  PROPPAGEINFO info = {};
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"Tenvora Filter");
  EXPECT_EQ(info.size.cx, SilenceGatePage::width);
  CoTaskMemFree(info.pszTitle);
  EXPECT_EQ(page->Deactivate(), S_OK);
}

TEST_F(PropertyPageTest, TypedValuesReachTheFilterOnApplyAndCancelLeavesIt) {
  OpenPage();
  EXPECT_EQ(WindowText(Control(SilenceGatePage::unitsEdit)), "0") << "the filter's threshold";
  EXPECT_FALSE(IsWindowEnabled(Control(SilenceGatePage::decibelsEdit)))
      << "no dBFS before a format is connected";
  // Filling the fields while opening must not count as an edit.
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);

  Type(SilenceGatePage::unitsEdit, u"1234");
  EXPECT_EQ(page->IsPageDirty(), S_OK);
  EXPECT_TRUE(Dirtied()) << "the page told its site";
  EXPECT_EQ(Threshold(), 0) << "nothing reaches the filter before Apply";
  ASSERT_EQ(page->Apply(), S_OK);
  EXPECT_EQ(Threshold(), 1234);
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  EXPECT_NE(WindowText(Control(SilenceGatePage::statusText)).find("Gate closed"), std::string::npos)
      << WindowText(Control(SilenceGatePage::statusText));

  // Values out of range are refused with a message and never applied.
  for (const char16_t* refused : {u"9999999999", u"-3", u"12x", u""}) {
    // In turn: beyond the largest LONG (2147483647), negative, followed by a letter, and empty.
    // The 1234 applied before must survive each of them.
    Type(SilenceGatePage::unitsEdit, refused);
    EXPECT_NE(WindowText(Control(SilenceGatePage::messageText)).find("Refused"), std::string::npos);
    EXPECT_EQ(page->Apply(), E_INVALIDARG);
    EXPECT_EQ(Threshold(), 1234);
  }

  // BM_CLICK toggles the box and notifies the page as a mouse click would. One Apply then has to
  // carry both this and the new threshold.
  SendMessageW(Control(SilenceGatePage::dropAllCheck), BM_CLICK, 0, 0);
  Type(SilenceGatePage::unitsEdit, u"77");
  ASSERT_EQ(page->Apply(), S_OK);
  LONG dropAll = 0;
  settings->GetDropAll(&dropAll);
  EXPECT_EQ(dropAll, 1);
  EXPECT_EQ(Threshold(), 77);

  // Cancel: the frame deactivates the page without Apply.
  Type(SilenceGatePage::unitsEdit, u"500");
  // The second click clears the box again, so both settings now differ from the filter's: 500
  // against 77, and off against on. Neither may get through.
  SendMessageW(Control(SilenceGatePage::dropAllCheck), BM_CLICK, 0, 0);
  EXPECT_EQ(page->IsPageDirty(), S_OK);
  ASSERT_EQ(page->Deactivate(), S_OK);
  page->SetObjects(0, nullptr);
  EXPECT_EQ(Threshold(), 77);
  settings->GetDropAll(&dropAll);
  EXPECT_EQ(dropAll, 1);
}

TEST_F(PropertyPageTest, WithAFormatEitherFieldSetsTheOther) {
  size_t loudStart = 0;
  ASSERT_TRUE(testing_support::WriteWav(wavPath, testing_support::LeadInAudio(&loudStart), 44100));
  // Building the graph connects the filter, which gives it a format. It comes before OpenPage so
  // that the page finds full scale known and enables the dBFS field.
  testing_support::PlatformGraph graph(filter.get());
  ASSERT_EQ(graph.Build(wavPath), S_OK);
  OpenPage();
  ASSERT_TRUE(IsWindowEnabled(Control(SilenceGatePage::decibelsEdit)));
  // A null expectation is not checked; each row checks the field that was not typed into. At 16
  // bits full scale is 32768: -40 dB is a hundredth of it, 327.68, and 16384 is half of it, -6.02
  // dB, shown as -6.0. Zero has no logarithm and is written -inf.
  const struct {
    int field;
    const char16_t* typed;
    const char* units;
    const char* decibels;
  } cases[] = {
      {SilenceGatePage::decibelsEdit, u"-40", "328", nullptr},  // 327.68 rounded up
      {SilenceGatePage::unitsEdit, u"16384", nullptr, "-6.0"},
      {SilenceGatePage::unitsEdit, u"32768", nullptr, "0.0"},
      {SilenceGatePage::decibelsEdit, u"0", "32768", nullptr},
      {SilenceGatePage::decibelsEdit, u"-inf", "0", nullptr},
      {SilenceGatePage::unitsEdit, u"0", nullptr, "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.units ? c.units : c.decibels));
    Type(c.field, c.typed);
    if (c.units != nullptr) {
      EXPECT_EQ(WindowText(Control(SilenceGatePage::unitsEdit)), c.units);
    }
    if (c.decibels != nullptr) {
      EXPECT_EQ(WindowText(Control(SilenceGatePage::decibelsEdit)), c.decibels);
    }
  }
  // Beyond the format's full scale, either way.
  Type(SilenceGatePage::unitsEdit, u"32769");
  // One unit above full scale is refused; so is +3 dB below, which would be about 46286 units.
  EXPECT_EQ(page->Apply(), E_INVALIDARG);
  Type(SilenceGatePage::decibelsEdit, u"3");
  EXPECT_EQ(page->Apply(), E_INVALIDARG);
  Type(SilenceGatePage::decibelsEdit, u"-12");
  ASSERT_EQ(page->Apply(), S_OK);
  // 32768 times 10^(-12/20), or 0.25119, is 8230.95. That Apply succeeds also shows that a refused
  // entry does not block the next good one.
  EXPECT_EQ(Threshold(), 8231) << "32768 at -12 dB, rounded up";
  ASSERT_EQ(page->Deactivate(), S_OK);
}

TEST_F(PropertyPageTest, SettingsSavedInAPlatformStreamTrimTheSameWayInANewFilter) {
  size_t loudStart = 0;
  const std::vector<BYTE> data = testing_support::LeadInAudio(&loudStart);
  ASSERT_TRUE(testing_support::WriteWav(wavPath, data, 44100));
  // Set through the page, as a user would.
  OpenPage();
  Type(SilenceGatePage::unitsEdit, u"1000");
  ASSERT_EQ(page->Apply(), S_OK);
  ASSERT_EQ(page->Deactivate(), S_OK);

  ComPtr<IPersistStream> saver;
  ASSERT_EQ(filter.As(IID_IPersistStream, &saver), S_OK);
  // The page's Apply changed the filter, so it has something to save.
  EXPECT_EQ(saver->IsDirty(), S_OK);
  ComPtr<IStream> stream;
  // The stream allocates its own memory and, by TRUE, frees it on its last release.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
  // TRUE asks the filter to clear its dirty mark, which the next check relies on.
  ASSERT_EQ(saver->Save(stream.get(), TRUE), S_OK);
  EXPECT_EQ(saver->IsDirty(), S_FALSE);
  ULARGE_INTEGER position = {};
  // A seek by zero from the current place moves nothing and reports the position, here the number
  // of bytes saved, since the stream began empty.
  ASSERT_EQ(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &position), S_OK);
  ULARGE_INTEGER size = {};
  saver->GetSizeMax(&size);
  EXPECT_EQ(position.QuadPart, size.QuadPart) << "the record is as long as GetSizeMax said";
  // Without going back to the start, Load would read from the end of the record.
  ASSERT_EQ(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr), S_OK);

  ComPtr<IBaseFilter> loaded = NewFilter();
  ComPtr<IPersistStream> loader;
  ASSERT_EQ(loaded.As(IID_IPersistStream, &loader), S_OK);
  ASSERT_EQ(loader->Load(stream.get()), S_OK);
  CLSID clsid = {};
  ASSERT_EQ(loader->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(clsid == CLSID_TenvoraFilter);

  std::vector<BYTE> trimmed[2];
  IBaseFilter* gates[] = {filter.get(), loaded.get()};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "the filter set through the page" : "the filter loaded");
    // A graph of its own for each filter, gone at the end of the pass. Both play the same file, so
    // a difference can come only from the settings.
    testing_support::PlatformGraph graph(gates[i]);
    ASSERT_EQ(graph.Build(wavPath), S_OK);
    trimmed[i] = graph.Play();
    ASSERT_FALSE(trimmed[i].empty());
    EXPECT_LT(trimmed[i].size(), data.size()) << "the quiet lead-in was dropped";
    // With the check above this brackets the result: some of the lead-in is gone, and at least as
    // many bytes remain as follow loudStart.
    EXPECT_GE(trimmed[i].size(), data.size() - loudStart) << "all the sound was kept";
  }
  EXPECT_EQ(trimmed[0], trimmed[1]) << "both trim the same way";
  ComPtr<ISilenceGateSettings> loadedSettings;
  ASSERT_EQ(loaded.As(IID_ISilenceGateSettings, &loadedSettings), S_OK);
  LONG first = 0, second = 0;
  EXPECT_EQ(loadedSettings->GetOpeningPeaks(&first, &second), S_OK);
  // Both peaks lie above the threshold of 1000 that was saved, and they differ, so a swap of the
  // two would show.
  EXPECT_EQ(first, 6000);
  EXPECT_EQ(second, 5000);
}

// Setting a threshold re-arms the gate: Apply sets it only when it was changed, so a page
// applied for drop-all alone leaves an opened gate open with its opening peaks.
TEST_F(PropertyPageTest, ApplyReArmsTheGateOnlyForAChangedThreshold) {
  size_t loudStart = 0;
  const std::vector<BYTE> data = testing_support::LeadInAudio(&loudStart);
  ASSERT_TRUE(testing_support::WriteWav(wavPath, data, 44100));
  OpenPage();
  Type(SilenceGatePage::unitsEdit, u"1000");
  ASSERT_EQ(page->Apply(), S_OK);
  {
    testing_support::PlatformGraph graph(filter.get());
    ASSERT_EQ(graph.Build(wavPath), S_OK);
    ASSERT_FALSE(graph.Play().empty());
  }
  LONG open = 0, first = 0, second = 0;
  settings->GetGateOpen(&open);
  ASSERT_EQ(open, 1) << "the sound opened the gate";
  ASSERT_EQ(settings->GetOpeningPeaks(&first, &second), S_OK);

  // Drop-all twice over, so that the filter streams as before; the threshold as it was.
  for (int click = 0; click < 2; ++click) {
    SendMessageW(Control(SilenceGatePage::dropAllCheck), BM_CLICK, 0, 0);
    ASSERT_EQ(page->IsPageDirty(), S_OK);
    ASSERT_EQ(page->Apply(), S_OK);
    open = 0;
    settings->GetGateOpen(&open);
    EXPECT_EQ(open, 1) << "an unchanged threshold leaves the gate open";
    LONG firstNow = 0, secondNow = 0;
    EXPECT_EQ(settings->GetOpeningPeaks(&firstNow, &secondNow), S_OK);
    EXPECT_EQ(firstNow, first);
    EXPECT_EQ(secondNow, second);
  }

  Type(SilenceGatePage::unitsEdit, u"1001");
  ASSERT_EQ(page->Apply(), S_OK);
  settings->GetGateOpen(&open);
  EXPECT_EQ(open, 0) << "a changed threshold re-arms the gate";
  EXPECT_EQ(settings->GetOpeningPeaks(&first, &second), S_FALSE);
}

// After the sound opened the gate: the status tells the opening peaks in units and dBFS and
// the seconds passed with their fractions; drop-all is explained beside its box.
TEST_F(PropertyPageTest, TheStatusTellsTheOpeningInDbfsAndTheSecondsPassed) {
  size_t loudStart = 0;
  const std::vector<BYTE> data = testing_support::LeadInAudio(&loudStart);
  ASSERT_TRUE(testing_support::WriteWav(wavPath, data, 44100));
  ComPtr<ISilenceGateControl> control;
  ASSERT_EQ(filter.As(IID_ISilenceGateControl, &control), S_OK);
  LONG threshold = 1000;
  control->SetThreshold(&threshold);
  // The graph stays connected, so that the format is known as while it plays.
  testing_support::PlatformGraph graph(filter.get());
  ASSERT_EQ(graph.Build(wavPath), S_OK);
  ASSERT_FALSE(graph.Play().empty());
  ULONGLONG bytes = 0;
  ASSERT_EQ(settings->GetPassedBytes(&bytes), S_OK);
  ASSERT_GT(bytes, 0u);
  OpenPage();
  char passed[32];
  std::snprintf(passed, sizeof passed, "; %.3f s passed.", double(bytes) / (44100 * 4));
  EXPECT_EQ(WindowText(Control(SilenceGatePage::statusText)),
            "Gate open: opened at 1000 ms at peaks 6000 (-14.7 dBFS) / 5000 (-16.3 dBFS)" +
                std::string(passed));
  EXPECT_EQ(WindowText(Control(SilenceGatePage::dropAllNote)),
            "Passes nothing until cleared, whatever the threshold.");
}

// Closes the platform's property frame once its page is up, recording what it saw.
struct FrameWatch {
  bool sawPage = false;
  bool closed = false;
};
// At file scope because the enumeration and timer callbacks are plain functions and are given no
// pointer to the test.
FrameWatch frameWatch;

BOOL CALLBACK CloseFrame(HWND window, LPARAM) {
  WCHAR name[16];
  const int length = GetClassNameW(window, name, 16);
  // The class of the system's dialog windows, which the frame is one of. A failed GetClassNameW
  // gives length 0, an empty name and so no match; the enumeration then goes on to the thread's
  // next window.
  if (std::u16string(name, size_t(length > 0 ? length : 0)) != u"#32770") return TRUE;
  // Once true it stays true, even if a later tick finds the frame without its page.
  frameWatch.sawPage = frameWatch.sawPage || FindPageWindow(window) != nullptr;
  // Posted, not sent, so this callback returns before the frame starts to close. The command is
  // the one its Cancel button gives.
  PostMessageW(window, WM_COMMAND, WPARAM(IDCANCEL), 0);
  frameWatch.closed = true;
  return FALSE;
}

// Called from the frame's own message loop while the test waits in OleCreatePropertyFrame. It
// repeats until KillTimer, so a tick that comes before the frame is up does no harm.
void CALLBACK OnFrameTimer(HWND, UINT, UINT_PTR, DWORD) {
  EnumThreadWindows(GetCurrentThreadId(), CloseFrame, 0);
}

TEST_F(PropertyPageTest, ThePlatformsPropertyFrameOpensThePage) {
  // Set before the frame opens, since that call returns only once the frame is closed and nothing
  // else here would close it.
  const UINT_PTR timer = SetTimer(nullptr, 0, 700, OnFrameTimer);
  ASSERT_NE(timer, 0u);
  IUnknown* objects[] = {filter.get()};
  ComPtr<ISpecifyPropertyPages> pages;
  ASSERT_EQ(filter.As(IID_ISpecifyPropertyPages, &pages), S_OK);
  CAUUID named = {};
  ASSERT_EQ(pages->GetPages(&named), S_OK);
  const HRESULT hr = OleCreatePropertyFrame(parent, 10, 10, u"Tenvora Filter", 1, objects,
                                            named.cElems, named.pElems, 0, 0, nullptr);
  // Stopped before TearDown pumps messages, so that no late tick looks for a dialog again.
  KillTimer(nullptr, timer);
  CoTaskMemFree(named.pElems);
  EXPECT_EQ(hr, S_OK);
  // Tells a frame that was really shown from a call that returned at once.
  EXPECT_TRUE(frameWatch.closed) << "the frame was up until the test closed it";
  EXPECT_TRUE(frameWatch.sawPage) << "with the page inside";
  EXPECT_EQ(Threshold(), 0) << "cancelled: the filter is as it was";
}

}  // namespace
}  // namespace tenvora
