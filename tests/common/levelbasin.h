#ifndef LEVELBASIN_H
#define LEVELBASIN_H

#include "simulation/boundaryconditions.h"
#include "terrain/terraingrid.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <vector>

// A basin of 20 x 20 cells, its bed 0 to 0.4 m, walls all round, with
// water up to a surface of `start` (0: dry) and a level held at its middle
// cell ("point"), along a line of cells ("line") or on five cells of its
// west edge ("stretch"). Both physical models are checked on it.
struct LevelBasin {
    TerrainGrid grid{20, 20, 0.0};
    BoundaryConditions boundaries;
    // The cells a point or line level holds; empty for the edge stretch,
    // whose cells the model places itself.
    std::vector<std::size_t> held;

    LevelBasin(const QString& where, double start, double level)
    {
        const int n = grid.width;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const std::size_t i = std::size_t(x + y * n);
                grid.altitude[i] = 0.02 * ((x * 7 + y * 3) % 21);
                grid.water[i] = std::max(start - grid.altitude[i], 0.0);
            }
        TimeSeries surface;
        surface.times = {0.0};
        surface.values = {level};
        if (where == "stretch") {
            BoundaryConditions::EdgeStretch stretch;
            stretch.edge = BoundaryConditions::West;
            stretch.begin = 5;
            stretch.end = 10;
            stretch.condition.kind = BoundaryConditions::Kind::Level;
            stretch.condition.series = surface;
            boundaries.stretches.push_back(stretch);
            return;
        }
        BoundaryConditions::LevelSite site;
        if (where == "point")
            site.cells = {std::size_t(10 + 10 * n)};
        else
            for (int x = 4; x < 9; ++x)
                site.cells.push_back(std::size_t(x + 6 * n));
        site.level = surface;
        boundaries.levels.push_back(site);
        held = site.cells;
    }
};

#endif
