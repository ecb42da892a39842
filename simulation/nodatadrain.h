#ifndef NODATADRAIN_H
#define NODATADRAIN_H

#include "simulation/vectorbuild.h"

#include <cstdint>

// Water on cells without data leaves the terrain: zeroes the depths (m) of
// the row's cells whose noData flag is set, and returns the depths taken,
// summed from +0.0 in increasing x, so that the model's step and the
// driver's stock-taking count the same bits.
HOT double drainNoData(double* water, const std::uint8_t* noData, int width)
{
    double drained = 0.0;
    for (int x = 0; x < width; ++x)
        if (noData[x]) {
            drained += water[x];
            water[x] = 0.0;
        }
    return drained;
}

#endif
