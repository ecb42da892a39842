#ifndef ROWSWEEP_H
#define ROWSWEEP_H

#include "simulation/rowblocks.h"
#include "simulation/vectorbuild.h"

#include <vector>

class TerrainGrid;

// The work rows of one thread of a parallel propagation step, which sweeps
// blocks of consecutive grid rows: the new depths of a block, computed from
// the grid as it was when the step began.
//
// The sweep goes down the rows of givers. Each giver row adds its shares to
// the changes of the row above, its own row and the row below, in the
// order of the serial sweep; the row above is then complete and its new
// depths are written. A row with many wet cells is worked out in vector
// loops over the whole row; in a row with few, each wet cell hands out its
// shares on its own, and only the cells around it are written.
//
// New depths are written straight into the grid, except for the first and
// the last two rows of the block: the neighbouring blocks read those during
// their sweeps, so they wait among the block's kept rows until finish().
class RowSweep
{
public:
    // No work rows until the first resize.
    RowSweep();

    // Sizes the work rows for grids of this width; keeps them if the width is unchanged.
    void resize(int width);

    // Computes the rows of block b of one step at this rate with the given
    // build of the loops, which only a processor that has its instruction
    // set may run. held has 2 * heldRows rows of the grid's width per block.
    void sweep(TerrainGrid& grid, double rate, const RowBlocks& blocks, int b, VectorBuild build,
               const RowBlocks::Kept& held);

    // Writes the held-back rows of the sweep of block b into the grid, once
    // every block of the step has been swept.
    static void finish(TerrainGrid& grid, const RowBlocks& blocks, int b,
                       const RowBlocks::Kept& held);

    // Rows held back at each end of a block.
    static const int heldRows = 2;
    // Rows whose wet cells are known at a time: the sweep looks two rows
    // ahead and the changes of a row need the wet cells of the rows beside it.
    static const int scannedRows = 5;

    // What the scan of one grid row found: its wet cells that can give
    // (interior columns, in order) and its cells of depth -0.0. A row with
    // more wet cells than the vector loops are worth is marked dense, and
    // its lists are left incomplete.
    struct Scan {
        int row;
        int wet;
        int negativeZeros;
        bool dense;
    };

    int width;
    // Length of a work row: the grid's width and one cell of padding at each end.
    int rowLength;
    std::vector<double> rows;
    std::vector<Scan> scans;
    // The lists of the scans, 2 * width columns per scanned row.
    std::vector<int> cells;
    // The pieces of the row being scanned that hold anything: first column
    // and mask of the cells, two numbers per piece.
    std::vector<int> pieces;
};

#endif
