/*
 * Cuts a terrain and its boundary conditions down to one band of rows, so that a model can run on
 * the band as if it were a terrain of its own. Both functions take the same half-open row range
 * and renumber from it: row begin becomes row 0 and the width stays. Cells are stored row after
 * row, so a band is one contiguous slice of each layer.
 */
#include "parallel/keptrows.h"

#include <algorithm>
#include <limits>

std::unique_ptr<TerrainGrid> keptRows(const TerrainGrid& whole, int begin, int end)
{
    auto kept = std::make_unique<TerrainGrid>(whole.width, end - begin, 0.0);
    const std::size_t w = std::size_t(whole.width);
    // With width 3 and rows [2, 5), cells 6 to 14 are copied and become cells 0 to 8.
    const std::size_t from = std::size_t(begin) * w, to = std::size_t(end) * w;
    std::copy(whole.altitude.begin() + long(from), whole.altitude.begin() + long(to), kept->altitude.begin());
    std::copy(whole.water.begin() + long(from), whole.water.begin() + long(to), kept->water.begin());
    // An empty mask means that the terrain has none, and there is nothing to slice.
    if (!whole.noData.empty())
        kept->noData.assign(whole.noData.begin() + long(from), whole.noData.begin() + long(to));
    kept->spacing = whole.spacing;
    kept->geo = whole.geo;
    kept->cellSizeX = whole.cellSizeX;
    kept->cellSizeY = whole.cellSizeY;
    kept->cellSizeFromDegrees = whole.cellSizeFromDegrees;
    return kept;
}

BoundaryConditions keptBoundaries(const BoundaryConditions& conditions, int width, int height,
                                  int begin, int end)
{
    BoundaryConditions kept = conditions;
    if (begin > 0)
        kept.edges[BoundaryConditions::South] = BoundaryConditions::EdgeCondition();
    if (end < height)
        kept.edges[BoundaryConditions::North] = BoundaryConditions::EdgeCondition();
    const std::size_t w = std::size_t(width);
    const std::size_t first = std::size_t(begin) * w, last = std::size_t(end) * w;
    // Renumbers in place and erases nothing, so a source's cell count is unchanged. With width 3
    // and rows [2, 5), cell 7 becomes 1 and cell 3 becomes the largest size_t.
    const auto place = [&](std::size_t& cell) {
        cell = cell >= first && cell < last ? cell - first : std::numeric_limits<std::size_t>::max();
    };
    for (BoundaryConditions::Source& source : kept.sources)
        std::for_each(source.cells.begin(), source.cells.end(), place);
    for (BoundaryConditions::LevelSite& site : kept.levels)
        std::for_each(site.cells.begin(), site.cells.end(), place);
    // A stretch of the south or north edge stays with the band that holds
    // that edge; one of the west or east edge keeps its rows among the kept ones.
    std::vector<BoundaryConditions::EdgeStretch> stretches;
    for (BoundaryConditions::EdgeStretch s : kept.stretches) {
        if (s.edge == BoundaryConditions::South && begin > 0)
            continue;
        if (s.edge == BoundaryConditions::North && end < height)
            continue;
        if (s.edge == BoundaryConditions::West || s.edge == BoundaryConditions::East) {
            // With rows [2, 5), a stretch over rows [0, 3) becomes [0, 1); one over [0, 2) becomes
            // empty and is dropped.
            s.begin = std::max(s.begin, begin) - begin;
            s.end = std::min(s.end, end) - begin;
            if (s.begin >= s.end)
                continue;
        }
        stretches.push_back(s);
    }
    kept.stretches = stretches;
    return kept;
}
