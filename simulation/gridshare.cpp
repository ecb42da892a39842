/*
 * Picks out the rows of a grid that count, as a cell range or as per-row sums, with a null share
 * meaning the whole grid.
 */
#include "simulation/gridshare.h"

CellRange ownCells(const GridShare* share, int width, int height)
{
    const std::size_t w = std::size_t(width);
    if (!share)
        return {0, w * std::size_t(height)};
    // With width 100, first own row 2 and 5 own rows, the range is 200 up to but excluding 700.
    const std::size_t begin = std::size_t(share->firstOwnRow()) * w;
    return {begin, begin + std::size_t(share->ownRows()) * w};
}

void addRowsInOrder(const GridShare* share, const std::vector<const double*>& rows, int height,
                    double* totals)
{
    const int count = int(rows.size());
    if (!share) {
        for (int y = 0; y < height; ++y)
            for (int k = 0; k < count; ++k)
                totals[k] += rows[std::size_t(k)][y];
        return;
    }
    const int first = share->firstOwnRow(), own = share->ownRows();
    // Rows go over unsummed, since a subtotal per band would round differently from one running
    // sum.
    std::vector<double> values(std::size_t(own) * std::size_t(count));
    for (int y = 0; y < own; ++y)
        for (int k = 0; k < count; ++k)
            values[std::size_t(y) * std::size_t(count) + std::size_t(k)] = rows[std::size_t(k)][first + y];
    share->addRows(values, count, totals);
}
