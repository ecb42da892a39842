#include "simulation/waterpropagator.h"

#include "simulation/vectorbuild.h"
#include "terrain/terraingrid.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>

// Why the parallel step gives the serial sweep's bits.
//
// The serial sweep visits the interior cells row by row and, for each wet
// giver g, subtracts g's amount from delta(g) and then adds
// f x D[k] x a + delta(n) to each neighbour n. Every change delta(c) is thus
// a sum that starts at 0.0 and takes its terms in the order in which the
// sweep meets their givers: the givers of c are c's eight neighbours and c
// itself, and in row-major order they come as (x-1, y-1), (x, y-1),
// (x+1, y-1), (x-1, y), c's own subtraction, (x+1, y), (x-1, y+1),
// (x, y+1), (x+1, y+1). Floating-point addition is commutative, so adding a
// share onto the sum or the sum onto the share rounds the same.
//
// The parallel step goes down the rows of each block in the same way: the
// givers of a row, from left to right, add their shares to the changes of
// the rows above, beside and below them, so each change takes the terms
// of the sweep in the sweep's order, and the row above is then complete.
// Each share is computed as f x D x a from the same operands in the same
// order; nothing is fused (-ffp-contract=off) and the vector lanes round as
// the scalar code does. A row's changes depend only on the grid at the
// start of the step and on the two rows of givers around it, so each block
// also works out the givers just beyond its ends, and any split of the rows
// among threads gives the same result.
//
// Terms that the sweep never adds (from cells that give nothing, or D = 0)
// are added as +0.0 or left out: the sums start at +0.0 and can never
// become -0.0, so adding +0.0 changes nothing. A cell that receives
// nothing gets +0.0 + depth, which turns a depth of -0.0 into +0.0 as the
// sweep does. This holds for finite altitudes and depths, the model's
// domain.

WaterPropagator::WaterPropagator(double rate)
    : rate(rate),
      width(0),
      height(0),
      cellsPerThread(16384)
{
}

void WaterPropagator::setRate(double rate)
{
    this->rate = rate;
}

void WaterPropagator::step(TerrainGrid* grid)
{
    if (grid->width <= 0 || grid->height <= 0)
        return;
    const VectorBuild build = stepBuild();
    // Waking a team costs more than a small grid's whole step.
    const std::int64_t cells = std::int64_t(grid->width) * grid->height;
    const int threads =
        int(std::max<std::int64_t>(1, std::min<std::int64_t>(omp_get_max_threads(),
                                                              cells / std::max(1, cellsPerThread))));
    // One block on one thread: each boundary costs a few rows worked out twice.
    const RowBlocks blocks = threads > 1 ? RowBlocks::split(grid->height, threads, 64, 4)
                                         : RowBlocks::whole(grid->height);
    prepareScratch(*grid, threads);
    const RowBlocks::Kept held =
        blocks.keep(heldRows, 2 * RowSweep::heldRows, std::size_t(grid->width));
    const double r = rate;
#pragma omp parallel num_threads(threads)
    {
        RowSweep& sweep = sweeps[std::size_t(omp_get_thread_num())];
#pragma omp for schedule(dynamic, 1)
        for (int b = 0; b < blocks.count; ++b)
            sweep.sweep(*grid, r, blocks, b, build, held);
        // Neighbouring blocks read each other's edge rows until here.
#pragma omp for schedule(static)
        for (int b = 0; b < blocks.count; ++b)
            RowSweep::finish(*grid, blocks, b, held);
    }
}

void WaterPropagator::prepareScratch(const TerrainGrid& grid, int threads)
{
    if (sweeps.size() < std::size_t(threads))
        sweeps.resize(std::size_t(threads));
    for (RowSweep& sweep : sweeps)
        sweep.resize(grid.width);
    width = grid.width;
    height = grid.height;
}
