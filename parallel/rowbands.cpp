#include "parallel/rowbands.h"

#include <algorithm>

RowBands::RowBands(int height, int processes, int halo) : rows(height), count(processes), around(halo)
{
}

int RowBands::firstFileRow(int p) const
{
    const int base = rows / count, extra = rows % count;
    return p * base + std::min(p, extra);
}

int RowBands::ownBegin(int p) const
{
    return rows - firstFileRow(p + 1);
}

int RowBands::ownEnd(int p) const
{
    return rows - firstFileRow(p);
}

int RowBands::keptBegin(int p) const
{
    return std::max(0, ownBegin(p) - around);
}

int RowBands::keptEnd(int p) const
{
    return std::min(rows, ownEnd(p) + around);
}

int RowBands::owner(int y) const
{
    // File row f lies in the band whose first file row is the last at or before it.
    const int f = rows - 1 - y;
    int low = 0, high = count - 1;
    while (low < high) {
        const int mid = (low + high + 1) / 2;
        if (firstFileRow(mid) <= f)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}
