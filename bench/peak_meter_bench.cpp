// MeasurePeaks on a 64 KiB buffer of each accepted format, beside the fastest plain read of
// the same buffer as the machine's limit. The ratio meter/limit is printed by
// bench/peak_meter_report from the two rates.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <random>
#include <vector>

#include "gate/peak_meter.h"
#include "gate/peak_meter_kernels.h"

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

// The read limit: every byte of the buffer loaded once, in the widest vectors the processor
// has, folded with one OR per load into four independent accumulators, so that nothing but
// the loads bounds the loop. AVX2 where the processor runs it, SSE2 otherwise.
__attribute__((target("avx2"))) __m256i Load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) uint64_t ReadAvx2(const uint8_t* data, size_t length) {
  __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
  for (size_t i = 0; i + 128 <= length; i += 128) {
    a = _mm256_or_si256(a, Load32(data + i));
    b = _mm256_or_si256(b, Load32(data + i + 32));
    c = _mm256_or_si256(c, Load32(data + i + 64));
    d = _mm256_or_si256(d, Load32(data + i + 96));
  }
  const __m256i all = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
  const __m128i half = _mm_or_si128(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
  return uint64_t(_mm_cvtsi128_si64(_mm_or_si128(half, _mm_unpackhi_epi64(half, half))));
}

uint64_t ReadSse2(const uint8_t* data, size_t length) {
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
  for (size_t i = 0; i + 64 <= length; i += 64) {
    a = _mm_or_si128(a, load(data + i));
    b = _mm_or_si128(b, load(data + i + 16));
    c = _mm_or_si128(c, load(data + i + 32));
    d = _mm_or_si128(d, load(data + i + 48));
  }
  const __m128i all = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
  return uint64_t(_mm_cvtsi128_si64(_mm_or_si128(all, _mm_unpackhi_epi64(all, all))));
}

bool RunsAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

void BM_ReadLimit(benchmark::State& state) {
  const auto& buffer = Buffer();
  const auto read = RunsAvx2() ? ReadAvx2 : ReadSse2;
  state.SetLabel(RunsAvx2() ? "avx2" : "sse2");
  for (auto _ : state) benchmark::DoNotOptimize(read(buffer.data(), buffer.size()));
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

// The SSE2 kernels, which a processor without AVX2 runs: shown, not held to the targets.
void BM_MeasurePeaksSse2(benchmark::State& state) {
  const auto& buffer = Buffer();
  const int32_t bits = int32_t(state.range(0));
  const int32_t channels = int32_t(state.range(1));
  for (auto _ : state) {
    benchmark::DoNotOptimize(tenvora::MeasurePeaksWith(tenvora::PeakKernels::sse2, buffer.data(),
                                                       uint32_t(buffer.size()), bits, channels));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}
BENCHMARK(BM_MeasurePeaksSse2)
    ->ArgNames({"bits", "channels"})
    ->Args({8, 2})
    ->Args({16, 2})
    ->Args({24, 2});

}  // namespace

BENCHMARK_MAIN();
