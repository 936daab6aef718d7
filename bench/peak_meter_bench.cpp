// MeasurePeaks on a 64 KiB buffer of each accepted format, beside a plain read of the same
// buffer (summing its bytes, vectorised) as the machine's limit. The ratio meter/limit is
// printed by bench/peak_meter_report from the two rates.
#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <random>
#include <vector>

#include "gate/peak_meter.h"

namespace {

constexpr size_t kBufferBytes = 64 * 1024;

const std::vector<uint8_t>& Buffer() {
  static const std::vector<uint8_t> buffer = [] {
    std::vector<uint8_t> bytes(kBufferBytes);
    std::mt19937 random(1);
    for (auto& b : bytes) b = uint8_t(random());
    return bytes;
  }();
  return buffer;
}

// Sums every byte with SSE2: about as fast as the buffer can be read.
uint64_t SumBytes(const uint8_t* data, size_t length) {
  __m128i total = _mm_setzero_si128();
  const __m128i zero = _mm_setzero_si128();
  for (size_t i = 0; i + 16 <= length; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    total = _mm_add_epi64(total, _mm_sad_epu8(v, zero));
  }
  alignas(16) uint64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), total);
  return lanes[0] + lanes[1];
}

void BM_ReadLimit(benchmark::State& state) {
  const auto& buffer = Buffer();
  for (auto _ : state) benchmark::DoNotOptimize(SumBytes(buffer.data(), buffer.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}
BENCHMARK(BM_ReadLimit);

void BM_MeasurePeaks(benchmark::State& state) {
  const auto& buffer = Buffer();
  const int32_t bits = int32_t(state.range(0));
  const int32_t channels = int32_t(state.range(1));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        tenvora::MeasurePeaks(buffer.data(), uint32_t(buffer.size()), bits, channels));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}
BENCHMARK(BM_MeasurePeaks)
    ->ArgNames({"bits", "channels"})
    ->Args({8, 1})
    ->Args({8, 2})
    ->Args({16, 1})
    ->Args({16, 2})
    ->Args({24, 1})
    ->Args({24, 2});

}  // namespace

BENCHMARK_MAIN();
