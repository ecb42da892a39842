#include "simulation/rain.h"

#include "terrain/terraingrid.h"

void addRain(TerrainGrid& grid, double depth)
{
    const int w = grid.width;
    const int h = grid.height;
    double* water = grid.water.data();
    // Each cell is independent, so the thread count cannot change a result.
#pragma omp parallel for schedule(static) if (std::size_t(w) * std::size_t(h) > 65536)
    for (int y = 1; y < h - 1; ++y) {
        double* row = water + std::size_t(y) * std::size_t(w);
        for (int x = 1; x < w - 1; ++x) {
            const double d = row[x] + depth;
            row[x] = d < 0.0 ? 0.0 : d;
        }
    }
}
