// The peak meter with any format values and lengths, checked against the per-sample
// definition, in each instruction-set variant the processor runs. Input: bits (1 byte),
// channels (1 byte, signed), then the buffer.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gate/peak_meter.h"
#include "gate/peak_meter_kernels.h"
#include "tests/support/peak_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 2) return 0;
  static const int32_t bitChoices[] = {8, 16, 24, 0, 1, 4, 12, 32, -8, 65535};
  const int32_t bits = bitChoices[input[0] % 10];
  const int32_t channels = int8_t(input[1]);
  // An exact-size copy, so a read past the buffer is caught.
  std::vector<uint8_t> buffer(input + 2, input + size);
  const uint8_t* data = buffer.empty() ? nullptr : buffer.data();
  const uint32_t length = uint32_t(buffer.size());
  const tenvora::Peaks want =
      tenvora::testing_support::StraightforwardPeaks(buffer.data(), buffer.size(), bits, channels);
  const tenvora::Peaks got = tenvora::MeasurePeaks(data, length, bits, channels);
  if (got.first != want.first || got.second != want.second) __builtin_trap();
  for (auto kernels : {tenvora::PeakKernels::sse2, tenvora::PeakKernels::avx2}) {
    if (!tenvora::PeakKernelsAvailable(kernels)) continue;
    const tenvora::Peaks variant = tenvora::MeasurePeaksWith(kernels, data, length, bits, channels);
    if (variant.first != want.first || variant.second != want.second) __builtin_trap();
  }
  return 0;
}
