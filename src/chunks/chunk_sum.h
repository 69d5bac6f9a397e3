#pragma once
// The sum of big-endian 32-bit words behind the chunk checksum, in three
// forms: 256-bit vectors (AVX2, where the CPU has it), 128-bit vectors (SSE2,
// every x86-64 CPU) and plain scalar code. The fastest form this CPU runs is
// chosen at the first call; all give the same sum.

#include <cstddef>
#include <cstdint>

namespace chunk_sum {

enum class Kernel { scalar, sse2, avx2 };

// The sum modulo 2^32 of count big-endian 32-bit words from bytes on (any
// alignment).
uint32_t SumWordsBE(const uint8_t* bytes, size_t count);

bool KernelSupported(Kernel kernel);
Kernel ActiveKernel();
// The fastest kernel this CPU supports.
Kernel BestKernel();
// For tests and benchmarks: makes kernel the one SumWordsBE uses; false (and
// nothing changes) when the CPU lacks it.
bool SelectKernelForTesting(Kernel kernel);

} // namespace chunk_sum
