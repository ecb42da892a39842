#ifndef WATERPROPAGATOR_H
#define WATERPROPAGATOR_H

#include "simulation/rowsweep.h"

#include <vector>

class TerrainGrid;

// Moves water from every wet interior cell of a grid to its lower neighbours
// (all eight, diagonals weighted like the others), in proportion to the drop
// of the water surface towards each one.
//
// The step is synchronous: every transfer is worked out from the grid as it
// was when the step began, so water received in a step is not passed on in
// the same step, and water on border cells never moves. The rows are shared
// among OpenMP's threads (OMP_NUM_THREADS); the depths are the same, to the
// bit, as those of the plain serial sweep, whatever the number of threads
// (for finite altitudes and depths).
class WaterPropagator
{
public:
    // A propagator with the given rate (fraction 0.0 to 1.0) and no scratch rows yet.
    explicit WaterPropagator(double rate);

    WaterPropagator(const WaterPropagator&) = delete;
    WaterPropagator& operator=(const WaterPropagator&) = delete;

    // Rate used by the following steps: the fraction of a cell's movable water that leaves it.
    void setRate(double rate);

    // One propagation step on the grid's water layer, in place; altitudes are
    // only read. Runs the build of the loops that stepBuild() names.
    void step(TerrainGrid* grid);

    double rate;
    int width;
    int height;
    // Cells per thread below which a step uses fewer threads than OpenMP
    // offers (one for a grid of fewer cells); the result is the same.
    int cellsPerThread;
    // Scratch rows, one set per thread; kept between steps and resized only
    // for a grid of another width (or a larger team of threads).
    std::vector<RowSweep> sweeps;
    // The first and last rows of each block of the last step, held back
    // until every block is swept; kept between steps and resized only when
    // the grid or the blocks change size.
    std::vector<double> heldRows;

private:
    void prepareScratch(const TerrainGrid& grid, int threads);
};

#endif
