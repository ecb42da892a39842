/*
 * Picks the instruction set for the kernels by combining run-time switches with processor checks.
 * AVX-512 also needs the AVX2 switch, so disallowing AVX2 alone brings stepBuild() down to
 * baseline.
 */
#include "simulation/vectorbuild.h"

#include <atomic>

namespace {

// Relaxed order is enough for these flags: no other data is published through them.
std::atomic<bool> avx2Allowed{true};
std::atomic<bool> avx512Allowed{true};

} // namespace

bool hasAvx2()
{
    // The static's initialiser runs once, even when several threads make the first call together.
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}

void allowAvx2(bool allowed)
{
    avx2Allowed.store(allowed, std::memory_order_relaxed);
}

bool useAvx2()
{
    return avx2Allowed.load(std::memory_order_relaxed) && hasAvx2();
}

bool hasAvx512()
{
    static const bool avx512 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512dq") != 0
               && __builtin_cpu_supports("avx512vl") != 0;
    }();
    return avx512;
}

void allowAvx512(bool allowed)
{
    avx512Allowed.store(allowed, std::memory_order_relaxed);
}

bool useAvx512()
{
    return avx512Allowed.load(std::memory_order_relaxed) && useAvx2() && hasAvx512();
}

VectorBuild stepBuild()
{
    if (useAvx512())
        return VectorBuild::avx512;
    return useAvx2() ? VectorBuild::avx2 : VectorBuild::baseline;
}
