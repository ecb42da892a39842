/*
 * Scans a terrain grid once in full and once along its four edges, skipping cells without data.
 */
#include "simulation/datacells.h"

#include "simulation/boundaryconditions.h"
#include "terrain/terraingrid.h"

#include <algorithm>
#include <limits>

DataCells DataCells::of(const TerrainGrid& grid)
{
    DataCells d;
    // A negative size counts as 0, since the cast to std::size_t would otherwise make it huge.
    const std::size_t w = std::size_t(std::max(grid.width, 0));
    const std::size_t h = std::size_t(std::max(grid.height, 0));
    for (std::size_t i = 0; i < w * h; ++i)
        d.total += grid.isNoData(i) ? 0 : 1;
    for (double& lowest : d.lowestOnEdge)
        lowest = std::numeric_limits<double>::infinity();
    const auto count = [&](int e, std::size_t cell) {
        if (grid.isNoData(cell))
            return;
        ++d.alongEdge[e];
        d.lowestOnEdge[e] = std::min(d.lowestOnEdge[e], grid.altitude[cell]);
    };
    // Row 0 is the south edge. A corner cell counts on both its edges.
    for (std::size_t x = 0; x < w && h > 0; ++x) {
        count(BoundaryConditions::South, x);
        count(BoundaryConditions::North, x + (h - 1) * w);
    }
    for (std::size_t y = 0; y < h && w > 0; ++y) {
        count(BoundaryConditions::West, y * w);
        count(BoundaryConditions::East, y * w + w - 1);
    }
    return d;
}
