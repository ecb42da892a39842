#ifndef ROWBLOCKS_H
#define ROWBLOCKS_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

// The rows 0 ... height - 1 of a grid cut into blocks of consecutive rows:
// every block has blockRows rows but the last, which may have fewer.
//
// A step hands the blocks to whichever thread is free. Each block writes
// only its own rows, but reads a few rows beyond its ends (its halo), which
// its neighbours write. So the rows around each boundary are kept beside
// the grid (Kept): a copy of the halo taken before any block overwrites it,
// or a block's own edge rows held back until every neighbour has read the
// originals. The same cut and the same kept rows serve bands of rows shared
// out among processes, whose halos are the rows they exchange.
struct RowBlocks {
    int height = 0;
    int blockRows = 1;
    int count = 0;

    // All the rows in one block (none for no rows).
    static RowBlocks whole(int height)
    {
        return withRows(height, std::max(height, 1));
    }

    // About blocksPerThread blocks for each of `threads` threads, so that a
    // thread slowed down by other work does not hold up the step, but of at
    // least fewestRows rows, so that the rows each block reads or works out
    // beyond its ends cost little.
    static RowBlocks split(int height, int threads, int fewestRows, int blocksPerThread)
    {
        const int parts = threads * blocksPerThread;
        return withRows(height, std::max(fewestRows, (height + parts - 1) / parts));
    }

    // The first row of block b, and the row past its last.
    int begin(int b) const { return b * blockRows; }
    int end(int b) const { return std::min(begin(b) + blockRows, height); }

    // Where row y of the block of rows y0 to y1 - 1 is kept when the first
    // and the last `edge` rows of each block are: slots 0 to edge - 1 for
    // the first rows, edge to 2 edge - 1 for the last, -1 for the rows
    // between. A block of fewer than 2 edge rows leaves some slots unused.
    static int edgeSlot(int y, int y0, int y1, int edge)
    {
        if (y < y0 + edge)
            return y - y0;
        if (y >= y1 - edge)
            return edge + y - (y1 - edge);
        return -1;
    }

    // Rows of `width` values kept for each block, `perBlock` of them from
    // slot 0, in an array that the caller owns.
    struct Kept {
        double* values;
        int perBlock;
        std::size_t width;

        double* row(int b, int slot) const
        {
            return values + (std::size_t(b) * std::size_t(perBlock) + std::size_t(slot)) * width;
        }
        // Copies grid row `from` into kept row slot of block b.
        void save(int b, int slot, const double* from) const
        {
            std::memcpy(row(b, slot), from, width * sizeof(double));
        }
        // Copies kept row slot of block b back into grid row `to`.
        void restore(int b, int slot, double* to) const
        {
            std::memcpy(to, row(b, slot), width * sizeof(double));
        }
    };

    // perBlock kept rows of `width` values for each block in `store`, which
    // is sized for them; its storage stays while the size is unchanged.
    Kept keep(std::vector<double>& store, int perBlock, std::size_t width) const
    {
        const std::size_t size = std::size_t(count) * std::size_t(perBlock) * width;
        if (store.size() != size)
            store.assign(size, 0.0);
        return Kept{store.data(), perBlock, width};
    }

private:
    static RowBlocks withRows(int height, int blockRows)
    {
        return RowBlocks{height, blockRows, (height + blockRows - 1) / blockRows};
    }
};

#endif
