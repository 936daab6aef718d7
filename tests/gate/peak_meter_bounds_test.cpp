// The peak meter reads nothing past the buffer it is given, in the plain build too: every
// buffer ends where an inaccessible page begins, so a read of one byte past it faults.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>

#include "gate/peak_meter.h"
#include "gate/peak_meter_kernels.h"
#include "tests/support/peak_oracle.h"

namespace tenvora {
namespace {

// Two pages, the second inaccessible: a buffer placed to end at the first page's end.
class GuardedPage {
 public:
  GuardedPage() : size(size_t(sysconf(_SC_PAGESIZE))) {
    void* pages =
        mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return;
    base = static_cast<uint8_t*>(pages);
    if (mprotect(base + size, size, PROT_NONE) != 0) {
      munmap(base, 2 * size);
      base = nullptr;
    }
  }
  ~GuardedPage() {
    if (base != nullptr) munmap(base, 2 * size);
  }
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;

  bool Usable() const { return base != nullptr; }
  // Where a buffer of `length` bytes starts so that its last byte is the page's last.
  uint8_t* EndingAt(size_t length) const { return base + size - length; }
  size_t Size() const { return size; }

 private:
  const size_t size;
  uint8_t* base = nullptr;
};

struct Variant {
  PeakKernels kernels;
  const char* name;
};
constexpr Variant kVariants[] = {{PeakKernels::sse2, "SSE2"}, {PeakKernels::avx2, "AVX2"}};

// Every format, every length up to a few of the widest loop strides (128 bytes, 4 blocks of 24
// bytes and their reads ahead), full-scale random data: each variant this processor runs gives
// the per-sample answer without touching the guard page.
TEST(PeakMeterBounds, ReadsNothingPastTheBuffer) {
  GuardedPage page;
  ASSERT_TRUE(page.Usable());
  std::mt19937 random(24);
  for (int32_t bits : {8, 16, 24}) {
    for (int32_t channels : {1, 2, 3}) {
      for (size_t length = 0; length <= 400; ++length) {
        SCOPED_TRACE(testing::Message()
                     << bits << " bits, " << channels << " channels, " << length << " bytes");
        uint8_t* data = page.EndingAt(length);
        for (size_t i = 0; i < length; ++i) data[i] = uint8_t(random());
        const Peaks want = testing_support::StraightforwardPeaks(data, length, bits, channels);
        const Peaks got = MeasurePeaks(data, uint32_t(length), bits, channels);
        ASSERT_EQ(got.first, want.first);
        ASSERT_EQ(got.second, want.second);
        for (const Variant& variant : kVariants) {
          if (!PeakKernelsAvailable(variant.kernels)) continue;
          const Peaks other =
              MeasurePeaksWith(variant.kernels, data, uint32_t(length), bits, channels);
          ASSERT_EQ(other.first, want.first) << variant.name;
          ASSERT_EQ(other.second, want.second) << variant.name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tenvora
