#include "simulation/vectorbuild.h"

#include <atomic>

namespace {

std::atomic<bool> avx2Allowed{true};

} // namespace

bool hasAvx2()
{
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
