#ifndef RAINGRIDS_H
#define RAINGRIDS_H

#include <cstdint>
#include <vector>

// Rain that varies in time and space, as radar products give it: grids of
// rates (mm/h) on a raster of their own, each holding from its time to the
// next grid's, and for every terrain cell the rain cell it takes its rate
// from. The files are read and placed on the terrain by io/.
struct RainGrids {
    // Seconds of the run at which each grid starts, strictly increasing;
    // none falls before the first.
    std::vector<double> times;
    // One grid per time, in the rain raster's own cells (any layout the
    // reader chose); NaN where the grid has no value.
    std::vector<std::vector<double>> rates;
    // For each terrain cell (grid layout), the index of its rain cell in
    // every grid of rates; -1 for a cell outside the rain raster.
    std::vector<std::int32_t> rainCell;

    // The index of the grid that holds at second t; -1 before the first.
    int gridAt(double t) const
    {
        int k = -1;
        for (std::size_t i = 0; i < times.size() && times[i] <= t; ++i)
            k = int(i);
        return k;
    }
};

#endif
