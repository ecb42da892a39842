#ifndef ROWSWEEP_H
#define ROWSWEEP_H

#include <cstdint>
#include <vector>

class TerrainGrid;

// The work rows of one thread of a parallel propagation step, which sweeps
// blocks of consecutive grid rows: the new depths of a block, computed from
// the grid as it was when the step began.
//
// The rows work on private copies of the few grid rows around the current
// one. New depths are written straight into the grid, except for the first
// and the last three rows of the block: the neighbouring blocks read those
// during their sweeps, so they wait in a held-rows buffer until finish().
class RowSweep
{
public:
    // No work rows until the first resize.
    RowSweep();

    // Sizes the work rows for grids of this width; keeps them if the width is unchanged.
    void resize(int width);

    // Computes rows y0 to y1 - 1 (y0 <= y1) of one step at this rate; avx2 selects
    // the AVX2 build of the loops, which only a processor that has AVX2 may run.
    // held has room for 2 * heldRows rows of the grid's width.
    void sweep(TerrainGrid& grid, double rate, int y0, int y1, bool avx2, double* held);

    // Writes the held-back rows of the sweep of rows y0 to y1 - 1 into the
    // grid, once every block of the step has been swept.
    static void finish(TerrainGrid& grid, int y0, int y1, const double* held);

    // Cells per chunk: the rows are padded by one chunk on each side, and a
    // chunk with no water near it is passed over as a whole.
    static const int chunk = 16;
    // Rows held back at each end of a block.
    static const int heldRows = 3;

    int width;
    int chunks;
    int rowLength;
    std::vector<double> rows;
    std::vector<std::uint64_t> flags;

    // Where row y of the block of rows y0 to y1 - 1 waits for finish(): 0 to
    // 5, or -1 if it is written straight into the grid.
    static int heldSlot(int y, int y0, int y1);
};

#endif
