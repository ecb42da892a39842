#ifndef TOTALWATER_H
#define TOTALWATER_H

#include "terrain/terraingrid.h"

// The water on a grid, summed with a compensation term so that comparisons
// of totals see the simulation's rounding, not that of a naive sum.
inline double totalWater(const TerrainGrid& grid)
{
    double sum = 0.0, carry = 0.0;
    for (double w : grid.water) {
        const double y = w - carry;
        const double t = sum + y;
        carry = (t - sum) - y;
        sum = t;
    }
    return sum;
}

#endif
