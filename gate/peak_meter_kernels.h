// The peak meter's instruction-set variants. MeasurePeaks uses the widest one the processor
// runs; the tests and the fuzz target hold every available variant to the same answers.
//
//   for (PeakKernels k : {PeakKernels::sse2, PeakKernels::avx2})
//     if (PeakKernelsAvailable(k)) Peaks p = MeasurePeaksWith(k, data, length, 16, 2);
#pragma once

#include "gate/peak_meter.h"

namespace tenvora {

enum class PeakKernels {
  sse2,  // 16-byte vectors; every target has them
  avx2,  // 32-byte vectors, where the processor and the operating system support AVX2
};

// Whether this processor runs `kernels`. Any thread, no lock.
bool PeakKernelsAvailable(PeakKernels kernels);

// MeasurePeaks computed with `kernels`, which must be available.
Peaks MeasurePeaksWith(PeakKernels kernels, const uint8_t* data, uint32_t length,
                       int32_t bitsPerSample, int32_t channels);

}  // namespace tenvora
