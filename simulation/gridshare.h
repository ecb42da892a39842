#ifndef GRIDSHARE_H
#define GRIDSHARE_H

#include "simulation/datacells.h"

#include <cstddef>
#include <vector>

// A grid that holds one band of a larger terrain's rows, with halo rows
// copied from the neighbouring bands around it. A model or a driver given
// one takes its whole-terrain figures through it: the terrain's cells with
// data, the largest value over every band (the Courant limit), and per-row
// sums added in the whole terrain's row order, so that every total has the
// bits a single grid of the whole terrain gives. Only the band's own rows
// count; the halo rows are someone else's.
class GridShare
{
public:
    virtual ~GridShare() = default;

    // The band's own rows in the grid: [firstOwnRow, firstOwnRow + ownRows).
    virtual int firstOwnRow() const = 0;
    virtual int ownRows() const = 0;
    // The whole terrain's cells with data.
    virtual DataCells dataCells() const = 0;
    // The largest of every band's value.
    virtual double largest(double value) const = 0;
    // The sum of every band's count.
    virtual std::size_t total(std::size_t count) const = 0;
    // Adds `count` values per own row (values[row * count + k], rows in grid
    // order) onto totals[k], one row after the other in the whole terrain's
    // row order; every band gets the totals.
    virtual void addRows(const std::vector<double>& values, int count, double* totals) const = 0;
};

// The cells (grid layout) of the rows that count on a grid of that size:
// every cell without a share, the band's own rows with one.
struct CellRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};
CellRange ownCells(const GridShare* share, int width, int height);

// Adds rows[k][y] onto totals[k] for the rows that count, y in grid order:
// every row without a share, the own rows of every band with one.
void addRowsInOrder(const GridShare* share, const std::vector<const double*>& rows, int height,
                    double* totals);

#endif
