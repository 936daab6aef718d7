// The filter's status interface against its gate, and its settings saved and loaded: the
// stream record (round trip, exact size, dirty flag, refusals, failing streams) and the
// property bag.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gate/silence_gate_filter.h"
#include "tests/support/graph_filters.h"
#include "tests/support/leak_check.h"
#include "tests/support/memory_stream.h"
#include "tests/support/stream_pins.h"

namespace tenvora {
namespace {

using testing_support::CountingFake;
using testing_support::MakeWaveType;
using testing_support::MemoryStream;
using testing_support::PlainSample;

// A property bag over a map that owns its values: each read hands over a copy of its own (a
// new string, a new reference) for the filter to free. A coercing bag converts to the type
// asked for, as the platform's bags do, and answers the coercion's failure.
class MapBag : public CountingFake<Face<IPropertyBag, IID_IPropertyBag>> {
 public:
  // Put stores a variant without copying what it points to, so the bag owns each held string and
  // object reference, and they are freed here, once.
  ~MapBag() override {
    for (auto& held : values) VariantClear(&held.second);
  }
  // The order of the checks decides the answer: a name in `failures` fails even if it also has a
  // value, a name in neither map gets absentAnswer, and only a found value is coerced or copied.
  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    const auto failure = failures.find(name);
    if (failure != failures.end()) return failure->second;
    const auto found = values.find(name);
    if (found == values.end()) return absentAnswer;
    const VARIANT& held = found->second;
    // The caller's vt on entry is the type it asks for, and VT_EMPTY asks for whatever is held.
    // When the types already match, or the bag is a plain one, control falls through to the copy
    // below, so a plain bag may answer with a type nobody asked for.
    if (coerces && value->vt != VT_EMPTY && value->vt != held.vt) {
      return VariantChangeType(value, &held, 0, value->vt);
    }
    *value = held;
    // The struct copy above shares the bag's pointers. A string needs its own allocation and an
    // object its own reference, because the caller clears its variant and the bag later clears its
    // own; without these two lines the same thing would be freed twice.
    if (held.vt == VT_BSTR) value->bstrVal = SysAllocString(held.bstrVal);
    if (held.vt == VT_UNKNOWN) held.punkVal->AddRef();
    return S_OK;
  }
  // A refused write returns before the map is touched, so no empty entry is left behind. On an
  // accepted one, indexing a new name makes a zeroed variant, which is VT_EMPTY and harmless to
  // clear.
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* value) override {
    if (FAILED(writeAnswer)) return writeAnswer;
    VariantClear(&values[name]);
    values[name] = *value;
    return S_OK;
  }
  // Puts the number in the union member that belongs to the type. Any non-zero value becomes
  // VARIANT_TRUE, which is -1, for VT_BOOL; types other than VT_BOOL and VT_I2, VT_ERROR among
  // them in these tests, use the 32-bit member.
  void Set(const char16_t* name, VARTYPE type, LONG value) {
    VARIANT variant = {};
    variant.vt = type;
    if (type == VT_BOOL) {
      variant.boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (type == VT_I2) {
      variant.iVal = int16_t(value);
    } else {
      variant.lVal = value;
    }
    Put(name, variant);
  }
  // Takes over the variant, its string or reference included: the caller must not clear it
  // afterwards. Whatever the name held before is freed first.
  void Put(const char16_t* name, const VARIANT& variant) {
    VariantClear(&values[name]);
    values[name] = variant;
  }
  std::map<std::u16string, VARIANT> values;
  std::map<std::u16string, HRESULT> failures;  // what Read answers for these names
  // Load takes this answer to mean that the property is not held, so the setting keeps its value
  // and the load still succeeds.
  HRESULT absentAnswer = E_INVALIDARG;
  HRESULT writeAnswer = S_OK;
  bool coerces = false;
};

// An object a bag may hold, whose references the test counts.
class PlainObject : public CountingFake<Face<IPersist, IID_IPersist>> {
 public:
  // Tests use this object for its reference count and as a value that cannot become a number, so
  // its class identity is never needed.
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
};

// Each test gets a new filter and four interfaces of that same object, so a change made through
// one interface can be checked through another: set through `control`, read through `settings`,
// and looked at for unsaved changes through `stream`.
class SilenceGateSettingsTest : public testing_support::LeakCheckedTest {
 protected:
  // The base class goes first here and last in TearDown, so the filter is created and released
  // between its two steps. A fatal failure in here makes gtest skip the test body, so tests can
  // use the pointers without checking them.
  void SetUp() override {
    LeakCheckedTest::SetUp();
    filter = New();
    ASSERT_TRUE(filter);
    ASSERT_EQ(filter.As(IID_ISilenceGateSettings, &settings), S_OK);
    ASSERT_EQ(filter.As(IID_ISilenceGateControl, &control), S_OK);
    ASSERT_EQ(filter.As(IID_IPersistStream, &stream), S_OK);
    ASSERT_EQ(filter.As(IID_IPersistPropertyBag, &bag), S_OK);
  }
  // All five pointers refer to one object, so each must be dropped before the base class's step;
  // one left holding a reference would keep the filter alive past it.
  void TearDown() override {
    settings.reset();
    control.reset();
    stream.reset();
    bag.reset();
    filter.reset();
    LeakCheckedTest::TearDown();
  }
  // A null from Create becomes an empty pointer, which SetUp turns into a failure; the HRESULT
  // itself is not looked at.
  static ComPtr<IBaseFilter> New() {
    HRESULT hr = S_OK;
    auto* made = static_cast<SilenceGateFilter*>(SilenceGateFilter::Create(nullptr, &hr));
    return made != nullptr ? ComPtr<IBaseFilter>(made->FilterFace()) : ComPtr<IBaseFilter>();
  }
  // This does more than store two numbers: setting the threshold also re-arms the gate. It closes
  // for a non-zero threshold and opens for 0, and the opening peaks and the passed byte count
  // start over. Tests that check the gate afterwards rely on this.
  void Set(LONG threshold, LONG dropAll) {
    control->SetThreshold(&threshold);
    control->SetDropAll(dropAll);
  }
  // Threshold and drop-all as the settings interface reads them.
  static std::pair<LONG, LONG> Read(ISilenceGateSettings* from) {
    // No test sets -99, so a getter that answers S_OK without writing its result shows up in the
    // comparison.
    LONG threshold = -99, dropAll = -99;
    EXPECT_EQ(from->GetThreshold(&threshold), S_OK);
    EXPECT_EQ(from->GetDropAll(&dropAll), S_OK);
    return {threshold, dropAll};
  }
  // Goes from the interface to the implementation in two casts, since each step may adjust the
  // pointer under multiple inheritance. It is valid because New makes nothing but a
  // SilenceGateFilter. Tests use it to call the filter's streaming methods directly, without a
  // running graph.
  SilenceGateFilter* Gate() {
    return static_cast<SilenceGateFilter*>(static_cast<FilterBase*>(filter.get()));
  }

  ComPtr<IBaseFilter> filter;
  ComPtr<ISilenceGateSettings> settings;
  ComPtr<ISilenceGateControl> control;
  ComPtr<IPersistStream> stream;
  ComPtr<IPersistPropertyBag> bag;
};

// One filter is taken through its states in turn: new, given a format, armed, fed a quiet sample,
// opened by a loud one. Each group of checks depends on the state the previous group left.
TEST_F(SilenceGateSettingsTest, StatusFollowsTheGate) {
  LONG open = -1, first = -1, second = -1, rate = -1, channels = -1, bits = -1;
  ULONGLONG bytes = 99, seconds = 99;
  EXPECT_EQ(Read(settings.get()), std::make_pair(LONG(0), LONG(0)));
  EXPECT_EQ(settings->GetGateOpen(&open), S_OK);
  EXPECT_EQ(open, 1) << "a new filter's gate is open";
  EXPECT_EQ(settings->GetOpeningPeaks(&first, &second), S_FALSE);
  EXPECT_EQ(settings->GetFormat(&rate, &channels, &bits), S_FALSE) << "no format yet";
  // All three started at -1, so a call that left them alone would give -3; 0 shows that the
  // S_FALSE answer still clears its outputs.
  EXPECT_EQ(rate + channels + bits, 0);

  MediaType type;
  MakeWaveType(&type, 16, 2);
  // The format is handed over directly, without a connection. The record is cleared right after,
  // and GetFormat must still answer, so the filter cannot depend on the caller's record.
  Gate()->OnSetMediaType(PINDIR_INPUT, &type);
  ClearMediaTypeRecord(&type);
  EXPECT_EQ(settings->GetFormat(&rate, &channels, &bits), S_OK);
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(bits, 16);

  Set(500, 0);
  EXPECT_EQ(Read(settings.get()), std::make_pair(LONG(500), LONG(0)));
  EXPECT_EQ(settings->GetGateOpen(&open), S_OK);
  EXPECT_EQ(open, 0);
  SilenceGateFilter* gate = Gate();
  // 16-bit stereo takes 4 bytes a frame: 8 bytes are two frames, and 176400 bytes are 44100
  // frames, exactly one second at 44.1 kHz. That is where the expected byte and second counts
  // below come from.
  PlainSample quiet(8), loud(176400);
  quiet.actual = 8;
  loud.actual = 176400;
  loud.data[0] = 0x20;  // left 800, right 0x0258 = 600 in the first frame
  loud.data[1] = 0x03;
  loud.data[2] = 0x58;
  loud.data[3] = 0x02;
  // S_FALSE from an in-place transform means the sample is not to be delivered. Sending the quiet
  // sample first lets the byte count below show that a dropped sample adds nothing: 176400, not
  // 176408.
  EXPECT_EQ(gate->TransformInPlace(&quiet), S_FALSE);
  EXPECT_EQ(settings->GetOpeningPeaks(&first, &second), S_FALSE) << "still closed";
  EXPECT_EQ(gate->TransformInPlace(&loud), S_OK);
  EXPECT_EQ(settings->GetGateOpen(&open), S_OK);
  EXPECT_EQ(open, 1);
  EXPECT_EQ(settings->GetOpeningPeaks(&first, &second), S_OK);
  EXPECT_EQ(first, 800);
  EXPECT_EQ(second, 600);
  EXPECT_EQ(settings->GetPassedBytes(&bytes), S_OK);
  EXPECT_EQ(bytes, 176400u) << "the opening sample is counted, the dropped one not";
  EXPECT_EQ(settings->GetPassedSeconds(&seconds), S_OK);
  EXPECT_EQ(seconds, 1u) << "one second of 16-bit stereo at 44.1 kHz";

  control->SetDropAll(1);
  EXPECT_EQ(Read(settings.get()), std::make_pair(LONG(500), LONG(1)));

  // Every method refuses a null pointer.
  EXPECT_EQ(settings->GetThreshold(nullptr), E_POINTER);
  EXPECT_EQ(settings->GetDropAll(nullptr), E_POINTER);
  EXPECT_EQ(settings->GetGateOpen(nullptr), E_POINTER);
  EXPECT_EQ(settings->GetOpeningPeaks(&first, nullptr), E_POINTER);
  EXPECT_EQ(settings->GetOpeningPeaks(nullptr, &second), E_POINTER);
  EXPECT_EQ(settings->GetPassedBytes(nullptr), E_POINTER);
  EXPECT_EQ(settings->GetPassedSeconds(nullptr), E_POINTER);
  EXPECT_EQ(settings->GetFormat(&rate, &channels, nullptr), E_POINTER);
  ComPtr<IBaseFilter> back;
  ASSERT_EQ(settings.As(IID_IBaseFilter, &back), S_OK);
  EXPECT_EQ(back.get(), filter.get()) << "the settings face is the filter's";
}

TEST_F(SilenceGateSettingsTest, TheRecordRoundTripsLittleEndianAtItsExactSize) {
  // The record is three 32-bit little-endian fields, 12 bytes in all: version 1, threshold,
  // drop-all. For example, 1234 is 0x04D2 and is stored as D2 04 00 00; -5 is 0xFFFFFFFB in two's
  // complement, stored as FB FF FF FF. 8388608 is the largest magnitude a 24-bit sample can have.
  const struct {
    LONG threshold;
    LONG dropAll;
    std::vector<uint8_t> record;
  } cases[] = {
      {1234, 1, {1, 0, 0, 0, 0xD2, 0x04, 0, 0, 1, 0, 0, 0}},
      {-5, 0, {1, 0, 0, 0, 0xFB, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {0, 0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {8388608, 0, {1, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold);
    Set(c.threshold, c.dropAll);
    ULARGE_INTEGER size = {};
    ASSERT_EQ(stream->GetSizeMax(&size), S_OK);
    MemoryStream saved;
    ASSERT_EQ(stream->Save(&saved, TRUE), S_OK);
    EXPECT_EQ(saved.bytes, c.record);
    EXPECT_EQ(size.QuadPart, saved.bytes.size()) << "GetSizeMax is exact";

    ComPtr<IBaseFilter> other = New();
    ComPtr<IPersistStream> otherStream;
    ComPtr<ISilenceGateSettings> otherSettings;
    ASSERT_EQ(other.As(IID_IPersistStream, &otherStream), S_OK);
    ASSERT_EQ(other.As(IID_ISilenceGateSettings, &otherSettings), S_OK);
    ASSERT_EQ(otherStream->Load(&saved), S_OK);
    EXPECT_EQ(Read(otherSettings.get()), std::make_pair(c.threshold, c.dropAll));
    // Only a threshold of 0 leaves the gate open. The negative one, -5, closes it just as 1234
    // does.
    LONG open = -1;
    otherSettings->GetGateOpen(&open);
    EXPECT_EQ(open, c.threshold == 0 ? 1 : 0) << "loading sets the threshold as SetThreshold";
    EXPECT_EQ(otherStream->IsDirty(), S_FALSE) << "just loaded";
  }
  CLSID clsid = {};
  EXPECT_EQ(stream->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(clsid == CLSID_TenvoraFilter);
  clsid = {};
  EXPECT_EQ(bag->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(clsid == CLSID_TenvoraFilter);
  EXPECT_EQ(stream->GetSizeMax(nullptr), E_POINTER);
  EXPECT_EQ(stream->Save(nullptr, TRUE), E_POINTER);
  EXPECT_EQ(stream->Load(nullptr), E_POINTER);
}

TEST_F(SilenceGateSettingsTest, DirtyAfterAChangeCleanAfterASaveThatClearsIt) {
  EXPECT_EQ(stream->IsDirty(), S_FALSE) << "a new filter has nothing to save";
  LONG threshold = 300;
  control->SetThreshold(&threshold);
  EXPECT_EQ(stream->IsDirty(), S_OK);
  MemoryStream first;
  // The second argument says whether a successful save clears the dirty flag. FALSE suits a copy
  // saved elsewhere, after which the settings still count as unsaved.
  ASSERT_EQ(stream->Save(&first, FALSE), S_OK);
  EXPECT_EQ(stream->IsDirty(), S_OK) << "a save that keeps the flag";
  MemoryStream second;
  ASSERT_EQ(stream->Save(&second, TRUE), S_OK);
  EXPECT_EQ(stream->IsDirty(), S_FALSE);
  control->SetDropAll(1);
  EXPECT_EQ(stream->IsDirty(), S_OK) << "drop-all is a setting too";
  MemoryStream failing;
  // The stream takes no byte at all. The flag may be cleared only once the whole record is
  // written, or the settings would be lost without anyone being told.
  failing.writable = 0;
  EXPECT_EQ(stream->Save(&failing, TRUE), STG_E_MEDIUMFULL);
  EXPECT_EQ(stream->IsDirty(), S_OK) << "a failed save leaves the settings unsaved";
  second.position = 0;
  // This record was saved before drop-all was switched on, so loading it brings drop-all back to 0
  // as well as keeping 300. The settings then match a stored record, and the flag is clear again.
  ASSERT_EQ(stream->Load(&second), S_OK);
  EXPECT_EQ(stream->IsDirty(), S_FALSE);
  EXPECT_EQ(Read(settings.get()), std::make_pair(LONG(300), LONG(0))) << "what was saved";
}

TEST_F(SilenceGateSettingsTest, RecordsItCannotUseAreRefusedAndChangeNothing) {
  // The table also fixes the order of the checks. The version is judged as soon as its four bytes
  // are read: five bytes with version 0 give STG_E_INVALIDHEADER, not a read fault, while three
  // bytes cannot even hold a version and give STG_E_READFAULT.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    HRESULT readFailure;
    HRESULT expected;
  } cases[] = {
      {"an empty stream", {}, S_OK, STG_E_READFAULT},
      {"three bytes", {1, 0, 0}, S_OK, STG_E_READFAULT},
      {"one byte short", {1, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0}, S_OK, STG_E_READFAULT},
      {"version 2", {2, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0}, S_OK, STG_E_INVALIDHEADER},
      {"version 0, short", {0, 0, 0, 0, 7}, S_OK, STG_E_INVALIDHEADER},
      {"drop-all 2", {1, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0}, S_OK, STG_E_INVALIDHEADER},
      {"a stream that cannot be read",
       {1, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0},
       STG_E_ACCESSDENIED,
       STG_E_ACCESSDENIED},
  };
  // The save after this clears the dirty flag that Set raised; otherwise the S_FALSE check in the
  // loop could not show that a refused load leaves the flag alone.
  Set(900, 1);
  MemoryStream clean;
  ASSERT_EQ(stream->Save(&clean, TRUE), S_OK);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream input(c.bytes);
    // With S_OK here a short stream simply runs out of bytes, and Load has to turn that into
    // STG_E_READFAULT itself. A failure code from the stream is passed on unchanged.
    input.readFailure = c.readFailure;
    EXPECT_EQ(stream->Load(&input), c.expected);
    EXPECT_EQ(Read(settings.get()), std::make_pair(LONG(900), LONG(1))) << "nothing changed";
    LONG open = -1;
    settings->GetGateOpen(&open);
    EXPECT_EQ(open, 0) << "the gate was not re-armed or opened";
    EXPECT_EQ(stream->IsDirty(), S_FALSE);
  }
}

TEST_F(SilenceGateSettingsTest, AStreamThatFailsMidWriteIsAnswered) {
  // Five bytes end one byte into the threshold field. In the second case the stream answers S_OK
  // although it took less than it was given, so Save has to compare the count written with the
  // count asked for, and reports STG_E_MEDIUMFULL.
  const struct {
    const char* name;
    ULONG writable;
    HRESULT writeFailure;
    HRESULT expected;
  } cases[] = {
      {"refused after 5 bytes", 5, STG_E_WRITEFAULT, STG_E_WRITEFAULT},
      {"takes 5 bytes and says nothing", 5, S_OK, STG_E_MEDIUMFULL},
      {"refused at once", 0, STG_E_ACCESSDENIED, STG_E_ACCESSDENIED},
  };
  // Set once, before the loop: no save in the loop succeeds, so the settings have to stay dirty
  // through all three rounds.
  Set(42, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream output;
    output.writable = c.writable;
    output.writeFailure = c.writeFailure;
    EXPECT_EQ(stream->Save(&output, TRUE), c.expected);
    EXPECT_EQ(stream->IsDirty(), S_OK);
  }
}

TEST_F(SilenceGateSettingsTest, ThePropertyBagHoldsTheSettingsByName) {
  Set(-7, 1);
  MapBag saved;
  // The arguments are clear-dirty and save-all. Both properties are written even though save-all
  // is FALSE, and the dirty flag, which is shared with the stream interface, is cleared.
  ASSERT_EQ(bag->Save(&saved, TRUE, FALSE), S_OK);
  ASSERT_EQ(saved.values.size(), 2u);
  EXPECT_EQ(saved.values[u"Threshold"].vt, VT_I4);
  EXPECT_EQ(saved.values[u"Threshold"].lVal, -7);
  EXPECT_EQ(saved.values[u"DropAll"].vt, VT_I4);
  EXPECT_EQ(saved.values[u"DropAll"].lVal, 1);
  EXPECT_EQ(stream->IsDirty(), S_FALSE);

  ComPtr<IBaseFilter> other = New();
  ComPtr<IPersistPropertyBag> otherBag;
  ComPtr<ISilenceGateSettings> otherSettings;
  ASSERT_EQ(other.As(IID_IPersistPropertyBag, &otherBag), S_OK);
  ASSERT_EQ(other.As(IID_ISilenceGateSettings, &otherSettings), S_OK);
  ASSERT_EQ(otherBag->InitNew(), S_OK);
  ASSERT_EQ(otherBag->Load(&saved, nullptr), S_OK);
  EXPECT_EQ(Read(otherSettings.get()), std::make_pair(LONG(-7), LONG(1)));

  // Each load applies both settings or neither. With the boolean drop-all the threshold of 250 is
  // readable, yet 11 stays, so nothing may be stored until both values have been read and checked.
  const struct {
    const char* name;
    VARTYPE thresholdType;  // VT_EMPTY: not in the bag
    VARTYPE dropAllType;
    HRESULT expected;
    std::pair<LONG, LONG> after;
  } cases[] = {
      {"both as 32-bit integers", VT_I4, VT_I4, S_OK, {250, 1}},
      {"threshold as a short", VT_I2, VT_I4, S_OK, {250, 1}},
      // TRUE coerces to -1, a drop-all never saved.
      {"drop-all as a boolean", VT_I4, VT_BOOL, E_INVALIDARG, {11, 0}},
      {"only the threshold", VT_I4, VT_EMPTY, S_OK, {250, 0}},
      {"nothing", VT_EMPTY, VT_EMPTY, S_OK, {11, 0}},
      {"a threshold of an error", VT_ERROR, VT_I4, DISP_E_TYPEMISMATCH, {11, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset in each round, because a successful load leaves 250 and 1 behind and the next case
    // would start from those; "only the threshold", for one, expects drop-all to still be 0.
    Set(11, 0);
    MapBag input;
    if (c.thresholdType != VT_EMPTY) input.Set(u"Threshold", c.thresholdType, 250);
    if (c.dropAllType != VT_EMPTY) input.Set(u"DropAll", c.dropAllType, 1);
    EXPECT_EQ(bag->Load(&input, nullptr), c.expected);
    EXPECT_EQ(Read(settings.get()), c.after);
  }

  // The bag's own failure code comes back from Save, and the settings stay dirty although clearing
  // the flag was asked for.
  MapBag refusing;
  refusing.writeAnswer = STG_E_ACCESSDENIED;
  EXPECT_EQ(bag->Save(&refusing, TRUE, TRUE), STG_E_ACCESSDENIED);
  EXPECT_EQ(stream->IsDirty(), S_OK);
  EXPECT_EQ(bag->Load(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(bag->Save(nullptr, TRUE, TRUE), E_POINTER);
}

// The returned variant owns its string. Passing it to MapBag::Put hands that ownership on, so the
// tests do not free it.
VARIANT StringVariant(const char16_t* text) {
  VARIANT variant = {};
  variant.vt = VT_BSTR;
  variant.bstrVal = SysAllocString(text);
  return variant;
}
VARIANT DoubleVariant(double value) {
  VARIANT variant = {};
  variant.vt = VT_R8;
  variant.dblVal = value;
  return variant;
}
VARIANT UnsignedVariant(ULONG value) {
  VARIANT variant = {};
  variant.vt = VT_UI4;
  variant.ulVal = value;
  return variant;
}
// Stores the value as given, unlike MapBag::Set, which first turns a number into one of the two
// boolean constants.
VARIANT BoolVariant(VARIANT_BOOL value) {
  VARIANT variant = {};
  variant.vt = VT_BOOL;
  variant.boolVal = value;
  return variant;
}

// A bag's threshold is read as the platform coerces a variant to a 32-bit integer, whether the
// bag hands its own type over or coerces it itself; what cannot be coerced fails the load with
// the coercion's code and changes nothing. Every variant handed over is freed: a string (the
// task-allocator count of the Linux runtime holds it) and an object's reference.
TEST_F(SilenceGateSettingsTest, ABagsValuesAreReadAsThePlatformCoercesThem) {
  // Each case holds a function that makes its variant, not the variant itself: a case runs once
  // with each kind of bag, and each bag frees what it was given, so a shared string would be freed
  // twice. Where the load fails, the expected threshold is 11, the value set before it.
  const struct {
    const char* name;
    VARIANT (*make)();
    HRESULT expected;
    LONG threshold;
  } cases[] = {
      {"TRUE", [] { return BoolVariant(VARIANT_TRUE); }, S_OK, -1},
      {"FALSE", [] { return BoolVariant(VARIANT_FALSE); }, S_OK, 0},
      {"the string 250", [] { return StringVariant(u"250"); }, S_OK, 250},
      {"a string with a sign and spaces", [] { return StringVariant(u" -12 "); }, S_OK, -12},
      {"2.5, to even", [] { return DoubleVariant(2.5); }, S_OK, 2},
      {"3.5, to even", [] { return DoubleVariant(3.5); }, S_OK, 4},
      {"-2.5, to even", [] { return DoubleVariant(-2.5); }, S_OK, -2},
      {"an unsigned that fits", [] { return UnsignedVariant(7); }, S_OK, 7},
      // The platform keeps the 32 bits of an unsigned as they are.
      {"an unsigned past the signed range", [] { return UnsignedVariant(0x80000000u); }, S_OK,
       INT32_MIN},
      {"a double too large", [] { return DoubleVariant(3e9); }, DISP_E_OVERFLOW, 11},
      {"a string of no number", [] { return StringVariant(u"loud"); }, DISP_E_TYPEMISMATCH, 11},
  };
  for (bool coerces : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (coerces ? ", a coercing bag" : ", a plain bag"));
      Set(11, 1);
      MemoryStream clean;
      // Starts the round with a clear dirty flag. It must be clear afterwards in both outcomes: a
      // successful load clears it, and a failed one leaves it as it was.
      ASSERT_EQ(stream->Save(&clean, TRUE), S_OK);
      MapBag input;
      input.coerces = coerces;
      input.Put(u"Threshold", c.make());
      // Equal to the value already set, so the expected drop-all is 1 whether the load succeeds or
      // not, and only the threshold tells the cases apart.
      input.Set(u"DropAll", VT_I4, 1);
      EXPECT_EQ(bag->Load(&input, nullptr), c.expected);
      EXPECT_EQ(Read(settings.get()), std::make_pair(c.threshold, LONG(1)));
      EXPECT_EQ(stream->IsDirty(), S_FALSE);
    }
  }

  PlainObject object;
  for (bool coerces : {false, true}) {
    SCOPED_TRACE(coerces ? "a coercing bag" : "a plain bag");
    Set(11, 1);
    MapBag input;
    input.coerces = coerces;
    VARIANT held = {};
    held.vt = VT_UNKNOWN;
    held.punkVal = static_cast<IPersist*>(&object);
    // This reference belongs to the bag once Put has the variant, and the bag's destructor
    // releases it at the end of the round. That is why the count after the loop is back at 0.
    object.AddRef();
    input.Put(u"Threshold", held);
    // A usable value, which would set drop-all to 0 if it were applied. Drop-all staying at 1
    // shows that the bad threshold stops the whole load.
    input.Put(u"DropAll", StringVariant(u"0"));
    // Taken after Put, so it already includes the bag's own reference. Equal counts after Load
    // mean that any reference Read added was released again.
    const ULONG references = object.RefCount();
    EXPECT_EQ(bag->Load(&input, nullptr), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(object.RefCount(), references) << "the reference handed over is released";
    EXPECT_EQ(Read(settings.get()), std::make_pair(LONG(11), LONG(1)));
  }
  EXPECT_EQ(object.RefCount(), 0u);
}

// Both persistence paths take and refuse the same settings: drop-all is saved as 0 or 1, and
// any other value is refused by either, changing nothing.
TEST_F(SilenceGateSettingsTest, BothPathsHoldTheSameRules) {
  // The value -1 matters most: it is what a boolean TRUE becomes as an integer, so a check for
  // "not zero" would let it through.
  const struct {
    LONG dropAll;
    bool taken;
  } cases[] = {{0, true}, {1, true}, {2, false}, {-1, false}, {0x7FFFFFFF, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("drop-all " + std::to_string(c.dropAll));
    for (bool throughTheBag : {false, true}) {
      SCOPED_TRACE(throughTheBag ? "a property bag" : "a stream record");
      Set(11, 1);
      MemoryStream clean;
      ASSERT_EQ(stream->Save(&clean, TRUE), S_OK);
      HRESULT hr;
      if (throughTheBag) {
        MapBag input;
        input.Set(u"Threshold", VT_I4, 250);
        input.Set(u"DropAll", VT_I4, c.dropAll);
        hr = bag->Load(&input, nullptr);
      } else {
        // The shifts work on the unsigned value so that a negative drop-all splits into
        // well-defined bytes: -1 gives FF FF FF FF, and 0x7FFFFFFF gives FF FF FF 7F. The
        // threshold 250 fits in its lowest byte.
        const uint32_t value = uint32_t(c.dropAll);
        MemoryStream input({1, 0, 0, 0, 250, 0, 0, 0, uint8_t(value), uint8_t(value >> 8),
                            uint8_t(value >> 16), uint8_t(value >> 24)});
        hr = stream->Load(&input);
      }
      if (c.taken) {
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(Read(settings.get()), std::make_pair(LONG(250), c.dropAll));
      } else {
        // The rule is the same on both paths but the code is not: a bad property is an invalid
        // argument, a bad record an invalid header.
        EXPECT_EQ(hr, throughTheBag ? E_INVALIDARG : STG_E_INVALIDHEADER);
        EXPECT_EQ(Read(settings.get()), std::make_pair(LONG(11), LONG(1))) << "nothing changed";
        LONG open = -1;
        settings->GetGateOpen(&open);
        EXPECT_EQ(open, 0) << "the gate was not re-armed or opened";
      }
      EXPECT_EQ(stream->IsDirty(), S_FALSE);
    }
  }
}

// A property the bag does not hold keeps its value; one the bag fails to read fails the load.
TEST_F(SilenceGateSettingsTest, ABagThatCannotReadAPropertyFailsTheLoad) {
  // Two answers count as "not held": E_INVALIDARG and the file-not-found code. The load then takes
  // the threshold of 250 and keeps drop-all at 1. Any other failure here comes back unchanged, and
  // the readable 250 is not applied either.
  const struct {
    const char* name;
    HRESULT answer;
    HRESULT expected;
    std::pair<LONG, LONG> after;
  } cases[] = {
      {"not held: E_INVALIDARG", E_INVALIDARG, S_OK, {250, 1}},
      {"not held: no such value", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), S_OK, {250, 1}},
      {"a read that fails", E_FAIL, E_FAIL, {11, 1}},
      {"a coercion that fails", DISP_E_TYPEMISMATCH, DISP_E_TYPEMISMATCH, {11, 1}},
      {"access refused", STG_E_ACCESSDENIED, STG_E_ACCESSDENIED, {11, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Set(11, 1);
    MapBag input;
    input.Set(u"Threshold", VT_I4, 250);
    input.failures[u"DropAll"] = c.answer;
    EXPECT_EQ(bag->Load(&input, nullptr), c.expected);
    EXPECT_EQ(Read(settings.get()), c.after);
  }
}

// The format is the connected input's: once it is disconnected there is none.
TEST_F(SilenceGateSettingsTest, TheFormatIsGoneOnceTheInputIsDisconnected) {
  testing_support::RecordingGraph graph(/*answersGraph2=*/true);
  ASSERT_EQ(filter->JoinFilterGraph(&graph, u"gate"), S_OK);
  auto upstream = testing_support::NewTestFilter();
  auto* out = upstream->Add<testing_support::TestOutputPin>(upstream.filter);
  IPin* gateIn = Gate()->PinAt(0)->PinFace();
  MediaType type;
  MakeWaveType(&type, 16, 2);
  ASSERT_EQ(out->Connect(gateIn, &type), S_OK);
  LONG rate = -1, channels = -1, bits = -1;
  EXPECT_EQ(settings->GetFormat(&rate, &channels, &bits), S_OK);
  EXPECT_EQ(rate, 44100);
  // Disconnect acts on one pin only, and no graph manager is here to do the other side, so the
  // test disconnects both. The output pin must be free again before it can reconnect below.
  ASSERT_EQ(gateIn->Disconnect(), S_OK);
  ASSERT_EQ(out->PinFace()->Disconnect(), S_OK);
  EXPECT_EQ(settings->GetFormat(&rate, &channels, &bits), S_FALSE);
  EXPECT_EQ(rate, 0);
  EXPECT_EQ(channels, 0);
  EXPECT_EQ(bits, 0);
  // Without a format there is no byte rate to divide by. The call must still succeed and write 0
  // over the 99.
  ULONGLONG seconds = 99;
  EXPECT_EQ(settings->GetPassedSeconds(&seconds), S_OK);
  EXPECT_EQ(seconds, 0u);

  ASSERT_EQ(out->Connect(gateIn, &type), S_OK) << "a new connection brings its format";
  EXPECT_EQ(settings->GetFormat(&rate, &channels, &bits), S_OK);
  EXPECT_EQ(channels, 2);
  gateIn->Disconnect();
  out->PinFace()->Disconnect();
  // The graph is a local that is destroyed before the fixture's filter. Filters by convention hold
  // no reference on their graph, so the filter has to leave it here or be left with a dangling
  // pointer.
  filter->JoinFilterGraph(nullptr, nullptr);
}

// A graph that, as the gate's opening is announced, reads the filter's status from another
// thread: the moment a reader can catch most easily between the gate opening and its sample
// being counted.
class ReadingGraph : public testing_support::RecordingGraph {
 public:
  // Keeps a plain pointer and takes no reference, so the filter has to outlive every Notify that
  // reads it.
  explicit ReadingGraph(IUnknown* filter) : RecordingGraph(false), filter(filter) {}
  // Runs inside the filter's own call to announce the opening. The reader thread is joined before
  // returning, so the filter must not hold a lock the getters need at this point, or the join
  // would never end. The join also lets the test read the fields afterwards without a lock.
  HRESULT STDMETHODCALLTYPE Notify(LONG code, LONG_PTR first, LONG_PTR second) override {
    if (code == EC_GATE_OPENED) {
      std::thread reader([this] {
        ComPtr<ISilenceGateSettings> settings;
        ComPtr<ISilenceGateStatus> gateStatus;
        filter->QueryInterface(IID_ISilenceGateSettings, reinterpret_cast<void**>(&settings));
        filter->QueryInterface(IID_ISilenceGateStatus, reinterpret_cast<void**>(&gateStatus));
        settings->GetGateOpen(&open);
        settings->GetPassedBytes(&bytes);
        status.passedBytes = 99;
        gateStatus->GetStatus(&status);
      });
      reader.join();
    }
    return RecordingGraph::Notify(code, first, second);
  }
  IUnknown* const filter;
  LONG open = -1;
  ULONGLONG bytes = 99;
  TenvoraGateStatus status = {};
};

TEST_F(SilenceGateSettingsTest, TheStatusIsOneMomentsAndTheGettersAgreeWithIt) {
  ComPtr<ISilenceGateStatus> gateStatus;
  ASSERT_EQ(filter.As(IID_ISilenceGateStatus, &gateStatus), S_OK);
  EXPECT_EQ(gateStatus->GetStatus(nullptr), E_POINTER);
  TenvoraGateStatus status;
  // Fills the struct with a non-zero pattern, so a field that GetStatus fails to write cannot pass
  // for the expected 0.
  std::memset(&status, 0x55, sizeof status);
  ASSERT_EQ(gateStatus->GetStatus(&status), S_OK);
  EXPECT_EQ(status.threshold, 0);
  EXPECT_EQ(status.dropAll, 0);
  EXPECT_EQ(status.open, 1) << "a new filter's gate is open";
  EXPECT_EQ(status.peaksKnown, 0);
  EXPECT_EQ(status.firstPeak + status.secondPeak, 0);
  EXPECT_EQ(status.passedBytes, 0u);
  EXPECT_EQ(status.passedSeconds, 0u);

  MediaType type;
  MakeWaveType(&type, 16, 2);
  Gate()->OnSetMediaType(PINDIR_INPUT, &type);
  ClearMediaTypeRecord(&type);
  ReadingGraph graph(filter.get());
  // The graph has to be joined before the loud sample arrives, since the opening is announced only
  // once and the readings are taken during that announcement.
  ASSERT_EQ(filter->JoinFilterGraph(&graph, u"gate"), S_OK);
  Set(500, 1);
  control->SetDropAll(0);
  PlainSample loud(176400);
  loud.actual = 176400;
  loud.data[0] = 0x20;  // left 800, right 0x0258 = 600 in the first frame
  loud.data[1] = 0x03;
  loud.data[2] = 0x58;
  loud.data[3] = 0x02;
  ASSERT_EQ(Gate()->TransformInPlace(&loud), S_OK);
  ASSERT_EQ(graph.events.size(), 1u);
  EXPECT_EQ(graph.open, 1);
  EXPECT_EQ(graph.bytes, 176400u) << "a gate seen open has its opening sample counted";
  EXPECT_EQ(graph.status.open, 1);
  EXPECT_EQ(graph.status.peaksKnown, 1);
  EXPECT_EQ(graph.status.firstPeak, 800);
  EXPECT_EQ(graph.status.secondPeak, 600);
  EXPECT_EQ(graph.status.passedBytes, 176400u);
  EXPECT_EQ(graph.status.passedSeconds, 1u);
  EXPECT_EQ(graph.status.threshold, 500);

  // The gate is already open, so this sample simply passes and adds to the totals: 352800 bytes,
  // two seconds.
  ASSERT_EQ(Gate()->TransformInPlace(&loud), S_OK);
  ASSERT_EQ(gateStatus->GetStatus(&status), S_OK);
  EXPECT_EQ(status.passedBytes, 2 * 176400u);
  EXPECT_EQ(status.passedSeconds, 2u);
  ULONGLONG bytes = 0;
  settings->GetPassedBytes(&bytes);
  EXPECT_EQ(bytes, status.passedBytes);
  // Setting a new threshold re-arms the gate with no sample in between: it closes, forgets its
  // peaks and counts from 0 again, and the status shows all of this together.
  Set(300, 1);
  ASSERT_EQ(gateStatus->GetStatus(&status), S_OK);
  EXPECT_EQ(status.threshold, 300);
  EXPECT_EQ(status.dropAll, 1);
  EXPECT_EQ(status.open, 0);
  EXPECT_EQ(status.peaksKnown, 0);
  EXPECT_EQ(status.passedBytes, 0u);
  filter->JoinFilterGraph(nullptr, nullptr);
}

// The page exists in the Windows module only; elsewhere the filter names none.
TEST_F(SilenceGateSettingsTest, ThePageIsNamedWhereTheModuleHasOne) {
  ComPtr<ISpecifyPropertyPages> pages;
#if defined(TENVORA_PROPERTY_PAGE)
  ASSERT_EQ(filter.As(IID_ISpecifyPropertyPages, &pages), S_OK);
  CAUUID named = {};
  ASSERT_EQ(pages->GetPages(&named), S_OK);
  ASSERT_EQ(named.cElems, 1u);
  EXPECT_TRUE(named.pElems[0] == CLSID_TenvoraFilterPage);
  // The callee allocates the page array and the caller frees it, as COM requires for GetPages.
  CoTaskMemFree(named.pElems);
  EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);
#else
  // The interface itself is refused, so a host sees a filter without pages, not one with an empty
  // list.
  EXPECT_EQ(filter.As(IID_ISpecifyPropertyPages, &pages), E_NOINTERFACE);
#endif
}

}  // namespace
}  // namespace tenvora
