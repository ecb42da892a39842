#include "simulation/rain.h"

#include "simulation/vectorbuild.h"
#include "terrain/terraingrid.h"

#include <vector>

namespace {

// One cell's rain or evaporation, clamped at dry; how much its depth changed.
inline double rainOnCell(double& cell, double depth)
{
    const double before = cell;
    const double d = before + depth;
    cell = d < 0.0 ? 0.0 : d;
    return cell - before;
}

// The change is summed in four independent lanes, which keeps the loop as
// fast as without it and the total the same on every run. With a mask, the
// cells without data are left alone.
template <bool masked>
double rainOnRow(double* row, const std::uint8_t* noData, int width, double depth)
{
    double lanes[4] = {0.0, 0.0, 0.0, 0.0};
    int x = 1;
    for (; x + 4 <= width - 1; x += 4)
        for (int k = 0; k < 4; ++k)
            if (!masked || !noData[x + k])
                lanes[k] += rainOnCell(row[x + k], depth);
    for (; x < width - 1; ++x)
        if (!masked || !noData[x])
            lanes[0] += rainOnCell(row[x], depth);
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

} // namespace

double addRain(TerrainGrid& grid, double depth)
{
    const int w = grid.width;
    const int h = grid.height;
    if (h < 3)
        return 0.0;
    double* water = grid.water.data();
    const std::uint8_t* noData = grid.noData.empty() ? nullptr : grid.noData.data();
    std::vector<double> rowChange(std::size_t(h), 0.0);
    // Each cell is independent, so the thread count cannot change a result.
#pragma omp parallel for schedule(static) if (std::size_t(w) * std::size_t(h) > fewestParallelCells)
    for (int y = 1; y < h - 1; ++y) {
        const std::size_t first = std::size_t(y) * std::size_t(w);
        rowChange[std::size_t(y)] = noData ? rainOnRow<true>(water + first, noData + first, w, depth)
                                           : rainOnRow<false>(water + first, nullptr, w, depth);
    }
    double change = 0.0;
    for (double c : rowChange)
        change += c;
    return change;
}
