// The peak meter with any format values and lengths, checked against the per-sample
// definition. Input: bits (1 byte), channels (1 byte, signed), then the buffer.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gate/peak_meter.h"

namespace {

tenvora::Peaks Straightforward(const uint8_t* data, size_t length, int32_t bits, int32_t channels) {
  tenvora::Peaks peaks;
  if ((bits != 8 && bits != 16 && bits != 24) || channels <= 0) return peaks;
  const size_t frame = size_t(bits) * size_t(channels) / 8;
  if (frame == 0) return peaks;
  auto decode = [&](size_t at) -> int32_t {
    if (bits == 8) return int32_t(data[at]) - 128;
    if (bits == 16) return int16_t(data[at] | (data[at + 1] << 8));
    int32_t v = data[at] | (data[at + 1] << 8) | (data[at + 2] << 16);
    return v >= 0x800000 ? v - 0x1000000 : v;
  };
  for (size_t k = 0; k + frame <= length; k += frame) {
    peaks.first = std::max(peaks.first, std::abs(decode(k)));
    if (channels == 2) peaks.second = std::max(peaks.second, std::abs(decode(k + frame / 2)));
  }
  if (channels != 2) peaks.second = peaks.first;
  return peaks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 2) return 0;
  static const int32_t bitChoices[] = {8, 16, 24, 0, 1, 4, 12, 32, -8, 65535};
  const int32_t bits = bitChoices[input[0] % 10];
  const int32_t channels = int8_t(input[1]);
  // An exact-size copy, so a read past the buffer is caught.
  std::vector<uint8_t> buffer(input + 2, input + size);
  const tenvora::Peaks got = tenvora::MeasurePeaks(buffer.empty() ? nullptr : buffer.data(),
                                                   uint32_t(buffer.size()), bits, channels);
  const tenvora::Peaks want = Straightforward(buffer.data(), buffer.size(), bits, channels);
  if (got.first != want.first || got.second != want.second) __builtin_trap();
  return 0;
}
