#ifndef INVERSECUBEROOT_H
#define INVERSECUBEROOT_H

#include "simulation/vectorbuild.h"

#include <cstdint>
#include <cstring>

// v^(-1/3) for v > 0 (normal), without a division: a guess good to 3.5 %
// from the exponent bits (a third of their upper half by a 32 x 32-bit
// multiplication, which vectorises), then three Newton steps, each squaring
// the error, to within 1e-9 of 1 / std::cbrt (far finer than Manning's n is
// known). The depth terms of Manning friction are powers of it.
HOT double inverseCubeRoot(double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const std::uint64_t thirdBits = (bits >> 32) * 0x55555555ull;
    bits = 0x553EF0FF289DD796ull - thirdBits;
    double r;
    std::memcpy(&r, &bits, sizeof r);
    const double third = v * (1.0 / 3.0);
    for (int k = 0; k < 3; ++k)
        r = r * (4.0 / 3.0 - third * (r * r * r));
    return r;
}

#endif
